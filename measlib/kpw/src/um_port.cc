#include "measlib/kpw/um_port.h"

#include <exception>
#include <new>

#include "kpw_log.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/library_exceptions.h"
#include "measlib/kpw/texts.h"
#include "measlib/kpw/vrl_reg.h"

namespace QvMeasSrv {

namespace {

// Runs a call of the registration library: every exception becomes a logged
// result and the library gets 0.
template <class F>
uint32_t Guarded(const char* context, F&& call) {
    Result r;
    try {
        call();
    } catch (const QvKpw::Error& e) {
        r = Result::FromKpwError(e);
    } catch (const QvCppUtils::ArchiveError& e) {
        r = Result::FromArchiveError(e);
    } catch (const QvCppUtils::StreamError& e) {
        r = Result::FromStreamError(e);
    } catch (const std::exception& e) {
        r = Result::FromException(e);
    } catch (...) {
        r = Result::FromCodeString(0x72C, std::string(context) + ". Unknown exception was thrown.", QV_HERE);
    }
    if (!r.IsOk())
        KpwLogResult(r);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// VrlPort::Impl

ResultOr<std::shared_ptr<VrlPort::Impl>> VrlPort::Impl::Create(VrlPort* owner, uint64_t creationValue1,
                                                               uint32_t creationValue2) {
    std::shared_ptr<Impl> impl;
    try {
        impl = std::make_shared<Impl>(owner);
    } catch (const std::bad_alloc&) {
        return Result::FromCodeText(0x70A, "Failed to allocate vrl port um implementation.", QV_HERE);
    }
    QV_TRY(impl->Init(creationValue1, creationValue2));
    return impl;
}

VrlPort::Impl::~Impl() {
    try {
        (void)Close();
    } catch (...) {
    }
}

Result VrlPort::Impl::Init(uint64_t creationValue1, uint32_t creationValue2) {
    QV_TRY_ASSIGN(IMeasVrlRegCtrl * control, GetVrlRegCtrl());
    const uint32_t c = control->CreatePort(creationValue1, creationValue2, &libraryPort_);
    if (c != 0) {
        Result closed = Close();
        if (!closed.IsOk())
            KpwLogResult(Result::AddContext(closed, "Failed to close vrl port after failed creation."));
        return Result::FromCodeText(c, "Failed to create vrl port.", QV_HERE);
    }
    const uint32_t d = libraryPort_ != nullptr ? libraryPort_->SetReceiver(this) : 0x718u;
    if (d != 0) {
        Result closed = Close();
        if (!closed.IsOk()) {
            KpwLogResult(Result::AddContext(closed, "Failed to close vrl port after failed registration."));
        }
        return Result::FromCodeText(d, "Failed to register vrl receiver.", QV_HERE);
    }
    return Result();
}

Result VrlPort::Impl::Close() {
    if (libraryPort_ == nullptr)
        return Result();
    QV_TRY_ASSIGN(IMeasVrlRegCtrl * control, GetVrlRegCtrl());
    const uint32_t a = control->DeletePort(libraryPort_);
    if (a != 0)
        return Result::FromCodeText(a, "Failed to delete vrl port.", QV_HERE);
    libraryPort_ = nullptr;
    return Result();
}

uint32_t VrlPort::Impl::OnSystemStop() {
    return Guarded("Exception in VrlPort::OnSystemStop", [this] { owner_->OnSystemStop(); });
}

uint32_t VrlPort::Impl::OnSystemStart() {
    return Guarded("Exception in VrlPort::OnSystemStart", [this] { owner_->OnSystemStart(); });
}

uint32_t VrlPort::Impl::OnSystemShutdown() {
    return Guarded("Exception in VrlPort::OnSystemShutdown", [this] { owner_->OnSystemShutdown(); });
}

uint32_t VrlPort::Impl::VrlReceive(VrlCmd* cmd) {
    return Guarded("Exception in VrlPort::VrlReceive", [this, cmd] { owner_->VrlReceive(cmd); });
}

// ---------------------------------------------------------------------------
// VrlPort

VrlPort::VrlPort() = default;

ResultOr<std::shared_ptr<VrlPort>> VrlPort::Create(uint16_t port, uint64_t creationValue1, uint32_t creationValue2,
                                                   uint32_t openValue1, uint32_t openValue2) {
    std::shared_ptr<VrlPort> p;
    try {
        p = std::make_shared<VrlPort>();
    } catch (const std::bad_alloc&) {
        return Result::FromCodeText(0x70A, "Failed to allocate user mode vrl port.", QV_HERE);
    }
    p->limit_ = openValue1;
    p->port_ = port;
    p->requestedPort_ = port;
    p->openValue1_ = openValue1;
    p->openValue2_ = openValue2;
    QV_TRY_ASSIGN(p->impl_, Impl::Create(p.get(), creationValue1, creationValue2));
    const QvVrl::VrlAddr address = p->GetAddress();
    p->name_ = QvKpw::NetIdText(address.netId) + ":" + std::to_string(address.port);
    return p;
}

VrlPort::~VrlPort() {
    const uint32_t code = Disconnect(0);
    if (code != 0) {
        KpwLogResult(Result::FromCodeString(
            0x8000, "Failed to disconnect vrl port (reason: " + std::to_string(code) + ").", QV_HERE));
    }
    impl_.reset();  // deletes the library port before the rest goes
}

IMeasVrlRegPort* VrlPort::LibraryPort() { return impl_ ? impl_->LibraryPort() : nullptr; }

bool VrlPort::IsRunning() {
    UniqueLock lk(portLock_);
    IMeasVrlRegPort* lp = LibraryPort();
    bool running = false;
    if (lp != nullptr)
        lp->IsRunning(&running);
    return running;
}

bool VrlPort::IsConnected() {
    UniqueLock lk(portLock_);
    IMeasVrlRegPort* lp = LibraryPort();
    bool open = false;
    if (lp != nullptr)
        lp->IsOpen(&open);
    return open;
}

QvVrl::VrlAddr VrlPort::AddressLocked() {
    QvVrl::VrlAddr address{};
    IMeasVrlRegPort* lp = LibraryPort();
    if (lp != nullptr)
        lp->GetAddress(&address);
    return address;
}

QvVrl::VrlAddr VrlPort::GetAddress() {
    UniqueLock lk(portLock_);
    return AddressLocked();
}

uint16_t VrlPort::GetPort() {
    UniqueLock lk(portLock_);
    return port_;
}

std::string VrlPort::GetName() {
    UniqueLock lk(portLock_);
    return name_;
}

uint32_t VrlPort::Connect(uint32_t) {
    UniqueLock lk(portLock_);
    ClearTracker();
    IMeasVrlRegPort* lp = LibraryPort();
    if (lp == nullptr)
        return 0x718;
    const uint32_t code = lp->Open(requestedPort_, openValue1_, openValue2_);
    if (code == 0) {
        uint16_t number = 0;
        lp->GetPortNumber(&number);
        port_ = number;
        name_ = QvKpw::NetIdText(AddressLocked().netId) + ":" + std::to_string(port_);
    }
    return code;
}

uint32_t VrlPort::Disconnect(uint32_t) {
    UniqueLock lk(portLock_);
    if (!impl_)
        return 0;
    Result q = SendQueued();
    if (!q.IsOk())
        KpwLogResultWithContext(q, "Failed to send queued vrl commands on disconnect.");
    IMeasVrlRegPort* lp = LibraryPort();
    return lp != nullptr ? lp->Close() : 0;
}

uint32_t VrlPort::Send(VrlCmd* cmd) {
    if (cmd == nullptr)
        return 0x706;
    UniqueLock lk(portLock_);
    return SendOrQueue(cmd).Code();
}

uint32_t VrlPort::SetReceiver(std::weak_ptr<QvKpw::IRecv> receiver) {
    StoreReceiver(std::move(receiver));
    return 0;
}

Result VrlPort::SendNow(VrlCmd* cmd) {
    TrackCommand(cmd);
    IMeasVrlRegPort* lp = LibraryPort();
    if (lp == nullptr)
        return Result::FromCode(0x718);
    return Result::FromCode(lp->Send(cmd));
}

void VrlPort::OnSystemStop() {
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver)
        receiver->OnSystemStop();
}

void VrlPort::OnSystemStart() {
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver)
        receiver->OnSystemStart();
    // The queue has its own lock; the port lock is not taken here, so a
    // Disconnect waiting for the library's thread cannot deadlock with it.
    Result q = SendQueued();
    if (!q.IsOk())
        KpwLogResultWithContext(q, "Failed to send queued vrl commands on system start.");
}

void VrlPort::OnSystemShutdown() {
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver)
        receiver->OnSystemShutdown();
}

void VrlPort::VrlReceive(VrlCmd* cmd) {
    if (cmd == nullptr)
        return;
    TrackCommand(cmd);
    std::shared_ptr<QvKpw::IRecv> receiver = GetReceiver();
    if (receiver)
        receiver->Receive(cmd);
}

}  // namespace QvMeasSrv
