// Methods, parameters, property lists and array descriptions of the JQM
// reader, and the module instance's interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/descriptions/jqm_browser.h"
#include "server/descriptions/jqm_method.h"
#include "server/descriptions/jqm_symbol.h"
#include "test_support.h"

using namespace QvAtlCom;
using qvtest::Children;
using qvtest::DataPath;
using qvtest::Name;
using qvtest::Ref;

namespace {

// Wraps one element and has FromXml read its ArrayInfo children, or those called element when a
// name is given. The result comes back even when FromXml fails, so a caller can look at the state
// left behind. doc dies on return, so everything read from the info afterwards must have been
// copied out of the tree.
Ref<CJqmArrayInfo> ArrayFrom(const char* xml, HRESULT expected, const char* element = nullptr) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml)) << xml;
  Ref<CJqmArrayInfo> info(new CJqmArrayInfo());
  // Each object built with new in this file gets an explicit AddRef after its Ref is made, whereas
  // the results of NewJqmBrowser and GetFirstModule are wrapped without one.
  info->AddRef();
  EXPECT_EQ(info->FromXml(doc.first_child(), element), expected) << xml;
  return info;
}

// The nodes are handles into doc, so the caller owns doc and must keep it alive while using the
// list. Another call with the same doc discards the old tree and with it all nodes returned
// earlier.
std::vector<pugi::xml_node> Elements(pugi::xml_document& doc, const char* xml) {
  doc.load_string(xml);
  std::vector<pugi::xml_node> list;
  for (pugi::xml_node n = doc.first_child().first_child(); n; n = n.next_sibling()) list.push_back(n);
  return list;
}

// Returning a std::string copies the text before the local buffer goes away; a failed call shows
// up as "<error>" in the comparison.
std::string TypeNameOf(IJqmMethodPara* p) {
  char buffer[64] = {};
  size_t len = sizeof buffer;
  return p->GetTypeName(buffer, len) == S_OK ? buffer : "<error>";
}

}  // namespace

// ---- array descriptions ----

