// Symbol classifications, data-area pids, attribute setters and the
// ready-made symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/com_interfaces.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_lookup.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/testing/test_support.h"
#include "symbol_test_support.h"

namespace QvMeasSrv {
namespace {

using Testing::AsEntry;
using Testing::EntryBytes;

Cfg::Symbol Typed(const std::string& typeName, std::uint32_t group = 0x4020, std::uint32_t offset = 0,
                  std::uint32_t size = 4) {
    Cfg::Symbol symbol;
    symbol.Name = "s";
    symbol.TypeName = typeName;
    symbol.IndexGroup = group;
    symbol.IndexOffset = offset;
    symbol.Size = size;
    return symbol;
}

Cfg::Symbol With(Cfg::Symbol symbol, const char* name, const char* value) {
    SetSymbolAttribute(symbol, Cfg::Property(std::string(name), std::string(value)));
    return symbol;
}

// Each classification of a record agrees with that of its raw entry and of
// an entry object.
template <class Fn>
void ExpectAllForms(const Cfg::Symbol& symbol, Fn fn) {
    const std::vector<std::uint8_t> bytes = EntryBytes(symbol);
    QvComRef<IQvMeasSymbolEntry> object = CreateSymbolEntry(symbol);
    EXPECT_EQ(fn(symbol), fn(AsEntry(bytes))) << symbol.TypeName;
    EXPECT_EQ(fn(symbol), fn(object.Get())) << symbol.TypeName;
}

TEST(SymbolClassification, ImagesFormatsAndPointers) {
    const Cfg::Symbol tiff = Typed("MyTiffImageType");
    EXPECT_TRUE(IsImageSymbol(tiff));
    EXPECT_TRUE(IsTiffImageSymbol(tiff));
    EXPECT_EQ(DetermineDataFormat(tiff), DataFormat::Tiff);
    EXPECT_EQ(DetermineDataAccess(tiff), DataAccess::Image);

    const Cfg::Symbol image = Typed("IQvVnImageEx", 0x4020);
    EXPECT_TRUE(IsImageSymbol(image));
    EXPECT_EQ(DetermineDataAccess(image), DataAccess::Extern);  // whole names only
    EXPECT_EQ(DetermineDataAccess(Typed("IQvVnImage")), DataAccess::Image);
    EXPECT_EQ(DetermineDataFormat(With(Typed("X"), "Category", "QvVisionImageBmp")), DataFormat::Bitmap);
    EXPECT_EQ(DetermineDataFormat(With(Typed("MyTiffImageType"), "DataFormat", "nonsense")), DataFormat::Unknown);

    EXPECT_TRUE(IsPointerSymbol(Typed("POINTER TO INT")));
    EXPECT_FALSE(IsPointerSymbol(Typed("ARRAY [0..1] OF POINTER TO INT")));
    EXPECT_TRUE(HasPointerText(Typed("ARRAY [0..1] OF POINTER TO INT")));
    Cfg::Symbol reference = Typed("INT");
    reference.Flags |= SymbolFlags::Reference;
    EXPECT_TRUE(IsReferenceSymbol(reference));
    EXPECT_TRUE(IsDynamicSizeSymbol(Typed("STRING", 0x4020, 0, 0xFFFFFFFF)));

    for (const Cfg::Symbol& symbol : {tiff, image, Typed("POINTER TO INT"), reference,
                                      Typed("STRING", 0x4020, 0, 0xFFFFFFFF), With(Typed("X"), "Disable", "")}) {
        ExpectAllForms(symbol, [](auto s) { return IsImageSymbol(s); });
        ExpectAllForms(symbol, [](auto s) { return IsPointerSymbol(s); });
        ExpectAllForms(symbol, [](auto s) { return IsReferenceSymbol(s); });
        ExpectAllForms(symbol, [](auto s) { return IsDynamicSizeSymbol(s); });
        ExpectAllForms(symbol, [](auto s) { return IsSymbolDisabled(s); });
        ExpectAllForms(symbol, [](auto s) { return DetermineDataFormat(s); });
        ExpectAllForms(symbol, [](auto s) { return DetermineDataAccess(s); });
        ExpectAllForms(symbol, [](auto s) { return DetermineDataSource(s); });
    }
    EXPECT_FALSE(IsImageSymbol(static_cast<const KpwSymbolEntry*>(nullptr)));
    EXPECT_EQ(DetermineDataSource(static_cast<IQvMeasSymbolEntry*>(nullptr)), DataSource::Unknown);
}

TEST(SymbolClassification, AccessAndSource) {
    EXPECT_EQ(DetermineDataAccess(With(With(Typed("INT"), "InitValue", "AAA="), "DataAccess", "Handle")),
              DataAccess::Handle);
    EXPECT_EQ(DetermineDataAccess(With(Typed("INT"), "InitValue", "AAA=")), DataAccess::Constant);
    EXPECT_EQ(DetermineDataSource(With(Typed("INT"), "InitValue", "AAA=")), DataSource::Pod);

    EXPECT_TRUE(IsBufferSymbol(With(Typed("X"), "DataSource", "Buffer")));
    EXPECT_FALSE(IsBufferSymbol(With(Typed("X"), "DataSource", "buffer")));
    EXPECT_EQ(DetermineDataSource(With(Typed("X"), "DataSource", "buffer")), DataSource::Unknown);
    EXPECT_EQ(DetermineDataSource(With(Typed("X"), "DataSource", "3")), DataSource::Buffer);
    EXPECT_FALSE(IsBufferSymbol(With(Typed("X"), "DataSource", "3")));

    EXPECT_EQ(DetermineDataSource(Typed("INT", 0x4020)), DataSource::Buffer);
    EXPECT_EQ(DetermineDataSource(Typed("INT", 0x01010010)), DataSource::Pod);
    EXPECT_EQ(DetermineDataSource(Typed("INT", 0xF005)), DataSource::Pod);
    EXPECT_EQ(DetermineDataAccess(Typed("INT", 0xF005)), DataAccess::Handle);
    EXPECT_EQ(DetermineDataAccess(Typed("INT", 0x01010010, 0x83000000)), DataAccess::DataPtr);
    EXPECT_EQ(DetermineDataAccess(Typed("INT", 0x01010010, 0x10)), DataAccess::Parameter);

    const Cfg::Symbol flexString = Typed("STRING", 0x01010010, 0x83000000, 0xFFFFFFFF);
    EXPECT_EQ(DetermineDataSource(flexString), DataSource::FlexString);
    EXPECT_EQ(DetermineDataSource(Typed("WSTRING", 0x01010010, 0x83000000, 0xFFFFFFFF)), DataSource::FlexWString);
    EXPECT_EQ(DetermineDataSource(Typed("ARRAY OF INT", 0x01010010, 0x83000000, 0xFFFFFFFF)), DataSource::FlexArray);
    EXPECT_EQ(DetermineDataSource(Typed("STRING", 0x4020, 0, 0xFFFFFFFF)), DataSource::Buffer);
}

// An object server that knows one object, whose data area 3 is a buffer.
class FakeServer final : public IQvComObjectServer {
  public:
    class Object final : public IQvDataAreaInfo {
      public:
        std::uint32_t QvAddRef() override { return ++refs; }
        std::int32_t QvQueryInterface(const InterfaceId&, void**) override { return -1; }
        std::uint32_t QvRelease() override { return --refs; }
        std::int32_t GetDataAreaFlags(std::uint32_t area, std::uint32_t* flags) override {
            *flags = area == 3 ? 0x10 : 0;
            return 0;
        }
        std::uint32_t refs = 0;
    };

