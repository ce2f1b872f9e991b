// The small enumerations that configure the dataset layer and their text
// forms: how a stream's index advances, how sources are aligned and joined,
// how conditions combine and how samples are grouped into windows.
//
// Texts are compared exactly (length and bytes, case-sensitive, no blanks
// trimmed). The first four parsers also take a decimal number below the
// number of values; the window-mode parser takes names only. Parsers write
// their output only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

enum class IndexMode : std::uint8_t { Equidistant = 0, Increasing = 1, NonDecreasing = 2, Sequential = 3 };
enum class AlignMode : std::uint8_t { Time = 0, Key = 1, Sequential = 2, Nearest = 3 };
enum class JoinType : std::uint8_t { Inner = 0, Left = 1, Right = 2, Full = 3 };
enum class Combinator : std::uint8_t { And = 0, Or = 1 };
enum class DataWindowMode : std::uint32_t { Tumbling = 0, Sliding = 1, Session = 2, Global = 3, Count = 4 };

// Names; a value without a name gives the first name ("Equidistant", "Time",
// "Inner", "And"); DataWindowMode above 4 gives "Unknown".
std::string ToString(IndexMode value);
std::string ToString(AlignMode value);
std::string ToString(JoinType value);
std::string ToString(Combinator value);
std::string ToString(DataWindowMode value);

// Code 0x70B on refusal: "String is empty.", "Failed to parse numeric <Enum>
// value." (in front of the number conversion's error), "Numeric <Enum> value
// out of range.", "Invalid <Enum> string value.".
Result ParseIndexMode(const char* text, std::size_t length, IndexMode& out);
Result ParseAlignMode(const char* text, std::size_t length, AlignMode& out);
Result ParseJoinType(const char* text, std::size_t length, JoinType& out);
Result ParseCombinator(const char* text, std::size_t length, Combinator& out);
// Names only; anything else: 0x70B "Unknown DataWindowMode string".
Result ParseDataWindowMode(const char* text, std::size_t length, DataWindowMode& out);

}  // namespace QvMeasSrv
