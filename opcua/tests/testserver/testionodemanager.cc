#include "testionodemanager.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

enum class Kind { Counter, Analog, Fast, Slow, Failing, Never, DelayMs, None };

struct VariableInfo {
  const char* name;
  Kind kind;
  OpcUa_UInt32 dataType;
  bool writable;
};

const VariableInfo kVariables[] = {
    {"Counter", Kind::Counter, OpcUaId_Int32, false}, {"Analog", Kind::Analog, OpcUaId_Double, true},
    {"Fast", Kind::Fast, OpcUaId_Int32, false},       {"Slow", Kind::Slow, OpcUaId_Int32, false},
    {"Failing", Kind::Failing, OpcUaId_Int32, false}, {"Never", Kind::Never, OpcUaId_Int32, false},
    {"DelayMs", Kind::DelayMs, OpcUaId_UInt32, true},
};

const double kEuLow = 0, kEuHigh = 200;

Kind kindOf(const UaNodeId& id, OpcUa_UInt16 ns) {
  if (id.namespaceIndex() != ns || id.identifierType() != OpcUa_IdentifierType_String) return Kind::None;
  UaString name(id.identifierString());
  for (const VariableInfo& v : kVariables)
    if (name == UaString(v.name)) return v.kind;
  return Kind::None;
}

class FunctionJob : public UaThreadPoolJob {
 public:
  explicit FunctionJob(std::function<void()> f) : m_f(std::move(f)) {}
  void execute() override { m_f(); }

 private:
  std::function<void()> m_f;
};

}  // namespace

// ---------------------------------------------------------------- the IO manager
class TestIOManager : public IOManager {
 public:
  TestIOManager(const UaUInt32Array& rates, OpcUa_UInt16 ns) : m_rates(rates), m_ns(ns), m_pool(2, 4) {
    m_values[Kind::Counter] = UaVariant(OpcUa_Int32(0));
    m_values[Kind::Analog] = UaVariant(OpcUa_Double(0));
    m_values[Kind::Fast] = UaVariant(OpcUa_Int32(1));
    m_values[Kind::Slow] = UaVariant(OpcUa_Int32(2));
    m_values[Kind::Never] = UaVariant(OpcUa_Int32(3));
    m_values[Kind::DelayMs] = UaVariant(OpcUa_UInt32(50));
    m_ticker = std::thread([this] { tick(); });
  }
  ~TestIOManager() override {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_ticker.join();
    m_pool.shutdown();
  }

  UaStatus beginTransaction(IOManagerCallback* cb, const ServiceContext&, OpcUa_UInt32 h, OpcUa_UInt32, OpcUa_Double,
                            OpcUa_TimestampsToReturn ts, TransactionType type, OpcUa_Handle& ctx) override {
    ctx = new Tx{cb, h, ts, type, {}};
    return OpcUa_Good;
  }

  UaStatus beginRead(OpcUa_Handle ctx, OpcUa_UInt32 item, VariableHandle* vh, OpcUa_ReadValueId*) override {
    Tx* tx = static_cast<Tx*>(ctx);
    Kind k = kindOf(vh->m_nodeId, m_ns);
    auto answer = [this, tx = *tx, item, k] {
      UaDataValue v;
      if (k == Kind::Failing) {
        v.setStatusCode(OpcUa_BadDeviceFailure);
        v.setServerTimestamp(UaDateTime::now());
      } else {
        v = value(k);
      }
      if (tx.timestamps == OpcUa_TimestampsToReturn_Source || tx.timestamps == OpcUa_TimestampsToReturn_Neither)
        v.setServerTimestamp(UaDateTime());
      if (tx.timestamps == OpcUa_TimestampsToReturn_Server || tx.timestamps == OpcUa_TimestampsToReturn_Neither)
        v.setSourceTimestamp(UaDateTime());
      tx.callback->finishRead(tx.hTransaction, item, v, OpcUa_True, OpcUa_True);
    };
    switch (k) {
      case Kind::Never: break;
      case Kind::Slow:
      case Kind::Failing: tx->deferred.push_back(answer); break;
      default: answer(); break;
    }
    return OpcUa_Good;
  }

