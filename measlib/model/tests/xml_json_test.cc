// XML to JSON and back, the text tests and the file conversions.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "measlib/model/xml_json.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// Converts between XML and JSON through strings, byte vectors, fixed buffers and files, and
// compares the exact text or the error code and message. ToJson and ToXml serve the cases that
// must succeed; refusals call the converters directly to see the code and what became of the
// output. Further tests cover the quick text checks, format detection and full validation. The
// file tests work in a fresh directory under /tmp and remove it at the end.
std::string ToJson(const std::string& xml) {
    std::string json;
    Result result = XmlToJson(xml, json);
    QV_EXPECT_OK(result) << xml << ": " << result.ToString();
    return json;
}

std::string ToXml(const std::string& json) {
    std::string xml;
    Result result = JsonToXml(json, xml);
    QV_EXPECT_OK(result) << json << ": " << result.ToString();
    return xml;
}

TEST(XmlToJson, Mapping) {
    // Attribute values are typed like element text, so "1" becomes a number. Text beside an
    // attribute needs a member of its own, "#text".
    EXPECT_EQ(ToJson("<a x=\"1\">hi</a>"), R"({"a":{"@x":1,"#text":"hi"}})");
    EXPECT_EQ(ToJson("<a><b>1</b><b>2</b><c>true</c></a>"), R"({"a":{"b":[1,2],"c":true}})");
    // Repeated siblings gather in one array at the place of the first, even with another element
    // between them, so their order relative to c is not kept.
    EXPECT_EQ(ToJson("<a><b>1</b><c/><b>2</b></a>"), R"({"a":{"b":[1,2],"c":null}})");
    // Each piece of mixed text gets an empty name, so the object can hold that name twice. A JSON
    // reader that keeps one value per name would lose a piece.
    EXPECT_EQ(ToJson("<a>x<b/>y</a>"), R"({"a":{"":"x","b":null,"":"y"}})");
    EXPECT_EQ(ToJson("<a><![CDATA[<raw>]]></a>"), R"({"a":"<raw>"})");
    EXPECT_EQ(ToJson("<a/>"), R"({"a":null})");
    EXPECT_EQ(ToJson("<a><b/></a>"), R"({"a":{"b":null}})");
}

// Text becomes a number only in a plain form: 1.5 and 42 do, while 007, 1.50, +5 and 1e5 stay
// strings and keep their spelling. Booleans must be lower case.
TEST(XmlToJson, TypedTexts) {
    struct Case {
        const char* text;
        const char* json;
    };
    // 9223372036854775807 is the largest signed 64-bit integer; one more stays a string instead of
    // being rounded. An integer has no negative zero, hence -0.0, and JSON has no NaN, hence null.
    const Case cases[] = {
        {"007", "\"007\""},
        {"1.50", "\"1.50\""},
        {"1.5", "1.5"},
        {"nan", "null"},
        {"-0", "-0.0"},
        {"42", "42"},
        {"-42", "-42"},
        {"+5", "\"+5\""},
        {"true", "true"},
        {"False", "\"False\""},
        {"3,5", "\"3,5\""},
        {"1e5", "\"1e5\""},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "\"9223372036854775808\""},
        {" 1", "\" 1\""},
        {"0.1", "0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToJson(std::string("<v>") + c.text + "</v>"), std::string("{\"v\":") + c.json + "}") << c.text;
    }
}

TEST(XmlToJson, NumbersDoNotFollowTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the string behind the
    // returned pointer.
    const std::string kept = previous != nullptr ? previous : "C";
    // German writes a decimal comma, so conversions that followed the locale would misread 1.5 and
    // print 2,5.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE") == nullptr)
        GTEST_SKIP() << "no German locale on this machine";
    EXPECT_EQ(ToJson("<v>1.5</v>"), R"({"v":1.5})");
    EXPECT_EQ(ToXml(R"({"r":{"v":2.5}})"), "<?xml version=\"1.0\"?><r><v>2.5</v></r>");
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    std::setlocale(LC_NUMERIC, kept.c_str());
}

TEST(XmlToJson, OutputsAndFailures) {
    std::string json = "keep";
    QV_ASSERT_OK(XmlToJson("<a>1</a>", 8, json, true));
    EXPECT_EQ(json, "keep{\"a\":1}");
    Result empty = XmlToJson(nullptr, 0, json, true);
    EXPECT_EQ(empty.Code(), 0x706u);
    EXPECT_EQ(empty.Message(), "Xml buffer is empty.");
    EXPECT_EQ(json, "keep{\"a\":1}");  // an appended-to output stays as it was
    // Without appending, a failure leaves the output empty rather than with its former text.
    Result bad = XmlToJson("<a></b>", 7, json, false);
    EXPECT_EQ(bad.Code(), 0x8007u);
    EXPECT_EQ(bad.Message(), "Start-end tags mismatch");
    EXPECT_TRUE(json.empty());

    std::vector<std::uint8_t> bytes = {'x'};
    QV_ASSERT_OK(XmlToJson("<a>1</a>", 8, bytes, false));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"a\":1}");

    char buffer[8];
    std::size_t length = 0;
    // The JSON text has 7 characters. With room for 6 the call fails but leaves the part that fits
    // and its length; 7 is enough, so no terminating zero is counted.
    Result small = XmlToJson("<a>1</a>", 8, buffer, 6, &length);
    EXPECT_EQ(small.Code(), 0x705u);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(buffer, 6), "{\"a\":1");
    QV_ASSERT_OK(XmlToJson("<a>1</a>", 8, buffer, 7, &length));
    EXPECT_EQ(length, 7u);

    QV_EXPECT_OK(XmlBufferToText("<a/>", 4, json, false));
    EXPECT_EQ(json, "{\"a\":null}");
}

