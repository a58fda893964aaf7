// The archive format against its reading rules done one byte at a time (archive_reference.h): members
// written by AppendMember are the single-file transform of their sources, each followed by "|end|"; a
// member whose bytes would let a scan find a stray marker is refused and cut back; ScanArchive and
// ArchiveReader find and extract exactly what the rules say, also for crafted, cut-short and overlapping
// archives, across chunk borders and past 4 GiB; and a stop, a full disk or a file-size limit leaves the
// earlier members readable. The format is the only record of where one file ends and the next begins, so
// any difference here costs a user files.

#include "core/archive/archive_format.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"
#include "support/archive_reference.h"
#include "support/bit_reference.h"
#include "support/end_table.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

constexpr std::size_t kMarker = kEndMarker.size();
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

const Bytes kMarkerBytes = Text("|end|");

Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes joined;
    for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

using Pieces = std::vector<std::pair<std::size_t, std::string>>;

// Bytes with each piece written over them at its offset.
Bytes With(Bytes bytes, const Pieces& pieces) {
    for (const auto& [at, piece] : pieces)
        std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
}

// Made only when a case runs, so that cases do not hold megabytes from the start.
std::function<Bytes()> RandomWith(std::size_t size, std::uint64_t seed, Pieces pieces) {
    return [=] { return With(RandomBytes(size, seed), pieces); };
}

// The source whose member has exactly these bytes: the transform is its own inverse.
Bytes SourceFor(const Bytes& transformed, std::string_view key) {
    return ReferenceTransform(transformed, key);
}

// What the archive of these sources must hold: each source transformed with the counter afresh, then
// the marker.
Bytes ExpectedArchive(const std::vector<Bytes>& sources, std::string_view key) {
    Bytes archive;
    for (const Bytes& source : sources) {
        const Bytes member = source.empty() ? Bytes{} : ReferenceTransform(source, key);
        archive.insert(archive.end(), member.begin(), member.end());
        archive.insert(archive.end(), kEndMarker.begin(), kEndMarker.end());
    }
    return archive;
}

std::uint64_t FileSizeOf(const std::string& path) {
    struct stat status{};
    MustSucceed(::stat(path.c_str(), &status), "stat");
    return static_cast<std::uint64_t>(status.st_size);
}

class ArchiveTest : public ::testing::Test {
protected:
    // Creates the archive and keeps it open for the members, as the encrypt-archive screen's Start does.
    void Begin(std::string key) {
        key_ = std::move(key);
        archive_ = CreateForWriting(ArchivePath());
        size_ = 0;
    }

    // A new source file holding `bytes`.
    std::string PutSource(const Bytes& bytes) {
        const std::string path = dir_.File("source" + std::to_string(++sources_));
        WriteWholeFile(path, bytes);
        return path;
    }

    // Appends a member from the source file `path`; returns the archive's new size.
    std::uint64_t AppendFrom(const std::string& path, const BeforeChunk& before_chunk = kGoOn) {
        FileDescriptor in = OpenForReading(path);
        size_ = AppendMember(in.Get(), archive_.Get(), size_, BitKeyMask(key_), before_chunk);
        return size_;
    }

    std::uint64_t Append(const Bytes& source, const BeforeChunk& before_chunk = kGoOn) {
        return AppendFrom(PutSource(source), before_chunk);
    }

    EndTable Scan(const BeforeChunk& before_chunk = kGoOn) {
        FileDescriptor in = OpenForReading(ArchivePath());
        return ScanTable(in.Get(), before_chunk);
    }

    // Extracts the members the table names one after another from one open archive, as the
    // decrypt-archive screen's Continue does, into "out1", "out2", ... Returns the number of the member
    // whose extraction failed (the others are not tried), 0 when all came out.
    std::size_t ExtractAll(const EndTable& ends, std::string_view key) {
        ArchiveReader reader(OpenForReading(ArchivePath()));
        const BitKeyMask mask(key);
        const std::size_t count = MemberCount(ends);
        for (std::size_t n = 1; n <= count; ++n) {
            FileDescriptor out = CreateForWriting(OutputPath(n));
            const auto extract = [&] { reader.ExtractMember(MemberLength(ends, n), out.Get(), mask, kGoOn); };
            const bool failed = RunFailure(extract).has_value();
            out.Close();
            if (failed) return n;
        }
        reader.Close();
        return 0;
    }

