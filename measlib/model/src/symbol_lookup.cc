/*
 * Finds symbols and their attributes by name, and turns symbols into text or a sort order.
 * Configuration symbols are read directly, while packed entries are read through SymbolEntryView.
 * The lookup by name first compares the whole text with the entries of an upload area; failing
 * that, it looks for the longest prefix that names an entry, lets ResolveSymbolPath follow the
 * remaining text through the types, and builds a new symbol for the element it reaches.
 * PlaceElement then settles whether the element's position goes into the index offset or into an
 * attribute.
 */
#include "measlib/model/symbol_lookup.h"

#include <atomic>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/strings.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_path.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

// The overloads that take an object go through here, so a null object is handled exactly like a
// null entry.
const KpwSymbolEntry* LookupEntryOf(IQvMeasSymbolEntry* object) noexcept {
    return object != nullptr ? object->GetEntry() : nullptr;
}

}  // namespace

// --- descriptions and names ---------------------------------------------------------

std::string SymbolToString(const char* name, std::uint32_t indexGroup, std::uint32_t indexOffset) {
    std::string text = "(Name: ";
    text += name != nullptr ? name : "?";
    text += ", iGrp: ";
    text += std::to_string(indexGroup);
    text += ", iOffs: ";
    text += std::to_string(indexOffset);
    text += ")";
    return text;
}

std::string SymbolToString(const Cfg::Symbol& symbol) {
    return SymbolToString(symbol.Name.c_str(), symbol.IndexGroup, symbol.IndexOffset);
}

// Three levels of detail are possible: a valid entry gives its name and address, a damaged one
// with a readable head gives an empty name with its real group and offset, and a null or too short
// one gives "(Name: ?, iGrp: 0, iOffs: 0)".
std::string SymbolToString(const KpwSymbolEntry* entry) {
    const SymbolEntryView view(entry);
    if (!view.Valid()) {
        if (entry == nullptr || EntryLength(entry) < QvKpw::kSymbolEntryHeadSize)
            return SymbolToString(nullptr, 0, 0);
        // A damaged entry: the head is still readable.
        KpwSymbolEntry head;
        // The head is copied out because an entry inside a byte buffer need not be aligned for the
        // struct.
        std::memcpy(&head, entry, sizeof(head));
        return SymbolToString("", head.indexGroup, head.indexOffset);
    }
    // The name is a view with its own length, so it is made into a terminated string for the
    // overload that takes a plain pointer.
    return SymbolToString(std::string(view.Name()).c_str(), view.Head().indexGroup, view.Head().indexOffset);
}

std::string SymbolToString(IQvMeasSymbolEntry* entry) { return SymbolToString(LookupEntryOf(entry)); }

bool SymbolNameEquals(std::string_view name, const Cfg::Symbol& symbol) noexcept {
    return name == std::string_view(symbol.Name);
}

bool SymbolNameEquals(std::string_view name, const Cfg::Symbol* symbol) noexcept {
    return symbol != nullptr && SymbolNameEquals(name, *symbol);
}

// An entry without a name matches nothing, not even an empty search text, whereas the
// configuration overload treats two empty names as equal.
bool SymbolNameEquals(std::string_view name, const KpwSymbolEntry* entry) noexcept {
    const SymbolEntryView view(entry);
    return view.Valid() && !view.Name().empty() && view.Name() == name;
}

bool SymbolNameEquals(std::string_view name, IQvMeasSymbolEntry* entry) noexcept {
    return SymbolNameEquals(name, LookupEntryOf(entry));
}

