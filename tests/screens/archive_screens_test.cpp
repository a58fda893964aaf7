// The archive screens built for real and clicked through: several files into one archive under one shown
// key, the key length brought into range, members refused or cut back, Stop in any run, and the archive
// split member by member under new names, with every file on disk checked against the format's rules.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/archive/archive_format.h"
#include "core/io/file_access.h"
#include "screens/archive/unit10.h"
#include "screens/archive/unit11.h"
#include "screens/kit/run_progress.h"
#include "support/end_table.h"
#include "support/file_fixture.h"
#include "support/screen_test_support.h"

namespace tarvelin::testing {
namespace {

using Names = std::vector<std::string>;

Names With(Names names) { return Sorted(std::move(names)); }

// The members of an archive file, read back with `key` the way the decrypt screen reads them.
std::vector<std::string> Members(const std::filesystem::path& archive, const std::string& key) {
    FileDescriptor scanned = OpenSource(archive);
    const EndTable ends = testing::ScanTable(scanned.Get(), [](std::uint64_t) { return true; });
    ArchiveReader reader(OpenSource(archive));
    std::vector<std::string> members;
    for (std::size_t n = 1; n <= MemberCount(ends); ++n) {
        char name[] = "/tmp/tarvelin-member-XXXXXX";
        FileDescriptor out(mkstemp(name));
        reader.ExtractMember(MemberLength(ends, n), out.Get(), BitKeyMask(key),
                             [](std::uint64_t) { return true; });
        out.Close();
        members.push_back(ScreenFolder::ReadFile(name));
        unlink(name);
    }
    return members;
}

class EncryptArchive : public ScreenTest<TForm10> {
protected:
    void SetUp() override {
        ScreenFolder::SetUp();
        screen = FreshScreen<TForm10>();
    }
    void Start(const std::string& source, const std::string& archive, const std::string& key_length = "6") {
        Type("Edit2", source);
        Type("Edit3", archive);
        Type("Edit4", key_length);
        Click("Button3");
    }
    // Add file, then Continue with `source`; `at_first_chunk` runs from inside the run's own pump.
    void Add(const std::string& source, std::function<void()> at_first_chunk = nullptr) {
        Click("BitBtn1");
        Type("Edit2", source);
        if (at_first_chunk) WhenIdle(std::move(at_first_chunk));
        Click("Button4");
    }
    std::string Finish() {
        Click("BitBtn4");
        return Field("Edit2").get_text();
    }

