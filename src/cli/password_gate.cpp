#include "cli/password_gate.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/outcome.h"
#include "cli/text_input.h"
#include "cli/translation.h"
#include "core/cipher/key_drawing.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "core/password/password_record.h"

namespace tarvelin::cli {
namespace {

// A password line is read no further than this: the record matches passwords of any length, but input
// that goes on and on (/dev/zero given as --password-file) is a mistake, and reading it would never end.
constexpr std::size_t kLongestPasswordLine = 4096;

// Without a file, a password is typed on the terminal; without a terminal it cannot be.
void RequireTerminal() {
    if (!::isatty(STDIN_FILENO))
        throw CommandError(kRefused, _("standard input is no terminal, so the password cannot be asked: give "
                                       "--password-file"));
}

// An empty file holds the empty password.
std::string FirstLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines[0]; }

void Check(const std::string& record, const std::string& password) {
    PasswordCheck check = PasswordCheck::kNoMatch;
    try {
        check = CheckPassword(password, record);
    } catch (const RunFailed& e) {
        throw CommandError(kRunFailed,
                           Printf(_("password file %s: %s"), record.c_str(), ReasonWords(e).c_str()));
    }
    if (check != PasswordCheck::kMatch)
        throw CommandError(kWrongPassword,
                           Printf(_("wrong password: it does not fit the password file %s"), record.c_str()));
}

// Whether anything at all stands under `name`; a name the system cannot look up counts as one, so that
// its reading fails naming it.
bool Exists(const std::string& name) {
    struct stat info{};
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
            throw CommandError(
                kRunFailed, Printf(_("no password file, neither in the current folder (%s) nor where the "
                                     "installed program keeps it (%s); the first start of tarvelin puts it "
                                     "there, and --password-record names another"),
                                   kPasswordRecordName, record.c_str()));
    }
    SetPasswordRecord(record);
    return record;
}

void PassGate(const std::string& record, const std::optional<std::string>& password_input) {
    if (password_input) {
        Check(record, FirstLine(ReadLines(*password_input, 1, kLongestPasswordLine)));
        return;
    }
    RequireTerminal();
    Check(record, AskOnTerminal(_("Password: "), kLongestPasswordLine, InputKind::kPassword));
}

void ChangePassword(const std::string& record, const std::optional<std::string>& password_input) {
    std::string old_password;
    std::string new_password;
    if (password_input) {
        const auto lines = ReadLines(*password_input, 2, kLongestPasswordLine);
        old_password = FirstLine(lines);
        Check(record, old_password);
        if (lines.size() < 2)
            throw CommandError(
                kRefused, Printf(_("%s: no second line with the new password"), password_input->c_str()));
        new_password = lines[1];
    } else {
        RequireTerminal();
        old_password = AskOnTerminal(_("Old password: "), kLongestPasswordLine, InputKind::kPassword);
        Check(record, old_password);
        new_password = AskOnTerminal(_("New password: "), kLongestPasswordLine, InputKind::kPassword);
        if (AskOnTerminal(_("New password again: "), kLongestPasswordLine, InputKind::kPassword) !=
            new_password)
            throw CommandError(kRefused,
                               Printf(_("the passwords differ; the password in the password file %s is "
                                        "not changed"),
                                      record.c_str()));
    }
    bool changed = false;
    try {
        // Against the record in force once the change has the folder to itself: another change (a
        // screen, a second tarvelin-cli) may have come first while the new password was typed.
        changed = ChangePasswordRecord(DigestText(old_password),
                                       NewPasswordRecord(new_password, ProgramGenerator()), record);
    } catch (const RunFailed& e) {
        // The rewrite's errors name the file or its folder.
        throw CommandError(kRunFailed, Printf(_("password file %s: %s; the password is not changed"),
                                              record.c_str(), e.what()));
    }
    if (!changed)
        throw CommandError(kRunFailed,
                           Printf(_("password file %s: the password was changed elsewhere meanwhile; "
                                    "the new password is not written"),
                                  record.c_str()));
    Notice(Printf(_("the password is changed in the password file %s"), record.c_str()));
}

}  // namespace tarvelin::cli
