/*
 * Builds a screen whose only wired control, Button2, returns to the menu; the connection is kept
 * so a spare copy can drop it.
 */
#include "files/unit7.h"

namespace tarvelin {

TForm7::TForm7(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    auto* back = Child<Gtk::Button>("Button2");
    back_click_ = back->signal_clicked().connect(sigc::mem_fun(*this, &TForm7::Button2Click));
    CloseBoxFollows(back);
}

void TForm7::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
