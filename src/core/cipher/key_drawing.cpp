#include "core/cipher/key_drawing.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "core/io/run_failed.h"

namespace tarvelin {

std::mt19937& ProgramGenerator() {
    // Default-constructed (seed 5489) on first use: nothing seeds it.
    static std::mt19937 generator;
    return generator;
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

void SystemRandomBytes(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Blocks only until the system's pool is first seeded at boot; never returns fewer bytes for
        // requests this size but for a signal.
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(got));
        } else if (got < 0 && errno != EINTR) {
            ThrowSystemError(errno, "getrandom");
        }
    }
}

void RequireWorkingKeyLength(std::int32_t length) {
    if (length == 1 || length > kLongestKey)
        throw RunFailed(FailureKind::kKeyLength, "no working key has the length " + std::to_string(length));
}

std::string DrawRunKey(std::int32_t length, const RandomBytes& random) {
    RequireWorkingKeyLength(length);
    if (length <= 0) return {};
    const auto size = static_cast<std::size_t>(length);
    std::vector<std::uint8_t> bytes(size);
    std::string key(size, '0');
    // The transform never uses the last character, so a key whose only "1" is there changes nothing.
    do {
        random(bytes);
        for (std::size_t i = 0; i < size; ++i) key[i] = (bytes[i] & 1U) != 0 ? '1' : '0';
    } while (key.find('1') >= size - 1);
    return key;
}

}  // namespace tarvelin
