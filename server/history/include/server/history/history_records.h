// Historical values as byte records. The v1 record is a self-describing data
// value of a scalar built-in type (kept by the memory adapter); the v2 record
// holds two time stamps, the status and the value in raw PLC form (stored by
// the SQLite adapter; a stored format). All fields little-endian.
#pragma once

#include <cstdint>

#include "opcua/base/uadatavalue.h"
#include "opcua/stack/opcua_builtintypes.h"
#include "server/platform/mem_buffer.h"
#include "server/plc/encoding_spec.h"

class UaVariable;

// Byte sink and source of the v1 record.
class CBinSerializer {
 public:
  virtual bool Write(const unsigned char* data, unsigned long size) = 0;
  virtual bool Read(unsigned char* data, unsigned long size, unsigned long* done) = 0;
  virtual bool SetStreamPos(unsigned long position) = 0;

 protected:
  ~CBinSerializer() = default;
};

// A growable byte block in memory. Read never fails: it copies what is left.
class CMemWriter : public CBinSerializer {
 public:
  CMemWriter() = default;
  CMemWriter(const CMemWriter&) = delete;
  CMemWriter& operator=(const CMemWriter&) = delete;
  ~CMemWriter();
  bool Write(const unsigned char* data, unsigned long size) override;
  bool Read(unsigned char* data, unsigned long size, unsigned long* done) override;
  bool SetStreamPos(unsigned long) override { return false; }

  // Lends bytes for reading (position 0); Release gives them back unfreed.
  void Lend(unsigned char* data, unsigned long size);
  void Release();
  // The bytes written (position bytes from the start); Detach hands them over.
  const unsigned char* Data() const { return m_data; }
  unsigned long Position() const { return m_position; }
  unsigned char* Detach(unsigned long* size);

 private:
  unsigned char* m_data = nullptr;
  unsigned long m_capacity = 0;
  unsigned long m_position = 0;
};

// A file on disk, created when missing (no adapter uses it).
class CFileSerializer : public CBinSerializer {
 public:
  CFileSerializer() = default;
  CFileSerializer(const CFileSerializer&) = delete;
  CFileSerializer& operator=(const CFileSerializer&) = delete;
  ~CFileSerializer();
  bool Open(const char* path);
  void Close();
  bool Write(const unsigned char* data, unsigned long size) override;
  // True only when every requested byte came.
  bool Read(unsigned char* data, unsigned long size, unsigned long* done) override;
  // To position, or to the end for all ones.
  bool SetStreamPos(unsigned long position) override;

 private:
  void* m_file = nullptr;
};

bool WriteUaDateTime(const OpcUa_DateTime* value, CBinSerializer* s);
bool ReadUaDateTime(OpcUa_DateTime* value, CBinSerializer* s);
void WriteString(const OpcUa_String* value, CBinSerializer* s);
bool ReadString(OpcUa_String* value, CBinSerializer* s);
bool WriteVariant(const OpcUa_Variant* value, CBinSerializer* s);
bool ReadVariant(OpcUa_Variant* value, CBinSerializer* s);
bool WriteOpcUa_DataValue(const OpcUa_DataValue* value, CBinSerializer* s);
bool ReadOpcUa_DataValue(OpcUa_DataValue* value, CBinSerializer* s);

// The v2 record at the start of the buffer's view (grown to 20 + the encoding's
// byte size when shorter).
bool WriteOpcUa_DataValue_v2(UaDataValue& value, KpwEncodingSpec spec, RAII::CMemBuffer& record);
bool ReadOpcUa_DataValue_v2(UaDataValue& value, KpwEncodingSpec spec, RAII::CMemBuffer record);

// The encoding spec of a variable for the v2 record: a PLC variable's own,
// else derived from its data type. Always true.
bool CreateEncodingSpecForVariable(UaVariable* variable, KpwEncodingSpec& spec);
