#include "measlib/kpw/vrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace QvVrl {
namespace {
namespace vrl_test {

VrlNetId Id(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) { return VrlNetId{{a, b, c, d, e, f}}; }

std::string Text(const VrlNetId& id) {
    char buf[32];
    return NetIdToText(id, buf, sizeof(buf));
}

TEST(VrlNetIdTest, ParsesTextForms) {
    struct Case {
        const char* text;
        VrlNetId expected;
    } cases[] = {
        {"1.2.3.4.1.1", Id(1, 2, 3, 4, 1, 1)},
        {"[10.0.0.1].1.1", Id(0, 0, 0, 0, 1, 1)},
        {"1.2.3", Id(0, 0, 0, 0, 0, 0)},
        {"300.2.3.4.1.1", Id(44, 2, 3, 4, 1, 1)},
        {"", Id(0, 0, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        VrlNetId id;
        NetIdFromText(id, c.text);
        EXPECT_TRUE(IsEqual(id, c.expected)) << c.text;
    }
    VrlNetId wide;
    NetIdFromText(wide, L"[9.9.9.9].2.3");
    EXPECT_TRUE(IsEqual(wide, Id(0, 0, 0, 0, 2, 3)));
}

TEST(VrlNetIdTest, TextsAndLocalForm) {
    EXPECT_EQ(Text(Id(192, 168, 0, 10, 1, 1)), "192.168.0.10.1.1");
    const uint8_t ip[4] = {10, 1, 2, 3};
    char buf[40];
    EXPECT_STREQ(NetIdToTextLocal(Id(0, 0, 0, 0, 1, 1), buf, sizeof(buf), ip), "[10.1.2.3].1.1");
    EXPECT_STREQ(NetIdToTextLocal(Id(5, 6, 7, 8, 1, 1), buf, sizeof(buf), ip), "5.6.7.8.1.1");
    // Byte 4 zero: not the local form.
    EXPECT_FALSE(NetIdIsLocalForm(Id(0, 0, 0, 0, 0, 1)));
    EXPECT_TRUE(IsEqual(NetIdResolve(Id(0, 0, 0, 0, 2, 3), Id(9, 8, 7, 6, 1, 1)), Id(9, 8, 7, 6, 2, 3)));
    VrlNetId local = Id(0, 0, 0, 0, 2, 3);
    NetIdFillLocalForm(local, ip);
    EXPECT_TRUE(IsEqual(local, Id(10, 1, 2, 3, 2, 3)));
    EXPECT_TRUE(NetIdIsSet(Id(1, 2, 3, 4, 1, 1)));
    EXPECT_FALSE(NetIdIsSet(Id(1, 2, 3, 4, 0, 1)));
}

TEST(VrlNetIdTest, IndexedFormAndOrder) {
    VrlNetId id = Id(127, 254, 5, 7, 1, 1);
    EXPECT_EQ(NetIdGetIndex(id), 3);
    EXPECT_TRUE(NetIdSetIndex(id, 2));
    EXPECT_EQ(id.b[3], 6);
    EXPECT_TRUE(IsEqual(NetIdBase(id), Id(127, 254, 5, 4, 1, 1)));
    VrlNetId plain = Id(10, 0, 0, 1, 1, 1);
    EXPECT_FALSE(NetIdSetIndex(plain, 2));
    EXPECT_TRUE(IsEqual(plain, Id(10, 0, 0, 1, 1, 1)));
    EXPECT_EQ(NetIdGetIndex(plain), -1);

    EXPECT_TRUE(IsGreater(Id(2, 0, 0, 0, 0, 0), Id(1, 255, 255, 255, 255, 255)));
    EXPECT_FALSE(IsGreater(plain, plain));
    EXPECT_FALSE(IsLess(plain, plain));
    EXPECT_EQ(NetIdHash(Id(0, 0, 45, 0, 0, 0), 19), 45u % 19);
}

TEST(VrlAddrTest, PortDecidesBeforeNetId) {
    VrlAddr a = MakeAddr(Id(200, 0, 0, 0, 0, 0), 1);
    VrlAddr b = MakeAddr(Id(1, 0, 0, 0, 0, 0), 2);
    EXPECT_TRUE(IsLess(a, b));
    EXPECT_TRUE(IsGreater(b, a));
    EXPECT_TRUE(IsEqual(MakeAddr("1.2.3.4.1.1", 851), MakeAddr(Id(1, 2, 3, 4, 1, 1), 851)));
}

// A port over the C heap that records what it sends.
class RecordingPort : public CVrlPort {
  public:
    RecordingPort() : CVrlPort(851, "Test", 1, 4) {}
    bool SendCmd(VrlCmd* cmd) override {
        sent.emplace_back(reinterpret_cast<uint8_t*>(cmd), reinterpret_cast<uint8_t*>(cmd) + cmd->TotalSize());
        return true;
    }
    void OnReceive(VrlCmd*) override {}
    VrlCmd* AllocCmd(uint32_t size) override { return static_cast<VrlCmd*>(std::malloc(size)); }
    void FreeCmd(VrlCmd* cmd) override { std::free(cmd); }
    std::vector<std::vector<uint8_t>> sent;
};

TEST(CVrlPortTest, TurnRoundSwapsAddressesAndMarksResponse) {
    RecordingPort port;
    VrlHeader h{};
    FillHeaderFromAddrs(&h, 2, 12, MakeAddr(Id(1, 2, 3, 4, 1, 1), 851), MakeAddr(Id(5, 6, 7, 8, 1, 1), 32905), 17, 0,
                        kVrlFlagKpw);
    VrlHeader original = h;
    port.TurnHeader(&h);
    EXPECT_TRUE(IsEqual(TargetAddr(h), SourceAddr(original)));
    EXPECT_TRUE(IsEqual(SourceAddr(h), TargetAddr(original)));
    EXPECT_EQ(h.stateFlags, kVrlFlagKpw | kVrlFlagResponse);
    port.TurnHeader(&h);
    EXPECT_TRUE(IsEqual(TargetAddr(h), TargetAddr(original)));
    EXPECT_EQ(h.stateFlags & kVrlFlagResponse, kVrlFlagResponse);
    EXPECT_EQ(h.invokeId, 17u);
    EXPECT_EQ(h.dataLength, 12u);
}

TEST(CVrlPortTest, UnhandledCommandGetsOneErrorReply) {
    RecordingPort port;
    std::vector<uint8_t> raw(32 + 4, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    FillHeaderFromAddrs(&cmd->header, 77, 4, port.GetAddr(), MakeAddr(Id(5, 6, 7, 8, 1, 1), 40000), 9, 3, 0);
    port.HandleCmd(cmd);
    ASSERT_EQ(port.sent.size(), 1u);
    const auto* reply = reinterpret_cast<const VrlCmd*>(port.sent[0].data());
    EXPECT_EQ(port.sent[0].size(), 32u);
    EXPECT_EQ(reply->header.errorCode, VrlError::kUnknownCommand);
    EXPECT_EQ(reply->header.dataLength, 0u);
    EXPECT_EQ(reply->header.invokeId, 9u);
    EXPECT_TRUE(IsEqual(TargetAddr(reply->header), MakeAddr(Id(5, 6, 7, 8, 1, 1), 40000)));

    // An error-11 command is never answered.
    cmd->header.errorCode = VrlError::kUnknownCommand;
    port.HandleCmd(cmd);
    EXPECT_EQ(port.sent.size(), 1u);
}

TEST(CVrlPortTest, NamesStayWithinThirtyCharacters) {
    RecordingPort port;
    port.SetName("");
    EXPECT_STREQ(port.AppendName("KpwSync"), "KpwSync");
    port.SetName("A");
    EXPECT_STREQ(port.AppendName("B"), "A.B");
    std::string n28(28, 'x');
    port.SetName(n28.c_str());
    EXPECT_EQ(std::string(port.AppendName("yz")), n28 + ".y");
    std::string n29(29, 'x');
    port.SetName(n29.c_str());
    EXPECT_EQ(std::string(port.AppendName("yz")), n29);
    EXPECT_EQ(port.SetName(nullptr), nullptr);
    std::string n40(40, 'q');
    EXPECT_EQ(std::string(port.SetName(n40.c_str())), std::string(30, 'q'));
}

TEST(CVrlPortTest, CloneResizesAndKeepsHeader) {
    RecordingPort port;
    std::vector<uint8_t> raw(32 + 8, 0xAB);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    cmd->header.dataLength = 8;
    VrlCmd* big = port.CloneCmdResized(cmd, 64);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->header.dataLength, 32u);
    EXPECT_EQ(big->Data()[7], 0xAB);
    port.FreeCmd(big);
    EXPECT_EQ(port.CloneCmdResized(cmd, 16), nullptr);  // shorter than a header
    VrlCmd* reply = port.NewReply(cmd);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->header.dataLength, 0u);
    EXPECT_EQ(reply->header.stateFlags & kVrlFlagResponse, kVrlFlagResponse);
    port.FreeCmd(reply);
}

TEST(VrlTextsTest, StateAndModeNames) {
    EXPECT_STREQ(StateName(5), "RUN");
    EXPECT_STREQ(StateName(16), "RECONFIG");
    EXPECT_STREQ(StateName(17), "INVALID");
    EXPECT_STREQ(StateNameW(15), L"CONFIG");
    EXPECT_STREQ(TransModeName(4), "SERVERONCHANGE");
    EXPECT_STREQ(TransModeName(7), "");
    EXPECT_STREQ(TransModeName(10), "CLIENT1REQ");
    EXPECT_STREQ(TransModeName(11), "NOTRANS");
}

TEST(VrlTextsTest, KpwErrorTexts) {
    EXPECT_STREQ(KpwErrorTextOfCode(0x705), "parameter size not correct");
    EXPECT_STREQ(KpwErrorTextOfCode(0), "");
    EXPECT_STREQ(KpwErrorText(0x80070057u), "E_INVALIDARG: One or more arguments are invalid");
    EXPECT_STREQ(KpwErrorText(0x98110739u), "wrong context - forward to real time (port 11)");
    EXPECT_STREQ(KpwErrorText(0x98110724u), "");
}

TEST(VrlRegistrationTest, RecordLayout) {
    VrlPortRegistration r;
    std::memset(&r, 0xEE, sizeof(r));
    InitRegistrationDefault(r);
    InitRegistration(r, 851, "MyPort", 1, 80, 1, 4, 0);
    const auto* b = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(b[0], 1);  // fixed
    EXPECT_EQ(b[4], 851 & 0xFF);
    EXPECT_EQ(b[5], 851 >> 8);
    EXPECT_EQ(b[6], 80);  // queue size
    EXPECT_EQ(b[8], 1);   // type
    EXPECT_EQ(b[12], 4);  // flags
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 16)), "MyPort");
    EXPECT_EQ(b[16 + 6], 0);  // name padded
    EXPECT_EQ(b[47], 0);      // terminator
    EXPECT_EQ(b[48], 0);      // register

    InitRegistrationInvalid(r);
    EXPECT_EQ(r.portType, 0xFFFFFFFFu);
    EXPECT_STREQ(r.name, "INVALID_PORT");
}

}  // namespace vrl_test
}  // namespace
}  // namespace QvVrl
