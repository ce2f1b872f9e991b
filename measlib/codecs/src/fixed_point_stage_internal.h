// Stage scaffolding shared by the fixed-point float families (FixedPointRice,
// FixedPointBitPack, QuantizedFloat): each value is quantized at the stage's
// scale, predicted by the channel's delta-context predictor, and only the
// zigzag code of the residual is family-specific. A family supplies a codes
// type per element width:
//   decoder side: `Channel`, `static U Next(Channel&, BitStreamReader&)` (the
//     next zigzag code) and `static void EndChannel(Channel&,
//     BitStreamReader&)` (an array channel's check before its padding);
//   encoder side: `Channel`, `static void Put(Channel&, BitStreamWriter&, U)`,
//     `static void EndChannel(Channel&, BitStreamWriter&)` (an array
//     channel's close before its padding), `kHoldsCodes` (single values may
//     leave codes for Flush, which then closes every channel with EndChannel)
//     and `kMaxEncodedBytes`.
// Each family's codes type is its own named type, so every family gets its
// own stage instances.
#pragma once

#include <cstdint>
#include <cstring>

#include "fixed_point_internal.h"
#include "measlib/codecs/run_length.h"

namespace QvMeasSrv::CodecDetail {

template <class Codes, class U, bool kMulti>
struct FixedPointDecodeStage {
    using Channel = typename Codes::Channel;
    using Leaf = ScratchLeaf<Channel, kMulti>;

    static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count, void* values,
                              std::uint64_t stride, std::uint64_t first, std::uint32_t scale) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U z = Codes::Next(ch, reader);
            const U q = static_cast<U>(ch.Prediction() + UnZigZag<U>(z));
            ch.Learn(q);
            StoreElement<U>(values, k * stride + first, FixedPoint<U>::Reconstruct(q, scale));
        }
    }
    static void DecodeScaled(void* state, BitStreamReader& reader, std::uint64_t count, void* values,
                             std::uint32_t scale) noexcept {
        const std::uint32_t n = Leaf::Count(state);
        if (!Leaf::Bound(state)) {
            std::memset(values, 0, count * n * sizeof(U));
            reader.overrun = true;
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            DecodeChannel(channels[0], reader, count, values, 1, 0, scale);
        } else {
            for (std::uint32_t c = 0; c < n; ++c) {
                DecodeChannel(channels[c], reader, count, values, n, c, scale);
                Codes::EndChannel(channels[c], reader);
                reader.AlignToByte();
            }
        }
    }
    template <std::uint32_t kScale>
    static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values, std::uint8_t*,
                       std::uint32_t) noexcept {
        DecodeScaled(state, reader, count, values, kScale);
    }

    template <std::uint32_t kScale>
    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Decode = &Decode<kScale>;
        ops.Reset = &Leaf::Reset;
        ops.CopyOut = &CopyOutElements<sizeof(U)>;
        return ops;
    }();
    static constexpr CodecStateOps kStateOps = [] {
        CodecStateOps ops;
        ops.Construct = &Leaf::Construct;
        ops.Destroy = &Leaf::Destroy;
        ops.AttachBuffer = &Leaf::Attach;
        ops.ExtraBufferBytes = &Leaf::ScratchBytes;
        return ops;
    }();

    template <std::uint32_t kScale>
    static std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = FixedPointDecodeStage<Codes, U, true>;
            return set.PushStage(
                MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(ChannelArray<Channel>), sizeof(U)));
        }
        using S = FixedPointDecodeStage<Codes, U, false>;
        return set.PushStage(MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(Channel), sizeof(U)));
    }
};

template <class Codes, class U, bool kMulti>
struct FixedPointEncodeStage {
    using Channel = typename Codes::Channel;
    using Leaf = ScratchLeaf<Channel, kMulti>;

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer, std::uint32_t scale) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U q = FixedPoint<U>::Quantize(LoadElement<U>(values, k * stride + first), scale);
            Codes::Put(ch, writer, ZigZag<U>(static_cast<U>(q - ch.Prediction())));
            ch.Learn(q);
        }
    }
    static void EncodeScaled(void* state, const void* values, std::uint64_t count, BitStreamWriter& writer,
                             std::uint32_t scale) noexcept {
        if (!Leaf::Bound(state)) {
            writer.overflow = true;  // no delta tables: refuse the batch
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            EncodeChannel(channels[0], values, count, 1, 0, writer, scale);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            for (std::uint32_t c = 0; c < n; ++c) {
                EncodeChannel(channels[c], values, count, n, c, writer, scale);
                Codes::EndChannel(channels[c], writer);
                writer.AlignToByte();
            }
        }
    }
    template <std::uint32_t kScale>
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        EncodeScaled(state, values, count, writer, kScale);
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        if constexpr (Codes::kHoldsCodes) {
            if (!Leaf::Bound(state))
                return;
            Channel* channels = Leaf::Channels(state);
            for (std::uint32_t c = 0; c < Leaf::Count(state); ++c)
                Codes::EndChannel(channels[c], writer);
        } else {
            (void)state;
            (void)writer;
        }
    }

    template <std::uint32_t kScale>
    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Encode = &Encode<kScale>;
        ops.Flush = &Flush;
        ops.Reset = &Leaf::Reset;
        return ops;
    }();
    static constexpr CodecStateOps kStateOps = [] {
        CodecStateOps ops;
        ops.Construct = &Leaf::Construct;
        ops.Destroy = &Leaf::Destroy;
        ops.AttachBuffer = &Leaf::Attach;
        ops.ExtraBufferBytes = &Leaf::ScratchBytes;
        ops.MaxEncodedBytes = Codes::kMaxEncodedBytes;
        return ops;
    }();

    template <std::uint32_t kScale>
    static std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = FixedPointEncodeStage<Codes, U, true>;
            return set.PushStage(
                MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(ChannelArray<Channel>), sizeof(U)));
        }
        using S = FixedPointEncodeStage<Codes, U, false>;
        return set.PushStage(MakeStage(&S::template kOps<kScale>, &S::kStateOps, sizeof(Channel), sizeof(U)));
    }
};

// The push operations of one family's stages for one element width, per
// scale instance.
template <class Stage, class Set>
inline constexpr ScaledStagePush<Set> kFixedPointPushes[kScaleInstances] = {
    &Stage::template Push<0>, &Stage::template Push<1>, &Stage::template Push<2>, &Stage::template Push<3>,
    &Stage::template Push<4>, &Stage::template Push<5>, &Stage::template Push<6>,
};

// Pushes a family's decoder or encoder stage for the value type (REAL with
// `Codes32`, LREAL with `Codes64`) and scale.
template <class Codes32, class Codes64>
std::uint32_t PushFixedPointDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    return PushScaledStage(set, type, variant, scale,
                           kFixedPointPushes<FixedPointDecodeStage<Codes32, std::uint32_t, false>, CodecDecoderSet>,
                           kFixedPointPushes<FixedPointDecodeStage<Codes64, std::uint64_t, false>, CodecDecoderSet>);
}
template <class Codes32, class Codes64>
std::uint32_t PushFixedPointEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale) {
    return PushScaledStage(set, type, variant, scale,
                           kFixedPointPushes<FixedPointEncodeStage<Codes32, std::uint32_t, false>, CodecEncoderSet>,
                           kFixedPointPushes<FixedPointEncodeStage<Codes64, std::uint64_t, false>, CodecEncoderSet>);
}

}  // namespace QvMeasSrv::CodecDetail
