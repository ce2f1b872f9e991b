// Stage scaffolding shared by the float families with MaskBits instances
// (NoisyFloat, CurvedFloat, PeriodicFloat, SmoothFloat): the channel loop,
// array channels coded one after another and padded to a whole byte, the
// state operations and the pushers per mask instance. Single values are
// coded masked, array channels exactly; every channel keeps what it learns
// masked. A family supplies a codes type per element width:
//   `Channel`, `template <bool kMulti> using Leaf`;
//   encoder side: `static void Put(Channel&, BitStreamWriter&, U coded,
//     U kept)`, `template <class Leaf> static bool Ready(void* state,
//     BitStreamWriter&)` (false refuses the batch) and `kMaxEncodedBytes`;
//   decoder side: `static U Next(Channel&, BitStreamReader&, U keepMask)`
//     (the value; the channel keeps `value & keepMask`), optionally
//     `static bool NextFast(Channel&, FastBitCursor&, U keepMask, U& value)`
//     (the same through the fast cursor; false: read this value with the
//     reader instead), optionally, for channels whose prediction may be the
//     value kept last, `static bool PredictsFromLast(const Channel&)`,
//     `static U Last(const Channel&)`, `static void SetLast(Channel&, U)` and
//     `static bool NextFromLast(Channel&, FastBitCursor&, U last, U& value)`,
//     optionally `static bool Steady(const Channel&)` (a hit leaves the
//     channel as it is), `static U Repeated(const Channel&)` (the value a
//     hit then gives) and `kHitIsOne` (a hit is the code 1, else 0; also
//     needed with the value kept last), and
//     `template <class Leaf> static bool Ready(void* state)` (false: the
//     values are zeroed and the reader marked);
//   both: `kSkipsEmptyArrayBatch` (array stages do nothing for no values)
//     and `template <class Leaf, unsigned kMaskBits> static constexpr void
//     AddStateOps(CodecStateOps&)` for the family's own state operations.
// Each family's codes type is its own named type, so every family gets its
// own stage instances.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "fast_float_codes_internal.h"
#include "float_stage_dispatch_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class Codes, class U, unsigned kMaskBits, bool kMulti>
struct MaskedFloatEncodeStage {
    using Channel = typename Codes::Channel;
    using Leaf = typename Codes::template Leaf<kMulti>;
    static constexpr U kMask = kValueMask<U, kMaskBits>;

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k) {
            const U v = LoadElement<U>(values, k * stride + first);
            const U m = static_cast<U>(v & kMask);
            Codes::Put(ch, writer, kMulti ? v : m, m);
        }
    }
    static void Encode(void* state, const void* values, std::uint32_t, std::uint64_t count,
                       BitStreamWriter& writer) noexcept {
        if (!Codes::template Ready<Leaf>(state, writer))
            return;
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            EncodeChannel(channels[0], values, count, 1, 0, writer);
        } else {
            const std::uint32_t n = Leaf::Count(state);
            if (Codes::kSkipsEmptyArrayBatch && count == 0)
                return;
            for (std::uint32_t c = 0; c < n; ++c) {
                EncodeChannel(channels[c], values, count, n, c, writer);
                writer.AlignToByte();
            }
        }
    }
    static void Flush(void*, BitStreamWriter&) noexcept {}

    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Encode = &Encode;
        ops.Flush = &Flush;
        ops.Reset = &Leaf::Reset;
        return ops;
    }();
    static constexpr CodecStateOps kStateOps = [] {
        CodecStateOps ops;
        ops.Construct = &Leaf::Construct;
        ops.Destroy = &Leaf::Destroy;
        Codes::template AddStateOps<Leaf, kMaskBits>(ops);
        ops.MaxEncodedBytes = Codes::kMaxEncodedBytes;
        return ops;
    }();

    static std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = MaskedFloatEncodeStage<Codes, U, kMaskBits, true>;
            return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<Channel>), sizeof(U)));
        }
        using S = MaskedFloatEncodeStage<Codes, U, kMaskBits, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(Channel), sizeof(U)));
    }
};

template <class Codes, class U, unsigned kMaskBits, bool kMulti>
struct MaskedFloatDecodeStage {
    using Channel = typename Codes::Channel;
    using Leaf = typename Codes::template Leaf<kMulti>;
    // Single values were coded masked already.
    static constexpr U kKeepMask = kMulti ? kValueMask<U, kMaskBits> : static_cast<U>(~static_cast<U>(0));

