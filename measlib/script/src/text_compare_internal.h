// Comparisons of two texts that their holders keep, read in place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "measlib/script/object.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv::ScriptDetail {

// The units of a text its holder keeps: 1 for a STRING, 2 for a WSTRING, 0
// (nothing read) for any other value, a view of a text among them.
inline int HeldTextUnits(const Object* value, const void*& data, std::uint32_t& length) noexcept {
    const StorageManager manager = value->Manager();
    if (manager == &StringManager || IsStringHolderManager(manager)) {
        data = ByteText::Data(value->Storage());
        length = ByteText::Length(value->Storage());
        return 1;
    }
    if (IsWstringHolderManager(manager)) {
        data = WideText::Data(value->Storage());
        length = WideText::Length(value->Storage());
        return 2;
    }
    return 0;
}

// Whether two STRING texts their holders keep have the same characters.
inline bool SameText(const Object* first, const Object* second) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        // Two short forms: the same last byte is the same length, and the
        // characters are compared where they lie, under a mask.
        const unsigned char* const a = first->Storage();
        const unsigned char* const b = second->Storage();
        if (((a[15] | b[15]) & 0x80) == 0) {
            if (a[15] != b[15])
                return false;
            const unsigned count = ByteText::kLimit - b[15];
            std::uint64_t x[2];
            std::uint64_t y[2];
            std::memcpy(x, a, 16);
            std::memcpy(y, b, 16);
            const std::uint64_t low = count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
            const std::uint64_t high = count > 8 ? (std::uint64_t{1} << (8 * (count - 8))) - 1 : 0;
            return ((x[0] ^ y[0]) & low) == 0 && ((x[1] ^ y[1]) & high) == 0;
        }
    }
    const std::uint32_t length = ByteText::Length(first->Storage());
    return length == ByteText::Length(second->Storage()) &&
           (length == 0 ||
            std::memcmp(ByteText::Data(first->Storage()), ByteText::Data(second->Storage()), length) == 0);
}

template <class C>
int CompareUnits(const void* a, std::uint32_t na, const void* b, std::uint32_t nb) noexcept {
    const std::uint32_t n = std::min(na, nb);
    for (std::uint32_t i = 0; i < n; ++i) {
        C x;
        C y;
        std::memcpy(&x, static_cast<const unsigned char*>(a) + i * sizeof(C), sizeof(C));
        std::memcpy(&y, static_cast<const unsigned char*>(b) + i * sizeof(C), sizeof(C));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Comparison `index` (0 ==, 1 !=, 2 <, 3 >, 4 <=, 5 >=) of two followed
// values that are both STRING or both WSTRING texts their holders keep, as
// the operator rows of the text types compute it: equal when their units
// are; in order by their units (a STRING's as signed 8-bit numbers, a
// WSTRING's as unsigned 16-bit ones), the shorter of two first. False,
// nothing computed, for any other pair.
inline bool CompareHeldTexts(int index, const Object* left, const Object* right, bool& answer) noexcept {
    if (index < 0 || index > 5)
        return false;
    const void* a = nullptr;
    const void* b = nullptr;
    std::uint32_t na = 0;
    std::uint32_t nb = 0;
    const int units = HeldTextUnits(left, a, na);
    if (units == 0 || HeldTextUnits(right, b, nb) != units)
        return false;
    if (a == nullptr)
        na = 0;
    if (b == nullptr)
        nb = 0;
    if (index <= 1) {
        const bool equal = na == nb && (na == 0 || std::memcmp(a, b, static_cast<std::size_t>(na) * units) == 0);
        answer = index == 0 ? equal : !equal;
        return true;
    }
    const int order = units == 1 ? CompareUnits<std::int8_t>(a, na, b, nb) : CompareUnits<std::uint16_t>(a, na, b, nb);
    switch (index) {
        case 2: answer = order < 0; break;
        case 3: answer = order > 0; break;
        case 4: answer = order <= 0; break;
        default: answer = order >= 0; break;
    }
    return true;
}

}  // namespace QvMeasSrv::ScriptDetail
