#include "screens/password/unit9.h"

#include "core/cipher/key_drawing.h"
#include "core/io/run_failed.h"
#include "core/password/password_record.h"

namespace tarvelin {
namespace {

// The report names the file the error is about.
[[noreturn]] void ThrowAboutPasswordRecord(const RunFailed& error) {
    throw RunFailed(error.Kind(), std::string("Файл пароля ") + kPasswordRecordName + ": " + error.what(),
                    error.ErrorNumber());
}

}  // namespace

TForm9::TForm9(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder) : Screen(object, builder) {
    OnClick("Button1", &TForm9::Button1Click);
    OnClick("Button3", &TForm9::Button3Click);
    OnBack("Button2", &TForm9::Button2Click);
    SetTabOrder({"Button1", "Edit1", "Button3", "Button2"});
    EnterPresses("Button1");
    // The box takes the old password first and then the new one: either way typing starts there.
    FocusWhenOpened("Edit1");
}

void TForm9::Button1Click() {
    auto* box = Child<Gtk::Entry>("Edit1");
    PasswordCheck check = PasswordCheck::kNoMatch;
    try {
        check = CheckPassword(box->get_text().raw());
    } catch (const RunFailed& e) {
        ThrowAboutPasswordRecord(e);
    }
    if (check != PasswordCheck::kMatch) return;
    PASSWORDHASH = DigestText(box->get_text().raw());
    HideControls({"Label2", "Button1"});
    ShowControls({"Label3", "Button3"});
    box->set_text("");
    // The new password goes into the same box, and Enter there applies it.
    box->grab_focus();
    EnterPresses("Button3");
}

void TForm9::Button3Click() {
    const std::string record =
        NewPasswordRecord(Child<Gtk::Entry>("Edit1")->get_text().raw(), ProgramGenerator());
    bool changed = false;
    try {
        changed = ChangePasswordRecord(PASSWORDHASH, record);
    } catch (const RunFailed& e) {
        ThrowAboutPasswordRecord(e);
    }
    if (!changed)
        throw RunFailed(FailureKind::kBusy,
                        std::string("Файл пароля ") + kPasswordRecordName +
                            ": пароль уже изменён в другом окне программы; этот новый пароль "
                            "не записан");
    PASSWORDHASH = record;
    HideControls({"Button3", "Edit1", "Label3"});
    ShowControls({"Label4"});
}

void TForm9::Button2Click() { CloseToMenu(); }

}  // namespace tarvelin