TEST(JqmArrayInfo, ReadingDimensions) {
  // Two dimensions without Level attributes: bounds 1 and -3, with 2 and 4 elements. PointerTo
  // stands on the second one only, which is enough to make the whole array a pointer array.
  Ref<CJqmArrayInfo> two = ArrayFrom(
      "<S><ArrayInfo><LBound>1</LBound><Elements>2</Elements></ArrayInfo>"
      "<ArrayInfo PointerTo=\"2\"><LBound>-3</LBound><Elements>4</Elements></ArrayInfo></S>",
      S_OK);
  ARRAYBOUNDS b{};
  EXPECT_EQ(two->GetDims(), 2);
  EXPECT_EQ(two->GetBounds(0, b), S_OK);
  EXPECT_EQ(b.lBound, 1);
  EXPECT_EQ(b.elements, 2);
  EXPECT_EQ(two->GetBounds(1, b), S_OK);
  EXPECT_EQ(b.lBound, -3);
  // Valid dimension indexes are 0 and 1; a failed call leaves the caller's bounds alone.
  EXPECT_EQ(two->GetBounds(2, b), E_FAIL);
  EXPECT_EQ(b.lBound, -3);  // unchanged
  // The product of the element counts, 2 x 4; lower bounds play no part.
  EXPECT_EQ(two->GetTotalElemCount(), 8);
  EXPECT_FALSE(two->IsExplicitLevelled());
  EXPECT_TRUE(two->IsPtrArray());
  EXPECT_FALSE(two->IsRefArray());

  // The dimension with Level 1 comes first in the document, yet GetBounds(0) must deliver the 3
  // elements of Level 0: explicit levels decide the order, not the position in the file.
  Ref<CJqmArrayInfo> levelled = ArrayFrom(
      "<S><ArrayInfo Level=\"1\" ReferenceTo=\"true\"><LBound>1</LBound><Elements>2</Elements></ArrayInfo>"
      "<ArrayInfo Level=\"0\"><LBound>0</LBound><Elements>3</Elements></ArrayInfo></S>",
      S_OK);
  EXPECT_TRUE(levelled->IsExplicitLevelled());
  EXPECT_TRUE(levelled->IsRefArray());
  EXPECT_EQ(levelled->GetBounds(0, b), S_OK);
  EXPECT_EQ(b.elements, 3);

  // A dimension of zero elements is accepted and makes the product 0.
  EXPECT_EQ(
      ArrayFrom("<S><ArrayInfo><LBound>1</LBound><Elements>0</Elements></ArrayInfo></S>", S_OK)->GetTotalElemCount(),
      0);
  // Without any ArrayInfo the read fails with E_FAIL, and the count stays at 1, the value of an
  // empty product.
  EXPECT_EQ(ArrayFrom("<S/>", E_FAIL)->GetTotalElemCount(), 1);
  EXPECT_FALSE(
      ArrayFrom("<S><ArrayInfo ReferenceTo=\"True\"><LBound>1</LBound><Elements>2</Elements></ArrayInfo></S>", S_OK)
          ->IsRefArray());  // exact "true" or "1" only
  ArrayFrom("<S><ReturnArrayInfo><LBound>0</LBound><Elements>2</Elements></ReturnArrayInfo></S>", S_OK,
            "ReturnArrayInfo");
  // An ArrayInfo that is present but lacks LBound or Elements gives E_UNEXPECTED, which keeps it
  // distinct from the E_FAIL for having none.
  ArrayFrom("<S><ArrayInfo/></S>", E_UNEXPECTED);
  ArrayFrom("<S><ArrayInfo><LBound>0</LBound></ArrayInfo></S>", E_UNEXPECTED);
  ArrayFrom("<S><ArrayInfo><Elements>2</Elements></ArrayInfo></S>", E_UNEXPECTED);
  // Descriptions no PLC array can have.
  ArrayFrom("<S><ArrayInfo><LBound>0</LBound><Elements>-1</Elements></ArrayInfo></S>", E_UNEXPECTED);
  // Two dimensions of 2147483647 elements multiply to just under 2^62 and would still fit 64 bits;
  // the third takes the product to about 2^93.
  std::string overflow = "<S>";
  for (int i = 0; i < 3; ++i) overflow += "<ArrayInfo><LBound>0</LBound><Elements>2147483647</Elements></ArrayInfo>";
  ArrayFrom((overflow + "</S>").c_str(), E_UNEXPECTED);
  std::string many = "<S>";
  // The loop runs one past the limit. Each dimension has a single element, so the product stays 1
  // and only the number of dimensions can cause the refusal.
  for (size_t i = 0; i <= CJqmArrayInfo::kMaxDimensions; ++i)
    many += "<ArrayInfo><LBound>0</LBound><Elements>1</Elements></ArrayInfo>";
  ArrayFrom((many + "</S>").c_str(), E_UNEXPECTED);
}

