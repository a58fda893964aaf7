/*
 * Changes the password in the record. The old and new passwords come from the first two lines of a
 * password file, or are typed on the terminal, where the new one is typed twice. The old password
 * is checked before the new one is read or asked for. ChangePasswordRecord then rewrites the
 * record only if it still holds the old password's digest, and returns false when it no longer
 * does.
 */
#include <string>
#include <vector>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/outcome.h"
#include "cli/password_gate.h"
#include "cli/text_input.h"
#include "cli/translation.h"
#include "core/cipher/key_drawing.h"
#include "core/io/run_failed.h"
#include "core/password/password_record.h"

namespace tarvelin::cli {

void ChangePassword(const std::string& record, const std::optional<std::string>& password_input) {
    std::string old_password;
    std::string new_password;
    if (password_input) {
        // Reads at most two lines, each no longer than kLongestPasswordLine; "-" reads standard
        // input.
        const auto lines = Explaining([&] { return ReadLines(*password_input, 2, kLongestPasswordLine); });
        // An empty file yields the empty password as the old one.
        old_password = FirstLine(lines);
        RequirePassword(record, old_password);
        const std::string word = *password_input == "-" ? _("standard input") : *password_input;
        // This is checked only after the old password has passed. So a file with a wrong first
        // line and no second line ends with kWrongPassword, not kRefused.
        if (lines.size() < 2)
            throw CommandError(kRefused, Printf(_("%s: no second line with the new password"), word.c_str()));
        new_password = lines[1];
    } else {
        // Checked before any prompt, so without a terminal nothing is asked and the run ends with
        // kRefused.
        RequireTerminal();
        const auto ask = [](const char* prompt) {
            return Explaining(
                [&] { return AskOnTerminal(prompt, kLongestPasswordLine, InputKind::kPassword); });
        };
        old_password = ask(_("Old password: "));
        RequirePassword(record, old_password);
        new_password = ask(_("New password: "));
        // A mismatch between the two typings ends the run with kRefused, and the record is left
        // untouched.
        if (ask(_("New password again: ")) != new_password)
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
        // No file name is passed to Explain; the message only adds that the password is not
        // changed.
        Explain(e, {}, _("the password is not changed"));
    }
    // A false result means the record no longer held the old password when the change got the
    // folder to itself.
    if (!changed)
        throw CommandError(kRunFailed,
                           Printf(_("password file %s: the password was changed elsewhere meanwhile; "
                                    "the new password is not written"),
                                  record.c_str()));
    Notice(Printf(_("the password is changed in the password file %s"), record.c_str()));
}

}  // namespace tarvelin::cli
