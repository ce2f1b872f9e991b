// The ZQX browser: reads a PLC project information file (root PlcProjectInfo)
// or the I/O configuration of a boot project (root QvBootProject) into the
// model of zqx_model.h, resolves the data types of symbols lazily and makes
// the members and array elements of a symbol on demand, each with its full
// name, KPW index group and index offset.
//
// A structure member gets the parent's index group and, as its index offset,
// the parent's offset plus the bit sizes of the members before it divided by
// 8 (the file carries no member offsets; the importers address members by
// name).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/descriptions/zqx_model.h"
#include "server/platform/shared_ptr.h"

class ZqxBrowser {
 public:
  // Upper limit of the size of one file.
  static constexpr int64_t kMaxFileSize = 256ll * 1024 * 1024;

  ZqxBrowser();

  // Loads a project information file; false (and not loaded, empty) when it
  // cannot be read or parsed.
  bool parseTypFile(const std::string& path);
  // Loads a boot project's I/O configuration; its tasks are appended to those
  // of earlier calls.
  bool parseIOConfig(const std::string& path);
  bool isLoaded() const { return m_loaded; }
  // Empties data types, symbols and programs (not the I/O tasks).
  void clear();
  // The first task with that KPW port; its symbols become the browser's
  // symbols. Null (symbols unchanged) when no task has the port.
  _shared_ptr<IOTask> selectIOTask(int port);

  _shared_ptr<ZqxProgram> GetProgram(unsigned index);
  // Top-level symbol index with its data type resolved.
  _shared_ptr<ZqxSymbol> GetSymbol(unsigned index);
  _shared_ptr<ZqxDatatype> GetTypeInfo(long decoration, std::string typeName, long bitSize);
  // Child index of parent (member or array element) with its data type resolved.
  _shared_ptr<ZqxSymbol> GetChildInfo(_shared_ptr<ZqxSymbol> parent, long index);
  // Child index of parent without type resolution; uses no browser state.
  _shared_ptr<ZqxSymbol> GetSubItem(_shared_ptr<ZqxSymbol> parent, unsigned index);

  size_t GetTaskCount() const { return m_tasks.size(); }

 private:
  bool Load(const std::string& path, pugi::xml_document& doc);
  void AddDatatype(const _shared_ptr<ZqxDatatype>& datatype);
  void ReadDataTypes(pugi::xml_node dataTypes);

  bool m_loaded = false;
  std::vector<_shared_ptr<ZqxSymbol>> m_symbols;
  std::vector<_shared_ptr<ZqxProgram>> m_programs;
  std::vector<_shared_ptr<IOTask>> m_tasks;
  // The data-type table in file order, with its indices by decoration (several
  // types may share one) and by name (first of each name).
  std::vector<_shared_ptr<ZqxDatatype>> m_types;
  std::unordered_map<int32_t, std::vector<size_t>> m_byDecoration;
  std::unordered_map<std::string, size_t> m_byName;
};
