// Native and compiled callables, CALLABLE values and the call chain
// evaluator.
#include "measlib/script/callables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "measlib/script/builtins_math.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/call_chain.h"
#include "measlib/script/call_context.h"
#include "measlib/script/interpreter.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

// Returns the sum of its DINT arguments, or fails with a given code.
class FakeInterpreter final : public Interpreter {
  public:
    ResultOr<Object> Execute(const std::shared_ptr<ByteCode>&, Object* arguments, std::uint32_t count,
                             IScriptRTE*) override {
        ++calls;
        lastCount = count;
        if (failure != 0)
            return Result::FromCode(failure);
        std::int32_t sum = 0;
        for (std::uint32_t i = 0; i < count; ++i)
            sum += Scalar<std::int32_t>(arguments[i]);
        return MakeDint(sum);
    }
    int calls = 0;
    std::uint32_t lastCount = 0;
    std::uint32_t failure = 0;
};

QvComRef<IQvMeasMethodEntry> Method(const char* name, TypeId returns, std::vector<TypeId> parameters) {
    Cfg::MethodInfo info;
    info.SetName(name);
    if (returns != TypeId::None)
        info.SetReturnType(returns);
    for (TypeId p : parameters)
        info.AddParamWithFlags(p, 0, "?");
    return CreateMethodEntry(info);
}

FunctionObject Compiled(const QvComRef<IQvMeasMethodEntry>& entry) {
    ResultOr<FunctionObject> f = FunctionObject::Create(std::make_shared<ByteCode>(), entry.Get());
    QV_EXPECT_OK(f);
    return *f;
}

TEST(ScriptCallables, NativeFunctions) {
    Function byName("sin");
    std::vector<Object> objects = Args(Object::FromLreal(0.5));
    ASSERT_OK(byName.Call(2, objects.data(), nullptr));
    EXPECT_DOUBLE_EQ(Scalar<double>(objects[1]), std::sin(0.5));
    EXPECT_EQ(byName.Call(1, objects.data(), nullptr).Code(), 1803u);
    EXPECT_EQ(GetMethodNameString(byName.GetMethodEntry().Get()), "sin");
    EXPECT_EQ(byName.GetByteCode(), nullptr);

    Function unknown("no_such_function");
    EXPECT_EQ(unknown.GetFunction(), &Builtins::Identity);
    EXPECT_FALSE(unknown.GetMethodEntry());
    Function empty("");
    EXPECT_EQ(GetMethodNameString(empty.GetMethodEntry().Get()), "identity");
    QvComRef<IQvMeasMethodEntry> some = Method("some", TypeId::DINT, {});
    Function nullFunction(nullptr, some.Get());
    EXPECT_EQ(nullFunction.GetFunction(), &Builtins::Identity);
    EXPECT_EQ(GetMethodNameString(nullFunction.GetMethodEntry().Get()), "identity");
    Function identity;
    std::vector<Object> pair = Args(MakeDint(4));
    ASSERT_OK(identity.Call(2, pair.data(), nullptr));
    EXPECT_EQ(Scalar<std::int32_t>(pair[1]), 4);
    identity.Swap(byName);
    EXPECT_EQ(identity.GetFunction(), &Builtins::Sin);
}

