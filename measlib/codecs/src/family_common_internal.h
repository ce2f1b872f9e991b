// Building blocks shared by the codec family stages: element widths of the
// type ids, the channel-array handle of multi-channel states and the stage
// records.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "measlib/codecs/codec_families.h"
#include "measlib/codecs/run_length.h"
#include "measlib/stream/codec_stage.h"

namespace QvMeasSrv::CodecDetail {

// Element width of the fixed-width types BOOL to LREAL; 0 for the others.
constexpr std::uint32_t ElementWidth(TypeId type) noexcept {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT: return 1;
        case TypeId::INT:
        case TypeId::UINT: return 2;
        case TypeId::DINT:
        case TypeId::UDINT:
        case TypeId::REAL: return 4;
        case TypeId::LINT:
        case TypeId::ULINT:
        case TypeId::LREAL: return 8;
        default: return 0;
    }
}

// Element width of the integer types BOOL to ULINT; 0 for the others.
constexpr std::uint32_t IntegerWidth(TypeId type) noexcept {
    return type == TypeId::REAL || type == TypeId::LREAL ? 0 : ElementWidth(type);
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

// The W-bit mask that clears the low kMaskBits bits.
template <class U, unsigned kMaskBits>
inline constexpr U kValueMask = static_cast<U>(~static_cast<U>(0) << kMaskBits);

// The channel records of a leaf: one record in place (single value) or a
// channel array, and how they are found, counted, made and destroyed.
template <class Channel, bool kMulti>
struct ChannelRecords {
    using Array = ChannelArray<Channel>;

    static Channel* Channels(void* state) noexcept {
        if constexpr (kMulti)
            return static_cast<Array*>(state)->channels;
        else
            return static_cast<Channel*>(state);
    }
    static std::uint32_t Count(const void* state) noexcept {
        if constexpr (kMulti)
            return static_cast<const Array*>(state)->count;
        else
            return 1;
    }
    static void Construct(void* state, std::uint32_t n, std::uint32_t) {
        if constexpr (kMulti)
            Array::Construct(state, n);
        else
            ::new (state) Channel{};
    }
    static void Destroy(void* state) noexcept {
        if constexpr (kMulti)
            Array::Destroy(state);
    }
};

// Per-leaf state of a family with one channel record per element and no
// scratch memory: the record in place (single value) or a channel array.
// A record's default member values are its reset values.
template <class Channel, bool kMulti>
struct ChannelLeaf : ChannelRecords<Channel, kMulti> {
    using Records = ChannelRecords<Channel, kMulti>;
    using Records::Channels;
    using Records::Construct;
    using Records::Count;
    using Records::Destroy;
    static void Reset(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c)
            channels[c] = Channel{};
    }
};

// Run coding of zigzag residuals (StatusInt, LinearInt, context CurvedInt): a
// channel with `runCode` and `runLength` groups equal residuals into one run;
// a residual that differs writes the run (its count, then the residual's W
// bytes) and starts the next.
template <class U, class Channel>
inline void AddResidualToRun(Channel& ch, U residual, BitStreamWriter& writer) noexcept {
    if (ch.runLength == 0) {
        ch.runCode = residual;
        ch.runLength = 1;
    } else if (residual == ch.runCode) {
        ++ch.runLength;
    } else {
        WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
        ch.runCode = residual;
        ch.runLength = 1;
    }
}

// Writes the channel's open run, if any.
template <class U, class Channel>
inline void CloseResidualRun(Channel& ch, BitStreamWriter& writer) noexcept {
    if (ch.runLength != 0) {
        WriteRun(writer, ch.runLength, ch.runCode, sizeof(U));
        ch.runLength = 0;
    }
}

// Entries of the difference tables of the context-predicting families.
inline constexpr std::uint32_t kContextTableEntries = 256;

