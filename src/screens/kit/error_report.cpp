/*
 * Error reporting runs through a replaceable seam whose default is a modal message box.
 * InstallErrorReport sends exceptions that escape Glib signal handlers to ReportError. CaughtText
 * rethrows the exception currently being handled to read its text, which lets both the handler and
 * LogCaught name the error.
 */
#include "screens/kit/error_report.h"

#include <gtkmm.h>

#include <cstdlib>
#include <exception>

namespace tarvelin {
namespace {

void ShowErrorDialog(const std::string& text) {
    Gtk::MessageDialog dialog(text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_NONE, true);
    dialog.set_title(Glib::get_application_name());
    dialog.add_button("Завершить программу", Gtk::RESPONSE_CLOSE);
    dialog.add_button("Продолжить", Gtk::RESPONSE_OK);
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.set_position(Gtk::WIN_POS_CENTER);
    // Only the end button exits; closing the box any other way gives another response, and the
    // program goes on.
    if (dialog.run() == Gtk::RESPONSE_CLOSE) std::exit(EXIT_FAILURE);
}

}  // namespace

Seam<void(const std::string&)>& ErrorReportSeam() {
    // Built on first use, so tests can replace it before any error is reported.
    static Seam<void(const std::string&)> seam(ShowErrorDialog);
    return seam;
}

void ReportError(const std::string& text) { ErrorReportSeam()(text); }

void InstallErrorReport() {
    Glib::add_exception_handler([] { ReportError(CaughtText()); });
}

std::string CaughtText() {
    try {
        // Outside a catch block there is no exception to rethrow, and std::terminate is called.
        throw;
    } catch (const Glib::Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Неизвестная ошибка";
    }
}

void LogCaught(const std::string& screen, const char* handler) {
    g_log("Tarvelin", G_LOG_LEVEL_DEBUG, "%s::%s caught: %s", screen.c_str(), handler, CaughtText().c_str());
}

}  // namespace tarvelin