    template <bool kFromLast>
    [[gnu::always_inline]] static bool SteadyFor(const Channel& ch) noexcept {
        if constexpr (kFromLast)
            return true;
        else
            return Codes::Steady(ch);
    }
    template <bool kFromLast>
    [[gnu::always_inline]] static U RepeatedFor(const Channel& ch, U last) noexcept {
        if constexpr (kFromLast)
            return last;
        else
            return Codes::Repeated(ch);
    }
    // Values k onwards through the cursor while it has room; false when a
    // code is left to the reader. kFromLast: each value is predicted by the
    // value kept last, which `last` holds.
    template <bool kFromLast>
    [[gnu::always_inline]] static bool RunFast(Channel& ch, U& last, FastBitCursor& cursor, std::uint64_t& k,
                                               std::uint64_t count, void* values, std::uint64_t stride,
                                               std::uint64_t first) noexcept {
        // No code of these families is longer than the cursor's bound (78
        // bits for a window code, 97 for a Rice code with its escape).
        constexpr bool kRepeats = kFromLast || requires(const Channel& c) { Codes::Steady(c); };
        for (std::uint64_t run; (run = std::min(count - k, cursor.ValuesWithRoom())) != 0;) {
            for (const std::uint64_t end = k + run; k < end;) {
                if constexpr (kRepeats) {
                    // In a state that a hit leaves as it is, each further hit
                    // gives the same value again: a run of hit codes (one
                    // bit each) is read in one step. The state is asked
                    // first: it stays steady or unsteady for long, while hit
                    // and miss alternate in noisy data.
                    const std::uint64_t head = cursor.Peek();
                    const std::uint64_t hits = Codes::kHitIsOne ? ~head : head;  // hits as 0 bits
                    if (SteadyFor<kFromLast>(ch) && (hits & 1) == 0) {
                        // The run may go on past `end` (it starts before the
                        // cursor's limit and takes at most 57 bits); the
                        // room is then asked again.
                        const U same = RepeatedFor<kFromLast>(ch, last);
                        const std::uint64_t n = std::min<std::uint64_t>(
                            static_cast<std::uint64_t>(std::countr_zero(hits | (1ull << 57))), count - k);
                        cursor.Skip(static_cast<std::uint32_t>(n));
                        const std::uint64_t stop = k + n;
                        if constexpr (!kMulti) {
                            // Whole groups of four while the block has room
                            // for them: the values past the run are written
                            // again by the codes that follow.
                            for (; k < stop && count - k >= 4; k += 4) {
                                StoreElement<U>(values, k, same);
                                StoreElement<U>(values, k + 1, same);
                                StoreElement<U>(values, k + 2, same);
                                StoreElement<U>(values, k + 3, same);
                            }
                        }
                        for (; k < stop; ++k)
                            StoreElement<U>(values, k * stride + first, same);
                        k = stop;
                        if (k >= end)
                            break;
                        continue;
                    }
                }
                U v;
                if constexpr (kFromLast) {
                    if (!Codes::NextFromLast(ch, cursor, last, v))
                        return false;
                    last = static_cast<U>(v & kKeepMask);
                } else {
                    if (!Codes::NextFast(ch, cursor, kKeepMask, v))
                        return false;
                }
                StoreElement<U>(values, k * stride + first, v);
                ++k;
            }
        }
        return true;
    }
    [[gnu::always_inline]] static bool DecodeFast(Channel& ch, FastBitCursor& cursor, std::uint64_t& k,
                                                  std::uint64_t count, void* values, std::uint64_t stride,
                                                  std::uint64_t first) noexcept {
        U last = 0;
        if constexpr (requires(Channel & c) { Codes::PredictsFromLast(c); }) {
            if (Codes::PredictsFromLast(ch)) {
                // The value kept last is the prediction: it stays in a
                // register instead of being read back from where it was
                // just stored.
                last = Codes::Last(ch);
                const bool done = RunFast<true>(ch, last, cursor, k, count, values, stride, first);
                Codes::SetLast(ch, last);
                return done;
            }
        }
        return RunFast<false>(ch, last, cursor, k, count, values, stride, first);
    }
    [[gnu::always_inline]] static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count,
                                                     void* values, std::uint64_t stride, std::uint64_t first) noexcept {
        std::uint64_t k = 0;
        if constexpr (requires(Channel & c, FastBitCursor & f, U & v) { Codes::NextFast(c, f, kKeepMask, v); }) {
            // The values through the fast cursor, with the channel in
            // registers: the data, then its last bytes with zeros after them.
            if (!reader.overrun && count != 0) {
                Channel local = ch;
                FastBitCursor cursor(reader);
                if (DecodeFast(local, cursor, k, count, values, stride, first) && k < count) {
                    FastBitTail tail;
                    FastBitCursor end(reader, cursor.Position(), tail);
                    DecodeFast(local, end, k, count, values, stride, first);
                    end.Sync(reader);
                } else {
                    cursor.Sync(reader);
                }
                ch = local;
            }
        }
        for (; k < count; ++k)
            StoreElement<U>(values, k * stride + first, Codes::Next(ch, reader, kKeepMask));
    }
    QV_CODEC_DECODE_CLONES static void Decode(void* state, BitStreamReader& reader, std::uint64_t count, void* values,
                                              std::uint8_t*, std::uint32_t) noexcept {
        const std::uint32_t n = Leaf::Count(state);
        if (!Codes::template Ready<Leaf>(state)) {
            std::memset(values, 0, count * n * sizeof(U));
            reader.overrun = true;
            return;
        }
        Channel* channels = Leaf::Channels(state);
        if constexpr (!kMulti) {
            DecodeChannel(channels[0], reader, count, values, 1, 0);
        } else {
            if (Codes::kSkipsEmptyArrayBatch && count == 0)
                return;
            for (std::uint32_t c = 0; c < n; ++c) {
                DecodeChannel(channels[c], reader, count, values, n, c);
                reader.AlignToByte();
            }
        }
    }

    static constexpr CodecStageOps kOps = [] {
        CodecStageOps ops;
        ops.Decode = &Decode;
        ops.Reset = &Leaf::Reset;
        ops.CopyOut = &CopyOutElements<sizeof(U)>;
        return ops;
    }();
    static constexpr CodecStateOps kStateOps = [] {
        CodecStateOps ops;
        ops.Construct = &Leaf::Construct;
        ops.Destroy = &Leaf::Destroy;
        Codes::template AddStateOps<Leaf, kMaskBits>(ops);
        return ops;
    }();

    static std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = MaskedFloatDecodeStage<Codes, U, kMaskBits, true>;
            return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<Channel>), sizeof(U)));
        }
        using S = MaskedFloatDecodeStage<Codes, U, kMaskBits, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(Channel), sizeof(U)));
    }
};

