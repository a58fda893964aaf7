/*
 * Drives the archive-splitting screen. After the gate, Button3Click opens extraction_ on the path
 * in Edit2 and has a worker count the archive's end markers into A. Each Button4Click then
 * extracts member DELTA into the file named in Edit5, until extraction_ reports Done. DELTA, LYN
 * and extraction_ carry the pass from click to click, and Button4 only appears after a
 * Button3Click that found at least one member. EXITPROCESS is reset to 0 before each run and set
 * to 1 by BitBtn5Click.
 */
#include "screens/archive/unit11.h"

#include <string>

namespace tarvelin {

TForm11::TForm11(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder)
    : RunScreen(object, builder) {
    AcceptFileDrops({"Edit2", "Edit5"});
    OnClick("Button1", &TForm11::Button1Click);
    OnClick("BitBtn2", &TForm11::BitBtn2Click);
    OnClick("BitBtn3", &TForm11::BitBtn3Click);
    OnClick("Button3", &TForm11::Button3Click);
    OnClick("Button4", &TForm11::Button4Click);
    OnClick("BitBtn5", &TForm11::BitBtn5Click);
    OnBack("Button2", &TForm11::Button2Click);
    SetTabOrder({"Edit2", "BitBtn2", "Edit1", "Button1", "Button2", "Edit6", "Button3", "Edit4", "Edit5",
                 "Button4", "Edit7", "BitBtn3", "BitBtn5"});
}

void TForm11::Button1Click() {
    // Reset before the gate, so a new pass counts from the first member and opens the archive
    // afresh.
    DELTA = 1;
    LYN = true;
    PassGate(__func__, {"Label5", "Edit2", "BitBtn2", "Button3", "Label7", "Edit6"}, "Edit1", "Ошибка");
}

void TForm11::BitBtn2Click() { PickFileInto("Edit2", Caption("Label5"), FilePurpose::kRead); }

void TForm11::BitBtn3Click() {
    // "Имя файла №" and the member's number.
    PickFileInto("Edit5", Caption("Label4") + Child<Gtk::Entry>("Edit4")->get_text(), FilePurpose::kWrite);
}

void TForm11::Button3Click() {
    SetState("Подготовка");
    HideControls({"Button3"});
    ShowControls({"BitBtn5"});
    HideControls({"Button2"});
    EXITPROCESS = 0;
    try {
        PATHTO = Child<Gtk::Entry>("Edit2")->get_text();
        // emplace discards any extraction from an earlier pass, with the outputs it remembered.
        extraction_.emplace(PATHTO.raw());
        ArchiveExtraction::Scan scan = extraction_->StartScan();
        // A is whatever the worker's scan returns, and Scanned receives the same value.
        A = InWorker(scan.Size(), [&scan](RunControl& control) { return scan.Run(control); });
        extraction_->Scanned(scan, A);
        DELTA = extraction_->NextMember();
        LYN = true;
        // With no members, Button3 returns while Edit2 stays visible, so another path can be
        // tried.
        if (extraction_->MemberCount() == 0) {
            SetState("Архив не найден");
            ShowControls({"Button3"});
            HideControls({"BitBtn5"});
            ShowControls({"Button2"});
            return;
        }
        SetState("Ожидание ответа");
        // Edit4 shows the member number, Edit5 and Edit7 take the output name, and the archive
        // path row is hidden.
        ShowControls({"Label4", "Edit4", "Edit5", "Button4"});
        HideControls({"Edit2", "BitBtn2"});
        ShowControls({"Label8", "Edit7", "BitBtn3"});
        HideControls({"BitBtn5"});
        ShowControls({"Button2"});
    } catch (...) {
        EndRunFailed(__func__, "Прервано", Child<Gtk::Button>("BitBtn5"));
    }
}

void TForm11::Button4Click() {
    const Glib::ustring output_text = Child<Gtk::Entry>("Edit5")->get_text();
    // The archive itself, or a file this pass already wrote a member into: nothing happens.
    if (extraction_->Refuses(output_text.raw())) return;

    // Stays false until Output accepted the name and the controls switched; the catch uses it to
    // tell a refused output from an abandoned member.
    bool extracting = false;
    EXITPROCESS = 0;
    try {
        // Opens the archive afresh for the first member.
        ArchiveExtraction::Member member =
            extraction_->Output(output_text.raw(), Child<Gtk::Entry>("Edit7")->get_text().raw());
        // Once an output is accepted the archive is open, so the next Continue must not reopen it.
        LYN = false;
        SetState("Выполнение");
        HideControls({"Button4"});
        ShowControls({"BitBtn5"});
        HideControls({"Button2"});
        extracting = true;
        // Where the member ends is found first, when a look at its first bytes did not tell: the status
        // field then shows the extraction's progress over its real size.
        if (!member.Size()) InWorker(0, [&member](RunControl& control) { member.Measure(control); });
        InWorker(*member.Size(), [&member](RunControl& control) { member.Extract(control); });
        extraction_->Extracted(member);
        // When the extraction is no longer reading members, the next Continue opens the archive
        // afresh.
        LYN = !extraction_->ReadingMembers();
        // After the last member no Continue is offered: the output row goes away and Label9
        // appears.
        if (extraction_->Done()) {
            HideControls({"Label4", "Edit4", "Edit5", "Button4", "Edit7", "Label8"});
            ShowControls({"Label9"});
            HideControls({"BitBtn3", "Label5"});
            SetState("Успешно");
            HideControls({"BitBtn5"});
            ShowControls({"Button2"});
            return;
        }
        DELTA = extraction_->NextMember();
        // Edit4 shows the number of the member the next Continue will extract.
        Child<Gtk::Entry>("Edit4")->set_text(std::to_string(DELTA));
        ShowControls({"Button4"});
        SetState("Ожидание ответа");
        HideControls({"BitBtn5"});
        ShowControls({"Button2"});
    } catch (...) {
        // An abandoned member closes the archive; a refused output keeps it open at the same member.
        if (extracting) extraction_->Abandon();
        // Recomputed after a failure too, so whether the next Continue reopens the archive follows
        // the extraction's own state.
        LYN = !extraction_->ReadingMembers();
        EndRunFailed(__func__, "Прервано", Child<Gtk::Button>("BitBtn5"));
    }
}

// Each run resets EXITPROCESS to 0 first, so this only stops the run in progress.
void TForm11::BitBtn5Click() { EXITPROCESS = 1; }

void TForm11::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
