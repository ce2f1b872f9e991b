// The ZQX browser: project information files, boot-project I/O
// configurations, data-type resolution, members and array elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/descriptions/zqx_browser.h"
#include "test_support.h"

using qvtest::DataPath;

namespace {

class Zqx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(browser_.parseTypFile(DataPath("project.zqx"))); }

  _shared_ptr<ZqxSymbol> Symbol(const std::string& name) {
    for (unsigned i = 0;; ++i) {
      _shared_ptr<ZqxSymbol> s = browser_.GetSymbol(i);
      if (!s || s->GetName() == name) return s;
    }
  }

  std::vector<_shared_ptr<ZqxSymbol>> Children(const _shared_ptr<ZqxSymbol>& parent) {
    std::vector<_shared_ptr<ZqxSymbol>> children;
    for (long i = 0; i < 1000; ++i) {
      _shared_ptr<ZqxSymbol> c = browser_.GetChildInfo(parent, i);
      if (!c) break;
      children.push_back(c);
    }
    return children;
  }

  ZqxBrowser browser_;
};

std::vector<std::string> Names(const std::vector<_shared_ptr<ZqxSymbol>>& symbols) {
  std::vector<std::string> names;
  for (const auto& s : symbols) names.push_back(s->GetName());
  return names;
}

}  // namespace

TEST_F(Zqx, ProgramsAndSymbolList) {
  EXPECT_TRUE(browser_.isLoaded());
  _shared_ptr<ZqxProgram> main = browser_.GetProgram(0);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->GetName(), "MAIN");
  EXPECT_TRUE(main->HasSubitems());
  EXPECT_EQ(main->GetSymbolNames(), (std::vector<std::string>{"x", "pt"}));
  EXPECT_FALSE(browser_.GetProgram(1)->HasSubitems());
  EXPECT_FALSE(browser_.GetProgram(2));
  unsigned count = 0;
  while (browser_.GetSymbol(count)) ++count;
  EXPECT_EQ(count, 17u);
}

