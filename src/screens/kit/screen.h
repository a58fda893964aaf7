#pragma once

#include <gtkmm.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "screens/kit/screen_kit.h"

namespace tarvelin {

// What every screen shares: its layout, the fixed 300 x 400 window with the background picture, checked
// access to its controls, the tab order, closing back to the menu.
class Screen : public Gtk::Window {
public:
    Screen(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    // The shell tells each screen how to bring the menu back.
    void SetShowMenu(std::function<void()> show_menu) { show_menu_ = std::move(show_menu); }

    // Shows the screen over `menu` and returns at once.
    void ShowOver(Gtk::Window& menu);
    // Shows the screen over `menu` and waits until it is closed.
    void ShowModalOver(Gtk::Window& menu);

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

protected:
    // Shows, or hides, the named controls in this order.
    void ShowControls(std::initializer_list<const char*> ids);
    void HideControls(std::initializer_list<const char*> ids);

    // The password step: the hint label `Label3` names the default password of the installation, and
    // Enter in the password box presses its "Ok".
    void PreparePasswordStep();
    // Enter in the password box `Edit1` presses `button`.
    void EnterPresses(const char* button);
    // A folder button: the file-open dialog, and the chosen file's name into `field`; cancel changes nothing.
    void PickFileInto(const char* field);
    // "Копировать": the text of `field` onto the clipboard, where it outlives the program, and the word
    // "Скопировано в буфер обмена" in the status field.
    void CopyToClipboard(const char* field);
    // Files dropped from a file manager onto these path fields fill them with the local file name.
    void AcceptFileDrops(std::initializer_list<const char*> fields);
    // The gate: checks the text of the password box `Edit1` against the password file, read anew. On a
    // match hides the password step and shows `reveal` in this order, and returns true. A file that
    // cannot be read throws.
    bool Unlock(std::initializer_list<const char*> reveal);

    // Closes the screen and brings the menu back: what every Back button does.
    void CloseToMenu();
    // Tab order among the controls, in this order.
    void SetTabOrder(std::initializer_list<const char*> ids);
    // The title-bar close box does what `back` does while `back` is shown, and nothing while it is
    // hidden (a run is going): the program is never left with no window.
    void CloseBoxFollows(Gtk::Button* back);

    Glib::RefPtr<Gtk::Builder> builder_;

private:
    [[noreturn]] void MissingControl(const char* id) const;
    void PlaceOver(Gtk::Window& menu);

    std::function<void()> show_menu_;
};

// Loads the layout of `form` from `unit` and binds it to the screen class T.
template <class T>
T* CreateScreen(const std::string& form, const std::string& unit) {
    Glib::RefPtr<Gtk::Builder> builder = LoadLayout(form, unit);
    T* screen = nullptr;
    builder->get_widget_derived(form, screen);
    if (!screen) throw LayoutError("Screen " + form + ": its layout holds no window " + form);
    return screen;
}

}  // namespace tarvelin
