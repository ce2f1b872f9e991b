/*
 * Loads the history configuration from an XML file into a list of adapters and a list of
 * historized nodes, and writes both back. ReadConfig empties the lists, then lets each record
 * parse its own element; an adapter that fails is traced and skipped, while a node that fails ends
 * the read. Adding or removing nodes changes only the memory and sets m_modified, which
 * WriteConfig checks before it rewrites a loaded file. Node entries keep the file's texts beside
 * the resolved values, so that a rewrite can preserve them.
 */
#include "server/history/ha_configuration.h"

#include <cstdio>

#include "history_internal.h"
#include "server/base/namespace_lookup.h"
#include "server/platform/file_util.h"
#include "server/platform/placeholders.h"
#include "server/platform/ua_helpers.h"

// The position of a name is its numeric mode, so "SQLite" stands for 5. Reordering the names would
// change what the Type attribute of an existing file means, and both conversions below repeat the
// length 6.
const char* const HistoryModeNames[6] = {"Volatile", "File", "SQLCompact", "SQL", "Quantix", "SQLite"};

CKyUaHaConfiguration CKyUaHaConfiguration::s_instance;

EHistoryMode HistoryTypeFromString(const std::string& text) {
  // The comparison is exact: "sqlite" finds no match and gives -1.
  for (int32_t i = 0; i < 6; ++i)
    if (text == HistoryModeNames[i]) return i;
  return -1;
}

std::string HistoryTypeToString(EHistoryMode mode) {
  return mode >= 0 && mode < 6 ? HistoryModeNames[mode] : std::string();
}

// ---------------------------------------------------------------- adapter record
int32_t HM_AdapterConfig::ReadXml(const pugi::xml_node& element) {
  // Defaults come first because the optional attributes below overwrite a field only when they can
  // be read.
  QuantixBuffersPerFile = QuantixSamplesPerBuffer = QuantixFilesInRingBuffer = 0;
  SQLiteTransactionSize = 20;
  SQLiteEnableWal = true;
  std::string text;
  int32_t r = pugiGetAttributeValueAsString(element.attribute("Type"), text);
  if (r != 0) return r;
  // An unknown Type fails the whole record, as does a missing Type or Id; the remaining attributes
  // are optional.
  EHistoryMode mode = HistoryTypeFromString(text);
  if (mode < 0) return kHaE_FAIL;
  Type = mode;
  r = pugiGetAttributeValueAsUInt32(element.attribute("Id"), Id);
  if (r != 0) return r;
  InsertionQueueSize = 0;
  uint32_t v = 0;
  if (pugiGetAttributeValueAsUInt32(element.attribute("InsertionQueueSize"), v) == 0) InsertionQueueSize = v;
  if (pugiGetAttributeValueAsUInt32(element.attribute("QuantixBuffersPerFile"), v) == 0) QuantixBuffersPerFile = v;
  if (pugiGetAttributeValueAsUInt32(element.attribute("QuantixSamplesPerBuffer"), v) == 0) QuantixSamplesPerBuffer = v;
  if (pugiGetAttributeValueAsUInt32(element.attribute("QuantixFilesInRingBuffer"), v) == 0)
    QuantixFilesInRingBuffer = v;
  // An explicit 0 becomes 20, the same size a missing attribute leaves.
  if (pugiGetAttributeValueAsUInt32(element.attribute("SQLiteTransactionSize"), v) == 0)
    SQLiteTransactionSize = v == 0 ? 20 : v;
  if (pugiGetAttributeValueAsUInt32(element.attribute("SQLiteEnableWal"), v) == 0) SQLiteEnableWal = v != 0;
  if (pugiGetAttributeValueAsString(element.attribute("StoragePath"), text) == 0) {
    makePlatformSpecificPath(text);
    StoragePath = text;
  }
  return 0;
}

int32_t HM_AdapterConfig::WriteXml(pugi::xml_node element) const {
  int32_t r = pugiCreateAndAppendAttribute(element, "Type", HistoryTypeToString(Type));
  if (r == 0) r = pugiCreateAndAppendAttribute(element, "Id", Id);
  if (r == 0) r = pugiCreateAndAppendAttribute(element, "InsertionQueueSize", InsertionQueueSize);
  if (r == 0 && Type == HISTORY_MODE_QUANTIX) {
    r = pugiCreateAndAppendAttribute(element, "QuantixBuffersPerFile", QuantixBuffersPerFile);
    if (r == 0) r = pugiCreateAndAppendAttribute(element, "QuantixSamplesPerBuffer", QuantixSamplesPerBuffer);
    if (r == 0) r = pugiCreateAndAppendAttribute(element, "QuantixFilesInRingBuffer", QuantixFilesInRingBuffer);
  }
  // Only departures from the defaults of ReadXml are written: a size of 20 or enabled WAL is left
  // out and comes back the same on the next read.
  if (r == 0 && Type == HISTORY_MODE_SQLITE) {
    if (SQLiteTransactionSize != 20)
      r = pugiCreateAndAppendAttribute(element, "SQLiteTransactionSize", SQLiteTransactionSize);
    if (r == 0 && !SQLiteEnableWal) r = pugiCreateAndAppendAttribute(element, "SQLiteEnableWal", std::string("0"));
  }
  if (r == 0 && !StoragePath.empty()) r = pugiCreateAndAppendAttribute(element, "StoragePath", StoragePath);
  return r;
}