TEST_F(Zqx, SynthesisedArrayType) {
  _shared_ptr<ZqxSymbol> x = Symbol("MAIN.x");
  ASSERT_TRUE(x);
  const _shared_ptr<ZqxDatatype>& type = x->GetTypeInfo();
  ASSERT_TRUE(type);
  EXPECT_EQ(type->GetTypeName(), "INT");
  ASSERT_TRUE(type->GetArrayInfo());
  EXPECT_EQ(type->GetArrayInfo()->GetDimensionCount(), 1);
  EXPECT_EQ(type->GetArrayInfo()->GetDimensions()[0].lowerBound, 1);
  EXPECT_EQ(type->GetArrayInfo()->GetDimensions()[0].elementCount, 3);
  EXPECT_TRUE(x->IsArray());
  EXPECT_EQ(x->GetIndexGroup(), 16448);
  // The first of two properties with one name counts.
  ASSERT_TRUE(x->GetProperty("OPC"));
  EXPECT_EQ(x->GetProperty("OPC")->GetValue(), "1");
  EXPECT_EQ(x->GetProperty("OPC")->GetDescription(), "first");
  EXPECT_FALSE(x->GetProperty("OPC_PROP[0005]"));

  auto elements = Children(x);
  ASSERT_EQ(Names(elements), (std::vector<std::string>{"MAIN.x[1]", "MAIN.x[2]", "MAIN.x[3]"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(elements[i]->GetIndexOffset(), 100 + 2 * i);
    EXPECT_EQ(elements[i]->GetIndexGroup(), 16448);
    EXPECT_TRUE(elements[i]->IsArraySubItem());
    EXPECT_EQ(elements[i]->GetBitSize(), 16);
    ASSERT_TRUE(elements[i]->GetTypeInfo());
    EXPECT_EQ(elements[i]->GetTypeInfo()->GetName(), "INT");  // resolved by name
  }
  EXPECT_FALSE(elements[0]->GetProperty("OPC"));  // elements carry no properties
}

TEST_F(Zqx, StructureMembers) {
  _shared_ptr<ZqxSymbol> pt = Symbol("MAIN.pt");
  ASSERT_TRUE(pt && pt->GetTypeInfo());
  EXPECT_EQ(pt->GetIndexGroup(), 0x4040);
  EXPECT_EQ(pt->GetTypeInfo()->GetName(), "ST_Point");
  EXPECT_EQ(pt->GetSubItemCount(), 2);
  auto members = Children(pt);
  ASSERT_EQ(Names(members), (std::vector<std::string>{"MAIN.pt.x", "MAIN.pt.y"}));
  EXPECT_EQ(members[0]->GetIndexOffset(), 200);
  EXPECT_EQ(members[1]->GetIndexOffset(), 204);
  EXPECT_EQ(members[0]->GetComment(), "x axis");
  EXPECT_EQ(members[1]->GetProperty("OPC"), _shared_ptr<ZqxProperty>());  // properties are not copied
  EXPECT_EQ(members[0]->GetTypeInfo()->GetName(), "DINT");
  EXPECT_FALSE(members[0]->IsArraySubItem());
  // The type's own members keep theirs.
  EXPECT_EQ(pt->GetTypeInfo()->GetSubItem(1)->GetProperty("OPC")->GetValue(), "2");
  EXPECT_FALSE(pt->GetTypeInfo()->GetSubItem(2));
  EXPECT_FALSE(pt->GetTypeInfo()->GetSubItem(-1));
}

TEST_F(Zqx, MultiDimensionalArrays) {
  _shared_ptr<ZqxSymbol> matrix = Symbol("MAIN.aMatrix");
  ASSERT_TRUE(matrix->GetTypeInfo());
  EXPECT_EQ(matrix->GetTypeInfo()->GetName(), "T_Matrix");
  _shared_ptr<ZqxSymbol> fifth = browser_.GetChildInfo(matrix, 4);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->GetName(), "MAIN.aMatrix[2,1]");
  EXPECT_EQ(fifth->GetIndexOffset(), 308);
  EXPECT_EQ(fifth->GetComment(), "grid");
  EXPECT_FALSE(browser_.GetChildInfo(matrix, 6));
  EXPECT_FALSE(browser_.GetChildInfo(matrix, -1));
  EXPECT_EQ(Names(Children(matrix)).front(), "MAIN.aMatrix[1,0]");

  EXPECT_EQ(Names(Children(Symbol("MAIN.neg"))),
            (std::vector<std::string>{"MAIN.neg[-2]", "MAIN.neg[-1]", "MAIN.neg[0]", "MAIN.neg[1]"}));
  EXPECT_EQ(Children(Symbol("MAIN.neg"))[3]->GetIndexOffset(), 400 + 3 * 4);
  // Only the first range inside one pair of brackets is read.
  _shared_ptr<ZqxArrayInfo> flat = Symbol("MAIN.flat")->GetTypeInfo()->GetArrayInfo();
  EXPECT_EQ(flat->GetDimensionCount(), 1);
  EXPECT_EQ(flat->GetDimensions()[0].elementCount, 2);
  _shared_ptr<ZqxDatatype> nested = Symbol("MAIN.nested")->GetTypeInfo();
  EXPECT_EQ(nested->GetArrayInfo()->GetDimensionCount(), 2);
  EXPECT_EQ(nested->GetTypeName(), "INT");
  EXPECT_EQ(nested->GetArrayInfo()->GetTotalElementCount(), 6);
}

TEST_F(Zqx, ArrayOfStructures) {
  _shared_ptr<ZqxSymbol> row = Symbol("MAIN.row");
  auto elements = Children(row);
  ASSERT_EQ(Names(elements), (std::vector<std::string>{"MAIN.row[0]", "MAIN.row[1]"}));
  EXPECT_EQ(elements[1]->GetIndexOffset(), 608);
  ASSERT_TRUE(elements[1]->GetTypeInfo());
  EXPECT_EQ(elements[1]->GetTypeInfo()->GetName(), "ST_Point");
  auto members = Children(elements[1]);
  ASSERT_EQ(Names(members), (std::vector<std::string>{"MAIN.row[1].x", "MAIN.row[1].y"}));
  EXPECT_EQ(members[1]->GetIndexOffset(), 612);
  // The element description is made once and shared by all symbols of the type.
  EXPECT_EQ(row->GetTypeInfo()->GetArraySharedSymInfo()->GetBitSize(), 64);
}

TEST_F(Zqx, ArraysThatAreNone) {
  for (const char* name : {"MAIN.bad", "MAIN.reversed", "MAIN.negArr"}) {
    _shared_ptr<ZqxSymbol> s = Symbol(name);
    ASSERT_TRUE(s && s->GetTypeInfo()) << name;
    EXPECT_FALSE(s->IsArray()) << name;
    EXPECT_FALSE(browser_.GetChildInfo(s, 0)) << name;
  }
  EXPECT_EQ(Symbol("MAIN.bad")->GetTypeInfo()->GetTypeName(), "INT");
}

TEST_F(Zqx, ResolvingByDecorationAndName) {
  EXPECT_EQ(Symbol("MAIN.b")->GetTypeInfo()->GetName(), "T_B");
  EXPECT_FALSE(Symbol("MAIN.other")->GetTypeInfo());  // shared decoration, no name matches
  EXPECT_TRUE(Symbol("MAIN.other")->IsGenericType());
  _shared_ptr<ZqxDatatype> pump = Symbol("MAIN.pump")->GetTypeInfo();
  ASSERT_TRUE(pump);  // a decoration of its own matches whatever the name
  EXPECT_EQ(pump->GetName(), "FB_Pump");
  EXPECT_TRUE(pump->IsFB());
  EXPECT_EQ(Names(Children(Symbol("MAIN.pump"))), (std::vector<std::string>{"MAIN.pump.nSpeed"}));
  EXPECT_EQ(Symbol("MAIN.byName")->GetTypeInfo()->GetDecoration(), 3);
  EXPECT_TRUE(browser_.GetTypeInfo(0x60, "", 0)->IsEnum());
  EXPECT_FALSE(browser_.GetTypeInfo(0x99, "INT", 16));  // no fallback to the name
  EXPECT_EQ(browser_.GetTypeInfo(0, "T_BadDecoration", 0)->GetDecoration(), 0);
  EXPECT_EQ(browser_.GetTypeInfo(0x2B, "", 0)->GetTypeDecoration(), 2u);
  _shared_ptr<ZqxSymbol> cdata = Symbol("MAIN.cdata");
  EXPECT_EQ(cdata->GetTypeName(), "INT");
  EXPECT_EQ(cdata->GetComment(), "a <b> comment");
}

TEST_F(Zqx, PointerMarks) {
  EXPECT_TRUE(Symbol("MAIN.ptr")->IsPointer());
  EXPECT_FALSE(Symbol("MAIN.plain")->IsPointer());
  EXPECT_TRUE(browser_.GetTypeInfo(0x70, "", 0)->IsPointer());
  EXPECT_TRUE(browser_.GetTypeInfo(0x71, "", 0)->IsPointer());

  struct Case {
    const char* xml;
    bool pointer;
    uint32_t decoration;
  };
  const Case cases[] = {
      {"<Type Pointer=\"0\" PointerTo=\"1\">X</Type>", true, 7},
      {"<Type Pointer=\"1\">X</Type>", true, 7},
      {"<Type>X</Type>", false, 7},
      {"<Type Pointer=\"0\" PointerTo=\"0\">X</Type>", false, 7},
      {"<Type Decoration=\"ff\">X</Type>", false, 0xFF},
      {"<Type Decoration=\"0x1A\">X</Type>", false, 0x1A},
      {"<Type Decoration=\"nothex\">X</Type>", false, 0},
      {"<Type Decoration=\"1FFFFFFFF\">X</Type>", false, 0},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    doc.load_string(c.xml);
    std::string name;
    uint32_t decoration = 7;
    bool pointer = true;
    ZqxDatatype::parseDatatypeInfo(doc.first_child(), name, decoration, pointer);
    EXPECT_EQ(pointer, c.pointer) << c.xml;
    EXPECT_EQ(decoration, c.decoration) << c.xml;
    EXPECT_EQ(name, "X");
  }
  std::string name = "kept";
  uint32_t decoration = 5;
  bool pointer = true;
  ZqxDatatype::parseDatatypeInfo(pugi::xml_node(), name, decoration, pointer);
  EXPECT_EQ(name, "kept");
  EXPECT_TRUE(pointer);
}

TEST_F(Zqx, ElementsAreNotExpandedTwice) {
  _shared_ptr<ZqxSymbol> element(new ZqxSymbol());
  element->SetName("e");
  element->SetTypeInfo(Symbol("MAIN.aMatrix")->GetTypeInfo());
  EXPECT_TRUE(element->IsArray());
  element->IsArraySubItem(true);
  EXPECT_FALSE(element->IsArray());
  EXPECT_FALSE(browser_.GetSubItem(element, 0));
  EXPECT_FALSE(browser_.GetSubItem(_shared_ptr<ZqxSymbol>(new ZqxSymbol()), 0));  // no type
  EXPECT_FALSE(browser_.GetSubItem(_shared_ptr<ZqxSymbol>(), 0));
  EXPECT_FALSE(browser_.GetChildInfo(_shared_ptr<ZqxSymbol>(), 0));
}

TEST_F(Zqx, ReloadingAndFailures) {
  qvtest::TempDir dir;
  qvtest::WriteFile(dir / "bad.zqx", "<PlcProjectInfo><Symbols>");
  qvtest::WriteFile(dir / "other.zqx",
                    "<PlcProjectInfo><Symbols><Symbol><Name>Only</Name></Symbol></Symbols></PlcProjectInfo>");
  ASSERT_TRUE(browser_.parseTypFile(dir / "other.zqx"));
  EXPECT_EQ(browser_.GetSymbol(0)->GetName(), "Only");
  EXPECT_FALSE(browser_.GetSymbol(1));
  EXPECT_FALSE(browser_.GetProgram(0));
  EXPECT_FALSE(browser_.GetTypeInfo(0, "INT", 16));

  qvtest::TraceCapture trace;
  EXPECT_FALSE(browser_.parseTypFile(dir / "bad.zqx"));
  EXPECT_FALSE(browser_.isLoaded());
  EXPECT_FALSE(browser_.GetSymbol(0));
  EXPECT_TRUE(trace.Contains(dir / "bad.zqx"));
  EXPECT_FALSE(browser_.parseTypFile(dir / "missing.zqx"));
  EXPECT_FALSE(browser_.parseTypFile(dir.path()));
  EXPECT_TRUE(trace.Contains("Not a regular file"));
  browser_.clear();
  EXPECT_FALSE(browser_.isLoaded());
}

TEST(ZqxIoConfig, TasksAndTheirSymbols) {
  ZqxBrowser browser;
  ASSERT_TRUE(browser.parseIOConfig(DataPath("boot_io.xml")));
  EXPECT_TRUE(browser.isLoaded());
  EXPECT_EQ(browser.GetTaskCount(), 3u);  // tasks without port or symbols are dropped
  EXPECT_FALSE(browser.GetSymbol(0));     // no task selected yet

  _shared_ptr<IOTask> task = browser.selectIOTask(350);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->getName(), "Task 1");
  EXPECT_EQ(task->getKpwInfo()->getNetID(), "10.1.2.3.1.1");
  _shared_ptr<ZqxSymbol> value = browser.GetSymbol(0);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->GetName(), "Task 1.In.Value");
  EXPECT_EQ(value->GetIndexGroup(), 61472);
  ASSERT_TRUE(value->GetTypeInfo());
  EXPECT_EQ(value->GetTypeInfo()->GetName(), "INT");
  EXPECT_EQ(browser.GetSymbol(1)->GetName(), "Task 1.Out.Set.Point");

  EXPECT_FALSE(browser.selectIOTask(999));
  EXPECT_EQ(browser.GetSymbol(0)->GetName(), "Task 1.In.Value");  // unchanged
  ASSERT_TRUE(browser.selectIOTask(351));
  EXPECT_EQ(browser.GetSymbol(0)->GetName(), "Task 2.Counter");
  EXPECT_FALSE(browser.GetSymbol(1));

  // A second configuration adds its tasks to the first one's.
  ASSERT_TRUE(browser.parseIOConfig(DataPath("boot_io.xml")));
  EXPECT_EQ(browser.GetTaskCount(), 6u);
}

