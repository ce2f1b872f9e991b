// The alarms-and-conditions namespace: the folder "AlarmsConditions" with one
// condition-controller object per controller of the alarm configuration;
// each controller owns the limit and off-normal alarms of its conditions and
// the server-internal monitored items that feed them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/opcua_conditiontypes.h"
#include "server/alarms/ky_ua_ac_configuration.h"
#include "server/alarms/ky_ua_alarm_types.h"
#include "server/alarms/ky_ua_event_data.h"
#include "server/base/ky_ua_server_notify.h"

class ServerManager;
class Session;

// A folder that is an event notifier (EventNotifier 1).
class UaFolderWithEventNotifier : public UaFolder {
 public:
  UaFolderWithEventNotifier(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId)
      : UaFolder(name, nodeId, defaultLocaleId) {
    setEventNotifier(1);
  }

 protected:
  ~UaFolderWithEventNotifier() override = default;
};

// Events of the "FireEvent" method of a controller: KyUaSimpleEventType
// with the caller's extra fields.
class ControllerEventTypeData : public BaseEventTypeData {
 public:
  explicit ControllerEventTypeData(OpcUa_Int16 typeNamespaceIndex);
  ~ControllerEventTypeData() override = default;
  void SetEventData(UaVariantArray& fields);
  void getFieldData(OpcUa_UInt32 index, Session* session, OpcUa_Variant& data) override;
  static OpcUa_UInt16 GetTypeNsIdx();
  static void clearStaticMembers();

 private:
  static void createTypes(OpcUa_UInt16 ns);
  UaVariantArray m_fields;
};

class CKyUaNodeManagerAC;

class CKyUaAcControllerObj : public UaObjectBase, public MethodManager {
 public:
  struct TAlarmConditionObjectData {
    OpcUa_UInt32 monitoredItemId = 0;
    std::string name;
    OpcUa::AlarmConditionType* alarm = nullptr;  // one reference
    CKyUaAlarmTypeBase* callback = nullptr;      // the same alarm as receiver of values
  };

  CKyUaAcControllerObj(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId, Session* session,
                       ServerManager* serverManager, NodeManagerBase* nodeManager);

  UaStatus CreateAlarm(const ACConditionDefinition& def);
  UaStatus DeleteAlarm(std::string name);
  void RemoveAllAlarms();
  UaString getName() const { return m_name; }
  std::size_t alarmCount();

  UaNodeId typeDefinitionId() const override { return UaNodeId(OpcUaId_BaseObjectType, 0); }
  OpcUa_Byte eventNotifier() const override { return 1; }
  MethodManager* getMethodManager(UaMethod*) override { return this; }
  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext& context, OpcUa_UInt32 callbackHandle,
                     MethodHandle* methodHandle, const UaVariantArray& inputArguments) override;

 protected:
  ~CKyUaAcControllerObj() override;

 private:
  UaString m_name;
  UaMethodGeneric* m_fireEvent = nullptr;
  std::recursive_mutex m_alarmsLock;  // serialises CreateAlarm, DeleteAlarm and RemoveAllAlarms
  std::vector<TAlarmConditionObjectData> m_alarms;
  NodeManagerBase* m_nodeManager;
  Session* m_session;
  ServerManager* m_serverManager;
};

class CKyUaNodeManagerAC : public NodeManagerBase, public IKyUaServerNotify {
 public:
  static CKyUaNodeManagerAC* s_pInstance;

  CKyUaNodeManagerAC();
  ~CKyUaNodeManagerAC() override;

  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  UaStatus OnEnable(const ServiceContext&, OpcUa::ConditionType*) override { return OpcUa_BadNotImplemented; }
  UaStatus OnDisable(const ServiceContext&, OpcUa::ConditionType*) override { return OpcUa_BadNotImplemented; }
  UaStatus OnRespond(const ServiceContext&, OpcUa::DialogConditionType*, OpcUa_Int32) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus OnAcknowledge(const ServiceContext& context, OpcUa::AcknowledgeableConditionType* condition,
                         const UaByteString& eventId, const UaLocalizedText& comment) override;
  UaStatus OnConfirm(const ServiceContext& context, OpcUa::AcknowledgeableConditionType* condition,
                     const UaByteString& eventId, const UaLocalizedText& comment) override;
  UaStatus OnOneShotShelve(const ServiceContext&, OpcUa::AlarmConditionType*) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus OnTimedShelve(const ServiceContext&, OpcUa::AlarmConditionType*, OpcUa_Double) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus OnUnshelve(const ServiceContext&, OpcUa::AlarmConditionType*) override { return OpcUa_BadNotImplemented; }
  UaStatus OnPlaceInService(const ServiceContext&, OpcUa::AlarmConditionType*) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus OnRemoveFromService(const ServiceContext&, OpcUa::AlarmConditionType*) override {
    return OpcUa_BadNotImplemented;
  }
  UaStatus OnReset(const ServiceContext&, OpcUa::AlarmConditionType*) override { return OpcUa_BadNotImplemented; }
  UaStatus OnSilence(const ServiceContext&, OpcUa::AlarmConditionType*) override { return OpcUa_BadNotImplemented; }
  UaStatus OnSuppress(const ServiceContext&, OpcUa::AlarmConditionType*) override { return OpcUa_BadNotImplemented; }
  UaStatus OnUnsuppress(const ServiceContext&, OpcUa::AlarmConditionType*) override { return OpcUa_BadNotImplemented; }

  void OnStartupComplete() override;
  void OnBeforeServerStop() override;

  UaStatus CreateController(const std::string& name, CKyUaAcControllerObj** controller);
  CKyUaAcControllerObj* GetController(const std::string& name);
  UaStatus DeleteController(const std::string& name);
  UaNodeId controllerNodeId(const std::string& name) const;
  // The variable with that numeric id in this namespace, else null (no reference added).
  UaVariable* getInstanceDeclarationVariable(OpcUa_UInt32 numericId);

 private:
  UaStatus createTypeNodes();
  void releaseSession();

  std::recursive_mutex m_lock;
  UaFolderWithEventNotifier* m_folder = nullptr;
  UaMutexRefCounted* m_sharedMutex;
  std::vector<CKyUaAcControllerObj*> m_controllers;
  Session* m_session = nullptr;
  static bool s_typeCreated;
};
