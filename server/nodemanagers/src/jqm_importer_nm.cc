// Device namespaces from JQM module-class descriptions: the walk over the
// data areas of the PLC module and the rules by which a symbol becomes nodes.
#include "server/nodemanagers/jqm_importer_nm.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jqm_nm_internal.h"
#include "nm_internal.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/platform/file_util.h"
#include "server/platform/mem_buffer.h"
#include "server/plc/function_blocks.h"
#include "server/plc/job_holder.h"
#include "server/plc/jqm_symbol_helpers.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_jobs.h"
#include "server/plc/rw_strategy_base.h"
#include "server/plc/types_from_jqm.h"

int CKyUaPlcNm_JqmPlcImporter::nTotalWarningsIssued = 0;
int CKyUaPlcNm_JqmIoImporter::nTotalWarningsIssued = 0;

namespace {

constexpr int kMaxWarnings = 51;
constexpr unsigned int kInvalidStateError = 0x80EB0010;
constexpr unsigned int kLoadError = 0x80EB0012;

bool GoodOrUncertain(const UaStatus& s) { return (s.statusCode() & 0xC0000000u) != 0x80000000u; }

using nm_internal::AfterLast;
using nm_internal::BaseTypeNameOf;
using nm_internal::CommentOf;
using nm_internal::FirstChild;
using nm_internal::NameOf;
using nm_internal::PropertiesRef;
using nm_internal::Seconds;
using nm_internal::TypeNameOf;

long Millis(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

UaNodeId CKyUaMyPropertyItemType::typeDefinitionId() const {
  return m_typeDefinition.isNull() ? OpcUa::PropertyType::typeDefinitionId() : m_typeDefinition;
}

// ---- Life cycle ---------------------------------------------------------------------------------

CKyUaPlcNm_JqmPlcImporter::CKyUaPlcNm_JqmPlcImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config)
    : CKyUaPlcNm_JqmPlcImporter(settings, config, false) {}

CKyUaPlcNm_JqmPlcImporter::CKyUaPlcNm_JqmPlcImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config,
                                                     bool io)
    : CKyUaPlcNm_Base(settings, config), m_pTypeManager(new CKyUaPlcTypeManager(this)), m_bIo(io) {}

CKyUaPlcNm_JqmPlcImporter::~CKyUaPlcNm_JqmPlcImporter() {
  if (m_pBrowser) m_pBrowser->Release();
  delete m_pTypeManager;
}

UaStatus CKyUaPlcNm_JqmPlcImporter::LoadJQM(const std::string& path) {
  NM_TRACE_INOUT("--> %s::LoadJQM()", ClassName());
  UaLocalizedText empty(UaString("En"), UaString(""));
  if (path.empty()) {
    SetDeviceError(kInvalidStateError, empty);
    NM_TRACE_INOUT("<-- %s::LoadWQJ() [ret=OpcUa_BadArgumentsMissing]", ClassName());
    return OpcUa_BadArgumentsMissing;
  }
  if (m_pBrowser) {
    SetDeviceError(kInvalidStateError, empty);
    NM_TRACE_INOUT("<-- %s::LoadWQJ() [ret=OpcUa_BadUnexpectedError]", ClassName());
    return OpcUa_BadUnexpectedError;
  }
  m_pBrowser = NewJqmBrowser();
  if (!m_pBrowser) {
    SetDeviceError(kInvalidStateError, empty);
    NM_TRACE_INOUT("<-- %s::LoadWQJ() [ret=OpcUa_BadOutOfMemory]", ClassName());
    return OpcUa_BadOutOfMemory;
  }
  std::string baseTypes;
  if (m_bIo) {
    // The I/O importer looks only beside the program.
    std::string candidate = GetModuleDirectory() + "/QvBaseTypes.jqm";
    if (candidate.size() < 260 && fileExists(candidate)) baseTypes = candidate;
  } else {
    baseTypes = FindJqmFile("QvBaseTypes.jqm");
  }
  if (baseTypes.empty()) {
    SetDeviceError(kLoadError, UaLocalizedText(UaString("En"), UaString("Could not locate QvBaseTypes.jqm")));
    NM_TRACE_ERROR("Could not locate QvBaseTypes.jqm");
    NM_TRACE_INOUT("<-- %s::LoadWQJ() [ret=OpcUa_BadInternalError]", ClassName());
    return OpcUa_BadInternalError;
  }
  NM_TRACE_IFCALL("CALL ParseFile for %s | %s", path.c_str(), baseTypes.c_str());
  QvAtlCom::HRESULT hr = m_pBrowser->ParseJqmFile(path.c_str(), baseTypes.c_str());
  NM_TRACE_IFCALL("DONE ParseFile with 0x%08x", static_cast<unsigned>(hr));
  if (hr < 0) {
    SetDeviceError(kLoadError, UaLocalizedText(UaString("En"), UaString("Failed to import jqm file")));
    NM_TRACE_WARNING("Failed to import jqm file (0x%08x)", static_cast<unsigned>(hr));
    NM_TRACE_INOUT("<-- %s::LoadWQJ() [ret=OpcUa_BadInternalError]", ClassName());
    return OpcUa_BadInternalError;
  }
  if (!m_bIo) {
    nm_internal::AddOptionalTypeDeclarations(m_pBrowser);
    if (GetSettings().importBigEnumsNumeric) m_pBrowser->SetOption(PARSER_OPTION_BIG_ENUMS_NUMERIC, 1);
  }
  NM_TRACE_INOUT("<-- %s::LoadWQJ() [ret=OpcUa_Good]", ClassName());
  return OpcUa_Good;
}

