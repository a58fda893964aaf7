#pragma once

#include <random>
#include <string>
#include <string_view>

#include "core/io/file_access.h"

namespace tarvelin {

// The MD5 digest of the password's bytes (UTF-8 as typed, no trimming) as 32 lower-case hex digits.
std::string DigestText(std::string_view password);

enum class PasswordCheck { kMatch, kNoMatch };

// Checks a typed password against the record in the first line of `path`: the line runs to the first
// CR or LF (or the end of the file); its last three bytes, the filler, are cut off when it has three or
// more; the rest must equal DigestText(password) byte for byte. Throws RunFailed concerning the record
// (FileRole::kRecord) when the file cannot be opened or read, or is not a regular file (a directory, a
// FIFO): never waits for a writer.
PasswordCheck CheckPassword(std::string_view password, const std::string& path = kPasswordRecordName);

// CheckPassword for a password known by its digest text.
PasswordCheck CheckDigest(std::string_view digest, const std::string& path = kPasswordRecordName);

// A new record for `password`: its digest text, then three letters "a" to "z" drawn one after the other
// from `generator` (which is not seeded here), no line end: 35 bytes.
std::string NewPasswordRecord(std::string_view password, std::mt19937& generator);

// Replaces the password record with `record`. The record goes to a new file in the same folder, is flushed
// to disk, and only then renamed over `path`: a full disk, a folder where nothing can be created or a
// kill at any moment leaves the old record in place, and no other file behind. The new file keeps the old
// one's permissions (and owner, where this process may set it). Throws RunFailed concerning the record
// (FileRole::kRecord), or its folder (FileRole::kFolder, the record the other file); the message names
// the file or the folder that failed.
void ReplacePasswordRecord(std::string_view record, const std::string& path = kPasswordRecordName);

// The password change: replaces the password record with `record` as ReplacePasswordRecord does, under an
// exclusive lock on its folder that a second change (in this process or another) waits for, and only when
// the password whose digest text is `old_digest` still opens the record then in force. Returns false,
// changing nothing, when it does not: another change came first. Throws RunFailed as
// ReplacePasswordRecord does.
bool ChangePasswordRecord(std::string_view old_digest, std::string_view record,
                          const std::string& path = kPasswordRecordName);

}  // namespace tarvelin
