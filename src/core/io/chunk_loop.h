#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "core/io/byte_file.h"

namespace tarvelin {

// Bytes handled per step of a file pass: large enough that the per-chunk work (recording the progress,
// testing Stop, handing the chunk between the reading and the writing thread) costs nothing measurable,
// small enough that Stop answers at once.
inline constexpr std::size_t kChunkSize = 1 << 20;

// What a pass asks its run, on the thread that handles its chunks: before every chunk, with the bytes done
// so far, whether to go on (false stops the pass); and, once a read or write of that thread is interrupted
// by a signal, whether a stop was asked for (see StopQuery). Made from a plain function it asks only the
// first, and interrupted calls are retried; StepOf makes both from a run control.
class BeforeChunk {
public:
    using GoOn = std::function<bool(std::uint64_t done)>;

    template <typename Function>
        requires(!std::same_as<std::remove_cvref_t<Function>, BeforeChunk> &&
                 std::is_invocable_r_v<bool, Function&, std::uint64_t>)
    BeforeChunk(Function go_on) : go_on_(std::move(go_on)) {}
    BeforeChunk(GoOn go_on, StopQuery stop_requested)
        : go_on_(std::move(go_on)), stop_requested_(std::move(stop_requested)) {}

    bool operator()(std::uint64_t done) const { return go_on_(done); }

    // What an interrupted read or write of the pass asks before it is retried.
    const StopQuery& AfterInterrupt() const { return stop_requested_; }

private:
    GoOn go_on_;
    StopQuery stop_requested_;
};

// Called with every chunk read and the number of bytes read before it.
using ChunkHandler = std::function<void(std::span<std::uint8_t> chunk, std::uint64_t offset)>;

// The chunk loop every run over a file shares. Reads `source` in chunks of at most kChunkSize bytes
// and hands each to `handle`, strictly in order, on the calling thread. Before handing over every chunk
// that holds bytes it calls `before_chunk`; a false answer throws RunStopped. Once the last byte is
// handled the run is complete: no question is asked after it. Without `exact_size` it reads to the end of
// the source. With it, it reads exactly that many bytes and never more; a source that ends sooner throws
// RunFailed once the bytes it did hold are handled. A read error throws RunFailed once the chunks before
// it are handled. Returns the number of bytes read.
//
// From the second chunk on, a thread of its own reads a few chunks ahead while the calling thread
// handles the current one, so reading overlaps masking and writing. After a stop or a failure the
// source's position is therefore anywhere up to those chunks past what was handled.
//
// `prepare`, when given, is called with every chunk right after it is read, on the reading thread, before
// the chunk is handed over (and whether or not it ever is): work that needs nothing but the chunk's own
// bytes and offset, such as masking, is then done beside the handler's writing.
std::uint64_t ReadInChunks(int source, std::optional<std::uint64_t> exact_size,
                           const BeforeChunk& before_chunk, const ChunkHandler& handle,
                           const ChunkHandler& prepare = {});

}  // namespace tarvelin
