#include "cli/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/outcome.h"
#include "cli/translation.h"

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
}

int StopSignal() { return stop_signal.load(); }

int StopSignalDescriptor() { return stop_pipe[0]; }

void ThrowStopped(const std::string& what) {
    const int signal_number = StopSignal();
    const char* name = signal_number == SIGINT ? "SIGINT" : signal_number == SIGHUP ? "SIGHUP" : "SIGTERM";
    throw CommandError(128 + signal_number, Printf(_("stopped by signal %s: %s"), name, what.c_str()));
}

}  // namespace tarvelin::cli
