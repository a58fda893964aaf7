// BitKeyPass, the file pass behind the encrypt-file and decrypt-file screens and every archive member:
// its output is the bit-by-bit rule of bit_reference.h with the counter running on across chunk borders,
// the same pass with the same key gives the source back, it asks before every chunk, and a stop, a full
// disk, a read error or a file-size limit leaves a destination that is an exact start of the full result,
// as the program promises its users.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"
#include "support/bit_reference.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

bool IsPrefixOf(const std::vector<std::uint8_t>& prefix, const std::vector<std::uint8_t>& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

class BitKeyPassTest : public ::testing::Test {
protected:
    // Runs one pass from file `source` into a new file `destination`, as a screen does.
    std::uint64_t Pass(const std::string& source, const std::string& destination, std::string_view key,
                       const BeforeChunk& before_chunk = kGoOn) {
        FileDescriptor in = OpenForReading(dir_.File(source));
        FileDescriptor out = CreateForWriting(dir_.File(destination));
        const std::uint64_t written = BitKeyPass(in.Get(), out.Get(), BitKeyMask(key), before_chunk);
        out.Close();
        return written;
    }

    std::vector<std::uint8_t> Put(const std::string& name, std::vector<std::uint8_t> bytes) {
        WriteWholeFile(dir_.File(name), bytes);
        return bytes;
    }

    std::vector<std::uint8_t> Get(const std::string& name) { return ReadWholeFile(dir_.File(name)); }

    TempDir dir_;
};

TEST_F(BitKeyPassTest, EncryptsAFileOfSeveralChunksByTheRuleAndDecryptsItBack) {
    // Three whole chunks and a piece: the counter must run on across every chunk border.
    for (const std::string& key : {RandomBitKey(6, 1), RandomBitKey(7, 2), RandomBitKey(200, 3)}) {
        SCOPED_TRACE("L = " + std::to_string(key.size()));
        const auto plain = Put("plain", RandomBytes(3 * kChunkSize + 1234, key.size()));
        EXPECT_EQ(Pass("plain", "secret", key), plain.size());
        EXPECT_EQ(Get("secret"), ReferenceTransform(plain, key));

        EXPECT_EQ(Pass("secret", "back", key), plain.size());
        EXPECT_EQ(Get("back"), plain);
    }
}

TEST_F(BitKeyPassTest, DecryptsWithAKeyThatDiffersOnlyWhereNoBitLooks) {
    const std::string key = "1101101";
    const auto plain = Put("plain", RandomBytes(10000, 4));
    Pass("plain", "secret", key);
    Pass("secret", "back", "11a11 \xd1");  // other non-"1" characters, another last byte
    EXPECT_EQ(Get("back"), plain);
    Pass("secret", "wrong", key + " ");  // one byte longer: another L, same length of output
    EXPECT_EQ(Get("wrong").size(), plain.size());
    EXPECT_NE(Get("wrong"), plain);
}

TEST_F(BitKeyPassTest, AsksBeforeEveryChunkWithTheBytesDone) {
    const auto plain = Put("plain", RandomBytes(2 * kChunkSize + 5, 5));
    std::vector<std::uint64_t> asked;
    const auto written = Pass("plain", "secret", "101", [&](std::uint64_t done) {
        asked.push_back(done);
        return true;
    });
    EXPECT_EQ(written, plain.size());
    // Not after the last byte: a pass whose last byte is written is complete, whatever Stop says then.
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, kChunkSize, 2 * kChunkSize}));
}

TEST_F(BitKeyPassTest, StartsTheCounterAfreshAtTheDestinationsCurrentEnd) {
    // The archive writer appends members to an open file; each member is encrypted from byte 0.
    const std::string key = RandomBitKey(11, 6);
    const auto first = Put("first", RandomBytes(1000, 7));
    const auto second = Put("second", RandomBytes(3001, 8));
    FileDescriptor out = CreateForWriting(dir_.File("archive"));
    for (const char* member : {"first", "second"}) {
        FileDescriptor in = OpenForReading(dir_.File(member));
        BitKeyPass(in.Get(), out.Get(), BitKeyMask(key), kGoOn);
    }
    out.Close();
    auto expected = ReferenceTransform(first, key);
    const auto second_expected = ReferenceTransform(second, key);
    expected.insert(expected.end(), second_expected.begin(), second_expected.end());
    EXPECT_EQ(Get("archive"), expected);
}

