#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/operations/archive_writer.h"
#include "screens/kit/run_screen.h"
#include "screens/kit/test_seams.h"

namespace tarvelin {

// Encrypts several files one after the other into one archive under one key, shown at the end.
class TForm10 : public RunScreen {
public:
    static constexpr const char* kForm = "TForm10";
    static constexpr const char* kUnit = "unit10";

    TForm10(BaseObjectType* object, const Glib::RefPtr<Gtk::Builder>& builder);

    // Whether the archive holds whole members whose key has not been shown yet: leaving the program now
    // would leave an archive nobody can open. The key is shown by Finish, or after a failed later member.
    bool KeyNotShown() const;

private:
    void Button1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Button3Click();
    void BitBtn1Click();
    void Button4Click();
    void BitBtn4Click();
    void Button5Click();
    void BitBtn5Click();
    void Button2Click();

    // After a failed or stopped run that was not the first: the archive still holds whole members, so
    // it is closed and the key shown, as Finish does, under the word "Прервано".
    void ShowKeyAfterFailure();
    // The key row: "Ваш ключ:", the key in Edit2, "Копировать".
    void ShowKey();

    // The archive key, drawn at Start.
    std::string K0;
    // The key length, 3 to 200.
    std::int32_t VMAX = 0;
    // The archive being written, open from Start to Finish.
    std::optional<ArchiveWriter> writer_;
    // Whether K0 has been shown in Edit2.
    bool key_shown_ = false;
};

// What the user answers when the program is about to be left while TForm10::KeyNotShown().
enum class UnshownKeyAnswer { kBackToArchive, kLeaveAnyway };

// Asks, in a message box over `parent`, whether to go back to the archive screen for its key or to leave
// without it. Closing the box or Escape goes back: the choice that loses nothing.
UnshownKeyAnswer AskAboutUnshownKey(Gtk::Window& parent);

// The message box itself; tests answer in its place.
Seam<UnshownKeyAnswer(Gtk::Window&)>& UnshownKeyQuestionSeam();

}  // namespace tarvelin
