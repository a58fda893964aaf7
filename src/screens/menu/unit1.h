#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "screens/kit/screen.h"

namespace tarvelin {

// The main menu: opens the six screens, restarts the program, ends it.
class TForm1 : public Screen {
public:
    static constexpr const char* kForm = "TForm1";
    static constexpr const char* kUnit = "unit1";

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

    // Asked before the program is left (the exit and restart pictures, the menu's close box): returns the
    // screen the user chose to go back to instead, which the menu then opens as its own button does, or
    // nullptr to let the program be left.
    using LeaveGuard = std::function<Screen*()>;
    void SetLeaveGuard(LeaveGuard guard) { leave_guard_ = std::move(guard); }

    // Shows the menu again where it stood when it gave way to a screen (where the window manager first
    // put it, before that).
    void ShowAgain();

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Image2Click();
    void Image3Click();

    // The menu gives way to `screen`, which takes its place. The file screens open alongside; the others
    // hold the menu's loop until they are closed.
    enum class Opening { kAlongside, kModal };
    void Open(Screen& screen, Opening opening);
    void OnPictureClick(const char* id, void (TForm1::*handler)());
    // Whether the program may be left now; when the guard sends the user back to a screen, it is opened.
    bool MayLeave();

    Screens screens_{};
    LeaveGuard leave_guard_;
    // Where the menu stood when it last gave way to a screen.
    std::optional<Place> place_;
};

}  // namespace tarvelin
