#include "benchnodes.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua/server/nodemanagerbase.h"

namespace {

constexpr int kReadCount = 1000;
constexpr int kChangingCount = 10000;

class BenchNodeManager : public NodeManagerBase, public UaVariableCacheObserver {
 public:
  BenchNodeManager() : NodeManagerBase(UaString("urn:QvOpcUaTestServer:Bench")) {}
  ~BenchNodeManager() override { stopTicker(); }

  UaStatus afterStartUp() override {
    const OpcUa_UInt16 ns = getNameSpaceIndex();
    const UaNodeId folderId(UaString("Bench"), ns);
    auto* folder = new UaFolder(UaString("Bench"), folderId, getDefaultLocale());
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0));
    if (s.isBad()) {
      folder->releaseReference();
      return s;
    }
    for (int i = 0; i < kReadCount && s.isGood(); ++i)
      s = add(folderId, "Read." + std::to_string(i), UaVariant(OpcUa_Int32(i)), OpcUaId_Int32, OpcUa_False, nullptr);
    for (int i = 0; i < kChangingCount && s.isGood(); ++i)
      s = add(folderId, "Changing." + std::to_string(i), UaVariant(OpcUa_Int32(0)), OpcUaId_Int32, OpcUa_False,
              &m_changing);
    std::vector<UaVariableCache*> control;
    if (s.isGood())
      s = add(folderId, "ChangeIntervalMs", UaVariant(OpcUa_UInt32(0)), OpcUaId_UInt32, OpcUa_True, &control);
    if (s.isBad()) return s;
    m_control = control.front();
    m_control->addObserver(this);
    m_ticker = std::thread([this] { run(); });
    return OpcUa_Good;
  }

  UaStatus beforeShutDown() override {
    stopTicker();
    if (m_control) m_control->removeObserver(this);
    m_control = nullptr;
    return OpcUa_Good;
  }

  // A client wrote ChangeIntervalMs.
  void variableValueChanged(UaVariableCache*, const UaDataValue& dataValue) override {
    OpcUa_UInt32 ms = 0;
    UaVariant(*dataValue.value()).toUInt32(ms);
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_intervalMs = ms;
      m_reset = true;
    }
    m_wake.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;

  UaStatus add(const UaNodeId& folderId, const std::string& name, const UaVariant& value, OpcUa_UInt32 dataType,
               OpcUa_Boolean writable, std::vector<UaVariableCache*>* keep) {
    auto* v = new UaDataVariableCache(
        UaString(name.c_str()), UaNodeId(UaString(name.c_str()), getNameSpaceIndex()), value,
        OpcUa_AccessLevels_CurrentRead | (writable ? OpcUa_AccessLevels_CurrentWrite : 0), getDefaultLocale());
    v->setDataType(UaNodeId(dataType, 0));
    UaStatus s = addNodeAndReference(folderId, v, UaNodeId(OpcUaId_HasComponent, 0));
    if (s.isBad())
      v->releaseReference();
    else if (keep)
      keep->push_back(v);  // the node manager holds the reference
    return s;
  }

  // Gives every changing variable a new value each interval, on a fixed
  // schedule; when behind, it goes on from now rather than catching up.
  void run() {
    std::unique_lock<std::mutex> g(m_lock);
    Clock::time_point next = Clock::now();
    OpcUa_Int32 round = 0;
    while (!m_stop) {
      if (m_intervalMs == 0) {
        m_wake.wait(g, [this] { return m_stop || m_intervalMs != 0; });
        m_reset = false;
        next = Clock::now();
        continue;
      }
      if (m_wake.wait_until(g, next, [this] { return m_stop || m_reset; })) {
        m_reset = false;
        next = Clock::now();
        continue;
      }
      const auto interval = std::chrono::milliseconds(m_intervalMs);
      g.unlock();
      ++round;
      const UaDateTime now = UaDateTime::now();
      const UaDataValue value(UaVariant(round), OpcUa_Good, now, now);
      for (UaVariableCache* v : m_changing) v->setValue(nullptr, value, OpcUa_False);
      g.lock();
      next += interval;
      if (next < Clock::now()) next = Clock::now();
    }
  }

  void stopTicker() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
  }

  std::vector<UaVariableCache*> m_changing;
  UaVariableCache* m_control = nullptr;
  std::mutex m_lock;
  std::condition_variable m_wake;
  OpcUa_UInt32 m_intervalMs = 0;
  bool m_reset = false;
  bool m_stop = false;
  std::thread m_ticker;
};

// A large folder: "Many" below Objects with n Int32 variables Var.0 ..
// (start-up time of large address spaces).
class FolderNodeManager : public NodeManagerBase {
 public:
  explicit FolderNodeManager(int n) : NodeManagerBase(UaString("urn:QvOpcUaTestServer:Folder")), m_n(n) {}

  UaStatus afterStartUp() override {
    const OpcUa_UInt16 ns = getNameSpaceIndex();
    const UaNodeId folderId(UaString("Many"), ns);
    auto* folder = new UaFolder(UaString("Many"), folderId, getDefaultLocale());
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0));
    if (s.isBad()) {
      folder->releaseReference();
      return s;
    }
    for (int i = 0; i < m_n && s.isGood(); ++i) {
      const std::string name = "Var." + std::to_string(i);
      auto* v = new UaDataVariableCache(UaString(name.c_str()), UaNodeId(UaString(name.c_str()), ns),
                                        UaVariant(OpcUa_Int32(i)), OpcUa_AccessLevels_CurrentRead, getDefaultLocale());
      v->setDataType(UaNodeId(OpcUaId_Int32, 0));
      s = addNodeAndReference(folderId, v, UaNodeId(OpcUaId_Organizes, 0));
      if (s.isBad()) v->releaseReference();
    }
    return s;
  }

 private:
  int m_n;
};

}  // namespace

NodeManager* createTestBenchNodeManager() { return new BenchNodeManager; }
NodeManager* createTestFolderNodeManager(int variables) { return new FolderNodeManager(variables); }
