#pragma once

#include <stdexcept>
#include <string>

namespace tarvelin {

// Why a run could not go on. Each front end turns a kind into its own words. The message a RunFailed
// carries is the core's own English text; a front end shows it only where the kind alone says too little:
// the password record's rewrite, whose messages name the file or folder that failed (the password screen's
// error report and `tarvelin-cli passwd`).
enum class FailureKind {
    kNotRegular,  // a source that is a directory, FIFO or device
    kSameFile,    // one file under two names: the run would write over what it reads, or the password record
    kBusy,        // a destination another run of this program is writing
    kBadName,     // a typed name that cannot be converted exactly into a file name
    kKeyLength,   // a key length no working key can have
    kEmptyKey,    // a key with no position for the first bit
    kMarker,      // a member whose transformed bytes would form an end marker
    kEndedEarly,  // a source that ended before the bytes it was known to hold
    kStopped,     // Stop, or a signal asking to stop
    kSystem,      // a call the system refused: see ErrorNumber()
};

// A run that could not go on: a read or write the system refused, a key that cannot serve, a source that
// is not a regular file.
class RunFailed : public std::runtime_error {
public:
    RunFailed(FailureKind kind, const std::string& message, int error_number = 0)
        : std::runtime_error(message), kind_(kind), error_number_(error_number) {}

    FailureKind Kind() const { return kind_; }
    // The system's error number for kSystem (and the EISDIR of a directory given as a source); else 0.
    int ErrorNumber() const { return error_number_; }

private:
    FailureKind kind_;
    int error_number_;
};

// The user pressed Stop; the destination keeps what was written before.
class RunStopped : public RunFailed {
public:
    RunStopped() : RunFailed(FailureKind::kStopped, "stopped") {}
};

// The one way from an errno to an exception: a kSystem failure carrying `error` and the system's text
// (UTF-8 whatever the locale, as a message box wants it), after `context` when one is given.
[[noreturn]] void ThrowSystemError(int error, const std::string& context = {});

}  // namespace tarvelin
