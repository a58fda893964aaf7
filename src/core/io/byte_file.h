#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tarvelin {

// Owns one file descriptor; closes it once.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    int Release();
    // Closes now and reports a failed close (a write error that surfaced late) as RunFailed.
    void Close();
    // Closes a descriptor that was only read from: no written byte can be lost with it, so a failed close
    // is no error, and a run whose result is complete stays complete.
    void CloseAfterReading();

private:
    int fd_ = -1;
};

// What a read or write interrupted by a signal asks its run before it is retried: true gives the call up
// as a stop (RunStopped), so that a write held by a reader that stopped taking bytes ends on the run's
// stop. Without it, interrupted calls are retried.
using StopQuery = std::function<bool()>;

// Reads up to buffer.size() bytes, retrying on EINTR (unless `stop_requested` says to stop) and short
// reads until the buffer is full or the end of the file. Returns the number of bytes read (less than the
// buffer only at the end). Throws RunFailed with the system's message on error.
std::size_t ReadFull(int fd, std::span<std::uint8_t> buffer, const StopQuery& stop_requested = {});

// ReadFull from `offset` on (pread): the file's own position stays where it was.
std::size_t ReadFullAt(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset,
                       const StopQuery& stop_requested = {});

// Flushes what was written to `fd` to stable storage (fsync), so that a result called done survives a
// power cut. Special files with nothing to flush (a pipe, a terminal, /dev/null) pass. Throws RunFailed
// with the system's message when the flush fails, for a regular file whatever the error (EINVAL and EROFS
// included): what was written may then be lost.
void SyncToStorage(int fd);

// Writes every byte, retrying on EINTR (unless `stop_requested` says to stop) and short writes. Throws
// RunFailed with the system's message (ENOSPC, EFBIG, EIO, ...).
void WriteAll(int fd, std::span<const std::uint8_t> bytes, const StopQuery& stop_requested = {});

}  // namespace tarvelin
