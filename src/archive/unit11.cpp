/*
 * Builds the screen from its builder layout, connects the click of its child Button2 to
 * CloseToMenu, and hands that same button to CloseBoxFollows.
 */
#include "archive/unit11.h"

namespace tarvelin {

TForm11::TForm11(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Screen(object, builder) {
    auto* back = Child<Gtk::Button>("Button2");
    back->signal_clicked().connect(sigc::mem_fun(*this, &TForm11::Button2Click));
    CloseBoxFollows(back);
}

void TForm11::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
