// The JSON write archive (compact and indenting), the JSON document reader,
// and the codec-rules type list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/json_dom_reader.h"
#include "measlib/model/json_write_archive.h"
#include "measlib/model/type_ids.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// Takes the bytes by swapping them out of the buffer rather than copying them, so a buffer is
// meant to be read once. Each caller does this after the archive that wrote to it has gone out of
// scope, because the archive may still complete its output until then.
std::string Text(QvCppUtils::VecStreamBuf& buffer) {
    std::vector<std::uint8_t> bytes;
    buffer.SwapVector(bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(JsonWriteArchive, NodesMembersAndItems) {
    QvCppUtils::VecStreamBuf buffer;
    {
        JsonWriteArchive archive(&buffer, JsonWriteOptions{}, 0);
        archive.WriteInt32Member("a", -1);
        archive.SetKey("empty");
        // SetKey only stores a name, and the next BeginValue uses it up. Closing the node before
        // it gets a member must still produce the two braces, so an empty record stays visible in
        // the output.
        archive.BeginValue(true);
        archive.EndNode(true);
        archive.SetKey("list");
        archive.BeginValue(true);
        // An empty node has no content from which its kind could be told. This mark is what turns
        // the closing text from {} into [].
        archive.MarkArray();
        archive.EndNode(true);
        archive.SetKey("child");
        archive.BeginValue(true);
        // The names count up within the node: the first value without a key becomes Item0 and the
        // second Item1. The key "child" was already used up by the node itself.
        archive.BeginValue(false);  // no pending key: Item0
        archive.WriteUInt16(7);
        archive.BeginValue(false);
        archive.WriteString("x");
        archive.EndNode(true);
        // The value lies outside the 32-bit range, so a narrowing on the way to the text would
        // show. It also follows the EndNode of "child", which shows that writing goes on in the
        // root.
        archive.WriteInt64Member("b", -9000000000LL);
        archive.Finish(true);
        QV_EXPECT_OK(archive.TakeResult());
    }
    EXPECT_EQ(Text(buffer),
              "{\"a\":-1,\"empty\":{},\"list\":[],\"child\":{\"Item0\":7,\"Item1\":\"x\"},\"b\":-9000000000}");

    QvCppUtils::VecStreamBuf nothing;
    {
        // No member is written here, and the expected text is empty rather than {}. The root's
        // opening brace therefore depends on there being something to write.
        JsonWriteArchive archive(&nothing, JsonWriteOptions{}, 0);
        archive.Finish(true);
        QV_EXPECT_OK(archive.TakeResult());
    }
    EXPECT_EQ(Text(nothing), "");
}

TEST(JsonWriteArchive, StickyErrors) {
    QvCppUtils::VecStreamBuf buffer;
    JsonWriteArchive archive(&buffer, JsonWriteOptions{}, 0);
    archive.WriteUInt32Member("a", 1);
    archive.SetKey("open");
    // This node is left open on purpose. When Finish runs, the stack holds the root and this node,
    // two elements where it accepts one.
    archive.BeginValue(true);
    archive.Finish(true);
    Result r = archive.TakeResult();
    EXPECT_EQ(r.Code(), ErrorCode::Internal);
    // Comparing rfind(text, 0) with 0 is a test for "starts with", so the message may go on with
    // further details after the sentence.
    EXPECT_EQ(r.Message().rfind("Node stack contains more than one element.", 0), 0u);
    // Taking the result also clears it: the second call reports success although the node was
    // never closed. A caller must keep the first result if it needs it later.
    QV_EXPECT_OK(archive.TakeResult());

    JsonWriteArchive broken(&buffer, JsonWriteOptions{}, 0);
    broken.EndNode(true);  // pops the root
    broken.EndNode(true);  // nothing left
    // This write comes after the failure and must neither crash on the empty stack nor replace the
    // recorded error. The message checked below is still that of the second EndNode.
    broken.WriteStringMember("late", "text");
    r = broken.TakeResult();
    EXPECT_EQ(r.Code(), ErrorCode::Internal);
    EXPECT_EQ(r.Message().rfind("Node stack is empty.", 0), 0u);

    // A null buffer is no reason to fail in the constructor or in the write. It is reported as a
    // result once the caller asks for one.
    JsonWriteArchive noBuffer(nullptr, JsonWriteOptions{}, 0);
    noBuffer.WriteStringMember("a", "b");
    EXPECT_EQ(noBuffer.TakeResult().Code(), ErrorCode::InvalidParameter);
}

TEST(CodecRulesJson, IndentedLayout) {
    // Writes the list as the single member of a root object and returns the whole text. Finish is
    // not called, so the closing brace of the root is expected from the archive's end of life,
    // which is why the inner scope closes before Text runs.
    const auto write = [](const std::vector<Cfg::Type>& types) {
        QvCppUtils::VecStreamBuf buffer;
        {
            JsonWriteOptions options;
            options.indentChar = '\t';
            options.indentCount = 1;
            JsonPrettyWriteArchive archive(&buffer, options, 0);
            archive.SetKey("CodecRules");
            archive.BeginValue(true);
            // BeginValue(true) alone would give an object, as the compact archive shows.
            // WriteTypeElements makes the node an array, for an empty list as well, so no
            // MarkArray is needed around it.
            archive.WriteTypeElements(types);
            archive.EndNode(true);
        }
        return Text(buffer);
    };
    EXPECT_EQ(write({}), "{\n\t\"CodecRules\": []\n}");
    Cfg::Type rule;
    rule.Name = "R";
    rule.Properties.push_back(Cfg::Property("Codec", "Plain"));
    const std::string text = write({rule});
    // Cutting the text at "Id" proves two things: it is the first member of the type, and it
    // stands three tabs deep (root member one, array element two, member of the element three).
    EXPECT_EQ(text.substr(0, text.find("\"Id\"")), "{\n\t\"CodecRules\": [\n\t\t{\n\t\t\t");
    EXPECT_NE(text.find("\n\t\t\t\"Name\": \"R\",\n"), std::string::npos) << text;
    // An empty array stays on the line of its key, with no line break between the brackets.
    EXPECT_NE(text.find("\n\t\t\t\"ArrayInfos\": [],\n"), std::string::npos) << text;
    // Five tabs: the type's members have three, the elements of its property array four and their
    // members five. The missing comma shows that "Value" is the last member of a property.
    EXPECT_NE(text.find("\n\t\t\t\t\t\"Value\": \"Plain\"\n"), std::string::npos) << text;
    // The expected tail is exactly nine characters long, four of them line breaks or brackets at
    // the outer levels, so any trailing newline after the root would fail here.
    EXPECT_EQ(text.substr(text.size() - 9), "\n\t\t}\n\t]\n}");

    // Read back with the document reader.
    QvCppUtils::MemStreamBuf in(const_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()),
                                std::ios_base::in);
    // The stream only refers to the characters of text and is opened for input, so the const_cast
    // leads to no write. The string has to outlive both the stream and the reader.
    JsonDomReader reader(&in, 0);
    reader.SetKey("CodecRules");
    std::vector<Cfg::Type> read;
    reader.ReadTypeList(read);
    QV_ASSERT_OK(reader.GetResult(in));
    ASSERT_EQ(read.size(), 1u);
    // The equality covers the members that the text checks above do not mention, so a field that
    // is written but not read back, or the reverse, shows here if it differs from its default.
    EXPECT_EQ(read[0], rule);

    const std::string missing = "{\"Other\":[]}";
    QvCppUtils::MemStreamBuf in2(const_cast<char*>(missing.data()), static_cast<std::streamsize>(missing.size()),
                                 std::ios_base::in);
    JsonDomReader reader2(&in2, 0);
    reader2.SetKey("CodecRules");
    // The list is filled first so that an empty result means something: an absent key clears a
    // type list, whereas an absent key leaves a number as it was.
    read = {rule};
    reader2.ReadTypeList(read);
    EXPECT_TRUE(read.empty());
}

// Reads one field of the JSON object {"v": <value>}.
template <class T, class Read>
T ReadField(const std::string& value, T initial, Read read) {
    // The value is pasted in as raw JSON, so strings must bring their own quotes. Callers choose
    // an initial value that differs from the expected one where they want to see that the field
    // was written. The reader must also end without an error, so a value of the wrong kind counts
    // as a conversion and not as a failure.
    const std::string text = "{\"v\":" + value + "}";
    QvCppUtils::MemStreamBuf in(const_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()),
                                std::ios_base::in);
    JsonDomReader reader(&in, 0);
    reader.SetKey("v");
    T field = initial;
    read(reader, field);
    QV_EXPECT_OK(reader.GetResult(in));
    return field;
}

