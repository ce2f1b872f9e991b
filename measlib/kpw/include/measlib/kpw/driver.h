// Driver interfaces of the router ports.
//
// A router port talks to the local message router through two handles on a
// router driver: one it reads commands from, one it writes commands and
// control requests to. CDrvControl owns one such handle as a CDrvIFace: the
// platform driver device (CQvPalDrvIFace) or, when the router link is in use,
// its user-mode emulation over the link (CUmDrvIFace).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "measlib/kpw/vrl.h"

namespace QvVrl {

class CVrlTcpClientSocket;

// Read status values of the driver contract.
namespace DrvStatus {
inline constexpr uint32_t kNothing = 0;
inline constexpr uint32_t kFailed = 1;
inline constexpr uint32_t kSystemStopped = 2;
inline constexpr uint32_t kSystemStarted = 3;
inline constexpr uint32_t kTooSmall = 4;
inline constexpr uint32_t kPortRemoved = 5;
}  // namespace DrvStatus

inline constexpr uint32_t kDrvReadPending = 997;

// Control codes.
inline constexpr uint32_t kIoctlPortRegister = 0x222222;
inline constexpr uint32_t kIoctlGetNetId = 0x222252;
inline constexpr uint32_t kIoctlQueryValue = 0x222242;
inline constexpr uint32_t kIoctlAddressQuery = 0x222206;
inline constexpr uint32_t kIoctlSignal = 0x222226;

// Platform driver request numbers (argument records of ioctl).
inline constexpr unsigned long kPalRequestInline = 0xC0804806ul;
inline constexpr unsigned long kPalRequestPointer = 0xC0404813ul;

inline constexpr const char* kPalDriverDevice = "/dev/qvpaldrv";
inline constexpr const char* kUmDriverName = "QvLoopback";

#pragma pack(push, 1)
// Completion record passed to every read.
struct DrvCompletion {
    uint8_t reserved[16];
    uint32_t port;
    uint32_t pad;
    void* event;
};
#pragma pack(pop)
static_assert(sizeof(DrvCompletion) == 32);

class CDrvIFace {
  public:
    CDrvIFace() = default;
    virtual ~CDrvIFace() = default;

    CDrvIFace(const CDrvIFace&) = delete;
    CDrvIFace& operator=(const CDrvIFace&) = delete;

    virtual uint32_t ServiceQuery1() { return 1; }
    virtual uint32_t ServiceQuery2() = 0;
    virtual uint32_t ServiceQuery3() { return 1; }
    virtual uint32_t Open(const char* deviceName, uint32_t mode) = 0;
    virtual uint32_t ServiceQuery4() = 0;
    virtual uint32_t ServiceQuery5() { return 1; }
    virtual uint32_t Close() = 0;
    virtual uint32_t ServiceQuery6() { return 1; }
    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion* completion) = 0;
    virtual uint32_t Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion* completion) = 0;
    virtual uint32_t Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output, uint64_t outputLength,
                           uint32_t* returned, DrvCompletion* completion) = 0;
    virtual uint32_t ServiceQuery7() = 0;
    virtual uint32_t QueryNameInfo(const char* name, std::string* first, std::string* second) = 0;
    virtual uint32_t GetFileExtension(std::string& text) {
        text = "sys";
        return 1;
    }
    virtual uint32_t ServiceQuery8(uint32_t* value) {
        if (value != nullptr)
            *value = 0;
        return 1;
    }
    virtual const char* GetDeviceName() = 0;
    // The part of a path after its last backslash, up to its last ".".
    virtual std::string GetBaseName(const char* path);
    virtual bool WaitForCompletion(DrvCompletion* completion, uint32_t* status, uint32_t flag) = 0;

  protected:
    std::string driverName_;
    int descriptor_ = -1;
};

// The platform driver device.
class CQvPalDrvIFace : public CDrvIFace {
  public:
    explicit CQvPalDrvIFace(uint32_t option);
    ~CQvPalDrvIFace() override;

