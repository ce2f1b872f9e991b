// The namespace of one C++ module instance from its WQJ module-instance
// file: the module object, a folder per data area and the data area's
// symbols as data variables addressed by their dotted symbol path.
#include "server/nodemanagers/wqj_importer_nm.h"

#include <chrono>
#include <cstring>

#include "jqm_nm_internal.h"
#include "nm_internal.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/ky_ua_cpp_module.h"
#include "server/platform/file_util.h"
#include "server/platform/mem_buffer.h"
#include "server/plc/jqm_symbol_helpers.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_type_manager.h"
#include "server/plc/rw_strategy_base.h"
#include "server/plc/types_from_jqm.h"

int CKyUaPlcNm_WqjCppImporter::nTotalWarningsIssued = 0;

namespace {

using nm_internal::AfterLast;
using nm_internal::BaseTypeNameOf;
using nm_internal::CommentOf;
using nm_internal::FirstChild;
using nm_internal::NameOf;
using nm_internal::PropertiesRef;
using nm_internal::TypeNameOf;

constexpr int kMaxWqjWarnings = 51;
constexpr unsigned int kWqjInvalidStateError = 0x80EB0010;
constexpr unsigned int kWqjLoadError = 0x80EB0012;

UaStatus Fail(const char* operation, OpcUa_StatusCode code, const char* codeName) {
  NM_TRACE_INOUT("<-- CKyUaPlcNm_WqjCppImporter::%s() [ret=%s]", operation, codeName);
  return code;
}

// Drops the references of one symbol when it leaves scope.
struct SymbolRef {
  IJqmSymbol* s;
  explicit SymbolRef(IJqmSymbol* symbol) : s(symbol) {}
  SymbolRef(const SymbolRef&) = delete;
  SymbolRef& operator=(const SymbolRef&) = delete;
  ~SymbolRef() {
    if (s) s->Release();
  }
};

}  // namespace

// ---- Life cycle ---------------------------------------------------------------------------------

CKyUaPlcNm_WqjCppImporter::CKyUaPlcNm_WqjCppImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config)
    : CKyUaPlcNm_Base(settings, config), m_pTypeManager(new CKyUaPlcTypeManager(this)) {}

CKyUaPlcNm_WqjCppImporter::~CKyUaPlcNm_WqjCppImporter() {
  if (m_pBrowser) m_pBrowser->Release();
  delete m_pTypeManager;
}

UaStatus CKyUaPlcNm_WqjCppImporter::LoadWQJ(const std::string& path) {
  NM_TRACE_INOUT("--> CKyUaPlcNm_WqjCppImporter::LoadWQJ()");
  UaLocalizedText empty(UaString("En"), UaString(""));
  if (path.empty()) {
    SetDeviceError(kWqjInvalidStateError, empty);
    return Fail("LoadWQJ", OpcUa_BadArgumentsMissing, "OpcUa_BadArgumentsMissing");
  }
  if (m_pBrowser) {
    SetDeviceError(kWqjInvalidStateError, empty);
    return Fail("LoadWQJ", OpcUa_BadUnexpectedError, "OpcUa_BadUnexpectedError");
  }
  m_pBrowser = NewJqmBrowser();
  if (!m_pBrowser) {
    SetDeviceError(kWqjInvalidStateError, empty);
    return Fail("LoadWQJ", OpcUa_BadOutOfMemory, "OpcUa_BadOutOfMemory");
  }
  std::string baseTypes = FindJqmFile("QvBaseTypes.jqm");
  if (baseTypes.empty()) {
    SetDeviceError(kWqjLoadError, UaLocalizedText(UaString("En"), UaString("Could not locate QvBaseTypes.jqm")));
    NM_TRACE_ERROR("Could not locate QvBaseTypes.jqm");
    return Fail("LoadWQJ", OpcUa_BadInternalError, "OpcUa_BadInternalError");
  }
  NM_TRACE_IFCALL("CALL ParseFile");
  QvAtlCom::HRESULT hr = m_pBrowser->ParseWqjFile(path.c_str(), baseTypes.c_str());
  NM_TRACE_IFCALL("DONE ParseFile with 0x%08x", static_cast<unsigned>(hr));
  if (hr < 0) {
    SetDeviceError(kWqjLoadError, UaLocalizedText(UaString("En"), UaString("Failed to import wqj file")));
    NM_TRACE_WARNING("Failed to import wqj file (0x%08x)", static_cast<unsigned>(hr));
    return Fail("LoadWQJ", OpcUa_BadInternalError, "OpcUa_BadInternalError");
  }
  nm_internal::AddOptionalTypeDeclarations(m_pBrowser);
  NM_TRACE_INOUT("<-- CKyUaPlcNm_WqjCppImporter::LoadWQJ() [ret=OpcUa_Good]");
  return OpcUa_Good;
}

