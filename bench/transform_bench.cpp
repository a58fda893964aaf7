#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cipher/bit_key.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

std::string BenchKey(std::size_t length) {
    std::string key(length, '0');
    for (std::size_t i = 0; i < length; ++i) key[i] = (i * 2654435761U >> 7) % 3 == 0 ? '1' : '0';
    return key;
}

// Arguments: buffer size in MiB, key length.
void BM_Apply(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0) * kMiB);
    const tarvelin::BitKeyMask mask(BenchKey(static_cast<std::size_t>(state.range(1))));
    std::vector<std::uint8_t> data(size, 0xA5);
    std::uint64_t offset = 0;
    for (auto _ : state) {
        mask.Apply(data, offset);
        // A moving offset keeps the phase of the mask changing, as across the chunks of a file.
        offset += 3;
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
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

BENCHMARK(BM_Apply)
    ->ArgNames({"MiB", "L"})
    ->ArgsProduct({{1, 64}, {6, 7, 8, 200}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->ArgNames({"MiB"})->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
