// The JQM browser: loading module-class and module-instance documents, type
// references, declaration look-ups, string types and the declaration cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "server/descriptions/jqm_browser.h"
#include "server/descriptions/jqm_method.h"
#include "server/descriptions/jqm_symbol.h"
#include "server/descriptions/jqm_types.h"
#include "test_support.h"

using namespace QvAtlCom;
using qvtest::DataPath;
using qvtest::Ref;

namespace {

Ref<CJqmBrowser> LoadPlc(const std::string& types = DataPath("base_types.jqm")) {
  Ref<CJqmBrowser> browser(new CJqmBrowser());
  browser->AddRef();
  EXPECT_EQ(browser->ParseJqmFile(DataPath("plc.jqm").c_str(), types.c_str()), S_OK);
  return browser;
}

Ref<CJqmTypeDecl> ByName(CJqmBrowser* browser, std::string name, std::string ns = "") {
  Ref<CJqmTypeDecl> decl;
  browser->FindTypeDeclByTypeName(name, ns, decl.out());
  return decl;
}

size_t CountDeclarations(CJqmBrowser* browser, const char* name) {
  size_t n = 0;
  for (pugi::xml_node d = browser->TypesNode().first_child(); d; d = d.next_sibling())
    if (std::strcmp(d.child("Name").child_value(), name) == 0) ++n;
  return n;
}

}  // namespace

