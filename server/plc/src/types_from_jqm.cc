#include "server/plc/types_from_jqm.h"

#include <strings.h>

#include <string>
#include <vector>

#include "atlcom/error_text.h"
#include "plc_internal.h"
#include "server/base/ky_ua_serverconfig_base.h"
#include "server/plc/jqm_symbol_helpers.h"
#include "server/plc/type_namespaces.h"

namespace {

using SymbolPtr = RAII::CSmartPointer<IJqmSymbol, RAII::_KyUaRefCounter_Trait>;
using TypePtr = CKyUaPlcDynamicType::Ptr;

constexpr long kJqmEFail = static_cast<long>(0x80004005L);
constexpr OpcUa_StatusCode kEPointer = 0x80004003;
constexpr unsigned int kOwnMembersOnly = 0x10000;
constexpr unsigned int kNoInherit = 0x20000;
constexpr const char* kGlobalTypes = "GlobalTypes";
// Alias chains longer than this are taken as a cycle in the description.
constexpr int kMaxJqmAliasSteps = 64;

// A symbol handed out by the reader, its reference taken over.
SymbolPtr Take(IJqmSymbol* symbol) {
  SymbolPtr held;
  held.Attach(symbol);
  return held;
}

SymbolPtr EnumItem(IJqmSymbol* symbol, ENUMITEMDIRECTION direction, unsigned int flags) {
  IJqmSymbol* item = nullptr;
  if (!symbol) return SymbolPtr();
  QvAtlCom::HRESULT hr = symbol->EnumItem(direction, &item, flags);
  if (QvAtlCom::FAILED(hr) && item) {
    item->Release();
    item = nullptr;
  }
  return Take(item);
}

// A text of at most room - 1 characters; false when the call fails.
template <typename Source>
bool ReadText(Source* source, QvAtlCom::HRESULT (Source::*get)(char*, size_t&), std::size_t room, std::string& out) {
  std::vector<char> buffer(room + 1, '\0');
  size_t length = room;
  if (QvAtlCom::FAILED((source->*get)(buffer.data(), length))) return false;
  buffer[room] = '\0';
  out = buffer.data();
  return true;
}

// The type an alias names, followed to the end of the chain; null when an
// alias names nothing or the chain does not end.
SymbolPtr ResolveAliases(SymbolPtr symbol, bool nullWhenUnresolved) {
  for (int step = 0; symbol && symbol->GetTypeSpec() == TYPESPEC_ALIAS; ++step) {
    if (step == kMaxJqmAliasSteps) return SymbolPtr();
    SymbolPtr next = EnumItem(symbol.get(), EID_FIRST_CHILD, kNoInherit);
    if (!next) return nullWhenUnresolved ? SymbolPtr() : symbol;
    symbol = next;
  }
  return symbol;
}

// The property of that name; false without property list or property.
bool GetProperty(IJqmSymbol* symbol, const char* name, std::string& value, bool* hasProperties = nullptr) {
  IJqmProperties* properties = nullptr;
  value.clear();
  if (hasProperties) *hasProperties = false;
  if (!symbol || QvAtlCom::FAILED(symbol->GetProperties(&properties)) || !properties) {
    if (properties) properties->Release();
    return false;
  }
  if (hasProperties) *hasProperties = true;
  bool found = QvAtlCom::SUCCEEDED(properties->GetProperty(name, value));
  properties->Release();
  return found;
}

UaStatus ObjectTypeForJqmSymbol(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, ServerManager* serverManager,
                                CKyUaPlcTypeManager* chosen, const UaString& typeName, UaNodeId id, TypePtr& result) {
  KyUaObjectType kind = symbol->IsFunctionBlock() ? KyUaObjectType_FunctionBlockType : KyUaObjectType_DataItemType;
  TypePtr type = chosen->CreateTypeInfo(typeName, id, kind, nullptr);
  if (!type) return OpcUa_BadUnexpectedError;
  type->setDescription(GetCommentForJqmSymbol(symbol));

  UaStatus status = OpcUa_Good;
  for (SymbolPtr member = EnumItem(symbol, EID_FIRST_CHILD, kOwnMembersOnly); member;
       member = EnumItem(symbol, EID_NEXT_CHILD, 0)) {
    std::string name;
    ReadText(member.get(), &IJqmSymbol::GetName, 255, name);
    if (member->IsIecBaseType()) {
      std::string memberType;
      ReadText(member.get(), &IJqmSymbol::GetTypeName, 255, memberType);
      KpwUaBaseType baseType = KPWUA_VOID;
      ParseKpwTypeString(memberType.c_str(), baseType);
      type->AddDataItemTypeChild(UaString(name), static_cast<long>(KpwUaBaseTypeToUaBaseTypeId(baseType)),
                                 member->IsArray() ? 0 : -1, FindRefType2Use(symbol, member.get()),
                                 GetCommentForJqmSymbol(member.get()));
    } else if (!member->IsArray() && member->GetTypeSpec() != TYPESPEC_ENUM) {
      CKyUaPlcDynamicType* memberType = nullptr;
      status = CreateTypeInfoForJqmSymbol(member.get(), typeManager, serverManager, &memberType);
      TypePtr held;
      held.Attach(memberType);
      if (status.isGood() && held)
        type->AddDynamicTypeChild(UaString(name), held, FindRefType2Use(symbol, member.get()));
    }
  }

  SymbolPtr extended = EnumItem(symbol, EID_EXTENDED_TYPE, 0);
  if (extended && !extended->IsIecBaseType()) {
    CKyUaPlcDynamicType* baseType = nullptr;
    status = CreateTypeInfoForJqmSymbol(extended.get(), typeManager, serverManager, &baseType);
    TypePtr held;
    held.Attach(baseType);
    if (status.isGood() && held) held->AddSubType(type);
  }
  result = type;
  return status;
}

}  // namespace

