// The encrypt-file and decrypt-file screens built for real and clicked through: the gate, the state words
// and controls of every step in order, the files on disk after success, failure and Stop (always an exact
// start of the full result), and the guards that keep a run from emptying its own source.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cipher/bit_key.h"
#include "screens/files/unit12.h"
#include "screens/files/unit7.h"
#include "screens/files/unit8.h"
#include "screens/kit/run_progress.h"
#include "support/file_fixture.h"
#include "support/screen_test_support.h"

namespace tarvelin::testing {
namespace {

using Names = std::vector<std::string>;

// The controls of the password step, kept in sorted order like every expected set that With builds
// below.
const Names kPasswordStep = Sorted({"Label2", "Label3", "Edit1", "Button1", "Button2"});
// The path rows and key-length row that stay visible in every state after the gate: Edit2 takes
// the source, Edit3 the key length and Edit4 the destination. BitBtn1 fills Edit2 and BitBtn2
// fills Edit4, as the picker test checks.
const Names kEncryptRows = {"Label4", "BitBtn1", "Edit2", "Label5", "Edit3", "Label6", "BitBtn2", "Edit4"};
// These are the same names as kEncryptRows in another order, and With sorts them. In this screen
// BitBtn2 fills Edit2 and BitBtn1 fills Edit4.
const Names kDecryptRows = {"Label6", "BitBtn2", "Edit2", "Label5", "Edit3", "Label4", "BitBtn1", "Edit4"};

// Takes `names` by value, so the shared constants stay untouched, then appends and sorts; for
// example, With({"b"}, {"a"}) gives {"a", "b"}.
Names With(Names names, const Names& more) {
    names.insert(names.end(), more.begin(), more.end());
    return Sorted(names);
}

// The whole expected result of a run: the source transformed under `key`.
std::string Transformed(std::string bytes, const std::string& key) {
    // An empty source has nothing to transform, so the mask is not even built.
    if (bytes.empty()) return bytes;
    // Transforms the copy's bytes in place and returns the copy, so the caller's string keeps its
    // bytes.
    BitKeyMask(key).Apply({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, 0);
    return bytes;
}

// AtFirstChunk only queues an idle callback, so the action fires the first time the run pumps
// events. It must be queued before the click that starts the run.
template <class Form>
class FileScreen : public ScreenTest<Form> {
protected:
    // Runs `action` at the first chunk of the next run, from inside the run's own event pump.
    void AtFirstChunk(std::function<void()> action) { WhenIdle(std::move(action)); }
};

// Each test gets a fresh folder, then a fresh screen, so no gate or run state carries over from an
// earlier test.
class EncryptScreen : public FileScreen<TForm7> {
protected:
    void SetUp() override {
        ScreenFolder::SetUp();
        screen = FreshScreen<TForm7>();
    }
    // The tests read the status and files right after this returns, so the run has ended by the
    // time Click comes back.
    void Encrypt(const std::string& source, const std::string& destination,
                 const std::string& key_length = "6") {
        Type("Edit2", source);
        Type("Edit4", destination);
        Type("Edit3", key_length);
        Click("Button3");
    }
    // Every state after the gate keeps the rows plus Label7 and the status field Edit6. Running
    // swaps Start and Back for BitBtn3 (Stop), so Back is not offered mid-run. Done adds the key
    // field Edit5 with Button4 and Button5, and Aborted keeps only Back.
    const Names kReady = With(kEncryptRows, {"Button3", "Button2", "Label7", "Edit6"});
    const Names kRunning = With(kEncryptRows, {"BitBtn3", "Label7", "Edit6"});
    const Names kDone =
        With(kEncryptRows, {"Label8", "Edit5", "Button4", "Button5", "Button2", "Label7", "Edit6"});
    const Names kAborted = With(kEncryptRows, {"Button2", "Label7", "Edit6"});
};

TEST_F(EncryptScreen, GateOpensOnlyOnTheRightPasswordAndSaysWhenTheFileCannotBeRead) {
    EXPECT_EQ(VisibleControls(*screen), kPasswordStep);
    auto* hint = screen->Child<Gtk::Label>("Label3");
    EXPECT_EQ(hint->get_text(), "По умолчанию " TARVELIN_DEFAULT_PASSWORD);
    // The default-password hint must fit in 127 pixels or it is cut off.
    EXPECT_LE(hint->get_layout()->get_pixel_logical_extents().get_width(), 127) << "the hint is cut off";
    EXPECT_FALSE(Field("Edit1").get_visibility());
    EXPECT_EQ(Field("Edit1").get_invisible_char(), U'*');

    // A trailing blank makes it a different password: the gate stays shut and the typed text is
    // left in the field.
    UnlockWith(TARVELIN_DEFAULT_PASSWORD " ");
    EXPECT_EQ(VisibleControls(*screen), kPasswordStep);
    EXPECT_EQ(Field("Edit1").get_text(), TARVELIN_DEFAULT_PASSWORD " ");

    // Without the password file even the right password fails, and the field is overwritten with
    // the error word.
    std::filesystem::remove(Path("md5"));
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    EXPECT_EQ(Field("Edit1").get_text(), "ошибка");
    EXPECT_EQ(VisibleControls(*screen), kPasswordStep);

    // The word in the box is now the password tried; the file is read anew on every press.
    WritePasswordFile("ошибка");
    // The box already holds "ошибка", which now matches the file, so pressing Button1 without
    // retyping opens the gate.
    Click("Button1");
    EXPECT_EQ(VisibleControls(*screen), kReady);
    EXPECT_EQ(Status(), "Ожидание");
}

TEST_F(EncryptScreen, RunEncryptsShowsTheKeyCopiesItAndGetsReadyAgain) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    // Three whole chunks plus 77 bytes, so the last chunk is a partial one.
    const std::string source = RandomBytes(3 * kChunkSize + 77);
    WriteFile(Path("source.bin"), source);
    Names seen_running;
    std::string status_running;
    // Queued before the click, so it samples the screen while the run is still in progress.
    AtFirstChunk([&] {
        seen_running = VisibleControls(*screen);
        status_running = Status();
    });
    Encrypt(Path("source.bin"), Path("secret.bin"));

    EXPECT_EQ(seen_running, kRunning);
    EXPECT_EQ(status_running, "Выполнение");
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_EQ(VisibleControls(*screen), kDone);
    const std::string key = Field("Edit5").get_text();
    // A key is six characters of "0" and "1". At least one "1" must fall among the first five,
    // because the last character never works and all zeros there would copy the file unchanged.
    ASSERT_EQ(key.size(), 6u);
    EXPECT_EQ(key.find_first_not_of("01"), std::string::npos);
    EXPECT_NE(key.substr(0, 5).find('1'), std::string::npos) << "a key that changes nothing: " << key;
    // The destination holds the whole source transformed under the shown key, and the source keeps
    // its bytes.
    EXPECT_TRUE(SameBytes(ReadFile(Path("secret.bin")), Transformed(source, key)));
    EXPECT_TRUE(SameBytes(ReadFile(Path("source.bin")), source));

    // Button5 puts the key on the clipboard and says so in the status field.
    Click("Button5");
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), key);
    EXPECT_EQ(Status(), "Скопировано в буфер обмена");

