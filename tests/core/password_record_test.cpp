// The password check behind every gate: DigestText is MD5 in lower-case hex, pinned to md5sum's digests;
// CheckPassword compares the first line less its three filler bytes with it byte for byte, reading only a
// short head of the file whatever its length; and a password record that is missing, a folder, a FIFO, a
// device or unreadable is an error rather than a match or a hang, with no descriptor left open. Records
// written by earlier versions must keep opening, and a wrong reading would lock a user out or let anyone
// in. fuzz/password_check_fuzz.cpp checks the same record rule on random files.

#include "core/password/password_record.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "core/io/run_failed.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

using namespace std::string_literals;

// Digests from md5sum, not from the code under test.
const std::string kDigest1234 = "81dc9bdb52d04dc20036dbd8313ed055";
const std::string kDigestOfNothing = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kDigestOfParolUtf8 = "e242f36f4f95f12966da8fa2efd59992";  // "пароль"
const std::string kRecord1234 = kDigest1234 + "abc";

// What the process has read so far, by the kernel's count; the cost of a check is told by this rather
// than by the clock, which says more about the machine's load than about the check.
std::uint64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") return value;
    }
    throw std::runtime_error("no rchar in /proc/self/io");
}

// Pages this thread has touched for the first time so far. A file mapped into memory is read without a
// read call, so rchar alone would miss a check that maps the whole file and walks it.
std::uint64_t PagesTouchedSoFar() {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) throw std::runtime_error("getrusage failed");
    return static_cast<std::uint64_t>(usage.ru_minflt + usage.ru_majflt);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct DigestCase {
    std::string password;
    std::string digest;
};

class DigestTextTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestTextTest, IsTheMd5OfThePasswordBytesInLowerCaseHex) {
    EXPECT_EQ(DigestText(GetParam().password), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(KnownDigests, DigestTextTest,
                         ::testing::Values(DigestCase{"", kDigestOfNothing},
                                           DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                           DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                                           DigestCase{"1234", kDigest1234},
                                           DigestCase{"пароль", kDigestOfParolUtf8},
                                           DigestCase{"a\0b"s, "70350f6027bce3713f6b76473084309b"}));

struct RecordCase {
    const char* name;
    std::string bytes;
    std::string password;
    PasswordCheck expected;
    // When set, the file is lengthened to this size with NUL bytes (sparse, so it costs no disk).
    std::uint64_t grow_to = 0;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class CheckPasswordRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CheckPasswordRecordTest, ComparesTheFirstLineLessItsFillerByteForByte) {
    const RecordCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("md5");
    WriteText(path, c.bytes);
    if (c.grow_to != 0) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.grow_to)), 0);
    }

    const int descriptors = OpenDescriptorCount();
    const std::uint64_t read_before = BytesReadSoFar();
    const std::uint64_t touched_before = PagesTouchedSoFar();
    const PasswordCheck result = CheckPassword(c.password, path);
    const std::uint64_t read = BytesReadSoFar() - read_before;
    const std::uint64_t touched = PagesTouchedSoFar() - touched_before;

    EXPECT_EQ(result, c.expected);
    // Only the first 36 bytes can decide, so however long the line a check is one small read, and it
    // touches a few pages of memory, not the file's 25,600 (bench_answers times the check).
    EXPECT_LT(read, 4096U) << "bytes read";
    EXPECT_LT(touched, 64U) << "pages touched";
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor was left open";
}

constexpr auto kMatch = PasswordCheck::kMatch;
constexpr auto kNoMatch = PasswordCheck::kNoMatch;

