#pragma once

#include <gtkmm.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "screens/kit/file_picking.h"
#include "screens/kit/layout.h"

namespace tarvelin {

// What every screen shares: its layout, the fixed 300 x 400 window with the background picture, checked
// access to its controls, click bindings, the tab order, closing back to the menu.
//
// Each screen class names its own form and module (`static constexpr const char* kForm = "TForm7"`,
// `kUnit = "unit7"`), and CreateScreen<T>() builds it from them.
class Screen : public Gtk::Window {
public:
    Screen(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    // The application tells each screen how to bring the menu back.
    void SetShowMenu(std::function<void()> show_menu) { show_menu_ = std::move(show_menu); }

    // Where a window stands on the desktop: its frame's top-left corner, as the window manager keeps it.
    struct Place {
        int x = 0;
        int y = 0;
    };
    // Where this window stands now. Read it while the window is shown: a hidden window only knows its
    // default.
    Place CurrentPlace();

    // Shows the screen at `place` (the menu's, so that it takes the menu's place: both are the same
    // size) and returns at once.
    void ShowAt(Place place);
    // Shows the screen at `place` and waits until it is closed.
    void ShowModalAt(Place place);

    // A control of this screen by name; throws LayoutError naming the screen and the control.
    template <class W>
    W* Child(const char* id) const {
        Glib::RefPtr<Glib::Object> object = builder_->get_object(id);
        W* widget = object && GTK_IS_WIDGET(object->gobj())
                        ? dynamic_cast<W*>(Glib::wrap(GTK_WIDGET(object->gobj())))
                        : nullptr;
        if (!widget) MissingControl(id);
        return widget;
    }

    // The form name this screen was built as ("TForm7").
    std::string FormName() const { return get_name(); }

protected:
    // A click on the button `id` runs `handler` of this screen.
    template <class S>
    sigc::connection OnClick(const char* id, void (S::*handler)()) {
        return Child<Gtk::Button>(id)->signal_clicked().connect(
            sigc::mem_fun(*static_cast<S*>(this), handler));
    }
    // The Back button `id`: a click runs `handler`, and the title-bar close box and Escape do what it
    // does while it is shown and nothing while it is hidden (a run is going): the program is never left
    // with no window.
    template <class S>
    sigc::connection OnBack(const char* id, void (S::*handler)()) {
        sigc::connection click = OnClick(id, handler);
        CloseBoxAndEscapeFollow(Child<Gtk::Button>(id));
        return click;
    }

    // Shows, or hides, the named controls in this order.
    void ShowControls(std::initializer_list<const char*> ids);
    void HideControls(std::initializer_list<const char*> ids);

    // Enter in the password box `Edit1` presses `button`.
    void EnterPresses(const char* button);
    // Whenever the screen opens with the control `id` shown, the focus is there, wherever the tab order
    // starts: the password box of a gated screen, so that what is typed first goes into it.
    void FocusWhenOpened(const char* id);
    // A folder button: the file dialog titled `title` (an open dialog for a file to read, a save dialog for
    // one to write), and the chosen file's name into `field`; cancel changes nothing.
    void PickFileInto(const char* field, const Glib::ustring& title, FilePurpose purpose);
    // The text of the label `id`: a field's caption.
    Glib::ustring Caption(const char* id) const;
    // Files dropped from a file manager onto these path fields fill them with the local file name.
    void AcceptFileDrops(std::initializer_list<const char*> fields);

    // Closes the screen and brings the menu back: what every Back button does.
    void CloseToMenu();
    // Tab order among the controls, in this order.
    void SetTabOrder(std::initializer_list<const char*> ids);

    // Inside a catch block: a missing control is a fault of the program, not of the run, so after the
    // handler has shown its word it goes on to the error report instead of passing unnoticed.
    static void RethrowProgrammingError();

    Glib::RefPtr<Gtk::Builder> builder_;

private:
    [[noreturn]] void MissingControl(const char* id) const;
    void CloseBoxAndEscapeFollow(Gtk::Button* back);

    std::function<void()> show_menu_;
};

// Loads the layout of screen class T (T::kForm from T::kUnit) and binds it to T.
template <class T>
T* CreateScreen() {
    Glib::RefPtr<Gtk::Builder> builder = LoadLayout(T::kForm, T::kUnit);
    T* screen = nullptr;
    builder->get_widget_derived(T::kForm, screen);
    if (!screen)
        throw LayoutError(std::string("Screen ") + T::kForm + ": its layout holds no window " + T::kForm);
    return screen;
}

}  // namespace tarvelin