    // Button4 returns to the ready state but leaves the last status text in place.
    Click("Button4");
    EXPECT_EQ(VisibleControls(*screen), kReady);
    EXPECT_EQ(Status(), "Скопировано в буфер обмена");

    // An existing destination is emptied and rewritten; a new run draws anew. Of a key of two
    // characters only the first works, so it is always "1".
    Encrypt(Path("source.bin"), Path("secret.bin"), "2");
    EXPECT_EQ(Status(), "Успешно");
    const std::string short_key = Field("Edit5").get_text();
    ASSERT_EQ(short_key.size(), 2u);
    // With length "2" only key[0] takes effect, so it must be "1" for the run to change anything.
    EXPECT_EQ(short_key[0], '1');
    EXPECT_TRUE(SameBytes(ReadFile(Path("secret.bin")), Transformed(source, short_key)));
}

// An empty source still succeeds: a six-character key is shown and the destination is created
// empty.
TEST_F(EncryptScreen, EmptySourceSucceedsWithAnEmptyFileAndAKey) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    WriteFile(Path("empty"), "");
    Encrypt(Path("empty"), Path("out"));
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_EQ(Field("Edit5").get_text().size(), 6u);
    EXPECT_TRUE(std::filesystem::exists(Path("out")));
    EXPECT_EQ(std::filesystem::file_size(Path("out")), 0u);
}

