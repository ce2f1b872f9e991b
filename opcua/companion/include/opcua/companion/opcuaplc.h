// The PLCopen IEC 61131-3 companion model ("http://PLCopen.org/OpcUa/IEC61131-3/"),
// built by hand with the ids of the official model that the server uses:
// object types CtrlConfigurationType (1001), CtrlResourceType (1002),
// CtrlProgramOrganizationUnitType (1003), CtrlProgramType (1004),
// CtrlFunctionBlockType (1005), CtrlTaskType (1006); reference types
// HasInputVar (4001), HasOutputVar (4002), HasInOutVar (4003), HasLocalVar
// (4004), HasExternalVar (4005); data types TIME (3005), LTIME (3006), DATE
// (3007), TIME_OF_DAY (3008), LTOD (3009), DATE_AND_TIME (3010), STRING
// (3013); the CtrlTypes folder (5030). When the official nodeset is loaded
// instead, the same ids resolve there.
#pragma once

#include "opcua/server/opcua_instancenodes.h"

namespace OpcUaPlc {

inline constexpr const char* kNamespaceUri = "http://PLCopen.org/OpcUa/IEC61131-3/";
enum : OpcUa_UInt32 {
  CtrlConfigurationTypeId = 1001,
  CtrlResourceTypeId = 1002,
  CtrlProgramOrganizationUnitTypeId = 1003,
  CtrlProgramTypeId = 1004,
  CtrlFunctionBlockTypeId = 1005,
  CtrlTaskTypeId = 1006,
  HasInputVarId = 4001,
  HasOutputVarId = 4002,
  HasInOutVarId = 4003,
  HasLocalVarId = 4004,
  HasExternalVarId = 4005,
  TimeId = 3005,
  LTimeId = 3006,
  DateId = 3007,
  TimeOfDayId = 3008,
  LTimeOfDayId = 3009,
  DateAndTimeId = 3010,
  StringId = 3013,
  CtrlTypesFolderId = 5030
};

class NodeManagerPLCopenBase : public NodeManagerBase {
 public:
  NodeManagerPLCopenBase(OpcUa_Boolean firesEvents, OpcUa_UInt32 hashTableSize);
  ~NodeManagerPLCopenBase() override;
  // The namespace index of the PLCopen types in the running server (0 when
  // no PLCopen node manager runs).
  static OpcUa_UInt16 getTypeNamespace();

 protected:
  static void setTypeNamespace(OpcUa_UInt16 index);
};

// The built-in PLCopen type model.
class NodeManagerPLCopen : public NodeManagerPLCopenBase {
 public:
  explicit NodeManagerPLCopen(OpcUa_Boolean firesEvents = OpcUa_False, OpcUa_UInt32 hashTableSize = 10007);
  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
};

class CtrlResourceType;
class CtrlProgramType;

// A configuration: its resources below "Resources", the resource types it
// supports below "Resources/SupportedTypes".
class CtrlConfigurationType : public OpcUa::BaseObjectType {
 public:
  CtrlConfigurationType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                        NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;
  // Stores the resource (when not stored yet) below Resources.
  UaStatus addResourceInstance(CtrlResourceType* resource);
  UaStatus addResourceType(const UaNodeId& resourceTypeId);
  UaStatus addResourceType(UaObjectType* resourceType);
  UaNodeId resourcesNodeId() const;

 protected:
  ~CtrlConfigurationType() override = default;
};

// A resource (a device): the DI identification properties and its programs
// below "Programs".
class CtrlResourceType : public OpcUa::BaseObjectType {
 public:
  CtrlResourceType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                   NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;
  void setManufacturer(const UaLocalizedText& manufacturer);
  UaLocalizedText getManufacturer() const;
  void setModel(const UaLocalizedText& model);
  UaLocalizedText getModel() const;
  void setSerialNumber(const UaString& serialNumber);
  UaString getSerialNumber() const;
  void setSoftwareRevision(const UaString& revision);
  UaString getSoftwareRevision() const;
  void setDeviceManual(const UaString& manual);
  UaString getDeviceManual() const;
  void setDeviceRevision(const UaString& revision);
  UaString getDeviceRevision() const;
  void setHardwareRevision(const UaString& revision);
  UaString getHardwareRevision() const;
  void setRevisionCounter(OpcUa_Int32 counter);
  OpcUa_Int32 getRevisionCounter() const;
  // Stores the program (when not stored yet) below Programs, through the
  // given configuration or the resource's.
  UaStatus addProgramInstance(CtrlProgramType* program, NodeManagerConfig* nodeConfig = nullptr);
  UaNodeId programsNodeId() const;

 protected:
  ~CtrlResourceType() override = default;

 private:
  void setIdentification(const char* name, const UaVariant& value);
  UaVariant identification(const char* name) const;
};

class CtrlProgramType : public OpcUa::BaseObjectTypeGeneric {
 public:
  CtrlProgramType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                  NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

 protected:
  ~CtrlProgramType() override = default;
};

// A function-block instance; its type definition is set by its creator.
class CtrlFunctionBlockType : public OpcUa::BaseObjectTypeGeneric {
 public:
  CtrlFunctionBlockType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                        NodeManagerConfig* nodeConfig, UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

 protected:
  ~CtrlFunctionBlockType() override = default;
};

}  // namespace OpcUaPlc
