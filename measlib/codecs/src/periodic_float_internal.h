// Channel record of the PeriodicFloat family, shared by its encoder and
// decoder stages: the history ring of bit patterns and the window of the
// window residual code (the XOR of a value and its prediction).
#pragma once

#include <cstdint>

#include "measlib/codecs/float_window_residual.h"
#include "periodic_history_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class U>
struct PeriodicFloatChannelState : HistoryRing<U> {
    FloatWindow window = InitialFloatWindow<8 * sizeof(U)>();

    void ResetCoding() noexcept { window = InitialFloatWindow<8 * sizeof(U)>(); }
};

}  // namespace QvMeasSrv::CodecDetail
