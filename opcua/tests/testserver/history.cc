#include "history.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "opcua/server/historymanager.h"
#include "opcua/server/nodemanagerbase.h"

namespace {

const char* kNamespace = "urn:QvOpcUaTestServer:History";

// Values kept per node in source-time order.
class MemoryHistory : public HistoryManagerBase {
 public:
  struct Point : HistoryReadCPUserDataBase {
    using HistoryReadCPUserDataBase::HistoryReadCPUserDataBase;
    std::vector<UaDataValue> rest;  // still to deliver, in order
  };

  void add(const UaNodeId& id, const UaDataValue& value) {
    std::lock_guard<std::mutex> g(m_lock);
    insertSorted(m_values[id], value);
  }

  UaStatus readRaw(const ServiceContext&, HistoryVariableHandle* handle, HistoryReadCPUserDataBase*& cp,
                   OpcUa_TimestampsToReturn, OpcUa_UInt32 maxValues, OpcUa_DateTime& startTime, OpcUa_DateTime& endTime,
                   OpcUa_Boolean returnBounds, OpcUa_HistoryReadValueId*, UaDataValues& out) override {
    auto* point = static_cast<Point*>(cp);
    if (!point) {
      OpcUa_Int64 start = OpcUa_DateTime_ToInt64(&startTime), end = OpcUa_DateTime_ToInt64(&endTime);
      if (start == 0 && end == 0) return OpcUa_BadHistoryOperationInvalid;
      point = new Point(handle->m_nodeId, HistoryReadCPUserDataBase::TransactionReadRaw);
      bool reverse = end != 0 && (start == 0 || end < start);
      OpcUa_Int64 lo = reverse ? end : start, hi = reverse ? start : end;
      std::lock_guard<std::mutex> g(m_lock);
      const std::vector<UaDataValue>& all = m_values[handle->m_nodeId];
      std::size_t first = all.size(), last = 0;
      for (std::size_t i = 0; i < all.size(); ++i) {
        OpcUa_Int64 t = all[i].sourceTimestamp().toInt64();
        if ((lo && t < lo) || (hi && t > hi)) continue;
        if (first == all.size()) first = i;
        last = i;
      }
      if (first < all.size()) {
        if (returnBounds && first > 0) --first;
        if (returnBounds && last + 1 < all.size()) ++last;
        point->rest.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                           all.begin() + static_cast<std::ptrdiff_t>(last) + 1);
      }
      if (reverse) std::reverse(point->rest.begin(), point->rest.end());
    }
    std::size_t n = point->rest.size();
    if (maxValues && n > maxValues) n = maxValues;
    out.create(static_cast<OpcUa_UInt32>(n));
    for (std::size_t i = 0; i < n; ++i) point->rest[i].copyTo(&out[static_cast<OpcUa_UInt32>(i)]);
    point->rest.erase(point->rest.begin(), point->rest.begin() + static_cast<std::ptrdiff_t>(n));
    if (point->rest.empty()) {
      delete point;
      point = nullptr;
    }
    cp = point;
    return OpcUa_Good;
  }

  UaStatus updateData(const ServiceContext&, HistoryVariableHandle* handle, OpcUa_PerformUpdateType type,
                      OpcUa_Boolean isStructureUpdate, const UaDataValues& values, UaStatusCodeArray& results,
                      UaDiagnosticInfos&) override {
    if (isStructureUpdate || type == OpcUa_PerformUpdateType_Remove) return OpcUa_BadHistoryOperationUnsupported;
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<UaDataValue>& all = m_values[handle->m_nodeId];
    results.create(values.length());
    for (OpcUa_UInt32 i = 0; i < values.length(); ++i) {
      UaDataValue v(values[i]);
      auto it = std::find_if(all.begin(), all.end(),
                             [&](const UaDataValue& o) { return o.sourceTimestamp() == v.sourceTimestamp(); });
      bool exists = it != all.end();
      if (type == OpcUa_PerformUpdateType_Insert && exists) {
        results[i] = OpcUa_BadEntryExists;
      } else if (type == OpcUa_PerformUpdateType_Replace && !exists) {
        results[i] = OpcUa_BadNoEntryExists;
      } else if (exists) {
        *it = v;
        results[i] = OpcUa_GoodEntryReplaced;
      } else {
        insertSorted(all, v);
        results[i] = OpcUa_GoodEntryInserted;
      }
    }
    return OpcUa_Good;
  }

 private:
  static void insertSorted(std::vector<UaDataValue>& all, const UaDataValue& v) {
    auto at = std::upper_bound(all.begin(), all.end(), v, [](const UaDataValue& a, const UaDataValue& b) {
      return a.sourceTimestamp() < b.sourceTimestamp();
    });
    all.insert(at, v);
  }

  std::mutex m_lock;
  std::map<UaNodeId, std::vector<UaDataValue>> m_values;
};

class HistoryNodeManager : public NodeManagerBase {
 public:
  HistoryNodeManager() : NodeManagerBase(UaString(kNamespace)) {}
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  UaStatus afterStartUp() override {
    auto* folder = new UaFolder("History", id("History"), getDefaultLocale());
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), folder, UaNodeId(OpcUaId_Organizes, 0));
    if (s.isBad()) return s;
    const OpcUa_Byte read = OpcUa_AccessLevels_CurrentRead | OpcUa_AccessLevels_HistoryRead;
    historized("Double", read | OpcUa_AccessLevels_HistoryWrite, true);
    historized("ReadOnly", read, true);
    historized("None", read, false);
    return OpcUa_Good;
  }

 private:
  void historized(const char* name, OpcUa_Byte accessLevel, bool withHistory) {
    std::string full = std::string("History.") + name;
    UaNodeId nodeId = id(full.c_str());
    auto* v = new UaDataVariableCache(name, nodeId, UaVariant(OpcUa_Double(0)), accessLevel, getDefaultLocale());
    v->setHistorizing(withHistory);
    if (addNodeAndReference(id("History"), v, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) {
      v->releaseReference();
      return;
    }
    if (!withHistory) return;
    UaDateTime t = UaDateTime::fromString(UaString("2024-01-01T00:00:00Z"));
    for (int i = 0; i < 25; ++i) {
      m_history.add(nodeId, UaDataValue(UaVariant(OpcUa_Double(i * 1.5)), OpcUa_Good, t, t));
      t.addSecs(1);
    }
    setHistoryManagerForUaNode(v, &m_history);
  }

  MemoryHistory m_history;
};

}  // namespace

NodeManager* createTestHistoryNodeManager() { return new HistoryNodeManager; }
