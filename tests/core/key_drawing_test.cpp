// Drawing keys: DrawKey takes the top bit of each word of MT19937, pinned to words computed with a
// separate implementation; the program's one generator starts from the default seed and is shared (the
// password change's filler letters come from it); and DrawRunKey draws keys from the system's random
// source, draws again while the key would leave the file unchanged, and refuses a length of one and
// lengths too large to show.

#include "core/cipher/key_drawing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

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

// A random source that hands out the given bytes in turn, then repeats them.
RandomBytes Replaying(std::vector<std::uint8_t> bytes, std::size_t* draws = nullptr) {
    auto next = std::make_shared<std::size_t>(0);
    return [bytes = std::move(bytes), next, draws](std::span<std::uint8_t> out) {
        if (draws) ++*draws;
        for (std::uint8_t& byte : out) byte = bytes[(*next)++ % bytes.size()];
    };
}

TEST(DrawRunKey, TakesTheLowBitOfEachRandomByte) {
    EXPECT_EQ(DrawRunKey(6, Replaying({0x01, 0xFE, 0x03, 0x80, 0x7F, 0x00})), "101010");
}

TEST(DrawRunKey, DrawsAgainWhileTheKeyWouldChangeNothing) {
    // First draws with no "1" before their last character, a "1" in the last place included.
    for (const std::vector<std::uint8_t>& first : {std::vector<std::uint8_t>{0, 0}, {0, 1}, {0, 0, 1}}) {
        std::vector<std::uint8_t> bytes = first;
        bytes.insert(bytes.end(), {1, 0, 0});
        std::size_t draws = 0;
        const std::string key = DrawRunKey(static_cast<std::int32_t>(first.size()), Replaying(bytes, &draws));
        EXPECT_EQ(draws, 2u);
        EXPECT_LT(key.find('1'), key.size() - 1) << key;
    }
}

// Keys come from the system's random source: two keys drawn in the same second differ, and every key has
// a working "1".
TEST(DrawRunKey, KeysFromTheSystemAreUnpredictableAndAlwaysWork) {
    EXPECT_NE(DrawRunKey(128), DrawRunKey(128));
    for (std::int32_t length = 2; length <= 8; ++length) {
        for (int i = 0; i < 200; ++i) {
            const std::string key = DrawRunKey(length);
            ASSERT_EQ(key.size(), static_cast<std::size_t>(length));
            ASSERT_EQ(key.find_first_not_of("01"), std::string::npos) << key;
            ASSERT_LT(key.find('1'), key.size() - 1) << key;
        }
    }
}

TEST(DrawRunKey, RefusesALengthOfOneAndKeysLongerThanAnEntryHolds) {
    EXPECT_EQ(DrawRunKey(kLongestKey).size(), 65535U);
    for (const std::int32_t length : {1, kLongestKey + 1, 100000, INT32_MAX}) {
        try {
            DrawRunKey(length);
            ADD_FAILURE() << length;
        } catch (const RunFailed& e) {
            EXPECT_EQ(e.Kind(), FailureKind::kKeyLength) << length;
        }
    }
}

TEST(DrawRunKey, GivesAnEmptyKeyForNoPositiveLength) {
    for (const std::int32_t length : {0, -1, -65536, INT32_MIN}) EXPECT_EQ(DrawRunKey(length), "") << length;
}

}  // namespace
}  // namespace tarvelin::testing
