#include "measlib/kpw/driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bytes_internal.h"
#include "driver_internal.h"
#include "measlib/kpw/router_link.h"
#include "paths_internal.h"

namespace QvVrl {

using detail::GetU16;
using detail::PutU16;
using detail::PutU32;

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;  // -1 of the driver contract
constexpr uint32_t kInvalidArgHr = 0x80070057u;

int RealOpen(const char* path, int flags) { return ::open(path, flags); }
int RealClose(int fd) { return ::close(fd); }
ssize_t RealPread(int fd, void* buffer, size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); }
ssize_t RealWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int RealIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

constexpr PalSyscalls kRealSyscalls{&RealOpen, &RealClose, &RealPread, &RealWrite, &RealIoctl};
std::atomic<const PalSyscalls*> gSyscalls{&kRealSyscalls};

const PalSyscalls& Sys() { return *gSyscalls.load(); }

void PutPointer(uint8_t* p, const void* pointer) {
    uint64_t v = reinterpret_cast<uintptr_t>(pointer);
    detail::PutU64(p, v);
}

}  // namespace

void SetPalSyscalls(const PalSyscalls* calls) { gSyscalls = calls != nullptr ? calls : &kRealSyscalls; }

// ---------------------------------------------------------------------------
// CDrvIFace

std::string CDrvIFace::GetBaseName(const char* path) {
    if (path == nullptr)
        return {};
    std::string p = path;
    size_t slash = p.rfind('\\');
    size_t n = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = p.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot >= n)
        return p.substr(n, dot - n);
    return p.substr(n);
}

// ---------------------------------------------------------------------------
// CQvPalDrvIFace

CQvPalDrvIFace::CQvPalDrvIFace(uint32_t option) : option_(option) {
    driverName_ = kPalDriverDevice;
    deviceName_ = RuntimePath(kPalDriverDevice);
}

CQvPalDrvIFace::~CQvPalDrvIFace() { Close(); }

const char* CQvPalDrvIFace::GetDeviceName() { return deviceName_.c_str(); }

uint32_t CQvPalDrvIFace::Open(const char* deviceName, uint32_t) {
    if (deviceName == nullptr)
        return EINVAL;
    if (descriptor_ >= 0)
        Close();
    int fd = Sys().open(deviceName, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return static_cast<uint32_t>(errno != 0 ? errno : EIO);
    descriptor_ = fd;
    return 0;
}

uint32_t CQvPalDrvIFace::Close() {
    if (descriptor_ < 0)
        return 0;
    int fd = descriptor_;
    descriptor_ = -1;
    return Sys().close(fd) == 0 ? 0 : static_cast<uint32_t>(errno);
}

uint32_t CQvPalDrvIFace::Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion* completion) {
    off_t offset = completion != nullptr ? static_cast<off_t>(completion->port) : 0;
    ssize_t n = Sys().pread(descriptor_, buffer, size, offset);
    if (n < 0)
        return static_cast<uint32_t>(errno);
    if (status != nullptr)
        *status = static_cast<uint32_t>(n);
    return 0;
}

uint32_t CQvPalDrvIFace::Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion*) {
    ssize_t n = Sys().write(descriptor_, command, length);
    if (n < 0)
        return static_cast<uint32_t>(errno);
    if (written != nullptr)
        *written = static_cast<uint32_t>(n);
    return 0;
}

uint32_t CQvPalDrvIFace::Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output,
                               uint64_t outputLength, uint32_t* returned, DrvCompletion*) {
    if (inputLength > 0xFFFFFFFFu || outputLength > 0xFFFFFFFFu)
        return kInvalidArgHr;
    if (inputLength > 64) {
        uint8_t record[64] = {};
        PutU32(record, code);
        PutPointer(record + 8, input);
        PutU32(record + 16, static_cast<uint32_t>(inputLength));
        PutPointer(record + 24, output);
        PutU32(record + 32, static_cast<uint32_t>(outputLength));
        if (Sys().ioctl(descriptor_, kPalRequestPointer, record) != 0)
            return static_cast<uint32_t>(errno);
        if (returned != nullptr)
            *returned = static_cast<uint32_t>(outputLength);
        return 0;
    }
    uint8_t record[128] = {};
    PutU32(record, code);
    PutU32(record + 16, static_cast<uint32_t>(inputLength));
    PutU32(record + 32, static_cast<uint32_t>(outputLength));
    if (input != nullptr && inputLength != 0)
        std::memcpy(record + 64, input, static_cast<size_t>(inputLength));
    if (Sys().ioctl(descriptor_, kPalRequestInline, record) != 0)
        return static_cast<uint32_t>(errno);
    uint32_t n = outputLength < 64 ? static_cast<uint32_t>(outputLength) : 64;
    if (output != nullptr && n != 0)
        std::memcpy(output, record + 64, n);
    if (returned != nullptr)
        *returned = n;
    return 0;
}

