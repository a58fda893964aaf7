#pragma once

#include "screens/kit/screen.h"

namespace tarvelin {

// The about screen: the program's name, its changes and where to find help.
class TForm2 : public Screen {
public:
    static constexpr const char* kForm = "TForm2";
    static constexpr const char* kUnit = "unit2";

    TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
};

}  // namespace tarvelin
