// Generates the C structs, field tables and node id constants of the standard
// OPC UA types from the standard's binary type dictionary (Opc.Ua.Types.bsd)
// and its node id list.
//
// Usage: qv_opcua_typegen <Opc.Ua.Types.bsd> <node id list> <out dir>
// Writes <out>/opcua/stack/opcua_types.h, opcua_identifiers.h and
// <out>/opcua_types_generated.cc.
#include <pugixml.hpp>

#include <cstdio>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Field {
  std::string name;
  std::string typeName;     // as in the dictionary, e.g. "opc:Int32", "tns:ReadValueId"
  std::string lengthField;  // set for arrays
};

struct Struct {
  std::string name;
  std::vector<Field> fields;
};

struct EnumType {
  std::string name;
  int bits = 32;
  bool optionSet = false;
  std::vector<std::pair<std::string, long long>> values;
};

struct BuiltIn {
  const char* ctype;
  const char* kind;
};

const std::map<std::string, BuiltIn> kBuiltIns = {
    {"opc:Boolean", {"OpcUa_Boolean", "OpcUaType_Boolean"}},
    {"opc:SByte", {"OpcUa_SByte", "OpcUaType_SByte"}},
    {"opc:Byte", {"OpcUa_Byte", "OpcUaType_Byte"}},
    {"opc:Int16", {"OpcUa_Int16", "OpcUaType_Int16"}},
    {"opc:UInt16", {"OpcUa_UInt16", "OpcUaType_UInt16"}},
    {"opc:Int32", {"OpcUa_Int32", "OpcUaType_Int32"}},
    {"opc:UInt32", {"OpcUa_UInt32", "OpcUaType_UInt32"}},
    {"opc:Int64", {"OpcUa_Int64", "OpcUaType_Int64"}},
    {"opc:UInt64", {"OpcUa_UInt64", "OpcUaType_UInt64"}},
    {"opc:Float", {"OpcUa_Float", "OpcUaType_Float"}},
    {"opc:Double", {"OpcUa_Double", "OpcUaType_Double"}},
    {"opc:String", {"OpcUa_String", "OpcUaType_String"}},
    {"opc:CharArray", {"OpcUa_String", "OpcUaType_String"}},
    {"opc:DateTime", {"OpcUa_DateTime", "OpcUaType_DateTime"}},
    {"opc:Guid", {"OpcUa_Guid", "OpcUaType_Guid"}},
    {"opc:ByteString", {"OpcUa_ByteString", "OpcUaType_ByteString"}},
    {"ua:XmlElement", {"OpcUa_XmlElement", "OpcUaType_XmlElement"}},
    {"ua:NodeId", {"OpcUa_NodeId", "OpcUaType_NodeId"}},
    {"ua:ExpandedNodeId", {"OpcUa_ExpandedNodeId", "OpcUaType_ExpandedNodeId"}},
    {"ua:StatusCode", {"OpcUa_StatusCode", "OpcUaType_StatusCode"}},
    {"ua:QualifiedName", {"OpcUa_QualifiedName", "OpcUaType_QualifiedName"}},
    {"ua:LocalizedText", {"OpcUa_LocalizedText", "OpcUaType_LocalizedText"}},
    {"ua:ExtensionObject", {"OpcUa_ExtensionObject", "OpcUaType_ExtensionObject"}},
    {"ua:DataValue", {"OpcUa_DataValue", "OpcUaType_DataValue"}},
    {"ua:Variant", {"OpcUa_Variant", "OpcUaType_Variant"}},
    {"ua:DiagnosticInfo", {"OpcUa_DiagnosticInfo", "OpcUaType_DiagnosticInfo"}},
};

std::string local(const std::string& qualified) {
  auto p = qualified.find(':');
  return p == std::string::npos ? qualified : qualified.substr(p + 1);
}

int fail(const std::string& msg) {
  std::cerr << "typegen: " << msg << "\n";
  return 1;
}