// ---------------------------------------------------------------------------
// CUmDrvIFace

CUmDrvIFace::CUmDrvIFace() { driverName_ = kUmDriverName; }

CUmDrvIFace::~CUmDrvIFace() { ReleaseConnection(); }

void CUmDrvIFace::ReleaseConnection() {
    CVrlTcpClientSocket* conn = connection_.exchange(nullptr);
    if (conn != nullptr)
        conn->Release();
}

uint32_t CUmDrvIFace::Close() {
    ReleaseConnection();
    return 0;
}

uint32_t CUmDrvIFace::Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion*) {
    CVrlTcpClientSocket* conn = connection_.load();
    if (conn == nullptr || status == nullptr)
        return kFailed;
    RouterItem item;
    if ((!conn->HasSendThread() && conn->IsLinkDown()) || !conn->GetNextItem(item, -1)) {
        conn->SetClosedByRouter(true);
        *status = DrvStatus::kPortRemoved;
        return 0;
    }
    if (item.command != RouterCmd::kFrame) {
        *status = DrvStatus::kNothing;
        if (item.command == RouterCmd::kStateChange) {
            if (item.value == 2) {
                conn->SetClosedByRouter(true);
                *status = DrvStatus::kPortRemoved;
            } else if (item.value == 1) {
                *status = DrvStatus::kSystemStarted;
            } else if (item.value == 0) {
                *status = DrvStatus::kSystemStopped;
            }
        }
        CVrlTcpClientSocket::FreeItem(item);
        return 0;
    }
    if (item.length > size) {
        conn->StashItem(item);
        if (buffer != nullptr && size >= 4)
            PutU32(static_cast<uint8_t*>(buffer), item.length);
        *status = DrvStatus::kTooSmall;
        return 0;
    }
    std::memcpy(buffer, item.data, item.length);
    *status = item.length;
    CVrlTcpClientSocket::FreeItem(item);
    return 0;
}

uint32_t CUmDrvIFace::Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion*) {
    CVrlTcpClientSocket* conn = connection_.load();
    if (conn == nullptr || command == nullptr)
        return kFailed;
    const auto* cmd = static_cast<const VrlCmd*>(command);
    if (length < kVrlHeaderSize || length < static_cast<uint64_t>(cmd->header.dataLength) + kVrlHeaderSize) {
        return kFailed;
    }
    if (conn->EnqueueFrame(cmd, length) != 0)
        return kFailed;
    if (written != nullptr)
        *written = length;
    return 0;
}

uint32_t CUmDrvIFace::Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output, uint64_t outputLength,
                            uint32_t* returned, DrvCompletion*) {
    if (inputLength > 0xFFFFFFFFu || outputLength > 0xFFFFFFFFu)
        return kInvalidArgHr;
    if (code == kIoctlPortRegister && inputLength == sizeof(VrlPortRegistration) && outputLength == 4 &&
        input != nullptr && output != nullptr) {
        VrlPortRegistration record;
        std::memcpy(&record, input, sizeof(record));
        if (record.close != 0) {
            CVrlTcpClientSocket* conn = connection_.load();
            if (conn != nullptr)
                conn->Stop();
            ReleaseConnection();
            if (returned != nullptr)
                *returned = 0;
            return 0;
        }
        ReleaseConnection();
        CVrlTcpClientSocket* conn = nullptr;
        auto* answer = static_cast<uint8_t*>(output);
        uint32_t r = VrlRouterClient::Instance().ConnectPort(record, answer, &conn);
        if (r == 0) {
            connection_ = conn;
        } else {
            PutU16(answer, record.port);
        }
        PutU16(answer + 2, static_cast<uint16_t>(r & 0xFFFF));
        if (returned != nullptr)
            *returned = 4;
        return r;
    }
    if (code == kIoctlGetNetId && outputLength == 6 && output != nullptr) {
        VrlNetId id{};
        if (!VrlRouterClient::Instance().GetLocalNetIdFromRouter(&id))
            NetIdClear(id);
        std::memcpy(output, id.b, 6);
        if (returned != nullptr)
            *returned = 6;
        return 0;
    }
    return kFailed;
}

// ---------------------------------------------------------------------------
// CDrvControl

CDrvControl::CDrvControl() {
    if (VrlRouterClient::Instance().UseRouterLink()) {
        iface_.reset(new (std::nothrow) CUmDrvIFace());
    } else {
        iface_.reset(new (std::nothrow) CQvPalDrvIFace(0));
    }
}

CDrvControl::CDrvControl(uint32_t option) { iface_.reset(new (std::nothrow) CQvPalDrvIFace(option)); }

CDrvControl::~CDrvControl() { std::free(buffer_); }