// Orders by name: null objects come first, then entries without a name, then the named ones. Two
// nulls, or two entries without names, count as equal.
int CompareSymbolEntries(IQvMeasSymbolEntry* a, IQvMeasSymbolEntry* b) noexcept {
    if (a == nullptr)
        return b == nullptr ? 0 : -1;
    if (b == nullptr)
        return 1;
    const SymbolEntryView va(a->GetEntry());
    const SymbolEntryView vb(b->GetEntry());
    const std::string_view na = va.Name();
    const std::string_view nb = vb.Name();
    // The difference of the two truth values gives the order: only a empty is 0 - 1 = -1, only b
    // empty is 1, both empty is 0. It also keeps empty views, whose data pointer may be null, away
    // from strncmp.
    if (na.empty() || nb.empty())
        return static_cast<int>(!na.empty()) - static_cast<int>(!nb.empty());
    // Only the common length is compared, since the views need not be terminated. For "Ab" and
    // "Abc" the first two characters are equal, so the sizes decide below and the shorter name
    // comes first.
    const int c = std::strncmp(na.data(), nb.data(), std::min(na.size(), nb.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return na.size() == nb.size() ? 0 : (na.size() < nb.size() ? -1 : 1);
}

// Equal names give false in both directions, as a sort or an ordered container requires.
bool SymbolEntryLess(IQvMeasSymbolEntry* a, IQvMeasSymbolEntry* b) noexcept { return CompareSymbolEntries(a, b) < 0; }

bool SymbolEntryLess(const QvComRef<IQvMeasSymbolEntry>& a, const QvComRef<IQvMeasSymbolEntry>& b) noexcept {
    return CompareSymbolEntries(a.Get(), b.Get()) < 0;
}

// --- attributes ----------------------------------------------------------------------

std::optional<std::string_view> FindSymbolProperty(const Cfg::Symbol& symbol, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    // The first property of that name wins when there are duplicates. The returned view points
    // into the symbol, so it must not be used after the property list changes. A property with an
    // empty value gives an empty view, which differs from the nullopt of a missing one.
    for (const Cfg::Property& property : symbol.Properties) {
        if (property.Name == name)
            return std::string_view(property.Value);
    }
    return std::nullopt;
}

std::optional<std::string_view> FindSymbolProperty(const Cfg::Symbol* symbol, std::string_view name) {
    if (symbol == nullptr)
        return std::nullopt;
    return FindSymbolProperty(*symbol, name);
}

// Yields the address of the attribute record itself, while FindSymbolEntryAttributeValue yields
// the value held in it.
const std::uint8_t* FindSymbolEntryAttribute(const KpwSymbolEntry* entry, const char* name,
                                             std::uint32_t length) noexcept {
    if (name == nullptr || length == 0)
        return nullptr;
    const auto record = SymbolEntryView(entry).FindAttribute(std::string_view(name, length));
    return record ? record->address : nullptr;
}

std::optional<std::string_view> FindSymbolEntryAttributeValue(const KpwSymbolEntry* entry,
                                                              std::string_view name) noexcept {
    if (name.data() == nullptr || name.empty())
        return std::nullopt;
    const auto record = SymbolEntryView(entry).FindAttribute(name);
    if (!record)
        return std::nullopt;
    return record->value;
}

std::optional<std::string_view> FindSymbolEntryAttributeValue(IQvMeasSymbolEntry* entry,
                                                              std::string_view name) noexcept {
    return FindSymbolEntryAttributeValue(LookupEntryOf(entry), name);
}

void SetSymbolAttribute(Cfg::Symbol& symbol, const Cfg::Property& property, bool append, bool replace) {
    Cfg::SetProperty(symbol.Properties, property, append, replace);
    // The flag follows the state of the list after the call, not the request, so it is set only if
    // a property is really there.
    if (!symbol.Properties.empty())
        symbol.Flags |= SymbolFlags::Attributes;
}

void RemoveSymbolAttribute(Cfg::Symbol& symbol, const char* name) {
    Cfg::RemoveProperty(symbol.Properties, name);
    // The flag goes only with the last property; as long as others remain, the symbol still has
    // attributes.
    if (symbol.Properties.empty())
        symbol.Flags &= ~SymbolFlags::Attributes;
}

const Cfg::Symbol* FindSymbolByPathPrefix(const char* path, const std::vector<Cfg::Symbol>& symbols) noexcept {
    if (path == nullptr || symbols.empty())
        return nullptr;
    // The path is read from the left, so the shortest matching prefix wins: for "Main.fb.x" the
    // symbol "Main" is returned even if "Main.fb" is in the list too. Only text in front of a
    // separator is tried, so a path without any separator finds nothing, even when a symbol has
    // exactly that name.
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        const char c = path[i];
        if (c != '.' && c != '[' && c != '^' && c != '#' && c != '<')
            continue;
        const std::string_view prefix(path, i);
        for (const Cfg::Symbol& symbol : symbols) {
            if (std::string_view(symbol.Name) == prefix)
                return &symbol;
        }
    }
    return nullptr;
}

}  // namespace QvMeasSrv

