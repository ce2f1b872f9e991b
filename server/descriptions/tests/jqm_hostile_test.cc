// Well-formed but hostile description files: types that refer to themselves,
// bases that are no structures, absurd arrays and sizes, deep documents. The
// reader must end every walk, report what it cuts off and never crash.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "server/descriptions/jqm_browser.h"
#include "server/descriptions/jqm_dump.h"
#include "server/descriptions/jqm_symbol.h"
#include "test_support.h"

using namespace QvAtlCom;
using qvtest::Children;
using qvtest::DataPath;
using qvtest::Name;
using qvtest::Ref;

namespace {

class JqmHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = Ref<IJqmBrowser>(NewJqmBrowser());
    ASSERT_EQ(browser_->ParseJqmFile(DataPath("hostile.jqm").c_str(), nullptr), S_OK);
    module_ = Ref<IJqmSymbol>(browser_->GetFirstModule());
    ASSERT_EQ(module_->EnumItem(EID_FIRST_CHILD, area_.out(), 0), S_OK);
  }

  Ref<IJqmSymbol> Get(const std::string& name) {
    for (auto& s : Children(area_.get()))
      if (Name(s.get()) == name) return std::move(s);
    ADD_FAILURE() << name;
    return Ref<IJqmSymbol>();
  }

  Ref<IJqmSymbol> Resolved(IJqmSymbol* alias) {
    Ref<IJqmSymbol> child;
    EXPECT_EQ(alias->EnumItem(EID_FIRST_CHILD, child.out(), 0), S_OK);
    return child;
  }

  qvtest::TraceCapture trace_;
  Ref<IJqmBrowser> browser_;
  Ref<IJqmSymbol> module_;
  Ref<IJqmSymbol> area_;
};

// Every symbol below symbol, depth first, up to a depth; returns how many.
size_t Walk(IJqmSymbol* symbol, int depth) {
  if (depth == 0) return 0;
  size_t n = 0;
  for (auto& child : Children(symbol, 0, 1000)) n += 1 + Walk(child.get(), depth - 1);
  return n;
}

}  // namespace

TEST_F(JqmHostile, ExtensionCycleIsCutOff) {
  Ref<IJqmSymbol> cycle = Get("fbCycle");
  Ref<IJqmSymbol> type = Resolved(cycle.get());
  auto members = Children(type.get(), 0, 1000);
  EXPECT_GT(members.size(), 2u);
  EXPECT_LE(members.size(), static_cast<size_t>(CJqmBrowser::kMaxTypeNesting) + 1);
  EXPECT_EQ(Name(members.back().get()), "a");  // the type's own member comes last
  EXPECT_TRUE(trace_.Contains("hostile.jqm"));
  EXPECT_TRUE(trace_.Contains("nested more deeply"));
  int methods = 0;
  Ref<IJqmMethod> method;
  while (type->GetMethod(method.out(), methods) == S_OK) ++methods;
  EXPECT_EQ(static_cast<size_t>(methods), members.size());
  EXPECT_TRUE(type->IsFunctionBlock());
  EXPECT_FALSE(type->IsOptionSet());
  EXPECT_FALSE(type->IsUnionType());
}

TEST_F(JqmHostile, SelfAliasAndSelfContainingStructureEnd) {
  Ref<IJqmSymbol> self = Get("nSelf");
  EXPECT_EQ(self->GetTypeSpec(), TYPESPEC_ALIAS);
  // Following the alias yields one symbol per step and never fails; a caller's
  // own limit ends it.
  Ref<IJqmSymbol> step = Resolved(self.get());
  for (int i = 0; i < 5 && step; ++i) {
    Ref<IJqmSymbol> next;
    step->EnumItem(EID_FIRST_CHILD, next.out(), 0);
    step = std::move(next);
  }
  // A structure that contains itself is an endless tree: each level is finite.
  Ref<IJqmSymbol> rec = Get("stRec");
  EXPECT_EQ(Walk(rec.get(), 6), 21u);
}