  UaStatus beginWrite(OpcUa_Handle ctx, OpcUa_UInt32 item, VariableHandle* vh, OpcUa_WriteValue* w) override {
    Tx* tx = static_cast<Tx*>(ctx);
    Kind k = kindOf(vh->m_nodeId, m_ns);
    if (k != Kind::Analog && k != Kind::DelayMs) return OpcUa_BadNotWritable;
    if (!OpcUa_String_IsEmpty(&w->IndexRange)) return OpcUa_BadIndexRangeNoData;
    UaVariant v(w->Value.Value);
    OpcUa_StatusCode s = v.changeType(k == Kind::Analog ? OpcUaType_Double : OpcUaType_UInt32, OpcUa_False);
    // Written on a pool thread, as a device would.
    tx->deferred.push_back([this, tx = *tx, item, k, v, s] {
      if (OpcUa_IsGood(s)) setValue(k, v);
      tx.callback->finishWrite(tx.hTransaction, item, OpcUa_IsGood(s) ? OpcUa_Good : OpcUa_BadTypeMismatch, OpcUa_True);
    });
    return OpcUa_Good;
  }

  UaStatus beginStartMonitoring(OpcUa_Handle ctx, OpcUa_UInt32 item, IOVariableCallback* cb, VariableHandle* vh,
                                MonitoringContext& mc) override {
    Tx* tx = static_cast<Tx*>(ctx);
    Kind k = kindOf(vh->m_nodeId, m_ns);
    if (k == Kind::None) return OpcUa_BadNodeIdUnknown;
    if (mc.deadband != 0) {
      if (k != Kind::Analog && !mc.isAbsoluteDeadband) return OpcUa_BadFilterNotAllowed;
      if (!mc.isAbsoluteDeadband) {
        if (mc.deadband > 100) return OpcUa_BadDeadbandFilterInvalid;
        mc.deadband = mc.deadband / 100.0 * (kEuHigh - kEuLow);
        mc.isAbsoluteDeadband = OpcUa_True;
      }
      mc.sdkMustHandleAbsoluteDeadband = OpcUa_True;
    }
    OpcUa_Double revised = revise(mc.samplingInterval);
    auto start = [this, tx = *tx, item, cb, k, revised] {
      if (k == Kind::Failing) {
        tx.callback->finishStartMonitoring(tx.hTransaction, item, 0, revised, OpcUa_False, UaDataValue(),
                                           OpcUa_BadDeviceFailure);
        return;
      }
      OpcUa_UInt32 handle;
      {
        std::lock_guard<std::mutex> g(m_lock);
        handle = ++m_nextHandle;
        m_monitored[handle] = Monitored{k, cb, static_cast<OpcUa_Int64>(revised), 0, false};
      }
      tx.callback->finishStartMonitoring(tx.hTransaction, item, handle, revised, OpcUa_False, UaDataValue(),
                                         OpcUa_Good);
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_monitored.find(handle);
      if (it != m_monitored.end()) it->second.active = true;  // sampled from the next tick on
      m_wake.notify_all();
    };
    switch (k) {
      case Kind::Never: break;
      case Kind::Fast: start(); break;
      default: tx->deferred.push_back(start); break;
    }
    return OpcUa_Good;
  }

  UaStatus beginModifyMonitoring(OpcUa_Handle ctx, OpcUa_UInt32 item, OpcUa_UInt32 h, MonitoringContext& mc) override {
    Tx* tx = static_cast<Tx*>(ctx);
    if (mc.deadband != 0) {
      if (!mc.isAbsoluteDeadband) {
        if (mc.deadband > 100) return OpcUa_BadDeadbandFilterInvalid;
        mc.deadband = mc.deadband / 100.0 * (kEuHigh - kEuLow);
        mc.isAbsoluteDeadband = OpcUa_True;
      }
      mc.sdkMustHandleAbsoluteDeadband = OpcUa_True;
    }
    OpcUa_Double revised = revise(mc.samplingInterval);
    OpcUa_StatusCode s = OpcUa_Good;
    {
      std::lock_guard<std::mutex> g(m_lock);
      auto it = m_monitored.find(h);
      if (it == m_monitored.end())
        s = OpcUa_BadMonitoredItemIdInvalid;
      else
        it->second.interval = static_cast<OpcUa_Int64>(revised);
    }
    tx->callback->finishModifyMonitoring(tx->hTransaction, item, revised, s);
    return OpcUa_Good;
  }

