// Type archives in the binary, XML and JSON formats: round trips of every
// built-in type and a nested structure, the exact forms, and bad input.
#include "measlib/model/type_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/builtin_types.h"
#include "measlib/model/type_ids.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every built-in type, and a structure with arrays, enumerators, methods and
// attributes at every level.
std::vector<Cfg::Type> SampleTypes() {
    std::vector<Cfg::Type> types;
    for (const std::string& name : BasicTypeNames()) {
        Cfg::Type t;
        MakeBasicType(t, name);
        types.push_back(t);
    }
    for (std::uint32_t row = 1; row <= kBuiltinTypeDescriptorCount; ++row)
        types.push_back(BuiltinTypeDescriptor(row));
    types.push_back(MakeQvEventSeverityType());
    types.push_back(MakeIQvVnBitmapExportNotificationType());

    Cfg::Type s;
    s.Id = TypeId::OBJECT;
    s.TypeGuid = MakeGuid("0a0b0c0d-0e0f-1011-1213-141516171819");
    s.Flags = 0x1081;
    s.Size = 40;
    s.Name = "ST_Motor <&> \"quoted\"";
    s.Comment = "line1\nline2\ttab";
    s.ArrayInfos = {{-2, 5}, {0, 0xFFFFFFFF}};
    Cfg::EnumInfo e("Fast", -9000000000LL);
    e.Comment = "enum comment";
    e.Properties = {Cfg::Property("k", "v")};
    s.EnumInfos = {e, Cfg::EnumInfo("Slow", 7)};
    Cfg::MemberInfo m;
    m.Id = TypeId::LREAL;
    m.TypeGuid = BuiltinTypeGuid(0x0e);
    m.Flags = 0x20;
    m.Size = 64;
    m.Offset = 3;
    m.Name = "speed";
    m.Comment = "";
    m.TypeName = "LREAL";
    m.Properties = {Cfg::Property("Unit", "rpm"), Cfg::Property("Empty", "")};
    s.MemberInfos = {m, m};
    s.MemberInfos[1].Name = "torque";
    Cfg::MethodInfo method(TypeId::DINT);
    method.Name = "Start";
    method.VTableIndex = 4;
    method.Flags = 0x80;
    method.AddParam(TypeId::INT, "mode").AddEllipsis();
    method.ParamInfos[0].LengthIs = 2;
    method.ParamInfos[0].Properties = {Cfg::Property("p", "q")};
    method.Properties = {Cfg::Property("Category", "Drive")};
    s.MethodInfos = {method, Cfg::MethodInfo()};
    s.Properties = {Cfg::Property("Codec", "Plain"), Cfg::Property("Codec", "Again")};
    types.push_back(s);
    types.push_back(Cfg::Type());
    return types;
}

Bytes Save(std::int32_t format, const std::vector<Cfg::Type>& types, std::uint32_t version = 1,
           const std::string& root = "TypeUpAndDownloadRes") {
    QvCppUtils::VecStreamBuf buffer;
    const Result r = SaveTypeArchive(&buffer, format, version, types, root);
    QV_EXPECT_OK(r) << r.ToString();
    Bytes bytes;
    buffer.SwapVector(bytes);
    return bytes;
}

std::string SaveText(std::int32_t format, const std::vector<Cfg::Type>& types) {
    const Bytes bytes = Save(format, types);
    return std::string(bytes.begin(), bytes.end());
}

Result Load(std::int32_t format, const std::string& text, std::vector<Cfg::Type>& types,
            const std::string& root = "TypeUpAndDownloadRes") {
    return LoadTypeArchive(text.data(), static_cast<std::uint32_t>(text.size()), 1, types, root, format);
}

Result Load(std::int32_t format, const Bytes& bytes, std::vector<Cfg::Type>& types) {
    return LoadTypeArchive(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, types, "TypeUpAndDownloadRes",
                           format);
}

