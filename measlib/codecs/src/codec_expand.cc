/*
 * Flattens symbols of structured types into a list of leaves with whole-byte sizes and offsets.
 * ExpandSymbols first sorts each input symbol: pointers and references become unsigned integers,
 * structures and arrays of structures go through Expand, and the rest stay whole. Expand walks the
 * type tree with an explicit stack and emits leaves in declaration order. A second pass then turns
 * bit-sized leaves into integers covering their bytes, which relies on that order because it
 * compares neighbours. Offsets are computed as plain bit counts in between and stored back as byte
 * and bit pairs.
 */
#include "measlib/codecs/codec_expand.h"

#include <algorithm>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

// Joins a byte and bit pair into one bit count, so 3 bytes and 5 bits give 29. The bytes are
// widened first, so the product cannot overflow 32 bits.
std::uint64_t Bits(MemorySize m) noexcept { return static_cast<std::uint64_t>(m.bytes) * 8 + m.bits; }

// Inverse of Bits: 29 becomes 3 bytes and 5 bits. A byte count that reaches 0xFFFFFFFF yields the
// unset value instead of a truncated offset.
MemorySize FromBits(std::uint64_t bits) noexcept {
    if (bits / 8 >= 0xFFFFFFFFull)
        return MemorySize::Unset();
    return MemorySize::FromBytes(static_cast<std::uint32_t>(bits / 8), static_cast<std::uint32_t>(bits % 8));
}

// Searches the whole name, so an array of pointers matches as well as a plain pointer. The match
// is case-sensitive.
bool HoldsIndirection(const std::string& typeName) noexcept {
    return typeName.find("POINTER TO") != std::string::npos || typeName.find("REFERENCE TO") != std::string::npos;
}

bool IsStringTypeName(const std::string& name) noexcept {
    const TypeId id = TypeIdFromName(name.c_str());
    return id == TypeId::STRING || id == TypeId::WSTRING;
}

// Two or more members, all at offset 0.
bool IsUnion(const KpwDatatypeEntry* entry) noexcept {
    // A structure with one member at offset 0 would pass the loop below, so it is ruled out here
    // and can still be opened.
    if (entry == nullptr || entry->subItemCount < 2)
        return false;
    for (std::uint16_t i = 0; i < entry->subItemCount; ++i) {
        const KpwDatatypeEntry* member = DatatypeEntrySubItem(entry, i);
        // A null member makes the answer no, which lets Expand reach it and report the broken
        // entry.
        if (member == nullptr || Bits(DatatypeEntryMemoryOffset(member)) != 0)
            return false;
    }
    return true;
}

// The leaf takes its index group and offset from the top symbol but none of its flags, so a
// pointer or bit-size mark on the top does not spread to members. The memory offset is not set
// here; callers follow up with StoreOffset.
Cfg::Symbol MakeLeafSymbol(const Cfg::Symbol& top, const std::string& name, const std::string& typeName,
                           std::uint32_t byteSize) {
    Cfg::Symbol leaf;
    leaf.Name = name;
    leaf.TypeName = typeName;
    leaf.TypeId = TypeIdFromName(typeName.c_str());
    leaf.Size = byteSize;
    leaf.Flags = 0;
    leaf.IndexGroup = top.IndexGroup;
    leaf.IndexOffset = top.IndexOffset;
    return leaf;
}

// bitForm is true just for leaves that stay bit-sized until the packing pass; leaves of whole
// bytes pass false.
Result StoreOffset(Cfg::Symbol& leaf, MemorySize offset, bool bitForm) {
    return StoreMemoryOffset(leaf, offset, -1, true, bitForm);
}

