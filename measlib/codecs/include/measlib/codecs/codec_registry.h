// The registry of codec families: one row per family with its number, its
// name, the element types it accepts, and the factories that push its
// encoder and decoder stages for an element type, variant and rule
// parameters. Encoder and decoder factories live in separate tables (and
// sources), so a program that only decodes links no encoder. Every family
// has both; None and unknown values have none, and their leaves fail
// registration.
#pragma once

#include <cstdint>

#include "measlib/codecs/codec_families.h"
#include "measlib/codecs/codec_rules.h"

namespace QvMeasSrv {

// The rule parameters that select a stage.
struct CodecStageParams {
    std::int64_t scale = 1000;
    std::uint32_t period = 0;
    std::uint8_t maskBits = 0;
    // The rule set's flag for the alternate stage choices: CurvedInt takes
    // its context variant, lossless SmoothFloat, CurvedFloat and
    // NoisyPeriodicFloat leaves the NoisyPeriodicFloat stages, and SmoothInt
    // and NoisyPeriodicInt leaves the QuantizedInt stages. The library's own
    // writers and readers leave it clear.
    bool alternateVariants = false;
};

// Pushes the stage serving `element` with the variant and parameters; the
// stage index, or kNoCodecStage when the family has no stage for them.
using CodecEncoderFactory = std::uint32_t (*)(CodecEncoderSet& set, TypeId element, CodecVariant variant,
                                              const CodecStageParams& params);
using CodecDecoderFactory = std::uint32_t (*)(CodecDecoderSet& set, TypeId element, CodecVariant variant,
                                              const CodecStageParams& params);

struct CodecFamilyRow {
    CodecFamily id;
    const char* name;
    std::uint32_t acceptedTypes;  // bit t for TypeId t (0 to 15), bit 16 for none
};

// The row of a family (None and unknown values give a row that accepts
// nothing).
const CodecFamilyRow& CodecFamilyInfo(CodecFamily family) noexcept;
// Whether the family accepts leaves of the element type.
bool CodecFamilyAccepts(CodecFamily family, TypeId element) noexcept;
// Null for None and unknown values.
CodecEncoderFactory CodecEncoderFactoryOf(CodecFamily family) noexcept;
CodecDecoderFactory CodecDecoderFactoryOf(CodecFamily family) noexcept;

}  // namespace QvMeasSrv
