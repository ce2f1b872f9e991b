// PLC bindings of user nodeset files and the node factory that makes them.
#include "server/nodemanagers/ky_ua_nodeset_bindings.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_jobs.h"
#include "server/plc/struct_dictionary.h"
#include "server/plc/typed_arrays.h"
#include "server/platform/srv_trace.h"

namespace {

#define NS_TRACE_ERROR(...) SRV_TRACE(Errors, sError, __VA_ARGS__)

bool equalsNoCase(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Text to UInt32 by the platform's conversion of a String value.
bool toUInt32(const char* text, uint32_t& out) {
  UaVariant v{UaString(text)};
  OpcUa_UInt32 value = 0;
  if (OpcUa_IsBad(v.toUInt32(value))) return false;
  out = value;
  return true;
}

// Value rank, element count and byte length of an element with dimensions.
void applyDimensions(KpwEncodingSpec& spec, const UaUInt32Array& dims) {
  spec.arrayDimensions = dims;
  spec.arrayLengthCache = 0;
  spec.valueRank = dims.length() == 0 ? -1 : static_cast<int32_t>(dims.length());
  if (spec.valueRank < 0) return;
  uint64_t count = 1;
  for (OpcUa_UInt32 i = 0; i < dims.length(); ++i) {
    if (dims[i] == 0) return;  // one element's length, no element count
    count *= dims[i];
    if (count > 0xFFFFFFFFull) count = 0xFFFFFFFFull;
  }
  spec.arrayLengthCache = static_cast<uint32_t>(count);
  spec.byteSize *= count;
}

// "ns='<uri>';..." names the namespace by URI: replaced by the server's index
// when the server knows it.
UaNodeId parseStructureNodeId(const std::string& text) {
  std::string s = text;
  if (s.compare(0, 4, "ns='") == 0) {
    std::size_t close = s.find('\'', 4);
    if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ';') {
      std::string uri = s.substr(4, close - 4);
      NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
      if (root) {
        UaStringArray table = root->getServerManager()->getNamespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
          if (UaString(&table[i]) == UaString(uri)) {
            s = "ns=" + std::to_string(i) + s.substr(close + 1);
            break;
          }
      }
    }
  }
  return UaNodeId::fromXmlString(UaString(s));
}

TMethPara* uint32Parameter(int32_t index) {
  auto* p = new TMethPara;
  p->encodingSpec.baseType = KPWUA_UINT32;
  p->encodingSpec.byteSize = 4;
  p->encodingSpec.readValueType = OpcUaType_UInt32;
  p->valueDataType = UaNodeId(OpcUaId_UInt32, 0);
  p->argumentDataType = p->valueDataType;
  p->argumentIndex = index;
  return p;
}

TMethPara* booleanParameter(int32_t index) {
  auto* p = new TMethPara;
  p->encodingSpec.baseType = KPWUA_BIT;
  p->encodingSpec.byteSize = 1;
  p->encodingSpec.readValueType = OpcUaType_Boolean;
  p->valueDataType = UaNodeId(OpcUaId_Boolean, 0);
  p->argumentDataType = p->valueDataType;
  p->argumentIndex = index;
  return p;
}

// The accepted Arg children of a list element, with their argument index moved.
void readArgs(const pugi::xml_node& list, int32_t indexShift, std::vector<TMethPara*>& out) {
  for (pugi::xml_node arg = list.child("Arg"); arg; arg = arg.next_sibling("Arg")) {
    auto* p = new TMethPara;
    if (!ParseXmlArg(arg, *p)) {
      delete p;
      continue;
    }
    p->argumentIndex += indexShift;
    out.push_back(p);
  }
}

// "Count" of a list element, or the default.
uint32_t declaredCount(const pugi::xml_node& list, uint32_t fallback) {
  pugi::xml_attribute count = list.attribute("Count");
  if (!count) return fallback;
  return static_cast<uint32_t>(std::strtoul(count.value(), nullptr, 10));
}

}  // namespace

UaStatus ParseKpwArrayInfo(const pugi::xml_node& element, UaUInt32Array& dimensions) {
  dimensions.clear();
  pugi::xml_attribute attr = element.attribute("ArrayDimensions");
  if (!attr) return OpcUa_Good;
  const char* p = attr.value();
  std::vector<OpcUa_UInt32> dims;
  for (;;) {
    while (*p == '\t' || *p == ' ' || *p == ',') ++p;
    // A number must follow (also after a trailing separator).
    if (!std::isdigit(static_cast<unsigned char>(*p))) return static_cast<OpcUa_StatusCode>(0x80000000);
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (v > 0xFFFFFFFFull || dims.size() >= 64) return static_cast<OpcUa_StatusCode>(0x80000000);
    dims.push_back(static_cast<OpcUa_UInt32>(v));
    p = end;
    if (*p == '\0') break;
  }
  dimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
  for (std::size_t i = 0; i < dims.size(); ++i) dimensions[static_cast<OpcUa_UInt32>(i)] = dims[i];
  return OpcUa_Good;
}

bool ParseXmlArg(const pugi::xml_node& arg, TMethPara& parameter) {
  pugi::xml_attribute index = arg.attribute("UaArgumentIndex");
  if (!index) return false;
  char* end = nullptr;
  long i = std::strtol(index.value(), &end, 10);
  if (end == index.value() || *end != '\0' || i < 0 || i > 0xFFFF) return false;
  parameter.argumentIndex = static_cast<int32_t>(i);
  parameter.name = arg.attribute("Name").value();

  KpwEncodingSpec& spec = parameter.encodingSpec;
  KpwUaBaseType base = KPWUA_VOID;
  const char* typeName = arg.attribute("KpwType").value();
  ParseKpwTypeString(typeName, base);
  if (base == KPWUA_STRING && std::strcmp(arg.attribute("QvEncoding").value(), "UTF-8") == 0) base = KPWUA_UTF8STRING;
  pugi::xml_attribute structure = arg.attribute("UaStructureDefinition");
  if (base == KPWUA_VOID && !structure) return false;
  spec.baseType = base;
  OpcUa_BuiltInType builtIn = KpwUaBaseTypeToUaBuiltInType(base);
  spec.readValueType = builtIn;
  parameter.valueDataType = UaNodeId(static_cast<OpcUa_UInt32>(builtIn), 0);
  if (pugi::xml_attribute length = arg.attribute("KpwByteLength")) {
    uint32_t l = 0;
    if (toUInt32(length.value(), l)) spec.byteSize = l;
  } else {
    int size = GetKpwBaseTypeByteSize(base);
    if (size > 0) spec.byteSize = static_cast<uint64_t>(size);
  }
  if (structure) {
    UaNodeId type = parseStructureNodeId(structure.value());
    spec.isStructure = true;
    spec.dataTypeId = type;
    parameter.valueDataType = type;
    if (base == KPWUA_VOID) {
      spec.baseType = KPWUA_BIGTYPE;
      spec.readValueType = OpcUaType_ExtensionObject;
    }
    if (spec.byteSize == 0) {
      CKyUaStructuredTypeManager::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(type, true);
      if (layout) spec.byteSize = layout->byteSize;
    }
  }
  if (pugi::xml_attribute readType = arg.attribute("UaReadValueType")) {
    bool found = false;
    int t = parseUaBuiltInType(readType.value(), &found);
    if (!found) {
      NS_TRACE_ERROR("ParseXmlArg: UaReadValueType has been set but parser failed on it - falling back to rvid=Null.");
      t = 0;
    }
    spec.readValueType = static_cast<OpcUa_BuiltInType>(t);
    parameter.valueDataType = UaNodeId(static_cast<OpcUa_UInt32>(t), 0);
  }
  parameter.argumentDataType = parameter.valueDataType;
  UaUInt32Array dims;
  if (ParseKpwArrayInfo(arg, dims).isBad()) return false;
  applyDimensions(spec, dims);
  return true;
}

// ---------------------------------------------------------------- variable binding
CKyUaPlcItemDataNodeSetXml::CKyUaPlcItemDataNodeSetXml(const UaString& extensionValue, const UaNodeId& dataTypeId) {
  const OpcUa_StatusCode bad = 0x80000000;
  pugi::xml_document doc;
  if (!doc.load_string(extensionValue.toUtf8())) {
    m_status = bad;
    return;
  }
  pugi::xml_node info = doc.document_element();
  const char* symbol = info.attribute("KpwSymbolName").value();
  if (!*symbol) {
    NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: KpwSymbolName is not configured in the extension. Can't import");
    m_status = bad;
    return;
  }
  symbolName = symbol;
  KpwEncodingSpec& spec = encodingSpec;

  pugi::xml_attribute type = info.attribute("KpwType");
  if (!type) {
    NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: KpwType is not configured for %s", symbol);
    m_status = bad;
    return;
  }
  const bool bigType = equalsNoCase(type.value(), "BIGTYPE");
  if (bigType) {
    spec.baseType = KPWUA_BIGTYPE;
    spec.readValueType = OpcUaType_Null;
    spec.dataTypeId = dataTypeId;
    spec.isStructure = true;
    CKyUaStructuredTypeManager::Ptr layout = CKyUaStructuredTypeManager::FindStrctTypeInfo(dataTypeId, true);
    if (!layout) {
      NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: Could not find a structure definition for %s in server namespace",
                     dataTypeId.toXmlString().toUtf8());
      m_status = bad;
      return;
    }
    spec.byteSize = layout->byteSize;
  } else if (equalsNoCase(type.value(), "UA_OptionSet")) {
    spec.isOptionSet = true;
    spec.readValueType = OpcUaType_ExtensionObject;
    spec.baseType = KPWUA_BIGTYPE;
    spec.dataTypeId = dataTypeId;
  } else {
    KpwUaBaseType base = KPWUA_VOID;
    ParseKpwTypeString(type.value(), base);
    OpcUa_BuiltInType builtIn = KpwUaBaseTypeToUaBuiltInType(base);
    if (base == KPWUA_VOID || builtIn == OpcUaType_Null) {
      NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: KpwType %s of %s is not a PLC base type", type.value(), symbol);
      m_status = bad;
      return;
    }
    spec.baseType = base;
    spec.readValueType = builtIn;
  }
  if (spec.baseType == KPWUA_STRING && std::strcmp(info.attribute("QvEncoding").value(), "UTF-8") == 0)
    spec.baseType = KPWUA_UTF8STRING;
  if (!bigType) {
    uint32_t length = 0;
    pugi::xml_attribute l = info.attribute("KpwByteLength");
    if (l && toUInt32(l.value(), length)) {
      spec.byteSize = length;
    } else {
      int size = GetKpwBaseTypeByteSize(spec.baseType);
      if (size == 0 || size == -1) {
        NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: KpwBytesize unknown when trying to create mapping for %s", symbol);
        m_status = bad;
        return;
      }
      spec.byteSize = static_cast<uint64_t>(size);
    }
  }
  UaUInt32Array dims;
  m_status = ParseKpwArrayInfo(info, dims);
  if (m_status.isBad()) {
    NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: ArrayDimensions of %s are malformed", symbol);
    return;
  }
  applyDimensions(spec, dims);
  // The PLC's arrays of a nodeset binding start at index 0.
  arrayLowerBounds.create(dims.length());

  if (!bigType) {
    if (pugi::xml_attribute mode = info.attribute("AnalogItemWriteMode")) {
      if (equalsNoCase(mode.value(), "Clamp"))
        analogWriteBehavior = 1;
      else if (equalsNoCase(mode.value(), "Reject"))
        analogWriteBehavior = 2;
      else if (equalsNoCase(mode.value(), "AllowAny"))
        analogWriteBehavior = 0;
      else {
        NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: AnalogItemWriteMode %s of %s is unknown", mode.value(), symbol);
        m_status = bad;
        return;
      }
    }
  }
  struct Address {
    const char* name;
    uint32_t* field;
  };
  for (const Address& a : {Address{"IndexGroup", &indexGroup}, Address{"IndexOffset", &indexOffset}}) {
    pugi::xml_attribute attr = info.attribute(a.name);
    if (attr && !toUInt32(attr.value(), *a.field)) {
      NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: %s of %s is not a number", a.name, symbol);
      m_status = bad;
      return;
    }
  }
  if (pugi::xml_attribute readType = info.attribute("UaReadValueType")) {
    bool found = false;
    int t = parseUaBuiltInType(readType.value(), &found);
    if (!found) {
      NS_TRACE_ERROR(
          "CKyUaPlcItemDataNodeSetXml: UaReadValueType has been set but parser failed on it - falling back to "
          "rvid=Null.");
      t = 0;
    }
    spec.readValueType = static_cast<OpcUa_BuiltInType>(t);
  }
  m_deviceId = info.attribute("KpwDevice").value();
  if (m_deviceId.empty()) {
    NS_TRACE_ERROR("CKyUaPlcItemDataNodeSetXml: KpwDevice is not configured for %s", symbol);
    m_status = bad;
    return;
  }
  m_status = OpcUa_Good;
}

CKyUaPlcItemDataNodeSetXml::~CKyUaPlcItemDataNodeSetXml() = default;

// ---------------------------------------------------------------- method binding
CKyUaPlcMethodDataNodeSetXml::CKyUaPlcMethodDataNodeSetXml(const UaString& extensionValue) {
  const OpcUa_StatusCode bad = 0x80000000;
  auto* start = new MethContext;
  auto* checkState = new MethContext;
  auto* abort = new MethContext;
  start->AddRef();
  checkState->AddRef();
  abort->AddRef();

  pugi::xml_document doc;
  pugi::xml_node info;
  std::string symbol;
  if (!doc.load_string(extensionValue.toUtf8())) {
    m_status = bad;
  } else {
    info = doc.document_element();
    pugi::xml_attribute device = info.attribute("KpwDevice");
    pugi::xml_attribute name = info.attribute("KpwSymbolName");
    if (!device) {
      NS_TRACE_ERROR("CKyUaPlcMethodDataNodeSetXml : KpwDevice is missing in method extension");
      m_status = bad;
    } else if (!name || !*name.value()) {
      NS_TRACE_ERROR("CKyUaPlcMethodDataNodeSetXml : KpwSymbolName is missing in method extension");
      m_status = bad;
    } else {
      m_deviceId = device.value();
      symbol = name.value();
      start->name = symbol;
    }
  }
  if (m_status.isGood()) {
    // Start: the user's inputs; the job id and a second UInt32 back.
    pugi::xml_node inputs = info.child("InputArguments");
    readArgs(inputs, 0, start->inputs);
    start->inputArgumentCount = declaredCount(inputs, static_cast<uint32_t>(start->inputs.size()));
    start->outputs = {uint32Parameter(0), uint32Parameter(1)};
    start->outputArgumentCount = 2;
    // State query: the job id in; state, busy flag and the user's outputs back.
    checkState->inputs = {uint32Parameter(0)};
    checkState->inputArgumentCount = 1;
    checkState->outputs = {uint32Parameter(0), booleanParameter(1)};
    pugi::xml_node outputs = info.child("OutputArguments");
    readArgs(outputs, 2, checkState->outputs);
    pugi::xml_attribute count = outputs.attribute("Count");
    checkState->outputArgumentCount = count ? static_cast<uint32_t>(std::strtoul(count.value(), nullptr, 10)) + 2u
                                            : static_cast<uint32_t>(checkState->outputs.size());
    // Abort: the job receives the job id it ends.
    abort->inputs = {uint32Parameter(0)};
    abort->inputArgumentCount = 1;
    m_pJob = new CKyUaPlcJob(symbol.c_str(), start, checkState, abort);
  } else {
    NS_TRACE_ERROR("CKyUaPlcMethodDataNodeSetXml: Processing of method user data failed");
  }
  start->Release();
  checkState->Release();
  abort->Release();
}

CKyUaPlcMethodDataNodeSetXml::~CKyUaPlcMethodDataNodeSetXml() { delete m_pJob; }

// ---------------------------------------------------------------- node factory
UserDataBase* CKyUaNodeSetXmlVariable::userData() {
  UaString value;
  if (!extension(UaString("QvUaVariableInfo"), value)) return nullptr;
  auto* data = new CKyUaPlcItemDataNodeSetXml(value, dataTypeId());
  if (data->m_status.isGood()) return data;
  NS_TRACE_ERROR("CKyUaNodeSetXmlVariable:: Processing of user data failed for node with %s",
                 nodeId().toXmlString().toUtf8());
  delete data;
  return nullptr;
}

UserDataBase* CKyUaNodeSetXmlMethod::userData() {
  UaString value;
  if (!extension(UaString("QvUaMethodInfo"), value)) return nullptr;
  auto* data = new CKyUaPlcMethodDataNodeSetXml(value);
  if (data->m_status.isGood()) return data;
  NS_TRACE_ERROR("CKyUaNodeSetXmlMethod:: Processing of user data failed for node with id = %s",
                 nodeId().toXmlString().toUtf8());
  delete data;
  return nullptr;
}

UaBase::Variable* CKyUaNodesetXmlBaseNodeFactory::createVariable(const UaNodeId& nodeId) {
  return new CKyUaNodeSetXmlVariable(nodeId);
}

UaBase::Method* CKyUaNodesetXmlBaseNodeFactory::createMethod(const UaNodeId& nodeId) {
  return new CKyUaNodeSetXmlMethod(nodeId);
}
