#include "runtime/sim/simulator.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <future>
#include <memory>

#include "event_logger_internal.h"
#include "json_util_internal.h"
#include "plc_target_internal.h"
#include "runtime/link/socket.h"
#include "runtime/proto/errors.h"
#include "pubsub_driver_internal.h"
#include "services_internal.h"

namespace qvrt::sim {

namespace kpw = proto::kpw;
namespace err = proto::err;
using proto::VrlAddress;
using proto::VrlHeader;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

namespace {

constexpr std::uint16_t kServerPort = 10236;
constexpr std::uint16_t kSystemServicePort = 10000;
constexpr std::uint16_t kSystemIdPort = 30;

std::string HexText(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// The EUROMAP 83 logbook request of a server call (kind prefix, base record, empty user part).
Bytes LogbookRecord(const ServerCallConfig& c) {
  Bytes b;
  proto::Writer w(b);
  switch (c.eventKind) {
    case 0x101: w.U32(0); break;  // StandstillReasonId length 0
    case 0x103:
    case 0x106:
    case 0x108: w.I32(0); break;
    case 0x104:
    case 0x105: w.I32(0).I32(0); break;
    case 0x107: w.I32(0).U32(0).U32(0); break;  // classification, id length, standstill flag
    case 0x109: w.U32(0).U32(0).I32(0); break;  // origin length, user-name length, user change
    default: break;
  }
  char locale[8] = {};
  std::memcpy(locale, c.locale.data(), std::min<std::size_t>(c.locale.size(), 8));
  w.U32(static_cast<std::uint32_t>(c.namespaceUri.size())).U32(static_cast<std::uint32_t>(c.nodeId.size()));
  w.U32(static_cast<std::uint32_t>(c.sourceName.size()))
      .Raw(locale, 8)
      .U32(static_cast<std::uint32_t>(c.message.size()));
  w.U16(c.severity).U16(0).I32(c.eventOriginator).I32(c.jobCycleCounter);
  w.Raw(c.namespaceUri.data(), c.namespaceUri.size()).Raw(c.nodeId.data(), c.nodeId.size());
  w.Raw(c.sourceName.data(), c.sourceName.size()).Raw(c.message.data(), c.message.size());
  w.U32(0).U32(0).U32(0).Zeros(8).U32(0).U32(0).U32(0);  // user part: no strings
  return b;
}

void WriteAddress(JsonWriter& w, const VrlAddress& a) {
  std::string s = a.ToString();
  w.String(s.c_str());
}

}  // namespace

struct Simulator::Impl {
  Config cfg;
  SimOptions opts;
  SimContext ctx;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<Router> router;
  TypeSystem types;
  std::vector<std::unique_ptr<PlcTarget>> targets;
  std::vector<std::unique_ptr<KpwService>> services;
  std::vector<LoggerService*> loggers;
  std::map<proto::NetId, EventLoggerService*> eventLoggers;
  struct RuleState {
    const EventLogRuleConfig* rule = nullptr;
    PlcTarget* target = nullptr;
    bool active = false;
    std::uint32_t instanceId = 0;
  };
  std::vector<RuleState> rules;
  struct CallRuleState {
    const ServerCallConfig* call = nullptr;
    PlcTarget* target = nullptr;
    bool holds = false;
  };
  std::vector<CallRuleState> callRules;
  std::unique_ptr<PubSubDriverModel> pubsub;  // null: no PubSub driver
  std::map<std::string, proto::NetId> systemsByName;

  struct Pending {
    std::string kind;
    std::function<void(const ServerCallResult&)> done;
  };
  std::mutex callMu;
  std::map<std::uint32_t, Pending> pending;
  std::uint32_t nextInvoke = 1;
  std::deque<ServerCallResult> callResults;

  std::mutex quitMu;
  std::condition_variable quitCv;
  bool quit = false;
  std::atomic<bool> stopped{false};

  PlcTarget* FindTarget(const std::string& name) {
    for (auto& t : targets)
      if (EqualsNoCase(t->name(), name)) return t.get();
    return nullptr;
  }

  void Finish(std::uint32_t invokeId, std::uint32_t result, ByteView data) {
    Pending p;
    ServerCallResult r;
    {
      std::lock_guard<std::mutex> lock(callMu);
      auto it = pending.find(invokeId);
      if (it == pending.end()) return;
      p = std::move(it->second);
      pending.erase(it);
      r.kind = p.kind;
      r.timeMs = ctx.NowMs();
      r.result = result;
      r.data.assign(data.begin(), data.end());
      callResults.push_back(r);
      while (callResults.size() > 1000) callResults.pop_front();
    }
    if (p.done) p.done(r);
  }

  void OnResponse(const VrlHeader& h, ByteView data) {
    if (h.source.port != kServerPort) return;
    auto resp = kpw::DecodeResponse(h.command, h.error, data);
    if (!resp) return;
    Finish(h.invokeId, resp->result, resp->data);
  }

