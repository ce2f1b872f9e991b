// A simulated PLC target: memory areas, a symbol table with handles and a
// symbol version, symbol and type uploads, sum requests, device
// notifications, value generators, PLC methods and jobs, fault injection.
#pragma once

#include <functional>
#include <map>
#include <random>
#include <set>

#include "services_internal.h"
#include "types_internal.h"

namespace qvrt::sim {

// Holds the state of one simulated PLC behind the request interface of KpwService, and gives the
// simulator direct calls such as SetValue, SetState and Download on that same state. Symbols,
// memory areas, handles, notifications and jobs share mu_, which the private helpers expect to be
// held on entry. std::mutex is not recursive, so a helper running under mu_ must not lock it again
// or call a public method that does. The cycle thread has its own mutex, condition variable and
// stop flag, and the hooks have a third mutex.
class PlcTarget : public KpwService {
 public:
  PlcTarget(SimContext& ctx, proto::VrlAddress address, const TargetConfig& cfg, TypeSystem& types,
            std::array<std::uint16_t, 3> version, std::string file);
  ~PlcTarget() override;

  // Lays out the symbols and jobs and sets the initial values.
  bool Build(std::string* error);
  void StartCycle();
  void StopCycle();

  bool AvailableWhenStopped() const override { return false; }
  void PortRemoved(const proto::VrlAddress& client) override;

  bool SetValue(const std::string& symbol, const std::string& json, std::string* error);
  std::optional<std::string> GetValue(const std::string& symbol, std::string* error);
  bool ResetGenerator(const std::string& symbol, std::string* error);
  bool SetState(std::uint16_t state, std::string* error);
  void ResetForRestart();
  // Takes a pointer, so null can be passed when there is no symbol list to give; a pointer to an
  // empty vector is a different argument.
  bool Download(const std::vector<SymbolConfig>* symbols, std::string* error);
  std::uint8_t Version() const;
  // Returns a copy, so the caller can go through the entries without holding mu_.
  std::vector<MethodCallEntry> MethodCalls() const;

  // Responses addressed to the target (answers to its own calls).
  void SetResponseHook(std::function<void(const proto::VrlHeader&, ByteView)> hook);
  // Alarm JSON texts the target's code sends to the server (an alarm
  // callback's answer); the simulator sends them from the target.
  void SetAlarmHook(std::function<void(const std::string& alarmJson)> hook);

 protected:
  void Handle(const proto::VrlHeader& h, const proto::kpw::Request& q, Answer& a) override;
  void OnResponse(const proto::VrlHeader& h, ByteView data) override;

 private:
  struct Symbol {
    std::string name;
    // Borrowed, like the type pointers in Location: the Type has to stay in place for as long as
    // the symbol refers to it.
    const Type* type = nullptr;
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    bool readOnly = false;
    bool bit = false;  // one bit of a bit group
    std::vector<proto::upload::Attribute> attributes;
    std::string comment;
    GeneratorConfig gen;
    bool genActive = false;
    int copyFrom = -1;
    double counter = 0;
    Bytes initial;
  };

  // Copies of this are kept in handle entries and notifications. They do not follow later changes:
  // if symbols_ is laid out again, a kept copy still has the group, offset and symbol index of the
  // old layout.
  struct Location {
    std::uint32_t group = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    const Type* type = nullptr;  // null for an index range
    // 0 is a valid index, the first symbol, so "none" has to be -1.
    int symbol = -1;
    bool readOnly = false;
    bool bit = false;
    std::string path;
  };

  struct Resolved {
    // Starts at 0, which is success, so a failed lookup has to set it explicitly.
    std::uint32_t error = 0;
    Location loc;
    const Method* method = nullptr;
    bool topLevel = false;  // the whole of a configured symbol
  };

  struct DynEntry {
    bool used = false;
    std::string key;
    Location loc;
    const Method* method = nullptr;
    std::uint32_t refs = 0;
  };

  struct Notification {
    proto::VrlAddress client;
    Location loc;
    std::uint32_t length = 0;
    bool onChange = false;
    std::chrono::milliseconds period{0};
    Clock::time_point next;
    Bytes last;
    bool sent = false;
  };

  struct Job {
    Clock::time_point started;
  };

