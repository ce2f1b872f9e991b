#include "event_logger_internal.h"

#include "runtime/proto/errors.h"

namespace qvrt::sim {

namespace kpw = proto::kpw;
namespace err = proto::err;
namespace el = proto::eventlog;
using proto::VrlHeader;

namespace {

el::Record MessageRecord(const EventLogMessageConfig& m) {
  el::Record r;
  r.kind = el::kMessage;
  r.eventClass = m.eventClass;
  r.eventId = m.eventId;
  r.severity = m.severity;
  r.sourceId = m.sourceId;
  r.sourceGuid = m.sourceGuid;
  r.sourceName = m.source;
  r.text = m.text;
  r.json = m.json;
  return r;
}

}  // namespace

void EventLoggerService::Publish(const el::Record& r) {
  if (subscribers_.empty()) return;
  Bytes data = el::EncodeRecord(r);
  for (const auto& [handle, client] : subscribers_) {
    kpw::NotificationStamp stamp;
    stamp.fileTime = FileTimeNow();
    stamp.samples.push_back({handle, data});
    VrlHeader h;
    h.target = client;
    h.source = address_;
    h.command = kpw::kDeviceNotification;
    h.flags = proto::kFlagsRequest;
    ctx_.router->Route(
        proto::BuildVrlCommand(h, kpw::EncodeDeviceNotificationRequest(kpw::EncodeNotificationStream({stamp}))));
  }
}

void EventLoggerService::SendMessage(const EventLogMessageConfig& m) {
  std::lock_guard<std::mutex> lock(mu_);
  Publish(MessageRecord(m));
}

std::uint32_t EventLoggerService::RaiseAlarm(const EventLogAlarmConfig& a, bool removeWhenCleared) {
  std::lock_guard<std::mutex> lock(mu_);
  Key key{a.eventClass, a.eventId, a.sourceGuid, a.source, a.sourceId};
  std::uint32_t id;
  auto it = ids_.find(key);
  if (it != ids_.end()) {
    id = it->second;
  } else {
    id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    ids_[key] = id;
  }
  Alarm& alarm = alarms_[id];
  alarm.record = MessageRecord(a);
  alarm.record.kind = el::kRaised;
  alarm.record.instanceId = id;
  alarm.record.secondText = a.secondText;
  alarm.record.raised = true;
  alarm.record.confirmationState = a.confirm ? el::kWaitForConfirmation : el::kConfirmNotRequired;
  alarm.removeWhenCleared = removeWhenCleared;
  alarm.needsConfirm = a.confirm;
  Publish(alarm.record);
  return id;
}

bool EventLoggerService::ClearAlarm(std::uint32_t instanceId) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = alarms_.find(instanceId);
  if (it == alarms_.end()) return false;
  Alarm& alarm = it->second;
  alarm.record.raised = false;
  el::Record r = alarm.record;
  r.kind = el::kCleared;
  // Once cleared, an alarm that waits for nothing more leaves the logger.
  r.remove = alarm.removeWhenCleared && alarm.record.confirmationState != el::kWaitForConfirmation;
  if (r.remove) {
    ids_.erase(Key{r.eventClass, r.eventId, r.sourceGuid, r.sourceName, r.sourceId});
    alarms_.erase(it);
  }
  Publish(r);
  return true;
}

bool EventLoggerService::ConfirmLocked(std::uint32_t instanceId) {
  auto it = alarms_.find(instanceId);
  if (it == alarms_.end()) return false;
  Alarm& alarm = it->second;
  alarm.record.confirmationState = el::kConfirmedState;
  el::Record r = alarm.record;
  r.kind = el::kConfirmed;
  r.remove = alarm.removeWhenCleared && !alarm.record.raised;
  if (r.remove) {
    ids_.erase(Key{r.eventClass, r.eventId, r.sourceGuid, r.sourceName, r.sourceId});
    alarms_.erase(it);
  }
  Publish(r);
  return true;
}

bool EventLoggerService::ConfirmAlarm(std::uint32_t instanceId) {
  std::lock_guard<std::mutex> lock(mu_);
  return ConfirmLocked(instanceId);
}

std::vector<EventLogAlarmState> EventLoggerService::Alarms() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<EventLogAlarmState> out;
  for (const auto& [id, a] : alarms_) {
    EventLogAlarmState s;
    s.instanceId = id;
    s.eventId = a.record.eventId;
    s.source = a.record.sourceName;
    s.text = a.record.text;
    s.raised = a.record.raised;
    s.confirmationState = a.record.confirmationState;
    out.push_back(std::move(s));
  }
  return out;
}

void EventLoggerService::PortRemoved(const proto::VrlAddress& client) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = subscribers_.begin(); it != subscribers_.end();)
    it = it->second == client ? subscribers_.erase(it) : std::next(it);
}

void EventLoggerService::Handle(const VrlHeader& h, const kpw::Request& q, Answer& a) {
  switch (q.command) {
    case kpw::kReadDeviceInfo:
      a.body = kpw::EncodeDeviceInfoResponse(0, static_cast<std::uint8_t>(version_[0]),
                                             static_cast<std::uint8_t>(version_[1]), version_[2], el::kDeviceName);
      return;
    case kpw::kReadState:
      a.body = kpw::EncodeReadStateResponse(0, ctx_.router->SystemRunning() ? kpw::kStateRun : kpw::kStateConfig, 0);
      return;
    case kpw::kAddNotification: {
      if (q.group != el::kNotifications) {
        a.body = kpw::EncodeAddNotificationResponse(err::kInvalidGroup, 0);
        return;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (subscribers_.size() >= 1000) {
        a.body = kpw::EncodeAddNotificationResponse(err::kNoMoreHandles, 0);
        return;
      }
      std::uint32_t handle = nextHandle_++;
      subscribers_[handle] = h.source;
      a.body = kpw::EncodeAddNotificationResponse(0, handle);
      return;
    }
    case kpw::kDelNotification: {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = subscribers_.find(q.handle);
      if (it == subscribers_.end() || !(it->second == h.source)) {
        Fail(a, q.command, err::kNotificationHandle);
        return;
      }
      subscribers_.erase(it);
      a.body = kpw::EncodeResultResponse(0);
      return;
    }
    case kpw::kRead: {
      if (q.group != el::kActiveAlarms) {
        Fail(a, q.command, err::kInvalidGroup);
        return;
      }
      if (q.offset != 0) {
        Fail(a, q.command, err::kInvalidOffset);
        return;
      }
      Bytes list;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [id, alarm] : alarms_) {
          Bytes r = el::EncodeRecord(alarm.record);
          list.insert(list.end(), r.begin(), r.end());
        }
      }
      if (list.size() > q.readLength) {
        Fail(a, q.command, err::kInvalidSize);
        return;
      }
      a.body = kpw::EncodeReadResponse(0, list);
      return;
    }
    case kpw::kWrite: {
      if (q.group != el::kConfirm) {
        Fail(a, q.command, err::kInvalidGroup);
        return;
      }
      std::lock_guard<std::mutex> lock(mu_);
      Fail(a, q.command, ConfirmLocked(q.offset) ? 0 : err::kNotFound);
      return;
    }
    default: Fail(a, q.command, err::kNotSupported);
  }
}

}  // namespace qvrt::sim
