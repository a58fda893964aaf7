#include "screens/files/unit8.h"

#include "core/cipher/bit_key.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "screens/kit/run_step.h"

namespace tarvelin {

TForm8::TForm8(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    PreparePasswordStep();
    AcceptFileDrops({"Edit2", "Edit4"});
    Child<Gtk::Button>("Button1")->signal_clicked().connect(sigc::mem_fun(*this, &TForm8::Button1Click));
    Child<Gtk::Button>("BitBtn2")->signal_clicked().connect(sigc::mem_fun(*this, &TForm8::BitBtn2Click));
    Child<Gtk::Button>("BitBtn1")->signal_clicked().connect(sigc::mem_fun(*this, &TForm8::BitBtn1Click));
    Child<Gtk::Button>("Button3")->signal_clicked().connect(sigc::mem_fun(*this, &TForm8::Button3Click));
    Child<Gtk::Button>("BitBtn3")->signal_clicked().connect(sigc::mem_fun(*this, &TForm8::BitBtn3Click));
    auto* back = Child<Gtk::Button>("Button2");
    back->signal_clicked().connect(sigc::mem_fun(*this, &TForm8::Button2Click));
    CloseBoxFollows(back);
    SetTabOrder({"Button1", "Edit1", "BitBtn1", "Edit2", "BitBtn2", "Edit4", "Edit3", "Edit6", "Button3",
                 "Button2", "BitBtn3"});
}

void TForm8::Button1Click() {
    try {
        Unlock({"Edit2", "Label5", "Label6", "BitBtn2", "Edit4", "Edit3", "BitBtn1", "Button3", "Label7",
                "Edit6", "Label4"});
    } catch (...) {
        Child<Gtk::Entry>("Edit1")->set_text("Ошибка");
    }
}

void TForm8::BitBtn2Click() { PickFileInto("Edit2"); }

void TForm8::BitBtn1Click() { PickFileInto("Edit4"); }

void TForm8::Button3Click() {
    const auto names = NamesForRun(Child<Gtk::Entry>("Edit2")->get_text().raw(),
                                   Child<Gtk::Entry>("Edit4")->get_text().raw());
    if (!names) return;

    Gtk::Entry& status = *Child<Gtk::Entry>("Edit6");
    auto* stop = Child<Gtk::Button>("BitBtn3");
    EXITPROCESS = 0;
    try {
        names->RequireConverted();
        FileDescriptor source = OpenSource(*names->source);
        FileDescriptor destination = CreateDestination(*names->destination);
        SetStateWord(status, "Выполнение");
        HideControls({"Button3"});
        stop->show();
        HideControls({"Button2"});
        K0 = Child<Gtk::Entry>("Edit3")->get_text().raw();
        BitKeyPass(source.Get(), destination.Get(), BitKeyMask(K0),
                   PumpingStep(status, EXITPROCESS, FileSize(source.Get())));
        SetStateWord(status, "Успешно");
        source.Close();
        destination.Close();
        ShowControls({"Button3"});
        stop->hide();
        ShowControls({"Button2"});
    } catch (...) {
        SetStateWord(status, "прервано");
        stop->hide();
        ShowControls({"Button2"});
    }
}

void TForm8::BitBtn3Click() { EXITPROCESS = 1; }

void TForm8::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
