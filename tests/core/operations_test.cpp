// The operations both front ends drive: what each refuses before a file is touched, the kind every
// failure carries, and the archive rules that live only here (no member over an output this pass wrote,
// the archive never its own member, the key of whole members after a failed later one, the last member
// closing the archive). Results are checked against the plain references.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/archive_format.h"
#include "core/operations/archive_extraction.h"
#include "core/operations/archive_writer.h"
#include "core/operations/file_run.h"
#include "support/archive_reference.h"
#include "support/bit_reference.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

// Stops before the chunk that starts at `stop_at` bytes, and keeps what it was told.
class RecordingControl final : public RunControl {
public:
    explicit RecordingControl(std::optional<std::uint64_t> stop_at = std::nullopt) : stop_at_(stop_at) {}
    bool StopRequested() override { return stop_at_ && last_ >= *stop_at_; }
    // Every pass reports from 0 up.
    void BytesDone(std::uint64_t done) override {
        if (done > 0) {
            EXPECT_GE(done, last_);
        }
        last_ = done;
        ++reports_;
    }
    std::uint64_t last_ = 0;
    int reports_ = 0;

private:
    std::optional<std::uint64_t> stop_at_;
};

// The RunFailed `run` throws; running through fails the test.
template <typename Run>
std::optional<RunFailed> FailureOf(Run&& run) {
    try {
        run();
    } catch (const RunFailed& e) {
        return e;
    }
    ADD_FAILURE() << "ran through instead of failing";
    return std::nullopt;
}

// The kind of the RunFailed `run` throws.
template <typename Run>
std::optional<FailureKind> KindOf(Run&& run) {
    const auto failure = FailureOf(run);
    return failure ? std::optional(failure->Kind()) : std::nullopt;
}

RunNames Names(const TempDir& dir, const std::string& source, const std::string& destination) {
    return *NamesForRun(dir.File(source), dir.File(destination));
}

Bytes Transformed(const Bytes& data, const std::string& key) { return ReferenceTransform(data, key); }

TEST(FileRun, EncryptsAndDecryptsWithTheKeyItDrew) {
    TempDir dir;
    const Bytes plain = RandomBytes(3 * kChunkSize + 17, 1);
    WriteWholeFile(dir.File("plain"), plain);
    FileRun encrypt = FileRun::Encrypting(Names(dir, "plain", "secret"), "13");
    encrypt.Open();
    ASSERT_EQ(encrypt.Key().size(), 13u);
    RecordingControl control;
    encrypt.Pass(control);
    encrypt.Close();
    EXPECT_EQ(ReadWholeFile(dir.File("secret")), Transformed(plain, encrypt.Key()));
    EXPECT_EQ(control.reports_, 4);

    FileRun decrypt = FileRun::Decrypting(Names(dir, "secret", "back"), encrypt.Key());
    decrypt.Open();
    decrypt.Pass(control);
    decrypt.Close();
    EXPECT_EQ(ReadWholeFile(dir.File("back")), plain);
}

// Input no run can use is refused before the destination is created or emptied, whatever it was.
TEST(FileRun, RefusedInputLeavesEveryFileAsItWas) {
    struct Case {
        const char* what;
        bool encrypting;
        std::string key_or_length;
        std::string destination;
        FailureKind kind;
    };
    const Case cases[] = {
        {"key length 1", true, "1", "out", FailureKind::kKeyLength},
        {"key length 0", true, "0", "out", FailureKind::kKeyLength},
        {"key length not a number", true, "abc", "out", FailureKind::kKeyLength},
        {"key length too long to show", true, "65536", "out", FailureKind::kKeyLength},
        {"empty key", false, "", "out", FailureKind::kEmptyKey},
        {"name that cannot be converted", true, "6", "bad\xff", FailureKind::kBadName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteText(dir.File("data"), "some bytes to transform");
        WriteText(dir.File("out"), "keep me");
        const RunNames names = Names(dir, "data", c.destination);
        FileRun run = c.encrypting ? FileRun::Encrypting(names, c.key_or_length)
                                   : FileRun::Decrypting(names, c.key_or_length);
        EXPECT_EQ(KindOf([&] { run.Open(); }), c.kind);
        EXPECT_EQ(ReadText(dir.File("out")), "keep me");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 2);
        FileRun fresh = c.encrypting ? FileRun::Encrypting(Names(dir, "data", "new"), c.key_or_length)
                                     : FileRun::Decrypting(Names(dir, "data", "new"), c.key_or_length);
        if (c.kind != FailureKind::kBadName) {
            EXPECT_EQ(KindOf([&] { fresh.Open(); }), c.kind);
            EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
        }
    }
}