TEST_F(JqmHostile, BaseThatIsNoStructureEndsTheEnumeration) {
  Ref<IJqmSymbol> fb = Get("fbOnEnum");
  Ref<IJqmSymbol> type = Resolved(fb.get());
  auto members = Children(type.get(), 0, 50);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(Name(members[0].get()), "own");
  Ref<IJqmSymbol> child;
  EXPECT_EQ(type->EnumItem(EID_NEXT_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
}

TEST_F(JqmHostile, ArraysThatAreNone) {
  for (const char* name : {"aOverflow", "aNegative", "aNoBounds"}) {
    Ref<IJqmSymbol> s = Get(name);
    EXPECT_FALSE(s->IsArray()) << name;
    Ref<IJqmSymbol> child;
    EXPECT_EQ(s->EnumItem(EID_FIRST_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS) << name;
  }
  // Dimension numbers that leave a gap: the elements cannot be named, the
  // enumeration ends after one failure.
  Ref<IJqmSymbol> sparse = Get("aSparse");
  Ref<IJqmSymbol> child;
  EXPECT_LT(sparse->EnumItem(EID_FIRST_CHILD, child.out(), 0), 0);
  EXPECT_FALSE(child);
  EXPECT_EQ(sparse->EnumItem(EID_NEXT_CHILD, child.out(), 0), JQM_E_NO_MORE_ITEMS);
  EXPECT_EQ(sparse->GetBitSize(), 32);

  auto edge = Children(Get("aEdge").get());
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(Name(edge[0].get()), "aEdge[2147483647]");
}

TEST_F(JqmHostile, SizesThatOverflowAreUnknown) {
  EXPECT_EQ(Get("aGiant")->GetBitSize(), -1);
  EXPECT_EQ(area_->GetBitSize(), -1);  // ByteSize beyond 64 bits
}

TEST_F(JqmHostile, BadTypeReferences) {
  auto symbols = Children(area_.get());
  std::vector<std::string> names;
  for (auto& s : symbols) names.push_back(Name(s.get()));
  // Unreadable string lengths find no type; odd GUIDs fall back to the name.
  EXPECT_EQ(std::count(names.begin(), names.end(), "sHuge"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "sNegative"), 0);
  EXPECT_EQ(Get("nQuote")->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_EQ(Get("nBadGuid")->GetTypeSpec(), TYPESPEC_BASETYPE);
  EXPECT_EQ(names.back(), "<error>");  // a symbol with an empty name
}

TEST_F(JqmHostile, DumpEnds) {
  qvtest::TempDir home;
  std::filesystem::create_directories(home / "jqms");
  std::filesystem::copy_file(DataPath("hostile.jqm"), home / "jqms/test.jqm");
  const char* saved = std::getenv("HOME");
  std::string savedHome = saved ? saved : "";
  setenv("HOME", home.path().c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Dump(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  if (saved)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
  EXPECT_NE(out.find("stRec.left\n"), std::string::npos);
  EXPECT_EQ(out.find("stRec.left.left\n"), std::string::npos);  // the type is already on the path
  EXPECT_NE(out.find("nSelf\n"), std::string::npos);
  EXPECT_EQ(out.find("nSelf.T_Self"), std::string::npos);
  EXPECT_LT(out.size(), 1000000u);
}

TEST(JqmHostileDocuments, DeepAndWideDocuments) {
  qvtest::TempDir dir;
  // Deeply nested elements inside a comment of a symbol.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  std::string doc =
      "<QvModuleClass><Modules><Module QvSmClass=\"QvComPlcObjDef\"><InstanceName>M</InstanceName>"
      "<DataAreas><DataArea><Name>D</Name>";
  for (int i = 0; i < 2000; ++i)
    doc += "<Symbol><Name>s" + std::to_string(i) + "</Name><Type>T_Chain0</Type><Comment>c" + "</Comment></Symbol>";
  doc += "<Symbol><Name>deep</Name><Type>INT</Type><Comment>" + deep + "</Comment></Symbol>";
  doc +=
      "</DataArea></DataAreas></Module></Modules><DataTypes>"
      "<DataType><Name IecBaseType=\"true\" GlobalType=\"true\">INT</Name><BitSize>16</BitSize></DataType>";
  // A long but finite chain of extensions.
  for (int i = 0; i < 100; ++i)
    doc += "<DataType><Name>T_Chain" + std::to_string(i) + "</Name><ExtendsType>T_Chain" + std::to_string(i + 1) +
           "</ExtendsType><SubItem><Name>m" + std::to_string(i) + "</Name><Type>INT</Type></SubItem></DataType>";
  doc += "<DataType><Name>T_Chain100</Name><SubItem><Name>last</Name><Type>INT</Type></SubItem></DataType>";
  doc += "</DataTypes></QvModuleClass>";
  qvtest::WriteFile(dir / "wide.jqm", doc);

  qvtest::TraceCapture trace;
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_EQ(browser->ParseJqmFile((dir / "wide.jqm").c_str(), nullptr), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  Ref<IJqmSymbol> area;
  ASSERT_EQ(module->EnumItem(EID_FIRST_CHILD, area.out(), 0), S_OK);
  auto symbols = Children(area.get());
  ASSERT_EQ(symbols.size(), 2001u);
  char comment[16];
  size_t len = sizeof comment;
  EXPECT_EQ(symbols.back()->GetComment(comment, len), E_FAIL);  // markup, no text
  Ref<IJqmSymbol> chain;
  ASSERT_EQ(symbols[0]->EnumItem(EID_FIRST_CHILD, chain.out(), 0), S_OK);
  auto members = Children(chain.get());
  EXPECT_LE(members.size(), static_cast<size_t>(CJqmBrowser::kMaxTypeNesting) + 1);
  EXPECT_EQ(Name(members.back().get()), "m0");
  EXPECT_TRUE(trace.Contains("wide.jqm"));
}
