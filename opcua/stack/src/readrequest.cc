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

// Reads the items of a Read request at in (left bytes) the way the general
// decoder reads them. Without out, it only checks that every item is of a
// shape this path takes (numeric and string node ids) and that the general
// decoder would take it as well, and counts the bytes of their strings
// (each with its terminating zero); with out, it fills the items, their
// strings going to pool. False: not for this path (nothing is filled).
class ReadItemReader {
 public:
  ReadItemReader(const OpcUa_Byte* in, std::size_t left, OpcUa_Int32 maxStringLength)
      : m_p(in), m_left(left), m_maxString(maxStringLength) {}

  bool read(OpcUa_Int32 count, OpcUa_ReadValueId* out, OpcUa_CharA* pool) {
    m_pool = pool;
    for (OpcUa_Int32 i = 0; i < count; ++i) {
      OpcUa_ReadValueId* item = out ? &out[i] : nullptr;
      if (item) std::memset(item, 0, sizeof(*item));  // initialised, then filled
      if (!nodeId(item ? &item->NodeId : nullptr)) return false;
      if (!take(4)) return false;
      if (item) item->AttributeId = rqLe32(m_p - 4);
      if (!string(item ? &item->IndexRange : nullptr)) return false;
      if (!take(2)) return false;
      if (item) item->DataEncoding.NamespaceIndex = rqLe16(m_p - 2);
      if (!string(item ? &item->DataEncoding.Name : nullptr)) return false;
    }
    return true;
  }
  std::size_t poolBytes() const { return m_poolBytes; }
  std::size_t consumed(const OpcUa_Byte* start) const { return static_cast<std::size_t>(m_p - start); }

 private:
  bool take(std::size_t n) {
    if (n > m_left) return false;
    m_p += n;
    m_left -= n;
    return true;
  }
  bool nodeId(OpcUa_NodeId* id) {
    if (!take(1)) return false;
    switch (m_p[-1]) {
      case 0x00:  // two bytes
        if (!take(1)) return false;
        if (id) id->Identifier.Numeric = m_p[-1];
        return true;
      case 0x01:  // four bytes
        if (!take(3)) return false;
        if (id) {
          id->NamespaceIndex = m_p[-3];
          id->Identifier.Numeric = rqLe16(m_p - 2);
        }
        return true;
      case 0x02:  // numeric
        if (!take(6)) return false;
        if (id) {
          id->NamespaceIndex = rqLe16(m_p - 6);
          id->Identifier.Numeric = rqLe32(m_p - 4);
        }
        return true;
      case 0x03:  // string
        if (!take(2)) return false;
        if (id) {
          id->IdentifierType = OpcUa_IdentifierType_String;
          id->NamespaceIndex = rqLe16(m_p - 2);
        }
        return string(id ? &id->Identifier.String : nullptr);
      default: return false;  // Guid, opaque and malformed ids: the general decoder
    }
  }
  bool string(OpcUa_String* s) {
    if (!take(4)) return false;
    const auto len = static_cast<OpcUa_Int32>(rqLe32(m_p - 4));
    if (len < 0) return true;  // the null string: zero bytes, no data
    if (len > m_maxString) return false;
    const OpcUa_Byte* text = m_p;
    if (!take(static_cast<std::size_t>(len))) return false;
    if (s) {
      if (len) std::memcpy(m_pool, text, static_cast<std::size_t>(len));
      m_pool[len] = 0;
      s->Data = m_pool;
      s->Length = len;
      m_pool += len + 1;
    }
    m_poolBytes += static_cast<std::size_t>(len) + 1;
    return true;
  }

  const OpcUa_Byte* m_p;
  std::size_t m_left;
  OpcUa_Int32 m_maxString;
  OpcUa_CharA* m_pool = nullptr;
  std::size_t m_poolBytes = 0;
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
    if (n <= m_limits.maxArrayLength && static_cast<std::size_t>(n) <= remaining()) {
      const OpcUa_Byte* in = m_data + m_pos;
      ReadItemReader check(in, remaining(), m_limits.maxStringLength);
      const std::size_t items = sizeof(OpcUa_ReadValueId) * static_cast<std::size_t>(n);
      if (check.read(n, nullptr, nullptr) && items + check.poolBytes() <= 0xFFFFFFFFu) {
        auto* block =
            static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(items + check.poolBytes())));
        if (!block) return fail(OpcUa_BadOutOfMemory);
        auto* values = reinterpret_cast<OpcUa_ReadValueId*>(block);
        ReadItemReader fill(in, remaining(), m_limits.maxStringLength);
        fill.read(n, values, reinterpret_cast<OpcUa_CharA*>(block + items));
        req->NodesToRead = values;
        req->NoOfNodesToRead = n;
        m_pos += fill.consumed(in);
        *pooled = true;
        return OpcUa_Good;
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