    const Names kPaths = With({"Label4", "Edit2", "BitBtn2", "Label5", "Edit3", "BitBtn3", "Label6", "Edit4",
                               "Button3", "Label7", "Edit6", "Button2"});
    const Names kFirstRun = With({"Label4", "Edit2", "BitBtn2", "Label5", "Edit3", "BitBtn3", "Label6",
                                  "Edit4", "Label7", "Edit6", "BitBtn5"});
    const Names kStoppedFirst = With({"Label4", "Edit2", "BitBtn2", "Label5", "Edit3", "BitBtn3", "Label6",
                                      "Edit4", "Label7", "Edit6", "Button2"});
    const Names kMemberWritten = With({"BitBtn1", "BitBtn4", "Label7", "Edit6", "Button2"});
    const Names kNextFile = With({"Label4", "Edit2", "BitBtn2", "Button4", "Label7", "Edit6", "Button2"});
    const Names kNextRun = With({"Label4", "Edit2", "BitBtn2", "Label7", "Edit6", "BitBtn5"});
    const Names kKeyShown = With({"Label8", "Edit2", "Button5", "Button2"});
    const Names kKeyAfterFailure = With({"Label8", "Edit2", "Button5", "Button2", "Label7", "Edit6"});
};

TEST_F(EncryptArchive, GateErrorWaitsInTheHiddenStatusField) {
    std::filesystem::remove(Path("md5"));
    Unlock();
    EXPECT_EQ(VisibleControls(*screen), With({"Label2", "Label3", "Edit1", "Button1", "Button2"}));
    WritePasswordFile(TARVELIN_DEFAULT_PASSWORD);
    Unlock();
    EXPECT_EQ(VisibleControls(*screen), kPaths);
    EXPECT_EQ(Status(), "Ошибка");
}

TEST_F(EncryptArchive, ThreeFilesOneEmptyIntoOneArchiveReadBackWithTheShownKey) {
    Unlock();
    EXPECT_EQ(Status(), "Ожидание");
    EXPECT_FALSE(screen->KeyNotShown());
    const std::string first = RandomBytes(2 * kChunkSize + 3, 1), third = RandomBytes(1000, 3);
    WriteFile(Path("first"), first);
    WriteFile(Path("empty"), "");
    WriteFile(Path("third"), third);
    Names seen_running;
    WhenIdle([&] { seen_running = VisibleControls(*screen); });
    Start(Path("first"), Path("archive"), "7");
    EXPECT_EQ(seen_running, kFirstRun);
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_EQ(VisibleControls(*screen), kMemberWritten);
    // From the first whole member on, leaving the program would lose the archive's key.
    EXPECT_TRUE(screen->KeyNotShown());

    Click("BitBtn1");
    EXPECT_EQ(VisibleControls(*screen), kNextFile);
    EXPECT_EQ(Field("Edit2").get_text(), Path("first").string());
    Type("Edit2", Path("empty"));
    Click("Button4");
    EXPECT_EQ(VisibleControls(*screen), kMemberWritten);

    // Back and the menu again: the same open archive goes on.
    Click("Button2");
    screen->show();
    EXPECT_EQ(VisibleControls(*screen), kMemberWritten);
    Add(Path("third"), [&] { seen_running = VisibleControls(*screen); });
    EXPECT_EQ(seen_running, kNextRun);
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_TRUE(screen->KeyNotShown());

    const std::string key = Finish();
    EXPECT_EQ(VisibleControls(*screen), kKeyShown);
    EXPECT_FALSE(screen->KeyNotShown());
    ASSERT_EQ(key.size(), 7u);
    EXPECT_TRUE(Members(Path("archive"), key) == (std::vector<std::string>{first, "", third}));
    EXPECT_EQ(std::filesystem::file_size(Path("archive")), first.size() + third.size() + 15);

    Type("Edit2", key + "!");
    Click("Button5");
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), key + "!");
}

TEST_F(EncryptArchive, KeyLengthIsBroughtIntoThreeToTwoHundred) {
    struct Case {
        const char* typed;
        const char* shown;
        std::size_t key_length;
    };
    const Case cases[] = {{"2", "3", 3},   {"500", "200", 200}, {"", "3", 3},
                          {"abc", "3", 3}, {"$C8", "$C8", 200}, {"6", "6", 6}};
    WriteFile(Path("three"), "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        screen = FreshScreen<TForm10>();
        Unlock();
        Start(Path("three"), Path("archive"), c.typed);
        EXPECT_EQ(Field("Edit4").get_text(), c.shown);
        EXPECT_EQ(Finish().size(), c.key_length);
        EXPECT_EQ(std::filesystem::file_size(Path("archive")), 8u);
    }
}

TEST_F(EncryptArchive, SameFileUnderAnyNameIsLeftAloneAtStartAndAtContinue) {
    Unlock();
    WriteFile(Path("a"), "source bytes");
    std::filesystem::create_symlink(Path("a"), Path("link"));
    for (const auto& [source, archive] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {Path("a"), Path("a")}, {"a", Path("a")}, {"link", "a"}}) {
        Start(source, archive);
        EXPECT_EQ(Status(), "Ожидание");
        EXPECT_EQ(VisibleControls(*screen), kPaths);
    }
    EXPECT_TRUE(SameBytes(ReadFile(Path("a")), "source bytes"));

    Start(Path("a"), Path("archive"));
    ASSERT_EQ(Status(), "Успешно");
    std::filesystem::create_hard_link(Path("archive"), Path("archive-too"));
    const std::string written = ReadFile(Path("archive"));
    for (const char* next : {"archive", "archive-too"}) {
        Add(Path(next));
        EXPECT_EQ(Status(), "Успешно");
        EXPECT_EQ(VisibleControls(*screen), kNextFile);
        Click("Button4");
    }
    EXPECT_TRUE(SameBytes(ReadFile(Path("archive")), written));
}

TEST_F(EncryptArchive, FailedFirstRunLeavesOnlyBackAndAnExistingArchiveUntouched) {
    Unlock();
    WriteFile(Path("archive"), "older archive");
    Start(Path("missing"), Path("archive"));
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kStoppedFirst);
    EXPECT_TRUE(SameBytes(ReadFile(Path("archive")), "older archive"));
    EXPECT_FALSE(screen->KeyNotShown());
}

