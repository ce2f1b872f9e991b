#include "measlib/kpw/client.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>

#include "bytes_internal.h"
#include "measlib/kpw/kpw.h"
#include "measlib/kpw/router_port.h"

namespace QvKpw {

using QvVrl::detail::GetU32;

namespace {

constexpr uint32_t kErrClient = 0x740;
constexpr uint32_t kErrServiceParameter = 0x741;
constexpr uint32_t kErrDeviceException = 0x72C;
constexpr uint32_t kErrTimeout = 0x719;
// A response too short for its command.
constexpr uint32_t kErrInvalidResponse = 0x754;

// Texts by KPW code 0x700 to 0x72D; null where the table has no row.
constexpr const char* kErrorTexts[] = {
    "Generic error",                                      // 0x700
    "Service is not supported by server",                 // 0x701
    "Invalid indexGroup",                                 // 0x702
    "Invalid indexOffset",                                // 0x703
    "Reading/writing not permitted",                      // 0x704
    "Parameter size not correct",                         // 0x705
    "Invalid parameter value(s)",                         // 0x706
    "Device is not in a ready state",                     // 0x707
    "Device is busy",                                     // 0x708
    "Invalid context (must be InWindows)",                // 0x709
    "Out of memory",                                      // 0x70A
    "Invalid parameter value(s)",                         // 0x70B
    "Not found (files, ...)",                             // 0x70C
    "Syntax error in comand or file",                     // 0x70D
    "Objects do not match",                               // 0x70E
    "Object already exists",                              // 0x70F
    "Symbol not found",                                   // 0x710
    "Symbol version invalid",                             // 0x711
    "Server is in invalid state",                         // 0x712
    "KpwTransMode not supported",                         // 0x713
    "Notification handle is invalid",                     // 0x714
    "Notification client not registered",                 // 0x715
    "No more notification handles",                       // 0x716
    "Size for watch to big",                              // 0x717
    "Device not initialized",                             // 0x718
    "Device has a timeout",                               // 0x719
    "Query interface failed",                             // 0x71A
    "Wrong interface required",                           // 0x71B
    "Class ID is invalid",                                // 0x71C
    "Object ID is invalid",                               // 0x71D
    "Request is pending",                                 // 0x71E
    "Request is aborted",                                 // 0x71F
    "Signal warning",                                     // 0x720
    "Invalid array index",                                // 0x721
    "Symbol not active -> release handle and try again",  // 0x722
    "Access denied",                                      // 0x723
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,                              // 0x724 - 0x72B
    "Exception in device specific code",  // 0x72C
    nullptr,                              // 0x72D
};
static_assert(std::size(kErrorTexts) == 0x2E);

uint32_t ResponseCode(const VrlCmd* cmd) {
    if (cmd->header.errorCode != 0)
        return cmd->header.errorCode;
    if (cmd->header.dataLength < 4)
        return kErrInvalidResponse;
    return GetU32(cmd->Data());
}

}  // namespace

const char* ErrorText(uint32_t code) {
    if (code >= 0x98110700u && code <= 0x9811072Du) {
        const char* text = kErrorTexts[code - 0x98110700u];
        if (text != nullptr)
            return text;
    }
    return "Unspecified error";
}

Error MakeError(uint32_t code) { return Error(code, ErrorText(code)); }

// ---------------------------------------------------------------------------
// Shared state

namespace detail {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SharedState::Reset() {
    std::lock_guard lk(mutex);
    const int64_t now = SteadyNowNs();
    sentAt = now;
    receivedAt = now;
    error = 0;
}

void SharedState::SetResponse(uint32_t code, const void* bytes, uint32_t length) {
    {
        std::lock_guard lk(mutex);
        error = static_cast<int32_t>(code);
        int64_t now = SteadyNowNs();
        if (now == sentAt)
            now += 1;
        receivedAt = now;
        data.resize(length);
        if (bytes != nullptr && length != 0)
            std::memcpy(data.data(), bytes, length);
    }
    cv.notify_all();
}

uint32_t WaitForKpwResponse(SharedState& state, const int64_t& timeoutMs) {
    std::unique_lock lk(state.mutex);
    // The time-out counts from the send; huge values mean "very long".
    const int64_t limitMs = timeoutMs > INT64_MAX / 1000000 ? INT64_MAX / 1000000 : timeoutMs;
    const int64_t elapsed = SteadyNowNs() - state.sentAt;
    const int64_t remaining = limitMs * 1000000 - elapsed;
    if (remaining > 0) {
        state.cv.wait_for(lk, std::chrono::nanoseconds(remaining), [&] { return state.HasResponse(); });
    }
    return state.HasResponse() ? 0 : kErrTimeout;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Confirmations

void ReadStateRequest::ReadStateConfirmation::operator()(VrlCmd* cmd) const {
    uint32_t code = ResponseCode(cmd);
    if (code == 0 && cmd->header.dataLength < 8)
        code = kErrInvalidResponse;
    if (cmd->header.dataLength >= 8) {
        state_->SetResponse(code, cmd->Data() + 4, 4);
    } else {
        state_->SetResponse(code, nullptr, 0);
    }
}

void ReadRequest::ReadConfirmation::operator()(VrlCmd* cmd) const {
    const uint32_t code = ResponseCode(cmd);
    const uint32_t L = cmd->header.dataLength;
    if (code == 0 && L >= 8) {
        uint32_t n = L - 8;
        const uint32_t field = GetU32(cmd->Data() + 4);
        if (field < n)
            n = field;
        state_->SetResponse(code, cmd->Data() + 8, n);
    } else {
        state_->SetResponse(code == 0 ? kErrInvalidResponse : code, nullptr, 0);
    }
}

void ReadDeviceInfoRequest::ReadDeviceInfoConfirmation::operator()(VrlCmd* cmd) const {
    uint32_t code = ResponseCode(cmd);
    if (code == 0 && cmd->header.dataLength < 24)
        code = kErrInvalidResponse;
    if (cmd->header.dataLength >= 24) {
        state_->SetResponse(code, cmd->Data() + 4, 20);
    } else {
        state_->SetResponse(code, nullptr, 0);
    }
}

// ---------------------------------------------------------------------------
// Client

Client::Client(std::shared_ptr<IPort> port) : port_(std::move(port)) {}

Client::~Client() {
    if (port_ && port_->IsConnected()) {
        if (port_->Disconnect(0) == 0)
            port_->SetReceiver(std::weak_ptr<IRecv>());
    }
    port_.reset();
}

uint32_t Client::Connect() {
    if (!port_)
        return kErrClient;
    if (port_->IsConnected())
        return 0;
    uint32_t r = port_->SetReceiver(weak_from_this());
    if (r != 0)
        return r;
    return port_->Connect(0);
}

std::vector<uint8_t> Client::BuildCommand(const VrlAddr& target, uint16_t cmdId, uint32_t dataLength) {
    std::vector<uint8_t> command(QvVrl::kVrlHeaderSize + dataLength, 0);
    auto* cmd = reinterpret_cast<VrlCmd*>(command.data());
    VrlAddr source = port_->GetAddress();
    source.port = port_->GetPort();
    QvVrl::FillHeaderFromAddrs(&cmd->header, cmdId, dataLength, target, source, 0, 0, QvVrl::kVrlFlagKpw);
    return command;
}

ReadStateRequest Client::CreateReadStateRequest(const VrlAddr& target) {
    ReadStateRequest r;
    r.client = shared_from_this();
    r.command = BuildCommand(target, QvVrl::KpwCmd::kReadState, 4);
    r.state = std::make_shared<detail::SharedState>();
    r.state->data.resize(4);
    return r;
}

ReadRequest Client::CreateReadRequest(const VrlAddr& target, uint32_t indexGroup, uint32_t indexOffset,
                                      uint32_t length) {
    ReadRequest r;
    r.client = shared_from_this();
    r.command = BuildCommand(target, QvVrl::KpwCmd::kRead, 12);
    uint8_t* body = r.Cmd()->Data();
    QvVrl::detail::PutU32(body, indexGroup);
    QvVrl::detail::PutU32(body + 4, indexOffset);
    QvVrl::detail::PutU32(body + 8, length);
    r.state = std::make_shared<detail::SharedState>();
    r.state->data.resize(length);
    return r;
}

ReadDeviceInfoRequest Client::CreateReadDeviceInfoRequest(const VrlAddr& target) {
    ReadDeviceInfoRequest r;
    r.client = shared_from_this();
    r.command = BuildCommand(target, QvVrl::KpwCmd::kReadDeviceInfo, 4);
    r.state = std::make_shared<detail::SharedState>();
    r.state->data.resize(20);
    return r;
}

void Client::SetInvokeCounterForTesting(int32_t value) {
    std::lock_guard lk(pendingMutex_);
    invokeCounter_ = value;
}

uint32_t Client::AllocateInvokeId() {
    const int32_t start = invokeCounter_;
    int32_t id = start + 1;
    invokeCounter_ = id;
    for (;;) {
        if (id == 0x7FFFFFFF || id <= 0) {
            id = 1;
            invokeCounter_ = 1;
        }
        if (pending_.count(static_cast<uint32_t>(id)) == 0)
            return static_cast<uint32_t>(id);
        ++id;
        invokeCounter_ = id;
        if (id == start)
            return static_cast<uint32_t>(id);
    }
}

uint32_t Client::SendCommand(VrlCmd* cmd, const std::shared_ptr<detail::SharedState>& state,
                             std::function<void(VrlCmd*)> confirmation) {
    if (!port_)
        return kErrClient;
    const VrlAddr own = port_->GetAddress();
    if (QvVrl::IsNotEqual(cmd->header.sourceNetId, own.netId))
        return kErrServiceParameter;
    if (cmd->header.invokeId != 0) {
        {
            std::lock_guard lk(pendingMutex_);
            pending_.erase(cmd->header.invokeId);
        }
        state->Reset();
        cmd->header.invokeId = 0;
    }
    {
        std::lock_guard lk(pendingMutex_);
        const uint32_t id = AllocateInvokeId();
        Pending p;
        p.confirmation = std::move(confirmation);
        p.cmdId = cmd->header.cmdId;
        p.target = QvVrl::TargetAddr(cmd->header);
        p.ownNetId = own.netId;
        pending_[id] = std::move(p);
        state->Reset();
        cmd->header.invokeId = id;
    }
    const uint32_t r = port_->Send(cmd);
    if (r == 0)
        return 0;
    {
        std::lock_guard lk(pendingMutex_);
        pending_.erase(cmd->header.invokeId);
    }
    state->Reset();
    cmd->header.invokeId = 0;
    return r;
}

void Client::RegisterNotification(uint32_t handle, const VrlAddr& source, NotificationCallback callback) {
    std::unique_lock lk(notificationMutex_);
    notifications_[NoteKey{handle, static_cast<uint64_t>(QvVrl::AddrAsInt(source))}] = std::move(callback);
}

void Client::UnregisterNotification(uint32_t handle, const VrlAddr& source) {
    std::unique_lock lk(notificationMutex_);
    notifications_.erase(NoteKey{handle, static_cast<uint64_t>(QvVrl::AddrAsInt(source))});
}

void Client::WalkNotification(VrlCmd* cmd) {
    DevNoteIndicationCmd indication(cmd);
    VrlCmd* c = indication.Cmd();
    const uint8_t* data = c->Data();
    const uint64_t L = c->header.dataLength;
    const uint64_t source = static_cast<uint64_t>(QvVrl::AddrAsInt(QvVrl::SourceAddr(c->header)));
    std::shared_lock lk(notificationMutex_);
    if (L < 8)
        return;
    const uint32_t stamps = GetU32(data + 4);
    uint64_t at = 8;
    // A truncated notification ends the walk at the first stamp or sample
    // that does not fit.
    for (uint32_t s = 0; s < stamps; ++s) {
        if (at + 12 > L)
            return;
        const uint8_t* stamp = data + at;
        const uint32_t samples = GetU32(stamp + 8);
        at += 12;
        for (uint32_t i = 0; i < samples; ++i) {
            if (at + 8 > L)
                return;
            const uint8_t* sample = data + at;
            const uint64_t size = GetU32(sample + 4);
            if (at + 8 + size > L)
                return;
            auto it = notifications_.find(NoteKey{GetU32(sample), source});
            if (it != notifications_.end() && it->second) {
                try {
                    it->second(stamp, sample);
                } catch (...) {
                    // A failing callback does not stop the walk.
                }
            }
            at += 8 + size;
        }
    }
}

uint32_t Client::Receive(VrlCmd* cmd) {
    if (cmd == nullptr)
        return kErrServiceParameter;
    if (cmd->header.cmdId == QvVrl::KpwCmd::kDeviceNotification) {
        WalkNotification(cmd);
        return 0;
    }
    std::function<void(VrlCmd*)> confirmation;
    {
        std::lock_guard lk(pendingMutex_);
        auto it = pending_.find(cmd->header.invokeId);
        if (it == pending_.end())
            return 0;
        // Only the answer to the request counts: a response of the same
        // command from the address the request went to.
        const Pending& p = it->second;
        if ((cmd->header.stateFlags & QvVrl::kVrlFlagResponse) == 0 || cmd->header.cmdId != p.cmdId ||
            !QvVrl::IsExpectedSource(QvVrl::SourceAddr(cmd->header), p.target, p.ownNetId)) {
            return 0;
        }
        confirmation = std::move(it->second.confirmation);
        pending_.erase(it);
    }
    try {
        if (confirmation)
            confirmation(cmd);
    } catch (...) {
        return kErrDeviceException;
    }
    return 0;
}

}  // namespace QvKpw
