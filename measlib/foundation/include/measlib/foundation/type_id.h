// The one-byte basic type id of every value, sample, channel and record of the
// library, with the default scan and print formats of each type.
#pragma once

#include <cstdint>

namespace QvMeasSrv {

enum class TypeId : std::uint8_t {
    OBJECT = 0,
    BOOL = 1,
    SINT = 2,
    INT = 3,
    DINT = 4,
    LINT = 5,
    USINT = 6,
    UINT = 7,
    UDINT = 8,
    ULINT = 9,
    REAL = 10,
    LREAL = 11,
    COMPLEX = 12,
    LCOMPLEX = 13,
    STRING = 14,
    WSTRING = 15,
    None = 0xFF,  // no basic type; every value from 16 on behaves like it
};

// scanf format of the type: BOOL and SINT "%hhd", INT "%hd", DINT "%d", LINT
// "%lld", USINT "%hhu", UINT "%hu", UDINT "%u", ULINT "%llu", REAL "%g", LREAL
// "%lg", COMPLEX "%g%g", LCOMPLEX "%lg%lg", STRING and WSTRING "%s"; null for
// OBJECT and every id from 16 on.
const char* TypeIdScanFormat(TypeId type) noexcept;
// printf format: as the scan format up to ULINT, REAL "%.9g", LREAL "%.15g",
// COMPLEX "%.9g%+.9gj", LCOMPLEX "%.15g%+.15gj", STRING and WSTRING "%s";
// null for OBJECT and every id from 16 on.
const char* TypeIdPrintFormat(TypeId type) noexcept;

}  // namespace QvMeasSrv