    std::string ArchivePath() const { return dir_.File("archive"); }
    std::string OutputPath(std::size_t n) const { return dir_.File("out" + std::to_string(n)); }
    Bytes Archive() const { return ReadWholeFile(ArchivePath()); }
    Bytes Output(std::size_t n) const { return ReadWholeFile(OutputPath(n)); }

    TempDir dir_;
    std::string key_;
    FileDescriptor archive_;
    std::uint64_t size_ = 0;

private:
    int sources_ = 0;
};

// ---- Layout -------------------------------------------------------------------------------------

TEST_F(ArchiveTest, OneEmptyMemberIsJustTheMarker) {
    Begin("101");
    EXPECT_EQ(Append({}), kMarker);
    archive_.Close();
    EXPECT_EQ(Archive(), kMarkerBytes);
    EXPECT_EQ(Scan(), (EndTable{0, 5}));
}

TEST_F(ArchiveTest, MembersOfThreeAndZeroBytesPutTheirMarkersAtThreeAndEight) {
    const std::string key = RandomBitKey(6, 1);
    Begin(key);
    const Bytes source = Text("abc");
    EXPECT_EQ(Append(source), 8U);
    EXPECT_EQ(Append({}), 13U);
    archive_.Close();

    const Bytes archive = Archive();
    ASSERT_EQ(archive.size(), 13U);
    EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 3), ReferenceTransform(source, key));
    EXPECT_EQ(Bytes(archive.begin() + 3, archive.begin() + 8), kMarkerBytes);
    EXPECT_EQ(Bytes(archive.begin() + 8, archive.end()), kMarkerBytes);
    EXPECT_EQ(Scan(), (EndTable{0, 8, 13}));
}

// Members with equal sources, an empty one, one that crosses chunk borders and a one-byte one.
std::vector<Bytes> SeveralSources() {
    const Bytes repeated = RandomBytes(1000, 2);
    return {repeated, RandomBytes(2 * kChunkSize + 77, 3), {}, repeated, Text("z")};
}

TEST_F(ArchiveTest, MembersAreTheSingleFileEncryptionOfTheirSources) {
    const std::string key = RandomBitKey(7, 4);
    const std::vector<Bytes> sources = SeveralSources();
    Begin(key);
    std::uint64_t expected_size = 0;
    for (const Bytes& source : sources) {
        expected_size += source.size() + kMarker;
        EXPECT_EQ(Append(source), expected_size);
    }
    archive_.Close();
    const Bytes archive = Archive();
    EXPECT_EQ(archive, ExpectedArchive(sources, key));

    // Equal sources, equal member bytes, wherever the member stands.
    const std::size_t fourth = 1000 + 2 * kChunkSize + 77 + 3 * kMarker;
    EXPECT_TRUE(std::equal(archive.begin(), archive.begin() + 1000, archive.begin() + fourth));

    // The file screens' pass over the same source gives the member's bytes.
    WriteWholeFile(dir_.File("plain"), sources[1]);
    FileDescriptor in = OpenForReading(dir_.File("plain"));
    FileDescriptor out = CreateForWriting(dir_.File("single"));
    BitKeyPass(in.Get(), out.Get(), BitKeyMask(key), kGoOn);
    out.Close();
    const auto second = archive.begin() + 1000 + kMarker;
    EXPECT_EQ(ReadWholeFile(dir_.File("single")),
              Bytes(second, second + static_cast<long>(sources[1].size())));
}

TEST_F(ArchiveTest, ExtractsEveryMemberBackWithTheKey) {
    const std::string key = RandomBitKey(200, 5);
    const std::vector<Bytes> sources = SeveralSources();
    Begin(key);
    for (const Bytes& source : sources) Append(source);
    archive_.Close();

    const EndTable ends = Scan();
    EXPECT_EQ(ends, ReferenceScan(Archive()));
    ASSERT_EQ(MemberCount(ends), sources.size());
    ASSERT_EQ(ExtractAll(ends, key), 0U);
    for (std::size_t n = 1; n <= sources.size(); ++n) EXPECT_EQ(Output(n), sources[n - 1]) << "member " << n;
}

// ---- Scan ---------------------------------------------------------------------------------------

