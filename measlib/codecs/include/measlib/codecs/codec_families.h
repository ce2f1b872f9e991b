// Push operations of the codec families. Each appends one stage
// for the element type and variant to an encoder or decoder set and returns
// its index (the number of stages before the push), or kNoCodecStage when
// the family has no stage for that element type. Encoder and decoder stages
// live in separate sources, so a program that only reads links no encoder.
#pragma once

#include <cstdint>

#include "measlib/foundation/type_id.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

enum class CodecVariant : std::uint8_t {
    Single = 0,        // a leaf with fewer than two elements
    MultiChannel = 1,  // an array leaf: one channel per element
};

// LinearInt: BOOL, SINT, INT, DINT, LINT, USINT, UINT, UDINT, ULINT.
std::uint32_t PushLinearIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushLinearIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// Plain: every fixed-width type from BOOL to LREAL.
std::uint32_t PushPlainEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushPlainDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// StatusInt: SINT, INT, UINT, DINT, UDINT, LINT, ULINT (BOOL and USINT
// leaves of the family take the Bool stage).
std::uint32_t PushStatusIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushStatusIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// CurvedInt, slope variant (the one the library's own streams use) and
// context variant: BOOL to ULINT.
std::uint32_t PushCurvedIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushCurvedIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushCurvedIntContextEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushCurvedIntContextDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// OversampledInt (BOOL to ULINT) and OversampledFloat (REAL, LREAL): one
// predictor through all elements of a leaf.
std::uint32_t PushOversampledIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushOversampledIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushOversampledFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushOversampledFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// SmoothFloat and CurvedFloat: REAL and LREAL with MaskBits 0 (lossless),
// 4, 8, 12, 16, 20 or 24 (that many low bits of the bit pattern cleared:
// in the coded values of single-value leaves, in the predictor history
// only for array leaves).
std::uint32_t PushSmoothFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
std::uint32_t PushSmoothFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
std::uint32_t PushCurvedFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
std::uint32_t PushCurvedFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
// NoisyInt (BOOL to ULINT; also serving SmoothInt and NoisyPeriodicInt):
// the previous value as prediction, adaptive Rice-coded residuals.
std::uint32_t PushNoisyIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushNoisyIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// NoisyFloat (REAL, LREAL; MaskBits as for SmoothFloat): Rice-coded
// differences of the order-preserving images of the bit patterns.
std::uint32_t PushNoisyFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
std::uint32_t PushNoisyFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
// PeriodicInt (BOOL to ULINT) and PeriodicFloat (REAL, LREAL; MaskBits as
// for SmoothFloat): the value one period earlier as prediction. The Period
// comes as the slots' first parameter (a 32-bit number; 1 to 1024, else
// 1024); the masked PeriodicFloat stages always keep 1024 values.
std::uint32_t PushPeriodicIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushPeriodicIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushPeriodicFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
std::uint32_t PushPeriodicFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::uint8_t maskBits);
// NoisyPeriodicFloat (REAL, LREAL, lossless): image differences in blocks of
// 64 written as byte planes.
std::uint32_t PushNoisyPeriodicFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushNoisyPeriodicFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// QuantizedInt (BOOL to ULINT): runs of equal residual codes against the
// previous value plus a trend.
std::uint32_t PushQuantizedIntEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant);
std::uint32_t PushQuantizedIntDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant);
// The fixed-point families (REAL, LREAL at the scales 1, 10, ..., 1000000;
// another scale has no stage): values rounded to integers at the scale and
// predicted by a delta context; QuantizedFloat writes LEB128 codes,
// FixedPointBitPack blocks of 64 codes of one width, FixedPointRice adaptive
// Rice codes.
std::uint32_t PushQuantizedFloatEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale);
std::uint32_t PushQuantizedFloatDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale);
std::uint32_t PushFixedPointBitPackEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale);
std::uint32_t PushFixedPointBitPackDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale);
std::uint32_t PushFixedPointRiceEncoder(CodecEncoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale);
std::uint32_t PushFixedPointRiceDecoder(CodecDecoderSet& set, TypeId type, CodecVariant variant, std::int64_t scale);
// Bool: one-byte values (BOOL, and USINT under StatusInt).
std::uint32_t PushBoolEncoder(CodecEncoderSet& set, CodecVariant variant);
std::uint32_t PushBoolDecoder(CodecDecoderSet& set, CodecVariant variant);
// String, WString and Blob: one stage for single and array leaves; the
// decoders deliver DecodedValue records (value width 16, single item).
std::uint32_t PushStringEncoder(CodecEncoderSet& set);
std::uint32_t PushWStringEncoder(CodecEncoderSet& set);
std::uint32_t PushBlobEncoder(CodecEncoderSet& set);
std::uint32_t PushStringDecoder(CodecDecoderSet& set);
std::uint32_t PushWStringDecoder(CodecDecoderSet& set);
std::uint32_t PushBlobDecoder(CodecDecoderSet& set);

// The element the byte-string decoders deliver per sample.
struct DecodedValue {
    const std::uint8_t* data = nullptr;  // the value in the slot's byte-string block
    std::uint64_t length = 0;            // bytes (String, Blob) or 16-bit units (WString)
};
static_assert(sizeof(DecodedValue) == 16);

}  // namespace QvMeasSrv
