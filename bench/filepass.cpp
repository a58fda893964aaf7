// tarvelin_filepass SRC DST KEYLEN: the encrypt screen's file pass without the screen, for timing.
// Draws a key as the screen does (clock seed, the program's generator) and runs the same BitKeyPass;
// prints the peak resident memory to stderr.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/cipher/bit_key.h"
#include "core/cipher/key_drawing.h"
#include "core/cipher/key_length.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

int main(int argc, char** argv) {
    using namespace tarvelin;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SRC DST KEYLEN\n", argv[0]);
        return 2;
    }
    try {
        const std::int32_t length = KeyLengthFromText(argv[3]);
        ProgramGenerator().seed(ClockSeed());
        const BitKeyMask mask(DrawKey(length, ProgramGenerator()));

        FileDescriptor source(::open(argv[1], O_RDONLY | O_CLOEXEC));
        if (!source.IsOpen()) throw RunFailed(std::string(argv[1]) + ": " + std::strerror(errno));
        FileDescriptor destination(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!destination.IsOpen()) throw RunFailed(std::string(argv[2]) + ": " + std::strerror(errno));

        const std::uint64_t written =
            BitKeyPass(source.Get(), destination.Get(), mask, [](std::uint64_t) { return true; });
        destination.Close();

        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "bytes: %llu\npeak RSS: %ld KiB\n", static_cast<unsigned long long>(written),
                     usage.ru_maxrss);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
