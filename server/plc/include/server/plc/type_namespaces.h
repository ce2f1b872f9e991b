// Shared type namespaces: one node manager per type namespace name, created
// on the first request and reused by every caller of the process (in practice
// "GlobalTypes", URI "urn:KyrmontAutomation:Ua:Types:GlobalTypes"), and the
// interface through which a node manager offers its PLC type manager.
#pragma once

#include <vector>

#include "opcua/server/nodemanagerbase.h"
#include "server/plc/plc_type_manager.h"

// Reached by a dynamic cast from the node manager of a namespace.
class IGetTypeManager {
 public:
  virtual ~IGetTypeManager() = default;
  virtual CKyUaPlcTypeManager* GetTypeManager() = 0;
};

class CKyUaPlcTypesNodeManager : public NodeManagerBase, public IGetTypeManager {
 public:
  explicit CKyUaPlcTypesNodeManager(const UaString& name);
  ~CKyUaPlcTypesNodeManager() override;

  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  // Null before afterStartUp and after beforeShutDown.
  CKyUaPlcTypeManager* GetTypeManager() override { return typeManager; }

  const UaString& getName() const { return name; }

 private:
  UaString name;
  CKyUaPlcTypeManager* typeManager = nullptr;
};

class TypeNamespaceList {
 public:
  // The node manager of the type namespace of that name (exact comparison),
  // created, registered with the running application and started on the
  // first request. Never null.
  static CKyUaPlcTypesNodeManager* FindOrCreateTypeNamespace(const UaString& name, ServerManager* serverManager);
  // Forgets every entry (the application owns and deletes the node managers).
  static void Clear();

 private:
  static std::vector<CKyUaPlcTypesNodeManager*> vTypeNsManagers;
};
