#include "cli/text_input.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cli/outcome.h"
#include "cli/signals.h"
#include "cli/translation.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

namespace tarvelin::cli {
namespace {

std::string InputWord(const std::string& name) { return name == "-" ? _("standard input") : name; }

// What a file of input is to the command, for the failure that names it.
FileRole RoleOf(InputKind kind) {
    return kind == InputKind::kKey ? FileRole::kKeyFile : FileRole::kPasswordInput;
}

// A read the system refused, naming the file read ("-": standard input).
[[noreturn]] void ThrowUnreadable(const std::string& name, InputKind kind, int error) {
    RunFailed failure(FailureKind::kSystem, g_strerror(error), error);
    failure.Concerns({RoleOf(kind), name == "-" ? "" : name});
    throw failure;
}

[[noreturn]] void ThrowStoppedWaiting() { ThrowStopped(_("nothing was changed")); }

// Standard input is borrowed, never closed. O_NONBLOCK: a FIFO that no writer has opened yet opens at
// once, and the wait for its first bytes is then a poll that a stop signal ends; opening it blocking would
// wait inside the system, where a signal that comes just before the call is never seen.
FileDescriptor OpenInput(const std::string& name, InputKind kind) {
    if (name == "-") return FileDescriptor();
    for (;;) {
        FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.IsOpen()) return fd;
        if (errno != EINTR) ThrowUnreadable(name, kind, errno);
        if (StopSignal() != 0) ThrowStoppedWaiting();
    }
}

int InputFd(const FileDescriptor& opened) { return opened.IsOpen() ? opened.Get() : STDIN_FILENO; }

// Waits until `fd` has bytes or its end to give, or a stop signal came (thrown as a stopped run). A FIFO
// opened before its writer reports neither until the writer comes, so it is waited for, not read as empty.
void WaitForInput(int fd, const std::string& name, InputKind kind) {
    for (;;) {
        if (StopSignal() != 0) ThrowStoppedWaiting();
        pollfd waits[2] = {{fd, POLLIN, 0}, {StopSignalDescriptor(), POLLIN, 0}};
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno != EINTR) ThrowUnreadable(name, kind, errno);
        if (ready > 0 && waits[0].revents != 0) return;
    }
}

// One read of up to `size` bytes, once there is something to read; 0 at the end.
std::size_t ReadSome(int fd, char* buffer, std::size_t size, const std::string& name, InputKind kind) {
    for (;;) {
        WaitForInput(fd, name, kind);
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        // EAGAIN: a FIFO's writer came and has not written yet.
        if (errno != EINTR && errno != EAGAIN) ThrowUnreadable(name, kind, errno);
    }
}

CommandError TooLong(InputKind kind, const std::string& name, std::size_t longest) {
    if (kind == InputKind::kKey)
        return CommandError(kRefused,
                            Printf(_("%s: the key is longer than %zu characters, and no key is longer; it "
                                     "is read no further"),
                                   InputWord(name).c_str(), longest));
    return CommandError(kRefused,
                        Printf(_("%s: the password line is longer than %zu bytes; the program reads no "
                                 "such line"),
                               InputWord(name).c_str(), longest));
}

// Bytes up to the next "\n" (dropped, with a "\r" before it); false at the end of the file with nothing
// read. A line of more than `longest` bytes is refused as soon as it is one: no endless input (/dev/zero)
// is read on and on. Read a byte at a time, so that nothing after the line is taken from a shared input.
bool ReadLine(int fd, const std::string& name, std::string& line, std::size_t longest,
              InputKind kind = InputKind::kPassword) {
    const auto too_long = [&] { return TooLong(kind, name, longest); };
    line.clear();
    char byte = 0;
    bool any = false;
    while (ReadSome(fd, &byte, 1, name, kind) == 1) {
        any = true;
        if (byte == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        // One byte past the longest may still be the "\r" of a "\r\n".
        if (line.size() > longest) throw too_long();
        line.push_back(byte);
    }
    if (line.size() > longest) throw too_long();
    return any;
}

}  // namespace

std::string WithoutLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
}

std::string ReadKeyFile(const std::string& name, std::size_t longest) {
    if (name == "-" && ::isatty(STDIN_FILENO)) {
        // A terminal keeps a line of at most this many bytes and drops what is typed or pasted beyond it,
        // so a key that long may have lost its end: decrypting with it would give wrong bytes silently.
        constexpr std::size_t kTerminalLine = 4095;
        std::string key = AskOnTerminal(_("Key: "), longest, InputKind::kKey);
        if (key.size() >= kTerminalLine)
            throw CommandError(kRefused,
                               Printf(_("the key from the terminal: a line of %zu characters may have been "
                                        "cut short by the terminal; give a key that long in a file "
                                        "(--key-file FILE)"),
                                      key.size()));
        return key;
    }
    const FileDescriptor opened = OpenInput(name, InputKind::kKey);
    // Room for the longest key and a "\r\n", and one byte more, which tells a key that is too long.
    const std::size_t enough = longest + 3;
    std::string text;
    char buffer[64 * 1024];
    while (text.size() < enough) {
        const std::size_t got = ReadSome(
            InputFd(opened), buffer, std::min(sizeof buffer, enough - text.size()), name, InputKind::kKey);
        if (got == 0) break;
        text.append(buffer, got);
    }
    text = WithoutLineEnd(std::move(text));
    if (text.size() > longest) throw TooLong(InputKind::kKey, name, longest);
    return text;
}

std::vector<std::string> ReadLines(const std::string& name, std::size_t count, std::size_t longest) {
    const FileDescriptor opened = OpenInput(name, InputKind::kPassword);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count && ReadLine(InputFd(opened), name, line, longest)) lines.push_back(line);
    return lines;
}

std::string AskOnTerminal(const char* prompt, std::size_t longest, InputKind kind) {
    termios saved{};
    const bool can_hide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (can_hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Only once echo is off: what is typed after the prompt never shows, and nothing typed is flushed.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::string line;
    try {
        ReadLine(STDIN_FILENO, "-", line, longest, kind);
    } catch (...) {
        if (can_hide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
        throw;
    }
    if (can_hide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

}  // namespace tarvelin::cli