// Both texts are well formed, so only their depth can cause the refusal. The converters must
// return an error here rather than exhaust the stack.
TEST(XmlToJson, DeepDocumentsEndWithAnError) {
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    for (int i = 0; i < 5000; ++i)
        deep += "</a>";
    std::string json;
    EXPECT_EQ(XmlToJson(deep, json).Code(), 0x8007u);
    std::string deepJson = "{\"a\":";
    for (int i = 0; i < 100000; ++i)
        deepJson += "[";
    for (int i = 0; i < 100000; ++i)
        deepJson += "]";
    deepJson += "}";
    std::string xml;
    EXPECT_EQ(JsonToXml(deepJson, xml).Code(), 0x8007u);
}

TEST(JsonToXml, Mapping) {
    // This reverses the XML mapping: "@" members become attributes, "#text" bare text and arrays
    // repeated elements. Text holding "<" is wrapped in CDATA.
    EXPECT_EQ(ToXml(R"({"r":{"@id":5,"#text":"t","v":[1,2],"s":"a<b"}})"),
              "<?xml version=\"1.0\"?><r id=\"5\">t<v>1</v><v>2</v><s><![CDATA[a<b]]></s></r>");
    // null gives a start and end tag, an empty object a self-closing tag. Both mean the same in
    // XML, but the text is compared exactly.
    EXPECT_EQ(ToXml(R"({"r":null})"), "<?xml version=\"1.0\"?><r></r>");
    EXPECT_EQ(ToXml(R"({"r":{}})"), "<?xml version=\"1.0\"?><r/>");
    // Nested arrays are flattened: [[1],[2]] gives two a elements, which would convert back as
    // [1,2].
    EXPECT_EQ(ToXml(R"({"r":{"b":true,"n":-3,"d":0.25,"a":[[1],[2]]}})"),
              "<?xml version=\"1.0\"?><r><b>true</b><n>-3</n><d>0.25</d><a>1</a><a>2</a></r>");
    // A leading UTF-8 byte order mark is skipped.
    EXPECT_EQ(ToXml("\xEF\xBB\xBF{\"r\":1}"), "<?xml version=\"1.0\"?><r>1</r>");

    // XML needs exactly one root element, and these texts offer none or two. The call still
    // succeeds and leaves the output untouched, so success does not prove that XML was written.
    for (const char* noRoot : {"[1]", "\"s\"", "{}", R"({"a":1,"b":2})"}) {
        std::string xml = "unchanged";
        QV_ASSERT_OK(JsonToXml(noRoot, std::strlen(noRoot), xml, false)) << noRoot;
        EXPECT_EQ(xml, "unchanged") << noRoot;
    }
}

TEST(JsonToXml, RefusesNamesThatAreNoXmlNames) {
    // JSON allows any string as a name, but here names become tags and attributes, where a leading
    // digit, a space, markup or nothing at all would break the XML.
    for (const char* json :
         {R"({"1a":1})", R"({"r":{"a b":1}})", R"({"r":{"@x y":1}})", R"({"r":{"<s>":1}})", R"({"r":{"":1}})"}) {
        std::string xml;
        EXPECT_EQ(JsonToXml(json, std::strlen(json), xml, false).Code(), 0x8007u) << json;
    }
    EXPECT_EQ(ToXml(R"({"ns:r":{"_a-b.c":1,"\u00e4":2}})"),
              "<?xml version=\"1.0\"?><ns:r><_a-b.c>1</_a-b.c><\xC3\xA4>2</\xC3\xA4></ns:r>");
}

TEST(JsonToXml, FailuresAndBuffer) {
    std::string xml;
    EXPECT_EQ(JsonToXml(nullptr, 0, xml, false).Message(), "Json buffer is empty.");
    Result bad = JsonToXml("{\"a\":}", 6, xml, false);
    EXPECT_EQ(bad.Code(), 0x8007u);
    // The number in the message is the offset counted from 0: the brace at 5 stands where a value
    // was due.
    EXPECT_EQ(bad.Message(), "Invalid value.(5).");

    const std::string expected = "<?xml version=\"1.0\"?><r>1</r>";
    std::vector<char> buffer(expected.size());
    std::size_t length = 0;
    Result small = JsonToXml("{\"r\":1}", 7, buffer.data(), expected.size() - 1, &length);
    EXPECT_EQ(small.Code(), 0x705u);
    EXPECT_EQ(length, expected.size() - 1);
    QV_ASSERT_OK(JsonToXml("{\"r\":1}", 7, buffer.data(), expected.size(), &length));
    // The string is built from pointer and length because the exactly sized buffer has no room for
    // a terminating zero.
    EXPECT_EQ(std::string(buffer.data(), length), expected);
}

TEST(TextShapes, ChecksAndDetection) {
    QV_EXPECT_OK(CheckXmlText("<?xml version=\"1.0\"?>", 21));
    // The size of 16 covers 14 characters and two zero bytes, so zero padding at the end is
    // accepted.
    QV_EXPECT_OK(CheckXmlText("<root>x</root>\0\0", 16));
    // This check is stricter than XML itself and refuses an attribute in the tag; ValidateXml
    // below judges whether a document is complete.
    Result attribute = CheckXmlText("<a x=\"1\"/>", 10);
    EXPECT_EQ(attribute.Code(), 0x8007u);
    EXPECT_EQ(attribute.Message(), "Invalid xml tag caracter found: '='.");
    EXPECT_EQ(CheckXmlText("<>x", 3).Message(), "Xml contains no tag.");
    EXPECT_EQ(CheckXmlText("<>", 2).Message(), "First xml tag is empty.");
    EXPECT_EQ(CheckXmlText("", 0).Message(), "String is empty.");
    EXPECT_EQ(CheckXmlText("<", 1).Message(), "String size is less than 2.");

    QV_EXPECT_OK(CheckJsonText("{}", 2));
    EXPECT_EQ(CheckJsonText("[1,2", 4).Code(), 0x8007u);
    EXPECT_EQ(DetectTextFormat("<a/>", 4), TextFormat::Xml);
    EXPECT_EQ(DetectTextFormat("[1]", 3), TextFormat::Json);
    EXPECT_EQ(DetectTextFormat("x", 1), TextFormat::Unknown);

    QV_EXPECT_OK(ValidateXml("<a/>", 4));
    EXPECT_EQ(ValidateXml("<a>", 3).Code(), 0x8007u);
    QV_EXPECT_OK(ValidateJson("[1]", 3));
    EXPECT_EQ(ValidateJson("[1", 2).Code(), 0x8007u);
}

TEST(XmlJsonFiles, ConvertBothWays) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/qv_xml_json_test_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string xmlPath = dir + "/in.xml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the conversion reads it.
    std::ofstream(xmlPath) << "<r><v>1</v><v>2</v></r>";
    QV_ASSERT_OK(XmlFileToJsonFile(xmlPath, dir + "/out.json"));
    std::stringstream json;
    json << std::ifstream(dir + "/out.json").rdbuf();
    EXPECT_EQ(json.str(), R"({"r":{"v":[1,2]}})");
    QV_ASSERT_OK(JsonFileToXmlFile(dir + "/out.json", dir + "/back.xml"));
    std::stringstream back;
    back << std::ifstream(dir + "/back.xml").rdbuf();
    EXPECT_EQ(back.str(), "<?xml version=\"1.0\"?><r><v>1</v><v>2</v></r>");

    std::ofstream(dir + "/empty.xml").close();
    EXPECT_EQ(XmlFileToJsonFile(dir + "/empty.xml", dir + "/x.json").Message(), "Xml file is empty.");
    EXPECT_FALSE(XmlFileToJsonFile(dir + "/missing.xml", dir + "/x.json").IsOk());
    // The input is good here; the missing parent directory makes the output fail.
    EXPECT_FALSE(JsonFileToXmlFile(dir + "/out.json", dir + "/no/such/dir.xml").IsOk());
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A converted file that does not fit the disk leaves the file it would have
// replaced as it was. 0 when it does.
int ConvertOnAFullDisk() {
    char pattern[] = "/tmp/qv_xml_json_test_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // Both files must be written before the limit is set, since this one alone exceeds 100 bytes.
    // The 2000 characters also push the JSON past the limit.
    std::ofstream(dir + "/in.xml") << "<r><v>" << std::string(2000, 'x') << "</v></r>";
    std::ofstream(dir + "/out.json") << "old content";
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Result converted = XmlFileToJsonFile(dir + "/in.xml", dir + "/out.json");
    std::stringstream kept;
    kept << std::ifstream(dir + "/out.json").rdbuf();
    std::fprintf(stderr, "%s; file \"%s\"\n", converted.ToString().c_str(), kept.str().c_str());
    std::system(("rm -rf '" + dir + "'").c_str());
    // Both conditions matter: the failure must be reported, and the old target must not have been
    // truncated or partly overwritten.
    return !converted.IsOk() && kept.str() == "old content" ? 0 : 1;
}

TEST(XmlJsonFilesDeathTest, ConversionOnAFullDiskKeepsTheTarget) {
    // The file size limit holds for the whole process: a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit hands the outcome to the parent as the exit code and skips the exit handlers in the
    // child.
    EXPECT_EXIT(_exit(ConvertOnAFullDisk()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace QvMeasSrv
