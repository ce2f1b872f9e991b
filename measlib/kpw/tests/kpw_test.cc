#include "measlib/kpw/kpw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace QvVrl {
namespace {
namespace kpw_test {

using Bytes = std::vector<uint8_t>;

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Sent {
    bool response = false;
    bool hasSource = false;
    VrlAddr source{};
    VrlAddr target{};
    uint32_t invokeId = 0;
    uint16_t cmd = 0;
    Bytes body;
};

// A KPW endpoint that records what it sends and what it confirms.
class RecordingKpw : public CKpw {
  public:
    uint32_t SendRequest(const VrlAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                         const void* body) override {
        return Record(false, nullptr, target, invokeId, commandId, length, body);
    }
    uint32_t SendRequestFrom(const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint16_t commandId,
                             uint32_t length, const void* body) override {
        return Record(false, source, target, invokeId, commandId, length, body);
    }
    uint32_t SendResponse(const VrlAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                          const void* body) override {
        return Record(true, nullptr, target, invokeId, commandId, length, body);
    }
    uint8_t* AllocBuffer(uint32_t size) override { return failAlloc ? nullptr : CKpw::AllocBuffer(size); }
    void ReadCon(const VrlAddr*, uint32_t invokeId, uint32_t result, uint32_t length, const void* data) override {
        confirmations.push_back("read id=" + std::to_string(invokeId) + " result=" + std::to_string(result) +
                                " len=" + std::to_string(length) + (data ? " data" : " nodata"));
    }
    void ReadInd(const VrlAddr*, uint32_t, uint32_t group, uint32_t offset, uint32_t length) override {
        indications.push_back("read " + std::to_string(group) + "/" + std::to_string(offset) + "/" +
                              std::to_string(length));
    }
    void AddDeviceNotificationInd(const VrlAddr*, uint32_t, uint32_t, uint32_t,
                                  KpwNotificationAttrib attributes) override {
        uint8_t zero[16] = {};
        indications.push_back(std::string("addnote reserved-zero=") +
                              (std::memcmp(attributes.reserved, zero, 16) == 0 ? "1" : "0") +
                              " len=" + std::to_string(attributes.sampleLength));
    }
    void ReadDeviceInfoCon(const VrlAddr*, uint32_t, uint32_t result, const char* name, uint32_t version) override {
        confirmations.push_back("info result=" + std::to_string(result) + " name=" + (name ? name : "(null)") +
                                " version=" + std::to_string(version));
    }

    uint32_t Record(bool response, const VrlAddr* source, const VrlAddr* target, uint32_t invokeId, uint16_t cmd,
                    uint32_t length, const void* body) {
        Sent s;
        s.response = response;
        s.hasSource = source != nullptr;
        if (source)
            s.source = *source;
        s.target = *target;
        s.invokeId = invokeId;
        s.cmd = cmd;
        const auto* p = static_cast<const uint8_t*>(body);
        if (length != 0)
            s.body.assign(p, p + length);
        sent.push_back(s);
        return sendResult;
    }

