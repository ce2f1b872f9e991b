// The device namespace built from the runtime's symbol upload.
#include "server/nodemanagers/kpw_sym_upload_nm.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "nm_internal.h"
#include "opcua/stack/opcua_identifiers.h"
#include "server/nodemanagers/sym_upload_method_holder.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/mem_buffer.h"
#include "server/plc/jqm_symbol_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_methods.h"
#include "server/plc/rw_strategy_base.h"
#include "server/plc/struct_dictionary.h"

int CKyUaPlcNm_KpwSymUpload::nTotalWarningsIssued = 0;

namespace {

constexpr int32_t kUploadInfoGroup = 0xF00F;
constexpr int32_t kSymbolUploadGroup = 0xF00B;
constexpr int32_t kDatatypeUploadGroup = 0xF00E;
constexpr int kMaxUploadWarnings = 51;

UaStatus KpwStatus(int32_t result) { return result == 0 ? UaStatus(OpcUa_Good) : kpwErrorToUaStatusCode(result); }

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

long UploadSeconds(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count());
}

const std::string* NonEmpty(const CKpwSymbolInfo& symbol, const char* attribute) {
  const std::string* value = symbol.Attribute(attribute);
  return value && !value->empty() ? value : nullptr;
}

}  // namespace

CKyUaPlcNm_KpwSymUpload::CKyUaPlcNm_KpwSymUpload(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfigBase* config)
    : CKyUaPlcNm_Base(settings, config), m_bImportOnlyMarked(settings.autoCfg == 6) {}

UaStatus CKyUaPlcNm_KpwSymUpload::createNS() {
  NM_TRACE_INOUT("--> CKyUaPlcNm_KpwSymUpload::createNS");
  auto start = std::chrono::steady_clock::now();
  uint8_t info[24] = {};
  int32_t bytesRead = 0;
  UaStatus status = KpwStatus(m_pKpwDevice->ReadEx(kUploadInfoGroup, 0, sizeof info, info, &bytesRead));
  if (status.isNotGood()) {
    NM_TRACE_ERROR("CKyUaPlcNm_KpwSymUpload:: KPWIGRP_SYM_UPLOADINFO2 failed with 0x%08x", status.statusCode());
    return status;
  }
  uint32_t symbolLength = LoadU32(info + 4);
  uint32_t datatypeLength = LoadU32(info + 12);
  if (symbolLength == 0 || bytesRead < static_cast<int32_t>(sizeof info)) {
    NM_TRACE_ERROR("CKyUaPlcNm_KpwSymUpload:: CRITICAL : unexpected data from KPWIGRP_SYM_UPLOADINFO2");
    NM_TRACE_INOUT("<-- CKyUaPlcNm_KpwSymUpload::createNS [ret=OpcUa_BadInternalError]");
    return OpcUa_BadInternalError;
  }
  std::vector<uint8_t> symbols(symbolLength);
  status = KpwStatus(
      m_pKpwDevice->ReadEx(kSymbolUploadGroup, 0, static_cast<int32_t>(symbolLength), symbols.data(), &bytesRead));
  if (status.isNotGood()) {
    NM_TRACE_ERROR("CKyUaPlcNm_KpwSymUpload:: KPWIGRP_SYM_UPLOAD failed with 0x%08x)", status.statusCode());
    return status;
  }
  // Only what was delivered is parsed.
  symbols.resize(std::min<std::size_t>(symbols.size(), static_cast<std::size_t>(std::max(bytesRead, 0))));
  std::vector<uint8_t> datatypes(datatypeLength);
  if (datatypeLength) {
    status = KpwStatus(m_pKpwDevice->ReadEx(kDatatypeUploadGroup, 0, static_cast<int32_t>(datatypeLength),
                                            datatypes.data(), &bytesRead));
    if (status.isNotGood()) {
      NM_TRACE_ERROR("CKyUaPlcNm_KpwSymUpload:: KPWIGRP_SYM_DT_UPLOAD failed with 0x%08x)", status.statusCode());
      return status;
    }
    datatypes.resize(std::min<std::size_t>(datatypes.size(), static_cast<std::size_t>(std::max(bytesRead, 0))));
  }

  {
    CKpwParseSymbols parser(symbols.data(), static_cast<uint32_t>(symbols.size()), datatypes.data(),
                            static_cast<uint32_t>(datatypes.size()));
    m_pParser = &parser;
    OpcFlag rootFlag = m_bImportOnlyMarked ? 3 : 1;
    for (uint32_t i = 0; i < parser.SymbolCount(); ++i) {
      CKpwSymbolInfo symbol;
      if (!parser.Symbol(i, symbol)) continue;
      std::size_t dot = symbol.name.rfind('.');
      std::string path = dot == std::string::npos ? std::string() : symbol.name.substr(0, dot);
      CRefMap guard;
      unsigned long count = 0;
      RecurseSymbols(&parser, &symbol, guard, nullptr, path, count, rootFlag);
    }
    m_pParser = nullptr;
  }
  NM_TRACE_INFO("CKyUaPlcNm_KpwSymUpload createNS took %i secs", static_cast<int>(UploadSeconds(start)));
  return status;
}

