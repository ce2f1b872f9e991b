// The companion nodesets of the pinned node-opcua-nodesets package loaded
// into a running server in the order of their required models (the DI
// model is built in), every node compared with what its XML says, read
// here with pugixml on its own: node class, browse name, data type, value
// rank, the shape of the value and its simple values, structure values
// binary-encoded, references at both ends and the DataTypeDefinition of
// structures (the super types' fields first) and enumerations. A slow
// check of its own (CTest label "companion").
#include <gtest/gtest.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opcua/companion/opcuadi.h"
#include "opcua/nodesetimport/uanodesetxmlparseruanode.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace {

namespace fs = std::filesystem;

// Drops a namespace prefix: "uax:String" gives "String", and a name without a colon comes back as
// it is. The result points into the argument.
const char* lname(const char* n) {
  const char* c = std::strrchr(n, ':');
  return c ? c + 1 : n;
}
// First child element with this local name, or a null node. Null nodes in pugixml have no children
// and no attributes, so calls such as kids(kid(n, "References")) need no check in between.
pugi::xml_node kid(pugi::xml_node n, const char* name) {
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && std::strcmp(lname(c.name()), name) == 0) return c;
  return {};
}
// Elements alone, without text and comments. The list and dimension checks rely on this when they
// take the size as the number of entries.
std::vector<pugi::xml_node> kids(pugi::xml_node n) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element) out.push_back(c);
  return out;
}
std::string trimmed(std::string s) {
  // For " i=85\n" the first kept position is 1 and the last is 4, so substr(1, 4) gives "i=85".
  // Text of blanks alone gives an empty string.
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Owns the parsed document. The xml_node values used throughout are handles into doc, so the files
// must outlive them; that is why they are held by pointer and are not copied.
struct XmlFile {
  fs::path path;
  pugi::xml_document doc;
  std::vector<std::string> uris;  // file index 1.. -> uri
  std::map<std::string, std::string> aliases;
  std::vector<std::string> models, required;
};

// Node ids of the XML in the server's table.
struct Ids {
  // Namespace URI to index in the running server. It is filled after the modules are loaded,
  // because loading adds namespaces.
  std::map<std::string, OpcUa_UInt16> serverIndex;
  // Translates an id from a file to the server's numbering: resolve an alias, parse, then swap the
  // namespace index by way of its URI. In a file whose second URI has server index 7, "ns=2;i=5"
  // becomes ns=7;i=5, since file index 2 is uris[1].
  UaNodeId id(const XmlFile& f, const std::string& raw) const {
    std::string s = trimmed(raw);
    if (auto a = f.aliases.find(s); a != f.aliases.end()) s = trimmed(a->second);
    UaNodeId id = UaNodeId::fromXmlString(UaString(s));
    OpcUa_UInt16 ns = id.namespaceIndex();
    // Namespace 0 is the same in all files and has no entry in uris.
    if (ns == 0) return id;
    auto it = ns <= f.uris.size() ? serverIndex.find(f.uris[ns - 1]) : serverIndex.end();
    // An unknown namespace becomes 0xFFFF, which no server namespace here uses, so the mismatch is
    // reported instead of hitting another node by chance.
    id.setNamespaceIndex(it == serverIndex.end() ? 0xFFFF : it->second);
    return id;
  }
  UaQualifiedName name(const XmlFile& f, const std::string& s) const {
    std::size_t colon = s.find(':');
    // A prefix counts as an index if digits alone stand before the first colon. "2:Motor" splits
    // into 2 and "Motor"; "Axis:Motor" stays whole in namespace 0, and "1:A:B" keeps "A:B" as the
    // name.
    if (colon != std::string::npos && colon > 0 && s.find_first_not_of("0123456789") == colon) {
      unsigned long ns = std::stoul(s.substr(0, colon));
      auto it = ns >= 1 && ns <= f.uris.size() ? serverIndex.find(f.uris[ns - 1]) : serverIndex.end();
      return UaQualifiedName(UaString(s.substr(colon + 1)),
                             ns == 0 ? 0 : (it == serverIndex.end() ? 0xFFFF : it->second));
    }
    return UaQualifiedName(UaString(s), 0);
  }
};

// Elements that are not nodes, such as Aliases or Models, give Unspecified, and the loops over a
// file use that to pass over them.
OpcUa_NodeClass classOf(const char* element) {
  static const std::map<std::string, OpcUa_NodeClass> m = {{"UAObject", OpcUa_NodeClass_Object},
                                                           {"UAVariable", OpcUa_NodeClass_Variable},
                                                           {"UAMethod", OpcUa_NodeClass_Method},
                                                           {"UAObjectType", OpcUa_NodeClass_ObjectType},
                                                           {"UAVariableType", OpcUa_NodeClass_VariableType},
                                                           {"UAReferenceType", OpcUa_NodeClass_ReferenceType},
                                                           {"UADataType", OpcUa_NodeClass_DataType},
                                                           {"UAView", OpcUa_NodeClass_View}};
  auto it = m.find(lname(element));
  return it == m.end() ? OpcUa_NodeClass_Unspecified : it->second;
}

// A structure's definition as the XML gives it, for the expected field list.
struct XmlStructure {
  // Stays a null id if the file names no super type; the walks up the chain then find no entry and
  // stop.
  UaNodeId super;
  std::vector<std::string> fields;
  bool isUnion = false, optional = false, subtyped = false, isEnum = false, isOptionSet = false;
  // Filled together with fields if a field has a Value attribute; order counts, as the comparison
  // is position by position.
  std::vector<std::pair<std::string, long long>> enumFields;
  std::vector<std::pair<bool, bool>> flags;  // IsOptional and AllowSubTypes of each field
};

// Collects differences by kind, so one run over thousands of nodes shows the whole picture instead
// of stopping at the first or printing each.
struct Report {
  std::map<std::string, int> counts;
  std::map<std::string, std::vector<std::string>> samples;
  void add(const std::string& what, const std::string& where) {
    // The count goes on past 5, but the list of places stops there. With 300 wrong ranks the
    // report shows "value rank: 300" and five examples.
    if (++counts[what] <= 5) samples[what].push_back(where);
  }
  std::string text() const {
    std::ostringstream o;
    for (const auto& [what, n] : counts) {
      o << what << ": " << n << " (";
      for (const auto& s : samples.at(what)) o << s << " ";
      o << ")\n";
    }
    return o.str();
  }
};

std::string idText(const UaNodeId& id) { return id.toXmlString().toStdString(); }

TEST(CompanionNodesets, EveryNodeAsItsFileSays) {
  fs::path dir(QV_OPCUA_NODESETS_DIR);
  std::vector<std::unique_ptr<XmlFile>> files;
  std::unique_ptr<XmlFile> ns0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Other files of the package are passed over.
    if (e.path().extension() != ".xml") continue;
    auto f = std::make_unique<XmlFile>();
    f->path = e.path();
    ASSERT_TRUE(f->doc.load_file(e.path().c_str())) << e.path();
    pugi::xml_node root = f->doc.document_element();
    for (pugi::xml_node u : kids(kid(root, "NamespaceUris"))) f->uris.push_back(trimmed(u.text().as_string()));
    for (pugi::xml_node a : kids(kid(root, "Aliases")))
      f->aliases[a.attribute("Alias").as_string()] = a.text().as_string();
    for (pugi::xml_node m : kids(kid(root, "Models"))) {
      f->models.push_back(m.attribute("ModelUri").as_string());
      for (pugi::xml_node r : kids(m)) f->required.push_back(r.attribute("ModelUri").as_string());
    }
    // Namespace 0 is already part of the server, so its file is not loaded as a module. It is kept
    // for resolving super types and for the definition check at the end.
    if (e.path().filename() == "Opc.Ua.NodeSet2.xml")
      ns0 = std::move(f);
    else
      files.push_back(std::move(f));
  }
  ASSERT_TRUE(ns0);
  // Guards against an incomplete directory, with which the test would pass by comparing too
  // little.
  ASSERT_GE(files.size(), 30u);

  // Dependency order: a file after every file of a model it requires.
  std::set<std::string> loadedModels = {"http://opcfoundation.org/UA/"};
  std::vector<XmlFile*> order;
  std::set<XmlFile*> placed;
  // Sweeps over the files until a sweep places none. If C requires B and B requires A, and they
  // are listed as C, B, A, the first sweep places A, the second B, the third C, and a fourth ends
  // the loop. A missing model or a cycle leaves files unplaced, which the size check below
  // reports.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto& f : files) {
      if (placed.count(f.get())) continue;
      bool ready = true;
      for (const auto& r : f->required) ready = ready && loadedModels.count(r);
      if (!ready) continue;
      order.push_back(f.get());
      placed.insert(f.get());
      // Entered right away, so a dependent file later in the same sweep can already be placed.
      for (const auto& m : f->models) loadedModels.insert(m);
      progress = true;
    }
  }
  ASSERT_EQ(order.size(), files.size()) << "files whose required models are missing";

  fs::path tmp = fs::temp_directory_path() / ("qvcompanion_" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  std::string config = (tmp / "QvUaServerConfig.xml").string();
  std::ofstream(config) << "<OpcServerConfig><UaServerConfig><ServerUri>urn:test:server</ServerUri>"
                           "<ServerName>T</ServerName><UaEndpoint><Url>opc.tcp://localhost:0</Url></UaEndpoint>"
                           "</UaServerConfig></OpcServerConfig>";
  auto app = std::make_unique<OpcServer>();
  app->setServerConfig(new ServerConfigXml(UaString(config.c_str()), UaString(tmp.c_str()), UaString(tmp.c_str()),
                                           UaString(tmp.c_str())));
  ASSERT_TRUE(app->start().isGood());
  // Added before the modules, as the dependency order counts the DI model as loaded while its file
  // is skipped in the loop.
  ASSERT_TRUE(app->addNodeManager(new OpcUaDi::NodeManagerDevices(0, 0, 0, 10007)).isGood());
  for (XmlFile* f : order) {
    // Skips a file that holds the DI model and no other; a file that brings further models would
    // still be loaded.
    if (f->models.size() == 1 && f->models[0] == OpcUaDi::kNamespaceUri) continue;  // built in
    auto* parser = new UaNodeSetXmlParserUaNode(UaString(f->path.c_str()), nullptr, nullptr);
    EXPECT_TRUE(app->addModule(parser).isGood()) << f->path.filename() << ": " << parser->lastError().toUtf8();
  }

  Ids ids;
  UaStringArray table = app->getServerManager()->getNamespaceTable();
  // The position in the server's table is the namespace index, so the map inverts the table.
  for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
    ids.serverIndex[UaString(&table[i]).toStdString()] = static_cast<OpcUa_UInt16>(i);
  NodeManagerRoot* root = app->getServerManager()->getNodeManagerRoot();

  // Structures of every file (namespace 0 too), by data type id.
  std::map<UaNodeId, XmlStructure> structures;
  std::vector<XmlFile*> all = order;
  // The namespace 0 file goes last, which does no harm: entries are found by id, whatever the
  // order of reading.
  all.push_back(ns0.get());
  for (XmlFile* f : all) {
    for (pugi::xml_node n : kids(f->doc.document_element())) {
      if (std::strcmp(lname(n.name()), "UADataType") != 0) continue;
      XmlStructure s;
      // The super type is the target of the inverse HasSubtype reference. IsForward defaults to
      // true when absent, so just an explicit "false" counts.
      for (pugi::xml_node r : kids(kid(n, "References")))
        if (ids.id(*f, r.attribute("ReferenceType").as_string()) == UaNodeId(OpcUaId_HasSubtype, 0) &&
            std::string(r.attribute("IsForward").as_string("true")) == "false")
          s.super = ids.id(*f, r.text().as_string());
      pugi::xml_node def = kid(n, "Definition");
      // Without a Definition element def is a null node: the attributes read as false, there are
      // no fields, and nothing is stored below.
      s.isUnion = def.attribute("IsUnion").as_bool();
      s.isOptionSet = def.attribute("IsOptionSet").as_bool();
      for (pugi::xml_node fld : kids(def)) {
        s.fields.push_back(fld.attribute("Name").as_string());
        s.flags.emplace_back(fld.attribute("IsOptional").as_bool(), fld.attribute("AllowSubTypes").as_bool());
        s.optional = s.optional || fld.attribute("IsOptional").as_bool();
        s.subtyped = s.subtyped || fld.attribute("AllowSubTypes").as_bool();
        // It is the presence of the attribute that marks an enumeration, not its value, since an
        // entry with value 0 is valid.
        if (fld.attribute("Value")) {
          s.isEnum = true;
          s.enumFields.emplace_back(fld.attribute("Name").as_string(), fld.attribute("Value").as_llong());
        }
      }
      // Types without a Definition get no entry, so a walk up the super types ends at the first of
      // them, such as an abstract base type.
      if (def) structures[ids.id(*f, n.attribute("NodeId").as_string())] = s;
    }
  }
  // Every node some file defines: references to others (the files name a
  // few dictionary entries no file holds) are not the server's to make.
  std::set<UaNodeId> defined;
  for (XmlFile* f : all)
    for (pugi::xml_node n : kids(f->doc.document_element()))
      if (classOf(n.name()) != OpcUa_NodeClass_Unspecified)
        defined.insert(ids.id(*f, n.attribute("NodeId").as_string()));
  // The kind of a structure follows all its fields, the inherited ones too.
  auto inheritedFlag = [&](const UaNodeId& id, bool XmlStructure::*flag) {
    UaNodeId t = id;
    // The limit of 16 levels keeps a faulty file with a circular super type chain from hanging the
    // test.
    for (int i = 0; i < 16; ++i) {
      auto it = structures.find(t);
      if (it == structures.end()) return false;
      if (it->second.*flag) return true;
      t = it->second.super;
    }
    return false;
  };
  // The fields (or their flags) of a structure, its super types' first.
  auto inherited = [&](const UaNodeId& id, auto XmlStructure::*member) {
    // Collects from the type upwards and then joins in reverse. For B with field y below A with
    // field x, chain is {y}, {x} and the result x, y. The type of the member is deduced, so the
    // same code serves names and flags.
    std::vector<std::remove_reference_t<decltype(std::declval<XmlStructure>().*member)>> chain;
    UaNodeId t = id;
    for (int i = 0; i < 16; ++i) {
      auto it = structures.find(t);
      // An enumeration or a union ends the chain, because its entries are not fields that a
      // structure inherits.
      if (it == structures.end() || it->second.isEnum || it->second.isUnion) break;
      chain.push_back(it->second.*member);
      t = it->second.super;
    }
    std::remove_reference_t<decltype(std::declval<XmlStructure>().*member)> out;
    for (auto c = chain.rbegin(); c != chain.rend(); ++c) out.insert(out.end(), c->begin(), c->end());
    return out;
  };

  Report report;
  // The DataTypeDefinition of a structure or enumeration against its XML:
  // the fields (the super types' first), the structure type and the flags
  // of each field (IsOptional tells an optional field of a structure with
  // optional fields, and a field taking subtypes in one with subtyped values).
  auto checkDefinition = [&](const UaNodeId& id, UaNode* node, const std::string& where) {
    auto s = structures.find(id);
    auto* dt = dynamic_cast<UaDataType*>(node);
    // Nothing is compared if the XML gave no definition. A node that is not a data type is left to
    // the node class check.
    if (s != structures.end() && dt) {
      UaExtensionObject e;
      if (OpcUa_IsBad(dt->dataTypeDefinition().toExtensionObject(e))) {
        report.add("no DataTypeDefinition", where);
      } else if (auto* sd = static_cast<const OpcUa_StructureDefinition*>(
                     e.object(&OpcUa_StructureDefinition_EncodeableType))) {
        // A union is compared with its own fields alone; a structure with the full inherited list.
        std::vector<std::string> expected = s->second.isUnion ? s->second.fields : inherited(id, &XmlStructure::fields);
        std::vector<std::string> got;
        for (OpcUa_Int32 i = 0; i < sd->NoOfFields; ++i) got.push_back(UaString(&sd->Fields[i].Name).toStdString());
        if (got != expected) report.add("structure fields", where);
        const bool optional = inheritedFlag(id, &XmlStructure::optional);
        const bool subtyped = inheritedFlag(id, &XmlStructure::subtyped);
        // The values of StructureType in the standard: 0 structure, 1 with optional fields, 2
        // union, 3 with subtyped values, 4 union with subtyped values. Optional fields are tested
        // before subtyped ones, so a structure with both kinds is expected as 1.
        int type = s->second.isUnion ? (s->second.subtyped ? 4 : 2) : optional ? 1 : subtyped ? 3 : 0;
        if (sd->StructureType != type) report.add("structure type", where);
        std::vector<std::pair<bool, bool>> flags =
            s->second.isUnion ? s->second.flags : inherited(id, &XmlStructure::flags);
        // flags has one entry for each expected field, so indexing is valid just while got equals
        // expected. If the names already differ, that one report is enough.
        for (std::size_t i = 0; got == expected && i < got.size(); ++i) {
          const auto [isOptional, allowSubTypes] = flags[i];
          // In type 1 the flag tells an optional field, in types 3 and 4 a field that allows
          // subtypes. In types 0 and 2 it must be false: an allowSubTypes field in a structure of
          // type 1 is thus not expected to be marked.
          const bool expectedFlag = type == 1 ? isOptional : (type == 3 || type == 4) && allowSubTypes;
          if ((sd->Fields[i].IsOptional != OpcUa_False) != expectedFlag)
            report.add("field IsOptional", where + "/" + got[i]);
        }
      } else if (auto* ed = static_cast<const OpcUa_EnumDefinition*>(e.object(&OpcUa_EnumDefinition_EncodeableType))) {
        std::vector<std::pair<std::string, long long>> got;
        for (OpcUa_Int32 i = 0; i < ed->NoOfFields; ++i)
          got.emplace_back(UaString(&ed->Fields[i].Name).toStdString(), ed->Fields[i].Value);
        // Names and numbers both have to match, in the order of the file.
        if (got != s->second.enumFields) report.add("enumeration fields", where);
      } else {
        report.add("DataTypeDefinition of another kind", where);
      }
    }
  };

  std::size_t compared = 0;
  const std::set<std::string> numbers = {"SByte",  "Byte",  "Int16",  "UInt16", "Int32",
                                         "UInt32", "Int64", "UInt64", "Float",  "Double"};
  for (XmlFile* f : order) {
    std::string file = f->path.filename().string();
    for (pugi::xml_node n : kids(f->doc.document_element())) {
      OpcUa_NodeClass cls = classOf(n.name());
      if (cls == OpcUa_NodeClass_Unspecified) continue;
      UaNodeId id = ids.id(*f, n.attribute("NodeId").as_string());
      std::string where = file + ":" + n.attribute("NodeId").as_string();
      // Nodes of namespace 0 belong to the server's own set; they are neither compared nor counted
      // here.
      if (id.namespaceIndex() == 0) continue;
      ++compared;
      UaNode* node = root->findNode(id);
      if (!node) {
        report.add("missing node", where);
        // Without a node the other checks have nothing to look at, so one missing node gives one
        // line in the report.
        continue;
      }
      if (node->nodeClass() != cls) report.add("node class", where);
      if (!(node->browseName() == ids.name(*f, n.attribute("BrowseName").as_string())))
        report.add("browse name", where);
      if (cls == OpcUa_NodeClass_Variable || cls == OpcUa_NodeClass_VariableType) {
        // Defaults of the nodeset schema for attributes that are left out: i=24 is BaseDataType,
        // and rank -1 is a scalar.
        UaNodeId dataType = ids.id(*f, n.attribute("DataType").as_string("i=24"));
        int rank = n.attribute("ValueRank").as_int(-1);
        UaDataValue dv;
        if (auto* v = dynamic_cast<UaVariable*>(node)) {
          if (!(v->dataType() == dataType)) report.add("data type", where);
          if (v->valueRank() != rank) report.add("value rank", where);
          dv = v->value(nullptr);
        } else if (auto* vt = dynamic_cast<UaVariableType*>(node)) {
          if (!(vt->dataType() == dataType)) report.add("data type", where);
          if (vt->valueRank() != rank) report.add("value rank", where);
          dv = vt->value(nullptr);
        }
        pugi::xml_node value = kid(n, "Value");
        std::vector<pugi::xml_node> content = kids(value);
        // A named copy on purpose: v refers into it, so a temporary would leave the reference
        // dangling.
        UaVariant variant = dv.variant();
        const OpcUa_Variant& v = *variant.toOpcUaVariant();
        // A variable whose file gives no value is not checked, whatever the server reports for it.
        if (!content.empty()) {
          std::string element = lname(content[0].name());
          if (element == "Matrix") {
            std::vector<pugi::xml_node> dims = kids(kid(content[0], "Dimensions"));
            // For a matrix the shape is compared by the number of dimensions, not by their lengths
            // or the elements.
            if (v.ArrayType != OpcUa_VariantArrayType_Matrix ||
                v.Value.Matrix.NoOfDimensions != static_cast<OpcUa_Int32>(dims.size()))
              report.add("matrix value", where);
          } else if (element.rfind("ListOf", 0) == 0) {
            // The prefix test covers names such as ListOfString. The length must equal the number
            // of child elements, so an empty list has to arrive as an array of length 0.
            if (v.ArrayType != OpcUa_VariantArrayType_Array ||
                v.Value.Array.Length != static_cast<OpcUa_Int32>(kids(content[0]).size()))
              report.add("list value", where);
          } else if (v.ArrayType != OpcUa_VariantArrayType_Scalar || dv.variant().isEmpty()) {
            report.add("scalar value", where);
          } else if (numbers.count(element)) {
            double d = 0;
            // An empty element counts as 0. Both sides are compared as double, which lets one
            // branch serve the ten numeric types.
            if (OpcUa_IsBad(dv.variant().toDouble(d)) || d != std::stod(trimmed(content[0].text().as_string("0"))))
              report.add("number value", where);
          } else if (element == "String") {
            // Not trimmed, as blanks are part of a string's value.
            if (dv.variant().toString().toStdString() != content[0].text().as_string())
              report.add("string value", where);
          }
          // Structure values go out binary-encoded, none as XML.
          if (v.Datatype == OpcUaType_ExtensionObject) {
            // Pointers into variant, valid as long as it lives. Scalars and one-dimensional arrays
            // are gathered; a matrix adds nothing.
            std::vector<const OpcUa_ExtensionObject*> objects;
            if (v.ArrayType == OpcUa_VariantArrayType_Scalar && v.Value.ExtensionObject)
              objects.push_back(v.Value.ExtensionObject);
            else if (v.ArrayType == OpcUa_VariantArrayType_Array)
              for (OpcUa_Int32 i = 0; i < v.Value.Array.Length; ++i)
                objects.push_back(&v.Value.Array.Value.ExtensionObjectArray[i]);
            for (const OpcUa_ExtensionObject* e : objects)
              if (e->Encoding == OpcUa_ExtensionObjectEncoding_Xml) report.add("XML-encoded structure value", where);
          }
        }
      }
      if (cls == OpcUa_NodeClass_DataType) checkDefinition(id, node, where);
      // References at both ends (a type keeps no entry for its instances).
      for (pugi::xml_node r : kids(kid(n, "References"))) {
        UaNodeId type = ids.id(*f, r.attribute("ReferenceType").as_string());
        UaNodeId target = ids.id(*f, r.text().as_string());
        // Only the text "false" makes a reference inverse; a missing attribute means forward.
        bool forward = std::string(r.attribute("IsForward").as_string("true")) != "false";
        if (type == UaNodeId(OpcUaId_HasTypeDefinition, 0)) {
          // The server keeps type definitions at the instance alone, so looking for the inverse at
          // the type would report each instance.
          if (forward && !node->hasReference(type, target, true)) report.add("type definition", where);
          continue;
        }
        // If the file says that X is an inverse component of Y, X must hold the inverse entry and
        // Y, below, the forward one.
        if (!node->hasReference(type, target, forward)) report.add("reference", where + "->" + idText(target));
        UaNode* other = root->findNode(target);
        if (!other) {
          // A target that no file defines is passed over; one that some file defines but the
          // server lacks is reported.
          if (defined.count(target)) report.add("reference to a missing node", where + "->" + idText(target));
        } else if (!other->hasReference(type, id, !forward))
          report.add("inverse reference", where + "<-" + idText(target));
      }
    }
  }
  // An empty report proves little if hardly anything was looked at, so a minimum number of
  // compared nodes is required as well.
  EXPECT_GT(compared, 14000u);
  // Namespace 0: every data type whose XML has a Definition serves it.
  std::size_t ns0Definitions = 0;
  for (pugi::xml_node n : kids(ns0->doc.document_element())) {
    // Types without a Definition would not be checked in any case; skipping them here keeps the
    // count to types that are.
    if (std::strcmp(lname(n.name()), "UADataType") != 0 || !kid(n, "Definition")) continue;
    UaNodeId id = ids.id(*ns0, n.attribute("NodeId").as_string());
    std::string where = std::string("namespace 0:") + n.attribute("BrowseName").as_string();
    UaNode* node = root->findNode(id);
    if (!node) {
      report.add("missing node", where);
      continue;
    }
    checkDefinition(id, node, where);
    ++ns0Definitions;
  }
  EXPECT_GT(ns0Definitions, 240u);
  // One expectation for the whole run: the grouped text names the kinds of differences with their
  // counts and sample nodes.
  EXPECT_TRUE(report.counts.empty()) << report.text();
  app->stop(0, UaLocalizedText());
  // The server must be gone before its configuration directory is deleted.
  app.reset();
  fs::remove_all(tmp);
}

}  // namespace