// The push operations of one family's stages for one element width, per
// mask instance (MaskBits 0, 4, ..., 24).
template <template <class, class, unsigned, bool> class Stage, class Codes, class U, class Set>
inline constexpr FloatStagePush<Set> kMaskedFloatPushes[kMaskInstances] = {
    &Stage<Codes, U, 0, false>::Push,  &Stage<Codes, U, 4, false>::Push,  &Stage<Codes, U, 8, false>::Push,
    &Stage<Codes, U, 12, false>::Push, &Stage<Codes, U, 16, false>::Push, &Stage<Codes, U, 20, false>::Push,
    &Stage<Codes, U, 24, false>::Push,
};

// Pushes a family's encoder or decoder stage for the value type (REAL with
// `Codes32`, LREAL with `Codes64`) and mask bits.
template <class Codes32, class Codes64>
std::uint32_t PushMaskedFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    return PushFloatStage(set, type, variant, maskBits,
                          kMaskedFloatPushes<MaskedFloatEncodeStage, Codes32, std::uint32_t, CodecEncoderSet>,
                          kMaskedFloatPushes<MaskedFloatEncodeStage, Codes64, std::uint64_t, CodecEncoderSet>);
}
template <class Codes32, class Codes64>
std::uint32_t PushMaskedFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits) {
    return PushFloatStage(set, type, variant, maskBits,
                          kMaskedFloatPushes<MaskedFloatDecodeStage, Codes32, std::uint32_t, CodecDecoderSet>,
                          kMaskedFloatPushes<MaskedFloatDecodeStage, Codes64, std::uint64_t, CodecDecoderSet>);
}

// The state operations of families whose channels need no memory of their
// own beyond the channel records.
struct PlainChannelStateOps {
    template <class Leaf, unsigned kMaskBits>
    static constexpr void AddStateOps(CodecStateOps&) {}
};

}  // namespace QvMeasSrv::CodecDetail
