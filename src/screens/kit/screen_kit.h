#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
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

// The first local file named in a text/uri-list (as a file manager drops it), as UTF-8 text: percent
// escapes decoded, "file://" gone. Nothing for a list without a local file.
std::optional<Glib::ustring> LocalFileFromUriList(const std::string& uri_list);

// Handles every pending window event, then returns.
void PumpEvents();

// The application-wide error report: a message box captioned "Tarvelin" with the error's text. Returns
// when the user chooses to continue; ends the program when the user chooses to end it.
void ReportError(const std::string& text);

// Routes exceptions that escape any signal handler to ReportError.
void InstallErrorReport();

// Tests replace the report so that no dialog waits for a click; the hook gets the text.
void SetErrorReportHookForTests(std::function<void(const std::string&)> hook);

}  // namespace tarvelin