    std::uint32_t QvAddRef() override { return 2; }
    std::int32_t QvQueryInterface(const InterfaceId&, void**) override { return -1; }
    std::uint32_t QvRelease() override { return 1; }
    std::int32_t Reserved3() override { return -1; }
    std::int32_t Reserved4() override { return -1; }
    std::int32_t Reserved5() override { return -1; }
    std::int32_t AddObject(std::uint32_t, IQvUnknown*) override { return -1; }
    std::int32_t CreateObject(const GUID&, const GUID&, void**) override { return -1; }
    std::int32_t Reserved8() override { return -1; }
    std::int32_t Reserved9() override { return -1; }
    std::int32_t QueryObjectInterface(std::uint32_t id, const GUID&, void** out) override {
        ++lookups;
        if (id != 0x01010010)
            return static_cast<std::int32_t>(0x9811071Au);
        object.QvAddRef();
        *out = static_cast<IQvDataAreaInfo*>(&object);
        return 0;
    }
    std::int32_t Reserved11() override { return -1; }
    std::int32_t Reserved12() override { return -1; }
    std::int32_t Reserved13() override { return -1; }
    std::int32_t RemoveObject(std::uint32_t) override { return -1; }
    std::int32_t TracePrintf(std::uint32_t, const char*, ...) override { return -1; }
    std::int32_t Reserved16() override { return -1; }
    std::int32_t Reserved17() override { return -1; }
    std::int32_t Reserved18() override { return -1; }