TEST_F(EncryptArchive, StopInTheFirstRunAndInALaterOne) {
    // A source far longer than a run gets through before the main loop is idle again, however busy the
    // machine (a hole: it reads at memory speed and costs no disk), so that Stop finds the run under way.
    constexpr std::uint64_t kBig = std::uint64_t{4} << 30;
    {
        std::ofstream create(Path("big"), std::ios::binary);
    }
    std::filesystem::resize_file(Path("big"), kBig);
    WriteFile(Path("small"), "small");
    Unlock();
    WhenIdle([&] { screen->Child<Gtk::Button>("BitBtn5")->clicked(); });
    Start(Path("big"), Path("archive"));
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kStoppedFirst);
    EXPECT_LT(std::filesystem::file_size(Path("archive")), kBig);
    EXPECT_FALSE(screen->KeyNotShown()) << "an unfinished first member needs no key";

    // A later run stopped: the archive keeps its whole members and the key is shown to read them.
    screen = FreshScreen<TForm10>();
    Unlock();
    Start(Path("small"), Path("archive2"));
    ASSERT_EQ(Status(), "Успешно");
    Add(Path("big"), [&] { screen->Child<Gtk::Button>("BitBtn5")->clicked(); });
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kKeyAfterFailure);
    EXPECT_FALSE(screen->KeyNotShown());
    const std::string key = Field("Edit2").get_text();
    EXPECT_EQ(key.size(), 6u);
    EXPECT_TRUE(Members(Path("archive2"), key) == std::vector<std::string>{"small"});
}

TEST_F(EncryptArchive, MemberThatWouldHoldAnEndMarkerIsRefusedAndCutBack) {
    // With a key of eight characters every byte meets the same mask byte; one copy of the marker under
    // each of the 256 masks makes sure the drawn key turns one of them back into "|end|".
    std::string crafted;
    for (int mask = 0; mask < 256; ++mask)
        for (std::uint8_t byte : kEndMarker) crafted.push_back(static_cast<char>(byte ^ mask));
    WriteFile(Path("crafted"), crafted);
    WriteFile(Path("plain"), "plain member");
    Unlock();
    Start(Path("plain"), Path("archive"), "8");
    ASSERT_EQ(Status(), "Успешно");
    const auto size_before = std::filesystem::file_size(Path("archive"));
    Add(Path("crafted"));
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kKeyAfterFailure);
    EXPECT_EQ(std::filesystem::file_size(Path("archive")), size_before);
    EXPECT_TRUE(Members(Path("archive"), Field("Edit2").get_text()) ==
                std::vector<std::string>{"plain member"});
}

class DecryptArchive : public ScreenTest<TForm11> {
protected:
    void SetUp() override {
        ScreenFolder::SetUp();
        screen = FreshScreen<TForm11>();
    }
    // An archive of these members under `key`, written by the core writer.
    void WriteArchive(const std::filesystem::path& path, const std::vector<std::string>& members,
                      const std::string& key) {
        FileDescriptor archive = CreateDestination(path);
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto source = Path("member" + std::to_string(i));
            WriteFile(source, members[i]);
            FileDescriptor in = OpenSource(source);
            size = AppendMember(in.Get(), archive.Get(), size, BitKeyMask(key),
                                [](std::uint64_t) { return true; });
        }
        archive.Close();
    }
    void Scan(const std::string& archive) {
        Type("Edit2", archive);
        Click("Button3");
    }
    void Next(const std::string& output, const std::string& key) {
        Type("Edit5", output);
        Type("Edit7", key);
        Click("Button4");
    }

    const Names kPathEntry = With({"Label5", "Edit2", "BitBtn2", "Button3", "Label7", "Edit6", "Button2"});
    const Names kScanAborted = With({"Label5", "Edit2", "BitBtn2", "Label7", "Edit6", "Button2"});
    const Names kWaiting = With({"Label5", "Label7", "Edit6", "Label4", "Edit4", "Edit5", "Button4", "Label8",
                                 "Edit7", "BitBtn3", "Button2"});
    const Names kExtracting = With(
        {"Label5", "Label7", "Edit6", "Label4", "Edit4", "Edit5", "Label8", "Edit7", "BitBtn3", "BitBtn5"});
    const Names kExtractionAborted = With(
        {"Label5", "Label7", "Edit6", "Label4", "Edit4", "Edit5", "Label8", "Edit7", "BitBtn3", "Button2"});
    const Names kFinished = With({"Label9", "Label7", "Edit6", "Button2"});
};

