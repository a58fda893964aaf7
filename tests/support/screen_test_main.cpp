// The main of the screen tests and of the big-file screens test: the real screens built in-process, once
// for the whole run; needs an X display (returns 77, "skipped", without).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "support/screen_test_support.h"
#include "support/start_screen_kit.h"

namespace tarvelin::testing {
namespace {
std::unique_ptr<Application> the_app;
std::vector<std::string> reported;
}  // namespace

Application& App() { return *the_app; }

std::vector<std::string> TakeReportedErrors() { return std::exchange(reported, {}); }

void WhenIdle(std::function<void()> action) {
    Glib::signal_idle().connect_once([action = std::move(action)] { action(); });
}

bool IsShown(Gtk::Widget* widget) {
    for (Gtk::Widget* w = widget; w; w = w->get_parent())
        if (!w->get_visible()) return false;
    return true;
}

// A report no test took is a failure nobody looked at: a handler's fault (a control the layout lacks)
// would otherwise pass as an ordinary state word.
// The run then fails whatever the tests said.
class UntakenReportsFail : public ::testing::EmptyTestEventListener {
public:
    bool Seen() const { return seen_; }

private:
    void OnTestEnd(const ::testing::TestInfo& test) override {
        for (const std::string& text : TakeReportedErrors()) {
            std::fprintf(stderr, "%s.%s left an error report nobody checked: %s\n", test.test_suite_name(),
                         test.name(), text.c_str());
            seen_ = true;
        }
    }
    bool seen_ = false;
};

}  // namespace tarvelin::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const auto kit = tarvelin::testing::StartScreenKit(argc, argv, tarvelin::testing::reported);
    if (!kit) return 77;
    tarvelin::testing::the_app = std::make_unique<tarvelin::Application>();
    tarvelin::testing::the_app->Get<tarvelin::TForm1>().show();
    tarvelin::PumpEvents();
    auto* untaken = new tarvelin::testing::UntakenReportsFail;
    ::testing::UnitTest::GetInstance()->listeners().Append(untaken);
    int result = RUN_ALL_TESTS();
    if (untaken->Seen()) result = 1;
    tarvelin::testing::the_app.reset();
    return result;
}
