// libFuzzer target: decodes arbitrary bytes as each built-in type and as a
// request structure; every input must be refused or decoded without reading
// past the buffer or leaking.
#include <cstddef>
#include <cstdint>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  UaStack::EncodingLimits limits;
  limits.maxArrayLength = 4096;
  limits.maxStringLength = 65536;
  limits.maxByteStringLength = 65536;
  auto type = static_cast<OpcUa_BuiltInType>(1 + data[0] % 25);
  {
    UaStack::Decoder dec(data + 1, size - 1, limits);
    alignas(16) OpcUa_Byte value[256];  // larger than any built-in type
    OpcUa_BuiltIn_InitializeArray(type, value, 1);
    dec.readBuiltIn(type, value);
    OpcUa_BuiltIn_ClearArray(type, value, 1);
  }
  {
    UaStack::Decoder dec(data + 1, size - 1, limits);
    OpcUa_ReadRequest req;
    OpcUa_ReadRequest_Initialize(&req);
    dec.readEncodeable(&OpcUa_ReadRequest_EncodeableType, &req);
    OpcUa_ReadRequest_Clear(&req);
  }
  return 0;
}
