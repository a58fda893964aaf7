#pragma once

// The bit-key rule done the slow, literal way, as the yardstick for the mask code: every byte is spelled
// as eight "0"/"1" characters, a running counter picks the key position for every bit, and the byte is
// rebuilt from the characters with weights 128 down to 1. It shares nothing with BitKeyMask and needs
// nothing but the standard library: the core tests, the big-file screens test and fuzz/archive_fuzz.cpp
// measure against it.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tarvelin::testing {

// `first_byte` is where `data` starts in the file, so the counter has already run over 8 * first_byte
// bits before it.
inline std::vector<std::uint8_t> ReferenceTransform(std::span<const std::uint8_t> data, std::string_view key,
                                                    std::uint64_t first_byte = 0) {
    const std::uint64_t divisor = key.size();
    if (divisor == 0) throw std::invalid_argument("the reference needs a key position for every bit");

    std::uint64_t counter = 1 + 8 * first_byte;
    std::vector<std::uint8_t> result;
    result.reserve(data.size());
    for (const std::uint8_t byte : data) {
        char bits[8];
        for (int c = 0; c < 8; ++c) bits[c] = ((byte >> (7 - c)) & 1) != 0 ? '1' : '0';

        for (int c = 0; c < 8; ++c) {
            ++counter;
            const std::uint64_t position = counter % divisor;  // 1..L names a key character, 0 none
            const bool key_one = position != 0 && key[position - 1] == '1';
            const bool bit_one = bits[c] == '1';
            bits[c] = bit_one != key_one ? '1' : '0';
        }

        unsigned value = 0;
        for (int c = 0; c < 8; ++c) value = value * 2 + (bits[c] == '1' ? 1 : 0);
        result.push_back(static_cast<std::uint8_t>(value));
    }
    return result;
}

}  // namespace tarvelin::testing
