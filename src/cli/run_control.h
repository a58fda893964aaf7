#pragma once

#include <cstdint>
#include <string>

#include "core/operations/run_control.h"

namespace tarvelin::cli {

// SIGINT, SIGTERM and SIGHUP only raise a flag, which every run tests before its next chunk, like the
// screens' Stop: the destination keeps an exact start of the result. Waits for a password or a key end
// on them too (see StopSignalDescriptor).
void InstallStopSignals();

// The signal that asked to stop, or 0.
int StopSignal();

// A descriptor that turns readable once a stop signal came (-1 when it could not be made): a wait that
// polls it beside what it waits for ends on a signal whenever the signal came.
int StopSignalDescriptor();

// Throws the outcome of a stopped run (status 128 + the signal: 130, 143, 129), saying what `what` is left
// holding.
[[noreturn]] void ThrowStopped(const std::string& what);

// The run control of a command: a stop signal asks every pass to stop, and the progress line on standard
// error shows how far the command got (percentage, MiB/s and time left), drawn only when standard error is
// a terminal, not --quiet, and the command has been running for over a second. Erased when it goes.
class Progress final : public RunControl {
public:
    explicit Progress(bool quiet);
    ~Progress() override { Erase(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The passes from now on belong to a command over `total` bytes, `before` of which earlier passes
    // have done.
    void Expect(std::uint64_t total, std::uint64_t before = 0);

    bool StopRequested() override;
    void BytesDone(std::uint64_t done) override;

    void Erase();

private:
    void Draw(std::uint64_t done, std::uint64_t total);

    bool enabled_;
    std::uint64_t total_ = 0;
    std::uint64_t before_ = 0;
    bool drawn_ = false;
    std::int64_t started_;
    std::int64_t last_drawn_ = 0;
};

}  // namespace tarvelin::cli
