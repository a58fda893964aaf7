#include "core/io/chunk_loop.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "core/io/byte_file.h"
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

// Reads the source on a thread of its own, up to kSlots chunks ahead of the handler, into the calling
// thread's buffers, strictly in order, from the second chunk on: the first, which the calling thread read
// into slot 0, counts as the first chunk handed over. A read error is handed over in place of the chunk
// it cost.
class ReadAhead {
public:
    ReadAhead(int source, std::optional<std::uint64_t> exact_size, std::uint64_t done,
              const ChunkHandler& prepare)
        : source_(source), exact_size_(exact_size), prepare_(prepare), done_(done) {
        for (std::size_t slot = 0; slot < kSlots; ++slot) buffers_[slot] = Buffer(slot);
        reader_ = SignalFreeThread([this] { Read(); });
    }

    // Stops the reader after the read it is in, if any; the source's position is then anywhere past
    // what was handed over.
    ~ReadAhead() { CancelAndJoin(mutex_, changed_, cancelled_, reader_); }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    struct Chunk {
        std::span<std::uint8_t> bytes;
        std::size_t wanted;
    };

    // Waits for the next chunk in order; rethrows the read error that took its place.
    Chunk Next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return filled_ > taken_; });
        Slot& slot = slots_[taken_ % kSlots];
        if (slot.error) std::rethrow_exception(slot.error);
        return {buffers_[taken_ % kSlots].first(slot.got), slot.wanted};
    }

    // Gives the chunk Next returned back to the reader.
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            ++taken_;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        std::size_t got = 0;
        std::size_t wanted = 0;
        std::exception_ptr error;
    };

    void Read() {
        // Chunk 0, the first, was read by the calling thread into slot 0 and is counted as filled.
        for (std::uint64_t chunk = 1;; ++chunk) {
            {
                std::unique_lock lock(mutex_);
                // Nothing is read before the first chunk is handled: the reader is started early only so
                // that the pass has all it needs before it writes anything.
                changed_.wait(lock, [&] { return cancelled_ || (taken_ > 0 && chunk - taken_ < kSlots); });
                if (cancelled_) return;
            }
            Slot slot;
            slot.wanted = Wanted(exact_size_, done_);
            try {
                const auto buffer = buffers_[chunk % kSlots];
                slot.got = ReadFull(source_, buffer.first(slot.wanted));
                if (prepare_ && slot.got > 0) prepare_(buffer.first(slot.got), done_);
            } catch (...) {
                slot.error = std::current_exception();
            }
            done_ += slot.got;
            const bool last = slot.error || Last(exact_size_, slot.got, slot.wanted, done_);
            {
                const std::lock_guard lock(mutex_);
                slots_[chunk % kSlots] = std::move(slot);
                ++filled_;
            }
            changed_.notify_all();
            if (last) return;
        }
    }

    const int source_;
    const std::optional<std::uint64_t> exact_size_;
    const ChunkHandler& prepare_;
    // Bytes read so far; the reader's own.
    std::uint64_t done_;
    std::array<std::span<std::uint8_t>, kSlots> buffers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Slot, kSlots> slots_;
    std::uint64_t filled_ = 1;
    std::uint64_t taken_ = 0;
    bool cancelled_ = false;

    std::thread reader_;
};

}  // namespace

std::thread SignalFreeThread(std::function<void()> work) {
    return std::thread([work = std::move(work)] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        work();
    });
}

void CancelAndJoin(std::mutex& mutex, std::condition_variable& changed, bool& cancelled,
                   std::thread& thread) {
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
    thread.join();
}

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

    // From the second chunk on, the next chunks are read while the one before is handled. The reader
    // thread starts before the first chunk is handled, so that whatever the pass needs is in hand before
    // anything is written; it reads once that chunk is handled.
    ReadAhead ahead(source, exact_size, first.size(), prepare);
    hand_over(first, wanted);
    ahead.Release();
    for (;;) {
        const auto chunk = ahead.Next();
        if (hand_over(chunk.bytes, chunk.wanted)) return done;
        ahead.Release();
    }
}

}  // namespace tarvelin
