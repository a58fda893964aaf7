#pragma once

#include "screens/kit/screen.h"

namespace tarvelin {

// The about screen: the program's name, its changes and where to find help.
class TForm2 : public Screen {
public:
    TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button1Click();
};

}  // namespace tarvelin
