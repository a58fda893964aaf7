#pragma once

// Waiting for a run to end. A run button's click may return only once the run is over (its handler pumps
// the window meanwhile) or as soon as the run is under way on its worker, with the ending shown later from
// the main loop. Either way the run has ended when its handler has written an ending word into the
// status field, so the wait watches the field's changes, from before the click on, and pumps the main
// loop until one of those words has been set.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tarvelin::testing {

// Clicks `button`, then pumps the main loop until `status` has been set to one of `endings` since the
// click, and on until no event is pending. Fails after `timeout`, naming the words seen: a bound against a
// hang, far past what a run takes on a busy machine, never a verdict on its speed. A run sets its own word
// ("Подготовка", "Выполнение") before its ending, so an ending equal to the word shown before the click is
// still seen as set.
inline ::testing::AssertionResult ClickAndWaitForEnding(
    Gtk::Button& button, Gtk::Entry& status, const std::vector<std::string>& endings,
    std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    std::vector<std::string> seen;
    bool ended = false;
    sigc::connection watch = status.signal_changed().connect([&] {
        seen.push_back(status.get_text());
        if (std::find(endings.begin(), endings.end(), seen.back()) != endings.end()) ended = true;
    });
    // Wakes the loop below now and then, so the deadline is kept even when nothing else happens.
    sigc::connection tick = Glib::signal_timeout().connect([] { return true; }, 20);
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(timeout).count();
    button.clicked();
    while (!ended && g_get_monotonic_time() < deadline) Gtk::Main::iteration(true);
    tick.disconnect();
    watch.disconnect();
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    if (ended) return ::testing::AssertionSuccess();
    std::string words;
    for (const std::string& word : seen) words += " \"" + word + "\"";
    return ::testing::AssertionFailure()
           << "no ending word within " << timeout.count()
           << " ms; the status field was set to:" << (words.empty() ? " nothing" : words);
}

}  // namespace tarvelin::testing
