#include "runtime/proto/errors.h"
#include "runtime/proto/groups.h"
#include "services_internal.h"

namespace qvrt::sim {

namespace kpw = proto::kpw;
namespace err = proto::err;
using proto::VrlHeader;

Bytes KpwService::ResultBody(std::uint16_t command, std::uint32_t result) {
  switch (command) {
    case kpw::kReadDeviceInfo: return kpw::EncodeDeviceInfoResponse(result, 0, 0, 0, "");
    case kpw::kRead:
    case kpw::kReadWrite: return kpw::EncodeReadResponse(result, {});
    case kpw::kReadState: return kpw::EncodeReadStateResponse(result, 0, 0);
    case kpw::kAddNotification: return kpw::EncodeAddNotificationResponse(result, 0);
    default: return kpw::EncodeResultResponse(result);
  }
}

void KpwService::Receive(Bytes&& cmd) {
  auto h = VrlHeader::Decode(cmd);
  if (!h) return;
  ByteView data = ByteView(cmd).subspan(proto::kVrlHeaderSize);
  if (!h->IsKpw()) {
    if (h->IsSystem() || h->error == err::kUnknownCommand) return;
    ctx_.router->ReplyError(*h, err::kUnknownCommand);
    return;
  }
  if (h->IsResponse()) {
    OnResponse(*h, data);
    return;
  }
  auto q = kpw::DecodeRequest(h->command, data);
  if (!q) return;  // failed length check or unknown command: no answer
  Answer a;
  Handle(*h, *q, a);
  if (q->command == kpw::kDeviceNotification) a.send = false;

  JournalEntry e;
  e.timeMs = ctx_.NowMs();
  e.source = h->source;
  e.target = h->target;
  e.service = name_;
  e.command = h->command;
  e.group = q->group;
  e.offset = q->command == kpw::kDelNotification ? q->handle : q->offset;
  e.readLength = q->readLength;
  e.writeLength = static_cast<std::uint32_t>(q->data.size());
  e.subCount = a.subCount;
  e.result = a.headerError ? a.headerError : (a.body.size() >= 4 ? proto::GetU32(a.body.data()) : 0);
  e.symbol = a.symbol;
  ctx_.journal.Add(std::move(e));
  if (!a.send) return;

  VrlHeader r = *h;
  r.TurnRound();
  r.error = a.headerError;
  Bytes response = proto::BuildVrlCommand(r, a.headerError ? ByteView() : ByteView(a.body));
  if (a.delayMs > 0) {
    Router* router = ctx_.router;
    auto shared = std::make_shared<Bytes>(std::move(response));
    ctx_.scheduler->After(std::chrono::milliseconds(a.delayMs),
                          [router, shared] { router->Route(std::move(*shared)); });
    return;
  }
  ctx_.router->Route(std::move(response));
}

void SystemService::Handle(const VrlHeader&, const kpw::Request& q, Answer& a) {
  switch (q.command) {
    case kpw::kReadState:
      a.body = kpw::EncodeReadStateResponse(0, ctx_.router->SystemRunning() ? kpw::kStateRun : kpw::kStateConfig, 0);
      return;
    case kpw::kReadDeviceInfo:
      a.body = kpw::EncodeDeviceInfoResponse(0, static_cast<std::uint8_t>(version_[0]),
                                             static_cast<std::uint8_t>(version_[1]), version_[2], "System");
      return;
    case kpw::kWriteControl:
      if (q.kpwState == kpw::kStateReset || q.kpwState == kpw::kStateReconfig) {
        a.body = kpw::EncodeResultResponse(0);
        if (restart_) ctx_.scheduler->After(std::chrono::milliseconds(0), restart_);
      } else {
        Fail(a, q.command, err::kNotSupported);
      }
      return;
    case kpw::kRead:
      if (q.group != proto::group::kRoutes) {
        Fail(a, q.command, err::kInvalidGroup);
        return;
      }
      if (q.offset >= routes_.size()) {
        Fail(a, q.command, err::kNotFound);
        return;
      }
      {
        Bytes record = proto::EncodeRouteRecord(routes_[q.offset]);
        if (record.size() > q.readLength) {
          Fail(a, q.command, err::kInvalidSize);
          return;
        }
        a.body = kpw::EncodeReadResponse(0, record);
      }
      return;
    default: Fail(a, q.command, err::kNotSupported);
  }
}

void SystemIdService::Handle(const VrlHeader&, const kpw::Request& q, Answer& a) {
  if (q.command != kpw::kRead) {
    Fail(a, q.command, err::kNotSupported);
    return;
  }
  if (q.group != proto::group::kSystemId) {
    Fail(a, q.command, err::kInvalidGroup);
  } else if (q.offset != 1) {
    Fail(a, q.command, err::kInvalidOffset);
  } else if (q.readLength < id_.size()) {
    Fail(a, q.command, err::kInvalidSize);
  } else {
    a.body = kpw::EncodeReadResponse(0, ByteView(id_.data(), id_.size()));
  }
}

void LoggerService::Handle(const VrlHeader& h, const kpw::Request& q, Answer& a) {
  if (q.command != kpw::kDeviceNotification) {
    Fail(a, q.command, err::kNotSupported);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  kpw::ForEachNotificationSample(q.data, [&](std::uint64_t, std::uint32_t, ByteView sample) {
    auto rec = proto::DecodeLogRecord(sample);
    if (!rec) return;
    LogEntry e;
    e.timeMs = ctx_.NowMs();
    e.source = h.source;
    e.sender = rec->sender;
    e.type = rec->type;
    e.text = proto::LogRecordText(*rec);
    entries_.push_back(std::move(e));
    while (entries_.size() > 10000) entries_.pop_front();
  });
}

std::vector<LogEntry> LoggerService::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<LogEntry>(entries_.begin(), entries_.end());
}

}  // namespace qvrt::sim
