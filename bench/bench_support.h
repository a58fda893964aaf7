#pragma once

// What the Google Benchmark programs share: buffer sizes given in MiB, throughput counted in bytes, and
// memcpy over the same buffer as the yardstick each result is read against.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvelin::bench {

inline constexpr std::int64_t kMiB = 1 << 20;

// The buffer size of a run: its first argument, in MiB.
inline std::size_t BufferSize(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0) * kMiB);
}

// Reports the run's throughput, `size` bytes an iteration.
inline void CountBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// Argument: buffer size in MiB.
inline void BM_Memcpy(benchmark::State& state) {
    const std::size_t size = BufferSize(state);
    std::vector<std::uint8_t> from(size, 0xA5);
    std::vector<std::uint8_t> to(size, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    CountBytes(state, size);
}

}  // namespace tarvelin::bench
