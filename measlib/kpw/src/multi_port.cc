#include "measlib/kpw/multi_port.h"

#include <new>

#include "kpw_log.h"

namespace QvMeasSrv {

namespace {
constexpr uint32_t kInvalidState = 0x712;
constexpr uint32_t kInvalidValue = 0x706;
}  // namespace

ResultOr<std::shared_ptr<VrlMultiPort>> VrlMultiPort::Create(std::vector<std::shared_ptr<QvKpw::IPort>> ports) {
    std::shared_ptr<VrlMultiPort> multi;
    try {
        multi = std::make_shared<VrlMultiPort>();
    } catch (const std::bad_alloc&) {
        return Result::FromCodeText(0x70A, "Failed to allocate multi vrl port.", QV_HERE);
    }
    QV_TRY(multi->Init(std::move(ports)));
    return multi;
}

Result VrlMultiPort::Init(std::vector<std::shared_ptr<QvKpw::IPort>> ports) {
    if (ports.empty()) {
        return Result::FromCodeText(0x70B, "Multi vrl port requires at least one underlying port.", QV_HERE);
    }
    while (!entries_.empty())
        entries_.pop_back();
    entries_.reserve(ports.size());
    for (auto& port : ports) {
        if (!port)
            return Result::FromCodeText(0x70B, "Underlying vrl port is null.", QV_HERE);
        std::shared_ptr<PortReceiver> receiver;
        try {
            receiver = std::make_shared<PortReceiver>(weak_from_this());
        } catch (const std::bad_alloc&) {
            return Result::FromCodeText(0x70A, "Failed to allocate multi vrl port receiver.", QV_HERE);
        }
        entries_.emplace_back(std::move(port), std::move(receiver));
    }
    RebuildName();
    return Result();
}

void VrlMultiPort::RebuildName() {
    std::string name;
    for (auto& [port, receiver] : entries_) {
        if (!port)
            continue;
        std::string part = port->GetName();
        if (!name.empty())
            name += ", ";
        name += part;
    }
    UniqueLock lk(lock_);
    name_ = std::move(name);
}

VrlMultiPort::~VrlMultiPort() {
    SetReceiver(std::weak_ptr<QvKpw::IRecv>());
    uint32_t first = 0;
    for (auto& [port, receiver] : entries_) {
        if (port && port->IsConnected()) {
            uint32_t c = port->Disconnect(0);
            if (c != 0 && first == 0)
                first = c;
        }
    }
    if (first != 0) {
        KpwLogResult(Result::FromCodeString(
            0x8000, "Failed to disconnect multi vrl port (reason: " + std::to_string(first) + ").", QV_HERE));
    }
}

bool VrlMultiPort::IsRunning() {
    if (entries_.empty())
        return false;
    for (auto& [port, receiver] : entries_) {
        if (!port || !port->IsRunning())
            return false;
    }
    return true;
}

bool VrlMultiPort::IsConnected() {
    if (entries_.empty())
        return false;
    for (auto& [port, receiver] : entries_) {
        if (!port || !port->IsConnected())
            return false;
    }
    return true;
}

QvVrl::VrlAddr VrlMultiPort::GetAddress() {
    if (entries_.empty() || !entries_.front().first)
        return QvVrl::VrlAddr{};
    return entries_.front().first->GetAddress();
}

uint16_t VrlMultiPort::GetPort() {
    if (entries_.empty() || !entries_.front().first)
        return 0;
    return entries_.front().first->GetPort();
}

std::string VrlMultiPort::GetName() {
    lock_.LockShared();
    std::string name = name_;
    lock_.UnlockShared();
    return name;
}

uint32_t VrlMultiPort::Connect(uint32_t value) {
    if (entries_.empty())
        return kInvalidState;
    uint32_t first = 0;
    for (auto& [port, receiver] : entries_) {
        if (!port || port->IsConnected())
            continue;
        uint32_t c = port->Connect(value);
        if (c != 0 && first == 0)
            first = c;
    }
    RebuildName();
    return first;
}

uint32_t VrlMultiPort::Disconnect(uint32_t value) {
    uint32_t first = 0;
    for (auto& [port, receiver] : entries_) {
        if (!port || !port->IsConnected())
            continue;
        uint32_t c = port->Disconnect(value);
        if (c != 0 && first == 0)
            first = c;
    }
    return first;
}

uint32_t VrlMultiPort::Send(VrlCmd* cmd) {
    if (cmd == nullptr)
        return kInvalidValue;
    const QvVrl::VrlAddr source = QvVrl::SourceAddr(cmd->header);
    QvKpw::IPort* chosen = nullptr;
    QvKpw::IPort* firstConnected = nullptr;
    for (auto& [port, receiver] : entries_) {
        if (!port || !port->IsConnected())
            continue;
        if (firstConnected == nullptr)
            firstConnected = port.get();
        if (QvVrl::IsEqual(port->GetAddress().netId, source.netId) && port->GetPort() == source.port) {
            chosen = port.get();
            break;
        }
    }
    if (chosen == nullptr)
        chosen = firstConnected;
    if (chosen == nullptr)
        return kInvalidState;
    return chosen->Send(cmd);
}

uint32_t VrlMultiPort::SetReceiver(std::weak_ptr<QvKpw::IRecv> receiver) {
    {
        UniqueLock lk(lock_);
        receiver_ = receiver;
    }
    const bool detach = receiver.expired();
    for (auto& [port, portReceiver] : entries_) {
        if (!port)
            continue;
        uint32_t c = detach ? port->SetReceiver(std::weak_ptr<QvKpw::IRecv>())
                            : port->SetReceiver(std::weak_ptr<QvKpw::IRecv>(portReceiver));
        if (c != 0) {
            KpwLogResult(Result::FromCodeString(0x8000,
                                                std::string(detach ? "Failed to unregister" : "Failed to register") +
                                                    " multi vrl port receiver (reason: " + std::to_string(c) + ").",
                                                QV_HERE));
        }
    }
    return 0;
}

std::shared_ptr<QvKpw::IRecv> VrlMultiPort::PortReceiver::Target() {
    std::shared_ptr<VrlMultiPort> multi = owner_.lock();
    if (!multi)
        return nullptr;
    multi->lock_.LockShared();
    std::shared_ptr<QvKpw::IRecv> receiver = multi->receiver_.lock();
    multi->lock_.UnlockShared();
    return receiver;
}

uint32_t VrlMultiPort::PortReceiver::OnSpareNotification1() {
    auto r = Target();
    return r ? r->OnSpareNotification1() : 0;
}

uint32_t VrlMultiPort::PortReceiver::OnSpareNotification2() {
    auto r = Target();
    return r ? r->OnSpareNotification2() : 0;
}

uint32_t VrlMultiPort::PortReceiver::OnSystemStop() {
    auto r = Target();
    return r ? r->OnSystemStop() : 0;
}

uint32_t VrlMultiPort::PortReceiver::OnSystemStart() {
    auto r = Target();
    return r ? r->OnSystemStart() : 0;
}

uint32_t VrlMultiPort::PortReceiver::OnSystemShutdown() {
    auto r = Target();
    return r ? r->OnSystemShutdown() : 0;
}

uint32_t VrlMultiPort::PortReceiver::Receive(VrlCmd* cmd) {
    if (cmd == nullptr)
        return kInvalidValue;
    auto r = Target();
    return r ? r->Receive(cmd) : 0;
}

}  // namespace QvMeasSrv
