#include "password/password_file.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "files/byte_file.h"
#include "files/file_access.h"
#include "files/run_failed.h"

namespace tarvelin {
namespace {

constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kFillerLength = 3;

}  // namespace

std::string DigestText(std::string_view password) {
    // An empty view may carry a null pointer; GLib wants a real one.
    static const guchar kNoBytes = 0;
    const auto* bytes = password.empty() ? &kNoBytes : reinterpret_cast<const guchar*>(password.data());
    std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_data(G_CHECKSUM_MD5, bytes, password.size()), &g_free);
    if (digest == nullptr) throw RunFailed("MD5 is not available");
    return std::string(digest.get());
}

PasswordCheck CheckPassword(std::string_view password, const std::string& path) {
    // Only a first line of exactly digest + filler can match, so one byte past that length settles
    // it: a huge first line costs one small read, never its size in memory or time.
    constexpr std::size_t kRecordLength = kDigestLength + kFillerLength;
    std::array<std::uint8_t, kRecordLength + 1> head{};
    FileDescriptor fd = OpenSource(path);
    const std::size_t got = ReadFull(fd.Get(), head);
    fd.Close();

    // Bytes, not C strings: a NUL is an ordinary byte of the line.
    std::string line(reinterpret_cast<const char*>(head.data()), got);
    line.resize(std::min(line.find_first_of("\r\n"), line.size()));
    if (line.size() > kRecordLength) return PasswordCheck::kNoMatch;
    if (line.size() >= kFillerLength) line.resize(line.size() - kFillerLength);
    return line == DigestText(password) ? PasswordCheck::kMatch : PasswordCheck::kNoMatch;
}

}  // namespace tarvelin
