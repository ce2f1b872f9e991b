// Walks over the nodes of a typed value, and the bracket markers at the end
// of symbol names.
//
// The type walk visits a value of a data type in the order a reader meets its
// nodes: the value itself, then each member of a structure and each element
// of an array, recursively, each with its symbol path (".b" for a member,
// "[i,j]" for an element) and its position and size in the sample image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "measlib/foundation/memory_size.h"
#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

class ITypeResolver;

// Called once per node with its path, offset and size; a failure stops the
// walk.
using TypeItemVisitor = std::function<Result(const std::string& path, MemorySize offset, MemorySize size)>;

// Types nest at most this deep (members and array elements), so that a type
// that contains itself ends the walk instead of the process.
inline constexpr std::uint32_t kMaxTypeWalkDepth = 64;
// A walk visits at most this many nodes.
inline constexpr std::uint64_t kMaxTypeWalkNodes = 1ull << 26;
// Arrays have at most this many dimensions.
inline constexpr std::uint32_t kMaxTypeWalkDimensions = 6;

// Walks the node of type `type` at `offset` and everything below it; `counter`
// is raised by one for every node whose visit succeeded. Failures: 0x706
// "Type resolver is null." (before any visit), 0x706 "Struct item is null.",
// 0x70C "Struct item type '<t>' not found.", 0x70C "Base type '<t>' not
// found.", 0x734 for too many dimensions, too deep a nesting or too many nodes, the element
// position's error, and the visitor's.
Result WalkTypeItems(const std::string& path, MemorySize offset, std::uint32_t& counter,
                     const QvComRef<IQvMeasTypeEntry>& type, ITypeResolver* resolver, const TypeItemVisitor& visitor);

// The array part of the walk: the elements of dimension `dimension` onward,
// with the indices fixed so far in `indices` (six positions).
Result WalkArrayElements(const std::string& prefix, MemorySize offset, std::uint32_t& counter, std::int64_t* indices,
                         std::uint32_t dimension, const QvComRef<IQvMeasTypeEntry>& type, ITypeResolver* resolver,
                         const TypeItemVisitor& visitor);

// A marker "[" letter number "]" in a symbol name.
struct BracketMarker {
    enum Kind : std::uint8_t { None = 0, D = 1, X = 2, T = 3, R = 4 };
    std::uint8_t kind = None;
    std::uint32_t count = 1;
};

// Reads the first bracket pair of the name: "[D<n>]", "[X<n>]", "[R<n>]" at
// the end of the text, "[T<n>]" at the end or before "."; letters of either
// case and n not 0. Anything else gives None with count 1.
BracketMarker ParseBracketMarker(const char* text);
BracketMarker ParseBracketMarker(const char* text, std::uint32_t length);

}  // namespace QvMeasSrv
