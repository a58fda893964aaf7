#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

namespace tarvelin {

// The file name for a path given as UTF-8 text (typed or picked in an edit), in the system's file-name
// encoding. Nothing is substituted or cut: a name that cannot be converted exactly gives nullopt. Once a
// front end has called TakePathTextsAsFileNames, its texts are taken as they are.
std::optional<std::string> FileNameFromUtf8(std::string_view utf8);

// For a front end whose path texts are file names already: the command line's arguments are bytes as the
// system handed them over, which name a file whatever the encoding and must reach open() unchanged. From
// then on every path text of this process is taken byte for byte (only a NUL, which no name can hold, is
// still refused).
void TakePathTextsAsFileNames(bool as_file_names = true);

// FileNameFromUtf8, a name that cannot be converted refused with RunFailed (kBadName).
std::string FileNameOrRefused(std::string_view utf8);

// The password record's name in the working directory, unless a front end names another.
inline constexpr const char* kPasswordRecordName = "md5";

// The password record in force: no run ever writes it, under any name, or no password would open the
// program again.
void SetPasswordRecord(std::string path);
const std::string& PasswordRecord();

// Whether `name` reaches the password record in force (the same device and inode).
bool IsPasswordRecord(const std::string& name);
// Whether the file open as `fd` is the password record in force.
bool IsPasswordRecord(int fd);

// The file names of a run's two path fields (source and destination), as far as they convert.
struct RunNames {
    std::optional<std::string> source;
    std::optional<std::string> destination;

    // A name that cannot be converted fails the run (kBadName) before any file is opened.
    void RequireConverted() const;
};

// Why a run from `source_text` into `destination_text` must not start at all, if it must not: the
// destination is the password record in force (kPasswordRecord: it would lock the user out), or the two
// name one file (kSameFile: the same text, or one file under two names, relative and absolute, a link; it
// would empty its own source). Names that cannot be converted are left to the run (kBadName).
std::optional<FailureKind> RunRefusal(std::string_view source_text, std::string_view destination_text);

// The names for a run from its two path fields, or nothing when RunRefusal refuses the run.
std::optional<RunNames> NamesForRun(std::string_view source_text, std::string_view destination_text);

// The names for a run from its two path fields, every refusal thrown as RunFailed: RunRefusal's, naming
// the destination (as `destination_role`) and the source as the other file (as `source_role`), and a
// name that cannot be converted (kBadName, naming that file).
RunNames NamesForRunOrRefused(std::string_view source_text, std::string_view destination_text,
                              FileRole source_role = FileRole::kSource,
                              FileRole destination_role = FileRole::kDestination);

// The size of the regular file `name` reaches, looked at without opening it: what a command that is given
// all its sources at once checks before it writes anything. Throws RunFailed: kNotRegular for a
// directory, FIFO or device, kSystem when it cannot be looked at.
std::uint64_t RegularSourceSize(const std::string& name);

// Opens a source for reading. Refuses, with RunFailed (kNotRegular), anything but a regular file (a
// directory, FIFO or device) without waiting on it.
FileDescriptor OpenSource(const std::string& name);

// Opens the destination for writing, creating it (mode 0666 less the umask) when it does not exist, and
// sets `*created` to whether it did; an existing file keeps its bytes until EmptyDestination, which a run
// calls only once everything it needs is in hand, so that no failure before its first write leaves the
// file emptied. Refused with RunFailed before a byte changes: the file open as `source` (kSameFile; the
// descriptor the run reads), whatever the names said (the checks on names cannot tell when the system
// fails to look a name up), and the password record in force (kPasswordRecord). A regular file another run of
// this program is writing is refused too (kBusy): the run holds the file until its descriptor is closed.
// Other failures: RunFailed (kSystem).
FileDescriptor OpenDestination(const std::string& name, int source = -1, bool* created = nullptr);

// Empties a destination OpenDestination opened, leaving it at its start (a FIFO or a device has nothing to
// empty).
void EmptyDestination(int fd);

// How a pass writes a destination, in the order every run keeps: emptied right before the pass's first
// write, so that a failure before it leaves an existing file as it was; flushed once written; and, when
// the run created its name, the folder flushed too, since a new name is on the disk only once its folder
// is.
struct DestinationSteps {
    int fd = -1;
    // False where nothing is to be emptied: standard output, an archive's later members.
    bool empty_first = true;
    // The destination's name when the run created it, else nothing.
    const std::string* created = nullptr;
};

// The end of WriteDestination: flushes the file, then its folder when the run created it.
void FlushDestination(const DestinationSteps& steps);

// Runs `pass(before_first_write)`, which writes `steps.fd` and calls `before_first_write` (when it holds
// something) right before its first write; then flushes as `steps` says. Returns what `pass` returns.
template <typename Pass>
auto WriteDestination(const DestinationSteps& steps, Pass&& pass) {
    std::function<void()> empty;
    if (steps.empty_first) empty = [fd = steps.fd] { EmptyDestination(fd); };
    if constexpr (std::is_void_v<decltype(pass(empty))>) {
        pass(empty);
        FlushDestination(steps);
    } else {
        auto written = pass(empty);
        FlushDestination(steps);
        return written;
    }
}

// OpenDestination, then EmptyDestination at once.
FileDescriptor CreateDestination(const std::string& name, int source = -1);

// Creates `name` as a new, empty regular file (mode 0666 less the umask) and opens it for writing; never
// an existing name, a symbolic link included (O_EXCL). RunFailed (kSystem, EEXIST for a name that exists).
FileDescriptor CreateNewFile(const std::string& name);

// Makes the folder `name` (one level, mode 0777 less the umask) when there is none, and flushes the folder
// that holds it so that it survives a power cut; returns whether it was made. RunFailed (kSystem; ENOTDIR
// for a name that exists and is no folder).
bool MakeMissingFolder(const std::string& name);

// Flushes the folder holding `name`, so that a new name in it survives a power cut as its file does.
// RunFailed (kSystem) when it cannot be opened or flushed.
void SyncFolderOf(const std::string& name);

// Whether two names reach one existing file (the same device and inode: relative and absolute paths,
// "./a", symbolic and hard links). False when either does not exist.
bool SameFile(const std::string& first, const std::string& second);

// Whether `name` reaches the file open as `fd`. False when `name` does not exist.
bool SameFile(int fd, const std::string& name);

// One file whatever name reaches it: its device and inode.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `name` reaches; nothing when it does not exist (or cannot be looked at).
std::optional<FileIdentity> IdentityOf(const std::string& name);

// The identity of the file open as `fd`. Throws RunFailed when the system cannot tell.
FileIdentity IdentityOf(int fd);

// The size of an open file, for progress; 0 when it cannot be told.
std::uint64_t FileSize(int fd);

}  // namespace tarvelin