TEST(TypeArchives, EveryFormatRoundTrips) {
    const std::vector<Cfg::Type> types = SampleTypes();
    for (std::int32_t format : {TypeArchiveFormat::Binary, TypeArchiveFormat::Xml, TypeArchiveFormat::Json}) {
        const Bytes bytes = Save(format, types);
        std::vector<Cfg::Type> loaded = {Cfg::Type::Invalid()};  // overwritten
        const Result r = Load(format, bytes, loaded);
        QV_ASSERT_OK(r) << format << ": " << r.ToString();
        ASSERT_EQ(loaded.size(), types.size()) << format;
        for (std::size_t i = 0; i < types.size(); ++i)
            EXPECT_EQ(loaded[i], types[i]) << format << " " << types[i].Name;
    }
}

TEST(TypeArchives, FormatIdsAndVersions) {
    QvCppUtils::VecStreamBuf buffer;
    for (std::int32_t bad : {3, -1}) {
        std::vector<Cfg::Type> kept = {Cfg::Type::Invalid()};
        const Result load = LoadTypeArchive("x", 1, 0, kept, "R", bad);
        EXPECT_EQ(load.Code(), ErrorCode::InvalidParameter);
        EXPECT_EQ(load.Message(), "Invalid format id.");
        EXPECT_EQ(kept.size(), 1u);
        EXPECT_EQ(SaveTypeArchive(&buffer, bad, 0, {}, "R").Message(), "Invalid format id.");
    }
    Bytes nothing;
    buffer.SwapVector(nothing);
    EXPECT_TRUE(nothing.empty());
    for (std::int32_t format : {0, 1, 2})
        EXPECT_EQ(Save(format, SampleTypes(), 0), Save(format, SampleTypes(), 77));
}

// --- binary ------------------------------------------------------------------------------------------

