#pragma once

#include <string>
#include <string_view>

namespace tarvelin {

// The password file's name, looked up in the working directory.
inline constexpr const char* kPasswordFileName = "md5";

// The MD5 digest of the password's bytes (UTF-8 as typed, no trimming) as 32 lower-case hex digits.
std::string DigestText(std::string_view password);

enum class PasswordCheck { kMatch, kNoMatch };

// Checks a typed password against the record in the first line of `path`: the line runs to the first
// CR or LF (or the end of the file); its last three bytes, the filler, are cut off when it has three or
// more; the rest must equal DigestText(password) byte for byte. Throws RunFailed when the file cannot be
// opened or read, or is not a regular file (a directory, a FIFO): never waits for a writer.
PasswordCheck CheckPassword(std::string_view password, const std::string& path = kPasswordFileName);

}  // namespace tarvelin
