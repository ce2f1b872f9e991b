// The runtime's PubSub driver as the server's PubSub bridge sees it: the
// PubSub part of the system service (port 10: the driver object's id, net id
// and namespace array) and the driver object itself (port 65535: mode,
// feature block, the stored PubSub configuration and security keys).
#pragma once

#include <mutex>

#include "runtime/sim/simulator.h"
#include "services_internal.h"

namespace qvrt::sim {

inline constexpr std::uint16_t kPubSubSystemPort = 10;
inline constexpr std::uint16_t kPubSubDriverPort = 65535;
// Largest configuration the driver stores.
inline constexpr std::size_t kPubSubMaxConfiguration = 524288;

// What both ports share.
class PubSubDriverModel {
 public:
  explicit PubSubDriverModel(PubSubDriverConfig config) : config_(std::move(config)) {
    state_.present = true;
    state_.mode = config_.mode;
  }
  const PubSubDriverConfig& config() const { return config_; }
  PubSubDriverState State() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
  }
  template <class F>
  auto Update(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(state_);
  }

 private:
  PubSubDriverConfig config_;
  mutable std::mutex mu_;
  PubSubDriverState state_;
};

// Port 10 of the local system.
class PubSubSystemService : public KpwService {
 public:
  PubSubSystemService(SimContext& ctx, proto::VrlAddress address, PubSubDriverModel& model)
      : KpwService(ctx, address, "pubsub-system"), model_(model) {}

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;

 private:
  PubSubDriverModel& model_;
};

// Port 65535 of the driver object.
class PubSubDriverService : public KpwService {
 public:
  PubSubDriverService(SimContext& ctx, proto::VrlAddress address, PubSubDriverModel& model)
      : KpwService(ctx, address, "pubsub-driver"), model_(model) {}

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;

 private:
  PubSubDriverModel& model_;
};

// A security key message as the driver receives it; nullopt when the bytes
// are not one (counts, lengths and the terminating zero are checked).
std::optional<PubSubKeyMessage> DecodePubSubKeyMessage(proto::ByteView data);

}  // namespace qvrt::sim
