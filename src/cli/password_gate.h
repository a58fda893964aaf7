#pragma once

#include <optional>
#include <string>

namespace tarvelin::cli {

// Where the installed program keeps this user's password record, as its launcher finds it:
// $XDG_CONFIG_HOME/tarvelin/md5 (an absolute XDG_CONFIG_HOME only), else ~/.config/tarvelin/md5.
std::string UserPasswordRecord();

// The password record of this run: `named` (--password-record) when given; else md5 in the working folder
// when there is one (anything under that name: a record that cannot be read is named in the failure);
// else the user's record, when there is one. Tells the core, which then refuses it as any run's
// destination. Throws CommandError (kRunFailed) naming both places when neither holds a record.
std::string FindPasswordRecord(const std::optional<std::string>& named);

// The gate every command but --help and --version passes first, as every screen does: the password is
// checked against `record` before any other file is touched. The password comes from the first line of
// `password_input` when one is given ("-": standard input), else it is asked on the terminal of standard
// input without echo. Throws CommandError, naming the record: kWrongPassword for a password that does not
// match, kRunFailed when the record cannot be read, kRefused when there is neither a password input file nor
// a terminal to ask on.
void PassGate(const std::string& record, const std::optional<std::string>& password_input);

// The change-password command: the old password through the gate, then the new one (the second line of
// the password input file, or typed twice on the terminal), written into `record` as the change-password
// screen writes it, and a line on standard error naming the record changed.
void ChangePassword(const std::string& record, const std::optional<std::string>& password_input);

}  // namespace tarvelin::cli
