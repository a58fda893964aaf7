#pragma once

#include <string>

#include "screens/kit/test_seams.h"

namespace tarvelin {

// The application-wide error report: a message box captioned with the program's name and the error's
// text. Returns when the user chooses to continue; ends the program when the user chooses to end it.
void ReportError(const std::string& text);

// The message box itself; tests put a stand-in there so that no dialog waits for a click.
Seam<void(const std::string&)>& ErrorReportSeam();

// Routes exceptions that escape any signal handler to ReportError.
void InstallErrorReport();

// The text of the exception being handled. Call only inside a catch block.
std::string CaughtText();

// Logs the exception being handled at debug level (shown with G_MESSAGES_DEBUG=all, never otherwise),
// naming the screen and the handler that caught it. Call only inside a catch block.
void LogCaught(const std::string& screen, const char* handler);

}  // namespace tarvelin
