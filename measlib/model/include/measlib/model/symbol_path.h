// Symbol paths below a root symbol, as in MAIN.fbAxis.aValues[2,3].nState:
// the parser walks the path against the type model, member by member and
// subscript by subscript (and through pointer dereferences and casts when
// its flags allow them), and yields the type of the addressed element and its
// position from the start of the root symbol, exact to the bit.
//
// Method calls in paths ("#Method(...)") belong to the script language and
// are not understood here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/config_records.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;
class IQvMeasSymbolEntry;

// What a path may hold besides members and subscripts.
namespace SymbolPathFlags {
inline constexpr std::uint32_t Casts = 0x1;        // '<' '>' and casts
inline constexpr std::uint32_t Methods = 0x2;      // '#' '(' ')' and hidden members (not parsed here)
inline constexpr std::uint32_t Dereference = 0x4;  // '^' and pointer dereference
inline constexpr std::uint32_t Dollar = 0x8;       // '$' and members flagged 0x40000000
}  // namespace SymbolPathFlags

// False for a null or empty text, and for a text holding a character that
// the flags do not allow ('^' without 4, '$' without 8, '<' or '>' without 1,
// '#', '(' or ')' without 2).
bool IsValidSymbolPathText(const char* text, std::size_t length, std::uint32_t flags) noexcept;
// False for a null member and for members the flags do not make reachable.
bool IsMemberAccessible(const KpwDatatypeEntry* member, std::uint32_t flags) noexcept;

class SymbolPathParser {
public:
    // The root: its name and type name (borrowed; they must outlive the
    // parser). The resolver may be null (global catalogue alone).
    SymbolPathParser(const char* rootName, std::size_t rootNameLength, const char* rootTypeName,
                     std::size_t rootTypeNameLength, ITypeResolver* resolver, std::uint32_t flags);
    SymbolPathParser(const Cfg::Symbol& root, ITypeResolver* resolver, std::uint32_t flags);
    SymbolPathParser(const KpwSymbolEntry* root, ITypeResolver* resolver, std::uint32_t flags);

    // Parses the path (with or without the root name in front) and yields the
    // element's position relative to the root and its type (a new reference).
    Result ParseSymbolPath(const char* path, std::size_t length, MemorySize& position,
                           QvComRef<IQvMeasTypeEntry>& type);
    Result ParseSymbolPath(const std::string& path, MemorySize& position, QvComRef<IQvMeasTypeEntry>& type) {
        return ParseSymbolPath(path.data(), path.size(), position, type);
    }

private:
    std::string rootName_;
    std::string rootTypeName_;
    ITypeResolver* resolver_;
    std::uint32_t flags_;
};

// Resolves the rest of a symbol path (beginning with a path character: ".b",
// "[1,2]", "^" ...) against the type of the root symbol entry, with pointer
// dereference allowed. An empty rest fails with 0x70B "Symbol name is
// empty.".
Result ResolveSymbolPath(IQvMeasSymbolEntry* root, ITypeResolver* resolver, const char* path,
                         std::uint32_t length, MemorySize& offset, QvComRef<IQvMeasTypeEntry>& type);

}  // namespace QvMeasSrv
