#include "measlib/formats/column_spread.h"

#include <algorithm>
#include <cstring>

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

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define QV_SPREAD_SHUFFLE 1
#endif
#endif

// Two 8-byte columns whose values lie side by side in the images, from
// row `first` to `end`: four rows at a time, the two values of each column
// for two rows in one load, turned into the rows' pairs of values.
void SpreadPair(const std::uint8_t* left, const std::uint8_t* right, std::uint32_t to, std::uint64_t first,
                std::uint64_t end, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = left + 8 * first;
    const std::uint8_t* b = right + 8 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
#ifdef QV_SPREAD_SHUFFLE
    using Two [[gnu::vector_size(16)]] = std::uint64_t;
    for (; k + 4 <= end; k += 4, a += 32, b += 32, row += 4 * stride) {
        Two a01, b01, a23, b23;
        std::memcpy(&a01, a, 16);
        std::memcpy(&b01, b, 16);
        std::memcpy(&a23, a + 16, 16);
        std::memcpy(&b23, b + 16, 16);
        const Two r0 = __builtin_shufflevector(a01, b01, 0, 2);
        const Two r1 = __builtin_shufflevector(a01, b01, 1, 3);
        const Two r2 = __builtin_shufflevector(a23, b23, 0, 2);
        const Two r3 = __builtin_shufflevector(a23, b23, 1, 3);
        std::memcpy(row, &r0, 16);
        std::memcpy(row + stride, &r1, 16);
        std::memcpy(row + 2 * stride, &r2, 16);
        std::memcpy(row + 3 * stride, &r3, 16);
    }
#endif
    for (; k < end; ++k, a += 8, b += 8, row += stride) {
        std::memcpy(row, a, 8);
        std::memcpy(row + 8, b, 8);
    }
}

// Two 4-byte columns whose values lie side by side in the images, as
// SpreadPair does for 8-byte ones: four values of each column in one load
// give four rows their 8-byte pairs.
void SpreadPair4(const std::uint8_t* left, const std::uint8_t* right, std::uint32_t to, std::uint64_t first,
                 std::uint64_t end, std::uint8_t* out, std::size_t stride) {
    const std::uint8_t* a = left + 4 * first;
    const std::uint8_t* b = right + 4 * first;
    std::uint8_t* row = out + first * stride + to;
    std::uint64_t k = first;
#ifdef QV_SPREAD_SHUFFLE
    using Four [[gnu::vector_size(16)]] = std::uint32_t;
    for (; k + 4 <= end; k += 4, a += 16, b += 16, row += 4 * stride) {
        Four a4, b4;
        std::memcpy(&a4, a, 16);
        std::memcpy(&b4, b, 16);
        const Four r01 = __builtin_shufflevector(a4, b4, 0, 4, 1, 5);
        const Four r23 = __builtin_shufflevector(a4, b4, 2, 6, 3, 7);
        const auto* low = reinterpret_cast<const std::uint8_t*>(&r01);
        const auto* high = reinterpret_cast<const std::uint8_t*>(&r23);
        std::memcpy(row, low, 8);
        std::memcpy(row + stride, low + 8, 8);
        std::memcpy(row + 2 * stride, high, 8);
        std::memcpy(row + 3 * stride, high + 8, 8);
    }
#endif
    for (; k < end; ++k, a += 4, b += 4, row += stride) {
        std::memcpy(row, a, 4);
        std::memcpy(row + 4, b, 4);
    }
}

}  // namespace

void SpreadColumns(const SpreadColumn* columns, std::size_t count, std::uint64_t rows, std::uint8_t* out,
                   std::size_t stride) {
    if (count == 0 || rows == 0)
        return;
    // Blocks of about 16 KiB of images, so that the images being filled
    // stay in the cache while the columns are copied into them one after
    // the other (each column in one tight loop over the block's rows).
    const std::uint64_t block = std::max<std::uint64_t>(4, ((16u << 10) / std::max<std::size_t>(stride, 1)) & ~3ull);
    for (std::uint64_t first = 0; first < rows; first += block) {
        const std::uint64_t end = std::min(rows, first + block);
        for (std::size_t i = 0; i < count; ++i) {
            const SpreadColumn& c = columns[i];
            const bool paired = i + 1 < count && columns[i + 1].size == c.size && columns[i + 1].to == c.to + c.size;
            if (paired && c.size == 8) {
                SpreadPair(c.from, columns[i + 1].from, c.to, first, end, out, stride);
                ++i;
            } else if (paired && c.size == 4) {
                SpreadPair4(c.from, columns[i + 1].from, c.to, first, end, out, stride);
                ++i;
            } else {
                SpreadOne(c, first, end, out, stride);
            }
        }
    }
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
