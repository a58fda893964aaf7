// Long use of one program instance: the screens created once, as the program creates them, and 300 runs
// spread over them as a person would make them, each screen opened from the menu and left with Back:
// files encrypted and decrypted (also under a wrong key), members added to one archive and extracted from
// another, wrong passwords at the gates. A run that leaks shows as memory that grows from run to run, as
// a descriptor left open, or as a GLib warning or critical; after the first ten runs, when everything
// made once has been made, none of these may change. Small files keep the 300 runs within seconds.
//
// This executable holds nothing but this test and its own main, so that nothing else in the process
// moves the figures. Under AddressSanitizer memory figures mean nothing; the descriptors and the log are
// still checked there.

#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/archive/archive_format.h"
#include "core/cipher/bit_key.h"
#include "screens/kit/error_report.h"
#include "screens/kit/layout.h"
#include "screens/kit/run_progress.h"
#include "support/file_fixture.h"
#include "support/run_wait.h"
#include "support/start_screen_kit.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVELIN_MEMORY_FIGURES_MEAN_NOTHING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVELIN_MEMORY_FIGURES_MEAN_NOTHING 1
#endif
#endif

namespace tarvelin::testing {
namespace {

std::unique_ptr<Application> the_app;

// ---- What the process logs and reports -----------------------------------------------------------

// Messages of this domain are the test's own probes of the recorder, recorded and never printed.
constexpr const char* kProbeDomain = "tarvelin-long-use-probe";

std::mutex log_mutex;
std::vector<std::string> logged;    // every warning, critical and error, "domain: message"
std::vector<std::string> reported;  // what reached the application-wide error report

std::string FieldText(const GLogField& field) {
    if (!field.value) return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

// The one writer of the process: every message of any domain from any thread passes here, both those
// logged the structured way and those g_log's default handler hands on.
GLogWriterOutput RecordingWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    std::string domain, message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = FieldText(fields[i]);
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = FieldText(fields[i]);
    }
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::lock_guard<std::mutex> lock(log_mutex);
        logged.push_back((domain.empty() ? "(no domain)" : domain) + ": " + message);
    }
    if (domain == kProbeDomain) return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, nullptr);
}

std::vector<std::string> TakeLogged() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return std::exchange(logged, {});
}

// ---- Figures of the process ------------------------------------------------------------------------

std::uint64_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (!statm) return 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Open descriptors and what they lead to, without the one that lists them.
std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> open;
    DIR* listing = opendir("/proc/self/fd");
    if (!listing) return open;
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[4096];
        const ssize_t length = readlinkat(own, entry->d_name, target, sizeof target - 1);
        open[fd] = length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
    }
    closedir(listing);
    return open;
}

std::string Difference(const std::map<int, std::string>& before, const std::map<int, std::string>& after) {
    std::string text;
    for (const auto& [fd, target] : after)
        if (!before.count(fd) || before.at(fd) != target)
            text += " opened " + std::to_string(fd) + " -> " + target;
    for (const auto& [fd, target] : before)
        if (!after.count(fd) || after.at(fd) != target)
            text += " closed " + std::to_string(fd) + " -> " + target;
    return text;
}

