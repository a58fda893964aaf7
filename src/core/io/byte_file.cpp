#include "core/io/byte_file.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/io/run_failed.h"

namespace tarvelin {

namespace {

// After EINTR: stops the run when it was asked to stop, else lets the call be retried.
void RetryUnlessStopped(const StopQuery& stop_requested) {
    if (stop_requested && stop_requested()) throw RunStopped();
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    // A destructor cannot report; whoever needs to know calls Close() first.
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::Close() {
    if (fd_ < 0) return;
    const int fd = Release();
    // Linux frees the descriptor even when close() fails, EINTR included, so a retry could close a
    // descriptor another thread has just been given. Any failure, EINTR too, may mean written data
    // did not reach the file, so it is reported rather than ignored.
    if (::close(fd) != 0) ThrowSystemError(errno);
}

void FileDescriptor::CloseAfterReading() {
    if (fd_ >= 0) ::close(Release());
}

namespace {

// Calls `read(data, size, got)` until the buffer is full or it returns 0 (the end), retrying EINTR
// unless a stop was asked for; returns how many bytes came.
template <typename Read>
std::size_t ReadUntilFull(std::span<std::uint8_t> buffer, const StopQuery& stop_requested, Read read) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = read(buffer.data() + got, buffer.size() - got, got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ThrowSystemError(errno);
        } else {
            RetryUnlessStopped(stop_requested);
        }
    }
    return got;
}

}  // namespace

std::size_t ReadFull(int fd, std::span<std::uint8_t> buffer, const StopQuery& stop_requested) {
    return ReadUntilFull(buffer, stop_requested, [fd](std::uint8_t* data, std::size_t size, std::size_t) {
        return ::read(fd, data, size);
    });
}

std::size_t ReadFullAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset,
                       const StopQuery& stop_requested) {
    return ReadUntilFull(buffer, stop_requested,
                         [fd, offset](std::uint8_t* data, std::size_t size, std::size_t got) {
                             return ::pread(fd, data, size, static_cast<off_t>(offset + got));
                         });
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const StopQuery& stop_requested) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            // A signal that lands in a write after some bytes moved makes it return short, not EINTR.
            if (!bytes.empty()) RetryUnlessStopped(stop_requested);
        } else if (n == 0) {
            // Not expected for a non-empty write; retrying could spin for ever.
            ThrowSystemError(EIO, "write stored no bytes");
        } else if (errno != EINTR) {
            ThrowSystemError(errno);
        } else {
            RetryUnlessStopped(stop_requested);
        }
    }
}

void SyncToStorage(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return;
        // EINVAL and EROFS: a special file (a pipe, a terminal, /dev/null) that does not support
        // synchronisation, so nothing waits. A regular file that cannot be flushed may not be on the disk.
        if (errno == EINVAL || errno == EROFS) {
            const int error = errno;
            struct stat info{};
            if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) return;
            ThrowSystemError(error);
        }
        if (errno != EINTR) ThrowSystemError(errno);
    }
}

}  // namespace tarvelin
