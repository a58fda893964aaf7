/*
 * Shows a progress line on standard error and answers stop requests for the passes of a command.
 * The constructor settles once whether the line is drawn and when the command started. Expect,
 * called before each pass, sets the whole command's size and what earlier passes did, so each
 * pass's BytesDone adds its own count to that. Erase, which the destructor also calls, clears a
 * drawn line.
 */
#include "cli/progress.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/signals.h"
#include "cli/translation.h"

namespace tarvelin::cli {
namespace {

constexpr std::int64_t kSecond = 1'000'000;  // g_get_monotonic_time counts microseconds
constexpr std::int64_t kRedrawInterval = kSecond / 4;

}  // namespace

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
    // Nothing is drawn in the first second or within a quarter second of the last line, and a
    // total of 0 would divide by zero in the percentage.
    if (now - started_ < kSecond || now - last_drawn_ < kRedrawInterval || total == 0) return;
    last_drawn_ = now;
    const double seconds = static_cast<double>(now - started_) / kSecond;
    const double rate = static_cast<double>(done) / seconds;
    // Done is clamped to total so the unsigned subtraction cannot wrap. For example, 300 MiB done
    // in 3 s gives 100 MiB/s, and of 1000 MiB, 7 s are left, shown as 0:07.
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
    // The carriage return goes back to the line's start, and the escape clears to its end.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace tarvelin::cli
