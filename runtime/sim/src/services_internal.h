// KPW services of the simulator: the common request handling and the
// runtime's system services (system service, system id, logger).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "runtime/proto/errors.h"
#include "runtime/proto/kpw.h"
#include "runtime/proto/records.h"
#include "sim_internal.h"

namespace qvrt::sim {

class KpwService : public Service {
 public:
  KpwService(SimContext& ctx, proto::VrlAddress address, std::string name)
      : ctx_(ctx), address_(address), name_(std::move(name)) {}

  void Receive(Bytes&& cmd) override;
  const proto::VrlAddress& address() const { return address_; }
  const std::string& name() const { return name_; }

 protected:
  struct Answer {
    std::uint32_t headerError = 0;  // set: the response carries no data
    Bytes body;
    bool send = true;
    std::uint32_t delayMs = 0;
    std::uint32_t subCount = 0;
    std::string symbol;
  };

  // Serves one request; the default answer is 0x701 with empty fields.
  virtual void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) = 0;
  // Responses addressed to this port.
  virtual void OnResponse(const proto::VrlHeader&, ByteView) {}

  // The response body of `command` carrying only `result`.
  static Bytes ResultBody(std::uint16_t command, std::uint32_t result);
  static void Fail(Answer& a, std::uint16_t command, std::uint32_t result) { a.body = ResultBody(command, result); }
  // A read answered with `data`, or 0x705 when it does not fit the requested length.
  static void ReplyRead(Answer& a, const proto::kpw::Request& q, proto::ByteView data) {
    if (data.size() > q.readLength) {
      Fail(a, q.command, proto::err::kInvalidSize);
    } else {
      a.body = proto::kpw::EncodeReadResponse(0, data);
    }
  }

  SimContext& ctx_;
  proto::VrlAddress address_;
  std::string name_;
};

// Port 10000 of a system: state, device info, restart, routes.
class SystemService : public KpwService {
 public:
  SystemService(SimContext& ctx, proto::VrlAddress address, std::array<std::uint16_t, 3> version,
                std::vector<proto::RouteRecord> routes, std::function<void()> restart)
      : KpwService(ctx, address, "system"),
        version_(version),
        routes_(std::move(routes)),
        restart_(std::move(restart)) {}

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;

 private:
  std::array<std::uint16_t, 3> version_;
  std::vector<proto::RouteRecord> routes_;
  std::function<void()> restart_;
};

// Port 30: the system id.
class SystemIdService : public KpwService {
 public:
  SystemIdService(SimContext& ctx, proto::VrlAddress address, std::array<std::uint8_t, 16> id)
      : KpwService(ctx, address, "systemid"), id_(id) {}

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;

 private:
  std::array<std::uint8_t, 16> id_;
};

// Port 100: stores the log records clients send as device notifications.
class LoggerService : public KpwService {
 public:
  LoggerService(SimContext& ctx, proto::VrlAddress address) : KpwService(ctx, address, "logger") {}
  std::vector<LogEntry> Entries() const;

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;

 private:
  mutable std::mutex mu_;
  std::deque<LogEntry> entries_;
};

}  // namespace qvrt::sim
