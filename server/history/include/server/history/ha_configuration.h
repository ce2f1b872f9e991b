// The history configuration "QvUaHaConfig.xml": the storage adapters and the
// historized variables, held in one process-wide object that is read at
// start and written back on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "opcua/base/uanodeid.h"

// The kind of a storage adapter (its value indexes HistoryModeNames).
typedef int32_t EHistoryMode;
enum : int32_t {
  HISTORY_MODE_VOLATILE = 0,
  HISTORY_MODE_FILE = 1,
  HISTORY_MODE_SQLCOMPACT = 2,
  HISTORY_MODE_SQL = 3,
  HISTORY_MODE_QUANTIX = 4,
  HISTORY_MODE_SQLITE = 5
};
extern const char* const HistoryModeNames[6];

// The kind whose name equals the text exactly; -1 when none does.
EHistoryMode HistoryTypeFromString(const std::string& text);
// The name of a kind 0..5 (empty for others).
std::string HistoryTypeToString(EHistoryMode mode);

// One storage adapter; each field is named after its XML attribute.
struct HM_AdapterConfig {
  uint32_t Id = 0;
  EHistoryMode Type = HISTORY_MODE_VOLATILE;
  std::string StoragePath;
  uint32_t QuantixBuffersPerFile = 0;
  uint32_t QuantixSamplesPerBuffer = 0;
  uint32_t QuantixFilesInRingBuffer = 0;
  uint32_t InsertionQueueSize = 0;  // 0: 2048
  uint32_t SQLiteTransactionSize = 20;
  bool SQLiteEnableWal = true;

  int32_t ReadXml(const pugi::xml_node& element);
  int32_t WriteXml(pugi::xml_node element) const;
};

// One historized variable.
struct ST_HistorizedNode {
  UaNodeId NodeId;
  std::string NS;  // URI of the variable's namespace; empty for entries added at run time
  uint32_t AdapterId = 0;
  uint32_t SamplingRate = 0;  // ms; 0: values arrive only through history updates
  uint32_t MaxSamples = 0;    // 0: 2000
  bool HistoryWriteable = false;
  // NS and NodeId as the file gave them ("[NodeName]" and the file's
  // namespace index kept), written back while the entry still names them.
  std::string NSFileText;
  std::string NodeIdFileText;

  int32_t ReadXml(const pugi::xml_node& element);
  // Fills NS from the server's namespace table when it is empty.
  int32_t WriteXml(pugi::xml_node element);
};

class CKyUaHaConfiguration {
 public:
  static CKyUaHaConfiguration& GetInstance() { return s_instance; }

  void SetFilePath(const std::string& path) { m_filePath = path; }
  const std::string& GetFilePath() const { return m_filePath; }
  bool IsLoaded() const { return m_loaded; }

  // 0, or 0x80004005 (no file, not XML, no element), or the failure of the
  // first node element that cannot be read.
  int32_t ReadConfig();
  // 0, or 0x80004005 when the file cannot be written. Nothing is written
  // when nothing changed since the file was read or written (a file that
  // is there); the file's comments and placeholders are kept.
  int32_t WriteConfig();

  // By position (not by Id); null past the end. The node entry may be changed in place.
  const HM_AdapterConfig* GetAdapterConfig(uint32_t position) const;
  ST_HistorizedNode* GetNodeConfig(uint32_t position);
  uint32_t AdapterCount() const { return static_cast<uint32_t>(m_adapters.size()); }
  uint32_t NodeCount() const { return static_cast<uint32_t>(m_nodes.size()); }

  int32_t AddNodeConfig(const UaNodeId& nodeId, uint32_t adapterId, uint32_t samplingRate, uint32_t maxSamples,
                        bool historyWriteable);
  // Removes every entry of the node id; 0 also when none matched.
  int32_t RemoveNodeConfig(const UaNodeId& nodeId);
  // Empties both lists and clears the loaded flag (the file path stays).
  void Clear();

 private:
  std::string m_filePath;
  std::vector<HM_AdapterConfig> m_adapters;
  std::vector<ST_HistorizedNode> m_nodes;
  bool m_loaded = false;
  bool m_modified = false;  // entries added or removed since the last read or write

  static CKyUaHaConfiguration s_instance;
};
