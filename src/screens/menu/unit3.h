#pragma once

#include <gtkmm.h>

namespace tarvelin {

// An empty window created at start-up like every screen; nothing ever shows it.
class TForm3 : public Gtk::Window {
public:
    TForm3(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&) : Gtk::Window(object) {}
};

}  // namespace tarvelin
