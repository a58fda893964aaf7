// Naming and opening the files of a run. FileNameFromUtf8 hands a typed name to the system exactly or not
// at all, under any file-name encoding, and the command line's names as they came. OpenSource and
// CreateDestination refuse a folder, a FIFO, a device, a missing or forbidden file at once with the system's
// message, leaving the folder as it was and no descriptor open, and open what they accept as the passes need
// it. SameFile tells two names of one file by device and inode, and FileSize is 0 for anything but a regular
// file. The promises that only regular files are read and nothing unnamed is written rest on these.

#include "core/io/file_access.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/io/run_failed.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

using namespace std::string_literals;

// Every name under `root` with its size (0 for anything but a regular file), to show a refused call
// left the folder as it was.
std::map<std::string, std::uintmax_t> Listing(const std::string& root) {
    std::map<std::string, std::uintmax_t> listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        listing[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return listing;
}

// 150 Cyrillic letters: 300 bytes, beyond the 255 bytes a name may have, yet only 150 characters.
const std::string kOverlongName = [] {
    std::string name;
    for (int i = 0; i < 150; ++i) name += "ж";
    return name;
}();

struct NameCase {
    const char* name;
    std::string utf8;
    std::optional<std::string> expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FileNameFromUtf8Test : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameFromUtf8Test, ConvertsExactlyOrNotAtAll) {
    EXPECT_EQ(FileNameFromUtf8(GetParam().utf8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameFromUtf8Test,
    ::testing::Values(NameCase{"Ascii", "report.txt", "report.txt"},
                      NameCase{"AsciiPathWithBlanks", "/tmp/some dir/a b.txt", "/tmp/some dir/a b.txt"},
                      NameCase{"Cyrillic", "/tmp/Отчёт за май.txt", "/tmp/Отчёт за май.txt"},
                      NameCase{"OverlongNameKeptWhole", kOverlongName, kOverlongName},
                      NameCase{"InvalidByte", "report\xFF.txt", std::nullopt},
                      NameCase{"CharacterCutShortAtTheEnd", "файл\xD0", std::nullopt},
                      NameCase{"OverlongEncoding", "\xC0\xAF", std::nullopt},
                      NameCase{"Surrogate", "a\xED\xA0\x80", std::nullopt},
                      NameCase{"EmbeddedNul", "report\0.txt"s, std::nullopt},
                      NameCase{"NulAtTheEnd", "report.txt\0"s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileNameFromUtf8, ConvertsIntoANonUtf8EncodingWithoutSubstitutes) {
    // GLib settles the file-name encoding at its first conversion in a process, so this runs in a fresh
    // copy of the program that runs only this test.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_setenv("G_FILENAME_ENCODING", "ISO-8859-1", TRUE);
            if (FileNameFromUtf8("café") != std::optional<std::string>("caf\xE9")) std::_Exit(1);
            // No "?" for the letters Latin-1 lacks: such a name is refused.
            if (FileNameFromUtf8("файл.txt").has_value()) std::_Exit(2);
            if (FileNameFromUtf8("a\0b"s).has_value()) std::_Exit(3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "1: not converted, 2: converted with substitutes, 3: NUL let through";
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(FileNameFromUtf8, TakesTheCommandLinesNamesByteForByte) {
    // Arguments are file names already: a name that is no UTF-8 still names its file, and only a NUL,
    // which open() would cut the name at, is refused.
    TakePathTextsAsFileNames();
    const auto invalid = FileNameFromUtf8("report\xFF.txt");
    const auto cut_short = FileNameFromUtf8("файл\xD0");
    const auto nul = FileNameFromUtf8("report\0.txt"s);
    TakePathTextsAsFileNames(false);
    EXPECT_EQ(invalid, std::optional<std::string>("report\xFF.txt"));
    EXPECT_EQ(cut_short, std::optional<std::string>("файл\xD0"));
    EXPECT_EQ(nul, std::nullopt);
    EXPECT_EQ(FileNameFromUtf8("report\xFF.txt"), std::nullopt) << "the screens' conversion is back";
}

TEST(FileNameFromUtf8, LeavesAnOverlongNameForTheSystemToRefuse) {
    TempDir dir;
    const auto name = FileNameFromUtf8(dir.File(kOverlongName));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, dir.File(kOverlongName));
    EXPECT_EQ(FailureMessage([&] { OpenSource(*name); }), g_strerror(ENAMETOOLONG));
    EXPECT_EQ(FailureMessage([&] { CreateDestination(*name); }), g_strerror(ENAMETOOLONG));
    EXPECT_TRUE(std::filesystem::is_empty(dir.File(".")));
}

enum class Operation { kOpenSource, kCreateDestination };

struct RefusalCase {
    const char* name;
    Operation operation;
    // Sets up the case in the folder and returns the name to use.
    std::string (*make)(const TempDir& dir);
    // The system error whose message RunFailed must carry; 0 when any message will do.
    int error = 0;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

enum Ending : int { kRefusedAsExpected, kRefusedOtherwise, kOpened, kLeaking };

TEST_P(RefusalTest, RefusesAtOnceWithTheSystemsMessageAndChangesNothing) {
    // The call runs in a child holding no capability to read or write past a file's mode, and with a
    // time limit, so a call that waits on a FIFO fails the test rather than hanging it.
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string name = c.make(dir);
    const auto before = Listing(dir.File("."));
    const auto end = RunInChild(
        [&] {
            const int descriptors = OpenDescriptorCount();
            int ending = kOpened;
            try {
                if (c.operation == Operation::kOpenSource) {
                    OpenSource(name);
                } else {
                    CreateDestination(name);
                }
            } catch (const RunFailed& e) {
                ending = c.error == 0 || std::string(e.what()) == g_strerror(c.error) ? kRefusedAsExpected
                                                                                      : kRefusedOtherwise;
            }
            return OpenDescriptorCount() == descriptors ? ending : kLeaking;
        },
        Capabilities::kDropFileAccess);
    EXPECT_TRUE(end.Exited(kRefusedAsExpected))
        << Describe(end) << "; endings: 1 another message, 2 opened, 3 left a descriptor open";
    EXPECT_EQ(Listing(dir.File(".")), before);
}

std::string WithBytes(const std::string& path) {
    WriteWholeFile(path, RandomBytes(100, 5));
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusalTest,
    ::testing::Values(
        RefusalCase{"SourceIsDirectory", Operation::kOpenSource,
                    [](const TempDir& dir) { return dir.File("."); }},
        RefusalCase{"SourceIsFifo", Operation::kOpenSource,
                    [](const TempDir& dir) { return MakeFifo(dir.File("fifo")); }},
        RefusalCase{"SourceIsCharacterDevice", Operation::kOpenSource,
                    [](const TempDir&) { return "/dev/zero"s; }},
        RefusalCase{"SourceIsSymlinkToDevice", Operation::kOpenSource,
                    [](const TempDir& dir) { return MakeSymlink("/dev/zero", dir.File("link")); }},
        RefusalCase{"SourceMissing", Operation::kOpenSource,
                    [](const TempDir& dir) { return dir.File("none"); }, ENOENT},
        RefusalCase{"SourceUnreadable", Operation::kOpenSource,
                    [](const TempDir& dir) { return SetMode(WithBytes(dir.File("locked")), 0); }, EACCES},
        RefusalCase{"DestinationInMissingFolder", Operation::kCreateDestination,
                    [](const TempDir& dir) { return dir.File("none/out"); }, ENOENT},
        RefusalCase{"DestinationIsFifoWithoutReader", Operation::kCreateDestination,
                    [](const TempDir& dir) { return MakeFifo(dir.File("fifo")); }, ENXIO},
        RefusalCase{"DestinationIsDirectory", Operation::kCreateDestination,
                    [](const TempDir& dir) { return dir.File("."); }, EISDIR},
        RefusalCase{"DestinationReadOnly", Operation::kCreateDestination,
                    [](const TempDir& dir) { return SetMode(WithBytes(dir.File("kept")), 0444); }, EACCES},
        RefusalCase{"DestinationInReadOnlyFolder", Operation::kCreateDestination,
                    [](const TempDir& dir) { return MakeFolder(dir.File("shut"), 0555) + "/out"; }, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenSource, OpensARegularFileDirectlyOrThroughASymlinkForPlainReads) {
    TempDir dir;
    const auto bytes = RandomBytes(5000, 6);
    WriteWholeFile(dir.File("plain"), bytes);
    MakeSymlink(dir.File("plain"), dir.File("link"));
    for (const char* name : {"plain", "link"}) {
        FileDescriptor fd = OpenSource(dir.File(name));
        const int flags = ::fcntl(fd.Get(), F_GETFL);
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << name;
        // Left non-blocking, a read from a file on a slow or network device could return EAGAIN.
        EXPECT_EQ(flags & O_NONBLOCK, 0) << name;
        EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0) << name;
        std::vector<std::uint8_t> read(bytes.size() + 1);
        EXPECT_EQ(ReadFull(fd.Get(), read), bytes.size()) << name;
        read.resize(bytes.size());
        EXPECT_EQ(read, bytes) << name;
    }
}

TEST(CreateDestination, EmptiesAnExistingFileInPlace) {
    TempDir dir;
    WriteWholeFile(dir.File("out"), RandomBytes(100, 7));
    MustSucceed(::link(dir.File("out").c_str(), dir.File("twin").c_str()), "link");
    struct stat before{};
    MustSucceed(::stat(dir.File("out").c_str(), &before), "stat");

    FileDescriptor fd = CreateDestination(dir.File("out"));
    struct stat after{};
    ASSERT_EQ(::fstat(fd.Get(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced rather than emptied";
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);

    const auto bytes = RandomBytes(10, 8);
    WriteAll(fd.Get(), bytes);
    fd.Close();
    EXPECT_EQ(ReadWholeFile(dir.File("twin")), bytes);
}

TEST(CreateDestination, NeverEmptiesTheFileTheRunReadsWhateverNameReachesIt) {
    // The name checks go first in every run, but they cannot tell when a lookup fails; the open source
    // itself is the last word.
    TempDir dir;
    const auto bytes = RandomBytes(100, 9);
    WriteWholeFile(dir.File("source"), bytes);
    MustSucceed(::link(dir.File("source").c_str(), dir.File("twin").c_str()), "link");
    FileDescriptor source = OpenSource(dir.File("source"));
    const int open_before = OpenDescriptorCount();
    for (const char* name : {"source", "twin"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(CreateDestination(dir.File(name), source.Get()), RunFailed);
        EXPECT_EQ(ReadWholeFile(dir.File("source")), bytes);
        EXPECT_EQ(OpenDescriptorCount(), open_before);
    }
    WriteWholeFile(dir.File("other"), RandomBytes(10, 10));
    EXPECT_EQ(FileSize(CreateDestination(dir.File("other"), source.Get()).Get()), 0U);
}

TEST(CreateNewFile, MakesAnEmptyFileAndNeverOpensOneThatExists) {
    TempDir dir;
    WriteWholeFile(dir.File("kept"), RandomBytes(10, 12));
    MakeSymlink(dir.File("nowhere"), dir.File("dangling"));
    MakeSymlink(dir.File("kept"), dir.File("link"));
    const auto before = Listing(dir.File("."));
    for (const char* name : {"kept", "dangling", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FailureMessage([&] { CreateNewFile(dir.File(name)); }), g_strerror(EEXIST));
    }
    EXPECT_EQ(Listing(dir.File(".")), before);
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere"))) << "made through a dangling link";

    ScopedUmask mask(027);
    FileDescriptor fd = CreateNewFile(dir.File("new"));
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    struct stat info{};
    ASSERT_EQ(::fstat(fd.Get(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(info.st_size, 0);
}

TEST(MakeMissingFolder, MakesOneLevelWithTheUmasksModeAndTakesAFolderThatExists) {
    TempDir dir;
    {
        ScopedUmask mask(022);
        EXPECT_TRUE(MakeMissingFolder(dir.File("new")));
        // A trailing slash names the same folder.
        EXPECT_TRUE(MakeMissingFolder(dir.File("slash/")));
    }
    struct stat info{};
    ASSERT_EQ(::stat(dir.File("new").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755U);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("slash")));
    EXPECT_FALSE(MakeMissingFolder(dir.File("new")));
    MakeSymlink(dir.File("new"), dir.File("link"));
    EXPECT_FALSE(MakeMissingFolder(dir.File("link"))) << "a link to a folder is that folder";

    WriteWholeFile(dir.File("file"), RandomBytes(10, 13));
    const auto before = Listing(dir.File("."));
    EXPECT_EQ(FailureMessage([&] { MakeMissingFolder(dir.File("file")); }), g_strerror(ENOTDIR));
    EXPECT_EQ(FailureMessage([&] { MakeMissingFolder(dir.File("none/new")); }), g_strerror(ENOENT))
        << "only one level is made";
    EXPECT_EQ(Listing(dir.File(".")), before);
}

struct ModeCase {
    mode_t umask;
    mode_t mode;
};

class CreateDestinationModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CreateDestinationModeTest, GivesANewFileMode0666LessTheUmask) {
    TempDir dir;
    {
        ScopedUmask mask(GetParam().umask);
        CreateDestination(dir.File("out")).Close();
    }
    struct stat info{};
    ASSERT_EQ(::stat(dir.File("out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreateDestinationModeTest,
                         ::testing::Values(ModeCase{022, 0644}, ModeCase{077, 0600}, ModeCase{027, 0640},
                                           ModeCase{0, 0666}));

struct SameFileCase {
    const char* name;
    // Relative names are taken in the test's folder; "@" stands for its absolute path.
    std::string first;
    std::string second;
    bool same;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileTest : public ::testing::TestWithParam<SameFileCase> {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        WriteWholeFile(dir_.File("a"), RandomBytes(50, 9));
        WriteWholeFile(dir_.File("copy"), RandomBytes(50, 9));
        WriteWholeFile(dir_.File("b"), RandomBytes(50, 10));
        MakeFolder(dir_.File("sub"));
        MakeSymlink("a", dir_.File("link"));
        MakeSymlink("link", dir_.File("link-to-link"));
        MakeSymlink("nowhere", dir_.File("dangling"));
        MustSucceed(::link(dir_.File("a").c_str(), dir_.File("hard").c_str()), "link");
        std::filesystem::current_path(dir_.File("."));
    }
    // The folder is removed after this, so the test does not end inside it.
    void TearDown() override { std::filesystem::current_path(previous_); }

    std::string Resolve(const std::string& name) const {
        return name.starts_with("@") ? dir_.File(name.substr(2)) : name;
    }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

TEST_P(SameFileTest, ComparesDeviceAndInode) {
    const SameFileCase& c = GetParam();
    EXPECT_EQ(SameFile(Resolve(c.first), Resolve(c.second)), c.same);
    EXPECT_EQ(SameFile(Resolve(c.second), Resolve(c.first)), c.same) << "not symmetric";
}

INSTANTIATE_TEST_SUITE_P(Names, SameFileTest,
                         ::testing::Values(SameFileCase{"SamePath", "a", "a", true},
                                           SameFileCase{"RelativeAndAbsolute", "a", "@/a", true},
                                           SameFileCase{"DotSlash", "./a", "a", true},
                                           SameFileCase{"ThroughParent", "sub/../a", "@/a", true},
                                           SameFileCase{"Symlink", "link", "a", true},
                                           SameFileCase{"SymlinkToSymlink", "link-to-link", "@/a", true},
                                           SameFileCase{"HardLink", "hard", "a", true},
                                           SameFileCase{"DifferentFiles", "a", "b", false},
                                           SameFileCase{"EqualContentsDifferentFiles", "a", "copy", false},
                                           SameFileCase{"OneMissing", "a", "missing", false},
                                           SameFileCase{"BothMissingSameName", "missing", "missing", false},
                                           SameFileCase{"DanglingSymlink", "dangling", "dangling", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SameFile, TellsApartOneInodeNumberOnTwoDevices) {
    // The roots of the proc and sys file systems both have inode 1.
    struct stat proc{};
    struct stat sys{};
    ASSERT_EQ(::stat("/proc", &proc), 0);
    ASSERT_EQ(::stat("/sys", &sys), 0);
    if (proc.st_ino != sys.st_ino || proc.st_dev == sys.st_dev) GTEST_SKIP() << "no such pair here";
    EXPECT_FALSE(SameFile("/proc", "/sys"));
}

TEST(FileSize, IsTheSizeOfARegularFileAndZeroForAnythingElse) {
    TempDir dir;
    WriteWholeFile(dir.File("small"), RandomBytes(12345, 11));
    // Past 32 bits, sparse so it costs no disk.
    constexpr std::uint64_t kLarge = 5ULL << 30;
    FileDescriptor large(::open(dir.File("large").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(large.IsOpen());
    ASSERT_EQ(::ftruncate(large.Get(), static_cast<off_t>(kLarge)), 0);
    const Pipe pipe;
    const FileDescriptor device = OpenForReading("/dev/zero");
    const FileDescriptor folder = OpenFolder(dir.File("."));

    EXPECT_EQ(FileSize(OpenForReading(dir.File("small")).Get()), 12345U);
    EXPECT_EQ(FileSize(large.Get()), kLarge);
    EXPECT_EQ(FileSize(pipe.read_end.Get()), 0U);
    EXPECT_EQ(FileSize(device.Get()), 0U);
    EXPECT_EQ(FileSize(folder.Get()), 0U);
    EXPECT_EQ(FileSize(-1), 0U);
}

}  // namespace
}  // namespace tarvelin::testing
