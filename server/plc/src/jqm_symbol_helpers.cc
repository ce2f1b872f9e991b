#include "server/plc/jqm_symbol_helpers.h"

#include <cstdio>

#include "plc_internal.h"
#include "server/base/ky_ua_plc_open.h"
#include "server/plc/kpw_server_port.h"

namespace {

constexpr OpcUa_UInt32 kHasInputVar = 4001;
constexpr OpcUa_UInt32 kHasOutputVar = 4002;
constexpr OpcUa_UInt32 kHasInOutVar = 4003;
constexpr OpcUa_UInt32 kHasLocalVar = 4004;
// Message type of the runtime's logbook for deprecation warnings.
constexpr int kDeprecationLogType = 18;

}  // namespace

UaNodeId FindRefType2Use(IJqmSymbol* parent, IJqmSymbol* member) {
  if (!parent || !parent->IsFunctionBlock()) return UaNodeId(OpcUaId_HasComponent, 0);
  OpcUa_UInt16 plcOpen = CKyUaPlcOpen::GetTypeNamespaceIdx();
  OpcUa_UInt32 reference = kHasLocalVar;
  IJqmProperties* properties = nullptr;
  if (member && QvAtlCom::SUCCEEDED(member->GetProperties(&properties)) && properties) {
    std::string itemType;
    if (QvAtlCom::SUCCEEDED(properties->GetProperty("ItemType", itemType))) {
      if (itemType == "Output")
        reference = kHasOutputVar;
      else if (itemType == "Input")
        reference = kHasInputVar;
      else if (itemType == "InOut")
        reference = kHasInOutVar;
    }
    properties->Release();
  }
  return UaNodeId(reference, plcOpen);
}

long GetUaArrayInfoFromJqmSymbol(IJqmSymbol* symbol, int& valueRank, int& elementCount, UaUInt32Array& dimensions,
                                 UaUInt32Array& lowerBounds) {
  valueRank = -1;
  elementCount = 1;
  dimensions.clear();
  lowerBounds.clear();
  if (!symbol || !symbol->IsArray()) return 0;
  IJqmArrayInfo* info = nullptr;
  if (symbol->GetArrayInfo(&info) != QvAtlCom::S_OK || !info) {
    if (info) info->Release();
    return 0;
  }
  int64_t dims = info->GetDims();
  if (dims > 0 && dims <= 0x7FFFFFFF) {
    valueRank = static_cast<int>(dims);
    int64_t count = 1;
    dimensions.create(static_cast<OpcUa_UInt32>(dims));
    lowerBounds.create(static_cast<OpcUa_UInt32>(dims));
    for (int i = 0; i < valueRank; ++i) {
      ARRAYBOUNDS bounds{0, 0};
      info->GetBounds(i, bounds);
      dimensions[static_cast<OpcUa_UInt32>(i)] = static_cast<OpcUa_UInt32>(bounds.elements);
      lowerBounds[static_cast<OpcUa_UInt32>(i)] = static_cast<OpcUa_UInt32>(bounds.lBound);
      count *= bounds.elements < 0 ? 0 : bounds.elements;
      if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
    }
    elementCount = static_cast<int>(count);
  }
  info->Release();
  return 0;
}

long GetUaArrayInfoFromJqmSymbol(IJqmSymbol* symbol, int& valueRank, int& elementCount, UaUInt32Array& dimensions) {
  UaUInt32Array lowerBounds;
  return GetUaArrayInfoFromJqmSymbol(symbol, valueRank, elementCount, dimensions, lowerBounds);
}

long GetUaArrayInfoFromJqmSymbol(IJqmSymbol* symbol, KpwEncodingSpec& spec, UaUInt32Array& lowerBounds) {
  int valueRank = -1;
  int elementCount = 1;
  GetUaArrayInfoFromJqmSymbol(symbol, valueRank, elementCount, spec.arrayDimensions, lowerBounds);
  spec.valueRank = valueRank;
  spec.arrayLengthCache = 0;
  return 0;
}

void DeprecationWarning(uint32_t code, const std::string& detail) {
  std::string text = "DEPRECATION WARNING: ";
  if (code == 1) {
    text += "Attribute OPC.UA.DA.Alias is deprecated and may be removed in future versions";
  } else {
    char number[16];
    std::snprintf(number, sizeof number, "#%08d", static_cast<int>(code));
    text += number;
  }
  if (!detail.empty()) text += " (" + detail + ")";
  CKpwServerImp::KpwLogMessage(text.c_str(), kDeprecationLogType);
  PLC_TRACE_WARNING("%s", text.c_str());
}

uint32_t GetOpcFlagFromJqm(IJqmSymbol* symbol) {
  if (!symbol) {
    PLC_TRACE_ERROR("pType = NULL");
    return 0;
  }
  IJqmProperties* properties = nullptr;
  if (QvAtlCom::FAILED(symbol->GetProperties(&properties)) || !properties) return 0xFFFFFFFF;
  std::string text;
  const bool found = QvAtlCom::SUCCEEDED(properties->GetProperty("OPC.UA.DA", text));
  properties->Release();
  if (!found) return 0xFFFFFFFF;
  // Leading decimal digits; anything else reads as 0.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFF;
  }
  return static_cast<uint32_t>(value);
}
