#include "measlib/kpw/vrl_port.h"

#include <exception>
#include <new>

#include "kpw_log.h"
#include "measlib/kpw/kpw.h"
#include "measlib/kpw/texts.h"

namespace QvMeasSrv {

namespace Detail {

namespace {

// A KPW request waits for its answer: when its send fails the requester is
// told so, and a later send would only produce an answer nobody expects.
bool SomeoneWaitsFor(const VrlCmd* cmd) {
    const uint16_t flags = cmd->header.stateFlags;
    return (flags & QvVrl::kVrlFlagKpw) != 0 && (flags & QvVrl::kVrlFlagResponse) == 0 &&
           cmd->header.cmdId != QvVrl::KpwCmd::kDeviceNotification;
}

}  // namespace

Result VrlPortQueue::SendOrQueue(VrlCmd* cmd) {
    if (cmd == nullptr)
        return Result::FromCodeText(0x70B, "Vrl cmd is null.", QV_HERE);
    Result r = SendNow(cmd);
    if (r.IsOk()) {
        Result q = SendQueued();
        if (!q.IsOk())
            KpwLogResultWithContext(q, "Failed to send queued vrl commands.");
        return r;
    }
    if (SomeoneWaitsFor(cmd))
        return Result::AddContext(r, "Failed to send vrl command.", QV_HERE);
    {
        std::lock_guard lk(queueLock_);
        if (queue_.size() < limit_) {
            try {
                const auto* p = reinterpret_cast<const uint8_t*>(cmd);
                queue_.emplace_back(p, p + cmd->TotalSize());
            } catch (const std::bad_alloc&) {
                return Result::FromCodeText(0x70A, "Vrl command cannot be queued.", QV_HERE);
            }
            return Result::AddContext(r, "Failed to send vrl command.", QV_HERE);
        }
    }
    return Result::FromCodeText(0x734, "Vrl command cannot be queued.", QV_HERE);
}

Result VrlPortQueue::SendQueued() {
    for (;;) {
        std::vector<uint8_t> copy;
        {
            std::lock_guard lk(queueLock_);
            if (queue_.empty())
                break;
            copy = std::move(queue_.front());
            queue_.pop_front();
        }
        if (copy.size() < QvVrl::kVrlHeaderSize)
            continue;
        Result r = SendNow(reinterpret_cast<VrlCmd*>(copy.data()));
        if (!r.IsOk())
            KpwLogResultWithContext(r, "Failed to send queued vrl command.");
    }
    return Result();
}

Result VrlPortQueue::SetLimit(uint64_t limit) {
    std::lock_guard lk(queueLock_);
    limit_ = limit;
    return Result();
}

Result VrlPortQueue::SendNow(VrlCmd*) { return Result::FromCode(0x700); }

size_t VrlPortQueue::QueuedCount() {
    std::lock_guard lk(queueLock_);
    return queue_.size();
}

std::shared_ptr<QvKpw::IRecv> VrlPortBase::GetReceiver() {
    UniqueLock lk(receiverLock_);
    return receiver_.lock();
}

void VrlPortBase::StoreReceiver(std::weak_ptr<QvKpw::IRecv> receiver) {
    UniqueLock lk(receiverLock_);
    receiver_ = std::move(receiver);
}

}  // namespace Detail

// ---------------------------------------------------------------------------
// VrlPortR3

VrlPortR3::VrlPortR3() : CVrlR3Port(0, false, nullptr, 4) { limit_ = 80; }

VrlPortR3::~VrlPortR3() {
    try {
        (void)Disconnect(0);
    } catch (const std::exception& e) {
        KpwLogResult(Result::FromCodeString(
            0x8000, std::string("Failed to correctly destroy vrl r3 port (reason: ") + e.what() + ").", QV_HERE));
    } catch (...) {
        KpwLogResult(
            Result::FromCodeText(0x8000, "Failed to correctly destroy vrl r3 port (reason: unknown).", QV_HERE));
    }
    // The receive thread must not deliver to the parts destroyed below.
    StopReceiveThread();
}

bool VrlPortR3::IsRunning() {
    UniqueLock lk(portLock_);
    return IsSystemRunning() != 0;
}

bool VrlPortR3::IsConnected() {
    UniqueLock lk(portLock_);
    return IsOpen() != 0;
}

QvVrl::VrlAddr VrlPortR3::GetAddress() {
    UniqueLock lk(portLock_);
    return GetAddr();
}

uint16_t VrlPortR3::GetPort() {
    UniqueLock lk(portLock_);
    return port_;
}

std::string VrlPortR3::GetName() {
    UniqueLock lk(portLock_);
    return name_;
}

uint32_t VrlPortR3::Connect(uint32_t) {
    UniqueLock lk(portLock_);
    ClearTracker();
    if (Open(requestedPort_, receiveBufferSize_, static_cast<uint16_t>(openParameter_)) != 0) {
        port_ = PortNumber();
        name_ = QvKpw::NetIdText(GetNetId());
        return 0;
    }
    return CVrlR3Port::GetLastError();
}

uint32_t VrlPortR3::Disconnect(uint32_t) {
    UniqueLock lk(portLock_);
    (void)SendQueued();
    if (Close())
        return 0;
    return CVrlR3Port::GetLastError();
}

uint32_t VrlPortR3::Send(VrlCmd* cmd) {
    UniqueLock lk(portLock_);
    return SendOrQueue(cmd).Code();
}

uint32_t VrlPortR3::SetReceiver(std::weak_ptr<QvKpw::IRecv> receiver) {
    StoreReceiver(std::move(receiver));
    return 0;
}

Result VrlPortR3::SendNow(VrlCmd* cmd) {
    TrackCommand(cmd);
    if (SendCmd(cmd))
        return Result();
    return Result::FromCode(CVrlR3Port::GetLastError());
}

void VrlPortR3::OnReceive(VrlCmd* cmd) {
    if (cmd == nullptr)
        return;
    TrackCommand(cmd);
    if ((cmd->header.stateFlags & QvVrl::kVrlFlagKpw) == 0) {
        HandleCmd(cmd);  // router and system messages; start and stop lead to the notifications below
        return;
    }
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver)
        receiver->Receive(cmd);
}

void VrlPortR3::OnSystemStartStop(bool started) {
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver) {
        if (started) {
            receiver->OnSystemStart();
        } else {
            receiver->OnSystemStop();
        }
    }
    // The queue has a lock of its own: taking the port lock here could wait
    // for a Disconnect that itself waits for this (receive) thread.
    (void)SendQueued();
}

void VrlPortR3::OnSystemShutdown() {
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver)
        receiver->OnSystemShutdown();
}

}  // namespace QvMeasSrv