TEST_F(BitKeyPassTest, MakesAnEmptyFileFromAnEmptySourceEvenWithoutAKey) {
    Put("empty", {});
    for (const std::string key : {"", "101101"}) {
        std::vector<std::uint64_t> asked;
        EXPECT_EQ(Pass("empty", "out", key,
                       [&](std::uint64_t done) {
                           asked.push_back(done);
                           return true;
                       }),
                  0U);
        EXPECT_TRUE(Get("out").empty());
        EXPECT_TRUE(asked.empty()) << "asked though no byte was to come";
    }
}

TEST_F(BitKeyPassTest, FailsWithoutAKeyBeforeWritingAnything) {
    Put("plain", RandomBytes(100, 9));
    EXPECT_NE(FailureMessage([&] { Pass("plain", "out", ""); }), "");
    EXPECT_TRUE(Get("out").empty());
}

struct StopCase {
    std::uint64_t stop_at;  // the `done` value at which the answer turns false
    std::size_t chunks_kept;
};

class BitKeyPassStopTest : public BitKeyPassTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BitKeyPassStopTest, LeavesTheChunksWrittenBeforeTheStop) {
    const std::string key = RandomBitKey(9, 10);
    const auto plain = Put("plain", RandomBytes(3 * kChunkSize + 10, 10));
    const std::uint64_t stop_at = GetParam().stop_at;
    EXPECT_THROW(Pass("plain", "secret", key, [&](std::uint64_t done) { return done < stop_at; }),
                 RunStopped);

    const auto kept = Get("secret");
    EXPECT_EQ(kept.size(), GetParam().chunks_kept * kChunkSize);
    EXPECT_TRUE(IsPrefixOf(kept, ReferenceTransform(plain, key)));
}

INSTANTIATE_TEST_SUITE_P(Stops, BitKeyPassStopTest,
                         ::testing::Values(StopCase{0, 0}, StopCase{kChunkSize, 1},
                                           StopCase{2 * kChunkSize, 2}));

TEST_F(BitKeyPassTest, ReportsTheSystemsMessageWhenTheDiskIsFull) {
    Put("plain", RandomBytes(5000, 11));
    FileDescriptor in = OpenForReading(dir_.File("plain"));
    FileDescriptor full = OpenFullDisk();
    EXPECT_EQ(FailureMessage([&] { BitKeyPass(in.Get(), full.Get(), BitKeyMask("10110"), kGoOn); }),
              g_strerror(ENOSPC));
}

TEST_F(BitKeyPassTest, ReportsAReadFailureBeforeWritingAnything) {
    FileDescriptor folder = OpenFolder(dir_.File("."));
    FileDescriptor out = CreateForWriting(dir_.File("out"));
    EXPECT_EQ(FailureMessage([&] { BitKeyPass(folder.Get(), out.Get(), BitKeyMask("10110"), kGoOn); }),
              g_strerror(EISDIR));
    EXPECT_TRUE(Get("out").empty());
}

TEST_F(BitKeyPassTest, KeepsAPrefixWhenAWriteFailsMidway) {
    // A file-size limit refuses the second chunk halfway: the first chunk and what the system took of
    // the second stay, and they are the start of the true result.
    const std::string key = RandomBitKey(200, 12);
    const auto plain = Put("plain", RandomBytes(3 * kChunkSize, 12));
    const std::uint64_t limit = kChunkSize + kChunkSize / 2;
    const std::string source = dir_.File("plain");
    const std::string destination = dir_.File("secret");

    const auto end = RunInChild([&] {
        LimitFileSize(limit);
        FileDescriptor in = OpenForReading(source);
        FileDescriptor out = CreateForWriting(destination);
        try {
            BitKeyPass(in.Get(), out.Get(), BitKeyMask(key), kGoOn);
        } catch (const RunStopped&) {
            return 3;
        } catch (const RunFailed& e) {
            return std::string(e.what()) == g_strerror(EFBIG) ? 0 : 5;
        }
        return 2;
    });
    ASSERT_TRUE(end.Exited(0)) << Describe(end)
                               << " (2: no failure, 3: a stop, 5: another message, 125: another exception)";

    const auto kept = Get("secret");
    EXPECT_EQ(kept.size(), limit);
    EXPECT_TRUE(IsPrefixOf(kept, ReferenceTransform(plain, key)));
}

}  // namespace
}  // namespace tarvelin::testing