INSTANTIATE_TEST_SUITE_P(
    Records, CheckPasswordRecordTest,
    ::testing::Values(
        RecordCase{"RecordWithoutLineEnd", kRecord1234, "1234", kMatch},
        RecordCase{"EndedByLf", kRecord1234 + "\n", "1234", kMatch},
        RecordCase{"EndedByCrLf", kRecord1234 + "\r\n", "1234", kMatch},
        RecordCase{"EndedByCrAlone", kRecord1234 + "\rrest", "1234", kMatch},
        RecordCase{"FurtherLinesIgnored", kRecord1234 + "\n" + kDigestOfNothing + "abc\nmore\n", "1234",
                   kMatch},
        RecordCase{"SecondLineNeverCounts", kRecord1234 + "\n" + kDigestOfNothing + "abc", "", kNoMatch},
        RecordCase{"FillerDigits", kDigest1234 + "907", "1234", kMatch},
        RecordCase{"FillerBlanks", kDigest1234 + "   ", "1234", kMatch},
        RecordCase{"FillerCapitals", kDigest1234 + "QZX", "1234", kMatch},
        RecordCase{"FillerOfNulBytes", kDigest1234 + "\0\0\0"s, "1234", kMatch},
        RecordCase{"FillerWithByte26",
                   kDigest1234 + "a\x1A"
                                 "b",
                   "1234", kMatch},
        // NUL and 26 are ordinary bytes: the line runs on past them, so it is too long to match.
        RecordCase{"NulAfterRecordDoesNotEndTheLine", kRecord1234 + "\0\n"s, "1234", kNoMatch},
        RecordCase{"Byte26AfterRecordDoesNotEndTheLine", kRecord1234 + "\x1A\n", "1234", kNoMatch},
        RecordCase{"NulReplacingDigestCharacters", "\0\0"s + kDigest1234.substr(2) + "abc", "1234", kNoMatch},
        RecordCase{"DigestAloneLosesItsLastThreeDigits", kDigest1234, "1234", kNoMatch},
        RecordCase{"DigestAloneWithLf", kDigest1234 + "\n", "1234", kNoMatch},
        RecordCase{"OneFillerByteShort", kDigest1234 + "ab", "1234", kNoMatch},
        RecordCase{"OneFillerByteOver", kDigest1234 + "abcd", "1234", kNoMatch},
        RecordCase{"LeadingBlank", " " + kDigest1234 + "ab", "1234", kNoMatch},
        RecordCase{"CapitalHexDigits", Upper(kDigest1234) + "abc", "1234", kNoMatch},
        RecordCase{"LineEndInsideTheDigest",
                   kDigest1234.substr(0, 16) + "\n" + kDigest1234.substr(16) + "abc", "1234", kNoMatch},
        RecordCase{"RecordOnlyOnSecondLine", "\n" + kRecord1234, "1234", kNoMatch},
        RecordCase{"EmptyFile", "", "1234", kNoMatch}, RecordCase{"EmptyFileEmptyPassword", "", "", kNoMatch},
        RecordCase{"FewerThanThreeBytes", "ab", "", kNoMatch},
        RecordCase{"TrailingBlankInPassword", kRecord1234, "1234 ", kNoMatch},
        RecordCase{"EmptyPassword", kDigestOfNothing + "abc", "", kMatch},
        RecordCase{"EmptyPasswordAgainstAnother", kRecord1234, "", kNoMatch},
        RecordCase{"CyrillicPasswordAsUtf8", kDigestOfParolUtf8 + "xyz\n", "пароль", kMatch},
        RecordCase{"CyrillicPasswordInAnotherEncoding", kDigestOfParolUtf8 + "xyz\n",
                   "\xEF\xE0\xF0\xEE\xEB\xFC", kNoMatch},  // "пароль" in CP1251
        RecordCase{"HundredMegabyteFirstLine", kRecord1234, "1234", kNoMatch, 100U << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// How the check in a child ended; the child holds no capability to read past a file's mode.
enum Ending : int {
    kEndedMatch,
    kEndedNoMatch,
    kEndedFailedAsExpected,
    kEndedFailedOtherwise,
    kEndedLeaking
};

struct FileKindCase {
    const char* name;
    // Sets up the password record in the folder and returns its path.
    std::string (*make)(const TempDir& dir);
    Ending ending;
    // The system error whose message RunFailed must carry; 0 when any message will do.
    int error = 0;
};

void PrintTo(const FileKindCase& c, std::ostream* os) { *os << c.name; }

class CheckPasswordFileKindTest : public ::testing::TestWithParam<FileKindCase> {};

TEST_P(CheckPasswordFileKindTest, FollowsLinksAndRefusesWhatIsNotAReadableRegularFile) {
    const FileKindCase& c = GetParam();
    TempDir dir;
    const std::string path = c.make(dir);
    const auto end = RunInChild(
        [&] {
            const int descriptors = OpenDescriptorCount();
            int ending = kEndedMatch;
            try {
                ending = CheckPassword("1234", path) == PasswordCheck::kMatch ? kEndedMatch : kEndedNoMatch;
            } catch (const RunFailed& e) {
                ending = c.error == 0 || std::string(e.what()) == g_strerror(c.error) ? kEndedFailedAsExpected
                                                                                      : kEndedFailedOtherwise;
            }
            return OpenDescriptorCount() == descriptors ? ending : kEndedLeaking;
        },
        Capabilities::kDropFileAccess);
    EXPECT_TRUE(end.Exited(c.ending))
        << Describe(end) << "; endings: 0 match, 1 no match, 2 failed "
        << "as expected, 3 failed with another message, 4 left a descriptor open";
}

std::string WithRecord(const std::string& path) {
    WriteText(path, kRecord1234);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    FileKinds, CheckPasswordFileKindTest,
    ::testing::Values(
        FileKindCase{"Missing", [](const TempDir& dir) { return dir.File("md5"); }, kEndedFailedAsExpected,
                     ENOENT},
        FileKindCase{"Directory", [](const TempDir& dir) { return MakeFolder(dir.File("md5")); },
                     kEndedFailedAsExpected},
        FileKindCase{"FifoWithoutWriter", [](const TempDir& dir) { return MakeFifo(dir.File("md5")); },
                     kEndedFailedAsExpected},
        FileKindCase{"SymlinkToDevice",
                     [](const TempDir& dir) { return MakeSymlink("/dev/zero", dir.File("md5")); },
                     kEndedFailedAsExpected},
        FileKindCase{
            "SymlinkToRecord",
            [](const TempDir& dir) { return MakeSymlink(WithRecord(dir.File("record")), dir.File("md5")); },
            kEndedMatch},
        FileKindCase{"DanglingSymlink",
                     [](const TempDir& dir) { return MakeSymlink(dir.File("nowhere"), dir.File("md5")); },
                     kEndedFailedAsExpected, ENOENT},
        FileKindCase{"Unreadable", [](const TempDir& dir) { return SetMode(WithRecord(dir.File("md5")), 0); },
                     kEndedFailedAsExpected, EACCES},
        FileKindCase{"InUnsearchableFolder",
                     [](const TempDir& dir) {
                         WithRecord(MakeFolder(dir.File("locked")) + "/md5");
                         SetMode(dir.File("locked"), 0);
                         return dir.File("locked/md5");
                     },
                     kEndedFailedAsExpected, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelin::testing
