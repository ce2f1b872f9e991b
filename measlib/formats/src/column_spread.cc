#include "measlib/formats/column_spread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace QvMeasSrv::Detail {
namespace {

// Values of one column into the images from row `first` to `end`.
void SpreadOne(const SpreadColumn& c, std::uint64_t first, std::uint64_t end, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* from = c.from + first * c.size;
    std::uint8_t* to = out + first * stride + c.to;
    std::uint64_t k = first;
    switch (c.size) {
        case 8:
            for (; k < end; ++k, from += 8, to += stride)
                std::memcpy(to, from, 8);
            break;
        case 4:
            for (; k < end; ++k, from += 4, to += stride)
                std::memcpy(to, from, 4);
            break;
        case 2:
            for (; k < end; ++k, from += 2, to += stride)
                std::memcpy(to, from, 2);
            break;
        case 1:
            for (; k < end; ++k, ++from, to += stride)
                *to = *from;
            break;
        default:
            for (; k < end; ++k, from += c.size, to += stride)
                std::memcpy(to, from, c.size);
            break;
    }
}

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define QV_SPREAD_VECTORS 1
#endif

#if defined(QV_SPREAD_VECTORS)

// Two 8-byte columns whose values lie side by side in the images, from
// row `first` to `end`: two rows at a time, the two values of each column
// for both rows in one load, turned into the rows' pairs of values.
void SpreadPair8(const std::uint8_t* left, const std::uint8_t* right, std::uint32_t to, std::uint64_t first,
                 std::uint64_t end, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = left + 8 * first;
    const std::uint8_t* b = right + 8 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
    for (; k + 2 <= end; k += 2, a += 16, b += 16, row += 2 * stride) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi64(x, y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(x, y));
    }
    for (; k < end; ++k, a += 8, b += 8, row += stride) {
        std::memcpy(row, a, 8);
        std::memcpy(row + 8, b, 8);
    }
}

// Two 4-byte columns side by side: four rows at a time, four values of
// each column in one load giving four rows their 8-byte pairs.
void SpreadPair4(const std::uint8_t* left, const std::uint8_t* right, std::uint32_t to, std::uint64_t first,
                 std::uint64_t end, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = left + 4 * first;
    const std::uint8_t* b = right + 4 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
    for (; k + 4 <= end; k += 4, a += 16, b += 16, row += 4 * stride) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i low = _mm_unpacklo_epi32(x, y);  // rows 0 and 1
        const __m128i high = _mm_unpackhi_epi32(x, y);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(low, low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * stride), high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 3 * stride), _mm_unpackhi_epi64(high, high));
    }
    for (; k < end; ++k, a += 4, b += 4, row += stride) {
        std::memcpy(row, a, 4);
        std::memcpy(row + 4, b, 4);
    }
}

// Four 8-byte columns side by side in the images: four rows at a time, a
// 4 x 4 block of values turned in registers of four, each row's 32 bytes
// written in one store (AVX2).
[[gnu::target("avx2")]] void SpreadFour8Wide(const std::uint8_t* const* from, std::uint32_t to, std::uint64_t first,
                                             std::uint64_t end, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = from[0] + 8 * first;
    const std::uint8_t* b = from[1] + 8 * first;
    const std::uint8_t* c = from[2] + 8 * first;
    const std::uint8_t* d = from[3] + 8 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
    for (; k + 4 <= end; k += 4, a += 32, b += 32, c += 32, d += 32, row += 4 * stride) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
        const __m256i vd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
        const __m256i ab02 = _mm256_unpacklo_epi64(va, vb);  // a0 b0 | a2 b2
        const __m256i ab13 = _mm256_unpackhi_epi64(va, vb);  // a1 b1 | a3 b3
        const __m256i cd02 = _mm256_unpacklo_epi64(vc, vd);
        const __m256i cd13 = _mm256_unpackhi_epi64(vc, vd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_permute2x128_si256(ab02, cd02, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + stride), _mm256_permute2x128_si256(ab13, cd13, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * stride), _mm256_permute2x128_si256(ab02, cd02, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 3 * stride), _mm256_permute2x128_si256(ab13, cd13, 0x31));
    }
    for (; k < end; ++k, a += 8, b += 8, c += 8, d += 8, row += stride) {
        std::memcpy(row, a, 8);
        std::memcpy(row + 8, b, 8);
        std::memcpy(row + 16, c, 8);
        std::memcpy(row + 24, d, 8);
    }
}

