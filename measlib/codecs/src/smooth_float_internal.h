// Channel record of the SmoothFloat family, shared by its encoder and
// decoder stages: the prediction of a value's bit pattern is the previous
// (masked) pattern plus the difference that last followed the context, an
// 8-bit hash of the last four differences.
#pragma once

#include <cstdint>
#include <cstring>

#include "family_common_internal.h"
#include "measlib/codecs/float_window_residual.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
struct SmoothFloatChannelState {
    using Entry = U;
    U previous = 0;
    U contextIndex = 0;       // 0 to 255
    U* deltaTable = nullptr;  // 256 entries in scratch memory
    FloatWindow window = InitialFloatWindow<8 * sizeof(U)>();

    // Binds and clears the table; the window stays as it is.
    void AttachTable(U* table) noexcept {
        deltaTable = table;
        previous = 0;
        contextIndex = 0;
        std::memset(table, 0, kContextTableEntries * sizeof(U));
    }
    void Reset() noexcept {
        previous = 0;
        contextIndex = 0;
        window = InitialFloatWindow<8 * sizeof(U)>();
        if (deltaTable != nullptr)
            std::memset(deltaTable, 0, kContextTableEntries * sizeof(U));
    }
    [[gnu::always_inline]] U Prediction() const noexcept {
        return static_cast<U>(previous + deltaTable[contextIndex & 0xFF]);
    }
    // After a value whose masked pattern is m.
    [[gnu::always_inline]] void Learn(U m) noexcept {
        const U d = static_cast<U>(m - previous);
        deltaTable[contextIndex & 0xFF] = d;
        contextIndex = static_cast<U>(((contextIndex << 2) ^ d) & 0xFF);
        previous = m;
    }
};

}  // namespace QvMeasSrv::CodecDetail
