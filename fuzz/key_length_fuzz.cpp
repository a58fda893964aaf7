// KeyLengthFromText against a second reading of the same rules, written the long way round: the text is
// cut into its parts step by step as a string, and the digits are added up with the compiler's overflow
// checks instead of a cap, so an error in either way of stopping early shows up as a difference.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "core/cipher/key_length.h"
#include "scratch_file.h"

namespace {

std::int64_t ReferenceKeyLength(std::string text) {
    if (text.length() > 255) return 0;

    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return 0;
    text.erase(0, first);

    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.erase(0, 1);
    }

    unsigned base = 10;
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) {
        base = 16;
        text.erase(0, 2);
    } else if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        base = 16;
        text.erase(0, 1);
    } else if (!text.empty() && text[0] == '%') {
        base = 2;
        text.erase(0, 1);
    } else if (!text.empty() && text[0] == '&') {
        base = 8;
        text.erase(0, 1);
    }
    if (text.empty()) return 0;

    static const std::string kDigits = "0123456789abcdef";
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const std::size_t value = kDigits.find(c);
        if (value == std::string::npos || value >= base) return 0;
        if (__builtin_mul_overflow(magnitude, std::uint64_t{base}, &magnitude) ||
            __builtin_add_overflow(magnitude, std::uint64_t{value}, &magnitude)) {
            overflow = true;
        }
    }
    if (overflow || magnitude > (std::uint64_t{1} << 32)) return 0;

    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::int32_t got = tarvelin::KeyLengthFromText(text);
    const std::int64_t want = ReferenceKeyLength(text);
    if (got != want) {
        std::fprintf(stderr, "KeyLengthFromText gave %d, the reference %lld\n", got,
                     static_cast<long long>(want));
        tarvelin::fuzzing::Disagree("key length");
    }
    return 0;
}