// Integer leaves covering `count` bytes from `firstByte`, named after X.
Result SplitIntoIntegerLeaves(const Cfg::Symbol& x, std::uint64_t firstByte, std::uint64_t count,
                              std::vector<Cfg::Symbol>& out) {
    std::uint64_t done = 0;
    for (std::uint32_t k = 0; done < count; ++k) {
        const std::uint64_t left = count - done;
        // Takes the largest piece that still fits. Seven bytes become a UDINT, a UINT and a USINT
        // at byte offsets 0, 4 and 6 from firstByte, named X, X_1 and X_2 for a leaf called X. A
        // count of zero adds nothing.
        const std::uint32_t piece = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
        const char* type = piece == 8 ? "ULINT" : piece == 4 ? "UDINT" : piece == 2 ? "UINT" : "USINT";
        // Copying the source keeps its index group and offset; name, type, size, flags and memory
        // offset are then replaced.
        Cfg::Symbol leaf = x;
        leaf.Name = k == 0 ? x.Name : x.Name + "_" + std::to_string(k);
        leaf.TypeName = type;
        leaf.TypeId = TypeIdFromName(type);
        leaf.Size = piece;
        leaf.Flags = x.Flags & ~Cfg::kSymbolFlagBitSized;
        QV_TRY(StoreOffset(leaf, FromBits((firstByte + done) * 8), false));
        out.push_back(std::move(leaf));
        done += piece;
    }
    return Result();
}

// Integer leaves for a pointer or reference of `bytes` bytes, or one per
// element of an array of them.
void IndirectionLeaves(const Cfg::Symbol& top, const std::string& name, std::uint64_t bytes, MemorySize offset,
                       const KpwDatatypeEntry* arrayEntry, std::vector<Cfg::Symbol>& out, Result& failure) {
    if (arrayEntry != nullptr && arrayEntry->arrayDimensions != 0) {
        const std::uint32_t n = DatatypeEntryElementCount(arrayEntry);
        // An array without elements yields no leaf and is no failure.
        if (n == 0)
            return;
        // Size of one pointer in the array: 40 bytes over 5 elements give 8, so each leaf is a
        // ULINT and element 2 lies 16 bytes past the start.
        const std::uint64_t e = bytes / n;
        for (std::uint32_t k = 0; k < n && failure.IsOk(); ++k) {
            Cfg::Symbol leaf = MakeLeafSymbol(top, name + "[" + std::to_string(k) + "]", e > 4 ? "ULINT" : "UDINT",
                                              static_cast<std::uint32_t>(e));
            failure = StoreOffset(leaf, FromBits(Bits(offset) + k * e * 8), false);
            out.push_back(std::move(leaf));
        }
        return;
    }
    Cfg::Symbol leaf = MakeLeafSymbol(top, name, bytes > 4 ? "ULINT" : "UDINT", static_cast<std::uint32_t>(bytes));
    failure = StoreOffset(leaf, offset, false);
    out.push_back(std::move(leaf));
}

// One entry of the work stack in Expand. With a type it is a structure or array still to be
// opened; without one it is a finished leaf whose offset is already stored.
struct Item {
    std::string name;
    // Counted from the same origin as the top symbol's memory offset, not from the enclosing
    // structure.
    std::uint64_t offset = 0;  // bits
    // Not owned: points into the caller's symbol array, which has to outlive the walk.
    const Cfg::Symbol* top = nullptr;
    TypeEntryPtr type;
    Cfg::Symbol leaf;
    std::uint64_t depth = 0;
};

// Array whose element type resolves to a structure: its element entry.
TypeEntryPtr StructuredElement(const KpwDatatypeEntry* entry, ITypeResolver* resolver) {
    // Comes back empty for anything that is not an array, and for arrays whose element type cannot
    // be resolved or has no sub-items. Callers then keep such an array as one leaf.
    if (entry == nullptr || entry->arrayDimensions == 0)
        return {};
    const std::string base = DatatypeEntryBaseTypeNameString(entry);
    TypeEntryPtr element = ResolveType(base.c_str(), resolver);
    if (element && element->GetEntry() != nullptr && element->GetEntry()->subItemCount != 0)
        return element;
    return {};
}

