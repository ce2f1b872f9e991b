// The history ring of the periodic families (PeriodicInt, PeriodicFloat):
// each channel predicts a value by the value it had H samples earlier, H
// being the rule's Period (1 to 1024; any other Period, or none, gives
// 1024). The rings lie in the scratch memory the set lends, channel c's ring
// at c x H x W bytes; they are zero after binding and after a reset, so the
// first H values of a codec record are predicted by 0.
#pragma once

#include <cstdint>
#include <cstring>

#include "family_common_internal.h"

namespace QvMeasSrv::CodecDetail {

inline constexpr std::uint32_t kMaxHistoryLength = 1024;

constexpr std::uint32_t EffectivePeriod(std::uint32_t period) noexcept {
    return period >= 1 && period <= kMaxHistoryLength ? period : kMaxHistoryLength;
}

// The ring fields of a channel record; Channel derives from it and adds
// ResetCoding(), which returns its coding state (Rice sums, window) to the
// start values.
template <class U>
struct HistoryRing {
    using Value = U;
    std::uint32_t position = 0;  // slot that predicts the next value and takes it
    std::uint32_t historyLength = kMaxHistoryLength;
    U* history = nullptr;  // historyLength values in scratch memory

    [[gnu::always_inline]] U Prediction() const noexcept { return history[position]; }
    [[gnu::always_inline]] void Store(U value) noexcept {
        history[position] = value;
        if (++position >= historyLength)
            position = 0;
    }
};

template <class Channel, bool kMulti>
struct HistoryLeaf : ChannelRecords<Channel, kMulti> {
    using Records = ChannelRecords<Channel, kMulti>;
    using Records::Channels;
    using Records::Construct;
    using Records::Count;
    using Records::Destroy;
    using Value = typename Channel::Value;

    static const Channel* Channels(const void* state) noexcept { return Channels(const_cast<void*>(state)); }
    // The first rule parameter: the Period as a 32-bit number.
    static void ApplyPeriod(void* state, const CodecParamHolder& holder) noexcept {
        const std::uint32_t* period = holder.Get<std::uint32_t>();
        if (period == nullptr)
            return;
        const std::uint32_t length = EffectivePeriod(*period);
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c) {
            channels[c].position = 0;
            channels[c].historyLength = length;
        }
    }
    // Bytes of one channel's ring (all channels of a leaf have the same H).
    static std::uint32_t Stride(const void* state) noexcept {
        return Count(state) == 0 ? 0 : Channels(state)[0].historyLength * static_cast<std::uint32_t>(sizeof(Value));
    }
    // At most 65535 x 1024 x 8 bytes: fits 32 bits.
    static std::uint32_t ScratchBytes(const void* state) noexcept { return Count(state) * Stride(state); }
    static void Attach(void* state, void* memory, std::uint32_t bytes) noexcept {
        const std::uint32_t n = Count(state);
        const std::uint32_t stride = Stride(state);
        if (memory == nullptr || stride == 0 || bytes < n * stride)
            return;
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < n; ++c) {
            channels[c].history = reinterpret_cast<Value*>(static_cast<std::uint8_t*>(memory) + c * stride);
            channels[c].position = 0;
            std::memset(channels[c].history, 0, stride);
        }
    }
    static void Reset(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c) {
            Channel& ch = channels[c];
            ch.position = 0;
            if (ch.history != nullptr)
                std::memset(ch.history, 0, static_cast<std::size_t>(ch.historyLength) * sizeof(Value));
            ch.ResetCoding();
        }
    }
    // Whether every channel has its ring. A prepared set never runs a stage
    // without: it refuses to prepare when scratch memory is missing.
    static bool Bound(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c) {
            if (channels[c].history == nullptr)
                return false;
        }
        return true;
    }
};

}  // namespace QvMeasSrv::CodecDetail
