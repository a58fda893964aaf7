/*
 * Builds a screen whose only wired control, Button2, closes it back to the menu, with
 * CloseBoxFollows given that same button.
 */
#include "password/unit9.h"

namespace tarvelin {

TForm9::TForm9(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    auto* back = Child<Gtk::Button>("Button2");
    back->signal_clicked().connect(sigc::mem_fun(*this, &TForm9::Button2Click));
    CloseBoxFollows(back);
}

void TForm9::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
