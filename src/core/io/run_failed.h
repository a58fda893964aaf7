#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tarvelin {

// Why a run could not go on, one reason a kind. Each front end turns a kind, and the role of the file it
// concerns, into its own words. The message a RunFailed carries is the core's own English text; a front end
// shows it only where the kind alone says too little: the password record's rewrite, whose messages name
// the file or folder that failed (the password screen's error report and `tarvelin-cli passwd`).
enum class FailureKind {
    kNotRegular,      // a source that is a directory, FIFO or device
    kSameFile,        // a destination that is the run's source under another name: it would write over what
                      // it reads (the other file: the source)
    kPasswordRecord,  // a destination that is the password record in force: no run writes it
    kArchiveItself,   // a later member that is the archive being written: it would be read while written
                      // (the other file: the archive)
    kWrittenAlready,  // an output that this pass of an extraction wrote a member into: that member would go
    kBusy,            // a destination another run of this program is writing
    kBadName,         // a typed name that cannot be converted exactly into a file name
    kKeyLength,       // a key length no working key can have
    kEmptyKey,        // a key with no position for the first bit
    kMarker,          // a member whose transformed bytes would form an end marker
    kEndedEarly,      // a source that ended before the bytes it was known to hold
    kStopped,         // Stop, or a signal asking to stop
    kSystem,          // a call the system refused: see ErrorNumber()
};

// What a file is to the run that failed on it.
enum class FileRole {
    kNone,          // the failure concerns no one file (a key, a stop, a step as a whole)
    kSource,        // the file a run reads (encrypt, decrypt, a member added to an archive)
    kDestination,   // the file a run writes (encrypt, decrypt, the archive being written)
    kArchive,       // the archive an extraction or a scan reads
    kMemberOutput,  // the file a member of an archive is extracted into
    kRecord,        // the password record: checked against a typed password, rewritten by a password change
    kFolder,        // a folder new files are made in: the password record's, for its rewrite (the other
                    // file: the record), or the one a front end extracts an archive into
    // The files a front end reads or writes itself:
    kKeyFile,        // the file a key is read from (the command line's --key-file)
    kPasswordInput,  // the file the password to let the user in is read from (--password-file), not the
                     // password record it is checked against
    kKeyOut,         // the new file a drawn key is written into (--key-out)
    kNewOutput,      // a new file a front end makes for a member in the folder it extracts into (--into)
};

// A file as a failure names it: its role and its name as the user gave it (empty: the standard stream of
// a front end that reads or writes one in its place).
struct FileConcerned {
    FileRole role = FileRole::kNone;
    std::string text;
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

    // The file the failure concerns, and for kSameFile and kArchiveItself the file it turned out to be, for
    // a failure in the password record's folder the record.
    const FileConcerned& File() const { return file_; }
    const FileConcerned& Other() const { return other_; }
    // Names the file, where the step that knows it sees the failure go past; a file named already stays.
    void Concerns(FileConcerned file, FileConcerned other = {}) {
        if (file_.role != FileRole::kNone) return;
        file_ = std::move(file);
        other_ = std::move(other);
    }

private:
    FailureKind kind_;
    int error_number_;
    FileConcerned file_;
    FileConcerned other_;
};

// Runs `step`, a failure in it naming `file` (and `other`, the file it met) unless it names one already.
template <typename Step>
decltype(auto) Concerning(const FileConcerned& file, Step&& step, const FileConcerned& other = {}) {
    try {
        return step();
    } catch (RunFailed& failure) {
        failure.Concerns(file, other);
        throw;
    }
}

// The user pressed Stop; the destination keeps what was written before.
class RunStopped : public RunFailed {
public:
    RunStopped() : RunFailed(FailureKind::kStopped, "stopped") {}
};

// The one way from an errno to an exception: a kSystem failure carrying `error` and the system's text
// (UTF-8 whatever the locale, as a message box wants it), after `context` when one is given.
[[noreturn]] void ThrowSystemError(int error, const std::string& context = {});

}  // namespace tarvelin
