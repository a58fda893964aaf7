#include "screens/kit/file_picking.h"

#include <gio/gio.h>

#include <vector>

namespace tarvelin {
namespace {

// Where the last dialog was left in this run.
std::string& LastFolder() {
    static std::string folder;
    return folder;
}

// Starts `dialog` at the file the field names, as far as that exists: the file itself, or its folder
// (with the name filled in for a new file). False when the field names nothing usable.
bool StartAtField(Gtk::FileChooserDialog& dialog, const FileQuestion& question) {
    if (question.current.empty()) return false;
    std::string name;
    try {
        name = Glib::filename_from_utf8(question.current);
    } catch (const Glib::ConvertError&) {
        return false;
    }
    if (!Glib::path_is_absolute(name)) name = Glib::build_filename(Glib::get_current_dir(), name);
    if (Glib::file_test(name, Glib::FILE_TEST_IS_REGULAR)) return dialog.set_filename(name);
    const std::string folder = Glib::path_get_dirname(name);
    if (!Glib::file_test(folder, Glib::FILE_TEST_IS_DIR) || !dialog.set_current_folder(folder)) return false;
    if (question.purpose == FilePurpose::kWrite)
        dialog.set_current_name(Glib::filename_to_utf8(Glib::path_get_basename(name)));
    return true;
}

// GTK records a chosen file in recently-used.xbel in the user's data folder ($XDG_DATA_HOME, else
// ~/.local/share) but does not make that folder: where it is missing, every choice printed two warnings
// and was not recorded. The XDG base directory rules say to make it, and its missing parents, private
// (0700) when a file is to be written there; one that exists is left as it is.
void MakeUserDataFolder() {
    const std::string folder = Glib::get_user_data_dir();
    if (!folder.empty() && !Glib::file_test(folder, Glib::FILE_TEST_IS_DIR))
        g_mkdir_with_parents(folder.c_str(), 0700);
}

std::optional<Glib::ustring> RunFileDialog(Gtk::Window& parent, const FileQuestion& question) {
    MakeUserDataFolder();
    const bool writing = question.purpose == FilePurpose::kWrite;
    Gtk::FileChooserDialog dialog(parent, question.title,
                                  writing ? Gtk::FILE_CHOOSER_ACTION_SAVE : Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    dialog.add_button(writing ? Gtk::Stock::SAVE : Gtk::Stock::OPEN, Gtk::RESPONSE_OK);
    dialog.set_default_response(Gtk::RESPONSE_OK);
    // GTK's own question before an existing file is replaced.
    if (writing) dialog.set_do_overwrite_confirmation(true);
    // Else where the last dialog was left, else the working folder: left to itself, GTK opens a save dialog
    // on its recently used files, where no new name can be saved.
    if (!StartAtField(dialog, question))
        dialog.set_current_folder(LastFolder().empty() ? Glib::get_current_dir() : LastFolder());
    const int answer = dialog.run();
    LastFolder() = dialog.get_current_folder();
    if (answer != Gtk::RESPONSE_OK) return std::nullopt;
    const std::string name = dialog.get_filename();
    if (name.empty()) return std::nullopt;
    return Glib::filename_to_utf8(name);
}

}  // namespace

Seam<std::optional<Glib::ustring>(Gtk::Window&, const FileQuestion&)>& FilePickerSeam() {
    static Seam<std::optional<Glib::ustring>(Gtk::Window&, const FileQuestion&)> seam(RunFileDialog);
    return seam;
}

std::optional<Glib::ustring> PickFile(Gtk::Window& parent, const FileQuestion& question) {
    return FilePickerSeam()(parent, question);
}

std::optional<Glib::ustring> LocalFileFromUriList(const std::string& uri_list) {
    gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
    std::optional<Glib::ustring> found;
    for (gchar** uri = uris; uri && *uri && !found; ++uri) {
        gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
        if (!name) continue;
        gchar* text = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
        if (text) found = Glib::ustring(text);
        g_free(text);
        g_free(name);
    }
    g_strfreev(uris);
    return found;
}

void AcceptFileDrops(Gtk::Entry& field) {
    const std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list")};
    field.drag_dest_set(targets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    field.signal_drag_data_received().connect([&field](const Glib::RefPtr<Gdk::DragContext>&, int, int,
                                                       const Gtk::SelectionData& data, guint, guint) {
        if (auto name = LocalFileFromUriList(data.get_data_as_string())) field.set_text(*name);
    });
}

}  // namespace tarvelin
