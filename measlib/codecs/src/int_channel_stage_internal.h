// Stage scaffolding shared by the integer families that code every channel
// on its own (NoisyInt, PeriodicInt, QuantizedInt, StatusInt, LinearInt and
// slope CurvedInt): the channel loop, array
// channels coded one after another and padded to a whole byte, the state
// operations and the pushers per element width. A family is a named type
// `F` with a member template `F::Codes<U>` per element width:
//   `Channel`, `template <bool kMulti> using Leaf`;
//   encoder side: `static void Put(Channel&, BitStreamWriter&, U value)`,
//     `static void EndChannel(Channel&, BitStreamWriter&)` (an array
//     channel's close before its padding), `kHoldsValues` (single values may
//     leave output for Flush, which then closes every channel with
//     EndChannel), `template <class Leaf> static bool Ready(void* state,
//     BitStreamWriter&)` (false refuses the batch) and `kMaxEncodedBytes`;
//   decoder side: `static U Next(Channel&, BitStreamReader&)`,
//     `static void EndChannel(Channel&, BitStreamReader&)` (an array
//     channel's check before its padding) and `template <class Leaf> static
//     bool Ready(void* state)` (false: the values are zeroed and the reader
//     marked); for the fast cursor either `static bool NextFast(Channel&,
//     FastBitCursor&, U&)` (for the run-coded families also
//     `static std::uint32_t& RunLeft(Channel&)`, `static U Step(Channel&)`
//     and `static bool StartRun(Channel&, std::uint32_t count, U code)`,
//     false to leave the run to NextFast) or, for families of adaptive Rice-coded
//     residuals (the channel's `magnitudeSum` and `bitLengthSum`),
//     `static U Apply(Channel&, U residual)`: the value a residual gives,
//     the channel moved on (and, where a channel may predict each value by
//     the one before, `static bool PredictsByPrevious(const Channel&)`,
//     `static U Previous(const Channel&)` and `static void
//     SetPrevious(Channel&, U)`: the fast loop then keeps that value in a
//     register);
//   both: `template <class Leaf> static constexpr void
//     AddStateOps(CodecStateOps&)` for the family's own state operations.
// Each family is its own named type, so every family gets its own stage
// instances.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "family_common_internal.h"
#include "fast_bit_cursor_internal.h"
#include "fast_float_codes_internal.h"

namespace QvMeasSrv::CodecDetail {

template <class Codes, class U, bool kMulti>
struct IntChannelEncodeStage {
    using Channel = typename Codes::Channel;
    using Leaf = typename Codes::template Leaf<kMulti>;

    static void EncodeChannel(Channel& ch, const void* values, std::uint64_t count, std::uint64_t stride,
                              std::uint64_t first, BitStreamWriter& writer) noexcept {
        for (std::uint64_t k = 0; k < count; ++k)
            Codes::Put(ch, writer, LoadElement<U>(values, k * stride + first));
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
            for (std::uint32_t c = 0; c < n; ++c) {
                EncodeChannel(channels[c], values, count, n, c, writer);
                Codes::EndChannel(channels[c], writer);
                writer.AlignToByte();
            }
        }
    }
    static void Flush(void* state, BitStreamWriter& writer) noexcept {
        if constexpr (Codes::kHoldsValues) {
            Channel* channels = Leaf::Channels(state);
            for (std::uint32_t c = 0; c < Leaf::Count(state); ++c)
                Codes::EndChannel(channels[c], writer);
        } else {
            (void)state;
            (void)writer;
        }
    }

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
        Codes::template AddStateOps<Leaf>(ops);
        ops.MaxEncodedBytes = Codes::kMaxEncodedBytes;
        return ops;
    }();

    static std::uint32_t Push(CodecEncoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = IntChannelEncodeStage<Codes, U, true>;
            return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<Channel>), sizeof(U)));
        }
        using S = IntChannelEncodeStage<Codes, U, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(Channel), sizeof(U)));
    }
};

