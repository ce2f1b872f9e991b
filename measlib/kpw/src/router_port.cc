#include "measlib/kpw/router_port.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bytes_internal.h"
#include "measlib/kpw/router_link.h"

namespace QvVrl {

namespace {

constexpr uint32_t kSyncFull = 0x17;

bool IsLocalAlias(const VrlNetId& id) {
    static const VrlNetId loopback{{127, 0, 0, 1, 1, 1}};
    static const VrlNetId zero{};
    return IsEqual(id, zero) || IsEqual(id, loopback) || NetIdIsLocalForm(id);
}

}  // namespace

bool IsExpectedSource(const VrlAddr& responseSource, const VrlAddr& target, const VrlNetId& ownNetId) {
    if (responseSource.port != target.port)
        return false;
    if (IsEqual(responseSource.netId, target.netId))
        return true;
    if (!IsLocalAlias(target.netId))
        return false;
    if (NetIdIsLocalForm(target.netId)) {
        return IsEqual(responseSource.netId, NetIdResolve(target.netId, ownNetId));
    }
    return IsEqual(responseSource.netId, ownNetId);
}

// ---------------------------------------------------------------------------
// CVrlR3Port

CVrlR3Port::CVrlR3Port(uint16_t port, bool openNow, const char* name, uint32_t flags)
    : CVrlPort(port, name, 1, flags | 4) {
    dynamicPort_ = port == 0;
    if (!openNow)
        return;
    if (VrlRouterClient::Instance().UseRouterLink()) {
        VrlNetId id{};
        if (!VrlRouterClient::Instance().GetLocalNetIdFromRouter(&id))
            return;
        SetNetIdValue(id);
    }
    Open(0xFFFF, kDefaultReceiveBufferSize, kDefaultQueueSize);
}

CVrlR3Port::~CVrlR3Port() {
    gone_->store(true);
    if (IsOpen())
        Close();
    StopReceiveThread();
    DeleteControls();
}

void CVrlR3Port::DeleteControls() {
    std::unique_lock lk(controlsLock_);
    if (sendControl_) {
        sendControl_->Close();
        sendControl_.reset();
    }
    if (receiveControl_) {
        receiveControl_->Close();
        receiveControl_.reset();
    }
}

uint32_t CVrlR3Port::Open(uint16_t port, uint32_t receiveBufferSize, uint16_t queueSize) {
    if (IsOpen()) {
        SetLastError(VrlError::kAlreadyOpen);
        return 0;
    }
    if (port == 0) {
        dynamicPort_ = true;
        SetPortNumber(0);
    } else if (port == 0xFFFF) {
        if (dynamicPort_)
            SetPortNumber(0);
    } else {
        dynamicPort_ = false;
        SetPortNumber(port);
    }
    const uint16_t requested = PortNumber();
    VrlPortRegistration record{};
    InitRegistrationDefault(record);
    InitRegistration(record, requested, Name(), requested != 0 ? 1 : 0, queueSize, PortType(), PortFlags(), 0);

    // A receive thread left from a port the router removed.
    StopReceiveThread();
    receiveBufferSize_ = receiveBufferSize < kVrlHeaderSize ? kVrlHeaderSize : receiveBufferSize;
    stopRequested_ = 0;

    const bool platform = (PortFlags() & kPortFlagPlatformDriver) != 0;
    auto makeControl = [platform] {
        return platform ? std::make_unique<CDrvControl>(1u) : std::make_unique<CDrvControl>();
    };
    std::unique_ptr<CDrvControl> receive = makeControl();
    if (receive->Open(1) != 0) {
        SetLastError(VrlError::kWin32);
        return 0;
    }
    std::unique_ptr<CDrvControl> send = makeControl();
    if (send->Open(0) != 0) {
        SetLastError(VrlError::kWin32);
        receive->Close();
        return 0;
    }

    auto fail = [&](uint32_t error) {
        SetLastError(error);
        send->Close();
        receive->Close();
        return 0u;
    };

    VrlNetId answer{};
    send->GetNetId(&answer);
    if (IsNotEqual(answer, GetNetId())) {
        if (VrlRouterClient::Instance().UseRouterLink()) {
            VrlNetId id{};
            if (VrlRouterClient::Instance().GetLocalNetIdFromRouter(&id))
                SetNetIdValue(id);
        } else {
            SetNetIdValue(answer);
        }
        if (IsNotEqual(answer, GetNetId()))
            return fail(VrlError::kInvalidNetId);
    }

    uint16_t assigned = 0;
    uint16_t result = 0;
    uint32_t r = receive->PortRegister(record, &assigned, &result);
    if (r != 0 && result == 0)
        result = static_cast<uint16_t>(r == 0xFFFFFFFFu ? VrlError::kWin32 : r);
    if (result == 0) {
        systemRunning_ = 1;
    } else if (result == VrlError::kRouterNotActivated) {
        systemRunning_ = 0;
    } else {
        return fail(result);
    }

    {
        std::unique_lock lk(controlsLock_);
        receiveControl_ = std::move(receive);
        sendControl_ = std::move(send);
    }
    {
        std::lock_guard lk(openLock_);
        SetOpenFlag(1);
    }
    SetPortNumber(assigned);

    VrlPortRegistration second = record;
    second.portFlags |= kPortFlagSecondHandle;
    second.fixedPort = assigned != 0 ? 1 : 0;
    second.port = assigned;
    {
        std::shared_lock lk(controlsLock_);
        if (sendControl_)
            sendControl_->PortRegister(second, nullptr, nullptr);
    }

    std::lock_guard tl(threadLock_);
    try {
        receiveThread_ = std::thread(&CVrlR3Port::ReceiveThreadMain, this);
    } catch (const std::system_error&) {
        // The port stays open without a receive thread.
    }
    return 1;
}

bool CVrlR3Port::Close() {
    {
        std::unique_lock lk(openLock_);
        if (!IsOpen()) {
            lk.unlock();
            StopReceiveThread();
            return false;
        }
        SetOpenFlag(0);
    }
    VrlPortRegistration record{};
    InitRegistrationDefault(record);
    record.fixedPort = 0;
    record.port = PortNumber();
    record.queueSize = 0;
    record.close = 1;
    stopRequested_ = 1;
    {
        std::shared_lock lk(controlsLock_);
        if (!sendControl_)
            return false;
        if (receiveControl_)
            receiveControl_->PortRegister(record, nullptr, nullptr);
    }
    StopReceiveThread();
    DeleteControls();
    return true;
}

void CVrlR3Port::StopReceiveThread() {
    std::thread t;
    {
        std::lock_guard lk(threadLock_);
        if (!receiveThread_.joinable())
            return;
        stopRequested_ = 1;
        t = std::move(receiveThread_);
    }
    if (t.get_id() == std::this_thread::get_id()) {
        // Closed from its own receive handler: the thread ends when it returns.
        t.detach();
        return;
    }
    // The thread ends once its pending read returns (the unregistration above
    // completes it); it is waited for without a limit so that it never runs on
    // a port that is gone.
    t.join();
}

void CVrlR3Port::OnSystemStartStop(bool) {}
void CVrlR3Port::OnSystemShutdown() {}
uint32_t CVrlR3Port::IsSystemRunning() { return systemRunning_; }

bool CVrlR3Port::SendCmd(VrlCmd* cmd) {
    if (cmd == nullptr)
        return false;
    if (!IsOpen()) {
        SetLastError(VrlError::kNotConnected);
        return false;
    }
    if (systemRunning_ == 0) {
        SetLastError(VrlError::kPortDisabled);
        return false;
    }
    std::shared_lock lk(controlsLock_);
    if (!sendControl_)
        return false;
    uint32_t written = 0;
    uint32_t r = sendControl_->Write(cmd, cmd->TotalSize(), &written, nullptr);
    if (r != 0) {
        SetLastError(VrlError::kWin32);
        return false;
    }
    if (written == 0) {
        SetLastError(VrlError::kInternal);
        return false;
    }
    return true;
}

void CVrlR3Port::OnReceive(VrlCmd* cmd) { HandleCmd(cmd); }

void CVrlR3Port::HandleCmd(VrlCmd* cmd) {
    if (cmd == nullptr)
        return;
    const VrlHeader& h = cmd->header;
    if (h.stateFlags & kVrlFlagSystem) {
        switch (h.cmdId) {
            case 4:
                OnSystemShutdown();
                systemRunning_ = 0;
                break;
            case 3:
                systemRunning_ = 1;
                OnSystemStartStop(true);
                break;
            case 2:
                systemRunning_ = 0;
                OnSystemStartStop(false);
                break;
            default: break;
        }
        return;
    }
    if (h.cmdId == 0xFB) {
        systemRunning_ = 1;
        OnSystemStartStop(true);
        return;
    }
    if (h.cmdId == 0xFC) {
        systemRunning_ = 0;
        OnSystemStartStop(false);
        return;
    }
    CVrlPort::HandleCmd(cmd);
}

VrlCmd* CVrlR3Port::AllocCmd(uint32_t size) {
    return static_cast<VrlCmd*>(std::malloc(size < kVrlHeaderSize ? kVrlHeaderSize : size));
}

void CVrlR3Port::FreeCmd(VrlCmd* cmd) { std::free(cmd); }

void CVrlR3Port::DeliverSystemCmd(uint16_t cmdId, uint32_t dataLength) {
    uint8_t raw[kVrlHeaderSize + 8] = {};
    auto* cmd = reinterpret_cast<VrlCmd*>(raw);
    VrlAddr own = GetAddr();
    FillHeaderFromAddrs(&cmd->header, cmdId, dataLength, own, VrlAddr{}, 0, 0, kVrlFlagSystem);
    OnReceive(cmd);
}

void CVrlR3Port::ReceiveThreadMain() {
    const std::shared_ptr<std::atomic<bool>> gone = gone_;
    uint32_t size = receiveBufferSize_;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (buffer == nullptr)
        return;
    DrvCompletion completion{};
    completion.port = PortNumber();
    completion.event = &receiveEvent_;
    CDrvControl* receive = nullptr;
    {
        std::shared_lock lk(controlsLock_);
        receive = receiveControl_.get();
    }
    bool enlarged = false;
    bool rereadOnce = false;
    while (stopRequested_ == 0 && receive != nullptr) {
        if (enlarged && !rereadOnce) {
            auto* smaller = static_cast<uint8_t*>(std::realloc(buffer, receiveBufferSize_));
            if (smaller != nullptr) {
                buffer = smaller;
                size = receiveBufferSize_;
            }
            enlarged = false;
        }
        rereadOnce = false;
        uint32_t status = 0;
        uint32_t r = receive->Read(buffer, size, &status, &completion);
        if (r == kDrvReadPending) {
            if (!receive->WaitForCompletion(&completion, &status, 1))
                break;
        } else if (r != 0) {
            if (stopRequested_ != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (stopRequested_ != 0)
            break;
        if (status == DrvStatus::kNothing)
            continue;
        if (status == DrvStatus::kFailed) {
            SetLastError(VrlError::kPortNotRegistered);
            break;
        }
        if (status == DrvStatus::kSystemStopped || status == DrvStatus::kSystemStarted) {
            if (status == DrvStatus::kSystemStopped) {
                DeliverSystemCmd(2, 0);
            } else {
                DeliverSystemCmd(3, 8);
            }
            if (gone->load()) {
                std::free(buffer);
                return;
            }
            continue;
        }
        if (status == DrvStatus::kTooSmall) {
            uint32_t needed = detail::GetU32(buffer);
            if (needed < kVrlHeaderSize)
                needed = kVrlHeaderSize;
            auto* bigger = static_cast<uint8_t*>(std::realloc(buffer, needed));
            if (bigger == nullptr)
                continue;
            buffer = bigger;
            size = needed;
            enlarged = true;
            rereadOnce = true;
            continue;
        }
        if (status == DrvStatus::kPortRemoved) {
            DeliverSystemCmd(4, 0);
            if (gone->load()) {
                std::free(buffer);
                return;
            }
            systemRunning_ = 0;
            std::lock_guard lk(openLock_);
            if (IsOpen()) {
                SetOpenFlag(0);
                std::unique_lock cl(controlsLock_);
                if (sendControl_)
                    sendControl_->Close();
                if (receiveControl_)
                    receiveControl_->Close();
                sendControl_.reset();
                receiveControl_.reset();
            }
            break;
        }
        if (status > size)
            continue;
        auto* cmd = reinterpret_cast<VrlCmd*>(buffer);
        if (static_cast<uint64_t>(cmd->header.dataLength) + kVrlHeaderSize != status) {
            cmd->header.dataLength = 0;
            cmd->header.errorCode = VrlError::kInvalidLength;
        }
        OnReceive(cmd);
        if (gone->load()) {
            std::free(buffer);
            return;
        }
    }
    std::free(buffer);
}

// ---------------------------------------------------------------------------
// CVrlSyncPort

CVrlSyncPort::CVrlSyncPort(uint16_t port, bool openNow, const char* name) : CVrlR3Port(port, openNow, name, 16) {}

CVrlSyncPort::~CVrlSyncPort() {
    // Stop the receive thread before the table goes.
    Close();
    StopReceiveThread();
}

uint32_t CVrlSyncPort::SyncRequest(VrlCmd* cmd, uint32_t timeoutMs, uint32_t replySize) {
    if (cmd == nullptr)
        return VrlError::kSyncInternal;
    std::lock_guard serial(requestLock_);
    CVrlSyncBuf wait;
    wait.reply = cmd;
    wait.replySize = replySize != 0 ? replySize : cmd->TotalSize();
    wait.cmdId = cmd->header.cmdId;
    wait.target = TargetAddr(cmd->header);
    uint32_t id = 0;
    {
        std::lock_guard lk(tableLock_);
        const uint32_t start = nextInvokeId_;
        id = start;
        while (waiting_.count(id) != 0) {
            ++id;
            if (id == start)
                return kSyncFull;
        }
        try {
            waiting_[id] = &wait;
        } catch (const std::bad_alloc&) {
            return VrlError::kSyncWin32;
        }
        // Each request gets a fresh id, so a late answer to an earlier request
        // never completes a later one.
        nextInvokeId_ = id + 1;
        cmd->header.invokeId = id;
    }
    uint32_t result = 0;
    if (!SendCmd(cmd)) {
        result = 0x16;
    } else {
        std::unique_lock lk(wait.lock);
        if (!wait.event.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return wait.signalled; })) {
            result = VrlError::kSyncTimeout;
        }
    }
    std::lock_guard lk(tableLock_);
    waiting_.erase(id);
    return result;
}

void CVrlSyncPort::OnReceive(VrlCmd* cmd) {
    if (cmd == nullptr)
        return;
    const VrlHeader& h = cmd->header;
    if ((h.stateFlags & kVrlFlagSystem) && (h.cmdId == 2 || h.cmdId == 3))
        HandleCmd(cmd);
    if ((h.stateFlags & kVrlFlagResponse) == 0)
        return;
    {
        std::lock_guard lk(tableLock_);
        auto it = waiting_.find(h.invokeId);
        if (it != waiting_.end()) {
            CVrlSyncBuf* wait = it->second;
            if (h.cmdId == wait->cmdId && IsExpectedSource(SourceAddr(h), wait->target, GetNetId())) {
                uint32_t n = cmd->TotalSize();
                if (n > wait->replySize)
                    n = wait->replySize;
                std::memcpy(wait->reply, cmd, n);
                std::lock_guard wl(wait->lock);
                wait->signalled = true;
                wait->event.notify_all();
                return;
            }
        }
    }
    HandleCmd(cmd);
}

// ---------------------------------------------------------------------------
// CVrlWndPort

CVrlWndPort::CVrlWndPort(uint16_t port, bool openNow, const char* name, uint32_t flags)
    : CVrlR3Port(port, false, name, flags | 6) {
    if (openNow)
        Open(port, kDefaultReceiveBufferSize, kDefaultQueueSize);
}

CVrlWndPort::~CVrlWndPort() {
    Close();
    StopReceiveThread();
}

void CVrlWndPort::OnReceive(VrlCmd* cmd) { OnWndReceive(cmd); }

void CVrlWndPort::OnWndReceive(VrlCmd* cmd) { HandleCmd(cmd); }

}  // namespace QvVrl