bool writeIfChanged(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: qv_opcua_typegen <Types.bsd> <node id list> <out dir>");
  const std::string outDir = argv[3];

  // ------------------------------------------------------------ node ids
  // Lines of the form "   Name=  1234 ," inside "enum <Group> { ... }".
  std::ifstream idsIn(argv[2]);
  if (!idsIn) return fail(std::string("cannot read ") + argv[2]);
  std::map<std::string, unsigned long> dataTypeIds, objectIds;
  std::vector<std::pair<std::string, unsigned long>> allIds;
  std::set<std::string> seenIds;
  std::regex groupRe(R"(enum\s+(\w+)\s*\{)");
  std::regex entryRe(R"(^\s*(\w+)\s*=\s*(\d+)\s*,?\s*$)");
  std::string line, group;
  while (std::getline(idsIn, line)) {
    std::smatch m;
    if (std::regex_search(line, m, groupRe)) {
      group = m[1];
      continue;
    }
    if (std::regex_match(line, m, entryRe)) {
      std::string name = m[1];
      unsigned long id = std::stoul(m[2]);
      if (group == "DataTypeIds") dataTypeIds[name] = id;
      if (group == "ObjectIds") objectIds[name] = id;
      if (seenIds.insert(name).second) allIds.emplace_back(name, id);
    }
  }
  if (dataTypeIds.empty() || objectIds.empty()) return fail("node id list holds no data type or object ids");

  // ------------------------------------------------------------ dictionary
  pugi::xml_document doc;
  if (!doc.load_file(argv[1])) return fail(std::string("cannot parse ") + argv[1]);
  pugi::xml_node dict = doc.child("opc:TypeDictionary");
  if (!dict) return fail("no TypeDictionary element");

  std::map<std::string, EnumType> enums;
  std::map<std::string, Struct> structs;
  std::vector<std::string> structOrder;
  for (pugi::xml_node n : dict.children()) {
    std::string tag = n.name();
    std::string name = n.attribute("Name").as_string();
    if (tag == "opc:EnumeratedType") {
      EnumType e;
      e.name = name;
      e.bits = n.attribute("LengthInBits").as_int(32);
      e.optionSet = n.attribute("IsOptionSet").as_bool(false);
      if (!e.optionSet && e.bits != 32) continue;  // wire-level helper enums of the built-ins
      for (pugi::xml_node v : n.children("opc:EnumeratedValue"))
        e.values.emplace_back(v.attribute("Name").as_string(), v.attribute("Value").as_llong());
      enums[name] = e;
    } else if (tag == "opc:StructuredType") {
      if (!n.attribute("BaseType")) continue;  // the built-in types themselves
      Struct s;
      s.name = name;
      for (pugi::xml_node f : n.children("opc:Field")) {
        if (f.attribute("SwitchField")) return fail("optional or union field in " + name + " is not supported");
        Field fd;
        fd.name = f.attribute("Name").as_string();
        fd.typeName = f.attribute("TypeName").as_string();
        fd.lengthField = f.attribute("LengthField").as_string();
        if (fd.typeName == "opc:Bit") return fail("bit field in " + name + " is not supported");
        s.fields.push_back(fd);
      }
      structs[name] = s;
      structOrder.push_back(name);
    }
  }

  // The C type and field kind of a dictionary type name.
  auto resolve = [&](const std::string& typeName, std::string& ctype, std::string& kind, std::string& nested) -> bool {
    nested.clear();
    auto b = kBuiltIns.find(typeName);
    if (b != kBuiltIns.end()) {
      ctype = b->second.ctype;
      kind = b->second.kind;
      return true;
    }
    std::string l = local(typeName);
    auto e = enums.find(l);
    if (e != enums.end()) {
      ctype = "OpcUa_" + l;
      if (!e->second.optionSet)
        kind = "OpcUa_FieldKind_Enum32";
      else if (e->second.bits == 8)
        kind = "OpcUaType_Byte";
      else if (e->second.bits == 16)
        kind = "OpcUaType_UInt16";
      else if (e->second.bits == 64)
        kind = "OpcUaType_UInt64";
      else
        kind = "OpcUaType_UInt32";
      return true;
    }
    if (structs.count(l)) {
      ctype = "OpcUa_" + l;
      kind = "OpcUa_FieldKind_Structure";
      nested = l;
      return true;
    }
    return false;
  };

  // Structures held by value must be defined before their users.
  std::vector<std::string> sorted;
  std::set<std::string> done, visiting;
  std::function<bool(const std::string&)> visit = [&](const std::string& name) -> bool {
    if (done.count(name)) return true;
    if (visiting.count(name)) return false;
    visiting.insert(name);
    for (const Field& f : structs[name].fields) {
      if (!f.lengthField.empty()) continue;
      std::string ctype, kind, nested;
      if (!resolve(f.typeName, ctype, kind, nested)) continue;
      if (!nested.empty() && !visit(nested)) return false;
    }
    visiting.erase(name);
    done.insert(name);
    sorted.push_back(name);
    return true;
  };
  for (const std::string& name : structOrder)
    if (!visit(name)) return fail("structures contain each other by value: " + name);

  // ------------------------------------------------------------ header
  std::ostringstream h;
  h << "// Generated by qv_opcua_typegen from the standard's type dictionary. Do not edit.\n"
       "#pragma once\n\n#include <cstddef>\n\n#include \"opcua/stack/opcua_encodeable.h\"\n"
       "#include \"opcua/stack/opcua_identifiers.h\"\n\n";
  for (auto& [name, e] : enums) {
    if (e.optionSet) {
      const char* base = e.bits == 8    ? "OpcUa_Byte"
                         : e.bits == 16 ? "OpcUa_UInt16"
                         : e.bits == 64 ? "OpcUa_UInt64"
                                        : "OpcUa_UInt32";
      h << "typedef " << base << " OpcUa_" << name << ";\nenum : " << base << " {\n";
      for (auto& [vn, vv] : e.values) h << "  OpcUa_" << name << "_" << vn << " = " << vv << "u,\n";
      h << "};\n\n";
    } else {
      h << "typedef enum _OpcUa_" << name << " : OpcUa_Int32 {\n";
      for (auto& [vn, vv] : e.values) h << "  OpcUa_" << name << "_" << vn << " = " << vv << ",\n";
      h << "} OpcUa_" << name << ";\n\n";
    }
  }
  for (const std::string& name : sorted) h << "struct _OpcUa_" << name << ";\n";
  h << "\n";
  std::ostringstream cc;
  cc << "// Generated by qv_opcua_typegen from the standard's type dictionary. Do not edit.\n"
        "#include \"opcua/stack/opcua_types.h\"\n#include \"stack_internal.h\"\n\n";
  std::vector<std::string> registered;
  for (const std::string& name : sorted) {
    const Struct& s = structs[name];
    std::set<std::string> countFields;
    for (const Field& f : s.fields)
      if (!f.lengthField.empty()) countFields.insert(f.lengthField);
    h << "typedef struct _OpcUa_" << name << " {\n";
    std::ostringstream table;
    int nFields = 0;
    for (const Field& f : s.fields) {
      std::string ctype, kind, nested;
      if (!resolve(f.typeName, ctype, kind, nested))
        return fail("unknown type " + f.typeName + " of " + name + "." + f.name);
      if (!f.lengthField.empty()) {
        if (ctype.rfind("OpcUa_", 0) == 0 && !nested.empty())
          h << "  struct _" << ctype << "* " << f.name << ";\n";
        else
          h << "  " << ctype << "* " << f.name << ";\n";
        table << "  {\"" << f.name << "\", " << kind << ", 1, 0, offsetof(OpcUa_" << name << ", " << f.name
              << "), offsetof(OpcUa_" << name << ", " << f.lengthField << "), "
              << (nested.empty() ? "nullptr" : "&OpcUa_" + nested + "_EncodeableType") << "},\n";
        ++nFields;
        continue;
      }
      h << "  " << ctype << " " << f.name << ";\n";
      if (countFields.count(f.name)) continue;
      table << "  {\"" << f.name << "\", " << kind << ", 0, 0, offsetof(OpcUa_" << name << ", " << f.name << "), 0, "
            << (nested.empty() ? "nullptr" : "&OpcUa_" + nested + "_EncodeableType") << "},\n";
      ++nFields;
    }
    h << "} OpcUa_" << name << ";\n";
    h << "extern const OpcUa_EncodeableType OpcUa_" << name << "_EncodeableType;\n";
    h << "inline OpcUa_Void OpcUa_" << name << "_Initialize(OpcUa_" << name
      << "* p) { OpcUa_EncodeableObject_Initialize(&OpcUa_" << name << "_EncodeableType, p); }\n";
    h << "inline OpcUa_Void OpcUa_" << name << "_Clear(OpcUa_" << name << "* p) { OpcUa_EncodeableObject_Clear(&OpcUa_"
      << name << "_EncodeableType, p); }\n\n";

    unsigned long typeId = dataTypeIds.count(name) ? dataTypeIds[name] : 0;
    unsigned long bin =
        objectIds.count(name + "_Encoding_DefaultBinary") ? objectIds[name + "_Encoding_DefaultBinary"] : 0;
    unsigned long xml = objectIds.count(name + "_Encoding_DefaultXml") ? objectIds[name + "_Encoding_DefaultXml"] : 0;
    if (nFields) cc << "static const OpcUa_FieldDescriptor kFields_" << name << "[] = {\n" << table.str() << "};\n";
    cc << "const OpcUa_EncodeableType OpcUa_" << name << "_EncodeableType = {\"" << name << "\", " << typeId << "u, "
       << bin << "u, " << xml << "u, nullptr, sizeof(OpcUa_" << name << "), "
       << (nFields ? "kFields_" + name : std::string("nullptr")) << ", " << nFields << "u};\n\n";
    if (bin) registered.push_back(name);
  }
  cc << "namespace UaStackInternal {\nconst OpcUa_EncodeableType* const* standardTypes(std::size_t* count) {\n"
        "  static const OpcUa_EncodeableType* const kAll[] = {\n";
  for (const std::string& name : registered) cc << "    &OpcUa_" << name << "_EncodeableType,\n";
  cc << "  };\n  *count = sizeof(kAll) / sizeof(kAll[0]);\n  return kAll;\n}\n}  // namespace UaStackInternal\n";

  std::ostringstream ids;
  ids << "// Generated by qv_opcua_typegen from the standard's node id list. Do not edit.\n"
         "// Numeric identifiers of the nodes of namespace 0.\n#pragma once\n\n";
  for (auto& [name, id] : allIds) ids << "#define OpcUaId_" << name << " " << id << "\n";

  bool ok = writeIfChanged(outDir + "/opcua/stack/opcua_types.h", h.str()) &&
            writeIfChanged(outDir + "/opcua/stack/opcua_identifiers.h", ids.str()) &&
            writeIfChanged(outDir + "/opcua_types_generated.cc", cc.str());
  if (!ok) return fail("cannot write into " + outDir);
  std::cout << "typegen: " << sorted.size() << " structures, " << enums.size() << " enumerations, " << allIds.size()
            << " node ids\n";
  return 0;
}
