// The two forms of the STRING and WSTRING holders, shared by the storage
// managers and the resize operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace QvMeasSrv::ScriptDetail {

inline constexpr std::uint32_t kLongBit = 0x80000000u;

struct LongForm {
    void* buffer;
    std::uint32_t length;
    std::uint32_t capacity;  // with bit 31 set
};
static_assert(sizeof(LongForm) == 16, "long text form");

inline LongForm LoadLong(const unsigned char* b) noexcept {
    LongForm f;
    std::memcpy(&f, b, sizeof(f));
    return f;
}

inline void StoreLong(unsigned char* b, void* buffer, std::uint32_t length, std::uint32_t capacity) noexcept {
    const LongForm f{buffer, length, capacity | kLongBit};
    std::memcpy(b, &f, sizeof(f));
}

// The `bytes` (at most 16) at `from` copied to `to` by copies of a fixed
// size, overlapping where the count is no power of two: a copy of a
// variable size costs more than the rest of a short text's making.
inline void CopyShort(unsigned char* to, const void* from, std::size_t bytes) noexcept {
    const auto* source = static_cast<const unsigned char*>(from);
    if (bytes >= 8) {
        std::memcpy(to, source, 8);
        std::memcpy(to + bytes - 8, source + bytes - 8, 8);
    } else if (bytes >= 4) {
        std::memcpy(to, source, 4);
        std::memcpy(to + bytes - 4, source + bytes - 4, 4);
    } else if (bytes >= 2) {
        std::memcpy(to, source, 2);
        std::memcpy(to + bytes - 2, source + bytes - 2, 2);
    } else if (bytes == 1) {
        to[0] = source[0];
    }
}

// Units of a text holder: char (limit 15) or char16_t (limit 7).
template <class Unit>
struct TextForm {
    static constexpr std::uint32_t kLimit = sizeof(Unit) == 1 ? 15 : 7;

    static std::uint32_t Length(const unsigned char* b) noexcept {
        if ((b[15] & 0x80) != 0)
            return LoadLong(b).length;
        if constexpr (sizeof(Unit) == 1) {
            return kLimit - b[15];
        } else {
            std::uint16_t last;
            std::memcpy(&last, b + 14, 2);
            return kLimit - last;
        }
    }

    static Unit* Data(const unsigned char* b) noexcept {
        if ((b[15] & 0x80) != 0)
            return static_cast<Unit*>(LoadLong(b).buffer);
        return reinterpret_cast<Unit*>(const_cast<unsigned char*>(b));
    }

    static void Clear(unsigned char* b) noexcept {
        std::memset(b, 0, 16);
        if constexpr (sizeof(Unit) == 1) {
            b[15] = static_cast<unsigned char>(kLimit);
        } else {
            const std::uint16_t last = kLimit;
            std::memcpy(b + 14, &last, 2);
        }
    }

    static void SetShortLength(unsigned char* b, std::uint32_t length) noexcept {
        if constexpr (sizeof(Unit) == 1) {
            b[15] = static_cast<unsigned char>(kLimit - length);
        } else {
            const auto last = static_cast<std::uint16_t>(kLimit - length);
            std::memcpy(b + 14, &last, 2);
        }
    }

    static void Release(unsigned char* b) noexcept {
        if ((b[15] & 0x80) != 0)
            std::free(LoadLong(b).buffer);
        Clear(b);
    }

    // n units copied from `text` (zeros for null) into a fresh holder.
    static void Build(unsigned char* b, const Unit* text, std::uint32_t n) noexcept {
        std::memset(b, 0, 16);
        if (n <= kLimit) {
            SetShortLength(b, n);
            if (text != nullptr)
                CopyShort(b, text, n * sizeof(Unit));
            return;
        }
        // n + 1 counted in 32 bits: at most 4294967294 characters. Units
        // about to be copied are not zero-filled first: only the closing
        // zero is written (every unit for a text of zeros).
        if (n == 0xFFFFFFFFu) {
            StoreLong(b, nullptr, 0, 0);
            return;
        }
        const std::size_t units = static_cast<std::size_t>(n) + 1;
        auto* buffer =
            static_cast<Unit*>(text != nullptr ? std::malloc(units * sizeof(Unit)) : std::calloc(units, sizeof(Unit)));
        if (buffer == nullptr) {
            StoreLong(b, nullptr, 0, 0);
            return;
        }
        if (text != nullptr) {
            std::memcpy(buffer, text, static_cast<std::size_t>(n) * sizeof(Unit));
            buffer[n] = Unit(0);
        }
        StoreLong(b, buffer, n, n);
    }

    static void Copy(const unsigned char* source, unsigned char* target) noexcept {
        Build(target, Data(source), Length(source));
    }
};

using ByteText = TextForm<char>;
using WideText = TextForm<char16_t>;

}  // namespace QvMeasSrv::ScriptDetail