    std::vector<Sent> sent;
    std::vector<std::string> confirmations;
    std::vector<std::string> indications;
    bool failAlloc = false;
    uint32_t sendResult = 0;
};

const VrlAddr kTarget = MakeAddr(VrlNetId{{1, 2, 3, 4, 1, 1}}, 851);

TEST(CKpwBuildTest, RequestBodiesFollowTheTables) {
    RecordingKpw kpw;
    const uint8_t data[] = {0xA, 0xB, 0xC};
    ASSERT_EQ(kpw.ReadReq(&kTarget, 5, 0x4020, 0x10, 4), 0u);
    ASSERT_EQ(kpw.WriteReq(&kTarget, 6, 0x4020, 0x10, 3, data), 0u);
    ASSERT_EQ(kpw.WriteControlReq(&kTarget, 7, 5, 0x0102, 3, data), 0u);
    ASSERT_EQ(kpw.ReadWriteReq(&kTarget, 8, 0xF003, 0, 4, 3, data), 0u);
    ASSERT_EQ(kpw.ReadStateReq(&kTarget, 9), 0u);
    KpwNotificationAttrib attr{};
    attr.sampleLength = 4;
    attr.transMode = 4;
    attr.cycleTime = 100000;
    ASSERT_EQ(kpw.AddDeviceNotificationReq(&kTarget, 10, 0xF005, 0x77, attr), 0u);
    ASSERT_EQ(kpw.DelDeviceNotificationReq(&kTarget, 11, 0x1234), 0u);

    ASSERT_EQ(kpw.sent.size(), 7u);
    EXPECT_EQ(kpw.sent[0].cmd, 2);
    EXPECT_EQ(kpw.sent[0].body, Cat({U32(0x4020), U32(0x10), U32(4)}));
    EXPECT_EQ(kpw.sent[1].cmd, 3);
    EXPECT_EQ(kpw.sent[1].body, Cat({U32(0x4020), U32(0x10), U32(3), {0xA, 0xB, 0xC}}));
    EXPECT_EQ(kpw.sent[2].cmd, 5);
    EXPECT_EQ(kpw.sent[2].body, Cat({{5, 0, 2, 1}, U32(3), {0xA, 0xB, 0xC}}));
    EXPECT_EQ(kpw.sent[3].cmd, 9);
    EXPECT_EQ(kpw.sent[3].body, Cat({U32(0xF003), U32(0), U32(4), U32(3), {0xA, 0xB, 0xC}}));
    EXPECT_EQ(kpw.sent[4].cmd, 4);
    EXPECT_TRUE(kpw.sent[4].body.empty());
    EXPECT_EQ(kpw.sent[5].cmd, 6);
    EXPECT_EQ(kpw.sent[5].body, Cat({U32(0xF005), U32(0x77), U32(4), U32(4), U32(0), U32(100000), Bytes(16, 0)}));
    EXPECT_EQ(kpw.sent[6].body, U32(0x1234));
    for (const auto& s : kpw.sent)
        EXPECT_FALSE(s.response);
}

TEST(CKpwBuildTest, NotificationFromSourceCarriesItsStream) {
    RecordingKpw kpw;
    const VrlAddr source = MakeAddr(VrlNetId{{9, 9, 9, 9, 1, 1}}, 100);
    uint8_t stream[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(kpw.DeviceNotificationReqFrom(&source, &kTarget, 0, sizeof(stream), stream), 0u);
    ASSERT_EQ(kpw.sent.size(), 1u);
    EXPECT_TRUE(kpw.sent[0].hasSource);
    EXPECT_TRUE(IsEqual(kpw.sent[0].source, source));
    EXPECT_EQ(kpw.sent[0].body.size(), 16u);
    EXPECT_EQ(kpw.sent[0].body, Cat({U32(12), Bytes(stream, stream + 12)}));
}

TEST(CKpwBuildTest, ResponseBodies) {
    RecordingKpw kpw;
    kpw.ReadDeviceInfoRes(&kTarget, 1, 0, "A_VERY_LONG_DEVICE_NAME", 0x00100203);
    kpw.ReadStateRes(&kTarget, 2, 0, 5, 7);
    const uint8_t data[] = {1, 2};
    kpw.ReadRes(&kTarget, 3, 0, 2, data);
    ASSERT_EQ(kpw.sent.size(), 3u);
    const Bytes& info = kpw.sent[0].body;
    ASSERT_EQ(info.size(), 24u);
    EXPECT_EQ(Bytes(info.begin() + 4, info.begin() + 8), U32(0x00100203));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 8)), "A_VERY_LONG_DEV");
    EXPECT_EQ(info[23], 0);
    EXPECT_EQ(kpw.sent[1].body, Cat({U32(0), {5, 0, 7, 0}}));
    EXPECT_EQ(kpw.sent[2].body, Cat({U32(0), U32(2), {1, 2}}));
    for (const auto& s : kpw.sent)
        EXPECT_TRUE(s.response);
}

TEST(CKpwBuildTest, MissingDataAndMemory) {
    RecordingKpw kpw;
    EXPECT_EQ(kpw.WriteReq(&kTarget, 1, 1, 1, 4, nullptr), 0x741u);
    EXPECT_EQ(kpw.ReadRes(&kTarget, 1, 0, 4, nullptr), 0x741u);
    EXPECT_TRUE(kpw.sent.empty());

    kpw.failAlloc = true;
    const uint8_t data[] = {1};
    EXPECT_EQ(kpw.WriteReq(&kTarget, 1, 1, 1, 1, data), 0x70Au);
    EXPECT_TRUE(kpw.sent.empty());
    // A read response without memory still answers the requester.
    EXPECT_EQ(kpw.ReadRes(&kTarget, 4, 0, 1, data), 0x70Au);
    ASSERT_EQ(kpw.sent.size(), 1u);
    EXPECT_EQ(kpw.sent[0].body, Cat({U32(0x70A), U32(0)}));

    kpw.failAlloc = false;
    kpw.sent.clear();
    kpw.sendResult = 0x70A;
    EXPECT_EQ(kpw.ReadWriteRes(&kTarget, 5, 0, 1, data), 0x70Au);
    ASSERT_EQ(kpw.sent.size(), 2u);
    EXPECT_EQ(kpw.sent[1].body, Cat({U32(0x70A), U32(0)}));
}

