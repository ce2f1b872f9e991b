// libFuzzer target: arbitrary text as a script program, compiled and, when
// it compiles, run twice: on the fast lane and through the general step (a
// debugger that passes every instruction keeps the lane off), each with
// host symbols $short: STRING(3), $full: STRING(3) filled without a
// terminator, $long: STRING(10), $wide: WSTRING(3), $n: DINT, $x: LREAL and $arr: an array of three LREAL. Both runs
// have the same small instruction limit, so that every loop ends. What they printed, their result or failure text, the
// exits they asked for, the values left on the stack and the symbols' bytes must agree; where they differ the target
// prints the script and both runs and aborts. The same comparison is made again at two lower limits picked from the
// input, below the number of steps the general step took, so that the limit is also reached inside the lane's longer
// steps. Crashes, sanitizer reports and leaks fail as in any target.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/model/config_records.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/compiler.h"
#include "measlib/script/interpreter.h"
#include "measlib/script/object.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/script_rte.h"
#include "measlib/script/value_stack.h"

namespace {

using namespace QvMeasSrv;

// The instruction limit of the full runs.
constexpr std::uint32_t kLimit = 4000;
// What one run's printed output may grow to (both runs are cut alike).
constexpr std::size_t kMaxOutput = 64 * 1024;
// The memory a run may hold: a general step that finds more in use ends
// the run, and the input is not compared (a text doubled in a loop grows
// past any machine within the instruction limit).
constexpr std::size_t kMaxHeld = 64 * 1024 * 1024;

// A host symbol: its type and bytes.
struct HostSymbol {
    const char* name;
    TypeEntryPtr type;
    std::vector<std::uint8_t> bytes;
};

// The type entry a value of the kind carries, with its sizes.
TypeEntryPtr EntryOf(const Object& value) { return value.DeriveTypeEntry(nullptr, true); }

// An environment of a few host symbols (texts of fixed lengths, numbers
// and an array; no functions or RPC methods) that collects what a script
// prints and the exits it asks for. Each run has its own, so that what one
// run writes to a symbol the other never reads.
class CollectingRte final : public IScriptRTE {
  public:
    CollectingRte() {
        Object shortText;
        StringHolder abc = StringHolder::FromText("abc");
        (void)Object::SetString(shortText, abc, nullptr);
        symbols_.push_back({"short", EntryOf(shortText), {'a', 'b', 'c', 0}});
        symbols_.push_back({"full", EntryOf(shortText), {'a', 'b', 'c', 'd'}});
        Object longText;
        StringHolder tenQ = StringHolder::FromText("qqqqqqqqqq");
        (void)Object::SetString(longText, tenQ, nullptr);
        symbols_.push_back({"long", EntryOf(longText), {'q', 'q', 'q', 'q', 'q', 'q', 'q', 'q', 'q', 'q', 0}});
        Object wideText;
        WstringHolder units = WstringHolder::FromUnits(u"abc", 3);
        (void)Object::SetWstring(wideText, units, nullptr);
        symbols_.push_back({"wide", EntryOf(wideText), {'a', 0, 'b', 0, 'c', 0, 0, 0}});
        symbols_.push_back({"n", ResolveType("DINT", nullptr), {7, 0, 0, 0}});
        const double half = 0.5;
        std::vector<std::uint8_t> real(8);
        std::memcpy(real.data(), &half, 8);
        symbols_.push_back({"x", ResolveType("LREAL", nullptr), real});
        Object row;
        const double values[3] = {1.5, -2, 4};
        (void)Object::SetOwnedVector(row, TypeId::LREAL, values, 3);
        std::vector<std::uint8_t> rowBytes(24);
        std::memcpy(rowBytes.data(), values, 24);
        symbols_.push_back({"arr", EntryOf(row), rowBytes});
    }

