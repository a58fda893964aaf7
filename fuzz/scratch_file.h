#pragma once

// One file per fuzz process, rewritten for every input. The core opens files by name and refuses
// anything but regular files, so the inputs have to reach it through a real path; making and removing
// a file per input would cost more than the check itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace tarvelin::fuzzing {

// libFuzzer treats an abort as a finding and keeps the input; a message beforehand says what differed.
[[noreturn]] inline void Disagree(const char* what) {
    std::fprintf(stderr, "DISAGREEMENT: %s\n", what);
    std::abort();
}

inline void Expect(bool holds, const char* what) {
    if (!holds) Disagree(what);
}

class ScratchFile {
public:
    // The file is unlinked at once and reached through its descriptor's link in /proc, so a crash or a
    // killed run leaves nothing behind.
    explicit ScratchFile(const char* tag) {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                              "/tarvelin-" + tag + ".XXXXXX";
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            std::perror(pattern.c_str());
            std::abort();
        }
        ::unlink(pattern.c_str());
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~ScratchFile() { ::close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return path_; }
    // Open for reading and writing; its offset is left wherever the last user put it.
    int Fd() const { return fd_; }

    // Empties the file and puts the offset at its start.
    void Clear() {
        Expect(::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0, "scratch file cannot be emptied");
    }

    // The file holds exactly `bytes` afterwards, its offset at the start.
    void Replace(std::span<const std::uint8_t> bytes) {
        Clear();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, done);
            Expect(wrote > 0, "scratch file cannot be written");
            done += static_cast<std::size_t>(wrote);
        }
    }

    std::vector<std::uint8_t> ReadAll() const {
        struct stat status{};
        Expect(::fstat(fd_, &status) == 0, "scratch file cannot be measured");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, done);
            Expect(got > 0, "scratch file cannot be read");
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace tarvelin::fuzzing
