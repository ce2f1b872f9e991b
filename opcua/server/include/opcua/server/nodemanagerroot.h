// The node manager of namespace 0 and the entry to the running server's
// address space for server code.
#pragma once

#include "opcua/server/uaserverapplication.h"

class ServerManager;
class UaObjectServer;

class NodeManagerRoot : public NodeManager {
 public:
  // The root node manager of the running server (null when none runs).
  static NodeManagerRoot* CreateRootNodeManager();

  explicit NodeManagerRoot(ServerManager* serverManager);
  ~NodeManagerRoot() override;
  UaStatus startUp(ServerManager*) override { return OpcUa_Good; }
  UaStatus shutDown() override { return OpcUa_Good; }

  ServerManager* getServerManager() const { return m_serverManager; }
  // The Server object (ns=0;i=2253).
  UaObjectServer* getServerObject() const;

  // The super types of a type along HasSubtype, nearest first (empty for
  // an unknown type or a type without super type).
  UaStatus getListOfSuperTypes(const UaNodeId& typeId, UaNodeIdArray& superTypes) const;
  // True when type is superType or one of its subtypes.
  bool isSubtypeOf(const UaNodeId& type, const UaNodeId& superType) const;
  // True when the value's data type is dataTypeId or one of its subtypes
  // (a value of a structure counts by the data type of its encoding).
  bool isOfType(const UaVariant& value, const UaNodeId& dataTypeId) const;
  bool isOfType(const UaNodeId& typeId, const UaNodeId& superTypeId) const { return isSubtypeOf(typeId, superTypeId); }
  // The data type of an extension object's encoding (null when unknown).
  UaNodeId getDataTypeForExtensionObject(const UaExtensionObject& extensionObject) const;

 private:
  ServerManager* m_serverManager;
};
