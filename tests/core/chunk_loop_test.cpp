// ReadInChunks reads ahead on a thread of its own: the handler still gets every byte once, in order, in
// chunks of kChunkSize whatever pieces the source delivers them in; with an exact size it never reads
// past the end it was given (the next archive member starts there); and a stop leaves nothing handled
// after it, however far the reading got.

#include "core/io/chunk_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/io/run_failed.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

struct Handled {
    Bytes bytes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::size_t> sizes;
};

ChunkHandler Collect(Handled& into) {
    return [&into](std::span<std::uint8_t> chunk, std::uint64_t offset) {
        into.offsets.push_back(offset);
        into.sizes.push_back(chunk.size());
        into.bytes.insert(into.bytes.end(), chunk.begin(), chunk.end());
    };
}

TEST(ChunkLoopTest, HandsOverEveryByteInOrderWhateverPiecesTheSourceDeliversThemIn) {
    // A pipe delivers what its writer wrote so far: pieces from one byte to several chunks long.
    const Bytes data = RandomBytes(5 * kChunkSize + 4321, 1);
    Pipe pipe;
    std::thread writer([&] {
        std::size_t at = 0;
        for (std::size_t piece :
             {std::size_t{1}, kChunkSize - 1, std::size_t{4096}, 3 * kChunkSize, std::size_t{7}}) {
            WriteAll(pipe.write_end.Get(), std::span(data).subspan(at, piece));
            at += piece;
        }
        WriteAll(pipe.write_end.Get(), std::span(data).subspan(at));
        pipe.write_end = FileDescriptor();
    });
    Handled handled;
    EXPECT_EQ(ReadInChunks(pipe.read_end.Get(), std::nullopt, kGoOn, Collect(handled)), data.size());
    writer.join();
    EXPECT_EQ(handled.bytes, data);
    EXPECT_EQ(handled.sizes,
              (std::vector<std::size_t>{kChunkSize, kChunkSize, kChunkSize, kChunkSize, kChunkSize, 4321}));
    EXPECT_EQ(handled.offsets[5], 5 * kChunkSize);
}

TEST(ChunkLoopTest, AnExactSizeReadsNotOneBytePastItsEnd) {
    TempDir dir;
    const Bytes data = RandomBytes(4 * kChunkSize, 2);
    WriteWholeFile(dir.File("archive"), data);
    FileDescriptor source = OpenForReading(dir.File("archive"));
    for (std::uint64_t size : {2 * kChunkSize + 17, kChunkSize - 3}) {
        SCOPED_TRACE(size);
        const auto start = static_cast<std::uint64_t>(::lseek(source.Get(), 0, SEEK_CUR));
        Handled handled;
        EXPECT_EQ(ReadInChunks(source.Get(), size, kGoOn, Collect(handled)), size);
        EXPECT_EQ(static_cast<std::uint64_t>(::lseek(source.Get(), 0, SEEK_CUR)), start + size);
        EXPECT_EQ(handled.bytes, Bytes(data.begin() + start, data.begin() + start + size));
    }
}

TEST(ChunkLoopTest, AStopLeavesNothingHandledAfterItThoughTheReaderRanAhead) {
    TempDir dir;
    WriteWholeFile(dir.File("source"), RandomBytes(8 * kChunkSize, 3));
    FileDescriptor source = OpenForReading(dir.File("source"));
    Handled handled;
    bool waited = true;
    const BeforeChunk stop_at_third = [&waited](std::uint64_t done) {
        // The reader fills every buffer it has before the answer comes.
        waited = WaitUntil(OtherThreadsAsleep) && waited;
        return done < 2 * kChunkSize;
    };
    EXPECT_THROW(ReadInChunks(source.Get(), std::nullopt, stop_at_third, Collect(handled)), RunStopped);
    EXPECT_EQ(handled.offsets, (std::vector<std::uint64_t>{0, kChunkSize}));
    EXPECT_TRUE(waited) << "the reader never waited for a free buffer";
}

}  // namespace
}  // namespace tarvelin::testing
