// Building blocks shared by the codec family stages: element widths of the
// type ids, the channel-array handle of multi-channel states and the stage
// records.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "measlib/codecs/codec_families.h"
#include "measlib/stream/codec_stage.h"

namespace QvMeasSrv::CodecDetail {

// Element width of the fixed-width types BOOL to LREAL; 0 for the others.
constexpr std::uint32_t ElementWidth(TypeId type) noexcept {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT:
            return 1;
        case TypeId::INT:
        case TypeId::UINT:
            return 2;
        case TypeId::DINT:
        case TypeId::UDINT:
        case TypeId::REAL:
            return 4;
        case TypeId::LINT:
        case TypeId::ULINT:
        case TypeId::LREAL:
            return 8;
        default:
            return 0;
    }
}

template <std::uint32_t W>
struct UnsignedOf;
template <>
struct UnsignedOf<1> {
    using type = std::uint8_t;
};
template <>
struct UnsignedOf<2> {
    using type = std::uint16_t;
};
template <>
struct UnsignedOf<4> {
    using type = std::uint32_t;
};
template <>
struct UnsignedOf<8> {
    using type = std::uint64_t;
};

// Per-leaf state of a multi-channel stage: an owned array of channel records.
template <class Channel>
struct ChannelArray {
    Channel* channels;
    std::uint32_t count;

    static void Construct(void* state, std::uint32_t n) {
        auto* self = static_cast<ChannelArray*>(state);
        self->channels = nullptr;
        self->count = 0;
        if (n != 0) {
            self->channels = new (std::align_val_t(32)) Channel[n]();
            self->count = n;
        }
    }
    static void Destroy(void* state) noexcept {
        auto* self = static_cast<ChannelArray*>(state);
        if (self->channels != nullptr)
            ::operator delete[](self->channels, std::align_val_t(32));
        self->channels = nullptr;
        self->count = 0;
    }
    void ResetAll() noexcept {
        for (std::uint32_t c = 0; c < count; ++c)
            channels[c] = Channel{};
    }
};

// Loads and stores a W-byte element without alignment demands.
template <class U>
inline U LoadElement(const void* base, std::uint64_t index) noexcept {
    U value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + index * sizeof(U), sizeof(U));
    return value;
}
template <class U>
inline void StoreElement(void* base, std::uint64_t index, U value) noexcept {
    std::memcpy(static_cast<std::uint8_t*>(base) + index * sizeof(U), &value, sizeof(U));
}

// CopyOut of stages whose decoded values are W bytes apart.
template <std::uint32_t W>
void CopyOutElements(const void* values, std::uint64_t index, void* destination, std::uint32_t byteCount) noexcept {
    std::memcpy(destination, static_cast<const std::uint8_t*>(values) + index * W, byteCount);
}

inline void NoDestroy(void*) noexcept {}

// Bound of the run-length and plain families: channels x samples x 2W + 8.
template <std::uint32_t W>
std::uint64_t TwiceWidthBound(std::uint32_t channels, std::uint32_t, std::uint64_t count) noexcept {
    return static_cast<std::uint64_t>(channels) * count * 2 * W + 8;
}

inline CodecStage MakeStage(const CodecStageOps* ops, const CodecStateOps* stateOps, std::uint32_t stateSize,
                            std::uint32_t valueWidth = 0, std::uint32_t singleItem = 0) {
    CodecStage stage;
    stage.ops = ops;
    stage.stateOps = stateOps;
    stage.stateSize = static_cast<std::uint8_t>(stateSize);
    stage.valueWidth = static_cast<std::uint8_t>(valueWidth);
    stage.singleItem = static_cast<std::uint8_t>(singleItem);
    return stage;
}

// The per-leaf state of the byte-string families (String, WString, Blob).
struct LastValueState {
    std::uint8_t* buffer;
    std::uint32_t capacity;    // bytes (String, Blob) or 16-bit units (WString)
    std::uint32_t length;      // remembered value, same unit; 0 = nothing
    std::uint32_t wantedSize;  // scratch bytes asked for
};
static_assert(sizeof(LastValueState) == 24);

enum class ByteStringKind : std::uint8_t { String, WString, Blob };

}  // namespace QvMeasSrv::CodecDetail