UaString GetCommentForJqmSymbol(IJqmSymbol* symbol) {
  std::string comment;
  if (!symbol || !ReadText(symbol, &IJqmSymbol::GetComment, 500, comment)) return UaString();
  return UaString(comment);
}

UaStatus CreateTypeInfoForJqmSymbol(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, ServerManager* serverManager,
                                    CKyUaPlcDynamicType** type) {
  PLC_TRACE_INOUT("==> CreateTypeInfoForJqmSymbol");
  struct Exit {
    ~Exit() { PLC_TRACE_INOUT("<== CreateTypeInfoForJqmSymbol"); }
  } exitTrace;
  if (type) *type = nullptr;
  if (!symbol) return kEPointer;
  SymbolPtr held(symbol);
  if (symbol->IsIecBaseType()) return OpcUa_Bad;

  // An array is represented by its element.
  if (symbol->IsArray()) {
    SymbolPtr element = EnumItem(symbol, EID_FIRST_CHILD, 0);
    return CreateTypeInfoForJqmSymbol(element.get(), typeManager, serverManager, type);
  }

  std::string typeName;
  if (!ReadText(symbol, &IJqmSymbol::GetTypeName, 255, typeName) || typeName.empty()) return OpcUa_Bad;
  _GUID guid{};
  bool hasGuid = QvAtlCom::SUCCEEDED(symbol->GetTypeGuid(&guid));
  UaGuid uaGuid;
  if (hasGuid) {
    char text[40] = {};
    if (QvAtlCom::StringFromGUID2(guid, text, sizeof text) == 0 || !uaGuid.fromString(UaString(text))) return OpcUa_Bad;
  }
  if (typeName == "UA_ByteString") return OpcUa_Bad;

  // The type manager and id: types with a GUID or a type namespace are shared.
  std::string namespaceName;
  bool hasNamespace = !hasGuid && ReadText(symbol, &IJqmSymbol::GetTypeNamespaceName, 255, namespaceName);
  CKyUaPlcTypeManager* chosen = typeManager;
  if (hasGuid || hasNamespace) {
    CKyUaPlcTypesNodeManager* global =
        TypeNamespaceList::FindOrCreateTypeNamespace(UaString(kGlobalTypes), serverManager);
    chosen = global ? global->GetTypeManager() : nullptr;
  }
  if (!chosen) return OpcUa_BadUnexpectedError;
  UaNodeId id = hasGuid ? chosen->BuildTypeId(uaGuid) : chosen->BuildTypeId(UaString(typeName));

  // The name and id are the alias's own; the content is the named type's.
  SymbolPtr resolved = ResolveAliases(held, true);
  if (!resolved) return OpcUa_Bad;
  if (id.isNull()) return OpcUa_BadUnexpectedError;

  TypePtr found = chosen->FindTypeInfo(id);
  UaStatus status = OpcUa_Good;
  if (!found) {
    IJqmSymbol* content = resolved.get();
    CKyUaPlcDynamicType* created = nullptr;
    if (content->IsEnum()) {
      status = CreateTypeInfoForJqmEnum(content, chosen, UaString(typeName), id, &created);
      found.Attach(created);
    } else if (content->IsOptionSet()) {
      status = CreateTypeInfoForJqmOptionSet(content, chosen, UaString(typeName), id, &created);
      found.Attach(created);
    } else if (content->IsUnionType()) {
      status = CreateTypeInfoForJqmUnionType(content, chosen, UaString(typeName), id, serverManager, &created);
      found.Attach(created);
    } else {
      status = ObjectTypeForJqmSymbol(content, typeManager, serverManager, chosen, UaString(typeName), id, found);
    }
  }
  if (status.isGood() && found && type) *type = found.Detach();
  return status;
}