// An existing destination is emptied only right before the first write: a run that ends before it, by a
// stop or for want of memory or a thread, leaves the file as it was.
TEST(FileRun, FailureBeforeTheFirstWriteLeavesTheDestinationAsItWas) {
    TempDir dir;
    WriteWholeFile(dir.File("data"), RandomBytes(3 * kChunkSize, 18));
    WriteText(dir.File("out"), "keep me");
    {
        FileRun run = FileRun::Decrypting(Names(dir, "data", "out"), "101");
        run.Open();
        RecordingControl stop_at_once(0);
        EXPECT_EQ(KindOf([&] { run.Pass(stop_at_once); }), FailureKind::kStopped);
        EXPECT_EQ(ReadText(dir.File("out")), "keep me");
    }
}

TEST(FileRun, NoRoomForThePassLeavesTheDestinationAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs far more address space than a limit near the process's size";
#endif
    TempDir dir;
    WriteWholeFile(dir.File("data"), RandomBytes(3 * kChunkSize, 18));
    WriteText(dir.File("out"), "keep me");
    // Address space for nothing more than the process holds: the pass can map no buffer and start no
    // thread.
    const auto pass_without_room = [&] {
        FileRun run = FileRun::Decrypting(Names(dir, "data", "out"), "101");
        run.Open();
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const rlim_t room = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (256 << 10);
        struct rlimit limit{};
        limit.rlim_cur = room;
        limit.rlim_max = room;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
        RecordingControl control;
        try {
            run.Pass(control);
        } catch (const std::exception&) {
            std::_Exit(ReadText(dir.File("out")) == "keep me" ? 0 : 1);
        }
        std::_Exit(2);
    };
    // In a fresh process: one that has run passes keeps their buffers and the stacks of their threads.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(pass_without_room(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A destination another run is still writing is refused, not written by both.
TEST(FileRun, DestinationAnotherRunIsWritingIsRefused) {
    TempDir dir;
    WriteText(dir.File("a"), "first source");
    WriteText(dir.File("b"), "second source");
    FileRun first = FileRun::Decrypting(Names(dir, "a", "out"), "101");
    first.Open();
    FileRun second = FileRun::Decrypting(Names(dir, "b", "out"), "101");
    EXPECT_EQ(KindOf([&] { second.Open(); }), FailureKind::kBusy);
    RecordingControl control;
    first.Pass(control);
    first.Close();
    EXPECT_EQ(ReadWholeFile(dir.File("out")), Transformed(ReadWholeFile(dir.File("a")), "101"));
    // Once the first is done, the file is free again.
    FileRun third = FileRun::Decrypting(Names(dir, "b", "out"), "101");
    EXPECT_NO_THROW(third.Open());
}

// Puts `fd` in place of the standard stream `stream` while it lives.
class StreamReplaced {
public:
    StreamReplaced(int stream, int fd) : stream_(stream), saved_(::dup(stream)) { ::dup2(fd, stream); }
    ~StreamReplaced() {
        ::dup2(saved_, stream_);
        ::close(saved_);
    }
    StreamReplaced(const StreamReplaced&) = delete;
    StreamReplaced& operator=(const StreamReplaced&) = delete;

private:
    int stream_;
    int saved_;
};

// Standard input and output in place of named files, for a pipe: standard output is never emptied, and
// the key still has to serve, since a stream's size is not known beforehand.
TEST(FileRun, StandardStreamsStandForTheFiles) {
    TempDir dir;
    const Bytes plain = RandomBytes(2 * kChunkSize + 5, 19);
    WriteWholeFile(dir.File("plain"), plain);
    WriteText(dir.File("out"), "");
    FileDescriptor input = OpenForReading(dir.File("plain"));
    FileDescriptor output = CreateForWriting(dir.File("out"));
    std::string key;
    {
        const StreamReplaced in(STDIN_FILENO, input.Get());
        const StreamReplaced out(STDOUT_FILENO, output.Get());
        FileRun run = FileRun::Encrypting(RunNames{}, "9");
        run.UseStandardStreams(true, true);
        run.Open();
        RecordingControl control;
        run.Pass(control);
        run.Close();
        key = run.Key();

        FileRun empty_key = FileRun::Decrypting(RunNames{}, "");
        empty_key.UseStandardStreams(true, true);
        EXPECT_EQ(KindOf([&] { empty_key.Open(); }), FailureKind::kEmptyKey);
    }
    EXPECT_EQ(ReadWholeFile(dir.File("out")), Transformed(plain, key));
    // Both ends are the process's: closing the run left them open.
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
}

// Nothing to transform needs no key: an empty source comes out empty under an empty one.
TEST(FileRun, EmptySourceNeedsNoKey) {
    TempDir dir;
    WriteText(dir.File("empty"), "");
    for (const bool encrypting : {true, false}) {
        FileRun run = encrypting ? FileRun::Encrypting(Names(dir, "empty", "out"), "0")
                                 : FileRun::Decrypting(Names(dir, "empty", "out"), "");
        run.Open();
        RecordingControl control;
        run.Pass(control);
        run.Close();
        EXPECT_EQ(run.Key(), "");
        EXPECT_EQ(ReadText(dir.File("out")), "");
    }
}

TEST(FileRun, FailuresCarryTheirKind) {
    TempDir dir;
    WriteWholeFile(dir.File("data"), RandomBytes(2 * kChunkSize, 2));
    std::filesystem::create_directory(dir.File("folder"));
    ASSERT_EQ(::link(dir.File("data").c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);

    FileRun folder = FileRun::Encrypting(Names(dir, "folder", "out"), "6");
    const auto in_folder = FailureOf([&] { folder.Open(); });
    ASSERT_TRUE(in_folder);
    EXPECT_EQ(in_folder->Kind(), FailureKind::kNotRegular);
    EXPECT_EQ(in_folder->ErrorNumber(), EISDIR);
    FileRun fifo = FileRun::Encrypting(Names(dir, "fifo", "out"), "6");
    EXPECT_EQ(KindOf([&] { fifo.Open(); }), FailureKind::kNotRegular);
    FileRun missing = FileRun::Decrypting(Names(dir, "missing", "out"), "101");
    const auto not_there = FailureOf([&] { missing.Open(); });
    ASSERT_TRUE(not_there);
    EXPECT_EQ(not_there->Kind(), FailureKind::kSystem);
    EXPECT_EQ(not_there->ErrorNumber(), ENOENT);
    EXPECT_EQ(not_there->File().role, FileRole::kSource);
    EXPECT_EQ(not_there->File().text, dir.File("missing"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));

    // The names look apart only because the system could not tell: the open files can.
    FileRun same = FileRun::Decrypting(RunNames{dir.File("data"), dir.File("hard")}, "101");
    const auto one_file = FailureOf([&] { same.Open(); });
    ASSERT_TRUE(one_file);
    EXPECT_EQ(one_file->Kind(), FailureKind::kSameFile);
    EXPECT_EQ(one_file->File().role, FileRole::kDestination);
    EXPECT_EQ(one_file->File().text, dir.File("hard"));
    EXPECT_EQ(one_file->Other().role, FileRole::kSource);
    EXPECT_EQ(one_file->Other().text, dir.File("data"));
    EXPECT_EQ(std::filesystem::file_size(dir.File("data")), 2 * kChunkSize);

    FileRun stopped = FileRun::Decrypting(Names(dir, "data", "out"), "101");
    stopped.Open();
    RecordingControl stop_after_first(kChunkSize);
    EXPECT_EQ(KindOf([&] { stopped.Pass(stop_after_first); }), FailureKind::kStopped);
    EXPECT_EQ(std::filesystem::file_size(dir.File("out")), kChunkSize);
}

// The password record in force is `path` while this lives.
class RecordInForce {
public:
    explicit RecordInForce(const std::string& path) : before_(PasswordRecord()) { SetPasswordRecord(path); }
    ~RecordInForce() { SetPasswordRecord(before_); }
    RecordInForce(const RecordInForce&) = delete;
    RecordInForce& operator=(const RecordInForce&) = delete;

private:
    std::string before_;
};

// No run writes the password record, under any name: the names are refused before anything is opened,
// and a destination that turns out to be the record once open is refused before a byte of it changes.
TEST(PasswordRecord, IsNeverADestination) {
    TempDir dir;
    WriteText(dir.File("md5"), "81dc9bdb52d04dc20036dbd8313ed055abc");
    WriteText(dir.File("data"), "some bytes");
    const RecordInForce record(dir.File("md5"));
    std::filesystem::create_symlink(dir.File("md5"), dir.File("link"));
    ASSERT_EQ(::link(dir.File("md5").c_str(), dir.File("hard").c_str()), 0);
    for (const char* name : {"md5", "link", "hard"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsPasswordRecord(dir.File(name)));
        EXPECT_FALSE(NamesForRun(dir.File("data"), dir.File(name)));
        FileRun run = FileRun::Encrypting(RunNames{dir.File("data"), dir.File(name)}, "6");
        EXPECT_EQ(KindOf([&] { run.Open(); }), FailureKind::kPasswordRecord);
    }
    EXPECT_FALSE(IsPasswordRecord(dir.File("data")));
    EXPECT_EQ(ReadText(dir.File("md5")), "81dc9bdb52d04dc20036dbd8313ed055abc");
}

// A run refused by its names says why and names the destination, and for one file under two names the
// source as the other file; a name that cannot be converted is named as the file it was to be.
TEST(RunNames, ARefusedRunSaysWhyAndNamesItsFiles) {
    TempDir dir;
    WriteText(dir.File("md5"), "81dc9bdb52d04dc20036dbd8313ed055abc");
    WriteText(dir.File("data"), "some bytes");
    const RecordInForce record(dir.File("md5"));
    ASSERT_EQ(::link(dir.File("data").c_str(), dir.File("hard").c_str()), 0);
    const std::string data = dir.File("data");
    struct Case {
        std::string source;
        std::string destination;
        std::optional<FailureKind> kind;
        FileRole role;  // of the file named
        std::string file;
        FileRole other_role;
        std::string other;
    };
    const Case cases[] = {
        {data, dir.File("out"), std::nullopt, FileRole::kNone, "", FileRole::kNone, ""},
        {data, data, FailureKind::kSameFile, FileRole::kDestination, data, FileRole::kSource, data},
        {data, dir.File("hard"), FailureKind::kSameFile, FileRole::kDestination, dir.File("hard"),
         FileRole::kSource, data},
        {data, dir.File("./data"), FailureKind::kSameFile, FileRole::kDestination, dir.File("./data"),
         FileRole::kSource, data},
        {data, dir.File("md5"), FailureKind::kPasswordRecord, FileRole::kDestination, dir.File("md5"),
         FileRole::kNone, ""},
        // The record is what is said of a run that names it twice.
        {dir.File("md5"), dir.File("md5"), FailureKind::kPasswordRecord, FileRole::kDestination,
         dir.File("md5"), FileRole::kNone, ""},
        {"bad\xff", dir.File("out"), FailureKind::kBadName, FileRole::kSource, "bad\xff", FileRole::kNone,
         ""},
        {data, "bad\xff", FailureKind::kBadName, FileRole::kDestination, "bad\xff", FileRole::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        EXPECT_EQ(RunRefusal(c.source, c.destination),
                  c.kind == FailureKind::kBadName ? std::nullopt : c.kind);
        if (!c.kind) {
            const RunNames names = NamesForRunOrRefused(c.source, c.destination);
            EXPECT_EQ(names.source, c.source);
            EXPECT_EQ(names.destination, c.destination);
            continue;
        }
        const auto failure = FailureOf([&] { NamesForRunOrRefused(c.source, c.destination); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->Kind(), *c.kind);
        EXPECT_EQ(failure->File().role, c.role);
        EXPECT_EQ(failure->File().text, c.file);
        EXPECT_EQ(failure->Other().role, c.other_role);
        EXPECT_EQ(failure->Other().text, c.other);
    }
    // In the roles of an extraction: the output, and the archive as the other file.
    const auto output = FailureOf(
        [&] { NamesForRunOrRefused(data, dir.File("hard"), FileRole::kArchive, FileRole::kMemberOutput); });
    ASSERT_TRUE(output);
    EXPECT_EQ(output->File().role, FileRole::kMemberOutput);
    EXPECT_EQ(output->Other().role, FileRole::kArchive);
}

std::string ArchiveName(const TempDir& dir) { return dir.File("archive"); }

// An archive of the given files written through the writer; returns the writer for more.
ArchiveWriter WriteArchive(const TempDir& dir, const std::vector<std::string>& files,
                           std::int32_t length = 7) {
    ArchiveWriter writer(length);
    RecordingControl control;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ArchiveWriter::Member member = i == 0
                                           ? writer.First(*NamesForRun(dir.File(files[0]), ArchiveName(dir)))
                                           : writer.Next(dir.File(files[i]));
        writer.Added(member, member.Write(control));
    }
    return writer;
}

TEST(ArchiveWriter, WritesMembersThatReadBackAndClosesOnFinish) {
    TempDir dir;
    const Bytes a = RandomBytes(kChunkSize + 3, 3);
    const Bytes b = RandomBytes(100, 4);
    WriteWholeFile(dir.File("a"), a);
    WriteWholeFile(dir.File("b"), b);
    WriteText(dir.File("empty"), "");
    ArchiveWriter writer = WriteArchive(dir, {"a", "empty", "b"});
    EXPECT_EQ(writer.MemberCount(), 3u);
    EXPECT_TRUE(writer.HoldsWholeMembers());
    writer.Finish();

    const Bytes archive = ReadWholeFile(ArchiveName(dir));
    const auto read = ReferenceExtract(archive, ReferenceScan(archive), writer.Key());
    ASSERT_EQ(read.outputs.size(), 3u);
    EXPECT_EQ(read.outputs[0], a);
    EXPECT_TRUE(read.outputs[1].empty());
    EXPECT_EQ(read.outputs[2], b);
}

TEST(ArchiveWriter, KeyLengthIsBroughtIntoRange) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 3}, {-5, 3},    {3, 3},
                                                           {6, 6}, {200, 200}, {201, 200}};
    for (const auto& [asked, used] : cases) EXPECT_EQ(ArchiveWriter(asked).KeyLength(), used) << asked;
}