UaStatus CKyUaPlcNm_JqmPlcImporter::afterStartUp() {
  UaStatus status = m_pTypeManager->StartUp(UaString(GetSettings().name.c_str()), getServerManager());
  if (status.isNotGood()) return status;
  return CKyUaPlcNm_Base::afterStartUp();
}

UaStatus CKyUaPlcNm_JqmPlcImporter::beforeShutDown() {
  if (!m_bIo) CKyUaPlcJob::m_bGlobalShutdownFlag = true;
  m_pTypeManager->ShutDown();
  return CKyUaPlcNm_Base::beforeShutDown();
}

UaStatus CKyUaPlcNm_JqmPlcImporter::createNS() {
  NM_TRACE_INOUT("--> %s::createNS()", ClassName());
  auto start = std::chrono::steady_clock::now();
  if (!m_pBrowser) {
    NM_TRACE_ERROR("Wqj browser not initialitzed");
    NM_TRACE_INOUT("<-- %s::createNS() [ret=OpcUa_BadInternalError]", ClassName());
    return OpcUa_BadInternalError;
  }
  UaStatus result = OpcUa_Good;
  IJqmSymbol* module = m_pBrowser->GetFirstModule();
  if (!module) {
    result = OpcUa_BadInternalError;
  } else if (module->GetType() != JQM_DEFTYPE_PLC_MODULE) {
    module->Release();
    module = nullptr;
    result = OpcUa_BadInternalError;
  }
  if (module) {
    int flag = (!m_bIo && GetSettings().autoCfg == 4041) ? 3 : 1;
    IJqmSymbol* area = nullptr;
    QvAtlCom::HRESULT hr = module->EnumItem(EID_FIRST_CHILD, &area, 0);
    while (QvAtlCom::SUCCEEDED(hr) && area) {
      CJqmSymNameBuilder builder;
      CRefMap refMap;
      RecurseSyms(area, builder, refMap, nullptr, flag, OpcUa_AccessLevels_CurrentReadOrWrite);
      IJqmSymbol* next = nullptr;
      hr = area->EnumItem(EID_NEXT_CHILD, &next, 0);
      area->Release();
      area = next;
    }
    if (area) area->Release();
    module->Release();
  }
  m_pBrowser->Release();
  m_pBrowser = nullptr;
  NM_TRACE_INFO("%s createNS took %i sec", ClassName(), static_cast<int>(Seconds(start)));
  NM_TRACE_INOUT("<-- %s::loadSymbols() [ret=0x%08x]", ClassName(), result.statusCode() & 0xCFFF0000u);
  return result;
}

// ---- Walk -----------------------------------------------------------------------------------------

bool CKyUaPlcNm_JqmPlcImporter::GetUaAccessRights(IJqmSymbol* symbol, OpcUa_Byte& accessLevel) {
  if (!symbol) {
    NM_TRACE_ERROR("pType = NULL");
    return false;
  }
  return nm_internal::ReadAccessLevel(symbol, accessLevel);
}

