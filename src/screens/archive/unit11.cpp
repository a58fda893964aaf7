#include "screens/archive/unit11.h"

#include <algorithm>

#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"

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
        const auto name = FileNameFromEdit(PATHTO.raw());
        if (!name) throw RunFailed("file name cannot be converted");
        FileDescriptor archive = OpenSource(*name);
        InWorker(FileSize(archive.Get()),
                 [&](const BeforeChunk& step) { A = ScanArchive(archive.Get(), step); });
        archive.CloseAfterReading();
        if (MemberCount(A) == 0) {
            SetState("Архив не найден");
            ShowControls({"Button3"});
            HideControls({"BitBtn5"});
            ShowControls({"Button2"});
            return;
        }
        SetState("Ожидание ответа");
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
    // The archive itself as the output would be emptied while it is being read.
    const auto names = NamesForRun(PATHTO.raw(), Child<Gtk::Entry>("Edit5")->get_text().raw());
    if (!names) return;

    bool extracting = false;
    EXITPROCESS = 0;
    try {
        names->RequireConverted();
        // A member written over one this pass has already written would lose that one, silently.
        const auto existing = IdentityOf(*names->destination);
        if (existing && std::find(written_.begin(), written_.end(), *existing) != written_.end()) return;
        // An archive already open is protected whatever the names said; the first member's output is
        // created before the archive is opened, as the name checks above allow.
        FileDescriptor output = CreateDestination(*names->destination, F ? F->Descriptor() : -1);
        const std::string K0 = Child<Gtk::Entry>("Edit7")->get_text().raw();
        if (LYN) {
            F.emplace(OpenSource(*names->source));
            written_.clear();
            LYN = false;
        }
        SetState("Выполнение");
        HideControls({"Button4"});
        ShowControls({"BitBtn5"});
        HideControls({"Button2"});
        extracting = true;
        const std::uint64_t length = MemberLength(A, DELTA);
        const bool last = DELTA >= MemberCount(A);
        const BitKeyMask mask(K0);
        InWorker(length, [&](const BeforeChunk& step) {
            F->ExtractMember(length, last, output.Get(), mask, step);
            SyncToStorage(output.Get());
        });
        written_.push_back(IdentityOf(output.Get()));
        output.Close();
        if (last) {
            F->Close();
            F.reset();
            HideControls({"Label4", "Edit4", "Edit5", "Button4", "Edit7", "Label8"});
            ShowControls({"Label9"});
            HideControls({"BitBtn3", "Label5"});
            SetState("Успешно");
            HideControls({"BitBtn5"});
            ShowControls({"Button2"});
            return;
        }
        ++DELTA;
        Child<Gtk::Entry>("Edit4")->set_text(std::to_string(DELTA));
        ShowControls({"Button4"});
        SetState("Ожидание ответа");
        HideControls({"BitBtn5"});
        ShowControls({"Button2"});
    } catch (...) {
        // An abandoned member closes the archive; a refused output keeps it open at the same member.
        if (extracting) F.reset();
        EndRunFailed(__func__, "Прервано", Child<Gtk::Button>("BitBtn5"));
    }
}

void TForm11::BitBtn5Click() { EXITPROCESS = 1; }

void TForm11::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
