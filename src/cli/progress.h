#pragma once

#include <cstdint>

#include "core/operations/run_control.h"

namespace tarvelin::cli {

// The run control of a command: a stop signal (see signals.h) asks every pass to stop, and the progress
// line on standard error shows how far the command got (percentage, MiB/s and time left), drawn only when
// standard error is a terminal, not --quiet, and the command has been running for over a second. Erased
// when it goes.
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
