// String, WString and Blob encoders: per sample a repeat bit when the value
// equals the one remembered last, else the value's length (varint) and bytes.
#include <algorithm>
#include <cstring>

#include "family_common_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv {
namespace {
namespace byte_string_encoder {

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

// Length of the value in its unit (bytes, or 16-bit units for WString).
template <ByteStringKind K>
std::uint32_t ValueLength(const std::uint8_t* value, std::uint32_t slotBytes) noexcept {
    if constexpr (K == ByteStringKind::String) {
        const void* zero = std::memchr(value, 0, slotBytes);
        return zero != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - value) : slotBytes;
    } else if constexpr (K == ByteStringKind::WString) {
        const std::uint32_t units = slotBytes / 2;
        for (std::uint32_t u = 0; u < units; ++u) {
            if (value[2 * u] == 0 && value[2 * u + 1] == 0)
                return u;
        }
        return units;
    } else {
        return slotBytes;
    }
}

template <ByteStringKind K>
void Encode(void* state, const void* values, std::uint32_t slotBytes, std::uint64_t count,
            BitStreamWriter& writer) noexcept {
    auto& s = *static_cast<LastValueState*>(state);
    constexpr std::uint32_t kUnit = K == ByteStringKind::WString ? 2 : 1;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint8_t* value = static_cast<const std::uint8_t*>(values) + k * slotBytes;
        const std::uint32_t length = ValueLength<K>(value, slotBytes);
        const std::uint64_t bytes = static_cast<std::uint64_t>(length) * kUnit;
        if (s.buffer != nullptr && length != 0 && length == s.length && std::memcmp(value, s.buffer, bytes) == 0) {
            writer.WriteBits(1, 1);
            continue;
        }
        writer.WriteBits(0, 1);
        WriteRunLengthVarint(writer, length);
        for (std::uint64_t i = 0; i < bytes; ++i)
            writer.WriteByte(value[i]);  // WString units: low byte, then high byte
        const bool fits = K == ByteStringKind::Blob ? length <= s.capacity : length < s.capacity;
        if (s.buffer != nullptr && fits) {
            std::memcpy(s.buffer, value, bytes);
            if (K != ByteStringKind::Blob)
                std::memset(s.buffer + bytes, 0, kUnit);
            s.length = length;
        } else {
            s.length = 0;
        }
    }
}

void Flush(void*, BitStreamWriter&) noexcept {}

// The worst case per sample is one bit, a five-byte length and the whole
// slot; the bound never falls below the family's table figure.
template <std::uint32_t kFactor>
std::uint64_t MaxEncoded(std::uint32_t channels, std::uint32_t elementSize, std::uint64_t count) noexcept {
    const std::uint64_t table = static_cast<std::uint64_t>(channels) * count * kFactor + 8;
    const std::uint64_t slotBytes = static_cast<std::uint64_t>(channels) * (elementSize == 0 ? 1 : elementSize);
    const std::uint64_t worst = count * (slotBytes + 5) + (count + 7) / 8 + 8;
    return std::max(table, worst);
}

template <ByteStringKind K>
constexpr CodecStageOps kOps = [] {
    CodecStageOps ops;
    ops.Encode = &Encode<K>;
    ops.Flush = &Flush;
    ops.Reset = &Reset<K>;
    return ops;
}();

template <ByteStringKind K>
constexpr CodecStateOps kStateOps = [] {
    CodecStateOps ops;
    ops.Construct = &Construct;
    ops.Destroy = &NoDestroy;
    ops.AttachBuffer = &AttachBuffer<K>;
    ops.ExtraBufferBytes = &ExtraBufferBytes;
    ops.MaxEncodedBytes = &MaxEncoded < K == ByteStringKind::WString ? 4 : 2 > ;
    return ops;
}();

template <ByteStringKind K>
std::uint32_t Push(CodecEncoderSet& set) {
    return set.PushStage(MakeStage(&kOps<K>, &kStateOps<K>, sizeof(LastValueState), sizeof(DecodedValue), 1));
}

}  // namespace byte_string_encoder
}  // namespace

std::uint32_t PushStringEncoder(CodecEncoderSet& set) {
    return byte_string_encoder::Push<CodecDetail::ByteStringKind::String>(set);
}
std::uint32_t PushWStringEncoder(CodecEncoderSet& set) {
    return byte_string_encoder::Push<CodecDetail::ByteStringKind::WString>(set);
}
std::uint32_t PushBlobEncoder(CodecEncoderSet& set) {
    return byte_string_encoder::Push<CodecDetail::ByteStringKind::Blob>(set);
}

}  // namespace QvMeasSrv
