// Runs one codec stage outside a set: builds its state, encodes or decodes
// one block after another, and formats bytes for comparisons.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measlib/codecs/codec_families.h"

namespace QvMeasSrv {

using HarnessBytes = std::vector<std::uint8_t>;

inline std::string Hex(const HarnessBytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(bytes.empty() ? 0 : bytes.size() * 3 - 1, ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i * 3] = kDigits[bytes[i] >> 4];
        out[i * 3 + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

inline std::uint32_t TypeWidth(TypeId type) {
    switch (type) {
        case TypeId::INT:
        case TypeId::UINT: return 2;
        case TypeId::DINT:
        case TypeId::UDINT:
        case TypeId::REAL: return 4;
        case TypeId::LINT:
        case TypeId::ULINT:
        case TypeId::LREAL: return 8;
        default: return 1;
    }
}

class EncoderHarness {
  public:
    // `period`, when given, is handed to the state as its first rule
    // parameter, as a set does for the periodic families.
    EncoderHarness(const std::function<std::uint32_t(CodecEncoderSet&)>& push, std::uint32_t channels,
                   std::uint32_t elementSize, const CodecParamHolder* period = nullptr)
        : channels_(channels), width_(channels * elementSize), elementSize_(elementSize) {
        const std::uint32_t index = push(set_);
        stage_ = set_.Stages().at(index);
        state_.assign(stage_.stateSize + 64, 0);
        stage_.stateOps->Construct(State(), channels, 0);
        if (period != nullptr && stage_.stateOps->ApplyParameter1 != nullptr)
            stage_.stateOps->ApplyParameter1(State(), *period);
        if (stage_.stateOps->ExtraBufferBytes != nullptr) {
            const std::uint32_t want = stage_.stateOps->ExtraBufferBytes(State());
            if (want != 0) {
                extra_.assign(want, 0);
                stage_.stateOps->AttachBuffer(State(), extra_.data(), want);
            }
        }
    }
    ~EncoderHarness() { stage_.stateOps->Destroy(State()); }

    // Encode, Flush and a byte alignment over one block.
    HarnessBytes Encode(const HarnessBytes& values) {
        const std::uint64_t count = values.size() / width_;
        HarnessBytes out(stage_.stateOps->MaxEncodedBytes(channels_, elementSize_, count) + 8);
        BitStreamWriter writer(out.data(), static_cast<std::uint32_t>(out.size()));
        if (count != 0)
            stage_.ops->Encode(State(), values.data(), width_, count, writer);
        stage_.ops->Flush(State(), writer);
        writer.AlignToByte();
        writer.FlushPending();
        overflow_ = writer.overflow;
        out.resize(writer.length);
        return out;
    }
    // Encodes one block into exactly `capacity` bytes followed by guard
    // bytes; `intact` tells whether the guard bytes were left alone.
    HarnessBytes EncodeWithCapacity(const HarnessBytes& values, std::uint32_t capacity, bool& intact) {
        const std::uint64_t count = values.size() / width_;
        HarnessBytes out(static_cast<std::size_t>(capacity) + kGuardBytes, kGuardByte);
        BitStreamWriter writer(out.data(), capacity);
        if (count != 0)
            stage_.ops->Encode(State(), values.data(), width_, count, writer);
        stage_.ops->Flush(State(), writer);
        writer.AlignToByte();
        writer.FlushPending();
        overflow_ = writer.overflow;
        intact = true;
        for (std::size_t i = capacity; i < out.size(); ++i)
            intact = intact && out[i] == kGuardByte;
        out.resize(writer.length);
        return out;
    }
    // Scratch bytes the state asked for (0 for none).
    std::size_t ScratchBytes() const { return extra_.size(); }
    std::uint64_t MaxEncodedBytes(std::uint64_t count) const {
        return stage_.stateOps->MaxEncodedBytes(channels_, elementSize_, count);
    }
    void Reset() { stage_.ops->Reset(State()); }
    bool overflow() const { return overflow_; }

    static constexpr std::size_t kGuardBytes = 16;
    static constexpr std::uint8_t kGuardByte = 0xCD;

  private:
    void* State() { return state_.data() + ((32 - reinterpret_cast<std::uintptr_t>(state_.data()) % 32) % 32); }

    CodecEncoderSet set_;
    CodecStage stage_;
    std::uint32_t channels_;
    std::uint32_t width_;
    std::uint32_t elementSize_;
    HarnessBytes state_;
    HarnessBytes extra_;
    bool overflow_ = false;
};

class DecoderHarness {
  public:
    // channels and elementSize describe the value as it lies in the image;
    // single-item stages get the byte width instead of the channel count.
    DecoderHarness(const std::function<std::uint32_t(CodecDecoderSet&)>& push, std::uint32_t channels,
                   std::uint32_t elementSize, const CodecParamHolder* period = nullptr)
        : channels_(channels), byteWidth_(channels * elementSize) {
        const std::uint32_t index = push(set_);
        stage_ = set_.Stages().at(index);
        state_.assign(stage_.stateSize + 64, 0);
        stage_.stateOps->Construct(State(), stage_.singleItem != 0 ? byteWidth_ : channels, byteWidth_);
        if (period != nullptr && stage_.stateOps->ApplyParameter1 != nullptr)
            stage_.stateOps->ApplyParameter1(State(), *period);
        if (stage_.stateOps->ExtraBufferBytes != nullptr) {
            const std::uint32_t want = stage_.stateOps->ExtraBufferBytes(State());
            if (want != 0) {
                extra_.assign(want, 0);
                stage_.stateOps->AttachBuffer(State(), extra_.data(), want);
            }
        }
    }
    ~DecoderHarness() { stage_.stateOps->Destroy(State()); }

    // Decodes `count` samples and copies each into an image slot of the
    // value's byte width, as the stream image reader does. `exhausted`
    // starts the reader as one that already ran out: decoders then take
    // every value through the reader, none through their fast cursor.
    // `leadBits` (below 8) are read before the stage's own, so that its
    // codes start that far into a byte.
    HarnessBytes Decode(const HarnessBytes& data, std::uint64_t count, bool exhausted = false,
                        std::uint32_t leadBits = 0) {
        const std::uint32_t valueChannels = stage_.singleItem != 0 ? 1 : channels_;
        const std::size_t valueBytes = count * valueChannels * stage_.valueWidth;
        HarnessBytes values(valueBytes + 16, 0xCD);
        HarnessBytes strings(stage_.singleItem != 0 ? count * byteWidth_ + 16 : 0, 0xCD);
        // The data in a block of its own size, so that reading past it shows
        // under the address sanitizer.
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[data.size() + 1]);
        if (!data.empty())
            std::memcpy(copy.get(), data.data(), data.size());
        BitStreamReader reader(copy.get(), static_cast<std::uint32_t>(data.size()));
        if (leadBits != 0)
            (void)reader.ReadBits(leadBits);
        reader.overrun = exhausted;
        stage_.ops->Decode(State(), reader, count, values.data(), stage_.singleItem != 0 ? strings.data() : nullptr,
                           stage_.singleItem != 0 ? byteWidth_ : 0);
        reader.AlignToByte();
        overrun_ = reader.overrun;
        bitsRead_ = static_cast<std::uint64_t>(reader.position) * 8 - reader.bitCount;
        outputIntact_ = true;
        for (std::size_t i = valueBytes; i < values.size(); ++i)
            outputIntact_ = outputIntact_ && values[i] == 0xCD;
        for (std::size_t i = strings.empty() ? 0 : count * byteWidth_; i < strings.size(); ++i)
            outputIntact_ = outputIntact_ && strings[i] == 0xCD;
        HarnessBytes out(count * byteWidth_);
        for (std::uint64_t k = 0; k < count; ++k) {
            if (stage_.singleItem == 0 && byteWidth_ == valueChannels * stage_.valueWidth)
                std::memcpy(out.data() + k * byteWidth_, values.data() + k * byteWidth_, byteWidth_);
            else
                stage_.ops->CopyOut(values.data(), k, out.data() + k * byteWidth_, byteWidth_);
        }
        return out;
    }
    void Reset() { stage_.ops->Reset(State()); }
    bool overrun() const { return overrun_; }
    // Where the last Decode left the reader, in bits from the start.
    std::uint64_t bitsRead() const { return bitsRead_; }
    // Whether the last Decode left the bytes after its output alone.
    bool outputIntact() const { return outputIntact_; }

  private:
    void* State() { return state_.data() + ((32 - reinterpret_cast<std::uintptr_t>(state_.data()) % 32) % 32); }

    CodecDecoderSet set_;
    CodecStage stage_;
    std::uint32_t channels_;
    std::uint32_t byteWidth_;
    HarnessBytes state_;
    HarnessBytes extra_;
    bool overrun_ = false;
    bool outputIntact_ = true;
    std::uint64_t bitsRead_ = 0;
};

inline HarnessBytes EncodeBlock(const std::function<std::uint32_t(CodecEncoderSet&)>& push, std::uint32_t channels,
                                std::uint32_t elementSize, const HarnessBytes& values) {
    EncoderHarness harness(push, channels, elementSize);
    return harness.Encode(values);
}

inline HarnessBytes DecodeBlock(const std::function<std::uint32_t(CodecDecoderSet&)>& push, std::uint32_t channels,
                                std::uint32_t elementSize, std::uint64_t count, const HarnessBytes& data) {
    DecoderHarness harness(push, channels, elementSize);
    return harness.Decode(data, count);
}

// Byte-string stages: slotBytes bytes per sample.
inline HarnessBytes DecodeByteStrings(const std::function<std::uint32_t(CodecDecoderSet&)>& push,
                                      std::uint32_t slotBytes, std::uint64_t count, const HarnessBytes& data) {
    DecoderHarness harness(push, slotBytes, 1);
    return harness.Decode(data, count);
}

}  // namespace QvMeasSrv