UaStatus CreateTypeInfoForJqmEnum(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, UaString name, UaNodeId id,
                                  CKyUaPlcDynamicType** type) {
  if (type) *type = nullptr;
  if (!symbol || !typeManager) return OpcUa_BadUnexpectedError;
  SymbolPtr held(symbol);
  TypePtr created = typeManager->CreateEnumInfo(name, id, nullptr);
  if (!created || !created->getEnumDef()) return OpcUa_BadUnexpectedError;
  for (int index = 0;; ++index) {
    int value = 0;
    std::string text;
    QvAtlCom::HRESULT hr = symbol->GetEnumValue(index, &value, text);
    if (QvAtlCom::FAILED(hr)) break;
    if (hr == 1) continue;  // a value beyond 32 bits is left out
    created->getEnumDef()->addChild(UaEnumValue(UaString(text), value));
  }
  created->getEnumDef()->finishEnum();
  if (type) *type = created.Detach();
  return OpcUa_Good;
}

UaStatus CreateTypeInfoForJqmOptionSet(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, UaString name, UaNodeId id,
                                       CKyUaPlcDynamicType** type) {
  if (type) *type = nullptr;
  if (!symbol || !typeManager) return OpcUa_BadUnexpectedError;
  SymbolPtr held(symbol);
  TypePtr created = typeManager->CreateOptionSetInfo(name, id, nullptr);
  if (!created || !created->getOptionSetDef()) return OpcUa_BadUnexpectedError;
  OpcUa_UInt32 position = 0;
  for (SymbolPtr member = EnumItem(symbol, EID_FIRST_CHILD, 0); member;
       member = EnumItem(symbol, EID_NEXT_CHILD, 0), ++position) {
    std::string memberType;
    ReadText(member.get(), &IJqmSymbol::GetTypeName, 511, memberType);
    if (strcasecmp(memberType.c_str(), "UA_OptionSet_Option") != 0) return OpcUa_Bad;
    std::string memberName;
    ReadText(member.get(), &IJqmSymbol::GetName, 511, memberName);
    created->getOptionSetDef()->addChild(UaString(memberName), position);
  }
  created->getOptionSetDef()->finishOptionSet();
  if (type) *type = created.Detach();
  return OpcUa_Good;
}

UaStatus CreateTypeInfoForJqmUnionType(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, UaString name, UaNodeId id,
                                       ServerManager* serverManager, CKyUaPlcDynamicType** type) {
  if (!type) return OpcUa_BadInvalidArgument;
  *type = nullptr;
  if (!symbol || !typeManager) return OpcUa_BadUnexpectedError;
  SymbolPtr held(symbol);
  std::string switchName = "nSwitchField";
  std::string unionName = "uUnion";
  std::string value;
  bool hasProperties = false;
  if (GetProperty(symbol, "OPC.UA.DA.UnionType.SwitchField", value, &hasProperties)) switchName = value;
  if (!hasProperties) return OpcUa_BadUnexpectedError;
  if (GetProperty(symbol, "OPC.UA.DA.UnionType.Union", value)) unionName = value;

  auto* nodeManager = dynamic_cast<NodeManagerBase*>(typeManager->getNodeManager());
  UaStructureDefinition wrapper;
  if (!nodeManager ||
      CreateStructuredTypeFromJqm(symbol, nodeManager, typeManager, serverManager, wrapper, false) != 0 ||
      wrapper.isNull()) {
    PLC_TRACE_ERROR("Failed to import UnionType %s: Can't create generic structure definitions ", name.toUtf8());
    return OpcUa_BadUnexpectedError;
  }
  int switchIndex = -1;
  int unionIndex = -1;
  UaNodeId unionTypeId;
  for (int i = 0; i < wrapper.childrenCount(); ++i) {
    UaStructureField field = wrapper.child(i);
    std::string fieldName = field.name().toStdString();
    if (fieldName == switchName) switchIndex = i;
    if (fieldName == unionName) {
      unionIndex = i;
      unionTypeId = field.typeId();
    }
  }
  TypePtr created = typeManager->CreateUnionInfo(name, id, unionTypeId, nullptr);
  if (!created || !created->getUnionDef()) return OpcUa_BadUnexpectedError;
  CKyUaPlcUnionDefinition* definition = created->getUnionDef();
  definition->switchFieldName = UaString(switchName);
  definition->switchFieldIndex = switchIndex;
  definition->unionFieldName = UaString(unionName);
  definition->unionFieldIndex = unionIndex;
  definition->wrapperDefinition = wrapper;
  definition->jqmTypeId = id;
  definition->unionTypeId = unionTypeId;
  definition->unionDefinition = nodeManager->structureDefinition(unionTypeId);
  if (switchIndex < 0 || unionIndex < 0) return OpcUa_BadInvalidArgument;
  *type = created.Detach();
  return OpcUa_Good;
}

