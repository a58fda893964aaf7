#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>

#include "core/io/chunk_loop.h"

namespace tarvelin {

// Handles every pending window event, then returns.
void PumpEvents();

// What a run does before every chunk: lets the window handle everything pending (repaints, the Stop
// click, a folder dialog), shows the progress behind the status word, and tests the screen's stop flag.
// The progress is redrawn a few dozen times a second at most, so it costs nothing next to the I/O.
BeforeChunk PumpingStep(Gtk::Entry& status, const std::int32_t& stop_flag, std::uint64_t total);

// Runs `work` on a thread of its own and keeps the window repainting and answering until it returns, then
// rethrows whatever it threw: for a flush, which can take many seconds on a slow disk. Events are
// handled at least once, so a click made while the run's last chunk was being written reaches the
// controls shown during the run, not the ones shown after it.
void WhilePumping(const std::function<void()>& work);

// Sets a state word in a status field and clears any progress shown there.
void SetStateWord(Gtk::Entry& status, const char* word);

}  // namespace tarvelin