TEST(ArchiveWriter, TheArchiveIsNeverItsOwnMember) {
    TempDir dir;
    WriteWholeFile(dir.File("a"), RandomBytes(500, 5));
    ArchiveWriter writer = WriteArchive(dir, {"a"});
    const auto size = std::filesystem::file_size(ArchiveName(dir));
    std::filesystem::create_symlink(ArchiveName(dir), dir.File("link"));
    for (const std::string& name : {ArchiveName(dir), dir.File("link")}) {
        EXPECT_TRUE(writer.IsTheArchive(name));
        const auto itself = FailureOf([&] { writer.Next(name); });
        ASSERT_TRUE(itself);
        EXPECT_EQ(itself->Kind(), FailureKind::kArchiveItself);
        EXPECT_EQ(itself->File().role, FileRole::kSource);
        EXPECT_EQ(itself->File().text, name);
        EXPECT_EQ(itself->Other().role, FileRole::kDestination);
        EXPECT_EQ(itself->Other().text, ArchiveName(dir));
    }
    EXPECT_FALSE(writer.IsTheArchive(dir.File("a")));
    EXPECT_EQ(KindOf([&] { writer.Next("bad\xff"); }), FailureKind::kBadName);
    EXPECT_EQ(std::filesystem::file_size(ArchiveName(dir)), size);
}

