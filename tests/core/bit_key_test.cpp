// BitKeyMask, the transform every run applies, to the bit: the worked position table for a six-character
// key, the rule's corners (one character or no "1" consulted changes nothing, the last character is never
// consulted, two characters invert every other bit, eight make one mask byte, the mask repeats every
// L / gcd(L, 8) bytes), and the bit-by-bit reference of bit_reference.h for keys of every short length,
// long keys and keys of other characters, in pieces cut anywhere and at 64-bit offsets. Files encrypted
// under a key must decrypt under it in every later version, so nothing here may drift.

#include "core/cipher/bit_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bit_reference.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

std::vector<std::uint8_t> Applied(std::vector<std::uint8_t> data, std::string_view key,
                                  std::uint64_t offset = 0) {
    BitKeyMask(key).Apply(data, offset);
    return data;
}

// Every byte value, three times over, so that each value meets several mask phases.
std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> data(3 * 256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    return data;
}

TEST(BitKeyMask, FollowsTheWorkedPositionTableForSixCharacters) {
    // Key position of each bit of the first three bytes, 0 where no position applies.
    constexpr std::array<std::array<int, 8>, 3> kTable = {{
        {2, 3, 4, 5, 0, 1, 2, 3},
        {4, 5, 0, 1, 2, 3, 4, 5},
        {0, 1, 2, 3, 4, 5, 0, 1},
    }};
    // With a single "1" at position q, a zero byte shows exactly the bits that consult q.
    for (int q = 1; q <= 6; ++q) {
        std::string key(6, '0');
        key[q - 1] = '1';
        const std::vector<std::uint8_t> zeros(3, 0);
        const auto masked = Applied(zeros, key);
        const auto reference = ReferenceTransform(zeros, key);
        for (int byte = 0; byte < 3; ++byte) {
            for (int bit = 1; bit <= 8; ++bit) {
                const bool inverted = ((masked[byte] >> (8 - bit)) & 1) != 0;
                EXPECT_EQ(inverted, kTable[byte][bit - 1] == q)
                    << "byte " << byte + 1 << " bit " << bit << " q " << q;
                EXPECT_EQ(((reference[byte] >> (8 - bit)) & 1) != 0, kTable[byte][bit - 1] == q)
                    << "reference, byte " << byte + 1 << " bit " << bit << " q " << q;
            }
        }
    }
}

TEST(BitKeyMask, LeavesDataAloneForOneCharacterOrNoOne) {
    const auto data = AllByteValues();
    for (const std::string& key : std::vector<std::string>{
             "1", "0", "a", "ю" /* one two-byte letter: L = 2, no "1" */, "01", "0000001", "000000",
             "0000000", "00000000", std::string(200, '0'), "0 a\t2"}) {
        EXPECT_EQ(Applied(data, key), data) << '"' << key << '"';
    }
}

TEST(BitKeyMask, WithTwoCharactersInvertsTheEvenBitsByTheFirstOnly) {
    const auto data = AllByteValues();
    // The second character is never consulted, whatever it is; here also half of a UTF-8 letter.
    for (const std::string& key : std::vector<std::string>{"10", "11", "1a", {'1', '\xd1'}}) {
        auto expected = data;
        for (auto& byte : expected) byte ^= 0x55;
        EXPECT_EQ(Applied(data, key), expected) << '"' << key << '"';
    }
}

TEST(BitKeyMask, WithEightCharactersUsesOneMaskByte) {
    // Bit j of a byte (1 = top) consults position j + 1 for j = 1..6, none for j = 7, position 1 for j = 8.
    struct Case {
        const char* key;
        std::uint8_t mask;
    };
    for (const Case c :
         {Case{"10110111", 0x6D}, Case{"11111111", 0xFD}, Case{"01111111", 0xFC}, Case{"10000000", 0x01},
          Case{"00000001", 0x00}, Case{"00000010", 0x04}, Case{"00000100", 0x08}}) {
        const auto data = AllByteValues();
        auto expected = data;
        for (auto& byte : expected) byte ^= c.mask;
        EXPECT_EQ(Applied(data, c.key), expected) << c.key;
        EXPECT_EQ(BitKeyMask(c.key).Period(), 1U);
    }
}

TEST(BitKeyMask, RepeatsEveryLengthOverGcdWithEightBytes) {
    struct Case {
        std::size_t length;
        std::size_t period;
    };
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{4, 1}, Case{6, 3}, Case{7, 7}, Case{8, 1},
                         Case{12, 3}, Case{16, 2}, Case{24, 3}, Case{200, 25}, Case{4099, 4099}}) {
        const BitKeyMask mask(std::string(c.length, '1'));
        EXPECT_TRUE(mask.Usable());
        EXPECT_EQ(mask.Period(), c.period) << "L = " << c.length;
    }
}

