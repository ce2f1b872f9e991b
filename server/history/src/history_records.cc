#include "server/history/history_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opcua/server/uanode.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "server/plc/rw_strategy_base.h"

// ---------------------------------------------------------------- CMemWriter
CMemWriter::~CMemWriter() { std::free(m_data); }

bool CMemWriter::Write(const unsigned char* data, unsigned long size) {
  if (m_position + size >= m_capacity) {
    unsigned long capacity;
    if (m_capacity) {
      capacity = static_cast<unsigned long>(1.5 * static_cast<double>(m_capacity + size));
    } else {
      capacity = static_cast<unsigned long>(1.5 * static_cast<double>(size)) + 32;
      m_position = 0;
    }
    auto* grown = static_cast<unsigned char*>(std::malloc(capacity));
    if (!grown) return false;
    if (m_data) std::memcpy(grown, m_data, m_capacity);
    std::free(m_data);
    m_data = grown;
    m_capacity = capacity;
  }
  if (size) std::memcpy(m_data + m_position, data, size);
  m_position += size;
  return true;
}

bool CMemWriter::Read(unsigned char* data, unsigned long size, unsigned long* done) {
  unsigned long left = m_capacity - m_position;
  unsigned long n = size < left ? size : left;
  if (n) std::memcpy(data, m_data + m_position, n);
  m_position += n;
  if (done) *done = n;
  return true;
}

void CMemWriter::Lend(unsigned char* data, unsigned long size) {
  std::free(m_data);
  m_data = data;
  m_capacity = size;
  m_position = 0;
}

void CMemWriter::Release() {
  m_data = nullptr;
  m_capacity = 0;
  m_position = 0;
}

unsigned char* CMemWriter::Detach(unsigned long* size) {
  unsigned char* d = m_data;
  if (size) *size = m_position;
  Release();
  return d;
}

// ---------------------------------------------------------------- CFileSerializer
CFileSerializer::~CFileSerializer() { Close(); }

bool CFileSerializer::Open(const char* path) {
  Close();
  std::FILE* f = std::fopen(path, "r+b");
  if (!f) f = std::fopen(path, "w+b");
  m_file = f;
  return f != nullptr;
}

void CFileSerializer::Close() {
  if (m_file) std::fclose(static_cast<std::FILE*>(m_file));
  m_file = nullptr;
}

bool CFileSerializer::Write(const unsigned char* data, unsigned long size) {
  return m_file && std::fwrite(data, 1, size, static_cast<std::FILE*>(m_file)) == size;
}

bool CFileSerializer::Read(unsigned char* data, unsigned long size, unsigned long* done) {
  if (!m_file) return false;
  unsigned long n = std::fread(data, 1, size, static_cast<std::FILE*>(m_file));
  if (done) *done = n;
  return n == size;
}

bool CFileSerializer::SetStreamPos(unsigned long position) {
  if (!m_file) return false;
  if (position == ~0ul) return std::fseek(static_cast<std::FILE*>(m_file), 0, SEEK_END) == 0;
  return std::fseek(static_cast<std::FILE*>(m_file), static_cast<long>(position), SEEK_SET) == 0;
}

