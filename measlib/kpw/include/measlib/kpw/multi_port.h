// A QvKpw::IPort over several underlying ports: a client connected to it
// sends each command through the underlying port whose address matches the
// command's source, and receives from all of them through one receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"
#include "measlib/kpw/client.h"

namespace QvMeasSrv {

using QvVrl::VrlCmd;

class VrlMultiPort : public QvKpw::IPort, public std::enable_shared_from_this<VrlMultiPort> {
  public:
    // Forwards the calls of one underlying port to the multi-port's receiver.
    class PortReceiver final : public QvKpw::IRecv {
      public:
        explicit PortReceiver(std::weak_ptr<VrlMultiPort> owner) : owner_(std::move(owner)) {}
        uint32_t OnSpareNotification1() override;
        uint32_t OnSpareNotification2() override;
        uint32_t OnSystemStop() override;
        uint32_t OnSystemStart() override;
        uint32_t OnSystemShutdown() override;
        uint32_t Receive(VrlCmd* cmd) override;

      private:
        std::shared_ptr<QvKpw::IRecv> Target();
        std::weak_ptr<VrlMultiPort> owner_;
    };

    static ResultOr<std::shared_ptr<VrlMultiPort>> Create(std::vector<std::shared_ptr<QvKpw::IPort>> ports);

    VrlMultiPort() = default;
    ~VrlMultiPort() override;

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

  private:
    Result Init(std::vector<std::shared_ptr<QvKpw::IPort>> ports);
    void RebuildName();

    SharedMutex lock_;
    std::vector<std::pair<std::shared_ptr<QvKpw::IPort>, std::shared_ptr<PortReceiver>>> entries_;
    std::weak_ptr<QvKpw::IRecv> receiver_;
    std::string name_;
};

}  // namespace QvMeasSrv
