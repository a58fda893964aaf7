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

// Refuses, with RunFailed (kKeyLength), a length no working key can have: 1 (the transform never uses a
// key's last character, so a key of one character would write a plain copy) and above kLongestKey (it
// could not be shown whole). A length of 0 or less passes: it is the empty key's, which works only on an
// empty file, and the run decides that once it knows the source.
void RequireWorkingKeyLength(std::int32_t length);

// A key for an encryption run, drawn from `random`: each character is "1" when the low bit of its own
// random byte is set. A key of length L >= 2 with no "1" among its first L - 1 characters (the last is
// never used) would leave the file unchanged: such a key is drawn again until it has one. A length
// RequireWorkingKeyLength refuses is refused here too; lengths of 0 or less give an empty key.
std::string DrawRunKey(std::int32_t length, const RandomBytes& random = SystemRandomBytes);

}  // namespace tarvelin
