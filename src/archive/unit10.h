#pragma once

#include "shell/screen.h"

namespace tarvelin {

// Encrypts several files one after the other into one archive under one key.
class TForm10 : public Screen {
public:
    TForm10(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

private:
    void Button2Click();
};

}  // namespace tarvelin