// A failed later member leaves the members before it whole: the writer says their key is wanted. A
// failed first member leaves nothing to give a key for.
TEST(ArchiveWriter, KeyIsWantedExactlyWhenWholeMembersAreLeft) {
    TempDir dir;
    const Bytes a = RandomBytes(300, 6);
    WriteWholeFile(dir.File("a"), a);
    WriteWholeFile(dir.File("big"), RandomBytes(3 * kChunkSize, 7));
    {
        ArchiveWriter writer = WriteArchive(dir, {"a"});
        ArchiveWriter::Member big = writer.Next(dir.File("big"));
        RecordingControl stop_after_first(kChunkSize);
        EXPECT_EQ(KindOf([&] { big.Write(stop_after_first); }), FailureKind::kStopped);
        EXPECT_TRUE(writer.Abandon());
        const Bytes archive = ReadWholeFile(ArchiveName(dir));
        const auto read = ReferenceExtract(archive, ReferenceScan(archive), writer.Key());
        ASSERT_EQ(read.outputs.size(), 1u);
        EXPECT_EQ(read.outputs[0], a);
    }
    {
        ArchiveWriter writer(5);
        ArchiveWriter::Member big = writer.First(*NamesForRun(dir.File("big"), ArchiveName(dir)));
        RecordingControl stop_after_first(kChunkSize);
        EXPECT_EQ(KindOf([&] { big.Write(stop_after_first); }), FailureKind::kStopped);
        EXPECT_FALSE(writer.Abandon());
    }
    {
        // A first source that cannot be read leaves an existing file of the archive's name as it was.
        WriteText(ArchiveName(dir), "keep me");
        ArchiveWriter writer(5);
        const auto missing =
            FailureOf([&] { writer.First(*NamesForRun(dir.File("missing"), ArchiveName(dir))); });
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->Kind(), FailureKind::kSystem);
        EXPECT_EQ(missing->File().role, FileRole::kSource);
        EXPECT_EQ(ReadText(ArchiveName(dir)), "keep me");
    }
}

