// Objects made from type entries, and type entries derived from objects.
//
// CreateObjectOfType makes an owned, zero-filled object of a type entry (an
// array type gives an array of its base type with the entry's extents, at
// most three); the two view forms view the caller's memory instead (a null
// address gives the owned object). Object::DeriveTypeEntry (object.h) names
// what an object holds: kind names (LIST, MAP, DICT, REGEX, TIMER, STATUS,
// INTERFACE, CALLABLE), a struct's own type, the basic type names, STRING and
// WSTRING (with their length when sizes are asked for), ARRAY types of the
// element type and extents ("*" without sizes), POINTER TO for element
// references, else OBJECT. The STRING, WSTRING, ARRAY and POINTER types it
// builds are registered in the global type catalogue.
#pragma once

#include <cstddef>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

// Null entry: 1803 "Type is null."; an array type whose base type is not
// known: 1804 "Failed to resolve array base type."; more than three array
// dimensions: 1806 "Array dimension exceeds maximum dimension.".
ResultOr<Object> CreateObjectOfType(IQvMeasTypeEntry* entry);
ResultOr<Object> CreateViewOfType(IQvMeasTypeEntry* entry, void* data);
ResultOr<Object> CreateReadOnlyViewOfType(IQvMeasTypeEntry* entry, const void* data);
// As CreateViewOfType, with the text of a STRING or WSTRING view scanned for
// its terminator within `limit` bytes only.
ResultOr<Object> CreateViewOfTypeBounded(IQvMeasTypeEntry* entry, void* data, std::size_t limit);

// The type entry of the object's elements (a text's own entry for STRING and
// WSTRING); 1804 "Could not resolve type." / "Could not resolve base type.".
ResultOr<QvComRef<IQvMeasTypeEntry>> ResolveElementTypeEntry(Object& object);

}  // namespace QvMeasSrv