struct ScanCase {
    std::string name;
    std::function<Bytes()> make;
    std::optional<std::size_t> markers;  // how many the case is built to hold; unset for random cases
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ScanTest : public ArchiveTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTest, FindsTheMarkersTheByteByByteWindowFinds) {
    const Bytes bytes = GetParam().make();
    WriteWholeFile(ArchivePath(), bytes);
    const EndTable expected = ReferenceScan(bytes);
    if (GetParam().markers) {
        ASSERT_EQ(MemberCount(expected), *GetParam().markers) << "the case is not built as meant";
    } else {
        ASSERT_GT(MemberCount(expected), 10U) << "the case is not built as meant";
    }
    EXPECT_EQ(Scan(), expected);

    // The finder alone, fed pieces of 1 to 9 bytes in turn, so every border falls at every place.
    EndMarkerFinder finder;
    EndTable ends{0};
    for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece % 9 + 1) {
        finder.Feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)), ends);
    }
    EXPECT_EQ(ends, expected);
    EXPECT_EQ(finder.Fed(), bytes.size());
}

// Random bytes, half of them drawn from the marker's letters, with whole markers sprinkled in.
Bytes MarkerRichBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        const auto draw = generator();
        byte = (draw & 1) != 0 ? "|end"[(draw >> 1) % 4] : static_cast<std::uint8_t>(draw >> 8);
    }
    for (int i = 0; i < 100; ++i) {
        std::copy(kEndMarker.begin(), kEndMarker.end(),
                  bytes.begin() + static_cast<long>(generator() % (size - 4)));
    }
    return bytes;
}

// Markers with random gaps between them; every tenth shares its bar with the one before.
Bytes ManyMarkers(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 10 == 9) {
            bytes.insert(bytes.end(), kEndMarker.begin() + 1, kEndMarker.end());
            continue;
        }
        const Bytes gap = RandomBytes(generator() % 1000, generator());
        bytes.insert(bytes.end(), gap.begin(), gap.end());
        bytes.insert(bytes.end(), kEndMarker.begin(), kEndMarker.end());
    }
    return bytes;
}

std::vector<ScanCase> ScanCases() {
    std::vector<ScanCase> cases = {
        {"Empty", [] { return Bytes{}; }, 0},
        {"NoMarker", [] { return RandomBytes(2 * kChunkSize + 100, 6); }, 0},
        {"NearMisses", [] { return Text("|end |en|d end| ||end x|End|en d|e|end"); }, 0},
        {"NearMissAtTheBorder", RandomWith(kChunkSize + 10, 7, {{kChunkSize - 4, "|end"}, {kChunkSize, "x"}}),
         0},
        {"Overlapping", [] { return Text("|end|end|end|x|end|end|"); }, 5},
        {"OverlappingAcrossTheBorder", RandomWith(kChunkSize + 10, 8, {{kChunkSize - 6, "x|end|end|x"}}), 2},
        {"OnlyAMarker", [] { return kMarkerBytes; }, 1},
        {"DataAfterTheLastMarker",
         [] {
             return Join({RandomBytes(100, 9), kMarkerBytes, RandomBytes(50, 10), kMarkerBytes,
                          RandomBytes(1000, 11)});
         },
         2},
        {"UnfinishedMember",
         [] { return Join({RandomBytes(100, 12), kMarkerBytes, RandomBytes(kChunkSize + 50, 13)}); }, 1},
        {"ThousandsOfMarkers", [] { return ManyMarkers(5000, 14); }, 5000},
        {"BarsAndTwoMarkers",
         [] { return With(Bytes(kChunkSize + 100, '|'), {{77, "|end|"}, {kChunkSize - 2, "|end|"}}); }, 2},
    };
    // A marker with 1 to 4 bytes before a chunk border, or 0 or 5 (wholly on one side), either with
    // data after it or ending the file.
    for (std::size_t before = 0; before <= 5; ++before) {
        for (const bool at_end : {false, true}) {
            const std::size_t size = at_end ? kChunkSize - before + kMarker : kChunkSize + 100;
            cases.push_back({"Split" + std::to_string(before) + (at_end ? "AtTheEnd" : ""),
                             RandomWith(size, 15 + before, {{kChunkSize - before, "|end|"}}), 1});
        }
    }
    for (std::uint64_t seed = 20; seed < 24; ++seed) {
        cases.push_back({"Random" + std::to_string(seed),
                         [=] { return MarkerRichBytes(2 * kChunkSize + 333 * seed, seed); }, std::nullopt});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Archives, ScanTest, ::testing::ValuesIn(ScanCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ArchiveTest, ScanAsksBeforeEveryChunkAndStopsWhenTold) {
    WriteWholeFile(ArchivePath(), RandomBytes(2 * kChunkSize + 5, 30));
    std::vector<std::uint64_t> asked;
    Scan([&](std::uint64_t done) {
        asked.push_back(done);
        return true;
    });
    // Before every piece of half a chunk, not after the last byte: a scan that has read everything is
    // complete.
    constexpr std::uint64_t kHalf = kChunkSize / 2;
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, kHalf, 2 * kHalf, 3 * kHalf, 4 * kHalf}));
    EXPECT_THROW(Scan([](std::uint64_t done) { return done < kChunkSize; }), RunStopped);
}

