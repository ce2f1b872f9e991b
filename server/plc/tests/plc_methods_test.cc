// Call contexts and method nodes of PLC methods from JQM descriptions and
// from symbol-upload methods, and the method map.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "opcua/server/methodarguments.h"
#include "server/testing/plc_method_fakes.h"
#include "plc_test_server.h"
#include "server/nodemanagers/kpw_symbol_methods.h"
#include "server/plc/plc_methods.h"

namespace {

using namespace plc_test;

constexpr long kEFail = static_cast<long>(static_cast<int32_t>(0x80004005u));
constexpr long kEInvalidArg = static_cast<long>(static_cast<int32_t>(0x80070057u));
constexpr long kEPointer = static_cast<long>(static_cast<int32_t>(0x80004003u));

// A built method: its node (released at the end) and context.
struct Built {
  long result = 0;
  UaMethodGeneric* node = nullptr;
  MethContext* context = nullptr;
  ~Built() {
    if (node) node->releaseReference();
    if (context) context->Release();
  }
};

void Build(FakeMethod* method, const std::string& path, Built& out, unsigned caseMode = 0) {
  PlcTestServer& server = PlcTestServer::Get();
  out.result = ParseJqmMethod(method, path, server.typeManager(), server.device(), server.serverManager(), &out.node,
                              &out.context, caseMode);
}

// The arguments of the method's InputArguments or OutputArguments property.
UaArguments Arguments(const UaNodeId& methodId, const char* which) {
  PlcTestServer& server = PlcTestServer::Get();
  UaArguments arguments;
  UaNode* node =
      server.device()->findNode(UaNodeId(UaString("%1.%2").arg(methodId.toString()).arg(UaString(which)), server.ns()));
  if (auto* variable = dynamic_cast<UaVariable*>(node)) arguments.setArguments(variable->value(nullptr).variant());
  return arguments;
}

std::string ArgName(const UaArguments& arguments, OpcUa_UInt32 i) { return UaString(&arguments[i].Name).toUtf8(); }

TEST(PlcMethods, NameCaseSymbolNameDescriptionAndArguments) {
  FakeMethod::Ptr method = Method("SetSpeed", "BOOL", {Param("rSpeed", "LREAL", 1, 64)});
  method->comment = "Sets the speed";
  method->params[0]->comment = "New speed";
  Built built;
  Build(method.get(), "MAIN.fbDrive", built, 2);
  ASSERT_EQ(built.result, 0);
  ASSERT_TRUE(built.node && built.context);
  EXPECT_EQ(built.context->RefCount(), 1);
  EXPECT_EQ(built.context->name, "setspeed");
  EXPECT_EQ(built.context->symbolName, "MAIN.fbDrive#setspeed");
  EXPECT_EQ(built.node->nodeId(), UaNodeId(UaString("MAIN.fbDrive#setspeed"), PlcTestServer::Get().ns()));
  EXPECT_EQ(UaString(built.node->browseName().name()), UaString("setspeed"));
  EXPECT_EQ(UaString(built.node->description(nullptr).text()), UaString("Sets the speed"));
  EXPECT_EQ(built.context->inputArgumentCount, 1u);
  EXPECT_EQ(built.context->outputArgumentCount, 1u);

  const TMethPara& speed = *built.context->inputs[0];
  EXPECT_EQ(speed.encodingSpec.baseType, KPWUA_REAL64);
  EXPECT_EQ(speed.encodingSpec.byteSize, 8u);
  EXPECT_EQ(speed.argumentDataType, UaNodeId(OpcUaId_Double, 0));
  EXPECT_EQ(speed.valueDataType, UaNodeId(OpcUaId_Double, 0));
  EXPECT_EQ(speed.argumentIndex, 0);
  const TMethPara& ret = *built.context->outputs[0];
  EXPECT_EQ(ret.name, "ReturnValue");
  EXPECT_EQ(ret.encodingSpec.baseType, KPWUA_BIT);

  UaArguments inputs = Arguments(built.node->nodeId(), "InputArguments");
  ASSERT_EQ(inputs.length(), 1u);
  EXPECT_EQ(ArgName(inputs, 0), "rSpeed");
  EXPECT_EQ(UaString(&inputs[0].Description.Text), UaString("New speed"));
  EXPECT_EQ(UaNodeId(inputs[0].DataType), UaNodeId(OpcUaId_Double, 0));
  UaArguments outputs = Arguments(built.node->nodeId(), "OutputArguments");
  ASSERT_EQ(outputs.length(), 1u);
  EXPECT_EQ(ArgName(outputs, 0), "ReturnValue");
}

TEST(PlcMethods, LengthParametersAreHidden) {
  // nCount (in) counts pData (in pointer); nOutCount (out) counts pOut (out pointer).
  FakeMethodPara::Ptr data = Param("pData", "DINT", 1);
  data->pointer = true;
  data->lengthIs = "nCount";
  FakeMethodPara::Ptr out = Param("pOut", "INT", 2, 16);
  out->pointer = true;
  out->lengthIs = "nOutCount";
  FakeMethod::Ptr method =
      Method("Copy", "",
             {Param("nCount", "UDINT", 1), data, Param("nOutCount", "UDINT", 2), out, Param("nMode", "INT", 1, 16)});
  Built built;
  Build(method.get(), "MAIN.fb", built);
  ASSERT_EQ(built.result, 0);
  MethContext& c = *built.context;
  ASSERT_EQ(c.inputs.size(), 3u);
  EXPECT_EQ(c.inputArgumentCount, 2u);
  EXPECT_EQ(c.inputs[0]->lengthOfName, "pData");
  EXPECT_EQ(c.inputs[1]->lengthExpression, "nCount");
  EXPECT_EQ(c.inputs[1]->encodingSpec.valueRank, 1);
  EXPECT_EQ(c.inputs[0]->argumentIndex, 0);  // the index of its pointer parameter
  EXPECT_EQ(c.inputs[1]->argumentIndex, 0);
  EXPECT_EQ(c.inputs[2]->argumentIndex, 1);
  ASSERT_EQ(c.outputs.size(), 2u);
  EXPECT_EQ(c.outputArgumentCount, 1u);
  EXPECT_EQ(c.outputs[0]->lengthOfName, "pOut");
  EXPECT_EQ(c.outputs[0]->argumentIndex, 0);
  EXPECT_EQ(c.outputs[1]->argumentIndex, 0);

  UaArguments inputs = Arguments(built.node->nodeId(), "InputArguments");
  ASSERT_EQ(inputs.length(), 2u);
  EXPECT_EQ(ArgName(inputs, 0), "pData");
  EXPECT_EQ(inputs[0].ValueRank, 1);
  EXPECT_EQ(ArgName(inputs, 1), "nMode");

  // A length expression naming no parameter hides nothing.
  FakeMethodPara::Ptr lonely = Param("pLonely", "DINT", 1);
  lonely->pointer = true;
  lonely->lengthIs = "nNowhere";
  FakeMethod::Ptr other = Method("Lonely", "", {Param("nCount", "UDINT", 1), lonely});
  Built second;
  Build(other.get(), "MAIN.fb", second);
  EXPECT_EQ(second.context->inputArgumentCount, 2u);
  EXPECT_TRUE(second.context->inputs[0]->lengthOfName.empty());
}

TEST(PlcMethods, DynamicArraysGetDimensionsArguments) {
  FakeMethodPara::Ptr values = Param("aValues", "REAL", 2);
  values->anysize = true;
  values->anysizeDims = 2;
  FakeMethodPara::Ptr buffer = Param("aBuffer", "INT", 3, 16);
  buffer->anysize = true;
  FakeMethod::Ptr method = Method("Fill", "DINT", {values, buffer});
  Built built;
  Build(method.get(), "MAIN.fb", built);
  ASSERT_EQ(built.result, 0);
  MethContext& c = *built.context;
  // Inputs: the synthesized dimensions of aValues, then aBuffer; outputs:
  // return value, aValues, aBuffer.
  ASSERT_EQ(c.inputs.size(), 2u);
  ASSERT_EQ(c.outputs.size(), 3u);
  EXPECT_EQ(c.inputArgumentCount, 2u);
  EXPECT_EQ(c.outputArgumentCount, 3u);
  const TMethPara& dims = *c.inputs[0];
  EXPECT_EQ(dims.name, "aValues - dimensions");
  EXPECT_TRUE(dims.isDimensionsArgument);
  EXPECT_EQ(dims.argumentDataType, UaNodeId(OpcUaId_UInt32, 0));
  EXPECT_EQ(dims.encodingSpec.valueRank, 1);
  EXPECT_EQ(dims.encodingSpec.arrayDimensions.length(), 2u);
  EXPECT_EQ(dims.comment, "Used to declare the dimensions of dynamic aray output argument.");
  EXPECT_EQ(c.outputs[1]->link, c.inputs[0]);
  EXPECT_EQ(c.outputs[1]->linkIndex, 0);
  EXPECT_EQ(c.outputs[1]->encodingSpec.valueRank, 0);
  EXPECT_EQ(c.outputs[1]->dynamicDimensions.length(), 2u);
  // The in-out dynamic array: one input, one output linked to the input copy.
  EXPECT_EQ(c.outputs[2]->link, c.inputs[1]);
  EXPECT_EQ(c.outputs[2]->linkIndex, 1);
  EXPECT_EQ(c.inputs[1]->encodingSpec.valueRank, 1);

  UaArguments inputs = Arguments(built.node->nodeId(), "InputArguments");
  ASSERT_EQ(inputs.length(), 2u);
  EXPECT_EQ(ArgName(inputs, 0), "aValues - dimensions");
  EXPECT_EQ(UaNodeId(inputs[0].DataType), UaNodeId(OpcUaId_UInt32, 0));
}

TEST(PlcMethods, ReturnValuesArraysAndEmptyMethods) {
  // A return value with direction 0 is no output; no parameters: empty
  // argument lists.
  FakeMethod::Ptr method = Method("Ping", "BOOL", {});
  method->returnValue->direction = 0;
  Built built;
  Build(method.get(), "MAIN.fb", built);
  ASSERT_EQ(built.result, 0);
  EXPECT_TRUE(built.context->outputs.empty());
  EXPECT_EQ(Arguments(built.node->nodeId(), "InputArguments").length(), 0u);
  EXPECT_EQ(Arguments(built.node->nodeId(), "OutputArguments").length(), 0u);
  EXPECT_TRUE(UaString(built.node->description(nullptr).text()).isEmpty());

  // A fixed array parameter: dimensions from the array information.
  FakeMethodPara::Ptr matrix = Param("aMatrix", "INT", 1, 16 * 6);
  matrix->bounds = {{1, 2}, {0, 3}};
  FakeMethod::Ptr withArray = Method("Matrix", "", {matrix});
  Built second;
  Build(withArray.get(), "MAIN.fb", second);
  const KpwEncodingSpec& spec = second.context->inputs[0]->encodingSpec;
  EXPECT_EQ(spec.valueRank, 2);
  ASSERT_EQ(spec.arrayDimensions.length(), 2u);
  EXPECT_EQ(spec.arrayDimensions[0], 2u);
  EXPECT_EQ(spec.arrayDimensions[1], 3u);
  EXPECT_EQ(spec.byteSize, 12u);
}

TEST(PlcMethods, EnumerationAndStructureParameters) {
  PlcTestServer& server = PlcTestServer::Get();
  FakeSymbol::Ptr mode = NewSymbol("eMode", "E_DriveMode");
  mode->isEnum = true;
  mode->typeSpec = TYPESPEC_ENUM;
  mode->baseTypeName = "INT";
  mode->enumValues = {{0, "Off", false}, {1, "On", false}};
  FakeMethodPara::Ptr modeParam = Param("eMode", "E_DriveMode", 1, 16);
  modeParam->declaration = mode;

  FakeSymbol::Ptr cfg = NewSymbol("stCfg", "ST_MethCfg");
  cfg->bitSize = 64;
  cfg->children = {BaseMember("a", "INT", 0, 16), BaseMember("b", "DINT", 32, 32)};
  // Reached through an alias.
  FakeSymbol::Ptr alias = NewSymbol("stCfg", "T_MethCfg");
  alias->typeSpec = TYPESPEC_ALIAS;
  alias->children = {cfg};
  FakeMethodPara::Ptr cfgParam = Param("stCfg", "T_MethCfg", 1, 64);
  cfgParam->declaration = alias;

  FakeMethod::Ptr method = Method("Configure", "", {modeParam, cfgParam});
  Built built;
  Build(method.get(), "MAIN.fb", built);
  ASSERT_EQ(built.result, 0);
  const TMethPara& e = *built.context->inputs[0];
  EXPECT_EQ(e.encodingSpec.baseType, KPWUA_INT16);
  EXPECT_EQ(e.encodingSpec.readValueType, OpcUaType_Int32);
  EXPECT_FALSE(e.encodingSpec.dataTypeId.isNull());
  EXPECT_EQ(e.argumentDataType, e.encodingSpec.dataTypeId);
  EXPECT_TRUE(server.device()->enumDefinition(e.encodingSpec.dataTypeId).childrenCount() == 2);

  const TMethPara& s = *built.context->inputs[1];
  EXPECT_TRUE(s.encodingSpec.isStructure);
  EXPECT_EQ(s.encodingSpec.baseType, KPWUA_BIGTYPE);
  EXPECT_EQ(s.valueDataType, s.encodingSpec.dataTypeId);
  EXPECT_FALSE(server.device()->structureDefinition(s.encodingSpec.dataTypeId).isNull());
}

TEST(PlcMethods, RefusedMethods) {
  PlcTestServer& server = PlcTestServer::Get();
  FakeMethodPara::Ptr inOutPointer = Param("pBuffer", "BYTE", 3, 8);
  inOutPointer->pointer = true;
  FakeMethod::Ptr method = Method("Swap", "", {Param("nCount", "UDINT", 1), inOutPointer});
  Built built;
  Build(method.get(), "MAIN.fb", built);
  EXPECT_EQ(built.result, kEFail);
  EXPECT_EQ(built.node, nullptr);
  EXPECT_EQ(built.context, nullptr);
  EXPECT_EQ(server.device()->findNode(UaNodeId(UaString("MAIN.fb#Swap.InputArguments"), server.ns())), nullptr);

  UaMethodGeneric* node = nullptr;
  MethContext* context = nullptr;
  EXPECT_EQ(
      ParseJqmMethod(nullptr, "x", server.typeManager(), server.device(), server.serverManager(), &node, &context, 0),
      kEInvalidArg);
  EXPECT_EQ(ParseJqmMethod(method.get(), "x", nullptr, server.device(), server.serverManager(), &node, &context, 0),
            kEInvalidArg);
  EXPECT_EQ(UaMethodFromKyrmontMethodContext(server.device(), nullptr, &node), kEPointer);
}

TEST(PlcMethods, MethodMapHoldsOneReferencePerContext) {
  auto* context = new MethContext;
  context->AddRef();
  {
    CKyUaPlcMethMap map;
    const UaNodeId id(UaString("MAIN.fb#M"), 2);
    EXPECT_EQ(map.Add(id, context), 0);
    EXPECT_EQ(map.Add(id, context), kEFail);
    EXPECT_EQ(context->RefCount(), 2);
    MethContext* found = map.FindMethod(id);
    ASSERT_EQ(found, context);
    EXPECT_EQ(context->RefCount(), 3);
    found->Release();
    EXPECT_EQ(map.FindMethod(UaNodeId(UaString("other"), 2)), nullptr);
  }
  EXPECT_EQ(context->RefCount(), 1);
  context->Release();
}

// An upload block with one data-type entry: name, type and comment, then
// the array information.
std::vector<uint8_t> DatatypeEntry(const std::string& name, uint32_t size, std::vector<KpwDatatypeArrayInfo> dims) {
  std::vector<uint8_t> block(sizeof(KpwDatatypeEntry) + name.size() + 3 + dims.size() * sizeof(KpwDatatypeArrayInfo));
  KpwDatatypeEntry header{};
  header.entryLength = static_cast<uint32_t>(block.size());
  header.size = size;
  header.nameLength = static_cast<uint16_t>(name.size());
  header.arrayDim = static_cast<uint16_t>(dims.size());
  std::memcpy(block.data(), &header, sizeof(header));
  std::memcpy(block.data() + sizeof(header), name.c_str(), name.size() + 1);
  if (!dims.empty())
    std::memcpy(block.data() + sizeof(header) + name.size() + 3, dims.data(),
                dims.size() * sizeof(KpwDatatypeArrayInfo));
  return block;
}

TEST(PlcMethods, SymbolUploadMethods) {
  PlcTestServer& server = PlcTestServer::Get();
  std::vector<uint8_t> dintType = DatatypeEntry("DINT", 4, {});
  std::vector<uint8_t> arrayType = DatatypeEntry("ARRAY [1..3] OF INT", 6, {{1, 3}});
  KpwMethodParaEntry pointerEntry{};
  pointerEntry.lengthIsPara = 1;
  KpwMethodParaEntry plainEntry{};

  CKpwSymbolMethod method;
  method.name = "Sum";
  method.comment = "Adds up";
  method.retVal.name = "RetVal";
  method.retVal.typeName = "DINT";
  method.retVal.direction = 2;
  method.retVal.pTypeEntry = reinterpret_cast<const KpwDatatypeEntry*>(dintType.data());
  CKpwSymbolMethodPara values;
  values.name = "pValues";
  values.typeName = "DINT";
  values.direction = 1;
  values.pEntry = &pointerEntry;
  values.pTypeEntry = reinterpret_cast<const KpwDatatypeEntry*>(dintType.data());
  CKpwSymbolMethodPara count;
  count.name = "nCount";
  count.typeName = "UDINT";  // no entry in the upload: size unknown
  count.direction = 1;
  count.pEntry = &plainEntry;
  CKpwSymbolMethodPara fixed;
  fixed.name = "aFixed";
  fixed.typeName = "ARRAY [1..3] OF INT";
  fixed.direction = 2;
  fixed.pEntry = &plainEntry;
  fixed.pTypeEntry = reinterpret_cast<const KpwDatatypeEntry*>(arrayType.data());
  method.parameters = {values, count, fixed};
  method.parameters.front().pLengthIsPara = &*std::next(method.parameters.begin());

  UaMethodGeneric* node = nullptr;
  MethContext* context = nullptr;
  ASSERT_EQ(ParseSymMethod(method, "MAIN.fb", nullptr, server.device(), server.serverManager(), &node, &context), 0);
  ASSERT_TRUE(node && context);
  EXPECT_EQ(context->symbolName, "MAIN.fb#Sum");
  EXPECT_EQ(context->comment, "Adds up");
  ASSERT_EQ(context->inputs.size(), 2u);
  EXPECT_EQ(context->inputArgumentCount, 2u);  // nCount comes after pValues: nothing to hide yet
  EXPECT_TRUE(context->inputs[0]->isPointer);
  EXPECT_EQ(context->inputs[0]->lengthExpression, "nCount");
  EXPECT_EQ(context->inputs[0]->encodingSpec.byteSize, 4u);
  EXPECT_EQ(context->inputs[1]->encodingSpec.byteSize, 0u);
  EXPECT_EQ(context->inputs[1]->encodingSpec.readValueType, OpcUaType_UInt32);
  ASSERT_EQ(context->outputs.size(), 2u);
  EXPECT_EQ(context->outputs[0]->name, "RetVal");
  const KpwEncodingSpec& spec = context->outputs[1]->encodingSpec;
  EXPECT_EQ(spec.baseType, KPWUA_INT16);
  EXPECT_EQ(spec.byteSize, 6u);
  EXPECT_EQ(spec.valueRank, 1);
  ASSERT_EQ(spec.arrayDimensions.length(), 1u);
  EXPECT_EQ(spec.arrayDimensions[0], 3u);
  node->releaseReference();
  context->Release();

  // A return value without a type name: refused.
  method.retVal.typeName.clear();
  EXPECT_EQ(ParseSymMethod(method, "MAIN.fb", nullptr, server.device(), server.serverManager(), &node, &context),
            kEFail);
  EXPECT_EQ(context, nullptr);

  // Copies keep their length links inside the copy.
  CKpwSymbolMethod copy = method;
  EXPECT_EQ(copy.parameters.front().pLengthIsPara, &*std::next(copy.parameters.begin()));
}

}  // namespace