// A run's code of sizeof(U) bytes at `bytes`, `shift` bits into the first
// of them (the bits FastBitCursor::Take(8 sizeof(U)) gives there; reads the
// nine bytes from `bytes`).
template <class U>
[[gnu::always_inline]] inline U LoadRunCode(const std::uint8_t* bytes, std::uint64_t shift) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    word >>= shift;  // little-endian host (see bit_stream.h)
    if constexpr (sizeof(U) == 8)
        word |= (static_cast<std::uint64_t>(bytes[8]) << 1) << (63 - shift);
    return static_cast<U>(word);
}

// The fast loop's channel and codes of a Rice-coded channel that predicts
// each value by the one before (a family's channel in that state reads its
// values through these, see PredictsByPrevious below).
template <class U>
struct PreviousValueChannel {
    U previous;
    std::uint64_t magnitudeSum;
    std::uint32_t bitLengthSum;
};
template <class U>
struct PreviousValueCodes {
    using Channel = PreviousValueChannel<U>;
    template <bool kMulti>
    using Leaf = ChannelLeaf<Channel, kMulti>;
    [[gnu::always_inline]] static U Apply(Channel& ch, U d) noexcept {
        ch.previous = static_cast<U>(ch.previous + d);
        return ch.previous;
    }
};

template <class Codes, class U, bool kMulti>
struct IntChannelDecodeStage {
    using Channel = typename Codes::Channel;
    using Leaf = typename Codes::template Leaf<kMulti>;

