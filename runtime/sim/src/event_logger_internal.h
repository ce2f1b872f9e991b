// The runtime's event logger on port 110 of a system: messages and alarms
// go to every client that added a notification on group 0xE102; group
// 0xE100 lists the alarms the logger holds; a write to 0xE101 confirms one.
#pragma once

#include <map>
#include <tuple>

#include "runtime/proto/eventlog.h"
#include "services_internal.h"

namespace qvrt::sim {

class EventLoggerService : public KpwService {
 public:
  EventLoggerService(SimContext& ctx, proto::VrlAddress address, std::array<std::uint16_t, 3> version)
      : KpwService(ctx, address, "eventlogger"), version_(version) {}

  void PortRemoved(const proto::VrlAddress& client) override;

  void SendMessage(const EventLogMessageConfig& m);
  // Raises the alarm (again); returns its instance id.
  std::uint32_t RaiseAlarm(const EventLogAlarmConfig& a, bool removeWhenCleared);
  // False when the logger holds no alarm with that instance id.
  bool ClearAlarm(std::uint32_t instanceId);
  bool ConfirmAlarm(std::uint32_t instanceId);
  std::vector<EventLogAlarmState> Alarms() const;

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;

 private:
  struct Alarm {
    proto::eventlog::Record record;  // the last state, kind kRaised
    bool removeWhenCleared = true;
    bool needsConfirm = true;
  };
  using Key = std::tuple<std::optional<std::array<std::uint8_t, 16>>, std::uint32_t,
                         std::optional<std::array<std::uint8_t, 16>>, std::string, std::uint32_t>;

  // Sends the record to every subscriber; called with mu_ held, so the
  // records reach each client in the order they happened.
  void Publish(const proto::eventlog::Record& r);
  bool ConfirmLocked(std::uint32_t instanceId);

  std::array<std::uint16_t, 3> version_;
  mutable std::mutex mu_;
  std::map<std::uint32_t, Alarm> alarms_;  // by instance id
  std::map<Key, std::uint32_t> ids_;       // alarms held, by identity
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, proto::VrlAddress> subscribers_;  // notification handle -> client
  std::uint32_t nextHandle_ = 1;
};

}  // namespace qvrt::sim