    Result ReleaseSymbolHandle(std::uint64_t) override { return Result(); }
    Result GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) override {
        const std::string_view name(request->characters, request->length);
        for (std::size_t i = 0; i < symbols_.size(); ++i)
            if (name == symbols_[i].name) {
                *handle = i + 1;
                return Result();
            }
        return Result::FromCode(0x70C);
    }
    Result ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) override {
        HostSymbol* symbol = Find(handle);
        if (symbol == nullptr)
            return Result::FromCode(0x70B);
        if (buffer != nullptr)
            std::memcpy(buffer, symbol->bytes.data(), std::min<std::size_t>(*size, symbol->bytes.size()));
        *size = static_cast<std::uint32_t>(symbol->bytes.size());
        return Result();
    }
    Result WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) override {
        HostSymbol* symbol = Find(handle);
        if (symbol == nullptr)
            return Result::FromCode(0x70B);
        std::memcpy(symbol->bytes.data(), data, std::min<std::size_t>(*size, symbol->bytes.size()));
        *size = static_cast<std::uint32_t>(symbol->bytes.size());
        return Result();
    }
    Result GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbolOut, IQvMeasTypeEntry** typeOut) override {
        HostSymbol* symbol = Find(handle);
        if (symbol == nullptr)
            return Result::FromCode(0x70B);
        if (symbolOut != nullptr) {
            Cfg::Symbol description;
            description.Name = symbol->name;
            description.TypeName = GetTypeNameString(symbol->type.Get());
            *symbolOut = CreateSymbolEntry(description).Detach();
        }
        if (typeOut != nullptr)
            *typeOut = TypeEntryPtr(symbol->type).Detach();
        return Result();
    }
    Result ResizeSymbol(std::uint64_t, std::uint32_t) override { return Result(); }
    Result ReleaseFunctionHandle(std::uint64_t) override { return Result(); }
    Result GetFunctionHandle(const RteName*, std::uint64_t*) override { return Result::FromCode(0x70C); }
    Result GetFunctionInfo(std::uint64_t, IQvMeasMethodEntry**) override { return Result::FromCode(0x70B); }
    Result CallFunction(std::uint64_t, std::uint32_t, Object*) override { return Result::FromCode(0x701); }
    Result ReleaseRpcMethodHandle(std::uint64_t) override { return Result(); }
    Result GetRpcMethodHandle(const RteName*, std::uint64_t*) override { return Result::FromCode(0x70C); }
    Result GetRpcMethodInfo(std::uint64_t, IQvMeasMethodEntry**) override { return Result::FromCode(0x70B); }
    Result CallRpcMethod(std::uint64_t, const void*, std::uint32_t*, void*, std::uint32_t*) override {
        return Result::FromCode(0x701);
    }
    // One line per print, as the tests collect it.
    Result PrintMessage(std::int32_t, const char* format, ...) override {
        if (output.size() >= kMaxOutput)
            return Result();
        va_list arguments;
        va_start(arguments, format);
        char buffer[512];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        va_end(arguments);
        output += buffer;
        output += "\n";
        return Result();
    }
    Result ExitScript(std::uint64_t, std::uint32_t code, const char* message, std::uint32_t length) override {
        if (output.size() < kMaxOutput)
            output += "exit " + std::to_string(code) + ":" + std::string(message, length) + "\n";
        return Result();
    }

    // The symbols' bytes as they are now, in hex.
    std::string SymbolBytes() const {
        std::string text;
        char digits[4];
        for (const HostSymbol& symbol : symbols_) {
            text += symbol.name;
            text += "=";
            for (const std::uint8_t byte : symbol.bytes) {
                std::snprintf(digits, sizeof(digits), "%02x", byte);
                text += digits;
            }
            text += " ";
        }
        return text;
    }

    std::string output;

  private:
    HostSymbol* Find(std::uint64_t handle) {
        return handle >= 1 && handle <= symbols_.size() ? &symbols_[handle - 1] : nullptr;
    }

    std::vector<HostSymbol> symbols_;
};

// Passes every instruction, counting them: the run goes through the
// general step alone. Ends the run where it holds more memory than allowed.
class CountingDebugger final : public IDebugger {
  public:
    std::uint32_t OnStep(const DebugStepInfo&) override {
        ++steps;
        if (__sanitizer_get_current_allocated_bytes() > start + kMaxHeld) {
            tooLarge = true;
            return kAbort;
        }
        return 0;
    }
    void OnEnter(const DebugStepInfo&) override {}
    void OnLeave(const DebugStepInfo&) override {}
    void OnNotify(const DebugStepInfo&) override {}

    std::size_t start = __sanitizer_get_current_allocated_bytes();
    std::uint32_t steps = 0;
    bool tooLarge = false;
};

// The text form of a value where it is a plain scalar, else "?".
std::string Shown(const Object& value) {
    const Object* held = Object::Deref(&value);
    std::string shown;
    if (held->IsScalar() && held->GetTypeId() >= 1 && held->GetTypeId() <= 13 && Object::ToString(*held, shown).IsOk())
        return shown + ":" + std::to_string(held->GetTypeId());
    return "?";
}

// The values a run left on the interpreter's stack, with their types; a
// reference to a value off the stack is named as such (none may be left).
std::string LeftOnStack(Interpreter& interpreter) {
    const ValueStack stack = interpreter.GetStack();
    std::string text;
    for (const Object* value = stack.base; value < stack.top; ++value) {
        if (value->IsReference()) {
            const Object* to = Object::Deref(value);
            if (to < stack.base || to >= stack.base + stack.capacity) {
                text += "(a reference off the stack) ";
                continue;
            }
        }
        text += Shown(*value) + " ";
    }
    return text;
}

