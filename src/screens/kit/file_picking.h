#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "screens/kit/test_seams.h"

namespace tarvelin {

// The file dialog of the folder buttons: the chosen file's name as UTF-8 text, or nothing when the user
// cancels. Each dialog opens in the folder the last one was left in.
std::optional<Glib::ustring> PickFile(Gtk::Window& parent);

// The dialog itself; tests answer in its place (a GTK 2 file dialog answered too early hangs).
Seam<std::optional<Glib::ustring>(Gtk::Window&)>& FilePickerSeam();

// The first local file named in a text/uri-list (as a file manager drops it), as UTF-8 text: percent
// escapes decoded, "file://" gone. Nothing for a list without a local file.
std::optional<Glib::ustring> LocalFileFromUriList(const std::string& uri_list);

// Files dropped from a file manager onto `field` fill it with the local file name.
void AcceptFileDrops(Gtk::Entry& field);

}  // namespace tarvelin
