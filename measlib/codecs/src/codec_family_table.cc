// The family rows: numbers, names and accepted element types.
#include "measlib/codecs/codec_registry.h"

namespace QvMeasSrv {

namespace {

// One mask bit per element type, at the position of its id. The shift requires ids below 32.
constexpr std::uint32_t Bit(TypeId t) { return 1u << static_cast<std::uint32_t>(t); }
// First bit above the sixteen type ids; CodecFamilyAccepts folds larger ids onto it.
constexpr std::uint32_t kNoneBit = 1u << 16;
// BOOL is counted among the integers here, unlike in IsIntegerElement, so integer families accept
// it.
constexpr std::uint32_t kIntegers = Bit(TypeId::BOOL) | Bit(TypeId::SINT) | Bit(TypeId::INT) | Bit(TypeId::DINT) |
                                    Bit(TypeId::LINT) | Bit(TypeId::USINT) | Bit(TypeId::UINT) | Bit(TypeId::UDINT) |
                                    Bit(TypeId::ULINT);
constexpr std::uint32_t kFloats = Bit(TypeId::REAL) | Bit(TypeId::LREAL);
constexpr std::uint32_t kEvery = 0xFFFFu | kNoneBit;

// Indexed directly by family number, so a new family must be inserted at its number. The two
// static assertions stop the build if a row is absent or out of place.
constexpr CodecFamilyRow kRows[] = {
    {CodecFamily::StatusInt, "StatusInt", kIntegers},
    {CodecFamily::StatusFloat, "StatusFloat", kFloats},
    {CodecFamily::LinearInt, "LinearInt", kIntegers},
    {CodecFamily::LinearFloat, "LinearFloat", kFloats},
    {CodecFamily::CurvedInt, "CurvedInt", kIntegers},
    {CodecFamily::CurvedFloat, "CurvedFloat", kFloats},
    {CodecFamily::SmoothInt, "SmoothInt", kIntegers},
    {CodecFamily::SmoothFloat, "SmoothFloat", kFloats},
    {CodecFamily::PeriodicInt, "PeriodicInt", kIntegers},
    {CodecFamily::PeriodicFloat, "PeriodicFloat", kFloats},
    {CodecFamily::NoisyPeriodicInt, "NoisyPeriodicInt", kIntegers},
    {CodecFamily::NoisyPeriodicFloat, "NoisyPeriodicFloat", kFloats},
    {CodecFamily::NoisyInt, "NoisyInt", kIntegers},
    {CodecFamily::NoisyFloat, "NoisyFloat", kFloats},
    {CodecFamily::QuantizedInt, "QuantizedInt", kIntegers},
    {CodecFamily::QuantizedFloat, "QuantizedFloat", kFloats},
    {CodecFamily::Bool, "Bool", Bit(TypeId::BOOL)},
    {CodecFamily::Plain, "Plain", kEvery},
    {CodecFamily::String, "String", Bit(TypeId::STRING)},
    {CodecFamily::WString, "WString", Bit(TypeId::WSTRING)},
    {CodecFamily::Blob, "Blob", kEvery},
    {CodecFamily::FixedPointRice, "FixedPointRice", kFloats},
    {CodecFamily::FixedPointBitPack, "FixedPointBitPack", kFloats},
    {CodecFamily::OversampledInt, "OversampledInt", kIntegers},
    {CodecFamily::OversampledFloat, "OversampledFloat", kFloats},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kCodecFamilyCount, "one row per codec family");

// Stands in for numbers outside the table. Its empty mask makes CodecFamilyAccepts answer no for
// every element type.
constexpr CodecFamilyRow kNoFamily = {CodecFamily::None, "", 0};

constexpr bool RowsInOrder() {
    for (std::uint32_t i = 0; i < kCodecFamilyCount; ++i) {
        if (static_cast<std::uint32_t>(kRows[i].id) != i)
            return false;
    }
    return true;
}
static_assert(RowsInOrder(), "rows stand at their family numbers");

}  // namespace

// Does not fail on an unknown number, and the reference stays valid for the whole program because
// both results are static.
const CodecFamilyRow& CodecFamilyInfo(CodecFamily family) noexcept {
    const auto v = static_cast<std::uint32_t>(family);
    return v < kCodecFamilyCount ? kRows[v] : kNoFamily;
}

bool CodecFamilyAccepts(CodecFamily family, TypeId element) noexcept {
    const auto t = static_cast<std::uint32_t>(element);
    // Ids of 16 and above share one bit, which also keeps the shift within 32 bits. Only Plain and
    // Blob carry that bit, so other families refuse such elements.
    const std::uint32_t bit = t < 16 ? 1u << t : kNoneBit;
    return (CodecFamilyInfo(family).acceptedTypes & bit) != 0;
}

}  // namespace QvMeasSrv
