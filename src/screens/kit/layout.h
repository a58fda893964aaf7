#pragma once

#include <gtkmm.h>

#include <stdexcept>
#include <string>

namespace tarvelin {

// A screen's layout could not be loaded or lacks a control it needs.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Font set-up and resources; call once before Gtk::Main is constructed.
void InitScreenKitBeforeGtk();
// Default font and the window icon; call once after Gtk::Main is constructed.
void InitScreenKitAfterGtk();

// Loads the layout of screen `form` ("TForm7") from module `unit` ("unit7"). Every widget gets its id as
// widget name and accessible id; pictures named "tarvelin-NAME" are filled from the built-in pictures.
// Throws LayoutError naming the screen when its layout is missing or broken.
Glib::RefPtr<Gtk::Builder> LoadLayout(const std::string& form, const std::string& unit);

// One of the built-in pictures ("background", "folder", ...).
Glib::RefPtr<Gdk::Pixbuf> Picture(const std::string& name);

}  // namespace tarvelin
