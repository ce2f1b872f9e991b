// The function registry, its built-in registrations and the method
// descriptions it makes.
#include "measlib/script/function_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/builtins_math.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/builtins_string.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

QvComRef<IQvMeasMethodEntry> Find(const char* name, NativeFunction* function = nullptr) {
    NativeFunction ignored = nullptr;
    return FunctionProvider::FindFunction(name, static_cast<std::uint32_t>(std::strlen(name)),
                                          function != nullptr ? function : &ignored);
}

std::string Signature(const char* name) {
    QvComRef<IQvMeasMethodEntry> entry = Find(name);
    if (!entry)
        return "(none)";
    const KpwMethodEntry* raw = entry->GetEntry();
    std::string text = std::string(TypeIdName(GetTypeId(entry.Get()))) + "(";
    for (std::uint16_t i = 0; i < raw->paramCount; ++i) {
        const KpwParameterEntry* p = MethodEntryParam(raw, i);
        text += std::string(i ? "," : "") + TypeIdName(ParamEntryTypeId(p)) + ":" + ParamEntryName(p);
    }
    return text + ")";
}

Result Dummy(std::uint32_t, Object*, CallContext*) { return Result(); }

// The registry is process-wide: this test is the only one that adds or
// removes names, and it restores what it removes.
TEST(ScriptFunctionRegistry, BuiltinsFindingAddingRemovingAndGrowth) {
    EXPECT_EQ(FunctionProvider::FunctionCount(), 120u);
    EXPECT_EQ(FunctionProvider::FunctionCapacity(), 128u);
    EXPECT_EQ(FunctionProvider::FunctionBucketCount(), 97u);

    NativeFunction sin = nullptr;
    ASSERT_TRUE(Find("sin", &sin));
    EXPECT_EQ(sin, &Builtins::Sin);
    NativeFunction untouched = &Dummy;
    EXPECT_FALSE(FunctionProvider::FindFunction("sin", 2, &untouched));
    EXPECT_EQ(untouched, &Dummy);
    EXPECT_FALSE(Find("Sin"));

    // Five functions registered twice: the name met first in bucket order.
    EXPECT_EQ(std::string(GetMethodName(FunctionProvider::FindFunctionByPointer(&Builtins::TypeOf).Get())), "typeof");
    EXPECT_EQ(std::string(GetMethodName(FunctionProvider::FindFunctionByPointer(&Builtins::GuidString).Get())),
              "guid_string");
    EXPECT_EQ(std::string(GetMethodName(FunctionProvider::FindFunctionByPointer(&Builtins::Push).Get())), "append");
    EXPECT_EQ(std::string(GetMethodName(FunctionProvider::FindFunctionByPointer(&Builtins::PushFront).Get())),
              "push_front");
    EXPECT_EQ(std::string(GetMethodName(FunctionProvider::FindFunctionByPointer(&Builtins::PopFront).Get())),
              "popFront");

    // An existing name keeps its function.
    Cfg::MethodInfo info;
    info.SetName("sin");
    info.SetReturnType(TypeId::LREAL);
    bool inserted = true;
    ResultOr<QvComRef<IQvMeasMethodEntry>> again = FunctionProvider::AddFunction(info, &Dummy, &inserted);
    QV_ASSERT_OK(again);
    EXPECT_FALSE(inserted);
    NativeFunction still = nullptr;
    Find("sin", &still);
    EXPECT_EQ(still, &Builtins::Sin);

    EXPECT_RESULT(FunctionProvider::AddFunction(info, nullptr, &inserted).GetResult(), 1803, "Function is invalid.");
    EXPECT_RESULT(
        FunctionProvider::AddFunction(static_cast<const KpwMethodEntry*>(nullptr), &Dummy, &inserted).GetResult(), 1803,
        "Method entry is invalid.");
    Cfg::MethodInfo unnamed;
    EXPECT_RESULT(FunctionProvider::AddFunction(unnamed, &Dummy, &inserted).GetResult(), 1803, "Method name is empty.");

    ASSERT_OK(FunctionProvider::UnregisterFunction("sin"));
    EXPECT_RESULT(FunctionProvider::UnregisterFunction("sin"), 1804, "Failed to unregister function sin.");
    EXPECT_RESULT(FunctionProvider::UnregisterFunction(""), 1803, "Function name is empty.");
    QvComRef<IQvMeasMethodEntry> sinEntry =
        FunctionProvider::FindFunctionByPointer(&Builtins::Cos);  // any entry: re-add "sin" from a raw entry
    Cfg::MethodInfo sinInfo;
    sinInfo.SetName("sin");
    sinInfo.SetReturnType(TypeId::LREAL);
    sinInfo.AddParamWithFlags(TypeId::LREAL, 0, "?");
    QV_ASSERT_OK(FunctionProvider::AddFunction(sinInfo, &Builtins::Sin, &inserted));
    EXPECT_TRUE(inserted);

    // Eight free nodes (sin took back the one its removal freed); the ninth
    // new name grows the table.
    for (int i = 0; i < 10; ++i) {
        Cfg::MethodInfo extra;
        extra.SetName("script_test_extra_" + std::to_string(i));
        extra.SetReturnType(TypeId::DINT);
        QV_ASSERT_OK(FunctionProvider::AddFunction(extra, &Dummy, &inserted));
        EXPECT_TRUE(inserted);
        EXPECT_EQ(FunctionProvider::FunctionCapacity(), i < 8 ? 128u : 768u);
    }
    EXPECT_EQ(FunctionProvider::FunctionBucketCount(), 797u);
    EXPECT_TRUE(Find("sin"));
    EXPECT_TRUE(Find("script_test_extra_0"));
    EXPECT_TRUE(Find("popFront"));
    for (int i = 0; i < 10; ++i)
        ASSERT_OK(FunctionProvider::UnregisterFunction(("script_test_extra_" + std::to_string(i)).c_str()));

    // Operator rows of a type: the first rows stay.
    bool added = false;
    ASSERT_OK(FunctionProvider::AddTypeFunctions("ScriptTestType", nullptr, nullptr, &added));
    EXPECT_TRUE(added);
    ASSERT_OK(FunctionProvider::AddTypeFunctions("ScriptTestType", nullptr, nullptr, &added));
    EXPECT_FALSE(added);
    ASSERT_OK(FunctionProvider::UnregisterTypeFunctions("ScriptTestType"));
    EXPECT_RESULT(FunctionProvider::UnregisterTypeFunctions("ScriptTestType"), 1804,
                  "Failed to unregister functions for type ScriptTestType.");
    EXPECT_RESULT(FunctionProvider::AddTypeFunctions(nullptr, nullptr, nullptr, &added), 1803, "Type name is empty.");
    ASSERT_OK(InitFunctionTables());
    ASSERT_OK(DeinitFunctionTables());
}

