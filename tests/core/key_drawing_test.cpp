// Drawing keys: DrawKey takes the top bit of each word of MT19937, pinned to words computed with a
// separate implementation; the program's one generator starts from the default seed and is shared; the
// clock seed is the time in whole seconds; and DrawRunKey draws again while the key would leave the file
// unchanged, and refuses a length of one and lengths too large to show. The same seed must keep giving
// the same key.

#include "core/cipher/key_drawing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "core/io/run_failed.h"

namespace tarvelin::testing {
namespace {

// Expected keys were computed with a separate implementation of MT19937 (the original init_genrand /
// genrand_int32 algorithm written out in Python), not with std::mt19937. For seed 5489 its first words
// are 3499211612, 581869302, 3890346734, 3586334585, 545404204: top bits 1, 0, 1, 1, 0.
struct DrawCase {
    std::uint32_t seed;
    std::string key;
};

class DrawKeyTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawKeyTest, TakesTheTopBitOfEachWordFromTheSeededGenerator) {
    std::mt19937 generator(GetParam().seed);
    const auto length = static_cast<std::int32_t>(GetParam().key.size());
    EXPECT_EQ(DrawKey(length, generator), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    KnownSeeds, DrawKeyTest,
    ::testing::Values(DrawCase{5489, "10110"},
                      DrawCase{5489, "1011011010010011111101111001100000111111110010111011100010001100"},
                      DrawCase{0, "11111111011000101000111010110001"},
                      DrawCase{1, "01110001000000010111001100100111"},
                      DrawCase{1734230000, "0100001110011000101010101011100010100000"},
                      DrawCase{0xFFFFFFFFU, "00111111001111011011110100001010"}));

TEST(DrawKey, RunsOnPastTheGeneratorsStateRefill) {
    // MT19937 regenerates its 624-word state after 624 outputs; characters 620..639 and 1240..1259
    // straddle the first and second refill.
    std::mt19937 generator(5489);
    const std::string key = DrawKey(1300, generator);
    ASSERT_EQ(key.size(), 1300U);
    EXPECT_EQ(key.substr(620, 20), "10111011100000110100");
    EXPECT_EQ(key.substr(1240, 20), "11110011011011101011");
    EXPECT_EQ(key.find_first_not_of("01"), std::string::npos);
}

TEST(DrawKey, GivesAnEmptyKeyForNoPositiveLengthAndDrawsNothing) {
    for (const std::int32_t length : {0, -1, -6, INT32_MIN}) {
        std::mt19937 generator;
        EXPECT_EQ(DrawKey(length, generator), "") << length;
        EXPECT_EQ(generator(), 3499211612U) << "the generator moved for length " << length;
    }
}

TEST(DrawKey, DoesNotSeedSoConsecutiveDrawsContinueOneSequence) {
    std::mt19937 generator;
    const std::string first = DrawKey(3, generator);
    const std::string second = DrawKey(61, generator);
    EXPECT_EQ(first + second, "1011011010010011111101111001100000111111110010111011100010001100");
}

TEST(ProgramGenerator, StartsFromTheDefaultSeedInAFreshProcess) {
    // Other tests in this binary may draw from the shared generator, so its first state is looked at
    // in a re-executed copy of the program that runs only this test.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        std::_Exit(ProgramGenerator() == std::mt19937{} && DrawKey(5, ProgramGenerator()) == "10110" ? 0 : 1),
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(ProgramGenerator, IsOneGeneratorSharedByEveryCaller) {
    EXPECT_EQ(&ProgramGenerator(), &ProgramGenerator());
    ProgramGenerator().seed(5489);
    EXPECT_EQ(DrawKey(3, ProgramGenerator()), "101");
    EXPECT_EQ(DrawKey(2, ProgramGenerator()), "10");
}

TEST(ClockSeed, IsTheLow32BitsOfTheTimeInSeconds) {
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint32_t seed = ClockSeed();
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    // The second may tick over between the calls.
    EXPECT_TRUE(seed == static_cast<std::uint32_t>(before) || seed == static_cast<std::uint32_t>(after))
        << seed << " not in [" << before << ", " << after << "]";
}

// The characters DrawKey takes from words skip + 1 .. skip + count of a generator seeded with `seed`,
// read straight from std::mt19937.
std::string TopBits(std::uint32_t seed, unsigned long long skip, std::size_t count) {
    std::mt19937 generator(seed);
    generator.discard(skip);
    std::string bits;
    for (std::size_t i = 0; i < count; ++i) bits += (generator() & 0x80000000U) != 0 ? '1' : '0';
    return bits;
}

TEST(DrawRunKey, DependsOnlyOnTheSeed) {
    std::mt19937 fresh;
    std::mt19937 used(99);
    used.discard(1000);
    for (const std::uint32_t seed : {0U, 1U, 5489U, 1734230000U, 0xFFFFFFFFU}) {
        const std::string key = DrawRunKey(40, seed, fresh);
        EXPECT_EQ(DrawRunKey(40, seed, used), key) << seed;
        EXPECT_EQ(key, TopBits(seed, 0, 40)) << seed;
    }
}

TEST(DrawRunKey, AlwaysHasAOneBeforeTheLastCharacterAndKeepsAFirstDrawThatHasOne) {
    std::mt19937 generator;
    for (std::int32_t length = 2; length <= 8; ++length) {
        for (std::uint32_t seed = 0; seed < 2000; ++seed) {
            const std::string key = DrawRunKey(length, seed, generator);
            ASSERT_EQ(key.size(), static_cast<std::size_t>(length)) << seed;
            ASSERT_EQ(key.find_first_not_of("01"), std::string::npos) << seed;
            // For a length of 2 this means the key starts with "1".
            ASSERT_LT(key.find('1'), key.size() - 1) << "length " << length << ", seed " << seed;
            const std::string first_draw = TopBits(seed, 0, key.size());
            if (first_draw.find('1') < key.size() - 1) {
                ASSERT_EQ(key, first_draw) << seed;
            }
        }
    }
}

TEST(DrawRunKey, DrawsAgainFromTheSameGeneratorWhenTheFirstDrawChangesNothing) {
    // First draws with no "1" before their last character, a "1" in the last place included: for each,
    // a seed whose first draw is exactly that and whose second draw is usable.
    for (const std::string first_draw : {"00", "01", "000", "001", "0001"}) {
        const std::size_t length = first_draw.size();
        std::uint32_t seed = 0;
        while (TopBits(seed, 0, length) != first_draw ||
               TopBits(seed, length, length - 1).find('1') == std::string::npos) {
            ++seed;
        }
        std::mt19937 generator;
        EXPECT_EQ(DrawRunKey(static_cast<std::int32_t>(length), seed, generator),
                  TopBits(seed, length, length))
            << first_draw << ", seed " << seed;
        // The generator went on from the rejected draw, not from a fresh seed.
        std::mt19937 reference(seed);
        reference.discard(2 * length);
        EXPECT_EQ(generator(), reference()) << first_draw;
    }
}

TEST(DrawRunKey, RefusesALengthOfOneWhoseOnlyCharacterIsNeverUsed) {
    std::mt19937 generator;
    // Seed 1 draws "0" and seed 0 "1": neither would change a file.
    ASSERT_EQ(TopBits(1, 0, 1), "0");
    ASSERT_EQ(TopBits(0, 0, 1), "1");
    for (std::uint32_t seed = 0; seed < 50; ++seed)
        EXPECT_THROW(DrawRunKey(1, seed, generator), RunFailed) << seed;
}

TEST(DrawRunKey, RefusesKeysLongerThanAnEntryHolds) {
    std::mt19937 generator;
    EXPECT_EQ(DrawRunKey(kLongestKey, 7, generator).size(), 65535U);
    for (const std::int32_t length : {kLongestKey + 1, 100000, INT32_MAX}) {
        EXPECT_THROW(DrawRunKey(length, 7, generator), RunFailed) << length;
    }
}

TEST(DrawRunKey, GivesAnEmptyKeyForNoPositiveLength) {
    std::mt19937 generator;
    for (const std::int32_t length : {0, -1, -65536, INT32_MIN})
        EXPECT_EQ(DrawRunKey(length, 7, generator), "") << length;
}

}  // namespace
}  // namespace tarvelin::testing