// ---------------------------------------------------------------- node entry
int32_t ST_HistorizedNode::ReadXml(const pugi::xml_node& element) {
  // The three numbers, NS and NodeId are required; the first one that fails ends the entry with
  // its error code.
  int32_t r = pugiGetAttributeValueAsUInt32(element.attribute("SamplingRate"), SamplingRate);
  if (r == 0) r = pugiGetAttributeValueAsUInt32(element.attribute("MaxSamples"), MaxSamples);
  if (r == 0) r = pugiGetAttributeValueAsUInt32(element.attribute("AdapterId"), AdapterId);
  if (r != 0) return r;
  std::string text;
  r = pugiGetAttributeValueAsString(element.attribute("NS"), text);
  if (r != 0) return r;
  NS = text;
  // Kept before ReplaceNodeName changes NS, so that WriteXml can put the placeholder text back
  // instead of the resolved host.
  NSFileText = text;
  ReplaceNodeName(NS);
  r = pugiGetAttributeValueAsString(element.attribute("NodeId"), text);
  if (r != 0) return r;
  NodeId = UaNodeId::fromXmlString(UaString(text.c_str()));
  NodeIdFileText = text;
  HistoryWriteable = false;
  // A missing attribute means not writeable. When present, only the exact texts "1" and "true"
  // enable writing, so "True" gives false.
  pugi::xml_attribute writeable = element.attribute("HistoryWriteable");
  if (writeable) {
    r = pugiGetAttributeValueAsString(writeable, text);
    if (r != 0) return r;  // present but empty
    HistoryWriteable = text == "1" || text == "true";
  }
  return 0;
}

int32_t ST_HistorizedNode::WriteXml(pugi::xml_node element) {
  int32_t r = pugiCreateAndAppendAttribute(element, "SamplingRate", SamplingRate);
  if (r == 0) r = pugiCreateAndAppendAttribute(element, "MaxSamples", MaxSamples);
  if (r == 0) r = pugiCreateAndAppendAttribute(element, "AdapterId", AdapterId);
  if (r != 0) return r;
  // An entry made by AddNodeConfig has no namespace text yet. It is looked up from the node id's
  // index and kept in the entry, which is why this method is not const; an index without a name
  // fails.
  if (NS.empty()) {
    UaString uri = FindNamespaceNameByIndex(NodeId.namespaceIndex());
    if (uri.isEmpty()) return kHaE_FAIL;
    NS = uri.toStdString();
  }
  // The file's own texts while they still name this node (the namespace
  // index of a node id is told by NS), else the host as "[NodeName]".
  std::string ns = WithNodeNamePlaceholder(NS);
  std::string id = NodeId.toXmlString().toUtf8();
  if (!NSFileText.empty()) {
    // The file's text is resolved again and compared with NS, so it is reused only while it still
    // leads to the same namespace.
    std::string resolved = NSFileText;
    ReplaceNodeName(resolved);
    if (resolved == NS) {
      ns = NSFileText;
      UaNodeId inFile = UaNodeId::fromXmlString(UaString(NodeIdFileText.c_str()));
      // The index is aligned before comparing, as it may differ from the one in the file. With
      // "ns=2;s=Tank" in the file and index 5 in NodeId, the copy gets index 5, compares equal,
      // and the file's text is kept.
      inFile.setNamespaceIndex(NodeId.namespaceIndex());
      if (!NodeIdFileText.empty() && inFile == NodeId) id = NodeIdFileText;
    }
  }
  r = pugiCreateAndAppendAttribute(element, "NS", ns);
  if (r == 0) r = pugiCreateAndAppendAttribute(element, "NodeId", id);
  if (r == 0) r = pugiCreateAndAppendAttribute(element, "HistoryWriteable", HistoryWriteable);
  return r;
}

// ---------------------------------------------------------------- the file
void CKyUaHaConfiguration::Clear() {
  m_adapters.clear();
  m_nodes.clear();
  m_loaded = false;
  m_modified = false;
}