    Object object;
    int lookups = 0;
};

TEST(SymbolClassification, ObjectServerQuestions) {
    FakeServer server;
    const Cfg::Symbol flexString = Typed("STRING", 0x01010010, 0x83000000, 0xFFFFFFFF);
    EXPECT_EQ(DetermineDataSource(flexString, &server), DataSource::Buffer);  // area 3 is a buffer
    EXPECT_EQ(DetermineDataSource(Typed("STRING", 0x01010010, 0x84000000, 0xFFFFFFFF), &server),
              DataSource::FlexString);
    Cfg::Symbol handle = Typed("INT", 0x01010010, 0x10);
    handle.Name = "fb#Method";
    EXPECT_EQ(DetermineDataAccess(handle, &server), DataAccess::Handle);
    handle.Name = "plain.path";
    EXPECT_EQ(DetermineDataAccess(handle, &server), DataAccess::Parameter);
    EXPECT_EQ(server.object.refs, 0u);  // every interface obtained was released
}

TEST(DataAreaPids, ChangesKeepTheFlagBits) {
    std::uint32_t pid = 0xC0000000;
    QV_ASSERT_OK(SetDataAreaPid(5, 0x123456, pid));
    EXPECT_EQ(pid, 0xC5123456u);
    QV_ASSERT_OK(SetDataAreaNumber(0x41, pid));  // low six bits
    EXPECT_EQ(pid, 0xC1123456u);
    std::uint32_t plain = 0x10;
    Result refused = SetDataAreaPid(5, 1, plain);
    EXPECT_EQ(refused.Code(), 0x70Bu);
    EXPECT_EQ(refused.Message(), "Not a data area pid.");
    EXPECT_EQ(plain, 0x10u);

    EXPECT_EQ(SymbolByteOffset(0x40000010u), 2u);
    EXPECT_EQ(SymbolByteOffset(0x00000010u), 16u);
    EXPECT_EQ(SymbolByteOffset(0x85000010u), 16u);
}

TEST(ReadyMadeSymbols, ConstantsBuffersAndSetters) {
    const std::uint32_t four = 0x01020304;
    Cfg::Symbol constant = MakeConstantSymbol("c", TypeId::DINT, &four, 4);
    EXPECT_EQ(constant.Flags, 0x20u);
    EXPECT_EQ(constant.IndexGroup, 0u);
    ASSERT_EQ(constant.Properties.size(), 1u);
    EXPECT_EQ(constant.Properties[0].Name, "InitValue");
    EXPECT_EQ(constant.Properties[0].Value, "BAMCAQ==");
    std::string_view initValue;
    EXPECT_TRUE(GetConstantInitValue(constant, &initValue));
    EXPECT_EQ(initValue, "BAMCAQ==");
    EXPECT_EQ(MakeConstantSymbol("c", TypeId::SINT, "abc", 3).Properties[0].Value, "YWJj");

    Cfg::Symbol notReadOnly = With(Typed("INT"), "InitValue", "AAA=");
    initValue = "untouched";
    EXPECT_FALSE(GetConstantInitValue(notReadOnly, &initValue));
    EXPECT_EQ(initValue, "untouched");
    EXPECT_TRUE(GetConstantInitValue(With(notReadOnly, "ReadOnly", "")));

    const Cfg::Symbol buffer = MakeBufferSymbol(0x80000010);
    EXPECT_EQ(buffer.Name, "Raw");
    EXPECT_EQ(buffer.TypeName, "IQvMeasBuffer");
    EXPECT_EQ(buffer.Size, 8u);
    EXPECT_TRUE(IsBufferSymbol(buffer));

    Cfg::Symbol symbol = Typed("INT");
    SetDataAccessObjInd(symbol, 0);
    EXPECT_EQ(*FindSymbolProperty(symbol, "DataAccess"), "ObjInd");
    EXPECT_FALSE(FindSymbolProperty(symbol, "ObjectId"));
    SetDataAccessWatchSrc(symbol, 77);
    EXPECT_EQ(*FindSymbolProperty(symbol, "DataAccess"), "WatchSrc");  // overwritten in place
    EXPECT_EQ(*FindSymbolProperty(symbol, "ObjectId"), "77");
    EXPECT_EQ(symbol.Properties.size(), 2u);
    SetIgnore(symbol);
    EXPECT_TRUE(IsSymbolIgnored(symbol));
    ClearSymbol(symbol);
    EXPECT_EQ(symbol, Cfg::Symbol());

    Cfg::Symbol dotted = Typed("INT");
    dotted.Name = "A.B.c";
    const SymbolViewRecord view = SymbolView(dotted, true);
    EXPECT_EQ(std::string(view.name, view.nameLength), ".c");
    EXPECT_EQ(SymbolView(dotted, false).nameLength, 5u);
}

TEST(SymbolPathText, PlainPaths) {
    EXPECT_TRUE(IsPlainSymbolPath("MAIN.x[1]", 9));
    EXPECT_FALSE(IsPlainSymbolPath("p^", 2));
    EXPECT_TRUE(IsPlainSymbolPath("p^", 2, 4));
    EXPECT_FALSE(IsPlainSymbolPath("fb#m()", 6, 1));
    EXPECT_TRUE(IsPlainSymbolPath("fb#m()", 6, 2));
    EXPECT_FALSE(IsPlainSymbolPath("", 0));
}

}  // namespace
}  // namespace QvMeasSrv
