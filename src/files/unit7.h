#pragma once

#include "shell/screen.h"

namespace tarvelin {

// Encrypts one file under a freshly drawn key and shows the key.
class TForm7 : public Screen {
public:
    TForm7(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

protected:
    // The spare copy of this screen keeps its Back button unconnected.
    void DisconnectBack() { back_click_.disconnect(); }

private:
    void Button2Click();

    sigc::connection back_click_;
};

}  // namespace tarvelin
