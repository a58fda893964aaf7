#include "core/archive/archive_format.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/io/byte_file.h"
#include "core/io/chunk_loop.h"
#include "core/io/file_access.h"
#include "core/io/read_ahead.h"
#include "core/io/vector_clones.h"

namespace tarvelin {
namespace {

constexpr std::size_t kCarried = 4;  // a marker's bytes before its last one

// A scan's piece, read and searched by one of its two threads.
constexpr std::size_t kScanPiece = 512 * 1024;

// An EndFinder's piece: small enough to stay in the processor's cache from the read that copies it to the
// search, large enough that a read costs little beside it.
constexpr std::size_t kFinderPiece = 256 * 1024;
// Ends found ahead of the one taken, at most (a piece's worth more at the end of a read): the finder
// keeps a few megabytes however many markers the archive holds.
constexpr std::size_t kFinderEndsAhead = 1 << 16;
// How often a wait for the finding thread asks whether to go on.
constexpr auto kFinderWait = std::chrono::milliseconds(50);
constexpr std::uint8_t kBar = kEndMarker[0];

// The marker's first four bytes as one word, in the machine's byte order.
const std::uint32_t kMarkerHead = [] {
    std::uint32_t head;
    std::memcpy(&head, kEndMarker.data(), sizeof head);
    return head;
}();

// One word and one byte compared: an archive dense with markers stops here at every place.
bool IsMarkerAt(const std::uint8_t* first) {
    std::uint32_t head;
    std::memcpy(&head, first, sizeof head);
    return head == kMarkerHead && first[4] == kBar;
}

// GCC's generic vectors: the compiler picks the widest moves and compares the target has.
using Block = std::uint8_t __attribute__((vector_size(32)));
constexpr std::size_t kBlock = sizeof(Block);

// Appends `base` + the end of every marker lying wholly in data[0, size). A marker opens and closes
// with a bar, so a block of places is looked at closely only where both bars stand: about one place in
// 65536 of random data. Stopping at every opening bar (memchr) stops once in 256 bytes, and those stops
// cost nearly as much as reading the file from the page cache.
TARVELIN_VECTOR_CLONES
void FindWholeMarkers(const std::uint8_t* data, std::size_t size, std::uint64_t base, EndTable& ends) {
    const Block bars = Block{} + kBar;
    std::size_t at = 0;
    for (; at + kBlock + kCarried <= size; at += kBlock) {
        Block opening, closing;
        std::memcpy(&opening, data + at, kBlock);
        std::memcpy(&closing, data + at + kCarried, kBlock);
        const auto both = (opening == bars) & (closing == bars);
        std::uint64_t words[kBlock / sizeof(std::uint64_t)];
        std::memcpy(words, &both, kBlock);
        std::uint64_t any = 0;
        for (const std::uint64_t word : words) any |= word;
        if (any == 0) continue;
        for (std::size_t place = at; place < at + kBlock; ++place) {
            if (IsMarkerAt(data + place)) ends.push_back(base + place + kEndMarker.size());
        }
    }
    for (; at + kCarried < size; ++at) {
        if (IsMarkerAt(data + at)) ends.push_back(base + at + kEndMarker.size());
    }
}

// A refused member must not stay in the archive, or a reader would split it; the archive was written
// up to here only by this member's chunks, so cutting back restores it exactly.
void CutBack(int archive, std::uint64_t size) {
    const auto length = static_cast<off_t>(size);
    if (::ftruncate(archive, length) != 0 || ::lseek(archive, length, SEEK_SET) != length) {
        ThrowSystemError(errno);
    }
}

}  // namespace

EndMarkerFinder::EndMarkerFinder(std::span<const std::uint8_t> before) {
    const std::size_t kept = std::min(before.size(), kCarried);
    std::copy(before.end() - static_cast<std::ptrdiff_t>(kept), before.end(), tail_.end() - kept);
}

void EndMarkerFinder::Feed(std::span<const std::uint8_t> piece, EndTable& ends) {
    const std::size_t size = piece.size();
    const std::uint8_t* const data = piece.data();

    // Markers that begin among the carried bytes end within the piece's first four bytes; a marker
    // that lies wholly inside the piece ends at its fifth byte or later, so no marker is found twice.
    std::uint8_t border[2 * kCarried];
    const std::size_t head = std::min(size, kCarried);
    std::memcpy(border, tail_.data(), kCarried);
    if (head > 0) std::memcpy(border + kCarried, data, head);
    for (std::size_t last = kCarried; last < kCarried + head; ++last) {
        if (IsMarkerAt(border + last - kCarried)) ends.push_back(fed_ + (last - kCarried) + 1);
    }

    FindWholeMarkers(data, size, fed_, ends);

    if (size >= kCarried) {
        std::memcpy(tail_.data(), data + size - kCarried, kCarried);
    } else {
        std::memmove(tail_.data(), tail_.data() + size, kCarried - size);
        std::memcpy(tail_.data() + kCarried - size, data, size);
    }
    fed_ += size;
}

std::uint64_t AppendMember(int source, int archive, std::uint64_t archive_size, const BitKeyMask& mask,
                           const BeforeChunk& before_chunk, const std::function<void()>& before_first_write) {
    // The checks on names before the source was opened cannot tell when the system failed to look a
    // name up; the open files can.
    if (IdentityOf(source) == IdentityOf(archive))
        throw RunFailed(FailureKind::kArchiveItself, "the file to add is the archive itself");
    // A non-empty archive ends with the previous member's marker, whose closing bar a member starting
    // with "end|" would complete into one more marker.
    EndMarkerFinder finder = archive_size > 0 ? EndMarkerFinder(kEndMarker) : EndMarkerFinder();
    EndTable found;
    const auto refuse_markers = [&](std::span<const std::uint8_t> transformed) {
        finder.Feed(transformed, found);
        if (!found.empty()) throw SpuriousMarker();
    };

    try {
        const std::uint64_t member = BitKeyPass(source, archive, mask, before_chunk,
                                                {.exact_size = std::nullopt,
                                                 .inspect = refuse_markers,
                                                 .before_first_write = before_first_write});
        // The member's own marker may only be found where it ends; one ending at its first byte would
        // be formed by the member's last four bytes.
        finder.Feed(kEndMarker, found);
        if (found != EndTable{finder.Fed()}) throw SpuriousMarker();
        WriteAll(archive, kEndMarker, before_chunk.AfterInterrupt());
        return archive_size + member + kEndMarker.size();
    } catch (const SpuriousMarker&) {
        CutBack(archive, archive_size);
        throw;
    }
}

namespace {

// One piece of a scan: read at offsets of its own, with the four bytes before it, so that a marker that
// ends in it is found there whole, and only there.
struct ScannedPiece {
    EndTable ends;
    std::size_t got = 0;
    std::exception_ptr error;
};

// `buffer` holds the four bytes before the piece and the piece.
void ScanPiece(int archive, std::uint64_t piece, std::vector<std::uint8_t>& buffer, ScannedPiece& result) {
    const std::size_t size = buffer.size() - kCarried;
    result.ends.clear();
    result.got = 0;
    result.error = nullptr;
    try {
        const std::uint64_t offset = piece * size;
        const std::size_t before = piece == 0 ? 0 : kCarried;
        const std::size_t read = ReadFullAt(archive, std::span(buffer).first(before + size), offset - before);
        result.got = read > before ? read - before : 0;
        FindWholeMarkers(buffer.data(), read, offset - before, result.ends);
    } catch (...) {
        result.error = std::current_exception();
    }
}

}  // namespace

std::uint64_t ScanArchive(int archive, const BeforeChunk& before_chunk, const EndsFound& found) {
    // Two threads read and search the archive's pieces side by side: reading from the page cache is the
    // cost, and it shares out over the processor's cores. A short archive is one piece, on this thread.
    // A short archive takes no larger buffer than it needs (should it grow meanwhile, it is read in more
    // pieces of that size).
    const auto size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(FileSize(archive) + 1, 4096, kScanPiece));
    std::vector<std::uint8_t> buffer(kCarried + size);
    ScannedPiece even;
    // The odd pieces, on a thread of their own, a couple ahead of this thread's even ones; every piece's
    // ends are handed over here, in order.
    std::optional<AheadOnThread<ScannedPiece, 2>> odd;
    std::uint64_t count = 0;
    std::uint64_t done = 0;
    for (std::uint64_t piece = 0;; ++piece) {
        ScannedPiece* result = &even;
        if (piece % 2 == 0) {
            ScanPiece(archive, piece, buffer, even);
        } else {
            if (!odd)
                odd.emplace([archive, own = std::vector<std::uint8_t>(kCarried + size)](
                                std::uint64_t n, ScannedPiece& scanned) mutable {
                    ScanPiece(archive, 2 * n + 1, own, scanned);
                    return !scanned.error && scanned.got == own.size() - kCarried;
                });
            result = &odd->Next();
        }
        if (result->error) std::rethrow_exception(result->error);
        const bool last = result->got < size;
        if (result->got > 0) {
            if (!before_chunk(done)) throw RunStopped();
            count += result->ends.size();
            if (found && !result->ends.empty()) found(result->ends);
            done += result->got;
        }
        if (piece % 2 == 1) odd->Release();
        if (last) return count;
    }
}

