// bench_screen_step FILE [ROUNDS] [DESTINATION]: what running a pass as the screens do costs it (a worker
// thread with the window pumping meanwhile, progress on the status field, the stop test) beside the same
// pass on the calling thread with a bare step, as the command line runs it. Encrypts FILE (keep it in the
// page cache) into DESTINATION (default FILE.out) and flushes it, in alternating rounds, with a real window
// on screen, and prints the medians and the median of the per-round ratios. Needs an X display (xvfb-run).

#include <fcntl.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "screens/kit/run_progress.h"

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds one pass with its flush takes; `run` runs the pass it is given with a step of its choice.
double TimedPass(const std::string& source_name, const std::string& destination_name,
                 const std::function<void(const std::function<void(tarvelin::RunControl&)>&)>& run) {
    const auto start = std::chrono::steady_clock::now();
    tarvelin::FileDescriptor source = tarvelin::OpenSource(source_name);
    tarvelin::FileDescriptor destination = tarvelin::CreateDestination(destination_name);
    const tarvelin::BitKeyMask mask("101101");
    run([&](tarvelin::RunControl& control) {
        tarvelin::BitKeyPass(source.Get(), destination.Get(), mask, tarvelin::StepOf(control));
        tarvelin::SyncToStorage(destination.Get());
    });
    destination.Close();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
    const std::string destination = argc > 3 ? argv[3] : source + ".out";
    int gtk_argc = 1;
    Gtk::Main kit(gtk_argc, argv);

    Gtk::Window window;
    Gtk::Entry status;
    status.set_text("Выполнение");
    window.add(status);
    window.show_all();
    tarvelin::PumpEvents();

    std::atomic<std::int32_t> stop_flag{0};
    std::uint64_t total = 0;
    {
        tarvelin::FileDescriptor probe = tarvelin::OpenSource(source);
        total = tarvelin::FileSize(probe.Get());
    }
    std::vector<double> bare, screen, ratios;
    // The command line's control: nothing to stop, progress kept.
    struct BareControl final : tarvelin::RunControl {
        std::uint64_t done = 0;
        bool StopRequested() override { return false; }
        void BytesDone(std::uint64_t so_far) override { done = so_far; }
    };
    const auto on_this_thread = [](const auto& pass) {
        BareControl control;
        pass(control);
    };
    const auto as_the_screens = [&](const auto& pass) {
        tarvelin::RunInWorker(status, stop_flag, total, pass);
    };
    TimedPass(source, destination, on_this_thread);  // warm-up
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates too: the second write of a pair pays for the first one's writeback.
        double plain = 0, pumped = 0;
        auto run_bare = [&] { plain = TimedPass(source, destination, on_this_thread); };
        auto run_screen = [&] { pumped = TimedPass(source, destination, as_the_screens); };
        if (round % 2 == 0) {
            run_bare();
            run_screen();
        } else {
            run_screen();
            run_bare();
        }
        bare.push_back(plain);
        screen.push_back(pumped);
        ratios.push_back(pumped / plain);
    }
    if (argc <= 3) std::remove(destination.c_str());
    std::printf("this thread: median %.3f s\n", Median(bare));
    std::printf("as screens:  median %.3f s\n", Median(screen));
    std::printf("ratio screens/this thread: %.3f\n", Median(ratios));
    return 0;
}
