// A fresh working folder per test with the default password record, helpers that read a screen's state and
// files, and the faults the tests need in-process (no file capabilities, a file size limit).

#include "support/file_fixture.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

#include "core/password/password_record.h"

namespace tarvelin::testing {

// mkdtemp replaces the X's with a unique suffix; the test then runs inside that folder so relative
// paths land there, and the default password record is written before any screen reads it.
void ScreenFolder::SetUp() {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/tarvelin-screens-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::current_path(folder_);
    WritePasswordFile(TARVELIN_DEFAULT_PASSWORD);
}

void ScreenFolder::TearDown() {
    // The old working directory is restored before removal; owner permissions are restored first
    // so that a folder a test locked can still be deleted, and errors are ignored so teardown
    // never fails.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
}

void ScreenFolder::WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed or short write shows as a bad stream here.
    ASSERT_TRUE(out.good()) << path;
}

std::string ScreenFolder::ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The same seed always gives the same bytes: the top eight bits of each 32-bit output.
std::string ScreenFolder::RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() >> 24);
    return bytes;
}

void ScreenFolder::WritePasswordFile(const std::string& password) {
    // The record is the password's digest text followed by three fixed characters.
    WriteFile(folder_ / "md5", DigestText(password) + "xyz");
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // Reports the first differing offset; when one string is a prefix of the other, that offset is
    // the shorter length.
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, first difference at offset " << (parted.first - actual.begin());
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return Sorted(names);
}

std::vector<std::string> VisibleControls(Screen& screen) {
    std::vector<std::string> names;
    for (Gtk::Widget* control : screen.Child<Gtk::Fixed>("Area")->get_children()) {
        const std::string name = control->get_name();
        // The background and the heading are left out and the result is sorted, so the list shows
        // only what a screen's state shows or hides, whatever the order of children.
        if (control->get_visible() && name != "Image1" && name != "Label1") names.push_back(name);
    }
    return Sorted(names);
}

namespace {

// Turns off, or back on, the two capabilities that bypass file permission checks, so permission
// faults hold even for root; turning them on restores only what the permitted set allows.
void SetEffectiveFileCapabilities(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface uses two data words; both capabilities are below 32, so only the
    // first word is changed.
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective |= mask & data[0].permitted;
    else
        data[0].effective &= ~mask;
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

}  // namespace

WithoutFileCapabilities::WithoutFileCapabilities() { SetEffectiveFileCapabilities(false); }
WithoutFileCapabilities::~WithoutFileCapabilities() { SetEffectiveFileCapabilities(true); }

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the destructor puts the saved soft limit back and leaves the
    // hard limit as it was.
    previous_soft_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace tarvelin::testing