TEST_F(ArchiveTest, ScanReportsTheSystemsMessageOnAReadFailure) {
    FileDescriptor folder = OpenFolder(dir_.File("."));
    EXPECT_EQ(FailureMessage([&] { ScanArchive(folder.Get(), kGoOn); }), g_strerror(EISDIR));
}

TEST(EndMarkerFinderTest, CountsPositionsPastFourGibibytes) {
    // Fed from memory: a sparse file this large reads back slowly here, about 2 s per GiB of holes.
    EndMarkerFinder finder;
    EndTable ends{0};
    finder.Feed(kMarkerBytes, ends);
    const Bytes zeros(kChunkSize, 0);
    const std::uint64_t straddle = (std::uint64_t{1} << 32) - 3;  // where a marker across 2^32 begins
    while (finder.Fed() < straddle) {
        finder.Feed(std::span(zeros).first(std::min<std::uint64_t>(zeros.size(), straddle - finder.Fed())),
                    ends);
    }
    finder.Feed(Text("|end|end|"), ends);
    const std::uint64_t end = straddle + kMarker;
    EXPECT_EQ(ends, (EndTable{0, 5, end, end + 4}));
    EXPECT_EQ(MemberLength(ends, 2), end - 10);
}

// ---- Member lengths -----------------------------------------------------------------------------

TEST(MemberLengthTest, TakesTheBytesBetweenMarkersOrNoneWhenTheyOverlap) {
    const std::uint64_t big = std::uint64_t{5} << 32;
    const EndTable ends{0, 8, 13, 17, 22, big, big + 4, big + 9, big + 9 + (std::uint64_t{1} << 33)};
    const std::vector<std::uint64_t> lengths{3,  // "abc|end|"
                                             0,  // an empty member
                                             0,  // a marker sharing its bar with the one before
                                             0,  // five bytes on: right after the marker before
                                             big - 27, 0, 0, (std::uint64_t{1} << 33) - 5};
    ASSERT_EQ(MemberCount(ends), lengths.size());
    for (std::size_t n = 1; n <= lengths.size(); ++n) EXPECT_EQ(MemberLength(ends, n), lengths[n - 1]) << n;
    EXPECT_THROW(MemberLength(ends, 0), std::out_of_range);
    EXPECT_THROW(MemberLength(ends, lengths.size() + 1), std::out_of_range);
    EXPECT_EQ(MemberCount(EndTable{0}), 0U);
}

// ---- Reading crafted archives -------------------------------------------------------------------

struct ReadCase {
    std::string name;
    std::function<Bytes()> make;
    std::optional<std::size_t> cut;  // the archive's size after the scan, when it is cut short
    bool runs_out;                   // the rule reads past the end of what is there
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadTest : public ArchiveTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, ReadsEveryMemberAsTheLiteralRuleDoes) {
    const std::string key = RandomBitKey(13, 40);
    Bytes bytes = GetParam().make();
    WriteWholeFile(ArchivePath(), bytes);
    const EndTable ends = Scan();
    ASSERT_EQ(ends, ReferenceScan(bytes));
    // Found member by member as the extraction asks: first whether the next member is empty (its marker
    // ends within five bytes of the last), then where it ends.
    for (const bool ahead : {false, true}) {
        FileDescriptor in = OpenForReading(ArchivePath());
        EndFinder finder(in.Get(), ahead);
        EndTable found{0};
        while (true) {
            const auto near = finder.Next(kGoOn, found.back() + kEndMarker.size());
            const auto end = finder.Next(kGoOn);
            if (!end) break;
            EXPECT_EQ(near.has_value(), *end <= found.back() + kEndMarker.size());
            found.push_back(*end);
            finder.Take();
        }
        EXPECT_EQ(found, ends) << (ahead ? "found ahead" : "found on the caller's thread");
    }
    if (GetParam().cut) {
        bytes.resize(*GetParam().cut);
        MustSucceed(::truncate(ArchivePath().c_str(), static_cast<off_t>(bytes.size())), "truncate");
    }

    const ReferenceMembers expected = ReferenceExtract(bytes, ends, key);
    ASSERT_EQ(expected.ran_out, GetParam().runs_out) << "the case is not built as meant";
    EXPECT_EQ(ExtractAll(ends, key), expected.ran_out ? expected.outputs.size() : 0);
    for (std::size_t n = 1; n <= expected.outputs.size(); ++n) {
        EXPECT_EQ(Output(n), expected.outputs[n - 1]) << "member " << n;
    }
}

