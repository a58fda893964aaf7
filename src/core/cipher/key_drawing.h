#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>

namespace tarvelin {

// The program's one pseudo-random generator, never seeded: the password change draws the filler letters
// of a new record from it, which nothing checks. Keys never come from it.
std::mt19937& ProgramGenerator();

// Draws `length` characters "0"/"1" from `generator`, each the top bit of the next 32-bit output.
// An empty key for a length of 0 or less.
std::string DrawKey(std::int32_t length, std::mt19937& generator);

// The longest key a screen can show and hand over whole (an entry holds at most 65535 characters).
inline constexpr std::int32_t kLongestKey = 65535;

// Fills the bytes with unpredictable ones.
using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

// The system's random source (getrandom), which nothing outside the process can guess: not the clock,
// not the file's times. Throws RunFailed (kSystem) when the system cannot give any.
void SystemRandomBytes(std::span<std::uint8_t> bytes);

// A key for an encryption run, drawn from `random`: each character is "1" when the low bit of its own
// random byte is set. A key of length L >= 2 with no "1" among its first L - 1 characters (the last is
// never used) would leave the file unchanged: such a key is drawn again until it has one. Throws
// RunFailed (kKeyLength) for a length of 1 (it has no working character) and above kLongestKey. Lengths
// of 0 or less give an empty key.
std::string DrawRunKey(std::int32_t length, const RandomBytes& random = SystemRandomBytes);

}  // namespace tarvelin
