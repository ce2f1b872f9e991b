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

// Two 8-byte columns whose values lie side by side in the images.
struct ColumnPair {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint32_t to;
};

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define QV_SPREAD_SHUFFLE 1
#endif
#endif

// Images k and k + 1 of each pair: the two values of each column in one
// load, turned into the two images' pairs of values.
inline void SpreadPairRows(const ColumnPair* pairs, std::size_t count, std::uint64_t k, std::uint8_t* image,
                           std::size_t stride) {
#ifdef QV_SPREAD_SHUFFLE
    using Two [[gnu::vector_size(16)]] = std::uint64_t;
    for (std::size_t p = 0; p < count; ++p) {
        Two a, b;
        std::memcpy(&a, pairs[p].first + 8 * k, 16);
        std::memcpy(&b, pairs[p].second + 8 * k, 16);
        const Two low = __builtin_shufflevector(a, b, 0, 2);
        const Two high = __builtin_shufflevector(a, b, 1, 3);
        std::memcpy(image + pairs[p].to, &low, 16);
        std::memcpy(image + stride + pairs[p].to, &high, 16);
    }
#else
    for (std::size_t p = 0; p < count; ++p) {
        std::uint8_t* to = image + pairs[p].to;
        std::memcpy(to, pairs[p].first + 8 * k, 8);
        std::memcpy(to + 8, pairs[p].second + 8 * k, 8);
        std::memcpy(to + stride, pairs[p].first + 8 * k + 8, 8);
        std::memcpy(to + stride + 8, pairs[p].second + 8 * k + 8, 8);
    }
#endif
}

}  // namespace

void SpreadColumns(const SpreadColumn* columns, std::size_t count, std::uint64_t rows, std::uint8_t* out,
                   std::size_t stride) {
    if (count == 0 || rows == 0)
        return;
    // Blocks of about 16 KiB of images (an even number of them), so that
    // the images being filled stay in the cache while columns are copied
    // one by one.
    const std::uint64_t block = std::max<std::uint64_t>(2, ((16u << 10) / std::max<std::size_t>(stride, 1)) & ~1ull);
    constexpr std::size_t kPairs = 16;
    ColumnPair pairs[kPairs];
    for (std::uint64_t first = 0; first < rows; first += block) {
        const std::uint64_t end = std::min(rows, first + block);
        for (std::size_t i = 0; i < count;) {
            std::size_t n = 0;
            for (; i < count && n < kPairs; ++i) {
                const SpreadColumn& c = columns[i];
                if (i + 1 < count && c.size == 8 && columns[i + 1].size == 8 && columns[i + 1].to == c.to + 8) {
                    pairs[n++] = {c.from, columns[i + 1].from, c.to};
                    ++i;
                } else {
                    SpreadOne(c, first, end, out, stride);
                }
            }
            std::uint64_t k = first;
            for (; k + 1 < end; k += 2)
                SpreadPairRows(pairs, n, k, out + k * stride, stride);
            for (std::size_t p = 0; p < n && k < end; ++p) {
                std::memcpy(out + k * stride + pairs[p].to, pairs[p].first + 8 * k, 8);
                std::memcpy(out + k * stride + pairs[p].to + 8, pairs[p].second + 8 * k, 8);
            }
        }
    }
}

}  // namespace QvMeasSrv::Detail
