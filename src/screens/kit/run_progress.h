#pragma once

#include <gtkmm.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/operations/run_control.h"

namespace tarvelin {

// Handles every pending window event, then returns.
void PumpEvents();

// Runs `work` on a thread of its own and keeps the window repainting and answering until it returns, then
// rethrows whatever it threw. Events are handled at least once before and after, so a click made while
// the work was ending reaches the controls shown during it, not the ones shown after it.
void PumpWhile(const std::function<void()>& work);

// PumpWhile for work with a result: returns what `work` returned, on the calling thread, which assigns
// it where it belongs. Nothing on the worker writes a screen's members.
template <typename Work>
std::invoke_result_t<Work&> WhilePumping(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        PumpWhile(work);
    } else {
        std::optional<Result> result;
        PumpWhile([&] { result.emplace(work()); });
        return *std::move(result);
    }
}

// The run control of a screen's run: Stop is the screen's stop flag, and the bytes done are kept for the
// status field, which shows them behind its word a few dozen times a second.
class StopFlagControl final : public RunControl {
public:
    explicit StopFlagControl(const std::atomic<std::int32_t>& stop_flag) : stop_flag_(stop_flag) {}
    bool StopRequested() override { return stop_flag_.load() != 0; }
    void BytesDone(std::uint64_t done) override { done_.store(done, std::memory_order_relaxed); }
    std::uint64_t Done() const { return done_.load(std::memory_order_relaxed); }

private:
    const std::atomic<std::int32_t>& stop_flag_;
    std::atomic<std::uint64_t> done_{0};
};

// Shows the progress of `control` over `total` bytes in `status` while it lives.
class ProgressShown {
public:
    ProgressShown(Gtk::Entry& status, const StopFlagControl& control, std::uint64_t total);
    ~ProgressShown();
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;

private:
    sigc::connection timer_;
};

// A run's reads, writes and flushes over `total` bytes: `work` runs on a worker thread (WhilePumping)
// with a run control whose stop is `stop_flag` and whose progress the status field shows. The window
// never waits on the disk: a stalled write leaves it repainting, and a Stop clicked meanwhile ends the
// run as soon as that write returns. Returns what `work` returned.
template <typename Work>
auto RunInWorker(Gtk::Entry& status, const std::atomic<std::int32_t>& stop_flag, std::uint64_t total,
                 Work&& work) {
    StopFlagControl control(stop_flag);
    const ProgressShown progress(status, control, total);
    return WhilePumping([&] { return work(static_cast<RunControl&>(control)); });
}

// Sets a state word in a status field and clears any progress shown there.
void SetStateWord(Gtk::Entry& status, const char* word);

}  // namespace tarvelin
