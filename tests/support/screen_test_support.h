#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "app/application.h"
#include "screens/kit/error_report.h"
#include "screens/kit/file_picking.h"
#include "screens/kit/layout.h"
#include "screens/kit/run_progress.h"

namespace tarvelin::testing {

// The one set of screens of the test run, created like the program creates them.
Application& App();

// What reached the application-wide error report since the last call.
std::vector<std::string> TakeReportedErrors();

// Runs `action` from inside the main loop once it is idle: the way to answer a modal screen whose nested
// loop is entered by the code under test.
void WhenIdle(std::function<void()> action);

// Whether the widget named `id` of `window` is shown (itself and every parent up to the window).
bool IsShown(Gtk::Widget* widget);

}  // namespace tarvelin::testing
