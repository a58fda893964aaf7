#pragma once

#include <cstdint>
#include <string_view>

namespace tarvelin {

// Reads the key-length field. The whole text must be one number: leading blanks and tabs, an optional
// sign, an optional base mark ("$", "x", "X", "0x", "0X" hex; "%" binary; "&" octal), then digits of that
// base and nothing else. Anything else, a text over 255 bytes, or a value outside the 32-bit signed
// range gives 0.
std::int32_t KeyLengthFromText(std::string_view text);

}  // namespace tarvelin