TEST(JsonDomReader, Conversions) {
    // A 32-bit field accepts whole numbers from 0 to 4294967295. A negative one, one past the
    // limit and one written with a decimal point all give 0, not the initial 9.
    const auto u32 = [](JsonDomReader& r, std::uint32_t& v) { r.ReadUInt32(v); };
    EXPECT_EQ(ReadField<std::uint32_t>("-1", 9, u32), 0u);
    EXPECT_EQ(ReadField<std::uint32_t>("4294967296", 9, u32), 0u);
    EXPECT_EQ(ReadField<std::uint32_t>("5.0", 9, u32), 0u);
    EXPECT_EQ(ReadField<std::uint32_t>("4294967295", 9, u32), 4294967295u);
    // Narrow fields differ from the 32-bit one: the number is cut to its low eight bits. 256 is
    // 0x100 and gives 0, while 511 is 0x1FF and gives 0xFF, which is 255.
    const auto u8 = [](JsonDomReader& r, std::uint8_t& v) { r.ReadUInt8(v); };
    EXPECT_EQ(ReadField<std::uint8_t>("256", 9, u8), 0);
    EXPECT_EQ(ReadField<std::uint8_t>("511", 9, u8), 255);
    const auto str = [](JsonDomReader& r, std::string& v) { r.ReadString(v); };
    // A number does not turn into text, and the old content is not kept either: the string is
    // emptied. In the next case the text ends at the embedded null character, so the "b" is lost.
    EXPECT_EQ(ReadField<std::string>("12", "kept", str), "");
    EXPECT_EQ(ReadField<std::string>("\"a\\u0000b\"", "kept", str), "a");
    const auto boolean = [](JsonDomReader& r, bool& v) { r.ReadBool(v); };
    // Only a JSON boolean counts, so 1 gives false even though the field started as true.
    EXPECT_FALSE(ReadField<bool>("1", true, boolean));
    EXPECT_TRUE(ReadField<bool>("true", false, boolean));
    const auto real = [](JsonDomReader& r, double& v) { r.ReadDouble(v); };
    EXPECT_DOUBLE_EQ(ReadField<double>("-3", 0.0, real), -3.0);
    EXPECT_DOUBLE_EQ(ReadField<double>("2.5", 0.0, real), 2.5);
    // Whole numbers are accepted for a real field, but a quoted number is not parsed. It
    // overwrites the initial 1.0 with 0.0.
    EXPECT_DOUBLE_EQ(ReadField<double>("\"2.5\"", 1.0, real), 0.0);
    // Reals of configurations written by other programs read as the C
    // library's strtod reads their text: 17 digits (which a parse that is not
    // correctly rounded reads one unit off) and zeros with exponents.
    // Numbers beyond a double's range (which made the parser read outside
    // its tables, a crash for many leading zeros) read as zeros when too
    // small and are refused when too large; more than 19 digits (whose
    // rounding could wrap in the parser), integers beyond 64 bits among
    // them, read as strtod reads them.
    const std::string zeros(400, '0');
    for (const std::string& text : {std::string("-765.17143793096375"),
                                    std::string("-889.81368299211385"),
                                    std::string("192.37756155686634"),
                                    std::string("0e50"),
                                    std::string("-0.00E+96"),
                                    std::string("0.00000000000000000000000"),
                                    std::string("1e-300"),
                                    "0." + zeros + "1",
                                    "-0." + zeros + "1",
                                    std::string("0.000000000000000000000000000001e-320"),
                                    std::string("123456789012345678901234567890e-350"),
                                    "0." + zeros + "1e400",
                                    std::string("1.7976931348623157e308"),
                                    std::string("4.9406564584124654e-324"),
                                    std::string("0.0000000000001844674407370955161555"),
                                    std::string("-1.84467440737095516155e-5"),
                                    std::string("12345678901234567890123456789.5"),
                                    std::string("184467440737095516155"),
                                    std::string("18446744073709551616"),
                                    std::string("-9223372036854775809")}) {
        const double read = ReadField<double>(text, 1.0, real);
        // The comparison is exact on purpose. EXPECT_DOUBLE_EQ tolerates a difference of a few
        // units in the last place and would hide a result that is one unit off.
        EXPECT_EQ(read, std::strtod(text.c_str(), nullptr)) << text;
        // Positive and negative zero compare equal, so the sign of results such as the one for
        // "-0.00E+96" needs its own check.
        EXPECT_EQ(std::signbit(read), text[0] == '-') << text;
    }
    // These cannot go through ReadField, which expects success. The first has 170 digits before
    // the point and an exponent of 222, so about 392 digits in all. The second is only just above
    // the largest double, in its last digits, and the third is 10 to the power of 400.
    for (const std::string& text : {std::string(170, '2') + "." + std::string(40, '0') + "22222e222",
                                    std::string("-1.797693134862316e308"), "1" + zeros}) {
        const std::string json = "{\"v\":" + text + "}";
        QvCppUtils::MemStreamBuf in(const_cast<char*>(json.data()), static_cast<std::streamsize>(json.size()),
                                    std::ios_base::in);
        JsonDomReader reader(&in, 0);
        reader.SetKey("v");
        double field = 1.0;
        reader.ReadDouble(field);
        EXPECT_FALSE(reader.GetResult(in).IsOk()) << text;
    }
    const GUID g = MakeGuid("0a0b0c0d-0e0f-1011-1213-141516171819");
    const auto guid = [](JsonDomReader& r, GUID& v) { r.ReadGuid(v); };
    // Malformed text leaves the GUID alone, unlike the numeric conversions, which fall back to
    // zero. Empty text is accepted and means the zero GUID.
    EXPECT_EQ(ReadField<GUID>("\"bad\"", g, guid), g);
    EXPECT_EQ(ReadField<GUID>("\"\"", g, guid), kZeroGuid);

    // An absent key leaves the field; keys are case-sensitive.
    const std::string text = "{\"Flags\":3,\"flags\":4}";
    QvCppUtils::MemStreamBuf in(const_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()),
                                std::ios_base::in);
    JsonDomReader reader(&in, 0);
    std::uint32_t lower = 0;
    std::uint32_t missing = 77;
    reader.SetKey("flags");
    reader.ReadUInt32(lower);
    reader.SetKey("Missing");
    reader.ReadUInt32(missing);
    EXPECT_EQ(lower, 4u);
    EXPECT_EQ(missing, 77u);
}

