// Alias resolution: a type whose whole definition is another type (a base
// type name and nothing else, such as T_STATUS of DINT or an enumeration
// over INT) followed down to the type that gives its representation, with
// the kinds of the types met on the way; the classes of time and status-like
// type names; and the look-up of one attribute in a raw data-type entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "measlib/model/com_ref.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;

// Mode bits of the walk.
inline constexpr std::uint8_t kAliasFollowPointers = 1;  // pointer and reference types
inline constexpr std::uint8_t kAliasFollowPlain = 2;     // plain aliases

struct AliasResolution {
    QvComRef<IQvMeasTypeEntry> entry;  // the last base type reached (status 2)
    // 0: nothing to follow; 1: the alias's base type was not found; 2: at
    // least one step was taken and `entry` holds its end.
    std::uint8_t status = 0;
    // Each the OR over every type the walk looked at, the start included.
    std::uint8_t isEnumeration = 0;
    std::uint8_t isPointer = 0;
    std::uint8_t isReference = 0;
    std::uint8_t isTimeType = 0;
    std::uint8_t isStatusLike = 0;

    bool IsResolved() const noexcept { return status == 2; }
    bool IsUnresolved() const noexcept { return status == 1; }
};

// The walk itself: status 0 or 1, `entry` the last step taken when any.
// `follow` false stops after the first step. At most 16 steps; a name met
// before ends the walk (circular aliases); an alias whose base type differs
// in memory size is not followed (logged as a warning).
AliasResolution ResolveAliasChain(const KpwDatatypeEntry* entry, std::uint8_t mode, ITypeResolver* resolver,
                                  bool follow);
// Only the entry the walk reached.
QvComRef<IQvMeasTypeEntry> ResolveAliasChain(IQvMeasTypeEntry* entry, std::uint8_t mode, ITypeResolver* resolver,
                                             bool follow);
// Plain aliases (mode 2), status 2 when a base type was reached.
AliasResolution ResolveAlias(const KpwDatatypeEntry* entry, ITypeResolver* resolver, bool follow);
AliasResolution ResolveAlias(IQvMeasTypeEntry* entry, ITypeResolver* resolver, bool follow);
// The reached type, else the entry itself (a new reference); null for null.
QvComRef<IQvMeasTypeEntry> ResolveAliasTarget(IQvMeasTypeEntry* entry, std::uint8_t mode, ITypeResolver* resolver,
                                              bool follow);
// Both non-null and their fully resolved types have equal names.
bool HaveSameBaseType(IQvMeasTypeEntry* a, IQvMeasTypeEntry* b, ITypeResolver* resolver);

// One of DATE, DATE_AND_TIME, DCTIME, DT, FILETIME, LDATE, LDATE_AND_TIME,
// LDT, LTIME, LTIME_OF_DAY, LTOD, TIME, TIME_OF_DAY, TOD (exact).
bool IsTimeTypeName(std::string_view name) noexcept;
// second is "HRESULT"; or first or second contains "status", "error" or
// "state" (any case), or "err" at a word start.
bool IsStatusLikeName(std::string_view first, std::string_view second) noexcept;

// The first attribute record of the name (8-bit name length, 8-bit value
// length, name, NUL, value, NUL), or null.
const std::uint8_t* FindDatatypeEntryAttribute(const KpwDatatypeEntry* entry, const char* name,
                                               std::uint32_t length) noexcept;

}  // namespace QvMeasSrv
