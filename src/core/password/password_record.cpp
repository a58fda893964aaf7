#include "core/password/password_record.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"

namespace tarvelin {
namespace {

constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kFillerLength = 3;

// The rewrite's errors name the file or the folder they concern, in their message and in their role.
[[noreturn]] void ThrowFileError(const FileConcerned& file, int error, const FileConcerned& other = {}) {
    try {
        ThrowSystemError(error, file.text);
    } catch (RunFailed& failure) {
        failure.Concerns(file, other);
        throw;
    }
}

FileConcerned Record(const std::string& path) { return {FileRole::kRecord, path}; }

[[noreturn]] void ThrowRecordError(const std::string& path, int error) {
    ThrowFileError(Record(path), error);
}

// A failure in the record's folder: the record is the other file.
[[noreturn]] void ThrowFolderError(const std::string& folder, int error, const std::string& path) {
    ThrowFileError({FileRole::kFolder, folder}, error, Record(path));
}

// An anonymous file in `folder`, which vanishes by itself if the process dies before it is named.
// Falls back to a named one where the file system cannot make anonymous files.
FileDescriptor OpenTemporary(const std::string& folder, const std::string& path, std::string& named) {
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.IsOpen()) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowFolderError(folder, errno, path);
    std::string pattern = folder + "/.md5.XXXXXX";
    fd = FileDescriptor(g_mkstemp_full(pattern.data(), O_WRONLY | O_CLOEXEC, 0666));
    if (!fd.IsOpen()) ThrowFolderError(folder, errno, path);
    named = pattern;
    return fd;
}

// Gives an anonymous file a name in `folder` that no other file has.
std::string NameTemporary(int fd, const std::string& folder, const std::string& path) {
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned attempt = 0;; ++attempt) {
        const std::string name = folder + "/.md5." + std::to_string(::getpid()) + "." +
                                 std::to_string(g_get_monotonic_time() + attempt);
        if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST || attempt > 100) ThrowFolderError(folder, errno, path);
    }
}

// The new file takes the old one's permissions, so a file the user made private stays private, and its
// owner and group where this process may give them (root may; anyone else keeps their own).
void KeepAccessOf(const std::string& path, int fd) {
    struct stat old{};
    if (::stat(path.c_str(), &old) != 0) {
        if (errno == ENOENT) return;
        ThrowRecordError(path, errno);
    }
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) ThrowRecordError(path, errno);
    if (::fchmod(fd, old.st_mode & 07777) != 0) ThrowRecordError(path, errno);
}

}  // namespace

std::string NewPasswordRecord(std::string_view password, std::mt19937& generator) {
    std::string record = DigestText(password);
    for (std::size_t i = 0; i < kFillerLength; ++i) {
        // Uniform in 0..25 from the top of the 32-bit output.
        const auto offset = static_cast<char>((std::uint64_t{generator()} * 26) >> 32);
        record.push_back(static_cast<char>('a' + offset));
    }
    return record;
}

void ReplacePasswordRecord(std::string_view record, const std::string& path) {
    std::unique_ptr<gchar, decltype(&g_free)> folder_text(g_path_get_dirname(path.c_str()), &g_free);
    const std::string folder = folder_text.get();
    std::string temporary;
    try {
        FileDescriptor fd = OpenTemporary(folder, path, temporary);
        Concerning(Record(path), [&] {
            WriteAll(fd.Get(), {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
        });
        KeepAccessOf(path, fd.Get());
        try {
            SyncToStorage(fd.Get());
        } catch (const RunFailed& e) {
            ThrowRecordError(path, e.ErrorNumber());
        }
        if (temporary.empty()) temporary = NameTemporary(fd.Get(), folder, path);
        Concerning(Record(path), [&] { fd.Close(); });
        if (::rename(temporary.c_str(), path.c_str()) != 0) ThrowRecordError(path, errno);
    } catch (...) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself reaches the disk with the folder. The new password is in force from the rename
    // on, so a folder that cannot be flushed is no reason to call the change failed.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsOpen()) ::fsync(directory.Get());
}

std::string DigestText(std::string_view password) {
    // An empty view may carry a null pointer; GLib wants a real one.
    static const guchar kNoBytes = 0;
    const auto* bytes = password.empty() ? &kNoBytes : reinterpret_cast<const guchar*>(password.data());
    std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes, password.size()), &g_free);
    if (digest == nullptr) ThrowSystemError(ENOSYS, "MD5");
    return std::string(digest.get());
}

PasswordCheck CheckPassword(std::string_view password, const std::string& path) {
    return CheckDigest(DigestText(password), path);
}

PasswordCheck CheckDigest(std::string_view digest, const std::string& path) {
    // Only a first line of exactly digest + filler can match, so one byte past that length settles
    // it: a huge first line costs one small read, never its size in memory or time.
    constexpr std::size_t kRecordLength = kDigestLength + kFillerLength;
    std::array<std::uint8_t, kRecordLength + 1> head{};
    const std::size_t got = Concerning(Record(path), [&] {
        FileDescriptor fd = OpenSource(path);
        const std::size_t read = ReadFull(fd.Get(), head);
        fd.CloseAfterReading();
        return read;
    });

    // Bytes, not C strings: a NUL is an ordinary byte of the line.
    std::string line(reinterpret_cast<const char*>(head.data()), got);
    line.resize(std::min(line.find_first_of("\r\n"), line.size()));
    if (line.size() > kRecordLength) return PasswordCheck::kNoMatch;
    if (line.size() >= kFillerLength) line.resize(line.size() - kFillerLength);
    return line == digest ? PasswordCheck::kMatch : PasswordCheck::kNoMatch;
}

bool ChangePasswordRecord(std::string_view old_digest, std::string_view record, const std::string& path) {
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path.c_str()), &g_free);
    // The folder is locked, not the record: the record is replaced by another file at every change, so a
    // lock on it would not be seen by a change that opened the new one.
    FileDescriptor lock(::open(folder.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.IsOpen()) ThrowFolderError(folder.get(), errno, path);
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) ThrowFolderError(folder.get(), errno, path);
    }
    // Another change may have come first while this one waited: the old password must still open the
    // record in force, or only one of two new passwords would work.
    if (CheckDigest(old_digest, path) != PasswordCheck::kMatch) return false;
    ReplacePasswordRecord(record, path);
    return true;
}

}  // namespace tarvelin
