// Sample values to JSON and back, and symbol attributes as JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "measlib/model/sample_json.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/testing/test_support.h"
#include "symbol_test_support.h"

namespace QvMeasSrv {
namespace {

Cfg::MemberInfo Member(const std::string& name, const std::string& type, std::uint32_t size, std::uint32_t offset) {
    Cfg::MemberInfo member;
    member.Name = name;
    member.TypeName = type;
    member.Size = size;
    member.Offset = offset;
    return member;
}

// SampleJson_ST { a: INT @0, b: REAL @4 } (a gap of 2 bytes after a),
// a 2 x 3 INT matrix, a 4-INT vector, STRING(80), STRING(3) and WSTRING(3).
class SampleJson : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Cfg::Type st;
        st.Name = "SampleJson_ST";
        st.Id = TypeId::OBJECT;
        st.Size = 8;
        st.MemberInfos = {Member("a", "INT", 2, 0), Member("b", "REAL", 4, 4)};
        QV_ASSERT_OK(RegisterType(st));
        Cfg::Type matrix;
        matrix.Name = "ARRAY [0..1,0..2] OF INT";
        matrix.Id = TypeId::OBJECT;
        matrix.Size = 12;
        matrix.BaseTypeName = "INT";
        matrix.ArrayInfos = {{0, 2}, {0, 3}};
        QV_ASSERT_OK(RegisterType(matrix));
        Cfg::Type vector = matrix;
        vector.Name = "ARRAY [0..3] OF INT";
        vector.Size = 8;
        vector.ArrayInfos = {{0, 4}};
        QV_ASSERT_OK(RegisterType(vector));
        Cfg::Type empty = matrix;
        empty.Name = "SampleJson_Empty";
        empty.Size = 2;
        empty.ArrayInfos = {{0, 0}};
        QV_ASSERT_OK(RegisterType(empty));
        Cfg::Type self;
        self.Name = "SampleJson_Self";
        self.Id = TypeId::OBJECT;
        self.Size = 4;
        self.MemberInfos = {Member("me", "SampleJson_Self", 4, 0)};
        QV_ASSERT_OK(RegisterType(self));
        QV_ASSERT_OK(RegisterType(MakeStringType(80)));
        QV_ASSERT_OK(RegisterType(MakeStringType(3)));
        QV_ASSERT_OK(RegisterType(MakeWStringType(3)));
    }

    static Cfg::Symbol Symbol(const std::string& name, const std::string& type, std::uint32_t size,
                              std::uint32_t offset = 0) {
        Cfg::Symbol symbol;
        symbol.Name = name;
        symbol.TypeName = type;
        symbol.Size = size;
        symbol.IndexGroup = 0x4020;
        symbol.IndexOffset = offset;
        return symbol;
    }

    std::string Json(const Cfg::Symbol& symbol, const void* data, std::uint32_t size, const void* previous = nullptr) {
        std::string json;
        last = writer.ValueToJson(json, symbol, data, size, nullptr, previous);
        return json;
    }

    Result Parse(const std::string& json, const Cfg::Symbol& symbol, void* output, std::uint32_t size,
                 const void* previous = nullptr) {
        return parser.ParseValue(json.data(), json.size(), symbol, output, size, nullptr, 0, previous);
    }

    SymbolJsonWriter writer;
    SymbolJsonParser parser;
    Result last;
};

struct StValue {
    std::int16_t a;
    std::uint16_t gap;
    float b;
};

