#include "screens/menu/unit2.h"

namespace tarvelin {

TForm2::TForm2(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    // The sixth line names the web site, a setting of the installation.
    auto lines = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder->get_object("ListBox1Lines"));
    if (!lines) throw LayoutError("Screen TForm2: its layout has no list ListBox1Lines");
    Gtk::TreeRow website = lines->children()[5];
    Glib::ustring text;
    website.get_value(0, text);
    website.set_value(0, text + TARVELIN_WEBSITE_HOST);

    OnBack("Button1", &TForm2::Button1Click);
    SetTabOrder({"Button1", "ListBox1"});
}

void TForm2::Button1Click() { CloseToMenu(); }

}  // namespace tarvelin
