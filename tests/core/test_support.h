#pragma once

// What every core test needs around the code under test: reproducible random data, a scratch folder,
// files opened and read back without the code under test, and the message a failed run carries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/io/byte_file.h"
#include "core/io/chunk_loop.h"
#include "core/io/run_failed.h"

namespace tarvelin::testing {

using Bytes = std::vector<std::uint8_t>;

// The answer before every chunk when a case does not stop its run.
inline const BeforeChunk kGoOn = [](std::uint64_t) { return true; };

// Fixed seeds keep a failure reproducible.
inline Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

inline std::string RandomBitKey(std::size_t length, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string key(length, '0');
    for (auto& c : key) c = (generator() & 1) != 0 ? '1' : '0';
    return key;
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarvelin-core-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline FileDescriptor OpenForReading(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) throw std::runtime_error("cannot open " + path);
    return fd;
}

inline FileDescriptor CreateForWriting(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.IsOpen()) throw std::runtime_error("cannot create " + path);
    return fd;
}

// A folder opened as if it were a source: reading from it fails with EISDIR.
inline FileDescriptor OpenFolder(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen()) throw std::runtime_error("cannot open the folder " + path);
    return fd;
}

// /dev/full, which refuses every write with ENOSPC as a full disk does.
inline FileDescriptor OpenFullDisk() {
    FileDescriptor fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!fd.IsOpen()) throw std::runtime_error("this test needs /dev/full");
    return fd;
}

// Whole-file helpers go through iostreams, not the code under test.
inline void WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

// The same for text, such as a password record.
inline void WriteText(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both ends of a pipe, each closed when it goes out of scope.
struct Pipe {
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        read_end = FileDescriptor(ends[0]);
        write_end = FileDescriptor(ends[1]);
    }
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// How `run` ends: the message of the RunFailed it throws, or nothing when it runs through. No case asks
// for a stop, nor for a refusal of another kind that derives from RunFailed (an archive member that would
// form a stray marker), so either fails the test; a stop still counts as a failure, with "stopped".
template <typename Run>
std::optional<std::string> RunFailure(Run&& run) {
    try {
        run();
    } catch (const RunStopped&) {
        ADD_FAILURE() << "stopped instead of failing";
        return "stopped";
    } catch (const RunFailed& e) {
        if (typeid(e) != typeid(RunFailed))
            ADD_FAILURE() << "refused (" << e.what() << ") instead of failing";
        return e.what();
    }
    return std::nullopt;
}

// The message of the RunFailed that `run` must throw; running through fails the test.
template <typename Run>
std::string FailureMessage(Run&& run) {
    const std::optional<std::string> message = RunFailure(run);
    if (!message) ADD_FAILURE() << "succeeded instead of failing";
    return message.value_or("");
}

}  // namespace tarvelin::testing
