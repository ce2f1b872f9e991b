// The device node managers of a PLC project's JQM module-class file
// (AutoCfg 4040 and 4041) and of an I/O device's JQM description
// (AutoCfg 4042): every data area of the PLC module is walked symbol by
// symbol; symbols become folders, data variables, property items,
// function-block objects with their PLC methods and job holders, steered by
// the "OPC.UA.DA" properties of symbols and types.
#pragma once

#include <string>

#include "server/descriptions/jqm_interfaces.h"
#include "server/descriptions/jqm_name_builder.h"
#include "server/nodemanagers/plc_nm_base.h"
#include "server/platform/ua_helpers.h"
#include "server/plc/type_namespaces.h"

class CKyUaPlcDynamicType;

// A property whose type definition the creating importer may replace.
class CKyUaMyPropertyItemType : public OpcUa::PropertyType {
 public:
  using OpcUa::PropertyType::PropertyType;
  UaNodeId typeDefinitionId() const override;
  void setTypeDefinitionOverride(const UaNodeId& id) { m_typeDefinition = id; }

 protected:
  ~CKyUaMyPropertyItemType() override = default;

 private:
  UaNodeId m_typeDefinition;
};

class CKyUaPlcNm_JqmPlcImporter : public CKyUaPlcNm_Base, public IGetTypeManager {
 public:
  CKyUaPlcNm_JqmPlcImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config);
  ~CKyUaPlcNm_JqmPlcImporter() override;

  // Reads the JQM file with the base-type files; once per node manager.
  UaStatus LoadJQM(const std::string& path);
  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  UaStatus createNS() override;
  CKyUaPlcTypeManager* GetTypeManager() override { return m_pTypeManager; }

  // The walk below one symbol; the number of nodes created.
  unsigned long RecurseSyms(IJqmSymbol* symbol, CJqmSymNameBuilder& builder, CRefMap& refMap, UaNode* parent,
                            int opcFlag, OpcUa_Byte accessLevel);
  UaNode* CreateFolderForItem(std::string path);
  bool GetUaAccessRights(IJqmSymbol* symbol, OpcUa_Byte& accessLevel);

  UaStatus CreateDataItem(IJqmSymbol* symbol, const std::string& path, std::string parentIdText, OpcUa_Byte accessLevel,
                          const UaNodeId& typeId, UaNode** node, const UaString& nameOverride, bool asProperty,
                          bool parentIsArray);
  UaStatus CreateFunctionBlock(IJqmSymbol* symbol, CJqmSymNameBuilder& builder, std::string parentIdText,
                               OpcUa_Byte accessLevel, const UaNodeId& typeId, UaNode** node);
  UaStatus CreatePropertyItems(IJqmSymbol* symbol, CJqmSymNameBuilder& builder, UaNode* functionBlock,
                               OpcUa_Byte accessLevel, int opcFlag);
  bool ProcessStatusAndValueItem(IJqmSymbol* symbol, UaNode* variable, CJqmSymNameBuilder& builder,
                                 OpcUa_Byte accessLevel);
  bool GetPropertyItemImportFlag(IJqmSymbol* symbol);

  // Performance warnings issued by all PLC importers of the process.
  static int nTotalWarningsIssued;

 protected:
  // The I/O importer's reduced rules.
  CKyUaPlcNm_JqmPlcImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config, bool io);
  const char* ClassName() const { return m_bIo ? "CKyUaPlcNm_JqmIoImporter" : "CKyUaPlcNm_JqmPlcImporter"; }
  uint32_t ForceCase() const { return m_bIo ? 0u : GetSettings().forceCase; }

  IJqmBrowser* m_pBrowser = nullptr;
  CKyUaPlcTypeManager* m_pTypeManager = nullptr;
  bool m_bIo = false;
};

class CKyUaPlcNm_JqmIoImporter : public CKyUaPlcNm_JqmPlcImporter {
 public:
  CKyUaPlcNm_JqmIoImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config);
  UaStatus LoadJQM(const std::string& path);
  UaStatus beforeShutDown() override;

  static int nTotalWarningsIssued;
};
