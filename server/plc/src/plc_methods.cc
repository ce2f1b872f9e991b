// Call contexts and method nodes of PLC methods, from JQM method
// descriptions and from the methods of the KPW symbol upload.
#include "server/plc/plc_methods.h"

#include <cctype>
#include <cstring>

#include "opcua/server/methodarguments.h"
#include "opcua/server/opcua_instancenodes.h"
#include "plc_io_internal.h"
#include "server/descriptions/jqm_interfaces.h"
#include "server/nodemanagers/kpw_symbol_methods.h"
#include "server/plc/plc_type_manager.h"
#include "server/plc/types_from_jqm.h"

namespace {

constexpr long kS_OK = 0;
constexpr long kE_FAIL = static_cast<long>(static_cast<int32_t>(0x80004005u));
constexpr long kE_INVALIDARG = static_cast<long>(static_cast<int32_t>(0x80070057u));
constexpr long kE_POINTER = static_cast<long>(static_cast<int32_t>(0x80004003u));
constexpr unsigned int kResolveAlias = 0x20000;
constexpr int kMaxAliasSteps = 64;

// A text read the JQM way: the length first (an empty buffer answers with the
// size needed), then the text.
template <typename Reader>
std::string ReadSizedText(Reader read) {
  char probe[1] = {0};
  size_t length = 0;
  read(probe, length);
  if (length == 0) return std::string();
  std::vector<char> buffer(length + 1, 0);
  size_t size = buffer.size();
  if (QvAtlCom::FAILED(read(buffer.data(), size))) return std::string();
  buffer.back() = 0;
  return std::string(buffer.data());
}

std::string ReadFixedText(IJqmMethodPara* parameter, bool typeName) {
  char buffer[128] = {0};
  size_t length = sizeof(buffer);
  QvAtlCom::HRESULT hr = typeName ? parameter->GetTypeName(buffer, length) : parameter->GetName(buffer, length);
  if (QvAtlCom::FAILED(hr)) return std::string();
  buffer[sizeof(buffer) - 1] = 0;
  return std::string(buffer);
}

std::string SymbolTypeName(IJqmSymbol* symbol) {
  char buffer[256] = {0};
  size_t length = sizeof(buffer);
  if (QvAtlCom::FAILED(symbol->GetTypeName(buffer, length))) return std::string();
  buffer[sizeof(buffer) - 1] = 0;
  return std::string(buffer);
}

std::string SymbolBaseTypeName(IJqmSymbol* symbol) {
  char buffer[256] = {0};
  size_t length = sizeof(buffer);
  if (QvAtlCom::FAILED(symbol->GetBaseTypeName(buffer, length))) return std::string();
  buffer[sizeof(buffer) - 1] = 0;
  return std::string(buffer);
}

// The first item (direction 4) of a symbol, with one reference; null when none.
IJqmSymbol* FirstItem(IJqmSymbol* symbol, unsigned int flags = 0) {
  IJqmSymbol* item = nullptr;
  if (QvAtlCom::FAILED(symbol->EnumItem(EID_FIRST_CHILD, &item, flags))) {
    if (item) item->Release();
    return nullptr;
  }
  return item;
}

// A pointer parameter names its length parameter: the first one of that
// name in the list is hidden and no longer counted.
void HideLengthParameter(std::vector<TMethPara*>& list, const TMethPara& pointer, uint32_t& count) {
  if (!pointer.isPointer) return;
  for (TMethPara* candidate : list) {
    if (candidate->name == pointer.lengthExpression) {
      candidate->lengthOfName = pointer.name;
      --count;
      return;
    }
  }
}

// Argument indexes and descriptions of the visible parameters of one list.
void DescribeArguments(std::vector<TMethPara*>& list, UaPropertyMethodArgument* property) {
  OpcUa_UInt32 index = 0;
  for (TMethPara* parameter : list) {
    if (!parameter->lengthOfName.empty()) continue;
    if (parameter->isPointer) {
      for (TMethPara* candidate : list) {
        if (candidate->name == parameter->lengthExpression) {
          candidate->argumentIndex = static_cast<int32_t>(index);
          break;
        }
      }
    }
    parameter->argumentIndex = static_cast<int32_t>(index);
    property->setArgument(index, UaString(parameter->name.c_str()), parameter->argumentDataType,
                          parameter->encodingSpec.valueRank, parameter->encodingSpec.arrayDimensions,
                          UaLocalizedText(UaString(""), UaString(parameter->comment.c_str())));
    ++index;
  }
}

}  // namespace