TEST_F(DecryptArchive, SplitsAnArchiveMemberByMemberUnderNewNames) {
    const std::string key = "1011001";
    const std::vector<std::string> members = {RandomBytes(3 * kChunkSize + 1, 4), "", RandomBytes(10, 5)};
    WriteArchive(Path("archive"), members, key);
    Unlock();
    EXPECT_EQ(VisibleControls(*screen), kPathEntry);
    Scan("no such archive");
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kScanAborted);

    screen = FreshScreen<TForm11>();
    Unlock();
    WriteFile(Path("plain"), "no marker in here");
    Scan(Path("plain"));
    EXPECT_EQ(Status(), "Архив не найден");
    EXPECT_EQ(VisibleControls(*screen), kPathEntry);
    Scan(Path("archive"));
    EXPECT_EQ(Status(), "Ожидание ответа");
    EXPECT_EQ(VisibleControls(*screen), kWaiting);
    EXPECT_EQ(Field("Edit4").get_text(), "1");

    // The output name may not be the archive, under any name; a refused output keeps the member.
    std::filesystem::create_symlink(Path("archive"), Path("link"));
    for (const std::string& name : {Path("archive").string(), Path("link").string()}) {
        Next(name, key);
        EXPECT_EQ(Status(), "Ожидание ответа");
    }
    Next(Path("no/folder"), key);
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kWaiting);

    Names seen_running;
    WhenIdle([&] { seen_running = VisibleControls(*screen); });
    Next(Path("out1"), key);
    EXPECT_EQ(seen_running, kExtracting);
    EXPECT_EQ(Field("Edit4").get_text(), "2");
    EXPECT_EQ(Status(), "Ожидание ответа");
    Next(Path("out2"), "");  // an empty member needs no key
    Next(Path("out3"), key);
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_EQ(VisibleControls(*screen), kFinished);
    EXPECT_TRUE(SameBytes(ReadFile(Path("out1")), members[0]));
    EXPECT_TRUE(SameBytes(ReadFile(Path("out2")), members[1]));
    EXPECT_TRUE(SameBytes(ReadFile(Path("out3")), members[2]));
}

TEST_F(DecryptArchive, BrokenOffArchiveGivesItsWholeMembersOnly) {
    const std::string key = "110";
    WriteArchive(Path("archive"), {"one", "two"}, key);
    {
        std::ofstream tail(Path("archive"), std::ios::binary | std::ios::app);
        tail << "unfinished member without its marker";
    }
    Unlock();
    Scan(Path("archive"));
    Next(Path("out1"), key);
    Next(Path("out2"), key);
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_TRUE(SameBytes(ReadFile(Path("out1")), "one"));
    EXPECT_TRUE(SameBytes(ReadFile(Path("out2")), "two"));
}

// An archive whose first member is `length` zero bytes, a hole that reads at memory speed and costs no
// disk, then "after": under the key "0", which leaves bytes as they are, the archive is the member's bytes
// and their markers.
void WriteLongArchive(const std::filesystem::path& path, std::uint64_t length) {
    {
        std::ofstream create(path, std::ios::binary);
    }
    std::filesystem::resize_file(path, length);
    std::ofstream tail(path, std::ios::binary | std::ios::app);
    tail << "|end|after|end|";
}

TEST_F(DecryptArchive, StopOrACutArchiveAbandonsTheMemberKeepingWhatWasWritten) {
    // Members far longer than a run gets through before the main loop is idle again, however busy the
    // machine: Stop always finds the scan, and then the member, under way.
    WriteLongArchive(Path("scanned"), std::uint64_t{64} << 30);
    Unlock();
    WhenIdle([&] { screen->Child<Gtk::Button>("BitBtn5")->clicked(); });
    Scan(Path("scanned"));
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kScanAborted);
    std::filesystem::remove(Path("scanned"));

    constexpr std::uint64_t kLong = std::uint64_t{1} << 30;
    WriteLongArchive(Path("extracted"), kLong);
    screen = FreshScreen<TForm11>();
    Unlock();
    Scan(Path("extracted"));
    WhenIdle([&] { screen->Child<Gtk::Button>("BitBtn5")->clicked(); });
    Next(Path("out"), "0");
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kExtractionAborted);
    const std::uint64_t written = std::filesystem::file_size(Path("out"));
    ASSERT_LT(written, kLong);
    EXPECT_TRUE(SameBytes(ReadFile(Path("out")), std::string(written, '\0')));
    std::filesystem::remove(Path("extracted"));
    std::filesystem::remove(Path("out"));

    // Cut short between the scan and Continue.
    const std::string key = "101";
    WriteArchive(Path("archive"), {RandomBytes(8 * kChunkSize, 6), "after"}, key);
    screen = FreshScreen<TForm11>();
    Unlock();
    Scan(Path("archive"));
    std::filesystem::resize_file(Path("archive"), 1000);
    Next(Path("out"), key);
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kExtractionAborted);
}

