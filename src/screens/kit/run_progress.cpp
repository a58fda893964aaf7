/*
 * Runs blocking work on a worker thread while the GTK main loop keeps turning on the calling
 * thread. PumpWhile starts the worker, iterates the loop until the worker signals it is done, then
 * joins it and rethrows any failure. While it lives, ProgressShown polls the control's byte count
 * on a timer.
 */
#include "screens/kit/run_progress.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace tarvelin {
namespace {

// Milliseconds between two redraws of the progress.
constexpr unsigned kProgressInterval = 40;

}  // namespace

void PumpEvents() {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

void PumpWhile(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    // The worker shares done and failure by reference, which is why join comes before either goes
    // out of scope.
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

ProgressShown::ProgressShown(Gtk::Entry& status, const StopFlagControl& control, std::uint64_t total) {
    // With a zero total there is no timer, and so no division by zero.
    if (total == 0) return;
    timer_ = Glib::signal_timeout().connect(
        [&status, &control, total] {
            // For example, 3000 of 4000 bytes gives 0.75; min caps the fraction at 1.0 should done
            // pass total.
            status.set_progress_fraction(
                std::min(1.0, static_cast<double>(control.Done()) / static_cast<double>(total)));
            return true;
        },
        kProgressInterval);
}

// The timer's lambda holds references to status and control, so it is stopped before they can go
// away.
ProgressShown::~ProgressShown() { timer_.disconnect(); }

void SetStateWord(Gtk::Entry& status, const char* word) {
    status.set_progress_fraction(0.0);
    status.set_text(word);
}

}  // namespace tarvelin
