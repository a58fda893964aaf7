#pragma once

#include "shell/screen.h"

namespace tarvelin {

// Splits an archive back into its members under the names the user gives.
class TForm11 : public Screen {
public:
    TForm11(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button2Click();
};

}  // namespace tarvelin
