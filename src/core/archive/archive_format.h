#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
// is written, without end) is refused with RunFailed before anything is written, whatever name reached
// it. On other failures the archive keeps what was written: its earlier members whole, then part of this
// one without a marker. Returns the archive's new size.
// `before_first_write`, when given, is called right before the member's first byte is written (see
// PassOptions).
std::uint64_t AppendMember(int source, int archive, std::uint64_t archive_size, const BitKeyMask& mask,
                           const BeforeChunk& before_chunk,
                           const std::function<void()>& before_first_write = {});

// A member whose transformed bytes would be read back wrong.
class SpuriousMarker : public RunFailed {
public:
    SpuriousMarker() : RunFailed(FailureKind::kMarker, "the member's bytes would form an end marker") {}
};

// The end table of a scan: entry 0 is 0, entry n the count of bytes read up to and including the last
// byte of the n-th end marker found. Every place where the last five bytes read form the marker counts,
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

// Reads the whole archive once in large chunks and returns its end table (just {0} when no marker is
// found). Before every chunk calls `before_chunk` (false stops: RunStopped). Read errors: RunFailed.
EndTable ScanArchive(int archive, const BeforeChunk& before_chunk);

// How many members the table holds.
inline std::size_t MemberCount(const EndTable& ends) { return ends.empty() ? 0 : ends.size() - 1; }

// Bytes a reader takes for member n: ends[n] - 5 - ends[n - 1], or none when that is not positive (an
// end marker that overlaps the previous one).
std::uint64_t MemberLength(const EndTable& ends, std::size_t member);

// Reads an archive's members strictly in sequence, as the decrypt-archive screen does: member n takes
// MemberLength(n) bytes from where the previous read stopped, and after every member but the last the
// five bytes of its marker are read and dropped unchecked. (After an overlapping marker the reads run one
// byte late from then on, exactly as that rule gives.)
class ArchiveReader {
public:
    explicit ArchiveReader(FileDescriptor archive) : archive_(std::move(archive)) {}

    // Transforms the next member's bytes under `mask` (counter afresh) into `destination`. An archive
    // that ends before the member does (cut short since the scan) throws RunFailed; a stop throws
    // RunStopped. Then, unless `last`, reads and drops the member's end marker.
    // `before_first_write`: as PassOptions has it.
    void ExtractMember(std::uint64_t length, bool last, int destination, const BitKeyMask& mask,
                       const BeforeChunk& before_chunk, const std::function<void()>& before_first_write = {});

    void Close() { archive_.CloseAfterReading(); }

    // The archive's descriptor, which no output may be.
    int Descriptor() const { return archive_.Get(); }

private:
    FileDescriptor archive_;
};

}  // namespace tarvelin
