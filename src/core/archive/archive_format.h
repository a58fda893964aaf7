#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

namespace tarvelin {

// The five bytes after every member of an archive: "|end|".
inline constexpr std::array<std::uint8_t, 5> kEndMarker{0x7C, 0x65, 0x6E, 0x64, 0x7C};

// Appends one member to an archive open for writing at its end, `archive_size` bytes long: the source's
// bytes transformed under `mask` with the position counter started afresh, then the end marker. Before
// every chunk calls `before_chunk` (false stops: RunStopped). Each chunk is checked before it is written:
// if the member's transformed bytes would form an end marker anywhere a reader's scan would find one
// (inside the member, across its start with the previous marker's last byte, or across its end with its
// own marker), the archive is cut back to `archive_size` and RunFailed (SpuriousMarker) is thrown, since
// such an archive would read back wrong. A source that is the archive itself (it would be read while it
// is written, without end) is refused with RunFailed (kArchiveItself) before anything is written, whatever
// name reached it. On other failures the archive keeps what was written: its earlier members whole, then part
// of this one without a marker. Returns the archive's new size. `before_first_write`, when given, is called
// right before the member's first byte is written (see PassOptions).
std::uint64_t AppendMember(int source, int archive, std::uint64_t archive_size, const BitKeyMask& mask,
                           const BeforeChunk& before_chunk,
                           const std::function<void()>& before_first_write = {});

// A member whose transformed bytes would be read back wrong.
class SpuriousMarker : public RunFailed {
public:
    SpuriousMarker() : RunFailed(FailureKind::kMarker, "the member's bytes would form an end marker") {}
};

// The end table of a scan, as the tests and tools that want all of it at once make it (the program finds
// the ends as it goes): entry 0 is 0, entry n the count of bytes read up to and including the last byte
// of the n-th end marker found. Every place where the last five bytes read form the marker counts,
// also one sharing its first byte with the previous marker's last byte. Member n (from 1) runs from
// ends[n - 1] to ends[n] - 5.
using EndTable = std::vector<std::uint64_t>;

// Finds the end markers of a byte stream handed over piece by piece, as the scan's five-byte window
// does byte by byte: the last four bytes are carried from one piece to the next, so a marker split
// across pieces is found, and overlapping markers all count.
class EndMarkerFinder {
public:
    // A stream read from its start: the window holds nothing that could begin a marker.
    EndMarkerFinder() = default;
    // A stream that goes on after `before` (its last four bytes matter), whose positions count from
    // the first byte fed.
    explicit EndMarkerFinder(std::span<const std::uint8_t> before);

    // Appends to `ends` the position of every marker whose last byte lies in `piece`, in order: the
    // count of bytes fed, including that byte.
    void Feed(std::span<const std::uint8_t> piece, EndTable& ends);

    std::uint64_t Fed() const { return fed_; }

private:
    std::array<std::uint8_t, 4> tail_{};
    std::uint64_t fed_ = 0;
};

// The end markers found in one piece of an archive, in order: the count of bytes up to and including
// each one's last byte.
using EndsFound = std::function<void(std::span<const std::uint64_t> ends)>;

// Reads the whole archive once in large chunks and hands `found` the end of every marker, in order, a
// chunk's worth at a time: however many markers the archive holds, nothing grows with them. Returns how
// many there are. Before every chunk calls `before_chunk` (false stops: RunStopped). Read errors:
// RunFailed.
std::uint64_t ScanArchive(int archive, const BeforeChunk& before_chunk, const EndsFound& found = {});

// How many members the table holds.
inline std::size_t MemberCount(const EndTable& ends) { return ends.empty() ? 0 : ends.size() - 1; }

// Bytes a reader takes for the member between the end markers ending at `previous_end` (0 for the first
// member) and `end`: end - 5 - previous_end, or none when that is not positive (an end marker that
// overlaps the previous one).
std::uint64_t MemberLength(std::uint64_t previous_end, std::uint64_t end);

// MemberLength of member n of the table.
std::uint64_t MemberLength(const EndTable& ends, std::size_t member);

// Finds an archive's end markers in order, as ScanArchive does, member after member as they are wanted:
// it reads the open archive at offsets of its own (pread), so whatever else reads the same open file
// keeps its position, and holds one piece of the archive and the ends found in it, never more. Each end
// is found by reading the bytes before it once, so finding every member costs one scan in all, whatever
// their number.
//
// With `ahead`, a thread of its own reads and searches while the caller works, up to a bounded number of
// ends ahead of the one taken; without, the caller's thread reads when it asks.
class EndFinder {
public:
    EndFinder(int archive, bool ahead);
    ~EndFinder();
    EndFinder(const EndFinder&) = delete;
    EndFinder& operator=(const EndFinder&) = delete;

    // The end of the next marker not yet taken, when it ends at or before `limit`; nothing when the
    // archive holds no further marker up to there. Reads (or waits for the thread to read) as far as it
    // must. `before_chunk`, with the bytes searched so far, before every piece read and every wait of a
    // twentieth of a second: false stops (RunStopped). Read errors: RunFailed.
    std::optional<std::uint64_t> Next(const BeforeChunk& before_chunk,
                                      std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());
    // The end Next would give now without reading or waiting, if it is found already.
    std::optional<std::uint64_t> Found() const;
    // Takes the end Next gave: the next call looks for the one after it.
    void Take();
    // Takes every end found so far at once and returns how many there were.
    std::uint64_t TakeFound();

private:
    struct Shared;
    // Reads and searches the next piece; false once the archive's end is reached.
    bool ReadPiece(std::size_t wanted);

    const int archive_;
    EndMarkerFinder finder_;
    std::vector<std::uint8_t> piece_;
    EndTable found_;
    // Last: the thread it holds stops before what it reads into goes.
    std::unique_ptr<Shared> shared_;
};

// Reads an archive's members strictly in sequence, as the decrypt-archive screen does: member n takes
// its length in bytes from where the previous read stopped, and before every member but the first the
// five bytes of the previous member's marker are read and dropped unchecked. (After an overlapping marker
// the reads run one byte late from then on, exactly as that rule gives.) The last member's marker is never
// read.
class ArchiveReader {
public:
    explicit ArchiveReader(FileDescriptor archive) : archive_(std::move(archive)) {}

    // Drops the previous member's marker, unless this is the first member, then transforms the next
    // member's `length` bytes under `mask` (counter afresh) into `destination`. An archive that ends
    // before the member does (cut short since the scan) throws RunFailed; a stop throws RunStopped.
    // `before_first_write`: as PassOptions has it.
    void ExtractMember(std::uint64_t length, int destination, const BitKeyMask& mask,
                       const BeforeChunk& before_chunk, const std::function<void()>& before_first_write = {});

    void Close() { archive_.CloseAfterReading(); }

    // The archive's descriptor, which no output may be.
    int Descriptor() const { return archive_.Get(); }

private:
    FileDescriptor archive_;
    bool after_member_ = false;
};

}  // namespace tarvelin
