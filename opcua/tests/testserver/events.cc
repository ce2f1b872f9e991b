#include "events.h"

#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/opcua_conditiontypes.h"

namespace {

class EventsNodeManager : public NodeManagerBase, public UaVariableCacheObserver {
 public:
  EventsNodeManager() : NodeManagerBase(UaString("urn:QvOpcUaTestServer:Events"), OpcUa_True) {}
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  UaStatus afterStartUp() override {
    auto* plant = new UaFolder("Plant", id("Plant"), getDefaultLocale());
    plant->setEventNotifier(1);
    UaStatus s = addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), plant, UaNodeId(OpcUaId_Organizes, 0));
    if (s.isBad()) return s;
    addUaReference(UaNodeId(OpcUaId_Server, 0), id("Plant"), UaNodeId(OpcUaId_HasNotifier, 0));
    registerEventNotifier(id("Plant"), UaNodeId(OpcUaId_Server, 0));
    m_message = variable("Message", UaVariant(""));
    m_level = variable("Level", UaVariant(OpcUa_Double(0)));
    m_alarm = new OpcUa::LimitAlarmType(id("Plant.LevelHigh"), "LevelHigh", getNameSpaceIndex(), this, id("Plant"),
                                        "Plant", getSharedMutex());
    m_alarm->setHighLimit(80);
    m_alarm->setSeverity(700);
    m_alarm->setInputNode(id("Plant.Level"));
    m_alarm->addReference();
    if (addNodeAndReference(id("Plant"), m_alarm, UaNodeId(OpcUaId_HasComponent, 0)).isBad())
      m_alarm->releaseReference();
    return OpcUa_Good;
  }

  UaStatus beforeShutDown() override {
    for (UaDataVariableCache* v : {m_message, m_level})
      if (v) v->removeObserver(this);
    if (m_alarm) m_alarm->releaseReference();
    m_alarm = nullptr;
    return OpcUa_Good;
  }

  void variableValueChanged(UaVariableCache* variable, const UaDataValue& value) override {
    UaVariant v(value.value());
    UaDateTime now = UaDateTime::now();
    if (variable == m_message) {
      BaseEventTypeData e;
      e.setSourceNode(id("Plant"));
      e.setSourceName("Plant");
      e.setMessage(UaLocalizedText("en", v.toString()));
      e.setSeverity(200);
      e.prepareNewEvent(now, now, UaByteString());
      fireEvent(&e);
    } else if (variable == m_level && m_alarm) {
      OpcUa_Double x = 0;
      v.toDouble(x);
      const bool active = x > 80;
      if (active == (m_alarm->getActiveState() != OpcUa_False)) return;
      m_alarm->setActiveState(active);
      if (active) {
        m_alarm->setAckedState(OpcUa_False);
        m_alarm->setRetain(OpcUa_True);
      } else if (m_alarm->getAckedState()) {
        m_alarm->setRetain(OpcUa_False);
      }
      m_alarm->setMessage(UaLocalizedText("en", active ? "Level high" : "Level normal"));
      m_alarm->triggerEvent(now, now, UaByteString());
    }
  }

 private:
  UaDataVariableCache* variable(const char* name, const UaVariant& value) {
    std::string full = std::string("Plant.") + name;
    auto* v = new UaDataVariableCache(name, id(full.c_str()), value, OpcUa_AccessLevels_CurrentReadOrWrite,
                                      getDefaultLocale());
    if (addNodeAndReference(id("Plant"), v, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) {
      v->releaseReference();
      return nullptr;
    }
    v->addObserver(this);
    return v;
  }

  UaDataVariableCache* m_message = nullptr;
  UaDataVariableCache* m_level = nullptr;
  OpcUa::LimitAlarmType* m_alarm = nullptr;
};

}  // namespace

NodeManager* createTestEventsNodeManager() { return new EventsNodeManager; }
