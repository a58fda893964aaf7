#include "core/io/chunk_loop.h"

#include <algorithm>
#include <memory>

#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

namespace tarvelin {

std::uint64_t ReadInChunks(int source, std::optional<std::uint64_t> exact_size,
                           const BeforeChunk& before_chunk, const ChunkHandler& handle) {
    // One buffer per thread, whatever the file's size, kept from run to run: a fresh megabyte for every
    // run costs a mapping (and, under the sanitizers, poisoning it) that a short member or archive
    // pays many times over. Its contents are overwritten by every read; no handler runs a loop of its own.
    thread_local const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
    const std::span<std::uint8_t> whole(buffer.get(), kChunkSize);

    std::uint64_t done = 0;
    for (;;) {
        if (exact_size && done == *exact_size) return done;
        const std::size_t wanted =
            exact_size ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, *exact_size - done))
                       : kChunkSize;
        // Read first, then ask: a source whose last byte is already handled is complete, and Stop
        // pressed meanwhile must not turn a whole result into a stopped one. Reading ahead changes
        // nothing the user can see.
        const std::size_t got = ReadFull(source, whole.first(wanted));
        if (got == 0 && !exact_size) return done;
        // What an early end did deliver is handled first, so the output keeps every byte there was.
        if (got > 0) {
            if (!before_chunk(done)) throw RunStopped();
            handle(whole.first(got), done);
        }
        done += got;
        if (got < wanted && exact_size) throw RunFailed("the source ended early");
    }
}

}  // namespace tarvelin