// Every case names the same file twice: both fields empty, the same absolute path, or "a" reached
// through a relative name, "./", "..", a symlink or a hard link. Each one must be refused before
// anything runs, leaving the screen waiting and ready.
TEST_F(EncryptScreen, OneFileUnderTwoNamesIsLeftAlone) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    const std::string source = RandomBytes(1000);
    WriteFile(Path("a"), source);
    std::filesystem::create_symlink(Path("a"), Path("link"));
    std::filesystem::create_hard_link(Path("a"), Path("hard"));
    std::filesystem::create_directory(Path("sub"));
    struct Case {
        std::string source, destination;
    };
    // Relative names such as "a" must resolve inside the test folder for these cases to name
    // Path("a").
    const Case cases[] = {
        {"", ""},          {Path("a"), Path("a")}, {"a", Path("a")}, {"./a", "a"},
        {"a", "sub/../a"}, {"a", "link"},          {"link", "a"},    {"hard", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        Encrypt(c.source, c.destination);
        EXPECT_EQ(Status(), "Ожидание");
        EXPECT_EQ(VisibleControls(*screen), kReady);
        // After each case the source still holds its original 1000 bytes.
        EXPECT_TRUE(SameBytes(ReadFile(Path("a")), source));
    }
}

// Each case ends in "Прервано" with only Back offered. In every case listed, the destination "out"
// is never created.
TEST_F(EncryptScreen, FailuresEndAbortedAndLeaveTheFilesAsTheySay) {
    struct Case {
        const char* what;
        std::string source;
        std::string destination;
        std::string key_length;
        bool destination_created;  // empty if created
    };
    WriteFile(Path("data"), RandomBytes(5000));
    std::filesystem::create_directory(Path("folder"));
    // A FIFO as source must be refused like a directory or a device; a run reaching it must not
    // hang the test.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const Case cases[] = {
        {"missing source", Path("missing"), Path("out"), "6", false},
        {"directory as source", Path("folder"), Path("out"), "6", false},
        {"FIFO as source", Path("fifo"), Path("out"), "6", false},
        {"device as source", "/dev/zero", Path("out"), "6", false},
        {"destination in a missing folder", Path("data"), Path("none/out"), "6", false},
        // A key length no working key has is refused before the destination is touched.
        {"key length 0", Path("data"), Path("out"), "0", false},
        // The last character of a key never works: one character would write a plain copy.
        {"key length 1", Path("data"), Path("out"), "1", false},
        {"key length abc", Path("data"), Path("out"), "abc", false},
        {"key length -3", Path("data"), Path("out"), "-3", false},
        {"key length beyond 32 bits", Path("data"), Path("out"), "99999999999", false},
        {"key length too long to show", Path("data"), Path("out"), "2147483647", false},
        {"name the system cannot hold", Path("data"), "bad\xff", "6", false},
        {"empty destination field", Path("data"), "", "6", false},
        {"name too long for the system", Path(std::string(300, 'n')), Path("out"), "6", false},
    };
    // Each case gets a removed "out", a fresh screen and a fresh unlock, so the aborted state of
    // the previous case does not decide this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Path("out"));
        screen = FreshScreen<TForm7>();
        UnlockWith(TARVELIN_DEFAULT_PASSWORD);
        Encrypt(c.source, c.destination, c.key_length);
        EXPECT_EQ(Status(), "Прервано");
        EXPECT_EQ(VisibleControls(*screen), kAborted);
        // Every case here has destination_created false, so "out" must not exist afterwards.
        EXPECT_EQ(std::filesystem::exists(Path("out")), c.destination_created);
        if (c.destination_created) {
            EXPECT_EQ(std::filesystem::file_size(Path("out")), 0u);
        }
    }
}

