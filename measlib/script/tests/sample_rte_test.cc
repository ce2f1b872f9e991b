// The sample-bound and join-predicate environments, alone and under scripts.
#include "measlib/script/sample_rte.h"

#include <gtest/gtest.h>

#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/script/compiler.h"
#include "measlib/script/interpreter.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

RteSymbolRequest Request(const char* name, std::uint32_t access) {
    RteSymbolRequest request;
    request.characters = name;
    request.length = static_cast<std::uint32_t>(std::strlen(name));
    request.access = access;
    return request;
}

std::uint64_t HandleOf(IScriptRTE& rte, const char* name, std::uint32_t access, Result* failure = nullptr) {
    std::uint64_t handle = 0;
    const RteSymbolRequest request = Request(name, access);
    Result got = rte.GetSymbolHandle(&request, &handle);
    if (failure != nullptr)
        *failure = got;
    return got.IsOk() ? handle : 0;
}

TEST(SampleScriptRte, BindingsLookupsAndReads) {
    SampleScriptRTE rte;
    DefaultTypeResolver resolver;
    std::vector<Cfg::Symbol> symbols = {Cfg::Symbol("a", TypeId::DINT, 0), Cfg::Symbol("b", TypeId::LREAL, 4)};
    ASSERT_OK(rte.BindSymbols(symbols, 12, &resolver));
    std::uint8_t result = 0;
    ASSERT_OK(rte.AddOutputBinding("__result", 1, &result, &resolver, "BOOL"));

    Result failure;
    EXPECT_EQ(HandleOf(rte, "a", RteAccess::Read), 1u);
    EXPECT_EQ(HandleOf(rte, "__result", RteAccess::Read, &failure), 0u);  // reads never find outputs
    EXPECT_EQ(failure.Message(), "Symbol not found: __result");
    EXPECT_EQ(HandleOf(rte, "a", RteAccess::Write), 0u);
    EXPECT_EQ(HandleOf(rte, "a", 2), 0u);
    EXPECT_FALSE(rte.IsOutputAssigned("__result"));
    EXPECT_EQ(HandleOf(rte, "__result", RteAccess::Write), 3u);
    EXPECT_TRUE(rte.IsOutputAssigned("__result"));

    std::uint32_t size = 0;
    EXPECT_EQ(rte.ReadSymbol(1, nullptr, &size).Message(), "No sample data bound to SampleScriptRTE.");
    std::uint8_t sample[12] = {};
    const std::int32_t a = 7;
    const double b = 2.5;
    std::memcpy(sample, &a, 4);
    std::memcpy(sample + 4, &b, 8);
    rte.SetSampleData(sample, sizeof(sample));
    ASSERT_OK(rte.ReadSymbol(2, nullptr, &size));
    EXPECT_EQ(size, 8u);
    std::uint8_t small[2] = {};
    size = 2;
    ASSERT_OK(rte.ReadSymbol(1, small, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(small[0], 7);
    rte.SetSampleData(sample, 10);
    size = 8;
    EXPECT_EQ(rte.ReadSymbol(2, small, &size).Message(), "Sample data size is smaller than expected for symbol: b");
    EXPECT_EQ(rte.ReadSymbol(0, nullptr, &size).Message(), "Invalid symbol handle.");
    EXPECT_EQ(rte.ReadSymbol(4, nullptr, &size).Message(), "Invalid symbol handle.");
    size = 4;
    EXPECT_EQ(rte.WriteSymbol(1, &a, &size).Message(), "Symbol is not writable: a");
    EXPECT_EQ(rte.ResizeSymbol(1, 4).Code(), ErrorCode::ServiceNotSupported);
    ASSERT_OK(rte.ResizeSymbol(3, 1));
    rte.SetBuffer(9, sample, 1);  // past the list: nothing happens
    EXPECT_EQ(rte.ExitScript(0, 0, "", 0).Code(), 0u);
    EXPECT_EQ(rte.CallFunction(1, 0, nullptr).Message(), "Function call is not supported.");

    // A second binding removes the outputs and renumbers.
    ASSERT_OK(rte.BindSymbols({Cfg::Symbol("c", TypeId::INT, 0)}, 2, &resolver));
    EXPECT_EQ(HandleOf(rte, "__result", RteAccess::ReadWrite), 0u);
    EXPECT_EQ(HandleOf(rte, "c", RteAccess::ReadWrite), 1u);
}

TEST(SampleScriptRte, FilterScriptWritesItsResult) {
    SampleScriptRTE rte;
    DefaultTypeResolver resolver;
    ASSERT_OK(rte.BindSymbols({Cfg::Symbol("speed", TypeId::LREAL, 0)}, 8, &resolver));
    std::uint8_t result = 0;
    ASSERT_OK(rte.AddOutputBinding("__result", 1, &result, &resolver, "BOOL"));
    Interpreter interpreter;
    std::shared_ptr<ByteCode> chunk;
    const char* script = "__result = speed > 10.0;";
    ASSERT_OK(interpreter.Compile(script, static_cast<std::uint32_t>(std::strlen(script)), chunk, &rte));
    EXPECT_TRUE(rte.IsOutputAssigned("__result"));
    for (double speed : {5.0, 12.5, 10.0}) {
        rte.SetSampleData(&speed, 8);
        ASSERT_OK(interpreter.ExecuteWithRte(chunk, &rte));
        EXPECT_EQ(result, speed > 10.0 ? 1 : 0) << speed;
    }
    const char* assignInput = "speed = 1.0;";
    std::shared_ptr<ByteCode> refused;
    EXPECT_EQ(
        interpreter.Compile(assignInput, static_cast<std::uint32_t>(std::strlen(assignInput)), refused, &rte).Code(),
        ErrorCode::InvalidState);
}

// A text field of a sample holds its characters, a terminator and whatever
// lies after it; a script reads the characters before the terminator.
TEST(SampleScriptRte, FilterScriptReadsTextFieldsUpToTheirTerminator) {
    ASSERT_TRUE(RegisterType(MakeStringType(10)).IsOk());
    ASSERT_TRUE(RegisterType(MakeWStringType(4)).IsOk());
    SampleScriptRTE rte;
    DefaultTypeResolver resolver;
    ASSERT_OK(rte.BindSymbols({Cfg::Symbol("name", MakeStringType(10), 0), Cfg::Symbol("tag", MakeWStringType(4), 11)},
                              21, &resolver));
    std::int32_t lengths = 0;
    std::uint8_t result = 0;
    ASSERT_OK(rte.AddOutputBinding("n", 4, &lengths, &resolver, "DINT"));
    ASSERT_OK(rte.AddOutputBinding("__result", 1, &result, &resolver, "BOOL"));
    Interpreter interpreter;
    std::shared_ptr<ByteCode> chunk;
    const char* script = "n = len(name) * 100 + len(tag); __result = name == \"abc\" && tag == \"xy\";";
    ASSERT_OK(interpreter.Compile(script, static_cast<std::uint32_t>(std::strlen(script)), chunk, &rte));
    struct Row {
        const char* name;  // 11 bytes
        const char* tag;   // 10 bytes, UTF-16
        std::int32_t lengths;
        bool equal;
    };
    const Row rows[] = {
        {"abc\0\0\0\0\0\0\0\0", "x\0y\0\0\0\0\0\0\0", 302, true},
        {"abc\0zzzzzz\0", "x\0y\0\0\0q\0\0\0", 302, true},  // left over after the terminator
        {"abcdefghij\0", "x\0y\0z\0w\0\0\0", 1004, false},
        {"\0bc\0\0\0\0\0\0\0\0", "\0\0y\0\0\0\0\0\0\0", 0, false},
    };
    for (const Row& row : rows) {
        std::uint8_t sample[21];
        std::memcpy(sample, row.name, 11);
        std::memcpy(sample + 11, row.tag, 10);
        rte.SetSampleData(sample, sizeof(sample));
        ASSERT_OK(interpreter.ExecuteWithRte(chunk, &rte));
        EXPECT_EQ(lengths, row.lengths) << row.name;
        EXPECT_EQ(result, row.equal ? 1 : 0) << row.name;
    }
}

// A text written to a text output ends with a terminator, within the
// output's size, whatever the output held before.
TEST(SampleScriptRte, ScriptWritesTextsWithTheirTerminator) {
    DefaultTypeResolver resolver;
    struct Row {
        const char* assignment;
        const char* type;
        std::uint32_t size;
        std::string expected;  // the output's bytes after the run
    };
    const std::string before(12, '#');
    const Row rows[] = {
        {"label = \"xy\";", "STRING(10)", 11, std::string("xy\0", 3) + before.substr(3, 8)},
        {"label = \"\";", "STRING(10)", 11, std::string("\0", 1) + before.substr(1, 10)},
        {"label = \"0123456789\";", "STRING(10)", 11, std::string("0123456789\0", 11)},
        {"label = \"0123456789ABC\";", "STRING(10)", 11, std::string("0123456789\0", 11)},
        {"label = 42;", "STRING(10)", 11, std::string("42\0", 3) + before.substr(3, 8)},
        {"label = \"xy\";", "WSTRING(4)", 10, std::string("x\0y\0\0\0", 6) + before.substr(6, 4)},
        {"label = \"vwxyz\";", "WSTRING(4)", 10, std::string("v\0w\0x\0y\0\0\0", 10)},
    };
    ASSERT_TRUE(RegisterType(MakeStringType(10)).IsOk());
    ASSERT_TRUE(RegisterType(MakeWStringType(4)).IsOk());
    for (const Row& row : rows) {
        SampleScriptRTE rte;
        ASSERT_OK(rte.BindSymbols({}, 0, &resolver));
        std::string area = before;
        ASSERT_OK(rte.AddOutputBinding("label", row.size, area.data(), &resolver, row.type));
        Interpreter interpreter;
        std::shared_ptr<ByteCode> chunk;
        ASSERT_OK(
            interpreter.Compile(row.assignment, static_cast<std::uint32_t>(std::strlen(row.assignment)), chunk, &rte));
        ASSERT_OK(interpreter.ExecuteWithRte(chunk, &rte));
        EXPECT_EQ(area.substr(0, row.size), row.expected) << row.assignment << " " << row.type;
        EXPECT_EQ(area.substr(row.size), before.substr(row.size)) << row.assignment;  // nothing past the output
    }
}

TEST(JoinScriptRte, PrefixedSidesBuffersAndPredicates) {
    JoinScriptRTE rte;
    DefaultTypeResolver resolver;
    Cfg::Symbol left[] = {Cfg::Symbol("id", TypeId::DINT, 0), MakeBufferSymbol(0), MakeBufferSymbol(0)};
    Cfg::Symbol right[] = {Cfg::Symbol("id", TypeId::DINT, 0)};
    ASSERT_OK(rte.BindInputs(left, 3, right, 1, &resolver));
    std::uint8_t result = 0;
    ASSERT_OK(rte.AddOutputBinding("__result", 1, &result, &resolver, "BOOL"));
    Result failure;
    EXPECT_EQ(HandleOf(rte, "id", RteAccess::ReadWrite, &failure), 0u);
    EXPECT_EQ(failure.Code(), ErrorCode::NotFound);
    EXPECT_EQ(HandleOf(rte, "primary_id", RteAccess::Read), 1u);
    EXPECT_EQ(HandleOf(rte, "secondary_id", RteAccess::Read), 4u);
    std::uint32_t size = 4;
    EXPECT_EQ(rte.ReadSymbol(1, nullptr, &size).Message(), "Source data is not ready.");
    const std::uint8_t raw[5] = {1, 2, 3, 4, 5};
    rte.SetPrimaryBuffer(2, raw, 5);
    rte.SetPrimaryBuffer(3, raw, 5);  // the side has three buffers: ignored
    ASSERT_OK(rte.ReadSymbol(3, nullptr, &size));
    EXPECT_EQ(size, 5u);  // a buffer symbol is the whole buffer
    const std::int32_t one = 1;
    EXPECT_EQ(rte.WriteSymbol(1, &one, &size).Message(), "Join predicates are read-only.");

    Interpreter interpreter;
    std::shared_ptr<ByteCode> chunk;
    const char* script = "$__result = primary_id == secondary_id;";
    ASSERT_OK(interpreter.Compile(script, static_cast<std::uint32_t>(std::strlen(script)), chunk, &rte));
    const std::int32_t ids[][2] = {{3, 3}, {3, 4}};
    for (const auto& pair : ids) {
        rte.SetPrimarySample(&pair[0], 4);
        rte.SetSecondarySample(&pair[1], 4);
        ASSERT_OK(interpreter.ExecuteWithRte(chunk, &rte));
        EXPECT_EQ(result, pair[0] == pair[1] ? 1 : 0);
    }
    const std::int32_t small = 3;
    rte.SetPrimarySample(&small, 2);
    EXPECT_EQ(interpreter.ExecuteWithRte(chunk, &rte).Message(), "Symbol exceeds bound buffer.");
}

}  // namespace
}  // namespace QvMeasSrv

