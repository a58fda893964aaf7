#include "screens/kit/file_picking.h"

#include <gio/gio.h>

#include <vector>

namespace tarvelin {
namespace {

std::optional<Glib::ustring> RunFileDialog(Gtk::Window& parent) {
    Gtk::FileChooserDialog dialog(parent, "Открыть файл", Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    dialog.add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_OK);
    dialog.set_default_response(Gtk::RESPONSE_OK);
    // Each dialog opens where the last one was left in this run.
    static std::string last_folder;
    if (!last_folder.empty()) dialog.set_current_folder(last_folder);
    const int answer = dialog.run();
    last_folder = dialog.get_current_folder();
    if (answer != Gtk::RESPONSE_OK) return std::nullopt;
    const std::string name = dialog.get_filename();
    if (name.empty()) return std::nullopt;
    return Glib::filename_to_utf8(name);
}

}  // namespace

Seam<std::optional<Glib::ustring>(Gtk::Window&)>& FilePickerSeam() {
    static Seam<std::optional<Glib::ustring>(Gtk::Window&)> seam(RunFileDialog);
    return seam;
}

std::optional<Glib::ustring> PickFile(Gtk::Window& parent) { return FilePickerSeam()(parent); }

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
