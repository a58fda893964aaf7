/*
 * Single-threaded helpers for running work and picking files. PumpingStep makes a BeforeChunk
 * callback that runs on the calling thread before each chunk: it redraws progress at most every 40
 * ms, handles pending window events and reports whether the stop flag is still clear. PickFile
 * shows an open dialog that starts in the folder where the last one was left, unless a picker set
 * by SetFilePickerForTests answers in its place.
 */
#include "screens/kit/run_step.h"

#include "screens/kit/screen_kit.h"

namespace tarvelin {
namespace {

// Microseconds between two redraws of the progress.
constexpr std::int64_t kProgressInterval = 40'000;

// Empty until SetFilePickerForTests stores a function.
std::function<std::optional<Glib::ustring>(Gtk::Window&)>& PickerForTests() {
    static std::function<std::optional<Glib::ustring>(Gtk::Window&)> picker;
    return picker;
}

}  // namespace

BeforeChunk PumpingStep(Gtk::Entry& status, const std::int32_t& stop_flag, std::uint64_t total) {
    // Mutable so that last_shown carries over between the calls of this one callback.
    return [&status, &stop_flag, total, last_shown = std::int64_t{0}](std::uint64_t done) mutable {
        if (total > 0) {
            const std::int64_t now = g_get_monotonic_time();
            // For example, after a redraw at 1 000 000 µs, a call at 1 030 000 skips the redraw
            // and one at 1 040 000 makes it.
            if (now - last_shown >= kProgressInterval) {
                last_shown = now;
                status.set_progress_fraction(
                    std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
            }
        }
        // Handling events here lets a Stop click set the flag before the test below.
        PumpEvents();
        // Returns false once the stop flag is nonzero.
        return stop_flag == 0;
    };
}

void SetStateWord(Gtk::Entry& status, const char* word) {
    status.set_progress_fraction(0.0);
    status.set_text(word);
}

std::optional<Glib::ustring> PickFile(Gtk::Window& parent) {
    // Tests get an answer without any dialog opening.
    if (PickerForTests()) return PickerForTests()(parent);
    Gtk::FileChooserDialog dialog(parent, "Открыть файл", Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    dialog.add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_OK);
    dialog.set_default_response(Gtk::RESPONSE_OK);
    // Each dialog opens where the last one was left in this run.
    static std::string last_folder;
    if (!last_folder.empty()) dialog.set_current_folder(last_folder);
    const int answer = dialog.run();
    // Recorded even when the dialog was cancelled.
    last_folder = dialog.get_current_folder();
    if (answer != Gtk::RESPONSE_OK) return std::nullopt;
    const std::string name = dialog.get_filename();
    if (name.empty()) return std::nullopt;
    return Glib::filename_to_utf8(name);
}

void SetFilePickerForTests(std::function<std::optional<Glib::ustring>(Gtk::Window&)> picker) {
    PickerForTests() = std::move(picker);
}

}  // namespace tarvelin