TEST(JqmBrowser, ModuleClassFileWithBaseTypes) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_TRUE(browser);
  ASSERT_EQ(browser->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  ASSERT_TRUE(module);
  EXPECT_EQ(qvtest::Name(module.get()), "PlcTask");  // only the first of two modules is reachable

  _GUID hash{};
  ASSERT_TRUE(browser->GetDocumentHash(hash));
  _GUID one{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_TRUE(hash == one);

  // The file's own declaration of ST_Shadowed precedes the one added from the
  // base-type file.
  auto* concrete = static_cast<CJqmBrowser*>(browser.get());
  Ref<CJqmTypeDecl> shadowed = ByName(concrete, "ST_Shadowed");
  ASSERT_TRUE(shadowed);
  EXPECT_EQ(shadowed->GetBitSize(), 7);
  EXPECT_EQ(CountDeclarations(concrete, "ST_Shadowed"), 2u);
}

TEST(JqmBrowser, MissingTypesFileIsNotAnError) {
  qvtest::TraceCapture trace;
  Ref<CJqmBrowser> browser = LoadPlc(DataPath("does_not_exist.jqm"));
  EXPECT_TRUE(ByName(browser.get(), "ST_Data"));
  EXPECT_FALSE(ByName(browser.get(), "REAL"));  // declared only in the base-type file
  EXPECT_TRUE(trace.Contains("does_not_exist.jqm"));
}

TEST(JqmBrowser, ModuleClassWithoutDataTypesFailsButKeepsModules) {
  qvtest::TraceCapture trace;
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  EXPECT_EQ(browser->ParseJqmFile(DataPath("no_datatypes.jqm").c_str(), nullptr), E_FAIL);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  ASSERT_TRUE(module);
  EXPECT_EQ(qvtest::Name(module.get()), "Lonely");
  EXPECT_TRUE(trace.Contains("no_datatypes.jqm"));
}

TEST(JqmBrowser, ModuleInstanceReceivesClassDeclarationsAfterItsOwn) {
  Ref<CJqmBrowser> browser(new CJqmBrowser());
  browser->AddRef();
  ASSERT_EQ(browser->ParseWqjFile(DataPath("drive.wqj").c_str(), DataPath("drive.jqm").c_str()), S_OK);
  // The instance's own ST_Setup wins over the class file's copy behind it.
  Ref<CJqmTypeDecl> setup = ByName(browser.get(), "ST_Setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->GetBitSize(), 48);
  EXPECT_EQ(CountDeclarations(browser.get(), "ST_Setup"), 2u);
  EXPECT_EQ(std::string(browser->TypesNode().first_child().child("Name").child_value()), "ST_Setup");
  EXPECT_TRUE(ByName(browser.get(), "ST_ClassOnly"));

  Ref<IJqmSymbol> module(browser->GetFirstModule());
  ASSERT_TRUE(module);
  EXPECT_EQ(qvtest::Name(module.get()), "Drive1");
  _GUID hash{};
  EXPECT_FALSE(browser->GetDocumentHash(hash));
  // An instance document accepts no further declaration files.
  EXPECT_EQ(browser->AddJqmTypeDeclarations(DataPath("base_types.jqm").c_str()), E_FAIL);
}

TEST(JqmBrowser, ModuleInstanceWithoutDataTypesFails) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  EXPECT_EQ(browser->ParseWqjFile(DataPath("no_datatypes.wqj").c_str(), DataPath("drive.jqm").c_str()), E_FAIL);
  EXPECT_EQ(browser->ParseWqjFile(DataPath("drive.wqj").c_str(), DataPath("missing.jqm").c_str()), E_FAIL);
}

TEST(JqmBrowser, Options) {
  Ref<CJqmBrowser> browser(new CJqmBrowser());
  browser->AddRef();
  EXPECT_EQ(browser->SetOption(static_cast<PARSER_OPTIONS>(1), 1), E_FAIL);
  EXPECT_FALSE(browser->BigEnumsNumeric());
  EXPECT_EQ(browser->SetOption(PARSER_OPTION_BIG_ENUMS_NUMERIC, 5), S_OK);
  EXPECT_TRUE(browser->BigEnumsNumeric());
  EXPECT_EQ(browser->SetOption(PARSER_OPTION_BIG_ENUMS_NUMERIC, 0), S_OK);
  EXPECT_FALSE(browser->BigEnumsNumeric());
}

TEST(JqmBrowser, UnreadableFilesAreRefusedWithTheirName) {
  qvtest::TempDir dir;
  qvtest::WriteFile(dir / "garbage.jqm", "this is not xml at all <<<");
  qvtest::WriteFile(dir / "empty.jqm", "");
  ASSERT_EQ(mkfifo((dir / "pipe.jqm").c_str(), 0600), 0);
  // Larger than any description file may be; sparse, so it takes no space.
  qvtest::WriteFile(dir / "huge.jqm", "");
  ASSERT_EQ(truncate((dir / "huge.jqm").c_str(), CJqmBrowser::kMaxFileSize + 1), 0);

  struct Case {
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
      {dir / "missing.jqm", "could not be opened"},
      {dir.path(), "Not a regular file"},
      {dir / "pipe.jqm", "Not a regular file"},
      {dir / "huge.jqm", "larger than"},
      {dir / "garbage.jqm", "offset"},
      {dir / "empty.jqm", "offset"},
      {DataPath("truncated.jqm"), "offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    qvtest::TraceCapture trace;
    Ref<IJqmBrowser> browser(NewJqmBrowser());
    EXPECT_EQ(browser->ParseJqmFile(c.path.c_str(), DataPath("base_types.jqm").c_str()), E_FAIL);
    EXPECT_EQ(browser->GetFirstModule(), nullptr);
    EXPECT_TRUE(trace.Contains("Xml parser failed to load file (" + c.path + " -> "));
    EXPECT_TRUE(trace.Contains(c.cause));
    EXPECT_EQ(browser->ParseWqjFile(c.path.c_str(), DataPath("drive.jqm").c_str()), E_FAIL);
  }
}

TEST(JqmBrowser, SymbolsOfAReplacedDocumentStayUsable) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_EQ(browser->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  Ref<IJqmSymbol> area;
  ASSERT_EQ(module->EnumItem(EID_FIRST_CHILD, area.out(), 0), S_OK);
  Ref<IJqmSymbol> counter;
  ASSERT_EQ(area->EnumItem(EID_FIRST_CHILD, counter.out(), 0), S_OK);

  ASSERT_EQ(browser->ParseWqjFile(DataPath("drive.wqj").c_str(), DataPath("drive.jqm").c_str()), S_OK);
  EXPECT_EQ(qvtest::Name(counter.get()), "MAIN.nCounter");
  EXPECT_EQ(counter->GetBitSize(), 16);
  Ref<IJqmSymbol> next;
  EXPECT_EQ(area->EnumItem(EID_NEXT_CHILD, next.out(), 0), S_OK);
  EXPECT_EQ(qvtest::Name(next.get()), "MAIN.aValues");
  // The cache was emptied: the new document answers for itself.
  auto* concrete = static_cast<CJqmBrowser*>(browser.get());
  EXPECT_FALSE(ByName(concrete, "ST_Data"));
  EXPECT_TRUE(ByName(concrete, "ST_ClassOnly"));
}

TEST(JqmBrowser, ModuleAndSymbolsKeepTheBrowserAlive) {
  IJqmBrowser* browser = NewJqmBrowser();
  ASSERT_EQ(browser->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  browser->Release();  // the module still holds the document
  Ref<IJqmSymbol> area;
  ASSERT_EQ(module->EnumItem(EID_FIRST_CHILD, area.out(), 0), S_OK);
  EXPECT_EQ(qvtest::Name(area.get()), "Globals");
}

// ---- type names and type specifications ----

TEST(JqmTypes, TypeNamesToTypeCodes) {
  const std::pair<const char*, JQM_DEFTYPE> cases[] = {
      {"STRING", JQM_DEFTYPE_STRING},
      {"STRING(80)", JQM_DEFTYPE_STRING},
      {"WSTRING(10)", JQM_DEFTYPE_WSTRING},
      {"FOO", JQM_DEFTYPE_INVALID},
      {"TOD", JQM_DEFTYPE_TOD},
      {"INT", JQM_DEFTYPE_INT},
      {"int", JQM_DEFTYPE_INVALID},
      {"~~CPP_MODULE", JQM_DEFTYPE_CPP_MODULE},
      {"~~INVALID", JQM_DEFTYPE_INVALID},
      {"", JQM_DEFTYPE_INVALID},
      {"MASTER_MESSAGE", JQM_DEFTYPE_MASTER_MESSAGE},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(TypenameToDefType(name), code) << name;
  EXPECT_EQ(TypenameToDefType(nullptr), JQM_DEFTYPE_INVALID);
  EXPECT_STREQ(gc_jqmTypeNames[JQM_DEFTYPE_DATAAREA], "~~DATAAREA");
}

TEST(JqmTypes, TypeSpecifications) {
  const std::pair<const char*, TYPESPEC> cases[] = {
      {"<DataType><Name>A</Name><BaseType>INT</BaseType><ArrayInfo/></DataType>", TYPESPEC_ARRAY},
      {"<DataType><Name>A</Name><SubItem/></DataType>", TYPESPEC_STRUCT},
      {"<DataType><Name>A</Name><Method/></DataType>", TYPESPEC_METHODS_ONLY},
      {"<DataType><Name>A</Name><Method/><Properties><Property><Name>PouType</Name><Value>FunctionBlock</Value>"
       "</Property></Properties></DataType>",
       TYPESPEC_STRUCT},
      {"<SubItem><Name>a</Name><Type>INT</Type></SubItem>", TYPESPEC_ALIAS},
      {"<DataType><Name>E</Name><BaseType>INT</BaseType><EnumInfo/></DataType>", TYPESPEC_ENUM},
      {"<DataType><Name>F</Name><Type>X</Type><FunctionPointer/></DataType>", TYPESPEC_FUNCTION_POINTER},
      {"<DataType><Name>B</Name><BaseType GUID=\"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}\"/><ArrayInfo/></DataType>",
       TYPESPEC_BASETYPE},
      {"<DataType><Name IecBaseType=\"TRUE\" GlobalType=\"true\">INT</Name></DataType>", TYPESPEC_BASETYPE},
      {"<DataType><Name IecBaseType=\"true\">INT</Name></DataType>", TYPESPEC_STRUCT},
      {"<ReturnType>DINT</ReturnType>", TYPESPEC_ALIAS},
      {"<Symbol/>", TYPESPEC_STRUCT},
      {"<Symbol><Comment>x</Comment></Symbol>", TYPESPEC_STRUCT},
  };
  for (const auto& [xml, spec] : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml)) << xml;
    EXPECT_EQ(DetermineTypespec(doc.first_child()), spec) << xml;
  }
  EXPECT_EQ(DetermineTypespec(pugi::xml_node()), TYPESPEC_FUNCTION_POINTER);
}

TEST(JqmTypes, PropertyValueOfAnElement) {
  pugi::xml_document doc;
  doc.load_string(
      "<Properties><Property><Name>A</Name><Value>1</Value></Property>"
      "<Property><Name>A</Name><Value>2</Value></Property><Property><Name>B</Name></Property></Properties>");
  EXPECT_EQ(GetPropertyValue("A", doc.first_child()), "1");
  EXPECT_EQ(GetPropertyValue("B", doc.first_child()), "");
  EXPECT_EQ(GetPropertyValue("C", doc.first_child()), "");
}

TEST(JqmTypes, ReadingTypeReferences) {
  struct Case {
    const char* xml;
    HRESULT result;
    const char* name;
    bool pointer;
    bool reference;
  };
  const Case cases[] = {
      {"<Type>INT</Type>", S_OK, "INT", false, false},
      {"<Type PointerTo=\"1\">INT</Type>", S_OK, "INT", true, false},
      {"<Type PointerTo=\"TRUE\">INT</Type>", S_OK, "INT", true, false},
      {"<Type PointerTo=\"0\" ReferenceTo=\"True\">INT</Type>", S_OK, "INT", false, true},
      {"<Type ReferenceTo=\"1\">INT</Type>", S_OK, "INT", false, true},
      {"<Type ReferenceTo=\"yes\" PointerTo=\"no\">INT</Type>", S_OK, "INT", false, false},
      {"<Type Namespace=\"Lib\"/>", E_FAIL, "", false, false},
      {"<Symbol><Name>x</Name><Type>DINT</Type><BaseType>INT</BaseType></Symbol>", S_OK, "DINT", false, false},
      {"<DataType><Name>x</Name><BaseType>INT</BaseType></DataType>", S_OK, "INT", false, false},
      {"<Symbol><Name>x</Name></Symbol>", E_FAIL, "", false, false},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.xml));
    CJqmTypeInfo info;
    EXPECT_EQ(info.ReadBaseTypeInfo(doc.first_child()), c.result) << c.xml;
    EXPECT_EQ(info.GetTypename(), c.name) << c.xml;
    EXPECT_EQ(info.IsPtr(), c.pointer) << c.xml;
    EXPECT_EQ(info.IsRef(), c.reference) << c.xml;
  }
  CJqmTypeInfo info;
  EXPECT_EQ(info.ReadBaseTypeInfo(pugi::xml_node()), E_POINTER);
  pugi::xml_document doc;
  doc.load_string("<Type GUID=\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\" Namespace=\"Lib\">ST_X</Type>");
  ASSERT_EQ(info.ConsumeXml(doc.first_child()), S_OK);
  EXPECT_EQ(info.GetTypenamespace(), "Lib");
  EXPECT_EQ(info.GetGuid().Data1, 0x3F2504E0u);
  EXPECT_EQ(info.GetType(), JQM_DEFTYPE_INVALID);
  doc.load_string("<Type GUID=\"garbage\">INT</Type>");
  ASSERT_EQ(info.ConsumeXml(doc.first_child()), S_OK);  // an unreadable GUID is no error
  EXPECT_TRUE(info.GetGuid() == guid_invalid0);
  EXPECT_EQ(info.GetTypeGuid(), "garbage");
  EXPECT_EQ(info.GetType(), JQM_DEFTYPE_INT);
}