unsigned long CKyUaPlcNm_JqmPlcImporter::RecurseSyms(IJqmSymbol* symbol, CJqmSymNameBuilder& builder, CRefMap& refMap,
                                                     UaNode* parent, int opcFlag, OpcUa_Byte accessLevel) {
  if (!symbol) return 0;
  symbol->AddRef();
  unsigned long created = 0;
  bool processedAny = false;
  const CKyUaPlcNmSettingsBase& settings = GetSettings();

  IJqmSymbol* child = nullptr;
  QvAtlCom::HRESULT hr = symbol->EnumItem(EID_FIRST_CHILD, &child, 0);
  if (!m_bIo) {
    while (!child && hr != JQM_E_NO_MORE_ITEMS && QvAtlCom::SUCCEEDED(hr))
      hr = symbol->EnumItem(EID_NEXT_CHILD, &child, 0);
  }

  while (child) {
    processedAny = true;
    int flag = static_cast<int>(GetOpcFlagFromJqm(child));
    if (flag == -1) flag = opcFlag;
    OpcUa_Byte access = accessLevel;
    if (!m_bIo) GetUaAccessRights(child, access);
    bool statusAndValue = false;
    if (!m_bIo) {
      PropertiesRef p(child);
      statusAndValue = !p["OPC.UA.DA.StatusAndValue"].empty();
    }

    bool skip = flag == 0 || child->IsPtr() || (m_bIo && child->IsRef());
    if (!skip) {
      builder.PushSymbol(child);
      bool pushedKey = false;
      if (!m_bIo && (child->IsRef() || child->IsRefArray())) {
        _GUID guid{};
        std::string typeName;
        bool byGuid = QvAtlCom::SUCCEEDED(child->GetTypeGuid(&guid));
        if (!byGuid) typeName = TypeNameOf(child, 1024);
        bool contains = byGuid ? refMap.ContainsTYpe(guid) : refMap.ContainsTYpe(typeName);
        if (contains) flag = 0;
        if (byGuid)
          refMap.PushType(guid);
        else
          refMap.PushType(typeName);
        pushedKey = true;
      }

      CKyUaPlcDynamicType* typeInfo = nullptr;
      UaNodeId typeId;
      if (flag == 1) {
        CreateTypeInfoForJqmSymbol(child, m_pTypeManager, getServerManager(), &typeInfo);
        if (typeInfo) typeId = typeInfo->getNodeId();
      }

      // Follow aliases to the type they stand for.
      IJqmSymbol* declared = child;
      declared->AddRef();
      IJqmSymbol* walked = child;
      walked->AddRef();
      while (walked->GetTypeSpec() == TYPESPEC_ALIAS) {
        IJqmSymbol* target = FirstChild(walked);
        if (!target) break;
        walked->Release();
        walked = target;
      }

      UaNode* node = nullptr;
      UaStatus creation = OpcUa_Bad;
      if (flag == 1 || flag == 2) {
        UaNode* nodeParent = parent;
        if (!nodeParent) nodeParent = CreateFolderForItem(static_cast<char*>(builder));
        std::string parentIdText = nodeParent ? std::string(nodeParent->nodeId().toString().toUtf8()) : std::string();
        if (walked->IsFunctionBlock() && !walked->IsArray()) {
          PropertiesRef p(walked);
          std::string jobMethod = m_bIo ? std::string() : p["OPC.UA.DA.JobMethod"];
          if (!jobMethod.empty()) {
            std::string path = static_cast<char*>(builder);
            nm_internal::ApplyForceCase(path, ForceCase());
            nm_internal::ApplyForceCase(jobMethod, ForceCase());
            UaNodeId id(
                UaString("%1.%2").arg(UaString(parentIdText.c_str())).arg(UaString(AfterLast(path, '.').c_str())),
                getNameSpaceIndex());
            auto* holder = new CKyUaPlcJobHolderObj(path.c_str(), id, m_pTypeManager, this, m_pKpwDevice,
                                                    getServerManager(), this, m_pNodeMutex);
            creation = holder->InitializeFromJqm(walked, jobMethod);
            node = holder;
            flag = 2;
          } else {
            creation = CreateFunctionBlock(walked, builder, parentIdText, access, typeId, &node);
            if (!m_bIo && GoodOrUncertain(creation) && node) CreatePropertyItems(walked, builder, node, access, flag);
          }
        } else {
          creation = CreateDataItem(walked, static_cast<char*>(builder), parentIdText, access, typeId, &node,
                                    UaString(), false, symbol->IsArray());
          if (statusAndValue && node && dynamic_cast<CKyUaMyDataItemType*>(node))
            ProcessStatusAndValueItem(walked, node, builder, access);
        }
        if (node && GoodOrUncertain(creation)) {
          UaNodeId referenceType = FindRefType2Use(symbol, child);
          UaNode* under = nodeParent ? nodeParent : m_pDeviceObject;
          if (!under || addNodeAndReference(under->nodeId(), node, referenceType).isNotGood()) {
            if (auto* object = dynamic_cast<OpcUa::BaseObjectType*>(node)) object->deleteAllChildren(this);
            node->releaseReference();
            node = nullptr;
          }
          ++created;
        } else if (node) {
          node->releaseReference();
          node = nullptr;
        }
      }

      bool walkChildren = true;
      bool createdOk = (flag == 1 || flag == 2) && GoodOrUncertain(creation);
      // From here on the walked symbol is the child after its aliases.
      bool baseTypeArray = walked->IsArray() && walked->IsIecBaseType() && !settings.arraySubItemLegacySupport;
      if (m_bIo) {
        walkChildren = (flag == 1 || flag == 3 || !createdOk) && !baseTypeArray;
      } else {
        if (flag != 1 && flag != 3 && createdOk) walkChildren = false;
        if (flag == 2) walkChildren = false;
        if ((flag == 1 || flag == 3 || !createdOk) && baseTypeArray) walkChildren = false;
        if (flag == 3 && (!walked->CreatesUaChildren() || !declared->CreatesUaChildren())) walkChildren = false;
        if (statusAndValue) walkChildren = false;
        if (typeInfo && typeInfo->kind == KyUaObjectType_Union) walkChildren = false;
        if ((walked->GetType() == JQM_DEFTYPE_COMPLEX && TypeNameOf(walked, 15) == "UA_ByteString") ||
            (declared->GetType() == JQM_DEFTYPE_COMPLEX && TypeNameOf(declared, 15) == "UA_ByteString"))
          walkChildren = false;
        if (flag != 0 && flag != 1 && flag != 2 && flag != 3) walkChildren = false;
      }
      if (flag == 0) walkChildren = false;

      if (walkChildren) {
        auto childStart = std::chrono::steady_clock::now();
        unsigned long below = RecurseSyms(walked, builder, refMap, node, flag, access);
        if (!m_bIo && below == 0 && !walked->IsIecBaseType()) {
          declared->SetCreatesUaChildren(false);
          walked->SetCreatesUaChildren(false);
        }
        created += below;
        uint32_t threshold = settings.importPerformanceWarning;
        int& counter = m_bIo ? CKyUaPlcNm_JqmIoImporter::nTotalWarningsIssued : nTotalWarningsIssued;
        long ms = Millis(childStart);
        if (threshold != 0 && ms > static_cast<long>(threshold) * 1000 && counter < kMaxWarnings) {
          ++counter;
          if (m_bIo) {
            NM_TRACE_WARNING("Performance warning. Importing node '%s' took %i seconds (creating %i nodes)",
                             static_cast<char*>(builder), static_cast<int>(ms / 1000), static_cast<int>(below));
          } else {
            NM_TRACE_WARNING("Performance warning. Importing children of '%s' took %i seconds (creating %i nodes)",
                             static_cast<char*>(builder), static_cast<int>(ms / 1000), static_cast<int>(below));
            NM_TRACE_WARNING("Datatype of node is %s", TypeNameOf(declared, 512).c_str());
          }
          if (counter == kMaxWarnings) NM_TRACE_WARNING("Silencing further performance warnings");
        }
      }

      declared->Release();
      walked->Release();
      builder.PopSymbol();
      if (pushedKey) refMap.PopType();
      if (typeInfo) typeInfo->Release();
    }

    IJqmSymbol* next = nullptr;
    child->Release();
    child = nullptr;
    if (symbol->IsArray() && processedAny && created == 0) break;
    hr = symbol->EnumItem(EID_NEXT_CHILD, &next, 0);
    while (!next && hr != JQM_E_NO_MORE_ITEMS && QvAtlCom::SUCCEEDED(hr))
      hr = symbol->EnumItem(EID_NEXT_CHILD, &next, 0);
    child = next;
  }
  symbol->Release();
  return created;
}

