// The decoder's path for Read requests: the items of a large Read are read
// straight from the input into one block that holds them and their strings.
#include <cstdint>
#include <cstring>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"

namespace UaStack {

namespace {

std::uint32_t rqLe32(const OpcUa_Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
OpcUa_UInt16 rqLe16(const OpcUa_Byte* p) { return static_cast<OpcUa_UInt16>(p[0] | (p[1] << 8)); }

// Reads the items of a Read request at in (left bytes) into out the way the
// general decoder reads them, their strings (each with a terminating zero)
// going to pool. False when an item is not of a shape this path takes
// (numeric and string node ids) or the general decoder would refuse it:
// what was filled is then to be dropped.
class ReadItemReader {
 public:
  ReadItemReader(const OpcUa_Byte* in, std::size_t left, OpcUa_Int32 maxStringLength, OpcUa_CharA* pool)
      : m_p(in), m_left(left), m_maxString(maxStringLength), m_pool(pool) {}

  bool read(OpcUa_Int32 count, OpcUa_ReadValueId* out) {
    for (OpcUa_Int32 i = 0; i < count; ++i) {
      OpcUa_ReadValueId& item = out[i];
      std::memset(&item, 0, sizeof(item));  // initialised, then filled
      if (!nodeId(item.NodeId) || !take(4)) return false;
      item.AttributeId = rqLe32(m_p - 4);
      if (!string(item.IndexRange) || !take(2)) return false;
      item.DataEncoding.NamespaceIndex = rqLe16(m_p - 2);
      if (!string(item.DataEncoding.Name)) return false;
    }
    return true;
  }
  std::size_t consumed(const OpcUa_Byte* start) const { return static_cast<std::size_t>(m_p - start); }

 private:
  bool take(std::size_t n) {
    if (n > m_left) return false;
    m_p += n;
    m_left -= n;
    return true;
  }
  bool nodeId(OpcUa_NodeId& id) {
    if (!take(1)) return false;
    switch (m_p[-1]) {
      case 0x00:  // two bytes
        if (!take(1)) return false;
        id.Identifier.Numeric = m_p[-1];
        return true;
      case 0x01:  // four bytes
        if (!take(3)) return false;
        id.NamespaceIndex = m_p[-3];
        id.Identifier.Numeric = rqLe16(m_p - 2);
        return true;
      case 0x02:  // numeric
        if (!take(6)) return false;
        id.NamespaceIndex = rqLe16(m_p - 6);
        id.Identifier.Numeric = rqLe32(m_p - 4);
        return true;
      case 0x03:  // string
        if (!take(2)) return false;
        id.IdentifierType = OpcUa_IdentifierType_String;
        id.NamespaceIndex = rqLe16(m_p - 2);
        return string(id.Identifier.String);
      default: return false;  // Guid, opaque and malformed ids: the general decoder
    }
  }
  // A string takes at most as many pool bytes (text and zero) as it took
  // input bytes (length and text): the pool never needs more than the input.
  bool string(OpcUa_String& s) {
    if (!take(4)) return false;
    const auto len = static_cast<OpcUa_Int32>(rqLe32(m_p - 4));
    if (len < 0) return true;  // the null string: zero bytes, no data
    if (len > m_maxString) return false;
    const OpcUa_Byte* text = m_p;
    if (!take(static_cast<std::size_t>(len))) return false;
    if (len) std::memcpy(m_pool, text, static_cast<std::size_t>(len));
    m_pool[len] = 0;
    s.Data = m_pool;
    s.Length = len;
    m_pool += len + 1;
    return true;
  }

  const OpcUa_Byte* m_p;
  std::size_t m_left;
  OpcUa_Int32 m_maxString;
  OpcUa_CharA* m_pool;
};

struct RequestDepth {
  OpcUa_UInt32& depth;
  explicit RequestDepth(OpcUa_UInt32& d) : depth(d) { ++depth; }
  ~RequestDepth() { --depth; }
  RequestDepth(const RequestDepth&) = delete;
  RequestDepth& operator=(const RequestDepth&) = delete;
};

}  // namespace

OpcUa_StatusCode Decoder::readReadRequest(OpcUa_Void* object, bool* pooled) {
  *pooled = false;
  const OpcUa_EncodeableType* type = &OpcUa_ReadRequest_EncodeableType;
  // Where the request, its header and its items sit below the depth limit
  // as the general decoder nests them.
  if (!object || OpcUa_IsBad(m_status) || m_depth + 2 >= m_limits.maxDepth) return readEncodeable(type, object);
  auto* req = static_cast<OpcUa_ReadRequest*>(object);
  const std::size_t start = m_pos;
  {
    RequestDepth guard(m_depth);  // the request's own level
    readEncodeable(&OpcUa_RequestHeader_EncodeableType, &req->RequestHeader);
    readDouble(&req->MaxAge);
    readInt32(reinterpret_cast<OpcUa_Int32*>(&req->TimestampsToReturn));
    OpcUa_Int32 n = 0;
    readInt32(&n);
    // A failure so far is the general decoder's, as are no items.
    if (OpcUa_IsBad(m_status) || n <= 0) return m_status;
    // Every item takes at least 16 bytes (node id 2, attribute 4, range 4,
    // encoding 6); counts beyond that are left to the general decoder.
    constexpr std::size_t kMinItem = 16;
    if (n <= m_limits.maxArrayLength && static_cast<std::size_t>(n) <= remaining() / kMinItem) {
      const OpcUa_Byte* in = m_data + m_pos;
      const std::size_t items = sizeof(OpcUa_ReadValueId) * static_cast<std::size_t>(n);
      const std::size_t pool = remaining();
      // The block counts against what the input may make the decoder
      // allocate, as the general decoder's blocks would.
      if (items + pool <= 0xFFFFFFFFu && items + pool <= allocationLeft()) {
        auto* block = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(items + pool)));
        if (!block) return fail(OpcUa_BadOutOfMemory);
        auto* values = reinterpret_cast<OpcUa_ReadValueId*>(block);
        ReadItemReader reader(in, remaining(), m_limits.maxStringLength, reinterpret_cast<OpcUa_CharA*>(block + items));
        if (reader.read(n, values)) {
          charge(items + pool);
          req->NodesToRead = values;
          req->NoOfNodesToRead = n;
          m_pos += reader.consumed(in);
          *pooled = true;
          return OpcUa_Good;
        }
        OpcUa_Memory_Free(block);
      }
    }
  }
  // Not for this path: the general decoder reads the request again.
  OpcUa_EncodeableObject_Clear(type, object);
  m_pos = start;
  return readEncodeable(type, object);
}

void ClearPooledReadRequest(OpcUa_Void* object) {
  if (!object) return;
  auto* req = static_cast<OpcUa_ReadRequest*>(object);
  OpcUa_Memory_Free(req->NodesToRead);  // the items and their strings
  req->NodesToRead = nullptr;
  req->NoOfNodesToRead = 0;
  OpcUa_EncodeableObject_Clear(&OpcUa_ReadRequest_EncodeableType, object);
}

}  // namespace UaStack