  // Sends a call to the server's port; `done` runs once with the answer or a time-out.
  bool SendCall(const ServerCallConfig& c, std::chrono::milliseconds timeout,
                std::function<void(const ServerCallResult&)> done, std::string* why) {
    PlcTarget* from = nullptr;
    if (!c.from.empty()) {
      from = FindTarget(c.from);
    } else {
      for (auto& t : targets)
        if (t->address().netId == cfg.netId) {
          from = t.get();
          break;
        }
    }
    if (!from) {
      if (why) *why = c.from.empty() ? "no local target to call from" : "no target \"" + c.from + "\"";
      return false;
    }
    std::uint32_t group = 0x1000, offset = 0, readLength = 0;
    Bytes data;
    if (c.kind == "logbook") {
      group = 0x2000;
      offset = c.eventKind;
      data = LogbookRecord(c);
    } else if (c.kind == "alarm") {
      group = 0x2000;
      offset = 0xFF000;
      data.assign(c.alarmJson.begin(), c.alarmJson.end());
      readLength = 1024;
    } else if (c.kind == "serviceLevel") {
      offset = 0x1005000;
      data.push_back(c.serviceLevel);
    } else if (c.kind == "restart") {
      offset = 0x100;
    } else if (c.kind == "shutdown") {
      offset = 0x101;
    } else if (c.kind == "serverInfo") {
      offset = 0x300;
      readLength = 36;
    } else {
      if (why) *why = "unknown call kind \"" + c.kind + "\"";
      return false;
    }
    std::uint32_t id;
    {
      std::lock_guard<std::mutex> lock(callMu);
      id = nextInvoke++;
      pending[id] = Pending{c.kind, std::move(done)};
    }
    VrlHeader h;
    h.target = {cfg.netId, kServerPort};
    h.source = from->address();
    h.command = kpw::kReadWrite;
    h.flags = proto::kFlagsRequest;
    h.invokeId = id;
    router->Route(proto::BuildVrlCommand(h, kpw::EncodeReadWriteRequest(group, offset, readLength, data)));
    scheduler->After(timeout, [this, id] { Finish(id, err::kClientTimeout, {}); });
    return true;
  }

  void ScheduleCall(const ServerCallConfig& c, std::uint32_t delayMs) {
    scheduler->After(std::chrono::milliseconds(delayMs), [this, &c] {
      if (stopped.load()) return;
      SendCall(c, std::chrono::milliseconds(5000), nullptr, nullptr);
      if (c.everyMs > 0) ScheduleCall(c, c.everyMs);
    });
  }

  EventLoggerService* FindEventLogger(const std::string& system, std::string* why) {
    proto::NetId id = cfg.netId;
    if (!system.empty()) {
      auto parsed = proto::NetId::Parse(system);
      auto it = systemsByName.find(UpperCase(system));
      if (parsed)
        id = *parsed;
      else if (it != systemsByName.end())
        id = it->second;
      else
        id = proto::NetId{};
    }
    auto it = eventLoggers.find(id);
    if (it == eventLoggers.end()) {
      if (why) *why = "no system \"" + system + "\"";
      return nullptr;
    }
    return it->second;
  }

  EventLoggerService* LoggerOf(const PlcTarget* t) {
    auto it = eventLoggers.find(t->address().netId);
    return it == eventLoggers.end() ? nullptr : it->second;
  }

  // Whether `symbol op x` holds on the target now; nullopt when the
  // symbol's value is not a number or a boolean.
  static std::optional<bool> ConditionHolds(PlcTarget* target, const std::string& symbol, const std::string& op,
                                            double x) {
    auto text = target->GetValue(symbol, nullptr);
    if (!text) return std::nullopt;
    rapidjson::Document d;
    d.Parse(text->c_str());
    double v;
    if (d.HasParseError()) return std::nullopt;
    if (d.IsNumber())
      v = d.GetDouble();
    else if (d.IsBool())
      v = d.GetBool() ? 1 : 0;
    else
      return std::nullopt;
    return op == ">"    ? v > x
           : op == ">=" ? v >= x
           : op == "<"  ? v < x
           : op == "<=" ? v <= x
           : op == "==" ? v == x
                        : v != x;
  }

  // Raises or clears each rule's alarm as its condition changes; sends each
  // conditional server call as its condition becomes true.
  void CheckRules() {
    // A conditional call goes out once the server's port is there: a call
    // made before the server registered would be lost with its condition.
    bool serverThere = false;
    for (const auto& a : router->ClientPorts()) serverThere = serverThere || a.port == kServerPort;
    // Every condition is read before any call goes out: a call wakes the
    // server, which may change the values before a later condition was read,
    // and that condition would miss the change.
    std::vector<const ServerCallConfig*> due;
    for (auto& cs : callRules) {
      if (!serverThere) break;
      auto holds = ConditionHolds(cs.target, cs.call->when->symbol, cs.call->when->op, cs.call->when->value);
      if (!holds || *holds == cs.holds) continue;
      cs.holds = *holds;
      if (cs.holds) due.push_back(cs.call);
    }
    for (const ServerCallConfig* call : due) SendCall(*call, std::chrono::milliseconds(5000), nullptr, nullptr);
    for (auto& rs : rules) {
      auto condition = ConditionHolds(rs.target, rs.rule->symbol, rs.rule->op, rs.rule->value);
      if (!condition) continue;
      const bool holds = *condition;
      EventLoggerService* logger = LoggerOf(rs.target);
      if (!logger || holds == rs.active) continue;
      rs.active = holds;
      if (holds)
        rs.instanceId = logger->RaiseAlarm(rs.rule->alarm, rs.rule->removeWhenCleared);
      else
        logger->ClearAlarm(rs.instanceId);
    }
  }

