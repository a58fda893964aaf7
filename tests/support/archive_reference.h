#pragma once

// The archive's reading rules done the slow, literal way, as the yardstick for the chunked scan and
// reader: a window of five bytes shifted one byte at a time, and members read one byte at a time in
// strict sequence and transformed bit by bit. It shares nothing with the archive code and needs nothing
// but the standard library: the core tests and fuzz/archive_fuzz.cpp both measure against it.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bit_reference.h"

namespace tarvelin::testing {

// Entry 0 is 0; then, for every byte after which the window, oldest first, reads 7C 65 6E 64 7C, the
// count of bytes read so far. The window starts all zero and is never cleared.
inline std::vector<std::uint64_t> ReferenceScan(std::span<const std::uint8_t> archive) {
    unsigned x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0;  // x1 the newest
    std::uint64_t count = 0;
    std::vector<std::uint64_t> ends{0};
    for (const std::uint8_t x : archive) {
        ++count;
        x5 = x4;
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = x;
        if (x5 == 0x7C && x4 == 0x65 && x3 == 0x6E && x2 == 0x64 && x1 == 0x7C) ends.push_back(count);
    }
    return ends;
}

struct ReferenceMembers {
    // One output per member extracted, in order.
    std::vector<std::vector<std::uint8_t>> outputs;
    // The archive ended during the last member tried (its bytes, or the previous member's marker before
    // them); its output holds the bytes there were.
    bool ran_out = false;
};

// Extracts members 1, 2, ... of `archive` by the end table `ends` (which a scan of the archive, perhaps
// before it was cut short, gave): member n takes the bytes numbered ends[n-1] + 1 to ends[n] - 5, none
// when the first is past the last, read from where the previous read stopped; before every member but
// the first five more bytes are read and dropped (the previous member's marker, or what stands there).
inline ReferenceMembers ReferenceExtract(std::span<const std::uint8_t> archive,
                                         const std::vector<std::uint64_t>& ends, std::string_view key) {
    ReferenceMembers result;
    std::size_t next = 0;
    const auto read_byte = [&](std::uint8_t& x) {
        if (next == archive.size()) return false;
        x = archive[next++];
        return true;
    };
    for (std::size_t n = 1; n < ends.size(); ++n) {
        std::vector<std::uint8_t> taken;
        if (n > 1) {
            for (int dropped = 0; dropped < 5 && !result.ran_out; ++dropped) {
                std::uint8_t x;
                if (!read_byte(x)) result.ran_out = true;
            }
        }
        const auto first = static_cast<std::int64_t>(ends[n - 1]) + 1;
        const auto last = static_cast<std::int64_t>(ends[n]) - 5;
        for (std::int64_t omega = first; omega <= last && !result.ran_out; ++omega) {
            std::uint8_t x;
            if (read_byte(x)) {
                taken.push_back(x);
            } else {
                result.ran_out = true;
            }
        }
        result.outputs.push_back(taken.empty() ? taken : ReferenceTransform(taken, key));
        if (result.ran_out) return result;
    }
    return result;
}

}  // namespace tarvelin::testing