// ---- Context, map and method node --------------------------------------------------------

MethContext::~MethContext() {
  for (TMethPara* p : inputs) delete p;
  for (TMethPara* p : outputs) delete p;
}

CKyUaPlcMethMap::~CKyUaPlcMethMap() { Clear(); }

long CKyUaPlcMethMap::Add(const UaNodeId& methodId, MethContext* context) {
  if (!context || m_map.count(methodId)) return kE_FAIL;
  context->AddRef();
  m_map.emplace(methodId, context);
  return kS_OK;
}

MethContext* CKyUaPlcMethMap::FindMethod(const UaNodeId& methodId) {
  auto it = m_map.find(methodId);
  if (it == m_map.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

void CKyUaPlcMethMap::Clear() {
  for (auto& [id, context] : m_map) context->Release();
  m_map.clear();
}

CKyrmontUaMethodGeneric::CKyrmontUaMethodGeneric(const UaString& name, const UaNodeId& nodeId,
                                                 const UaString& defaultLocaleId, UaMutexRefCounted* sharedMutex)
    : UaMethodGeneric(name, nodeId, defaultLocaleId, sharedMutex) {}

UaLocalizedText CKyrmontUaMethodGeneric::description(Session*) const { return m_description; }

long UaMethodFromKyrmontMethodContext(NodeManagerBase* nodeManager, MethContext* context, UaMethodGeneric** uaMethod) {
  if (!nodeManager || !context || !uaMethod) return kE_POINTER;
  const OpcUa_UInt16 ns = nodeManager->getNameSpaceIndex();
  const UaNodeId methodId(UaString(context->symbolName.c_str()), ns);
  auto* method = new CKyrmontUaMethodGeneric(UaString(context->name.c_str()), methodId, UaString(""));
  if (!context->comment.empty()) {
    method->setMethodDescription(UaLocalizedText(UaString(""), UaString(context->comment.c_str())));
  }
  *uaMethod = method;

  const UaString idText = methodId.toString();
  auto* inputs = new UaPropertyMethodArgument(
      UaNodeId(UaString("%1.%2").arg(idText).arg(UaString("InputArguments")), ns), OpcUa_AccessLevels_CurrentRead,
      context->inputArgumentCount, UaPropertyMethodArgument::INARGUMENTS);
  auto* outputs = new UaPropertyMethodArgument(
      UaNodeId(UaString("%1.%2").arg(idText).arg(UaString("OutputArguments")), ns), OpcUa_AccessLevels_CurrentRead,
      context->outputArgumentCount, UaPropertyMethodArgument::OUTARGUMENTS);
  DescribeArguments(context->inputs, inputs);
  DescribeArguments(context->outputs, outputs);
  // The method node is stored by the caller; its properties are stored now
  // and referenced from it at both ends.
  const UaNodeId hasProperty(OpcUaId_HasProperty, 0);
  OpcUa::addChildNode(nodeManager, method, inputs, hasProperty);
  OpcUa::addChildNode(nodeManager, method, outputs, hasProperty);
  return kS_OK;
}

// ---- From JQM descriptions -----------------------------------------------------------------

void ParseJqmMethParam(CKyUaPlcTypeManager* typeManager, ServerManager* serverManager, NodeManagerBase* nodeManager,
                       IJqmMethodPara* p, TMethPara* t) {
  if (!p || !t) return;
  KpwEncodingSpec& spec = t->encodingSpec;
  bool isArray = p->IsArray();
  t->name = ReadFixedText(p, false);
  std::string typeName = ReadFixedText(p, true);

  IJqmSymbol* declaration = nullptr;
  if (QvAtlCom::SUCCEEDED(p->GetSymbolDeclaration(&declaration)) && declaration) {
    // Aliases resolved to the type they name (a chain that does not end is
    // taken as a cycle and leaves the parameter without declaration).
    for (int step = 0; declaration && declaration->GetTypeSpec() == TYPESPEC_ALIAS; ++step) {
      IJqmSymbol* aliased = step < kMaxAliasSteps ? FirstItem(declaration, kResolveAlias) : nullptr;
      declaration->Release();
      declaration = aliased;
    }
    if (declaration) {
      if (!declaration->IsIecBaseType()) {
        CKyUaPlcDynamicType* type = nullptr;
        UaStatus created = CreateTypeInfoForJqmSymbol(declaration, typeManager, serverManager, &type);
        if (created.isGood() && type && type->kind == KyUaObjectType_Enumeration) {
          spec.dataTypeId = type->getNodeId();
          t->valueDataType = spec.dataTypeId;
          std::string baseName;
          if (declaration->GetTypeSpec() == TYPESPEC_ARRAY) {
            if (IJqmSymbol* element = FirstItem(declaration)) {
              baseName = SymbolBaseTypeName(element);
              element->Release();
            }
          } else {
            baseName = SymbolBaseTypeName(declaration);
          }
          KpwUaBaseType base = KPWUA_VOID;
          ParseKpwTypeString(baseName.c_str(), base);
          spec.baseType = base;
          spec.readValueType = OpcUaType_Int32;
        } else {
          UaStructureDefinition definition;
          if (CreateStructuredTypeFromJqm(declaration, nodeManager, typeManager, serverManager, definition, false) ==
              0) {
            spec.dataTypeId = definition.dataTypeId();
            t->valueDataType = spec.dataTypeId;
            spec.isStructure = true;
            spec.baseType = KPWUA_BIGTYPE;
            isArray = p->IsArray();
          }
        }
        if (type) type->Release();
      }
      if (typeName != "PCCH") typeName = SymbolTypeName(declaration);
      declaration->Release();
    }
  }

  if (spec.baseType == KPWUA_VOID) {
    KpwUaBaseType base = KPWUA_VOID;
    ParseKpwTypeString(typeName.c_str(), base);
    spec.baseType = base;
  }
  const UaNodeId baseTypeId(KpwUaBaseTypeToUaBaseTypeId(spec.baseType), 0);
  t->argumentDataType = spec.dataTypeId.isNull() ? baseTypeId : spec.dataTypeId;
  if (t->valueDataType.isNull()) t->valueDataType = baseTypeId;

  int64_t bits = p->GetBitSize();
  spec.byteSize = bits > 0 ? static_cast<uint64_t>(bits / 8) : 0;
  spec.valueRank = -1;
  t->isPointer = p->IsPtr();

  t->comment = ReadSizedText([p](char* buffer, size_t& length) { return p->GetComment(buffer, length); });
  if (t->isPointer) {
    t->lengthExpression = ReadSizedText([p](char* buffer, size_t& length) { return p->RpcLengthIs(buffer, length); });
    spec.valueRank = 1;
  }

  if (isArray) {
    IJqmArrayInfo* info = nullptr;
    if (p->GetArrayInfo(&info) == QvAtlCom::S_OK && info) {
      int64_t dims = info->GetDims();
      OpcUa_UInt32 n = (dims < 0 || dims > 0x7FFFFFFF) ? 0 : static_cast<OpcUa_UInt32>(dims);
      UaUInt32Array dimensions;
      dimensions.create(n);
      for (OpcUa_UInt32 i = 0; i < n; ++i) {
        ARRAYBOUNDS bounds{0, 0};
        info->GetBounds(static_cast<int>(i), bounds);
        dimensions[i] = static_cast<OpcUa_UInt32>(bounds.elements);
      }
      spec.arrayDimensions = dimensions;
      spec.valueRank = n ? static_cast<int32_t>(n) : -1;
      spec.arrayLengthCache = 0;
      info->Release();
    }
  }

  if (p->IsAnysizeArray()) {
    t->isDynamicArray = true;
    int32_t dims = p->GetAnysizeArrayDims();
    OpcUa_UInt32 n = dims > 0 ? static_cast<OpcUa_UInt32>(dims) : 0;
    t->dynamicDimensions.create(n);
    for (OpcUa_UInt32 i = 0; i < n; ++i) t->dynamicDimensions[i] = 0;
    spec.valueRank = dims == 1 ? 1 : 0;
  }
}

long ParseJqmMethod(IJqmMethod* method, std::string instancePath, CKyUaPlcTypeManager* typeManager,
                    NodeManagerBase* nodeManager, ServerManager* serverManager, UaMethodGeneric** uaMethod,
                    MethContext** context, unsigned int caseMode) {
  if (!method || !typeManager || !nodeManager || !serverManager || !uaMethod || !context) return kE_INVALIDARG;
  *uaMethod = nullptr;
  *context = nullptr;

  char name[128] = {0};
  size_t nameLength = sizeof(name);
  method->GetName(name, nameLength);
  name[sizeof(name) - 1] = 0;
  for (char& c : name) {
    if (caseMode == 1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (caseMode == 2) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  auto* ctx = new MethContext;
  ctx->AddRef();
  ctx->name = name;
  ctx->symbolName = instancePath + "#" + ctx->name;
  {
    std::vector<char> comment(3840, 0);
    size_t length = comment.size();
    if (QvAtlCom::SUCCEEDED(method->GetComment(comment.data(), length))) {
      comment.back() = 0;
      ctx->comment = comment.data();
    }
  }

  IJqmMethodPara* returnValue = nullptr;
  if (QvAtlCom::SUCCEEDED(method->GetRetVal(&returnValue)) && returnValue) {
    if (returnValue->GetDirection() != 0) {
      auto* t = new TMethPara;
      ParseJqmMethParam(typeManager, serverManager, nodeManager, returnValue, t);
      ctx->outputs.push_back(t);
      ++ctx->outputArgumentCount;
    }
    returnValue->Release();
  }

  for (long index = 0;; ++index) {
    IJqmMethodPara* parameter = nullptr;
    if (QvAtlCom::FAILED(method->GetParam(index, &parameter)) || !parameter) {
      if (parameter) parameter->Release();
      break;
    }
    const int direction = parameter->GetDirection();
    if (parameter->IsPtr() && direction == 3) {
      PLC_TRACE_ERROR("Error importing method '%s': VAR_IN_OUT pointer variables are not allowed!", ctx->name.c_str());
      parameter->Release();
      ctx->Release();
      return kE_FAIL;
    }
    TMethPara work;
    ParseJqmMethParam(typeManager, serverManager, nodeManager, parameter, &work);
    parameter->Release();

    TMethPara* inputCopy = nullptr;
    int32_t inputPosition = -1;
    if (direction == 1 || direction == 3) {
      HideLengthParameter(ctx->inputs, work, ctx->inputArgumentCount);
      ++ctx->inputArgumentCount;
      inputCopy = new TMethPara(work);
      inputPosition = static_cast<int32_t>(ctx->inputs.size());
      ctx->inputs.push_back(inputCopy);
    }
    if (direction == 2 || direction == 3) {
      HideLengthParameter(ctx->outputs, work, ctx->outputArgumentCount);
      if (work.isDynamicArray) {
        if (direction == 3) {
          work.link = inputCopy;
          work.linkIndex = inputPosition;
        } else {
          auto* dims = new TMethPara;
          dims->encodingSpec.baseType = KPWUA_UINT32;
          dims->encodingSpec.readValueType = OpcUaType_UInt32;
          dims->valueDataType = UaNodeId(OpcUaId_UInt32, 0);
          dims->argumentDataType = UaNodeId(OpcUaId_UInt32, 0);
          UaUInt32Array zeros;
          zeros.create(work.dynamicDimensions.length());
          for (OpcUa_UInt32 i = 0; i < zeros.length(); ++i) zeros[i] = 0;
          dims->encodingSpec.arrayDimensions = zeros;
          dims->encodingSpec.valueRank = 1;
          dims->isDimensionsArgument = true;
          dims->name = work.name + " - dimensions";
          dims->comment = "Used to declare the dimensions of dynamic aray output argument.";
          work.link = dims;
          work.linkIndex = static_cast<int32_t>(ctx->inputs.size());
          ctx->inputs.push_back(dims);
          ++ctx->inputArgumentCount;
        }
      }
      ++ctx->outputArgumentCount;
      ctx->outputs.push_back(new TMethPara(work));
    }
  }

  UaMethodFromKyrmontMethodContext(nodeManager, ctx, uaMethod);
  *context = ctx;
  return kS_OK;
}

// ---- From the symbol upload -------------------------------------------------------------------

void ParseSymMethParam(CKyUaPlcTypeManager*, ServerManager*, NodeManagerBase*, CKpwSymbolMethodPara* s, TMethPara* t) {
  if (!s || !t) return;
  KpwEncodingSpec& spec = t->encodingSpec;
  t->name = s->name;
  KpwUaBaseType base = KPWUA_VOID;
  ParseKpwTypeString(s->typeName.c_str(), base);
  spec.baseType = base;
  // Without an entry of its type in the upload the size stays unknown (0).
  if (s->pTypeEntry) spec.byteSize = s->pTypeEntry->size;
  spec.readValueType = KpwUaBaseTypeToUaBuiltInType(base);
  t->isPointer = s->pEntry && s->pEntry->lengthIsPara != 0;
  if (!s->comment.empty()) t->comment = s->comment;
  if (t->isPointer) {
    if (s->pLengthIsPara) t->lengthExpression = s->pLengthIsPara->name;
    spec.valueRank = 1;
  }
  if (s->pTypeEntry && s->pTypeEntry->arrayDim > 0) {
    const KpwDatatypeArrayInfo* info = KpwDatatypeEntryArrayInfo(s->pTypeEntry);
    UaUInt32Array dimensions;
    dimensions.create(s->pTypeEntry->arrayDim);
    for (OpcUa_UInt32 i = 0; i < dimensions.length(); ++i) {
      KpwDatatypeArrayInfo dimension;
      std::memcpy(&dimension, info + i, sizeof(dimension));
      dimensions[i] = dimension.elements;
    }
    spec.arrayDimensions = dimensions;
    spec.valueRank = static_cast<int32_t>(dimensions.length());
    spec.arrayLengthCache = 0;
  }
  t->valueDataType = UaNodeId(KpwUaBaseTypeToUaBaseTypeId(base), 0);
  t->argumentDataType = t->valueDataType;
}

long ParseSymMethod(CKpwSymbolMethod& m, std::string instancePath, CKyUaPlcTypeManager* typeManager,
                    NodeManagerBase* nodeManager, ServerManager* serverManager, UaMethodGeneric** uaMethod,
                    MethContext** context) {
  if (uaMethod) *uaMethod = nullptr;
  if (context) *context = nullptr;
  auto* ctx = new MethContext;
  ctx->AddRef();
  ctx->name = m.name;
  ctx->symbolName = instancePath + "#" + m.name;
  if (!m.comment.empty()) ctx->comment = m.comment;

  if (m.retVal.direction != 0) {
    if (m.retVal.typeName.empty()) {
      ctx->Release();
      return kE_FAIL;
    }
    auto* t = new TMethPara;
    ParseSymMethParam(typeManager, serverManager, nodeManager, &m.retVal, t);
    ctx->outputs.push_back(t);
    ++ctx->outputArgumentCount;
  }
  for (CKpwSymbolMethodPara& parameter : m.parameters) {
    TMethPara work;
    ParseSymMethParam(typeManager, serverManager, nodeManager, &parameter, &work);
    if (parameter.direction == 1 || parameter.direction == 3) {
      HideLengthParameter(ctx->inputs, work, ctx->inputArgumentCount);
      ++ctx->inputArgumentCount;
      ctx->inputs.push_back(new TMethPara(work));
    }
    if (parameter.direction == 2 || parameter.direction == 3) {
      HideLengthParameter(ctx->outputs, work, ctx->outputArgumentCount);
      ++ctx->outputArgumentCount;
      ctx->outputs.push_back(new TMethPara(work));
    }
  }
  if (uaMethod && nodeManager) UaMethodFromKyrmontMethodContext(nodeManager, ctx, uaMethod);
  if (context) {
    *context = ctx;
  } else {
    ctx->Release();
  }
  return kS_OK;
}
