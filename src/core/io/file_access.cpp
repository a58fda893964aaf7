#include "core/io/file_access.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "core/io/run_failed.h"

namespace tarvelin {
namespace {

// Reads and writes must wait like any plain one, so the flag used for opening goes again.
void ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) ThrowSystemError(errno);
}

bool& PathTextsAreFileNames() {
    static bool file_names = false;
    return file_names;
}

}  // namespace

void TakePathTextsAsFileNames(bool as_file_names) { PathTextsAreFileNames() = as_file_names; }

std::optional<std::string> FileNameFromUtf8(std::string_view utf8) {
    // GLib stops at a NUL when the file-name encoding is UTF-8 but not always otherwise; a name with one
    // can never reach open() whole, so it is refused whatever the encoding.
    if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
    if (PathTextsAreFileNames()) return std::string(utf8);
    gsize bytes_read = 0;
    gsize bytes_written = 0;
    GError* error = nullptr;
    // An empty view may carry a null pointer, which GLib would refuse as a programming error.
    gchar* converted = g_filename_from_utf8(utf8.empty() ? "" : utf8.data(), static_cast<gssize>(utf8.size()),
                                            &bytes_read, &bytes_written, &error);
    if (error != nullptr) {
        g_error_free(error);
        g_free(converted);
        return std::nullopt;
    }
    if (converted == nullptr) return std::nullopt;
    std::string name(converted, bytes_written);
    g_free(converted);
    // A partial character at the end is dropped without an error; that would be a different name.
    if (bytes_read != utf8.size()) return std::nullopt;
    return name;
}

namespace {

[[noreturn]] void RefuseName() {
    throw RunFailed(FailureKind::kBadName, "the file name cannot be converted");
}

}  // namespace

std::string FileNameOrRefused(std::string_view utf8) {
    auto name = FileNameFromUtf8(utf8);
    if (!name) RefuseName();
    return *std::move(name);
}

void RunNames::RequireConverted() const {
    if (!source || !destination) RefuseName();
}

namespace {

std::string& RecordInForce() {
    static std::string path = kPasswordRecordName;
    return path;
}

bool IsRecordIdentity(const struct stat& info) {
    struct stat record{};
    return ::stat(PasswordRecord().c_str(), &record) == 0 && record.st_dev == info.st_dev &&
           record.st_ino == info.st_ino;
}

}  // namespace

void SetPasswordRecord(std::string path) { RecordInForce() = std::move(path); }

const std::string& PasswordRecord() { return RecordInForce(); }

bool IsPasswordRecord(const std::string& name) {
    struct stat info{};
    return ::stat(name.c_str(), &info) == 0 && IsRecordIdentity(info);
}

bool IsPasswordRecord(int fd) {
    struct stat info{};
    return ::fstat(fd, &info) == 0 && IsRecordIdentity(info);
}

std::optional<FailureKind> RunRefusal(std::string_view source_text, std::string_view destination_text) {
    const auto destination = FileNameFromUtf8(destination_text);
    if (destination && IsPasswordRecord(*destination)) return FailureKind::kPasswordRecord;
    if (source_text == destination_text) return FailureKind::kSameFile;
    const auto source = FileNameFromUtf8(source_text);
    if (source && destination && SameFile(*source, *destination)) return FailureKind::kSameFile;
    return std::nullopt;
}

std::optional<RunNames> NamesForRun(std::string_view source_text, std::string_view destination_text) {
    if (RunRefusal(source_text, destination_text)) return std::nullopt;
    return RunNames{FileNameFromUtf8(source_text), FileNameFromUtf8(destination_text)};
}

RunNames NamesForRunOrRefused(std::string_view source_text, std::string_view destination_text,
                              FileRole source_role, FileRole destination_role) {
    FileConcerned source{source_role, std::string(source_text)};
    FileConcerned destination{destination_role, std::string(destination_text)};
    if (const auto refusal = RunRefusal(source_text, destination_text)) {
        RunFailed failure(*refusal, *refusal == FailureKind::kPasswordRecord
                                        ? "the destination is the password record"
                                        : "the destination is the source itself");
        if (*refusal == FailureKind::kSameFile) {
            failure.Concerns(std::move(destination), std::move(source));
        } else {
            failure.Concerns(std::move(destination));
        }
        throw failure;
    }
    return RunNames{Concerning(source, [&] { return FileNameOrRefused(source_text); }),
                    Concerning(destination, [&] { return FileNameOrRefused(destination_text); })};
}

