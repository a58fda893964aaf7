#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>

#include "core/cipher/bit_key.h"

namespace tarvelin {

// What a run does before every chunk: lets the window handle everything pending (repaints, the Stop
// click, a folder dialog), shows the progress behind the status word, and tests the screen's stop flag.
// The progress is redrawn a few dozen times a second at most, so it costs nothing next to the I/O.
BeforeChunk PumpingStep(Gtk::Entry& status, const std::int32_t& stop_flag, std::uint64_t total);

// Sets a state word in a status field and clears any progress shown there.
void SetStateWord(Gtk::Entry& status, const char* word);

// The file-open dialog of the folder buttons: the chosen file's name as UTF-8 text, or nothing when
// the user cancels.
std::optional<Glib::ustring> PickFile(Gtk::Window& parent);

// Tests answer the dialog themselves (a GTK 2 file dialog answered too early hangs).
void SetFilePickerForTests(std::function<std::optional<Glib::ustring>(Gtk::Window&)> picker);

}  // namespace tarvelin
