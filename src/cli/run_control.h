#pragma once

#include <cstdint>
#include <string>

#include "core/io/chunk_loop.h"

namespace tarvelin::cli {

// SIGINT and SIGTERM only raise a flag, which every run tests before its next chunk, like the screens'
// Stop: the destination keeps an exact start of the result. Blocking reads of a password or a key are
// interrupted by them too.
void InstallStopSignals();

// The signal that asked to stop, or 0.
int StopSignal();

// Throws the outcome of a stopped run (status 128 + the signal), saying what `what` is left holding.
[[noreturn]] void ThrowStopped(const std::string& what);

// The progress line on standard error: percentage, MiB/s and time left, drawn only when standard error is
// a terminal, not --quiet, and the command has been running for over a second. Erased when it goes.
class Progress {
public:
    explicit Progress(bool quiet);
    ~Progress() { Erase(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The step before every chunk of a run over `total` bytes, `before` of which earlier runs of the same
    // command have done: false (stop) once a stop signal came.
    BeforeChunk Step(std::uint64_t total, std::uint64_t before = 0);

    void Erase();

private:
    void Draw(std::uint64_t done, std::uint64_t total);

    bool enabled_;
    bool drawn_ = false;
    std::int64_t started_;
    std::int64_t last_drawn_ = 0;
};

}  // namespace tarvelin::cli