TEST(BinaryTypeArchive, ExactBytes) {
    EXPECT_EQ(Save(0, {}), (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
    Bytes expected = {65, 0, 0, 0, 1, 0, 0, 0, 57, 0, 0, 0, 0xFF};
    expected.insert(expected.end(), 16, 0);               // GUID
    expected.insert(expected.end(), 4 + 4 + 12 + 20, 0);  // flags, size, text lengths, list counts
    EXPECT_EQ(Save(0, {Cfg::Type()}), expected);
    std::vector<Cfg::Type> loaded = {Cfg::Type::Invalid(), Cfg::Type::Invalid()};
    QV_ASSERT_OK(Load(0, Bytes{4, 0, 0, 0, 0, 0, 0, 0}, loaded));
    EXPECT_TRUE(loaded.empty());
}

TEST(BinaryTypeArchive, DamagedInputFails) {
    std::vector<Cfg::Type> loaded;
    Result r = Load(0, Bytes{}, loaded);
    EXPECT_EQ(r.Code(), ErrorCode::InvalidData);
    EXPECT_EQ(r.Message(),
              "Loading from binary archive failed. Content is incompatible. Possible version mismatch. "
              "Invalid data.");

    // Every cut of a real archive fails, none reads past the block.
    const Bytes full = Save(0, SampleTypes());
    for (std::size_t cut = 0; cut < full.size(); cut += 7) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        r = Load(0, part, loaded);
        ASSERT_FALSE(r.IsOk()) << cut;
        EXPECT_TRUE(r.Code() == ErrorCode::InvalidData || r.Code() == ErrorCode::Overflow) << cut << r.ToString();
    }

    // A record size one too large fails even though every field reads.
    Bytes grown = Save(0, {Cfg::Type()});
    grown[0] += 1;
    grown[8] += 1;
    grown.push_back(0);
    EXPECT_EQ(Load(0, grown, loaded).Code(), ErrorCode::InvalidData);
    // Bytes after the last record are never read.
    Bytes trailing = Save(0, {Cfg::Type()});
    trailing.insert(trailing.end(), {1, 2, 3});
    QV_EXPECT_OK(Load(0, trailing, loaded));
}

TEST(BinaryTypeArchive, HostileCountsAllocateNothing) {
    // A type count, a list count and a text length of 4 G each: refused before
    // any memory is taken for them (an attempt would fail with an exception).
    const Bytes hugeCount = {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<Cfg::Type> loaded;
    Result r = Load(0, hugeCount, loaded);
    EXPECT_TRUE(r.Code() == ErrorCode::InvalidData || r.Code() == ErrorCode::Overflow) << r.ToString();

    Bytes hugeText = Save(0, {Cfg::Type()});
    std::memset(hugeText.data() + 13 + 16 + 8, 0xFF, 4);  // the name length
    r = Load(0, hugeText, loaded);
    EXPECT_TRUE(r.Code() == ErrorCode::InvalidData || r.Code() == ErrorCode::Overflow) << r.ToString();

    Bytes hugeList = Save(0, {Cfg::Type()});
    std::memset(hugeList.data() + 13 + 16 + 8 + 12, 0xFF, 4);  // the array info count
    r = Load(0, hugeList, loaded);
    EXPECT_TRUE(r.Code() == ErrorCode::InvalidData || r.Code() == ErrorCode::Overflow) << r.ToString();
}

TEST(BinaryTypeArchive, RecordSizes) {
    Cfg::Type t;
    EXPECT_EQ(TypeRecordBinarySize(t, 0), 57u);
    EXPECT_EQ(MethodRecordBinarySize(Cfg::MethodInfo(), 3), 53u);
    t.Properties.push_back(Cfg::Property("Codec", "Plain"));
    EXPECT_EQ(TypeRecordBinarySize(t, 0), 57u + 22u);
    t.ArrayInfos.push_back({0, 1});
    EXPECT_EQ(TypeRecordBinarySize(t, 0), 57u + 22u + 12u);
    t.MethodInfos.push_back(Cfg::MethodInfo());
    EXPECT_EQ(TypeRecordBinarySize(t, 0), 57u + 22u + 12u + 57u);
    // The sizes match what the binary archive writes.
    for (const Cfg::Type& type : SampleTypes()) {
        EXPECT_EQ(Save(0, {type}).size(), 12u + TypeRecordBinarySize(type, 0)) << type.Name;
    }
}

// A vector stream buffer that takes only the first `limit` bytes and records
// no error of its own.
class RefusingBuffer : public QvCppUtils::VecStreamBuf {
  public:
    explicit RefusingBuffer(std::streamsize limit) : limit_(limit) {}

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize room = std::max<std::streamsize>(0, limit_ - written_);
        const std::streamsize take = std::min(room, n);
        written_ += take;
        return take > 0 ? VecStreamBuf::xsputn(s, take) : 0;
    }
    int_type overflow(int_type c) override {
        if (written_ >= limit_)
            return traits_type::eof();
        ++written_;
        return VecStreamBuf::overflow(c);
    }

  private:
    std::streamsize limit_;
    std::streamsize written_ = 0;
};

TEST(TypeArchives, RefusedWritesAndMissingBuffers) {
    RefusingBuffer binary(10);
    Result r = SaveTypeArchive(&binary, 0, 0, SampleTypes(), "R");
    EXPECT_EQ(r.Code(), ErrorCode::Overflow);
    EXPECT_EQ(r.Message(), "Failed to write requested number of bytes to output stream. Overflow.");
    RefusingBuffer xml(10);
    r = SaveTypeArchive(&xml, 1, 0, SampleTypes(), "R");
    EXPECT_EQ(r.Code(), ErrorCode::Overflow);
    EXPECT_EQ(r.Message(), "Failed to write characters to stream. Overflow.");
    RefusingBuffer json(10);
    r = SaveTypeArchive(&json, 2, 0, SampleTypes(), "R");
    EXPECT_EQ(r.Code(), ErrorCode::Overflow);
    EXPECT_EQ(r.Message(), "Failed to write characters to stream. Overflow.");

    EXPECT_EQ(SaveTypeArchive(nullptr, 0, 0, {}, "R").Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(SaveTypeArchive(nullptr, 2, 0, {}, "R").Code(), ErrorCode::InvalidParameter);
}

// --- XML ---------------------------------------------------------------------------------------------------

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

TEST(XmlTypeArchive, ExactText) {
    EXPECT_EQ(SaveText(1, {}), std::string(kXmlHead) + "<TypeUpAndDownloadRes><DataTypes/></TypeUpAndDownloadRes>");
    EXPECT_EQ(SaveText(1, {Cfg::Type()}),
              std::string(kXmlHead) +
                  "<TypeUpAndDownloadRes><DataTypes><DataType><Id>255</Id>"
                  "<TypeGuid>00000000-0000-0000-0000-000000000000</TypeGuid><Flags>0</Flags><Size>0</Size>"
                  "<Name></Name><Comment></Comment><BaseTypeName></BaseTypeName><ArrayInfos/><EnumInfos/>"
                  "<MemberInfos/><MethodInfos/><Properties/></DataType></DataTypes></TypeUpAndDownloadRes>");
}

TEST(XmlTypeArchive, TolerantReading) {
    std::vector<Cfg::Type> loaded = {Cfg::Type::Invalid()};
    QV_ASSERT_OK(Load(1, std::string(kXmlHead) + "<Other><DataTypes><DataType/></DataTypes></Other>", loaded));
    EXPECT_TRUE(loaded.empty());

    const std::string pretty = std::string(kXmlHead) +
                               "\n<R>\n  <!-- a comment -->\n  <DataTypes>\n    <DataType>\n"
                               "      <Name>A</Name>\n    </DataType>\n    <!-- between -->\n"
                               "    <DataType>\n      <Name>B</Name>\n    </DataType>\n  </DataTypes>\n</R>\n";
    QV_ASSERT_OK(Load(1, pretty, loaded, "R"));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].Name, "B");
    EXPECT_EQ(loaded[0].Id, TypeId::None);  // missing Id: the default

    struct Case {
        const char* flags;
        std::uint32_t value;
    };
    const Case flags[] = {{"0x10", 16},   {"#x10", 16}, {"TRUE", 1}, {"-5", 0}, {"4294967296", 4294967295u},
                          {" 12abc", 12}, {"", 0}};
    for (const Case& c : flags) {
        const std::string text =
            std::string(kXmlHead) + "<R><DataTypes><DataType><Size>9</Size><Flags>" + c.flags +
            "</Flags><Id>300</Id><ArrayInfos><ArrayInfo><LBound>0xFFFFFFFF</LBound></ArrayInfo>"
            "<ArrayInfo><LBound>-2147483649</LBound></ArrayInfo></ArrayInfos>"
            "<TypeGuid>{0a0b0c0d-0e0f-1011-1213-141516171819}</TypeGuid></DataType></DataTypes></R>";
        QV_ASSERT_OK(Load(1, text, loaded, "R")) << c.flags;
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].Flags, c.value) << c.flags;
        EXPECT_EQ(loaded[0].Size, 9u);
        EXPECT_EQ(static_cast<int>(loaded[0].Id), 44);
        EXPECT_EQ(loaded[0].ArrayInfos[0].LBound, -1);
        EXPECT_EQ(loaded[0].ArrayInfos[1].LBound, INT32_MIN);
        EXPECT_EQ(loaded[0].TypeGuid, MakeGuid("0a0b0c0d-0e0f-1011-1213-141516171819"));
    }
    loaded.clear();  // a malformed GUID leaves what the record holds: a new record's zero GUID
    QV_ASSERT_OK(Load(1,
                      std::string(kXmlHead) + "<R><DataTypes><DataType><TypeGuid>nonsense</TypeGuid>"
                                              "</DataType></DataTypes></R>",
                      loaded, "R"));
    EXPECT_EQ(loaded[0].TypeGuid, kZeroGuid);

    // A stray element before the properties: one entry per child, the first
    // property read twice.
    QV_ASSERT_OK(Load(1,
                      std::string(kXmlHead) + "<R><DataTypes><DataType><Properties><Stray/>"
                                              "<Property><Name>a</Name><Value>1</Value></Property>"
                                              "</Properties></DataType></DataTypes></R>",
                      loaded, "R"));
    ASSERT_EQ(loaded[0].Properties.size(), 2u);
    EXPECT_EQ(loaded[0].Properties[0].Name, "a");
    EXPECT_EQ(loaded[0].Properties[1].Name, "a");
}