std::uint64_t MemberLength(std::uint64_t previous_end, std::uint64_t end) {
    // Unsigned arithmetic: compare before subtracting, so an overlapping marker gives none, not a wrap.
    return end > previous_end + kEndMarker.size() ? end - previous_end - kEndMarker.size() : 0;
}

std::uint64_t MemberLength(const EndTable& ends, std::size_t member) {
    if (member == 0 || member >= ends.size()) throw std::out_of_range("no such member in the end table");
    return MemberLength(ends[member - 1], ends[member]);
}

// The finder's thread is bounded by the ends it holds, not by pieces, as AheadOnThread's is: a piece
// without an end costs nothing to keep, and the thread searches on through a long member while the one
// before is extracted.
struct EndFinder::Shared {
    // Found and not yet taken, in order.
    std::deque<std::uint64_t> ends;
    std::uint64_t searched = 0;
    bool at_end = false;
    std::exception_ptr error;
    // Last: it stops before the rest goes. Without `ahead` it runs nothing, and its lock is the caller's.
    ThreadAhead thread;
};

EndFinder::EndFinder(int archive, bool ahead)
    : archive_(archive),
      // No larger than the archive needs: a short archive costs no large buffer.
      piece_(static_cast<std::size_t>(std::clamp<std::uint64_t>(FileSize(archive) + 1, 4096, kFinderPiece))),
      shared_(std::make_unique<Shared>()) {
    if (!ahead) return;
    shared_->thread.Run([this] { return shared_->ends.size() < kFinderEndsAhead; },
                        [this] {
                            try {
                                return ReadPiece(piece_.size());
                            } catch (...) {
                                const std::exception_ptr error = std::current_exception();
                                shared_->thread.Change([&] { shared_->error = error; });
                                return false;
                            }
                        });
}

