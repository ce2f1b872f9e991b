// Names of the unary operators of the script language, by unary index 0 to
// 22 (entries 3 to 17 name the conversion built-ins "TO_BOOL" ...
// "TO_WSTRING"; entries 14 and 15 both read "TO_COMPLEX").
#pragma once

#include <cstdint>

namespace QvMeasSrv {

inline constexpr std::uint32_t kUnaryOperatorCount = 23;

// The empty text for an index past the table.
const char* GetUnaryOperatorName(std::uint32_t index) noexcept;

}  // namespace QvMeasSrv
