#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/io/chunk_loop.h"

namespace tarvelin {

// The bit-key transform as a mask. Bits of the data are numbered n = 1, 2, ... from the first byte of
// the file, most significant bit first; bit n is inverted when the key character at position
// (n + 1) mod L, counted from 1, is "1" (position 0 counts as zero). L is the key's length in bytes.
// The mask bits repeat every L bits, so the mask bytes repeat every L / gcd(L, 8) bytes; the mask is
// built once and applied to whole 64-bit words.
class BitKeyMask {
public:
    explicit BitKeyMask(std::string_view key);

    // False for an empty key: it has no position for the first bit, so no byte can be transformed.
    bool Usable() const { return period_ > 0; }

    // XORs the mask into `data`, which holds the file's bytes from byte `offset` (0-based) on.
    // Precondition: Usable().
    void Apply(std::span<std::uint8_t> data, std::uint64_t offset) const;

    // Bytes after which the mask repeats.
    std::size_t Period() const { return period_; }

private:
    std::size_t period_ = 0;
    // Data is masked in spans of at most this many bytes.
    static constexpr std::size_t kSpan = 64 * 1024;
    // The mask repeated to cover period_ + kSpan bytes, so a span starting at any phase reads one
    // contiguous run of it. A span this size keeps the mask in the processor's cache beside the data,
    // and a mask is quick to build even for a short member.
    std::vector<std::uint8_t> repeated_;
};

// Called with each chunk's transformed bytes, in order, before they are written; throwing refuses the
// chunk, which is then not written, and ends the pass with that exception. It runs on the pass's reading
// thread, beside the writing of the chunk before, so it must need nothing but the chunks it is given.
using ChunkInspector = std::function<void(std::span<const std::uint8_t> transformed)>;

struct PassOptions {
    // Set: the pass takes exactly this many bytes from the source, which may go on after them (a member
    // inside an archive); a source that ends sooner is RunFailed after what it held is written.
    std::optional<std::uint64_t> exact_size;
    // Empty: every chunk is written unchecked.
    ChunkInspector inspect;
    // Called once, right before the first byte is written (or at the end, for a source with none): where
    // a destination is emptied, so that a pass that fails before it writes anything leaves it as it was.
    std::function<void()> before_first_write;
};

// Reads `source` to its end (or `options.exact_size` bytes of it), transforms it chunk by chunk and
// writes the result to `destination`, starting the position counter afresh. Before every chunk calls
// `before_chunk`; a false answer throws RunStopped. An unusable mask with a non-empty source throws
// RunFailed before anything is written. Read and write errors throw RunFailed. Either way the
// destination keeps what was written before, a prefix of the full result. Returns the number of bytes
// written.
std::uint64_t BitKeyPass(int source, int destination, const BitKeyMask& mask, const BeforeChunk& before_chunk,
                         const PassOptions& options);

// The whole source, every chunk written unchecked: the file screens' pass.
std::uint64_t BitKeyPass(int source, int destination, const BitKeyMask& mask,
                         const BeforeChunk& before_chunk);

}  // namespace tarvelin