// Refused key lengths are rejected before the destination is opened, so an existing file keeps
// "keep me".
TEST_F(EncryptScreen, RefusedKeyLengthKeepsAnExistingDestination) {
    WriteFile(Path("data"), RandomBytes(5000));
    for (const char* length : {"1", "abc", "0"}) {
        SCOPED_TRACE(length);
        screen = FreshScreen<TForm7>();
        UnlockWith(TARVELIN_DEFAULT_PASSWORD);
        WriteFile(Path("out"), "keep me");
        Encrypt(Path("data"), Path("out"), length);
        EXPECT_EQ(Status(), "Прервано");
        EXPECT_EQ(VisibleControls(*screen), kAborted);
        EXPECT_TRUE(SameBytes(ReadFile(Path("out")), "keep me"));
    }
}

TEST_F(EncryptScreen, UnreadableSourceFailsWithoutTouchingTheDestination) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    WriteFile(Path("locked"), "secret");
    // Mode 0 makes the file unreadable to an ordinary user; the run is made inside the
    // WithoutFileCapabilities scope so this applies.
    chmod(Path("locked").c_str(), 0);
    WriteFile(Path("out"), "keep me");
    {
        WithoutFileCapabilities as_a_user;
        Encrypt(Path("locked"), Path("out"));
    }
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_TRUE(SameBytes(ReadFile(Path("out")), "keep me"));
}

TEST_F(EncryptScreen, WriteFailuresLeaveAPrefix) {
    const std::string source = RandomBytes(3 * kChunkSize);
    WriteFile(Path("data"), source);
    {
        SCOPED_TRACE("disk full");
        UnlockWith(TARVELIN_DEFAULT_PASSWORD);
        // Every write to /dev/full fails with "no space left", so the run aborts on its first
        // write.
        Encrypt(Path("data"), "/dev/full");
        EXPECT_EQ(Status(), "Прервано");
        EXPECT_EQ(VisibleControls(*screen), kAborted);
    }
    {
        SCOPED_TRACE("file size limit in the middle of the run");
        screen = FreshScreen<TForm7>();
        UnlockWith(TARVELIN_DEFAULT_PASSWORD);
        {
            // The limit of one and a half chunks lets the run write exactly that many bytes before
            // a write fails. Its scope ends before the checks so they run unlimited.
            FileSizeLimit limit(kChunkSize + kChunkSize / 2);
            Encrypt(Path("data"), Path("out"));
        }
        EXPECT_EQ(Status(), "Прервано");
        const std::string written = ReadFile(Path("out"));
        EXPECT_EQ(written.size(), kChunkSize + kChunkSize / 2);
        // The key is never shown; the prefix must be the source's first bytes under one of the 32 keys
        // of six characters that differ where it matters (the last is never used).
        bool some_key_fits = false;
        // Key 0 is skipped because it changes nothing. For example, bits = 5 sets key[0] and
        // key[2] and gives "101000"; key[5] stays "0" since it never matters.
        for (int bits = 1; bits < 32 && !some_key_fits; ++bits) {
            std::string key = "000000";
            for (int i = 0; i < 5; ++i)
                if (bits & (1 << i)) key[i] = '1';
            some_key_fits = Transformed(source.substr(0, written.size()), key) == written;
        }
        EXPECT_TRUE(some_key_fits);
    }
}