// An archive written by the rules: members of 1000, 0 and a chunk + 10 bytes.
Bytes WrittenArchive() {
    static const Bytes archive =
        ExpectedArchive({RandomBytes(1000, 41), {}, RandomBytes(kChunkSize + 10, 42)}, RandomBitKey(13, 40));
    return archive;
}

std::vector<ReadCase> ReadCases() {
    const std::string end_bar = "end|";
    return {
        {"OverlapThenMembers",
         [] {
             return Join({Text("|end|end|"), RandomBytes(300, 43), kMarkerBytes, RandomBytes(2000, 44),
                          kMarkerBytes, RandomBytes(77, 45)});
         },
         std::nullopt, false},
        {"OverlapBeforeAMemberAcrossChunks",
         [] {
             return Join({RandomBytes(10, 46), kMarkerBytes, Text("end|"), RandomBytes(kChunkSize + 500, 47),
                          kMarkerBytes, RandomBytes(40, 48), kMarkerBytes});
         },
         std::nullopt, false},
        {"EmptyMembers", [] { return Join({Text("|end||end|"), RandomBytes(10, 49), kMarkerBytes}); },
         std::nullopt, false},
        {"DataAfterTheLastMarker",
         [] {
             return Join({RandomBytes(100, 50), kMarkerBytes, RandomBytes(100, 51), kMarkerBytes,
                          RandomBytes(5000, 52)});
         },
         std::nullopt, false},
        // Six markers sharing bars put the reads six bytes late, one more than the last marker holds.
        {"SixOverlapsRunPastTheEnd",
         [=] { return Text("|end|" + end_bar + end_bar + end_bar + end_bar + end_bar + end_bar + "x|end|"); },
         std::nullopt, true},
        // The finder reads a quarter of a chunk at a time: markers on and across its pieces' borders.
        {"MarkersAcrossTheFindersPieces",
         [] {
             return Join({RandomBytes(kChunkSize / 4 - 2, 53), kMarkerBytes,
                          RandomBytes(kChunkSize / 4 - 8, 54), Text("|end|end|"),
                          RandomBytes(kChunkSize / 4 - 1, 55), kMarkerBytes});
         },
         std::nullopt, false},
        {"AWrittenArchive", WrittenArchive, std::nullopt, false},
        {"CutInsideTheFirstMember", WrittenArchive, 600, true},
        {"CutInsideTheFirstMarker", WrittenArchive, 1002, true},
        {"CutInsideTheLastMemberPastAChunk", WrittenArchive, 1010 + kChunkSize + 3, true},
        {"CutToNothing", WrittenArchive, 0, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Archives, ReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return info.param.name; });

// Markers sharing their bars, far more than the finder keeps ahead: every one is found, in order, on
// either thread, and taken one by one or all at once.
TEST_F(ArchiveTest, EndFinderGivesEveryOneOfManyMarkersInOrder) {
    constexpr std::uint64_t kMarkers = 300000;
    std::string bytes;
    for (std::uint64_t i = 0; i < kMarkers; ++i) bytes += "|end";
    bytes += "|";
    WriteWholeFile(ArchivePath(), Text(bytes));
    FileDescriptor in = OpenForReading(ArchivePath());
    for (const bool ahead : {false, true}) {
        EndFinder finder(in.Get(), ahead);
        std::uint64_t n = 0;
        for (; const auto end = finder.Next(kGoOn); finder.Take()) {
            if (*end != kEndMarker.size() + 4 * n) {
                ADD_FAILURE() << "end " << n << " at " << *end;
                break;
            }
            ++n;
        }
        EXPECT_EQ(n, kMarkers);
    }
    EndFinder all(in.Get(), true);
    std::uint64_t taken = 0;
    while (all.Next(kGoOn)) taken += all.TakeFound();
    EXPECT_EQ(taken, kMarkers);
}

TEST_F(ArchiveTest, EndFinderStopsWhenAskedAndGivesReadErrors) {
    WriteWholeFile(ArchivePath(), RandomBytes(4 * kChunkSize, 56));
    FileDescriptor in = OpenForReading(ArchivePath());
    EndFinder finder(in.Get(), false);
    int asked = 0;
    EXPECT_THROW(finder.Next([&](std::uint64_t) { return ++asked < 3; }), RunStopped);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(finder.Next(kGoOn), std::nullopt);

    FileDescriptor folder = OpenFolder(dir_.File("."));
    for (const bool ahead : {false, true}) {
        EndFinder broken(folder.Get(), ahead);
        EXPECT_EQ(FailureMessage([&] { broken.Next(kGoOn); }), g_strerror(EISDIR));
    }
}

TEST_F(ArchiveTest, ExtractionStopsWithThePartDoneWritten) {
    const std::string key = RandomBitKey(9, 53);
    const Bytes member = RandomBytes(3 * kChunkSize, 54);
    WriteWholeFile(ArchivePath(), Join({member, kMarkerBytes}));

    ArchiveReader reader(OpenForReading(ArchivePath()));
    FileDescriptor out = CreateForWriting(OutputPath(1));
    std::vector<std::uint64_t> asked;
    EXPECT_THROW(reader.ExtractMember(member.size(), out.Get(), BitKeyMask(key),
                                      [&](std::uint64_t done) {
                                          asked.push_back(done);
                                          return done < kChunkSize;
                                      }),
                 RunStopped);
    out.Close();
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, kChunkSize}));
    EXPECT_EQ(Output(1), ReferenceTransform(std::span(member).first(kChunkSize), key));
}