TEST(ScriptFunctionRegistry, RegisteredSignatures) {
    struct Case {
        const char* name;
        const char* signature;
    };
    const Case cases[] = {
        {"sin", "LREAL(LREAL:?)"},
        {"abs", "OBJECT(OBJECT:?)"},
        {"complex32", "COMPLEX(REAL:?,REAL:?)"},
        {"map", "LREAL(LREAL:?,LREAL:?,LREAL:?,LREAL:?,LREAL:?)"},
        {"concat_dt", "LINT(LINT:?,LINT:?,LINT:?,LINT:?,LINT:?,LINT:?,LINT:?)"},
        {"guid_create", "OBJECT()"},
        {"timer_create", "OBJECT()"},
        {"regex_match", "BOOL(STRING:?,OBJECT:?)"},
        {"typeof", "STRING(OBJECT:?)"},
        {"type_name", "STRING(OBJECT:?)"},
        {"TO_BYTE", "USINT(OBJECT:?)"},
        {"TO_COMPLEX", "LCOMPLEX(OBJECT:?)"},
        {"TO_WSTRING", "WSTRING(OBJECT:?)"},
        {"len", "DINT(OBJECT:?)"},
        {"clear", "OBJECT(OBJECT:?)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Signature(c.name), c.signature) << c.name;
    NativeFunction a = nullptr;
    NativeFunction b = nullptr;
    Find("push_front", &a);
    Find("pushFront", &b);
    EXPECT_EQ(a, b);
    Find("guid_string", &a);
    Find("uuidof", &b);
    EXPECT_EQ(a, b);
}

TEST(ScriptFunctionRegistry, MethodDescriptions) {
    ResultOr<QvComRef<IQvMeasMethodEntry>> conversion =
        FunctionProvider::CreateConversionMethod(TypeId::LREAL, TypeId::DINT);
    QV_ASSERT_OK(conversion);
    EXPECT_EQ(GetMethodNameString(conversion->Get()), "LREAL_TO_DINT");
    EXPECT_EQ(GetTypeId(conversion->Get()), TypeId::DINT);
    const KpwMethodEntry* raw = (*conversion)->GetEntry();
    ASSERT_EQ(raw->paramCount, 1);
    EXPECT_EQ(ParamEntryTypeId(MethodEntryParam(raw, 0)), TypeId::LREAL);
    EXPECT_STREQ(ParamEntryName(MethodEntryParam(raw, 0)), "?");
    EXPECT_RESULT(FunctionProvider::CreateConversionMethod(TypeId::OBJECT, TypeId::LREAL).GetResult(), 1806,
                  "Source type is not a primitive type.");
    EXPECT_RESULT(FunctionProvider::CreateConversionMethod(TypeId::OBJECT, TypeId::OBJECT).GetResult(), 1806,
                  "Target type is not a primitive type.");

    ResultOr<QvComRef<IQvMeasMethodEntry>> unary =
        FunctionProvider::CreateUnaryMethod(nullptr, TypeId::BOOL, TypeId::DINT, nullptr);
    QV_ASSERT_OK(unary);
    EXPECT_EQ(GetMethodNameString(unary->Get()), "?");
    EXPECT_STREQ(ParamEntryName(MethodEntryParam((*unary)->GetEntry(), 0)), "?");
    EXPECT_RESULT(
        FunctionProvider::CreateBinaryMethod("add", TypeId::DINT, TypeId::DINT, TypeId::OBJECT, "?", "?").GetResult(),
        1806, "Right parameter type is not a primitive type.");
    EXPECT_RESULT(
        FunctionProvider::CreateBinaryMethod("add", TypeId::DINT, TypeId::OBJECT, TypeId::OBJECT, "?", "?").GetResult(),
        1806, "Left parameter type is not a primitive type.");

    TypeEntryPtr point =
        StructType("Point", 16, {{"x", "LREAL", TypeId::LREAL, 0, 8}, {"y", "LREAL", TypeId::LREAL, 8, 8}});
    ResultOr<QvComRef<IQvMeasMethodEntry>> create = FunctionProvider::CreateStructCreateMethod(point.Get());
    QV_ASSERT_OK(create) << create.GetResult().ToString();
    EXPECT_EQ(GetMethodNameString(create->Get()), "CreatePoint");
    const KpwMethodEntry* method = (*create)->GetEntry();
    ASSERT_EQ(method->paramCount, 2);
    EXPECT_STREQ(ParamEntryName(MethodEntryParam(method, 0)), "x");
    EXPECT_STREQ(ParamEntryName(MethodEntryParam(method, 1)), "y");
    EXPECT_EQ(MethodEntryParam(method, 1)->size, 8u);
    EXPECT_EQ(MethodEntryParam(method, 1)->alignSize, 8u);
    EXPECT_RESULT(FunctionProvider::CreateStructCreateMethod(Entry("DINT").Get()).GetResult(), 1803,
                  "Type has no subitems.");
    EXPECT_RESULT(FunctionProvider::CreateStructCreateMethod(nullptr).GetResult(), 1803, "Type is null.");
}

}  // namespace
}  // namespace QvMeasSrv
