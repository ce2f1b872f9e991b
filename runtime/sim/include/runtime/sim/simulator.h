// The PLC runtime simulator: a local message router on a Unix socket and/or
// loopback TCP, the runtime's system services and PLC targets configured by
// JSON, with a C++ API for tests (values, states, downloads, faults, the
// request journal) and a JSON-lines control channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/proto/vrl.h"
#include "runtime/proto/wire.h"
#include "runtime/sim/config.h"

namespace qvrt::sim {

struct SimOptions {
  std::string unixPath;     // replaces the configuration's router socket when set
  std::string tcp;          // replaces the configuration's TCP address ("127.0.0.1:0" binds any port)
  bool serverCalls = true;  // run the configured calls to the server's port
};

// One request a simulated service handled (or the router refused).
struct JournalEntry {
  std::uint64_t seq = 0;
  double timeMs = 0;  // since the simulator started
  proto::VrlAddress source;
  proto::VrlAddress target;
  std::string service;  // target name, "system", "logger", ... or "router"
  std::uint16_t command = 0;
  std::uint32_t group = 0;
  std::uint32_t offset = 0;
  std::uint32_t readLength = 0;
  std::uint32_t writeLength = 0;
  std::uint32_t subCount = 0;  // sub-requests of a sum request
  std::uint32_t result = 0;    // the answer's result word or header error
  std::string symbol;          // the symbol path a handle or name resolved to, when known
};

// A record a client sent to the logger port.
struct LogEntry {
  double timeMs = 0;
  proto::VrlAddress source;
  std::string sender;
  std::uint32_t type = 0;
  std::string text;
};

// An alarm the event logger of a system holds.
struct EventLogAlarmState {
  std::uint32_t instanceId = 0;
  std::uint32_t eventId = 0;
  std::string source;
  std::string text;
  bool raised = false;
  std::uint32_t confirmationState = 0;  // 1 not required, 2 waiting, 3 confirmed
};

// A PLC method call the simulator served.
struct MethodCallEntry {
  double timeMs = 0;
  std::string target;
  std::string path;        // instance path + "#" + method
  std::string inputsJson;  // object of the input parameters
  std::uint32_t result = 0;
};

// The answer to a call of the server's port.
struct ServerCallResult {
  std::string kind;
  double timeMs = 0;
  std::uint32_t result = 0;  // the answer's result word, a header error, or 0x745 on time-out
  proto::Bytes data;
};

// A security key message the PubSub driver received.
struct PubSubKeyMessage {
  std::uint32_t tokenId = 0;
  std::uint64_t timeToNextKeyMs = 0;
  std::uint64_t keyLifetimeMs = 0;
  std::string securityGroupId;
  std::vector<proto::Bytes> keys;  // one or two
};

// What the PubSub driver holds.
struct PubSubDriverState {
  bool present = false;  // the configuration has a driver
  std::uint8_t mode = 0;
  bool hasConfiguration = false;
  proto::Bytes configuration;  // opaque to the driver
  std::uint32_t configurationWrites = 0;
  std::uint32_t prepareCommands = 0;  // writes of 0x80010006
  std::uint32_t commitCommands = 0;   // writes of 0x80010007
  std::vector<PubSubKeyMessage> keyMessages;
};

// Fault injection. Empty or absent fields match everything; the first
// matching fault applies. `count` > 0 limits how often it fires.
struct FaultSpec {
  std::string target;  // target name
  std::optional<std::uint16_t> command;
  std::optional<std::uint32_t> group;
  std::optional<std::uint32_t> offset;
  std::string symbol;  // a symbol path; matches the path and everything below it
  std::uint32_t error =
      0;  // answered instead of the real result (device errors in the body, router errors in the header)
  std::uint32_t delayMs = 0;
  bool drop = false;  // no answer at all
  int count = -1;
};

class Simulator {
 public:
  static std::unique_ptr<Simulator> Start(const Config& config, const SimOptions& options, std::string* error);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  void Stop();

  // Where clients reach the router.
  std::string UnixPath() const;
  std::uint16_t TcpPort() const;  // 0 when not listening on TCP
  proto::NetId LocalNetId() const;
  std::string RouterEnvValue() const;  // for QV_VRL_ROUTER: the Unix socket when there is one, else TCP
  std::string ReadyJson() const;       // {"unix":..., "tcp":..., "netId":...}

  // Symbol values (JSON). Setting a value stops the symbol's generator.
  bool SetValue(const std::string& target, const std::string& symbol, const std::string& valueJson, std::string* error);
  std::optional<std::string> GetValue(const std::string& target, const std::string& symbol, std::string* error);
  bool ResetGenerator(const std::string& target, const std::string& symbol, std::string* error);

  // States.
  bool SetTargetState(const std::string& target, std::uint16_t kpwState, std::string* error);
  void SetSystemRunning(bool running);
  bool SystemRunning() const;
  // A runtime restart: system stopped, values reset, symbol versions + 1, system started.
  void Restart();
  // A new PLC program: symbol version + 1; `symbolsJson` (a JSON array of
  // symbols as in the configuration), when not empty, replaces the symbols.
  bool Download(const std::string& target, const std::string& symbolsJson, std::string* error);
  std::optional<std::uint8_t> SymbolVersion(const std::string& target) const;

  // Faults.
  void AddFault(const FaultSpec& fault);
  void ClearFaults();
  // Requests to a system (by name or net id text) are answered with `error`
  // (7 target machine not found, 27 host unreachable); 0 makes it reachable.
  bool SetSystemUnreachable(const std::string& system, std::uint32_t error, std::string* why);

  // Records.
  std::vector<JournalEntry> Journal() const;
  void ClearJournal();
  std::vector<LogEntry> Logs() const;
  std::vector<MethodCallEntry> MethodCalls() const;
  std::uint64_t DroppedFrames() const;  // frames a full client queue refused

  // The event logger (port 110) of a system: `system` is a remote system's
  // name or net id text; empty means the local system.
  bool LogEventMessage(const EventLogMessageConfig& message, const std::string& system, std::string* error);
  // Raises the alarm (again); its instance id, or nullopt for an unknown system.
  std::optional<std::uint32_t> RaiseEventAlarm(const EventLogAlarmConfig& alarm, bool removeWhenCleared,
                                               const std::string& system, std::string* error);
  // False when the system is unknown or its logger holds no such alarm.
  bool ClearEventAlarm(std::uint32_t instanceId, const std::string& system, std::string* error);
  bool ConfirmEventAlarm(std::uint32_t instanceId, const std::string& system, std::string* error);
  std::vector<EventLogAlarmState> EventAlarms(const std::string& system) const;

  // The simulated PLC as a client of the server's port 10236.
  ServerCallResult CallServer(const ServerCallConfig& call, std::chrono::milliseconds timeout);
  std::vector<ServerCallResult> ServerCallResults() const;

  // The PubSub driver: its state, and a configuration stored as if the
  // runtime had been given it (false without a driver or when too large).
  PubSubDriverState PubSubDriver() const;
  bool SetPubSubConfiguration(const proto::Bytes& configuration, std::string* error);

  // Control channel: one JSON command, one JSON answer (no line breaks).
  std::string Control(const std::string& commandJson);
  bool QuitRequested() const;
  void WaitForQuit();

  struct Impl;

 private:
  Simulator();
  std::unique_ptr<Impl> impl_;
};

// Parses a JSON array of symbols (as in a target's "symbols").
std::optional<std::vector<SymbolConfig>> ParseSymbolList(const std::string& json, const std::string& where,
                                                         std::string* error);

}  // namespace qvrt::sim
