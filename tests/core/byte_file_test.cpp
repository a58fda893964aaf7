// The byte-file layer every run reads and writes through: ReadFull and WriteAll carry on after short
// counts and interrupting signals, a failure throws RunFailed with the system's own text for the error,
// and FileDescriptor closes its descriptor exactly once, also after a move or a release, so that a run
// neither loses bytes nor leaks a descriptor.

#include "core/io/byte_file.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/io/run_failed.h"
#include "system_support.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Installs a SIGUSR1 handler without SA_RESTART while it lives, so that a signal landing in a blocked
// read or write makes it return early: EINTR when nothing moved yet, a short count otherwise.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action{};
        action.sa_handler = [](int) { count_.fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
        count_ = 0;
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

    static int Count() { return count_.load(); }

private:
    static inline std::atomic<int> count_{0};
    struct sigaction previous_{};
};

TEST(ReadFull, FillsTheBufferAndReturnsLessOnlyAtTheEnd) {
    TempDir dir;
    const auto bytes = RandomBytes(10, 1);
    WriteWholeFile(dir.File("ten"), bytes);
    FileDescriptor fd = OpenForReading(dir.File("ten"));
    std::vector<std::uint8_t> buffer(4);
    std::vector<std::uint8_t> got;
    for (const std::size_t expected : {4, 4, 2, 0, 0}) {
        const std::size_t n = ReadFull(fd.Get(), buffer);
        EXPECT_EQ(n, expected);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, bytes);
}

TEST(ReadFull, JoinsShortReadsAndCarriesOnAfterSignals) {
    InterruptingSignal signal;
    Pipe pipe;
    const auto bytes = RandomBytes(3000, 2);
    const pthread_t reader = ::pthread_self();
    const pid_t reader_id = ::gettid();
    // Each signal meets the reader asleep in read(), with nothing read in that call yet, and the bytes
    // come only once it is back in read() after the signal: an interrupted read is retried, not ended.
    bool in_step = true;
    std::thread writer([&] {
        for (std::size_t piece = 0; piece < 3 && in_step; ++piece) {
            in_step = WaitUntil([&] { return BlockedIn(reader_id, SYS_read); });
            ::pthread_kill(reader, SIGUSR1);
            in_step = in_step && WaitUntil([&] { return InterruptingSignal::Count() == int(piece) + 1; }) &&
                      WaitUntil([&] { return BlockedIn(reader_id, SYS_read); });
            // Plain write(): the helper must not depend on the code under test. 1000 bytes fit a pipe
            // in one go.
            if (::write(pipe.write_end.Get(), bytes.data() + piece * 1000, 1000) != 1000) break;
        }
        ::close(pipe.write_end.Release());
    });
    std::vector<std::uint8_t> buffer(4000);
    std::size_t n = 0;
    // A throw must not skip the join below.
    EXPECT_NO_THROW(n = ReadFull(pipe.read_end.Get(), buffer));
    writer.join();
    EXPECT_TRUE(in_step) << "the reader was never back in read() after a signal";
    EXPECT_EQ(n, bytes.size());
    buffer.resize(n);
    EXPECT_EQ(buffer, bytes);
    EXPECT_EQ(InterruptingSignal::Count(), 3);
}

TEST(WriteAll, CarriesOnAfterShortWritesAndSignals) {
    InterruptingSignal signal;
    Pipe pipe;
    const auto bytes = RandomBytes(1 << 20, 3);  // many times a pipe's capacity
    const pthread_t writer = ::pthread_self();
    const pid_t writer_id = ::gettid();
    std::atomic<bool> written{false};
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(16 * 1024);
        for (;;) {
            // The pipe is full and the writer asleep in write() with part of its bytes taken: the signal
            // cuts that write short.
            WaitUntil([&] { return written || BlockedIn(writer_id, SYS_write); });
            if (!written) ::pthread_kill(writer, SIGUSR1);
            const ssize_t n = ::read(pipe.read_end.Get(), buffer.data(), buffer.size());
            if (n <= 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        }
    });
    // The reader stops only at the end of the pipe, so the write end is closed whatever happens.
    EXPECT_NO_THROW(WriteAll(pipe.write_end.Get(), bytes));
    written = true;
    ::close(pipe.write_end.Release());
    reader.join();
    EXPECT_EQ(received, bytes);
    // Each 16 KiB taken from the full pipe lets the writer on until it is full again, so all but the last
    // few of the 64 reads follow a signal that cut a write short.
    EXPECT_GE(InterruptingSignal::Count(), 32);
}

