#pragma once

#include <string>

#include "screens/kit/screen.h"

namespace tarvelin {

// Changes the password after the old one is given. Errors are not caught here: they reach the
// application-wide error report and the screen stays on its step.
class TForm9 : public Screen {
public:
    static constexpr const char* kForm = "TForm9";
    static constexpr const char* kUnit = "unit9";

    TForm9(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
    void Button3Click();
    void Button2Click();

    // After the old password is accepted, its digest text, which the change checks the record against
    // when it writes; after the change, the record written.
    std::string PASSWORDHASH;
};

}  // namespace tarvelin