    // Values k onwards through the cursor while it has room; false when a
    // code is left to the reader (one the reader marks as damaged).
    [[gnu::always_inline]] static bool RunFast(Channel& ch, FastBitCursor& cursor, std::uint64_t& k,
                                               std::uint64_t count, void* values, std::uint64_t stride,
                                               std::uint64_t first) noexcept {
        if constexpr (requires(Channel & c, U code) { Codes::StartRun(c, 1u, code); }) {
            // Runs: all their fields are whole bytes, so the bit offset in a
            // byte stays what it is (none where the stage starts at a byte,
            // as in a codec set). Only a run's start takes bits, so the room
            // is asked for there.
            return (cursor.LocalPosition() & 7) == 0 ? RunsFast<true>(ch, cursor, k, count, values, stride, first)
                                                     : RunsFast<false>(ch, cursor, k, count, values, stride, first);
        }
        // A family's fast code is at most FastBitCursor::kMaxCodeBits long.
        for (std::uint64_t run; (run = std::min(count - k, cursor.ValuesWithRoom())) != 0;) {
            const std::uint64_t end = k + run;
            if constexpr (requires(U d) { Codes::Apply(ch, d); }) {
                // Rice-coded residuals: the run's first one, and the repeats
                // of its code (fewer bits than one code of the cursor's bound
                // each), then the others one by one.
                U d;
                std::uint64_t more;
                if (!ReadRiceResidualsFast<U>(cursor, ch.magnitudeSum, ch.bitLengthSum, d, end - k - 1, more))
                    return false;
                StoreElement<U>(values, k * stride + first, Codes::Apply(ch, d));
                for (++k; more != 0; --more, ++k)
                    StoreElement<U>(values, k * stride + first, Codes::Apply(ch, d));
                // The others with the channel in registers.
                Channel c = ch;
                const std::uint64_t at = k;
                const std::uint64_t read = ReadRiceResidualRunFast<U>(
                    cursor, c.magnitudeSum, c.bitLengthSum,
                    end - at, [&](std::uint64_t i, U r) __attribute__((always_inline)) {
                        StoreElement<U>(values, (at + i) * stride + first, Codes::Apply(c, r));
                    });
                ch = c;
                k = at + read;
                if (k != end)
                    return false;
            } else {
                for (; k < end; ++k) {
                    U v;
                    if (!Codes::NextFast(ch, cursor, v))
                        return false;
                    StoreElement<U>(values, k * stride + first, v);
                }
            }
        }
        return true;
    }
    // The values k to `end` of a run-coded family while the cursor has room
    // for the runs they start, the runs `kAligned` at a byte or all the same
    // bits into one; a run with a one-byte count is read here with two
    // loads, others by NextFast. False as NextFast.
    template <bool kAligned>
    [[gnu::always_inline]] static bool RunsFast(Channel& ch, FastBitCursor& cursor, std::uint64_t& k, std::uint64_t end,
                                                void* values, std::uint64_t stride, std::uint64_t first) noexcept {
        const std::uint8_t* const data = cursor.Data();
        const std::uint64_t shift = kAligned ? 0 : cursor.LocalPosition() & 7;
        std::uint64_t at = cursor.LocalPosition() >> 3;
        const std::uint64_t room = cursor.LimitByte();
        for (; k < end; ++k) {
            if (Codes::RunLeft(ch) == 0) {
                if (at >= room)
                    break;
                const std::uint32_t count =
                    kAligned ? data[at] : static_cast<std::uint32_t>(LoadRunCode<std::uint8_t>(data + at, shift));
                U code;
                if constexpr (kAligned)
                    std::memcpy(&code, data + at + 1, sizeof(U));  // little-endian host (see bit_stream.h)
                else
                    code = LoadRunCode<U>(data + at + 1, shift);
                if (count >= 0x80 || !Codes::StartRun(ch, count, code)) [[unlikely]] {
                    cursor.SetLocalPosition(at * 8 + shift);
                    U v;
                    if (!Codes::NextFast(ch, cursor, v))
                        return false;
                    StoreElement<U>(values, k * stride + first, v);
                    at = cursor.LocalPosition() >> 3;
                    continue;
                }
                at += 1 + sizeof(U);
            }
            StoreElement<U>(values, k * stride + first, Codes::Step(ch));
        }
        cursor.SetLocalPosition(at * 8 + shift);
        return true;
    }
    [[gnu::always_inline]] static void DecodeChannel(Channel& ch, BitStreamReader& reader, std::uint64_t count,
                                                     void* values, std::uint64_t stride, std::uint64_t first) noexcept {
        std::uint64_t k = 0;
        if constexpr (
            requires(Channel & c, FastBitCursor & f, U & v) { Codes::NextFast(c, f, v); } ||
            requires(Channel & c, U d) { Codes::Apply(c, d); }) {
            // The values through the fast cursor, with the channel in
            // registers: the data, then its last bytes with zeros after them;
            // the same bits in the same order as the reader reads them.
            if (!reader.overrun && count != 0) {
                if constexpr (requires(Channel & c) { Codes::PredictsByPrevious(c); }) {
                    if (Codes::PredictsByPrevious(ch)) {
                        // A history of one value: the value before, kept in
                        // a register meanwhile.
                        PreviousValueChannel<U> local{Codes::Previous(ch), ch.magnitudeSum, ch.bitLengthSum};
                        RunFastWith<PreviousValueCodes<U>>(local, reader, k, count, values, stride, first);
                        Codes::SetPrevious(ch, local.previous);
                        ch.magnitudeSum = local.magnitudeSum;
                        ch.bitLengthSum = local.bitLengthSum;
                        if (k < count)
                            DecodeRest(ch, reader, k, count, values, stride, first);
                        return;
                    }
                }
                Channel local = ch;
                RunFastWith<Codes>(local, reader, k, count, values, stride, first);
                ch = local;
            }
        }
        if (k < count)
            DecodeRest(ch, reader, k, count, values, stride, first);
    }
    // The values from k on through the fast cursor with the codes `C` and
    // their channel `local`: the data, then its last bytes with zeros after
    // them.
    template <class C>
    [[gnu::always_inline]] static void RunFastWith(typename C::Channel& local, BitStreamReader& reader,
                                                   std::uint64_t& k, std::uint64_t count, void* values,
                                                   std::uint64_t stride, std::uint64_t first) noexcept {
        using S = IntChannelDecodeStage<C, U, kMulti>;
        FastBitCursor cursor(reader);
        if (S::RunFast(local, cursor, k, count, values, stride, first) && k < count) {
            FastBitTail tail;
            FastBitCursor end(reader, cursor.Position(), tail);
            S::RunFast(local, end, k, count, values, stride, first);
            end.Sync(reader);
        } else {
            cursor.Sync(reader);
        }
    }
    // The values the fast cursor left to the reader (the data's damaged
    // codes, or every value of a reader that already ran out), kept out of
    // the fast loop's code.
    [[gnu::noinline]] static void DecodeRest(Channel& ch, BitStreamReader& reader, std::uint64_t k, std::uint64_t count,
                                             void* values, std::uint64_t stride, std::uint64_t first) noexcept {
        for (; k < count; ++k)
            StoreElement<U>(values, k * stride + first, Codes::Next(ch, reader));
    }
    QV_CODEC_INT_DECODE_CLONES static void Decode(void* state, BitStreamReader& reader, std::uint64_t count,
                                                  void* values, std::uint8_t*, std::uint32_t) noexcept {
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
            for (std::uint32_t c = 0; c < n; ++c) {
                DecodeChannel(channels[c], reader, count, values, n, c);
                Codes::EndChannel(channels[c], reader);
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
        Codes::template AddStateOps<Leaf>(ops);
        return ops;
    }();

    static std::uint32_t Push(CodecDecoderSet& set, CodecVariant variant) {
        if (variant == CodecVariant::MultiChannel) {
            using S = IntChannelDecodeStage<Codes, U, true>;
            return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(ChannelArray<Channel>), sizeof(U)));
        }
        using S = IntChannelDecodeStage<Codes, U, false>;
        return set.PushStage(MakeStage(&S::kOps, &S::kStateOps, sizeof(Channel), sizeof(U)));
    }
};

