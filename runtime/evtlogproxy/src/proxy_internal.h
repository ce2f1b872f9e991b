// Inner pieces of the event-logger proxy: the connection to one logger with
// its delivery thread and advised sinks, shared by the logger object and the
// alarms it hands out (so an alarm can still ask for its confirmation).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QvEventLoggerKpwProxy.h"
#include "runtime/link/kpw_endpoint.h"
#include "runtime/proto/eventlog.h"

namespace qvrt::evtlogproxy {

using QvAtlCom::HRESULT;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection() = default;
  ~Connection();

  HRESULT Connect(const char* netIdText);
  void Disconnect();
  bool IsConnected() const;
  HRESULT ReadActiveAlarms(std::vector<proto::eventlog::Record>& out);
  HRESULT Confirm(std::uint32_t instanceId);

  // Advised sinks (each holds one reference, released by Unadvise or at the end).
  HRESULT Advise(QvAtlCom::IUnknown* sink, std::uint32_t* cookie);
  HRESULT Unadvise(std::uint32_t cookie);
  void UnadviseAll();

 private:
  void OnRequest(const proto::VrlHeader& h, const proto::kpw::Request& q);
  void DeliveryLoop();
  void Deliver(const proto::eventlog::Record& record);
  void StopDelivery();

  // Serializes Connect and Disconnect; guards the fields below it.
  std::mutex stateMu_;
  std::unique_ptr<link::KpwEndpoint> endpoint_;
  proto::VrlAddress target_;
  std::uint32_t notification_ = 0;
  std::atomic<bool> connected_{false};
  std::chrono::milliseconds timeout_{5000};

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<proto::eventlog::Record> queue_;
  bool stop_ = false;
  std::thread delivery_;

  std::mutex sinkMu_;
  std::map<std::uint32_t, QvAtlCom::IDispatch*> sinks_;
  std::uint32_t nextCookie_ = 1;
};

// Makes a message (IQvMessage3) or alarm (IQvAlarm3) object of a record,
// with one reference for the caller.
QvAtlCom::IDispatch* MakeItem(const proto::eventlog::Record& record, std::shared_ptr<Connection> connection);

}  // namespace qvrt::evtlogproxy
