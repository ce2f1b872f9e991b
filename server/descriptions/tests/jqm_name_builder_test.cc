// The symbol name builder and the symbol tree dump.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "server/descriptions/jqm_dump.h"
#include "server/descriptions/jqm_name_builder.h"
#include "server/descriptions/jqm_symbol.h"
#include "test_support.h"

using namespace QvAtlCom;
using qvtest::DataPath;
using qvtest::Ref;

namespace {

// A symbol that answers only what the name builder asks.
class FakeSymbol : public IJqmSymbol {
 public:
  FakeSymbol(std::string name, JQM_DEFTYPE type = JQM_DEFTYPE_INT, uint64_t flags = 0, std::string index = "")
      : name_(std::move(name)), type_(type), flags_(flags), index_(std::move(index)) {}

  HRESULT GetName(char* dst, size_t& len) override {
    size_t n = name_.size() + 1;
    if (len < n) {
      len = n;
      return E_INVALIDARG;
    }
    std::memcpy(dst, name_.c_str(), n);
    len = n;
    return S_OK;
  }
  HRESULT GetArrayIndexString(char* dst, size_t& len) override {
    if (index_.empty()) return E_FAIL;
    if (len < index_.size() + 1) return E_INVALIDARG;
    std::memcpy(dst, index_.c_str(), index_.size() + 1);
    return S_OK;
  }
  JQM_DEFTYPE GetType() override { return type_; }
  uint64_t GetFlags() override { return flags_; }

  HRESULT GetTypeName(char*, size_t&) override { return E_NOTIMPL; }
  HRESULT GetTypeGuid(_GUID*) override { return E_NOTIMPL; }
  HRESULT GetTypeNamespaceName(char*, size_t&) override { return E_NOTIMPL; }
  int64_t GetBitSize() override { return -1; }
  int64_t GetBitOffs() override { return -1; }
  HRESULT EnumItem(ENUMITEMDIRECTION, IJqmSymbol**, unsigned int) override { return JQM_E_NO_MORE_ITEMS; }
  bool IsIecBaseType() override { return false; }
  bool IsArray() override { return false; }
  bool IsFunctionBlock() override { return false; }
  bool IsPtr() override { return false; }
  bool IsRef() override { return false; }
  bool IsEnum() override { return false; }
  TYPESPEC GetTypeSpec() override { return TYPESPEC_BASETYPE; }
  HRESULT GetArrayInfo(IJqmArrayInfo**) override { return E_NOTIMPL; }
  HRESULT GetComment(char*, size_t&) override { return E_FAIL; }
  HRESULT GetMethod(IJqmMethod**, long) override { return E_FAIL; }
  HRESULT GetProperties(IJqmProperties**) override { return E_FAIL; }

 private:
  std::string name_;
  JQM_DEFTYPE type_;
  uint64_t flags_;
  std::string index_;
};

std::string Path(const CJqmSymNameBuilder& b) { return static_cast<char*>(b); }

}  // namespace

TEST(JqmSymNameBuilder, PathsOfAWalk) {
  CJqmSymNameBuilder b;
  EXPECT_EQ(Path(b), "");
  EXPECT_EQ(b.Capacity(), 512u);
  EXPECT_EQ(b.PopSymbol(), E_FAIL);
  FakeSymbol main("MAIN"), motor("fbMotor"), speed("aSpeed"),
      element("aSpeed[2]", JQM_DEFTYPE_INT, JQMFLAG_ARRAY_ELEMENT, "[2]");
  EXPECT_EQ(b.PushSymbol(&main), S_OK);
  EXPECT_EQ(Path(b), "MAIN");  // no leading dot
  b.PopSymbol();
  EXPECT_EQ(b.PushText("Dev"), S_OK);
  EXPECT_EQ(b.PushSymbol(&main), S_OK);
  EXPECT_EQ(b.PushSymbol(&motor), S_OK);
  EXPECT_EQ(Path(b), "Dev.MAIN.fbMotor");
  EXPECT_EQ(b.PopSymbol(), S_OK);
  EXPECT_EQ(Path(b), "Dev.MAIN");
  EXPECT_EQ(b.PushSymbol(&speed), S_OK);
  EXPECT_EQ(b.PushSymbol(&element), S_OK);
  EXPECT_EQ(Path(b), "Dev.MAIN.aSpeed[2]");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.PopSymbol(), S_OK);
  EXPECT_EQ(Path(b), "");
  EXPECT_EQ(b.PopSymbol(), E_FAIL);
}

