#include "core/io/chunk_loop.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <new>

#include "core/io/byte_file.h"
#include "core/io/read_ahead.h"
#include "core/io/run_failed.h"

namespace tarvelin {
namespace {

// Chunks read ahead of the one being handled. Two already let a read overlap the handling of the chunk
// before it; a third and fourth smooth out a read or a write that takes longer than the others.
constexpr std::size_t kSlots = 4;

// The buffers of one thread's passes, kept from run to run: a fresh megabyte for every run costs a
// mapping (and, under the sanitizers, poisoning it) that a short member or archive pays many times over.
// They are mapped apart from the heap, so a thread that made one run (the screens start one per run)
// gives them back whole when it ends. Their contents are overwritten by every read.
class Buffers {
public:
    Buffers() : bytes_(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (bytes_ == MAP_FAILED) throw std::bad_alloc();
    }
    ~Buffers() { ::munmap(bytes_, kSize); }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    std::span<std::uint8_t> Slot(std::size_t slot) const {
        return {static_cast<std::uint8_t*>(bytes_) + slot * kChunkSize, kChunkSize};
    }

private:
    static constexpr std::size_t kSize = kSlots * kChunkSize;
    void* bytes_;
};

std::span<std::uint8_t> Buffer(std::size_t slot) {
    thread_local const Buffers buffers;
    return buffers.Slot(slot);
}

// Bytes to ask of the source for the chunk after `done`.
std::size_t Wanted(std::optional<std::uint64_t> exact_size, std::uint64_t done) {
    return exact_size ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, *exact_size - done))
                      : kChunkSize;
}

// Whether a chunk of `got` bytes out of `wanted`, ending at `done`, is the source's last.
bool Last(std::optional<std::uint64_t> exact_size, std::size_t got, std::size_t wanted, std::uint64_t done) {
    return got < wanted || (exact_size && done == *exact_size);
}

// A chunk the reading thread read for the handler; a read error in place of the chunk it cost.
struct ReadChunk {
    std::size_t got = 0;
    std::size_t wanted = 0;
    std::exception_ptr error;
};

}  // namespace

std::uint64_t ReadInChunks(int source, std::optional<std::uint64_t> exact_size,
                           const BeforeChunk& before_chunk, const ChunkHandler& handle,
                           const ChunkHandler& prepare) {
    // Read first, then ask: a source whose last byte is already handled is complete, and Stop pressed
    // meanwhile must not turn a whole result into a stopped one. What an early end did deliver is
    // handled first, so the output keeps every byte there was.
    std::uint64_t done = 0;
    const auto hand_over = [&](std::span<std::uint8_t> chunk, std::size_t wanted) {
        if (!chunk.empty()) {
            if (!before_chunk(done)) throw RunStopped();
            handle(chunk, done);
        }
        done += chunk.size();
        if (chunk.size() < wanted && exact_size)
            throw RunFailed(FailureKind::kEndedEarly, "the source ended early");
        return Last(exact_size, chunk.size(), wanted, done);
    };

    if (exact_size && *exact_size == 0) return 0;
    // The first chunk is read here: a source of one chunk or less (most archive members, every
    // password record) needs no second thread.
    const std::size_t wanted = Wanted(exact_size, 0);
    const auto first =
        Buffer(0).first(ReadFull(source, Buffer(0).first(wanted), before_chunk.AfterInterrupt()));
    if (prepare && !first.empty()) prepare(first, 0);
    if (Last(exact_size, first.size(), wanted, first.size())) {
        hand_over(first, wanted);
        return done;
    }

    // From the second chunk on, a thread of its own reads up to kSlots chunks ahead while the one
    // before is handled, into this thread's buffers: chunk c into slot c % kSlots, chunk 0 being the one
    // read above. The thread starts before the first chunk is handled, so that whatever the pass needs is
    // in hand before anything is written; it reads once that chunk is handled.
    std::array<std::span<std::uint8_t>, kSlots> buffers;
    for (std::size_t slot = 0; slot < kSlots; ++slot) buffers[slot] = Buffer(slot);
    AheadOnThread<ReadChunk, kSlots> ahead(
        [&, read = first.size()](std::uint64_t n, ReadChunk& chunk) mutable {
            const auto buffer = buffers[(n + 1) % kSlots];
            chunk = ReadChunk{.got = 0, .wanted = Wanted(exact_size, read), .error = nullptr};
            try {
                chunk.got = ReadFull(source, buffer.first(chunk.wanted));
                if (prepare && chunk.got > 0) prepare(buffer.first(chunk.got), read);
            } catch (...) {
                chunk.error = std::current_exception();
            }
            read += chunk.got;
            return !chunk.error && !Last(exact_size, chunk.got, chunk.wanted, read);
        },
        false);
    hand_over(first, wanted);
    ahead.Start();
    for (std::uint64_t n = 0;; ++n) {
        const ReadChunk& chunk = ahead.Next();
        if (chunk.error) std::rethrow_exception(chunk.error);
        if (hand_over(buffers[(n + 1) % kSlots].first(chunk.got), chunk.wanted)) return done;
        ahead.Release();
    }
}

}  // namespace tarvelin
