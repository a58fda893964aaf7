// Files past 4 GiB through the real encrypt and decrypt screens: a sparse source of 5 GiB with known bytes
// across 2^31, across 2^32 and at its end is encrypted and decrypted again, clicked through as a person
// would. The places where a 32-bit size, offset or bit counter would go wrong are held against the
// bit-by-bit reference of the cipher, and the decrypted file against the whole source. The files live in
// the folder TARVELIN_BIG_DIR names (tests/big_files/with-big-folder gives one and takes it away).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "core/io/byte_file.h"
#include "screens/files/unit7.h"
#include "screens/files/unit8.h"
#include "support/bit_reference.h"
#include "support/file_fixture.h"
#include "support/run_wait.h"

namespace tarvelin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t k2G = std::uint64_t{1} << 31;
constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
// Not a whole number of chunks: the last one is short.
constexpr std::uint64_t kSize = 5 * kGiB + 12345;
// Thirteen characters: the mask repeats every 13 bytes, which divides neither a chunk nor 2^31 or 2^32,
// so a counter that lost its high bits anywhere puts the mask out of step there.
constexpr const char* kKeyLength = "13";
constexpr std::chrono::seconds kRunTimeout{150};

struct Span {
    std::uint64_t at;
    std::size_t size;
};
// Known bytes in the source; everything else is a hole and reads as zeros.
const Span kPatches[] = {{k2G - 700, 1400}, {k4G - 700, 1400}, {kSize - 900, 900}};
// The places checked: the start, 8 KiB either side of 2^31 and of 2^32, and the last 16 KiB.
const Span kWindows[] = {{0, 4096}, {k2G - 8192, 16384}, {k4G - 8192, 16384}, {kSize - 16384, 16384}};

Bytes PatchBytes(std::size_t index) {
    std::mt19937 generator(static_cast<unsigned>(index) + 1);
    Bytes bytes(kPatches[index].size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator() % 255 + 1);
    return bytes;
}

// What the source holds at `window`.
Bytes SourceAt(const Span& window) {
    Bytes bytes(window.size, 0);
    for (std::size_t i = 0; i < std::size(kPatches); ++i) {
        const Bytes patch = PatchBytes(i);
        for (std::size_t k = 0; k < patch.size(); ++k) {
            const std::uint64_t at = kPatches[i].at + k;
            if (at >= window.at && at < window.at + window.size) bytes[at - window.at] = patch[k];
        }
    }
    return bytes;
}

FileDescriptor Open(const std::filesystem::path& path, int flags) {
    FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.IsOpen()) << path << ": " << std::strerror(errno);
    return fd;
}