uint32_t CDrvControl::Open(uint32_t mode) {
    if (!iface_)
        return kFailed;
    return iface_->Open(iface_->GetDeviceName(), mode);
}

uint32_t CDrvControl::Close() { return iface_ ? iface_->Close() : kFailed; }

uint32_t CDrvControl::Read(void* buffer, uint32_t size, uint32_t* status, DrvCompletion* completion) {
    return iface_ ? iface_->Read(buffer, size, status, completion) : kFailed;
}

uint32_t CDrvControl::Write(const void* command, uint32_t length, uint32_t* written, DrvCompletion* completion) {
    return iface_ ? iface_->Write(command, length, written, completion) : kFailed;
}

uint32_t CDrvControl::Ioctl(uint32_t code, const void* input, uint64_t inputLength, void* output, uint64_t outputLength,
                            uint32_t* returned, DrvCompletion* completion) {
    return iface_ ? iface_->Ioctl(code, input, inputLength, output, outputLength, returned, completion) : kFailed;
}

uint32_t CDrvControl::ServiceQuery7() { return iface_ ? iface_->ServiceQuery7() : 0; }

uint32_t CDrvControl::ServiceQuery8(uint32_t* value) { return iface_ ? iface_->ServiceQuery8(value) : 0; }

bool CDrvControl::WaitForCompletion(DrvCompletion* completion, uint32_t* status, uint32_t flag) {
    return iface_ && iface_->WaitForCompletion(completion, status, flag);
}

namespace {

bool CopyOut(const std::string& text, char* buffer, uint32_t* length) {
    if (buffer != nullptr && length == nullptr)
        return false;
    bool ok = true;
    if (buffer != nullptr) {
        if (*length < text.size()) {
            ok = false;
        } else {
            std::memcpy(buffer, text.data(), text.size());
            if (*length > text.size())
                buffer[text.size()] = '\0';
        }
    }
    if (length != nullptr)
        *length = static_cast<uint32_t>(text.size());
    return ok;
}

}  // namespace

bool CDrvControl::GetFileExtension(char* buffer, uint32_t* length) {
    if (buffer != nullptr && length == nullptr)
        return false;
    std::string text;
    if (!iface_ || iface_->GetFileExtension(text) == 0)
        return false;
    return CopyOut(text, buffer, length);
}

bool CDrvControl::QueryNameInfo(const char* name, char* first, uint32_t* firstLength, char* second,
                                uint32_t* secondLength) {
    if ((first != nullptr && firstLength == nullptr) || (second != nullptr && secondLength == nullptr)) {
        return false;
    }
    std::string a;
    std::string b;
    if (!iface_ || iface_->QueryNameInfo(name, &a, &b) == 0)
        return false;
    bool okA = CopyOut(a, first, firstLength);
    bool okB = CopyOut(b, second, secondLength);
    return okA && okB;
}

bool CDrvControl::QueryNameInfo(const char* name, std::string& first, std::string& second) {
    return iface_ && iface_->QueryNameInfo(name, &first, &second) != 0;
}

uint32_t CDrvControl::PortRegister(const VrlPortRegistration& record, uint16_t* port, uint16_t* result) {
    uint8_t answer[4] = {};
    uint32_t returned = 0;
    uint32_t r = Ioctl(kIoctlPortRegister, &record, sizeof(record), answer, sizeof(answer), &returned, nullptr);
    if (port != nullptr)
        *port = GetU16(answer);
    if (result != nullptr)
        *result = GetU16(answer + 2);
    return r;
}

uint32_t CDrvControl::GetNetId(VrlNetId* netId) {
    uint8_t out[6] = {};
    uint32_t returned = 0;
    uint32_t r = Ioctl(kIoctlGetNetId, nullptr, 0, out, sizeof(out), &returned, nullptr);
    if (r == 0 && netId != nullptr)
        std::memcpy(netId->b, out, 6);
    return r;
}

uint32_t CDrvControl::QueryValue(uint32_t* value) {
    uint8_t out[4] = {};
    uint32_t returned = 0;
    uint32_t r = Ioctl(kIoctlQueryValue, nullptr, 0, out, sizeof(out), &returned, nullptr);
    if (r == 0 && value != nullptr)
        *value = detail::GetU32(out);
    return r;
}

uint32_t CDrvControl::QueryAddress(const uint8_t input[8]) {
    uint8_t out[2] = {};
    uint32_t returned = 0;
    uint32_t r = Ioctl(kIoctlAddressQuery, input, 8, out, sizeof(out), &returned, nullptr);
    if (r == 0)
        addressAnswer_ = GetU16(out);
    return r;
}

uint32_t CDrvControl::Signal() {
    uint32_t returned = 0;
    return Ioctl(kIoctlSignal, nullptr, 0, nullptr, 0, &returned, nullptr);
}

}  // namespace QvVrl
