// The registration library loader and the user-mode port, with the
// registration library stand-in over a scripted router.
#include "measlib/kpw/um_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_router.h"
#include "measlib/foundation/environment.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/vrl_reg.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using kpwtest::Bytes;
using kpwtest::FakeRouter;
namespace fs = std::filesystem;

class VrlRegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvvrlregXXXXXX";
        root_ = ::mkdtemp(tmpl);
        SetInstallRoot(root_);
        QV_ASSERT_OK(SetVrlRegLibraryPath(""));
        QV_ASSERT_OK(UnloadVrlRegCtrl());
    }
    void TearDown() override {
        (void)UnloadVrlRegCtrl();
        (void)SetVrlRegLibraryPath("");
        SetInstallRoot("");
        fs::remove_all(root_);
    }
    std::string root_;
};

TEST_F(VrlRegTest, LoadsOnlyFromTheInstallDirectoryOrAConfiguredPath) {
    ResultOr<IMeasVrlRegCtrl*> missing = GetVrlRegCtrl();
    ASSERT_FALSE(missing.IsOk());
    EXPECT_EQ(missing.Code(), 0x70Cu);
    EXPECT_EQ(missing.GetResult().Message().rfind("Failed to load libQvMeasVrlReg.so (reason: 1st attempt: ", 0), 0u)
        << missing.GetResult().Message();

    // Put the library into "Bin" below the configuration directory: the
    // failed load is final until an unload.
    const fs::path bin = fs::path(CoreConfigDir()) / "Bin";
    fs::create_directories(bin);
    fs::copy_file(QV_MEASVRLREG_PATH, bin / "libQvMeasVrlReg.so");
    EXPECT_EQ(GetVrlRegCtrl().Code(), 0x70Cu);
    QV_ASSERT_OK(UnloadVrlRegCtrl());
    ResultOr<IMeasVrlRegCtrl*> loaded = GetVrlRegCtrl();
    QV_ASSERT_OK(loaded) << loaded.GetResult().ToString();
    EXPECT_EQ((*loaded)->Initialize(), 0u);
    EXPECT_EQ((*loaded)->Reserved6(), 0x701u);  // forwarded to the library's control

    // A library in the working directory is never loaded (a second root
    // without "Bin", so the loader's path names a file that is not there).
    QV_ASSERT_OK(UnloadVrlRegCtrl());
    const fs::path other = fs::path(root_) / "other";
    fs::create_directories(other);
    SetInstallRoot(other.string());
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    fs::copy_file(QV_MEASVRLREG_PATH, fs::path(root_) / "libQvMeasVrlReg.so");
    EXPECT_EQ(GetVrlRegCtrl().Code(), 0x70Cu);
    fs::current_path(cwd);

    EXPECT_EQ(SetVrlRegLibraryPath("libQvMeasVrlReg.so").Code(), 0x70Bu);
}

TEST_F(VrlRegTest, LivePortsKeepTheLibraryLoaded) {
    QV_ASSERT_OK(SetVrlRegLibraryPath(QV_MEASVRLREG_PATH));
    {
        auto a = VrlPort::Create(0, 0, 0, 80, 0);
        auto b = VrlPort::Create(0, 0, 0, 80, 0);
        QV_ASSERT_OK(a) << a.GetResult().ToString();
        QV_ASSERT_OK(b);
        Result busy = UnloadVrlRegCtrl();
        EXPECT_EQ(busy.Code(), 0x712u);
        EXPECT_EQ(busy.Message(), "Cannot unload vrl control while 2 vrl port(s) are still alive.");
        QV_EXPECT_OK(GetVrlRegCtrl());
    }
    QV_EXPECT_OK(UnloadVrlRegCtrl());
    QV_EXPECT_OK(GetVrlRegCtrl());  // loads again
}

TEST_F(VrlRegTest, UserModePortCarriesTheClientsRequests) {
    FakeRouter router;
    router.Serve(10000, [&](const Bytes& req) {
        if ((req[18] & 1) == 0)
            router.Send(kpwtest::Turned(req, {0, 0, 0, 0, 5, 0, 0, 0}));
    });
    ::setenv("QV_VRL_ROUTER", ("unix:" + router.Path()).c_str(), 1);
    QV_ASSERT_OK(SetVrlRegLibraryPath(QV_MEASVRLREG_PATH));

    auto created = VrlPort::Create(0, 0, 0, 80, 0);
    QV_ASSERT_OK(created) << created.GetResult().ToString();
    std::shared_ptr<VrlPort> port = std::move(created).Value();
    EXPECT_EQ(port->GetName(), "0.0.0.0.0.0:0");
    EXPECT_FALSE(port->IsConnected());

    auto client = std::make_shared<QvKpw::Client>(port);
    ASSERT_EQ(client->Connect(), 0u);
    EXPECT_TRUE(port->IsConnected());
    EXPECT_TRUE(port->IsRunning());
    EXPECT_EQ(port->GetPort(), 32768);
    EXPECT_EQ(port->GetName(), "172.16.17.18.1.1:32768");

    {
        // A request keeps its client (and so the port) alive.
        auto state = client->CreateReadStateRequest(QvVrl::VrlAddr{port->GetAddress().netId, 10000});
        state.timeoutMs = 10000;
        ASSERT_EQ(client->Send(state), 0u);
        uint8_t out[4] = {};
        uint32_t len = sizeof(out);
        state.GetResponse(out, &len, true);
        EXPECT_EQ(out[0], 5);
    }
    EXPECT_EQ(port->Send(nullptr), 0x706u);

    EXPECT_EQ(port->Disconnect(0), 0u);
    EXPECT_FALSE(port->IsConnected());
    client.reset();
    port.reset();
    QV_EXPECT_OK(UnloadVrlRegCtrl());
    ::unsetenv("QV_VRL_ROUTER");
}

}  // namespace
}  // namespace QvMeasSrv