namespace {

// Only regular files are read: a directory, a FIFO or a device is refused the same way however it was
// reached. Returns the size.
std::uint64_t RequireRegular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) throw RunFailed(FailureKind::kNotRegular, g_strerror(EISDIR), EISDIR);
    if (!S_ISREG(info.st_mode)) throw RunFailed(FailureKind::kNotRegular, "not a regular file");
    return info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::uint64_t RegularSourceSize(const std::string& name) {
    struct stat info{};
    if (::stat(name.c_str(), &info) != 0) ThrowSystemError(errno);
    return RequireRegular(info);
}

FileDescriptor OpenSource(const std::string& name) {
    // O_NONBLOCK so that opening a FIFO with no writer returns at once instead of freezing the window;
    // it is refused just below anyway.
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) ThrowSystemError(errno);
    struct stat info{};
    if (::fstat(fd.Get(), &info) != 0) ThrowSystemError(errno);
    RequireRegular(info);
    ClearNonBlocking(fd.Get());
    return fd;
}

FileDescriptor OpenDestination(const std::string& name, int source, bool* created) {
    // O_NONBLOCK: a FIFO with no reader is refused at once (ENXIO) instead of freezing the window. Opened
    // without O_CREAT first, so that a new name is known to be new: its folder must be flushed too.
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    bool made = false;
    while (!fd.IsOpen()) {
        if (errno != ENOENT) ThrowSystemError(errno);
        fd = FileDescriptor(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0666));
        if (fd.IsOpen()) {
            made = true;
        } else if (errno == EEXIST) {
            // Made by someone else just now: open it as an existing file.
            fd = FileDescriptor(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        } else {
            ThrowSystemError(errno);
        }
    }
    if (created != nullptr) *created = made;
    struct stat info{};
    if (::fstat(fd.Get(), &info) != 0) ThrowSystemError(errno);
    if (source >= 0 && IdentityOf(source) == FileIdentity{info.st_dev, info.st_ino})
        throw RunFailed(FailureKind::kSameFile, "the destination is the source itself");
    if (IsRecordIdentity(info))
        throw RunFailed(FailureKind::kPasswordRecord, "the destination is the password record");
    // Two runs writing one file would both report success with one result lost: the second is refused
    // while the first holds the file. The lock goes with the descriptor.
    if (S_ISREG(info.st_mode) && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw RunFailed(FailureKind::kBusy, "another run is writing the destination");
        ThrowSystemError(errno);
    }
    ClearNonBlocking(fd.Get());
    return fd;
}

void EmptyDestination(int fd) {
    // A FIFO or a device has nothing to empty, as O_TRUNC would leave it alone too.
    struct stat info{};
    if (::fstat(fd, &info) != 0) ThrowSystemError(errno);
    if (!S_ISREG(info.st_mode)) return;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) ThrowSystemError(errno);
}

FileDescriptor CreateDestination(const std::string& name, int source) {
    FileDescriptor fd = OpenDestination(name, source);
    EmptyDestination(fd.Get());
    return fd;
}

FileDescriptor CreateNewFile(const std::string& name) {
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.IsOpen()) ThrowSystemError(errno);
    return fd;
}

bool MakeMissingFolder(const std::string& name) {
    if (::mkdir(name.c_str(), 0777) == 0) {
        // "out/" is the folder out: its entry is in the folder above.
        std::string entry = name;
        while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
        SyncFolderOf(entry);
        return true;
    }
    const int error = errno;
    struct stat info{};
    // Whatever stands under the name answers EEXIST; only a folder (or a link to one) will do.
    if (error == EEXIST && ::stat(name.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return false;
        ThrowSystemError(ENOTDIR);
    }
    ThrowSystemError(error);
}

void FlushDestination(const DestinationSteps& steps) {
    SyncToStorage(steps.fd);
    if (steps.created != nullptr) SyncFolderOf(*steps.created);
}

void SyncFolderOf(const std::string& name) {
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(name.c_str()), &g_free);
    FileDescriptor directory(::open(folder.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsOpen()) ThrowSystemError(errno, folder.get());
    SyncToStorage(directory.Get());
    directory.CloseAfterReading();
}

std::optional<FileIdentity> IdentityOf(const std::string& name) {
    struct stat info{};
    if (::stat(name.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

FileIdentity IdentityOf(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) ThrowSystemError(errno);
    return FileIdentity{info.st_dev, info.st_ino};
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a{};
    struct stat b{};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(int fd, const std::string& name) {
    struct stat open_file{};
    struct stat named{};
    if (::fstat(fd, &open_file) != 0 || ::stat(name.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::uint64_t FileSize(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace tarvelin
