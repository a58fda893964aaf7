// BitKeyPass's two options, which only the archive code uses. With an exact size the pass takes exactly
// that many bytes and leaves the source right after them, where the next member begins, or, when the
// source runs out sooner, writes what there was and fails. An inspector sees every transformed chunk
// before it is written, and its refusal keeps that chunk out and ends the pass. The archive reader rests
// on the first, the writer's refusal of members that would form a stray marker on the second.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"
#include "support/bit_reference.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

struct ExactCase {
    std::string name;
    std::uint64_t exact_size;
    std::size_t source_size;
    std::vector<std::uint64_t> asked;  // the `done` values before_chunk is called with
};

void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

class ExactSizeTest : public ::testing::TestWithParam<ExactCase> {
protected:
    TempDir dir_;
};

TEST_P(ExactSizeTest, TakesExactlyThatManyBytesOrFailsWithWhatThereWas) {
    const ExactCase& c = GetParam();
    const std::string key = RandomBitKey(7, 1);
    const Bytes source = RandomBytes(c.source_size, 2);
    WriteWholeFile(dir_.File("source"), source);
    FileDescriptor in = OpenForReading(dir_.File("source"));
    FileDescriptor out = CreateForWriting(dir_.File("out"));

    std::vector<std::uint64_t> asked;
    const auto pass = [&] {
        return BitKeyPass(in.Get(), out.Get(), BitKeyMask(key),
                          [&](std::uint64_t done) {
                              asked.push_back(done);
                              return true;
                          },
                          {.exact_size = c.exact_size, .inspect = {}, .before_first_write = {}});
    };
    const bool enough = c.exact_size <= source.size();
    if (enough) {
        EXPECT_EQ(pass(), c.exact_size);
    } else {
        EXPECT_EQ(FailureMessage(pass), "the source ended early");
    }
    out.Close();
    EXPECT_EQ(asked, c.asked);
    // The source stays where the pass stopped taking bytes: an archive's next member begins there.
    const std::size_t taken = enough ? c.exact_size : source.size();
    EXPECT_EQ(::lseek(in.Get(), 0, SEEK_CUR), static_cast<off_t>(taken));
    const Bytes output = ReadWholeFile(dir_.File("out"));
    EXPECT_EQ(output, taken == 0 ? Bytes{} : ReferenceTransform(std::span(source).first(taken), key));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ExactSizeTest,
    ::testing::Values(
        ExactCase{"None", 0, 100, {}}, ExactCase{"APart", 1234, 3000, {0}},
        ExactCase{"PastAChunkBorder", kChunkSize + 5, kChunkSize + 100, {0, kChunkSize}},
        ExactCase{"TheWholeSource", kChunkSize + 5, kChunkSize + 5, {0, kChunkSize}},
        ExactCase{"MoreThanTheSourceHolds", kChunkSize + 5, 77, {0}},
        ExactCase{"MoreThanTheSourceHoldsPastAChunk", 2 * kChunkSize, kChunkSize + 7, {0, kChunkSize}}),
    [](const auto& info) { return info.param.name; });

TEST(PassInspectorTest, SeesEveryChunkBeforeItIsWrittenAndMayRefuseIt) {
    TempDir dir;
    const std::string key = RandomBitKey(5, 3);
    const Bytes source = RandomBytes(kChunkSize + 9, 4);
    WriteWholeFile(dir.File("source"), source);
    const Bytes expected = ReferenceTransform(source, key);

    for (const bool refuse_second : {false, true}) {
        SCOPED_TRACE(refuse_second ? "refusing the second chunk" : "taking every chunk");
        FileDescriptor in = OpenForReading(dir.File("source"));
        FileDescriptor out = CreateForWriting(dir.File("out"));
        Bytes seen;
        std::size_t calls = 0;
        const ChunkInspector inspect = [&](std::span<const std::uint8_t> transformed) {
            struct stat status{};
            ASSERT_EQ(::fstat(out.Get(), &status), 0);
            EXPECT_EQ(static_cast<std::size_t>(status.st_size), seen.size()) << "written before inspected";
            seen.insert(seen.end(), transformed.begin(), transformed.end());
            if (++calls == 2 && refuse_second) throw std::runtime_error("refused");
        };
        const auto pass = [&] {
            return BitKeyPass(in.Get(), out.Get(), BitKeyMask(key), kGoOn,
                              {.exact_size = std::nullopt, .inspect = inspect, .before_first_write = {}});
        };
        if (refuse_second) {
            EXPECT_THROW(pass(), std::runtime_error);
        } else {
            EXPECT_EQ(pass(), source.size());
        }
        out.Close();

        const Bytes output = ReadWholeFile(dir.File("out"));
        EXPECT_EQ(calls, 2U);
        EXPECT_EQ(output.size(), refuse_second ? kChunkSize : source.size());
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(std::equal(output.begin(), output.end(), seen.begin()));
    }
}

}  // namespace
}  // namespace tarvelin::testing
