/*
 * Drives the single-file encryption screen. After the gate, Button3Click runs a FileRun from the
 * names in Edit2 and Edit4 with the key length in Edit3, then shows its key in Edit5. Button4Click
 * then clears that key row for another run. The stop button BitBtn3 is optional: it is wired only
 * when the builder has it, and every use checks stop_button_ for null. back_click_ keeps the Back
 * connection so a derived screen can undo it.
 */
#include "screens/files/unit7.h"

#include "core/io/file_access.h"
#include "core/operations/file_run.h"

namespace tarvelin {

TForm7::TForm7(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : RunScreen(object, builder) {
    AcceptFileDrops({"Edit2", "Edit4"});
    OnClick("Button1", &TForm7::Button1Click);
    OnClick("BitBtn1", &TForm7::BitBtn1Click);
    OnClick("BitBtn2", &TForm7::BitBtn2Click);
    OnClick("Button3", &TForm7::Button3Click);
    OnClick("Button5", &TForm7::Button5Click);
    OnClick("Button4", &TForm7::Button4Click);
    // A layout without BitBtn3 gets no stop button, and the tab order below leaves it out.
    if (builder->get_object("BitBtn3")) {
        stop_button_ = Child<Gtk::Button>("BitBtn3");
        OnClick("BitBtn3", &TForm7::BitBtn3Click);
    }
    // Kept so DisconnectBack can undo exactly this connection.
    back_click_ = OnBack("Button2", &TForm7::Button2Click);
    if (stop_button_)
        SetTabOrder({"Edit1", "Button1", "Button2", "BitBtn1", "Edit2", "Edit3", "BitBtn2", "Edit4",
                     "Button3", "Edit5", "Edit6", "Button4", "Button5", "BitBtn3"});
    else
        SetTabOrder({"Edit1", "Button1", "Button2", "BitBtn1", "Edit2", "Edit3", "BitBtn2", "Edit4",
                     "Button3", "Edit5", "Edit6", "Button4", "Button5"});
}

void TForm7::Button1Click() {
    PassGate(__func__,
             {"Edit2", "Label4", "Label5", "BitBtn1", "Edit3", "Label6", "BitBtn2", "Edit4", "Button3",
              "Label7", "Edit6"},
             "Edit1", gate_failure_word_);
}

void TForm7::BitBtn1Click() { PickFileInto("Edit2", Caption("Label4"), FilePurpose::kRead); }

void TForm7::BitBtn2Click() { PickFileInto("Edit4", Caption("Label6"), FilePurpose::kWrite); }

void TForm7::Button3Click() {
    const auto names = NamesForRun(Child<Gtk::Entry>("Edit2")->get_text().raw(),
                                   Child<Gtk::Entry>("Edit4")->get_text().raw());
    if (!names) return;

    HideControls({"Button3", "Button2"});
    // Shown through the pointer, since stop_button_ is null on layouts without BitBtn3.
    if (stop_button_) stop_button_->show();
    SetState("Подготовка");
    EXITPROCESS = 0;
    try {
        // The key length is read before any file is touched: one no key can have leaves them all as
        // they were.
        FileRun run = FileRun::Encrypting(*names, Child<Gtk::Entry>("Edit3")->get_text().raw());
        // The key is taken only after Open succeeded.
        run.Open();
        K0 = run.Key();
        SetState("Выполнение");
        // run outlives the worker as a local of this frame, so the by-reference capture stays
        // valid.
        InWorker(run.Size(), [&run](RunControl& control) { run.Pass(control); });
        auto* key = Child<Gtk::Entry>("Edit5");
        // Emptied before the row appears and filled after, so the row never shows the previous
        // run's key.
        key->set_text("");
        ShowControls({"Label8", "Edit5", "Button5"});
        key->set_text(K0);
        // Close comes after the key is shown; if it throws, the catch reports "Прервано" with the
        // key row already visible.
        run.Close();
        SetState("Успешно");
        if (stop_button_) stop_button_->hide();
        ShowControls({"Button2", "Button4"});
    } catch (...) {
        // stop_button_ may be null here.
        EndRunFailed(__func__, "Прервано", stop_button_);
    }
}

void TForm7::BitBtn3Click() { EXITPROCESS = 1; }

void TForm7::Button5Click() { CopyToClipboard("Edit5"); }

void TForm7::Button4Click() {
    // Only the key row is hidden and Button3 brought back; K0 stays until the next run overwrites
    // it.
    HideControls({"Edit5", "Button4", "Label8"});
    ShowControls({"Button3"});
    HideControls({"Button5"});
}

void TForm7::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
