// Building uploads, reading them back (also from files and directories and
// from symbol information), query symbols of feature uploads, and hostile
// uploads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "measlib/foundation/md5.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/symbol_info.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/upload_builder.h"
#include "measlib/model/upload_records.h"
#include "measlib/model/upload_sources.h"
#include "measlib/testing/test_support.h"
#include "symbol_test_support.h"

namespace QvMeasSrv {
namespace {
namespace upload_test {

using Testing::ScalarSymbol;

std::vector<std::uint8_t> BytesOf(const QvKpw::SymbolAndTypeUpload& upload) {
    return std::vector<std::uint8_t>(upload.Data(), upload.Data() + upload.TotalLength());
}

std::vector<std::string> TypeNames(const QvKpw::SymbolAndTypeUpload& upload) {
    std::vector<std::string> names;
    UploadAreaWalker walker(upload.DatatypeArea());
    while (const std::uint8_t* raw = walker.Next())
        names.push_back(DatatypeEntryNameString(reinterpret_cast<const KpwDatatypeEntry*>(raw)));
    return names;
}

Cfg::MemberInfo Member(const std::string& name, const std::string& type, std::uint32_t size, std::uint32_t offset) {
    Cfg::MemberInfo member;
    member.Name = name;
    member.TypeName = type;
    member.Size = size;
    member.Offset = offset;
    return member;
}

// A directory of its own below the system's temporary directory.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/qv_upload_test_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

  private:
    std::string path_;
};

TEST(UploadBuilder, EmptyUploadCarriesTheDigestOfNothing) {
    auto upload = BuildSymbolUpload(std::vector<Cfg::Symbol>{}, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(upload);
    ASSERT_EQ(upload->TotalLength(), 64u);
    const QvKpw::UploadHeader* header = upload->Header();
    EXPECT_EQ(header->symbolCount, 0u);
    EXPECT_EQ(header->headerSize, 64);
    EXPECT_EQ(header->headerFlags, 0x1E);
    EXPECT_EQ(header->codePage, 65001u);
    const Md5::Digest empty = Md5::Of(nullptr, 0);
    EXPECT_EQ(std::memcmp(header->digest, empty.data(), 16), 0);

    auto types = BuildTypeUpload({});
    QV_ASSERT_OK(types);
    const std::uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(types->Header()->digest, zero, 16), 0);  // no digest for no types
}

TEST(UploadBuilder, RoundTripAndDeterminism) {
    std::vector<Cfg::Symbol> symbols = {ScalarSymbol("a", TypeId::INT, 0), ScalarSymbol("b", TypeId::LREAL, 8)};
    symbols[1].Properties.emplace_back(std::string("Unit"), std::string("V"));
    Cfg::Type type;
    MakeBasicType(type, "DINT");
    auto first = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{type});
    auto second = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{type});
    ASSERT_TRUE(first.IsOk() && second.IsOk());
    EXPECT_EQ(BytesOf(*first), BytesOf(*second));
    EXPECT_EQ(first->Header()->symbolCount, 2u);
    EXPECT_EQ(first->Header()->datatypeCount, 1u);
    const Md5::Digest digest = Md5::Of(first->Data() + 64, first->TotalLength() - 64);
    EXPECT_EQ(std::memcmp(first->Header()->digest, digest.data(), 16), 0);

    std::vector<Cfg::Symbol> read = {ScalarSymbol("stale", TypeId::INT, 0)};
    QV_ASSERT_OK(UploadToSymbols(*first, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].Name, "b");
    EXPECT_EQ(read[1].Properties, symbols[1].Properties);