TEST(JqmTypes, DeclarationFields) {
  pugi::xml_document doc;
  doc.load_string(
      "<DataType PointerTo=\"\"><Name GUID=\"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}\" Namespace=\"Lib\" "
      "IecBaseType=\"True\">T</Name><BaseType GUID=\"{1}\">INT</BaseType><BitSize>0</BitSize><BitOffs>x</BitOffs>"
      "<ArrayInfo><LBound>1</LBound><Elements>4</Elements></ArrayInfo>"
      "<Properties><Property><Name>P</Name><Value>v</Value></Property></Properties></DataType>");
  Ref<CJqmTypeDecl> decl(new CJqmTypeDecl());
  decl->AddRef();
  EXPECT_EQ(decl->Attach(pugi::xml_node()), E_FAIL);
  ASSERT_EQ(decl->Attach(doc.first_child()), S_OK);
  EXPECT_TRUE(decl->IsIecBaseType());
  EXPECT_TRUE(decl->IsPointerType());
  EXPECT_EQ(decl->GetBitSize(), 0);
  EXPECT_EQ(decl->GetBitOffs(), -1);
  std::string text;
  EXPECT_EQ(decl->GetBaseTypeName(text), S_OK);
  EXPECT_EQ(text, "INT");
  EXPECT_EQ(decl->GetBaseTypeGuid(text), S_OK);
  EXPECT_EQ(text, "{1}");
  Ref<IJqmArrayInfo> info(decl->GetArrayInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetTotalElemCount(), 4);
  std::string value;
  EXPECT_EQ(decl->Properties()->GetProperty("P", value), S_OK);
  EXPECT_EQ(value, "v");

  char small[1] = {'x'};
  size_t len = sizeof small;
  EXPECT_EQ(decl->GetName(small, len), small);
  EXPECT_EQ(small[0], '\0');  // too small: emptied
  EXPECT_EQ(len, 2u);
  char buffer[64];
  len = sizeof buffer;
  EXPECT_STREQ(decl->GetNamespace(buffer, len), "Lib");
  EXPECT_EQ(len, 4u);
  len = 10;
  EXPECT_STREQ(decl->GetGuid(buffer, len), "{3F2504E0");  // at most len bytes with terminator
  EXPECT_EQ(len, 39u);

  Ref<CJqmTypeDecl> empty(new CJqmTypeDecl());
  empty->AddRef();
  len = 5;
  EXPECT_EQ(empty->GetName(buffer, len), nullptr);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(empty->GetBitSize(), 0);
  EXPECT_EQ(empty->GetBitOffs(), -1);
}