TEST(ZqxArrayInfo, FromText) {
  struct Case {
    const char* text;
    bool valid;
    int dims;
    int total;
  };
  const Case cases[] = {
      {"[0..9]", true, 1, 10},
      {"", true, 0, 0},
      {"no brackets", true, 0, 0},
      {"[a..b]", false, 0, 0},
      {"[1..3] OF ARRAY [0..1]", true, 2, 6},
      {"[5..1]", false, 0, 0},
      {"[4..4]", true, 1, 1},
      {"[5..4]", true, 1, 0},
      {"[0..2147483647]", false, 0, 0},
      {"[0..99999][0..99999]", false, 0, 0},
      {"[ -2..1]", true, 1, 4},
      {"[-2 ..1]", false, 0, 0},
      {"][0..1]", true, 1, 2},
      {"[0..1", true, 0, 0},
  };
  for (const Case& c : cases) {
    _shared_ptr<ZqxArrayInfo> info = ZqxArrayInfo::FromString(c.text);
    EXPECT_EQ(static_cast<bool>(info), c.valid) << c.text;
    if (!info) continue;
    EXPECT_EQ(info->GetDimensionCount(), c.dims) << c.text;
    EXPECT_EQ(info->GetTotalElementCount(), c.total) << c.text;
  }
  ZqxArrayInfo info;
  info.AppendDim({0, 3});
  info.AppendDim({1, 4});
  EXPECT_EQ(info.GetTotalElementCount(), 12);
}