UaNode* CKyUaPlcNm_JqmPlcImporter::CreateFolderForItem(std::string path) {
  nm_internal::ApplyForceCase(path, ForceCase());
  std::size_t at = path.find_last_of(".[");
  if (at == std::string::npos || at == 0) return nullptr;
  std::string prefix = path.substr(0, at);
  UaNodeId id(UaString(prefix.c_str()), getNameSpaceIndex());
  if (UaNode* existing = findNode(id)) return existing;
  UaNode* parent = CreateFolderForItem(prefix);
  auto* folder = new UaFolder(UaString(AfterLast(prefix, '.').c_str()), id, getDefaultLocale(), nullptr);
  UaNode* under = parent ? parent : m_pDeviceObject;
  if (!under || addNodeAndReference(under->nodeId(), folder, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
    folder->releaseReference();
    return parent;
  }
  return folder;
}

// ---- Node creation rules -----------------------------------------------------------------------

UaStatus CKyUaPlcNm_JqmPlcImporter::CreateDataItem(IJqmSymbol* symbol, const std::string& path,
                                                   std::string parentIdText, OpcUa_Byte accessLevel,
                                                   const UaNodeId& typeIdIn, UaNode** node,
                                                   const UaString& nameOverride, bool asProperty, bool parentIsArray) {
  NM_TRACE_INOUT("--> %s::InsertSymbol (%s)", ClassName(), path.c_str());
  *node = nullptr;
  if (!symbol) {
    NM_TRACE_ERROR("JqmPlcImporter::CreateDataItem: pSym=NULL!");
    return OpcUa_BadInvalidArgument;
  }
  int64_t bitSize = symbol->GetBitSize();
  if (bitSize == 0) {
    NM_TRACE_ERROR("JqmPlcImporter::CreateDataItem: Bit size of symbol '%s' is 0. Skipping import for this node.",
                   NameOf(symbol, 64).c_str());
    return OpcUa_BadInternalError;
  }
  PropertiesRef properties(symbol);
  if (!properties.p) {
    NM_TRACE_ERROR("JqmPlcImporter::CreateDataItem: Failed to get symbol properties!");
    return OpcUa_BadUnexpectedError;
  }
  UaNodeId typeId = typeIdIn;
  std::string typeName = TypeNameOf(symbol);
  KpwUaBaseType baseType = KPWUA_VOID;
  ParseKpwTypeString(typeName.c_str(), baseType);
  OpcUa_BuiltInType builtIn = KpwUaBaseTypeToUaBuiltInType(baseType);
  UaNodeId dataType;
  bool isStructure = false, isUnion = false, isOptionSet = false;
  bool isArray = symbol->IsArray();
  IJqmSymbol* element = isArray ? FirstChild(symbol) : nullptr;
  struct ElementRef {
    IJqmSymbol*& e;
    ~ElementRef() {
      if (e) e->Release();
    }
  } elementRef{element};
  UaNodeId typeDefinition = typeId;
  bool keepDataItemType = false;

  auto baseOf = [](IJqmSymbol* s, KpwUaBaseType& out) {
    out = KPWUA_VOID;
    ParseKpwTypeString(BaseTypeNameOf(s).c_str(), out);
  };

  if (symbol->IsEnum()) {
    // Without type information the variable is still an Int32, with a null
    // data type.
    dataType = typeId;
    baseOf(symbol, baseType);
    builtIn = OpcUaType_Int32;
    keepDataItemType = true;
  } else if (!m_bIo && symbol->IsOptionSet()) {
    if (!typeId.isNull()) {
      dataType = typeId;
      baseType = KPWUA_BIGTYPE;
      builtIn = OpcUaType_ExtensionObject;
      isOptionSet = true;
    } else {
      builtIn = OpcUaType_Null;
    }
  } else if (!m_bIo && isArray && element && element->IsOptionSet() && !typeId.isNull()) {
    dataType = typeId;
    baseType = KPWUA_BIGTYPE;
    builtIn = OpcUaType_ExtensionObject;
    isOptionSet = true;
  } else if (!m_bIo && symbol->IsUnionType()) {
    dataType = typeId;
    isUnion = true;
  } else if (isArray && element && element->IsEnum()) {
    CKyUaPlcDynamicType* elementType = nullptr;
    CreateTypeInfoForJqmSymbol(element, m_pTypeManager, getServerManager(), &elementType);
    if (elementType) {
      dataType = elementType->getNodeId();
      elementType->Release();
    }
    baseOf(element, baseType);
    builtIn = OpcUaType_Int32;
    keepDataItemType = true;
  } else if (symbol->IsIecBaseType() || IsKpwUaBaseType(typeName.c_str())) {
    if (builtIn != OpcUaType_Null) {
      if (!m_bIo) dataType = CKyUaPlcOpen::KpwTypeToPlcoType(typeName.c_str());
      if (dataType.isNull()) dataType = UaNodeId(KpwUaBaseTypeToUaBaseTypeId(baseType), 0);
      OpcUa_UInt16 plcOpen = CKyUaPlcOpen::GetTypeNamespaceIdx();
      if (!m_bIo && plcOpen && dataType.namespaceIndex() == plcOpen &&
          dataType.identifierType() == OpcUa_IdentifierType_Numeric) {
        OpcUa_UInt32 id = dataType.identifierNumeric();
        if (id == 3008) builtIn = OpcUaType_UInt32;
        if (id == 3005 || id == 3006 || id == 3009) builtIn = OpcUaType_Int64;
      }
    } else if (m_bIo) {
      builtIn = OpcUaType_ByteString;
      isArray = false;
    } else {
      isArray = false;
    }
  } else {
    std::string structured = properties["OPC.UA.DA.StructuredType"];
    if (!m_bIo && (structured.empty() || std::atoi(structured.c_str()) != 1)) return OpcUa_Bad;
    IJqmSymbol* source = isArray ? element : symbol;
    if (!source) return OpcUa_Bad;
    UaStructureDefinition definition;
    if (CreateStructuredTypeFromJqm(source, this, m_pTypeManager, getServerManager(), definition, false) < 0)
      return OpcUa_Bad;
    dataType = definition.dataTypeId();
    isStructure = true;
    baseType = KPWUA_BIGTYPE;
    builtIn = OpcUaType_ExtensionObject;
  }
  if (builtIn == OpcUaType_Null && dataType.isNull()) {
    NM_TRACE_ERROR("CKyUaPlcNm_JqmPlcImporter::InsertSymbol: Unsupported datatype when importing node %s (%s)",
                   path.c_str(), typeName.c_str());
    return OpcUa_BadNotSupported;
  }
  uint64_t byteLength = bitSize > 7 ? static_cast<uint64_t>(bitSize / 8) : 1;
  nm_internal::ApplyForceCase(parentIdText, ForceCase());

  std::string browseName;
  std::string idText;
  std::string alias = properties["OPC.UA.DA.Alias"];
  if (!alias.empty() && (m_bIo || !parentIsArray)) {
    DeprecationWarning(1, path);
    browseName = alias;
    idText = parentIdText + "." + alias;
  } else if (m_bIo) {
    std::size_t dot = path.find('.');
    browseName = dot == std::string::npos ? path : path.substr(dot + 1);
    std::size_t bracket = browseName.find('[');
    idText = bracket != std::string::npos ? parentIdText + browseName.substr(bracket) : parentIdText + "." + browseName;
  } else {
    browseName = AfterLast(path, '.');
    std::size_t bracket = browseName.rfind('[');
    if (bracket != std::string::npos) {
      idText = parentIdText + browseName.substr(bracket);
      browseName = AfterLast(idText, '.');
    } else {
      idText = parentIdText + "." + browseName;
    }
  }
  if (!nameOverride.isEmpty()) browseName = nameOverride.toUtf8();
  nm_internal::ApplyForceCase(browseName, ForceCase());
  UaNodeId nodeId(UaString(idText.c_str()), getNameSpaceIndex());

  auto* item = nm_internal::NewSymbolItemData(symbol, path, baseType, byteLength, dataType, isArray);
  KpwEncodingSpec& spec = item->encodingSpec;
  spec.isStructure = isStructure;
  spec.isUnion = isUnion;
  spec.isOptionSet = isOptionSet;

  UaVariant initial;
  if (m_bIo && builtIn != OpcUaType_Null && !isStructure) initial = nm_internal::ZeroValue(spec, byteLength);

  UaVariable* variable = nullptr;
  std::string analog = m_bIo ? std::string() : properties["OPC.UA.DA.AnalogItemType"];
  if (m_bIo) analog = properties["OPC.UA.DA.AnalogItemType"];
  UaString name(browseName.c_str());
  if (!analog.empty() && analog[0] == '1') {
    auto* a = new OpcUa::AnalogItemType(nodeId, name, getNameSpaceIndex(), initial, accessLevel, this, m_pNodeMutex);
    nm_internal::ApplyAnalogProperties(a, properties, item);
    variable = a;
  } else if (asProperty) {
    variable = new CKyUaMyPropertyItemType(nodeId, name, getNameSpaceIndex(), initial, accessLevel, this, m_pNodeMutex);
  } else {
    auto* d = new CKyUaMyDataItemType(nodeId, name, getNameSpaceIndex(), initial, accessLevel, this, m_pNodeMutex);
    if (!keepDataItemType && !typeDefinition.isNull()) d->setTypeDefinitionOverride(typeDefinition);
    variable = d;
  }
  auto* cache = static_cast<UaVariableCache*>(variable);

  if (!m_bIo && (baseType == KPWUA_STRING || baseType == KPWUA_WSTRING)) {
    if (spec.valueRank == -1) {
      UaVariant v;
      OpcUa_UInt32 length = static_cast<OpcUa_UInt32>(byteLength - 1);
      if (baseType == KPWUA_WSTRING) length >>= 1;
      v.setUInt32(length);
      auto* max = new OpcUa::PropertyType(
          UaNodeId(UaString("%1.MaxStringLength").arg(UaString(idText.c_str())), getNameSpaceIndex()),
          UaString("MaxStringLength"), 0, v, OpcUa_AccessLevels_CurrentRead, this, m_pNodeMutex);
      // addChildNode takes the new node's reference, also when it fails.
      OpcUa::addChildNode(this, variable, max, UaNodeId(OpcUaId_HasProperty, 0));
    }
    std::string encoding = properties["QvEncoding"];
    if (encoding == "UTF-8") spec.baseType = KPWUA_UTF8STRING;
  }

  nm_internal::InitPlcVariable(cache, dataType, item);
  std::string description = properties["OPC.UA.DA.Description"];
  if (description.empty()) description = CommentOf(symbol, 260);
  if (!description.empty()) cache->setDescription(UaLocalizedText(UaString(""), UaString(description.c_str())));
  *node = variable;
  NM_TRACE_INOUT("<-- %s::InsertSymbol", ClassName());
  return OpcUa_Good;
}

UaStatus CKyUaPlcNm_JqmPlcImporter::CreateFunctionBlock(IJqmSymbol* symbol, CJqmSymNameBuilder& builder,
                                                        std::string parentIdText, OpcUa_Byte accessLevel,
                                                        const UaNodeId& typeId, UaNode** node) {
  std::string path = static_cast<char*>(builder);
  NM_TRACE_INOUT("--> %s::InsertFunctionBlock (%s)", ClassName(), path.c_str());
  *node = nullptr;
  if (!symbol || path.empty()) return OpcUa_BadInvalidArgument;
  PropertiesRef properties(symbol);
  if (!properties.p) {
    NM_TRACE_ERROR(" Failed to get symbol properties!");
    return OpcUa_BadUnexpectedError;
  }
  std::string name = AfterLast(path, '.');
  nm_internal::ApplyForceCase(name, ForceCase());
  nm_internal::ApplyForceCase(parentIdText, ForceCase());
  std::string idText;
  std::string alias = properties["OPC.UA.DA.Alias"];
  if (!alias.empty()) {
    DeprecationWarning(1, path);
    name = alias;
    idText = parentIdText + "." + alias;
  } else if (name.find('[') != std::string::npos) {
    idText = parentIdText + name.substr(name.rfind('['));
  } else {
    idText = parentIdText + "." + name;
  }
  auto* fb = new CKyUaPlcFunctionBlock(UaString(name.c_str()), UaNodeId(UaString(idText.c_str()), getNameSpaceIndex()),
                                       path.c_str(), getDefaultLocale(), m_pTypeManager, this, getServerManager(),
                                       m_pKpwDevice, this, m_pNodeMutex);
  if (!typeId.isNull()) fb->setTypeDefinition(typeId);
  std::string comment = CommentOf(symbol, 511);
  if (!comment.empty()) fb->setDescription(UaLocalizedText(UaString(""), UaString(comment.c_str())));

  for (long index = 0;; ++index) {
    IJqmMethod* method = nullptr;
    if (QvAtlCom::FAILED(symbol->GetMethod(&method, index)) || !method) break;
    bool add = method->IsRpcEnabled();
    if (add && !m_bIo) {
      IJqmProperties* mp = nullptr;
      if (QvAtlCom::SUCCEEDED(method->GetProperties(&mp)) && mp) {
        std::string ignored;
        if (QvAtlCom::SUCCEEDED(mp->GetProperty("property", ignored))) add = false;
        mp->Release();
      }
    }
    if (add) fb->AddMethod(method, ForceCase());
    method->Release();
  }

  UaNode* value = nullptr;
  if (GoodOrUncertain(
          CreateDataItem(symbol, path, path, accessLevel, typeId, &value, UaString("FunctionBlock"), false, false)) &&
      value) {
    if (CKyUaPlcItemData* item = CKyUaPlcItemData::FromNode(value)) item->symbolName = path;
    OpcUa::addChildNode(this, fb, value, UaNodeId(OpcUaId_Organizes, 0));
  } else if (value) {
    value->releaseReference();
  }
  *node = fb;
  NM_TRACE_INOUT("<-- %s::InsertFunctionBlock (ret=0x%08x)", ClassName(), 0u);
  return OpcUa_Good;
}

bool CKyUaPlcNm_JqmPlcImporter::GetPropertyItemImportFlag(IJqmSymbol* symbol) {
  PropertiesRef properties(symbol);
  std::string value = properties["OPC.UA.DA.Property"];
  if (!properties.p || value.empty()) return GetSettings().importPlcProperties;
  int flag = std::atoi(value.c_str());
  if (flag == 0) return false;
  if (flag == -1) return GetSettings().importPlcProperties;
  return true;
}

UaStatus CKyUaPlcNm_JqmPlcImporter::CreatePropertyItems(IJqmSymbol* symbol, CJqmSymNameBuilder& builder,
                                                        UaNode* functionBlock, OpcUa_Byte accessLevel, int opcFlag) {
  for (int index = 0;; ++index) {
    IJqmSymbol* item = nullptr;
    if (QvAtlCom::FAILED(symbol->GetPropertyItem(index, &item)) || !item) break;
    int flag = static_cast<int>(GetOpcFlagFromJqm(item));
    if (flag == -1) flag = opcFlag;
    OpcUa_Byte access = accessLevel;
    GetUaAccessRights(item, access);
    bool statusAndValue = !PropertiesRef(item)["OPC.UA.DA.StatusAndValue"].empty();
    if ((flag == 1 || flag == 2) && opcFlag == 1 && GetPropertyItemImportFlag(item)) {
      std::string name = NameOf(item, 255);
      CKyUaPlcDynamicType* typeInfo = nullptr;
      CreateTypeInfoForJqmSymbol(item, m_pTypeManager, getServerManager(), &typeInfo);
      UaNodeId typeId = typeInfo ? typeInfo->getNodeId() : UaNodeId();
      IJqmSymbol* walked = item;
      walked->AddRef();
      while (walked->GetTypeSpec() == TYPESPEC_ALIAS) {
        IJqmSymbol* target = FirstChild(walked);
        if (!target) break;
        walked->Release();
        walked = target;
      }
      std::string path = std::string(static_cast<char*>(builder)) + "." + name;
      UaNode* node = nullptr;
      UaStatus status = CreateDataItem(walked, path, functionBlock->nodeId().toString().toUtf8(), access, typeId, &node,
                                       UaString(), true, false);
      if (statusAndValue && node && dynamic_cast<CKyUaMyPropertyItemType*>(node))
        ProcessStatusAndValueItem(walked, node, builder, access);
      if (GoodOrUncertain(status) && node) {
        OpcUa::addChildNode(this, functionBlock, node, UaNodeId(OpcUaId_HasProperty, 0));
      } else if (node) {
        node->releaseReference();
      }
      walked->Release();
      if (typeInfo) typeInfo->Release();
    }
    item->Release();
  }
  return OpcUa_Good;
}

bool CKyUaPlcNm_JqmPlcImporter::ProcessStatusAndValueItem(IJqmSymbol* symbol, UaNode* variable,
                                                          CJqmSymNameBuilder& builder, OpcUa_Byte accessLevel) {
  CKyUaPlcItemData* item = variable ? CKyUaPlcItemData::FromNode(variable) : nullptr;
  if (!item) return false;
  UaNode* valueNode = nullptr;
  IJqmSymbol* member = nullptr;
  QvAtlCom::HRESULT hr = symbol->EnumItem(EID_FIRST_CHILD, &member, 0);
  while (QvAtlCom::SUCCEEDED(hr) && member && !valueNode) {
    std::string name = NameOf(member, 7);
    if (strcasecmp(name.c_str(), "value") == 0) {
      builder.PushSymbol(member);
      CKyUaPlcDynamicType* typeInfo = nullptr;
      CreateTypeInfoForJqmSymbol(member, m_pTypeManager, getServerManager(), &typeInfo);
      std::string parentId = std::string(variable->nodeId().toString().toUtf8()) + "$value";
      CreateDataItem(member, static_cast<char*>(builder), parentId, accessLevel,
                     typeInfo ? typeInfo->getNodeId() : UaNodeId(), &valueNode, UaString(), false, false);
      if (typeInfo) typeInfo->Release();
      builder.PopSymbol();
    }
    IJqmSymbol* next = nullptr;
    hr = symbol->EnumItem(EID_NEXT_CHILD, &next, 0);
    member->Release();
    member = next;
  }
  if (member) member->Release();
  if (!valueNode) {
    NM_TRACE_ERROR("Failed to create the value element for item %s", static_cast<char*>(builder));
    return false;
  }
  if (addUaNode(valueNode).isNotGood()) {
    valueNode->releaseReference();
    return true;
  }
  if (auto* value = dynamic_cast<CKyUaMyDataItemType*>(valueNode)) {
    if (auto* cache = dynamic_cast<UaVariableCache*>(variable)) cache->setDataType(value->dataType());
    item->isStatusAndValueItem = true;
    item->valueItem = CKyUaPlcItemData::FromNode(value);
  }
  return true;
}

// ---- I/O importer -------------------------------------------------------------------------------

CKyUaPlcNm_JqmIoImporter::CKyUaPlcNm_JqmIoImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config)
    : CKyUaPlcNm_JqmPlcImporter(settings, config, true) {
  m_bApplyDeviceInfo = false;
  m_bWithStateObject = false;
}

UaStatus CKyUaPlcNm_JqmIoImporter::LoadJQM(const std::string& path) { return CKyUaPlcNm_JqmPlcImporter::LoadJQM(path); }

UaStatus CKyUaPlcNm_JqmIoImporter::beforeShutDown() { return CKyUaPlcNm_JqmPlcImporter::beforeShutDown(); }