// Four 4-byte columns side by side: four rows at a time, a 4 x 4 block of
// values turned in registers, each row's 16 bytes in one store.
void SpreadFour4(const std::uint8_t* const* from, std::uint32_t to, std::uint64_t first, std::uint64_t end,
                 std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = from[0] + 4 * first;
    const std::uint8_t* b = from[1] + 4 * first;
    const std::uint8_t* c = from[2] + 4 * first;
    const std::uint8_t* d = from[3] + 4 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
    for (; k + 4 <= end; k += 4, a += 16, b += 16, c += 16, d += 16, row += 4 * stride) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i ab01 = _mm_unpacklo_epi32(va, vb);  // a0 b0 a1 b1
        const __m128i ab23 = _mm_unpackhi_epi32(va, vb);
        const __m128i cd01 = _mm_unpacklo_epi32(vc, vd);
        const __m128i cd23 = _mm_unpackhi_epi32(vc, vd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi64(ab01, cd01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(ab01, cd01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * stride), _mm_unpacklo_epi64(ab23, cd23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 3 * stride), _mm_unpackhi_epi64(ab23, cd23));
    }
    for (; k < end; ++k, a += 4, b += 4, c += 4, d += 4, row += stride) {
        std::memcpy(row, a, 4);
        std::memcpy(row + 4, b, 4);
        std::memcpy(row + 8, c, 4);
        std::memcpy(row + 12, d, 4);
    }
}

// Four 2-byte columns side by side: eight rows at a time, eight values of
// each column in one load, each row's 8 bytes in one store.
void SpreadFour2(const std::uint8_t* const* from, std::uint32_t to, std::uint64_t first, std::uint64_t end,
                 std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = from[0] + 2 * first;
    const std::uint8_t* b = from[1] + 2 * first;
    const std::uint8_t* c = from[2] + 2 * first;
    const std::uint8_t* d = from[3] + 2 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
    for (; k + 8 <= end; k += 8, a += 16, b += 16, c += 16, d += 16, row += 8 * stride) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i ab03 = _mm_unpacklo_epi16(va, vb);  // a0 b0 a1 b1 a2 b2 a3 b3
        const __m128i ab47 = _mm_unpackhi_epi16(va, vb);
        const __m128i cd03 = _mm_unpacklo_epi16(vc, vd);
        const __m128i cd47 = _mm_unpackhi_epi16(vc, vd);
        const __m128i r01 = _mm_unpacklo_epi32(ab03, cd03);  // rows 0 and 1
        const __m128i r23 = _mm_unpackhi_epi32(ab03, cd03);
        const __m128i r45 = _mm_unpacklo_epi32(ab47, cd47);
        const __m128i r67 = _mm_unpackhi_epi32(ab47, cd47);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), r01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(r01, r01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * stride), r23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 3 * stride), _mm_unpackhi_epi64(r23, r23));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 4 * stride), r45);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 5 * stride), _mm_unpackhi_epi64(r45, r45));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 6 * stride), r67);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 7 * stride), _mm_unpackhi_epi64(r67, r67));
    }
    for (; k < end; ++k, a += 2, b += 2, c += 2, d += 2, row += stride) {
        std::memcpy(row, a, 2);
        std::memcpy(row + 2, b, 2);
        std::memcpy(row + 4, c, 2);
        std::memcpy(row + 6, d, 2);
    }
}

#endif

// Whether the AVX2 paths may be taken (WideColumnReads).
std::atomic<bool> wideReads{true};

