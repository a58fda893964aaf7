// The archive code against the reading rules done one byte at a time: the same references the core tests
// use (tests/support/archive_reference.h and bit_reference.h), here on inputs that libFuzzer makes up.
//
// Input: three bytes choosing the key, two bytes choosing where the bytes after them are cut into three
// sources for the writer, then the bytes themselves, which are first taken as an archive as it is. A
// missing header byte counts as 0, so key "0" of length 1, which changes nothing, is what a short input
// gets: with it a marker in the input is a marker in the output, and the writer's refusals are easy to
// reach.
//
// Reading: ScanArchive must give the table of a five-byte window shifted byte by byte, and every member
// extracted with ArchiveReader, in order, must hold what a strictly sequential reader takes for it,
// transformed bit by bit; where that reader runs out of bytes, ExtractMember must fail on the same member
// after writing the same bytes.
//
// Finding: EndFinder, asked member by member as the extraction asks (first whether a marker ends
// within five bytes of the last, then for the next one wherever it is), gives the same ends, reading on
// the caller's thread or on its own.
//
// Scale: one input in 256 (by a hash of all its bytes) is also repeated into an archive of several megabytes,
// whose markers ScanArchive and EndFinder must count as the reference does for the repeated bytes, while
// run.sh limits every allocation to a few megabytes: a scan that kept a table of every end would outgrow it.
//
// Writing: each source appended with AppendMember is either refused with SpuriousMarker, leaving the
// archive as it was, exactly when the bytes written would let a scan find a marker other than the
// member's own, or accepted with exactly those bytes written; the finished archive reads back as the
// accepted sources.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/archive/archive_format.h"
#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"
#include "scratch_file.h"

// From tests/support; tests/ is on the include path of the fuzz targets.
#include "support/archive_reference.h"
#include "support/bit_reference.h"
#include "support/end_table.h"

