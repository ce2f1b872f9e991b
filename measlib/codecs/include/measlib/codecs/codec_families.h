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