TEST_F(SampleJson, ScalarsOfEveryKind) {
    struct Case {
        const char* type;
        std::vector<std::uint8_t> bytes;
        const char* json;
    };
    const float nanValue = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::uint8_t> nanBytes(4);
    std::memcpy(nanBytes.data(), &nanValue, 4);
    const double pi = 3.25;
    std::vector<std::uint8_t> piBytes(8);
    std::memcpy(piBytes.data(), &pi, 8);
    const Case cases[] = {
        {"BOOL", {1}, "true"},
        {"SINT", {0xFF}, "-1"},
        {"USINT", {0xFF}, "255"},
        {"INT", {0x00, 0x80}, "-32768"},
        {"UDINT", {1, 0, 0, 0}, "1"},
        {"DT", {1, 0, 0, 0}, "\"1970-01-01T00:00:01\""},
        {"LINT", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "9223372036854775807"},
        {"DCTIME", {0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}, "\"2000-01-01T00:00:01Z\""},
        {"REAL", nanBytes, "null"},
        {"REAL", {0xCD, 0xCC, 0xCC, 0x3D}, "0.10000000149011612"},
        {"LREAL", piBytes, "3.25"},
        {"BOOL", {2}, "false"},
        {"UINT", {0xFF, 0xFF}, "65535"},
        {"DINT", {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
        {"ULINT", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
    };
    // Types the writer keeps take a shorter way than types a caller's
    // resolver gives; both write the same text.
    DefaultTypeResolver resolver;
    for (const Case& c : cases) {
        const Cfg::Symbol symbol = Symbol("v", c.type, static_cast<std::uint32_t>(c.bytes.size()));
        const auto size = static_cast<std::uint32_t>(c.bytes.size());
        const std::string expected = std::string("{\"v\":") + c.json + "}";
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(Json(symbol, c.bytes.data(), size), expected) << c.type << " " << last.ToString();
        std::string json;
        QV_EXPECT_OK(writer.ValueToJson(json, symbol, c.bytes.data(), size, &resolver)) << c.type;
        EXPECT_EQ(json, expected) << c.type;
    }
}

TEST_F(SampleJson, StringsArraysAndStructures) {
    std::string text(81, 'x');
    text[80] = 'y';  // the last byte is never read
    EXPECT_EQ(Json(Symbol("s", "STRING(80)", 81), text.data(), 81), "{\"s\":\"" + std::string(80, 'x') + "\"}");
    const char16_t wide[4] = {u'a', 0x00E4, u'b', u'z'};
    EXPECT_EQ(Json(Symbol("w", "WSTRING(3)", 8), wide, 8),
              "{\"w\":\"a\xC3\xA4"
              "b\"}");

    const std::int16_t matrix[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Json(Symbol("m", "ARRAY [0..1,0..2] OF INT", 12), matrix, 12), R"({"m":[[1,2,3],[4,5,6]]})");
    const std::uint8_t two[2] = {};
    EXPECT_EQ(Json(Symbol("e", "SampleJson_Empty", 2), two, 2), R"({"e":[]})");

    const StValue st{-3, 0, 1.5f};
    EXPECT_EQ(Json(Symbol("st", "SampleJson_ST", 8), &st, 8), R"({"st":{"a":-3,"b":1.5}})");
    const GUID guid = MakeGuid("01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(Json(Symbol("g", "GUID", 16), &guid, 16), R"({"g":"01234567-89AB-CDEF-0123-456789ABCDEF"})");
}

TEST_F(SampleJson, ChangesOnlyAgainstThePreviousSample) {
    const StValue st{-3, 0, 1.5f};
    StValue previous = st;
    EXPECT_EQ(Json(Symbol("st", "SampleJson_ST", 8), &st, 8, &previous), "{}");
    previous.gap = 7;  // only the padding differs
    EXPECT_EQ(Json(Symbol("st", "SampleJson_ST", 8), &st, 8, &previous), R"({"st":{}})");
    previous.b = 2.0f;
    EXPECT_EQ(Json(Symbol("st", "SampleJson_ST", 8), &st, 8, &previous), R"({"st":{"b":1.5}})");
}

TEST_F(SampleJson, WriterRefusals) {
    const std::uint8_t bytes[16] = {};
    Json(Symbol("v", "LINT", 4), bytes, 16);
    EXPECT_EQ(last.Code(), 0x734u);
    EXPECT_EQ(last.Message(), "Current offset exceeds input data size.");
    EXPECT_EQ(Json(Symbol("v", "INT", 4), bytes, 16), R"({"v":0})");  // a larger size writes the type's size
    Json(Symbol("v", "LREAL", 8), bytes, 4);
    EXPECT_EQ(last.Message(), "Data offset exceeds input data size.");
    Json(Symbol("v", "NoSuchType_SampleJson", 4), bytes, 16);
    EXPECT_EQ(last.Code(), 0x70Cu);
    Json(Symbol("", "INT", 2), bytes, 16);
    EXPECT_EQ(last.Message(), "Symbol name length is zero.");
    Json(Symbol("self", "SampleJson_Self", 4), bytes, 16);
    EXPECT_EQ(last.Code(), 0x734u);  // a type that contains itself ends with an error

    JsonSaxWriter raw;
    QV_ASSERT_OK(raw.StartObject());
    EXPECT_EQ(writer.WriteValue(raw, static_cast<const KpwSymbolEntry*>(nullptr), bytes, 16).Message(),
              "Symbol entry is null.");
    ResultOr<bool> odd = writer.WriteKpwValue(raw, bytes, 31, 3, kZeroGuid);
    EXPECT_EQ(odd.GetResult().Message(), "WSTRING length not divisible by sizeof(char16_t).");
    EXPECT_FALSE(*writer.WriteKpwValue(raw, bytes, 99, 4, kZeroGuid));
}

TEST_F(SampleJson, ParseScalarsAndRanges) {
    struct Case {
        const char* type;
        const char* json;
        std::uint32_t code;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"DINT", "5.0", 0, 5},
        {"DINT", "5.5", 0x734, 0},
        {"DINT", "\"5\"", 0x70E, 0},
        {"SINT", "128", 0x734, 0},
        {"SINT", "-128", 0, -128},
        {"UDINT", "-1", 0x734, 0},
        {"ULINT", "18446744073709551615", 0, -1},
        {"BOOL", "1.0", 0, 1},
        {"BOOL", "2", 0x70E, 0},
        {"DT", "\"1970-01-01T00:00:00Z\"", 0, 0},
        {"DT", "86400", 0, 86400},
        {"DT", "\"2106-02-07T06:28:16Z\"", 0x734, 0},
        {"DT", "\"\"", 0x70E, 0},
        {"INT", "null", 0x70E, 0},
    };
    for (const Case& c : cases) {
        std::int64_t value = 0;
        Result result = Parse(std::string("{\"v\":") + c.json + "}", Symbol("v", c.type, 8), &value, 8);
        EXPECT_EQ(result.Code(), c.code) << c.type << " " << c.json << ": " << result.ToString();
        if (c.code == 0) {
            const std::uint32_t size = c.type == std::string("SINT") || c.type == std::string("BOOL") ? 1
                                       : c.type == std::string("ULINT")                               ? 8
                                                                                                      : 4;
            std::int64_t expected = c.expected;
            if (size < 8)
                expected &= (std::int64_t{1} << (8 * size)) - 1;
            EXPECT_EQ(value, expected) << c.type << " " << c.json;
        }
    }
    float real = 0;
    QV_ASSERT_OK(Parse(R"({"r":null})", Symbol("r", "REAL", 4), &real, 4));
    std::uint32_t bits;
    std::memcpy(&bits, &real, 4);
    EXPECT_EQ(bits, 0x7FC00000u);
    EXPECT_EQ(Parse(R"({"r":1e39})", Symbol("r", "REAL", 4), &real, 4).Code(), 0x734u);
    const std::int16_t old = 42;
    std::int16_t fresh = 0;
    QV_ASSERT_OK(Parse(R"({"i":null})", Symbol("i", "INT", 2), &fresh, 2, &old));
    EXPECT_EQ(fresh, 42);
}

TEST_F(SampleJson, RealsReadAsTheCLibraryReadsTheirText) {
    // Numbers of another program's JSON, written with 17 digits: each must
    // give the double the C library's strtod gives for its text (a parse
    // that is not correctly rounded is one unit off for about a fifth).
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> plain(-1000.0, 1000.0);
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (i % 2 == 0 || !std::isfinite(value))
            value = plain(random);
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", value);
        double parsed = 0;
        QV_ASSERT_OK(Parse(std::string("{\"x\":") + text + "}", Symbol("x", "LREAL", 8), &parsed, 8));
        EXPECT_EQ(parsed, std::strtod(text, nullptr)) << text;
    }
    // Zeros with exponents, which correctly rounded parsing alone reads as
    // large numbers, and numbers near them that stay as they are.
    for (const char* text : {"0e50", "-0.00E+96", "0.0e300", "0E-400", "0e1", "0.00000000000000000000000",
                             "-0.0000000000000000000000000000", "10e50", "0.5e2", "1e-300"}) {
        double parsed = 1;
        QV_ASSERT_OK(Parse(std::string("{\"x\":") + text + "}", Symbol("x", "LREAL", 8), &parsed, 8));
        EXPECT_EQ(parsed, std::strtod(text, nullptr)) << text;
        EXPECT_EQ(std::signbit(parsed), text[0] == '-') << text;
    }
}

TEST_F(SampleJson, ParseStringsAndBase64) {
    char text[4] = {'q', 'q', 'q', 'q'};
    QV_ASSERT_OK(Parse(R"({"s":"abc"})", Symbol("s", "STRING(3)", 4), text, 4));
    EXPECT_EQ(std::string(text, 4), std::string("abc\0", 4));
    Result tooLong = Parse(R"({"s":"abcd"})", Symbol("s", "STRING(3)", 4), text, 4);
    EXPECT_EQ(tooLong.Code(), 0x734u);
    EXPECT_NE(tooLong.Message().find("Json string exceeds the maximum length of 3 characters."), std::string::npos);
    char16_t wide[4] = {};
    QV_ASSERT_OK(Parse("{\"w\":\"a\xC3\xA4\"}", Symbol("w", "WSTRING(3)", 8), wide, 8));
    EXPECT_EQ(wide[1], 0x00E4);

    Cfg::Type blob;
    blob.Name = "SampleJson_Blob";
    blob.Id = TypeId::OBJECT;
    blob.Size = 4;
    QV_ASSERT_OK(RegisterType(blob));
    std::uint8_t bytes[4] = {9, 9, 9, 9};
    QV_ASSERT_OK(Parse(R"({"b":"AQI="})", Symbol("b", "SampleJson_Blob", 4), bytes, 4));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{1, 2, 0, 0}));
    // Text that is no Base64 is refused rather than stored as zeros.
    bytes[0] = 7;
    EXPECT_EQ(Parse(R"({"b":"A!I="})", Symbol("b", "SampleJson_Blob", 4), bytes, 4).Code(), 0x70Eu);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(Parse(R"({"b":"AQIDBAU="})", Symbol("b", "SampleJson_Blob", 4), bytes, 4).Code(), 0x734u);
}

