// bench_scan: the end-marker search of the archive scan (EndMarkerFinder) over buffers in memory, beside
// memcpy of the same buffer, with markers close together and far apart. The scan reads every byte of an
// archive before the first member comes out, so it should run at about the speed of a copy.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "core/archive/archive_format.h"

namespace {

using tarvelin::bench::BM_Memcpy;
using tarvelin::bench::BufferSize;
using tarvelin::bench::CountBytes;

// Random bytes, as members' transformed bytes look, with a marker every `gap` bytes.
std::vector<std::uint8_t> ArchiveLike(std::size_t size, std::size_t gap) {
    std::mt19937_64 generator(1);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    for (std::size_t at = gap; at + tarvelin::kEndMarker.size() <= size; at += gap) {
        std::memcpy(bytes.data() + at, tarvelin::kEndMarker.data(), tarvelin::kEndMarker.size());
    }
    return bytes;
}

// Arguments: buffer size in MiB, bytes between markers.
void BM_FindMarkers(benchmark::State& state) {
    const std::size_t size = BufferSize(state);
    const auto bytes = ArchiveLike(size, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        tarvelin::EndMarkerFinder finder;
        tarvelin::EndTable ends{0};
        finder.Feed(bytes, ends);
        benchmark::DoNotOptimize(ends.data());
    }
    CountBytes(state, size);
}

BENCHMARK(BM_FindMarkers)
    ->ArgNames({"MiB", "gap"})
    ->ArgsProduct({{1, 64}, {100, 1 << 20}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->ArgNames({"MiB"})->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
