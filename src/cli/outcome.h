#pragma once

#include <stdexcept>
#include <string>

#include "core/io/run_failed.h"

namespace tarvelin::cli {

// Exit statuses, as the help and the man page list them. A run stopped by a signal exits with 128 plus
// the signal's number (130 for SIGINT, 143 for SIGTERM).
inline constexpr int kSuccess = 0;
inline constexpr int kRunFailed = 1;
inline constexpr int kRefused = 2;  // a usage error, or a guard that refused the run before it began
inline constexpr int kWrongPassword = 3;

// Ends a command with `status`; main prints the message (in the user's language, naming the file) on
// standard error.
class CommandError : public std::runtime_error {
public:
    CommandError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int Status() const { return status_; }

private:
    int status_;
};

// `text` as it can be shown: a message holds file names and keys as given, which need not be valid
// UTF-8; each byte that is not becomes U+FFFD, as GLib shows a file name.
std::string Shown(const std::string& text);

// A line on standard error that tells the user something without ending the command: "tarvelin-cli: "
// and `message`, shown as Shown shows it.
void Notice(const std::string& message);

// Why `failure` happened, in the command line's words: the system's own text for a refused call, ours for
// every other kind. The core's own message is not used here (only the password change shows it, where it
// names the file or folder of the rewrite that failed).
std::string ReasonWords(const RunFailed& failure);

}  // namespace tarvelin::cli
