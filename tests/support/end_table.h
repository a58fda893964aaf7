#pragma once
// The whole end table of an archive at once, for tests, tools and the fuzz target, whose archives are
// small enough to hold it: the program itself finds the ends as it goes.
#include "core/archive/archive_format.h"

namespace tarvelin::testing {

inline EndTable ScanTable(int archive, const BeforeChunk& before_chunk) {
    EndTable ends{0};
    ScanArchive(archive, before_chunk, [&](std::span<const std::uint64_t> found) {
        ends.insert(ends.end(), found.begin(), found.end());
    });
    return ends;
}

}  // namespace tarvelin::testing
