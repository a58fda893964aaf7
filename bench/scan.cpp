// tarvelin_scan FILE: the decrypt-archive screen's scan without the screen, for timing against cat.
// Prints the number of members found.

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/archive/archive_format.h"
#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

int main(int argc, char** argv) {
    using namespace tarvelin;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    try {
        FileDescriptor archive(::open(argv[1], O_RDONLY | O_CLOEXEC));
        if (!archive.IsOpen()) throw RunFailed(std::string(argv[1]) + ": " + std::strerror(errno));
        // The screen's step pumps events and tests Stop; the bare scan's answer is always yes.
        const EndTable ends = ScanArchive(archive.Get(), [](std::uint64_t) { return true; });
        std::printf("%zu\n", MemberCount(ends));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