TEST(ArchiveWriter, MemberThatWouldFormAMarkerIsCutBack) {
    TempDir dir;
    WriteWholeFile(dir.File("a"), RandomBytes(300, 8));
    ArchiveWriter writer = WriteArchive(dir, {"a"}, 3);
    const auto size = std::filesystem::file_size(ArchiveName(dir));
    // The marker's bytes under this very key: they come out as a marker.
    Bytes marker(kEndMarker.begin(), kEndMarker.end());
    WriteWholeFile(dir.File("trap"), Transformed(marker, writer.Key()));
    ArchiveWriter::Member trap = writer.Next(dir.File("trap"));
    RecordingControl control;
    EXPECT_EQ(KindOf([&] { trap.Write(control); }), FailureKind::kMarker);
    EXPECT_EQ(std::filesystem::file_size(ArchiveName(dir)), size);
    EXPECT_TRUE(writer.Abandon());
}

struct ScannedArchive {
    std::string key;
    std::vector<Bytes> members;
};

ScannedArchive MakeArchive(const TempDir& dir, const std::vector<Bytes>& members) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < members.size(); ++i) {
        files.push_back("m" + std::to_string(i));
        WriteWholeFile(dir.File(files.back()), members[i]);
    }
    ArchiveWriter writer = WriteArchive(dir, files);
    writer.Finish();
    for (const std::string& file : files) std::filesystem::remove(dir.File(file));
    return {writer.Key(), members};
}

