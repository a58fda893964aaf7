#include "screens/kit/screen.h"

#include "screens/kit/file_picking.h"

namespace tarvelin {

Screen::Screen(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Gtk::Window(object), builder_(builder) {
    // A fixed dialog frame: no resizing, no minimise or maximise box, the close box kept. A layout that
    // asks for a resizable window keeps the plain frame.
    signal_realize().connect([this] {
        if (get_resizable()) return;
        get_window()->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
        get_window()->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
    });
}

Screen::Place Screen::CurrentPlace() {
    Place place;
    get_position(place.x, place.y);
    return place;
}

void Screen::ShowAt(Place place) {
    // Not transient for the menu, so that window managers keep the screen's own task-bar entry.
    move(place.x, place.y);
    show();
}

void Screen::ShowModalAt(Place place) {
    move(place.x, place.y);
    set_modal(true);
    // Shows the screen and runs a nested loop until it is hidden. (Gtk::Main::run(window) does the same
    // but leaves a small allocation behind on every call, which a long session of openings adds up.)
    sigc::connection quit_on_hide = signal_hide().connect([] { gtk_main_quit(); });
    show();
    gtk_main();
    quit_on_hide.disconnect();
}

void Screen::ShowControls(std::initializer_list<const char*> ids) {
    for (const char* id : ids) Child<Gtk::Widget>(id)->show();
}

void Screen::HideControls(std::initializer_list<const char*> ids) {
    for (const char* id : ids) Child<Gtk::Widget>(id)->hide();
}

void Screen::EnterPresses(const char* button) {
    auto* ok = Child<Gtk::Button>(button);
    ok->set_can_default(true);
    ok->grab_default();
    Child<Gtk::Entry>("Edit1")->set_activates_default(true);
}

void Screen::FocusWhenOpened(const char* id) {
    Gtk::Widget* field = Child<Gtk::Widget>(id);
    // After the window's own handler, which gives the focus to the first control of the tab order.
    signal_show().connect(
        [field] {
            if (field->get_visible() && field->is_sensitive()) field->grab_focus();
        },
        true);
}

void Screen::PickFileInto(const char* field, const Glib::ustring& title, FilePurpose purpose) {
    auto* entry = Child<Gtk::Entry>(field);
    if (auto name = PickFile(*this, {title, purpose, entry->get_text()})) entry->set_text(*name);
}

Glib::ustring Screen::Caption(const char* id) const { return Child<Gtk::Label>(id)->get_text(); }

void Screen::AcceptFileDrops(std::initializer_list<const char*> fields) {
    for (const char* id : fields) tarvelin::AcceptFileDrops(*Child<Gtk::Entry>(id));
}

void Screen::CloseToMenu() {
    hide();
    if (show_menu_) show_menu_();
}

void Screen::SetTabOrder(std::initializer_list<const char*> ids) {
    std::vector<Gtk::Widget*> chain;
    for (const char* id : ids) chain.push_back(Child<Gtk::Widget>(id));
    Gtk::Container* area = Child<Gtk::Container>("Area");
    area->set_focus_chain(chain);
}

void Screen::CloseBoxAndEscapeFollow(Gtk::Button* back) {
    signal_delete_event().connect([back](GdkEventAny*) {
        if (back->get_visible()) back->clicked();
        return true;
    });
    signal_key_press_event().connect(
        [back](GdkEventKey* key) {
            if (key->keyval != GDK_KEY_Escape) return false;
            if (back->get_visible()) back->clicked();
            return true;
        },
        false);
}

void Screen::RethrowProgrammingError() {
    try {
        throw;
    } catch (const LayoutError&) {
        throw;
    } catch (...) {
    }
}

void Screen::MissingControl(const char* id) const {
    throw LayoutError("Screen " + FormName() + ": its layout has no control " + id);
}

}  // namespace tarvelin
