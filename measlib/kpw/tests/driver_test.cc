#include "measlib/kpw/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driver_internal.h"

namespace QvVrl {
namespace {

// Records the platform driver's system calls.
struct SyscallLog {
    std::string openedPath;
    unsigned long request = 0;
    std::vector<uint8_t> record;
    off_t readOffset = -1;
    int failOpen = 0;
};
SyscallLog* gLog = nullptr;

int FakeOpen(const char* path, int) {
    gLog->openedPath = path;
    if (gLog->failOpen != 0) {
        errno = gLog->failOpen;
        return -1;
    }
    return 42;
}
int FakeClose(int) { return 0; }
ssize_t FakePread(int, void* buffer, size_t, off_t offset) {
    gLog->readOffset = offset;
    std::memset(buffer, 0, 4);
    return 3;  // status: system started
}
ssize_t FakeWrite(int, const void*, size_t size) { return static_cast<ssize_t>(size); }
int FakeIoctl(int, unsigned long request, void* argument) {
    gLog->request = request;
    size_t size = request == kPalRequestInline ? 128 : 64;
    auto* p = static_cast<uint8_t*>(argument);
    gLog->record.assign(p, p + size);
    if (request == kPalRequestInline) {
        // The driver answers in the data area.
        p[64] = 0x11;
        p[65] = 0x22;
    }
    return 0;
}

class PalDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gLog = &log;
        static const PalSyscalls fake{&FakeOpen, &FakeClose, &FakePread, &FakeWrite, &FakeIoctl};
        SetPalSyscalls(&fake);
    }
    void TearDown() override {
        SetPalSyscalls(nullptr);
        gLog = nullptr;
    }
    SyscallLog log;
};

uint32_t Field32(const std::vector<uint8_t>& r, size_t at) {
    uint32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
}

TEST_F(PalDriverTest, SmallRequestsTravelInline) {
    CQvPalDrvIFace drv(1);
    ASSERT_EQ(drv.Open(drv.GetDeviceName(), 1), 0u);
    EXPECT_EQ(log.openedPath, "/dev/qvpaldrv");
    std::vector<uint8_t> in(64, 0x5A);
    uint8_t out[4] = {};
    uint32_t returned = 0;
    ASSERT_EQ(drv.Ioctl(kIoctlPortRegister, in.data(), in.size(), out, sizeof(out), &returned, nullptr), 0u);
    EXPECT_EQ(log.request, kPalRequestInline);
    EXPECT_EQ(Field32(log.record, 0), kIoctlPortRegister);
    EXPECT_EQ(Field32(log.record, 16), 64u);
    EXPECT_EQ(Field32(log.record, 32), 4u);
    EXPECT_EQ(log.record[64], 0x5A);
    EXPECT_EQ(log.record[127], 0x5A);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[1], 0x22);
    EXPECT_EQ(returned, 4u);
}

TEST_F(PalDriverTest, LargeRequestsTravelByPointer) {
    CQvPalDrvIFace drv(0);
    ASSERT_EQ(drv.Open(drv.GetDeviceName(), 0), 0u);
    std::vector<uint8_t> in(65, 1);
    uint8_t out[6] = {};
    uint32_t returned = 0;
    ASSERT_EQ(drv.Ioctl(kIoctlGetNetId, in.data(), in.size(), out, sizeof(out), &returned, nullptr), 0u);
    EXPECT_EQ(log.request, kPalRequestPointer);
    EXPECT_EQ(Field32(log.record, 0), kIoctlGetNetId);
    uint64_t inPtr;
    std::memcpy(&inPtr, log.record.data() + 8, 8);
    EXPECT_EQ(inPtr, reinterpret_cast<uintptr_t>(in.data()));
    EXPECT_EQ(Field32(log.record, 16), 65u);
    uint64_t outPtr;
    std::memcpy(&outPtr, log.record.data() + 24, 8);
    EXPECT_EQ(outPtr, reinterpret_cast<uintptr_t>(out));
    EXPECT_EQ(Field32(log.record, 32), 6u);
    EXPECT_EQ(returned, 6u);
}

TEST_F(PalDriverTest, ReadsAtThePortOffsetAndReportsOpenErrors) {
    CQvPalDrvIFace drv(0);
    ASSERT_EQ(drv.Open(drv.GetDeviceName(), 1), 0u);
    DrvCompletion completion{};
    completion.port = 851;
    uint8_t buffer[16];
    uint32_t status = 0;
    ASSERT_EQ(drv.Read(buffer, sizeof(buffer), &status, &completion), 0u);
    EXPECT_EQ(log.readOffset, 851);
    EXPECT_EQ(status, DrvStatus::kSystemStarted);

    log.failOpen = ENOENT;
    CQvPalDrvIFace missing(0);
    EXPECT_EQ(missing.Open(missing.GetDeviceName(), 0), static_cast<uint32_t>(ENOENT));
}

TEST(DriverIFaceTest, BaseNames) {
    CUmDrvIFace drv;
    EXPECT_EQ(drv.GetBaseName("C:\\dir\\name.sys"), "name");
    EXPECT_EQ(drv.GetBaseName("name."), "name");
    EXPECT_EQ(drv.GetBaseName(".profile"), ".profile");
    EXPECT_EQ(drv.GetBaseName("C:\\a.b\\name"), "name");
    EXPECT_STREQ(drv.GetDeviceName(), "QvLoopback");
}

TEST(DriverIFaceTest, LinkInterfaceWithoutConnection) {
    CUmDrvIFace drv;
    uint8_t buffer[64];
    uint32_t status = 0;
    EXPECT_EQ(drv.Read(buffer, sizeof(buffer), &status, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(drv.Write(buffer, 32, &status, nullptr), 0xFFFFFFFFu);
    uint32_t returned = 0;
    EXPECT_EQ(drv.Ioctl(kIoctlSignal, nullptr, 0, nullptr, 0, &returned, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(drv.Ioctl(kIoctlGetNetId, nullptr, 0x100000000ull, buffer, 6, &returned, nullptr), 0x80070057u);
}

TEST(DriverControlTest, FileExtensionCopiesOut) {
    CDrvControl control(0);
    char buf[8];
    uint32_t len = sizeof(buf);
    EXPECT_TRUE(control.GetFileExtension(buf, &len));
    EXPECT_STREQ(buf, "sys");
    EXPECT_EQ(len, 3u);
    len = 2;
    EXPECT_FALSE(control.GetFileExtension(buf, &len));
    EXPECT_EQ(len, 3u);
    EXPECT_FALSE(control.GetFileExtension(buf, nullptr));
}

}  // namespace
}  // namespace QvVrl