  UaStatus beginStopMonitoring(OpcUa_Handle ctx, OpcUa_UInt32 item, OpcUa_UInt32 h) override {
    Tx* tx = static_cast<Tx*>(ctx);
    OpcUa_StatusCode s;
    {
      // The ticker delivers under this lock: after erasing, no more values.
      std::lock_guard<std::mutex> g(m_deliver);
      std::lock_guard<std::mutex> l(m_lock);
      s = m_monitored.erase(h) ? OpcUa_Good : OpcUa_BadMonitoredItemIdInvalid;
    }
    tx->callback->finishStopMonitoring(tx->hTransaction, item, s);
    return OpcUa_Good;
  }

  UaStatus finishTransaction(OpcUa_Handle ctx) override {
    Tx* tx = static_cast<Tx*>(ctx);
    if (tx->deferred.empty()) {
      delete tx;
      return OpcUa_Good;
    }
    OpcUa_UInt32 delay = delayMs();
    auto* job = new FunctionJob([tx, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      for (auto& f : tx->deferred) f();
      delete tx;
    });
    if (m_pool.addJob(job, OpcUa_True, OpcUa_True).isBad()) {
      job->execute();
      delete job;
    }
    return OpcUa_Good;
  }

 private:
  struct Tx {
    IOManagerCallback* callback;
    OpcUa_UInt32 hTransaction;
    OpcUa_TimestampsToReturn timestamps;
    TransactionType type;
    std::vector<std::function<void()>> deferred;
  };
  struct Monitored {
    Kind kind;
    IOVariableCallback* callback;
    OpcUa_Int64 interval;
    OpcUa_Int64 next;
    bool active;
  };

  static OpcUa_Int64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  OpcUa_Double revise(OpcUa_Double requested) const {
    if (!(requested >= 0)) requested = 0;
    for (OpcUa_UInt32 i = 0; i < m_rates.length(); ++i)
      if (m_rates[i] >= requested) return m_rates[i];
    return m_rates.length() ? m_rates[m_rates.length() - 1] : 100;
  }
  UaDataValue value(Kind k) {
    std::lock_guard<std::mutex> g(m_valueLock);
    return UaDataValue(m_values[k], OpcUa_Good, m_times[k], UaDateTime::now());
  }
  OpcUa_UInt32 delayMs() {
    std::lock_guard<std::mutex> g(m_valueLock);
    OpcUa_UInt32 d = 0;
    m_values[Kind::DelayMs].toUInt32(d);
    return std::min<OpcUa_UInt32>(d, 60000);
  }
  void setValue(Kind k, const UaVariant& v) {
    {
      std::lock_guard<std::mutex> g(m_valueLock);
      m_values[k] = v;
      m_times[k] = UaDateTime::now();
    }
    // Written values reach the monitored items at once.
    UaDataValue dv = value(k);
    std::lock_guard<std::mutex> d(m_deliver);
    std::vector<IOVariableCallback*> targets;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (auto& [h, m] : m_monitored)
        if (m.kind == k && m.active) targets.push_back(m.callback);
    }
    for (IOVariableCallback* cb : targets) cb->dataChange(dv, false);
  }

  void tick() {
    OpcUa_Int64 nextCount = nowMs() + 100;
    std::unique_lock<std::mutex> g(m_lock);
    while (!m_stop) {
      m_wake.wait_for(g, std::chrono::milliseconds(10));
      if (m_stop) break;
      OpcUa_Int64 now = nowMs();
      g.unlock();
      if (now >= nextCount) {
        nextCount += 100;
        OpcUa_Int32 c = 0;
        {
          std::lock_guard<std::mutex> v(m_valueLock);
          m_values[Kind::Counter].toInt32(c);
        }
        setValue(Kind::Counter, UaVariant(c + 1));  // every count reaches the monitored items
      }
      {
        std::lock_guard<std::mutex> d(m_deliver);
        std::vector<std::pair<Kind, IOVariableCallback*>> due;
        {
          std::lock_guard<std::mutex> l(m_lock);
          for (auto& [h, m] : m_monitored) {
            if (!m.active || m.next > now) continue;
            m.next = now + std::max<OpcUa_Int64>(m.interval, 10);
            due.emplace_back(m.kind, m.callback);
          }
        }
        for (auto& [k, cb] : due) cb->dataChange(value(k), false);
      }
      g.lock();
    }
  }

  UaUInt32Array m_rates;
  OpcUa_UInt16 m_ns;
  UaThreadPool m_pool;
  std::mutex m_valueLock;
  std::map<Kind, UaVariant> m_values;
  std::map<Kind, UaDateTime> m_times;
  std::mutex m_deliver;  // held while values are delivered
  std::mutex m_lock;     // monitored items, ticker state
  std::condition_variable m_wake;
  std::map<OpcUa_UInt32, Monitored> m_monitored;
  OpcUa_UInt32 m_nextHandle = 0;
  bool m_stop = false;
  std::thread m_ticker;
};

