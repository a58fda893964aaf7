#include "cli/password_gate.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/outcome.h"
#include "cli/text_input.h"
#include "core/cipher/key_drawing.h"
#include "core/io/file_access.h"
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

void Check(const std::string& record, const std::string& password) {
    PasswordCheck check = PasswordCheck::kNoMatch;
    try {
        check = CheckPassword(password, record);
    } catch (const RunFailed& e) {
        throw CommandError(kRunFailed, "файл пароля " + record + ": " + ReasonWords(e));
    }
    if (check != PasswordCheck::kMatch)
        throw CommandError(kWrongPassword, "неверный пароль: он не подходит к файлу пароля " + record);
}

// Whether anything at all stands under `name`; a name the system cannot look up counts as one, so that
// its reading fails naming it.
bool Exists(const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

std::string UserPasswordRecord() {
    // A relative or empty XDG_CONFIG_HOME is invalid and ignored, as the launcher ignores it.
    const char* config = g_getenv("XDG_CONFIG_HOME");
    const std::string folder = config && g_path_is_absolute(config)
                                   ? std::string(config)
                                   : std::string(g_get_home_dir()) + "/.config";
    return folder + "/tarvelin/" + kPasswordRecordName;
}

std::string FindPasswordRecord(const std::optional<std::string>& named) {
    std::string record = named ? *named : kPasswordRecordName;
    if (!named && !Exists(record)) {
        record = UserPasswordRecord();
        if (!Exists(record))
            throw CommandError(kRunFailed, std::string("файла пароля нет ни в текущем каталоге (") +
                                               kPasswordRecordName +
                                               "), ни там, где его держит установленная "
                                               "программа (" +
                                               record +
                                               "); его кладёт туда первый запуск tarvelin, а другой "
                                               "файл называет --password-record");
    }
    SetPasswordRecord(record);
    return record;
}

void PassGate(const std::string& record, const std::optional<std::string>& password_file) {
    if (password_file) {
        Check(record, FirstLine(ReadLines(*password_file, 1, kLongestPasswordLine)));
        return;
    }
    RequireTerminal();
    Check(record, AskOnTerminal("Пароль: ", kLongestPasswordLine, InputKind::kPassword));
}

void ChangePassword(const std::string& record, const std::optional<std::string>& password_file) {
    std::string old_password;
    std::string new_password;
    if (password_file) {
        const auto lines = ReadLines(*password_file, 2, kLongestPasswordLine);
        old_password = FirstLine(lines);
        Check(record, old_password);
        if (lines.size() < 2)
            throw CommandError(kRefused, *password_file + ": нет второй строки с новым паролем");
        new_password = lines[1];
    } else {
        RequireTerminal();
        old_password = AskOnTerminal("Старый пароль: ", kLongestPasswordLine, InputKind::kPassword);
        Check(record, old_password);
        new_password = AskOnTerminal("Новый пароль: ", kLongestPasswordLine, InputKind::kPassword);
        if (AskOnTerminal("Новый пароль ещё раз: ", kLongestPasswordLine, InputKind::kPassword) !=
            new_password)
            throw CommandError(kRefused,
                               "пароли не совпадают, пароль в файле пароля " + record + " не изменён");
    }
    bool changed = false;
    try {
        // Against the record in force once the change has the folder to itself: another change (a
        // screen, a second tarvelin-cli) may have come first while the new password was typed.
        changed = ChangePasswordRecord(DigestText(old_password),
                                       NewPasswordRecord(new_password, ProgramGenerator()), record);
    } catch (const RunFailed& e) {
        // The rewrite's errors name the file or its folder.
        throw CommandError(kRunFailed, "файл пароля " + record + ": " + e.what() + "; пароль не изменён");
    }
    if (!changed)
        throw CommandError(kRunFailed, "файл пароля " + record +
                                           ": пароль тем временем изменён в другом месте; новый пароль "
                                           "не записан");
    std::fprintf(stderr, "tarvelin-cli: пароль изменён в файле пароля %s\n", Shown(record).c_str());
}

}  // namespace tarvelin::cli
