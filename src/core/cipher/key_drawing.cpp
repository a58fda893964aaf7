#include "core/cipher/key_drawing.h"

#include <ctime>
#include <random>
#include <string>

#include "core/io/run_failed.h"

namespace tarvelin {

std::mt19937& ProgramGenerator() {
    // Default-constructed (seed 5489) on first use, so a run that never draws a key gets the same
    // sequence every time, as the password change expects.
    static std::mt19937 generator;
    return generator;
}

std::uint32_t ClockSeed() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::time(nullptr)));
}

std::string DrawKey(std::int32_t length, std::mt19937& generator) {
    std::string key;
    if (length <= 0) return key;
    key.reserve(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i) {
        // result_type is 64 bits wide on this platform but holds 32-bit values, so bit 31 is the
        // top bit of the generator's word.
        key.push_back((generator() >> 31) & 1U ? '1' : '0');
    }
    return key;
}

std::string DrawRunKey(std::int32_t length, std::uint32_t seed, std::mt19937& generator) {
    generator.seed(seed);
    if (length > kLongestKey)
        throw RunFailed(FailureKind::kKeyLength,
                        "the key would be longer than " + std::to_string(kLongestKey));
    // The transform never uses a key's last character, so a key of one character has none to work with.
    if (length == 1) throw RunFailed(FailureKind::kKeyLength, "a key of one character changes nothing");
    std::string key = DrawKey(length, generator);
    // The transform never uses the last character, so a key whose only "1" is there changes nothing.
    const auto changes_nothing = [&] {
        return length >= 2 && key.find('1') >= static_cast<std::size_t>(length - 1);
    };
    while (changes_nothing()) key = DrawKey(length, generator);
    return key;
}

}  // namespace tarvelin