    auto empty = BuildSymbolUpload(std::vector<Cfg::Symbol>{}, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(UploadToSymbols(*empty, read));
    EXPECT_TRUE(read.empty());

    std::vector<Cfg::Symbol> bad = {ScalarSymbol("x", TypeId::INT, 0)};
    bad[0].Properties.emplace_back(std::string(300, 'n'), std::string());
    EXPECT_EQ(BuildSymbolUpload(bad, std::vector<Cfg::Type>{}).Code(), 0x705u);
}

TEST(UploadBuilder, ResolverCollectsEveryTypeOnceInNameOrder) {
    Cfg::Type inner;
    inner.Name = "UploadTest_Inner";
    inner.Id = TypeId::OBJECT;
    inner.Size = 4;
    inner.MemberInfos.push_back(Member("v", "DINT", 4, 0));
    Cfg::Type outer;
    outer.Name = "UploadTest_Outer";
    outer.Id = TypeId::OBJECT;
    outer.Size = 6;
    outer.MemberInfos.push_back(Member("i", "UploadTest_Inner", 4, 0));
    outer.MemberInfos.push_back(Member("w", "INT", 2, 4));
    Cfg::MethodInfo method(TypeId::LREAL);
    method.SetName("Scale");
    method.AddParam(TypeId::UDINT, "factor");
    outer.MethodInfos.push_back(method);
    QV_ASSERT_OK(RegisterType(inner));
    QV_ASSERT_OK(RegisterType(outer));

    Cfg::Symbol s1 = ScalarSymbol("s1", TypeId::INT, 0);
    s1.TypeName = "UploadTest_Outer";
    Cfg::Symbol s2 = s1;
    s2.Name = "s2";
    Cfg::Symbol lost = ScalarSymbol("lost", TypeId::INT, 0);
    lost.TypeName = "UploadTest_Unknown";
    auto upload = BuildSymbolUpload(std::vector<Cfg::Symbol>{s1, s2, lost}, static_cast<ITypeResolver*>(nullptr));
    QV_ASSERT_OK(upload) << upload.GetResult().ToString();
    EXPECT_EQ(upload->Header()->symbolCount, 3u);  // the symbol of an unknown type is kept
    EXPECT_EQ(TypeNames(*upload),
              (std::vector<std::string>{"DINT", "INT", "LREAL", "UDINT", "UploadTest_Inner", "UploadTest_Outer"}));

    // Symbol entry objects: the same types.
    std::vector<QvComRef<IQvMeasSymbolEntry>> objects;
    UploadAreaWalker walker(upload->SymbolArea());
    while (const std::uint8_t* raw = walker.Next())
        objects.push_back(CreateSymbolEntry(reinterpret_cast<const KpwSymbolEntry*>(raw)));
    auto fromObjects = BuildSymbolUpload(objects, nullptr);
    QV_ASSERT_OK(fromObjects);
    EXPECT_EQ(BytesOf(*fromObjects), BytesOf(*upload));
}

TEST(UploadBuilder, MarkAndPatchInPlace) {
    std::vector<Cfg::Symbol> symbols = {ScalarSymbol("a", TypeId::INT, 4), ScalarSymbol("b", TypeId::INT, 8)};
    symbols[0].IndexGroup = 0;
    symbols[1].IndexGroup = 0x200000;
    auto upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
    std::vector<std::uint8_t> bytes = BytesOf(*upload);
    auto marked = MarkUploadSymbols(bytes.data(), bytes.size(), true);
    QV_ASSERT_OK(marked);
    EXPECT_EQ(*marked, 2u);
    QvKpw::SymbolAndTypeUpload view;
    ASSERT_TRUE(view.Assign(bytes.data(), bytes.size(), true));
    std::vector<Cfg::Symbol> read;
    QV_ASSERT_OK(UploadToSymbols(view, read));
    EXPECT_EQ(read[0].IndexGroup, 0x100000u);
    EXPECT_EQ(read[0].IndexOffset, 0x80000004u);
    EXPECT_EQ(read[1].IndexOffset, 0x80000008u);
    EXPECT_EQ(MarkUploadSymbols(nullptr, 0, false).Code(), 0x70Bu);
    EXPECT_FALSE(MarkUploadSymbols(bytes.data(), 63, false).IsOk());

    // Comments and attributes do not change the patched digest.
    std::vector<Cfg::Symbol> commented = symbols;
    commented[0].Comment = "note";
    commented[0].Properties.emplace_back(std::string("Unit"), std::string("mm"));
    auto other = BuildSymbolUpload(commented, std::vector<Cfg::Type>{});
    std::vector<std::uint8_t> a = BytesOf(*upload);
    std::vector<std::uint8_t> b = BytesOf(*other);
    EXPECT_NE(std::memcmp(a.data() + 48, b.data() + 48, 16), 0);
    QV_ASSERT_OK(PatchUploadDigest(a.data(), a.size(), false));
    QV_ASSERT_OK(PatchUploadDigest(b.data(), b.size(), false));
    EXPECT_EQ(std::memcmp(a.data() + 48, b.data() + 48, 16), 0);
}

TEST(UploadFiles, ReadAndRefuse) {
    TempDir dir;
    auto upload =
        BuildSymbolUpload(std::vector<Cfg::Symbol>{ScalarSymbol("a", TypeId::INT, 0)}, std::vector<Cfg::Type>{});
    std::vector<std::uint8_t> bytes = BytesOf(*upload);
    std::vector<std::uint8_t> trailing = bytes;
    trailing.push_back(0xAB);
    auto read = ReadSymbolUploadFile(dir.Write("good.qsx", trailing));
    QV_ASSERT_OK(read);
    EXPECT_EQ(BytesOf(*read), bytes);  // bytes behind the upload are ignored

    EXPECT_EQ(ReadSymbolUploadFile(dir.Write("short.qsx", std::vector<std::uint8_t>(63))).Code(), 0x706u);
    const QvKpw::SymbolAndTypeUpload fresh64 = QvKpw::SymbolAndTypeUpload::Create();
    auto headerOnly = ReadSymbolUploadFile(dir.Write("empty.qsx", BytesOf(fresh64)));
    QV_ASSERT_OK(headerOnly);
    EXPECT_FALSE(headerOnly->HasData());
    std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 1);
    Result refused = ReadSymbolUploadFile(dir.Write("cut.qsx", truncated)).GetResult();
    EXPECT_EQ(refused.Code(), 0x706u);
    EXPECT_EQ(refused.Message(), "File contains no valid symbol upload.");
    EXPECT_FALSE(ReadSymbolUploadFile(dir.Path() + "/missing.qsx").IsOk());
    auto fresh = ReadSymbolUploadFile("");
    QV_ASSERT_OK(fresh);
    EXPECT_EQ(fresh->TotalLength(), 64u);
}

