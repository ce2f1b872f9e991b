// What every read of a reader benchmark does with the values it is given,
// the page cache read of the same bytes included: each value's 8 bytes are
// added, as a 64-bit integer, into a check of the bits. A run is added in
// four independent sums, a value on its own into one sum, so the check
// costs well under a cycle a value and the benchmark times the read, not
// its consumer (a serial chain of double additions costs about four cycles
// a value, more than some readers' own work). Integer addition wraps and
// does not depend on order, so every read of the same values ends with the
// same check however it hands them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QvBench {

class ValueCheck {
  public:
    void Add(const void* value) {
        bits += Load(static_cast<const std::uint8_t*>(value));
        ++count;
    }
    // `n` values, the first at `data`, one every `stride` bytes.
    void AddRun(const std::uint8_t* data, std::size_t stride, std::size_t n) {
        std::uint64_t a = 0, b = 0, c = 0, d = 0;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4, data += 4 * stride) {
            a += Load(data);
            b += Load(data + stride);
            c += Load(data + 2 * stride);
            d += Load(data + 3 * stride);
        }
        for (; i < n; ++i, data += stride)
            a += Load(data);
        bits += a + b + c + d;
        count += n;
    }
    std::uint64_t bits = 0;
    std::uint64_t count = 0;

  private:
    static std::uint64_t Load(const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
};

}  // namespace QvBench
