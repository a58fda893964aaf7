#pragma once

// What the core tests need from the system to set a case up for real: folders, FIFOs and links made
// with plain calls, a umask or a file-size limit held for a while, a child process to run what would
// change or hang the whole test run, and a way for root to lose its right to read any file.

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarvelin::testing {

// Setting up a case must not fail quietly, or the case would test something else.
inline void MustSucceed(int result, const char* what) {
    if (result != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Each makes what it names at `path` and returns `path`, so a case's setup can be one expression.
inline std::string MakeFolder(const std::string& path, mode_t mode = 0700) {
    MustSucceed(::mkdir(path.c_str(), mode), "mkdir");
    return path;
}

inline std::string MakeFifo(const std::string& path) {
    MustSucceed(::mkfifo(path.c_str(), 0600), "mkfifo");
    return path;
}

inline std::string MakeSymlink(const std::string& target, const std::string& path) {
    MustSucceed(::symlink(target.c_str(), path.c_str()), "symlink");
    return path;
}

inline std::string SetMode(const std::string& path, mode_t mode) {
    MustSucceed(::chmod(path.c_str(), mode), "chmod");
    return path;
}

// Sets the umask while it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// Makes every write past `bytes` fail with EFBIG rather than end the process with SIGXFSZ. The limit
// holds for the whole process, so only a child (RunInChild) sets it.
inline void LimitFileSize(std::uint64_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    MustSucceed(::setrlimit(RLIMIT_FSIZE, &limit), "setrlimit");
}

// Descriptors this process holds open, to catch one left behind.
inline int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// How a child ended: its exit code, or the signal that ended it (SIGALRM when it ran out of time).
struct ChildEnd {
    int code = -1;
    int signal = 0;

    bool Exited(int expected) const { return signal == 0 && code == expected; }
};

inline std::string Describe(const ChildEnd& end) {
    if (end.signal == SIGALRM) return "hung (ended by its time limit)";
    if (end.signal != 0) return "killed by signal " + std::to_string(end.signal);
    return "exit code " + std::to_string(end.code);
}

// Takes away what lets root read, write and search every file whatever its mode, so that permission
// faults happen for real. Only this process's own sets change; libcap is not linked, hence the raw call.
inline bool DropFileCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const unsigned bit = 1U << (capability % 32);
        auto& set = data[capability / 32];
        set.effective &= ~bit;
        set.permitted &= ~bit;
        set.inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

enum class Capabilities { kKeep, kDropFileAccess };

// Runs `body` in a forked child and returns how it ended. The child is stopped by SIGALRM after
// `seconds`, so a call that blocks fails the test instead of hanging the whole run; the bound is far past
// what any body takes on a busy machine, since it only tells a hang. A body that throws ends with code
// 125, a failed capability drop with 126.
inline ChildEnd RunInChild(const std::function<int()>& body, Capabilities capabilities = Capabilities::kKeep,
                           unsigned seconds = 60) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGALRM, SIG_DFL);
        ::alarm(seconds);
        if (capabilities == Capabilities::kDropFileAccess && !DropFileCapabilities()) std::_Exit(126);
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        // No exit handlers: they belong to the parent's test run.
        std::_Exit(code);
    }
    ChildEnd end;
    if (child == -1) return end;
    int status = 0;
    while (::waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) return end;
    }
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

// Waits until `state()` holds, asking it again and again; false when it still does not after a minute,
// a bound that only tells a hang, so the test fails instead of waiting for ever.
inline bool WaitUntil(const std::function<bool()>& state) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!state()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The system call thread `tid` of this process is asleep in (SYS_read, SYS_futex...), as the kernel shows
// it; nothing while it runs or waits its turn to run, or once it has ended.
inline std::optional<long> AsleepIn(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (file >> number) return number;
    return std::nullopt;
}

inline bool BlockedIn(pid_t tid, long number) { return AsleepIn(tid) == number; }

// Whether every thread of this process but the caller is asleep: a thread reading ahead from the page
// cache has then gone as far as it may and waits for room.
inline bool OtherThreadsAsleep() {
    const pid_t self = ::gettid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(entry.path().filename().string());
        if (tid != self && !AsleepIn(tid) && std::filesystem::exists(entry.path())) return false;
    }
    return true;
}

}  // namespace tarvelin::testing