// A write held by a reader that takes nothing more ends when a signal lands in it once its run asks to
// stop: given up as a stop, never retried for ever. A signal while the run goes on is retried through.
TEST(WriteAll, GivesUpAnInterruptedWriteWhenItsRunAsksToStop) {
    InterruptingSignal signal;
    std::atomic<bool> stop{false};
    Pipe pipe;
    const auto bytes = RandomBytes(1 << 20, 4);  // far more than the pipe holds: the write blocks
    const pthread_t writer = ::pthread_self();
    const pid_t writer_id = ::gettid();
    std::atomic<bool> returned{false};
    bool retried = false;
    bool gave_up = false;
    std::thread stopper([&] {
        WaitUntil([&] { return BlockedIn(writer_id, SYS_write); });
        ::pthread_kill(writer, SIGUSR1);
        retried = WaitUntil([&] { return InterruptingSignal::Count() == 1; }) &&
                  WaitUntil([&] { return BlockedIn(writer_id, SYS_write); });
        stop = true;
        ::pthread_kill(writer, SIGUSR1);
        gave_up = WaitUntil([&] { return returned.load(); });
        // A writer that retries for ever is let go by taking its bytes, so that the test fails instead
        // of hanging.
        std::vector<std::uint8_t> sink(64 * 1024);
        while (!returned && ::read(pipe.read_end.Get(), sink.data(), sink.size()) > 0) {
        }
    });
    EXPECT_THROW(WriteAll(pipe.write_end.Get(), bytes, [&] { return stop.load(); }), RunStopped);
    returned = true;
    ::close(pipe.write_end.Release());
    stopper.join();
    EXPECT_TRUE(retried) << "the signal that did not ask to stop was not retried through";
    EXPECT_TRUE(gave_up) << "the write went on after the signal that asked to stop";
    EXPECT_EQ(InterruptingSignal::Count(), 2);
}

TEST(WriteAll, WritesNothingForNoBytes) {
    FileDescriptor full = OpenFullDisk();
    EXPECT_NO_THROW(WriteAll(full.Get(), {}));
}

// Failures carry the system's own text for the error.
struct FailureCase {
    const char* name;
    int (*open)();
    bool write;
    int error;
};

class ByteFileFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ByteFileFailureTest, ThrowsRunFailedWithTheSystemsMessage) {
    FileDescriptor fd(GetParam().open());
    ASSERT_TRUE(fd.IsOpen());
    std::vector<std::uint8_t> buffer(100, 7);
    EXPECT_EQ(FailureMessage([&] {
                  if (GetParam().write) {
                      WriteAll(fd.Get(), buffer);
                  } else {
                      ReadFull(fd.Get(), buffer);
                  }
              }),
              g_strerror(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ByteFileFailureTest,
    ::testing::Values(
        FailureCase{"WriteOnFullDisk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, true,
                    ENOSPC},
        FailureCase{"WriteOnReadOnly", [] { return ::open("/dev/zero", O_RDONLY | O_CLOEXEC); }, true, EBADF},
        FailureCase{"ReadOnWriteOnly", [] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }, false,
                    EBADF},
        FailureCase{"ReadOnDirectory", [] { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }, false,
                    EISDIR}),
    [](const auto& info) { return std::string(info.param.name); });

// A result is flushed before it is called done; destinations with nothing to flush (a pipe, /dev/null)
// pass, since the screens and the command line may write into them.
TEST(SyncToStorage, FlushesFilesAndPassesSpecialFilesWithNothingToFlush) {
    TempDir dir;
    FileDescriptor file = CreateForWriting(dir.File("out"));
    WriteText(dir.File("out"), "x");
    EXPECT_NO_THROW(SyncToStorage(file.Get()));
    Pipe pipe;
    EXPECT_NO_THROW(SyncToStorage(pipe.write_end.Get()));
    FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(null.IsOpen());
    EXPECT_NO_THROW(SyncToStorage(null.Get()));
    EXPECT_THROW(SyncToStorage(-1), RunFailed);
}

TEST(FileDescriptor, ClosesOnceWhenItGoesOutOfScope) {
    int raw = -1;
    {
        FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.Get();
        ASSERT_TRUE(IsOpenDescriptor(raw));
    }
    EXPECT_FALSE(IsOpenDescriptor(raw));
}

TEST(FileDescriptor, HandsItsDescriptorOnByMoveAndRelease) {
    FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    FileDescriptor second(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int first_raw = first.Get();
    const int second_raw = second.Get();

    second = std::move(first);  // the descriptor second held is closed, first's moves over
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Get(), first_raw);
    EXPECT_FALSE(IsOpenDescriptor(second_raw));

    FileDescriptor third(std::move(second));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(third.Get(), first_raw);

    const int released = third.Release();
    EXPECT_FALSE(third.IsOpen());
    EXPECT_TRUE(IsOpenDescriptor(released));
    ::close(released);
}

TEST(FileDescriptor, CloseReportsAFailedCloseAndLeavesNothingOpen) {
    FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.IsOpen());
    EXPECT_NO_THROW(fd.Close());
    EXPECT_FALSE(fd.IsOpen());
    EXPECT_NO_THROW(fd.Close());  // a second Close has nothing to do

    // A descriptor already closed behind the owner's back makes close() fail for real.
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(raw);
    FileDescriptor stale(raw);
    EXPECT_EQ(FailureMessage([&] { stale.Close(); }), g_strerror(EBADF));
    EXPECT_FALSE(stale.IsOpen());
}

}  // namespace
}  // namespace tarvelin::testing
