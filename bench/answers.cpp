// bench_answers [ROUNDS]: how quickly the program answers, where the tests count what it does instead. With
// the real screens in a real window (an X display: xvfb-run), in a fresh folder under /dev/shm (or /tmp):
//   - Stop on the encrypt screen in the middle of a 64 MiB run: from the click to the run's end, which the
//     tests bound by the chunk in hand (at most one chunk written after Stop);
//   - Continue on the decrypt-archive screen over 10,000 one-byte members: the median of the first 200
//     and of the last 200, and their ratio, where the tests count the bytes read per member;
//   - the password check of a record whose first line is 100 MB long, where the tests count the bytes
//     read and the pages touched.
// Prints medians (and the slowest Stop) over ROUNDS rounds (default 15).

#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/io/chunk_loop.h"
#include "core/password/password_record.h"
#include "screens/archive/unit11.h"
#include "screens/files/unit7.h"
#include "screens/kit/layout.h"
#include "screens/kit/run_progress.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench";

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

template <class W>
W& Control(tarvelin::Screen& screen, const char* id) {
    return *screen.Child<W>(id);
}

template <class Form>
std::unique_ptr<Form> OpenedScreen() {
    std::unique_ptr<Form> screen(tarvelin::CreateScreen<Form>());
    screen->show();
    Control<Gtk::Entry>(*screen, "Edit1").set_text(kPassword);
    Control<Gtk::Button>(*screen, "Button1").clicked();
    tarvelin::PumpEvents();
    return screen;
}

// Milliseconds from Stop to the end of a run of `source`, Stop clicked once 8 MiB are written.
double StopAnswer(const std::filesystem::path& source, const std::filesystem::path& out) {
    auto screen = OpenedScreen<tarvelin::TForm7>();
    Control<Gtk::Entry>(*screen, "Edit2").set_text(source.string());
    Control<Gtk::Entry>(*screen, "Edit4").set_text(out.string());
    Control<Gtk::Entry>(*screen, "Edit3").set_text("6");
    Clock::time_point stopped{};
    sigc::connection watch = Glib::signal_idle().connect([&] {
        std::error_code none_yet;
        if (std::filesystem::file_size(out, none_yet) < 8 * tarvelin::kChunkSize || none_yet) return true;
        stopped = Clock::now();
        Control<Gtk::Button>(*screen, "BitBtn3").clicked();
        return false;
    });
    Control<Gtk::Button>(*screen, "Button3").clicked();
    watch.disconnect();
    tarvelin::PumpEvents();
    return stopped == Clock::time_point{} ? -1 : MillisecondsSince(stopped);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 15;
    tarvelin::InitScreenKitBeforeGtk();
    Gtk::Main kit(argc, argv);
    tarvelin::InitScreenKitAfterGtk();

    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    base += "/tarvelin-answers-XXXXXX";
    if (!mkdtemp(base.data())) return 1;
    const std::filesystem::path folder = base;
    std::filesystem::current_path(folder);
    WriteBytes("md5", tarvelin::DigestText(kPassword) + "xyz");

    {
        std::string source(64 * tarvelin::kChunkSize, '\0');
        std::mt19937_64 random(1);
        for (std::size_t i = 0; i + 8 <= source.size(); i += 8) {
            const std::uint64_t word = random();
            std::copy_n(reinterpret_cast<const char*>(&word), 8, source.data() + i);
        }
        WriteBytes("source", source);
    }
    std::vector<double> stops;
    for (int round = 0; round < rounds; ++round) {
        const double took = StopAnswer(folder / "source", folder / "out");
        if (took >= 0) stops.push_back(took);
    }
    if (!stops.empty())
        std::printf("Stop mid-run to the run's end: median %.2f ms, slowest %.2f ms (%zu rounds)\n",
                    Median(stops), *std::max_element(stops.begin(), stops.end()), stops.size());

    constexpr std::size_t kMembers = 10000;
    constexpr std::size_t kCompared = 200;
    {
        std::string archive;
        for (std::size_t i = 0; i < kMembers; ++i) archive += "a|end|";
        WriteBytes("archive", archive);
        std::filesystem::create_directory("members");
        auto screen = OpenedScreen<tarvelin::TForm11>();
        Control<Gtk::Entry>(*screen, "Edit2").set_text((folder / "archive").string());
        Control<Gtk::Button>(*screen, "Button3").clicked();
        tarvelin::PumpEvents();
        std::vector<double> first, last;
        for (std::size_t n = 1; n <= kMembers; ++n) {
            const Clock::time_point start = Clock::now();
            Control<Gtk::Entry>(*screen, "Edit5").set_text((folder / "members" / std::to_string(n)).string());
            Control<Gtk::Entry>(*screen, "Edit7").set_text("0");
            Control<Gtk::Button>(*screen, "Button4").clicked();
            tarvelin::PumpEvents();
            const double took = MillisecondsSince(start);
            if (n <= kCompared) first.push_back(took);
            if (n > kMembers - kCompared) last.push_back(took);
        }
        std::printf("Continue, members 1-%zu: median %.3f ms; members %zu-%zu: median %.3f ms; ratio %.2f\n",
                    kCompared, Median(first), kMembers - kCompared + 1, kMembers, Median(last),
                    Median(last) / Median(first));
    }

    {
        WriteBytes("long-md5", tarvelin::DigestText(kPassword) + "xyz");
        std::filesystem::resize_file("long-md5", 100 << 20);
        std::vector<double> checks;
        for (int round = 0; round < rounds; ++round) {
            const Clock::time_point start = Clock::now();
            tarvelin::CheckPassword(kPassword, "long-md5");
            checks.push_back(MillisecondsSince(start));
        }
        std::printf("Password check, first line of 100 MB: median %.3f ms\n", Median(checks));
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return 0;
}
