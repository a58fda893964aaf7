// Tarvelin: turns files into scrambled copies of the same length under a drawn key, and back.

#include <glibmm.h>
#include <gtkmm.h>

#include <cstdio>
#include <exception>

#include "app/application.h"
#include "screens/kit/error_report.h"
#include "screens/kit/layout.h"

int main(int argc, char** argv) {
    tarvelin::InitScreenKitBeforeGtk();
    Glib::set_application_name("Tarvelin");
    // The program takes no options: GTK sees only the program's name.
    int gtk_argc = argc > 0 ? 1 : 0;
    Gtk::Main kit(gtk_argc, argv);
    tarvelin::InitScreenKitAfterGtk();
    tarvelin::InstallErrorReport();
    try {
        tarvelin::Application application;
        application.Run();
    } catch (const std::exception& e) {
        // A screen that cannot be built: nothing else can be shown, so report and end.
        std::fprintf(stderr, "tarvelin: %s\n", e.what());
        tarvelin::ReportError(e.what());
        return 1;
    } catch (const Glib::Exception& e) {
        std::fprintf(stderr, "tarvelin: %s\n", e.what().c_str());
        tarvelin::ReportError(e.what());
        return 1;
    }
    return 0;
}
