/*
 * Turns what went wrong into text for standard error. Shown repairs bytes that are not valid
 * UTF-8, so names and keys as given can be printed. Notice puts the program's name in front of a
 * line. ReasonWords gives each failure kind a sentence of its own, or the system's text for an
 * error number.
 */
#include "cli/outcome.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>

#include "cli/translation.h"

namespace tarvelin::cli {

std::string Shown(const std::string& text) {
    // The length is passed, so the text is read by its size rather than up to a NUL. GLib
    // allocates the repaired copy, so it is copied into a std::string and freed with g_free.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string shown(valid);
    g_free(valid);
    return shown;
}

void Notice(const std::string& message) {
    std::fprintf(stderr, "tarvelin-cli: %s\n", Shown(message).c_str());
}

std::string ReasonWords(const RunFailed& failure) {
    switch (failure.Kind()) {
        case FailureKind::kNotRegular:
            // Only EISDIR gets the folder wording; any other error number, zero included, is
            // reported as a FIFO or a device.
            return failure.ErrorNumber() == EISDIR ? _("it is a folder")
                                                   : _("not a regular file (a FIFO or a device)");
        // These four refusals all come down to two names reaching the same file, so they share one
        // sentence.
        case FailureKind::kSameFile:
        case FailureKind::kPasswordRecord:
        case FailureKind::kArchiveItself:
        case FailureKind::kWrittenAlready:
            return _("one and the same file");
        case FailureKind::kBusy:
            return _("another run of the program is writing this file now");
        case FailureKind::kBadName:
            return _("the name cannot be converted exactly into the system's encoding of file names");
        case FailureKind::kKeyLength:
            return _("the key length will not do");
        case FailureKind::kEmptyKey:
            return _("the key is empty: no bit would get a character of it");
        case FailureKind::kMarker:
            return _("the scrambled bytes would form an end marker of the archive");
        case FailureKind::kEndedEarly:
            return _("the file ended sooner than expected");
        case FailureKind::kStopped:
            return _("stopped");
        case FailureKind::kSystem:
            break;
    }
    // kSystem breaks out of the switch to reach this line. An error number of 0 gives "internal
    // error" instead of the system's text for 0.
    return failure.ErrorNumber() != 0 ? g_strerror(failure.ErrorNumber()) : _("internal error");
}

}  // namespace tarvelin::cli