namespace {

using tarvelin::fuzzing::Disagree;
using tarvelin::fuzzing::Expect;
using tarvelin::fuzzing::ScratchFile;
using tarvelin::testing::ReferenceExtract;
using tarvelin::testing::ReferenceMembers;
using tarvelin::testing::ReferenceScan;
using tarvelin::testing::ReferenceTransform;
using tarvelin::testing::ScanTable;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 5;
// Big enough for every phase of a short key and long runs of markers.
constexpr std::size_t kMaxBodySize = 64 * 1024;
// Every pass over a member sets up a buffer of a megabyte, which under AddressSanitizer costs
// milliseconds: an input of thousands of empty members would run into the timeout and tell nothing
// that forty do not.
constexpr std::size_t kMaxMembers = 40;
// More than the allocation limit run.sh gives this target (3 MiB): a table of all ends of a repeated
// "|end" would need twice this.
constexpr std::uint64_t kRepeatedSize = 4 * 1024 * 1024;
constexpr std::array<std::uint8_t, 5> kMarker{0x7C, 0x65, 0x6E, 0x64, 0x7C};

const tarvelin::BeforeChunk kGoOn = [](std::uint64_t) { return true; };

// Length 1 to 17; key character i is bit i of what is left after the length is taken out.
std::string KeyFromHeader(const std::array<std::uint8_t, kHeaderSize>& header) {
    const std::uint32_t choice =
        header[0] | (std::uint32_t{header[1]} << 8) | (std::uint32_t{header[2]} << 16);
    const std::size_t length = 1 + choice % 17;
    const std::uint32_t bits = choice / 17;
    std::string key;
    for (std::size_t i = 0; i < length; ++i) key.push_back(((bits >> i) & 1) != 0 ? '1' : '0');
    return key;
}

// A mask is over a megabyte, and filling it costs more than everything else one input does; mutations
// mostly leave the header alone, so the same few keys come back again and again.
const tarvelin::BitKeyMask& MaskFor(const std::string& key) {
    static std::map<std::string, std::unique_ptr<tarvelin::BitKeyMask>> masks;
    auto found = masks.find(key);
    if (found == masks.end()) {
        if (masks.size() >= 32) masks.clear();
        found = masks.emplace(key, std::make_unique<tarvelin::BitKeyMask>(key)).first;
    }
    return *found->second;
}

// FNV-1a.
std::uint32_t InputHash(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

tarvelin::FileDescriptor OpenForReading(const std::string& path) {
    tarvelin::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Expect(fd.IsOpen(), "scratch archive cannot be opened");
    return fd;
}

// Extracts every member the table names, as the decrypt-archive screen does, and checks each output
// and where the archive runs out against the reference.
void CheckExtraction(const std::string& archive_path, std::span<const std::uint8_t> archive,
                     const tarvelin::EndTable& ends, const std::string& key, ScratchFile& output) {
    const ReferenceMembers expected = ReferenceExtract(archive, ends, key);
    const tarvelin::BitKeyMask& mask = MaskFor(key);
    tarvelin::ArchiveReader reader(OpenForReading(archive_path));
    const std::size_t count = tarvelin::MemberCount(ends);
    for (std::size_t n = 1; n <= count; ++n) {
        const std::int64_t wanted =
            static_cast<std::int64_t>(ends[n]) - 5 - static_cast<std::int64_t>(ends[n - 1]);
        const std::uint64_t length = tarvelin::MemberLength(ends, n);
        Expect(length == static_cast<std::uint64_t>(std::max<std::int64_t>(wanted, 0)), "member length");

        output.Clear();
        bool ran_out = false;
        try {
            reader.ExtractMember(length, output.Fd(), mask, kGoOn);
        } catch (const tarvelin::RunStopped&) {
            Disagree("extraction stopped though nobody asked");
        } catch (const tarvelin::RunFailed&) {
            ran_out = true;
        }
        if (output.ReadAll() != expected.outputs.at(n - 1)) {
            std::fprintf(stderr, "member %zu of %zu, key %s\n", n, count, key.c_str());
            Disagree("extracted member");
        }
        // The reference stops at the member during which it ran out of bytes.
        Expect(ran_out == (expected.ran_out && n == expected.outputs.size()), "where the archive runs out");
        if (ran_out) return;
    }
    reader.Close();
}

void CheckReading(std::span<const std::uint8_t> body, const std::vector<std::uint64_t>& reference_ends,
                  const std::string& key, ScratchFile& archive, ScratchFile& output) {
    archive.Replace(body);
    const tarvelin::EndTable ends = ScanTable(OpenForReading(archive.Path()).Get(), kGoOn);
    Expect(ends == reference_ends, "scan");
    CheckExtraction(archive.Path(), body, ends, key, output);
}

// EndFinder against the reference, asked as ArchiveExtraction asks: is the next member empty (a marker
// ending at most five bytes after the previous one), then where does it end.
void CheckFinding(const std::vector<std::uint64_t>& reference_ends, ScratchFile& archive, bool ahead) {
    tarvelin::EndFinder finder(archive.Fd(), ahead);
    for (std::size_t n = 1; n < reference_ends.size(); ++n) {
        const auto near = finder.Next(kGoOn, reference_ends[n - 1] + kMarker.size());
        Expect(near.has_value() == (reference_ends[n] <= reference_ends[n - 1] + kMarker.size()),
               "finder: whether the next member is empty");
        const auto end = finder.Next(kGoOn);
        Expect(end == reference_ends[n], "finder: the next end");
        finder.Take();
    }
    Expect(!finder.Next(kGoOn).has_value(), "finder: no end after the last");
}

// The body repeated into an archive of kRepeatedSize bytes or so: the count of its markers follows from
// the body's own and those across the joins, where a marker spans two copies at most once a copy holds
// eight bytes or more.
void CheckRepeated(std::span<const std::uint8_t> body, ScratchFile& archive) {
    Bytes unit;
    while (unit.size() < 8) unit.insert(unit.end(), body.begin(), body.end());
    Bytes twice = unit;
    twice.insert(twice.end(), unit.begin(), unit.end());
    const std::uint64_t in_one = ReferenceScan(unit).size() - 1;
    const std::uint64_t across = ReferenceScan(twice).size() - 1 - 2 * in_one;
    const std::uint64_t copies = kRepeatedSize / unit.size();
    const std::uint64_t expected = copies * in_one + (copies - 1) * across;

    Bytes block;
    while (block.size() + unit.size() <= 64 * 1024) block.insert(block.end(), unit.begin(), unit.end());
    const std::uint64_t per_block = block.size() / unit.size();
    archive.Clear();
    std::uint64_t written = 0;
    for (std::uint64_t copy = 0; copy < copies;) {
        const std::uint64_t now = std::min(per_block, copies - copy);
        const std::span<const std::uint8_t> bytes = std::span(block).first(now * unit.size());
        Expect(::pwrite(archive.Fd(), bytes.data(), bytes.size(), static_cast<off_t>(written)) ==
                   static_cast<ssize_t>(bytes.size()),
               "scratch archive cannot be written");
        written += bytes.size();
        copy += now;
    }
    Expect(tarvelin::ScanArchive(OpenForReading(archive.Path()).Get(), kGoOn) == expected, "repeated: scan");
    tarvelin::EndFinder finder(archive.Fd(), true);
    std::uint64_t found = 0;
    while (finder.Next(kGoOn)) found += finder.TakeFound();
    Expect(found == expected, "repeated: finder");
}

void CheckWriting(std::span<const std::uint8_t> body, const std::array<std::uint8_t, kHeaderSize>& header,
                  const std::string& key, ScratchFile& archive, ScratchFile& source, ScratchFile& output) {
    const std::size_t first_cut = body.size() * header[3] / 255;
    const std::size_t second_cut = first_cut + (body.size() - first_cut) * header[4] / 255;
    const std::array<std::span<const std::uint8_t>, 3> sources{
        body.first(first_cut), body.subspan(first_cut, second_cut - first_cut), body.subspan(second_cut)};
    const tarvelin::BitKeyMask& mask = MaskFor(key);
    archive.Clear();
    Bytes written;
    std::vector<std::uint64_t> ends{0};
    std::vector<Bytes> accepted;
    for (const auto& bytes : sources) {
        Bytes candidate = written;
        const Bytes member = ReferenceTransform(bytes, key);
        candidate.insert(candidate.end(), member.begin(), member.end());
        candidate.insert(candidate.end(), kMarker.begin(), kMarker.end());
        std::vector<std::uint64_t> clean_ends = ends;
        clean_ends.push_back(candidate.size());
        const bool clean = ReferenceScan(candidate) == clean_ends;

        source.Replace(bytes);
        try {
            const std::uint64_t size =
                tarvelin::AppendMember(source.Fd(), archive.Fd(), written.size(), mask, kGoOn);
            Expect(clean, "a member that forms a stray marker was accepted");
            Expect(size == candidate.size(), "archive size after an append");
            written = std::move(candidate);
            ends = std::move(clean_ends);
            accepted.emplace_back(bytes.begin(), bytes.end());
        } catch (const tarvelin::SpuriousMarker&) {
            Expect(!clean, "a member that forms no stray marker was refused");
        }
        Expect(archive.ReadAll() == written, "archive bytes after an append");
        Expect(::lseek(archive.Fd(), 0, SEEK_CUR) == static_cast<off_t>(written.size()),
               "archive offset after an append");
    }

    // What was accepted comes back whole, each member under its own number.
    const tarvelin::EndTable scanned = ScanTable(OpenForReading(archive.Path()).Get(), kGoOn);
    Expect(scanned == ends, "scan of a written archive");
    tarvelin::ArchiveReader reader(OpenForReading(archive.Path()));
    for (std::size_t n = 1; n <= accepted.size(); ++n) {
        output.Clear();
        reader.ExtractMember(tarvelin::MemberLength(scanned, n), output.Fd(), mask, kGoOn);
        Expect(output.ReadAll() == accepted[n - 1], "member read back from a written archive");
    }
    reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile archive("archive");
    static ScratchFile written("written");
    static ScratchFile source("source");
    static ScratchFile output("member");

    std::array<std::uint8_t, kHeaderSize> header{};
    const std::size_t header_size = std::min(size, kHeaderSize);
    std::copy(data, data + header_size, header.begin());
    const std::span<const std::uint8_t> body(data + header_size, size - header_size);
    if (body.size() > kMaxBodySize) return -1;
    const std::vector<std::uint64_t> reference_ends = ReferenceScan(body);
    if (reference_ends.size() - 1 > kMaxMembers) return -1;

    const std::string key = KeyFromHeader(header);
    CheckReading(body, reference_ends, key, archive, output);
    CheckFinding(reference_ends, archive, false);
    // A thread of its own costs more than the rest of an input: one input in four.
    // The costlier checks for a share of the inputs chosen by a hash of all their bytes, which mutations
    // cannot aim at: a byte compared with a value would soon be set in most of the corpus.
    const std::uint32_t hash = InputHash(std::span(data, size));
    if (hash % 4 == 0) CheckFinding(reference_ends, archive, true);
    if (!body.empty() && (hash >> 8) % 256 == 0) CheckRepeated(body, archive);
    CheckWriting(body, header, key, written, source, output);
    return 0;
}