TEST(UploadFiles, DirectorySearch) {
    TempDir dir;
    auto upload =
        BuildSymbolUpload(std::vector<Cfg::Symbol>{ScalarSymbol("a", TypeId::INT, 0)}, std::vector<Cfg::Type>{});
    dir.Write("a.txt", {1, 2, 3});
    dir.Write("b.qsx", BytesOf(*upload));
    auto found = ReadSymbolUploadFromDirectory(dir.Path(), ".qsx");
    QV_ASSERT_OK(found) << found.GetResult().ToString();
    EXPECT_EQ(BytesOf(*found), BytesOf(*upload));
    EXPECT_EQ(ReadSymbolUploadFromDirectory(dir.Path(), ".QSX").GetResult().Message(),
              "Directory does not contain symbol file.");
    EXPECT_EQ(ReadSymbolUploadFromDirectory("", ".qsx").GetResult().Message(), "Directory name is empty.");
    EXPECT_EQ(ReadSymbolUploadFromDirectory(dir.Path() + "/nowhere", ".qsx").GetResult().Message(),
              "Directory does not exist.");
    Result notDirectory = ReadSymbolUploadFromDirectory(dir.Path() + "/a.txt", ".qsx").GetResult();
    EXPECT_EQ(notDirectory.Message().rfind("Failed to create directory iterator.", 0), 0u) << notDirectory.Message();
}

TEST(UploadHostile, CountsAndLengthsThatLie) {
    std::vector<Cfg::Symbol> symbols = {ScalarSymbol("a", TypeId::INT, 0), ScalarSymbol("b", TypeId::INT, 2)};
    auto upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
    std::vector<std::uint8_t> bytes = BytesOf(*upload);
    auto* header = reinterpret_cast<QvKpw::UploadHeader*>(bytes.data());

    // A huge count: the list is sized by what the area can hold.
    header->symbolCount = 0xFFFFFFFF;
    QvKpw::SymbolAndTypeUpload view;
    ASSERT_TRUE(view.Assign(bytes.data(), bytes.size(), true));
    std::vector<Cfg::Symbol> read;
    QV_ASSERT_OK(UploadToSymbols(view, read));
    EXPECT_LE(read.size(), bytes.size() / 30);
    EXPECT_EQ(read[1].Name, "b");

    // A count smaller than the entries: the list stops at the count.
    header->symbolCount = 1;
    ASSERT_TRUE(view.Assign(bytes.data(), bytes.size(), true));
    QV_ASSERT_OK(UploadToSymbols(view, read));
    EXPECT_EQ(read.size(), 1u);

    // An entry length that runs past the area ends the walk there.
    header->symbolCount = 2;
    StoreU32(bytes.data() + 64, 5000);
    ASSERT_TRUE(view.Assign(bytes.data(), bytes.size(), true));
    QV_ASSERT_OK(UploadToSymbols(view, read));
    EXPECT_EQ(read[0], Cfg::Symbol());

    // An area length past the bytes at hand is no upload.
    header->symbolLength = 100000;
    EXPECT_FALSE(view.Assign(bytes.data(), bytes.size(), true));
}

