// bench_transform: BitKeyMask::Apply, the transform of every run, over buffers in memory for key lengths
// whose masks repeat after 3, 7, 1 and 25 bytes, beside memcpy of the same buffer. Every byte of a file
// passes through it once, so it must keep up with a copy for the file pass to keep up with dd.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/cipher/bit_key.h"

namespace {

using tarvelin::bench::BM_Memcpy;
using tarvelin::bench::BufferSize;
using tarvelin::bench::CountBytes;

std::string BenchKey(std::size_t length) {
    std::string key(length, '0');
    for (std::size_t i = 0; i < length; ++i) key[i] = (i * 2654435761U >> 7) % 3 == 0 ? '1' : '0';
    return key;
}

// Arguments: buffer size in MiB, key length.
void BM_Apply(benchmark::State& state) {
    const std::size_t size = BufferSize(state);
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
    CountBytes(state, size);
}

BENCHMARK(BM_Apply)
    ->ArgNames({"MiB", "L"})
    ->ArgsProduct({{1, 64}, {6, 7, 8, 200}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->ArgNames({"MiB"})->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