void Scan(ArchiveExtraction& extraction) {
    ArchiveExtraction::Scan scan = extraction.StartScan();
    RecordingControl control;
    extraction.Scanned(scan, scan.Run(control));
}

TEST(ArchiveExtraction, SplitsTheArchiveMemberByMemberAndClosesAfterTheLast) {
    TempDir dir;
    const auto archive = MakeArchive(dir, {RandomBytes(kChunkSize + 9, 9), {}, RandomBytes(40, 10)});
    ArchiveExtraction extraction(ArchiveName(dir));
    Scan(extraction);
    ASSERT_EQ(extraction.MemberCount(), 3u);
    RecordingControl control;
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(extraction.NextMember(), n);
        EXPECT_FALSE(extraction.Done());
        // An empty member needs no key.
        ArchiveExtraction::Member member =
            extraction.Output(dir.File("out" + std::to_string(n)), n == 2 ? "" : archive.key);
        member.Extract(control);
        extraction.Extracted(member);
    }
    EXPECT_TRUE(extraction.Done());
    for (std::size_t n = 1; n <= 3; ++n)
        EXPECT_EQ(ReadWholeFile(dir.File("out" + std::to_string(n))), archive.members[n - 1]);
}

// No member goes over the archive or over an output this pass already wrote; a refused output leaves
// the extraction at the same member, and refuses before anything is created.
TEST(ArchiveExtraction, RefusesOutputsThePassMustNotWrite) {
    TempDir dir;
    const auto archive = MakeArchive(dir, {RandomBytes(50, 11), RandomBytes(60, 12), RandomBytes(70, 13)});
    ArchiveExtraction extraction(ArchiveName(dir));
    Scan(extraction);
    std::filesystem::create_symlink(ArchiveName(dir), dir.File("link"));
    for (const std::string& name : {ArchiveName(dir), dir.File("link")}) {
        EXPECT_TRUE(extraction.Refuses(name));
        const auto over_archive = FailureOf([&] { extraction.Output(name, archive.key); });
        ASSERT_TRUE(over_archive);
        EXPECT_EQ(over_archive->Kind(), FailureKind::kSameFile);
        EXPECT_EQ(over_archive->File().role, FileRole::kMemberOutput);
        EXPECT_EQ(over_archive->Other().role, FileRole::kArchive);
        EXPECT_EQ(over_archive->Other().text, ArchiveName(dir));
    }
    WriteText(dir.File("x"), "keep me");
    EXPECT_EQ(KindOf([&] { extraction.Output(dir.File("x"), ""); }), FailureKind::kEmptyKey);
    EXPECT_EQ(ReadText(dir.File("x")), "keep me");
    EXPECT_EQ(KindOf([&] { extraction.Output("bad\xff", archive.key); }), FailureKind::kBadName);
    EXPECT_EQ(extraction.NextMember(), 1u);

    RecordingControl control;
    ArchiveExtraction::Member first = extraction.Output(dir.File("x"), archive.key);
    first.Extract(control);
    extraction.Extracted(first);
    EXPECT_FALSE(extraction.Refuses(dir.File("y")));
    for (const std::string& name : {dir.File("x"), dir.File("./x")}) {
        EXPECT_TRUE(extraction.Refuses(name));
        const auto written = FailureOf([&] { extraction.Output(name, archive.key); });
        ASSERT_TRUE(written);
        EXPECT_EQ(written->Kind(), FailureKind::kWrittenAlready);
        EXPECT_EQ(written->File().role, FileRole::kMemberOutput);
        EXPECT_EQ(written->File().text, name);
    }
    EXPECT_EQ(extraction.NextMember(), 2u);
    EXPECT_EQ(ReadWholeFile(dir.File("x")), archive.members[0]);
}