// ---- declaration look-ups ----

TEST(JqmTypes, LookupByGuidNameAndMarker) {
  Ref<CJqmBrowser> browser = LoadPlc();
  auto lookup = [&](const char* xml) {
    pugi::xml_document doc;
    doc.load_string(xml);
    Ref<CJqmTypeInfo> info(new CJqmTypeInfo());
    info->AddRef();
    info->ConsumeXml(doc.first_child());
    Ref<CJqmTypeDecl> decl;
    HRESULT hr = browser->FindTypeDecl(info.get(), decl.out());
    return std::make_pair(hr, decl.get() ? decl->Name() : std::string());
  };
  // The base-type marker is never looked up.
  EXPECT_EQ(lookup("<Type GUID=\"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}\">INT</Type>").first, E_FAIL);
  // Lower-case reference, upper-case attribute, and the other way round.
  EXPECT_EQ(lookup("<Type GUID=\"{3f2504e0-4f89-11d3-9a0c-0305e82c3302}\">X</Type>").second, "FB_Motor");
  EXPECT_EQ(lookup("<Type GUID=\"{18071995-0000-0000-0000-00000000000B}\">X</Type>").second, "INT");
  // A GUID that matches nothing falls back to the name.
  EXPECT_EQ(lookup("<Type GUID=\"{00000000-1111-2222-3333-444444444444}\">E_Mode</Type>").second, "E_Mode");
  EXPECT_EQ(lookup("<Type>T_Nowhere</Type>").first, E_FAIL);

  Ref<CJqmTypeDecl> decl;
  EXPECT_EQ(browser->FindTypeDecl(nullptr, decl.out()), E_POINTER);
  std::string quoted = "{3f2504e0-4f89-11d3-9a0c-0305e82c3302}'";
  EXPECT_EQ(browser->FindTypeDeclByGuid(quoted, decl.out()), E_FAIL);
  EXPECT_FALSE(decl);
}