// Works depth first on its own stack, so deep types do not use up the call stack. A structure with
// members a, b and c, where b holds d and e, gives .a, .b.d, .b.e, .c. On an error the leaves
// found so far stay in working.
Result Expand(Item start, ITypeResolver* resolver, std::vector<Cfg::Symbol>& working) {
    std::vector<Item> stack;
    stack.push_back(std::move(start));
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        if (!item.type) {
            working.push_back(std::move(item.leaf));
            continue;
        }
        // Array elements and members each add one level, so a type that contains itself ends here
        // instead of looping forever.
        if (item.depth > kMaxCodecNestingDepth)
            return Result::FromCodeString(ErrorCode::InvalidParameter,
                                          "Type nesting depth exceeded for '" + item.name + "'.", QV_HERE);
        const KpwDatatypeEntry* t = item.type->GetEntry();
        // Marks where the items of this step begin, so that the reversal at the end turns only
        // these and leaves waiting items in place.
        const std::size_t pushedFrom = stack.size();
        if (TypeEntryPtr element = StructuredElement(t, resolver)) {
            const std::uint32_t n = DatatypeEntryElementCount(t);
            const std::uint64_t elementBits = Bits(DatatypeEntryMemorySize(element->GetEntry()));
            for (std::uint32_t k = 0; k < n; ++k) {
                Item child;
                child.name = item.name + "[" + std::to_string(k) + "]";
                // Elements lie one element size apart: with 12-byte elements, element 2 starts 192
                // bits after the array.
                child.offset = item.offset + k * elementBits;
                child.top = item.top;
                child.type = element;
                child.depth = item.depth + 1;
                stack.push_back(std::move(child));
            }
        } else if (t != nullptr && t->subItemCount != 0) {
            for (std::uint16_t i = 0; i < t->subItemCount; ++i) {
                const KpwDatatypeEntry* m = DatatypeEntrySubItem(t, i);
                if (m == nullptr)
                    return Result::FromCodeString(ErrorCode::InvalidData, "Null struct member in '" + item.name + "'.",
                                                  QV_HERE);
                const std::string memberName = DatatypeEntryNameString(m);
                const std::string typeName = DatatypeEntryBaseTypeNameString(m);
                const std::string name = item.name + "." + memberName;
                const std::uint64_t offset = item.offset + Bits(DatatypeEntryMemoryOffset(m));
                const MemorySize size = DatatypeEntryMemorySize(m);
                Item child;
                child.name = name;
                child.offset = offset;
                child.top = item.top;
                child.depth = item.depth + 1;
                // Tested before the member's type is resolved, so the target of a pointer is never
                // opened. Without this, a list node that points to its own type would be walked
                // until the depth limit.
                const bool indirect = (m->flags & 0x4u) != 0 || IsPointerType(m) || IsReferenceType(m) ||
                                      IsPointerTypeName(typeName) || IsReferenceTypeName(typeName);
                if (indirect) {
                    std::vector<Cfg::Symbol> leaves;
                    Result failure;
                    IndirectionLeaves(*item.top, name, size.bytes, FromBits(offset), m, leaves, failure);
                    QV_TRY(failure);
                    for (Cfg::Symbol& leaf : leaves) {
                        // Offset and type are already settled for these leaves, so the item gets
                        // no type and passes straight to working when popped.
                        Item done;
                        done.leaf = std::move(leaf);
                        stack.push_back(std::move(done));
                    }
                    continue;
                }
                // Bit-sized members keep their type name and hold their size in bits, marked by
                // the flag. ExpandSymbols merges them with their neighbours later.
                if (size.bits != 0) {
                    Cfg::Symbol leaf;
                    leaf.Name = name;
                    leaf.TypeName = typeName;
                    leaf.Size = static_cast<std::uint32_t>(Bits(size));
                    leaf.Flags = Cfg::kSymbolFlagBitSized;
                    leaf.IndexGroup = item.top->IndexGroup;
                    leaf.IndexOffset = item.top->IndexOffset;
                    QV_TRY(StoreOffset(leaf, FromBits(offset), true));
                    child.leaf = std::move(leaf);
                    stack.push_back(std::move(child));
                    continue;
                }
                TypeEntryPtr a = ResolveType(typeName.c_str(), resolver);
                const KpwDatatypeEntry* ae = a ? a->GetEntry() : nullptr;
                // A type that cannot be resolved is no error: the member stays one leaf with its
                // declared name and size.
                if (ae == nullptr) {
                    // Unions have sub-items too, so they must be caught before the sub-item test
                    // below or their overlapping members would each become a leaf. They and arrays
                    // of strings stay whole, sized by the resolved type.
                    child.leaf = MakeLeafSymbol(*item.top, name, typeName, size.bytes);
                } else if (IsUnion(ae) ||
                           (ae->arrayDimensions != 0 && IsStringTypeName(DatatypeEntryBaseTypeNameString(ae)))) {
                    child.leaf = MakeLeafSymbol(*item.top, name, typeName, DatatypeEntryByteSize(ae));
                } else if (ae->subItemCount != 0 || StructuredElement(ae, resolver)) {
                    child.type = a;
                    stack.push_back(std::move(child));
                    continue;
                } else {
                    child.leaf = MakeLeafSymbol(*item.top, name, typeName, size.bytes);
                }
                QV_TRY(StoreOffset(child.leaf, FromBits(offset), false));
                stack.push_back(std::move(child));
            }
        }
        // The first item made by this step is taken next.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(pushedFrom), stack.end());
    }
    return Result();
}

