// KeyLengthFromText, the reader of the key-length field: the usual forms, base marks after the sign ($, x,
// 0x, % and &), the 32-bit range counted on the magnitude, the 255-byte limit on the whole text, and 0 for
// anything that is not exactly one number. The screens take 0 as "no key", so a wrong reading draws a key
// of a length the user did not ask for. fuzz/key_length_fuzz.cpp checks the same rules on random text.

#include "core/cipher/key_length.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarvelin::testing {
namespace {

struct KeyLengthCase {
    std::string text;
    std::int32_t expected;
};

void PrintTo(const KeyLengthCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> " << c.expected; }

class KeyLengthFromTextTest : public ::testing::TestWithParam<KeyLengthCase> {};

TEST_P(KeyLengthFromTextTest, ReadsTheWholeText) {
    EXPECT_EQ(KeyLengthFromText(GetParam().text), GetParam().expected);
}

const KeyLengthCase kCases[] = {
    // The field's usual forms.
    {"6", 6},
    {" 6", 6},
    {"+6", 6},
    {"06", 6},
    {"$6", 6},
    {"-6", -6},
    {"\t7", 7},
    {" \t \t12", 12},
    {"200", 200},
    {"0", 0},
    {"00", 0},
    {"-0", 0},
    {"000000000000000000000000000000000000000042", 42},
    // Base marks, after the sign only.
    {"0x1F", 31},
    {"0X1f", 31},
    {"x1F", 31},
    {"X10", 16},
    {"$C8", 200},
    {"$c8", 200},
    {"-$10", -16},
    {"+0x10", 16},
    {"$00ff", 255},
    {"%101", 5},
    {"-%11", -3},
    {"&17", 15},
    {"&0", 0},
    // Not one number.
    {"", 0},
    {" ", 0},
    {"\t", 0},
    {"6 ", 0},
    {"6\t", 0},
    {"6a", 0},
    {"abc", 0},
    {"-", 0},
    {"+", 0},
    {"+-6", 0},
    {"-+6", 0},
    {"--6", 0},
    {"- 6", 0},
    {"6-", 0},
    {"1.5", 0},
    {"1e3", 0},
    {"$", 0},
    {"x", 0},
    {"0x", 0},
    {"0X", 0},
    {"-$", 0},
    {"%", 0},
    {"&", 0},
    {"$-5", 0},
    {"$$5", 0},
    {"00x10", 0},
    {"$0x10", 0},
    {"0b101", 0},
    {"%102", 0},
    {"&8", 0},
    {"$G", 0},
    {"1A", 0},
    {"\n6", 0},
    {"\xd9\xa6", 0},  // ARABIC-INDIC DIGIT SIX: a digit to some locales, not to the field
    {std::string("6\0", 2), 0},
    {std::string("\0"
                 "6",
                 2),
     0},
    // The 32-bit signed range, counted on the magnitude.
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"2147483648", 0},
    {"-2147483649", 0},
    {"99999999999", 0},
    {"18446744073709551617", 0},
    {"$7FFFFFFF", 2147483647},
    {"-$80000000", -2147483647 - 1},
    {"$80000000", 0},
    {"$FFFFFFFF", 0},
    {"-$FFFFFFFF", 0},
    {"$100000000", 0},
    {"&17777777777", 2147483647},
    {"&20000000000", 0},
    {"%1111111111111111111111111111111", 2147483647},
    {"%10000000000000000000000000000000", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, KeyLengthFromTextTest, ::testing::ValuesIn(kCases));

TEST(KeyLengthFromText, CountsTheWholeTextAgainstTheLimitOf255Bytes) {
    EXPECT_EQ(KeyLengthFromText(std::string(254, ' ') + "6"), 6);
    EXPECT_EQ(KeyLengthFromText(std::string(255, ' ') + "6"), 0);
    EXPECT_EQ(KeyLengthFromText(std::string(254, '0') + "7"), 7);
    EXPECT_EQ(KeyLengthFromText(std::string(255, '0') + "7"), 0);
    EXPECT_EQ(KeyLengthFromText(std::string(1000, '9')), 0);
}

}  // namespace
}  // namespace tarvelin::testing
