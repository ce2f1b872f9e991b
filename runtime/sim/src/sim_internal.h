// Shared pieces of the simulator: the request journal, the timer thread,
// the fault table, the service interface and the router.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/link/socket.h"
#include "runtime/proto/kpw.h"
#include "runtime/proto/link_frame.h"
#include "runtime/proto/vrl.h"
#include "runtime/sim/simulator.h"

namespace qvrt::sim {

using Clock = std::chrono::steady_clock;
using proto::Bytes;
using proto::ByteView;

class Journal {
 public:
  explicit Journal(std::size_t capacity = 20000) : capacity_(capacity) {}
  void Add(JournalEntry e);
  std::vector<JournalEntry> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::deque<JournalEntry> ring_;
  std::size_t capacity_;
  std::uint64_t seq_ = 0;
};

// One thread running timed jobs in due order.
class Scheduler {
 public:
  Scheduler();
  ~Scheduler();
  void After(std::chrono::milliseconds delay, std::function<void()> job);
  void Stop();

 private:
  void Run();
  struct Job {
    Clock::time_point due;
    std::uint64_t seq;
    std::function<void()> fn;
    bool operator>(const Job& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Job, std::vector<Job>, std::greater<Job>> jobs_;
  std::uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

struct FaultAction {
  std::uint32_t error = 0;
  std::uint32_t delayMs = 0;
  bool drop = false;
};

class FaultTable {
 public:
  void Add(const FaultSpec& f);
  void Clear();
  // The action of the first matching fault (its count is used up).
  std::optional<FaultAction> Match(const std::string& target, std::uint16_t command, std::uint32_t group,
                                   std::uint32_t offset, const std::string& symbol, bool subItem);

 private:
  std::mutex mu_;
  std::vector<FaultSpec> faults_;
};

bool PathMatches(const std::string& pattern, const std::string& path);

class Router;

struct SimContext {
  Router* router = nullptr;
  Journal journal;
  Scheduler* scheduler = nullptr;
  FaultTable faults;
  Clock::time_point start = Clock::now();
  double NowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
};

// A port served inside the simulator.
class Service {
 public:
  virtual ~Service() = default;
  // A VRL command addressed to the port (lengths checked). Runs on the
  // sender's thread; answers go back through the router.
  virtual void Receive(Bytes&& cmd) = 0;
  // A client port went away.
  virtual void PortRemoved(const proto::VrlAddress&) {}
  // Whether requests reach the port while the system is stopped.
  virtual bool AvailableWhenStopped() const { return true; }
};

// Current time as a file time (100-ns units since 1601).
std::uint64_t FileTimeNow();

class Router {
 public:
  Router(SimContext& ctx, proto::NetId localNetId);
  ~Router();

  bool ListenUnix(const std::string& path, std::string* error);
  bool ListenTcp(std::uint32_t ip, std::uint16_t port, std::string* error);
  std::uint16_t TcpPort() const { return tcpPort_; }
  const std::string& UnixPath() const { return unixPath_; }
  void Start();
  void Stop();

  const proto::NetId& LocalNetId() const { return local_; }
  void AddSystem(const proto::NetId& id);
  void AddService(const proto::VrlAddress& addr, Service* service);
  void RemoveService(const proto::VrlAddress& addr);

  // Delivers a whole VRL command to its target.
  void Route(Bytes&& cmd);
  // Answers `request` with a turned-round header carrying `error` and no data.
  void ReplyError(const proto::VrlHeader& request, std::uint32_t error);

  void SetSystemRunning(bool running);
  bool SystemRunning() const { return running_.load(); }
  void SetSystemFault(const proto::NetId& id, std::uint32_t error);
  bool IsKnownSystem(const proto::NetId& id) const;
  std::uint64_t DroppedFrames() const { return dropped_.load(); }
  std::vector<proto::VrlAddress> ClientPorts() const;

  class Connection;

 private:
  friend class Connection;
  proto::NetId Resolve(const proto::NetId& id) const;
  void AcceptLoop();
  bool OnClientFrame(Connection* c, proto::LinkFrame&& frame);
  void Closed(Connection* c);
  void ReapFinished();
  void Journalize(const proto::VrlHeader& h, std::uint32_t error);

  SimContext& ctx_;
  proto::NetId local_;
  link::UniqueFd unixFd_, tcpFd_;
  std::string unixPath_;
  std::uint16_t tcpPort_ = 0;
  int wakePipe_[2] = {-1, -1};
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> dropped_{0};

  mutable std::shared_mutex tableMu_;
  std::map<proto::NetId, std::uint32_t> systems_;  // known systems -> fault error (0 = reachable)
  std::map<proto::VrlAddress, Service*> services_;
  std::map<std::uint16_t, std::shared_ptr<Connection>> ports_;  // local client ports
  std::uint16_t nextDynamicPort_ = 32768;

  std::mutex connMu_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::list<std::shared_ptr<Connection>> finished_;
};

}  // namespace qvrt::sim
