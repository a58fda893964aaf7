#include "cli/key_output.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <string_view>

#include "cli/outcome.h"
#include "cli/run_control.h"
#include "cli/standard_streams.h"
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

// The key on standard error, after why it is there. Written with write(2) alone: this is the last place
// the key can go, and it must get there even when memory has run out.
void KeyToStandardError(std::initializer_list<std::string_view> why, const std::string& key) {
    WriteEvery(STDERR_FILENO, "tarvelin-cli: ");
    for (const std::string_view part : why) WriteEvery(STDERR_FILENO, part);
    WriteEvery(STDERR_FILENO, "; ключ — в следующей строке стандартного потока ошибок:\n");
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
    const auto name = FileNameFromUtf8(*word_);
    if (!name)
        throw CommandError(kRefused,
                           *word_ + ": " + ReasonWords(RunFailed(FailureKind::kBadName, "unconvertible")));
    // O_EXCL: an existing file is never written over, nor one a link leads to; a name that exists when
    // the key is due could be the password record, a source or another key.
    FileDescriptor file(::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.IsOpen()) {
        if (errno == EEXIST)
            throw CommandError(kRefused, *word_ + ": такой файл уже есть, а ключ пишется только в новый");
        throw CommandError(kRunFailed, *word_ + ": не создать: " + g_strerror(errno));
    }
    name_ = *name;
    file_ = std::move(file);
}

bool KeyOutput::IsKeyFile(const std::string& name) const {
    return file_.IsOpen() && SameFile(file_.Get(), name);
}

bool KeyOutput::Give(const std::string& key) noexcept {
    if (!word_) {
        if (StandardOutputClosed()) {
            KeyToStandardError({"стандартный вывод закрыт"}, key);
            return false;
        }
        const int error = WriteLine(STDOUT_FILENO, key);
        if (error == 0) return true;
        KeyToStandardError({"стандартный вывод не принял ключ: ", g_strerror(error)}, key);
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
    KeyToStandardError({*word_, ": ключ не записан: ", g_strerror(error), "; файл удалён"}, key);
    return false;
}

}  // namespace tarvelin::cli