EndFinder::~EndFinder() = default;

bool EndFinder::ReadPiece(std::size_t wanted) {
    const auto piece = std::span(piece_).first(wanted);
    const std::size_t got = ReadFullAt(archive_, piece, finder_.Fed());
    found_.clear();
    finder_.Feed(piece.first(got), found_);
    const bool at_end = got < wanted;
    shared_->thread.Change([&] {
        shared_->ends.insert(shared_->ends.end(), found_.begin(), found_.end());
        shared_->searched = finder_.Fed();
        shared_->at_end = at_end;
    });
    return !at_end;
}

std::optional<std::uint64_t> EndFinder::Next(const BeforeChunk& before_chunk, std::uint64_t limit) {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.thread.Mutex());
    const auto settled = [&] { return !shared.ends.empty() || shared.at_end || shared.error; };
    for (;;) {
        if (!shared.ends.empty()) {
            const std::uint64_t end = shared.ends.front();
            if (end <= limit) return end;
            return std::nullopt;
        }
        if (shared.at_end || shared.searched >= limit) return std::nullopt;
        if (shared.error) std::rethrow_exception(shared.error);
        const std::uint64_t searched = shared.searched;
        if (shared.thread.Running()) {
            if (shared.thread.Changed().wait_for(lock, kFinderWait, settled)) continue;
            lock.unlock();
            if (!before_chunk(searched)) throw RunStopped();
        } else {
            lock.unlock();
            if (!before_chunk(searched)) throw RunStopped();
            ReadPiece(static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), limit - searched)));
        }
        lock.lock();
    }
}

std::optional<std::uint64_t> EndFinder::Found() const {
    return shared_->thread.Look([&]() -> std::optional<std::uint64_t> {
        if (shared_->ends.empty()) return std::nullopt;
        return shared_->ends.front();
    });
}

void EndFinder::Take() {
    shared_->thread.Change([&] {
        if (shared_->ends.empty()) throw std::logic_error("EndFinder::Take without an end found");
        shared_->ends.pop_front();
    });
}

std::uint64_t EndFinder::TakeFound() {
    return shared_->thread.Change([&] {
        const std::uint64_t taken = shared_->ends.size();
        shared_->ends.clear();
        return taken;
    });
}

void ArchiveReader::ExtractMember(std::uint64_t length, int destination, const BitKeyMask& mask,
                                  const BeforeChunk& before_chunk,
                                  const std::function<void()>& before_first_write) {
    if (after_member_) {
        // Dropped unchecked: after an overlapping marker these are not the marker's bytes, and the reads
        // are meant to run late from then on.
        std::array<std::uint8_t, kEndMarker.size()> marker;
        if (ReadFull(archive_.Get(), marker, before_chunk.AfterInterrupt()) < marker.size())
            throw RunFailed(FailureKind::kEndedEarly, "the archive ended early");
    }
    after_member_ = true;
    BitKeyPass(archive_.Get(), destination, mask, before_chunk,
               {.exact_size = length, .inspect = {}, .before_first_write = before_first_write});
}

}  // namespace tarvelin