TEST(JsonDomReader, RecordsAndFailures) {
    struct Record {
        std::uint32_t a = 0;
        std::vector<Cfg::Property> list;
    };
    // The returned callable holds a reference to the record, so the record must live until the
    // load is over. It stops at the first error, and each read is preceded by its own SetKey
    // because the key selects the member to read.
    const auto routine = [](Record& record) {
        return [&record](JsonDomReader& r) {
            if (r.HasError())
                return;
            r.SetKey("a");
            r.ReadUInt32(record.a);
            if (r.HasError())
                return;
            r.SetKey("list");
            r.ReadProperties(record.list);
        };
    };
    const auto load = [&](const std::string& text, Record& record) {
        QvCppUtils::MemStreamBuf in(const_cast<char*>(text.data()), static_cast<std::streamsize>(text.size()),
                                    std::ios_base::in);
        JsonDomReader reader(&in, 0);
        return LoadRecord(routine(record), nullptr, reader, in, true);
    };
    Record record;
    // The document has "list" before "a", the reverse of the reading order. This works because
    // members are looked up by key in the parsed document and not taken from the stream in turn.
    QV_ASSERT_OK(load("{\"list\":[{\"Name\":\"n\",\"Value\":\"v\"}],\"a\":5}", record));
    EXPECT_EQ(record.a, 5u);
    ASSERT_EQ(record.list.size(), 1u);
    Record scalarList;
    // A number where a list belongs is an error, not a silent conversion as with scalar fields:
    // there is no node to step into.
    const Result r = load("{\"a\":1,\"list\":3}", scalarList);
    EXPECT_EQ(r.Code(), ErrorCode::Internal);
    EXPECT_EQ(r.Message().rfind("Node stack in invalid state.", 0), 0u) << r.Message();

    // The low byte holds the major number and the high byte the minor one, so 0x0101 is 1.1 and
    // 0x0002 is 2.0. Zero counts as not above 1.0.
    EXPECT_FALSE(IsFormatAbove10(0x0001));  // 1.0
    EXPECT_TRUE(IsFormatAbove10(0x0101));   // 1.1
    EXPECT_TRUE(IsFormatAbove10(0x0002));   // 2.0
    EXPECT_FALSE(IsFormatAbove10(0));

    JsonDomReader none(nullptr, 0);
    EXPECT_EQ(none.TakeResult().Code(), ErrorCode::InvalidParameter);
}

}  // namespace
}  // namespace QvMeasSrv