Bytes ReadAt(const std::filesystem::path& path, const Span& window) {
    FileDescriptor fd = Open(path, O_RDONLY);
    Bytes bytes(window.size);
    std::size_t done = 0;
    while (fd.IsOpen() && done < bytes.size()) {
        const ssize_t got =
            ::pread(fd.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(window.at + done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The first offset where two files part, or -1 when they are the same (a length difference counts).
std::int64_t FirstDifference(const std::filesystem::path& one, const std::filesystem::path& other) {
    FileDescriptor a = Open(one, O_RDONLY), b = Open(other, O_RDONLY);
    constexpr std::size_t kBlock = 8 << 20;
    Bytes x(kBlock), y(kBlock);
    std::int64_t offset = 0;
    for (;;) {
        const ssize_t got_x = ::read(a.Get(), x.data(), kBlock);
        const ssize_t got_y = ::read(b.Get(), y.data(), kBlock);
        if (got_x < 0 || got_y < 0) return offset;
        const std::size_t common = static_cast<std::size_t>(std::min(got_x, got_y));
        if (std::memcmp(x.data(), y.data(), common) != 0) {
            const auto parted =
                std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(common), y.begin());
            return offset + (parted.first - x.begin());
        }
        if (got_x != got_y) return offset + static_cast<std::int64_t>(common);
        if (got_x == 0) return -1;
        offset += got_x;
    }
}

// Says where two windows part, as file offsets, without printing kilobytes.
::testing::AssertionResult SameWindow(const Bytes& actual, const Bytes& expected, const Span& window) {
    if (actual == expected) return ::testing::AssertionSuccess();
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << actual.size() << " bytes read where " << expected.size() << " were expected";
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin());
    const auto index = parted.first - actual.begin();
    return ::testing::AssertionFailure()
           << "first difference at file offset " << window.at + index << ": " << int{*parted.first}
           << " where " << int{*parted.second} << " was expected";
}

double SecondsSince(gint64 start) { return static_cast<double>(g_get_monotonic_time() - start) / 1e6; }

class BigFileScreens : public ScreenFolder {
protected:
    void SetUp() override {
        const char* big = std::getenv("TARVELIN_BIG_DIR");
        if (!big) GTEST_SKIP() << "TARVELIN_BIG_DIR is not set: run under tests/big_files/with-big-folder";
        ScreenFolder::SetUp();
        big_ = big;
    }
    void TearDown() override {
        if (big_.empty()) return;
        // The next test, or whatever runs beside, gets the memory back at once.
        for (const char* name : {"source", "encrypted", "decrypted"}) std::filesystem::remove(big_ / name);
        ScreenFolder::TearDown();
    }

    // Opens the screen's gate, fills its fields and presses its run button; returns the seconds the run
    // took, or a negative number when it did not end in time.
    template <class Form>
    double Run(Form& screen, const std::string& source, const std::string& destination,
               const std::string& third_field) {
        screen.template Child<Gtk::Entry>("Edit1")->set_text(TARVELIN_DEFAULT_PASSWORD);
        screen.template Child<Gtk::Button>("Button1")->clicked();
        PumpEvents();
        screen.template Child<Gtk::Entry>("Edit2")->set_text(source);
        screen.template Child<Gtk::Entry>("Edit4")->set_text(destination);
        screen.template Child<Gtk::Entry>("Edit3")->set_text(third_field);
        const gint64 start = g_get_monotonic_time();
        const auto ended = ClickAndWaitForEnding(*screen.template Child<Gtk::Button>("Button3"),
                                                 *screen.template Child<Gtk::Entry>("Edit6"),
                                                 {"Успешно", "Прервано", "прервано"}, kRunTimeout);
        EXPECT_TRUE(ended);
        return ended ? SecondsSince(start) : -1;
    }

    std::filesystem::path big_;
};

TEST_F(BigFileScreens, FiveGibibytesEncryptAndDecryptExactlyAcrossTwoAndFourGibibytes) {
    const auto source = big_ / "source", encrypted = big_ / "encrypted", decrypted = big_ / "decrypted";
    {
        FileDescriptor fd = Open(source, O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(kSize)), 0) << std::strerror(errno);
        for (std::size_t i = 0; i < std::size(kPatches); ++i) {
            const Bytes patch = PatchBytes(i);
            ASSERT_EQ(::pwrite(fd.Get(), patch.data(), patch.size(), static_cast<off_t>(kPatches[i].at)),
                      static_cast<ssize_t>(patch.size()));
        }
    }

    auto encrypt = FreshScreen<TForm7>();
    const double encrypt_seconds = Run(*encrypt, source, encrypted, kKeyLength);
    ASSERT_GE(encrypt_seconds, 0);
    ASSERT_EQ(encrypt->Child<Gtk::Entry>("Edit6")->get_text(), "Успешно");
    const std::string key = encrypt->Child<Gtk::Entry>("Edit5")->get_text();
    ASSERT_EQ(key.size(), 13u);
    EXPECT_EQ(std::filesystem::file_size(encrypted), kSize);
    EXPECT_EQ(std::filesystem::file_size(source), kSize);
    for (const Span& window : kWindows) {
        EXPECT_TRUE(SameWindow(ReadAt(encrypted, window),
                               ReferenceTransform(SourceAt(window), key, window.at), window));
    }
    encrypt.reset();

    auto decrypt = FreshScreen<TForm8>();
    const double decrypt_seconds = Run(*decrypt, encrypted, decrypted, key);
    ASSERT_GE(decrypt_seconds, 0);
    ASSERT_EQ(decrypt->Child<Gtk::Entry>("Edit6")->get_text(), "Успешно");
    EXPECT_EQ(std::filesystem::file_size(decrypted), kSize);
    for (const Span& window : kWindows) {
        EXPECT_TRUE(SameWindow(ReadAt(decrypted, window), SourceAt(window), window));
    }
    // Between the places: a chunk lost, doubled or masked out of step anywhere shows here.
    const gint64 compare_start = g_get_monotonic_time();
    EXPECT_EQ(FirstDifference(decrypted, source), -1);
    std::printf("5 GiB through the screens: encrypt %.1f s, decrypt %.1f s, whole comparison %.1f s\n",
                encrypt_seconds, decrypt_seconds, SecondsSince(compare_start));
}

}  // namespace
}  // namespace tarvelin::testing
