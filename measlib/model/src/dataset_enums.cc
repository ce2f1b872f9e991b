#include "measlib/model/dataset_enums.h"

#include <array>
#include <string>

#include "enum_text_internal.h"
#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {
namespace {

constexpr std::array<const char*, 4> kIndexModeNames = {"Equidistant", "Increasing", "NonDecreasing", "Sequential"};
constexpr std::array<const char*, 4> kAlignModeNames = {"Time", "Key", "Sequential", "Nearest"};
constexpr std::array<const char*, 4> kJoinTypeNames = {"Inner", "Left", "Right", "Full"};
constexpr std::array<const char*, 2> kCombinatorNames = {"And", "Or"};
constexpr std::array<const char*, 5> kWindowModeNames = {"Tumbling", "Sliding", "Session", "Global", "Count"};

template <std::size_t N>
std::string NameOr(const std::array<const char*, N>& names, unsigned value) {
    return names[value < N ? value : 0];
}

// The shared rule of the four enumerations that also take numbers.
template <std::size_t N>
Result ParseEnumText(const char* text, std::size_t length, const std::array<const char*, N>& names,
                     const char* enumName, std::uint8_t& out) {
    if (EnumText::IsEmptyText(text, length))
        return Result::FromCodeText(ErrorCode::InvalidParameter, "String is empty.", QV_HERE);
    if (EnumText::IsAllDigits(text, length)) {
        auto number = EnumText::ParseUdintDigits(text, length);
        if (!number.IsOk()) {
            return Result::WithContext(number.GetResult(),
                                       std::string("Failed to parse numeric ") + enumName + " value.", QV_HERE);
        }
        if (*number >= N) {
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          std::string("Numeric ") + enumName + " value out of range.", QV_HERE);
        }
        out = static_cast<std::uint8_t>(*number);
        return Result();
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (EnumText::TextEquals(text, length, names[i])) {
            out = static_cast<std::uint8_t>(i);
            return Result();
        }
    }
    return Result::FromCodeString(ErrorCode::InvalidParameter, std::string("Invalid ") + enumName + " string value.",
                                  QV_HERE);
}

template <class Enum, std::size_t N>
Result ParseInto(const char* text, std::size_t length, const std::array<const char*, N>& names, const char* enumName,
                 Enum& out) {
    std::uint8_t value = 0;
    QV_TRY(ParseEnumText(text, length, names, enumName, value));
    out = static_cast<Enum>(value);
    return Result();
}

}  // namespace

std::string ToString(IndexMode value) { return NameOr(kIndexModeNames, static_cast<unsigned>(value)); }
std::string ToString(AlignMode value) { return NameOr(kAlignModeNames, static_cast<unsigned>(value)); }
std::string ToString(JoinType value) { return NameOr(kJoinTypeNames, static_cast<unsigned>(value)); }
std::string ToString(Combinator value) { return NameOr(kCombinatorNames, static_cast<unsigned>(value)); }
std::string ToString(DataWindowMode value) {
    const auto index = static_cast<std::uint32_t>(value);
    return index < kWindowModeNames.size() ? kWindowModeNames[index] : "Unknown";
}

Result ParseIndexMode(const char* text, std::size_t length, IndexMode& out) {
    return ParseInto(text, length, kIndexModeNames, "IndexMode", out);
}
Result ParseAlignMode(const char* text, std::size_t length, AlignMode& out) {
    return ParseInto(text, length, kAlignModeNames, "AlignMode", out);
}
Result ParseJoinType(const char* text, std::size_t length, JoinType& out) {
    return ParseInto(text, length, kJoinTypeNames, "JoinType", out);
}
Result ParseCombinator(const char* text, std::size_t length, Combinator& out) {
    return ParseInto(text, length, kCombinatorNames, "Combinator", out);
}

Result ParseDataWindowMode(const char* text, std::size_t length, DataWindowMode& out) {
    if (text != nullptr) {
        for (std::size_t i = 0; i < kWindowModeNames.size(); ++i) {
            if (EnumText::TextEquals(text, length, kWindowModeNames[i])) {
                out = static_cast<DataWindowMode>(i);
                return Result();
            }
        }
    }
    return Result::FromCodeText(ErrorCode::InvalidParameter, "Unknown DataWindowMode string", QV_HERE);
}

}  // namespace QvMeasSrv
