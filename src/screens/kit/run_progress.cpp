#include "screens/kit/run_progress.h"

#include <algorithm>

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

void SetStateWord(Gtk::Entry& status, const char* word) {
    status.set_progress_fraction(0.0);
    status.set_text(word);
}

}  // namespace tarvelin
