#include "measlib/kpw/multi_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace QvMeasSrv {
namespace {

class StubPort : public QvKpw::IPort {
  public:
    StubPort(QvVrl::VrlNetId id, uint16_t port, std::string name) : id_(id), port_(port), name_(std::move(name)) {}
    bool IsRunning() override { return running; }
    bool IsConnected() override { return connected; }
    QvVrl::VrlAddr GetAddress() override { return QvVrl::VrlAddr{id_, port_}; }
    uint16_t GetPort() override { return port_; }
    const char* GetType() override { return "Vrl"; }
    std::string GetName() override { return name_; }
    uint32_t Connect(uint32_t) override {
        connected = connectResult == 0;
        return connectResult;
    }
    uint32_t Disconnect(uint32_t) override {
        connected = false;
        return 0;
    }
    uint32_t Send(VrlCmd*) override {
        ++sends;
        return 0;
    }
    uint32_t SetReceiver(std::weak_ptr<QvKpw::IRecv> r) override {
        receiver = r;
        return 0;
    }
    bool running = true;
    bool connected = false;
    uint32_t connectResult = 0;
    int sends = 0;
    std::weak_ptr<QvKpw::IRecv> receiver;

  private:
    QvVrl::VrlNetId id_;
    uint16_t port_;
    std::string name_;
};

class CountingRecv : public QvKpw::IRecv {
  public:
    uint32_t OnSpareNotification1() override { return 0; }
    uint32_t OnSpareNotification2() override { return 0; }
    uint32_t OnSystemStop() override { return 0; }
    uint32_t OnSystemStart() override { return ++starts, 0; }
    uint32_t OnSystemShutdown() override { return 0; }
    uint32_t Receive(VrlCmd*) override { return ++received, 0; }
    int starts = 0;
    int received = 0;
};

const QvVrl::VrlNetId kId{{5, 6, 7, 8, 1, 1}};

std::vector<uint8_t> FromSource(uint16_t port) {
    std::vector<uint8_t> raw(32, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(raw.data());
    cmd->header.sourceNetId = kId;
    cmd->header.sourcePort = port;
    return raw;
}

TEST(VrlMultiPortTest, RefusesEmptyAndNullPorts) {
    EXPECT_EQ(VrlMultiPort::Create({}).Code(), 0x70Bu);
    auto a = std::make_shared<StubPort>(kId, 1, "a");
    auto r = VrlMultiPort::Create({a, nullptr});
    EXPECT_EQ(r.Code(), 0x70Bu);
    EXPECT_EQ(r.GetResult().Message(), "Underlying vrl port is null.");
}

TEST(VrlMultiPortTest, SendsThroughThePortOfTheSource) {
    auto a = std::make_shared<StubPort>(kId, 851, "5.6.7.8.1.1");
    auto b = std::make_shared<StubPort>(kId, 40000, "5.6.7.8.1.1:40000");
    auto multi = *VrlMultiPort::Create({a, b});
    EXPECT_EQ(multi->GetName(), "5.6.7.8.1.1, 5.6.7.8.1.1:40000");
    auto raw = FromSource(40000);
    EXPECT_EQ(multi->Send(reinterpret_cast<VrlCmd*>(raw.data())), 0x712u);  // nothing connected
    EXPECT_FALSE(multi->IsConnected());
    EXPECT_EQ(multi->Connect(0), 0u);
    EXPECT_TRUE(multi->IsConnected());
    EXPECT_EQ(multi->Send(reinterpret_cast<VrlCmd*>(raw.data())), 0u);
    EXPECT_EQ(b->sends, 1);
    auto other = FromSource(7);
    EXPECT_EQ(multi->Send(reinterpret_cast<VrlCmd*>(other.data())), 0u);
    EXPECT_EQ(a->sends, 1);
    EXPECT_EQ(multi->Send(nullptr), 0x706u);
    b->running = false;
    EXPECT_FALSE(multi->IsRunning());
    EXPECT_EQ(multi->GetPort(), 851);

    a->connectResult = 13;
    a->connected = false;
    EXPECT_EQ(multi->Connect(0), 13u);  // the first failure, the rest still tried
}

TEST(VrlMultiPortTest, OneReceiverForAllPortsAndNoneAfterDestruction) {
    auto a = std::make_shared<StubPort>(kId, 1, "a");
    auto b = std::make_shared<StubPort>(kId, 2, "b");
    auto recv = std::make_shared<CountingRecv>();
    std::shared_ptr<QvKpw::IRecv> fromA;
    {
        auto multi = *VrlMultiPort::Create({a, b});
        multi->SetReceiver(recv);
        fromA = a->receiver.lock();
        auto fromB = b->receiver.lock();
        ASSERT_TRUE(fromA && fromB);
        auto raw = FromSource(1);
        fromA->Receive(reinterpret_cast<VrlCmd*>(raw.data()));
        fromB->Receive(reinterpret_cast<VrlCmd*>(raw.data()));
        fromB->OnSystemStart();
        EXPECT_EQ(recv->received, 2);
        EXPECT_EQ(recv->starts, 1);
        EXPECT_EQ(fromA->Receive(nullptr), 0x706u);
        ASSERT_EQ(multi->Connect(0), 0u);
    }
    // Destroyed: the ports are detached and disconnected; a late delivery
    // through a kept receiver reaches nobody.
    EXPECT_TRUE(a->receiver.expired());
    EXPECT_FALSE(a->connected);
    auto raw = FromSource(1);
    EXPECT_EQ(fromA->Receive(reinterpret_cast<VrlCmd*>(raw.data())), 0u);
    EXPECT_EQ(recv->received, 2);
}

}  // namespace
}  // namespace QvMeasSrv
