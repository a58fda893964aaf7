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

void RunInWorker(Gtk::Entry& status, const std::atomic<std::int32_t>& stop_flag, std::uint64_t total,
                 const std::function<void(const BeforeChunk& step)>& work) {
    std::atomic<std::uint64_t> done{0};
    const BeforeChunk step = [&done, &stop_flag](std::uint64_t so_far) {
        done.store(so_far, std::memory_order_relaxed);
        return stop_flag.load() == 0;
    };
    sigc::connection progress;
    if (total > 0) {
        progress = Glib::signal_timeout().connect(
            [&status, &done, total] {
                status.set_progress_fraction(std::min(
                    1.0,
                    static_cast<double>(done.load(std::memory_order_relaxed)) / static_cast<double>(total)));
                return true;
            },
            kProgressInterval);
    }
    const struct Disconnect {
        sigc::connection& timer;
        ~Disconnect() { timer.disconnect(); }
    } stop_redrawing{progress};
    WhilePumping([&] { work(step); });
}

void SetStateWord(Gtk::Entry& status, const char* word) {
    status.set_progress_fraction(0.0);
    status.set_text(word);
}

}  // namespace tarvelin
