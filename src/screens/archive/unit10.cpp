/*
 * Drives the multi-file archive screen. Once the password gate passes, Button3Click creates
 * writer_ with the key length from Edit4 and writes the first member in a worker. After that, each
 * BitBtn1Click and Button4Click pair appends one more source, and BitBtn4Click finishes the
 * archive and shows K0. writer_ carries the archive across these clicks: BitBtn1, BitBtn4 and
 * Button4 only become visible after a first member succeeded. EXITPROCESS is reset to 0 before
 * every run, and BitBtn5Click, whose button is shown only during runs, sets it to 1. The
 * unshown-key question goes through a seam so tests can answer it.
 */
#include "screens/archive/unit10.h"

#include "core/cipher/key_length.h"
#include "core/io/file_access.h"
#include "screens/kit/error_report.h"

namespace tarvelin {
TForm10::TForm10(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : RunScreen(object, builder) {
    // Edit2 takes the source file and Edit3 the archive; Edit2 is later reused to show the key.
    AcceptFileDrops({"Edit2", "Edit3"});
    OnClick("Button1", &TForm10::Button1Click);
    OnClick("BitBtn2", &TForm10::BitBtn2Click);
    OnClick("BitBtn3", &TForm10::BitBtn3Click);
    OnClick("Button3", &TForm10::Button3Click);
    OnClick("BitBtn1", &TForm10::BitBtn1Click);
    OnClick("Button4", &TForm10::Button4Click);
    OnClick("BitBtn4", &TForm10::BitBtn4Click);
    OnClick("Button5", &TForm10::Button5Click);
    OnClick("BitBtn5", &TForm10::BitBtn5Click);
    OnBack("Button2", &TForm10::Button2Click);
    // The order covers every control, including those that stay hidden until a later step reveals
    // them.
    SetTabOrder({"Edit1", "Button1", "Button2", "Edit2", "Edit3", "Edit4", "Edit6", "Button3", "BitBtn2",
                 "BitBtn3", "BitBtn1", "BitBtn4", "Button4", "Button5", "BitBtn5"});
}

void TForm10::Button1Click() {
    // The failure word goes into the status field, seen only once the screen is unlocked later.
    PassGate(__func__,
             {"Edit2", "Edit3", "Edit6", "Edit4", "Label4", "Label5", "Label6", "Button3", "Label7",
              "BitBtn2", "BitBtn3"},
             "Edit6", "Ошибка");
}

void TForm10::BitBtn2Click() { PickFileInto("Edit2", Caption("Label4"), FilePurpose::kRead); }

void TForm10::BitBtn3Click() { PickFileInto("Edit3", Caption("Label5"), FilePurpose::kWrite); }

void TForm10::Button3Click() {
    // A refused pair of names returns before anything on the screen changes: no state word, no
    // hidden buttons.
    const auto names = NamesForRun(Child<Gtk::Entry>("Edit2")->get_text().raw(),
                                   Child<Gtk::Entry>("Edit3")->get_text().raw());
    if (!names) return;

    SetState("Подготовка");
    HideControls({"Button3", "Button2"});
    ShowControls({"BitBtn5"});
    // Cleared before the worker starts, so a stop pressed during an earlier run cannot end this
    // one.
    EXITPROCESS = 0;
    try {
        // The key length is brought into 3..200, and the field shows what was used.
        auto* length_field = Child<Gtk::Entry>("Edit4");
        const std::int32_t asked = KeyLengthFromText(length_field->get_text().raw());
        // emplace replaces any writer left from an earlier archive on this screen.
        writer_.emplace(asked);
        VMAX = writer_->KeyLength();
        // Edit4 is rewritten only when the writer settled on another length, so the field always
        // shows the length the key was drawn with.
        if (VMAX != asked) length_field->set_text(std::to_string(VMAX));
        K0 = writer_->Key();
        SetState("Выполнение");
        ArchiveWriter::Member member = writer_->First(*names);
        // member lives on this frame for the whole worker run, so the by-reference capture stays
        // valid; Added receives what the worker returned.
        writer_->Added(member, InWorker(member.Size(),
                                        [&member](RunControl& control) { return member.Write(control); }));
        // On success the source and archive pickers go away, and BitBtn1 (another file) and
        // BitBtn4 (finish) appear.
        SetState("Успешно");
        HideControls({"BitBtn5"});
        ShowControls({"Button2"});
        HideControls({"Edit2", "Edit3", "Edit4", "Label4", "Label5", "Label6", "Button3"});
        ShowControls({"BitBtn1"});
        HideControls({"BitBtn2", "BitBtn3"});
        ShowControls({"BitBtn4"});
    } catch (...) {
        // The first member is unfinished: there is nothing in the archive to give a key for.
        if (writer_) writer_->Abandon();
        // Resetting after Abandon makes KeyNotShown false, since no whole member exists to
        // protect.
        writer_.reset();
        EndRunFailed(__func__, "Прервано", Child<Gtk::Button>("BitBtn5"));
    }
}

void TForm10::BitBtn1Click() {
    HideControls({"BitBtn4"});
    // Only the source row comes back: the archive stays open in writer_, so its name is not asked
    // again.
    ShowControls({"Edit2", "Label4", "BitBtn2", "Button4"});
    HideControls({"BitBtn1"});
}

void TForm10::Button4Click() {
    const Glib::ustring source_text = Child<Gtk::Entry>("Edit2")->get_text();
    // The archive itself as the next source would be read while it is written, without end.
    if (writer_->IsTheArchive(source_text.raw())) return;

    SetState("Выполнение");
    HideControls({"Button4"});
    ShowControls({"BitBtn5"});
    HideControls({"Button2"});
    EXITPROCESS = 0;
    try {
        // Any throw from opening or writing this source lands in the catch below, which keeps
        // writer_ alive.
        ArchiveWriter::Member member = writer_->Next(source_text.raw());
        writer_->Added(member, InWorker(member.Size(),
                                        [&member](RunControl& control) { return member.Write(control); }));
        SetState("Успешно");
        HideControls({"Button4"});
        ShowControls({"BitBtn1", "BitBtn4"});
        HideControls({"BitBtn2", "Edit2", "Label4", "BitBtn5"});
        ShowControls({"Button2"});
    } catch (...) {
        LogCaught(FormName(), __func__);
        // Unlike a failed first member, the earlier members are whole, so the archive is closed
        // and its key shown instead of being dropped.
        ShowKeyAfterFailure();
        RethrowProgrammingError();
    }
}

void TForm10::ShowKeyAfterFailure() {
    // The members before this one are whole: the archive is closed and their key shown.
    writer_->Abandon();
    SetState("Прервано");
    HideControls({"Label4", "BitBtn2", "BitBtn5"});
    // ShowKey sets key_shown_, so KeyNotShown turns false here even though the run failed.
    ShowKey();
    ShowControls({"Button2"});
}

void TForm10::ShowKey() {
    ShowControls({"Label8", "Edit2"});
    // Edit2 stops holding a source path from here on; it now carries the key for copying.
    Child<Gtk::Entry>("Edit2")->set_text(K0);
    key_shown_ = true;
    ShowControls({"Button5"});
}

// True only between a successful first member and the key being shown; false before any start,
// after a failed first member (writer_ reset), or once ShowKey ran.
bool TForm10::KeyNotShown() const { return writer_ && writer_->HoldsWholeMembers() && !key_shown_; }

void TForm10::BitBtn4Click() {
    HideControls({"BitBtn4", "BitBtn1", "Label7", "Edit6"});
    // The key is shown, and key_shown_ set, before Finish runs, so a Finish that throws still
    // leaves the key on screen.
    ShowKey();
    try {
        writer_->Finish();
    } catch (...) {
        LogCaught(FormName(), __func__);
        SetState("Ошибка");
        // A failed Finish returns with the state word set, skipping the Button2 and BitBtn5 update
        // below.
        return;
    }
    ShowControls({"Button2"});
    HideControls({"BitBtn5"});
}

void TForm10::Button5Click() { CopyToClipboard("Edit2"); }

// Each run resets EXITPROCESS to 0 before starting, so this flag only affects the run in progress.
void TForm10::BitBtn5Click() { EXITPROCESS = 1; }

void TForm10::Button2Click() { CloseToMenu(); }

namespace {

UnshownKeyAnswer ShowUnshownKeyQuestion(Gtk::Window& parent) {
    // The dialog is modal (last argument) and starts with no buttons; the two added below are its
    // only choices.
    Gtk::MessageDialog dialog(parent, "Ключ архива ещё не показан", false, Gtk::MESSAGE_WARNING,
                              Gtk::BUTTONS_NONE, true);
    dialog.set_secondary_text(
        "В архив уже записаны файлы, а без ключа его не открыть: ключ нигде не сохраняется. "
        "Вернитесь к архиву и нажмите «Закончить шифрование», чтобы увидеть ключ.");
    dialog.set_title(Glib::get_application_name());
    dialog.add_button("Выйти без ключа", Gtk::RESPONSE_CLOSE);
    dialog.add_button("Вернуться к архиву", Gtk::RESPONSE_OK);
    // Enter picks going back, the choice that keeps the archive reachable.
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    // Only RESPONSE_CLOSE counts as leaving; every other response, including a closed window,
    // returns kBackToArchive.
    return dialog.run() == Gtk::RESPONSE_CLOSE ? UnshownKeyAnswer::kLeaveAnyway
                                               : UnshownKeyAnswer::kBackToArchive;
}

}  // namespace

Seam<UnshownKeyAnswer(Gtk::Window&)>& UnshownKeyQuestionSeam() {
    // A function-local static: built on the first call, then the same seam for the rest of the
    // process, which tests may point elsewhere.
    static Seam<UnshownKeyAnswer(Gtk::Window&)> seam(ShowUnshownKeyQuestion);
    return seam;
}

// Calling through the seam, not ShowUnshownKeyQuestion, lets a test's replacement answer instead
// of a real message box.
UnshownKeyAnswer AskAboutUnshownKey(Gtk::Window& parent) { return UnshownKeyQuestionSeam()(parent); }

}  // namespace tarvelin