// ---------------------------------------------------------------- the node manager
TestIoNodeManager::TestIoNodeManager() : NodeManagerBase(UaString(kNamespaceUri)) {}
TestIoNodeManager::~TestIoNodeManager() = default;

UaStatus TestIoNodeManager::afterStartUp() {
  const OpcUa_UInt16 ns = getNameSpaceIndex();
  UaUInt32Array rates;
  getServerManager()->getAvailableSamplingRates(rates);
  m_io = std::make_unique<TestIOManager>(rates, ns);

  auto* folder = new UaFolder(UaString("IO"), UaNodeId(UaString("IO"), ns), getDefaultLocale());
  UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0));
  if (s.isBad()) {
    folder->releaseReference();
    return s;
  }
  for (const VariableInfo& info : kVariables) {
    UaVariant initial;
    if (info.dataType == OpcUaId_Double)
      initial.setDouble(0);
    else if (info.dataType == OpcUaId_UInt32)
      initial.setUInt32(50);
    else
      initial.setInt32(0);
    auto* v = new UaDataVariableCache(
        UaString(info.name), UaNodeId(UaString(info.name), ns), initial,
        OpcUa_AccessLevels_CurrentRead | (info.writable ? OpcUa_AccessLevels_CurrentWrite : 0), getDefaultLocale());
    v->setDataType(UaNodeId(info.dataType, 0));
    if (info.kind == Kind::Analog) v->setTypeDefinition(UaNodeId(OpcUaId_AnalogItemType, 0));
    s = addNodeAndReference(folder->nodeId(), v, UaNodeId(OpcUaId_HasComponent, 0));
    if (s.isBad()) {
      v->releaseReference();
      return s;
    }
  }
  UaVariant range;
  UaRange(kEuLow, kEuHigh).toVariant(range);
  auto* eu = new UaPropertyCache(UaString("EURange"), UaNodeId(UaString("Analog.EURange"), ns), range,
                                 OpcUa_AccessLevels_CurrentRead, getDefaultLocale());
  eu->setBrowseName(UaQualifiedName(UaString("EURange"), 0));
  eu->setDataType(UaNodeId(OpcUaId_Range, 0));
  s = addNodeAndReference(UaNodeId(UaString("Analog"), ns), eu, UaNodeId(OpcUaId_HasProperty, 0));
  if (s.isBad()) eu->releaseReference();
  return s;
}

UaStatus TestIoNodeManager::beforeShutDown() {
  m_io.reset();
  return OpcUa_Good;
}

IOManager* TestIoNodeManager::getIOManager(UaNode* node, OpcUa_Int32 attributeId) const {
  if (m_io && node && attributeId == OpcUa_Attributes_Value &&
      kindOf(node->nodeId(), getNameSpaceIndex()) != Kind::None)
    return m_io.get();
  return NodeManagerBase::getIOManager(node, attributeId);
}
