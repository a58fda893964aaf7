#include "cli/text_input.h"

#include <fcntl.h>
#include <glib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/outcome.h"
#include "cli/run_control.h"
#include "core/io/byte_file.h"

namespace tarvelin::cli {
namespace {

[[noreturn]] void ThrowUnreadable(const std::string& name, int error) {
    throw CommandError(kRunFailed,
                       (name == "-" ? std::string("стандартный ввод") : name) + ": " + g_strerror(error));
}

// Standard input is borrowed, never closed.
FileDescriptor OpenInput(const std::string& name) {
    if (name == "-") return FileDescriptor();
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) ThrowUnreadable(name, errno);
    return fd;
}

int InputFd(const FileDescriptor& opened) { return opened.IsOpen() ? opened.Get() : STDIN_FILENO; }

// One read, retried on EINTR unless a stop signal came; 0 at the end.
std::size_t ReadSome(int fd, char* buffer, std::size_t size, const std::string& name) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) ThrowUnreadable(name, errno);
        if (StopSignal() != 0) ThrowStopped("ничего не изменено");
    }
}

// Bytes up to the next "\n" (dropped, with a "\r" before it); false at the end of the file with nothing read.
bool ReadLine(int fd, const std::string& name, std::string& line) {
    line.clear();
    char byte = 0;
    bool any = false;
    while (ReadSome(fd, &byte, 1, name) == 1) {
        any = true;
        if (byte == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(byte);
    }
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

std::string ReadKeyFile(const std::string& name) {
    const FileDescriptor opened = OpenInput(name);
    std::string text;
    char buffer[64 * 1024];
    while (const std::size_t got = ReadSome(InputFd(opened), buffer, sizeof buffer, name))
        text.append(buffer, got);
    return WithoutLineEnd(std::move(text));
}

std::vector<std::string> ReadLines(const std::string& name, std::size_t count) {
    const FileDescriptor opened = OpenInput(name);
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count && ReadLine(InputFd(opened), name, line)) lines.push_back(line);
    return lines;
}

std::string AskOnTerminal(const char* prompt) {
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
        ReadLine(STDIN_FILENO, "-", line);
    } catch (...) {
        if (can_hide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
        throw;
    }
    if (can_hide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

}  // namespace tarvelin::cli