namespace QvMeasSrv {
namespace {

// The first entry of the area whose name is exactly the text.
const KpwSymbolEntry* FindEntryByExactName(const UploadEntryArea& area, std::string_view name) noexcept {
    UploadAreaWalker walker(area);
    while (const std::uint8_t* raw = walker.Next()) {
        const auto* entry = reinterpret_cast<const KpwSymbolEntry*>(raw);
        // An entry whose view is not valid never compares equal, so the search goes on past it.
        if (SymbolNameEquals(name, entry))
            return entry;
    }
    return nullptr;
}

// Sets the index offset of an element record at `position` (relative to
// the data area when the root's offset is a data-area pid). The compact
// form of the root's encoding is used when it reads back as the same
// position; otherwise (a position beyond 24 bits, an index group that does
// not count plain bytes) the position goes into a "BitOffset" attribute.
void PlaceElement(Cfg::Symbol& element, std::uint32_t rootOffset, MemorySize position, bool bitForm) {
    const std::uint64_t bits = MemorySizeBits(position);
    const bool pid = DataAreaPid::IsPid(rootOffset);
    // The flag and area bits of the root are carried over, which keeps the element in the data
    // area of its root.
    const std::uint32_t prefix = pid ? (rootOffset & (DataAreaPid::Flag | DataAreaPid::AreaMask)) : 0;
    std::uint32_t candidate = 0;
    bool fits = false;
    if (pid) {
        // In bit form the offset field counts bits and so reaches an eighth as far. Byte position
        // 0x200000 fits a 24-bit field as bytes, but as bits it is 0x1000000 and no longer fits.
        if (bitForm) {
            fits = bits <= DataAreaPid::OffsetMask;
            // A position that does not fit is replaced by 0, as its high bits would otherwise
            // spill into the area and flag bits.
            candidate = prefix | DataAreaPid::BitOffset | static_cast<std::uint32_t>(fits ? bits : 0);
        } else {
            fits = position.bytes <= DataAreaPid::OffsetMask;
            candidate = prefix | (fits ? position.bytes : 0);
        }
    } else if (!bitForm) {
        candidate = position.bytes;
        fits = MemoryOffsetFromIndex(element.IndexGroup, candidate, false, false) == position;
    }
    element.IndexOffset = candidate;
    // This also catches a bit position under a root without a pid: neither branch above applies,
    // the index offset becomes 0 and the attribute alone carries the position.
    if (!fits) {
        // The attribute holds the whole position in bits as decimal text, so 12 bytes and 3 bits
        // are written as "99".
        element.Properties.emplace_back(std::string("BitOffset"), std::to_string(bits));
        element.Flags |= SymbolFlags::Attributes;
    }
}

}  // namespace

ResultOr<QvComRef<IQvMeasSymbolEntry>> FindSymbolEntryByName(const UploadEntryArea& area, const char* name,
                                                             std::uint32_t length, ITypeResolver* resolver,
                                                             bool dataAreaOffsets) {
    // The result has three forms: an error, a null reference when nothing in the area matches, and
    // an entry object. Callers have to test a successful result for null.
    if (name == nullptr || length == 0 || name[0] == '\0')
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid symbol name.", QV_HERE);
    const std::string_view path(name, length);

    if (const KpwSymbolEntry* exact = FindEntryByExactName(area, path)) {
        QvComRef<IQvMeasSymbolEntry> object = CreateSymbolEntry(exact);
        if (!object)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate symbol entry.", QV_HERE);
        return object;
    }

    const KpwSymbolEntry* prefix = nullptr;
    std::uint32_t split = 0;
    // Splitting from the end finds the longest prefix first. If the area holds "Main.arr", the
    // name "Main.arr[3].x" is split at 8 and "[3].x" is left to resolve. Stopping at 1 keeps the
    // prefix from being empty, and a name of one character skips the loop.
    for (std::uint32_t i = length - 1; i >= 1 && prefix == nullptr; --i) {
        if (IsSpecialPathChar(name[i])) {
            prefix = FindEntryByExactName(area, path.substr(0, i));
            split = i;
        }
    }
    if (prefix == nullptr)
        return QvComRef<IQvMeasSymbolEntry>();

    QvComRef<IQvMeasSymbolEntry> root = CreateSymbolEntry(prefix);
    if (!root)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate symbol entry.", QV_HERE);
    MemorySize elementOffset{};
    QvComRef<IQvMeasTypeEntry> elementType;
    // Once a prefix has matched, a remainder that cannot be resolved is an error and not a missing
    // symbol.
    QV_TRY(ResolveSymbolPath(root.Get(), resolver, name + split, length - split, elementOffset, elementType));

    IQvMeasTypeEntry* type = elementType.Get();
    Cfg::Symbol element;
    // The element carries the full path as its name, just as if the area had listed it directly.
    element.Name.assign(path);
    element.TypeName = GetTypeNameString(type);
    element.Size = GetTypeByteSize(type);
    element.TypeGuid = GetTypeGuid(type);
    element.TypeId = GetTypeId(type);
    element.IndexGroup = SymbolIndexGroup(prefix);
    const std::uint32_t rootOffset = SymbolIndexOffset(prefix);
    // When data area offsets are wanted but the root has none, the element gets a fixed group with
    // offset 0 and its computed offset is not used.
    if (dataAreaOffsets && !DataAreaPid::IsPid(rootOffset)) {
        element.IndexGroup = 0xF019;
        element.IndexOffset = 0;
    } else {
        // The parser's offset counts from the start of the root, so a root at byte 100 and an
        // element at byte 6 give byte 106.
        const MemorySize position = GetSymbolMemoryOffset(prefix) + elementOffset;
        if (!IsValidMemorySize(position)) {
            return Result::FromCodeString(ErrorCode::OutOfRange,
                                          "Position of symbol '" + element.Name + "' is out of range.", QV_HERE);
        }
        // Bit form is needed for an offset between byte boundaries, and also for a bit type that
        // happens to start on one.
        PlaceElement(element, rootOffset, position, elementOffset.bits != 0 || IsBitType(type));
    }
    QvComRef<IQvMeasSymbolEntry> object = CreateSymbolEntry(element);
    if (!object)
        return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate symbol entry.", QV_HERE);
    return object;
}

}  // namespace QvMeasSrv