TEST(JqmSymNameBuilder, ModulesElementsAndRefusals) {
  CJqmSymNameBuilder b;
  FakeSymbol cpp("Mod", JQM_DEFTYPE_CPP_MODULE), x("x"), plc("Plc", JQM_DEFTYPE_PLC_MODULE);
  EXPECT_EQ(b.PushSymbol(&plc), E_INVALIDARG);
  EXPECT_EQ(b.Depth(), 0u);
  EXPECT_EQ(b.PushSymbol(&cpp), S_OK);
  EXPECT_EQ(Path(b), "(Mod)");
  EXPECT_EQ(b.PushSymbol(&x), S_OK);
  EXPECT_EQ(Path(b), "(Mod).x");

  // An element without index text: the trailing bracket groups of its name.
  FakeSymbol grid("aGrid[1][2]", JQM_DEFTYPE_INT, JQMFLAG_ARRAY_ELEMENT);
  EXPECT_EQ(b.PushSymbol(&grid), S_OK);
  EXPECT_EQ(Path(b), "(Mod).x[1][2]");
  // A name without "[" adds nothing, yet stays paired with its pop.
  FakeSymbol plain("plain", JQM_DEFTYPE_INT, JQMFLAG_ARRAY_ELEMENT);
  EXPECT_EQ(b.PushSymbol(&plain), S_OK);
  EXPECT_EQ(Path(b), "(Mod).x[1][2]");
  EXPECT_EQ(b.PopSymbol(), S_OK);
  EXPECT_EQ(Path(b), "(Mod).x[1][2]");
  EXPECT_EQ(b.PopSymbol(), S_OK);
  EXPECT_EQ(Path(b), "(Mod).x");

  FakeSymbol longName(std::string(600, 'n'));
  EXPECT_EQ(b.PushSymbol(&longName), E_INVALIDARG);
  EXPECT_EQ(Path(b), "(Mod).x");
  FakeSymbol longCpp(std::string(510, 'c'), JQM_DEFTYPE_CPP_MODULE);
  EXPECT_EQ(b.PushSymbol(&longCpp), E_INVALIDARG);  // room for 509 characters only
  EXPECT_EQ(b.PushSymbol(nullptr), E_INVALIDARG);
  EXPECT_EQ(b.PushText(nullptr), E_INVALIDARG);
  EXPECT_EQ(b.Depth(), 2u);
}

TEST(JqmSymNameBuilder, GrowsToTheExactNeed) {
  CJqmSymNameBuilder b;
  std::string part(300, 'a');
  ASSERT_EQ(b.PushText(part.c_str()), S_OK);
  EXPECT_EQ(b.Capacity(), 512u);
  ASSERT_EQ(b.PushText(part.c_str()), S_OK);
  EXPECT_EQ(b.Capacity(), 601u);
  EXPECT_EQ(Path(b), part + part);
  EXPECT_EQ(b.ResizeBuffer(100), E_INVALIDARG);  // would cut the path
  EXPECT_EQ(b.ResizeBuffer(4096), S_OK);
  EXPECT_EQ(b.PopSymbol(), S_OK);
  EXPECT_EQ(Path(b), part);
}

TEST(JqmSymNameBuilder, PathsOfRealSymbols) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_EQ(browser->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  Ref<IJqmSymbol> area;
  ASSERT_EQ(module->EnumItem(EID_FIRST_CHILD, area.out(), 0), S_OK);
  CJqmSymNameBuilder b;
  EXPECT_EQ(b.PushSymbol(module.get()), E_INVALIDARG);
  ASSERT_EQ(b.PushText("Dev"), S_OK);
  for (auto& s : qvtest::Children(area.get())) {
    if (qvtest::Name(s.get()) != "MAIN.aGrid") continue;
    ASSERT_EQ(b.PushSymbol(s.get()), S_OK);
    auto elements = qvtest::Children(s.get());
    ASSERT_EQ(b.PushSymbol(elements[3].get()), S_OK);
    EXPECT_EQ(Path(b), "Dev.MAIN.aGrid[1,1]");
  }
}

