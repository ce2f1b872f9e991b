// JSON text made ready for correctly rounded number parsing.
//
// rapidjson's correctly rounded parsing (kParseFullPrecisionFlag, the only
// one that reads every number as the digits say) turns a zero written with
// an exponent ("0e50", "-0.00E+96") into a large number. The exponent of a
// zero changes nothing, so such exponents are blanked out: the text keeps
// its length and every other character, and a string's characters are never
// touched. An exponent without digits is left as it is, so text that is no
// JSON stays no JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace QvMeasSrv {

// The text itself when it holds no zero with an exponent, else a copy in
// `scratch` with those exponents blanked out.
std::string_view JsonTextForExactNumbers(const char* text, std::size_t length, std::string& scratch);

}  // namespace QvMeasSrv