bool IsBitValued(const Cfg::Symbol& s) noexcept { return SymbolMemorySize(s).bits != 0; }

}  // namespace

// Clears out before reading the input, so symbols must not point into it. If sorting or expanding
// a symbol fails, out receives the leaves gathered so far; if packing fails, it stays empty.
Result ExpandSymbols(const Cfg::Symbol* symbols, std::size_t count, ITypeResolver* resolver,
                     std::vector<Cfg::Symbol>& out) {
    try {
        out.clear();
        out.reserve(count);
        std::vector<Cfg::Symbol> working;
        working.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Cfg::Symbol& s = symbols[i];
            const MemorySize size = SymbolMemorySize(s);
            const MemorySize offset = GetSymbolMemoryOffset(s);
            // A symbol of whole bytes that starts inside a byte cannot be a whole-byte leaf, so it
            // stops the run. Bit-sized symbols may start anywhere.
            if (size.bits == 0 && offset.bits != 0) {
                out = std::move(working);
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              "Byte-sized symbol '" + s.Name + "' has non-byte-aligned offset.",
                                              QV_HERE);
            }
            // Comes before the type is opened, as in Expand. The resolved type is needed just to
            // tell an array of pointers from a single one.
            if (HoldsIndirection(s.TypeName) || (s.Flags & 0x4u) != 0) {
                TypeEntryPtr t = ResolveType(s.TypeName.c_str(), resolver);
                Result failure;
                IndirectionLeaves(s, s.Name, size.bytes, offset, t ? t->GetEntry() : nullptr, working, failure);
                if (!failure.IsOk()) {
                    out = std::move(working);
                    return failure;
                }
                continue;
            }
            // Left as it is here; the packing pass below gives it an integer type.
            if (size.bits != 0) {
                working.push_back(s);
                continue;
            }
            TypeEntryPtr t = ResolveType(s.TypeName.c_str(), resolver);
            const KpwDatatypeEntry* te = t ? t->GetEntry() : nullptr;
            // Applies the same choice as Expand does to members: string arrays and unions stay
            // whole, other arrays open only for structured elements, and the rest open if they
            // have sub-items.
            bool open = false;
            if (te != nullptr) {
                if (te->arrayDimensions != 0 && IsStringTypeName(DatatypeEntryBaseTypeNameString(te)))
                    open = false;
                else if (IsUnion(te))
                    open = false;
                else if (te->arrayDimensions != 0)
                    open = static_cast<bool>(StructuredElement(te, resolver));
                else
                    open = te->subItemCount != 0;
            }
            if (!open) {
                working.push_back(s);
                continue;
            }
            Item item;
            item.name = s.Name;
            item.offset = Bits(offset);
            item.top = &s;
            item.type = t;
            item.depth = 0;
            Result expanded = Expand(std::move(item), resolver, working);
            if (!expanded.IsOk()) {
                out = std::move(working);
                return expanded;
            }
        }
        // Pack the bit-valued leaves.
        std::vector<Cfg::Symbol> packed;
        packed.reserve(working.size());
        for (std::size_t i = 0; i < working.size(); ++i) {
            Cfg::Symbol& x = working[i];
            if (!IsBitValued(x)) {
                packed.push_back(std::move(x));
                continue;
            }
            const std::uint64_t off = Bits(GetSymbolMemoryOffset(x));
            std::uint64_t w = Bits(SymbolMemorySize(x));
            // A leaf that starts inside a byte is widened to the bytes it touches. Three bits at
            // offset 10 need byte 1 alone, while four bits at offset 14 need bytes 1 and 2 and
            // become a UINT.
            if (off % 8 != 0) {
                const std::uint64_t first = off / 8;
                const std::uint64_t end = (off + w + 7) / 8;
                // If the next leaf begins within those bytes, this one adds nothing. With single
                // bits at offsets 9 and 11, the first is passed over and the second yields the
                // USINT at byte 1, under its own name.
                if (i + 1 < working.size() && Bits(GetSymbolMemoryOffset(working[i + 1])) / 8 < end)
                    continue;
                QV_TRY(SplitIntoIntegerLeaves(x, first, end - first, packed));
                continue;
            }
            // From a byte boundary, following bit leaves join as long as each starts exactly where
            // the run ends. Leaves of 3, 4 and 6 bits make 13 bits and become one UINT named after
            // the first; a gap ends the run.
            std::size_t j = i + 1;
            while (j < working.size() && IsBitValued(working[j]) &&
                   Bits(GetSymbolMemoryOffset(working[j])) == off + w) {
                w += Bits(SymbolMemorySize(working[j]));
                ++j;
            }
            if (w <= 64) {
                const std::uint32_t bytes = w <= 8 ? 1 : w <= 16 ? 2 : w <= 32 ? 4 : 8;
                const char* type = bytes == 1 ? "USINT" : bytes == 2 ? "UINT" : bytes == 4 ? "UDINT" : "ULINT";
                x.TypeName = type;
                x.TypeId = TypeIdFromName(type);
                x.Size = bytes;
                x.Flags &= ~Cfg::kSymbolFlagBitSized;
                QV_TRY(StoreOffset(x, FromBits(off), false));
                packed.push_back(std::move(x));
            } else {
                // Runs beyond 64 bits need several integers: 70 bits cover 9 bytes and become a
                // ULINT and a USINT.
                QV_TRY(SplitIntoIntegerLeaves(x, off / 8, (w + 7) / 8, packed));
            }
            // The loop's increment then lands on j, the first leaf outside the run.
            i = j - 1;
        }
        out = std::move(packed);
        // Checks what callers rely on after a success. Expand does not test the alignment of
        // members itself, so a byte-sized member at a bit offset is caught here.
        for (const Cfg::Symbol& leaf : out) {
            if (GetSymbolMemoryOffset(leaf).bits != 0)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              "Symbol '" + leaf.Name + "' has non-byte-aligned offset after expansion.",
                                              QV_HERE);
            if (SymbolMemorySize(leaf).bits != 0)
                return Result::FromCodeString(ErrorCode::InvalidParameter,
                                              "Symbol '" + leaf.Name + "' is still bit-valued after expansion.",
                                              QV_HERE);
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
