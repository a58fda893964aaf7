#pragma once

#include <gtkmm.h>

namespace tarvelin {

// An empty window created at start-up like every screen; nothing ever shows it.
class TForm6 : public Gtk::Window {
public:
    static constexpr const char* kForm = "TForm6";
    static constexpr const char* kUnit = "unit6";

    TForm6(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>&) : Gtk::Window(object) {}
};

}  // namespace tarvelin