namespace QvMeasSrv {
namespace {

// Records the exit status it is given and answers with a fixed status.
class FakeLocalRte final : public ILocalScriptRTE {
  public:
    std::uint32_t QvAddRef() override { return ++references; }
    std::int32_t QvQueryInterface(const InterfaceId&, void**) override { return -1; }
    std::uint32_t QvRelease() override { return --references; }
    std::int32_t ReleaseSymbolHandle(std::uint64_t) override { return answer; }
    std::int32_t GetSymbolHandle(const RteSymbolRequest*, std::uint64_t*) override { return answer; }
    std::int32_t ReadSymbol(std::uint64_t, void*, std::uint32_t*) override { return answer; }
    std::int32_t WriteSymbol(std::uint64_t, const void*, std::uint32_t*) override { return answer; }
    std::int32_t GetSymbolInfo(std::uint64_t, IQvMeasSymbolEntry**, IQvMeasTypeEntry**) override { return answer; }
    std::int32_t ResizeSymbol(std::uint64_t, std::uint32_t) override { return answer; }
    std::int32_t ReleaseFunctionHandle(std::uint64_t) override { return answer; }
    std::int32_t GetFunctionHandle(const RteName*, std::uint64_t*) override { return answer; }
    std::int32_t GetFunctionInfo(std::uint64_t, IQvMeasMethodEntry**) override { return answer; }
    std::int32_t CallFunction(std::uint64_t, std::uint32_t, Object*) override { return answer; }
    std::int32_t ReleaseRpcMethodHandle(std::uint64_t) override { return answer; }
    std::int32_t GetRpcMethodHandle(const RteName*, std::uint64_t*) override { return answer; }
    std::int32_t GetRpcMethodInfo(std::uint64_t, IQvMeasMethodEntry**) override { return answer; }
    std::int32_t CallRpcMethod(std::uint64_t, const void*, std::uint32_t*, void*, std::uint32_t*) override {
        return answer;
    }
    std::int32_t PrintMessage(std::int32_t, const char* format, va_list arguments) override {
        char buffer[64];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        printed = buffer;
        return answer;
    }
    std::int32_t ExitScript(std::uint64_t, std::uint32_t code, const char*, std::uint32_t) override {
        exitStatus = code;
        return answer;
    }
    std::uint32_t references = 0;
    std::int32_t answer = 0;
    std::uint32_t exitStatus = 0;
    std::string printed;
};

TEST(ScriptRteRt, ForwardsAndMapsStatuses) {
    ScriptRTERT none(nullptr);
    EXPECT_EQ(none.ReleaseSymbolHandle(1).Code(), 0x718u);
    EXPECT_EQ(none.PrintMessage(0, "%s", "x").Message(), "Local script rte is null.");

    FakeLocalRte local;
    {
        ScriptRTERT rte(&local);
        EXPECT_EQ(local.references, 1u);
        struct Exit {
            std::uint32_t code;
            std::uint32_t status;
        };
        for (const Exit& e : {Exit{0, 0}, Exit{0x71F, 0x9811071F}, Exit{0x8005, 0x98538005}}) {
            ASSERT_OK(rte.ExitScript(0, e.code, "", 0));
            EXPECT_EQ(local.exitStatus, e.status);
        }
        ASSERT_OK(rte.PrintMessage(0, "%s-%d", "a", 7));
        EXPECT_EQ(local.printed, "a-7");
        local.answer = static_cast<std::int32_t>(0x9811070C);
        EXPECT_EQ(rte.ResizeSymbol(1, 2).Code(), 0x70Cu);
    }
    EXPECT_EQ(local.references, 0u);
    EXPECT_EQ(ScriptRTERT::FromStatus(static_cast<std::int32_t>(0x9853800A)).Code(), 0x800Au);
    EXPECT_EQ(ScriptRTERT::FromStatus(static_cast<std::int32_t>(0x80004005)).Code(), 0x8000u);
    QV_EXPECT_OK(ScriptRTERT::FromStatus(1));
}

}  // namespace
}  // namespace QvMeasSrv