TEST(ScriptCallables, CompiledFunctionsNeedAContext) {
    FakeInterpreter interpreter;
    int rte = 0;
    CallContext context(&interpreter, reinterpret_cast<IScriptRTE*>(&rte));
    FunctionObject add = Compiled(Method("add", TypeId::DINT, {TypeId::DINT, TypeId::DINT}));
    std::vector<Object> objects = Args(MakeDint(2), MakeDint(3));
    EXPECT_RESULT(add.Call(3, objects.data(), nullptr), 1801, "Context is null.");
    CallContext noInterpreter(nullptr, reinterpret_cast<IScriptRTE*>(&rte));
    EXPECT_RESULT(add.Call(3, objects.data(), &noInterpreter), 1801, "Interpreter is invalid.");
    CallContext noRte(&interpreter, nullptr);
    EXPECT_RESULT(add.Call(3, objects.data(), &noRte), 1801, "Runtime environment is invalid.");
    EXPECT_RESULT(add.Call(2, objects.data(), &context), 1803, "Invalid number of function parameters.");
    ASSERT_OK(add.Call(3, objects.data(), &context));
    EXPECT_EQ(interpreter.lastCount, 2u);
    EXPECT_EQ(Scalar<std::int32_t>(objects[2]), 5);

    FunctionObject procedure = Compiled(Method("run", TypeId::None, {}));
    ASSERT_OK(procedure.Call(0, nullptr, &context));
    FunctionObject unary = Compiled(Method("neg", TypeId::DINT, {TypeId::DINT}));
    EXPECT_RESULT(unary.Call(2, nullptr, &context), 1803, "Invalid function parameters.");

    interpreter.failure = 1806;
    Object untouched = MakeDint(99);
    std::vector<Object> failing = {MakeDint(1), MakeDint(1), untouched};
    EXPECT_EQ(add.Call(3, failing.data(), &context).Code(), 1806u);
    EXPECT_EQ(Scalar<std::int32_t>(failing[2]), 99);

    EXPECT_RESULT(FunctionObject::Create(std::make_shared<ByteCode>(), nullptr).GetResult(), 1803,
                  "Method info is null.");
    FunctionObject noCode;
    EXPECT_RESULT(noCode.Invoke(0, nullptr, &context), 1810, "No byte code.");
}

TEST(ScriptCallables, FunctionsDefinedByAChunk) {
    EXPECT_RESULT(FunctionObject::Create(nullptr).GetResult(), 1803, "Bytecode is null.");
    auto chunk = std::make_shared<ByteCode>();
    EXPECT_RESULT(FunctionObject::Create(chunk).GetResult(), 1803, "First bytecode value is not a function object.");
    chunk->locals.emplace_back();
    ASSERT_OK(Object::SetDint(chunk->locals[1].value, 1));
    EXPECT_RESULT(FunctionObject::Create(chunk).GetResult(), 1803, "First bytecode value is not a function object.");
    ASSERT_OK(Object::SetCallable(chunk->locals[1].value, CallableObject(Function("sin"))));
    EXPECT_RESULT(FunctionObject::Create(chunk).GetResult(), 1803, "Function contains no code.");
    ASSERT_OK(Object::SetCallable(chunk->locals[1].value, CallableObject()));
    EXPECT_RESULT(FunctionObject::Create(chunk).GetResult(), 1803, "Function is null.");
    auto body = std::make_shared<ByteCode>();
    ResultOr<FunctionObject> inner = FunctionObject::Create(body, Method("twice", TypeId::DINT, {TypeId::DINT}).Get());
    ASSERT_OK(Object::SetCallable(chunk->locals[1].value, CallableObject(*inner)));
    ResultOr<FunctionObject> defined = FunctionObject::Create(chunk);
    QV_ASSERT_OK(defined);
    EXPECT_EQ(defined->GetByteCode(), body);
    chunk->locals.emplace_back();
    EXPECT_RESULT(FunctionObject::Create(chunk).GetResult(), 1803, "Bytecode contains more than one value.");

    EXPECT_EQ(FunctionObject::FromSource("function f() {}", nullptr).Code(), 1805u);  // does not parse
}

