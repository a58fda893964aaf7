#pragma once

#include <gtkmm.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/io/chunk_loop.h"

namespace tarvelin {

// Handles every pending window event, then returns.
void PumpEvents();

// Runs `work` on a thread of its own and keeps the window repainting and answering until it returns, then
// rethrows whatever it threw. Events are handled at least once before and after, so a click made while
// the work was ending reaches the controls shown during it, not the ones shown after it.
void WhilePumping(const std::function<void()>& work);

// A run's reads, writes and flushes over `total` bytes: `work` runs on a worker thread (WhilePumping)
// and hands the step it is given to the chunk loop. The step records how far the run got, which the
// status field shows behind its word a few dozen times a second, and tests `stop_flag` before every
// chunk. The window never waits on the disk: a stalled write leaves it repainting, and a Stop clicked
// meanwhile ends the run as soon as that write returns.
void RunInWorker(Gtk::Entry& status, const std::atomic<std::int32_t>& stop_flag, std::uint64_t total,
                 const std::function<void(const BeforeChunk& step)>& work);

// Sets a state word in a status field and clears any progress shown there.
void SetStateWord(Gtk::Entry& status, const char* word);

}  // namespace tarvelin