TEST_F(SampleJson, ParseArraysAndStructures) {
    std::int16_t vector[4] = {9, 9, 9, 9};
    QV_ASSERT_OK(Parse(R"({"v":[1,2]})", Symbol("v", "ARRAY [0..3] OF INT", 8), vector, 8));
    EXPECT_EQ(std::vector<std::int16_t>(vector, vector + 4), (std::vector<std::int16_t>{1, 2, 9, 9}));
    Result tooMany = Parse(R"({"v":[1,2,3,4,5]})", Symbol("v", "ARRAY [0..3] OF INT", 8), vector, 8);
    EXPECT_EQ(tooMany.Message(), "Array index is out of range.");
    Result badElement = Parse(R"({"v":[7,"x"]})", Symbol("v", "ARRAY [0..3] OF INT", 8), vector, 8);
    EXPECT_FALSE(badElement.IsOk());
    EXPECT_EQ(vector[0], 1);  // a failing array leaves the image unchanged
    QV_ASSERT_OK(Parse(R"([5])", Symbol("v", "ARRAY [0..3] OF INT", 8), vector, 8));
    EXPECT_EQ(vector[0], 5);

    StValue st{1, 0, 2.0f};
    QV_ASSERT_OK(Parse(R"({"st":{"b":4.5,"zz":1}})", Symbol("st", "SampleJson_ST", 8), &st, 8));
    EXPECT_EQ(st.a, 1);
    EXPECT_EQ(st.b, 4.5f);
    QV_ASSERT_OK(Parse(R"({"st":{"a":1,"a":2}})", Symbol("st", "SampleJson_ST", 8), &st, 8));
    EXPECT_EQ(st.a, 1);  // the first of two equal members remains

    GUID guid{};
    QV_ASSERT_OK(Parse(R"({"g":"{01234567-89AB-CDEF-0123-456789ABCDEF}"})", Symbol("g", "GUID", 16), &guid, 16));
    EXPECT_EQ(guid, MakeGuid("01234567-89ab-cdef-0123-456789abcdef"));

    std::int16_t none = 3;
    EXPECT_EQ(Parse(R"({"other":1})", Symbol("i", "INT", 2), &none, 2).Message(), "Symbol 'i' not found in json.");
    const std::int16_t old = 8;
    QV_ASSERT_OK(Parse(R"({"other":1})", Symbol("i", "INT", 2), &none, 2, &old));
    EXPECT_EQ(none, 8);
    EXPECT_EQ(Parse("5", Symbol("i", "INT", 2), &none, 2).Message(), "Json is not compatible with symbol.");
    EXPECT_EQ(Parse("{\"i\":", Symbol("i", "INT", 2), &none, 2).Code(), 0x8007u);
}

