// A C++ module instance of the runtime as one object (`CppObjectType`) with
// folders for its data areas, interfaces and properties, and one object per
// module interface (`CppInterfaceType`) that offers the module's remotely
// callable methods; their calls run over KPW on the server's thread pool.
// The two object types live in the shared type namespace "GlobalTypes",
// created once per server run.
#pragma once

#include <string>

#include "opcua/server/opcua_instancenodes.h"
#include "server/descriptions/jqm_interfaces.h"
#include "server/descriptions/jqm_name_builder.h"
#include "server/plc/plc_methods.h"

class CKpwDeviceWrapper;
class CKyUaPlcTypeManager;
class CKyUaCppInterfaceType;

class CKyUaCppObjectType : public OpcUa::BaseObjectType {
 public:
  // Numeric ids of the type nodes in "GlobalTypes".
  enum : OpcUa_UInt32 {
    kTypeId = 1200,
    kFolderDataAreasId = 1201,
    kFolderInterfacesId = 1202,
    kFolderPropertiesId = 1203
  };

  // Builds the module object with its three folders, the interface objects
  // of interfaces with remotely callable methods, and the module's properties.
  // The node itself is added by the caller.
  CKyUaCppObjectType(CKpwDeviceWrapper* device, IJqmSymbol* moduleSymbol, CJqmSymNameBuilder& nameBuilder,
                     const UaNodeId& nodeId, const UaString& browseName, OpcUa_UInt16 namespaceIndex,
                     CKyUaPlcTypeManager* typeManager, NodeManagerBase* nodeManager, ServerManager* serverManager,
                     UaMutexRefCounted* sharedMutex = nullptr);

  UaNodeId typeDefinitionId() const override;
  // A data-area folder below the data-areas folder.
  UaFolder* AddDataArea(const UaString& name);
  // An interface object below the interfaces folder; path names the interface
  // for the PLC method symbols.
  CKyUaCppInterfaceType* AddInterface(const UaString& name, const std::string& path);

  UaFolder* DataAreasFolder() const { return m_pFolderDA; }
  UaFolder* InterfacesFolder() const { return m_pFolderIFs; }
  UaFolder* PropertiesFolder() const { return m_pFolderProperties; }

  static void createTypes();
  static void clearStaticMembers();

  static bool s_typeNodesCreated;
  static UaNodeId s_TypeId;
  static UaFolder* s_pFolderDA;
  static UaFolder* s_pFolderIFs;
  static UaFolder* s_pFolderProperties;

 protected:
  ~CKyUaCppObjectType() override;

 private:
  UaFolder* AddFolder(UaFolder* declaration, const char* suffix);
  void AddProperties(IJqmSymbol* moduleSymbol);

  CKpwDeviceWrapper* m_pKpwDevice;
  CKyUaPlcTypeManager* m_pTypeManager;
  ServerManager* m_pServerManager;
  NodeManagerBase* m_pNodeManager;
  UaFolder* m_pFolderDA = nullptr;
  UaFolder* m_pFolderIFs = nullptr;
  UaFolder* m_pFolderProperties = nullptr;
};

class CKyUaCppInterfaceType : public OpcUa::BaseObjectType {
 public:
  enum : OpcUa_UInt32 { kTypeId = 1210 };

  CKyUaCppInterfaceType(CKpwDeviceWrapper* device, const UaNodeId& nodeId, const UaString& browseName,
                        const std::string& path, OpcUa_UInt16 namespaceIndex, CKyUaPlcTypeManager* typeManager,
                        NodeManagerBase* nodeManager, ServerManager* serverManager,
                        UaMutexRefCounted* sharedMutex = nullptr);

  // Adds a remotely callable method (others are ignored); a method that
  // cannot be parsed adds nothing.
  void AddMethod(IJqmMethod* method);
  std::size_t MethodCount() const { return m_methods.Size(); }
  const std::string& Path() const { return m_path; }

  // Queued on the server's thread pool; call() runs it there.
  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  UaNodeId typeDefinitionId() const override;
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;

  static void createTypes();
  static void clearStaticMembers();

  static bool s_typeNodesCreated;
  static UaNodeId s_TypeId;

 protected:
  ~CKyUaCppInterfaceType() override;

 private:
  CKpwDeviceWrapper* m_pKpwDevice;
  std::string m_path;
  CKyUaPlcMethMap m_methods;
  CKyUaPlcTypeManager* m_pTypeManager;
  ServerManager* m_pServerManager;
  NodeManagerBase* m_pNodeManager;
};