// ---------------------------------------------------------------- v1 record
namespace {

bool writeLe(CBinSerializer* s, uint64_t v, unsigned bytes) {
  unsigned char b[8];
  for (unsigned i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return s->Write(b, bytes);
}

bool readLe(CBinSerializer* s, uint64_t& v, unsigned bytes) {
  unsigned char b[8] = {};
  if (!s->Read(b, bytes, nullptr)) return false;
  v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return true;
}

// Byte width of the value field of a fixed-size built-in type; 0 for Null.
unsigned valueWidth(OpcUa_Byte type) {
  switch (type) {
    case OpcUaType_Boolean:
    case OpcUaType_SByte:
    case OpcUaType_Byte: return 1;
    case OpcUaType_Int16:
    case OpcUaType_UInt16: return 2;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float: return 4;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double: return 8;
    default: return 0;
  }
}

}  // namespace

bool WriteUaDateTime(const OpcUa_DateTime* value, CBinSerializer* s) {
  return writeLe(s, value->dwHighDateTime, 4) && writeLe(s, value->dwLowDateTime, 4);
}

bool ReadUaDateTime(OpcUa_DateTime* value, CBinSerializer* s) {
  uint64_t high = 0, low = 0;
  if (!readLe(s, high, 4) || !readLe(s, low, 4)) return false;
  value->dwHighDateTime = static_cast<OpcUa_UInt32>(high);
  value->dwLowDateTime = static_cast<OpcUa_UInt32>(low);
  return true;
}

void WriteString(const OpcUa_String* value, CBinSerializer* s) {
  OpcUa_UInt32 n = value ? OpcUa_String_StrLen(value) : 0;
  writeLe(s, n, 4);
  if (n) s->Write(reinterpret_cast<const unsigned char*>(OpcUa_String_GetRawString(value)), n);
}

bool ReadString(OpcUa_String* value, CBinSerializer* s) {
  uint64_t n = 0;
  if (!readLe(s, n, 4)) return false;
  OpcUa_String_Initialize(value);
  if (n == 0) return true;  // empty and null read back as null
  std::string bytes(static_cast<std::size_t>(n), '\0');
  unsigned long done = 0;
  if (!s->Read(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(n), &done)) return false;
  return OpcUa_String_SetCopy(value, bytes.data(), static_cast<OpcUa_Int32>(n)) == OpcUa_Good;
}

bool WriteVariant(const OpcUa_Variant* value, CBinSerializer* s) {
  unsigned char head[2] = {value->ArrayType, value->Datatype};
  if (!s->Write(head, 2)) return false;
  if (value->ArrayType == OpcUa_VariantArrayType_Array || value->ArrayType == OpcUa_VariantArrayType_Matrix)
    return false;
  if (value->ArrayType != 0) return true;
  if (value->Datatype > OpcUaType_DateTime) return false;
  const OpcUa_VariantUnion& v = value->Value;
  switch (value->Datatype) {
    case OpcUaType_Null: return true;
    case OpcUaType_String: WriteString(&v.String, s); return true;
    case OpcUaType_DateTime: WriteUaDateTime(&v.DateTime, s); return true;
    case OpcUaType_Boolean: writeLe(s, v.Boolean, 1); return true;
    case OpcUaType_SByte: writeLe(s, static_cast<uint8_t>(v.SByte), 1); return true;
    case OpcUaType_Byte: writeLe(s, v.Byte, 1); return true;
    case OpcUaType_Int16: writeLe(s, static_cast<uint16_t>(v.Int16), 2); return true;
    case OpcUaType_UInt16: writeLe(s, v.UInt16, 2); return true;
    case OpcUaType_Int32: writeLe(s, static_cast<uint32_t>(v.Int32), 4); return true;
    case OpcUaType_UInt32: writeLe(s, v.UInt32, 4); return true;
    case OpcUaType_Float: {
      uint32_t bits;
      std::memcpy(&bits, &v.Float, 4);
      writeLe(s, bits, 4);
      return true;
    }
    case OpcUaType_Int64: writeLe(s, static_cast<uint64_t>(v.Int64), 8); return true;
    case OpcUaType_UInt64: writeLe(s, v.UInt64, 8); return true;
    case OpcUaType_Double: {
      uint64_t bits;
      std::memcpy(&bits, &v.Double, 8);
      writeLe(s, bits, 8);
      return true;
    }
  }
  return false;
}

bool ReadVariant(OpcUa_Variant* value, CBinSerializer* s) {
  unsigned char head[2];
  if (!s->Read(head, 2, nullptr)) return false;
  OpcUa_Variant_Initialize(value);
  value->Datatype = head[1];
  if (head[0] != 0 || head[1] > OpcUaType_DateTime) {
    value->Datatype = OpcUaType_Null;
    return false;
  }
  OpcUa_VariantUnion& v = value->Value;
  uint64_t raw = 0;
  switch (head[1]) {
    case OpcUaType_Null: return true;
    case OpcUaType_String:
      if (ReadString(&v.String, s)) return true;
      value->Datatype = OpcUaType_Null;
      return false;
    case OpcUaType_DateTime: return ReadUaDateTime(&v.DateTime, s);
    default: break;
  }
  unsigned width = valueWidth(head[1]);
  if (!readLe(s, raw, width)) return false;
  switch (head[1]) {
    case OpcUaType_Boolean: v.Boolean = static_cast<OpcUa_Boolean>(raw); break;
    case OpcUaType_SByte: v.SByte = static_cast<OpcUa_SByte>(raw); break;
    case OpcUaType_Byte: v.Byte = static_cast<OpcUa_Byte>(raw); break;
    case OpcUaType_Int16: v.Int16 = static_cast<OpcUa_Int16>(raw); break;
    case OpcUaType_UInt16: v.UInt16 = static_cast<OpcUa_UInt16>(raw); break;
    case OpcUaType_Int32: v.Int32 = static_cast<OpcUa_Int32>(raw); break;
    case OpcUaType_UInt32: v.UInt32 = static_cast<OpcUa_UInt32>(raw); break;
    case OpcUaType_Float: {
      uint32_t bits = static_cast<uint32_t>(raw);
      std::memcpy(&v.Float, &bits, 4);
      break;
    }
    case OpcUaType_Int64: v.Int64 = static_cast<OpcUa_Int64>(raw); break;
    case OpcUaType_UInt64: v.UInt64 = raw; break;
    case OpcUaType_Double: std::memcpy(&v.Double, &raw, 8); break;
  }
  return true;
}

bool WriteOpcUa_DataValue(const OpcUa_DataValue* value, CBinSerializer* s) {
  if (!WriteVariant(&value->Value, s)) return false;
  return writeLe(s, value->StatusCode, 4) && WriteUaDateTime(&value->SourceTimestamp, s) &&
         WriteUaDateTime(&value->ServerTimestamp, s) && writeLe(s, value->SourcePicoseconds, 2) &&
         writeLe(s, value->ServerPicoseconds, 2);
}

bool ReadOpcUa_DataValue(OpcUa_DataValue* value, CBinSerializer* s) {
  OpcUa_DataValue_Initialize(value);
  if (!ReadVariant(&value->Value, s)) return false;
  uint64_t status = 0, sp = 0, vp = 0;
  if (!readLe(s, status, 4) || !ReadUaDateTime(&value->SourceTimestamp, s) ||
      !ReadUaDateTime(&value->ServerTimestamp, s) || !readLe(s, sp, 2) || !readLe(s, vp, 2))
    return false;
  value->StatusCode = static_cast<OpcUa_StatusCode>(status);
  value->SourcePicoseconds = static_cast<OpcUa_UInt16>(sp);
  value->ServerPicoseconds = static_cast<OpcUa_UInt16>(vp);
  return true;
}

// ---------------------------------------------------------------- v2 record
namespace {

void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void putTime(uint8_t* p, const OpcUa_DateTime& t) {
  putLe32(p, t.dwHighDateTime);
  putLe32(p + 4, t.dwLowDateTime);
}
OpcUa_DateTime getTime(const uint8_t* p) {
  OpcUa_DateTime t;
  t.dwHighDateTime = getLe32(p);
  t.dwLowDateTime = getLe32(p + 4);
  return t;
}

}  // namespace

bool WriteOpcUa_DataValue_v2(UaDataValue& value, KpwEncodingSpec spec, RAII::CMemBuffer& record) {
  uint64_t need = 20 + spec.byteSize;
  if (record.size() < need) {
    // A fresh, zeroed block of the record's size.
    record = RAII::CMemBuffer(static_cast<unsigned long>(need));
    if (record.data()) std::memset(record.data(), 0, static_cast<std::size_t>(need));
  }
  if (!record.block() || !record.data() || record.size() < 8) return false;
  uint8_t* p = record.data();
  const OpcUa_DataValue* dv = value.toOpcUaDataValue();
  putTime(p, dv->SourceTimestamp);
  putTime(p + 8, dv->ServerTimestamp);
  putLe32(p + 16, dv->StatusCode);
  if (dv->Value.Datatype != OpcUaType_Null) {
    UaStatus s = KpwRaw_Encode::EncodeRaw(spec, value.variant(), record.subView(20, spec.byteSize));
    if (s.isBad()) return false;
  }
  return true;
}

bool ReadOpcUa_DataValue_v2(UaDataValue& value, KpwEncodingSpec spec, RAII::CMemBuffer record) {
  if (!record.data() || record.size() < 20 + spec.byteSize) return false;
  const uint8_t* p = record.data();
  OpcUa_DateTime source = getTime(p), server = getTime(p + 8);
  OpcUa_StatusCode status = getLe32(p + 16);
  UaVariant variant;
  if (spec.byteSize != 0) {
    UaStatus s = KpwRaw_Decode::DecodeRaw(spec, record.subView(20, spec.byteSize), variant);
    if (s.isBad()) return false;
  }
  value.setDataValue(variant, OpcUa_False, status, source, server);
  return true;
}

// ---------------------------------------------------------------- encoding spec
bool CreateEncodingSpecForVariable(UaVariable* variable, KpwEncodingSpec& spec) {
  if (auto* item = dynamic_cast<CKyUaPlcItemData*>(variable->getUserData())) {
    spec = item->encodingSpec;
    return true;
  }
  UaNodeId type = variable->dataType();
  spec = KpwEncodingSpec();
  spec.baseType = KPWUA_BIGTYPE;
  spec.readValueType = static_cast<OpcUa_BuiltInType>(22);
  spec.isStructure = true;
  if (type.namespaceIndex() == 0 && type.identifierType() == OpcUa_IdentifierType_Numeric) {
    struct Row {
      OpcUa_UInt32 id;
      KpwUaBaseType base;
      int valueType;
      bool structure;
    };
    static const Row kRows[] = {
        {1, KPWUA_BIT, 1, false},
        {2, KPWUA_INT8, 2, false},
        {3, KPWUA_UINT8, 3, false},
        {4, KPWUA_INT16, 4, false},
        {5, KPWUA_UINT16, 5, false},
        {6, KPWUA_INT32, 6, false},
        {7, KPWUA_UINT32, 7, false},
        {8, KPWUA_INT64, 8, false},
        {9, KPWUA_UINT64, 9, false},
        {10, KPWUA_REAL32, 10, false},
        {11, KPWUA_REAL64, 11, false},
        {12, KPWUA_STRING, 12, false},
        {13, KPWUA_DATE_AND_TIME, 13, false},
        {15, KPWUA_BYTESTRING, 15, false},
        {17, KPWUA_NODEID, 17, false},
        {21, KPWUA_LOCALIZEDTEXT, 21, false},
        {14, KPWUA_BIGTYPE, 14, true},
        {884, KPWUA_RANGE, 22, true},
        {887, KPWUA_EUINFORMATION, 22, true},
        {8912, KPWUA_TIMEZONEDATATYPE, 22, true},
        {12755, KPWUA_OPTIONSET, 22, true},
    };
    for (const Row& r : kRows) {
      if (r.id != type.identifierNumeric()) continue;
      spec.baseType = r.base;
      spec.readValueType = static_cast<OpcUa_BuiltInType>(r.valueType);
      spec.isStructure = r.structure;
      spec.isOptionSet = r.id == 12755;
    }
  }
  spec.valueRank = variable->valueRank();
  variable->arrayDimensions(spec.arrayDimensions);
  int size = GetKpwBaseTypeByteSize(spec.baseType);
  uint64_t count = 1;
  for (OpcUa_UInt32 i = 0; i < spec.arrayDimensions.length(); ++i) count *= spec.arrayDimensions[i];
  spec.byteSize = size > 0 ? static_cast<uint64_t>(size) * count : 0;
  spec.isUnion = false;
  spec.arrayLengthCache = 0;
  spec.dataTypeId = type;
  return true;
}
