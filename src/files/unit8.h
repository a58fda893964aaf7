#pragma once

#include "shell/screen.h"

namespace tarvelin {

// Decrypts one file with the key the user types.
class TForm8 : public Screen {
public:
    TForm8(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button2Click();
};

}  // namespace tarvelin