// Per-leaf state of a family whose channels keep a table of 256 entries in
// scratch memory: one channel in place (single value) or a channel array.
// Channel has `Entry`, `deltaTable`, AttachTable(table) and Reset().
template <class Channel, bool kMulti>
struct TableLeaf : ChannelRecords<Channel, kMulti> {
    using Entry = typename Channel::Entry;
    static constexpr std::uint32_t kTableBytes = kContextTableEntries * sizeof(Entry);

    using Records = ChannelRecords<Channel, kMulti>;
    using Records::Channels;
    using Records::Construct;
    using Records::Count;
    using Records::Destroy;
    static std::uint32_t ScratchBytes(const void* state) noexcept { return Count(state) * kTableBytes; }
    // Channel c's table at memory + c x the table size; nothing when the
    // memory is missing or too small.
    static void Attach(void* state, void* memory, std::uint32_t bytes) noexcept {
        const std::uint32_t n = Count(state);
        if (memory == nullptr || bytes < n * kTableBytes)
            return;
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < n; ++c)
            channels[c].AttachTable(reinterpret_cast<Entry*>(static_cast<std::uint8_t*>(memory) + c * kTableBytes));
    }
    static void Reset(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c)
            channels[c].Reset();
    }
    // Whether every channel has its table. A prepared set never runs a stage
    // without: it refuses to prepare when scratch memory is missing.
    static bool HasTables(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c) {
            if (channels[c].deltaTable == nullptr)
                return false;
        }
        return true;
    }
};

// Per-leaf state of a family whose channels each take a fixed slice of
// scratch memory (tables, block buffers): one channel in place (single value)
// or a channel array. Channel has kScratchBytes, Bind(memory), Reset() and
// Bound(); its default member values are its values after construction.
template <class Channel, bool kMulti>
struct ScratchLeaf : ChannelRecords<Channel, kMulti> {
    using Records = ChannelRecords<Channel, kMulti>;
    using Records::Channels;
    using Records::Construct;
    using Records::Count;
    using Records::Destroy;
    static std::uint32_t ScratchBytes(const void* state) noexcept { return Count(state) * Channel::kScratchBytes; }
    // Channel c's slice at memory + c x its size; nothing when the memory is
    // missing or too small.
    static void Attach(void* state, void* memory, std::uint32_t bytes) noexcept {
        const std::uint32_t n = Count(state);
        if (memory == nullptr || bytes < n * Channel::kScratchBytes)
            return;
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < n; ++c)
            channels[c].Bind(static_cast<std::uint8_t*>(memory) + c * Channel::kScratchBytes);
    }
    static void Reset(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c)
            channels[c].Reset();
    }
    // Whether every channel has its memory. A prepared set never runs a stage
    // without: it refuses to prepare when scratch memory is missing.
    static bool Bound(void* state) noexcept {
        Channel* channels = Channels(state);
        for (std::uint32_t c = 0; c < Count(state); ++c) {
            if (!channels[c].Bound())
                return false;
        }
        return true;
    }
};

// Bound of the run-length and plain families: channels x samples x 2W + 8.
template <std::uint32_t W>
std::uint64_t TwiceWidthBound(std::uint32_t channels, std::uint32_t, std::uint64_t count) noexcept {
    return static_cast<std::uint64_t>(channels) * count * 2 * W + 8;
}

// Bound of the Rice-coded families (W bytes per element): 2W bytes per value
// plus 8 where the longest code (an escape, 33 + 8W bits) fits in that, else
// the longest code per value and a byte of alignment per channel, plus 8.
template <std::uint32_t W>
std::uint64_t RiceCodedBound(std::uint32_t channels, std::uint32_t, std::uint64_t count) noexcept {
    constexpr std::uint64_t kEscapeBits = 33 + 8 * W;
    if constexpr (kEscapeBits <= 16 * W)
        return static_cast<std::uint64_t>(channels) * count * 2 * W + 8;
    else
        return static_cast<std::uint64_t>(channels) * ((count * kEscapeBits + 7) / 8 + 1) + 8;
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