// The text with every address written in it ("0x" and hex digits, as an
// instance prints) replaced by "0x?": the two runs place their values apart.
std::string WithoutAddresses(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += "0x?";
            i += 2;
            while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
                ++i;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// One run of the program under the limit: printed output, then the result
// or failure, then what is left on the stack. The step count is that of
// the general step (0 on the lane).
struct Run {
    std::string text;
    std::uint32_t steps = 0;
    bool tooLarge = false;
};

Run RunOnce(std::string_view script, bool general, std::uint32_t limit) {
    CollectingRte rte;
    CountingDebugger debugger;
    Run run;
    {
        Interpreter interpreter;
        interpreter.SetInstructionLimit(limit);
        if (general)
            interpreter.SetDebugger(&debugger);
        std::shared_ptr<ByteCode> chunk;
        Compiler compiler;
        const Result compiled =
            compiler.CompileText(script.data(), static_cast<std::uint32_t>(script.size()), chunk, &rte);
        if (!compiled.IsOk()) {
            run.text = "compile " + std::to_string(compiled.Code()) + ": " + compiled.Message();
            return run;
        }
        ResultOr<Object> returned = interpreter.Execute(chunk, nullptr, 0, &rte);
        std::string result;
        if (returned.IsOk())
            result = "result " + Shown(*returned);
        else
            result = "run " + std::to_string(returned.Code()) + ": " + returned.GetResult().Message();
        run.text = WithoutAddresses(rte.output + "--\n" + result + "\n--\n" + LeftOnStack(interpreter) + "\n--\n" +
                                    rte.SymbolBytes() + "\n");
        (void)interpreter.ReleaseByteCode(chunk, &rte);
    }
    run.steps = debugger.steps;
    run.tooLarge = debugger.tooLarge;
    return run;
}

// Runs on the lane and through the general step; aborts where they differ.
// Gives the general step's run.
Run Compare(std::string_view script, std::uint32_t limit) {
    // QV_LANE_FUZZ_RUN=general or =lane makes only that run, once, at the
    // full limit (to tell which of them leaks).
    static const char* only = std::getenv("QV_LANE_FUZZ_RUN");
    if (only != nullptr) {
        Run run = RunOnce(script, std::string_view(only) == "general", limit);
        run.steps = 0;
        return run;
    }
    const Run general = RunOnce(script, true, limit);
    if (general.tooLarge)
        return general;
    const Run lane = RunOnce(script, false, limit);
    // QV_LANE_FUZZ_SHOW=1 prints every comparison (to look at an input).
    static const bool show = std::getenv("QV_LANE_FUZZ_SHOW") != nullptr;
    if (show)
        std::fprintf(stderr, "== limit %u, %u steps\n%s", limit, general.steps, general.text.c_str());
    if (lane.text != general.text) {
        // A program whose general step gives another text when run again
        // depends on where its values lie (an instance's text, with its
        // address, hashed or read a character at a time): not compared.
        for (int again = 0; again < 2; ++again)
            if (RunOnce(script, true, limit).text != general.text)
                return general;
        std::fprintf(stderr,
                     "The lane and the general step differ at instruction limit %u.\n"
                     "== script\n%.*s\n== general step\n%s== lane\n%s",
                     limit, static_cast<int>(script.size()), script.data(), general.text.c_str(), lane.text.c_str());
        std::abort();
    }
    return general;
}

}  // namespace

// A native allocation larger than any run may hold fails as when memory
// runs out, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=256"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024)
        return 0;
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    // Natives whose results differ from run to run (new GUIDs, timers), or
    // whose time is bounded by no instruction limit (patterns), are left out.
    for (const char* name : {"guid_create", "timer_", "regex_", "glob_"})
        if (script.find(name) != std::string_view::npos)
            return 0;
    // Texts that do not compile are the other target's concern.
    {
        CollectingRte rte;
        Compiler compiler;
        std::shared_ptr<ByteCode> chunk;
        const Result compiled = compiler.CompileText(script.data(), static_cast<std::uint32_t>(size), chunk, &rte);
        if (!compiled.IsOk()) {
            if (std::getenv("QV_LANE_FUZZ_SHOW") != nullptr)
                std::fprintf(stderr, "compile %u: %s\n", compiled.Code(), compiled.Message().c_str());
            return 0;
        }
    }
    const Run full = Compare(script, kLimit);
    if (full.tooLarge)
        return 0;
    // Two lower limits within the steps the full run took, picked from the
    // input's bytes so that each input sweeps its own.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    const std::uint32_t steps = full.steps < kLimit ? full.steps : kLimit;
    if (steps > 1) {
        Compare(script, 1 + hash % (steps - 1));
        Compare(script, 1 + (hash >> 13) % (steps - 1));
    }
    return 0;
}
