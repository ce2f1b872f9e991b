// The JQM browser: one JQM module-class or WQJ module-instance document in
// memory, its module list, its types node and the declaration cache.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/descriptions/jqm_interfaces.h"
#include "server/descriptions/jqm_types.h"

class CJqmBrowser : public IJqmBrowser {
 public:
  // Upper limit of the size of one description file.
  static constexpr int64_t kMaxFileSize = 256ll * 1024 * 1024;
  // How deeply symbols may be nested while one symbol is initialised (type
  // extensions and alias resolution); deeper chains are cut off.
  static constexpr int kMaxTypeNesting = 32;

  CJqmBrowser();
  ~CJqmBrowser() override;

  QvAtlCom::HRESULT ParseWqjFile(const char* instancePath, const char* classPath) override;
  QvAtlCom::HRESULT ParseJqmFile(const char* path, const char* typesPath) override;
  QvAtlCom::HRESULT AddJqmTypeDeclarations(const char* path) override;
  IJqmSymbol* GetFirstModule() override;
  bool GetDocumentHash(_GUID& hash) override;
  QvAtlCom::HRESULT SetOption(PARSER_OPTIONS option, long value) override;

  // Declaration look-ups; *out holds one reference on success.
  QvAtlCom::HRESULT FindTypeDecl(CJqmTypeInfo* info, CJqmTypeDecl** out);
  QvAtlCom::HRESULT FindTypeDeclByGuid(std::string& guidText, CJqmTypeDecl** out);
  QvAtlCom::HRESULT FindTypeDeclByTypeName(std::string& name, std::string& nameSpace, CJqmTypeDecl** out);
  // Appends the first element of xml to the types node.
  QvAtlCom::HRESULT InjectTypeDeclXml(std::string& xml, pugi::xml_node& result);
  QvAtlCom::HRESULT InjectTypeDeclXml(std::string& xml);

  bool BigEnumsNumeric() const { return m_bigEnumsNumeric; }
  pugi::xml_node TypesNode() const { return m_typesNode; }
  // The path of the loaded document (for messages).
  const std::string& DocumentPath() const { return m_path; }
  // Reports once per browser that a type nesting was cut off.
  void ReportNestingLimit(const char* what);

 private:
  // Replaces the document by a new one loaded from path; the previous one is
  // kept alive (symbols may still point into it) and the declaration cache
  // and document state are reset. Traces when trace is set.
  bool LoadDocument(const char* path, bool trace);

  std::unique_ptr<pugi::xml_document> m_doc;
  std::vector<std::unique_ptr<pugi::xml_document>> m_retiredDocs;
  std::vector<pugi::xml_node> m_modules;
  pugi::xml_node m_typesNode;
  CJqmTypeCache* m_cache;
  bool m_bigEnumsNumeric = false;
  bool m_loaded = false;
  bool m_nestingReported = false;
  std::string m_path;
};