  // All of these run with mu_ held.
  bool BuildSymbols(const std::vector<SymbolConfig>& symbols, std::string* error);
  std::vector<SymbolConfig> WithJobSymbols(const std::vector<SymbolConfig>& symbols) const;
  void ResetMemory();
  // Takes the name by value, so it can be changed for the lookup without touching the caller's
  // string.
  Resolved ResolveName(std::string name) const;
  std::uint32_t HandleFor(const Resolved& r, std::uint32_t& handle);
  std::uint32_t LookupHandle(std::uint32_t handle, Location& loc, const Method** method) const;
  std::uint32_t ReleaseHandle(std::uint32_t handle);
  void ClearHandles();
  std::uint32_t ReadMem(std::uint32_t group, std::uint32_t offset, std::uint32_t length, Bytes& out) const;
  std::uint32_t WriteMem(std::uint32_t group, std::uint32_t offset, ByteView data);
  std::uint32_t ReadLoc(const Location& loc, std::uint32_t length, Bytes& out) const;
  std::uint32_t WriteLoc(const Location& loc, ByteView data);
  std::uint32_t DoRead(std::uint32_t group, std::uint32_t offset, std::uint32_t length, Bytes& out, std::string& symbol,
                       bool inSum);
  std::uint32_t DoWrite(std::uint32_t group, std::uint32_t offset, ByteView data, std::string& symbol, bool inSum);
  std::uint32_t DoReadWrite(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, ByteView data,
                            Bytes& out, std::string& symbol, bool inSum, std::uint32_t& subCount);
  std::uint32_t SumRead(std::uint32_t count, std::uint32_t readLength, ByteView data, Bytes& out);
  std::uint32_t SumWrite(std::uint32_t count, std::uint32_t readLength, ByteView data, Bytes& out);
  std::uint32_t SumReadWrite(std::uint32_t count, std::uint32_t readLength, ByteView data, Bytes& out);
  std::uint32_t CallMethod(const Location& instance, const Method& m, std::uint32_t readLength, ByteView in,
                           Bytes& out);
  std::uint32_t Upload(std::uint32_t group, std::uint32_t offset, std::uint32_t readLength, Bytes& out);
  void BuildUpload();
  std::uint32_t AddNotification(const proto::VrlAddress& client, const proto::kpw::Request& q, std::uint32_t& id,
                                std::string& symbol);
  std::optional<FaultAction> CheckFault(std::uint16_t command, std::uint32_t group, std::uint32_t offset,
                                        const std::string& symbol, bool subItem);
  std::string SymbolOfRequest(std::uint32_t group, std::uint32_t offset, ByteView data) const;
  void StopGenerator(int symbol);
  void RunGenerators(double seconds);
  void CycleLoop();

  // Constant after construction, so pointers into it stay valid for the life of the target.
  const TargetConfig cfg_;
  // A reference, so the type system must outlive this object.
  TypeSystem& types_;
  std::array<std::uint16_t, 3> version_;
  std::string file_;

  // Mutable so that const methods such as Version and MethodCalls can lock it.
  mutable std::mutex mu_;
  std::uint16_t state_;
  // Eight bits wide: adding 1 to 255 stores 0, so a client can only compare versions for equality,
  // not for order.
  std::uint8_t symbolVersion_ = 1;
  std::map<std::uint32_t, Bytes> areas_;
  std::vector<Symbol> symbols_;
  // Names must be put in upper case before a lookup. Two names that differ only in case, such as
  // "Main.x" and "MAIN.X", share one key.
  std::map<std::string, int> symbolIndex_;  // upper-case name -> index
  // The entries, the free list and the key map describe the same slots, so they have to change
  // together under one hold of mu_.
  std::vector<DynEntry> dyn_;
  std::vector<std::uint32_t> dynFree_;
  std::map<std::string, std::uint32_t> dynByKey_;
  std::map<std::uint32_t, Notification> notes_;
  std::uint32_t nextNote_ = 1;
  std::map<std::uint32_t, Job> jobs_;
  std::uint32_t nextJob_ = 1;
  std::vector<const JobConfig*> jobConfigs_;
  std::vector<std::vector<std::pair<const Type*, Bytes>>> jobResults_;
  // Covers both blocks and both counts below; whatever changes the symbols has to clear it, or an
  // upload would still describe the old ones.
  bool uploadValid_ = false;
  Bytes symbolBlock_, typeBlock_;
  std::uint32_t symbolCount_ = 0, typeCount_ = 0;
  std::deque<MethodCallEntry> calls_;
  // The fixed seed makes each new target draw the same sequence, so runs can be repeated.
  std::mt19937 rng_{12345};
  Clock::time_point started_ = Clock::now();

  std::function<void(const proto::VrlHeader&, ByteView)> responseHook_;
  std::function<void(const std::string&)> alarmHook_;
  std::mutex hookMu_;

  // Destroying a std::thread that is still joinable ends the process, so the thread must be joined
  // before this member is destroyed.
  std::thread cycle_;
  std::mutex cycleMu_;
  std::condition_variable cycleCv_;
  bool cycleStop_ = false;
};

}  // namespace qvrt::sim