// The members come from the file the scan read: one put in its place by name afterwards is never read.
TEST(ArchiveExtraction, ReadsTheMembersFromTheFileItScanned) {
    TempDir dir;
    const auto archive = MakeArchive(dir, {RandomBytes(70, 16), RandomBytes(30, 17)});
    ArchiveExtraction extraction(ArchiveName(dir));
    Scan(extraction);
    WriteText(dir.File("impostor"), "no|end|members|end|here|end|");
    std::filesystem::rename(dir.File("impostor"), ArchiveName(dir));
    RecordingControl control;
    for (std::size_t n = 1; n <= 2; ++n) {
        ArchiveExtraction::Member member =
            extraction.Output(dir.File("out" + std::to_string(n)), archive.key);
        member.Extract(control);
        extraction.Extracted(member);
        EXPECT_EQ(ReadWholeFile(dir.File("out" + std::to_string(n))), archive.members[n - 1]);
    }
}

// Without a scan the members are found on a thread while the earlier ones are written; what the
// extraction gives is the same, and the members left over are counted.
TEST(ArchiveExtraction, OpenedWithoutAScanFindsTheMembersAsItGoes) {
    TempDir dir;
    const auto archive =
        MakeArchive(dir, {RandomBytes(2 * kChunkSize + 3, 18), {}, RandomBytes(9, 19), RandomBytes(5, 20)});
    RecordingControl control;
    ArchiveExtraction extraction(ArchiveName(dir));
    extraction.Open();
    std::size_t n = 0;
    while (extraction.MoreMembers(control)) {
        ++n;
        ArchiveExtraction::Member member =
            extraction.Output(dir.File("out" + std::to_string(n)), n == 2 ? "" : archive.key);
        ASSERT_EQ(member.Size(), archive.members[n - 1].size());
        member.Extract(control);
        extraction.Extracted(member);
        EXPECT_EQ(ReadWholeFile(dir.File("out" + std::to_string(n))), archive.members[n - 1]);
    }
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(extraction.MemberCount(), 4u);

    ArchiveExtraction first_only(ArchiveName(dir));
    first_only.Open();
    ASSERT_TRUE(first_only.MoreMembers(control));
    ArchiveExtraction::Member member = first_only.Output(dir.File("first"), archive.key);
    member.Extract(control);
    first_only.Extracted(member);
    EXPECT_EQ(first_only.CountAll(control), 4u);

    WriteText(dir.File("plain"), "no marker");
    ArchiveExtraction none(dir.File("plain"));
    none.Open();
    EXPECT_FALSE(none.MoreMembers(control));
}