UaStatus CKyUaPlcNm_WqjCppImporter::afterStartUp() {
  UaStatus status = m_pTypeManager->StartUp(UaString(GetSettings().name.c_str()), getServerManager());
  if (status.isNotGood()) return status;
  return CKyUaPlcNm_Base::afterStartUp();
}

UaStatus CKyUaPlcNm_WqjCppImporter::beforeShutDown() {
  m_pTypeManager->ShutDown();
  return CKyUaPlcNm_Base::beforeShutDown();
}

// ---- Namespace ----------------------------------------------------------------------------------

UaStatus CKyUaPlcNm_WqjCppImporter::createNS() {
  NM_TRACE_INOUT("--> CKyUaPlcNm_WqjCppImporter::createNS()");
  if (!m_pBrowser) {
    NM_TRACE_ERROR("Wqj browser not initialitzed");
    return Fail("loadSymbols", OpcUa_BadInternalError, "OpcUa_BadInternalError");
  }
  SymbolRef module(m_pBrowser->GetFirstModule());
  if (!module.s || module.s->GetType() != JQM_DEFTYPE_CPP_MODULE)
    return Fail("loadSymbols", OpcUa_BadInternalError, "OpcUa_BadInternalError");
  m_moduleName = NameOf(module.s, 261);

  CJqmSymNameBuilder builder;
  builder.PushText(m_moduleName.c_str());
  auto* object = new CKyUaCppObjectType(
      m_pKpwDevice, module.s, builder, UaNodeId(UaString(m_moduleName.c_str()), getNameSpaceIndex()),
      UaString(m_moduleName.c_str()), getNameSpaceIndex(), m_pTypeManager, this, getServerManager(), m_pNodeMutex);
  if (!m_pDeviceObject ||
      addNodeAndReference(m_pDeviceObject->nodeId(), object, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
    object->deleteAllChildren(this);
    object->releaseReference();
    return Fail("loadSymbols", OpcUa_BadInternalError, "OpcUa_BadInternalError");
  }

  int opcFlag = GetSettings().autoCfg == 4021 ? 3 : 1;
  IJqmSymbol* area = nullptr;
  QvAtlCom::HRESULT hr = module.s->EnumItem(EID_FIRST_CHILD, &area, 0);
  while (QvAtlCom::SUCCEEDED(hr) && area) {
    if (QvAtlCom::SUCCEEDED(builder.PushSymbol(area))) {
      UaFolder* folder = object->AddDataArea(UaString(NameOf(area, 1234).c_str()));
      RecurseSyms(area, builder, folder, opcFlag, 3);
      builder.PopSymbol();
    }
    IJqmSymbol* next = nullptr;
    hr = area->EnumItem(EID_NEXT_CHILD, &next, 0);
    area->Release();
    area = next;
  }
  if (area) area->Release();
  NM_TRACE_INOUT("<-- CKyUaPlcNm_WqjCppImporter::loadSymbols() [ret=0x%08x]", 0u);
  return OpcUa_Good;
}

bool CKyUaPlcNm_WqjCppImporter::GetUaAccessRights(IJqmSymbol* symbol, OpcUa_Byte& accessLevel) {
  if (!symbol) {
    NM_TRACE_ERROR("WqjCppImporter::GetUaAccessRights: pType = NULL");
    return false;
  }
  return nm_internal::ReadAccessLevel(symbol, accessLevel);
}

void CKyUaPlcNm_WqjCppImporter::RecurseSyms(IJqmSymbol* symbol, CJqmSymNameBuilder& builder, UaNode* parent,
                                            int opcFlag, OpcUa_Byte accessLevel) {
  if (!symbol) return;
  symbol->AddRef();
  SymbolRef walkedRef(symbol);
  const CKyUaPlcNmSettingsBase& settings = GetSettings();

  // A child that fails to load answers with an error and no symbol; the
  // enumeration goes on with the next one until there are no more.
  IJqmSymbol* child = nullptr;
  QvAtlCom::HRESULT hr = symbol->EnumItem(EID_FIRST_CHILD, &child, 0);
  auto skipFailed = [&] {
    for (int failures = 0; !child && hr != JQM_E_NO_MORE_ITEMS && failures < 100000; ++failures)
      hr = symbol->EnumItem(EID_NEXT_CHILD, &child, 0);
  };
  skipFailed();
  while (child) {
    SymbolRef childRef(child);
    uint32_t rawFlag = GetOpcFlagFromJqm(child);
    int flag = rawFlag == 0xFFFFFFFFu ? opcFlag : static_cast<int>(rawFlag);
    OpcUa_Byte access = accessLevel;
    GetUaAccessRights(child, access);

    bool skip = flag == 0 || (symbol->IsArray() && child->IsIecBaseType() && !settings.arraySubItemLegacySupport) ||
                child->IsPtr() || child->IsRef();
    if (!skip) {
      UaNode* childParent = nullptr;
      bool pushed = false;
      bool walk = true;
      IJqmSymbol* walked = child;
      walked->AddRef();
      switch (child->GetTypeSpec()) {
        case TYPESPEC_DATAAREA: {
          // A data area inside the walked symbol: its folder, named after it.
          pushed = QvAtlCom::SUCCEEDED(builder.PushSymbol(child));
          childParent = CreateOrFindFolder(parent, static_cast<char*>(builder), NameOf(child, 1234));
          break;
        }
        case TYPESPEC_MODULE:
          pushed = QvAtlCom::SUCCEEDED(builder.PushText(m_moduleName.c_str()));
          childParent = CreateOrFindFolder(parent, m_moduleName, m_moduleName);
          break;
        default: {
          pushed = QvAtlCom::SUCCEEDED(builder.PushSymbol(child));
          if (!pushed) break;
          CKyUaPlcDynamicType* typeInfo = nullptr;
          if (flag == 1) CreateTypeInfoForJqmSymbol(child, m_pTypeManager, getServerManager(), &typeInfo);
          UaNodeId typeId = typeInfo ? typeInfo->getNodeId() : UaNodeId();
          if (typeInfo) typeInfo->Release();
          while (walked && walked->GetTypeSpec() == TYPESPEC_ALIAS) {
            IJqmSymbol* target = FirstChild(walked);
            walked->Release();
            walked = target;
          }
          if (!walked) {
            walk = false;  // an alias of nothing: no node, and nothing below
          } else if (flag == 1 || flag == 2) {
            UaNode* node = nullptr;
            if (nm_internal::IsGoodOrUncertain(
                    InsertSymbol(walked, static_cast<char*>(builder), parent, access, typeId, &node).statusCode()))
              childParent = node;
            // A node without members stops here.
            if (flag == 2 && childParent) walk = false;
          }
          break;
        }
      }
      if (walk && walked && pushed) {
        auto start = std::chrono::steady_clock::now();
        RecurseSyms(walked, builder, childParent, flag, access);
        long seconds = nm_internal::Seconds(start);
        uint32_t threshold = settings.importPerformanceWarning;
        if (threshold != 0 && seconds > static_cast<long>(threshold) && nTotalWarningsIssued < kMaxWqjWarnings) {
          ++nTotalWarningsIssued;
          NM_TRACE_WARNING("Performance warning. Importing node '%s' took %i seconds", static_cast<char*>(builder),
                           static_cast<int>(seconds));
          if (nTotalWarningsIssued == kMaxWqjWarnings) NM_TRACE_WARNING("Silencing further performance warnings");
        }
      }
      if (walked) walked->Release();
      if (pushed) builder.PopSymbol();
    }

    child = nullptr;
    hr = symbol->EnumItem(EID_NEXT_CHILD, &child, 0);
    skipFailed();
  }
}

// ---- Nodes --------------------------------------------------------------------------------------

UaStatus CKyUaPlcNm_WqjCppImporter::InsertSymbol(IJqmSymbol* symbol, const std::string& fullName, UaNode* parent,
                                                 OpcUa_Byte accessLevel, const UaNodeId& dataTypeId,
                                                 UaNode** childParent) {
  NM_TRACE_INOUT("--> CKyUaPlcNm_WqjCppImporter::InsertSymbol (%s)", fullName.c_str());
  *childParent = nullptr;
  if (!symbol) return OpcUa_BadInvalidArgument;
  PropertiesRef properties(symbol);
  if (!properties.p) {
    NM_TRACE_ERROR("WqjCppImporter::InsertSymbol: Failed to get symbol properties!");
    NM_TRACE_INOUT("<-- CKyUaPlcNm_JqmPlcImporter::InsertSymbol (OpcUa_BadUnexpectedError)");
    return OpcUa_BadUnexpectedError;
  }
  if (!parent) parent = CreateFolderForItem(fullName);
  if (!parent) parent = m_pDeviceObject;
  if (!parent) return OpcUa_BadInternalError;

  // Data type.
  std::string typeName = TypeNameOf(symbol);
  KpwUaBaseType baseType = KPWUA_VOID;
  ParseKpwTypeString(typeName.c_str(), baseType);
  OpcUa_BuiltInType builtIn = KpwUaBaseTypeToUaBuiltInType(baseType);
  bool isArray = symbol->IsArray();
  SymbolRef element(isArray ? FirstChild(symbol) : nullptr);
  auto baseOf = [](IJqmSymbol* s) {
    KpwUaBaseType out = KPWUA_VOID;
    ParseKpwTypeString(BaseTypeNameOf(s).c_str(), out);
    return out;
  };
  UaNodeId dataType;
  bool isStructure = false;
  if (symbol->IsEnum() && !dataTypeId.isNull()) {
    dataType = dataTypeId;
    baseType = baseOf(symbol);
    builtIn = OpcUaType_Int32;
  } else if (isArray && element.s && element.s->IsEnum()) {
    CKyUaPlcDynamicType* elementType = nullptr;
    CreateTypeInfoForJqmSymbol(element.s, m_pTypeManager, getServerManager(), &elementType);
    if (elementType) {
      dataType = elementType->getNodeId();
      elementType->Release();
    }
    baseType = baseOf(element.s);
    builtIn = OpcUaType_Int32;
  } else if (symbol->IsIecBaseType()) {
    if (builtIn == OpcUaType_Null) {
      // A base type without a UA counterpart: its bytes as one value.
      builtIn = OpcUaType_ByteString;
      isArray = false;
    }
    dataType = UaNodeId(static_cast<OpcUa_UInt32>(builtIn), 0);
  } else {
    std::string structured = properties["OPC.UA.DA.StructuredType"];
    IJqmSymbol* source = isArray ? element.s : symbol;
    UaStructureDefinition definition;
    if (structured.empty() || std::atoi(structured.c_str()) != 1 || !source ||
        CreateStructuredTypeFromJqm(source, this, m_pTypeManager, getServerManager(), definition, false) < 0) {
      NM_TRACE_INOUT("<-- CKyUaPlcNm_WqjCppImporter::InsertSymbol (OpcUa_Bad)");
      return OpcUa_Bad;
    }
    dataType = definition.dataTypeId();
    isStructure = true;
    baseType = KPWUA_BIGTYPE;
    builtIn = OpcUaType_ExtensionObject;
  }
  int64_t bitSize = symbol->GetBitSize();
  uint64_t byteLength = bitSize > 7 ? static_cast<uint64_t>(bitSize / 8) : 1;

  // Node id and browse name.
  std::string parentIdText = parent->nodeId().toString().toUtf8();
  std::string browseName;
  std::string idText;
  std::string alias = properties["OPC.UA.DA.Alias"];
  if (!alias.empty()) {
    DeprecationWarning(1, fullName);
    browseName = alias;
    idText = parentIdText + "." + alias;
  } else {
    browseName = AfterLast(fullName, '.');
    std::size_t bracket = browseName.rfind('[');
    idText = bracket != std::string::npos ? parentIdText + browseName.substr(bracket) : parentIdText + "." + browseName;
  }
  UaNodeId nodeId(UaString(idText.c_str()), getNameSpaceIndex());

  auto* item = nm_internal::NewSymbolItemData(symbol, fullName, baseType, byteLength, dataType, isArray);
  item->encodingSpec.isStructure = isStructure;

  UaVariable* variable = nullptr;
  UaString name(browseName.c_str());
  std::string analog = properties["OPC.UA.DA.AnalogItemType"];
  if (!analog.empty() && analog[0] == '1') {
    UaVariant initial;
    if (builtIn != OpcUaType_Null && !isStructure) initial = nm_internal::ZeroValue(item->encodingSpec, byteLength);
    auto* a = new OpcUa::AnalogItemType(nodeId, name, getNameSpaceIndex(), initial, accessLevel, this, m_pNodeMutex);
    nm_internal::ApplyAnalogProperties(a, properties, item);
    variable = a;
  } else {
    variable = new CKyUaMyDataItemType(nodeId, name, getNameSpaceIndex(), UaVariant(), accessLevel, this, m_pNodeMutex);
  }
  auto* cache = static_cast<UaVariableCache*>(variable);
  nm_internal::InitPlcVariable(cache, dataType, item);
  std::string description = CommentOf(symbol, 260);
  if (description.empty()) description = properties["OPC.UA.DA.Description"];
  if (!description.empty()) cache->setDescription(UaLocalizedText(UaString(""), UaString(description.c_str())));

  UaStatus added = addNodeAndReference(parent->nodeId(), variable, UaNodeId(OpcUaId_Organizes, 0));
  if (added.isNotGood()) {
    variable->releaseReference();
  } else {
    *childParent = variable;
  }
  NM_TRACE_INOUT("<-- CKyUaPlcNm_WqjCppImporter::InsertSymbol");
  return added;
}

UaNode* CKyUaPlcNm_WqjCppImporter::CreateOrFindFolder(UaNode* parent, const std::string& nodeIdText,
                                                      const std::string& displayName) {
  UaNodeId id(UaString(nodeIdText.c_str()), getNameSpaceIndex());
  if (UaNode* existing = findNode(id)) return existing;
  std::string shown = !displayName.empty() && displayName[0] == '.' ? displayName.substr(1) : displayName;
  auto* folder = new UaFolder(UaString(shown.c_str()), id, getDefaultLocale(), nullptr);
  UaNode* under = parent ? parent : m_pDeviceObject;
  if (!under || addNodeAndReference(under->nodeId(), folder, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
    folder->releaseReference();
    return nullptr;
  }
  return folder;
}

UaNode* CKyUaPlcNm_WqjCppImporter::CreateFolderForItem(const std::string& path) {
  std::size_t at = path.find_last_of(".[");
  if (at == std::string::npos || at == 0) return m_pDeviceObject;
  std::string prefix = path.substr(0, at);
  UaNodeId id(UaString(prefix.c_str()), getNameSpaceIndex());
  if (UaNode* existing = findNode(id)) return existing;
  UaNode* parent = CreateFolderForItem(prefix);
  std::size_t nameAt = prefix.find_last_of(".[");
  std::string name = nameAt == std::string::npos ? prefix
                     : prefix[nameAt] == '.'     ? prefix.substr(nameAt + 1)
                                                 : prefix.substr(nameAt);
  auto* folder = new UaFolder(UaString(name.c_str()), id, getDefaultLocale(), nullptr);
  if (!parent || addNodeAndReference(parent->nodeId(), folder, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
    folder->releaseReference();
    return parent;
  }
  return folder;
}
