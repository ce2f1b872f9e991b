// libFuzzer target: arbitrary bytes decoded as one built-in type and as one
// of the generated standard structures (the first two bytes choose it from
// the type table). Every input must be refused or decoded without reading
// past the buffer or leaking; whatever decodes must encode, and its encoding
// must decode again to a value that encodes to the same bytes. The bytes are
// also decoded as a Read request by the codec's Read path and by the general
// decoder, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"
#include "stack_internal.h"

namespace {

UaStack::EncodingLimits Limits() {
  UaStack::EncodingLimits limits;
  limits.maxArrayLength = 4096;
  limits.maxStringLength = 65536;
  limits.maxByteStringLength = 65536;
  return limits;
}

[[noreturn]] void Fail(const char* what, const char* type, OpcUa_StatusCode status) {
  std::fprintf(stderr, "%s: %s (0x%08x)\n", type, what, static_cast<unsigned>(status));
  std::abort();
}

// decode -> encode -> decode -> encode, through the callbacks of one kind of value.
template <typename Value>
void RoundTrip(const char* name, const std::uint8_t* data, std::size_t size, Value& first, Value& second) {
  const UaStack::EncodingLimits limits = Limits();
  UaStack::Decoder decoder(data, size, limits);
  if (first.decode(decoder) != OpcUa_Good) return;
  std::vector<OpcUa_Byte> encoded;
  UaStack::Encoder encoder(encoded, limits);
  OpcUa_StatusCode s = first.encode(encoder);
  if (s != OpcUa_Good) Fail("a decoded value does not encode", name, s);
  UaStack::Decoder again(encoded.data(), encoded.size(), limits);
  s = second.decode(again);
  if (s != OpcUa_Good) Fail("an encoded value does not decode", name, s);
  if (again.remaining() != 0) Fail("an encoded value decodes shorter than it is", name, OpcUa_Good);
  std::vector<OpcUa_Byte> reencoded;
  UaStack::Encoder encoder2(reencoded, limits);
  s = second.encode(encoder2);
  if (s != OpcUa_Good) Fail("a decoded encoding does not encode", name, s);
  if (reencoded != encoded) Fail("the encoding changes on a second round trip", name, OpcUa_Good);
}

struct BuiltIn {
  OpcUa_BuiltInType type;
  alignas(16) OpcUa_Byte value[256];  // larger than any built-in type
  explicit BuiltIn(OpcUa_BuiltInType t) : type(t) { OpcUa_BuiltIn_InitializeArray(type, value, 1); }
  ~BuiltIn() { OpcUa_BuiltIn_ClearArray(type, value, 1); }
  OpcUa_StatusCode decode(UaStack::Decoder& d) { return d.readBuiltIn(type, value); }
  OpcUa_StatusCode encode(UaStack::Encoder& e) const { return e.writeBuiltIn(type, value); }
};

struct Structure {
  const OpcUa_EncodeableType* type;
  OpcUa_Void* object;
  explicit Structure(const OpcUa_EncodeableType* t) : type(t), object(OpcUa_EncodeableObject_Create(t)) {
    if (!object) std::abort();
  }
  ~Structure() { OpcUa_EncodeableObject_Delete(type, object); }
  OpcUa_StatusCode decode(UaStack::Decoder& d) { return d.readEncodeable(type, object); }
  OpcUa_StatusCode encode(UaStack::Encoder& e) const { return e.writeEncodeable(type, object); }
};

// The Read request path against the general decoder: the same status, the
// same bytes used and the same request.
void ReadRequestPaths(const std::uint8_t* data, std::size_t size) {
  const UaStack::EncodingLimits limits = Limits();
  std::vector<OpcUa_Byte> encoded[2];
  OpcUa_StatusCode status[2];
  std::size_t used[2];
  for (int pooledPath = 0; pooledPath < 2; ++pooledPath) {
    OpcUa_ReadRequest req;
    OpcUa_ReadRequest_Initialize(&req);
    UaStack::Decoder decoder(data, size, limits);
    bool pooled = false;
    status[pooledPath] = pooledPath ? decoder.readReadRequest(&req, &pooled)
                                    : decoder.readEncodeable(&OpcUa_ReadRequest_EncodeableType, &req);
    used[pooledPath] = decoder.position();
    if (status[pooledPath] == OpcUa_Good) {
      UaStack::Encoder encoder(encoded[pooledPath], limits);
      encoder.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &req);
    }
    if (pooled)
      UaStack::ClearPooledReadRequest(&req);
    else
      OpcUa_ReadRequest_Clear(&req);
  }
  if (status[0] != status[1]) Fail("the Read request path decodes with another status", "ReadRequest", status[1]);
  if (used[0] != used[1]) Fail("the Read request path uses other bytes", "ReadRequest", status[1]);
  if (encoded[0] != encoded[1]) Fail("the Read request path decodes another request", "ReadRequest", status[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t count = 0;
  const OpcUa_EncodeableType* const* types = UaStackInternal::standardTypes(&count);
  const std::size_t choice = static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8);
  {
    const auto builtIn = static_cast<OpcUa_BuiltInType>(1 + data[0] % 25);
    BuiltIn first(builtIn), second(builtIn);
    RoundTrip("built-in type", data + 2, size - 2, first, second);
  }
  ReadRequestPaths(data + 2, size - 2);
  if (count != 0) {
    const OpcUa_EncodeableType* type = types[choice % count];
    Structure first(type), second(type);
    RoundTrip(type->TypeName, data + 2, size - 2, first, second);
  }
  return 0;
}
