#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "screens/kit/test_seams.h"

namespace tarvelin {

// What a folder button asks: a file to read (an open dialog) or a file to write (a save dialog, which
// takes a new name and asks before an existing file is replaced).
enum class FilePurpose { kRead, kWrite };

struct FileQuestion {
    // The dialog's title: the caption of the field it fills.
    Glib::ustring title;
    FilePurpose purpose = FilePurpose::kRead;
    // The field's text: the dialog starts in that file's folder (and with its name, when writing); with
    // none, in the folder the last dialog was left in, or the working folder.
    Glib::ustring current;
};

// The file dialog of the folder buttons: the chosen file's name as UTF-8 text, or nothing when the user
// cancels.
std::optional<Glib::ustring> PickFile(Gtk::Window& parent, const FileQuestion& question);

// The dialog itself; tests answer in its place (a GTK 2 file dialog answered too early hangs).
Seam<std::optional<Glib::ustring>(Gtk::Window&, const FileQuestion&)>& FilePickerSeam();

// The first local file named in a text/uri-list (as a file manager drops it), as UTF-8 text: percent
// escapes decoded, "file://" gone. Nothing for a list without a local file.
std::optional<Glib::ustring> LocalFileFromUriList(const std::string& uri_list);

// Files dropped from a file manager onto `field` fill it with the local file name.
void AcceptFileDrops(Gtk::Entry& field);

}  // namespace tarvelin