// Stop is answered before the next chunk: after it is taken the worker finishes at most the chunk in
// hand, whatever the machine's load. bench_answers times the answer.
TEST_F(EncryptScreen, StopEndsTheRunAtOnceLeavingAPrefix) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    const std::string source = RandomBytes(16 * kChunkSize);
    WriteFile(Path("big"), source);
    // The file size is measured inside the action, just before Stop is clicked.
    std::uintmax_t written_at_stop = 0;
    AtFirstChunk([&] {
        // At the first chunk "out" may not exist yet; the error_code overload reports that instead
        // of throwing, and the size is then taken as 0.
        std::error_code no_output_yet;
        written_at_stop = std::filesystem::file_size(Path("out"), no_output_yet);
        if (no_output_yet) written_at_stop = 0;
        screen->Child<Gtk::Button>("BitBtn3")->clicked();
    });
    Encrypt(Path("big"), Path("out"));
    const std::uintmax_t written = std::filesystem::file_size(Path("out"));
    // From Stop to the end at most one more chunk may be written, however loaded the machine is.
    EXPECT_LE(written - written_at_stop, kChunkSize)
        << written_at_stop << " bytes written when Stop was clicked, " << written << " in the end";
    EXPECT_EQ(Status(), "Прервано");
    EXPECT_EQ(VisibleControls(*screen), kAborted);
    // The run stopped early, so the destination is shorter than the source.
    EXPECT_LT(std::filesystem::file_size(Path("out")), source.size());
    // Back leads to the menu and returning shows the same state.
    Click("Button2");
    // Back hides the screen; showing it again must keep the aborted controls.
    EXPECT_FALSE(screen->get_visible());
    screen->show();
    EXPECT_EQ(VisibleControls(*screen), kAborted);
}

TEST_F(EncryptScreen, FolderButtonsFillThePathsFromTheDialog) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    // `answer` and `asked` are captured by reference: changing `answer` changes the next dialog's
    // result, and an empty optional plays a cancelled dialog.
    std::optional<Glib::ustring> answer = Glib::ustring("/home/user/Документы/отчёт.pdf");
    FileQuestion asked;
    FilePickerSeam().ReplaceForTests([&](Gtk::Window&, const FileQuestion& question) {
        asked = question;
        return answer;
    });
    Click("BitBtn1");
    EXPECT_EQ(Field("Edit2").get_text(), "/home/user/Документы/отчёт.pdf");
    answer = Glib::ustring("/tmp/out");
    Click("BitBtn2");
    EXPECT_EQ(Field("Edit4").get_text(), "/tmp/out");
    // The field's text goes with the question, so the dialog starts there.
    Click("BitBtn2");
    // The second BitBtn2 press passes the field's current text as the dialog's starting point.
    EXPECT_EQ(asked.current, "/tmp/out");
    answer.reset();  // cancelled
    Click("BitBtn1");
    Click("BitBtn2");
    // Cancelled dialogs leave both fields as they were.
    EXPECT_EQ(Field("Edit2").get_text(), "/home/user/Документы/отчёт.pdf");
    EXPECT_EQ(Field("Edit4").get_text(), "/tmp/out");
    // Restores the real picker; otherwise later tests would call this lambda holding references to
    // locals that no longer exist.
    FilePickerSeam().ReplaceForTests(nullptr);
}

// The app's TForm12 is a TForm7 that stays hidden, titled "Form12" and resizable. Its layout lacks
// BitBtn3, so Child throws LayoutError for it.
TEST(SpareScreen, IsTheEncryptScreenWithoutStopAndNeverShown) {
    TForm12& spare = App().Get<TForm12>();
    EXPECT_NE(dynamic_cast<TForm7*>(&spare), nullptr);
    EXPECT_FALSE(spare.get_visible());
    EXPECT_EQ(spare.get_title(), "Form12");
    EXPECT_TRUE(spare.get_resizable());
    EXPECT_THROW(spare.Child<Gtk::Widget>("BitBtn3"), LayoutError);
}

