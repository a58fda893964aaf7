#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
// match, kRunFailed when the record cannot be read, kRefused when there is neither a password file nor a
// terminal to ask on.
void PassGate(const std::string& record, const std::optional<std::string>& password_input);

// The pieces of the gate that passwd uses too.

// A password line is read no further than this: the record matches passwords of any length, but input
// that goes on and on (/dev/zero given as the password file) is a mistake, and reading it would never end.
inline constexpr std::size_t kLongestPasswordLine = 4096;

// The first of the lines of a password file: an empty file holds the empty password.
std::string FirstLine(const std::vector<std::string>& lines);

// Without a file, a password is typed on the terminal; without a terminal it cannot be (kRefused).
void RequireTerminal();

// Lets `password` through when it fits `record`: kWrongPassword when it does not, kRunFailed when the
// record cannot be read.
void RequirePassword(const std::string& record, const std::string& password);

}  // namespace tarvelin::cli
