#include "core/cipher/key_length.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tarvelin {
namespace {

constexpr std::size_t kMaxTextBytes = 255;

// Character classes by byte value only: the locale must not change what counts as a digit.
std::optional<int> DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

}  // namespace

std::int32_t KeyLengthFromText(std::string_view text) {
    if (text.size() > kMaxTextBytes) return 0;

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    int base = 10;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16;
        i += 2;
    } else if (!rest.empty()) {
        switch (rest.front()) {
            case '$':
            case 'x':
            case 'X':
                base = 16;
                ++i;
                break;
            case '%':
                base = 2;
                ++i;
                break;
            case '&':
                base = 8;
                ++i;
                break;
            default:
                break;
        }
    }

    // Leading zeros need no separate skipping: they add nothing to the magnitude. The magnitude may reach
    // 2^31 for "-2147483648"; anything beyond cannot become an int32 and the rest of the text cannot rescue
    // it, so stop there rather than let the value wrap.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    bool any_digit = false;
    for (; i < text.size(); ++i) {
        const std::optional<int> digit = DigitValue(text[i]);
        if (!digit || *digit >= base) return 0;
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(*digit);
        if (magnitude > kLimit) return 0;
        any_digit = true;
    }
    if (!any_digit) return 0;

    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::int32_t>(magnitude);
}

}  // namespace tarvelin
