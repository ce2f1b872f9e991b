// Image sizes, stored offsets, layouts, dynamic symbols, memory regions and
// symbol mappings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measlib/model/dynamic_symbols.h"
#include "measlib/model/memory_regions.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/symbol_mappings.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"
#include "symbol_test_support.h"

namespace QvMeasSrv {
namespace {

using Testing::AsEntry;
using Testing::EntryBytes;
using Testing::SizedSymbol;

// Builds sizes as bytes plus extra bits, so Mem(5, 3) stands for 5 * 8 + 3 = 43 bits.
constexpr MemorySize Mem(std::uint32_t bytes, std::uint32_t bits = 0) { return MemorySize::FromBytes(bytes, bits); }

// Collects the offsets in list order, not sorted by position, so that a comparison also shows
// whether symbols changed places in the list.
std::vector<MemorySize> Offsets(const std::vector<Cfg::Symbol>& symbols) {
    std::vector<MemorySize> offsets;
    for (const Cfg::Symbol& symbol : symbols)
        offsets.push_back(GetSymbolMemoryOffset(symbol));
    return offsets;
}

TEST(ImageSize, PackedAndLaidOut) {
    std::vector<Cfg::Symbol> symbols = {SizedSymbol("a", 4, 0), SizedSymbol("b", 3, 4, true),
                                        SizedSymbol("d", 0xFFFFFFFF, 8)};
    // Packed, the sizes are added and gaps do not count: 4 bytes and 3 bits round up to 5 bytes.
    // The symbol of unknown size then counts as the given 16, which makes 21. With the third
    // argument true it is left out, and 5 remain.
    EXPECT_EQ(GetImageSize(symbols, true, false, 16), Mem(21));
    EXPECT_EQ(GetImageSize(symbols, true, true, 16), Mem(5));

    const std::vector<Cfg::Symbol> layout = {SizedSymbol("b", 2, 8), SizedSymbol("a", 4, 0)};
    // Laid out, the size is the furthest end of any symbol, whatever the list order: "b" begins at
    // 8 and ends at 10. The gap from 4 to 8 is included here but not in the packed size of 6.
    EXPECT_EQ(GetImageSize(layout, false, false, 0), Mem(10));
    auto upload = BuildSymbolUpload(layout, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(upload);
    EXPECT_EQ(GetImageSize(*upload, false, false, 0), Mem(10));
    EXPECT_EQ(GetImageSize(*upload, true, false, 0), Mem(6));

    // A symbol whose offset is unknown makes the laid-out size unknown.
    std::vector<Cfg::Symbol> unknown = {SizedSymbol("a", 4, 0)};
    unknown[0].IndexGroup = 0x402F;
    unknown[0].IndexOffset = 0xFFFFFFFF;
    EXPECT_EQ(GetImageSize(unknown, false, false, 0), MemorySize::Unset());
}

// An object id as index group: its index offsets may be data-area pids.
constexpr std::uint32_t kObject = 0x01010010;

TEST(StoreOffset, FormsOfTheTable) {
    struct Case {
        MemorySize offset;
        std::int32_t area;
        bool attribute, bits;
        std::uint32_t group, index;
        const char* bitOffset;  // expected "BitOffset", or null for none
    };
    // The bit number of Mem(5, 3) is 43, or 0x2B. Within an area, the top byte is 0x80 plus the
    // area for byte offsets and 0xC0 plus the area for bit offsets, leaving 24 bits. 0x1000000
    // does not fit there, so it moves to the property as 0x1000000 * 8 = 134217728 bits. In the
    // last row the bit number exceeds 32 bits, so the index holds whole bytes and the group
    // carries the remaining bit.
    const Case cases[] = {
        {Mem(5, 3), -1, false, false, 0xF031, 43, nullptr},
        {Mem(5, 3), 2, false, false, kObject, 0xC200002B, nullptr},
        {Mem(0x123456), 5, false, false, kObject, 0x85123456, nullptr},
        {Mem(0x1000000), 5, true, false, kObject, 0x85000000, "134217728"},
        {Mem(7), -1, false, false, kObject, 7, nullptr},
        {Mem(1), -1, true, true, kObject, 0, "8"},
        {Mem(0x20000000, 1), -1, false, false, 0xF039, 0x20000000, nullptr},
    };
    for (const Case& c : cases) {
        // The symbol starts with a stale offset and a stale "BitOffset" property. A row that
        // expects no property therefore proves that the old one is removed; left behind, it would
        // change where the symbol is read from.
        Cfg::Symbol symbol = SizedSymbol("s", 4, 99);
        symbol.IndexGroup = kObject;
        symbol.Properties.emplace_back(std::string("BitOffset"), std::string("1"));
        QV_ASSERT_OK(StoreMemoryOffset(symbol, c.offset, c.area, c.attribute, c.bits));
        EXPECT_EQ(symbol.IndexGroup, c.group);
        EXPECT_EQ(symbol.IndexOffset, c.index);
        const auto attribute = FindSymbolProperty(symbol, "BitOffset");
        if (c.bitOffset == nullptr) {
            EXPECT_FALSE(attribute);
        } else {
            ASSERT_TRUE(attribute);
            EXPECT_EQ(*attribute, c.bitOffset);
        }
        // What is stored reads back (relative to the data area when in one).
        EXPECT_EQ(GetSymbolMemoryOffset(symbol), c.offset);
    }
}

TEST(StoreOffset, RefusalsAndDataAreaKept) {
    Cfg::Symbol symbol = SizedSymbol("s", 4, 0x83000010);
    // The index offset 0x83000010 stands for byte 16 in area 3. With kKeepDataArea the caller need
    // not know the area: the 3 is taken from the symbol and only the byte part becomes 0x20.
    QV_ASSERT_OK(StoreMemoryOffset(symbol, Mem(32), kKeepDataArea, true, false));
    EXPECT_EQ(symbol.IndexOffset, 0x83000020u);

    // An area of 64 would set the bit that tells bit offsets from byte offsets, as 0x80 + 0x40 is
    // 0xC0, so the two forms could no longer be told apart.
    Result refused = StoreMemoryOffset(symbol, Mem(16), 64, true, false);
    EXPECT_EQ(refused.Code(), 0x70Bu);
    EXPECT_EQ(refused.Message(), "Failed to create data area pid with byte offset 16 and area 64.");
    // The refusal leaves an index offset of 0, not the earlier 0x83000020. A caller that wants to
    // go on with the old place has to save it first.
    EXPECT_EQ(symbol.IndexOffset, 0u);

    std::vector<std::uint8_t> bytes = EntryBytes(SizedSymbol("s", 4, 0));
    // The entry is a view into the vector, so the vector must neither be resized nor go away while
    // the pointer is in use.
    auto* entry = reinterpret_cast<KpwSymbolEntry*>(bytes.data());
    // The same offset and area succeed for a Cfg::Symbol, which can gain a property. An entry has
    // a fixed byte layout with no room for one, so only offsets that fit in the index can be
    // stored.
    refused = StoreMemoryOffset(entry, Mem(0x1000000), 5, true, false);
    EXPECT_EQ(refused.Message(), "Cannot store bitoffset property.");
    QV_ASSERT_OK(StoreMemoryOffset(entry, Mem(0x10), 5, true, false));
    EXPECT_EQ(SymbolIndexOffset(entry), 0x85000010u);
    // The cast selects the overload for entry interfaces, as a bare nullptr would not say which
    // one is meant.
    EXPECT_EQ(StoreMemoryOffset(static_cast<IQvMeasSymbolEntry*>(nullptr), Mem(0), 0, true, false).Message(),
              "Symbol entry pointer is null.");
    // The shared empty entry is never written.
    QvComRef<IQvMeasSymbolEntry> empty(new SymbolEntryImpl());
    EXPECT_FALSE(StoreMemoryOffset(empty.Get(), Mem(4), -1, false, false).IsOk());
}

TEST(AssignOffsets, BitSymbolsShareBytesUntilTheyWouldCross) {
    std::vector<Cfg::Symbol> symbols = {SizedSymbol("a", 1, 0), SizedSymbol("b", 3, 0, true),
                                        SizedSymbol("c", 4, 0, true)};
    // "a" takes byte 0. The 3 bits of "b" and the 4 bits of "c" together fit into byte 1, so the
    // total is 2 bytes.
    auto total = AssignMemoryOffsets(symbols, 0x4020, -1, 0);
    QV_ASSERT_OK(total);
    EXPECT_EQ(*total, 2u);
    EXPECT_EQ(Offsets(symbols), (std::vector<MemorySize>{Mem(0), Mem(1, 0), Mem(1, 3)}));
    // For bit symbols the position is kept in the property, counted from the start of the image: 1
    // * 8 + 0 = 8 and 1 * 8 + 3 = 11. The index offset then stays 0 and must not be read as the
    // position.
    EXPECT_EQ(*FindSymbolProperty(symbols[1], "BitOffset"), "8");
    EXPECT_EQ(*FindSymbolProperty(symbols[2], "BitOffset"), "11");
    EXPECT_EQ(symbols[1].IndexOffset, 0u);

    // After "b" and "c", one bit of byte 1 is free. Six more would run into byte 2, so "d" starts
    // there instead and the total grows to 3.
    symbols.push_back(SizedSymbol("d", 6, 0, true));
    total = AssignMemoryOffsets(symbols, 0x4020, -1, 0);
    QV_ASSERT_OK(total);
    EXPECT_EQ(*total, 3u);
    EXPECT_EQ(GetSymbolMemoryOffset(symbols[3]), Mem(2, 0));

    std::vector<Cfg::Symbol> area = {SizedSymbol("a", 2, 0), SizedSymbol("b", 4, 0)};
    // Assignment starts at byte 8 of area 3, so "a" lies at 8 and "b" at 10, which gives
    // 0x8300000A. The returned 14 is the end of the last symbol and includes the 8 bytes before
    // the first, so it can serve as the start for a further list.
    total = AssignMemoryOffsets(area, 0x01010010, 3, 8);
    QV_ASSERT_OK(total);
    EXPECT_EQ(*total, 14u);
    EXPECT_EQ(area[1].IndexOffset, 0x8300000Au);
    EXPECT_EQ(area[1].IndexGroup, 0x01010010u);

    std::vector<Cfg::Symbol> tooFar = {SizedSymbol("a", 2, 0), SizedSymbol("b", 4, 0)};
    // The first symbol already reaches 2 to the power of 32. The call fails instead of letting the
    // offset wrap around to the beginning.
    EXPECT_EQ(AssignMemoryOffsets(tooFar, 0x4020, -1, 0xFFFFFFFE).Code(), 0x8005u);
    EXPECT_EQ(*AssignMemoryOffsets(tooFar = {}, 0x4020, -1, 0), 0u);
}

TEST(DynamicSymbols, DetectReplaceAndDereference) {
    // A size of 0xFFFFFFFF marks a symbol whose real size is not known yet.
    Cfg::Symbol dynamic = SizedSymbol("d", 0xFFFFFFFF, 16);
    EXPECT_FALSE(*IsDynamicSymbol(SizedSymbol("s", 4, 0)));
    EXPECT_TRUE(*IsDynamicSymbol(dynamic));
    // Bit 13 is byte 1, bit 5. A dynamic symbol must begin on a whole byte, so the answer is an
    // error and not just false.
    dynamic.Properties.emplace_back(std::string("BitOffset"), std::string("13"));
    auto misplaced = IsDynamicSymbol(dynamic);
    EXPECT_EQ(misplaced.Code(), 0x703u);
    EXPECT_NE(misplaced.GetResult().Message().find("1+b5(Name: d, iGrp: 16416"), std::string::npos)
        << misplaced.GetResult().Message();
    EXPECT_FALSE(*IsDynamicSymbol(static_cast<IQvMeasSymbolEntry*>(nullptr)));

    int checks = 0;
    std::vector<Cfg::Symbol> list = {SizedSymbol("a", 4, 0), SizedSymbol("b", 0xFFFFFFFF, 4)};
    // Without a replace function there is nothing to do, so the call succeeds at once and does not
    // even run the check, although "b" is dynamic.
    QV_EXPECT_OK(ReplaceDynamicSymbols(list, ReplaceSymbolFn(), [&](Cfg::Symbol&) -> ResultOr<bool> {
        ++checks;
        return true;
    }));
    EXPECT_EQ(checks, 0);
    int replaced = 0;
    // The function changes the symbol in place. Of the two symbols only "b" has the unknown size,
    // so it runs once.
    QV_ASSERT_OK(ReplaceDynamicSymbols(list, [&](Cfg::Symbol& s) {
        ++replaced;
        s.Size = 8;
        return Result();
    }));
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(list[1].Size, 8u);
    // "b" received a size above, so "a" is now the one dynamic symbol in the list. The failure
    // keeps the code of the function and puts the symbol's name in front of the message.
    list[0].Size = 0xFFFFFFFF;
    Result failed =
        ReplaceDynamicSymbols(list, [](Cfg::Symbol&) { return Result::FromCodeText(0x70E, "nope", QV_HERE); });
    EXPECT_EQ(failed.Code(), 0x70Eu);
    EXPECT_EQ(failed.Message().rfind("Failed to replace dynamic symbol (Name: a", 0), 0u) << failed.Message();

    // Dereferencing finds the target through the registered types, so the pointer type has to be
    // known before the symbol is resolved.
    QV_ASSERT_OK(RegisterType(MakePointerType("INT")));
    Cfg::Symbol pointer = SizedSymbol("p", 8, 0);
    pointer.TypeName = "POINTER TO INT";
    QV_ASSERT_OK(DereferenceSymbol(pointer, nullptr));
    // The symbol itself is rewritten to describe the target: its name gains "^", and its size
    // falls from the 8 bytes of the pointer to the 2 of INT.
    EXPECT_EQ(pointer.Name, "p^");
    EXPECT_EQ(pointer.TypeName, "INT");
    EXPECT_EQ(pointer.Size, 2u);
    EXPECT_EQ(pointer.TypeId, TypeId::INT);

    Cfg::Type referenceType;
    referenceType.Name = "REFERENCE TO LREAL";
    referenceType.Id = TypeId::OBJECT;
    referenceType.Size = 8;
    referenceType.Flags = 0x4;
    referenceType.BaseTypeName = "LREAL";
    QV_ASSERT_OK(RegisterType(referenceType));
    Cfg::Symbol reference = SizedSymbol("r", 8, 0);
    reference.TypeName = "REFERENCE TO LREAL";
    reference.Flags |= SymbolFlags::Reference;
    QvComRef<IQvMeasSymbolEntry> referenceEntry = CreateSymbolEntry(reference);
    // The overload for entries hands back a new entry and leaves the given one alone. A reference
    // is used under its own name, so unlike a pointer it gets no "^".
    auto dereferenced = DereferenceSymbol(referenceEntry.Get(), nullptr);
    QV_ASSERT_OK(dereferenced) << dereferenced.GetResult().ToString();
    EXPECT_EQ(SymbolEntryNameString(dereferenced->Get()), "r");
    EXPECT_EQ(SymbolEntryTypeNameString(dereferenced->Get()), "LREAL");
    EXPECT_EQ(SymbolByteSize(dereferenced->Get()), 8u);

    Cfg::Symbol notIndirect = SizedSymbol("i", 2, 0);
    notIndirect.TypeName = "INT";
    EXPECT_EQ(DereferenceSymbol(notIndirect, nullptr).Code(), 0x70Eu);
    Cfg::Symbol lost = SizedSymbol("q", 8, 0);
    lost.TypeName = "POINTER TO NoSuchType_Deref";
    // The pointer type was never registered. The lookup fails before anything is written, so the
    // caller can still use the symbol as it was.
    Result notFound = DereferenceSymbol(lost, nullptr);
    EXPECT_EQ(notFound.Code(), 0x70Cu);
    EXPECT_NE(notFound.Message().find("POINTER TO NoSuchType_Deref"), std::string::npos);
    EXPECT_EQ(lost.Name, "q");  // unchanged
}

TEST(DynamicSymbols, AnalyticsSlots) {
    Cfg::Symbol slot = SizedSymbol("v", 8, 16);
    slot.TypeName = "POINTER TO STRING";
    slot.Properties.emplace_back(std::string("AnalyticsDynamicSize"), std::string());
    MemorySize offset;
    // The last argument selects the pointer width: true asks for 8 bytes and false for 4. That is
    // why the same slot passes here and is refused below with "8+b0 != 4".
    EXPECT_TRUE(*IsAnalyticsDynamicSymbol(slot, offset, true));
    EXPECT_EQ(offset, Mem(16));
    auto narrow = IsAnalyticsDynamicSymbol(slot, offset, false);
    EXPECT_EQ(narrow.Code(), 0x70Eu);
    EXPECT_EQ(narrow.GetResult().Message(), "Invalid size: 8+b0 != 4.");
    slot.Size = 0xFFFFFFFF;
    EXPECT_EQ(IsAnalyticsDynamicSymbol(slot, offset, true).GetResult().Message(), "Invalid size 4294967295+b0.");
    const std::vector<std::uint8_t> bytes = EntryBytes(slot);
    // The overload for raw entries refuses the unknown size as well, with 0x705.
    EXPECT_EQ(IsAnalyticsDynamicSymbol(AsEntry(bytes), offset, true).Code(), 0x705u);
    offset = Mem(99);
    EXPECT_FALSE(*IsAnalyticsDynamicSymbol(SizedSymbol("x", 8, 0), offset, true));
    EXPECT_EQ(offset, Mem(99));  // untouched
}

TEST(MemoryRegions, FixAppendMoveAndCheck) {
    std::vector<Cfg::Symbol> fix = {SizedSymbol("a", 10, 0), SizedSymbol("b", 2, 2), SizedSymbol("c", 3, 5)};
    // Each symbol that begins before the end of its predecessor is moved to that end. "b" goes to
    // 10, which makes its own end 12, and so "c" at 5 has to follow to 12.
    QV_ASSERT_OK(FixMemoryOffsets(fix));
    EXPECT_EQ(Offsets(fix), (std::vector<MemorySize>{Mem(0), Mem(10), Mem(12)}));

    std::vector<Cfg::Symbol> append = {SizedSymbol("a", 4, 0), SizedSymbol("b", 4, 2), SizedSymbol("c", 4, 8)};
    QV_ASSERT_OK(AppendOverlappingSymbols(append));
    EXPECT_EQ(Offsets(append), (std::vector<MemorySize>{Mem(0), Mem(12), Mem(8)}));

    std::vector<Cfg::Symbol> move = {SizedSymbol("a", 4, 0), SizedSymbol("b", 2, 2), SizedSymbol("c", 4, 8)};
    // Here gaps are used first. The free bytes from 4 to 8 hold the 2 bytes of "b".
    QV_ASSERT_OK(MoveOverlappingSymbols(move));
    EXPECT_EQ(Offsets(move), (std::vector<MemorySize>{Mem(0), Mem(4), Mem(8)}));
    // With 5 bytes, "b" is too large for the gap of 4 and goes to the end at 12.
    move = {SizedSymbol("a", 4, 0), SizedSymbol("b", 5, 2), SizedSymbol("c", 4, 8)};
    QV_ASSERT_OK(MoveOverlappingSymbols(move));
    EXPECT_EQ(Offsets(move)[1], Mem(12));

    // "d" begins inside "a", but its extent is unknown, so there is no basis for deciding how far
    // to move it or what it overlaps.
    std::vector<Cfg::Symbol> dynamic = {SizedSymbol("a", 4, 0), SizedSymbol("d", 0xFFFFFFFF, 1)};
    QV_ASSERT_OK(AppendOverlappingSymbols(dynamic));
    EXPECT_EQ(dynamic[1].IndexOffset, 1u);  // never moved

    // Regions that merely touch are no overlap: the end of "a" at 4 is the first byte of "b".
    QV_EXPECT_OK(CheckOverlaps({SizedSymbol("a", 4, 0), SizedSymbol("b", 4, 4)}));
    Result overlap = CheckOverlaps({SizedSymbol("a", 4, 0), SizedSymbol("b", 4, 2)});
    EXPECT_EQ(overlap.Code(), 0x70Eu);
    // The second number in the brackets is the size, not the end: "b" at 2 with 4 bytes is shown
    // as [2+b0,4+b0].
    EXPECT_EQ(overlap.Message(),
              "Symbols memory regions [2+b0,4+b0](Name: b, iGrp: 16416, iOffs: 2) and "
              "[0+b0,4+b0](Name: a, iGrp: 16416, iOffs: 0) overlap.");
    // A region of unknown size between two overlapping ones does not hide them.
    EXPECT_FALSE(
        CheckOverlaps({SizedSymbol("a", 8, 0), SizedSymbol("d", 0xFFFFFFFF, 2), SizedSymbol("b", 4, 4)}).IsOk());
}

TEST(SymbolMappings, MappingsNamesAndMerge) {
    std::vector<Cfg::Symbol> symbols = {SizedSymbol("a", 4, 0x83000010), SizedSymbol("bc", 3, 0, true)};
    // The data area in the index offset is recognised only when the group is an object id, so
    // without this line the mapping would not show area 3.
    symbols[0].IndexGroup = kObject;
    symbols[1].Properties.emplace_back(std::string("BitOffset"), std::string("13"));
    const std::string names = MakeSymbolNameList(symbols);
    // Each name ends with a null and one more null closes the list. The explicit length of 6 is
    // needed because the string would otherwise end at the first null.
    EXPECT_EQ(names, std::string("a\0bc\0\0", 6));
    const std::vector<SymbolMapping> mappings = MakeSymbolMappings(symbols, true);
    ASSERT_EQ(mappings.size(), 2u);
    // The area is split off, and the rest is given in bits: byte 16 becomes 128 and 4 bytes become
    // 32. The bit symbol keeps its 13 and 3 unscaled.
    EXPECT_EQ(mappings[0].area, 3u);
    EXPECT_EQ(mappings[0].bitOffset, 128u);
    EXPECT_EQ(mappings[0].bitSize, 32u);
    EXPECT_EQ(mappings[1].bitOffset, 13u);
    EXPECT_EQ(mappings[1].bitSize, 3u);
    // A mapping refers to its name by position in the name list: "a" and its null take two bytes,
    // so "bc" begins at 2. Mappings and list must therefore come from the same symbols in the same
    // order.
    EXPECT_EQ(MappingNameOffset(mappings[1]), 2u);
    EXPECT_TRUE(HasMappingMark(mappings[1]));

    auto upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(upload);
    const std::vector<SymbolMapping64> fromUpload = MakeSymbolMappings64(*upload, false);
    ASSERT_EQ(fromUpload.size(), 2u);
    EXPECT_EQ(fromUpload[1].bitOffset, 13u);
    EXPECT_FALSE(HasMappingMark(fromUpload[1]));
    EXPECT_EQ(MakeSymbolNameList(*upload), names);
    // An empty list gives no bytes at all, not even the closing null.
    EXPECT_TRUE(MakeSymbolNameList(std::vector<Cfg::Symbol>{}).empty());

    std::vector<Cfg::Symbol> target = {SizedSymbol("a", 1, 0), SizedSymbol("b", 1, 1)};
    std::vector<SymbolMapping64> merged = MakeSymbolMappings64(target, true);
    std::string list = MakeSymbolNameList(target);
    std::vector<Cfg::Symbol> source = {SizedSymbol("a", 1, 0), SizedSymbol("c", 1, 2), SizedSymbol("c", 1, 3)};
    SetIgnore(source[0]);
    // Symbols are matched by name. "a" is already there, the first "c" is appended, and the second
    // "c" then finds the first. The mappings and the name list are extended in step, so all three
    // stay consistent.
    QV_ASSERT_OK(MergeSymbols(target, merged, list, source));
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[2].Name, "c");
    EXPECT_EQ(list, std::string("a\0b\0c\0\0", 7));
    ASSERT_EQ(merged.size(), 3u);
    // The new name takes the place of the closing null: "a" and "b" with their nulls fill four
    // bytes, so "c" begins at 4, and the list is closed again behind it.
    EXPECT_EQ(MappingNameOffset(merged[2]), 4u);
    EXPECT_TRUE(HasMappingMark(merged[2]));
    // The match on "a" adds no symbol, yet its ignore mark is carried over to the target.
    EXPECT_TRUE(IsSymbolIgnored(target[0]));

    std::vector<Cfg::Symbol> empty;
    // An empty target takes over the source as it is, with both symbols named "c", which makes 3
    // and not 2. The mappings left from the earlier merge are not added to: that would give 6.
    QV_ASSERT_OK(MergeSymbols(empty, merged, list, source));
    EXPECT_EQ(empty.size(), 3u);
    EXPECT_EQ(merged.size(), 3u);
    QV_ASSERT_OK(MergeSymbols(target, target));  // a list merged into itself
    EXPECT_EQ(target.size(), 3u);
}

}  // namespace
}  // namespace QvMeasSrv
