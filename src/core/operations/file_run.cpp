#include "core/operations/file_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "core/cipher/key_drawing.h"
#include "core/cipher/key_length.h"
#include "core/io/run_failed.h"

namespace tarvelin {

void RequireUsableKey(std::string_view key) {
    if (key.empty()) throw RunFailed(FailureKind::kEmptyKey, "empty key: the first bit has no key position");
}

FileRun::FileRun(RunNames names, bool encrypting, std::string key_length_text, std::string key)
    : names_(std::move(names)),
      encrypting_(encrypting),
      key_length_text_(std::move(key_length_text)),
      key_(std::move(key)) {}

FileRun FileRun::Encrypting(RunNames names, std::string_view key_length_text) {
    return FileRun(std::move(names), true, std::string(key_length_text), {});
}

FileRun FileRun::Decrypting(RunNames names, std::string key) {
    return FileRun(std::move(names), false, {}, std::move(key));
}

namespace {

// A standard stream of the process as a descriptor of the run's own, so that closing it leaves the stream
// alone.
FileDescriptor Borrowed(int stream) {
    FileDescriptor fd(::fcntl(stream, F_DUPFD_CLOEXEC, 3));
    if (!fd.IsOpen()) ThrowSystemError(errno);
    return fd;
}

}  // namespace

void FileRun::UseStandardStreams(bool input, bool output) {
    standard_input_ = input;
    standard_output_ = output;
}

void FileRun::Open() {
    if ((!standard_input_ && !names_.source) || (!standard_output_ && !names_.destination))
        throw RunFailed(FailureKind::kBadName, "the file name cannot be converted");
    std::int32_t length = 0;
    if (encrypting_) {
        length = KeyLengthFromText(key_length_text_);
        RequireWorkingKeyLength(length);
    }
    const FileConcerned source{FileRole::kSource, standard_input_ ? "" : *names_.source};
    const FileConcerned destination{FileRole::kDestination, standard_output_ ? "" : *names_.destination};
    source_ = Concerning(
        source, [&] { return standard_input_ ? Borrowed(STDIN_FILENO) : OpenSource(*names_.source); });
    // A length of 0 or less (what text that is no number reads as) draws an empty key, and an empty key
    // transforms no byte: refused for a source with bytes before the destination is touched. An empty
    // source is transformed whole by any key.
    if (standard_input_ || FileSize(source_.Get()) > 0) {
        if (encrypting_ && length <= 0)
            throw RunFailed(FailureKind::kKeyLength, "no working key has the length " + key_length_text_);
        if (!encrypting_) RequireUsableKey(key_);
    }
    // Opened, not yet emptied: the pass empties it once all it needs is in hand, before its first write.
    Concerning(
        destination,
        [&] {
            if (!standard_output_) {
                destination_ = OpenDestination(*names_.destination, source_.Get(), &created_);
                return;
            }
            // Not emptied: whatever standard output goes to was made ready by whoever started the program.
            destination_ = Borrowed(STDOUT_FILENO);
            if (IdentityOf(destination_.Get()) == IdentityOf(source_.Get()))
                throw RunFailed(FailureKind::kSameFile, "the destination is the source itself");
            if (IsPasswordRecord(destination_.Get()))
                throw RunFailed(FailureKind::kPasswordRecord, "the destination is the password record");
        },
        source);
    if (encrypting_) key_ = DrawRunKey(length);
    mask_.emplace(key_);
}

void FileRun::Pass(RunControl& control) const {
    const DestinationSteps steps{.fd = destination_.Get(),
                                 .empty_first = !standard_output_,
                                 .created = created_ ? &*names_.destination : nullptr};
    WriteDestination(steps, [&](const std::function<void()>& empty) {
        BitKeyPass(source_.Get(), steps.fd, *mask_, StepOf(control),
                   {.exact_size = std::nullopt, .inspect = {}, .before_first_write = empty});
    });
}

void FileRun::Close() {
    source_.CloseAfterReading();
    destination_.Close();
}

}  // namespace tarvelin