// The bytes read so far, by the kernel's count, by the whole process (`task` empty) or by one of its
// threads; nothing when the thread has ended meanwhile.
std::optional<std::int64_t> BytesRead(const std::string& task = "") {
    std::ifstream io("/proc/self/" + (task.empty() ? "" : "task/" + task + "/") + "io");
    std::string field;
    std::int64_t value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") return value;
    }
    return std::nullopt;
}

// What the window's thread has read so far (its X connection, its wake-ups) and what the threads that
// have ended read: the process's count less every running thread's. A screen's run reads on a worker
// that ends with the run, so over a Continue the second grows by what the run read from the archive.
struct ReadSoFar {
    std::int64_t window = 0;
    std::int64_t ended_threads = 0;
};

ReadSoFar ReadByThreads() {
    const std::string self = std::to_string(::gettid());
    ReadSoFar read;
    std::int64_t running = 0;
    const std::int64_t total = BytesRead().value_or(0);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string task = entry.path().filename().string();
        const std::int64_t bytes = BytesRead(task).value_or(0);
        running += bytes;
        if (task == self) read.window = bytes;
    }
    read.ended_threads = total - running;
    return read;
}

// Continue costs the same for a late member as for an early one: nothing the screen does per member
// grows with the members before it. Told by the bytes read, which no load changes: the runs read the
// archive about twice in all, once to find where the members end and once to copy them out, and the
// window reads no more for member 10,000 than for the first. 10,000 one-byte members under the key "0",
// which leaves bytes as they are; the outputs go to a memory-backed folder where there is one, so that
// flushes cost little. bench_answers times a Continue early and late.
TEST_F(DecryptArchive, ContinueOnMemberTenThousandCostsWhatTheFirstDoes) {
    constexpr std::size_t kMembers = 10000;
    constexpr std::size_t kCompared = 200;
    std::string archive;
    for (std::size_t i = 0; i < kMembers; ++i) archive += "a|end|";
    WriteFile(Path("archive"), archive);
    std::filesystem::path outputs = Path("outputs");
    if (std::filesystem::is_directory("/dev/shm")) {
        char pattern[] = "/dev/shm/tarvelin-members-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        outputs = pattern;
    } else {
        std::filesystem::create_directory(outputs);
    }
    Unlock();
    Scan(Path("archive"));
    ASSERT_EQ(Status(), "Ожидание ответа");
    const ReadSoFar before = ReadByThreads();
    std::int64_t window_first = 0, window_last = 0;
    for (std::size_t n = 1; n <= kMembers; ++n) {
        const ReadSoFar start = ReadByThreads();
        Next((outputs / std::to_string(n)).string(), "0");
        const std::int64_t window = ReadByThreads().window - start.window;
        if (n <= kCompared) window_first += window;
        if (n > kMembers - kCompared) window_last += window;
        if (n < kMembers && Field("Edit4").get_text() != std::to_string(n + 1)) {
            ADD_FAILURE() << "member " << n << ": " << Status();
            break;
        }
    }
    const ReadSoFar after = ReadByThreads();
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_EQ(ReadFile(outputs / "1"), "a");
    EXPECT_EQ(ReadFile(outputs / std::to_string(kMembers)), "a");
    std::filesystem::remove_all(outputs);
    const std::int64_t runs_read = after.ended_threads - before.ended_threads;
    EXPECT_LE(runs_read, static_cast<std::int64_t>(2 * archive.size() + kChunkSize))
        << "bytes the runs read for an archive of " << archive.size();
    EXPECT_LE(window_last, 2 * window_first + 64 * 1024)
        << "bytes the window read over the first " << kCompared << " members and over the last";
}

}  // namespace
}  // namespace tarvelin::testing