namespace {

// The structured data type of a structure or function-block symbol of the
// upload, made from the members its type entry lists (base types, arrays of
// base types, nested structures, arrays of structures), so that the symbol's
// value reads as an ExtensionObject of that type. False when a member cannot
// be described (pointers and references, whose targets do not lie in the
// structure's memory, arrays of several dimensions, other kinds): the symbol
// then stays a variable of data type Structure.
bool UploadStructureType(CKpwParseSymbols* parser, CKpwSymbolInfo& symbol, NodeManagerBase* nodeManager, int depth,
                         UaNodeId& typeId);

// The element of an array of structures as a structure of its own (at offset
// 0, of the element type's size) and the array's element count; false when
// the element type is missing from the upload or is no structure.
bool ArrayElementStructure(const CKpwSymbolInfo& array, CKpwSymbolInfo& element, uint32_t& count) {
  const KpwDatatypeEntry* type = array.pElementTypeEntry;
  if (!array.isArray || !type || type->size == 0 || type->dataType != KPWUA_BIGTYPE) return false;
  const std::size_t of = array.typeName.find("] OF");
  if (of == std::string::npos) return false;
  element = CKpwSymbolInfo();
  element.indexGroup = array.indexGroup;
  element.size = type->size;
  element.dataType = type->dataType;
  element.flags = type->flags;
  element.typeName = array.typeName.substr(of + 5);
  element.pTypeEntry = type;
  count = array.size / type->size;
  return count != 0;
}

bool UploadStructureType(CKpwParseSymbols* parser, CKpwSymbolInfo& symbol, NodeManagerBase* nodeManager, int depth,
                         UaNodeId& typeId) {
  if (!parser || depth > 16 || symbol.dataType != KPWUA_BIGTYPE || symbol.isArray || symbol.typeName.empty())
    return false;
  // A function block without data members (only methods) is an empty structure.
  const uint32_t n = parser->SubSymbolCount(symbol.typeName);
  if (n == 0xFFFFFFFFu) return false;
  CKyUaStructuredTypeCreateInformation info;
  info.name = UaString(symbol.typeName.c_str());
  info.dataTypeId = UaNodeId(UaString("<StructuredDataType>:") + info.name, nodeManager->getNameSpaceIndex());
  if (UaNode* existing = nodeManager->getNode(info.dataTypeId)) {
    existing->releaseReference();
    typeId = info.dataTypeId;
    return !nodeManager->structureDefinition(typeId).isNull();
  }
  info.byteOffset = symbol.indexOffset;
  info.byteSize = symbol.size;
  for (uint32_t j = 0; j < n; ++j) {
    CKpwSymbolInfo child;
    if (!parser->SubSymbolInfo(symbol, j, child)) return false;
    if (child.isReference || child.typeName.compare(0, 10, "POINTER TO") == 0) return false;
    auto* field = new CKyUaStructuredTypeCreateInformation::_StructuredTypeField;
    info.fields.push_back(field);  // owned by the build record
    field->name = UaString(child.name.c_str());
    field->byteOffset = child.indexOffset;
    field->byteSize = static_cast<int32_t>(child.size);
    const auto baseType = static_cast<KpwUaBaseType>(child.dataType);
    if (baseType == KPWUA_BIGTYPE) {
      UaNodeId nested;
      if (child.isArray) {
        // An array of structures: an array of the element structure's values.
        CKpwSymbolInfo element;
        uint32_t count = 0;
        if ((child.pTypeEntry && child.pTypeEntry->arrayDim != 1) || !ArrayElementStructure(child, element, count) ||
            !UploadStructureType(parser, element, nodeManager, depth + 1, nested))
          return false;
        field->isArray = 1;
        field->valueRank = 1;
        field->elementCount = static_cast<int32_t>(count);
        field->arrayDimensions.create(1);
        field->arrayDimensions[0] = count;
      } else if (!UploadStructureType(parser, child, nodeManager, depth + 1, nested)) {
        return false;
      }
      field->isStructure = 1;
      field->dataTypeId = nested;
      field->baseType = KPWUA_BIGTYPE;
      continue;
    }
    const uint32_t uaType = KpwUaBaseTypeToUaBaseTypeId(baseType);
    if (KpwUaBaseTypeToUaBuiltInType(baseType) == OpcUaType_Null || uaType == 0) return false;
    field->isBaseType = 1;
    field->baseType = static_cast<int32_t>(baseType);
    field->dataTypeId = UaNodeId(uaType, 0);
    if (child.isArray) {
      const uint32_t elementSize = child.pElementTypeEntry ? child.pElementTypeEntry->size : 0;
      if (elementSize == 0 || (child.pTypeEntry && child.pTypeEntry->arrayDim != 1)) return false;
      field->isArray = 1;
      field->valueRank = 1;
      field->elementCount = static_cast<int32_t>(child.size / elementSize);
      field->arrayDimensions.create(1);
      field->arrayDimensions[0] = child.size / elementSize;
    }
  }
  UaStructureDefinition definition;
  if (CreateStructuredType(&info, nodeManager, nullptr, nullptr, definition) != 0) return false;
  typeId = info.dataTypeId;
  return true;
}

}  // namespace