TEST(XmlTypeArchive, MalformedText) {
    std::vector<Cfg::Type> loaded = {Cfg::Type::Invalid()};
    const Result r = Load(1, std::string("<R><DataTypes></R>"), loaded, "R");
    EXPECT_EQ(r.Code(), ErrorCode::InvalidFormat);
    EXPECT_EQ(r.Message().rfind("Start-end tags mismatch", 0), 0u) << r.Message();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], Cfg::Type::Invalid());
}

TEST(XmlTypeArchive, IntegerTexts) {
    EXPECT_EQ(XmlTextToInt64("9223372036854775807", INT64_MIN, INT64_MAX), INT64_MAX);
    EXPECT_EQ(XmlTextToInt64("-9223372036854775808", INT64_MIN, INT64_MAX), INT64_MIN);
    EXPECT_EQ(XmlTextToInt64("99999999999999999999", INT64_MIN, INT64_MAX), INT64_MAX);
    EXPECT_EQ(XmlTextToInt64("0xFFFFFFFFFFFFFFFF", INT64_MIN, INT64_MAX), -1);
    EXPECT_EQ(XmlTextToInt64("false", INT64_MIN, INT64_MAX), 0);
    EXPECT_EQ(XmlTextToInt32("-7", -2147483648LL, 2147483647LL), -7);
    EXPECT_EQ(XmlTextToInt32("0x123456789", -2147483648LL, 2147483647LL), 2147483647);
}

