/*
 * Wires the screen's Button1 so that a click on it closes the screen and returns to the menu.
 */
#include "shell/unit2.h"

namespace tarvelin {

TForm2::TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    auto* back = Child<Gtk::Button>("Button1");
    back->signal_clicked().connect(sigc::mem_fun(*this, &TForm2::Button1Click));
    CloseBoxFollows(back);
}

void TForm2::Button1Click() { CloseToMenu(); }

}  // namespace tarvelin