double MiB(std::int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// ---- The runs ----------------------------------------------------------------------------------------

constexpr int kRuns = 300;
constexpr int kSettled = 10;
constexpr std::int64_t kAllowedGrowth = 2 << 20;

std::string Transformed(std::string bytes, const std::string& key) {
    if (!bytes.empty())
        BitKeyMask(key).Apply({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, 0);
    return bytes;
}

// A few hundred KiB, and one of just over a chunk, which takes the chunk loop's reading thread too.
const std::size_t kSizes[] = {200 * 1024 + 3, 500 * 1024, kChunkSize + 77 * 1024};

class LongUse : public ScreenFolder {
protected:
    template <class W>
    static W& Control(Screen& screen, const char* id) {
        return *screen.Child<W>(id);
    }
    static void Type(Screen& screen, const char* id, const std::string& text) {
        Control<Gtk::Entry>(screen, id).set_text(text);
    }
    static std::string Text(Screen& screen, const char* id) {
        return Control<Gtk::Entry>(screen, id).get_text();
    }
    static void Click(Screen& screen, const char* id) {
        Control<Gtk::Button>(screen, id).clicked();
        PumpEvents();
    }
    static ::testing::AssertionResult Run(Screen& screen, const char* button,
                                          const std::vector<std::string>& endings) {
        return ClickAndWaitForEnding(Control<Gtk::Button>(screen, button),
                                     Control<Gtk::Entry>(screen, "Edit6"), endings);
    }

    // Opens `screen` with the menu's button `menu_button`, does `action` there and leaves with Back, as a
    // person would. The menu opens some screens modally, in a loop of their own until they are hidden, so
    // `action` runs from inside the main loop either way.
    void InScreen(const char* menu_button, Screen& screen, const std::function<void()>& action) {
        bool done = false;
        Glib::signal_idle().connect_once([&] {
            action();
            Click(screen, "Button2");
            done = true;
        });
        the_app->Get<TForm1>().Child<Gtk::Button>(menu_button)->clicked();
        while (!done) Gtk::Main::iteration(true);
        PumpEvents();
        EXPECT_FALSE(screen.get_visible());
        EXPECT_TRUE(the_app->Get<TForm1>().get_visible());
    }

    std::string PlainName(int n) const { return Path("plain" + std::to_string(n % 3)); }
    std::string Plain(int n) const { return ReadFile(PlainName(n)); }
    // Member n (from 1) of the archive that is extracted.
    static std::string Member(std::size_t n) { return RandomBytes(kSizes[n % 3] / 2, 1000 + n); }

    void Count(const char* what) {
        ++runs_;
        if (runs_ == kSettled) {
            settled_rss_ = ResidentBytes();
            settled_fds_ = OpenDescriptors();
        }
        if (runs_ % 50 == 0 || runs_ == kSettled)
            std::printf("after %3d runs (%s): resident %.2f MiB, %zu descriptors\n", runs_, what,
                        MiB(static_cast<std::int64_t>(ResidentBytes())), OpenDescriptors().size());
    }

    // The gate of a run screen: a wrong password keeps it shut, then the right one opens it.
    void WrongThenRightPassword(const char* menu_button, Screen& screen) {
        InScreen(menu_button, screen, [&] {
            Type(screen, "Edit1", "not the password");
            Click(screen, "Button1");
            EXPECT_FALSE(Control<Gtk::Widget>(screen, "Edit2").get_visible());
            Count("wrong password at a gate");
            Type(screen, "Edit1", TARVELIN_DEFAULT_PASSWORD);
            Click(screen, "Button1");
            EXPECT_TRUE(Control<Gtk::Widget>(screen, "Edit2").get_visible());
        });
    }

    void EncryptThenDecrypt(int n) {
        TForm7& encrypt = the_app->Get<TForm7>();
        TForm8& decrypt = the_app->Get<TForm8>();
        const std::string plain = Plain(n);
        std::string key;
        InScreen("Button1", encrypt, [&] {
            Type(encrypt, "Edit2", PlainName(n));
            Type(encrypt, "Edit4", Path("encrypted"));
            Type(encrypt, "Edit3", std::to_string(2 + n % 12));
            ASSERT_TRUE(Run(encrypt, "Button3", {"Успешно", "Прервано"}));
            ASSERT_EQ(Text(encrypt, "Edit6"), "Успешно");
            key = Text(encrypt, "Edit5");
            Click(encrypt, "Button4");  // "Ok": the key goes, the run button comes back
        });
        Count("encrypt");
        ASSERT_EQ(key.size(), static_cast<std::size_t>(2 + n % 12));
        EXPECT_TRUE(SameBytes(ReadFile(Path("encrypted")), Transformed(plain, key)));

        for (const bool right : {true, false}) {
            // A wrong key is not detected: the run succeeds with the wrong bytes.
            const std::string typed = right ? key : (key[0] == '1' ? "0" : "1") + key.substr(1);
            InScreen("Button2", decrypt, [&] {
                Type(decrypt, "Edit2", Path("encrypted"));
                Type(decrypt, "Edit4", Path("decrypted"));
                Type(decrypt, "Edit3", typed);
                ASSERT_TRUE(Run(decrypt, "Button3", {"Успешно", "прервано"}));
                EXPECT_EQ(Text(decrypt, "Edit6"), "Успешно");
            });
            Count(right ? "decrypt" : "decrypt under a wrong key");
            const std::string decrypted = ReadFile(Path("decrypted"));
            EXPECT_EQ(decrypted.size(), plain.size());
            EXPECT_EQ(decrypted == plain, right);
        }
    }

    void AddToArchive(int n) {
        TForm10& archive = the_app->Get<TForm10>();
        const bool first = added_.empty();
        InScreen("Button6", archive, [&] {
            if (first) {
                Type(archive, "Edit2", PlainName(n));
                Type(archive, "Edit3", Path("written.tva"));
                Type(archive, "Edit4", "11");
                ASSERT_TRUE(Run(archive, "Button3", {"Успешно", "Прервано"}));
            } else {
                Click(archive, "BitBtn1");  // "Добавить файл в архив"
                Type(archive, "Edit2", PlainName(n));
                ASSERT_TRUE(Run(archive, "Button4", {"Успешно", "Прервано"}));
            }
            EXPECT_EQ(Text(archive, "Edit6"), "Успешно");
        });
        added_.push_back(n % 3);
        Count("archive add");
    }

    void ExtractFromArchive() {
        TForm11& reader = the_app->Get<TForm11>();
        const bool first = extracted_ == 0;
        if (first) {
            InScreen("Button7", reader, [&] {
                Type(reader, "Edit2", Path("given.tva"));
                ASSERT_TRUE(Run(reader, "Button3", {"Ожидание ответа", "Архив не найден", "Прервано"}));
                EXPECT_EQ(Text(reader, "Edit6"), "Ожидание ответа");
            });
            Count("archive scan");
        }
        const std::size_t n = ++extracted_;
        const std::string output = Path("member" + std::to_string(n));
        InScreen("Button7", reader, [&] {
            EXPECT_EQ(Text(reader, "Edit4"), std::to_string(n));
            Type(reader, "Edit5", output);
            Type(reader, "Edit7", kGivenKey);
            ASSERT_TRUE(Run(reader, "Button4", {"Ожидание ответа", "Успешно", "Прервано"}));
            EXPECT_EQ(Text(reader, "Edit6"), "Ожидание ответа");
        });
        Count("archive extract");
        EXPECT_TRUE(SameBytes(ReadFile(output), Member(n)));
        std::filesystem::remove(output);
    }

    void WrongPasswordToChangeIt(int n) {
        TForm9& password = the_app->Get<TForm9>();
        InScreen("Button5", password, [&] {
            Type(password, "Edit1", "wrong " + std::to_string(n));
            Click(password, "Button1");
            EXPECT_TRUE(Control<Gtk::Widget>(password, "Label2").get_visible());
            EXPECT_FALSE(Control<Gtk::Widget>(password, "Button3").get_visible());
        });
        Count("wrong password to change it");
    }

    // An archive of more members than the runs reach, so every extraction is followed by another.
    void WriteGivenArchive() {
        std::string bytes;
        for (std::size_t n = 1; n <= kGivenMembers; ++n)
            bytes += Transformed(Member(n), kGivenKey) + std::string(kEndMarker.begin(), kEndMarker.end());
        WriteFile(Path("given.tva"), bytes);
    }

    static constexpr const char* kGivenKey = "10110011010";
    static constexpr std::size_t kGivenMembers = 70;
    int runs_ = 0;
    std::uint64_t settled_rss_ = 0;
    std::map<int, std::string> settled_fds_;
    std::vector<int> added_;  // which plain file each member of the written archive came from
    std::size_t extracted_ = 0;
};

TEST_F(LongUse, ThreeHundredRunsLeaveMemoryDescriptorsAndTheLogAsAfterTheFirstTen) {
    for (int i = 0; i < 3; ++i) WriteFile(PlainName(i), RandomBytes(kSizes[i], 10 + i));
    WriteGivenArchive();
    const std::map<int, std::string> fds_at_start = OpenDescriptors();
    const std::uint64_t rss_at_start = ResidentBytes();
    const gint64 started = g_get_monotonic_time();

    // Every kind of run once within the first ten, so that what is made once is made before the figures
    // are taken.
    WrongThenRightPassword("Button1", the_app->Get<TForm7>());
    WrongThenRightPassword("Button2", the_app->Get<TForm8>());
    WrongThenRightPassword("Button6", the_app->Get<TForm10>());
    WrongThenRightPassword("Button7", the_app->Get<TForm11>());
    WrongPasswordToChangeIt(0);
    for (int n = 0; runs_ < kRuns && !HasFatalFailure(); ++n) {
        switch (n % 4) {
            case 0:
                ExtractFromArchive();  // the first time the scan too
                break;
            case 1:
                AddToArchive(n);
                break;
            case 2:
                EncryptThenDecrypt(n);  // three runs
                break;
            case 3:
                WrongPasswordToChangeIt(n);
                break;
        }
    }
    ASSERT_GE(runs_, kRuns);
    PumpEvents();
    const double seconds = static_cast<double>(g_get_monotonic_time() - started) / 1e6;
    const std::uint64_t rss = ResidentBytes();
    const std::map<int, std::string> fds = OpenDescriptors();
    std::printf(
        "%d runs in %.1f s; resident at the start %.2f MiB, after %d runs %.2f MiB, after %d %.2f MiB "
        "(%+.2f MiB); descriptors %zu, %zu, %zu\n",
        runs_, seconds, MiB(static_cast<std::int64_t>(rss_at_start)), kSettled,
        MiB(static_cast<std::int64_t>(settled_rss_)), runs_, MiB(static_cast<std::int64_t>(rss)),
        MiB(static_cast<std::int64_t>(rss) - static_cast<std::int64_t>(settled_rss_)), fds_at_start.size(),
        settled_fds_.size(), fds.size());

#ifndef TARVELIN_MEMORY_FIGURES_MEAN_NOTHING
    EXPECT_LE(static_cast<std::int64_t>(rss) - static_cast<std::int64_t>(settled_rss_), kAllowedGrowth)
        << "resident memory grew from " << MiB(static_cast<std::int64_t>(settled_rss_)) << " MiB after "
        << kSettled << " runs to " << MiB(static_cast<std::int64_t>(rss)) << " MiB after " << runs_;
#endif
    EXPECT_EQ(fds, settled_fds_) << "descriptors after " << kSettled
                                 << " runs and now:" << Difference(settled_fds_, fds);
    // Beside those open before the first run, only the two archives in use: the one being written and
    // the one being read stay open from member to member.
    std::map<int, std::string> in_use = fds_at_start;
    for (const auto& [fd, target] : fds)
        if (target == Path("written.tva").string() || target == Path("given.tva").string())
            in_use[fd] = target;
    EXPECT_EQ(in_use.size(), fds_at_start.size() + 2);
    EXPECT_EQ(fds, in_use) << "descriptors before the first run and now:" << Difference(fds_at_start, fds);
    EXPECT_EQ(TakeLogged(), std::vector<std::string>{});
    EXPECT_EQ(std::exchange(reported, {}), std::vector<std::string>{});

    // The archive written over all those runs reads back whole under the key shown at its end.
    TForm10& archive = the_app->Get<TForm10>();
    std::string key;
    InScreen("Button6", archive, [&] {
        Click(archive, "BitBtn4");  // "Закончить шифрование"
        key = Text(archive, "Edit2");
    });
    ASSERT_EQ(key.size(), 11u);
    in_use.erase(std::find_if(in_use.begin(), in_use.end(),
                              [&](const auto& open) { return open.second == Path("written.tva").string(); }));
    EXPECT_EQ(OpenDescriptors(), in_use) << "the finished archive is closed";
    std::string expected;
    for (const int plain : added_)
        expected += Transformed(Plain(plain), key) + std::string(kEndMarker.begin(), kEndMarker.end());
    EXPECT_TRUE(SameBytes(ReadFile(Path("written.tva")), expected));
}

// The wait of the runs above, for a click that returns at once and a run that ends later from the main
// loop, as when the run is on a worker: it waits for the ending word, and says what it saw when none
// comes by its bound (here a short one, since no word can ever come).
TEST(RunEndingWait, WaitsForAnEndingSetLaterAndFailsAfterItsTimeout) {
    Gtk::Window window;
    Gtk::Button button;
    Gtk::Entry status;
    Gtk::VBox box;
    box.add(button);
    box.add(status);
    window.add(box);
    status.set_text("Успешно");
    std::vector<const char*> later;
    int set_later = 0;
    button.signal_clicked().connect([&] {
        status.set_text("Выполнение");
        for (const char* word : later)
            Glib::signal_timeout().connect_once(
                [&status, &set_later, word] {
                    status.set_text(word);
                    ++set_later;
                },
                200);
    });

    later = {"Успешно"};
    EXPECT_TRUE(ClickAndWaitForEnding(button, status, {"Успешно"}));
    // It returned on the word set from the main loop well after the click, not on the one the click set
    // nor on the ending shown before it (a wait that did would be over before that word came).
    EXPECT_EQ(set_later, 1);
    EXPECT_EQ(status.get_text(), "Успешно");

    later = {};
    const auto timed_out = ClickAndWaitForEnding(button, status, {"Успешно"}, std::chrono::milliseconds(300));
    EXPECT_FALSE(timed_out);
    EXPECT_NE(std::string(timed_out.message()).find("\"Выполнение\""), std::string::npos)
        << timed_out.message();
}

}  // namespace
}  // namespace tarvelin::testing