// There is no done state here, because a successful decrypt returns straight to ready.
class DecryptScreen : public FileScreen<TForm8> {
protected:
    void SetUp() override {
        ScreenFolder::SetUp();
        screen = FreshScreen<TForm8>();
    }
    void Decrypt(const std::string& source, const std::string& destination, const std::string& key) {
        Type("Edit2", source);
        Type("Edit4", destination);
        Type("Edit3", key);
        Click("Button3");
    }
    const Names kReady = With(kDecryptRows, {"Button3", "Button2", "Label7", "Edit6"});
    const Names kRunning = With(kDecryptRows, {"BitBtn3", "Label7", "Edit6"});
    const Names kAborted = With(kDecryptRows, {"Button2", "Label7", "Edit6"});
};

TEST_F(DecryptScreen, GateThenDecryptRestoresTheFileAndStaysReady) {
    EXPECT_EQ(VisibleControls(*screen), kPasswordStep);
    EXPECT_EQ(screen->Child<Gtk::Label>("Label3")->get_text(), "По умолчанию " TARVELIN_DEFAULT_PASSWORD);
    std::filesystem::remove(Path("md5"));
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    // The decrypt gate's error word starts with a capital letter, unlike the encrypt screen's
    // "ошибка".
    EXPECT_EQ(Field("Edit1").get_text(), "Ошибка");
    WritePasswordFile(TARVELIN_DEFAULT_PASSWORD);
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    EXPECT_EQ(VisibleControls(*screen), kReady);

    const std::string plain = RandomBytes(2 * kChunkSize + 5);
    const std::string key = "101101";
    // The encrypted file is made with the same transform, so decrypting under "101101" must give
    // back `plain`.
    WriteFile(Path("secret"), Transformed(plain, key));
    Names seen_running;
    AtFirstChunk([&] { seen_running = VisibleControls(*screen); });
    Decrypt(Path("secret"), Path("plain"), key);
    EXPECT_EQ(seen_running, kRunning);
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_EQ(VisibleControls(*screen), kReady);
    EXPECT_TRUE(SameBytes(ReadFile(Path("plain")), plain));

    // Keys that differ only in the last character or in characters other than "1" decrypt alike; a
    // trailing blank changes the key's length: the run succeeds and the bytes are wrong.
    Decrypt(Path("secret"), Path("plain"), "1a11x0");
    EXPECT_TRUE(SameBytes(ReadFile(Path("plain")), plain));
    // Seven characters instead of six: the run succeeds and keeps the length, but the bytes
    // differ.
    Decrypt(Path("secret"), Path("plain"), key + " ");
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_NE(ReadFile(Path("plain")), plain);
    EXPECT_EQ(ReadFile(Path("plain")).size(), plain.size());
}

TEST_F(DecryptScreen, FailureBeforeThePassKeepsDecryptAndAfterItOnlyBack) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    Decrypt(Path("missing"), Path("out"), "101");
    // A missing source fails with the lowercase "прервано" and still offers Decrypt, since nothing
    // was written.
    EXPECT_EQ(Status(), "прервано");
    EXPECT_EQ(VisibleControls(*screen), kReady);
    EXPECT_FALSE(std::filesystem::exists(Path("out")));

    // An empty key transforms no byte: refused before the file to write is touched, so an existing one
    // keeps its bytes and "Расшифровать" stays for another key.
    WriteFile(Path("data"), RandomBytes(100));
    WriteFile(Path("out"), "keep me");
    Decrypt(Path("data"), Path("out"), "");
    EXPECT_EQ(Status(), "прервано");
    EXPECT_EQ(VisibleControls(*screen), kReady);
    EXPECT_TRUE(SameBytes(ReadFile(Path("out")), "keep me"));
    Decrypt(Path("data"), Path("new"), "");
    EXPECT_FALSE(std::filesystem::exists(Path("new")));

    // /dev/full fails after writing has begun, so only Back remains.
    Decrypt(Path("data"), "/dev/full", "101");
    EXPECT_EQ(Status(), "прервано");
    EXPECT_EQ(VisibleControls(*screen), kAborted);
}