Cfg::Symbol Feature(const std::string& name, const std::string& description) {
    Cfg::Symbol symbol = ScalarSymbol(name, TypeId::LREAL, 0);
    symbol.Comment = description;
    return symbol;
}

TEST(QuerySymbols, FeaturesFirstThenUnusedDataSymbols) {
    const std::vector<Cfg::Symbol> data = {ScalarSymbol("A", TypeId::INT, 0), ScalarSymbol("B", TypeId::INT, 2)};
    auto dataUpload = BuildSymbolUpload(data, std::vector<Cfg::Type>{});
    Cfg::Type lreal;
    MakeBasicType(lreal, "LREAL");
    auto features = BuildSymbolUpload(
        std::vector<Cfg::Symbol>{Feature("f1", R"({"Inputs":["A"],"Oid":16,"Flags":3})"),
                                 Feature("f2", "\xEF\xBB\xBF{\"Inputs\":[\"A\"]}"), Feature("none", ""),
                                 Feature("text", "not json"), Feature("empty", "{}")},
        std::vector<Cfg::Type>{lreal});
    std::vector<Cfg::QuerySymbol> out;
    QV_ASSERT_OK(UploadToQuerySymbols(*dataUpload, *features, out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].FeatureOid, 16u);
    EXPECT_EQ(out[0].Flags, 3u);
    ASSERT_EQ(out[0].InputSymbols.size(), 1u);
    EXPECT_EQ(out[0].InputSymbols[0].Name, "A");
    EXPECT_EQ(out[1].InputSymbols[0].Name, "A");
    EXPECT_TRUE(out[2].InputSymbols.empty());  // "{}"
    EXPECT_TRUE(out[3].IsPlainDataSymbol());
    EXPECT_EQ(out[3].InputSymbols[0].Name, "B");

    auto none = BuildSymbolUpload(std::vector<Cfg::Symbol>{}, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(UploadToQuerySymbols(*dataUpload, *none, out));
    EXPECT_EQ(out.size(), 2u);
    QV_ASSERT_OK(UploadToQuerySymbols(*none, *features, out));
    EXPECT_TRUE(out.empty());

    auto typeless = BuildSymbolUpload(std::vector<Cfg::Symbol>{Feature("f", "{}")}, std::vector<Cfg::Type>{});
    EXPECT_EQ(UploadToQuerySymbols(*dataUpload, *typeless, out).Message(), "Symbol upload contains no types.");
}

TEST(QuerySymbols, BadDescriptionsAreRefused) {
    auto data =
        BuildSymbolUpload(std::vector<Cfg::Symbol>{ScalarSymbol("A", TypeId::INT, 0)}, std::vector<Cfg::Type>{});
    Cfg::Type lreal;
    MakeBasicType(lreal, "LREAL");
    struct Case {
        const char* description;
        std::uint32_t code;
    };
    const Case cases[] = {
        {R"({"Inputs":[1]})", 0x8007},    {R"({"Inputs":"A"})", 0x8007}, {R"({"Oid":-1})", 0x8007},
        {R"({"Flags":"3"})", 0x8007},     {R"([1,2])", 0x8007},          {R"({"Inputs":["Z"]})", 0x70C},
        {R"({"Inputs":["A"],})", 0x8007},
    };
    for (const Case& c : cases) {
        auto features =
            BuildSymbolUpload(std::vector<Cfg::Symbol>{Feature("f", c.description)}, std::vector<Cfg::Type>{lreal});
        std::vector<Cfg::QuerySymbol> out;
        Result result = UploadToQuerySymbols(*data, *features, out);
        EXPECT_EQ(result.Code(), c.code) << c.description << ": " << result.Message();
    }
    auto broken =
        BuildSymbolUpload(std::vector<Cfg::Symbol>{Feature("f", "{\"Oid\":}")}, std::vector<Cfg::Type>{lreal});
    std::vector<Cfg::QuerySymbol> out;
    EXPECT_EQ(UploadToQuerySymbols(*data, *broken, out).Message(),
              "Failed to parse feature json description for symbol 'f'. Invalid value.");
}

TEST(UploadRecords, TypesComeFromTheCatalogueWhereTheyAreLaidOutAlike) {
    Cfg::Type known;
    known.Name = "UploadRecords_Known";
    known.Id = TypeId::OBJECT;
    known.Size = 4;
    known.BaseTypeName = "DINT";
    QV_ASSERT_OK(RegisterType(known));
    Cfg::Type differing = known;
    differing.Size = 8;
    differing.BaseTypeName = "LINT";
    // A member coded otherwise (its properties) is a type of its own too.
    Cfg::Type coded;
    coded.Name = "UploadRecords_Coded";
    coded.Id = TypeId::OBJECT;
    coded.Size = 4;
    Cfg::MemberInfo member;
    member.Id = TypeId::DINT;
    member.Name = "counter";
    member.TypeName = "DINT";
    member.Size = 4;
    member.Properties.emplace_back("Codec", "LinearInt");
    coded.MemberInfos.push_back(member);
    QV_ASSERT_OK(RegisterType(coded));
    coded.MemberInfos[0].Properties[0].Value = "NoisyInt";
    // A predefined name keeps the catalogue's entry whatever the upload says.
    Cfg::Type dint;
    MakeBasicType(dint, "DINT");
    dint.Size = 8;
    Cfg::Type fresh;
    fresh.Name = "UploadRecords_Fresh";
    fresh.Id = TypeId::OBJECT;
    fresh.Size = 2;
    fresh.BaseTypeName = "INT";
    auto upload = BuildSymbolUpload(std::vector<Cfg::Symbol>{ScalarSymbol("a", TypeId::INT, 0)},
                                    std::vector<Cfg::Type>{differing, fresh, known, dint, coded});
    std::vector<std::uint8_t> bytes = BytesOf(*upload);
    reinterpret_cast<QvKpw::UploadHeader*>(bytes.data())->datatypeCount = 6;
    QvKpw::SymbolAndTypeUpload view;
    ASSERT_TRUE(view.Assign(bytes.data(), bytes.size(), true));

    std::vector<std::shared_ptr<Cfg::Type>> types;
    std::vector<Cfg::Symbol> symbols;
    QV_ASSERT_OK(UploadToSymbolsAndTypes(view, types, symbols));
    ASSERT_EQ(types.size(), 6u);
    // A catalogued name laid out otherwise keeps the upload's layout, and the
    // catalogue keeps its own.
    EXPECT_EQ(types[0]->Size, 8u);
    EXPECT_EQ(types[0]->BaseTypeName, "LINT");
    EXPECT_EQ(GetTypeByteSize(ResolveType("UploadRecords_Known", nullptr).Get()), 4u);
    EXPECT_EQ(types[1]->Name, "UploadRecords_Fresh");
    EXPECT_EQ(types[2]->Size, 4u);
    EXPECT_EQ(types[3]->Size, 4u);  // DINT as the language has it
    ASSERT_EQ(types[4]->MemberInfos.size(), 1u);
    EXPECT_EQ(types[4]->MemberInfos[0].Properties, coded.MemberInfos[0].Properties);
    EXPECT_FALSE(types[5]);
    EXPECT_EQ(symbols.size(), 1u);
    EXPECT_TRUE(ResolveType("UploadRecords_Fresh", nullptr));  // registered on the way

    std::vector<QvComRef<IQvMeasTypeEntry>> entries;
    QV_ASSERT_OK(UploadToSymbolsAndTypeEntries(view, entries, symbols));
    EXPECT_EQ(entries.size(), 6u);
    EXPECT_EQ(GetTypeByteSize(entries[0].Get()), 8u);
    // The same layout is the catalogued entry itself.
    EXPECT_EQ(entries[2].Get(), ResolveType("UploadRecords_Known", nullptr).Get());
    EXPECT_EQ(entries[3].Get(), ResolveType("DINT", nullptr).Get());
}

// Symbol information of a few raw entries.
class FakeSymbolInfo final : public IQvMeasSymbolInfo {
  public:
    std::uint32_t QvAddRef() override { return ++refs; }
    std::int32_t QvQueryInterface(const InterfaceId&, void** out) override {
        *out = this;
        QvAddRef();
        return 0;
    }
    std::uint32_t QvRelease() override { return --refs; }
    std::int32_t Operation3(void*, void*, void*) override { return 3; }
    std::int32_t Operation4(void*, void*, void*) override { return 4; }
    std::int32_t GetSymbolEntryByName(const char* name, std::uint32_t* size, void* buffer) override {
        ++queries;
        return Serve(name == nullptr ? symbols : (std::string(name) == "a" ? symbolA : std::vector<std::uint8_t>{}),
                     size, buffer);
    }
    std::int32_t GetDatatypeEntryByName(const char* name, std::uint32_t* size, void* buffer) override {
        ++queries;
        return Serve(name == nullptr ? types : std::vector<std::uint8_t>{}, size, buffer);
    }
    std::int32_t Operation7(void*, void*, void*) override { return 7; }
    std::int32_t Operation8(void*, void*, void*) override { return 8; }

    static std::int32_t Serve(const std::vector<std::uint8_t>& bytes, std::uint32_t* size, void* buffer) {
        if (buffer == nullptr) {
            *size = static_cast<std::uint32_t>(bytes.size());
            return 0;
        }
        std::memcpy(buffer, bytes.data(), std::min<std::size_t>(*size, bytes.size()));
        return 0;
    }

    std::vector<std::uint8_t> symbols, types, symbolA;
    std::uint32_t refs = 0;
    int queries = 0;
};

TEST(SymbolInformation, UploadsFromSymbolInfo) {
    FakeSymbolInfo info;
    auto entries = BuildSymbolUpload(
        std::vector<Cfg::Symbol>{ScalarSymbol("a", TypeId::INT, 0), ScalarSymbol("b", TypeId::LREAL, 8)},
        std::vector<Cfg::Type>{});
    const UploadEntryArea area = entries->SymbolArea();
    info.symbols.assign(area.Data(), area.Data() + area.length);
    info.types.assign(60, 0);
    StoreU32(info.types.data(), 60);
    info.types.resize(120);
    StoreU32(info.types.data() + 60, 60);

    auto upload = ReadSymbolUploadFromSymbolInfo(&info);
    QV_ASSERT_OK(upload) << upload.GetResult().ToString();
    EXPECT_EQ(upload->Header()->symbolCount, 2u);
    EXPECT_EQ(upload->Header()->datatypeCount, 2u);
    EXPECT_EQ(upload->Header()->reservedWord, 1024u);
    EXPECT_EQ(upload->Header()->headerFlags, 0x16);

    info.types.resize(130, 0);
    EXPECT_EQ(ReadSymbolUploadFromSymbolInfo(&info).GetResult().Message(), "Invalid type entry.");
    info.symbols.assign(20, 0);
    info.types.assign(100, 0);
    StoreU32(info.types.data(), 100);
    upload = ReadSymbolUploadFromSymbolInfo(&info);
    QV_ASSERT_OK(upload);
    EXPECT_EQ(upload->Header()->symbolCount, 0u);
    EXPECT_EQ(upload->DatatypeArea().Data(), upload->Data() + 84);
    info.symbols.clear();
    info.types.clear();
    upload = ReadSymbolUploadFromSymbolInfo(&info);
    QV_ASSERT_OK(upload);
    EXPECT_FALSE(upload->HasData());
    EXPECT_EQ(ReadSymbolUploadFromSymbolInfo(nullptr).GetResult().Message(), "Symbol info is null.");
}

TEST(SymbolInformation, LookUpByNameAndWrapper) {
    FakeSymbolInfo info;
    info.symbolA = Testing::EntryBytes(ScalarSymbol("a", TypeId::INT, 4));
    IQvMeasSymbolEntry* symbol = nullptr;
    IQvMeasTypeEntry* type = nullptr;
    QV_ASSERT_OK(GetSymbolInfoByName(&info, nullptr, "abc", 1, &symbol, &type));
    EXPECT_EQ(SymbolEntryNameString(symbol), "a");
    EXPECT_EQ(GetTypeNameString(type), "INT");
    symbol->QvRelease();
    type->QvRelease();

    // A size of 0: the empty entry, whose type cannot be resolved.
    symbol = nullptr;
    Result unresolved = GetSymbolInfoByName(&info, nullptr, "zz", 2, &symbol, &type);
    EXPECT_EQ(unresolved.Code(), 0x70Cu);
    EXPECT_EQ(unresolved.Message(), "Failed to resolve symbol type.");
    ASSERT_NE(symbol, nullptr);
    symbol->QvRelease();

    QV_ASSERT_OK(GetSymbolInfoByName(nullptr, nullptr, "LREAL", 5, &symbol, &type));
    EXPECT_EQ(SymbolEntryNameLength(symbol), 0u);
    EXPECT_EQ(GetTypeNameString(type), "LREAL");
    symbol->QvRelease();
    type->QvRelease();
    EXPECT_EQ(GetSymbolInfoByName(nullptr, nullptr, "NoSuchTypeX", 11, &symbol, &type).Message(),
              "Failed to resolve type 'NoSuchTypeX'.");
    EXPECT_EQ(GetSymbolInfoByName(nullptr, nullptr, "", 0, &symbol, &type).Message(), "Symbol name is null or empty.");
    EXPECT_EQ(GetSymbolInfoByName(nullptr, nullptr, "a", 1, &symbol, nullptr).Message(),
              "Type entry output pointer is null.");

    // An entry that claims more bytes than were handed over is refused.
    info.symbolA = Testing::EntryBytes(ScalarSymbol("a", TypeId::INT, 4));
    StoreU32(info.symbolA.data(), 4000);
    EXPECT_FALSE(GetSymbolInfoByName(&info, nullptr, "a", 1, &symbol, &type).IsOk());

    IecApplicationSymbolInfo empty(nullptr);
    void* out = nullptr;
    EXPECT_EQ(empty.QvQueryInterface(kIidIQvMeasSymbolInfo, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(&empty));
    EXPECT_EQ(empty.Operation3(nullptr, nullptr, nullptr), static_cast<std::int32_t>(0x98110718u));
    EXPECT_EQ(empty.QvQueryInterface(kIidSymbolInfoForward1, &out), static_cast<std::int32_t>(0x9811071Au));
    EXPECT_EQ(empty.QvQueryInterface(kZeroGuid, &out), static_cast<std::int32_t>(0x9811070Bu));
    {
        IecApplicationSymbolInfo wrapper(&info);
        EXPECT_EQ(wrapper.Operation8(nullptr, nullptr, nullptr), 8);
        EXPECT_EQ(wrapper.QvQueryInterface(kIidSymbolInfoForward2, &out), 0);
        info.QvRelease();
    }
    EXPECT_EQ(info.refs, 0u);

    info.queries = 0;
    SymbolInfoResolver resolver(&info);
    EXPECT_FALSE(resolver.Resolve("X", 1, nullptr));  // size 0: no second query
    EXPECT_EQ(info.queries, 1);
    EXPECT_FALSE(resolver.Resolve("", 0, nullptr));
    EXPECT_EQ(info.queries, 1);
}

TEST(ByteAlignment, CutsOffsetsAndRefusesBits) {
    std::vector<Cfg::Symbol> symbols = {ScalarSymbol("a", TypeId::INT, 0x10000010)};
    auto upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
    QV_ASSERT_OK(CheckByteAlignedSymbols(*upload));
    std::vector<Cfg::Symbol> read;
    QV_ASSERT_OK(UploadToSymbols(*upload, read));
    EXPECT_EQ(read[0].IndexOffset, 0x10u);

    symbols[0].Flags |= SymbolFlags::BitSized;
    symbols[0].Size = 16;
    upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
    EXPECT_EQ(CheckByteAlignedSymbols(*upload).Message(), "Symbols size is not a multiple of 1 byte.");
    symbols[0].Flags &= ~SymbolFlags::BitSized;
    symbols[0].IndexOffset = 0xC0000010;
    upload = BuildSymbolUpload(symbols, std::vector<Cfg::Type>{});
    EXPECT_EQ(CheckByteAlignedSymbols(*upload).Message(), "Symbol offset is not a multiple of 1 byte.");
}

}  // namespace upload_test
}  // namespace
}  // namespace QvMeasSrv
