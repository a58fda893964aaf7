#include "screens/menu/unit1.h"

#include "screens/menu/restart.h"

namespace tarvelin {

TForm1::TForm1(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    OnClick("Button1", &TForm1::Button1Click);
    OnClick("Button2", &TForm1::Button2Click);
    OnClick("Button3", &TForm1::Button3Click);
    OnClick("Button5", &TForm1::Button5Click);
    OnClick("Button6", &TForm1::Button6Click);
    OnClick("Button7", &TForm1::Button7Click);
    OnPictureClick("Image2", &TForm1::Image2Click);
    OnPictureClick("Image3", &TForm1::Image3Click);
    SetTabOrder({"Button1", "Button2", "Button3", "Button5", "Button6", "Button7"});
    // Closing the menu's window ends the program like the exit picture.
    signal_delete_event().connect([this](GdkEventAny*) {
        Image3Click();
        return true;
    });
}

void TForm1::OnPictureClick(const char* id, void (TForm1::*handler)()) {
    auto* picture = Child<Gtk::EventBox>(id);
    picture->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    // A click is a press and a release of the first button over the picture.
    picture->signal_button_release_event().connect([this, picture, handler](GdkEventButton* event) {
        const Gtk::Allocation area = picture->get_allocation();
        if (event->button == 1 && event->x >= 0 && event->y >= 0 && event->x < area.get_width() &&
            event->y < area.get_height())
            (this->*handler)();
        return true;
    });
}

void TForm1::Button1Click() { Open(*screens_.form7, Opening::kAlongside); }

void TForm1::Button2Click() { Open(*screens_.form8, Opening::kAlongside); }

void TForm1::Button3Click() { Open(*screens_.form2, Opening::kModal); }

void TForm1::Button5Click() { Open(*screens_.form9, Opening::kModal); }

void TForm1::Button6Click() { Open(*screens_.form10, Opening::kModal); }

void TForm1::Button7Click() { Open(*screens_.form11, Opening::kModal); }

void TForm1::Open(Screen& screen, Opening opening) {
    // Read before hiding: a hidden window no longer knows where it stood.
    place_ = CurrentPlace();
    hide();
    if (opening == Opening::kModal)
        screen.ShowModalAt(*place_);
    else
        screen.ShowAt(*place_);
}

void TForm1::ShowAgain() {
    if (place_) move(place_->x, place_->y);
    show();
}

bool TForm1::MayLeave() {
    Screen* back = leave_guard_ ? leave_guard_() : nullptr;
    if (!back) return true;
    const bool alongside = back == screens_.form7 || back == screens_.form8;
    Open(*back, alongside ? Opening::kAlongside : Opening::kModal);
    return false;
}

void TForm1::Image2Click() {
    // Asked before the copy starts: going back must leave no second copy running.
    if (!MayLeave()) return;
    // A copy that cannot be started throws to the error report and this copy stays.
    StartOwnExecutable();
    Gtk::Main::quit();
}

void TForm1::Image3Click() {
    if (MayLeave()) Gtk::Main::quit();
}

}  // namespace tarvelin
