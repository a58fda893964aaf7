#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/byte_file.h"

namespace tarvelin {

// The file name for a path typed or picked in an edit (UTF-8), in the system's file-name encoding.
// Nothing is substituted or cut: a name that cannot be converted exactly gives nullopt.
std::optional<std::string> FileNameFromEdit(std::string_view utf8);

// Opens a source for reading. Refuses, with RunFailed, anything but a regular file (a directory, FIFO
// or device) without waiting on it.
FileDescriptor OpenSource(const std::string& name);

// Creates the destination, or empties an existing one, mode 0666 less the umask. RunFailed on error.
FileDescriptor CreateDestination(const std::string& name);

// Whether two names reach one existing file (the same device and inode: relative and absolute paths,
// "./a", symbolic and hard links). False when either does not exist.
bool SameFile(const std::string& first, const std::string& second);

// Whether `name` reaches the file open as `fd`. False when `name` does not exist.
bool SameFile(int fd, const std::string& name);

// The size of an open file, for progress; 0 when it cannot be told.
std::uint64_t FileSize(int fd);

}  // namespace tarvelin