// --- JSON
// ----------------------------------------------------------------------------------------------------

TEST(JsonTypeArchive, ExactText) {
    EXPECT_EQ(SaveText(2, {}), "{\"DataTypes\":[]}");
    EXPECT_EQ(SaveText(2, {Cfg::Type()}),
              "{\"DataTypes\":[{\"Id\":255,\"TypeGuid\":\"00000000-0000-0000-0000-000000000000\",\"Flags\":0,"
              "\"Size\":0,\"Name\":\"\",\"Comment\":\"\",\"BaseTypeName\":\"\",\"ArrayInfos\":[],\"EnumInfos\":[],"
              "\"MemberInfos\":[],\"MethodInfos\":[],\"Properties\":[]}]}");
    Cfg::Type escaped;
    escaped.Name = std::string("q\"b\\t\t\x01", 7);
    const std::string text = SaveText(2, {escaped});
    EXPECT_NE(text.find("\"Name\":\"q\\\"b\\\\t\\t\\u0001\""), std::string::npos) << text;
}

TEST(JsonTypeArchive, TolerantReading) {
    std::vector<Cfg::Type> loaded = {Cfg::Type::Invalid()};
    for (const char* empty : {"{\"DataTypes\":[]}", "{}", "{\"DataTypes\":{}}"}) {
        QV_ASSERT_OK(Load(2, std::string(empty), loaded)) << empty;
        EXPECT_TRUE(loaded.empty()) << empty;
    }
    QV_ASSERT_OK(Load(2, std::string("{\"DataTypes\":[{\"Name\":\"OnlyName\"}]}"), loaded));
    Cfg::Type expected;
    expected.Name = "OnlyName";
    EXPECT_EQ(loaded[0], expected);

    QV_ASSERT_OK(Load(2,
                      std::string("{\"DataTypes\":[{\"Id\":300,\"Flags\":-1,\"Size\":1.5,"
                                  "\"ArrayInfos\":[{\"LBound\":-1,\"Elements\":\"x\"}],"
                                  "\"TypeGuid\":\"{0a0b0c0d-0e0f-1011-1213-141516171819}\"},"
                                  "{\"TypeGuid\":12,\"Flags\":\"7\"},"
                                  "{\"TypeGuid\":\"0a0b0c0d-0e0f-1011-1213-141516171819\"}]}"),
                      loaded));
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(static_cast<int>(loaded[0].Id), 44);
    EXPECT_EQ(loaded[0].Flags, 0u);
    EXPECT_EQ(loaded[0].Size, 0u);
    EXPECT_EQ(loaded[0].ArrayInfos[0].LBound, -1);
    EXPECT_EQ(loaded[0].ArrayInfos[0].Elements, 0u);
    EXPECT_EQ(loaded[0].TypeGuid, MakeGuid("0a0b0c0d-0e0f-1011-1213-141516171819"));
    EXPECT_EQ(loaded[1].TypeGuid, kZeroGuid);
    EXPECT_EQ(loaded[1].Flags, 0u);
    EXPECT_EQ(loaded[2].TypeGuid, loaded[0].TypeGuid);

    // Elements given positionally: an array for a type, and a root array.
    QV_ASSERT_OK(Load(2, std::string("{\"DataTypes\":[[5,\"\",7,8,\"Pos\"]]}"), loaded));
    EXPECT_EQ(loaded[0].Id, TypeId::LINT);
    EXPECT_EQ(loaded[0].Flags, 7u);
    EXPECT_EQ(loaded[0].Size, 8u);
    EXPECT_EQ(loaded[0].Name, "Pos");
    QV_ASSERT_OK(Load(2, std::string("[[{\"Name\":\"RootArray\"}]]"), loaded));
    EXPECT_EQ(loaded[0].Name, "RootArray");
}

