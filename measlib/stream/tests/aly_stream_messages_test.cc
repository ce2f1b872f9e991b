/*
 * Pins the exact JSON text produced for stream descriptions, property groups and device messages.
 * A struct or property list goes through a write function into a JsonSaxWriter, and the text read
 * back is compared, so member names, their order and the omission of unset members are all part of
 * what is checked. The whole-message functions start the writer over, which lets one writer serve
 * several messages in a test. WriteStreamPropertyGroups instead adds members to an object that the
 * caller has opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "measlib/model/json_writer.h"
#include "measlib/stream/aly_stream_messages.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

AlyStreamDesc SmallDesc() {
    AlyStreamDesc desc;
    desc.source = "Plc1";
    desc.cycleTime = 250000;
    desc.dcTime = true;
    desc.dataSize = 16;
    desc.samplesPerBuffer = 10;
    return desc;
}

std::string Text(JsonSaxWriter& w) { return w.GetJson(); }

TEST(AlyStreamMessagesTest, CompactDescriptionWithOptionalMembersOnlyWhenSet) {
    JsonSaxWriter w;
    AlyStreamDesc desc = SmallDesc();
    QV_ASSERT_OK(WriteStreamDescriptionJson(w, desc, true));
    const std::string text = Text(w);
    // The cycle time is held in nanoseconds but written in units of 100 ns, so 250000 becomes
    // 2500.
    EXPECT_EQ(text, R"({"source":"Plc1","layout":"00000000-0000-0000-0000-000000000000","cycleTime":2500,)"
                    R"("dcTime":true,"isEvtBsdStream":false,"dataSize":16,)"
                    R"("systemId":"00000000-0000-0000-0000-000000000000","samplesPerBuffer":10})");

    // A second whole write starts over; optional members appear in order.
    desc.cycleTime = 0;
    desc.dcTime = false;
    desc.cycleTimeNs = 1000;
    desc.tags = {"t1"};
    desc.relatesTo = {RelatesToEntry{"f", ""}};
    desc.blockSize = 4;
    QV_ASSERT_OK(WriteStreamDescriptionJson(w, desc, true));
    const std::string second = Text(w);
    // Finding the opening member at position 0 shows that the first description was discarded and
    // not continued.
    EXPECT_EQ(second.rfind(R"({"source")", 0), 0u);
    // A cycle of 0 alone does not make the stream event based; with dcTime false the flag stays
    // false. The short DC cycle below has both conditions and gets true.
    EXPECT_NE(second.find(R"("cycleTime":0,"dcTime":false,"isEvtBsdStream":false)"), std::string::npos);
    EXPECT_NE(second.find(R"("cycleTimeNs":1000)"), std::string::npos);
    EXPECT_LT(second.find("blockSize"), second.find("relatesTo"));
    // The second field of the entry is empty and leaves no member behind.
    EXPECT_NE(second.find(R"("relatesTo":[{"format":"f"}],"tags":["t1"]})"), std::string::npos);
    EXPECT_EQ(second.find("metadata"), std::string::npos);

    // A DC cycle below 100 ns is written as 0: the flag then says event based,
    // as a reader of these members will take it.
    AlyStreamDesc shortCycle = SmallDesc();
    shortCycle.cycleTime = 50;
    QV_ASSERT_OK(WriteStreamDescriptionJson(w, shortCycle, true));
    EXPECT_NE(Text(w).find(R"("cycleTime":0,"dcTime":true,"isEvtBsdStream":true)"), std::string::npos) << Text(w);
}

TEST(AlyStreamMessagesTest, PropertyGroupsAsRawMembers) {
    JsonSaxWriter w;
    // Two of these must vanish: "tags" because its value is empty, "other" because it is not a
    // known group name.
    Cfg::PropertyList props = {Cfg::Property("tags", ""), Cfg::Property("StreamProps", R"({"a":1})"),
                               Cfg::Property("namespaces", R"(["n"])"), Cfg::Property("other", "{}")};
    QV_ASSERT_OK(WriteStreamDescriptionMessage(w, SmallDesc(), props));
    const std::string text = Text(w);
    EXPECT_NE(text.find(R"("samplesPerBuffer":10,"StreamProps":{"a":1},"namespaces":["n"]})"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("tags"), std::string::npos);
    EXPECT_EQ(text.find("other"), std::string::npos);

    // Bad JSON in "metadata": the groups before it stay written, the failure
    // comes back.
    props = {Cfg::Property("metadata", "{bad"), Cfg::Property("LoggerProps", "{}")};
    QV_ASSERT_OK(w.Reset());
    // The groups are bare members, so an object has to be open before they are written. It stays
    // unclosed in the expected text, and "LoggerProps" comes out although "metadata" precedes it
    // in the list: the order of writing is fixed.
    QV_ASSERT_OK(w.StartObject());
    EXPECT_FALSE(WriteStreamPropertyGroups(w, props).IsOk());
    EXPECT_EQ(Text(w), R"({"LoggerProps":{})");
}

TEST(AlyStreamMessagesTest, DeviceMessages) {
    JsonSaxWriter w;
    // Listed in the reverse of the output order on purpose of the check: "DeviceInfo" is written
    // first either way.
    const Cfg::PropertyList props = {Cfg::Property("DeviceProps", R"({"x":"y"})"),
                                     Cfg::Property("DeviceInfo", R"({"v":2})")};
    QV_ASSERT_OK(WriteDeviceInfoMessage(w, props));
    EXPECT_EQ(Text(w), R"({"DeviceInfo":{"v":2},"DeviceProps":{"x":"y"}})");

    DeviceStatus status;
    status.Online = true;
    status.SystemIdAlias = "line 3";
    QV_ASSERT_OK(WriteDeviceStatusMessage(w, status, {}));
    EXPECT_EQ(Text(w), R"({"Online":true,"SystemIdAlias":"line 3"})");
    status.Timestamp = "2024-01-01T00:00:00Z";
    status.SystemIdAlias.clear();
    QV_ASSERT_OK(WriteDeviceStatusMessage(w, status, props));
    EXPECT_EQ(Text(w),
              R"({"Timestamp":"2024-01-01T00:00:00Z","Online":true,"DeviceInfo":{"v":2},"DeviceProps":{"x":"y"}})");
}

}  // namespace
}  // namespace QvMeasSrv
