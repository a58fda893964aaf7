#pragma once

#include <optional>
#include <string>

namespace tarvelin::cli {

// The gate every command but --help and --version passes first, as every screen does: the password is
// checked against the record in `md5` in the working folder before any other file is touched. The
// password comes from the first line of `password_file` when one is given ("-": standard input), else it
// is asked on the terminal of standard input without echo. Throws CommandError: kWrongPassword for a
// password that does not match, kRunFailed when the record cannot be read, kRefused when there is
// neither a password file nor a terminal to ask on.
void PassGate(const std::optional<std::string>& password_file);

// The change-password command: the old password through the gate, then the new one (the second line of
// the password file, or typed twice on the terminal), written into `md5` as the change-password screen
// writes it.
void ChangePassword(const std::optional<std::string>& password_file);

}  // namespace tarvelin::cli
