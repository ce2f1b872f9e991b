// JSON text made ready for correctly rounded number parsing.
//
// rapidjson's correctly rounded parsing (kParseFullPrecisionFlag, the only
// one that reads every number as the digits say) turns a zero written with
// an exponent or many decimals ("0e50", "-0.00E+96", "0.000...0") into a
// large number, and reads outside its tables for a number beyond a double's
// range ("0.000...0001", "2222...2e222"). Such a zero is written "0.0"
// ("-0.0") with blanks after it, a number too large for a double "1e999"
// (refused as too big, as "1e400" is), one too small a zero of its sign, one
// of more than 19 significant digits (whose rounding can wrap in the parser)
// as the shortest text of its correctly rounded value: the
// text keeps its length and every other character, and a string's
// characters are never touched. A number with an exponent without digits is
// left as it is, so text that is no JSON stays no JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace QvMeasSrv {

// The text itself when it holds no such number, else a copy in `scratch` with
// those numbers written so.
std::string_view JsonTextForExactNumbers(const char* text, std::size_t length, std::string& scratch);

}  // namespace QvMeasSrv
