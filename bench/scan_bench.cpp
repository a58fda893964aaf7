#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/archive/archive_format.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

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
    const auto size = static_cast<std::size_t>(state.range(0) * kMiB);
    const auto bytes = ArchiveLike(size, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        tarvelin::EndMarkerFinder finder;
        tarvelin::EndTable ends{0};
        finder.Feed(bytes, ends);
        benchmark::DoNotOptimize(ends.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// Argument: buffer size in MiB.
void BM_Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0) * kMiB);
    std::vector<std::uint8_t> from(size, 0xA5);
    std::vector<std::uint8_t> to(size, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_FindMarkers)
    ->ArgNames({"MiB", "gap"})
    ->ArgsProduct({{1, 64}, {100, 1 << 20}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->ArgNames({"MiB"})->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
