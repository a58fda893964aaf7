#include "cli/run_control.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "cli/outcome.h"
#include "cli/translation.h"
#include "core/io/byte_file.h"

namespace tarvelin::cli {
namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Written to by the handler: a wait that polls it cannot miss a signal that came just before it began,
// as a read could that only returns EINTR when the signal lands during it.
int stop_pipe[2] = {-1, -1};

void RaiseStop(int signal_number) {
    const int saved = errno;
    stop_signal.store(signal_number);
    const char byte = 1;
    // A full pipe already says it; the handler must not block, so the pipe does not.
    if (stop_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
    }
    errno = saved;
}

constexpr std::int64_t kSecond = 1'000'000;  // g_get_monotonic_time counts microseconds
constexpr std::int64_t kRedrawInterval = kSecond / 4;

}  // namespace

void InstallStopSignals() {
    if (::pipe2(stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) stop_pipe[0] = stop_pipe[1] = -1;
    struct sigaction action{};
    action.sa_handler = RaiseStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call waiting on a pipe, a FIFO or a terminal (a password, a key, a write to a
    // reader that stopped reading) must return and see the flag.
    action.sa_flags = 0;
    // SIGHUP: the terminal closed or the ssh connection dropped; the user is gone as surely as after
    // Ctrl-C, and the archive's key must still be given.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // A write held by a reader that stopped reading (a FIFO or a pipe as the destination) returns on the
    // signal; the run then ends there instead of going back to wait.
    SetStopOnInterrupt([] { return StopSignal() != 0; });
}

int StopSignal() { return stop_signal.load(); }

int StopSignalDescriptor() { return stop_pipe[0]; }

void ThrowStopped(const std::string& what) {
    const int signal_number = StopSignal();
    const char* name = signal_number == SIGINT ? "SIGINT" : signal_number == SIGHUP ? "SIGHUP" : "SIGTERM";
    throw CommandError(128 + signal_number, Printf(_("stopped by signal %s: %s"), name, what.c_str()));
}

Progress::Progress(bool quiet)
    : enabled_(!quiet && ::isatty(STDERR_FILENO)), started_(g_get_monotonic_time()) {}

void Progress::Expect(std::uint64_t total, std::uint64_t before) {
    total_ = total;
    before_ = before;
}

bool Progress::StopRequested() { return StopSignal() != 0; }

void Progress::BytesDone(std::uint64_t done) {
    if (enabled_) Draw(before_ + done, total_);
}

void Progress::Draw(std::uint64_t done, std::uint64_t total) {
    const std::int64_t now = g_get_monotonic_time();
    if (now - started_ < kSecond || now - last_drawn_ < kRedrawInterval || total == 0) return;
    last_drawn_ = now;
    const double seconds = static_cast<double>(now - started_) / kSecond;
    const double rate = static_cast<double>(done) / seconds;
    const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0;
    const auto left_seconds = static_cast<long>(left + 0.5);
    std::fputc('\r', stderr);
    // TRANSLATORS: the progress line: percent done, mebibytes a second, minutes:seconds left.
    std::fprintf(
        stderr, _("%3d %%  %8.1f MiB/s  %ld:%02ld left "),
        static_cast<int>(100.0 * static_cast<double>(std::min(done, total)) / static_cast<double>(total)),
        rate / (1024 * 1024), left_seconds / 60, left_seconds % 60);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Erase() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace tarvelin::cli
