// The library's KPW client against the runtime simulator, over the router
// link: the runtime's state, system id and device information, as the
// library's initialisation reads them. The transport is chosen once per
// process, so each test configures it again (CTest runs each in a process of
// its own).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "measlib/kpw/client.h"
#include "measlib/kpw/vrl_port.h"
#include "router_link_internal.h"
#include "runtime/sim/simulator.h"

namespace QvMeasSrv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* kConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "system": { "version": [3, 1, 4024], "systemId": "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}" },
  "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 3 } ] } ]
})json";

class SimE2eTest : public ::testing::Test {
  protected:
    void StartSim(bool tcp) {
        char tmpl[] = "/tmp/qvkpwsimXXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::string why;
        config_ = qvrt::sim::ParseConfig(kConfig, "e2e.json", &why);
        ASSERT_TRUE(config_) << why;
        qvrt::sim::SimOptions options;
        if (tcp) {
            options.tcp = "127.0.0.1:0";
        } else {
            options.unixPath = dir_ + "/router.sock";
        }
        options.serverCalls = false;
        sim_ = qvrt::sim::Simulator::Start(*config_, options, &why);
        ASSERT_TRUE(sim_) << why;
        ::setenv(QvVrl::kRouterAddressVariable, sim_->RouterEnvValue().c_str(), 1);
        QvVrl::RouterLinkTesting::Reset();
    }
    void TearDown() override {
        sim_.reset();
        ::unsetenv(QvVrl::kRouterAddressVariable);
        QvVrl::RouterLinkTesting::Reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // The library's start-up sequence: one R3 port, one client, connected.
    void Connect() {
        port_ = std::make_shared<VrlPortR3>();
        client_ = std::make_shared<QvKpw::Client>(port_);
        ASSERT_EQ(client_->Connect(), 0u);
    }

    QvVrl::VrlAddr Local(uint16_t port) { return QvVrl::VrlAddr{port_->GetAddress().netId, port}; }

    template <class R>
    uint32_t Run(R& request, void* out, uint32_t* length) {
        request.timeoutMs = 10000;
        uint32_t r = client_->Send(request);
        if (r != 0)
            return r;
        try {
            request.GetResponse(out, length, true);
        } catch (const QvKpw::Error& e) {
            return e.Code();
        }
        return 0;
    }

    void ReadsTheRuntime() {
        Connect();
        EXPECT_EQ(port_->GetName(), "172.16.17.18.1.1");

        auto state = client_->CreateReadStateRequest(Local(10000));
        uint8_t states[4] = {};
        uint32_t len = sizeof(states);
        ASSERT_EQ(Run(state, states, &len), 0u);
        EXPECT_EQ(states[0] | (states[1] << 8), 5);  // RUN

        auto id = client_->CreateReadRequest(Local(30), 0x01010004, 1, 16);
        std::array<uint8_t, 16> systemId{};
        len = 16;
        ASSERT_EQ(Run(id, systemId.data(), &len), 0u);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(systemId, config_->systemId);

        auto info = client_->CreateReadDeviceInfoRequest(Local(10000));
        uint8_t device[20] = {};
        len = sizeof(device);
        ASSERT_EQ(Run(info, device, &len), 0u);
        EXPECT_EQ(device[0], 3);
        EXPECT_EQ(device[1], 1);
        EXPECT_EQ(device[2] | (device[3] << 8), 4024);
    }

    std::string dir_;
    std::optional<qvrt::sim::Config> config_;
    std::unique_ptr<qvrt::sim::Simulator> sim_;
    std::shared_ptr<VrlPortR3> port_;
    std::shared_ptr<QvKpw::Client> client_;
};

TEST_F(SimE2eTest, ReadsStateSystemIdAndDeviceInfoOverUnixSocket) {
    StartSim(false);
    ReadsTheRuntime();
}

TEST_F(SimE2eTest, ReadsStateSystemIdAndDeviceInfoOverTcp) {
    StartSim(true);
    ReadsTheRuntime();
}

TEST_F(SimE2eTest, ErrorsAndSystemStop) {
    StartSim(false);
    Connect();
    // A port nobody listens on: the router answers error 6 in the header.
    auto lost = client_->CreateReadStateRequest(Local(12345));
    uint8_t out[4];
    uint32_t len = sizeof(out);
    EXPECT_EQ(Run(lost, out, &len), 6u);

    // An unknown index group of the system id service.
    auto bad = client_->CreateReadRequest(Local(30), 0x12345678, 0, 4);
    len = sizeof(out);
    EXPECT_NE(Run(bad, out, &len), 0u);

    sim_->SetSystemRunning(false);
    for (int i = 0; i < 1000 && port_->IsRunning(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(port_->IsRunning());
    auto stopped = client_->CreateReadStateRequest(Local(10000));
    EXPECT_EQ(client_->Send(stopped), 18u);  // port disabled while the system is stopped

    sim_->SetSystemRunning(true);
    for (int i = 0; i < 1000 && !port_->IsRunning(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(port_->IsRunning());
    auto again = client_->CreateReadStateRequest(Local(10000));
    len = sizeof(out);
    EXPECT_EQ(Run(again, out, &len), 0u);
}

}  // namespace
}  // namespace QvMeasSrv
