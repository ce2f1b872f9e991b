// Bucket counts of the library's hash tables: primes from one fixed table,
// each with a modulo routine that divides by its prime as a constant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QvMeasSrv {

struct HashPrimeEntry {
    std::uint64_t prime;  // fits in 32 bits
    std::uint64_t (*modulo)(std::uint64_t value) noexcept;
};

// The first entry whose prime is at least `count` (0 gives the entry of the
// prime 0); above the largest prime, the largest, 4247846927.
const HashPrimeEntry& HashPrimeLowerBound(std::uint32_t count) noexcept;

// The whole table (91 entries in ascending order).
const HashPrimeEntry* HashPrimeTable(std::size_t* count) noexcept;

}  // namespace QvMeasSrv
