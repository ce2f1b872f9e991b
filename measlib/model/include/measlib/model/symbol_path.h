// Symbol paths below a root symbol, as in MAIN.fbAxis.aValues[2,3].nState:
// the parser walks the path against the type model, member by member and
// subscript by subscript (and through pointer dereferences and casts when
// its flags allow them), and yields the type of the addressed element and its
// position from the start of the root symbol, exact to the bit.
//
// With the method flag a path may end in one or two method calls written
// "#Method(hexdata)": the method is looked up in the type reached so far and
// the hexadecimal parameter data is cut into one byte block per parameter.
// The script layer makes values of those blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
inline constexpr std::uint32_t Methods = 0x2;      // '#' '(' ')', method calls and hidden members
inline constexpr std::uint32_t Dereference = 0x4;  // '^' and pointer dereference
inline constexpr std::uint32_t Dollar = 0x8;       // '$' and members flagged 0x40000000
}  // namespace SymbolPathFlags

// False for a null or empty text, and for a text holding a character that
// the flags do not allow ('^' without 4, '$' without 8, '<' or '>' without 1,
// '#', '(' or ')' without 2).
bool IsValidSymbolPathText(const char* text, std::size_t length, std::uint32_t flags) noexcept;
// False for a null member and for members the flags do not make reachable.
bool IsMemberAccessible(const KpwDatatypeEntry* member, std::uint32_t flags) noexcept;

// One parameter's value of a method call: its type and its bytes, taken in
// the order the parameter data was written.
struct SymbolPathArgument {
    QvComRef<IQvMeasTypeEntry> type;
    std::vector<std::uint8_t> data;
};

// A method call at the end of a path: the type it is called on, the method
// and one argument per parameter (bytes left over are not used).
struct SymbolPathMethodCall {
    QvComRef<IQvMeasTypeEntry> type;
    QvComRef<IQvMeasMethodEntry> method;
    std::vector<SymbolPathArgument> arguments;
};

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

    // The method calls of the last successful parse (empty without them).
    const std::optional<SymbolPathMethodCall>& FirstMethodCall() const noexcept { return firstCall_; }
    const std::optional<SymbolPathMethodCall>& SecondMethodCall() const noexcept { return secondCall_; }

  private:
    std::string rootName_;
    std::string rootTypeName_;
    ITypeResolver* resolver_;
    std::uint32_t flags_;
    std::optional<SymbolPathMethodCall> firstCall_;
    std::optional<SymbolPathMethodCall> secondCall_;
};

// Resolves the rest of a symbol path (beginning with a path character: ".b",
// "[1,2]", "^" ...) against the type of the root symbol entry, with pointer
// dereference allowed. An empty rest fails with 0x70B "Symbol name is
// empty.".
Result ResolveSymbolPath(IQvMeasSymbolEntry* root, ITypeResolver* resolver, const char* path, std::uint32_t length,
                         MemorySize& offset, QvComRef<IQvMeasTypeEntry>& type);

}  // namespace QvMeasSrv