TEST_F(ArchiveTest, AnEmptyMemberNeedsNoKeyButAFullOneDoes) {
    WriteWholeFile(ArchivePath(), Join({kMarkerBytes, Text("abc"), kMarkerBytes}));
    const EndTable ends = Scan();
    ASSERT_EQ(ends, (EndTable{0, 5, 13}));
    ArchiveReader reader(OpenForReading(ArchivePath()));
    const BitKeyMask no_key("");
    FileDescriptor first = CreateForWriting(OutputPath(1));
    reader.ExtractMember(MemberLength(ends, 1), first.Get(), no_key, kGoOn);
    FileDescriptor second = CreateForWriting(OutputPath(2));
    EXPECT_NE(
        FailureMessage([&] { reader.ExtractMember(MemberLength(ends, 2), second.Get(), no_key, kGoOn); }),
        "");
    EXPECT_TRUE(Output(1).empty());
    EXPECT_TRUE(Output(2).empty());
}

// ---- Members whose bytes would form a marker ---------------------------------------------------

struct MarkerCase {
    std::string name;
    std::vector<std::size_t> earlier;    // sizes of the members already in the archive
    std::function<Bytes()> transformed;  // the new member's bytes in the archive
    bool refused;
};

void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class MemberMarkerTest : public ArchiveTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MemberMarkerTest, RefusesExactlyTheMembersAReaderWouldSplit) {
    const std::string key = RandomBitKey(11, 60);
    Begin(key);
    std::vector<Bytes> sources;
    for (const std::size_t size : GetParam().earlier) {
        sources.push_back(RandomBytes(size, 61 + sources.size()));
        Append(sources.back());
    }
    Bytes expected = ExpectedArchive(sources, key);
    ASSERT_EQ(Archive(), expected);
    const Bytes transformed = GetParam().transformed();
    const Bytes member = SourceFor(transformed, key);

    if (GetParam().refused) {
        EXPECT_THROW(Append(member), SpuriousMarker);
        EXPECT_EQ(size_, expected.size());
        EXPECT_EQ(Archive(), expected) << "the archive is not cut back to its earlier members";
    } else {
        EXPECT_EQ(Append(member), expected.size() + member.size() + kMarker);
        sources.push_back(member);
        expected = Join({expected, transformed, kMarkerBytes});
    }
    // Writing goes on where the archive now ends.
    sources.push_back(RandomBytes(3000, 70));
    Append(sources.back());
    archive_.Close();
    expected = Join({expected, ExpectedArchive({sources.back()}, key)});

    EXPECT_EQ(Archive(), expected);
    const EndTable ends = Scan();
    ASSERT_EQ(MemberCount(ends), sources.size());
    ASSERT_EQ(ExtractAll(ends, key), 0U);
    for (std::size_t n = 1; n <= sources.size(); ++n) EXPECT_EQ(Output(n), sources[n - 1]) << "member " << n;
}

