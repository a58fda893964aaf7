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

}  // namespace tarvelin