TEST(ScriptCallables, CallableValues) {
    Object value;
    ASSERT_OK(Object::SetCallable(value, CallableObject(Function("cos"))));
    EXPECT_TRUE(value.IsCallable());
    EXPECT_EQ(value.GetLayout(), 0x20008020u);
    EXPECT_EQ(value.GetSizes().holderSize, 16u);
    Object copy(value);
    Object::Reset(value);
    CallableObject* callable = copy.GetCallable();
    ASSERT_NE(callable, nullptr);
    EXPECT_TRUE(CallableObject::IsSet(*callable));
    std::vector<Object> objects = Args(Object::FromLreal(0.0));
    ASSERT_OK(CallableObject::Call(*callable, 2, objects.data(), nullptr));
    EXPECT_EQ(Scalar<double>(objects[1]), 1.0);
    EXPECT_EQ(Object::MakeReference(copy).GetCallable(), callable);
    ASSERT_OK(callable->Set(Function("sin")));
    EXPECT_EQ(GetMethodNameString(CallableObject::GetMethodEntry(*callable).Get()), "sin");
    EXPECT_FALSE(CallableObject::IsSet(CallableObject()));
}

Object CallableOf(const char* name) {
    Object o;
    QV_EXPECT_OK(Object::SetCallable(o, CallableObject(Function(name))));
    return o;
}

TEST(ScriptCallChain, StepsThroughValuesAndCalls) {
    CallStack chain({Object::FromLreal(3.0), CallableOf("sin")});
    Object output = Object::FromLreal(0);
    EXPECT_EQ(chain.Step(output).Code(), 1800u);
    EXPECT_EQ(chain.Step(output).Code(), 1800u);
    ASSERT_OK(chain.Step(output));
    EXPECT_DOUBLE_EQ(Scalar<double>(output), std::sin(3.0));
    ASSERT_OK(chain.Step(output));

    CallStack alone({CallableOf("sin")});
    EXPECT_EQ(alone.Step(output).Code(), 1810u);

    CallStack values;
    EXPECT_EQ(values.Append({MakeDint(1), MakeDint(2)}).Code(), 1798u);
    EXPECT_FALSE(values.IsValid());
    CallStack single({MakeDint(7)});
    EXPECT_TRUE(single.IsValid());
    Object result;
    EXPECT_EQ(single.Step(result).Code(), 1800u);
    ASSERT_OK(single.Step(result));
    EXPECT_EQ(Scalar<std::int32_t>(result), 7);
    CallStack empty;
    EXPECT_RESULT(empty.Step(result), 1810, "Callstack is empty.");

    // Two calls in a row: the inner result becomes the outer argument.
    CallStack nested({Object::FromLreal(0.0), CallableOf("cos"), CallableOf("sqrt")});
    Object out = Object::FromLreal(0);
    Result step;
    int guard = 0;
    while ((step = nested.Step(out)).Code() == 1800u && ++guard < 10) {
    }
    ASSERT_OK(step);
    EXPECT_EQ(Scalar<double>(out), 1.0);

    // Pushing an item starts the evaluation again from the first item.
    CallStack restart({Object::FromLreal(4.0)});
    EXPECT_EQ(restart.Step(out).Code(), 1800u);
    ASSERT_OK(restart.Push(CallableOf("sqrt")));
    EXPECT_EQ(restart.Step(out).Code(), 1800u);
    EXPECT_EQ(restart.Step(out).Code(), 1800u);
    ASSERT_OK(restart.Step(out));
    EXPECT_EQ(Scalar<double>(out), 2.0);
}

TEST(ScriptCallChain, CompiledFunctionsNeedAContext) {
    Object compiled;
    ASSERT_OK(Object::SetCallable(compiled, CallableObject(Compiled(Method("f", TypeId::LREAL, {TypeId::LREAL})))));
    CallStack chain({Object::FromLreal(1.0), compiled});
    Object output = Object::FromLreal(0);
    EXPECT_EQ(chain.Step(output).Code(), 1800u);
    EXPECT_RESULT(chain.Step(output), 1801, "Context is null.");

    Object empty;
    ASSERT_OK(Object::SetCallable(empty, CallableObject()));
    CallStack withEmpty({Object::FromLreal(1.0), empty});
    EXPECT_FALSE(withEmpty.Step(output).IsOk());
}

}  // namespace
}  // namespace QvMeasSrv