std::vector<MarkerCase> MarkerCases() {
    const auto text = [](std::string value) { return [=] { return Text(value); }; };
    std::vector<MarkerCase> cases = {
        {"MarkerInside", {100}, RandomWith(5000, 62, {{2000, "|end|"}}), true},
        {"TheWholeMemberIsAMarker", {}, text("|end|"), true},
        {"MarkerInTheSecondChunk",
         {100, 0},
         RandomWith(kChunkSize + 1000, 62, {{kChunkSize + 300, "|end|"}}),
         true},
        {"StartsWithEndBarAfterAMember", {100}, RandomWith(100, 63, {{0, "end|"}}), true},
        {"StartsWithEndBarAfterAnEmptyMember", {100, 0}, RandomWith(100, 64, {{0, "end|"}}), true},
        {"IsEndAfterAMember", {100}, text("end"), true},
        {"EndsWithBarEnd", {100}, RandomWith(100, 65, {{96, "|end"}}), true},
        {"EndsWithBarEndAsTheFirstMember", {}, RandomWith(100, 66, {{96, "|end"}}), true},
        {"IsBarEnd", {}, text("|end"), true},
        {"EndsWithBarEndAfterAChunk", {100}, RandomWith(kChunkSize + 4, 67, {{kChunkSize, "|end"}}), true},

        {"StartsWithEndBarAsTheFirstMember", {}, RandomWith(100, 68, {{0, "end|"}}), false},
        {"IsEndAsTheFirstMember", {}, text("end"), false},
        {"EmptyAfterAMember", {100}, text(""), false},
        {"NearMisses", {100}, text("|en|d|end |endx||ene|en"), false},
        {"StartsWithBarAfterAMember", {100}, text("|nd|x"), false},
        {"EndsWithEndBar", {100}, text("xyzend|"), false},
        {"NearMissAtTheBorder",
         {100},
         RandomWith(kChunkSize + 10, 69, {{kChunkSize - 4, "|end"}, {kChunkSize, "x"}}),
         false},
    };
    for (std::size_t before = 1; before <= 4; ++before) {
        cases.push_back({"MarkerAcrossTheBorder" + std::to_string(before),
                         {100},
                         RandomWith(kChunkSize + 1000, 62, {{kChunkSize - before, "|end|"}}),
                         true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Members, MemberMarkerTest, ::testing::ValuesIn(MarkerCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ArchiveTest, CutsBackAndGrowsAnArchiveBeyondFourGibibytes) {
    const std::string key = RandomBitKey(5, 71);
    Begin(key);
    // A sparse archive whose last member ends far past 2^32.
    const std::uint64_t start = 5 * kGiB;
    MustSucceed(::ftruncate(archive_.Get(), static_cast<off_t>(start - kMarker)), "ftruncate");
    ASSERT_EQ(::lseek(archive_.Get(), 0, SEEK_END), static_cast<off_t>(start - kMarker));
    WriteAll(archive_.Get(), kEndMarker);
    size_ = start;

    EXPECT_THROW(Append(SourceFor(Join({RandomBytes(10, 72), kMarkerBytes}), key)), SpuriousMarker);
    EXPECT_EQ(FileSizeOf(ArchivePath()), start);

    const Bytes source = RandomBytes(100, 73);
    EXPECT_EQ(Append(source), start + 100 + kMarker);
    archive_.Close();
    EXPECT_EQ(FileSizeOf(ArchivePath()), start + 100 + kMarker);
    Bytes tail(100 + kMarker);
    ASSERT_EQ(
        ::pread(OpenForReading(ArchivePath()).Get(), tail.data(), tail.size(), static_cast<off_t>(start)),
        static_cast<ssize_t>(tail.size()));
    EXPECT_EQ(tail, ExpectedArchive({source}, key));
}

// ---- Members that fail or stop halfway ---------------------------------------------------------

TEST_F(ArchiveTest, AStoppedMemberStaysUnfinishedBehindTheEarlierOnes) {
    const std::string key = RandomBitKey(8, 80);
    Begin(key);
    const Bytes first = RandomBytes(100, 81);
    const Bytes second = RandomBytes(3 * kChunkSize, 82);
    Append(first);
    EXPECT_THROW(Append(second, [](std::uint64_t done) { return done < kChunkSize; }), RunStopped);
    archive_.Close();

    const Bytes kept(second.begin(), second.begin() + kChunkSize);
    EXPECT_EQ(Archive(), Join({ExpectedArchive({first}, key), ReferenceTransform(kept, key)}));
    const EndTable ends = Scan();
    ASSERT_EQ(ExtractAll(ends, key), 0U);
    ASSERT_EQ(MemberCount(ends), 1U);
    EXPECT_EQ(Output(1), first);
}

TEST_F(ArchiveTest, RefusesTheArchiveItselfAsTheNextMemberUnderAnyName) {
    // Read while it is written, it would never end; the callers' checks on names come first, but only
    // the open files settle it.
    const std::string key = RandomBitKey(9, 87);
    Begin(key);
    const Bytes first = RandomBytes(100, 88);
    Append(first);
    MustSucceed(::link(ArchivePath().c_str(), dir_.File("twin").c_str()), "link");
    try {
        AppendFrom(dir_.File("twin"));
        ADD_FAILURE() << "the archive itself was appended";
    } catch (const RunFailed& failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::kArchiveItself);
    }
    archive_.Close();
    EXPECT_EQ(Archive(), ExpectedArchive({first}, key));
}

TEST_F(ArchiveTest, ReportsTheSystemsMessageWhenTheDiskIsFull) {
    WriteWholeFile(dir_.File("plain"), RandomBytes(5000, 83));
    FileDescriptor in = OpenForReading(dir_.File("plain"));
    FileDescriptor full = OpenFullDisk();
    EXPECT_EQ(FailureMessage([&] { AppendMember(in.Get(), full.Get(), 0, BitKeyMask("10110"), kGoOn); }),
              g_strerror(ENOSPC));
}

struct WriteLimitCase {
    std::string name;
    std::uint64_t limit;  // RLIMIT_FSIZE while the second member is written
};

void PrintTo(const WriteLimitCase& c, std::ostream* out) { *out << c.name; }

class WriteLimitTest : public ArchiveTest, public ::testing::WithParamInterface<WriteLimitCase> {};

TEST_P(WriteLimitTest, KeepsTheEarlierMembersReadable) {
    const std::string key = RandomBitKey(17, 84);
    const Bytes first = RandomBytes(1000, 85);
    const Bytes second = RandomBytes(2 * kChunkSize, 86);
    const std::uint64_t limit = GetParam().limit;

    // The limit holds for the whole process, so the member is written in a child; the source is
    // written before, as the limit would stop it too.
    const std::string second_path = PutSource(second);
    const auto end = RunInChild([&] {
        Begin(key);
        Append(first);
        LimitFileSize(limit);
        try {
            AppendFrom(second_path);
        } catch (const SpuriousMarker&) {
            return 3;
        } catch (const RunFailed& e) {
            return std::string(e.what()) == g_strerror(EFBIG) ? 0 : 5;
        }
        return 2;
    });
    ASSERT_TRUE(end.Exited(0)) << Describe(end) << " (2: no failure, 3: refused, 5: another message)";

    const Bytes archive = Archive();
    ASSERT_EQ(archive.size(), limit);
    const Bytes whole = ExpectedArchive({first, second}, key);
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), whole.begin()));
    const EndTable ends = Scan();
    ASSERT_EQ(MemberCount(ends), 1U);
    ASSERT_EQ(ExtractAll(ends, key), 0U);
    EXPECT_EQ(Output(1), first);
}

INSTANTIATE_TEST_SUITE_P(Limits, WriteLimitTest,
                         ::testing::Values(WriteLimitCase{"MidMember", 1005 + kChunkSize + kChunkSize / 2},
                                           WriteLimitCase{"MidMarker", 1005 + 2 * kChunkSize + 2}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvelin::testing