TEST_F(SampleJson, ParseStaysInsideTheImage) {
    std::int32_t image[2] = {};
    Cfg::Symbol far = Symbol("v", "DINT", 4, 0xFFFFFFFE);
    Result wrapped = parser.ParseValue("{\"v\":1}", 7, far, image, 8, nullptr, kSymbolOwnOffset, nullptr);
    EXPECT_EQ(wrapped.Code(), 0x734u);
    Result beyond = parser.ParseValue("{\"v\":1}", 7, far, image, 8, nullptr, 6, nullptr);
    EXPECT_EQ(beyond.Message(), "Data offset exceeds output data size.");
    QV_ASSERT_OK(parser.ParseValue("{\"v\":1}", 7, Symbol("v", "DINT", 4, 4), image, 8));
    EXPECT_EQ(image[1], 1);  // the symbol's own offset

    std::int16_t vector[4] = {};
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(Parse("{\"v\":" + deep + "}", Symbol("v", "ARRAY [0..3] OF INT", 8), vector, 8).IsOk());
}

TEST_F(SampleJson, RoundTrip) {
    const StValue st{-7, 0, 0.25f};
    const std::string json = Json(Symbol("st", "SampleJson_ST", 8), &st, 8);
    StValue back{};
    QV_ASSERT_OK(Parse(json, Symbol("st", "SampleJson_ST", 8), &back, 8));
    EXPECT_EQ(back.a, st.a);
    EXPECT_EQ(back.b, st.b);
}

