/*
 * Gives the C format string for a value type, one table for scanf and one for printf; the print
 * table has its own entries for the floating and complex types and takes the rest from the scan
 * table, including nullptr for a type without a format.
 */
#include "measlib/foundation/type_id.h"

namespace QvMeasSrv {

const char* TypeIdScanFormat(TypeId type) noexcept {
    switch (type) {
        case TypeId::BOOL:
        case TypeId::SINT: return "%hhd";
        case TypeId::INT: return "%hd";
        case TypeId::DINT: return "%d";
        case TypeId::LINT: return "%lld";
        case TypeId::USINT: return "%hhu";
        case TypeId::UINT: return "%hu";
        case TypeId::UDINT: return "%u";
        case TypeId::ULINT: return "%llu";
        case TypeId::REAL: return "%g";
        case TypeId::LREAL: return "%lg";
        case TypeId::COMPLEX: return "%g%g";
        case TypeId::LCOMPLEX: return "%lg%lg";
        case TypeId::STRING:
        case TypeId::WSTRING: return "%s";
        default: return nullptr;
    }
}

const char* TypeIdPrintFormat(TypeId type) noexcept {
    switch (type) {
        case TypeId::REAL: return "%.9g";
        case TypeId::LREAL: return "%.15g";
        // The plus flag separates the parts: 1 and 2 print as 1+2j, 1 and -2 as 1-2j.
        case TypeId::COMPLEX: return "%.9g%+.9gj";
        case TypeId::LCOMPLEX: return "%.15g%+.15gj";
        default: return TypeIdScanFormat(type);
    }
}

}  // namespace QvMeasSrv
