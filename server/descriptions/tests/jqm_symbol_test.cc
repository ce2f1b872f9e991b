// Symbols of the JQM reader: modules, data areas, variables, structure
// members, array elements, aliases, enumerations and function blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/descriptions/jqm_browser.h"
#include "server/descriptions/jqm_symbol.h"
#include "test_support.h"

using namespace QvAtlCom;
using qvtest::Children;
using qvtest::DataPath;
using qvtest::Name;
using qvtest::Ref;
using qvtest::TypeName;

namespace {

class JqmSymbols : public ::testing::Test {
 protected:
  void SetUp() override { Load(false); }

  void Load(bool bigEnums) {
    browser_ = Ref<IJqmBrowser>(NewJqmBrowser());
    if (bigEnums) browser_->SetOption(PARSER_OPTION_BIG_ENUMS_NUMERIC, 1);
    ASSERT_EQ(browser_->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
    module_ = Ref<IJqmSymbol>(browser_->GetFirstModule());
    ASSERT_TRUE(module_);
  }

  Ref<IJqmSymbol> Area(const std::string& name) {
    for (auto& area : Children(module_.get()))
      if (Name(area.get()) == name) return std::move(area);
    return Ref<IJqmSymbol>();
  }

  Ref<IJqmSymbol> Global(const std::string& name) {
    Ref<IJqmSymbol> area = Area("Globals");
    for (auto& symbol : Children(area.get()))
      if (Name(symbol.get()) == name) return std::move(symbol);
    return Ref<IJqmSymbol>();
  }

  // The only child of an alias.
  Ref<IJqmSymbol> Resolved(IJqmSymbol* alias, unsigned int flags = 0) {
    Ref<IJqmSymbol> child;
    EXPECT_EQ(alias->EnumItem(EID_FIRST_CHILD, child.out(), flags), S_OK);
    return child;
  }

  CJqmBrowser* concrete() { return static_cast<CJqmBrowser*>(browser_.get()); }

  // A standard symbol on an element of a private document.
  Ref<CJqmSymbol_Std> Inline(const char* xml, HRESULT expected = S_OK) {
    docs_.emplace_back(new pugi::xml_document());
    docs_.back()->load_string(xml);
    Ref<CJqmSymbol_Std> symbol(new CJqmSymbol_Std());
    symbol->AddRef();
    EXPECT_EQ(symbol->Init(docs_.back()->first_child(), concrete(), 0), expected) << xml;
    return symbol;
  }

  Ref<IJqmBrowser> browser_;
  Ref<IJqmSymbol> module_;
  std::vector<std::unique_ptr<pugi::xml_document>> docs_;
};

std::vector<std::string> Names(const std::vector<Ref<IJqmSymbol>>& symbols) {
  std::vector<std::string> names;
  for (const auto& s : symbols) names.push_back(Name(s.get()));
  return names;
}

std::string IndexText(IJqmSymbol* symbol) {
  char buffer[64] = {};
  size_t len = sizeof buffer;
  return symbol->GetArrayIndexString(buffer, len) == S_OK ? buffer : "<none>";
}

std::string Property(IJqmSymbol* symbol, const char* name) {
  Ref<IJqmProperties> properties;
  if (symbol->GetProperties(properties.out()) != S_OK) return "<no list>";
  std::string value;
  return properties->GetProperty(name, value) == S_OK ? value : "<absent>";
}

}  // namespace

// ---- modules and data areas ----

TEST_F(JqmSymbols, PlcModule) {
  EXPECT_EQ(module_->GetType(), JQM_DEFTYPE_PLC_MODULE);
  EXPECT_EQ(TypeName(module_.get()), "~~PLC_MODULE");
  EXPECT_EQ(module_->GetTypeSpec(), TYPESPEC_MODULE);
  EXPECT_EQ(module_->GetBitSize(), -1);
  EXPECT_EQ(module_->GetBitOffs(), -1);
  EXPECT_EQ(module_->GetFlags(), 0u);
  EXPECT_TRUE(module_->CreatesUaChildren());
  Ref<IJqmArrayInfo> info;
  EXPECT_EQ(module_->GetArrayInfo(info.out()), S_OK);
  EXPECT_FALSE(info);
  char buffer[64];
  size_t len = sizeof buffer;
  EXPECT_EQ(module_->GetComment(buffer, len), E_FAIL);
  Ref<IJqmMethod> method;
  EXPECT_EQ(module_->GetMethod(method.out(), 0), E_NOTIMPL);
  EXPECT_EQ(Property(module_.get(), "Vendor"), "Test");
  EXPECT_EQ(Names(Children(module_.get())), (std::vector<std::string>{"Globals", "Inputs", "Outputs", "Scratch"}));

  Ref<IJqmSymbol> child;
  for (int dir = EID_NONE; dir < EID_FIRST_CHILD; ++dir)
    EXPECT_EQ(module_->EnumItem(static_cast<ENUMITEMDIRECTION>(dir), child.out(), 0), E_INVALIDARG);
  EXPECT_EQ(module_->EnumItem(EID_FIRST_CHILD, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(module_->EnumItem(EID_EXTENDED_TYPE, child.out(), 0), E_NOTIMPL);
  len = 3;
  EXPECT_EQ(module_->GetName(buffer, len), E_INVALIDARG);
  EXPECT_EQ(len, 8u);
}

TEST_F(JqmSymbols, CppModuleWithoutPropertiesOrAreas) {
  qvtest::TempDir dir;
  qvtest::WriteFile(dir / "m.jqm",
                    "<QvModuleClass><Modules><Module><InstanceName>M</InstanceName><DataAreas/></Module></Modules>"
                    "<DataTypes/></QvModuleClass>");
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_EQ(browser->ParseJqmFile((dir / "m.jqm").c_str(), nullptr), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  EXPECT_EQ(module->GetType(), JQM_DEFTYPE_CPP_MODULE);
  EXPECT_EQ(TypeName(module.get()), "~~CPP_MODULE");
  Ref<IJqmProperties> properties;
  EXPECT_EQ(module->GetProperties(properties.out()), E_INVALIDARG);
  EXPECT_FALSE(properties);
  Ref<IJqmSymbol> child;
  EXPECT_EQ(module->EnumItem(EID_FIRST_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_FALSE(child);
}

TEST_F(JqmSymbols, DataAreas) {
  struct Case {
    const char* name;
    int kind;
    int64_t bits;
  };
  const Case cases[] = {{"Globals", 2, 96},
                        {"Inputs", 0, 32},
                        {"Outputs", 1, static_cast<int64_t>(E_FAIL)},
                        {"Scratch", -1, static_cast<int64_t>(E_FAIL)}};
  for (const Case& c : cases) {
    Ref<IJqmSymbol> area = Area(c.name);
    ASSERT_TRUE(area) << c.name;
    EXPECT_EQ(static_cast<CJqmSymbol_DataArea*>(area.get())->AreaKind(), c.kind);
    EXPECT_EQ(area->GetBitSize(), c.bits) << c.name;
    EXPECT_EQ(area->GetBitOffs(), 0);
    EXPECT_EQ(area->GetType(), JQM_DEFTYPE_DATAAREA);
    EXPECT_EQ(area->GetTypeSpec(), TYPESPEC_DATAAREA);
  }
  Ref<IJqmSymbol> area = Area("Globals");
  char buffer[32];
  for (size_t given : {10u, 11u}) {
    size_t len = given;
    EXPECT_EQ(area->GetTypeName(buffer, len), E_FAIL);
    EXPECT_EQ(len, 11u);
  }
  size_t len = 12;
  EXPECT_EQ(area->GetTypeName(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "~~DATAAREA");
  Ref<IJqmProperties> properties;
  EXPECT_EQ(area->GetProperties(properties.out()), E_NOTIMPL);
  Ref<IJqmArrayInfo> info;
  EXPECT_EQ(area->GetArrayInfo(info.out()), E_NOTIMPL);
}

TEST_F(JqmSymbols, DataAreaSiblings) {
  Ref<IJqmSymbol> first = Area("Globals");
  Ref<IJqmSymbol> sibling;
  EXPECT_EQ(first->EnumItem(EID_PREV_SIBLING, sibling.out(), 0), E_INVALIDARG);
  EXPECT_EQ(first->EnumItem(EID_NEXT_SIBLING, sibling.out(), 0), S_OK);
  EXPECT_EQ(Name(sibling.get()), "Inputs");
  Ref<IJqmSymbol> back;
  EXPECT_EQ(sibling->EnumItem(EID_PREV_SIBLING, back.out(), 0), S_OK);
  EXPECT_EQ(Name(back.get()), "Globals");
  Ref<IJqmSymbol> last = Area("Scratch");
  EXPECT_EQ(last->EnumItem(EID_NEXT_SIBLING, sibling.out(), 0), E_FAIL);
  EXPECT_FALSE(sibling);
  EXPECT_EQ(last->EnumItem(EID_FIRST_SIBLING, sibling.out(), 0), S_OK);
  EXPECT_EQ(Name(sibling.get()), "Globals");
  EXPECT_EQ(last->EnumItem(EID_NONE, sibling.out(), 0), E_INVALIDARG);
  EXPECT_EQ(last->EnumItem(EID_EXTENDED_TYPE, sibling.out(), 0), E_NOTIMPL);
}

TEST_F(JqmSymbols, InputAndOutputAreasSkipChannelNames) {
  EXPECT_EQ(Names(Children(Area("Inputs").get())), (std::vector<std::string>{"Term 1.Status"}));
  EXPECT_EQ(Names(Children(Area("Scratch").get())),
            (std::vector<std::string>{"Term 1.Channel 1.Value", "Term 1.Status"}));
  // A symbol without name fails once; the enumeration goes on behind it.
  Ref<IJqmSymbol> outputs = Area("Outputs");
  Ref<IJqmSymbol> child;
  EXPECT_EQ(outputs->EnumItem(EID_FIRST_CHILD, child.out(), 0), E_FAIL);
  EXPECT_FALSE(child);
  EXPECT_EQ(outputs->EnumItem(EID_NEXT_CHILD, child.out(), 0), S_OK);
  EXPECT_EQ(Name(child.get()), "Term 2.Control");
  EXPECT_EQ(outputs->EnumItem(EID_NEXT_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_FALSE(child);
}

// ---- variables and base types ----

TEST_F(JqmSymbols, BaseTypedVariable) {
  Ref<IJqmSymbol> counter = Global("MAIN.nCounter");
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->GetBitSize(), 16);
  EXPECT_EQ(counter->GetBitOffs(), 32);
  EXPECT_EQ(counter->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_TRUE(counter->IsIecBaseType());
  EXPECT_EQ(counter->GetType(), JQM_DEFTYPE_INT);
  EXPECT_EQ(TypeName(counter.get()), "INT");
  EXPECT_FALSE(counter->IsArray());
  EXPECT_FALSE(counter->IsPtr());
  EXPECT_EQ(Property(counter.get(), "OPC.UA.DA"), "1");
  char buffer[64];
  size_t len = sizeof buffer;
  EXPECT_EQ(counter->GetBaseTypeName(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "INT");
  _GUID guid{};
  EXPECT_EQ(counter->GetTypeGuid(&guid), S_OK);
  EXPECT_EQ(guid.Data1, 0x18071995u);
  EXPECT_EQ(guid.Data4[7], 0x0Bu);
  // The comment needs one byte more than the text and its terminator.
  len = 14;
  EXPECT_EQ(counter->GetComment(buffer, len), E_INVALIDARG);
  EXPECT_EQ(len, 14u);
  len = 15;
  EXPECT_EQ(counter->GetComment(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "Cycle counter");
  len = 5;
  EXPECT_EQ(counter->GetName(buffer, len), E_INVALIDARG);
  EXPECT_EQ(len, 14u);
  // A base type promoted from an alias has no children.
  Ref<IJqmSymbol> child;
  EXPECT_EQ(counter->EnumItem(EID_FIRST_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_EQ(counter->EnumItem(EID_EXTENDED_TYPE, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_EQ(counter->EnumItem(EID_NONE, child.out(), 0), E_INVALIDARG);
  EXPECT_EQ(counter->EnumItem(EID_NEXT_SIBLING, child.out(), 0), E_NOTIMPL);
}

TEST_F(JqmSymbols, StringsByteStringsPointersAndReferences) {
  Ref<IJqmSymbol> text = Global("MAIN.sText");
  EXPECT_EQ(text->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_EQ(text->GetType(), JQM_DEFTYPE_STRING);
  EXPECT_EQ(text->GetBitSize(), 648);
  Ref<IJqmSymbol> bytes = Global("MAIN.bytes");
  EXPECT_EQ(bytes->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_TRUE(bytes->IsIecBaseType());
  Ref<IJqmSymbol> pointer = Global("MAIN.pData");
  EXPECT_TRUE(pointer->IsPtr());
  EXPECT_FALSE(pointer->IsRef());
  Ref<IJqmSymbol> reference = Global("MAIN.rData");
  EXPECT_TRUE(reference->IsRef());
  EXPECT_EQ(reference->GetBitSize(), 48);  // the referenced type's size
}

TEST_F(JqmSymbols, UnknownTypeFailsOnceInTheEnumeration) {
  Ref<IJqmSymbol> area = Area("Globals");
  Ref<IJqmSymbol> child;
  HRESULT hr = area->EnumItem(EID_FIRST_CHILD, child.out(), 0);
  std::vector<std::string> seen;
  bool failed = false;
  while (hr != JQM_E_NO_MORE_ITEMS) {
    if (child)
      seen.push_back(Name(child.get()));
    else
      failed = failed || hr == E_FAIL;
    hr = area->EnumItem(EID_NEXT_CHILD, child.out(), 0);
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(seen.back(), "MAIN.bytes");  // the symbol behind the failing one
  Inline("<Symbol><Name>x</Name><Type>T_DoesNotExist</Type></Symbol>", E_FAIL);
}

// ---- structures ----

TEST_F(JqmSymbols, StructureMembersSizesAndOffsets) {
  Ref<IJqmSymbol> data = Global("MAIN.stData");
  EXPECT_EQ(data->GetTypeSpec(), TYPESPEC_ALIAS);
  EXPECT_EQ(data->GetBitOffs(), 128);
  Ref<IJqmSymbol> type = Resolved(data.get());
  EXPECT_EQ(type->GetTypeSpec(), TYPESPEC_STRUCT);
  EXPECT_EQ(TypeName(type.get()), "ST_Data");
  EXPECT_EQ(type->GetBitOffs(), 128);
  // Only child of the alias.
  Ref<IJqmSymbol> more;
  EXPECT_EQ(data->EnumItem(EID_NEXT_CHILD, more.out(), 0), JQM_E_NO_MORE_ITEMS);

  auto members = Children(type.get());
  ASSERT_EQ(Names(members), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(members[0]->GetBitOffs(), 128);
  EXPECT_EQ(members[1]->GetBitOffs(), 144);
  EXPECT_EQ(members[1]->GetBitSize(), 32);
  EXPECT_EQ(members[1]->GetType(), JQM_DEFTYPE_DINT);
  EXPECT_EQ(members[2]->GetBitSize(), 0);   // no BitSize
  EXPECT_EQ(members[3]->GetBitSize(), 16);  // BitSize 0: the declaration's
  EXPECT_EQ(Property(members[1].get(), "OPC.UA.DA"), "1");
  // The alias's comment and properties go to its child unless asked not to.
  EXPECT_EQ(Property(data.get(), "OPC.UA.DA.StructuredType"), "1");
  Ref<IJqmSymbol> inherited = Resolved(data.get());
  EXPECT_EQ(Property(inherited.get(), "OPC.UA.DA.StructuredType"), "1");
  Ref<IJqmSymbol> plain = Resolved(data.get(), EIF_NO_INHERIT);
  EXPECT_EQ(Property(plain.get(), "OPC.UA.DA.StructuredType"), "<absent>");
}

TEST_F(JqmSymbols, MemberOffsetsFollowTheParentScale) {
  // A member at BitOffs 32 of a structure at absolute offset 64.
  Ref<CJqmSymbol_Std> holder =
      Inline("<Symbol><Name>s</Name><Type>ST_Data</Type><BitSize>48</BitSize><BitOffs>64</BitOffs></Symbol>");
  Ref<IJqmSymbol> type = Resolved(holder.get());
  docs_.emplace_back(new pugi::xml_document());
  docs_.back()->load_string(
      "<SubItem><Name>m</Name><Type>INT</Type><BitSize>16</BitSize><BitOffs>32</BitOffs></SubItem>");
  Ref<CJqmSymbol_Std> member(new CJqmSymbol_Std());
  member->AddRef();
  ASSERT_EQ(member->Init(docs_.back()->first_child(), concrete(), static_cast<long>(type->GetBitOffs())), S_OK);
  EXPECT_EQ(member->GetBitSize(), 16);
  EXPECT_EQ(member->GetBitOffs(), 96);
  EXPECT_EQ(member->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_EQ(member->GetType(), JQM_DEFTYPE_INT);
}

TEST_F(JqmSymbols, CreatesUaChildrenIsSharedThroughTheDeclaration) {
  Ref<IJqmSymbol> data = Global("MAIN.stData");
  Ref<IJqmSymbol> pointer = Global("MAIN.pData");
  EXPECT_TRUE(data->CreatesUaChildren());
  data->SetCreatesUaChildren(true);
  EXPECT_TRUE(pointer->CreatesUaChildren());
  data->SetCreatesUaChildren(false);
  EXPECT_FALSE(data->CreatesUaChildren());
  EXPECT_FALSE(pointer->CreatesUaChildren());  // same declaration object
  EXPECT_TRUE(Global("MAIN.nCounter")->CreatesUaChildren());
}

// ---- arrays ----

TEST_F(JqmSymbols, OneDimensionalArray) {
  Ref<IJqmSymbol> values = Global("MAIN.aValues");
  EXPECT_EQ(values->GetTypeSpec(), TYPESPEC_ARRAY);
  EXPECT_TRUE(values->IsArray());
  EXPECT_TRUE(values->IsIecBaseType());
  EXPECT_EQ(values->GetFlags() & JQMFLAG_ARRAY, JQMFLAG_ARRAY);
  EXPECT_EQ(values->GetBitSize(), 48);
  auto elements = Children(values.get());
  ASSERT_EQ(Names(elements), (std::vector<std::string>{"MAIN.aValues[1]", "MAIN.aValues[2]", "MAIN.aValues[3]"}));
  for (size_t i = 0; i < elements.size(); ++i) {
    IJqmSymbol* e = elements[i].get();
    EXPECT_EQ(e->GetBitSize(), 16);
    EXPECT_EQ(e->GetBitOffs(), 64 + 16 * static_cast<int64_t>(i));
    EXPECT_EQ(e->GetFlags() & JQMFLAG_ARRAY_ELEMENT, JQMFLAG_ARRAY_ELEMENT);
    EXPECT_EQ(e->GetType(), JQM_DEFTYPE_INT);
    EXPECT_EQ(Property(e, "Unit"), "mm");  // the array's properties go to its elements
  }
  EXPECT_EQ(IndexText(elements[1].get()), "[2]");
  char small[3];
  size_t len = sizeof small;
  EXPECT_EQ(elements[1]->GetArrayIndexString(small, len), E_INVALIDARG);
  EXPECT_EQ(len, 4u);
  len = 10;
  EXPECT_EQ(values->GetArrayIndexString(small, len), E_FAIL);  // no index text
  EXPECT_EQ(len, 0u);
  // The enumeration restarts.
  EXPECT_EQ(Children(values.get()).size(), 3u);
}

TEST_F(JqmSymbols, TwoDimensionalArrayFirstDimensionFastest) {
  Ref<IJqmSymbol> grid = Global("MAIN.aGrid");
  auto elements = Children(grid.get());
  const char* expected[] = {"[0,0]", "[1,0]", "[0,1]", "[1,1]", "[0,2]", "[1,2]"};
  ASSERT_EQ(elements.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(IndexText(elements[i].get()), expected[i]);
    EXPECT_EQ(Name(elements[i].get()), std::string("MAIN.aGrid") + expected[i]);
    EXPECT_EQ(elements[i]->GetBitOffs(), 16 * static_cast<int64_t>(i));
  }
  Ref<IJqmArrayInfo> info;
  ASSERT_EQ(grid->GetArrayInfo(info.out()), S_OK);
  EXPECT_EQ(info->GetDims(), 2);
  EXPECT_EQ(info->GetTotalElemCount(), 6);
  EXPECT_FALSE(info->IsExplicitLevelled());
}

TEST_F(JqmSymbols, ExplicitlyLevelledArray) {
  Ref<IJqmSymbol> levels = Global("MAIN.aLevels");
  auto elements = Children(levels.get());
  ASSERT_EQ(elements.size(), 6u);
  EXPECT_EQ(IndexText(elements[0].get()), "[5][1]");
  EXPECT_EQ(IndexText(elements[1].get()), "[6][1]");
  EXPECT_EQ(IndexText(elements[3].get()), "[5][2]");
  EXPECT_EQ(IndexText(elements[5].get()), "[7][2]");
}

TEST_F(JqmSymbols, ArrayWithoutElements) {
  Ref<IJqmSymbol> empty = Global("MAIN.aEmpty");
  EXPECT_TRUE(empty->IsArray());
  Ref<IJqmSymbol> child;
  EXPECT_EQ(empty->EnumItem(EID_FIRST_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_FALSE(child);
}

TEST_F(JqmSymbols, ElementsOutliveTheirArray) {
  Ref<IJqmSymbol> element;
  {
    Ref<IJqmSymbol> values = Global("MAIN.aValues");
    ASSERT_EQ(values->EnumItem(EID_FIRST_CHILD, element.out(), 0), S_OK);
  }
  EXPECT_EQ(Name(element.get()), "MAIN.aValues[1]");
  EXPECT_EQ(TypeName(element.get()), "INT");
  EXPECT_EQ(element->GetBitSize(), 16);
}

TEST_F(JqmSymbols, MembersOutliveTheResolvedType) {
  Ref<IJqmSymbol> member;
  {
    Ref<IJqmSymbol> data = Global("MAIN.stData");
    Ref<IJqmSymbol> type = Resolved(data.get());
    ASSERT_EQ(type->EnumItem(EID_FIRST_CHILD, member.out(), 0), S_OK);
  }
  EXPECT_EQ(Name(member.get()), "a");
  EXPECT_EQ(member->GetBitSize(), 16);
}

// ---- aliases, enumerations, option sets, unions ----

TEST_F(JqmSymbols, AliasIsResolvedToItsBaseDeclaration) {
  Ref<IJqmSymbol> alias = Global("MAIN.nAlias");
  EXPECT_EQ(alias->GetTypeSpec(), TYPESPEC_ALIAS);
  EXPECT_EQ(TypeName(alias.get()), "DINT");
  EXPECT_EQ(alias->GetBitSize(), 32);  // BitSize 0: the resolved declaration's
  EXPECT_EQ(Property(alias.get(), "Unit"), "pieces");
  EXPECT_EQ(Property(alias.get(), "OPC.UA.DA"), "1");
  auto children = Children(alias.get());
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->GetTypeSpec(), TYPESPEC_BASETYPE);
}

TEST_F(JqmSymbols, Enumeration) {
  Ref<IJqmSymbol> mode = Global("MAIN.eMode");
  EXPECT_EQ(mode->GetTypeSpec(), TYPESPEC_ALIAS);
  EXPECT_FALSE(mode->IsEnum());
  int value = 0;
  std::string text;
  EXPECT_EQ(mode->GetEnumValue(0, &value, text), E_FAIL);
  Ref<IJqmSymbol> type = Resolved(mode.get());
  EXPECT_EQ(type->GetTypeSpec(), TYPESPEC_ENUM);
  EXPECT_TRUE(type->IsEnum());
  EXPECT_FALSE(type->IsIecBaseType());
  EXPECT_EQ(TypeName(type.get()), "E_Mode");
  char buffer[32];
  size_t len = sizeof buffer;
  EXPECT_EQ(type->GetBaseTypeName(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "INT");
  Ref<IJqmSymbol> child;
  EXPECT_EQ(type->EnumItem(EID_FIRST_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_EQ(type->EnumItem(EID_NEXT_CHILD, child.out(), 0), E_FAIL);

  struct Entry {
    HRESULT hr;
    int value;
    const char* text;
  };
  const Entry entries[] = {{S_OK, 0, "Off"}, {S_OK, 1, "On"}, {S_FALSE, 0, "Huge"}, {S_OK, -7, "Negative"}};
  for (int i = 0; i < 4; ++i) {
    value = 99;
    EXPECT_EQ(type->GetEnumValue(i, &value, text), entries[i].hr);
    EXPECT_EQ(value, entries[i].value);
    EXPECT_EQ(text, entries[i].text);
  }
  EXPECT_EQ(type->GetEnumValue(4, &value, text), E_FAIL);
  EXPECT_EQ(type->GetEnumValue(-1, &value, text), E_INVALIDARG);
  EXPECT_EQ(type->GetEnumValue(0, nullptr, text), E_POINTER);
}

TEST_F(JqmSymbols, BigEnumerationsAsNumbers) {
  Load(true);
  Ref<IJqmSymbol> big = Resolved(Global("MAIN.eBig").get());
  EXPECT_EQ(big->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_FALSE(big->IsEnum());
  EXPECT_TRUE(big->IsIecBaseType());
  Ref<IJqmSymbol> small = Resolved(Global("MAIN.eMode").get());
  EXPECT_EQ(small->GetTypeSpec(), TYPESPEC_ENUM);  // a 16-bit base stays an enumeration
  Load(false);
  EXPECT_EQ(Resolved(Global("MAIN.eBig").get())->GetTypeSpec(), TYPESPEC_ENUM);
}

TEST_F(JqmSymbols, OptionSetsAndUnions) {
  EXPECT_TRUE(Global("MAIN.opts")->IsOptionSet());
  EXPECT_FALSE(Global("MAIN.stData")->IsOptionSet());
  std::string injected = "<DataType><Name>UA_OPTIONSET_LONG1</Name><BitSize>8</BitSize></DataType>";
  ASSERT_EQ(concrete()->InjectTypeDeclXml(injected), S_OK);
  EXPECT_FALSE(Inline("<Symbol><Name>o</Name><Type>UA_OPTIONSET_LONG1</Type></Symbol>")->IsOptionSet());
  Ref<CJqmSymbol_Std> onion = Inline(
      "<Symbol><Name>u</Name><Type>ST_Data</Type><Properties><Property><Name>OPC.UA.DA.UnionType</Name>"
      "<Value>1</Value></Property></Properties></Symbol>");
  EXPECT_TRUE(onion->IsUnionType());
  EXPECT_FALSE(Global("MAIN.nCounter")->IsUnionType());
}

TEST_F(JqmSymbols, TypeNamespace) {
  Ref<CJqmSymbol_Std> lib = Inline("<Symbol><Name>n</Name><Type Namespace=\"Lib\">NS_Lib</Type></Symbol>");
  char buffer[8];
  size_t len = 4;
  EXPECT_EQ(lib->GetTypeNamespaceName(buffer, len), E_FAIL);  // needs one byte more
  EXPECT_EQ(len, 4u);
  len = 5;
  EXPECT_EQ(lib->GetTypeNamespaceName(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "Lib");
  len = sizeof buffer;
  EXPECT_EQ(lib->GetTypeNamespaceName(nullptr, len), E_POINTER);
  EXPECT_EQ(Global("MAIN.nCounter")->GetTypeNamespaceName(buffer, len), E_FAIL);
  len = sizeof buffer;
  EXPECT_EQ(lib->GetBaseTypeNamespace(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "Lib");
}

// ---- function blocks ----

TEST_F(JqmSymbols, FunctionBlockWithBase) {
  Ref<IJqmSymbol> motor = Global("MAIN.fbMotor");
  EXPECT_TRUE(motor->IsFunctionBlock());
  EXPECT_EQ(Property(motor.get(), "OPC.UA.DA"), "1");
  Ref<IJqmSymbol> type = Resolved(motor.get());
  EXPECT_TRUE(type->IsFunctionBlock());
  char buffer[64];
  size_t len = sizeof buffer;
  EXPECT_EQ(type->GetComment(buffer, len), S_OK);  // taken over from the instance
  EXPECT_STREQ(buffer, "Main drive");
  EXPECT_EQ(Property(type.get(), "OPC.UA.DA"), "1");

  EXPECT_EQ(Names(Children(type.get())), (std::vector<std::string>{"nState", "fSpeed", "bOn"}));
  EXPECT_EQ(Names(Children(type.get(), EIF_OWN_MEMBERS_ONLY)), (std::vector<std::string>{"fSpeed", "bOn"}));
  Ref<IJqmSymbol> base;
  ASSERT_EQ(type->EnumItem(EID_EXTENDED_TYPE, base.out(), 0), S_OK);
  EXPECT_EQ(TypeName(base.get()), "FB_Base");

  std::vector<std::string> methods;
  Ref<IJqmMethod> method;
  for (long i = 0; type->GetMethod(method.out(), i) == S_OK; ++i) methods.push_back(Name(method.get()));
  EXPECT_EQ(methods, (std::vector<std::string>{"Start", "Hidden", "Reset"}));
  EXPECT_EQ(type->GetMethod(method.out(), -1), E_FAIL);
  EXPECT_EQ(type->GetMethod(nullptr, 0), E_POINTER);

  Ref<IJqmSymbol> item;
  ASSERT_EQ(type->GetPropertyItem(0, item.out()), S_OK);  // the base's property item
  EXPECT_EQ(Name(item.get()), "State");
  EXPECT_EQ(Property(item.get(), "OPC.UA.DA.Property"), "1");
  EXPECT_EQ(type->GetPropertyItem(1, item.out()), JQM_E_NO_MORE_ITEMS);
  EXPECT_EQ(type->GetPropertyItem(-1, item.out()), E_INVALIDARG);
  EXPECT_EQ(motor->GetPropertyItem(0, item.out()), JQM_E_NO_MORE_ITEMS);
}

TEST_F(JqmSymbols, MethodsOnlyAndPropertylessSymbols) {
  Ref<CJqmSymbol_Std> only = Inline("<Symbol><Name>x</Name><Type>OnlyMethods</Type></Symbol>");
  Ref<IJqmSymbol> type = Resolved(only.get());
  EXPECT_EQ(type->GetTypeSpec(), TYPESPEC_METHODS_ONLY);
  Ref<IJqmSymbol> child;
  EXPECT_EQ(type->EnumItem(EID_FIRST_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_EQ(type->EnumItem(EID_NEXT_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  // A symbol without Property elements still has a (here empty) list; a
  // Property without name makes the list unavailable.
  Ref<IJqmSymbol> grid = Global("MAIN.aGrid");
  Ref<IJqmProperties> properties;
  EXPECT_EQ(grid->GetProperties(properties.out()), S_OK);
  std::string name, value;
  EXPECT_EQ(properties->GetProperty(0, name, value), E_FAIL);
  EXPECT_FALSE(grid->IsFunctionBlock());
  Ref<CJqmSymbol_Std> broken = Inline(
      "<Symbol><Name>x</Name><Type>FB_Motor</Type><Properties><Property><Value>1</Value></Property></Properties>"
      "</Symbol>");
  EXPECT_EQ(broken->GetProperties(properties.out()), E_FAIL);
  EXPECT_FALSE(broken->IsFunctionBlock());
}

TEST_F(JqmSymbols, ChangedNamesCommentsAndPropertyMerges) {
  Ref<CJqmSymbol_Std> s = Inline(
      "<Symbol><Name>x</Name><Type>INT</Type><Properties><Property><Name>A</Name><Value>1</Value></Property>"
      "</Properties></Symbol>");
  EXPECT_EQ(s->ChangeName("renamed_and_cut", 7), S_OK);
  EXPECT_EQ(Name(s.get()), "renamed");
  EXPECT_EQ(s->ChangeName(nullptr, 3), E_POINTER);
  EXPECT_EQ(s->SetComment("note", 4), S_OK);
  char buffer[16];
  size_t len = sizeof buffer;
  EXPECT_EQ(s->GetComment(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "note");
  CJqmProperties more;
  pugi::xml_document doc;
  doc.load_string(
      "<P><Property><Name>A</Name><Value>2</Value></Property><Property><Name>B</Name><Value>3</Value>"
      "</Property></P>");
  more.AddProps(std::vector<pugi::xml_node>{doc.first_child().first_child(), doc.first_child().last_child()});
  EXPECT_EQ(s->AddProperties(&more), S_OK);
  EXPECT_EQ(Property(s.get(), "A"), "2");
  EXPECT_EQ(Property(s.get(), "B"), "3");
  EXPECT_EQ(s->AddProperties(static_cast<const CJqmProperties*>(nullptr)), E_POINTER);
  pugi::xml_node xml;
  EXPECT_EQ(s->GetPropertiesXml(xml), S_OK);
  EXPECT_STREQ(xml.name(), "Properties");
}
