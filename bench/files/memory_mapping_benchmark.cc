// Symbol copies between sample images through MemoryMapping, byte-aligned
// (whole bytes), bit-aligned (same bit offset in both images) and shifted,
// against memcpy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "measlib/foundation/memory_mapping.h"

namespace {

using QvMeasSrv::MemoryMapping;
using QvMeasSrv::MemorySize;

constexpr std::uint32_t kImage = 1 << 20;

void Run(benchmark::State& state, MemorySize destinationOffset, MemorySize sourceOffset, std::uint32_t extraBits) {
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> source(kImage, 0x5A), destination(kImage, 0);
    const MemoryMapping mapping(MemorySize::FromBytes(bytes, extraBits), destinationOffset, sourceOffset);
    for (auto _ : state) {
        if (!mapping.Copy(destination.data(), kImage, source.data(), kImage).IsOk())
            state.SkipWithError("copy");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> source(kImage, 0x5A), destination(kImage, 0);
    for (auto _ : state) {
        std::memcpy(destination.data() + 16, source.data() + 32, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_MappingBytes(benchmark::State& state) { Run(state, MemorySize::FromBytes(16), MemorySize::FromBytes(32), 0); }
void BM_MappingBitsAligned(benchmark::State& state) {
    Run(state, MemorySize::FromBytes(16, 3), MemorySize::FromBytes(32, 3), 5);
}
void BM_MappingBitsShifted(benchmark::State& state) {
    Run(state, MemorySize::FromBytes(16, 1), MemorySize::FromBytes(32, 6), 5);
}

BENCHMARK(BM_Memcpy)->Arg(1)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MappingBytes)->Arg(1)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MappingBitsAligned)->Arg(1)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MappingBitsShifted)->Arg(1)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace
