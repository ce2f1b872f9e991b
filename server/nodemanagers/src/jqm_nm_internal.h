// Shared by the importers that walk JQM/WQJ symbol trees: texts and
// properties of symbols read into strings, the first child of a symbol, and
// the analog-item settings a symbol's properties carry.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "opcua/server/opcua_instancenodes.h"
#include "server/descriptions/jqm_interfaces.h"
#include "server/platform/file_util.h"
#include "server/platform/mem_buffer.h"
#include "server/plc/jqm_symbol_helpers.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/rw_strategy_base.h"

namespace nm_internal {

template <typename Read>
std::string ReadText(Read read, std::size_t size) {
  std::vector<char> buffer(size + 1, 0);
  std::size_t length = size;
  if (QvAtlCom::FAILED(read(buffer.data(), length))) return std::string();
  buffer[size] = 0;
  return std::string(buffer.data());
}

inline std::string NameOf(IJqmSymbol* s, std::size_t size = 260) {
  return ReadText([s](char* d, std::size_t& l) { return s->GetName(d, l); }, size);
}
inline std::string TypeNameOf(IJqmSymbol* s, std::size_t size = 255) {
  return ReadText([s](char* d, std::size_t& l) { return s->GetTypeName(d, l); }, size);
}
inline std::string BaseTypeNameOf(IJqmSymbol* s) {
  return ReadText([s](char* d, std::size_t& l) { return s->GetBaseTypeName(d, l); }, 255);
}
inline std::string CommentOf(IJqmSymbol* s, std::size_t size) {
  return ReadText([s](char* d, std::size_t& l) { return s->GetComment(d, l); }, size);
}

// The property's text; empty when the list or the property is missing.
inline std::string Property(IJqmProperties* properties, const char* name) {
  std::string value;
  if (!properties || QvAtlCom::FAILED(properties->GetProperty(name, value))) return std::string();
  return value;
}

// The symbol's property list (one reference for the caller) or null.
inline IJqmProperties* PropertiesOf(IJqmSymbol* s) {
  IJqmProperties* properties = nullptr;
  if (!s || QvAtlCom::FAILED(s->GetProperties(&properties))) return nullptr;
  return properties;
}

struct PropertiesRef {
  IJqmProperties* p;
  explicit PropertiesRef(IJqmSymbol* s) : p(PropertiesOf(s)) {}
  PropertiesRef(const PropertiesRef&) = delete;
  PropertiesRef& operator=(const PropertiesRef&) = delete;
  ~PropertiesRef() {
    if (p) p->Release();
  }
  std::string operator[](const char* name) const { return Property(p, name); }
};

// The first child of a symbol (one reference), or null.
inline IJqmSymbol* FirstChild(IJqmSymbol* s) {
  IJqmSymbol* child = nullptr;
  if (!s || QvAtlCom::FAILED(s->EnumItem(EID_FIRST_CHILD, &child, 0))) return nullptr;
  return child;
}

// The symbol's "OPC.UA.DA.Access" as a decimal number; false when absent.
inline bool ReadAccessLevel(IJqmSymbol* symbol, OpcUa_Byte& accessLevel) {
  PropertiesRef properties(symbol);
  std::string value;
  if (!properties.p || QvAtlCom::FAILED(properties.p->GetProperty("OPC.UA.DA.Access", value))) return false;
  accessLevel = static_cast<OpcUa_Byte>(std::atoi(value.c_str()));
  return true;
}

// "low:high"; 0:0 unless both numbers parse.
inline void ParseRange(const std::string& text, double& low, double& high) {
  if (std::sscanf(text.c_str(), "%lf:%lf", &low, &high) != 2) low = high = 0;
}

inline std::string AfterLast(const std::string& text, char c) {
  std::size_t at = text.rfind(c);
  return at == std::string::npos ? text : text.substr(at + 1);
}

inline long Seconds(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count());
}

// Engineering units, ranges and write behaviour of an analog item from the
// symbol's "OPC.UA.DA.AnalogItemType.*" properties; each only when present.
inline void ApplyAnalogProperties(OpcUa::AnalogItemType* analog, const PropertiesRef& properties,
                                  CKyUaPlcItemData* item) {
  std::string units = properties["OPC.UA.DA.AnalogItemType.EngineeringUnits"];
  if (!units.empty() && std::atoi(units.c_str()) != 0)
    analog->setEngineeringUnits(UaEUInformation(std::atoi(units.c_str())));
  double low = 0, high = 0;
  std::string eu = properties["OPC.UA.DA.AnalogItemType.EURange"];
  if (!eu.empty()) {
    ParseRange(eu, low, high);
    analog->setEURange(UaRange(low, high));
  }
  std::string instrument = properties["OPC.UA.DA.AnalogItemType.InstrumentRange"];
  if (!instrument.empty()) {
    ParseRange(instrument, low, high);
    analog->setInstrumentRange(UaRange(low, high));
  }
  std::string behaviour = properties["OPC.UA.DA.AnalogItemType.WriteBehavior"];
  if (!behaviour.empty()) {
    int mode = std::atoi(behaviour.c_str());
    item->analogWriteBehavior = (mode < 0 || mode > 2) ? 0 : mode;
  }
}

// The item data of a variable reached by its symbol path (index group and
// offset unused), with the array shape of an array symbol.
inline CKyUaPlcItemData* NewSymbolItemData(IJqmSymbol* symbol, const std::string& path, KpwUaBaseType baseType,
                                           uint64_t byteLength, const UaNodeId& dataType, bool isArray) {
  auto* item = new CKyUaPlcItemData;
  KpwEncodingSpec& spec = item->encodingSpec;
  spec.baseType = baseType;
  spec.byteSize = byteLength;
  spec.dataTypeId = dataType;
  spec.valueRank = -1;
  if (isArray) GetUaArrayInfoFromJqmSymbol(symbol, spec, item->arrayLowerBounds);
  item->indexGroup = 0xFFFFFFFFu;
  item->indexOffset = 0xFFFFFFFFu;
  item->symbolName = path;
  return item;
}

// The value that all-zero PLC memory of this encoding decodes to.
inline UaVariant ZeroValue(KpwEncodingSpec& spec, uint64_t byteLength) {
  UaVariant value;
  RAII::CMemBuffer zeros(static_cast<unsigned long>(byteLength));
  if (zeros.data()) {
    std::memset(zeros.data(), 0, byteLength);
    KpwRaw_Decode::DecodeRaw(spec, zeros, value);
  }
  return value;
}

// A new PLC variable waits for its first value from the device; reads are
// served from its cache, which the IO manager updates on request.
inline void InitPlcVariable(UaVariableCache* cache, const UaNodeId& dataType, CKyUaPlcItemData* item) {
  UaDataValue waiting;
  waiting.setStatusCode(OpcUa_BadWaitingForInitialData);
  cache->setValue(nullptr, waiting, OpcUa_False);
  cache->setDataType(dataType);
  cache->setArrayDimensions(item->encodingSpec.arrayDimensions);
  cache->setValueRank(item->encodingSpec.valueRank);
  cache->setUserData(item);
  cache->setValueHandling(UaVariable_Value_CacheIsSource | UaVariable_Value_CacheIsUpdatedOnRequest);
}

// The optional base-type files beside "QvBaseTypes.jqm"; missing ones and
// failures are ignored.
inline void AddOptionalTypeDeclarations(IJqmBrowser* browser) {
  for (const char* more : {"QvDriveBaseTypes.jqm", "QvEventLogger.jqm", "QvNcBaseTypes.jqm"}) {
    std::string found = FindJqmFile(more);
    if (!found.empty()) browser->AddJqmTypeDeclarations(found.c_str());
  }
}

}  // namespace nm_internal