TEST(ArchiveExtraction, CheckOutputsGivenAllAtOnce) {
    TempDir dir;
    WriteText(dir.File("archive"), "");
    WriteText(dir.File("h"), "");
    WriteText(dir.File("md5"), "81dc9bdb52d04dc20036dbd8313ed055abc");
    const RecordInForce record(dir.File("md5"));
    ASSERT_EQ(::link(dir.File("h").c_str(), dir.File("h2").c_str()), 0);
    const std::string a = ArchiveName(dir);
    struct Case {
        std::vector<std::string> outputs;
        std::optional<FailureKind> kind;
        std::string output;  // the output refused
        FileRole other_role;
        std::string other;
    };
    const Case cases[] = {
        {{dir.File("x"), dir.File("y")}, std::nullopt, "", FileRole::kNone, ""},
        {{dir.File("x"), a}, FailureKind::kSameFile, a, FileRole::kArchive, a},
        {{dir.File("x"), dir.File("./archive")},
         FailureKind::kSameFile,
         dir.File("./archive"),
         FileRole::kArchive,
         a},
        {{dir.File("x"), dir.File("md5")},
         FailureKind::kPasswordRecord,
         dir.File("md5"),
         FileRole::kNone,
         ""},
        {{dir.File("x"), dir.File("y"), dir.File("x")},
         FailureKind::kSameFile,
         dir.File("x"),
         FileRole::kMemberOutput,
         dir.File("x")},
        {{dir.File("h"), dir.File("x"), dir.File("h2")},
         FailureKind::kSameFile,
         dir.File("h2"),
         FileRole::kMemberOutput,
         dir.File("h")},
        {{dir.File("x"), "bad\xff"}, FailureKind::kBadName, "bad\xff", FileRole::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        if (!c.kind) {
            EXPECT_NO_THROW(ArchiveExtraction::CheckOutputs(a, c.outputs));
            continue;
        }
        const auto failure = FailureOf([&] { ArchiveExtraction::CheckOutputs(a, c.outputs); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->Kind(), *c.kind);
        EXPECT_EQ(failure->File().role, FileRole::kMemberOutput);
        EXPECT_EQ(failure->File().text, c.output);
        EXPECT_EQ(failure->Other().role, c.other_role);
        EXPECT_EQ(failure->Other().text, c.other);
    }
}

TEST(ArchiveExtraction, FailedMemberIsAbandoned) {
    TempDir dir;
    const auto archive = MakeArchive(dir, {RandomBytes(3 * kChunkSize, 14), RandomBytes(10, 15)});
    ArchiveExtraction extraction(ArchiveName(dir));
    Scan(extraction);
    ArchiveExtraction::Member member = extraction.Output(dir.File("out"), archive.key);
    RecordingControl stop_after_first(kChunkSize);
    EXPECT_EQ(KindOf([&] { member.Extract(stop_after_first); }), FailureKind::kStopped);
    extraction.Abandon();
    EXPECT_EQ(std::filesystem::file_size(dir.File("out")), kChunkSize);

    ArchiveExtraction missing(dir.File("missing"));
    EXPECT_EQ(KindOf([&] { missing.StartScan(); }), FailureKind::kSystem);
}

}  // namespace
}  // namespace tarvelin::testing