TEST(JqmArrayInfo, PositionsAndIndexTexts) {
  Ref<CJqmArrayInfo> info = ArrayFrom(
      "<S><ArrayInfo><LBound>1</LBound><Elements>2</Elements></ArrayInfo>"
      "<ArrayInfo><LBound>-1</LBound><Elements>3</Elements></ArrayInfo></S>",
      S_OK);
  // CalcDimSize multiplies the element counts from dimension 0 up to and including the given one:
  // 2 for dimension 0, 2 x 3 = 6 for dimension 1. An index outside the dimensions gives -1.
  EXPECT_EQ(CalcDimSize(1, info.get()), 6);
  EXPECT_EQ(CalcDimSize(0, info.get()), 2);
  EXPECT_EQ(CalcDimSize(2, info.get()), -1);
  EXPECT_EQ(CalcDimSize(-1, info.get()), -1);

  // Positions count from zero in each dimension; the printed index is the lower bound plus the
  // position, so {0, 0} prints as [1,-1].
  std::vector<int> pos{0, 0};
  std::vector<std::string> texts;
  char buffer[32];
  // The starting position is already an element, so it is printed before the first increment.
  do {
    ASSERT_EQ(BuildIndexString(pos, info.get(), buffer, sizeof buffer), S_OK);
    texts.push_back(buffer);
  } while (IncrementArrayPos(info.get(), pos) == S_OK);
  // The first dimension runs fastest: from {1, 0} it wraps to 0 and carries into the second,
  // giving {0, 1} and the text [1,0]. After the last element {1, 2} the increment wraps both to
  // zero and returns something other than S_OK, which ends the loop.
  EXPECT_EQ(texts, (std::vector<std::string>{"[1,-1]", "[2,-1]", "[1,0]", "[2,0]", "[1,1]", "[2,1]"}));
  EXPECT_EQ(pos, (std::vector<int>{0, 0}));
  EXPECT_EQ(IncrementArrayPos(nullptr, pos), E_POINTER);

  // Position 2 in a dimension of 2 elements has the right form but names no element, hence E_FAIL.
  // A wrong number of positions or an unusable buffer is E_INVALIDARG instead.
  std::vector<int> past{2, 0};
  EXPECT_EQ(BuildIndexString(past, info.get(), buffer, sizeof buffer), E_FAIL);
  std::vector<int> wrong{0};
  EXPECT_EQ(BuildIndexString(wrong, info.get(), buffer, sizeof buffer), E_INVALIDARG);
  EXPECT_EQ(BuildIndexString(pos, info.get(), buffer, 2), E_INVALIDARG);
  EXPECT_EQ(BuildIndexString(pos, info.get(), nullptr, 10), E_INVALIDARG);

  Ref<CJqmArrayInfo> one = ArrayFrom("<S><ArrayInfo><LBound>5</LBound><Elements>1</Elements></ArrayInfo></S>", S_OK);
  std::vector<int> first{0};
  EXPECT_EQ(BuildIndexString(first, one.get(), buffer, 3), E_FAIL);  // no room for "]" and terminator
  // Four bytes are the exact need: three characters and the terminator.
  EXPECT_EQ(BuildIndexString(first, one.get(), buffer, 4), S_OK);
  EXPECT_STREQ(buffer, "[5]");

  // With explicit levels each dimension gets its own brackets; without them the indexes share one
  // pair, separated by commas.
  Ref<CJqmArrayInfo> levelled = ArrayFrom(
      "<S><ArrayInfo Level=\"0\"><LBound>1</LBound><Elements>1</Elements></ArrayInfo>"
      "<ArrayInfo Level=\"1\"><LBound>2</LBound><Elements>1</Elements></ArrayInfo></S>",
      S_OK);
  std::vector<int> origin{0, 0};
  EXPECT_EQ(BuildIndexString(origin, levelled.get(), buffer, sizeof buffer), S_OK);
  EXPECT_STREQ(buffer, "[1][2]");

  Ref<CJqmArrayInfo> edge =
      ArrayFrom("<S><ArrayInfo><LBound>2147483647</LBound><Elements>2</Elements></ArrayInfo></S>", S_OK);
  // Position 1 above a lower bound of 2147483647 prints an index that no 32-bit int can hold.
  std::vector<int> second{1};
  EXPECT_EQ(BuildIndexString(second, edge.get(), buffer, sizeof buffer), S_OK);
  EXPECT_STREQ(buffer, "[2147483648]");  // no overflow of the printed index

  // The count covers digits only: -5 gives 1, so a minus sign needs room of its own.
  const std::pair<int, int> digits[] = {{0, 1}, {-5, 1}, {9, 1}, {10, 2}, {123456789, 9}};
  for (auto [value, count] : digits) EXPECT_EQ(itoastrlen(value, 10), count) << value;
  EXPECT_EQ(itoastrlen(255, 16), 2);
}

// ---- property lists ----

