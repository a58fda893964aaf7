/*
 * A decryption screen that is locked until the password gate opens it. Once open, it shows fields
 * for an input file (Edit2), an output file (Edit4) and a key (Edit3). Button3 builds a decrypting
 * FileRun from these, opens it and runs its Pass on a worker thread while the window keeps
 * answering. During the run, Stop (BitBtn3) sets EXITPROCESS, which the worker reads through its
 * run control, and Back (Button2) returns to the menu.
 */
#include "screens/files/unit8.h"

#include "core/io/file_access.h"
#include "core/operations/file_run.h"

namespace tarvelin {

TForm8::TForm8(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : RunScreen(object, builder) {
    // Either file field can also be filled by dropping a file onto it.
    AcceptFileDrops({"Edit2", "Edit4"});
    OnClick("Button1", &TForm8::Button1Click);
    OnClick("BitBtn2", &TForm8::BitBtn2Click);
    OnClick("BitBtn1", &TForm8::BitBtn1Click);
    OnClick("Button3", &TForm8::Button3Click);
    OnClick("BitBtn3", &TForm8::BitBtn3Click);
    OnBack("Button2", &TForm8::Button2Click);
    SetTabOrder({"Button1", "Edit1", "BitBtn1", "Edit2", "BitBtn2", "Edit4", "Edit3", "Edit6", "Button3",
                 "Button2", "BitBtn3"});
}

void TForm8::Button1Click() {
    // Edit2 is the first Entry in this list, so it takes the focus once the gate opens; if the
    // password record cannot be read, Edit1 shows "Ошибка" instead.
    PassGate(__func__,
             {"Edit2", "Label5", "Label6", "BitBtn2", "Edit4", "Edit3", "BitBtn1", "Button3", "Label7",
              "Edit6", "Label4"},
             "Edit1", "Ошибка");
}

void TForm8::BitBtn2Click() { PickFileInto("Edit2", Caption("Label6"), FilePurpose::kRead); }

void TForm8::BitBtn1Click() { PickFileInto("Edit4", Caption("Label4"), FilePurpose::kWrite); }

void TForm8::Button3Click() {
    const auto names = NamesForRun(Child<Gtk::Entry>("Edit2")->get_text().raw(),
                                   Child<Gtk::Entry>("Edit4")->get_text().raw());
    // Without names from NamesForRun, nothing starts and no control changes.
    if (!names) return;

    auto* stop = Child<Gtk::Button>("BitBtn3");
    // Cleared here so that a Stop left over from an earlier run does not end this one before its
    // first chunk.
    EXITPROCESS = 0;
    try {
        // The key is taken before any file is touched: an empty one leaves them all as they were.
        K0 = Child<Gtk::Entry>("Edit3")->get_text().raw();
        FileRun run = FileRun::Decrypting(*names, K0);
        // Opened before any control is swapped, so a failure here reaches the catch with Button3
        // and Back still in place.
        run.Open();
        SetState("Выполнение");
        HideControls({"Button3"});
        stop->show();
        HideControls({"Button2"});
        // The worker only calls Pass on the run; the control's stop flag is EXITPROCESS, and the
        // progress is shown as a fraction of run.Size().
        InWorker(run.Size(), [&run](RunControl& control) { run.Pass(control); });
        SetState("Успешно");
        run.Close();
        ShowControls({"Button3"});
        stop->hide();
        ShowControls({"Button2"});
    } catch (...) {
        // This screen spells its failure word in lower case, unlike the other screens.
        EndRunFailed(__func__, "прервано", stop);
    }
}

// Read by the worker before its next chunk; the click is only seen because the window keeps
// handling events during the run.
void TForm8::BitBtn3Click() { EXITPROCESS = 1; }

void TForm8::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