TEST_F(SampleJson, Attributes) {
    Cfg::Type typed;
    typed.Name = "SampleJson_Attr";
    typed.Id = TypeId::OBJECT;
    typed.Size = 2;
    typed.BaseTypeName = "INT";
    typed.Properties = {Cfg::Property(std::string("Unit"), std::string("type"))};
    QV_ASSERT_OK(RegisterType(typed));

    Cfg::Symbol symbol = Symbol("s", "SampleJson_Attr", 2);
    symbol.Properties = {Cfg::Property(std::string("InitValue"), std::string("AAA=")),
                         Cfg::Property(std::string("Unit"), std::string("mm")),
                         Cfg::Property(std::string("Note"), std::string())};
    std::string json;
    QV_ASSERT_OK(writer.AttributesToJson(json, symbol));
    EXPECT_EQ(json, R"({"s":{"Unit":"mm","Note":"","Unit":"type"}})");

    const std::vector<std::uint8_t> entry = Testing::EntryBytes(symbol);
    QV_ASSERT_OK(writer.AttributeObjectToJson(json, Testing::AsEntry(entry)));
    EXPECT_EQ(json, R"({"Unit":"mm","Note":"","Unit":"type"})");

    Cfg::Symbol reserved = Symbol("r", "INT", 2);
    reserved.Properties = {Cfg::Property(std::string("InitValue"), std::string("AAA=")),
                           Cfg::Property(std::string("DataFormat"), std::string("Json"))};
    const std::vector<std::uint8_t> reservedEntry = Testing::EntryBytes(reserved);
    json = "stale";
    QV_ASSERT_OK(writer.AttributeObjectToJson(json, Testing::AsEntry(reservedEntry)));
    EXPECT_TRUE(json.empty());
    json.clear();
    QV_ASSERT_OK(writer.AttributesToJson(json, reserved));
    EXPECT_EQ(json, "{}");

    Cfg::Symbol unnamed = symbol;
    unnamed.Name.clear();
    const std::vector<std::uint8_t> unnamedEntry = Testing::EntryBytes(unnamed);
    QV_EXPECT_OK(writer.AttributeObjectToJson(json, Testing::AsEntry(unnamedEntry)));
    json.clear();
    EXPECT_EQ(writer.AttributesToJson(json, unnamed).Message(), "Symbol name length is zero.");
}

}  // namespace
}  // namespace QvMeasSrv
