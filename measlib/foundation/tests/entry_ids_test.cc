#include "measlib/foundation/entry_ids.h"

#include <gtest/gtest.h>

#include <set>

#include "measlib/foundation/md5.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

std::string Hex(const std::array<std::uint8_t, 16>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

TEST(Md5Test, KnownDigests) {
    EXPECT_EQ(Hex(Md5::Of("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex(Md5::Of("abc", 3)), "900150983cd24fb0d6963f7d28e17f72");
    const std::string long_text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    EXPECT_EQ(Hex(Md5::Of(long_text.data(), long_text.size())), "57edf4a22be3c955ac49da2e2107b67a");
    Md5 streamed;
    streamed.Update(long_text.data(), 33);
    streamed.Update(long_text.data() + 33, long_text.size() - 33);
    EXPECT_EQ(Hex(streamed.Final()), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(EntryIdTest, JoinSplitAndPaths) {
    EXPECT_EQ(JoinEntryId("Maker", "Module", "1.2.3"), "Maker|Module|1.2.3");
    EXPECT_EQ(JoinEntryId("Maker", "", "1.2.3"), "");
    for (const char* text : {"a|b|c", "a|b|c|d"})
        EXPECT_TRUE(IsEntryId(text)) << text;
    for (const char* text : {"|b|c", "a||c", "a|b|", "a|b", ""})
        EXPECT_FALSE(IsEntryId(text)) << text;
    std::string v = "x", m = "x", r = "x";
    EXPECT_TRUE(SplitEntryId("a|b|c|d", v, m, r));
    EXPECT_EQ(v, "a");
    EXPECT_EQ(m, "b");
    EXPECT_EQ(r, "c|d");
    std::string untouched = "keep";
    EXPECT_FALSE(SplitEntryId("a|b", untouched, m, r));
    EXPECT_EQ(untouched, "keep");
    EXPECT_EQ(EntryIdToPath("a|b|c"), "a/b/c");
    EXPECT_EQ(EntryIdToPath("a|b"), "");
    EXPECT_EQ(EntryIdToFilePath("a|b|c", "x", ".json"), "a/b/c/x/b.json");
    EXPECT_EQ(EntryIdToFilePath("a|b|c", "", ".json"), "a/b/c/b.json");
    EXPECT_EQ(EntryIdToFilePath("abc", "x", ".json"), "");
}

TEST(EntryIdTest, HashIgnoresCase) {
    EXPECT_EQ(EntryIdHash("A|B|C"), EntryIdHash("a|b|c"));
    EXPECT_EQ(EntryIdHash("a|b|c"), Md5::Of("a|b|c", 5));
    EXPECT_EQ(EntryIdHash("a|b"), (std::array<std::uint8_t, 16>{}));
}

TEST(EntryIdTest, KeyedLines) {
    ResultOr<KeyedLine> line = ParseEntryId("201,Channel 1", ',');
    QV_ASSERT_OK(line);
    EXPECT_EQ(line->number, 201u);
    EXPECT_EQ(line->rest, "Channel 1");
    ResultOr<KeyedLine> empty = ParseEntryId(",x", ',');
    QV_ASSERT_OK(empty);
    EXPECT_EQ(empty->number, 0u);
    EXPECT_EQ(empty->rest, "x");
    for (const char* text : {"201", ""}) {
        ResultOr<KeyedLine> bad = ParseEntryId(text, ',');
        EXPECT_EQ(bad.Code(), 0x706u);
        EXPECT_EQ(bad.GetResult().Message(), "No delimiter found.");
    }
    ResultOr<KeyedLine> bad = ParseEntryId("abc,x", ',');
    EXPECT_EQ(bad.Code(), 0x706u);
    EXPECT_EQ(bad.GetResult().Message(), "Failed to parse entry id.");
    EXPECT_EQ(ParseEntryId(nullptr, 0, ',').Code(), 0x706u);
}

TEST(TagTest, ParseTags) {
    std::string name, unit, type;
    ASSERT_TRUE(ParseUnitAndTypeTags("Voltage|Unit:V|Type:REAL", name, unit, type));
    EXPECT_EQ(name, "Voltage");
    EXPECT_EQ(unit, "V");
    EXPECT_EQ(type, "REAL");
    unit = "stale";
    ASSERT_TRUE(ParseUnitAndTypeTags("Voltage|Type:REAL", name, unit, type));
    EXPECT_EQ(unit, "");
    ASSERT_TRUE(ParseUnitAndTypeTags("Speed|Unit:m\\|s", name, unit, type));
    EXPECT_EQ(unit, "m|s");
    ASSERT_TRUE(ParseUnitAndTypeTags("Voltage|Unit:V|Type:REAL\r\n", name, unit, type));
    EXPECT_EQ(type, "REAL");
    ASSERT_TRUE(ParseUnitAndTypeTags("a\\|b|Unit:1|Unit:2", name, unit, type));
    EXPECT_EQ(name, "a\\|b");  // the name stands as written
    EXPECT_EQ(unit, "2");      // later tags overwrite earlier ones
    name = "keep";
    for (const char* text : {"Voltage|Comment:x", "|Unit:V", "Voltage", "Voltage|\r\n"}) {
        EXPECT_FALSE(ParseUnitAndTypeTags(text, name, unit, type)) << text;
        EXPECT_EQ(name, "keep");
    }
}

TEST(TagTest, AppendAndEscape) {
    EXPECT_EQ(AppendUnitAndTypeTags("Speed", "", "m|s"), "Speed|Unit:m\\|s");
    EXPECT_EQ(AppendUnitAndTypeTags("U", "REAL", "V"), "U|Unit:V|Type:REAL");
    EXPECT_EQ(AppendUnitAndTypeTags("U", "", ""), "U");
    EXPECT_EQ(EscapeTagValue("a\\b|c"), "a\\\\b\\|c");
    EXPECT_EQ(UnescapeTagValue("a\\\\b\\|c"), "a\\b|c");
    EXPECT_EQ(UnescapeTagValue("end\\"), "end\\");
    // Round trip through the tagged form.
    std::string name, unit, type;
    ASSERT_TRUE(ParseUnitAndTypeTags(AppendUnitAndTypeTags("N", "T\\x", "u|v\\"), name, unit, type));
    EXPECT_EQ(unit, "u|v\\");
    EXPECT_EQ(type, "T\\x");
}

TEST(UuidTest, NewTexts) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        ResultOr<std::string> braced = CreateUuid(true);
        QV_ASSERT_OK(braced);
        ASSERT_EQ(braced->size(), 38u);
        EXPECT_EQ(braced->front(), '{');
        EXPECT_EQ(braced->back(), '}');
        EXPECT_TRUE(seen.insert(*braced).second);
        EXPECT_EQ(braced->substr(1, 36).find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    }
    ResultOr<std::string> plain = CreateUuid(false);
    QV_ASSERT_OK(plain);
    EXPECT_EQ(plain->size(), 36u);
    EXPECT_EQ((*plain)[8], '-');
}

}  // namespace
}  // namespace QvMeasSrv