TEST(JqmProperties, AddingAndReading) {
  pugi::xml_document doc;
  CJqmProperties list;
  EXPECT_EQ(list.AddProps(std::vector<pugi::xml_node>{}), E_INVALIDARG);
  // Unit occurs twice. The later entry overwrites value and description but keeps the first one's
  // place, so the count is 2 and index 0 reads "cm" and "unit".
  ASSERT_EQ(list.AddProps(Elements(doc,
                                   "<P><Property><Name>Unit</Name><Value>mm</Value><Desc>length</Desc></Property>"
                                   "<Property><Name>Max</Name><Value>10</Value></Property>"
                                   "<Property><Name>Unit</Name><Value>cm</Value><Desc>unit</Desc></Property></P>")),
            S_OK);
  EXPECT_EQ(list.Count(), 2u);
  std::string name, value, description;
  EXPECT_EQ(list.GetProperty(0, name, value), S_OK);
  EXPECT_EQ(name, "Unit");
  EXPECT_EQ(value, "cm");
  EXPECT_EQ(list.GetPropertyDescription(0, description), S_OK);
  EXPECT_EQ(description, "unit");
  // Max has no Desc. The call fails and also clears the output, which still held "unit" from the
  // call before.
  EXPECT_EQ(list.GetPropertyDescription(1, description), E_FAIL);
  EXPECT_EQ(description, "");
  // A negative index is a bad argument, while one past the end is merely not found.
  EXPECT_EQ(list.GetProperty(-1, name, value), E_INVALIDARG);
  EXPECT_EQ(list.GetProperty(2, name, value), E_FAIL);
  EXPECT_EQ(list.GetPropertyDescription(-1, description), E_INVALIDARG);
  EXPECT_EQ(list.GetProperty("Max", value), S_OK);
  EXPECT_EQ(value, "10");
  // Names are compared with case, and a miss empties value, which held "10".
  EXPECT_EQ(list.GetProperty("max", value), E_FAIL);
  EXPECT_EQ(value, "");
  ASSERT_NE(list.GetPropertyPtr("Max"), nullptr);
  EXPECT_EQ(list.GetPropertyPtr("Min"), nullptr);

  // A Property without name stops the addition; the ones before it stay.
  EXPECT_EQ(list.AddProps(Elements(doc,
                                   "<P><Property><Name>New</Name><Value>1</Value></Property>"
                                   "<Property><Value>2</Value></Property><Property><Name>Late</Name></Property></P>")),
            E_FAIL);
  EXPECT_EQ(list.GetProperty("New", value), S_OK);
  EXPECT_EQ(list.GetProperty("Late", value), E_FAIL);
  EXPECT_EQ(list.AddProps(Elements(doc, "<P><Property/></P>")), E_FAIL);
  // A null node is refused just like a Property without a name.
  EXPECT_EQ(list.AddProps(std::vector<pugi::xml_node>{pugi::xml_node()}), E_FAIL);
}

TEST(JqmProperties, MergingAndAssigning) {
  pugi::xml_document doc;
  Ref<CJqmProperties> a(new CJqmProperties());
  a->AddRef();
  Ref<CJqmProperties> b(new CJqmProperties());
  b->AddRef();
  a->AddProps(Elements(doc,
                       "<P><Property><Name>X</Name><Value>1</Value></Property>"
                       "<Property><Name>Y</Name><Value>2</Value></Property></P>"));
  // Loading b's text into the shared doc destroys the nodes a was filled from, so a must hold its
  // own copies by now.
  b->AddProps(Elements(doc,
                       "<P><Property><Name>Y</Name><Value>20</Value><Desc>d</Desc></Property>"
                       "<Property><Name>Z</Name><Value>30</Value></Property></P>"));
  *a.get() += b.get();
  std::string value;
  // X and Y merged with Y and Z leave three names; for the shared Y the incoming value 20 replaces
  // 2.
  EXPECT_EQ(a->Count(), 3u);
  a->GetProperty("Y", value);
  EXPECT_EQ(value, "20");
  EXPECT_EQ(a->AddProps(static_cast<IJqmProperties*>(nullptr)), E_POINTER);
  EXPECT_EQ(a->AddProps(a.get()), S_OK);  // with itself: nothing changes
  EXPECT_EQ(a->Count(), 3u);
  *b.get() = a.get();
  // b held only Y and Z before; X reaches it from a.
  EXPECT_EQ(b->Count(), 3u);
  EXPECT_EQ(b->GetProperty("X", value), S_OK);
}

// ---- methods and parameters ----