TEST(BitKeyMask, IsNotUsableWithAnEmptyKey) {
    const BitKeyMask mask("");
    EXPECT_FALSE(mask.Usable());
    EXPECT_EQ(mask.Period(), 0U);
    std::vector<std::uint8_t> nothing;
    EXPECT_NO_THROW(mask.Apply(nothing, 0));
    std::vector<std::uint8_t> data(3, 0x5A);
    EXPECT_THROW(mask.Apply(data, 0), std::logic_error);
}

TEST(BitKeyMask, IgnoresTheLastCharacterAndEveryCharacterOtherThanOne) {
    struct Pair {
        std::string a;
        std::string b;
    };
    const auto data = RandomBytes(999, 11);
    for (const Pair& p : {Pair{"110100", "110101"}, Pair{"1a0 01", "100001"}, Pair{"1\t1к", "10101"},
                          Pair{"0111", {'\xff', '1', '1', '1'}}}) {
        ASSERT_EQ(p.a.size(), p.b.size());
        EXPECT_EQ(Applied(data, p.a), Applied(data, p.b)) << '"' << p.a << "\" vs \"" << p.b << '"';
    }
    // Sanity: the same data under a key that differs in a consulted position does change.
    EXPECT_NE(Applied(data, "110100"), Applied(data, "010100"));
}

// Keys of every short length, a long one, and keys with characters other than "0"/"1": typed keys
// may hold anything, multibyte UTF-8 letters count as several positions.
std::vector<std::string> ReferenceKeys() {
    std::vector<std::string> keys;
    for (std::size_t length = 1; length <= 17; ++length) keys.push_back(RandomBitKey(length, 100 + length));
    keys.push_back(RandomBitKey(200, 300));
    keys.push_back(RandomBitKey(4099, 301));
    keys.push_back(std::string(13, '1'));
    keys.push_back("1a1 2\t10x1");
    keys.push_back("ключ101");
    keys.push_back("1€1🔑11");
    keys.push_back(std::string{'1', '\0', '1', '1', '\0', '1'});
    return keys;
}

class BitKeyMaskAgainstReference : public ::testing::TestWithParam<std::string> {};

TEST_P(BitKeyMaskAgainstReference, MatchesTheBitByBitRule) {
    const std::string& key = GetParam();
    const BitKeyMask mask(key);
    const auto data = RandomBytes(3 * mask.Period() + 1001, key.size());
    const auto expected = ReferenceTransform(data, key);

    auto whole = data;
    mask.Apply(whole, 0);
    EXPECT_EQ(whole, expected);

    // The counter runs on across pieces: cuts at arbitrary places, most not on a period border.
    std::mt19937_64 cuts(key.size() * 7 + 1);
    auto pieces = data;
    std::size_t start = 0;
    while (start < pieces.size()) {
        const std::size_t size = std::min<std::size_t>(1 + cuts() % 97, pieces.size() - start);
        mask.Apply(std::span(pieces).subspan(start, size), start);
        start += size;
    }
    EXPECT_EQ(pieces, expected);
}

TEST_P(BitKeyMaskAgainstReference, CountsBitsWithSixtyFourBitsAtAnyOffset) {
    const std::string& key = GetParam();
    const auto data = RandomBytes(517, key.size() + 1000);
    for (const std::uint64_t offset :
         {std::uint64_t{1}, std::uint64_t{12345}, (std::uint64_t{1} << 28) - 1, std::uint64_t{1} << 32,
          (std::uint64_t{1} << 40) + 3, (std::uint64_t{1} << 60) - 7}) {
        EXPECT_EQ(Applied(data, key, offset), ReferenceTransform(data, key, offset)) << "offset " << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, BitKeyMaskAgainstReference, ::testing::ValuesIn(ReferenceKeys()));

class BitKeyMaskAcrossChunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BitKeyMaskAcrossChunks, MatchesTheRuleOverMoreThanOneChunk) {
    const std::string key = RandomBitKey(GetParam(), 500 + GetParam());
    const BitKeyMask mask(key);
    const auto data = RandomBytes(2 * kChunkSize + 4097, GetParam());
    const auto expected = ReferenceTransform(data, key);

    auto whole = data;
    mask.Apply(whole, 0);
    EXPECT_EQ(whole, expected);

    // Pieces longer than a chunk, at offsets that are not multiples of the period.
    const std::size_t first = kChunkSize + 12345;
    auto split = data;
    mask.Apply(std::span(split).first(first), 0);
    mask.Apply(std::span(split).subspan(first), first);
    EXPECT_EQ(split, expected);

    const std::size_t late = 2 * kChunkSize - 3;
    auto tail = std::vector<std::uint8_t>(data.begin() + late, data.end());
    mask.Apply(tail, late);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.begin() + late));
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, BitKeyMaskAcrossChunks, ::testing::Values(6, 7, 8, 13, 200, 4099));

TEST(BitKeyMask, UndoesItself) {
    const std::string key = RandomBitKey(37, 9);
    const auto data = RandomBytes(kChunkSize + 77, 9);
    const auto once = Applied(data, key, 5);
    EXPECT_NE(once, data);
    EXPECT_EQ(Applied(once, key, 5), data);
}

}  // namespace
}  // namespace tarvelin::testing