TEST(JqmTypes, RepeatedLookupsComeFromTheCache) {
  Ref<CJqmBrowser> browser = LoadPlc();
  pugi::xml_document doc;
  doc.load_string("<Type>ST_Data</Type>");
  Ref<CJqmTypeInfo> info(new CJqmTypeInfo());
  info->AddRef();
  info->ConsumeXml(doc.first_child());
  Ref<CJqmTypeDecl> first, second;
  ASSERT_EQ(browser->FindTypeDecl(info.get(), first.out()), S_OK);
  ASSERT_EQ(browser->FindTypeDecl(info.get(), second.out()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  // A direct look-up by name makes a declaration object of its own.
  Ref<CJqmTypeDecl> direct = ByName(browser.get(), "ST_Data");
  EXPECT_NE(direct.get(), first.get());
}

TEST(JqmTypes, NamespacesOfNameLookups) {
  Ref<CJqmBrowser> browser = LoadPlc();
  EXPECT_FALSE(ByName(browser.get(), "NS_Empty"));  // an empty Namespace attribute is still one
  EXPECT_FALSE(ByName(browser.get(), "NS_Lib"));
  EXPECT_TRUE(ByName(browser.get(), "NS_Lib", "Lib"));
  EXPECT_FALSE(ByName(browser.get(), "NS_Lib", "lib"));
  EXPECT_FALSE(ByName(browser.get(), "st_data"));
}

TEST(JqmTypes, StringTypesAreSynthesised) {
  Ref<CJqmBrowser> browser = LoadPlc();
  struct Case {
    const char* lookup;
    const char* name;
    const char* guid;
    int64_t bits;
  };
  const Case cases[] = {
      {"STRING(80)", "STRING(80)", "{18071995-0000-0000-0000-000100000050}", 648},
      {"WSTRING(10)", "WSTRING(10)", "{18071995-0000-0000-0000-00020000000A}", 176},
      {"STRING(0x10)", "STRING(16)", "{18071995-0000-0000-0000-000100000010}", 136},
      {"STRING(010)", "STRING(8)", "{18071995-0000-0000-0000-000100000008}", 72},
      {"STRING(0)", "STRING(0)", "{18071995-0000-0000-0000-000100000000}", 8},
  };
  for (const Case& c : cases) {
    Ref<CJqmTypeDecl> decl = ByName(browser.get(), c.lookup);
    ASSERT_TRUE(decl) << c.lookup;
    EXPECT_EQ(decl->Name(), c.name);
    EXPECT_EQ(decl->GuidText(), c.guid);
    EXPECT_EQ(decl->GetBitSize(), c.bits);
    EXPECT_TRUE(decl->IsIecBaseType());
    EXPECT_EQ(decl->Typespec(), TYPESPEC_BASETYPE);
  }
  // The synthesised declaration stays: the next look-up finds it by name.
  ByName(browser.get(), "STRING(80)");
  EXPECT_EQ(CountDeclarations(browser.get(), "STRING(80)"), 1u);
  for (const char* bad : {"STRINGX", "STRING()", "STRING(abc)", "WSTRING(", "STRING(-5)", "STRING(99999999999)",
                          "WSTRING(134217727)", "CHAR(5)"})
    EXPECT_FALSE(ByName(browser.get(), bad)) << bad;
  EXPECT_TRUE(ByName(browser.get(), "WSTRING(134217726)"));
}

TEST(JqmTypes, InjectingDeclarations) {
  Ref<CJqmBrowser> browser = LoadPlc();
  std::string empty;
  EXPECT_EQ(browser->InjectTypeDeclXml(empty), E_INVALIDARG);
  std::string broken = "<DataType><Name>X";
  EXPECT_EQ(browser->InjectTypeDeclXml(broken), E_FAIL);
  std::string good = "<DataType><Name>T_Injected</Name><BitSize>24</BitSize></DataType>";
  pugi::xml_node node;
  ASSERT_EQ(browser->InjectTypeDeclXml(good, node), S_OK);
  EXPECT_EQ(node.parent(), browser->TypesNode());
  EXPECT_EQ(ByName(browser.get(), "T_Injected")->GetBitSize(), 24);

  Ref<CJqmBrowser> unloaded(new CJqmBrowser());
  unloaded->AddRef();
  EXPECT_EQ(unloaded->InjectTypeDeclXml(good, node), E_FAIL);
  EXPECT_FALSE(node);
}

TEST(JqmTypes, CacheMatchingRules) {
  pugi::xml_document doc;
  doc.load_string(
      "<T><DataType><Name GUID=\"{G1}\">A</Name></DataType><DataType><Name>A</Name></DataType>"
      "<DataType><Name Namespace=\"N\">A</Name></DataType></T>");
  auto attach = [](pugi::xml_node n) {
    auto* d = new CJqmTypeDecl();
    d->AddRef();
    d->Attach(n);
    return Ref<CJqmTypeDecl>(d);
  };
  auto ref = [](const char* xml) {
    auto* info = new CJqmTypeInfo();
    info->AddRef();
    pugi::xml_document r;
    r.load_string(xml);
    info->ConsumeXml(r.first_child());
    return Ref<CJqmTypeInfo>(info);
  };
  pugi::xml_node first = doc.first_child().first_child();
  Ref<CJqmTypeDecl> withGuid = attach(first);
  Ref<CJqmTypeDecl> plain = attach(first.next_sibling());
  Ref<CJqmTypeDecl> spaced = attach(first.next_sibling().next_sibling());

  {
    // One entry: a GUID on both sides must match; else name and namespace.
    CJqmTypeCache cache(1);
    Ref<CJqmTypeInfo> byGuid = ref("<Type GUID=\"{G1}\">A</Type>");
    Ref<CJqmTypeInfo> otherGuid = ref("<Type GUID=\"{G2}\">A</Type>");
    Ref<CJqmTypeInfo> byName = ref("<Type>A</Type>");
    ASSERT_EQ(cache.Add2Cache(byGuid.get(), withGuid.get()), S_OK);
    Ref<CJqmTypeDecl> out;
    EXPECT_EQ(cache.FindCached(byGuid.get(), out.out()), S_OK);
    EXPECT_EQ(cache.FindCached(otherGuid.get(), out.out()), E_FAIL);
    EXPECT_EQ(cache.FindCached(byName.get(), out.out()), S_OK);  // reference without GUID: by name
    EXPECT_EQ(out.get(), withGuid.get());
  }
  {
    // Several entries: a reference with GUID matches by GUID only.
    CJqmTypeCache cache(1);
    Ref<CJqmTypeInfo> byName = ref("<Type>A</Type>");
    Ref<CJqmTypeInfo> inNamespace = ref("<Type Namespace=\"N\">A</Type>");
    Ref<CJqmTypeInfo> otherGuid = ref("<Type GUID=\"{G2}\">A</Type>");
    cache.Add2Cache(byName.get(), plain.get());
    cache.Add2Cache(byName.get(), spaced.get());
    Ref<CJqmTypeDecl> out;
    EXPECT_EQ(cache.FindCached(inNamespace.get(), out.out()), S_OK);
    EXPECT_EQ(out.get(), spaced.get());
    EXPECT_EQ(cache.FindCached(byName.get(), out.out()), S_OK);
    EXPECT_EQ(out.get(), plain.get());
    EXPECT_EQ(cache.FindCached(otherGuid.get(), out.out()), E_FAIL);
    EXPECT_EQ(cache.Add2Cache(nullptr, plain.get()), E_POINTER);
    EXPECT_EQ(cache.FindCached(byName.get(), nullptr), E_POINTER);
  }
  CJqmTypeCache cache;
  EXPECT_EQ(cache.HashFn(nullptr, "A"), 65u);
  EXPECT_EQ(cache.HashFn(nullptr, "AB"), (65u * 65599u + 66u) % 1000u);
  _GUID g{0x00000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  uint64_t h = 1;  // the first byte of the first field is 1, the rest 0
  for (int i = 0; i < 15; ++i) h *= 65599u;
  EXPECT_EQ(cache.HashFn(&g, ""), h % 1000u);
}
