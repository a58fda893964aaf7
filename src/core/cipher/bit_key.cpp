#include "core/cipher/bit_key.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "core/io/byte_file.h"
#include "core/io/run_failed.h"
#include "core/io/vector_clones.h"

namespace tarvelin {
namespace {

std::uint64_t LoadWord(const std::uint8_t* from) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    return word;
}

void StoreWord(std::uint8_t* to, std::uint64_t word) { std::memcpy(to, &word, sizeof word); }

// XORs `mask` into `data` in 64-bit words; memcpy keeps the loads and stores free of alignment and
// aliasing trouble and compiles to plain moves. A byte loop stays unvectorised at -O2. Four words are
// loaded before any is stored so the compiler may pair them into vector moves; going through a small
// array instead was measured ten times slower once AVX2 is enabled (a store-forwarding stall).
// The AVX2 copy is about a third faster on data in cache.
TARVELIN_VECTOR_CLONES
void XorInto(std::uint8_t* data, const std::uint8_t* mask, std::size_t size) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    std::size_t i = 0;
    for (; i + 4 * kWord <= size; i += 4 * kWord) {
        const std::uint64_t w0 = LoadWord(data + i) ^ LoadWord(mask + i);
        const std::uint64_t w1 = LoadWord(data + i + kWord) ^ LoadWord(mask + i + kWord);
        const std::uint64_t w2 = LoadWord(data + i + 2 * kWord) ^ LoadWord(mask + i + 2 * kWord);
        const std::uint64_t w3 = LoadWord(data + i + 3 * kWord) ^ LoadWord(mask + i + 3 * kWord);
        StoreWord(data + i, w0);
        StoreWord(data + i + kWord, w1);
        StoreWord(data + i + 2 * kWord, w2);
        StoreWord(data + i + 3 * kWord, w3);
    }
    for (; i + kWord <= size; i += kWord) StoreWord(data + i, LoadWord(data + i) ^ LoadWord(mask + i));
    for (; i < size; ++i) data[i] ^= mask[i];
}

}  // namespace

BitKeyMask::BitKeyMask(std::string_view key) {
    const std::size_t length = key.size();
    if (length == 0) return;
    period_ = length / std::gcd(length, std::size_t{8});

    repeated_.assign(period_ + kSpan, 0);
    for (std::size_t byte = 0; byte < period_; ++byte) {
        for (std::size_t bit = 1; bit <= 8; ++bit) {
            const std::size_t position = (8 * byte + bit + 1) % length;
            if (position != 0 && key[position - 1] == '1') {
                repeated_[byte] |= static_cast<std::uint8_t>(0x80U >> (bit - 1));
            }
        }
    }
    // Doubling copies: a handful of memcpy calls even when the period is one byte.
    for (std::size_t filled = period_; filled < repeated_.size();) {
        const std::size_t count = std::min(filled, repeated_.size() - filled);
        std::memcpy(repeated_.data() + filled, repeated_.data(), count);
        filled += count;
    }
}

void BitKeyMask::Apply(std::span<std::uint8_t> data, std::uint64_t offset) const {
    if (data.empty()) return;
    // Without a period there is no mask byte to give; failing loudly beats leaving data untouched.
    if (!Usable()) throw std::logic_error("BitKeyMask::Apply on an empty key");
    // Mask byte k depends only on k mod period_, so the 64-bit offset reduces to a phase once; from
    // then on every piece of at most kSpan bytes reads one contiguous stretch of repeated_.
    std::size_t phase = static_cast<std::size_t>(offset % period_);
    while (!data.empty()) {
        const std::size_t piece = std::min(data.size(), kSpan);
        XorInto(data.data(), repeated_.data() + phase, piece);
        data = data.subspan(piece);
        phase = (phase + piece) % period_;
    }
}

std::uint64_t BitKeyPass(int source, int destination, const BitKeyMask& mask, const BeforeChunk& before_chunk,
                         const PassOptions& options) {
    bool writing = false;
    const auto start_writing = [&] {
        if (writing) return;
        writing = true;
        if (options.before_first_write) options.before_first_write();
    };
    const std::uint64_t done = ReadInChunks(
        source, options.exact_size, before_chunk,
        [&](std::span<std::uint8_t> chunk, std::uint64_t) {
            // Checked only once there is a byte to transform: an empty source succeeds with any key.
            if (!mask.Usable())
                throw RunFailed(FailureKind::kEmptyKey, "empty key: the first bit has no key position");
            start_writing();
            WriteAll(destination, chunk, before_chunk.AfterInterrupt());
        },
        // Masked and inspected on the reading thread as soon as it is read, while the chunk before is
        // written. Without a usable mask nothing is transformed: the handler refuses the chunk.
        [&](std::span<std::uint8_t> chunk, std::uint64_t offset) {
            if (!mask.Usable()) return;
            mask.Apply(chunk, offset);
            if (options.inspect) options.inspect(chunk);
        });
    start_writing();
    return done;
}

std::uint64_t BitKeyPass(int source, int destination, const BitKeyMask& mask,
                         const BeforeChunk& before_chunk) {
    return BitKeyPass(source, destination, mask, before_chunk, PassOptions{});
}

}  // namespace tarvelin