// Columns i, i + 1, ... of the same size `size` that follow one another
// in the image (each at the byte after the one before), at most `most`.
std::size_t SideBySide(const SpreadColumn* columns, std::size_t count, std::size_t i, std::size_t most) {
    std::size_t n = 1;
    while (n < most && i + n < count && columns[i + n].size == columns[i].size &&
           columns[i + n].to == columns[i + n - 1].to + columns[i].size)
        ++n;
    return n;
}

}  // namespace

void SpreadColumns(const SpreadColumn* columns, std::size_t count, std::uint64_t rows, std::uint8_t* out,
                   std::size_t stride) {
    if (count == 0 || rows == 0)
        return;
#if defined(QV_SPREAD_VECTORS)
    const bool wide = WideColumnReadsTaken();
#endif
    // Blocks of about 16 KiB of images, so that the images being filled
    // stay in the cache while the columns are copied into them one group
    // after the other (each group in one tight loop over the block's rows).
    const std::uint64_t block = std::max<std::uint64_t>(8, ((16u << 10) / std::max<std::size_t>(stride, 1)) & ~7ull);
    for (std::uint64_t first = 0; first < rows; first += block) {
        const std::uint64_t end = std::min(rows, first + block);
        for (std::size_t i = 0; i < count;) {
            const SpreadColumn& c = columns[i];
#if defined(QV_SPREAD_VECTORS)
            const std::size_t n = c.size == 8 || c.size == 4 || c.size == 2 ? SideBySide(columns, count, i, 4) : 1;
            if (n == 4) {
                const std::uint8_t* const from[4] = {c.from, columns[i + 1].from, columns[i + 2].from,
                                                     columns[i + 3].from};
                if (c.size == 8 && wide) {
                    SpreadFour8Wide(from, c.to, first, end, out, stride);
                } else if (c.size == 8) {
                    SpreadPair8(from[0], from[1], c.to, first, end, out, stride);
                    SpreadPair8(from[2], from[3], c.to + 16, first, end, out, stride);
                } else if (c.size == 4) {
                    SpreadFour4(from, c.to, first, end, out, stride);
                } else {
                    SpreadFour2(from, c.to, first, end, out, stride);
                }
                i += 4;
                continue;
            }
            if (n >= 2 && c.size == 8) {
                SpreadPair8(c.from, columns[i + 1].from, c.to, first, end, out, stride);
                i += 2;
                continue;
            }
            if (n >= 2 && c.size == 4) {
                SpreadPair4(c.from, columns[i + 1].from, c.to, first, end, out, stride);
                i += 2;
                continue;
            }
#endif
            SpreadOne(c, first, end, out, stride);
            ++i;
        }
    }
}

bool WideColumnReads(bool wide) noexcept { return wideReads.exchange(wide, std::memory_order_relaxed); }

bool WideColumnReadsTaken() noexcept {
#if defined(QV_SPREAD_VECTORS)
    // Whether the processor runs AVX2, asked once.
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide && wideReads.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

std::uint64_t StepStampsInRange(std::int64_t first, std::int64_t step, std::uint64_t count, std::int64_t from,
                                std::int64_t to) noexcept {
    if (count <= 1)
        return count;
    std::int64_t span = 0, last = 0;
    if (step > 0 && count - 1 <= static_cast<std::uint64_t>(INT64_MAX) &&
        !__builtin_mul_overflow(static_cast<std::int64_t>(count - 1), step, &span) &&
        !__builtin_add_overflow(first, span, &last)) {
        // Climbing: every stamp after the second lies above it, and those up
        // to `to` follow one another.
        const std::int64_t second = first + step;
        if (second < from || second > to)
            return 1;
        const std::uint64_t within =
            (static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(second)) / static_cast<std::uint64_t>(step);
        return 1 + std::min(count - 1, within + 1);
    }
    std::uint64_t n = 1;
    for (auto t = static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(step); n < count;
         ++n, t += static_cast<std::uint64_t>(step)) {
        const auto time = static_cast<std::int64_t>(t);
        if (time < from || time > to)
            break;
    }
    return n;
}

}  // namespace QvMeasSrv::Detail
