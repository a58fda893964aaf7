#pragma once

#include <cstdint>
#include <string_view>

namespace tarvelin {

// Reads the key-length field. The whole text must be one number: leading blanks and tabs, an optional
// sign, an optional base mark ("$", "x", "X", "0x", "0X" hex; "%" binary; "&" octal), then digits of that
// base and nothing else. Anything else, a text over 255 bytes, or a value outside the 32-bit signed
// range gives 0.
std::int32_t KeyLengthFromText(std::string_view text);

// An archive's key is 3 to 200 characters; any length asked for is brought into that range.
inline constexpr std::int32_t kShortestArchiveKey = 3;
inline constexpr std::int32_t kLongestArchiveKey = 200;
inline constexpr std::int32_t ArchiveKeyLength(std::int32_t asked) {
    return asked < kShortestArchiveKey  ? kShortestArchiveKey
           : asked > kLongestArchiveKey ? kLongestArchiveKey
                                        : asked;
}

}  // namespace tarvelin
