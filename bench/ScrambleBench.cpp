// Payload scrambling next to a plain memcpy of the same 1 MiB chunk, the size the senders read
// and scramble in place: memcpy is the floor any single pass over a chunk can reach.
#include "crypto/mUtils.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {
constexpr int kChunk = 1 << 20;

std::vector<signed char> chunk() {
    std::vector<signed char> bytes(kChunk);
    for (int i = 0; i < kChunk; ++i)
        bytes[size_t(i)] = static_cast<signed char>(i * 131 + 7);
    return bytes;
}

void memcpyChunk(benchmark::State& state) {
    const std::vector<signed char> source = chunk();
    std::vector<signed char> target(kChunk);
    for ([[maybe_unused]] auto _ : state) {
        std::memcpy(target.data(), source.data(), kChunk);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChunk);
}

// Positions advance chunk by chunk, as they do along a file.
template <void (*transform)(signed char*, int, int, long long)>
void inPlace(benchmark::State& state) {
    std::vector<signed char> buffer = chunk();
    long long position = 0;
    for ([[maybe_unused]] auto _ : state) {
        transform(buffer.data(), kChunk, 0, position);
        position += kChunk;
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kChunk);
}
} // namespace

BENCHMARK(memcpyChunk)->Name("memcpy/1MiB");
BENCHMARK(inPlace<mUtils::encData>)->Name("encData/1MiB");
BENCHMARK(inPlace<mUtils::decData>)->Name("decData/1MiB");

BENCHMARK_MAIN();
