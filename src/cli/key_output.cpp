#include "cli/key_output.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <string_view>

#include "cli/command_steps.h"
#include "cli/outcome.h"
#include "cli/signals.h"
#include "cli/standard_streams.h"
#include "cli/translation.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"

namespace tarvelin::cli {
namespace {

// Writes all of `bytes`; the errno of the write that failed, else 0. A stop signal that interrupts a write
// blocked on a reader that stopped reading ends it: the key then goes where someone sees it.
int WriteEvery(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0) {
            return EIO;
        } else if (errno != EINTR || StopSignal() != 0) {
            return errno;
        }
    }
    return 0;
}

int WriteLine(int fd, const std::string& key) {
    const int error = WriteEvery(fd, key);
    return error != 0 ? error : WriteEvery(fd, "\n");
}

// Flushes what was written to `fd` to stable storage; the errno of a failed flush, else 0.
int Flush(int fd) {
    try {
        SyncToStorage(fd);
    } catch (const RunFailed& e) {
        return e.ErrorNumber() != 0 ? e.ErrorNumber() : EIO;
    }
    return 0;
}

// Flushes the folder that holds `name`, where its new entry lives; the errno of what failed, else 0. Not
// the core's SyncFolderOf: GLib ends the process when it cannot allocate, and this step may come right
// after memory ran out, with the key not yet anywhere else.
int FlushFolderOf(const std::string& name) {
    try {
        const std::size_t slash = name.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : name.substr(0, slash);
        const FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return opened.IsOpen() ? Flush(opened.Get()) : errno;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

// The key on standard error, after a line saying why it is there: `why`, a format of the catalogue whose
// every "%s" takes the next of `parts`. Written with write(2) alone, the format filled in as it is written:
// this is the last place the key can go, and it must get there even when memory has run out (gettext
// needs none once the catalogue is read, and gives the English text when it cannot read it).
void KeyToStandardError(const char* why, std::initializer_list<std::string_view> parts,
                        const std::string& key) {
    WriteEvery(STDERR_FILENO, "tarvelin-cli: ");
    std::string_view format = why;
    auto part = parts.begin();
    for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%')) {
        WriteEvery(STDERR_FILENO, format.substr(0, at));
        if (format.substr(at, 2) == "%s" && part != parts.end()) WriteEvery(STDERR_FILENO, *part++);
        if (format.substr(at, 2) == "%%") WriteEvery(STDERR_FILENO, "%");
        format.remove_prefix(std::min(at + 2, format.size()));
    }
    WriteEvery(STDERR_FILENO, format);
    WriteEvery(STDERR_FILENO, "\n");
    WriteLine(STDERR_FILENO, key);
}

}  // namespace

KeyOutput::KeyOutput(std::optional<std::string> file_word) : word_(std::move(file_word)) {}

KeyOutput::~KeyOutput() {
    if (file_.IsOpen()) {
        file_.CloseAfterReading();
        ::unlink(name_.c_str());
    }
}

void KeyOutput::Prepare() {
    if (!word_) return;
    // The core never sees this file: its name is converted, and the file made, here. The arguments are
    // file names byte for byte, so the conversion refuses nothing they can hold.
    const FileConcerned key_file{FileRole::kKeyOut, *word_};
    std::string name =
        Explaining([&] { return Concerning(key_file, [&] { return FileNameOrRefused(*word_); }); });
    // O_EXCL: an existing file is never written over, nor one a link leads to; a name that exists when
    // the key is due could be the password record, a source or another key.
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.IsOpen()) {
        const int error = errno;
        if (error == EEXIST)
            throw CommandError(
                kRefused,
                Printf(_("%s: the file is there already, and the key is written into a new one only"),
                       word_->c_str()));
        Explaining([&] { Concerning(key_file, [error] { ThrowSystemError(error); }); });
    }
    name_ = std::move(name);
    file_ = std::move(file);
}

void KeyOutput::RefuseAsDestination(const std::string& name, const std::string& word) const {
    if (!file_.IsOpen() || !SameFile(file_.Get(), name)) return;
    RunFailed failure(FailureKind::kSameFile, "the destination is the key file");
    failure.Concerns({FileRole::kKeyOut, *word_}, {FileRole::kDestination, word});
    Explain(failure);
}

bool KeyOutput::Give(const std::string& key) noexcept {
    if (!word_) {
        if (StandardOutputClosed()) {
            KeyToStandardError(_("standard output is closed; the key is on the next line of standard error:"),
                               {}, key);
            return false;
        }
        const int error = WriteLine(STDOUT_FILENO, key);
        if (error == 0) return true;
        KeyToStandardError(
            _("standard output did not take the key: %s; the key is on the next line of standard error:"),
            {g_strerror(error)}, key);
        return false;
    }
    int error = WriteLine(file_.Get(), key);
    if (error == 0) error = Flush(file_.Get());
    // Linux frees the descriptor even when close fails, so it is never closed twice.
    if (error == 0 && ::close(file_.Release()) != 0) error = errno;
    if (error == 0) error = FlushFolderOf(name_);
    if (error == 0) return true;
    // A key file that may hold part of the key, or may not survive, must not stand for the key.
    file_.CloseAfterReading();
    ::unlink(name_.c_str());
    KeyToStandardError(
        _("%s: the key is not written: %s; the file is removed; the key is on the next line of "
          "standard error:"),
        {*word_, g_strerror(error)}, key);
    return false;
}

}  // namespace tarvelin::cli