// The count field of a run of the run-coded families (run_length.h) at the
// cursor, as ReadRunCount reads it (1 to 5 bytes, within the 57 bits a peek
// gives): its value, and its width in bits.
[[gnu::always_inline]] inline std::uint32_t PeekRunCount(const FastBitCursor& cursor, std::uint32_t& width) noexcept {
    const std::uint64_t bits = cursor.Peek();
    const std::uint32_t b1 = static_cast<std::uint32_t>(bits & 0xFF);
    width = 8;
    if (b1 < 0x80)
        return b1;
    const std::uint32_t b2 = static_cast<std::uint32_t>((bits >> 8) & 0xFF);
    width = 16;
    std::uint32_t count = (b1 & 0x7Fu) | ((b2 & 0x7Fu) << 7);
    if (b2 < 0x80)
        return count;
    for (std::uint32_t shift = 14; shift <= 31; shift += 7) {
        const std::uint32_t b = static_cast<std::uint32_t>((bits >> width) & 0xFF);
        width += 8;
        count |= (b & 0x7Fu) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return count;
}

// One run through the cursor: the count field, then the residual's W bytes
// (at most 104 bits in all).
template <class U>
[[gnu::always_inline]] inline U TakeRunFast(FastBitCursor& cursor, std::uint32_t& count) noexcept {
    std::uint32_t width;
    count = PeekRunCount(cursor, width);
    cursor.Skip(width);
    return static_cast<U>(cursor.Take(8 * sizeof(U)));
}

// Pushes the family's stage for the element width of `type` (1, 2, 4 or 8
// bytes), or kNoCodecStage for other types.
template <template <class, class, bool> class Stage, class F, class Set>
std::uint32_t PushIntChannelStage(Set& set, TypeId type, CodecVariant variant) {
    switch (IntegerWidth(type)) {
        case 1: return Stage<typename F::template Codes<std::uint8_t>, std::uint8_t, false>::Push(set, variant);
        case 2: return Stage<typename F::template Codes<std::uint16_t>, std::uint16_t, false>::Push(set, variant);
        case 4: return Stage<typename F::template Codes<std::uint32_t>, std::uint32_t, false>::Push(set, variant);
        case 8: return Stage<typename F::template Codes<std::uint64_t>, std::uint64_t, false>::Push(set, variant);
        default: return kNoCodecStage;
    }
}

// The state operations of families whose channels need no memory of their
// own beyond the channel records, and whose stages are always ready.
struct PlainIntChannels {
    template <class Leaf>
    static constexpr void AddStateOps(CodecStateOps&) {}
    template <class Leaf>
    static bool Ready(void*, BitStreamWriter&) noexcept {
        return true;
    }
    template <class Leaf>
    static bool Ready(void*) noexcept {
        return true;
    }
};

}  // namespace QvMeasSrv::CodecDetail
