#pragma once

#include "shell/screen.h"

namespace tarvelin {

// Changes the password after the old one is given.
class TForm9 : public Screen {
public:
    TForm9(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button2Click();
};

}  // namespace tarvelin