TEST(ZqxModel, SymbolFromSymbolInfo) {
  pugi::xml_document doc;
  doc.load_string(
      "<SubItem><Name>m</Name><Type Decoration=\"3\" PointerTo=\"1\">DINT</Type><BitSize>32</BitSize>"
      "<Comment>c</Comment><Properties><Property><Name>P</Name><Value>v</Value></Property></Properties></SubItem>");
  _shared_ptr<ZqxSymbolInfo> info = ZqxSymbolInfo::parseFromXml(doc.first_child());
  ASSERT_TRUE(info);
  info->SetUserInfo(7);
  ZqxSymbol symbol(*info);
  EXPECT_EQ(symbol.GetName(), "m");
  EXPECT_EQ(symbol.GetTypeName(), "DINT");
  EXPECT_EQ(symbol.GetTypeDecoration(), 3u);
  EXPECT_TRUE(symbol.IsPointer());
  EXPECT_EQ(symbol.GetBitSize(), 32);
  EXPECT_EQ(symbol.GetComment(), "c");
  EXPECT_EQ(symbol.GetUserInfo(), 7);
  EXPECT_FALSE(symbol.GetProperty("P"));
  EXPECT_TRUE(info->GetProperty("P"));
  EXPECT_EQ(symbol.GetIndexGroup(), 0);
  EXPECT_FALSE(symbol.IsArraySubItem());
  EXPECT_FALSE(ZqxSymbolInfo::parseFromXml(pugi::xml_node()));
  EXPECT_FALSE(KpwInfo::parseFromXml(pugi::xml_node()));
}
