#include "screens/kit/run_screen.h"

#include "core/password/password_record.h"
#include "screens/kit/error_report.h"
#include "screens/kit/run_progress.h"

namespace tarvelin {

RunScreen::RunScreen(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : Screen(object, builder), status_(Child<Gtk::Entry>("Edit6")) {
    // The hint names the default password of the installation; Enter in the password box presses "Ok".
    Child<Gtk::Label>("Label3")->set_text("По умолчанию " TARVELIN_DEFAULT_PASSWORD);
    EnterPresses("Button1");
    FocusWhenOpened("Edit1");
}

bool RunScreen::PassGate(const char* handler, std::initializer_list<const char*> reveal,
                         const char* word_field, const char* word) {
    try {
        const Glib::ustring typed = Child<Gtk::Entry>("Edit1")->get_text();
        if (CheckPassword(typed.raw()) != PasswordCheck::kMatch) return false;
        HideControls({"Label2", "Label3", "Edit1", "Button1"});
        ShowControls(reveal);
        // The revealed controls take their places now, so that the focus moves into a field that stands
        // where it will be drawn.
        check_resize();
        // Typing goes on in the screen's first field.
        for (const char* id : reveal) {
            if (auto* field = dynamic_cast<Gtk::Entry*>(Child<Gtk::Widget>(id))) {
                field->grab_focus();
                break;
            }
        }
        // Half the window changed at once: draw all of it again rather than only the pieces each control
        // asked for.
        queue_draw();
        return true;
    } catch (...) {
        LogCaught(FormName(), handler);
        Child<Gtk::Entry>(word_field)->set_text(word);
        RethrowProgrammingError();
        return false;
    }
}

void RunScreen::EndRunFailed(const char* handler, const char* word, Gtk::Widget* stop) {
    LogCaught(FormName(), handler);
    SetState(word);
    if (stop) stop->hide();
    ShowControls({"Button2"});
    RethrowProgrammingError();
}

void RunScreen::SetState(const char* word) { SetStateWord(*status_, word); }

void RunScreen::CopyToClipboard(const char* field) {
    auto clipboard = Gtk::Clipboard::get();
    clipboard->set_text(Child<Gtk::Entry>(field)->get_text());
    // A key must outlive the program: a clipboard manager keeps it after exit or restart.
    clipboard->set_can_store();
    SetState("Скопировано в буфер обмена");
}

}  // namespace tarvelin
