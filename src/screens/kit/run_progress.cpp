#include "screens/kit/run_progress.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace tarvelin {
namespace {

// Microseconds between two redraws of the progress.
constexpr std::int64_t kProgressInterval = 40'000;

}  // namespace

void PumpEvents() {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

BeforeChunk PumpingStep(Gtk::Entry& status, const std::int32_t& stop_flag, std::uint64_t total) {
    return [&status, &stop_flag, total, last_shown = std::int64_t{0}](std::uint64_t done) mutable {
        if (total > 0) {
            const std::int64_t now = g_get_monotonic_time();
            if (now - last_shown >= kProgressInterval) {
                last_shown = now;
                status.set_progress_fraction(
                    std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
            }
        }
        PumpEvents();
        return stop_flag == 0;
    };
}

void WhilePumping(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Ends the wait below at once instead of at the next window event.
        g_main_context_wakeup(nullptr);
    });
    PumpEvents();
    while (!done) Gtk::Main::iteration(true);
    worker.join();
    PumpEvents();
    if (failure) std::rethrow_exception(failure);
}

void SetStateWord(Gtk::Entry& status, const char* word) {
    status.set_progress_fraction(0.0);
    status.set_text(word);
}

}  // namespace tarvelin