// ---- the dump ----

class JqmDump : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) savedHome_ = home;
    hadHome_ = home != nullptr;
    std::filesystem::create_directories(dir_ / "jqms");
    setenv("HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadHome_)
      setenv("HOME", savedHome_.c_str(), 1);
    else
      unsetenv("HOME");
  }
  std::string Run(const std::string& test, const std::string& types = "base_types.jqm") {
    std::filesystem::copy_file(DataPath(test), dir_ / "jqms/test.jqm",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(DataPath(types), dir_ / "jqms/QvBaseTypes.jqm",
                               std::filesystem::copy_options::overwrite_existing);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dump(), 0);
    return testing::internal::GetCapturedStdout();
  }

  qvtest::TempDir dir_;
  std::string savedHome_;
  bool hadHome_ = false;
};

TEST_F(JqmDump, PrintsTheSymbolTree) {
  std::string out = Run("plc.jqm");
  EXPECT_NE(out.find("MAIN.nCounter\nBitOffs : 32\nBitSize : 16\nComment : Cycle counter\nBaseTypeName : INT\n"
                     "Flags : 0\nName : MAIN.nCounter\nJqmType : 11\nTypeNamespace : \nTypeSpec : 8\n"
                     "===================================\n"),
            std::string::npos)
      << out;
  // Members one level deeper, one tab in; a symbol without comment keeps the label.
  EXPECT_NE(out.find("\tMAIN.stData.a\n\tBitOffs : 128\n\tBitSize : 16\n\tComment : \n"), std::string::npos);
  // Only the first element of an array.
  EXPECT_NE(out.find("MAIN.aValues[1]\n"), std::string::npos);
  EXPECT_EQ(out.find("MAIN.aValues[2]"), std::string::npos);
  EXPECT_NE(out.find("Has Array Info (1, 3, 0)\nBounds 1, 3\n"), std::string::npos);
  EXPECT_NE(out.find("EnumInfo : 0Off\n"), std::string::npos);
  EXPECT_NE(out.find("EnumInfo : -7Negative\n"), std::string::npos);
  EXPECT_NE(out.find("xxxxxxxxxxxxx\nMethod:\nName : Start\nComment : Starts the motor\nRpcEnabled : 1\n"
                     " MethodParam: \nName : ReturnValue\n"),
            std::string::npos);
  EXPECT_NE(out.find("Direction 3\nIsAnysizeArray: 1\nIsArray: 1\nIsPtr: 1\nIsRef: 0\nRpcLengthIs : nLen\n"
                     "AnysizeArrayDims2\nHas Array Info (1, 4, 0)\nBounds 0, 4\nSymDecl : INT\n"),
            std::string::npos);
  // Pointers and references are left out.
  EXPECT_EQ(out.find("MAIN.pData"), std::string::npos);
  EXPECT_EQ(out.find("MAIN.rData"), std::string::npos);
  EXPECT_EQ(out.find("Inputs"), std::string::npos);  // data areas get no block of their own
}

TEST_F(JqmDump, CppModuleAndMissingFilesPrintNothing) {
  EXPECT_EQ(Run("cpp_module.jqm"), "");
  std::filesystem::remove(dir_ / "jqms/test.jqm");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Dump(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(JqmDump, InterfacesOfAModule) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_EQ(browser->ParseWqjFile(DataPath("drive.wqj").c_str(), DataPath("drive.jqm").c_str()), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  CJqmSymNameBuilder b;
  testing::internal::CaptureStdout();
  WriteSymbol(b, module.get());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Has Interface::\n\tINTERFACE.I_Drive\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tName : Enable\n"), std::string::npos);
  EXPECT_EQ(b.Depth(), 0u);
  testing::internal::CaptureStdout();
  _Indent(3);
  WriteArrayInfo(nullptr, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t\t");
}
