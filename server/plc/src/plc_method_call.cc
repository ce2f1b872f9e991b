// PLC method calls over KPW: handle by name, inputs packed in PLC layout,
// one read-write by handle, outputs unpacked.
#include "server/plc/plc_method_call.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plc_io_internal.h"
#include "server/platform/kpw_helpers.h"
#include "server/plc/kpw_device.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "server/plc/plc_methods.h"
#include "server/plc/typed_arrays.h"

namespace {

constexpr uint64_t kInitialBuffer = 1024;
// A KPW request carries at most this many bytes.
constexpr uint64_t kMaxCallRequestBytes = 0x7FFFFFFF;

// The request buffer: the input block, then the read area.
class RequestBuffer {
 public:
  bool Reserve(uint64_t needed) {
    uint64_t capacity = m_block.size() ? m_block.size() : kInitialBuffer;
    while (capacity < needed) {
      if (capacity > kMaxCallRequestBytes) return false;
      capacity *= 2;
    }
    if (capacity == m_block.size()) return true;
    return Resize(capacity);
  }
  bool Resize(uint64_t capacity) {
    if (capacity > kMaxCallRequestBytes * 2) return false;
    RAII::CMemBuffer bigger(static_cast<unsigned long>(capacity));
    if (!bigger.hasData()) return false;
    std::memset(bigger.data(), 0, capacity);
    if (m_block.size()) std::memcpy(bigger.data(), m_block.data(), std::min(capacity, m_block.size()));
    m_block = bigger;
    return true;
  }
  uint64_t size() const { return m_block.size(); }
  uint8_t* data() const { return m_block.data(); }
  RAII::CMemBuffer View(uint64_t offset, uint64_t length) const { return m_block.subView(offset, length); }