long CreateStructuredTypeFromJqm(IJqmSymbol* symbol, NodeManagerBase* nodeManager, CKyUaPlcTypeManager* typeManager,
                                 ServerManager* serverManager, UaStructureDefinition& definition, bool asUnion) {
  if (!symbol || !nodeManager || symbol->IsIecBaseType()) return kJqmEFail;
  SymbolPtr structure = ResolveAliases(SymbolPtr(symbol), false);
  if (!structure) return kJqmEFail;
  IJqmSymbol* s = structure.get();

  CKyUaStructuredTypeCreateInformation info;
  std::string namespaceName;
  if (ReadText(s, &IJqmSymbol::GetTypeNamespaceName, 3071, namespaceName)) info.namespaceName = UaString(namespaceName);
  std::string typeName;
  if (!ReadText(s, &IJqmSymbol::GetTypeName, 3071, typeName)) return kJqmEFail;
  if (typeName.empty()) {
    // Every structure without a name would share one data type id.
    PLC_TRACE_ERROR("CreateStructureType: structure without type name");
    return kJqmEFail;
  }
  if (asUnion) typeName += "$u";
  info.name = UaString(typeName);
  info.byteOffset = s->GetBitOffs() / 8;
  info.byteSize = s->GetBitSize() / 8;
  info.isUnion = asUnion;

  bool unionWrapper = false;
  std::string unionMember = "uUnion";
  {
    std::string extraNamespace, extraId, value;
    bool hasProperties = false;
    GetProperty(s, "OPC.UA.AdditionalStructuredType.NamespaceName", extraNamespace, &hasProperties);
    if (hasProperties) {
      GetProperty(s, "OPC.UA.AdditionalStructuredType.Id", extraId);
      if (!extraNamespace.empty() && !extraId.empty())
        info.AddExtraNodeId(UaNodeId::fromXmlString(UaString(extraId)), UaString(extraNamespace));
      if (GetProperty(s, "OPC.UA.DA.UnionType", value)) {
        unionWrapper = true;
        if (GetProperty(s, "OPC.UA.DA.UnionType.Union", value)) unionMember = value;
      }
    }
  }

  int64_t size = s->GetBitSize() / 8;
  uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (bytes > CKyUaServerconfigBase::m_sMaxStructureSize) {
    PLC_TRACE_ERROR("CreateStructureType: \"%s\" exceeds valid size (struct=%i, max=%i)", typeName.c_str(),
                    static_cast<int>(s->GetBitSize() / 8),
                    static_cast<int>(CKyUaServerconfigBase::m_sMaxStructureSize));
    return kJqmEFail;
  }

  UaString idText = UaString("<StructuredDataType>") + info.namespaceName + UaString(":") + info.name;
  info.dataTypeId = UaNodeId(idText, nodeManager->getNameSpaceIndex());
  if (UaNode* existing = nodeManager->getNode(info.dataTypeId)) {
    existing->releaseReference();
    definition = nodeManager->structureDefinition(info.dataTypeId);
    return definition.dataTypeId().isNull() ? kJqmEFail : 0;
  }

  for (SymbolPtr child = EnumItem(s, EID_FIRST_CHILD, 0); child; child = EnumItem(s, EID_NEXT_CHILD, 0)) {
    auto* record = new CKyUaStructuredTypeCreateInformation::_StructuredTypeField;
    info.fields.push_back(record);  // owned by the build record from here on

    std::string name;
    ReadText(child.get(), &IJqmSymbol::GetName, 3071, name);
    std::string alias;
    if (GetProperty(child.get(), "OPC.UA.DA.Alias", alias) && !alias.empty()) {
      DeprecationWarning(1, name);
      name = alias;
    }
    record->name = UaString(name);
    record->byteOffset = child->GetBitOffs() / 8;
    bool pointer = child->IsPtr() || child->IsRef();

    SymbolPtr member = ResolveAliases(child, false);
    if (!member) return kJqmEFail;
    record->isArray = member->IsArray() ? 1 : 0;
    SymbolPtr arraySymbol;
    if (record->isArray) {
      arraySymbol = member;
      member = EnumItem(arraySymbol.get(), EID_FIRST_CHILD, 0);
      if (!member) return kJqmEFail;
    }
    if (pointer || member->IsPtr() || member->IsRef()) {
      PLC_TRACE_ERROR("CreateStructuredType: Failed because structure contains pointer or ref type (\"%s\"->\"%s\")",
                      typeName.c_str(), name.c_str());
      return kJqmEFail;
    }

    std::string memberType;
    ReadText(member.get(), &IJqmSymbol::GetTypeName, 3071, memberType);
    if (member->IsIecBaseType() || IsKpwUaBaseType(memberType.c_str())) {
      record->isBaseType = 1;
      KpwUaBaseType baseType = KPWUA_VOID;
      ParseKpwTypeString(memberType.c_str(), baseType);
      uint32_t dataType = KpwUaBaseTypeToUaBaseTypeId(baseType);
      if (dataType) record->dataTypeId = UaNodeId(dataType, 0);
      std::string encoding;
      if (baseType == KPWUA_STRING && GetProperty(member.get(), "QvEncoding", encoding) && encoding == "UTF-8")
        baseType = KPWUA_UTF8STRING;
      record->baseType = static_cast<int32_t>(baseType);
    } else if (member->IsEnum()) {
      record->isEnum = 1;
      CKyUaPlcDynamicType* enumType = nullptr;
      CreateTypeInfoForJqmSymbol(member.get(), typeManager, serverManager, &enumType);
      TypePtr held;
      held.Attach(enumType);
      if (!held) return kJqmEFail;
      record->dataTypeId = held->getNodeId();
      std::string baseName;
      ReadText(member.get(), &IJqmSymbol::GetBaseTypeName, 3071, baseName);
      KpwUaBaseType baseType = KPWUA_VOID;
      ParseKpwTypeString(baseName.c_str(), baseType);
      record->baseType = static_cast<int32_t>(baseType);
    } else if (member->IsOptionSet() || member->IsUnionType()) {
      bool optionSet = member->IsOptionSet();
      CKyUaPlcDynamicType* created = nullptr;
      CreateTypeInfoForJqmSymbol(member.get(), typeManager, serverManager, &created);
      TypePtr held;
      held.Attach(created);
      if (!held) {
        PLC_TRACE_ERROR("CreateStructuredTypeFromJqm: Failed to create union definition for structure child.");
        return kJqmEFail;
      }
      if (optionSet)
        record->isOptionSet = 1;
      else
        record->isUnion = 1;
      record->dataTypeId = held->getNodeId();
      record->baseType = 0;
    } else {
      bool memberAsUnion = unionWrapper && name == unionMember;
      UaStructureDefinition nested;
      if (CreateStructuredTypeFromJqm(member.get(), nodeManager, typeManager, serverManager, nested, memberAsUnion) !=
          0)
        return kJqmEFail;
      record->isStructure = 1;
      record->dataTypeId = nested.dataTypeId();
      record->baseType = KPWUA_BIGTYPE;
    }

    if (record->isArray) {
      record->byteSize = static_cast<int32_t>(arraySymbol->GetBitSize() / 8);
      int valueRank = -1, elementCount = 0;
      GetUaArrayInfoFromJqmSymbol(arraySymbol.get(), valueRank, elementCount, record->arrayDimensions);
      record->valueRank = valueRank;
      record->elementCount = elementCount;
    } else {
      record->byteSize = static_cast<int32_t>(member->GetBitSize() / 8);
      record->valueRank = -1;
      record->elementCount = 0;
    }
  }
  return CreateStructuredType(&info, nodeManager, nullptr, nullptr, definition);
}
