// tarvelin_scan FILE: the decrypt-archive screen's scan without the screen, for scan-vs-cat.sh to time
// against cat reading the same file. Prints the number of members found, which the script checks against
// the number it wrote.

#include <fcntl.h>

#include <cstdint>
#include <cstdio>

#include "command.h"
#include "core/archive/archive_format.h"
#include "core/io/byte_file.h"

int main(int argc, char** argv) {
    using namespace tarvelin;
    return bench::RunCommand(argc, argv, 1, "FILE", [&] {
        FileDescriptor archive = bench::OpenNamed(argv[1], O_RDONLY);
        // The screen's worker records the progress and tests Stop; the bare scan always goes on.
        const std::uint64_t members = ScanArchive(archive.Get(), [](std::uint64_t) { return true; });
        std::printf("%llu\n", static_cast<unsigned long long>(members));
        return 0;
    });
}
