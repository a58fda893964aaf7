#include "cli/password_gate.h"

#include <unistd.h>

#include "cli/outcome.h"
#include "cli/text_input.h"
#include "core/cipher/key_drawing.h"
#include "core/io/run_failed.h"
#include "core/password/password_file.h"

namespace tarvelin::cli {
namespace {

// A password line is read no further than this: the record matches passwords of any length, but input
// that goes on and on (/dev/zero given as the password file) is a mistake, and reading it would never end.
constexpr std::size_t kLongestPasswordLine = 4096;

// Without a file, a password is typed on the terminal; without a terminal it cannot be.
void RequireTerminal() {
    if (!::isatty(STDIN_FILENO))
        throw CommandError(kRefused,
                           "стандартный ввод не терминал, пароль не спросить: укажите --password-file");
}

// An empty file holds the empty password.
std::string FirstLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines[0]; }

void Check(const std::string& password) {
    PasswordCheck check = PasswordCheck::kNoMatch;
    try {
        check = CheckPassword(password);
    } catch (const RunFailed& e) {
        throw CommandError(kRunFailed,
                           std::string("файл пароля ") + kPasswordFileName + ": " + ReasonWords(e));
    }
    if (check != PasswordCheck::kMatch) throw CommandError(kWrongPassword, "неверный пароль");
}

}  // namespace

void PassGate(const std::optional<std::string>& password_file) {
    if (password_file) {
        Check(FirstLine(ReadLines(*password_file, 1, kLongestPasswordLine)));
        return;
    }
    RequireTerminal();
    Check(AskOnTerminal("Пароль: ", kLongestPasswordLine));
}

void ChangePassword(const std::optional<std::string>& password_file) {
    std::string old_password;
    std::string new_password;
    if (password_file) {
        const auto lines = ReadLines(*password_file, 2, kLongestPasswordLine);
        old_password = FirstLine(lines);
        Check(old_password);
        if (lines.size() < 2)
            throw CommandError(kRefused, *password_file + ": нет второй строки с новым паролем");
        new_password = lines[1];
    } else {
        RequireTerminal();
        old_password = AskOnTerminal("Старый пароль: ", kLongestPasswordLine);
        Check(old_password);
        new_password = AskOnTerminal("Новый пароль: ", kLongestPasswordLine);
        if (AskOnTerminal("Новый пароль ещё раз: ", kLongestPasswordLine) != new_password)
            throw CommandError(kRefused, "пароли не совпадают, пароль не изменён");
    }
    bool changed = false;
    try {
        // Against the record in force once the change has the folder to itself: another change (a
        // screen, a second tarvelin-cli) may have come first while the new password was typed.
        changed = ChangePasswordRecord(DigestText(old_password),
                                       NewPasswordRecord(new_password, ProgramGenerator()));
    } catch (const RunFailed& e) {
        // The rewrite's errors name the file or its folder.
        throw CommandError(kRunFailed, std::string("файл пароля: ") + e.what() + "; пароль не изменён");
    }
    if (!changed)
        throw CommandError(kRunFailed, std::string("файл пароля ") + kPasswordFileName +
                                           ": пароль тем временем изменён в другом месте; новый пароль "
                                           "не записан");
}

}  // namespace tarvelin::cli