TEST_F(DecryptScreen, GuardsStopAndEmptySources) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    WriteFile(Path("empty"), "");
    // An empty source succeeds even with an empty key, although an empty key is refused for a
    // non-empty source.
    Decrypt(Path("empty"), Path("out"), "");
    EXPECT_EQ(Status(), "Успешно");

    const std::string data = RandomBytes(8 * kChunkSize);
    WriteFile(Path("data"), data);
    std::filesystem::create_symlink(Path("data"), Path("link"));
    // The link makes source and destination one file: the run reports "Успешно", yet "data" keeps
    // its bytes.
    Decrypt("data", "link", "101");
    EXPECT_EQ(Status(), "Успешно");
    EXPECT_TRUE(SameBytes(ReadFile(Path("data")), data));

    AtFirstChunk([&] { screen->Child<Gtk::Button>("BitBtn3")->clicked(); });
    Decrypt(Path("data"), Path("out"), "101");
    EXPECT_EQ(Status(), "прервано");
    EXPECT_EQ(VisibleControls(*screen), kAborted);
    const std::string written = ReadFile(Path("out"));
    EXPECT_LT(written.size(), data.size());
    // What was written before Stop is an exact start of the full transform of `data`.
    EXPECT_EQ(written, Transformed(data, "101").substr(0, written.size()));
}

TEST_F(DecryptScreen, UpperFolderButtonPicksTheEncryptedFileAndLowerTheFileToWrite) {
    UnlockWith(TARVELIN_DEFAULT_PASSWORD);
    FilePickerSeam().ReplaceForTests(
        [](Gtk::Window&, const FileQuestion&) { return std::optional<Glib::ustring>("/tmp/encrypted"); });
    // BitBtn2 answers "/tmp/encrypted" and must fill Edit2; BitBtn1 answers "/tmp/restored" and
    // must fill Edit4.
    Click("BitBtn2");
    FilePickerSeam().ReplaceForTests(
        [](Gtk::Window&, const FileQuestion&) { return std::optional<Glib::ustring>("/tmp/restored"); });
    Click("BitBtn1");
    FilePickerSeam().ReplaceForTests(nullptr);
    EXPECT_EQ(Field("Edit2").get_text(), "/tmp/encrypted");
    EXPECT_EQ(Field("Edit4").get_text(), "/tmp/restored");
}

// Uses the app's shared screens rather than fresh ones, so the gate state of one screen is seen
// from another.
class Gates : public ScreenFolder {};

TEST_F(Gates, UnlockingOneScreenLeavesTheOthersLocked) {
    TForm7& encrypt = App().Get<TForm7>();
    TForm8& decrypt = App().Get<TForm8>();
    encrypt.Child<Gtk::Entry>("Edit1")->set_text(TARVELIN_DEFAULT_PASSWORD);
    encrypt.Child<Gtk::Button>("Button1")->clicked();
    EXPECT_TRUE(encrypt.Child<Gtk::Widget>("Button3")->get_visible());
    EXPECT_FALSE(decrypt.Child<Gtk::Widget>("Button3")->get_visible());
    // The decrypt screen still shows its password field, so it remains on its gate.
    EXPECT_TRUE(decrypt.Child<Gtk::Widget>("Edit1")->get_visible());
}

}  // namespace
}  // namespace tarvelin::testing
