// The device namespace from a ZQX project information file or a boot
// project's I/O configuration.
#include "server/nodemanagers/zqx_importer_nm.h"

#include <cstring>

#include "nm_internal.h"
#include "opcua/companion/opcuaplc.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/platform/mem_buffer.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/rw_strategy_base.h"

namespace {

constexpr unsigned int kZqxLoadError = 0x80EB0012;

const std::string* PropertyOf(const _shared_ptr<ZqxSymbol>& symbol, const char* name) {
  const auto& properties = symbol->GetProperties();
  auto it = properties.find(name);
  return it == properties.end() || !it->second ? nullptr : &it->second->GetValue();
}

std::string AfterLastDot(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The built-in type of a type name (ByteString for names without one).
OpcUa_BuiltInType BuiltInOf(const std::string& typeName, KpwUaBaseType& baseType) {
  baseType = KPWUA_VOID;
  ParseKpwTypeString(typeName.c_str(), baseType);
  OpcUa_BuiltInType builtIn = KpwUaBaseTypeToUaBuiltInType(baseType);
  return builtIn == OpcUaType_Null ? OpcUaType_ByteString : builtIn;
}

}  // namespace

CKyUaPlcNm_ZqxImporter::CKyUaPlcNm_ZqxImporter(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config)
    : CKyUaPlcNm_Base(settings, config), m_pBrowser(new ZqxBrowser) {}

CKyUaPlcNm_ZqxImporter::~CKyUaPlcNm_ZqxImporter() { delete m_pBrowser; }

UaStatus CKyUaPlcNm_ZqxImporter::LoadZqx() {
  if (m_pBrowser->parseTypFile(GetSettings().autoCfgSymFile)) return OpcUa_Good;
  NM_TRACE_ERROR("Failed to import zqx file");
  SetDeviceError(kZqxLoadError, UaLocalizedText(UaString("En"), UaString("Could not load zqx file")));
  NM_TRACE_INOUT("<-- CKyUaPlcNm_ZqxImporter::loadSymbols() [ret=OpcUa_BadInternalError]");
  return OpcUa_BadInternalError;
}

UaStatus CKyUaPlcNm_ZqxImporter::LoadIOConfig(int port) {
  if (m_pBrowser->parseIOConfig(GetSettings().autoCfgSymFile)) {
    m_pBrowser->selectIOTask(port);
    return OpcUa_Good;
  }
  NM_TRACE_ERROR("ZqxImporter::LoadIOConfig: Failed to load xml file");
  SetDeviceError(kZqxLoadError, UaLocalizedText(UaString("En"), UaString("Could not load zqx file")));
  NM_TRACE_INOUT("<-- CKyUaPlcNm_ZqxImporter::loadSymbols() [ret=OpcUa_BadInternalError]");
  return OpcUa_BadInternalError;
}

UaStatus CKyUaPlcNm_ZqxImporter::createNS() {
  NM_TRACE_INOUT("--> CKyUaPlcNm_ZqxImporter::createNS()");
  if (!m_pBrowser->isLoaded()) {
    NM_TRACE_ERROR("CKyUaPlcNm_ZqxImporter::createNS(): zqx browser not loaded");
    return OpcUa_BadInvalidState;
  }
  for (unsigned i = 0;; ++i) {
    _shared_ptr<ZqxProgram> program = m_pBrowser->GetProgram(i);
    if (!program) break;
    if (!program->HasSubitems() || !m_pDeviceObject) continue;
    UaString name(program->GetName().c_str());
    auto* node =
        new OpcUaPlc::CtrlProgramType(UaNodeId(name, getNameSpaceIndex()), name, getNameSpaceIndex(), this, nullptr);
    if (m_pDeviceObject->addProgramInstance(node).isNotGood()) node->releaseReference();
  }
  unsigned long total = 0;
  for (unsigned i = 0;; ++i) {
    _shared_ptr<ZqxSymbol> symbol = m_pBrowser->GetSymbol(i);
    if (!symbol) break;
    CRefMap typeStack;
    total += Recurse(symbol, nullptr, typeStack, 0, 3);
  }
  NM_TRACE_INFO("CKyUaPlcNm_ZqxImporter::loadSymbols() Imported %i items", static_cast<int>(total));
  NM_TRACE_INOUT("<-- CKyUaPlcNm_ZqxImporter::loadSymbols() [ret=0x%08x]", 0u);
  return OpcUa_Good;
}

int CKyUaPlcNm_ZqxImporter::GetOpcFlag(_shared_ptr<ZqxSymbol> symbol) {
  if (!symbol) {
    NM_TRACE_ERROR("ZqxImporter::GetOpcFlag: pType = NULL");
    return 0;
  }
  const std::string* value = PropertyOf(symbol, "OPC");
  return value ? stringToInt32(*value) : 3;
}

unsigned long CKyUaPlcNm_ZqxImporter::Recurse(_shared_ptr<ZqxSymbol> symbol, UaReferenceLists* parent,
                                              CRefMap& typeStack, OpcFlag mode, unsigned char access) {
  if (!symbol) {
    NM_TRACE_ERROR("CKyUaPlcNm_ZqxImporter::Recurse() pSymbol = NULL");
    return 0;
  }
  if (!m_pBrowser->isLoaded()) {
    NM_TRACE_ERROR("CKyUaPlcNm_ZqxImporter::Recurse(): m_pParser not loaded");
    return 0;
  }
  const _shared_ptr<ZqxDatatype>& type = symbol->GetTypeInfo();
  if (symbol->IsPointer() || (type && type->IsPointer())) return 0;
  OpcFlag ownMode = 1;
  if (mode != 1 && GetSettings().autoCfg != 7) ownMode = static_cast<OpcFlag>(GetOpcFlag(symbol));
  if (ownMode == 0) return 0;
  mode = ownMode;
  bool isArray = type && type->IsArray();
  bool isFB = type && type->IsFB();
  if (typeStack.ContainsTYpe(symbol->GetTypeName())) mode = 2;
  typeStack.PushType(symbol->GetTypeName());
  struct Pop {
    CRefMap& stack;
    ~Pop() { stack.PopType(); }
  } pop{typeStack};
  if (const std::string* value = PropertyOf(symbol, "OPC_PROP[0005]"))
    access = static_cast<unsigned char>(stringToInt32(*value));

  unsigned long count = 0;
  UaReferenceLists* childParent = nullptr;
  if (isArray) {
    if (mode <= 2) {
      OpcUa::DataItemType* node = nullptr;
      UaStatus status = InsertSymbol(symbol, parent, access, &node);
      if (status.isBad() || !node) {
        NM_TRACE_ERROR("ZqxImporter::Recurse: InsertSymbol failed (ret=0x%08x, pArray=0x%08x)", status.statusCode(),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
        return 0;
      }
      childParent = node;
      count = 1;
    }
    if (mode != 2) {
      for (long i = 0;; ++i) {
        _shared_ptr<ZqxSymbol> element = m_pBrowser->GetChildInfo(symbol, i);
        if (!element) break;
        unsigned long n = Recurse(element, childParent, typeStack, mode, access);
        if (n == 0) break;
        count += n;
      }
    }
    return count;
  }
  if (mode <= 2) {
    if (isFB) {
      OpcUaPlc::CtrlFunctionBlockType* fb = nullptr;
      UaReferenceLists* fbParent = parent;
      UaStatus status = InsertFB(symbol, &fbParent, access, &fb);
      if (status.isBad() || !fb) {
        NM_TRACE_ERROR("ZqxImporter::Recurse: InsertFB failed (ret=0x%08x, pItem=0x%08x)", status.statusCode(),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(fb)));
        return 0;
      }
      childParent = fb;
    } else {
      OpcUa::DataItemType* node = nullptr;
      UaStatus status = InsertSymbol(symbol, parent, access, &node);
      if (status.isBad() || !node) {
        NM_TRACE_ERROR("ZqxImporter::Recurse: InsertSymbol failed (ret=0x%08x, pItem=0x%08x)", status.statusCode(),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
        return 0;
      }
      childParent = node;
    }
    if (mode == 2) return 1;
    count = 1;
  }
  for (long i = 0;; ++i) {
    _shared_ptr<ZqxSymbol> child = m_pBrowser->GetChildInfo(symbol, i);
    if (!child) break;
    count += Recurse(child, childParent, typeStack, mode, access);
  }
  return count;
}

UaStatus CKyUaPlcNm_ZqxImporter::InsertSymbol(_shared_ptr<ZqxSymbol> symbol, UaReferenceLists* parent,
                                              unsigned char access, OpcUa::DataItemType** node) {
  if (node) *node = nullptr;
  if (!symbol) return OpcUa_BadInvalidArgument;
  if (!parent) parent = CreateFolderForItem(symbol->GetName());
  if (!parent) parent = m_pDeviceObject;
  if (!parent) return OpcUa_BadInvalidState;
  const _shared_ptr<ZqxDatatype>& type = symbol->GetTypeInfo();
  bool isArray = type && type->IsArray();
  bool isEnum = type && type->IsEnum();
  KpwUaBaseType baseType = KPWUA_VOID;
  OpcUa_BuiltInType builtIn;
  uint64_t byteSize;
  if (isEnum) {
    baseType = KPWUA_INT16;
    builtIn = OpcUaType_Int16;
    byteSize = 2;
  } else {
    ParseKpwTypeString(symbol->GetTypeName().c_str(), baseType);
    builtIn = KpwUaBaseTypeToUaBuiltInType(baseType);
    if (builtIn == OpcUaType_Null) {
      builtIn = OpcUaType_ByteString;
      isArray = false;
    }
    int32_t bits = symbol->GetBitSize();
    if (bits <= 0) {
      NM_TRACE_ERROR("ZqxImporter::InsertSymbol: Ignoring NULLSIZE items!");
      NM_TRACE_INOUT("<-- CKyUaPlcNm_ZqxImporter::InsertSymbol (OpcUa_BadInternalError)");
      return OpcUa_BadInternalError;
    }
    byteSize = bits > 7 ? static_cast<uint64_t>(bits / 8) : 1;
  }
  std::string shortName = AfterLastDot(symbol->GetName());

  auto* item = new CKyUaPlcItemData;
  KpwEncodingSpec& spec = item->encodingSpec;
  // Types without an OPC UA type are the raw bytes of the symbol.
  spec.baseType = builtIn == OpcUaType_ByteString && baseType == KPWUA_VOID ? KPWUA_UINT8 : baseType;
  spec.byteSize = byteSize;
  spec.dataTypeId = UaNodeId(builtIn, 0);
  spec.valueRank = -1;
  bool raw = spec.baseType == KPWUA_UINT8 && builtIn == OpcUaType_ByteString;
  if (isArray && type->GetArrayInfo() && type->GetArrayInfo()->GetDimensionCount() > 0) {
    const auto& dims = type->GetArrayInfo()->GetDimensions();
    spec.valueRank = static_cast<int32_t>(dims.size());
    spec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
    for (std::size_t d = 0; d < dims.size(); ++d)
      spec.arrayDimensions[static_cast<OpcUa_UInt32>(d)] = static_cast<OpcUa_UInt32>(dims[d].elementCount);
  }
  if (raw) {
    spec.valueRank = 1;
    spec.arrayDimensions.create(1);
    spec.arrayDimensions[0] = static_cast<OpcUa_UInt32>(byteSize);
    builtIn = OpcUaType_Byte;
    spec.dataTypeId = UaNodeId(OpcUaType_Byte, 0);
  }
  item->indexGroup = static_cast<uint32_t>(symbol->GetIndexGroup());
  item->indexOffset = static_cast<uint32_t>(symbol->GetIndexOffset());
  item->symbolName = symbol->GetName();

  UaVariant initial;
  {
    RAII::CMemBuffer zeros(static_cast<unsigned long>(byteSize));
    if (zeros.data()) {
      std::memset(zeros.data(), 0, byteSize);
      KpwRaw_Decode::DecodeRaw(spec, zeros, initial);
    }
  }
  UaNodeId parentId = parent->getUaNode() ? parent->getUaNode()->nodeId() : UaNodeId();
  std::string prefix;
  if (parentId.namespaceIndex() >= 2 && parentId.identifierType() == OpcUa_IdentifierType_String)
    prefix = parentId.toString().toUtf8();
  std::string id, name = shortName;
  if (const std::string* alias = PropertyOf(symbol, "OPC_UA_PROP[5100]")) {
    name = *alias;
    id = prefix + "." + *alias;
  } else if (symbol->IsArraySubItem() && shortName.find('[') != std::string::npos) {
    id = prefix + shortName.substr(shortName.find('['));
  } else {
    id = prefix + "." + shortName;
  }
  nm_internal::ApplyForceCase(id, GetSettings().forceCase);
  nm_internal::ApplyForceCase(name, GetSettings().forceCase);

  auto* variable = new OpcUa::DataItemType(UaNodeId(UaString(id.c_str()), getNameSpaceIndex()), UaString(name.c_str()),
                                           getNameSpaceIndex(), initial, access, this, m_pNodeMutex);
  UaDataValue waiting;
  waiting.setStatusCode(OpcUa_BadWaitingForInitialData);
  variable->setValue(nullptr, waiting, OpcUa_False);
  variable->setDataType(UaNodeId(builtIn, 0));
  variable->setArrayDimensions(spec.arrayDimensions);
  variable->setValueRank(spec.valueRank);
  variable->setUserData(item);
  variable->setValueHandling(UaVariable_Value_CacheIsSource | UaVariable_Value_CacheIsUpdatedOnRequest);
  variable->setDescription(UaLocalizedText(UaString(""), UaString(symbol->GetComment().c_str())));
  UaStatus status = addNodeAndReference(parent, variable, UaNodeId(OpcUaId_HasComponent, 0));
  if (status.isNotGood()) {
    variable->releaseReference();
    return status;
  }
  if (node) *node = variable;
  return status;
}

UaStatus CKyUaPlcNm_ZqxImporter::InsertFB(_shared_ptr<ZqxSymbol> symbol, UaReferenceLists** parent, unsigned char,
                                          OpcUaPlc::CtrlFunctionBlockType** node) {
  if (node) *node = nullptr;
  if (!symbol || !parent) return OpcUa_BadInvalidArgument;
  if (!*parent) *parent = CreateFolderForItem(symbol->GetName());
  UaNodeId typeId(UaString(symbol->GetTypeName().c_str()), getNameSpaceIndex());
  if (!findNode(typeId)) {
    OpcUa_UInt16 plcOpen = CKyUaPlcOpen::GetTypeNamespaceIdx();
    auto* type = new UaObjectTypeSimple(UaString(symbol->GetTypeName().c_str()), typeId, UaString(""), OpcUa_False);
    if (addNodeAndReference(UaNodeId(OpcUaPlc::CtrlFunctionBlockTypeId, plcOpen), type, UaNodeId(OpcUaId_HasSubtype, 0))
            .isNotGood()) {
      type->releaseReference();
    } else {
      addUaReference(UaNodeId(OpcUaPlc::CtrlTypesFolderId, plcOpen), typeId, UaNodeId(OpcUaId_Organizes, 0));
      for (long i = 0;; ++i) {
        _shared_ptr<ZqxSymbol> child = m_pBrowser->GetChildInfo(symbol, i);
        if (!child) break;
        if (child->GetTypeInfo() && child->GetTypeInfo()->IsFB()) continue;
        InsertSymbolOnType(child, 0, type);
      }
    }
  }
  std::string id = symbol->GetName();
  std::string name = AfterLastDot(id);
  nm_internal::ApplyForceCase(id, GetSettings().forceCase);
  nm_internal::ApplyForceCase(name, GetSettings().forceCase);
  auto* fb = new OpcUaPlc::CtrlFunctionBlockType(UaNodeId(UaString(id.c_str()), getNameSpaceIndex()),
                                                 UaString(name.c_str()), getNameSpaceIndex(), this, nullptr);
  fb->setTypeDefinition(typeId);
  UaStatus status =
      *parent ? addNodeAndReference(*parent, fb, UaNodeId(OpcUaId_HasComponent, 0))
              : (m_pDeviceObject ? addNodeAndReference(m_pDeviceObject->nodeId(), fb, UaNodeId(OpcUaId_HasComponent, 0))
                                 : UaStatus(OpcUa_BadInvalidState));
  if (status.isNotGood()) {
    fb->releaseReference();
    return status;
  }
  if (node) *node = fb;
  return status;
}

UaStatus CKyUaPlcNm_ZqxImporter::InsertSymbolOnType(_shared_ptr<ZqxSymbol> member, unsigned char,
                                                    UaReferenceLists* type) {
  if (!type || !type->getUaNode()) return OpcUa_BadInternalError;
  if (!member || !member->GetTypeInfo()) return OpcUa_BadUnexpectedError;
  KpwUaBaseType baseType;
  OpcUa_BuiltInType builtIn = BuiltInOf(member->GetTypeName(), baseType);
  UaVariant value;
  (void)builtIn;
  std::string id = std::string(type->getUaNode()->nodeId().toString().toUtf8()) + "." + member->GetName();
  auto* declaration =
      new UaDataVariableCache(UaString(member->GetName().c_str()), UaNodeId(UaString(id.c_str()), getNameSpaceIndex()),
                              value, OpcUa_AccessLevels_CurrentReadOrWrite, getDefaultLocale(), m_pNodeMutex);
  declaration->setDataType(UaNodeId(builtIn, 0));
  UaStatus status = addNodeAndReference(type, declaration, UaNodeId(OpcUaId_HasComponent, 0));
  if (status.isNotGood()) declaration->releaseReference();
  return status;
}

UaReferenceLists* CKyUaPlcNm_ZqxImporter::CreateOrFindFolder(UaReferenceLists* parent, std::string id,
                                                             std::string name) {
  if (UaNode* existing = findNode(UaNodeId(UaString(id.c_str()), getNameSpaceIndex()))) return existing;
  nm_internal::ApplyForceCase(id, GetSettings().forceCase);
  nm_internal::ApplyForceCase(name, GetSettings().forceCase);
  UaNodeId nodeId(UaString(id.c_str()), getNameSpaceIndex());
  if (UaNode* existing = findNode(nodeId)) return existing;
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  auto* folder = new UaFolder(UaString(name.c_str()), nodeId, getDefaultLocale(), nullptr);
  UaReferenceLists* under = parent ? parent : m_pDeviceObject;
  if (!under || addNodeAndReference(under, folder, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
    folder->releaseReference();
    return under;
  }
  return folder;
}

UaReferenceLists* CKyUaPlcNm_ZqxImporter::CreateFolderForItem(std::string symbolName) {
  nm_internal::ApplyForceCase(symbolName, GetSettings().forceCase);
  if (symbolName.size() < 2) return nullptr;
  std::string path;
  UaReferenceLists* current = nullptr;
  std::size_t scan = 0;
  for (;;) {
    std::size_t at = symbolName.find_first_of(".[", scan);
    if (at == 0) at = symbolName.find_first_of(".[", 1);
    if (at == std::string::npos) return current;
    std::string segment = symbolName.substr(scan, at - scan);
    path = path.empty() ? segment : path + "." + segment;
    current = CreateOrFindFolder(current, path, segment);
    if (symbolName[at] == '[') {
      std::size_t dot = symbolName.find('.', at);
      if (dot == std::string::npos) return current;
      path += symbolName.substr(at, dot - at);
      current = CreateOrFindFolder(current, path, symbolName.substr(scan, dot - scan));
      scan = dot + 1;
    } else {
      scan = at + 1;
    }
  }
}