UaStatus CKyUaPlcNm_KpwSymUpload::RecurseSymbols(CKpwParseSymbols* parser, CKpwSymbolInfo* symbol, CRefMap& guard,
                                                 UaNode* parent, std::string path, unsigned long& count, OpcFlag flag) {
  count = 0;
  const CKyUaPlcNmSettingsBase& settings = GetSettings();
  nm_internal::ApplyForceCase(symbol->name, settings.forceCase);
  nm_internal::ApplyForceCase(symbol->fullName, settings.forceCase);
  nm_internal::ApplyForceCase(path, settings.forceCase);

  if (symbol->typeName.compare(0, 10, "POINTER TO") == 0) return OpcUa_Good;
  if (symbol->isReference && guard.ContainsTYpe(symbol->typeName)) {
    NM_TRACE_INFO("Symbol %s contains cyclic ref. Skipping import.", symbol->name.c_str());
    return OpcUa_Good;
  }
  guard.PushType(symbol->typeName);
  struct Pop {
    CRefMap& guard;
    ~Pop() { guard.PopType(); }
  } pop{guard};

  if (const std::string* own = NonEmpty(*symbol, "OPC.UA.DA")) flag = static_cast<OpcFlag>(stringToInt32(*own));

  OpcUa::DataItemType* item = nullptr;
  UaNode* itemParent = parent;
  if (flag == 1 || flag == 2) {
    if (!itemParent) itemParent = CreateFolderStructure(nullptr, path);
    UaStatus created = CreateDataItem(symbol, itemParent, &item);
    if (created.isGood()) ++count;
    if (item) {
      if (addNodeAndReference(itemParent->nodeId(), item, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
        item->releaseReference();
        item = nullptr;
      }
    }
  }

  if (!symbol->methods.empty()) {
    UaNode* holderParent = item ? static_cast<UaNode*>(item) : CreateFolderStructure(nullptr, symbol->fullName);
    UaNodeId holderId(UaString("%1.%2").arg(holderParent->nodeId().toString()).arg(UaString("Methods")),
                      getNameSpaceIndex());
    auto* holder = new CKyUaSymUploadMethodHolderObjectType(UaString("Methods"), holderId, this, m_pKpwDevice, this);
    UaStatus added = addNodeAndReference(holderParent->nodeId(), holder, UaNodeId(OpcUaId_Organizes, 0));
    if (added.isNotGood()) {
      holder->releaseReference();
      return added;
    }
    for (CKpwSymbolMethod& method : symbol->methods) {
      nm_internal::ApplyForceCase(method.name, settings.forceCase);
      UaMethodGeneric* node = nullptr;
      MethContext* context = nullptr;
      if (ParseSymMethod(method, symbol->fullName, nullptr, this, getServerManager(), &node, &context) == 0 && node &&
          context) {
        holder->AddMethod(node, context);
        ++count;
      } else {
        if (node) node->releaseReference();
        if (context) context->Release();
      }
    }
  }

  if (item) {
    if (!path.empty()) path += ".";
    path += item->displayName(nullptr).toString().toUtf8();
  } else {
    path = symbol->fullName;
  }

  auto childrenStart = std::chrono::steady_clock::now();
  bool skipChildren = symbol->isArray && !settings.arraySubItemLegacySupport &&
                      KpwUaBaseTypeToUaBuiltInType(static_cast<KpwUaBaseType>(symbol->dataType)) != 0 &&
                      symbol->dataType != KPWUA_BIGTYPE;
  if (!skipChildren) {
    uint32_t n = parser->SubSymbolCount(symbol->typeName);
    if (n != 0 && n != 0xFFFFFFFFu && flag != 0 && flag != 2) {
      for (uint32_t j = 0; j < n; ++j) {
        CKpwSymbolInfo child;
        if (!parser->SubSymbolInfo(*symbol, j, child)) continue;
        unsigned long childCount = 0;
        RecurseSymbols(parser, &child, guard, item, path, childCount, flag);
        count += childCount;
        if (symbol->isArray && childCount == 0) {
          NM_TRACE_INFO("ARRAY branch %s yielded no ua nodes. Skipping further branches of this array",
                        symbol->name.c_str());
          break;
        }
      }
    }
  }

  if (settings.importPerformanceWarning > 0) {
    long seconds = UploadSeconds(childrenStart);
    if (seconds > static_cast<long>(settings.importPerformanceWarning / 1000) &&
        nTotalWarningsIssued < kMaxUploadWarnings) {
      ++nTotalWarningsIssued;
      NM_TRACE_WARNING("Performance warning. Importing children of '%s' took %i seconds (creating %i nodes)",
                       symbol->name.c_str(), static_cast<int>(seconds), static_cast<int>(count));
      NM_TRACE_WARNING("Datatype of node is %s", symbol->typeName.c_str());
      if (nTotalWarningsIssued == kMaxUploadWarnings) NM_TRACE_WARNING("Silencing further performance warnings");
    }
  }
  return OpcUa_Good;
}

UaNode* CKyUaPlcNm_KpwSymUpload::CreateFolderStructure(UaNode* parent, const std::string& path) {
  if (path.empty()) return parent ? parent : m_pDeviceObject;
  std::size_t dot = path.find('.');
  std::string head = dot == std::string::npos ? path : path.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  // Every folder carries its full dotted path as node id, so folders of
  // different branches never share one.
  std::string idText = parent ? std::string(parent->nodeId().toString().toUtf8()) : std::string();
  if (!idText.empty()) idText += ".";
  idText += head;
  UaNodeId id(UaString(idText.c_str()), getNameSpaceIndex());
  UaNode* folder = findNode(id);
  if (!folder) {
    auto* created = new UaFolder(UaString(head.c_str()), id, getDefaultLocale(), nullptr);
    UaNode* under = parent ? parent : m_pDeviceObject;
    if (!under || addNodeAndReference(under->nodeId(), created, UaNodeId(OpcUaId_Organizes, 0)).isNotGood()) {
      created->releaseReference();
      return under;
    }
    folder = created;
  }
  return rest.empty() ? folder : CreateFolderStructure(folder, rest);
}

UaStatus CKyUaPlcNm_KpwSymUpload::CreateDataItem(CKpwSymbolInfo* symbol, UaNode* parent, OpcUa::DataItemType** item) {
  if (!symbol || !item) return OpcUa_Bad;
  *item = nullptr;
  std::size_t dot = symbol->name.rfind('.');
  std::string browseName = dot == std::string::npos ? symbol->name : symbol->name.substr(dot + 1);
  if (const std::string* alias = NonEmpty(*symbol, "OPC.UA.DA.Alias")) {
    DeprecationWarning(1, browseName);
    browseName = *alias;
  }
  std::string parentText = parent ? std::string(parent->nodeId().toString().toUtf8()) : std::string();
  UaNodeId nodeId(UaString("%1.%2").arg(UaString(parentText.c_str())).arg(UaString(browseName.c_str())),
                  getNameSpaceIndex());

  auto baseType = static_cast<KpwUaBaseType>(symbol->dataType);
  OpcUa_BuiltInType builtIn = KpwUaBaseTypeToUaBuiltInType(baseType);
  if (builtIn == OpcUaType_Null) return OpcUa_Bad;

  auto* itemData = new CKyUaPlcItemData;
  itemData->indexGroup = 0xFFFFFFFFu;
  itemData->indexOffset = 0xFFFFFFFFu;
  itemData->symbolName = symbol->fullName;
  KpwEncodingSpec& spec = itemData->encodingSpec;
  spec.baseType = baseType;
  spec.byteSize = symbol->size;
  spec.dataTypeId = UaNodeId(builtIn, 0);
  spec.valueRank = -1;

  if (symbol->isArray) {
    std::vector<KpwDatatypeArrayInfo> dims;
    if (m_pParser && symbol->pTypeEntry) dims = m_pParser->TypeEntryArrayInfo(symbol->pTypeEntry);
    bool oneDimension = symbol->pTypeEntry ? symbol->pTypeEntry->arrayDim == 1 : true;
    if (oneDimension) {
      // The element count from the sizes; an element type that cannot be
      // sized leaves the symbol out.
      uint32_t elementSize = symbol->pElementTypeEntry ? symbol->pElementTypeEntry->size : 0;
      if (elementSize == 0) {
        delete itemData;
        return OpcUa_Bad;
      }
      spec.valueRank = 1;
      spec.arrayDimensions.create(1);
      spec.arrayDimensions[0] = symbol->size / elementSize;
    } else if (dims.size() >= 2) {
      spec.valueRank = static_cast<int32_t>(dims.size());
      spec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
      for (std::size_t d = 0; d < dims.size(); ++d)
        spec.arrayDimensions[static_cast<OpcUa_UInt32>(d)] = dims[d].elements;
    }
    if (spec.valueRank >= 1) {
      itemData->arrayLowerBounds.create(
          static_cast<OpcUa_UInt32>(dims.size() == spec.arrayDimensions.length() ? dims.size() : 0));
      for (OpcUa_UInt32 d = 0; d < itemData->arrayLowerBounds.length(); ++d)
        itemData->arrayLowerBounds[d] = dims[d].lBound;
    }
  }
  if (const std::string* encoding = symbol->Attribute("QvEncoding"))
    if (*encoding == "UTF-8") spec.baseType = KPWUA_UTF8STRING;
  // A structure or function block reads as a structure of its PLC type, an
  // array of them as an array of such structures.
  UaNodeId structureType;
  if (baseType == KPWUA_BIGTYPE) {
    CKpwSymbolInfo element;
    uint32_t count = 0;
    const bool described = symbol->isArray ? ArrayElementStructure(*symbol, element, count) &&
                                                 UploadStructureType(m_pParser, element, this, 0, structureType)
                                           : UploadStructureType(m_pParser, *symbol, this, 0, structureType);
    if (described) {
      spec.isStructure = true;
      spec.dataTypeId = structureType;
    }
  }

  UaVariant initial;
  {
    RAII::CMemBuffer zeros(static_cast<unsigned long>(symbol->size));
    if (symbol->size && !zeros.data()) {
      delete itemData;
      return OpcUa_BadOutOfMemory;
    }
    if (symbol->size) std::memset(zeros.data(), 0, symbol->size);
    KpwRaw_Decode::DecodeRaw(spec, zeros, initial);
  }
  OpcUa_Byte accessLevel = OpcUa_AccessLevels_CurrentReadOrWrite;
  if (const std::string* access = NonEmpty(*symbol, "OPC.UA.DA.Access"))
    accessLevel = static_cast<OpcUa_Byte>(stringToInt32(*access));

  auto* variable = new CKyUaMyDataItemType(nodeId, UaString(browseName.c_str()), getNameSpaceIndex(), initial,
                                           accessLevel, this, m_pNodeMutex);
  if (const std::string* description = NonEmpty(*symbol, "OPC.UA.DA.Description"))
    variable->setDescription(UaLocalizedText(UaString(""), UaString(description->c_str())));
  UaDataValue waiting;
  waiting.setStatusCode(OpcUa_BadWaitingForInitialData);
  variable->setValue(nullptr, waiting, OpcUa_False);
  variable->setDataType(spec.isStructure ? spec.dataTypeId : UaNodeId(builtIn, 0));
  variable->setArrayDimensions(spec.arrayDimensions);
  variable->setValueRank(spec.valueRank);
  variable->setUserData(itemData);
  variable->setValueHandling(UaVariable_Value_CacheIsSource | UaVariable_Value_CacheIsUpdatedOnRequest);
  if (spec.valueRank >= 1) spec.arrayLength();

  if (!symbol->isArray && (baseType == KPWUA_STRING || baseType == KPWUA_WSTRING)) {
    OpcUa_UInt32 length = symbol->size ? symbol->size - 1 : 0;
    if (baseType == KPWUA_WSTRING) length /= 2;
    UaVariant v;
    v.setUInt32(length);
    auto* maxLength =
        new OpcUa::PropertyType(UaNodeId(UaString("%1.MaxStringLength").arg(nodeId.toString()), getNameSpaceIndex()),
                                UaString("MaxStringLength"), 0, v, OpcUa_AccessLevels_CurrentRead, this, m_pNodeMutex);
    OpcUa::addChildNode(this, variable, maxLength, UaNodeId(OpcUaId_HasProperty, 0));
  }
  *item = variable;
  return OpcUa_Good;
}
