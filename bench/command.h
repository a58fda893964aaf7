#pragma once

// What the timing commands that the shell scripts run (tarvelin_filepass, tarvelin_scan) share: opening
// the files named on the command line, checking the operands, and turning a failure into a message and
// an exit code.

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "core/io/byte_file.h"
#include "core/io/run_failed.h"

namespace tarvelin::bench {

// Opens `path` as open(2) would; a refusal throws RunFailed naming the file and the system's reason.
inline FileDescriptor OpenNamed(const char* path, int flags, mode_t mode = 0) {
    FileDescriptor fd(::open(path, flags | O_CLOEXEC, mode));
    if (!fd.IsOpen()) tarvelin::ThrowSystemError(errno, std::string(path));
    return fd;
}

// The whole of main(): exit code 2 and the usage line unless there are exactly `operand_count` operands
// (`operands` names them), else what `body` returns, or 1 with the message of whatever it throws.
inline int RunCommand(int argc, char** argv, int operand_count, const char* operands,
                      const std::function<int()>& body) {
    if (argc != operand_count + 1) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], operands);
        return 2;
    }
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}

}  // namespace tarvelin::bench