TEST(CKpwReceiveTest, RequestChecksDropMalformedRequests) {
    RecordingKpw kpw;
    const VrlAddr src = kTarget;
    Bytes read11(11, 0);
    kpw.OnKpwRequest(&src, 1, KpwCmd::kRead, 11, read11.data());
    EXPECT_TRUE(kpw.indications.empty());
    Bytes read12 = Cat({U32(0x4020), U32(8), U32(2)});
    kpw.OnKpwRequest(&src, 1, KpwCmd::kRead, 12, read12.data());
    ASSERT_EQ(kpw.indications.size(), 1u);
    EXPECT_EQ(kpw.indications[0], "read 16416/8/2");

    // Write whose length field says 10 but carries 9 bytes: dropped, no answer.
    Bytes write = Cat({U32(1), U32(2), U32(10), Bytes(9, 0)});
    kpw.OnKpwRequest(&src, 2, KpwCmd::kWrite, static_cast<uint32_t>(write.size()), write.data());
    EXPECT_TRUE(kpw.sent.empty());

    // Add-notification of 24 bytes is padded; 23 bytes are dropped.
    Bytes add24 = Cat({U32(1), U32(2), U32(4), U32(3), U32(0), U32(0)});
    kpw.OnKpwRequest(&src, 3, KpwCmd::kAddDeviceNotification, 24, add24.data());
    ASSERT_EQ(kpw.indications.size(), 2u);
    EXPECT_EQ(kpw.indications[1], "addnote reserved-zero=1 len=4");
    kpw.OnKpwRequest(&src, 3, KpwCmd::kAddDeviceNotification, 23, add24.data());
    EXPECT_EQ(kpw.indications.size(), 2u);

    // Unknown command id: no indication, no answer.
    kpw.OnKpwRequest(&src, 4, 10, 0, nullptr);
    EXPECT_TRUE(kpw.sent.empty());
}

TEST(CKpwReceiveTest, ResponseChecksAndErrorConfirmations) {
    RecordingKpw kpw;
    Bytes body = Cat({U32(0), U32(100)});
    EXPECT_TRUE(CKpw::IsValidResponse(KpwCmd::kRead, 0x745, 8, body.data()));
    kpw.DispatchConfirmation(&kTarget, 1, KpwCmd::kRead, 0x745, body.data());
    ASSERT_EQ(kpw.confirmations.size(), 1u);
    EXPECT_EQ(kpw.confirmations[0], "read id=1 result=1861 len=0 nodata");

    Bytes shortRead = Cat({U32(0), U32(4)});
    EXPECT_FALSE(CKpw::IsValidResponse(KpwCmd::kRead, 0, 8, shortRead.data()));
    EXPECT_FALSE(CKpw::IsValidResponse(KpwCmd::kReadDeviceInfo, 0, 23, Bytes(23).data()));
    EXPECT_TRUE(CKpw::IsValidResponse(KpwCmd::kWrite, 0, 4, U32(0).data()));
    EXPECT_TRUE(CKpw::IsValidResponse(12, 0, 0, nullptr));

    // A device name without its terminator is handed on terminated.
    Bytes info = Cat({U32(0), U32(3), Bytes(16, 'N')});
    kpw.DispatchConfirmation(&kTarget, 2, KpwCmd::kReadDeviceInfo, 0, info.data());
    EXPECT_EQ(kpw.confirmations[1], "info result=0 name=NNNNNNNNNNNNNNNN version=3");
}

TEST(CKpwReceiveTest, DefaultServerAnswers) {
    RecordingKpw kpw;
    const VrlAddr src = kTarget;
    Bytes wc5 = Cat({{5, 0, 0, 0}, U32(0)});
    kpw.OnKpwRequest(&src, 1, KpwCmd::kWriteControl, 8, wc5.data());
    kpw.OnKpwRequest(&src, 2, KpwCmd::kReadState, 0, nullptr);
    Bytes wc7 = Cat({{7, 0, 0, 0}, U32(0)});
    kpw.OnKpwRequest(&src, 3, KpwCmd::kWriteControl, 8, wc7.data());
    kpw.OnKpwRequest(&src, 4, KpwCmd::kReadState, 0, nullptr);
    kpw.OnKpwRequest(&src, 5, KpwCmd::kReadDeviceInfo, 0, nullptr);
    ASSERT_EQ(kpw.sent.size(), 5u);
    EXPECT_EQ(kpw.sent[0].body, U32(0));
    EXPECT_EQ(kpw.sent[1].body, Cat({U32(0), {5, 0, 0, 0}}));
    EXPECT_EQ(kpw.sent[2].body, U32(0x701));
    EXPECT_EQ(kpw.sent[3].body, Cat({U32(0), {5, 0, 0, 0}}));
    EXPECT_EQ(Bytes(kpw.sent[4].body.begin(), kpw.sent[4].body.begin() + 4), U32(0x701));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kpw.sent[4].body.data() + 8)), "NO_NAME_DEVICE");
    for (size_t i = 0; i < kpw.sent.size(); ++i)
        EXPECT_EQ(kpw.sent[i].invokeId, i + 1);
}

}  // namespace kpw_test
}  // namespace
}  // namespace QvVrl