  void ScheduleRuleCheck() {
    scheduler->After(std::chrono::milliseconds(100), [this] {
      if (stopped.load()) return;
      CheckRules();
      ScheduleRuleCheck();
    });
  }

  void ScheduleScript(const EventLogScriptConfig& s, std::uint32_t delayMs) {
    scheduler->After(std::chrono::milliseconds(delayMs), [this, &s] {
      if (stopped.load()) return;
      EventLoggerService* logger = eventLoggers[cfg.netId];
      if (s.message) {
        logger->SendMessage(*s.message);
      } else {
        std::uint32_t id = logger->RaiseAlarm(*s.alarm, s.removeWhenCleared);
        if (s.clearAfterMs > 0)
          scheduler->After(std::chrono::milliseconds(s.clearAfterMs), [this, logger, id] {
            if (!stopped.load()) logger->ClearAlarm(id);
          });
      }
      if (s.everyMs > 0) ScheduleScript(s, s.everyMs);
    });
  }

  void Restart() {
    router->SetSystemRunning(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& t : targets) t->ResetForRestart();
    router->SetSystemRunning(true);
  }
};

Simulator::Simulator() : impl_(std::make_unique<Impl>()) {}

Simulator::~Simulator() { Stop(); }

std::unique_ptr<Simulator> Simulator::Start(const Config& config, const SimOptions& options, std::string* error) {
  std::unique_ptr<Simulator> sim(new Simulator());
  Impl& m = *sim->impl_;
  m.cfg = config;
  m.opts = options;
  const Config& cfg = m.cfg;
  auto fail = [&](const std::string& msg) -> std::unique_ptr<Simulator> {
    if (error) *error = msg;
    sim->Stop();
    return nullptr;
  };
  if (!m.types.AddUserTypes(cfg.types, cfg.file, error)) return nullptr;

  m.scheduler = std::make_unique<Scheduler>();
  m.ctx.scheduler = m.scheduler.get();
  m.router = std::make_unique<Router>(m.ctx, cfg.netId);
  m.ctx.router = m.router.get();

  std::string unixPath = options.unixPath.empty() ? cfg.unixPath : options.unixPath;
  std::string tcp = options.tcp.empty() ? cfg.tcp : options.tcp;
  if (unixPath.empty() && tcp.empty())
    return fail(cfg.file + ": router: neither a Unix socket (router.unix) nor a TCP address (router.tcp) is given");
  std::string why;
  if (!unixPath.empty() && !m.router->ListenUnix(unixPath, &why))
    return fail((options.unixPath.empty() ? cfg.file + ": router.unix: " : std::string("--unix: ")) + why);
  if (!tcp.empty()) {
    auto colon = tcp.rfind(':');
    std::uint32_t ip = 0;
    unsigned long port = 0;
    bool ok = colon != std::string::npos && link::ParseIpv4(tcp.substr(0, colon), ip);
    if (ok) {
      try {
        std::size_t used = 0;
        port = std::stoul(tcp.substr(colon + 1), &used);
        ok = used == tcp.size() - colon - 1 && port <= 65535;
      } catch (...) {
        ok = false;
      }
    }
    std::string where = options.tcp.empty() ? cfg.file + ": router.tcp: " : std::string("--tcp: ");
    if (!ok) return fail(where + "\"" + tcp + "\" is not an address such as 127.0.0.1:48898");
    if (!link::IsLoopbackIpv4(ip)) return fail(where + "\"" + tcp + "\" is not a loopback address (127.x.x.x)");
    if (!m.router->ListenTcp(ip, static_cast<std::uint16_t>(port), &why)) return fail(where + why);
  }

  // Systems and their services.
  std::vector<proto::RouteRecord> routes;
  for (const auto& rs : cfg.remoteSystems) {
    proto::RouteRecord r;
    r.netId = rs.netId;
    r.address = rs.address;
    r.name = rs.name;
    routes.push_back(r);
    m.systemsByName[UpperCase(rs.name)] = rs.netId;
  }
  auto addSystem = [&](const proto::NetId& id, std::vector<proto::RouteRecord> systemRoutes) {
    m.router->AddSystem(id);
    Impl* impl = &m;
    auto sys = std::make_unique<SystemService>(m.ctx, VrlAddress{id, kSystemServicePort}, cfg.systemVersion,
                                               std::move(systemRoutes), [impl] { impl->Restart(); });
    auto sid = std::make_unique<SystemIdService>(m.ctx, VrlAddress{id, kSystemIdPort}, cfg.systemId);
    auto logger = std::make_unique<LoggerService>(m.ctx, VrlAddress{id, proto::kLoggerPort});
    m.loggers.push_back(logger.get());
    auto eventLogger =
        std::make_unique<EventLoggerService>(m.ctx, VrlAddress{id, proto::eventlog::kPort}, cfg.systemVersion);
    m.eventLoggers[id] = eventLogger.get();
    for (KpwService* s : {static_cast<KpwService*>(sys.get()), static_cast<KpwService*>(sid.get()),
                          static_cast<KpwService*>(logger.get()), static_cast<KpwService*>(eventLogger.get())})
      m.router->AddService(s->address(), s);
    m.services.push_back(std::move(sys));
    m.services.push_back(std::move(sid));
    m.services.push_back(std::move(logger));
    m.services.push_back(std::move(eventLogger));
  };
  addSystem(cfg.netId, routes);
  for (const auto& rs : cfg.remoteSystems) addSystem(rs.netId, {});
  if (cfg.pubsub) {
    m.pubsub = std::make_unique<PubSubDriverModel>(*cfg.pubsub);
    auto sys = std::make_unique<PubSubSystemService>(m.ctx, VrlAddress{cfg.netId, kPubSubSystemPort}, *m.pubsub);
    auto drv = std::make_unique<PubSubDriverService>(m.ctx, VrlAddress{cfg.netId, kPubSubDriverPort}, *m.pubsub);
    m.router->AddService(sys->address(), sys.get());
    m.router->AddService(drv->address(), drv.get());
    m.services.push_back(std::move(sys));
    m.services.push_back(std::move(drv));
  }

  // Targets.
  std::set<VrlAddress> used;
  for (const auto& tc : cfg.targets) {
    proto::NetId id = cfg.netId;
    for (const auto& rs : cfg.remoteSystems)
      for (const auto& n : rs.targets)
        if (n == tc.name) id = rs.netId;
    VrlAddress addr{id, tc.port};
    if (tc.port == kSystemServicePort || tc.port == kSystemIdPort || tc.port == proto::kLoggerPort ||
        tc.port == proto::eventlog::kPort ||
        (id == cfg.netId && cfg.pubsub && (tc.port == kPubSubSystemPort || tc.port == kPubSubDriverPort)) ||
        (id == cfg.netId && tc.port == kServerPort))
      return fail(cfg.file + ": " + tc.where + ".port: " + std::to_string(tc.port) + " is reserved");
    if (!used.insert(addr).second)
      return fail(cfg.file + ": " + tc.where + ".port: another target uses port " + std::to_string(tc.port) +
                  " on the same system");
    auto t = std::make_unique<PlcTarget>(m.ctx, addr, tc, m.types, tc.version.value_or(cfg.systemVersion), cfg.file);
    if (!t->Build(&why)) return fail(why);
    Impl* impl = &m;
    t->SetResponseHook([impl](const VrlHeader& h, ByteView d) { impl->OnResponse(h, d); });
    std::string targetName = tc.name;
    t->SetAlarmHook([impl, targetName](const std::string& alarmJson) {
      // Sent from the scheduler's thread: the call that caused it is answered first.
      auto call = std::make_shared<ServerCallConfig>();
      call->kind = "alarm";
      call->from = targetName;
      call->alarmJson = alarmJson;
      impl->scheduler->After(std::chrono::milliseconds(0), [impl, call] {
        if (!impl->stopped.load()) impl->SendCall(*call, std::chrono::milliseconds(5000), nullptr, nullptr);
      });
    });
    m.router->AddService(addr, t.get());
    m.targets.push_back(std::move(t));
  }
  for (const auto& c : cfg.serverCalls) {
    if (!c.from.empty() && !m.FindTarget(c.from))
      return fail(cfg.file + ": " + c.where + ".from: no target is named \"" + c.from + "\"");
    if (!c.when) continue;
    Impl::CallRuleState cs;
    cs.call = &c;
    if (!c.from.empty()) {
      cs.target = m.FindTarget(c.from);
    } else {
      for (auto& t : m.targets)
        if (t->address().netId == cfg.netId) {
          cs.target = t.get();
          break;
        }
      if (!cs.target) return fail(cfg.file + ": " + c.where + ".when: there is no target on the local system");
    }
    if (!cs.target->GetValue(c.when->symbol, nullptr))
      return fail(cfg.file + ": " + c.where + ".when: " + cs.target->name() + " has no symbol \"" + c.when->symbol +
                  "\"");
    if (options.serverCalls) m.callRules.push_back(cs);
  }

  for (const auto& rule : cfg.eventLogger.rules) {
    Impl::RuleState rs;
    rs.rule = &rule;
    if (!rule.target.empty()) {
      rs.target = m.FindTarget(rule.target);
    } else {
      for (auto& t : m.targets)
        if (t->address().netId == cfg.netId) {
          rs.target = t.get();
          break;
        }
      if (!rs.target) return fail(cfg.file + ": " + rule.where + ".target: there is no target on the local system");
    }
    if (!rs.target->GetValue(rule.symbol, nullptr))
      return fail(cfg.file + ": " + rule.where + ".when: " + rs.target->name() + " has no symbol \"" + rule.symbol +
                  "\"");
    m.rules.push_back(rs);
  }

  m.router->Start();
  for (auto& t : m.targets) t->StartCycle();
  if (!m.rules.empty() || !m.callRules.empty()) m.ScheduleRuleCheck();
  for (const auto& s : m.cfg.eventLogger.scripts) m.ScheduleScript(s, s.atMs);
  if (options.serverCalls)
    for (const auto& c : m.cfg.serverCalls)
      if (!c.when) m.ScheduleCall(c, c.atMs);
  return sim;
}

void Simulator::Stop() {
  Impl& m = *impl_;
  if (m.stopped.exchange(true)) return;
  if (m.scheduler) m.scheduler->Stop();
  for (auto& t : m.targets) t->StopCycle();
  if (m.router) m.router->Stop();
  std::lock_guard<std::mutex> lock(m.quitMu);
  m.quit = true;
  m.quitCv.notify_all();
}

std::string Simulator::UnixPath() const { return impl_->router ? impl_->router->UnixPath() : std::string(); }
std::uint16_t Simulator::TcpPort() const { return impl_->router ? impl_->router->TcpPort() : 0; }
proto::NetId Simulator::LocalNetId() const { return impl_->cfg.netId; }

std::string Simulator::RouterEnvValue() const {
  if (!UnixPath().empty()) return "unix:" + UnixPath();
  return "127.0.0.1:" + std::to_string(TcpPort());
}

std::string Simulator::ReadyJson() const {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("unix");
  if (UnixPath().empty())
    w.Null();
  else
    w.String(UnixPath().c_str());
  w.Key("tcp");
  if (TcpPort() == 0)
    w.Null();
  else
    w.String(("127.0.0.1:" + std::to_string(TcpPort())).c_str());
  w.Key("netId");
  w.String(LocalNetId().ToString().c_str());
  w.EndObject();
  return buf.GetString();
}

bool Simulator::SetValue(const std::string& target, const std::string& symbol, const std::string& valueJson,
                         std::string* error) {
  PlcTarget* t = impl_->FindTarget(target);
  if (!t) {
    if (error) *error = "no target \"" + target + "\"";
    return false;
  }
  return t->SetValue(symbol, valueJson, error);
}

std::optional<std::string> Simulator::GetValue(const std::string& target, const std::string& symbol,
                                               std::string* error) {
  PlcTarget* t = impl_->FindTarget(target);
  if (!t) {
    if (error) *error = "no target \"" + target + "\"";
    return std::nullopt;
  }
  return t->GetValue(symbol, error);
}

bool Simulator::ResetGenerator(const std::string& target, const std::string& symbol, std::string* error) {
  PlcTarget* t = impl_->FindTarget(target);
  if (!t) {
    if (error) *error = "no target \"" + target + "\"";
    return false;
  }
  return t->ResetGenerator(symbol, error);
}

bool Simulator::SetTargetState(const std::string& target, std::uint16_t kpwState, std::string* error) {
  PlcTarget* t = impl_->FindTarget(target);
  if (!t) {
    if (error) *error = "no target \"" + target + "\"";
    return false;
  }
  return t->SetState(kpwState, error);
}

void Simulator::SetSystemRunning(bool running) { impl_->router->SetSystemRunning(running); }
bool Simulator::SystemRunning() const { return impl_->router->SystemRunning(); }
void Simulator::Restart() { impl_->Restart(); }

bool Simulator::Download(const std::string& target, const std::string& symbolsJson, std::string* error) {
  PlcTarget* t = impl_->FindTarget(target);
  if (!t) {
    if (error) *error = "no target \"" + target + "\"";
    return false;
  }
  if (symbolsJson.empty()) return t->Download(nullptr, error);
  auto symbols = ParseSymbolList(symbolsJson, "symbols", error);
  if (!symbols) return false;
  return t->Download(&*symbols, error);
}

std::optional<std::uint8_t> Simulator::SymbolVersion(const std::string& target) const {
  PlcTarget* t = impl_->FindTarget(target);
  if (!t) return std::nullopt;
  return t->Version();
}

void Simulator::AddFault(const FaultSpec& fault) { impl_->ctx.faults.Add(fault); }
void Simulator::ClearFaults() { impl_->ctx.faults.Clear(); }

bool Simulator::SetSystemUnreachable(const std::string& system, std::uint32_t error, std::string* why) {
  std::optional<proto::NetId> id = proto::NetId::Parse(system);
  if (!id) {
    auto it = impl_->systemsByName.find(UpperCase(system));
    if (it != impl_->systemsByName.end()) id = it->second;
  }
  if (!id || !impl_->router->IsKnownSystem(*id)) {
    if (why) *why = "no system \"" + system + "\"";
    return false;
  }
  impl_->router->SetSystemFault(*id, error);
  return true;
}

std::vector<JournalEntry> Simulator::Journal() const { return impl_->ctx.journal.Snapshot(); }
void Simulator::ClearJournal() { impl_->ctx.journal.Clear(); }

PubSubDriverState Simulator::PubSubDriver() const {
  return impl_->pubsub ? impl_->pubsub->State() : PubSubDriverState();
}

bool Simulator::SetPubSubConfiguration(const proto::Bytes& configuration, std::string* error) {
  if (!impl_->pubsub) {
    if (error) *error = "the runtime has no PubSub driver (no \"pubsub\" in the configuration)";
    return false;
  }
  if (configuration.empty() || configuration.size() > kPubSubMaxConfiguration) {
    if (error) *error = "a PubSub configuration has 1 to " + std::to_string(kPubSubMaxConfiguration) + " bytes";
    return false;
  }
  impl_->pubsub->Update([&](PubSubDriverState& s) {
    s.configuration = configuration;
    s.hasConfiguration = true;
  });
  return true;
}

std::vector<LogEntry> Simulator::Logs() const {
  std::vector<LogEntry> all;
  for (auto* l : impl_->loggers) {
    auto e = l->Entries();
    all.insert(all.end(), e.begin(), e.end());
  }
  return all;
}

std::vector<MethodCallEntry> Simulator::MethodCalls() const {
  std::vector<MethodCallEntry> all;
  for (auto& t : impl_->targets) {
    auto c = t->MethodCalls();
    all.insert(all.end(), c.begin(), c.end());
  }
  return all;
}

std::uint64_t Simulator::DroppedFrames() const { return impl_->router->DroppedFrames(); }

bool Simulator::LogEventMessage(const EventLogMessageConfig& message, const std::string& system, std::string* error) {
  EventLoggerService* logger = impl_->FindEventLogger(system, error);
  if (!logger) return false;
  logger->SendMessage(message);
  return true;
}

std::optional<std::uint32_t> Simulator::RaiseEventAlarm(const EventLogAlarmConfig& alarm, bool removeWhenCleared,
                                                        const std::string& system, std::string* error) {
  EventLoggerService* logger = impl_->FindEventLogger(system, error);
  if (!logger) return std::nullopt;
  return logger->RaiseAlarm(alarm, removeWhenCleared);
}

bool Simulator::ClearEventAlarm(std::uint32_t instanceId, const std::string& system, std::string* error) {
  EventLoggerService* logger = impl_->FindEventLogger(system, error);
  if (!logger) return false;
  if (logger->ClearAlarm(instanceId)) return true;
  if (error) *error = "the event logger holds no alarm " + std::to_string(instanceId);
  return false;
}

bool Simulator::ConfirmEventAlarm(std::uint32_t instanceId, const std::string& system, std::string* error) {
  EventLoggerService* logger = impl_->FindEventLogger(system, error);
  if (!logger) return false;
  if (logger->ConfirmAlarm(instanceId)) return true;
  if (error) *error = "the event logger holds no alarm " + std::to_string(instanceId);
  return false;
}

std::vector<EventLogAlarmState> Simulator::EventAlarms(const std::string& system) const {
  EventLoggerService* logger = impl_->FindEventLogger(system, nullptr);
  return logger ? logger->Alarms() : std::vector<EventLogAlarmState>();
}

ServerCallResult Simulator::CallServer(const ServerCallConfig& call, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<ServerCallResult>>();
  auto future = promise->get_future();
  std::string why;
  if (!impl_->SendCall(
          call, timeout, [promise](const ServerCallResult& r) { promise->set_value(r); }, &why)) {
    ServerCallResult r;
    r.kind = call.kind;
    r.result = err::kInvalidParameter;
    return r;
  }
  return future.get();
}

std::vector<ServerCallResult> Simulator::ServerCallResults() const {
  std::lock_guard<std::mutex> lock(impl_->callMu);
  return std::vector<ServerCallResult>(impl_->callResults.begin(), impl_->callResults.end());
}

bool Simulator::QuitRequested() const {
  std::lock_guard<std::mutex> lock(impl_->quitMu);
  return impl_->quit;
}

void Simulator::WaitForQuit() {
  std::unique_lock<std::mutex> lock(impl_->quitMu);
  impl_->quitCv.wait(lock, [&] { return impl_->quit; });
}

// --- Control channel -----------------------------------------------------------------

std::string Simulator::Control(const std::string& commandJson) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  auto fail = [&](const std::string& why) {
    rapidjson::StringBuffer b;
    JsonWriter e(b);
    e.StartObject();
    e.Key("ok");
    e.Bool(false);
    e.Key("error");
    e.String(why.c_str());
    e.EndObject();
    return std::string(b.GetString());
  };
  rapidjson::Document doc;
  doc.Parse(commandJson.c_str());
  if (doc.HasParseError() || !doc.IsObject()) return fail("a command is one JSON object per line");
  auto str = [&](const char* key) -> std::string {
    auto it = doc.FindMember(key);
    return it != doc.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
  };
  auto num = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd()) return std::nullopt;
    if (it->value.IsUint64()) return it->value.GetUint64();
    if (it->value.IsString()) {
      try {
        std::size_t used = 0;
        std::string s = it->value.GetString();
        std::uint64_t v = std::stoull(s, &used, 0);
        if (used == s.size()) return v;
      } catch (...) {
      }
    }
    return std::nullopt;
  };
  std::string cmd = str("cmd");
  std::string target = str("target");
  std::string why;
  w.StartObject();
  w.Key("ok");
  w.Bool(true);
  if (cmd == "set") {
    auto it = doc.FindMember("value");
    if (it == doc.MemberEnd()) return fail("set needs a value");
    if (!SetValue(target, str("symbol"), JsonText(it->value), &why)) return fail(why);
  } else if (cmd == "get") {
    auto v = GetValue(target, str("symbol"), &why);
    if (!v) return fail(why);
    w.Key("value");
    w.RawValue(v->c_str(), v->size(), rapidjson::kObjectType);
  } else if (cmd == "reset") {
    if (!ResetGenerator(target, str("symbol"), &why)) return fail(why);
  } else if (cmd == "state") {
    std::string state = str("state");
    std::string system = str("system");
    if (!system.empty()) {
      if (system != "run" && system != "stop") return fail("system must be run or stop");
      SetSystemRunning(system == "run");
    } else {
      std::uint16_t s = state == "run" ? 5 : state == "stop" ? 6 : state == "config" ? 15 : 0;
      if (!SetTargetState(target, s, &why)) return fail(why.empty() ? "state must be run, stop or config" : why);
    }
  } else if (cmd == "restart") {
    Restart();
  } else if (cmd == "download") {
    auto it = doc.FindMember("symbols");
    std::string symbols = it == doc.MemberEnd() ? std::string() : JsonText(it->value);
    if (!Download(target, symbols, &why)) return fail(why);
    w.Key("version");
    w.Uint(*SymbolVersion(target));
  } else if (cmd == "fault") {
    auto clear = doc.FindMember("clear");
    if (clear != doc.MemberEnd() && clear->value.IsBool() && clear->value.GetBool()) {
      ClearFaults();
    } else {
      FaultSpec f;
      f.target = target;
      f.symbol = str("symbol");
      if (auto v = num("command")) f.command = static_cast<std::uint16_t>(*v);
      if (auto v = num("group")) f.group = static_cast<std::uint32_t>(*v);
      if (auto v = num("offset")) f.offset = static_cast<std::uint32_t>(*v);
      f.error = static_cast<std::uint32_t>(num("error").value_or(0));
      f.delayMs = static_cast<std::uint32_t>(num("delayMs").value_or(0));
      auto drop = doc.FindMember("drop");
      f.drop = drop != doc.MemberEnd() && drop->value.IsBool() && drop->value.GetBool();
      if (auto v = num("count")) f.count = static_cast<int>(*v);
      if (!f.error && !f.delayMs && !f.drop) return fail("a fault needs error, delayMs or drop");
      AddFault(f);
    }
  } else if (cmd == "unreachable") {
    if (!SetSystemUnreachable(str("system"), static_cast<std::uint32_t>(num("error").value_or(7)), &why))
      return fail(why);
  } else if (cmd == "journal") {
    auto entries = Journal();
    std::size_t last = static_cast<std::size_t>(num("last").value_or(entries.size()));
    w.Key("entries");
    w.StartArray();
    for (std::size_t i = entries.size() > last ? entries.size() - last : 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      w.StartObject();
      w.Key("seq");
      w.Uint64(e.seq);
      w.Key("timeMs");
      w.Double(e.timeMs);
      w.Key("source");
      WriteAddress(w, e.source);
      w.Key("target");
      WriteAddress(w, e.target);
      w.Key("service");
      w.String(e.service.c_str());
      w.Key("command");
      w.String(kpw::CommandName(e.command));
      w.Key("group");
      w.String(HexText(e.group).c_str());
      w.Key("offset");
      w.String(HexText(e.offset).c_str());
      w.Key("readLength");
      w.Uint(e.readLength);
      w.Key("writeLength");
      w.Uint(e.writeLength);
      w.Key("subCount");
      w.Uint(e.subCount);
      w.Key("result");
      w.String(HexText(e.result).c_str());
      if (!e.symbol.empty()) {
        w.Key("symbol");
        w.String(e.symbol.c_str());
      }
      w.EndObject();
    }
    w.EndArray();
    auto clear = doc.FindMember("clear");
    if (clear != doc.MemberEnd() && clear->value.IsBool() && clear->value.GetBool()) ClearJournal();
  } else if (cmd == "logs") {
    w.Key("logs");
    w.StartArray();
    for (const auto& l : Logs()) {
      w.StartObject();
      w.Key("timeMs");
      w.Double(l.timeMs);
      w.Key("source");
      WriteAddress(w, l.source);
      w.Key("sender");
      w.String(l.sender.c_str());
      w.Key("type");
      w.Uint(l.type);
      w.Key("text");
      w.String(l.text.c_str());
      w.EndObject();
    }
    w.EndArray();
  } else if (cmd == "calls") {
    w.Key("calls");
    w.StartArray();
    for (const auto& c : MethodCalls()) {
      w.StartObject();
      w.Key("timeMs");
      w.Double(c.timeMs);
      w.Key("target");
      w.String(c.target.c_str());
      w.Key("path");
      w.String(c.path.c_str());
      w.Key("inputs");
      w.RawValue(c.inputsJson.c_str(), c.inputsJson.size(), rapidjson::kObjectType);
      w.Key("result");
      w.String(HexText(c.result).c_str());
      w.EndObject();
    }
    w.EndArray();
  } else if (cmd == "call-server") {
    // The same fields as a "serverCalls" entry of the configuration.
    rapidjson::Document callDoc;
    callDoc.CopyFrom(doc, callDoc.GetAllocator());
    callDoc.RemoveMember("cmd");
    std::string configText = "{\"serverCalls\":[" + JsonText(callDoc) + "]}";
    auto cfg = ParseConfig(configText, "call-server", &why);
    if (!cfg) return fail(why);
    auto r = CallServer(cfg->serverCalls[0], std::chrono::milliseconds(10000));
    w.Key("result");
    w.String(HexText(r.result).c_str());
    w.Key("data");
    w.StartArray();
    for (auto b : r.data) w.Uint(b);
    w.EndArray();
  } else if (cmd == "log-message" || cmd == "raise-alarm") {
    // The fields of a message or alarm of the configuration's event-logger script.
    bool isAlarm = cmd == "raise-alarm";
    auto rwc = doc.FindMember("removeWhenCleared");
    bool removeWhenCleared = true;
    if (rwc != doc.MemberEnd()) {
      if (!rwc->value.IsBool()) return fail("removeWhenCleared must be true or false");
      removeWhenCleared = rwc->value.GetBool();
    }
    std::string system = str("system");
    rapidjson::Document fields;
    fields.CopyFrom(doc, fields.GetAllocator());
    for (const char* k : {"cmd", "system", "removeWhenCleared"}) fields.RemoveMember(k);
    std::string configText = std::string("{\"eventLogger\":{\"script\":[{\"") + (isAlarm ? "alarm" : "message") +
                             "\":" + JsonText(fields) + "}]}}";
    auto cfg = ParseConfig(configText, cmd, &why);
    if (!cfg) return fail(why);
    const auto& script = cfg->eventLogger.scripts[0];
    if (isAlarm) {
      auto id = RaiseEventAlarm(*script.alarm, removeWhenCleared, system, &why);
      if (!id) return fail(why);
      w.Key("instance");
      w.Uint(*id);
    } else if (!LogEventMessage(*script.message, system, &why)) {
      return fail(why);
    }
  } else if (cmd == "clear-alarm" || cmd == "confirm-alarm") {
    auto id = num("instance");
    if (!id || *id > 0xFFFFFFFFu) return fail(cmd + " needs the alarm's instance id (instance)");
    bool ok = cmd == "clear-alarm" ? ClearEventAlarm(static_cast<std::uint32_t>(*id), str("system"), &why)
                                   : ConfirmEventAlarm(static_cast<std::uint32_t>(*id), str("system"), &why);
    if (!ok) return fail(why);
  } else if (cmd == "version") {
    auto v = SymbolVersion(target);
    if (!v) return fail("no target \"" + target + "\"");
    w.Key("version");
    w.Uint(*v);
  } else if (cmd == "pubsub") {
    PubSubDriverState ps = PubSubDriver();
    if (!ps.present) return fail("the runtime has no PubSub driver");
    w.Key("mode");
    w.Uint(ps.mode);
    w.Key("configurationBytes");
    w.Uint(static_cast<unsigned>(ps.configuration.size()));
    w.Key("configurationWrites");
    w.Uint(ps.configurationWrites);
    w.Key("keyMessages");
    w.StartArray();
    for (const auto& k : ps.keyMessages) {
      w.StartObject();
      w.Key("securityGroupId");
      w.String(k.securityGroupId.c_str());
      w.Key("tokenId");
      w.Uint(k.tokenId);
      w.Key("timeToNextKeyMs");
      w.Uint64(k.timeToNextKeyMs);
      w.Key("keyLifetimeMs");
      w.Uint64(k.keyLifetimeMs);
      w.Key("keys");
      w.Uint(static_cast<unsigned>(k.keys.size()));
      w.EndObject();
    }
    w.EndArray();
  } else if (cmd == "quit") {
    std::lock_guard<std::mutex> lock(impl_->quitMu);
    impl_->quit = true;
    impl_->quitCv.notify_all();
  } else {
    return fail("unknown command \"" + cmd +
                "\" (set, get, reset, state, restart, download, fault, unreachable, journal, logs, calls, "
                "call-server, log-message, raise-alarm, clear-alarm, confirm-alarm, version, pubsub, quit)");
  }
  w.EndObject();
  return buf.GetString();
}

}  // namespace qvrt::sim
