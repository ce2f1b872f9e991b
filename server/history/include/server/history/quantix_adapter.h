// The library-file storage adapter ("Quantix"): one store of the measurement
// library per historized variable, written and read through the library's
// exported file functions; each sample holds the source and server time
// stamps, the status code and the value in raw PLC form.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "opcua/base/uamutex.h"
#include "server/history/ha_configuration.h"
#include "server/history/history_adapter.h"
#include "server/platform/os_sync.h"
#include "server/plc/encoding_spec.h"

struct QvQuantix_FileStream;

// One registered variable's store.
struct QvMeasFileInfo {
  KpwEncodingSpec spec;
  QvQuantix_FileStream* file = nullptr;  // owned: closed at destruction
  uint32_t sampleSize = 0;               // 20 + the value's byte size
  UaNodeId nodeId;
};

class QuantixDbEnum : public IHistoryDbEnum {
 public:
  explicit QuantixDbEnum(const KpwEncodingSpec& spec);
  ~QuantixDbEnum() override;
  int32_t MoveNext(UaDataValue& value, bool& atEnd) override;
  int32_t MoveNext(unsigned char**, unsigned long*, long*) override { return 1; }

  // Copies one sample (the library's read callback).
  void Add(const void* data, uint64_t size, int64_t time);
  void Reverse() { std::reverse(m_entries.begin(), m_entries.end()); }
  std::size_t Count() const { return m_entries.size(); }

 private:
  struct Entry {
    std::vector<unsigned char> bytes;
    uint64_t size;
    int64_t time;
  };
  std::vector<Entry> m_entries;
  std::size_t m_cursor = 0;
  KpwEncodingSpec m_spec;
  OS_USER_CRITICAL_SECTION m_lock;
};

class QuantixDbAdapter : public IHistoryDbAdapter {
 public:
  explicit QuantixDbAdapter(const HM_AdapterConfig& settings);
  ~QuantixDbAdapter() override;

  int32_t Initialize(const char*) override { return 0; }
  int32_t OpenDB() override { return 0; }
  int32_t CreateDB() override { return 0; }
  int32_t GetHAVarHandle(const char*, const char*, unsigned&) override { return 1; }
  int32_t GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long samplingRate,
                         unsigned& handle) override;
  int32_t BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE mode) override;
  int32_t BeginInsertValue(unsigned, const OpcUa_DateTime&, RAII::CMemBuffer, unsigned, E_INSERT_MODE) override {
    return 1;
  }
  int32_t EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end, bool returnBounds,
                   IHistoryDbEnum** enumerator) override;
  int32_t InsertValue(unsigned, const OpcUa_DateTime&, RAII::CMemBuffer, unsigned, E_INSERT_MODE) override { return 1; }

  const std::string& StoreFolder() const { return m_folder; }
  // The symbol and type upload of a sample whose value has the KPW type.
  static std::vector<unsigned char> BuildUpload(uint32_t kpwType);

 private:
  uint32_t m_buffersPerFile;
  uint32_t m_samplesPerBuffer;
  uint32_t m_filesInRing;
  std::string m_folder;
  std::vector<QvMeasFileInfo> m_files;
  std::map<UaNodeId, unsigned> m_handles;
  OS_USER_CRITICAL_SECTION m_lock;
  UaMutex m_libraryMutex;
};