    uint32_t ServiceQuery1() override { return 0; }
    uint32_t ServiceQuery2() override { return 0; }
    uint32_t ServiceQuery3() override { return 0; }
    uint32_t Open(const char* deviceName, uint32_t mode) override;
    uint32_t ServiceQuery4() override { return 0; }
    uint32_t ServiceQuery5() override { return 0; }
    uint32_t Close() override;
    uint32_t ServiceQuery6() override { return 0; }
    uint32_t Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion* completion) override;
    uint32_t Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion* completion) override;
    uint32_t Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output, uint64_t outputLength,
                   uint32_t* returned, DrvCompletion* completion) override;
    uint32_t ServiceQuery7() override { return 1; }
    uint32_t QueryNameInfo(const char*, std::string*, std::string*) override { return 0; }
    uint32_t ServiceQuery8(uint32_t*) override { return 0; }
    const char* GetDeviceName() override;
    bool WaitForCompletion(DrvCompletion*, uint32_t*, uint32_t) override { return true; }

    uint32_t Option() const { return option_; }

  private:
    uint32_t option_;
    std::string deviceName_;
};

// User-mode emulation of the driver over the router link.
class CUmDrvIFace : public CDrvIFace {
  public:
    CUmDrvIFace();
    ~CUmDrvIFace() override;

    uint32_t ServiceQuery2() override { return 0; }
    uint32_t Open(const char*, uint32_t) override { return 0; }
    uint32_t ServiceQuery4() override { return 0; }
    uint32_t ServiceQuery5() override { return 0; }
    uint32_t Close() override;
    uint32_t ServiceQuery6() override { return 0; }
    uint32_t Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion* completion) override;
    uint32_t Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion* completion) override;
    uint32_t Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output, uint64_t outputLength,
                   uint32_t* returned, DrvCompletion* completion) override;
    uint32_t ServiceQuery7() override { return 1; }
    uint32_t QueryNameInfo(const char*, std::string*, std::string*) override { return 0; }
    const char* GetDeviceName() override { return kUmDriverName; }
    bool WaitForCompletion(DrvCompletion*, uint32_t*, uint32_t) override { return true; }

  private:
    void ReleaseConnection();
    std::atomic<CVrlTcpClientSocket*> connection_{nullptr};
};

// Owner of one driver handle.
class CDrvControl {
  public:
    // Chooses the interface: the link emulation when the router link is in
    // use, else the platform driver with option 0.
    CDrvControl();
    // Always the platform driver, with the given option.
    explicit CDrvControl(uint32_t option);
    virtual ~CDrvControl();

    CDrvControl(const CDrvControl&) = delete;
    CDrvControl& operator=(const CDrvControl&) = delete;

    virtual uint32_t Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion* completion);
    virtual uint32_t Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion* completion);
    virtual uint32_t Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output, uint64_t outputLength,
                           uint32_t* returned, DrvCompletion* completion);
    virtual uint32_t ServiceQuery7();
    virtual bool GetFileExtension(char* buffer, uint32_t* length);
    virtual uint32_t ServiceQuery8(uint32_t* value);
    virtual bool WaitForCompletion(DrvCompletion* completion, uint32_t* status, uint32_t flag);
    virtual bool QueryNameInfo(const char* name, char* first, uint32_t* firstLength, char* second,
                               uint32_t* secondLength);
    virtual bool QueryNameInfo(const char* name, std::string& first, std::string& second);

    uint32_t Open(uint32_t mode);
    uint32_t Close();
    CDrvIFace* Interface() { return iface_.get(); }

    // Registration and net id requests of a router port.
    uint32_t PortRegister(const VrlPortRegistration& record, uint16_t* port, uint16_t* result);
    uint32_t GetNetId(VrlNetId* netId);
    // The three helpers no path of the library uses.
    uint32_t QueryValue(uint32_t* value);
    uint32_t QueryAddress(const uint8_t input[8]);
    uint32_t Signal();

  private:
    uint8_t* buffer_ = nullptr;
    uint16_t addressAnswer_ = 0;
    std::unique_ptr<CDrvIFace> iface_;
};

}  // namespace QvVrl
