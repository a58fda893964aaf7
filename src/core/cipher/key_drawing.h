#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tarvelin {

// The program's one pseudo-random generator. Key drawing seeds it from the clock; the password change
// draws its filler letters from it without seeding.
std::mt19937& ProgramGenerator();

// The low 32 bits of the current time in whole seconds since 1970.
std::uint32_t ClockSeed();

// Draws `length` characters "0"/"1" from `generator`, each the top bit of the next 32-bit output.
// An empty key for a length of 0 or less.
std::string DrawKey(std::int32_t length, std::mt19937& generator);

// The longest key a screen can show and hand over whole (an entry holds at most 65535 characters).
inline constexpr std::int32_t kLongestKey = 65535;

// A key for an encryption run: seeds `generator` from `seed`, then draws. A key of length L >= 2 with no
// "1" among its first L - 1 characters (the last is never used) would leave the file unchanged: such a
// key is drawn again from the same generator until it has one. Throws RunFailed for a length of 1 (it
// has no working character) and above kLongestKey. Lengths of 0 or less give an empty key.
std::string DrawRunKey(std::int32_t length, std::uint32_t seed, std::mt19937& generator);

}  // namespace tarvelin