TEST(JsonTypeArchive, Failures) {
    std::vector<Cfg::Type> loaded = {Cfg::Type::Invalid()};
    Result r = Load(2, std::string("{\"DataTypes\":[}"), loaded);
    EXPECT_EQ(r.Code(), ErrorCode::InvalidFormat);
    EXPECT_EQ(r.Message().rfind("Invalid json. Error: ", 0), 0u) << r.Message();
    EXPECT_EQ(loaded.size(), 1u);
    r = Load(2, std::string(""), loaded);
    EXPECT_EQ(r.Message().rfind("Invalid json. Error: The document is empty.. Offset: 0", 0), 0u) << r.Message();
    r = Load(2, std::string("{} a"), loaded);
    EXPECT_NE(r.Message().find("The document root must not be followed by other values.. Offset: 3"), std::string::npos)
        << r.Message();
    r = Load(2, std::string("42"), loaded);
    EXPECT_EQ(r.Message().rfind("Invalid json. Root is neither array nor object.", 0), 0u) << r.Message();

    // Deep nesting is refused by the parse, not by a crash.
    const std::string deep = "{\"DataTypes\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    r = Load(2, deep, loaded);
    EXPECT_EQ(r.Code(), ErrorCode::InvalidFormat);
    EXPECT_NE(r.Message().find("nested too deeply"), std::string::npos) << r.Message();

    // A list given as a scalar.
    r = Load(2, std::string("{\"DataTypes\":7}"), loaded);
    EXPECT_EQ(r.Code(), ErrorCode::Internal);
    EXPECT_EQ(r.Message().rfind("Node stack in invalid state.", 0), 0u) << r.Message();
}

}  // namespace
}  // namespace QvMeasSrv
