#pragma once

#include <functional>

#include "screens/kit/screen.h"

namespace tarvelin {

// The main menu: opens the six screens, restarts the program, ends it.
class TForm1 : public Screen {
public:
    TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    struct Screens {
        Screen* form2;
        Screen* form7;
        Screen* form8;
        Screen* form9;
        Screen* form10;
        Screen* form11;
    };
    void SetScreens(const Screens& screens) { screens_ = screens; }

    // Tests stand in for the process start.
    void SetStartCopyForTests(std::function<void()> start_copy) { start_copy_ = std::move(start_copy); }

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Image2Click();
    void Image3Click();

    void OnPictureClick(const char* id, void (TForm1::*handler)());

    Screens screens_{};
    std::function<void()> start_copy_;
};

}  // namespace tarvelin
