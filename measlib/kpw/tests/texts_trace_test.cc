#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "measlib/foundation/debug_log.h"
#include "measlib/kpw/texts.h"
#include "measlib/kpw/trace.h"

namespace {

using QvVrl::VrlAddr;
using QvVrl::VrlCmd;
using QvVrl::VrlNetId;

TEST(KpwTextsTest, NetIdsAddressesAndNumbers) {
    const VrlNetId id{{192, 168, 0, 10, 1, 1}};
    EXPECT_EQ(QvKpw::NetIdText(id), "192.168.0.10.1.1");
    EXPECT_EQ(QvKpw::VrlAddrText(VrlAddr{id, 851}), "192.168.0.10.1.1:851");
    EXPECT_EQ(QvKpw::VrlAddrText(VrlAddr{VrlNetId{{255, 255, 255, 255, 255, 255}}, 65535}),
              "255.255.255.255.255.255:65535");
    EXPECT_EQ(QvKpw::ToString(uint16_t{65535}), "65535");
    EXPECT_EQ(QvKpw::ToString(int32_t{-1}), "-1");
    EXPECT_EQ(QvKpw::ToString(uint32_t{4000000000u}), "4000000000");
    EXPECT_EQ(QvKpw::ToString(uint32_t{255}, "%x"), "ff");
}

TEST(KpwTextsTest, TimestampsInLocalTime) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // 2024-05-17 09:31:07 UTC
    const int64_t base = 1715938267LL * 1000000;
    EXPECT_EQ(QvKpw::FormatTimestamp(base + 7000), "2024.05.17-09.31.07.007");
    EXPECT_EQ(QvKpw::FormatTimestamp(base), "2024.05.17-09.31.07.000");
    EXPECT_EQ(QvKpw::FormatTimestamp(base + 999999), "2024.05.17-09.31.07.999");
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    EXPECT_EQ(QvKpw::FormatTimestamp(base + 42000), "2024.05.17-10.31.07.042");
    ::unsetenv("TZ");
    ::tzset();
}

std::vector<uint8_t> Cmd(uint16_t cmdId, uint16_t flags, uint32_t invokeId) {
    std::vector<uint8_t> raw(32, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    cmd->header.cmdId = cmdId;
    cmd->header.stateFlags = flags;
    cmd->header.invokeId = invokeId;
    return raw;
}

const VrlCmd* AsCmd(const std::vector<uint8_t>& raw) { return reinterpret_cast<const VrlCmd*>(raw.data()); }

TEST(VrlTraceTest, CountsTheThreeAnomalies) {
    QvMeasSrv::DisableVrlTrace();
    QvMeasSrv::VrlPortTrace untraced;
    QvMeasSrv::EnableVrlTrace();
    EXPECT_FALSE(untraced.HasTracker());  // created while the trace was off
    QvMeasSrv::VrlPortTrace port;
    ASSERT_TRUE(port.HasTracker());

    port.TrackCommand(AsCmd(Cmd(2, 4, 17)));
    port.TrackCommand(AsCmd(Cmd(2, 5, 17)));  // its response
    EXPECT_EQ(QvMeasSrv::GetVrlTraceCount(), 0u);

    port.TrackCommand(AsCmd(Cmd(2, 4, 18)));
    port.TrackCommand(AsCmd(Cmd(2, 4, 18)));  // sent twice
    EXPECT_EQ(QvMeasSrv::GetVrlTraceCount(), 1u);
    port.TrackCommand(AsCmd(Cmd(3, 5, 18)));  // answered as a write
    EXPECT_EQ(QvMeasSrv::GetVrlTraceCount(), 2u);
    port.TrackCommand(AsCmd(Cmd(2, 5, 18)));  // the entry is gone
    EXPECT_EQ(QvMeasSrv::GetVrlTraceCount(), 3u);

    // Not traced: notifications, non-KPW commands, and ports without tracker.
    port.TrackCommand(AsCmd(Cmd(8, 5, 99)));
    port.TrackCommand(AsCmd(Cmd(2, 1, 99)));
    untraced.TrackCommand(AsCmd(Cmd(2, 5, 99)));
    EXPECT_EQ(QvMeasSrv::GetVrlTraceCount(), 3u);

    port.TrackCommand(AsCmd(Cmd(4, 4, 20)));
    port.ClearTracker();  // a reconnect forgets what was seen
    port.TrackCommand(AsCmd(Cmd(4, 5, 20)));
    EXPECT_EQ(QvMeasSrv::ResetVrlTraceCount(), 4u);
    EXPECT_EQ(QvMeasSrv::DisableVrlTrace(), 0u);
    EXPECT_FALSE(QvMeasSrv::IsVrlTraceEnabled());
}

TEST(VrlTraceTest, LinesGoToTheConsoleOnlyWithDebugOutput) {
    QvMeasSrv::EnableVrlTrace();
    QvMeasSrv::VrlPortTrace port;
    auto raw = Cmd(4, 5, 17);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    cmd->header.targetNetId = VrlNetId{{1, 2, 3, 4, 1, 1}};
    cmd->header.targetPort = 32905;
    cmd->header.sourceNetId = VrlNetId{{5, 6, 7, 8, 1, 1}};
    cmd->header.sourcePort = 10000;

    ::testing::internal::CaptureStdout();
    port.TrackCommand(cmd);  // debug output off: counted, not printed
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    QvMeasSrv::EnableDebugLog();
    ::testing::internal::CaptureStdout();
    port.TrackCommand(cmd);
    std::string line = ::testing::internal::GetCapturedStdout();
    QvMeasSrv::DisableDebugLog();
    EXPECT_NE(line.find("[  VRL  ] [5.6.7.8.1.1:10000 -> 1.2.3.4.1.1:32905][ReadState] No request 17 was sent.\n"),
              std::string::npos)
        << line;
    EXPECT_EQ(QvMeasSrv::DisableVrlTrace(), 2u);
}

}  // namespace