 private:
  RAII::CMemBuffer m_block;
};

// The argument's dimensions: an array one, a matrix its own, a scalar none.
void ArgumentDimensions(const UaVariant& argument, UaUInt32Array& dims) {
  dims.clear();
  if (argument.isArray()) {
    dims.create(1);
    dims[0] = argument.arraySize() > 0 ? static_cast<OpcUa_UInt32>(argument.arraySize()) : 0;
  } else if (argument.isMatrix()) {
    argument.arrayDimensions(dims);
  }
}

// Product of the dimensions; 0 without dimensions or with a dimension of 0;
// at most 0xFFFFFFFF.
uint64_t ElementCount(const UaUInt32Array& dims) {
  if (dims.length() == 0) return 0;
  uint64_t count = 1;
  for (OpcUa_UInt32 i = 0; i < dims.length(); ++i) {
    if (dims[i] == 0) return 0;
    count *= dims[i];
    if (count > 0xFFFFFFFFull) return 0xFFFFFFFFull;
  }
  return count;
}

// Number of elements of an argument: the array size, a matrix's element
// count, else 0.
uint64_t ArgumentElementCount(const UaVariant& argument) {
  if (argument.isArray()) return argument.arraySize() > 0 ? static_cast<uint64_t>(argument.arraySize()) : 0;
  if (argument.isMatrix()) {
    OpcUa_Int32 n = argument.noOfMatrixElements();
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  return 0;
}

// An element count from a value: signed 32-bit, else unsigned.
bool CountOf(const UaVariant& value, uint64_t& count) {
  OpcUa_Int32 s = 0;
  if (OpcUa_IsGood(value.toInt32(s))) {
    count = s > 0 ? static_cast<uint64_t>(s) : 0;
    return true;
  }
  OpcUa_UInt32 u = 0;
  if (OpcUa_IsGood(value.toUInt32(u))) {
    count = u;
    return true;
  }
  return false;
}

void PutPair(uint8_t* at, uint32_t dimension) {
  plc_internal::StoreLE<int32_t>(at, 0);
  plc_internal::StoreLE<int32_t>(at + 4, static_cast<int32_t>(dimension) - 1);
}

void SetKpwDiagnostic(UaStatus& status, int32_t kpwError) {
  status.setDiagnosticInfo(UaString(kKpwResultNamespaceUri), kpwError & 0xFFFF,
                           UaLocalizedText(UaString("EN"), UaString("KpwError")));
}

void SetInnerStatus(UaStatus& status, OpcUa_StatusCode inner) {
  UaDiagnosticInfo info;
  if (status.pDiagnosticInfo()) info = *status.pDiagnosticInfo();
  info.innerStatusCode = inner;
  status.setDiagnosticInfo(info);
}

bool IsStaleHandleError(int32_t error) {
  const int32_t low = error & 0xFFFF;
  return low == 0x710 || low == 0x711 || low == 0x722;
}

// Packs one input parameter at the position; its result and packed size.
OpcUa_StatusCode PackInput(TMethPara& p, const UaVariantArray& inputs, RequestBuffer& buffer, uint64_t position,
                           uint64_t& packedSize) {
  const bool hasArgument = p.argumentIndex >= 0 && static_cast<OpcUa_UInt32>(p.argumentIndex) < inputs.length();
  const UaVariant argument = hasArgument ? UaVariant(inputs[static_cast<OpcUa_UInt32>(p.argumentIndex)]) : UaVariant();
  KpwEncodingSpec spec = p.encodingSpec;
  packedSize = 0;

  // Length parameter: the element count of the pointer parameter's argument.
  if (!p.lengthOfName.empty()) {
    UaVariant count(static_cast<OpcUa_UInt32>(std::min<uint64_t>(ArgumentElementCount(argument), 0xFFFFFFFFu)));
    OpcUa_BuiltInType type = KpwUaBaseTypeToUaBuiltInType(spec.baseType);
    if (type != OpcUaType_Null) {
      OpcUa_StatusCode converted = count.changeType(type, OpcUa_False);
      if (OpcUa_IsBad(converted)) return converted;
    }
    packedSize = spec.byteSize;
    if (!buffer.Reserve(position + packedSize)) return OpcUa_BadOutOfMemory;
    if (packedSize == 0) return OpcUa_Good;
    return KpwRaw_Encode::EncodeRaw(spec, count, buffer.View(position, packedSize)).statusCode();
  }

  // Dimensions parameter: per dimension the bounds 0 and d - 1.
  if (p.isDimensionsArgument) {
    UaUInt32Array dims;
    OpcUa_StatusCode converted = argument.toUInt32Array(dims);
    if (OpcUa_IsBad(converted)) return converted;
    p.dynamicDimensions = dims;
    packedSize = 8ull * dims.length();
    if (!buffer.Reserve(position + packedSize)) return OpcUa_BadOutOfMemory;
    for (OpcUa_UInt32 d = 0; d < dims.length(); ++d) {
      if (dims[d] == 0) return OpcUa_BadInvalidArgument;
      PutPair(buffer.data() + position + 8ull * d, dims[d]);
    }
    return OpcUa_Good;
  }

  if (p.isDynamicArray && !p.isPointer) return OpcUa_BadInvalidArgument;

  if (p.isPointer) {
    UaUInt32Array dims;
    ArgumentDimensions(argument, dims);
    const uint64_t count = ElementCount(dims);
    const uint64_t elements = spec.byteSize * count;
    const uint64_t pairs = p.isDynamicArray ? 8ull * dims.length() : 0;
    packedSize = elements + pairs;
    if (packedSize > kMaxCallRequestBytes || !buffer.Reserve(position + packedSize)) return OpcUa_BadOutOfMemory;
    if (p.isDynamicArray) {
      for (OpcUa_UInt32 d = 0; d < dims.length(); ++d) {
        if (dims[d] == 0) return OpcUa_BadInvalidArgument;
        PutPair(buffer.data() + position + 8ull * d, dims[d]);
      }
      p.dynamicDimensions = dims;
    } else if (!KyUaIsOfType(argument, p.valueDataType, -2)) {
      return OpcUa_BadTypeMismatch;
    }
    if (elements == 0) return OpcUa_Good;
    spec.arrayDimensions = dims;
    spec.valueRank = static_cast<int32_t>(dims.length());
    spec.arrayLengthCache = 0;
    spec.byteSize = elements;
    RAII::CMemBuffer view = buffer.View(position + pairs, elements);
    if (p.isDynamicArray) return KpwRaw_Encode::UaValueToRawData(argument, spec, view, false);
    return KpwRaw_Encode::EncodeRaw(spec, argument, view).statusCode();
  }

  if (spec.baseType == KPWUA_PCCH) {
    if (argument.type() != OpcUaType_String || !argument.isScalar()) return OpcUa_BadTypeMismatch;
    const std::string text = argument.toString().toUtf8();
    packedSize = text.size() + 1;
    if (!buffer.Reserve(position + packedSize)) return OpcUa_BadOutOfMemory;
    std::memcpy(buffer.data() + position, text.c_str(), packedSize);
    return OpcUa_Good;
  }

  packedSize = spec.byteSize;
  if (packedSize > kMaxCallRequestBytes || !buffer.Reserve(position + packedSize)) return OpcUa_BadOutOfMemory;
  if (!KyUaIsOfType(argument, p.valueDataType, -2)) return OpcUa_BadTypeMismatch;
  if (packedSize == 0) return OpcUa_Good;
  return KpwRaw_Encode::EncodeRaw(spec, argument, buffer.View(position, packedSize)).statusCode();
}

// The input parameter of that name and its argument.
const TMethPara* InputNamed(const MethContext& context, const std::string& name) {
  for (const TMethPara* p : context.inputs) {
    if (p->name == name) return p;
  }
  return nullptr;
}

// Bytes of the output parameter before the call (to size the read area).
uint64_t OutputSizeBefore(const TMethPara& p, const MethContext& context, const UaVariantArray& inputs) {
  if (p.isPointer) {
    const TMethPara* length = InputNamed(context, p.lengthExpression);
    if (!length || length->argumentIndex < 0 || static_cast<OpcUa_UInt32>(length->argumentIndex) >= inputs.length())
      return 0;
    UaVariant argument(inputs[static_cast<OpcUa_UInt32>(length->argumentIndex)]);
    uint64_t n = 0;
    if (argument.isArray() || argument.isMatrix()) {
      n = ArgumentElementCount(argument);
    } else {
      OpcUa_Int32 value = 0;
      if (OpcUa_IsGood(argument.toInt32(value)) && value > 0) n = static_cast<uint64_t>(value);
    }
    return p.encodingSpec.byteSize * n;
  }
  if (p.isDynamicArray) {
    const UaUInt32Array& dims = p.link ? p.link->dynamicDimensions : p.encodingSpec.arrayDimensions;
    uint64_t product = 1;
    for (OpcUa_UInt32 d = 0; d < dims.length(); ++d) product *= dims[d];
    return 8ull * dims.length() + p.encodingSpec.byteSize * product;
  }
  return p.encodingSpec.byteSize;
}

}  // namespace

UaStatus CallKpwMethod(CKpwDeviceWrapper* device, MethContext* context, const UaVariantArray& inputs,
                       UaVariantArray& outputs, UaStatusCodeArray& inputResults, UaDiagnosticInfos diagnostics,
                       bool isRetry) {
  if (!device || !context) return OpcUa_BadUnexpectedError;
  RAII::CSmartPointer<MethContext> hold(context);
  UaStatus status;

  if (inputs.length() < context->inputArgumentCount) {
    status.setStatus(OpcUa_BadArgumentsMissing, UaString("Missing input arguments"));
    // A client's mistake, answered to it: no error of the server.
    PLC_TRACE_WARNING("CallKpwMethod: Missing input arguments (expected=%u, got=%u)", context->inputArgumentCount,
                      inputs.length());
  } else if (inputs.length() > context->inputArgumentCount) {
    status.setStatus(OpcUa_BadTooManyArguments, UaString("Too many input arguments"));
    PLC_TRACE_WARNING("CallKpwMethod: Too many input arguments (expected=%u, got=%u)", context->inputArgumentCount,
                      inputs.length());
  }

  if (status.isGood() && !device->IsHandleCurrent(context->methodHandle.load())) {
    uint8_t answer[4] = {0, 0, 0, 0};
    int32_t bytesRead = 0;
    std::string name = context->symbolName;
    const uint32_t epoch = device->HandleEpoch();
    int32_t result = device->ReadWrite(static_cast<int32_t>(KPWIGRP_SYM_HNDBYNAME), 0, 4, answer,
                                       static_cast<int32_t>(name.size() + 1), name.data(), &bytesRead);
    if (result == 0 && bytesRead == 4) {
      const int32_t handle = plc_internal::LoadLE<int32_t>(answer);
      context->methodHandle = CKpwDeviceWrapper::StampHandle(static_cast<uint32_t>(handle), epoch);
      PLC_TRACE_DATA("Received new KPW handle (%i)", handle);
    } else {
      status.setStatus(OpcUa_Bad, UaString("Error getting methodhandle from device"));
      SetKpwDiagnostic(status, result);
      PLC_TRACE_ERROR("CallKpwMethod: Error getting method handle from device (KPWError=%i)", result);
    }
  }

  RequestBuffer buffer;
  uint64_t inputSize = 0;
  if (status.isGood()) {
    if (!buffer.Resize(kInitialBuffer)) {
      status = OpcUa_BadOutOfMemory;
    } else {
      inputResults.create(context->inputArgumentCount);
      for (OpcUa_UInt32 i = 0; i < inputResults.length(); ++i) inputResults[i] = OpcUa_Good;
      for (TMethPara* p : context->inputs) {
        uint64_t packed = 0;
        OpcUa_StatusCode result = PackInput(*p, inputs, buffer, inputSize, packed);
        if (p->argumentIndex >= 0 && static_cast<OpcUa_UInt32>(p->argumentIndex) < inputResults.length()) {
          inputResults[static_cast<OpcUa_UInt32>(p->argumentIndex)] = result;
        }
        if (OpcUa_IsBad(result)) {
          const bool hasArgument =
              p->argumentIndex >= 0 && static_cast<OpcUa_UInt32>(p->argumentIndex) < inputs.length();
          PLC_TRACE_WARNING(
              "CallKpwMethod: conversion failed arg=%s uaType=%i kpwType=%i status=0x%08x", p->name.c_str(),
              hasArgument ? static_cast<int>(inputs[static_cast<OpcUa_UInt32>(p->argumentIndex)].Datatype) : 0,
              static_cast<int>(p->encodingSpec.baseType), result & 0xCFFF0000u);
          status.setStatus(OpcUa_BadInvalidArgument, UaString("Error converting UaValue to device data"));
          SetInnerStatus(status, result);
          continue;
        }
        inputSize += packed;
      }
    }
  }

  uint64_t outputSize = 0;
  if (status.isGood()) {
    for (const TMethPara* p : context->outputs) {
      uint64_t size = OutputSizeBefore(*p, *context, inputs);
      if (size >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - outputSize) {
        status = OpcUa_BadInternalError;
        break;
      }
      outputSize += size;
    }
  }

  bool called = false;
  int32_t callResult = 0;
  if (status.isGood()) {
    if (inputSize + outputSize > kMaxCallRequestBytes ||
        (buffer.size() < inputSize + outputSize && !buffer.Resize(inputSize + outputSize))) {
      status = OpcUa_BadOutOfMemory;
    } else {
      int32_t bytesRead = 0;
      called = true;
      callResult = device->ReadWrite(static_cast<int32_t>(KPWIGRP_SYM_VALBYHND),
                                     static_cast<int32_t>(context->methodHandle.load() & 0xFFFFFFFF),
                                     static_cast<int32_t>(outputSize), buffer.data() + inputSize,
                                     static_cast<int32_t>(inputSize), buffer.data(), &bytesRead);
      if (callResult != 0) {
        status.setStatus(OpcUa_BadNoCommunication, UaString("Error calling KPW RPC service"));
        SetKpwDiagnostic(status, callResult);
        PLC_TRACE_ERROR("Error calling KPW RPC service (KpwResult=0x%08x)", static_cast<unsigned>(callResult));
        if (IsStaleHandleError(callResult)) context->methodHandle = 0;
      }
    }
  }

  if (called && status.isGood()) {
    outputs.create(context->outputArgumentCount);
    UaVariantArray scratch;
    scratch.create(context->outputArgumentCount);
    UaStatus unpack;
    uint64_t position = 0;
    for (TMethPara* p : context->outputs) {
      if (unpack.isNotGood()) break;
      KpwEncodingSpec spec = p->encodingSpec;
      uint64_t size = 0;
      uint64_t pairs = 0;
      if (p->isPointer) {
        uint64_t n = 1;
        if (p->argumentIndex >= 0 && static_cast<OpcUa_UInt32>(p->argumentIndex) < scratch.length()) {
          UaVariant counted(scratch[static_cast<OpcUa_UInt32>(p->argumentIndex)]);
          uint64_t value = 0;
          if (!counted.isEmpty() && CountOf(counted, value)) n = value;
        }
        size = spec.byteSize * n;
        // The elements as an array of n.
        UaUInt32Array dims;
        dims.create(1);
        dims[0] = static_cast<OpcUa_UInt32>(std::min<uint64_t>(n, 0xFFFFFFFFu));
        spec.arrayDimensions = dims;
        spec.valueRank = 1;
        spec.arrayLengthCache = 0;
        spec.byteSize = size;
      } else if (p->isDynamicArray) {
        const OpcUa_UInt32 k = p->link ? p->link->dynamicDimensions.length() : p->encodingSpec.arrayDimensions.length();
        pairs = 8ull * k;
        if (inputSize + position + pairs > buffer.size()) {
          unpack = OpcUa_BadOutOfMemory;
          break;
        }
        UaUInt32Array dims;
        dims.create(k);
        uint64_t product = 1;
        for (OpcUa_UInt32 d = 0; d < k; ++d) {
          const uint8_t* at = buffer.data() + inputSize + position + 8ull * d;
          const int64_t lower = plc_internal::LoadLE<int32_t>(at);
          const int64_t upper = plc_internal::LoadLE<int32_t>(at + 4);
          const int64_t dimension = upper - lower + 1;
          dims[d] = dimension > 0 && dimension <= 0xFFFFFFFF ? static_cast<OpcUa_UInt32>(dimension) : 0;
          product *= dims[d];
          if (product > 0xFFFFFFFFull) product = 0xFFFFFFFFull;
        }
        size = pairs + p->encodingSpec.byteSize * product;
        spec.arrayDimensions = dims;
        spec.valueRank = k ? static_cast<int32_t>(k) : -1;
        spec.arrayLengthCache = 0;
        spec.byteSize = size - pairs;
      } else {
        size = spec.byteSize;
      }
      if (inputSize + position + size > buffer.size()) {
        unpack = OpcUa_BadOutOfMemory;
        break;
      }
      if (position + size > outputSize) {
        unpack = OpcUa_BadCommunicationError;
        break;
      }
      UaVariant decoded;
      if (size > pairs) {
        UaStatus result =
            KpwRaw_Decode::DecodeRaw(spec, buffer.View(inputSize + position + pairs, size - pairs), decoded);
        if (result.isNotGood()) {
          PLC_TRACE_ERROR("Error converting device data to UaValue (result=0x%08x)", result.statusCode());
          unpack = result;
          break;
        }
      }
      UaVariantArray& target = p->lengthOfName.empty() ? outputs : scratch;
      if (p->argumentIndex < 0 || static_cast<OpcUa_UInt32>(p->argumentIndex) >= target.length()) {
        unpack = OpcUa_BadUnexpectedError;
        break;
      }
      decoded.copyTo(&target[static_cast<OpcUa_UInt32>(p->argumentIndex)]);
      position += size;
    }
    if (unpack.isGood() && position != outputSize) unpack = OpcUa_BadCommunicationError;
    if (unpack.isNotGood()) {
      status.setStatus(OpcUa_GoodPostActionFailed, UaString("Error converting device data to UaValue"));
      SetInnerStatus(status, unpack.statusCode());
    }
  }

  if (status.isBad() && called && context->methodHandle.load() == 0 && IsStaleHandleError(callResult) && !isRetry) {
    outputs.clear();
    inputResults.clear();
    diagnostics.clear();
    return CallKpwMethod(device, context, inputs, outputs, inputResults, diagnostics, true);
  }
  return status;
}

UaMethod* MethodOfCallHandle(MethodHandle* methodHandle, UaStatus& result) {
  if (!methodHandle) {
    result = OpcUa_BadInvalidArgument;
    return nullptr;
  }
  UaMethod* method = nullptr;
  if (methodHandle->getHandleImplementation() == MethodHandle::UA_NODE)
    method = static_cast<MethodHandleUaNode*>(methodHandle)->pUaMethod();
  if (!method) result = OpcUa_BadMethodInvalid;
  return method;
}

UaStatus AnswerRefusedCall(MethodManagerCallback* callback, OpcUa_UInt32 callbackHandle,
                           const UaVariantArray& inputArguments, const UaStatus& status) {
  UaStatusCodeArray inputResults;
  inputResults.create(inputArguments.length());
  for (OpcUa_UInt32 i = 0; i < inputResults.length(); ++i) inputResults[i] = OpcUa_Good;
  UaDiagnosticInfos diagnostics;
  diagnostics.create(inputArguments.length());
  UaVariantArray outputs;
  return callback->finishCall(callbackHandle, inputResults, diagnostics, outputs, status);
}

UaStatus CallStoredKpwMethod(const std::map<UaMethod*, MethContext*>& methods, UaMethod* method,
                             CKpwDeviceWrapper* device, const UaVariantArray& inputs, UaVariantArray& outputs,
                             UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics) {
  MethContext* context = nullptr;
  auto found = methods.find(method);
  if (found != methods.end()) {
    context = found->second;
    context->AddRef();
  }
  if (!context) return OpcUa_BadUnexpectedError;
  UaStatus status = CallKpwMethod(device, context, inputs, outputs, inputResults, diagnostics, false);
  context->Release();
  return status;
}