int main(int argc, char** argv) {
    // Before anything can log.
    g_log_set_writer_func(tarvelin::testing::RecordingWriter, nullptr, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    const auto kit = tarvelin::testing::StartScreenKit(argc, argv, tarvelin::testing::reported);
    if (!kit) return 77;

    // The recorder must see what GLib and GTK log the old way (g_log and its default handler) and what is
    // logged structured: a probe of each.
    g_log(tarvelin::testing::kProbeDomain, G_LOG_LEVEL_WARNING, "probe");
    g_log_structured(tarvelin::testing::kProbeDomain, G_LOG_LEVEL_CRITICAL, "MESSAGE", "structured probe");
    const auto probes = tarvelin::testing::TakeLogged();
    if (probes.size() != 2) {
        std::fprintf(stderr, "the log recorder saw %zu of the 2 probes: it would miss warnings\n",
                     probes.size());
        return 1;
    }

    tarvelin::testing::the_app = std::make_unique<tarvelin::Application>();
    tarvelin::testing::the_app->Get<tarvelin::TForm1>().show();
    tarvelin::PumpEvents();
    int result = RUN_ALL_TESTS();
    tarvelin::testing::the_app.reset();
    for (const std::string& message : tarvelin::testing::TakeLogged()) {
        std::fprintf(stderr, "logged at the end: %s\n", message.c_str());
        result = 1;
    }
    return result;
}
