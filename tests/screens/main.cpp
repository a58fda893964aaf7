// Screen tests: the real screens built in-process; needs an X display (returns 77, "skipped", without).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "screen_test_support.h"

namespace tarvelin::testing {
namespace {
// The single application for the whole run, reached through App(); it is destroyed before main
// returns.
std::unique_ptr<Application> the_app;
// Error report texts gathered until TakeReportedErrors takes them.
std::vector<std::string> reported;
}  // namespace

Application& App() { return *the_app; }

// Returns the gathered texts and leaves the list empty, so each caller sees only reports made
// since the last call.
std::vector<std::string> TakeReportedErrors() { return std::exchange(reported, {}); }

void WhenIdle(std::function<void()> action) {
    Glib::signal_idle().connect_once([action = std::move(action)] { action(); });
}

// A widget counts as shown only if it and every ancestor are visible.
bool IsShown(Gtk::Widget* widget) {
    for (Gtk::Widget* w = widget; w; w = w->get_parent())
        if (!w->get_visible()) return false;
    return true;
}

}  // namespace tarvelin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tarvelin::InitScreenKitBeforeGtk();
    Glib::set_application_name("Tarvelin");
    // Without a display GTK cannot start, and 77 tells the harness the tests were skipped.
    if (!gtk_init_check(&argc, &argv)) return 77;
    Gtk::Main kit(argc, argv);
    tarvelin::InitScreenKitAfterGtk();
    tarvelin::InstallErrorReport();
    // Reports go into `reported` instead of being shown, so tests can count and read them.
    tarvelin::ErrorReportSeam().ReplaceForTests(
        [](const std::string& text) { tarvelin::testing::reported.push_back(text); });
    tarvelin::testing::the_app = std::make_unique<tarvelin::Application>();
    tarvelin::testing::the_app->Form1().show();
    tarvelin::PumpEvents();
    const int result = RUN_ALL_TESTS();
    tarvelin::testing::the_app.reset();
    return result;
}