class JqmMethods : public ::testing::Test {
 protected:
  // Loads the PLC description together with its base types and looks up the type behind
  // MAIN.fbMotor. The methods are read from that type, which is the first child of the symbol, not
  // from the symbol itself.
  void SetUp() override {
    browser_ = Ref<IJqmBrowser>(NewJqmBrowser());
    ASSERT_EQ(browser_->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
    module_ = Ref<IJqmSymbol>(browser_->GetFirstModule());
    Ref<IJqmSymbol> area;
    module_->EnumItem(EID_FIRST_CHILD, area.out(), 0);
    for (auto& s : Children(area.get()))
      if (Name(s.get()) == "MAIN.fbMotor") {
        ASSERT_EQ(s->EnumItem(EID_FIRST_CHILD, motor_.out(), 0), S_OK);
      }
    // Stops here if the symbol was not found; a fatal failure in SetUp keeps the test body from
    // running with an empty motor_.
    ASSERT_TRUE(motor_);
  }

  // A failed lookup is recorded but does not stop the test, so the Ref returned may be empty.
  Ref<IJqmMethod> Method(long index) {
    Ref<IJqmMethod> method;
    EXPECT_EQ(motor_->GetMethod(method.out(), index), S_OK);
    return method;
  }

  // Members are destroyed in reverse order, so motor_ and module_ let go of their symbols before
  // browser_ goes.
  Ref<IJqmBrowser> browser_;
  Ref<IJqmSymbol> module_;
  Ref<IJqmSymbol> motor_;
};

TEST_F(JqmMethods, MethodDescription) {
  Ref<IJqmMethod> start = Method(0);
  EXPECT_EQ(Name(start.get()), "Start");
  EXPECT_TRUE(start->IsRpcEnabled());
  char buffer[64];
  // len carries the buffer size in and the needed size out, terminator included: "Start" needs 6,
  // so 5 is refused and len becomes 6.
  size_t len = 5;
  EXPECT_EQ(start->GetName(buffer, len), E_INVALIDARG);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(start->GetName(nullptr, len), E_FAIL);
  len = sizeof buffer;
  EXPECT_EQ(start->GetComment(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "Starts the motor");
  // 16 characters plus the terminator; the same number is reported when the buffer is too small.
  EXPECT_EQ(len, 17u);
  len = 3;
  EXPECT_EQ(start->GetComment(buffer, len), E_INVALIDARG);
  EXPECT_EQ(len, 17u);
  Ref<IJqmProperties> properties;
  EXPECT_EQ(start->GetProperties(properties.out()), S_OK);
  EXPECT_EQ(start->GetProperties(nullptr), E_FAIL);

  Ref<IJqmMethod> hidden = Method(1);
  EXPECT_FALSE(hidden->IsRpcEnabled());
  len = sizeof buffer;
  EXPECT_EQ(hidden->GetComment(buffer, len), E_FAIL);
  Ref<IJqmMethodPara> none;
  // A method without a return value fails the call and leaves the output empty.
  EXPECT_EQ(hidden->GetRetVal(none.out()), E_FAIL);
  EXPECT_FALSE(none);
  EXPECT_TRUE(Method(2)->IsRpcEnabled());  // RpcEnable="0" is still an RpcEnable
}

TEST_F(JqmMethods, Parameters) {
  Ref<IJqmMethod> start = Method(0);
  std::vector<Ref<IJqmMethodPara>> params;
  Ref<IJqmMethodPara> p;
  // Moving p into the list leaves it empty for the next call. The loop ends at the first index
  // that fails, so the size check below also guards the fixed indexes used after it.
  for (long i = 0; start->GetParam(i, p.out()) == S_OK; ++i) params.emplace_back(std::move(p));
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(start->GetParam(-1, p.out()), E_FAIL);
  EXPECT_EQ(start->GetParam(0, nullptr), E_POINTER);

  IJqmMethodPara* setpoint = params[0].get();
  EXPECT_EQ(Name(setpoint), "fSetpoint");
  EXPECT_EQ(TypeNameOf(setpoint), "REAL");
  EXPECT_EQ(setpoint->GetDirection(), 1);
  EXPECT_EQ(setpoint->GetBitSize(), 32);
  EXPECT_FALSE(setpoint->IsArray());
  EXPECT_FALSE(setpoint->IsPtr());
  EXPECT_FALSE(setpoint->IsAnysizeArray());
  Ref<IJqmArrayInfo> info;
  // S_FALSE counts as success under the SUCCEEDED macro, so a caller has to compare with S_OK or
  // test the pointer before using the array info.
  EXPECT_EQ(setpoint->GetArrayInfo(info.out()), S_FALSE);
  EXPECT_FALSE(info);
  size_t len = 0;
  EXPECT_EQ(setpoint->GetComment(nullptr, len), E_INVALIDARG);  // asks for the size
  EXPECT_EQ(len, 15u);
  char buffer[64];
  len = sizeof buffer;
  EXPECT_EQ(setpoint->GetComment(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "Speed setpoint");
  len = sizeof buffer;
  EXPECT_EQ(setpoint->RpcLengthIs(buffer, len), E_FAIL);
  Ref<IJqmSymbol> declaration;
  ASSERT_EQ(setpoint->GetSymbolDeclaration(declaration.out()), S_OK);
  EXPECT_EQ(qvtest::TypeName(declaration.get()), "REAL");
  EXPECT_EQ(declaration->GetTypeSpec(), TYPESPEC_BASETYPE);

  // This is the second parameter, not the char array buffer that receives the texts below.
  IJqmMethodPara* buffer_ = params[1].get();
  EXPECT_EQ(buffer_->GetDirection(), 3);
  EXPECT_TRUE(buffer_->IsPtr());
  EXPECT_TRUE(buffer_->IsArray());
  EXPECT_EQ(buffer_->GetBitSize(), 64);  // 4 x INT
  EXPECT_TRUE(buffer_->IsAnysizeArray());
  EXPECT_EQ(buffer_->GetAnysizeArrayDims(), 2);
  // The refused call sets len to 5, four characters and the terminator, so the next call succeeds
  // with len passed on as it is.
  len = 3;
  EXPECT_EQ(buffer_->RpcLengthIs(buffer, len), E_INVALIDARG);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(buffer_->RpcLengthIs(buffer, len), S_OK);
  EXPECT_STREQ(buffer, "nLen");
  len = 0;
  // No comment at all is E_FAIL with len left at 0, which a caller can tell from the E_INVALIDARG
  // of a buffer that is too small.
  EXPECT_EQ(buffer_->GetComment(buffer, len), E_FAIL);
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(params[2]->GetDirection(), 0);  // "IN" is not "in"
  EXPECT_EQ(params[3]->GetDirection(), 2);
  // Ten characters and a terminator make 11 bytes, 88 bits.
  EXPECT_EQ(params[3]->GetBitSize(), 88);  // STRING(10)
}

TEST_F(JqmMethods, ReturnValue) {
  Ref<IJqmMethodPara> result;
  // A return value is handed out as a method parameter too, so name, type, direction and size are
  // read with the same calls.
  ASSERT_EQ(Method(0)->GetRetVal(result.out()), S_OK);
  EXPECT_EQ(Name(result.get()), "ReturnValue");
  EXPECT_EQ(TypeNameOf(result.get()), "DINT");
  EXPECT_EQ(result->GetDirection(), 2);
  EXPECT_TRUE(result->IsArray());
  // Two DINT elements of 32 bits: the size covers the whole array.
  EXPECT_EQ(result->GetBitSize(), 64);
  char buffer[16];
  size_t len = sizeof buffer;
  EXPECT_EQ(result->GetComment(buffer, len), E_FAIL);
  Ref<IJqmSymbol> declaration;
  ASSERT_EQ(result->GetSymbolDeclaration(declaration.out()), S_OK);
  EXPECT_EQ(declaration->GetTypeSpec(), TYPESPEC_BASETYPE);  // a return type naming a base type

  Ref<IJqmMethodPara> reset;
  ASSERT_EQ(Method(2)->GetRetVal(reset.out()), S_OK);
  EXPECT_EQ(TypeNameOf(reset.get()), "BOOL");
  EXPECT_EQ(reset->GetDirection(), 0);
  EXPECT_FALSE(reset->IsArray());
  // A BOOL takes a full byte.
  EXPECT_EQ(reset->GetBitSize(), 8);
}

TEST(JqmMethodPara, UnknownParameterTypeFailsTheParameter) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  ASSERT_EQ(browser->ParseJqmFile(DataPath("plc.jqm").c_str(), DataPath("base_types.jqm").c_str()), S_OK);
  pugi::xml_document doc;
  doc.load_string(
      "<Method><Name>M</Name><Parameter><Name>a</Name><Type>T_Nowhere</Type></Parameter>"
      "<Parameter><Name>b</Name></Parameter><Parameter><Type>INT</Type></Parameter>"
      "<Parameter><Name>d</Name><Type>INT</Type></Parameter><ReturnType/></Method>");
  Ref<CJqmMethod> method(new CJqmMethod());
  method->AddRef();
  // Initialize succeeds although three of the four parameters are unusable; each one fails only
  // when it is asked for. They keep their indexes, so the good parameter d is still number 3. The
  // cast to CJqmBrowser is unchecked and relies on NewJqmBrowser creating that class.
  ASSERT_EQ(method->Initialize(doc.first_child(), static_cast<CJqmBrowser*>(browser.get())), S_OK);
  Ref<IJqmMethodPara> p;
  EXPECT_EQ(method->GetParam(0, p.out()), E_FAIL);  // unknown type
  EXPECT_EQ(method->GetParam(1, p.out()), E_FAIL);  // no type
  EXPECT_EQ(method->GetParam(2, p.out()), E_FAIL);  // no name
  EXPECT_EQ(method->GetParam(3, p.out()), S_OK);    // no properties: fine
  EXPECT_FALSE(p->IsAnysizeArray());
  EXPECT_EQ(method->GetRetVal(p.out()), E_FAIL);  // empty return type

  Ref<CJqmMethod> unnamed(new CJqmMethod());
  unnamed->AddRef();
  // Loading discards the tree that method was initialized from, so method is not queried after
  // this point. The Name element here exists and has an attribute, but its text is empty, which is
  // not enough for a method.
  doc.load_string("<Method><Name RpcEnable=\"1\"/></Method>");
  EXPECT_EQ(unnamed->Initialize(doc.first_child(), static_cast<CJqmBrowser*>(browser.get())), E_FAIL);
  EXPECT_EQ(unnamed->Initialize(pugi::xml_node(), static_cast<CJqmBrowser*>(browser.get())), E_FAIL);
}

// ---- module instances: interfaces and properties ----

TEST(JqmModuleInstance, InterfacesAndProperties) {
  Ref<IJqmBrowser> browser(NewJqmBrowser());
  // Reads an instance file together with the class file it builds on; the module queried below
  // combines the two.
  ASSERT_EQ(browser->ParseWqjFile(DataPath("drive.wqj").c_str(), DataPath("drive.jqm").c_str()), S_OK);
  Ref<IJqmSymbol> module(browser->GetFirstModule());
  EXPECT_EQ(module->GetType(), JQM_DEFTYPE_CPP_MODULE);

  Ref<IJqmProperties> properties;
  ASSERT_EQ(module->GetProperties(properties.out()), S_OK);
  std::string value, description;
  properties->GetProperty("Axis", value);
  EXPECT_EQ(value, "Y");
  EXPECT_EQ(properties->GetPropertyDescription(0, description), S_OK);
  EXPECT_EQ(description, "second wins");

  // Follows an interface from the module down to a parameter: the interface arrives as a symbol of
  // its type, and its methods are read as those of a function block are.
  Ref<IJqmSymbol> drive;
  ASSERT_EQ(module->GetInterface(0, drive.out()), S_OK);
  EXPECT_EQ(qvtest::TypeName(drive.get()), "I_Drive");
  Ref<IJqmMethod> enable;
  ASSERT_EQ(drive->GetMethod(enable.out(), 0), S_OK);
  EXPECT_EQ(Name(enable.get()), "Enable");
  Ref<IJqmMethodPara> on;
  ASSERT_EQ(enable->GetParam(0, on.out()), S_OK);
  EXPECT_EQ(on->GetBitSize(), 8);
  Ref<IJqmSymbol> none;
  EXPECT_EQ(module->GetInterface(1, none.out()), E_FAIL);  // declared nowhere
  EXPECT_EQ(module->GetInterface(2, none.out()), E_FAIL);  // no Type
  // Past the end gives the same E_FAIL as an entry that cannot be resolved, so the code alone does
  // not tell a caller that the list is finished.
  EXPECT_EQ(module->GetInterface(3, none.out()), E_FAIL);
  EXPECT_EQ(module->GetInterface(-1, none.out()), E_FAIL);
  EXPECT_EQ(module->GetInterface(0, nullptr), E_POINTER);

  // The instance's declarations replace the class file's.
  Ref<IJqmSymbol> area;
  ASSERT_EQ(module->EnumItem(EID_FIRST_CHILD, area.out(), 0), S_OK);
  auto symbols = Children(area.get());
  ASSERT_EQ(symbols.size(), 2u);
  Ref<IJqmSymbol> setup;
  // The first child of a symbol with a structured type is the type itself; its members are one
  // level further down.
  ASSERT_EQ(symbols[0]->EnumItem(EID_FIRST_CHILD, setup.out(), 0), S_OK);
  std::vector<std::string> members;
  for (auto& m : Children(setup.get())) members.push_back(Name(m.get()));
  EXPECT_EQ(members, (std::vector<std::string>{"nInstanceField", "nMore"}));
  Ref<IJqmSymbol> extra;
  ASSERT_EQ(symbols[1]->EnumItem(EID_FIRST_CHILD, extra.out(), 0), S_OK);
  EXPECT_EQ(Children(extra.get()).size(), 1u);
}