int32_t CKyUaHaConfiguration::ReadConfig() {
  // Clearing first means that a failed read leaves m_loaded false and no entries from an earlier
  // read.
  Clear();
  if (!fileExists(m_filePath)) return kHaE_FAIL;
  pugi::xml_document doc;
  if (!doc.load_file(m_filePath.c_str(), pugi::parse_default, pugi::encoding_auto)) return kHaE_FAIL;
  pugi::xml_node root = doc.document_element();
  if (!root) return kHaE_FAIL;
  pugi::xpath_node_set adapters = root.select_nodes("HistoryController/HistoryAdapter");
  // Counts failed elements too, so the traced number is the zero-based place of the adapter in the
  // file.
  int position = 0;
  for (const pugi::xpath_node& n : adapters) {
    HM_AdapterConfig record;
    if (record.ReadXml(n.node()) == 0)
      m_adapters.push_back(record);
    else
      HaTraceError("CKyUaHaConfiguration : Failed to import history adapter (%i) from XML ", position);
    ++position;
  }
  for (const pugi::xpath_node& n : root.select_nodes("HistoryNodes/HistoryNode")) {
    ST_HistorizedNode entry;
    int32_t r = entry.ReadXml(n.node());
    // Returns before m_loaded is set; the adapters and the nodes read so far stay in the lists.
    if (r != 0) return r;
    m_nodes.push_back(entry);
  }
  m_loaded = true;
  return 0;
}

int32_t CKyUaHaConfiguration::WriteConfig() {
  // Skips the write only when all three hold, so a file that has disappeared is written again even
  // without changes.
  if (m_loaded && !m_modified && fileExists(m_filePath)) return 0;
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("HistoryConfig");
  pugi::xml_node controller = root.append_child("HistoryController");
  for (const HM_AdapterConfig& a : m_adapters) {
    pugi::xml_node e = controller.append_child("HistoryAdapter");
    if (a.WriteXml(e) != 0) {
      controller.remove_child(e);
      break;
    }
  }
  pugi::xml_node nodes = root.append_child("HistoryNodes");
  for (ST_HistorizedNode& n : m_nodes) {
    pugi::xml_node e = nodes.append_child("HistoryNode");
    if (n.WriteXml(e) != 0) {
      // An entry that cannot be written leaves no half element behind.
      nodes.remove_child(e);
      break;
    }
  }
  pugiKeepFileComments(m_filePath, doc);
  // Collects the whole output in memory, so that the file can be replaced by a single call.
  struct TextWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  } writer;
  // The declaration carries the version only.
  writer.text = "<?xml version=\"1.0\"?>\n";
  // The declaration is already in the text, so pugixml must not add its own.
  doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  // The file is replaced whole: a failed save leaves the previous one.
  if (KyUaReplaceFileContent(m_filePath, writer.text.data(), writer.text.size()) != 0) return kHaE_FAIL;
  // Reached only after the file was replaced; a failed write keeps m_modified set, and a later
  // call tries again.
  m_loaded = true;
  m_modified = false;
  return 0;
}

const HM_AdapterConfig* CKyUaHaConfiguration::GetAdapterConfig(uint32_t position) const {
  return position < m_adapters.size() ? &m_adapters[position] : nullptr;
}

// Null past the end. The pointer refers into the vector, so adding or removing nodes or reading
// the file again can invalidate it. Changing the entry through it does not set m_modified.
ST_HistorizedNode* CKyUaHaConfiguration::GetNodeConfig(uint32_t position) {
  return position < m_nodes.size() ? &m_nodes[position] : nullptr;
}

// Appends without looking for an entry of the same node, so duplicates are possible.
int32_t CKyUaHaConfiguration::AddNodeConfig(const UaNodeId& nodeId, uint32_t adapterId, uint32_t samplingRate,
                                            uint32_t maxSamples, bool historyWriteable) {
  ST_HistorizedNode n;
  n.NodeId = nodeId;
  n.AdapterId = adapterId;
  n.SamplingRate = samplingRate;
  n.MaxSamples = maxSamples;
  n.HistoryWriteable = historyWriteable;
  m_nodes.push_back(n);
  m_modified = true;
  return 0;
}

int32_t CKyUaHaConfiguration::RemoveNodeConfig(const UaNodeId& nodeId) {
  // Erases every entry of the node. Removing an unknown node also returns 0 but leaves m_modified
  // as it was, so it causes no rewrite.
  if (std::erase_if(m_nodes, [&](const ST_HistorizedNode& n) { return n.NodeId == nodeId; }) > 0) m_modified = true;
  return 0;
}
