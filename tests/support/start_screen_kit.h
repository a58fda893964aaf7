#pragma once

// Starting the screens in a test process as the program starts them.

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "screens/kit/error_report.h"
#include "screens/kit/layout.h"

namespace tarvelin::testing {

// Starts GTK and the screen kit as the program does, with every error report recorded in `reported`
// instead of shown. Returns the toolkit, to be kept until the tests end; none when there is no display.
inline std::unique_ptr<Gtk::Main> StartScreenKit(int& argc, char**& argv,
                                                 std::vector<std::string>& reported) {
    InitScreenKitBeforeGtk();
    Glib::set_application_name("Tarvelin");
    if (!gtk_init_check(&argc, &argv)) return nullptr;
    auto kit = std::make_unique<Gtk::Main>(argc, argv);
    InitScreenKitAfterGtk();
    InstallErrorReport();
    ErrorReportSeam().ReplaceForTests([&reported](const std::string& text) { reported.push_back(text); });
    return kit;
}

}  // namespace tarvelin::testing
