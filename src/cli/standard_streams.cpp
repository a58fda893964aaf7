/*
 * Records which of descriptors 0, 1 and 2 came closed, then fills each closed one with /dev/null.
 * StandardStreamWritingTo compares a file's device and inode with standard output and standard
 * error, skipping any stream that came closed.
 */
#include "cli/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/translation.h"

namespace tarvelin::cli {
namespace {

bool standard_input_closed = false;
bool standard_output_closed = false;
bool standard_error_closed = false;

// F_GETFD fails with EBADF only for a descriptor that is not open.
bool Closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// The same file as the open descriptor `fd`.
bool Reaches(int fd, const struct stat& file) {
    struct stat stream{};
    return ::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino;
}

}  // namespace

void KeepStandardStreamsOpen() {
    standard_input_closed = Closed(STDIN_FILENO);
    standard_output_closed = Closed(STDOUT_FILENO);
    standard_error_closed = Closed(STDERR_FILENO);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!Closed(fd)) continue;
        // The lowest free descriptor: this one, as every lower one is open by now.
        const int null = ::open("/dev/null", O_RDWR);
        // If the open fails, the descriptor stays closed. Any other descriptor it yields is closed
        // again.
        if (null >= 0 && null != fd) ::close(null);
    }
}

bool StandardInputClosed() { return standard_input_closed; }

bool StandardOutputClosed() { return standard_output_closed; }

std::optional<std::string> StandardStreamWritingTo(const std::string& name) {
    struct stat file{};
    if (::stat(name.c_str(), &file) != 0) return std::nullopt;
    // A stream that came closed now reaches /dev/null. Without this skip, a destination of
    // /dev/null would be named as that stream.
    if (!standard_output_closed && Reaches(STDOUT_FILENO, file)) return _("standard output");
    if (!standard_error_closed && Reaches(STDERR_FILENO, file)) return _("standard error");
    return std::nullopt;
}

}  // namespace tarvelin::cli
