// User-mode VRL port: a QvKpw::IPort whose transport is a port object of the
// runtime's VRL registration library instead of the router class library's R3
// port. It shares the command queue, receiver holder and request tracker of
// the R3 port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"
#include "measlib/kpw/client.h"
#include "measlib/kpw/trace.h"
#include "measlib/kpw/vrl_port.h"
#include "measlib/kpw/vrl_reg_abi.h"

namespace QvMeasSrv {

class VrlPort : public QvKpw::IPort, public Detail::VrlPortQueue, public VrlPortTrace, public Detail::VrlPortBase {
  public:
    class Impl;

    // Makes a port over a new library port (registered, not open). The two
    // creation values go to the library's CreatePort, openValue1 (also the
    // queue limit) and openValue2 to every open.
    static ResultOr<std::shared_ptr<VrlPort>> Create(uint16_t port, uint64_t creationValue1, uint32_t creationValue2,
                                                     uint32_t openValue1, uint32_t openValue2);

    VrlPort();
    ~VrlPort() override;

    bool IsRunning() override;
    bool IsConnected() override;
    QvVrl::VrlAddr GetAddress() override;
    uint16_t GetPort() override;
    const char* GetType() override { return "Vrl"; }
    std::string GetName() override;
    uint32_t Connect(uint32_t value) override;
    uint32_t Disconnect(uint32_t value) override;
    uint32_t Send(VrlCmd* cmd) override;
    uint32_t SetReceiver(std::weak_ptr<QvKpw::IRecv> receiver) override;

    Result SendNow(VrlCmd* cmd) override;

    // Calls of the registration library, reaching the port through its Impl.
    void OnSystemStop();
    void OnSystemStart();
    void OnSystemShutdown();
    void VrlReceive(VrlCmd* cmd);

  private:
    IMeasVrlRegPort* LibraryPort();
    QvVrl::VrlAddr AddressLocked();

    Mutex portLock_;
    uint16_t port_ = 0;
    uint16_t requestedPort_ = 0;
    std::string name_;
    uint32_t openValue1_ = 0;
    uint32_t openValue2_ = 0;
    std::shared_ptr<Impl> impl_;
};

class VrlPort::Impl final : public IMeasVrlRecv {
  public:
    static ResultOr<std::shared_ptr<Impl>> Create(VrlPort* owner, uint64_t creationValue1, uint32_t creationValue2);

    explicit Impl(VrlPort* owner) : owner_(owner) {}
    ~Impl() override;

    Result Init(uint64_t creationValue1, uint32_t creationValue2);
    // Deletes the library port; on failure it is kept.
    Result Close();

    uint32_t OnSystemStop() override;
    uint32_t OnSystemStart() override;
    uint32_t OnSystemShutdown() override;
    uint32_t VrlReceive(VrlCmd* cmd) override;

    IMeasVrlRegPort* LibraryPort() const { return libraryPort_; }

  private:
    VrlPort* owner_;
    IMeasVrlRegPort* libraryPort_ = nullptr;
};

}  // namespace QvMeasSrv
