// tarvelin_filepass SRC DST KEYLEN: the encrypt screen's file pass without the screen, for file-pass.sh to
// time against dd and cp. Draws a key as the screen does (clock seed, the program's generator) and runs
// the same BitKeyPass and flush; prints the bytes written and the peak resident memory to stderr, since the
// pass is meant to hold one chunk at a time whatever the file's size.

#include <fcntl.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

#include "command.h"
#include "core/cipher/bit_key.h"
#include "core/cipher/key_drawing.h"
#include "core/cipher/key_length.h"
#include "core/io/byte_file.h"

int main(int argc, char** argv) {
    using namespace tarvelin;
    return bench::RunCommand(argc, argv, 3, "SRC DST KEYLEN", [&] {
        const std::int32_t length = KeyLengthFromText(argv[3]);
        const BitKeyMask mask(DrawRunKey(length));

        FileDescriptor source = bench::OpenNamed(argv[1], O_RDONLY);
        FileDescriptor destination = bench::OpenNamed(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const std::uint64_t written =
            BitKeyPass(source.Get(), destination.Get(), mask, [](std::uint64_t) { return true; });
        // The screens call a result done only once it is on the disk.
        SyncToStorage(destination.Get());
        destination.Close();

        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "bytes: %llu\npeak RSS: %ld KiB\n", static_cast<unsigned long long>(written),
                     usage.ru_maxrss);
        return 0;
    });
}
