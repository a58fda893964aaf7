/*
 * Finds the password record and checks a password against it before a command touches other files.
 * FindPasswordRecord picks the record in this order: the one named, md5 in the working folder,
 * then the user's config folder. It passes that record to the core through SetPasswordRecord.
 * PassGate then takes the password from a file's first line or asks for it on the terminal.
 * RequirePassword checks it with CheckPassword, and passwd reuses these same pieces.
 */
#include "cli/password_gate.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/command_steps.h"
#include "cli/outcome.h"
#include "cli/text_input.h"
#include "cli/translation.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"
#include "core/password/password_record.h"

namespace tarvelin::cli {
namespace {

// Whether anything at all stands under `name`; a name the system cannot look up counts as one, so that
// its reading fails naming it.
bool Exists(const std::string& name) {
    struct stat info{};
    // lstat does not follow links, so a dangling link counts as present. Any error but ENOENT or
    // ENOTDIR also counts as present (EACCES, for example), so the later read fails and names the
    // file.
    return ::lstat(name.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

// An empty file gives no lines, and so the empty password.
std::string FirstLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines[0]; }

void RequireTerminal() {
    // Only standard input is tested: prompts are answered there even when standard output is
    // redirected.
    if (!::isatty(STDIN_FILENO))
        throw CommandError(kRefused, _("standard input is no terminal, so the password cannot be asked: give "
                                       "--password-file"));
}

void RequirePassword(const std::string& record, const std::string& password) {
    // Any result other than kMatch is refused with kWrongPassword.
    const PasswordCheck check = Explaining([&] { return CheckPassword(password, record); });
    if (check != PasswordCheck::kMatch)
        throw CommandError(kWrongPassword,
                           Printf(_("wrong password: it does not fit the password file %s"), record.c_str()));
}

std::string UserPasswordRecord() {
    // A relative or empty XDG_CONFIG_HOME is invalid and ignored, as the launcher ignores it.
    const char* config = g_getenv("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME=/x this gives /x/tarvelin/md5. With XDG_CONFIG_HOME=cfg, or with the
    // variable unset, it gives the home folder's .config/tarvelin/md5.
    const std::string folder = config && g_path_is_absolute(config)
                                   ? std::string(config)
                                   : std::string(g_get_home_dir()) + "/.config";
    return folder + "/tarvelin/" + kPasswordRecordName;
}

std::string FindPasswordRecord(const std::optional<std::string>& named) {
    // A named record is used as given, even when it does not exist; reading it then fails and
    // names it.
    std::string record = named ? *named : kPasswordRecordName;
    // The search for a record only happens when no record was named.
    if (!named && !Exists(record)) {
        record = UserPasswordRecord();
        if (!Exists(record))
            throw CommandError(
                kRunFailed, Printf(_("no password file, neither in the current folder (%s) nor where the "
                                     "installed program keeps it (%s); the first start of tarvelin puts it "
                                     "there, and --password-record names another"),
                                   kPasswordRecordName, record.c_str()));
    }
    // Every path that returns passes through here, so the core knows the record before any
    // destination is opened.
    SetPasswordRecord(record);
    return record;
}

void PassGate(const std::string& record, const std::optional<std::string>& password_input) {
    // Only the first line is read; any further lines are ignored.
    if (password_input) {
        RequirePassword(
            record,
            FirstLine(Explaining([&] { return ReadLines(*password_input, 1, kLongestPasswordLine); })));
        return;
    }
    RequireTerminal();
    RequirePassword(record, Explaining([] {
                        return AskOnTerminal(_("Password: "), kLongestPasswordLine, InputKind::kPassword);
                    }));
}

}  // namespace tarvelin::cli
