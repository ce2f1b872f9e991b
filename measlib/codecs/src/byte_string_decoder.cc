// String, WString and Blob decoders: each sample becomes a DecodedValue that
// points into the slot's byte-string block.
#include <algorithm>
#include <cstring>

#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {

using namespace CodecDetail;

void Construct(void* state, std::uint32_t n, std::uint32_t) noexcept {
    *static_cast<LastValueState*>(state) = LastValueState{nullptr, 0, 0, n};
}

std::uint32_t ExtraBufferBytes(const void* state) noexcept {
    return static_cast<const LastValueState*>(state)->wantedSize;
}

template <ByteStringKind K>
void AttachBuffer(void* state, void* memory, std::uint32_t size) noexcept {
    auto& s = *static_cast<LastValueState*>(state);
    if (memory == nullptr || size == 0 || size < s.wantedSize)
        return;
    s.buffer = static_cast<std::uint8_t*>(memory);
    s.capacity = K == ByteStringKind::WString ? size / 2 : size;
    s.length = 0;
    if (K != ByteStringKind::Blob && s.capacity != 0)
        std::memset(s.buffer, 0, K == ByteStringKind::WString ? 2 : 1);
}

template <ByteStringKind K>
void Reset(void* state) noexcept {
    auto& s = *static_cast<LastValueState*>(state);
    s.length = 0;
    if (K != ByteStringKind::Blob && s.buffer != nullptr && s.capacity != 0)
        std::memset(s.buffer, 0, K == ByteStringKind::WString ? 2 : 1);
}

// Reads up to five 8-bit fields of a length.
std::uint32_t ReadLength(BitStreamReader& reader) noexcept {
    std::uint32_t value = 0;
    for (std::uint32_t shift = 0; shift <= 28; shift += 7) {
        const std::uint8_t b = reader.ReadByte();
        value |= static_cast<std::uint32_t>(b & 0x7Fu) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return value;
}

// Skips `bytes` bytes; stops at the end of the data instead of reading
// zeros byte by byte.
void SkipBytes(BitStreamReader& reader, std::uint64_t bytes) noexcept {
    while (bytes > 0) {
        const std::uint64_t available = reader.bitCount / 8 + (reader.size - reader.position);
        if (available == 0) {
            reader.overrun = true;
            return;
        }
        reader.ReadByte();
        --bytes;
    }
}

template <ByteStringKind K>
void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t* byteStrings,
            std::uint32_t slotBytes) noexcept {
    auto& s = *static_cast<LastValueState*>(state);
    constexpr std::uint32_t kUnit = K == ByteStringKind::WString ? 2 : 1;
    auto* out = static_cast<DecodedValue*>(values);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (reader.ReadBits(1) == 0) {
            const std::uint32_t length = ReadLength(reader);
            std::uint32_t keep;
            if (K == ByteStringKind::Blob)
                keep = std::min(length, s.capacity);
            else
                keep = length < s.capacity ? length : (s.capacity == 0 ? 0 : s.capacity - 1);
            for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(keep) * kUnit; ++i)
                s.buffer[i] = reader.ReadByte();
            SkipBytes(reader, static_cast<std::uint64_t>(length - keep) * kUnit);
            if (K != ByteStringKind::Blob && s.buffer != nullptr)
                std::memset(s.buffer + static_cast<std::uint64_t>(keep) * kUnit, 0, kUnit);
            s.length = keep;
        }
        std::uint8_t* destination = byteStrings != nullptr ? byteStrings + k * slotBytes : nullptr;
        const std::uint64_t have = static_cast<std::uint64_t>(s.length) * kUnit;
        const std::uint64_t copied = std::min<std::uint64_t>(have, slotBytes);
        if (destination != nullptr) {
            if (copied != 0)
                std::memcpy(destination, s.buffer, copied);
            std::memset(destination + copied, 0, slotBytes - copied);
        }
        out[k].data = destination;
        out[k].length = destination != nullptr ? copied / kUnit : 0;
    }
}

template <ByteStringKind K>
void CopyOut(const void* values, std::uint64_t index, void* destination, std::uint32_t byteCount) noexcept {
    constexpr std::uint32_t kUnit = K == ByteStringKind::WString ? 2 : 1;
    const DecodedValue& v = static_cast<const DecodedValue*>(values)[index];
    const std::uint64_t bytes = std::min<std::uint64_t>(v.length * kUnit, byteCount);
    if (bytes != 0 && v.data != nullptr)
        std::memcpy(destination, v.data, bytes);
    std::memset(static_cast<std::uint8_t*>(destination) + bytes, 0, byteCount - bytes);
}

template <ByteStringKind K>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Decode = &Decode<K>;
    ops.Reset = &Reset<K>;
    ops.CopyOut = &CopyOut<K>;
    return ops;
}();

template <ByteStringKind K>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Construct;
    ops.Destroy = &NoDestroy;
    ops.AttachBuffer = &AttachBuffer<K>;
    ops.ExtraBufferBytes = &ExtraBufferBytes;
    return ops;
}();

template <ByteStringKind K>
std::uint32_t Push(CodecDecoderSet& set) {
    return set.PushStage(MakeStage(&kOps<K>, &kStateOps<K>, sizeof(LastValueState), sizeof(DecodedValue), 1));
}

}  // namespace

std::uint32_t PushStringDecoder(CodecDecoderSet& set) { return Push<ByteStringKind::String>(set); }
std::uint32_t PushWStringDecoder(CodecDecoderSet& set) { return Push<ByteStringKind::WString>(set); }
std::uint32_t PushBlobDecoder(CodecDecoderSet& set) { return Push<ByteStringKind::Blob>(set); }

}  // namespace QvMeasSrv
