// Scripts compiled from text and run by the interpreter: expressions,
// statements, functions and closures, containers, classes, try, externals,
// persistence and the resource limits.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "front_end_test_support.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/callables.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/compiler.h"
#include "measlib/script/interpreter.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"
#include "spare_blocks_internal.h"

// Every allocation through the global operator new is counted, and the
// ones not yet given back: the tests below check that work does not grow
// with a list's length and that nothing stays behind after a run. The
// address sanitizer keeps operator new to itself: there the counts are not
// taken (its leak check covers what stays behind).
#if defined(__SANITIZE_ADDRESS__)
#define QV_SCRIPT_TEST_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_SCRIPT_TEST_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef QV_SCRIPT_TEST_COUNTS_ALLOCATIONS
#define QV_SCRIPT_TEST_COUNTS_ALLOCATIONS 1
#endif

namespace {
std::atomic<std::int64_t> gScriptTestAllocations{0};
std::atomic<std::int64_t> gScriptTestLiveAllocations{0};
std::atomic<std::int64_t> gScriptTestMallocs{0};
}  // namespace

#if QV_SCRIPT_TEST_COUNTS_ALLOCATIONS

// Texts take their buffers from malloc: its calls are counted too (the C
// library's own functions do the work).
#if defined(__GLIBC__)
#define QV_SCRIPT_TEST_COUNTS_MALLOCS 1
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
void* malloc(std::size_t size) noexcept {
    gScriptTestMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    gScriptTestMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) noexcept {
    gScriptTestMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(memory, size);
}
void free(void* memory) noexcept { __libc_free(memory); }
}
#endif

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    gScriptTestAllocations.fetch_add(1, std::memory_order_relaxed);
    gScriptTestLiveAllocations.fetch_add(1, std::memory_order_relaxed);
    return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept {
    if (memory == nullptr)
        return;
    gScriptTestLiveAllocations.fetch_sub(1, std::memory_order_relaxed);
    std::free(memory);
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }
#endif

namespace QvMeasSrv {
namespace {

using FrontEndTest::FakeRte;

// Collects what scripts print, one line per print.
class PrintingRte : public FakeRte {
  public:
    Result PrintMessage(std::int32_t, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        char buffer[512];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        va_end(arguments);
        output += buffer;
        output += "\n";
        if (onPrint)
            onPrint();
        return Result();
    }
    // Adds one to the first input and writes it to the first output.
    Result CallRpcMethod(std::uint64_t, const void* input, std::uint32_t* inputSize, void* output,
                         std::uint32_t* outputSize) override {
        if (*inputSize < 4 || *outputSize < 4)
            return Result::FromCode(0x705);
        std::int32_t value = 0;
        std::memcpy(&value, input, 4);
        ++value;
        std::memcpy(output, &value, 4);
        return Result();
    }
    Result CallFunction(std::uint64_t, std::uint32_t count, Object* values) override {
        // Doubles its one LREAL argument.
        double value = 0;
        std::memcpy(&value, Object::Deref(&values[0])->GetData(), 8);
        return Object::SetLreal(values[count - 1], value * 2);
    }
    Result ExitScript(std::uint64_t, std::uint32_t code, const char* message, std::uint32_t length) override {
        exits.push_back(std::to_string(code) + ":" + std::string(message, length));
        return Result();
    }
    std::string output;
    std::vector<std::string> exits;
    // Called after each print, where a test looks at the run as it goes.
    std::function<void()> onPrint;
};

struct Vm {
    PrintingRte rte;
    Interpreter interpreter;
    std::shared_ptr<ByteCode> chunk;

    Result Compile(const std::string& text) {
        Compiler compiler;
        return compiler.CompileText(text, chunk, &rte);
    }
    Result Run() { return Detail::AsResult(interpreter.Execute(chunk, nullptr, 0, &rte)); }
    // What the script printed, or the failure's code and message.
    std::string Output(const std::string& text) {
        rte.output.clear();
        Result compiled = Compile(text);
        if (!compiled.IsOk())
            return "compile " + std::to_string(compiled.Code()) + ": " + compiled.Message();
        Result run = Run();
        if (!run.IsOk())
            return rte.output + "run " + std::to_string(run.Code()) + ": " + run.Message();
        return rte.output;
    }
};

struct Case {
    const char* what;
    const char* script;
    const char* output;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Vm vm;
        EXPECT_EQ(vm.Output(c.script), c.output) << c.what << "\n" << c.script;
    }
}

TEST(ScriptVm, ExpressionsAndConversions) {
    RunCases({
        {"integer arithmetic", "print 1 + 2 * 3;", "7\n"},
        {"grouping", "print (1 + 2) * 3;", "9\n"},
        {"left to right", "print 10 - 4 - 3;", "3\n"},
        {"mixed types promote", "print 1 + 2.5;", "3.5\n"},
        {"division truncates", "print 7 / 2;", "3\n"},
        {"remainder", "print -7 % 2;", "-1\n"},
        {"comparison", "print 2 < 3;", "true\n"},
        {"equality of mixed types", "print 2 == 2.0;", "true\n"},
        {"logical and short circuit", "var a = 0; print a != 0 && 10 / a > 1;", "false\n"},
        {"logical or", "print false || true;", "true\n"},
        {"unary minus and not", "print -(3); print !true;", "-3\nfalse\n"},
        {"bitwise", "print 6 & 3; print 6 | 3; print 6 ^ 3; print 1 << 4; print ~0;", "2\n7\n5\n16\n-1\n"},
        {"ternary", "var x = 5; print x > 3 ? 1 : 2;", "1\n"},
        {"interpolated string", "var a = 4; print $\"a=${a}, twice=${a * 2}!\";", "a=4, twice=8!\n"},
        {"string literal", "print \"hello\";", "hello\n"},
        {"typed declaration converts", "var r : REAL = 3; print r / 2;", "1.5\n"},
        // LREAL numbers held anywhere (a typed variable, an element, a
        // field, a parameter) through natives of one and two numbers; what
        // they refuse; the variable read left as it was
        {"numeric natives",
         "var x : LREAL = 2.25; var l = [0.25, 9.0]; class B { var v = 16.0; } var b = new B;"
         " fun r(p) { return sqrt(p) + pow(p, 2.0); } print sqrt(x); print sqrt(l[1]) + sqrt(b.v);"
         " print r(x); print atan2(l[0], x); print hypot(3.0, b.v - 12.0); print pow(2.0, l[1]);"
         " print fmod(l[1], 2.0); print typeof(sqrt(x)); var n = try sqrt(\"ab\");"
         " print 1; print sqrt(4); print pow(2, 10); var y = sqrt(x); y = y * 2.0; print x;",
         "1.5\n7\n6.5625\n0.110657221173896\n5\n512\n1\nLREAL\n1\n2\n1024\n2.25\n"},
    });
}

TEST(ScriptVm, VariablesAndStatements) {
    RunCases({
        {"assignment", "var a = 1; a = a + 41; print a;", "42\n"},
        {"compound assignment", "var a = 5; a += 3; a *= 2; print a;", "16\n"},
        {"increment forms", "var i = 1; print i++; print i; print ++i;", "1\n2\n3\n"},
        {"if else", "var x = 3; if (x > 2) print \"big\"; else print \"small\";", "big\n"},
        {"if without else", "if (false) print 1; print 2;", "2\n"},
        {"while", "var i = 0; var s = 0; while (i < 5) { s = s + i; i = i + 1; } print s;", "10\n"},
        {"for with continue", "var s = 0; for (var i = 0; i < 6; i++) { if (i % 2 == 0) continue; s += i; } print s;",
         "9\n"},
        {"break out of nested block",
         "var n = 0; while (true) { var a = 1; { var b = 2; n = n + a + b; if (n > 5) break; } } print n;", "6\n"},
        {"block scopes", "var a = 1; { var a = 2; print a; } print a;", "2\n1\n"},
        {"switch",
         "var k = 2; switch (k) { case 1: print \"one\"; case 2: print \"two\"; case 3: print \"three\"; "
         "default: print \"other\"; }",
         "two\n"},
        {"switch default", "switch (9) { case 1: print 1; default: print 0; }", "0\n"},
        {"switch fallthrough",
         "switch (1) { case 1: print \"a\"; fallthrough; case 2: print \"b\"; case 3: print \"c\"; }", "a\nb\n"},
        {"break inside switch", "var q = 5; switch (1) { case 1: if (q > 1) break; print \"no\"; } print \"after\";",
         "after\n"},
        {"continue from switch in loop",
         "var s = 0; for (var i = 0; i < 4; i++) { switch (i) { case 1: continue; } s += i; } print s;", "5\n"},
        {"exit ends the run", "print 1; exit; print 2;", "1\n"},
    });
}

TEST(ScriptVmCalls, FunctionsAndClosures) {
    RunCases({
        {"call", "fun add(a : DINT, b : DINT) -> DINT { return a + b; } print add(2, 3);", "5\n"},
        {"recursion", "fun fact(n : DINT) -> DINT { if (n <= 1) return 1; return n * fact(n - 1); } print fact(5);",
         "120\n"},
        {"argument converted", "fun half(x : LREAL) -> LREAL { return x / 2; } print half(3);", "1.5\n"},
        {"implicit null return", "fun f() { var x = 1; } print f();", "null\n"},
        {"counter closure",
         "fun make() { var n = 0; fun next() -> DINT { n = n + 1; return n; } return next; }\n"
         "var c = make(); c(); c(); print c();",
         "3\n"},
        {"closure keeps its own value",
         "fun make(v : DINT) { fun get() -> DINT { return v; } return get; } var a = make(1); var b = "
         "make(2); print a(); print b();",
         "1\n2\n"},
        {"nested functions capture through levels",
         "fun outer() -> DINT { var v = 7; fun middle() -> DINT { fun inner() -> DINT { return v; } return "
         "inner(); } return middle(); } print outer();",
         "7\n"},
        {"missing argument is null", "fun f(a, b) { var c = 3; return b; } var g = f; print g(1); print g(1, 2);",
         "null\n2\n"},
        {"module variable from a function", "var g = 10; fun f() -> DINT { return g + 1; } print f();", "11\n"},
    });
}

TEST(ScriptVmContainers, ContainersAndIteration) {
    RunCases({
        {"list literal and index", "var l = [1, 2, 3]; print l[1];", "2\n"},
        {"list element store", "var l = [1, 2, 3]; l[0] = 9; print l[0];", "9\n"},
        {"for in list", "var s = 0; for (var x in [1, 2, 3]) { s = s + x; } print s;", "6\n"},
        {"string index", "var t = \"abc\"; print t[1];", "98\n"},
        {"list index out of range", "var l = [1]; print l[5];", "run 1844: List index out of range."},
    });
}

// A declaration, an assignment, an argument, a return value, a loop
// variable and a container element each hold their own copy; only ref()
// shares a variable.
TEST(ScriptVm, BoundValuesAreIndependentCopies) {
    RunCases({
        {"declaration from a variable", "var x = 1; var y = x; y = 5; print x; print y;", "1\n5\n"},
        {"declaration from null", "var x; var y = x; y = 3; print x;", "null\n"},
        {"declaration from a prefix increment", "var x = 1; var y = ++x; y = 9; print x;", "2\n"},
        {"declaration from an assignment", "var x = 1; var z = 2; var y = (x = z); y = 9; print z; print x;", "2\n2\n"},
        {"declaration then compound assignment", "var x = 1; var y = x; y += 5; y++; print x;", "1\n"},
        {"assignment from a variable", "var x = 1; var y = 2; y = x; y = 7; print x; print y;", "1\n7\n"},
        {"list declaration", "var a = [1, 2]; var b = a; b[0] = 9; print a[0]; print b[0];", "1\n9\n"},
        {"list assignment", "var a = [1, 2]; var b = [0]; b = a; b[0] = 9; print a[0]; print b[0];", "1\n9\n"},
        {"untyped argument", "fun f(p) { p = 5; return p; } var x = 1; print f(x); print x;", "5\n1\n"},
        {"typed argument", "fun f(p : DINT) { p = 5; } var x : DINT = 1; f(x); print x;", "1\n"},
        {"list argument", "fun f(l) { l[0] = 9; } var a = [1]; f(a); print a[0];", "1\n"},
        {"argument through a function value", "fun f(l) { l[0] = 9; } var g = f; var a = [1]; g(a); print a[0];",
         "1\n"},
        {"returned list", "fun f() { var l = [1]; return l; } var r = f(); r[0] = 9; var s = f(); print s[0];", "1\n"},
        {"returned parameter", "fun f(l) { return l; } var a = [1]; var r = f(a); r[0] = 9; print a[0];", "1\n"},
        {"nested list element", "var a = [[1, 2], [3]]; var b = a[0]; b[0] = 9; print a[0][0]; print b[0];", "1\n9\n"},
        {"nested list copy", "var a = [[1, 2], [3]]; var c = a; c[0][0] = 7; print a[0][0]; print c[0][0];", "1\n7\n"},
        {"scalar element", "var l = [1, 2]; var e = l[1]; e = 9; print l[1];", "2\n"},
        {"list literal of variables", "var a = [1]; var l = [a]; a[0] = 9; print l[0][0];", "1\n"},
        {"element stored from a variable", "var a = [1]; var l = [[0]]; l[0] = a; a[0] = 9; print l[0][0];", "1\n"},
        {"map value", "var m = MAP{\"k\": 1}; var v = m[\"k\"]; v = 5; print m[\"k\"];", "1\n"},
        {"map declaration", "var m = MAP{\"k\": 1}; var n = m; n[\"k\"] = 5; print m[\"k\"]; print n[\"k\"];",
         "1\n5\n"},
        {"struct declaration", "struct P { x : DINT; } var p : P = P{1}; var q = p; q.x = 5; print p.x; print q.x;",
         "1\n5\n"},
        {"struct field", "struct P { x : DINT; } var p : P = P{1}; var v = p.x; v = 5; print p.x;", "1\n"},
        {"for-in variable", "var l = [[1], [2]]; for (var e in l) { e[0] = 9; } print l[0][0];", "1\n"},
        {"ternary of variables", "var a = [1]; var b = true ? a : a; b[0] = 9; print a[0];", "1\n"},
        {"captured variable", "var x = [1]; fun f() { var y = x; y[0] = 9; return x[0]; } print f(); print x[0];",
         "1\n1\n"},
        // texts, short and long, bound from every kind of place
        {"text declaration", "var s = \"abc\"; var t = s; t[0] = 65; print s; print t;", "abc\nAbc\n"},
        {"long text declaration", "var s = \"abcdefghijklmnopqrstuvwxyz\"; var t = s; t[0] = 65; print s; print t;",
         "abcdefghijklmnopqrstuvwxyz\nAbcdefghijklmnopqrstuvwxyz\n"},
        {"text field",
         "class H { var t = \"\"; } var h = new H; h.t = \"abcdefghijklmnopqrst\"; var c = h.t;"
         " c[0] = 65; print h.t; print c;",
         "abcdefghijklmnopqrst\nAbcdefghijklmnopqrst\n"},
        {"text field in a method",
         "class H { var t = \"abcdefghijklmnopqrst\"; fun m() { var c = this.t; c[1] = 66;"
         " return c; } } var h = new H; print h.m(); print h.t;",
         "aBcdefghijklmnopqrst\nabcdefghijklmnopqrst\n"},
        {"text element", "var l = [\"abcdefghijklmnopqrst\"]; var c = l[0]; c[0] = 65; print l[0]; print c;",
         "abcdefghijklmnopqrst\nAbcdefghijklmnopqrst\n"},
        {"text in a DICT",
         "var d = DICT{\"k\": \"abcdefghijklmnopqrst\"}; var c = d[\"k\"]; c[0] = 65;"
         " print d[\"k\"]; print c;",
         "abcdefghijklmnopqrst\nAbcdefghijklmnopqrst\n"},
        {"text parameter",
         "fun f(p) { var c = p; c[0] = 65; return c; } var s = \"abcdefghijklmnopqrst\";"
         " print f(s); print s;",
         "Abcdefghijklmnopqrst\nabcdefghijklmnopqrst\n"},
        {"text made by interpolation",
         "var s = \"abcdefghijklmnopqrst\"; var t = $\"${s}!\"; var u = t; u[0] = 65;"
         " print t; print u;",
         "abcdefghijklmnopqrst!\nAbcdefghijklmnopqrst!\n"},
        {"ref declaration aliases", "var x = 1; var r = ref(x); r = 5; print x;", "5\n"},
        {"ref argument aliases", "fun f(p) { p = 5; } var x = 1; f(ref(x)); print x;", "5\n"},
        {"ref list argument aliases", "fun f(l) { l[0] = 9; } var a = [1]; f(ref(a)); print a[0];", "9\n"},
    });
}

// The copies of a long text share one buffer until one of them is written:
// whichever copy a program writes, by whichever path, the others read as
// before.
TEST(ScriptVmOperators, CopiesOfALongTextAreWrittenApart) {
    const std::string text = "var s = \"abcdefghijklmnopqrstuvwxyz\";\n";
    // A text grown by joins has room to grow into in place.
    const std::string grown = "var s = \"\"; for (var i = 0; i < 40; i++) { s = $\"${s}${i % 10}\"; }\n";
    const std::string s = "abcdefghijklmnopqrstuvwxyz";
    const std::string g = "0123456789012345678901234567890123456789";
    const struct {
        const char* what;
        std::string script;
        std::string output;
    } cases[] = {
        {"the original written", text + "var t = s; s[0] = 65; print t; print s;", s + "\nA" + s.substr(1) + "\n"},
        {"a copy of a copy written", text + "var t = s; var u = t; u[0] = 65; t[1] = 66; print s; print t; print u;",
         s + "\na" + "B" + s.substr(2) + "\nA" + s.substr(1) + "\n"},
        {"the copy joined onto in its spare room",
         grown + "var t = s; t = $\"${t}X\"; s = $\"${s}Y\"; print t; print s;", g + "X\n" + g + "Y\n"},
        {"the original joined onto", grown + "var t = s; s = $\"${s}Y\"; print t; print s;", g + "\n" + g + "Y\n"},
        {"joined onto with its copy as a part", grown + "var t = s; s = $\"${s}${t}\"; print s; print t;",
         g + g + "\n" + g + "\n"},
        {"joined onto in a function", grown + "fun f(p) { p = $\"${p}Z\"; return p; } print f(s); print s;",
         g + "Z\n" + g + "\n"},
        {"the parameter written", text + "fun f(p) { p[0] = 65; return p; } print f(s); print s;",
         "A" + s.substr(1) + "\n" + s + "\n"},
        {"returned from a function and written",
         text + "fun g() { return s; } var r = g(); r[0] = 65; print s; print r;", s + "\nA" + s.substr(1) + "\n"},
        {"kept in a list, the original written", text + "var l = [s]; push(l, s); s[0] = 65; print l[0]; print l[1];",
         s + "\n" + s + "\n"},
        {"read from a list and written", text + "var l = [s]; var e = l[0]; e[0] = 65; print l[0]; print e;",
         s + "\nA" + s.substr(1) + "\n"},
        {"a DICT key, the original written",
         text + "var d = DICT{}; d[s] = 1; s[0] = 65; print contains(d, \"" + s + "\"); for (var k in d) { print k; }",
         "true\n" + s + "\n"},
        {"a DICT value, the original written", text + "var d = DICT{}; d[\"k\"] = s; s[0] = 65; print d[\"k\"];",
         s + "\n"},
        {"a field, the original written",
         text + "class H { var t = \"\"; } var h = new H; h.t = s; s[0] = 65; print h.t;", s + "\n"},
        {"a field read in a method and written",
         text + "class H { var t = \"\"; fun m() { var c = this.t; c[0] = 65; return c; } }"
                " var h = new H; h.t = s; print h.m(); print h.t; print s;",
         "A" + s.substr(1) + "\n" + s + "\n" + s + "\n"},
        {"a captured variable", text + "fun f() { var c = s; c[0] = 65; return c; } print f(); print s;",
         "A" + s.substr(1) + "\n" + s + "\n"},
        {"the bound copy written", text + "var c = identity(s); c[0] = 65; print s; print c;",
         s + "\nA" + s.substr(1) + "\n"},
        {"a built-in's result", text + "var u = str_toupper(s); u[0] = 97; print s; print u;",
         s + "\naBCDEFGHIJKLMNOPQRSTUVWXYZ\n"},
        {"iterated after the copy was written",
         text + "var t = s; t[0] = 65; var n = 0; for (var ch in s) { if (ch == 65) { n++; } } print n; print t;",
         "0\nA" + s.substr(1) + "\n"},
    };
    for (const auto& c : cases) {
        Vm vm;
        EXPECT_EQ(vm.Output(c.script), c.output) << c.what << "\n" << c.script;
    }
}

TEST(ScriptVm, TryAndRunTimeErrors) {
    RunCases({
        {"division by zero fails", "var z = 0; print 1 / z;",
         "run 1803: Operator '/' on LINT and LINT: division by zero."},
        {"unsupported operator", "print \"a\" + \"b\";",
         "run 1793: Operator '+' on STRING and STRING: not defined for these operand types."},
        // A number converted to a text when compiling is named as the text
        // it became, in a loop too (not by the type of its units).
        {"a number made a text", "var s = \"ab\"; for (var i = 0; i < 2; i++) { var t = s - 1.5; }",
         "run 1793: Operator '-' on STRING and STRING: not defined for these operand types."},
        {"a number made a wide text", "var w : WSTRING = \"ab\"; print w * 2;",
         "run 1793: Operator '*' on WSTRING and WSTRING: not defined for these operand types."},
        {"panic", "panic \"bad\";", "run 1823: bad"},
    });
    Vm vm;
    ASSERT_OK(vm.Compile("var r = try 1 / 0; print 1;"));
    ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "1\n");
}

TEST(ScriptVmCalls, TracebackNamesFramesAndLines) {
    Vm vm;
    ASSERT_OK(vm.Compile("fun deep(n : DINT) -> DINT {\n  return deep(n + 1);\n}\nprint deep(0);"));
    Result run = vm.Run();
    EXPECT_EQ(run.Code(), kResourceLimitCode);
    EXPECT_EQ(run.Message(), "Stackoverflow.");
    // A try handler does not catch it.
    ASSERT_OK(vm.Compile("fun deep(n : DINT) -> DINT { return deep(n + 1); }\nvar r = try deep(0);"));
    EXPECT_EQ(vm.Run().Code(), kResourceLimitCode);
    // Every frame that called a method is told at the line of the method's
    // name (on a line of its own after the dot too), as a function's call is.
    ASSERT_OK(
        vm.Compile("class P {\n var items = null;\n fun show(i) { return $\"${this.items[i]}\"; }\n"
                   " fun via(i) { return this\n   .show(i); }\n}\nfun make(i) { var p = new P; p.items = [[1]];\n"
                   "  return p.via(i); }\nprint make(0);"));
    run = vm.Run();
    EXPECT_EQ(run.Message(),
              "Conversion TO_STRING of LIST: not defined for this operand type. \nTraceback (most recent call "
              "last):\n[line 8] in '<module>'\n[line 7] in 'make'\n[line 4] in 'P.via'\n[line 2] in 'P.show'\n.");
}

TEST(ScriptVmOperators, InstructionLimitStopsEndlessLoops) {
    Vm vm;
    ASSERT_OK(vm.Compile("var i = 0; while (true) { i = i + 1; }"));
    vm.interpreter.SetInstructionLimit(10000);
    Result run = vm.Run();
    EXPECT_EQ(run.Code(), kResourceLimitCode);
    EXPECT_EQ(run.Message(), "Instruction limit exceeded.");
    ASSERT_OK(vm.Compile("var i = 0; while (i < 100000) { i = i + 1; } print i;"));
    vm.interpreter.SetInstructionLimit(0);
    ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "100000\n");
}

// Long chains of instances and of closures, each link holding the one
// before, are released at the end of the run without recursing once per
// link on the native stack.
TEST(ScriptVm, LongChainsOfValuesAreReleased) {
    const char* scripts[] = {
        "class N { var next; } var head = new N; var i = 0;"
        " while (i < 300000) { var n = new N; n.next = head; head = n; i++; } print i;",
        "fun chain() { var f = null; var i = 0;"
        " while (i < 300000) { var g = f; fun h() { return g; } f = h; i++; } return f; }"
        " var c = chain(); print 300000;",
    };
    for (const char* script : scripts) {
        Vm vm;
        vm.interpreter.SetInstructionLimit(0);
        EXPECT_EQ(vm.Output(script), "300000\n") << script;
    }
}

// The address space the process uses now, in bytes (0 when unknown).
std::uint64_t ScriptVmAddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    }
    return 0;
}

// Runs a script that keeps ever more changed copies of a list of 524,288
// elements (each changed copy a list of its own) under a limit on the
// address space; exits with 0 when the run ends with "out of memory".
[[noreturn]] void ScriptVmRunOutOfMemory() {
    const std::uint64_t inUse = ScriptVmAddressSpaceInUse();
    Vm vm;
    if (inUse == 0 ||
        !vm.Compile("var l = [1]; var i = 0; while (i < 19) { var m = l; for (var x in l) { push(m, x); } l = m; i++; }"
                    " var all = []; while (i < 100000) { var c = l; c[0] = i; push(all, c); i++; } print i;")
             .IsOk())
        std::exit(2);
    vm.interpreter.SetInstructionLimit(0);
    rlimit limit{};
    limit.rlim_cur = inUse + (std::uint64_t{256} << 20);
    limit.rlim_max = limit.rlim_cur;
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::exit(2);
    const Result run = vm.Run();
    std::exit(run.Code() == ErrorCode::OutOfMemory ? 0 : 1);
}

// A script whose values outgrow the memory the process may have ends its run
// with "out of memory" instead of taking the process down.
TEST(ScriptVmDeathTest, ExhaustedMemoryEndsTheRunWithAFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    EXPECT_EXIT(ScriptVmRunOutOfMemory(), ::testing::ExitedWithCode(0), "");
}

// Code and constants given to a chunk that has run are run as they are
// now, however often the old code ran: the new jump target, the code
// after it and a constant added (its table may move).
TEST(ScriptVm, ChunkGivenMoreCodeAfterRunningRunsTheNewCode) {
    Vm vm;
    vm.chunk = std::make_shared<ByteCode>();
    ByteCode& chunk = *vm.chunk;
    const SourcePosition at(1, 1);
    ASSERT_OK(chunk.EmitConstant(ScriptTest::MakeDint(1), at));
    chunk.EmitOp(OP_PRINT, at);
    const std::uint32_t jump = chunk.EmitJump(OP_JUMP, at);
    chunk.PatchJump(jump);
    chunk.EmitOp(OP_NULL, at);
    chunk.EmitOp(OP_RETURN, at);
    for (int run = 0; run < 3; ++run)
        ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "1\n1\n1\n");
    vm.rte.output.clear();
    const auto added = static_cast<std::uint32_t>(chunk.code.size());
    for (std::int32_t value = 2; value < 40; ++value) {
        ASSERT_OK(chunk.EmitConstant(ScriptTest::MakeDint(value), at));
        chunk.EmitOp(OP_PRINT, at);
    }
    chunk.EmitOp(OP_NULL, at);
    chunk.EmitOp(OP_RETURN, at);
    chunk.PatchJumpTo(jump, added);
    ASSERT_OK(vm.Run());
    std::string expected;
    for (int value = 1; value < 40; ++value)
        expected += std::to_string(value) + "\n";
    EXPECT_EQ(vm.rte.output, expected);
    // A jump turned back to code that ran before.
    vm.rte.output.clear();
    chunk.PatchJumpTo(jump, jump + 4);
    ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "1\n");
}

TEST(ScriptVm, PersistentVariablesSurviveRuns) {
    Vm vm;
    ASSERT_OK(vm.Compile("var $count = 100; $count = $count + 1; print $count;"));
    ASSERT_OK(vm.Run());
    ASSERT_OK(vm.Run());
    ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "101\n102\n103\n");
    EXPECT_EQ(vm.chunk->GetState(), 1);
}

// Each persistent variable keeps its own value from one run to the next,
// whatever block it is declared in and whatever an earlier block left in
// its slot. Every program is compiled once and run twice.
TEST(ScriptVm, PersistentVariablesOfSiblingBlocksKeepTheirOwnValues) {
    const std::vector<Case> cases = {
        {"two sibling blocks", "{ var $p = 1; $p = $p + 1; print $p; } { var $q = 10; $q = $q + 1; print $q; }",
         "2\n11\n3\n12\n"},
        {"one name in two blocks", "{ var $p = 1; $p = $p + 1; print $p; } { var $p = 10; $p = $p + 1; print $p; }",
         "2\n11\n3\n12\n"},
        {"an ordinary variable between them",
         "{ var $p = 1; $p = $p + 1; print $p; } { var x = 5; print x; } { var $q = 10; $q = $q + 1; print $q; }",
         "2\n5\n11\n3\n5\n12\n"},
        {"nested blocks",
         "{ var a = 0; { var $p = 1; $p = $p + 1; print $p; } { var $q = 5; $q = $q + 1; print $q; } }",
         "2\n6\n3\n7\n"},
        {"loop body and a later block",
         "for (var i = 0; i < 2; i++) { var $n = 0; $n = $n + 1; print $n; }\n"
         "{ var a = 0; var $m = 100; $m = $m + 1; print $m; }",
         "1\n1\n101\n2\n3\n102\n"},
        {"switch cases",
         "for (var i = 0; i < 2; i++) { switch (i) { case 0: var $a = 0; $a = $a + 1; print $a; break;\n"
         " default: var $b = 50; $b = $b + 1; print $b; } }",
         "1\n51\n2\n52\n"},
        {"blocks of a function called twice",
         "fun f() { { var $p = 0; $p = $p + 1; print $p; } { var $q = 100; $q = $q + 1; print $q; } } f(); f();",
         "1\n101\n1\n101\n2\n102\n3\n103\n"},
        {"a function's block before a persistent",
         "{ fun f() { return 7; } print f(); } { var $p = 1; $p = $p + 1; print $p; }", "7\n2\n7\n3\n"},
        {"a persistent's block before a function, an ordinary variable between",
         "{ var $p = 1; $p = $p + 1; print $p; } { var x = 0; } { fun f() { return 7; } print f(); }", "2\n7\n3\n7\n"},
        {"a persistent read by a nested function",
         "{ var $p = 1; $p = $p + 5; print $p; } { var $q = 10; fun g() { $q = $q + 1; return $q; } print g(); }",
         "6\n11\n11\n12\n"},
        {"a closure's block before a persistent",
         "var k = 3; { fun g() { return k + 4; } print g(); } { var $p = 1; $p = $p + 1; print $p; }", "7\n2\n7\n3\n"},
        {"a persistent's block before a closure, an ordinary variable between",
         "var k = 3; { var $p = 1; $p = $p + 1; print $p; } { var x = 0; } { fun g() { return k; } print g(); }",
         "2\n3\n3\n3\n"},
        {"blocks of a method",
         "class C { fun m() { { var $p = 0; $p = $p + 1; print $p; } { var $q = 100; $q = $q + 1; print $q; } } }\n"
         "var c = new C; c.m();",
         "1\n101\n2\n102\n"},
        {"blocks of a function declared in a block",
         "{ var a = 0; fun f() { { var $p = 0; $p = $p + 1; print $p; } { var $q = 100; $q = $q + 1; print $q; } }\n"
         " f(); }",
         "1\n101\n2\n102\n"},
    };
    for (const Case& c : cases) {
        Vm vm;
        const Result compiled = vm.Compile(c.script);
        ASSERT_TRUE(compiled.IsOk()) << c.what << ": " << compiled.Message();
        for (int run = 0; run < 2; ++run) {
            const Result result = vm.Run();
            EXPECT_TRUE(result.IsOk()) << c.what << ": " << result.Message();
        }
        EXPECT_EQ(vm.rte.output, c.output) << c.what << "\n" << c.script;
    }
}

TEST(ScriptVm, ExternalSymbolsReadAndWritten) {
    Vm vm;
    const std::int32_t in = 20;
    const double out = 0;
    vm.rte.AddSymbol("input", TypeId::DINT, &in);
    vm.rte.AddSymbol("output", TypeId::LREAL, &out);
    ASSERT_OK(vm.Compile("output = input * 2 + 0.5;"));
    ASSERT_OK(vm.Run());
    double written = 0;
    std::memcpy(&written, vm.rte.symbols["output"].bytes.data(), 8);
    EXPECT_EQ(written, 40.5);
    // A changed input is read again on the next run.
    const std::int32_t changed = 1;
    std::memcpy(vm.rte.symbols["input"].bytes.data(), &changed, 4);
    ASSERT_OK(vm.Run());
    std::memcpy(&written, vm.rte.symbols["output"].bytes.data(), 8);
    EXPECT_EQ(written, 2.5);

    // Input symbols may not be assigned.
    Compiler compiler;
    compiler.SetInputSymbols({"input"});
    std::shared_ptr<ByteCode> chunk;
    Result refused = compiler.CompileText(std::string("input = 3;"), chunk, &vm.rte);
    EXPECT_EQ(refused.Code(), ErrorCode::AccessNotPermitted);
    EXPECT_NE(refused.Message().find("Cannot assign to input symbol 'input'."), std::string::npos);
    // An external array's element is neither assigned nor stepped in place.
    vm.rte.symbols["arr"].typeName = "ARRAY [0..2] OF LREAL";
    vm.rte.symbols["arr"].bytes.assign(24, 0);
    vm.rte.symbols["arr"].explicitType = ScriptTest::MakeLrealVector({0, 0, 0}).DeriveTypeEntry(nullptr, true);
    for (const char* text : {"$arr[1] = 2;", "$arr[1] += 2;", "$arr[1]++;", "--$arr[1];", "var y = $arr[1]--;"}) {
        Compiler elements;
        std::shared_ptr<ByteCode> stepped;
        Result element = elements.CompileText(std::string(text), stepped, &vm.rte);
        EXPECT_EQ(element.Code(), ErrorCode::InvalidState) << text;
        EXPECT_NE(
            element.Message().find("Cannot assign to element of external variable '$arr'. Copy to a local first."),
            std::string::npos)
            << text << ": " << element.Message();
    }
    // Releasing the chunk gives every handle back.
    const int open = vm.rte.openHandles;
    EXPECT_GT(open, 0);
    ASSERT_OK(vm.interpreter.ReleaseByteCode(vm.chunk, &vm.rte));
    EXPECT_LT(vm.rte.openHandles, open);
    EXPECT_EQ(vm.chunk->code.size(), 0u);
}

TEST(ScriptVmFields, StructLiterals) {
    RunCases({
        {"positional", "struct P { x : DINT; y : LREAL; } var p : P = P{1, 2}; print p.x; print p.y;", "1\n2\n"},
        // a member not named takes its default from the declaration of the
        // literal's type, wherever that stands
        {"named members", "struct P { x : DINT = 4; y : LREAL = 2.5; } var p = P{\"x\": 1}; print p.x; print p.y;",
         "1\n2.5\n"},
        {"declared in a block", "{ struct P { x : DINT = 4; y : LREAL = 2.5; } var p = P{\"x\": 1}; print p.y; }",
         "2.5\n"},
        {"declared in a function",
         "fun f() { struct P { x : DINT = 4; y : LREAL = 2.5; } var p = P{\"y\": 1}; print p.x; } f();", "4\n"},
        {"declared again under the same name",
         "struct P { x : DINT = 4; } var a = P{\"x\": 2}; struct P { x : DINT = 9; z : STRING = \"zz\"; }\n"
         "var p = P{\"z\": \"w\"}; print a.x; print p.x; print p.z;",
         "2\n9\nw\n"},
    });
}

// Structs whose members are structs, nested two and three levels deep:
// literals (positional and named), reads and writes at every depth, copies
// that stay apart, comparisons and keys by value, and structs kept in lists,
// DICTs and parameters.
TEST(ScriptVmFields, StructsInsideStructs) {
    const std::string types =
        "struct P { a : DINT; } struct W { n : DINT; p : P; } struct V { w : W; q : P; }\n"
        "struct T { s : STRING; p : P; } struct X { v : V; t : T; }\n";
    const std::string v = types + "var v = V{W{1, P{7}}, P{8}};\n";
    RunCases({
        {"one level, positional", (types + "var w = W{2, P{4}}; print w.n; print w.p.a;").c_str(), "2\n4\n"},
        {"one level, named", (types + "var w = W{\"p\": P{4}, \"n\": 2}; print w.n; print w.p.a;").c_str(), "2\n4\n"},
        {"a member read from another struct", (types + "var w = W{2, P{4}}; var u = W{3, w.p}; print u.p.a;").c_str(),
         "4\n"},
        {"two levels, read", (v + "print v.w.p.a; print v.w.n; print v.q.a;").c_str(), "7\n1\n8\n"},
        {"two levels, a member copied out", (v + "var x = v.w; print x.p.a; x.p.a = 5; print v.w.p.a;").c_str(),
         "7\n7\n"},
        {"two levels, named",
         (types + "var n = V{\"q\": P{1}, \"w\": W{\"p\": P{2}, \"n\": 3}}; print n.w.p.a; print n.w.n; print n.q.a;")
             .c_str(),
         "2\n3\n1\n"},
        {"three levels, with a text",
         (types + "var x = X{V{W{1, P{2}}, P{3}}, T{\"txt\", P{4}}}; var y = x; y.v.w.p.a = 9; y.t.s = \"other\";"
                  " print x.v.w.p.a; print y.v.w.p.a; print x.t.s; print y.t.p.a;")
             .c_str(),
         "2\n9\ntxt\n4\n"},
        {"writes at every depth",
         (v + "v.w.p.a = 3; print v.w.p.a; v.w.p = P{11}; print v.w.p.a; v.w = W{5, P{6}}; print v.w.n;"
              " print v.w.p.a; v.q = P{12}; print v.q.a;")
             .c_str(),
         "3\n11\n5\n6\n12\n"},
        {"a copy stays apart", (v + "var c = v; c.w.p.a = 99; c.w = W{0, P{0}}; print v.w.p.a; print v.w.n;").c_str(),
         "7\n1\n"},
        {"copies compare by value",
         (v + "var c = v; print c == v; c.w.p.a = 3; print c == v; c.w.p.a = 7; print c == v;"
              " print v == V{W{1, P{7}}, P{8}};")
             .c_str(),
         "true\nfalse\ntrue\ntrue\n"},
        {"DICT keys by value", (v + "var d = DICT{}; d[v] = 1; print d[V{W{1, P{7}}, P{8}}];").c_str(), "1\n"},
        {"list elements",
         (v + "var l = [v, v]; l[0].w.p.a = 42; print l[0].w.p.a; print l[1].w.p.a; print v.w.p.a;").c_str(),
         "42\n7\n7\n"},
        {"DICT values",
         (v + "var d = DICT{\"k\": v}; d[\"k\"].w.p.a = 43; print d[\"k\"].w.p.a; print v.w.p.a;").c_str(), "43\n7\n"},
        {"parameters", (v + "fun f(x) { x.w.p.a = 1000; return x.w.p.a + x.q.a; } print f(v); print v.w.p.a;").c_str(),
         "1008\n7\n"},
        {"returned from a function",
         (types + "fun mk(k) { return V{W{k, P{k + 1}}, P{k + 2}}; } var r = mk(4);"
                  " print r.w.p.a; var s = mk(1); print s.q.a;")
             .c_str(),
         "5\n3\n"},
        // a write of the wrong type is refused, never written as bytes
        {"a value of another type", (v + "v.w.p = W{1, P{2}};").c_str(),
         "run 1806: Value type does not match member type."},
        {"a scalar into a struct member", (v + "v.w.p = 5;").c_str(),
         "run 1806: Value type does not match member type."},
        {"a struct into a scalar member", (v + "v.w.n = P{1};").c_str(),
         "run 1806: Value type does not match member type."},
        // a key that names no member is refused, never left out
        {"a key of no member", (types + "var w = W{\"n\": 1, \"p\": P{2}, \"z\": 3};").c_str(),
         "compile 1804: line 2, col 30: [0x0000070C] Member 'z' could not be found."},
    });
}

// Struct types of an upload (in the type catalogue, not declared by the
// script) nest the same way.
TEST(ScriptVmFields, StructsOfUploadedTypesNest) {
    auto member = [](const char* name, const char* typeName, TypeId id, GUID guid, std::uint32_t offset) {
        Cfg::MemberInfo info;
        info.Id = id;
        info.TypeGuid = guid;
        info.Name = name;
        info.TypeName = typeName;
        info.Offset = offset;
        info.Size = 4;
        return info;
    };
    Cfg::Type inner;
    inner.Id = TypeId::OBJECT;
    inner.Name = "VmUploadInner";
    inner.Size = 4;
    inner.MemberInfos.push_back(member("a", "DINT", TypeId::DINT, TypeIdToGuid(TypeId::DINT), 0));
    ResultOr<TypeEntryPtr> innerEntry = RegisterType(inner);
    ASSERT_OK(innerEntry.GetResult());
    Cfg::Type outer;
    outer.Id = TypeId::OBJECT;
    outer.Name = "VmUploadOuter";
    outer.Size = 8;
    outer.MemberInfos.push_back(member("n", "DINT", TypeId::DINT, TypeIdToGuid(TypeId::DINT), 0));
    outer.MemberInfos.push_back(member("i", "VmUploadInner", TypeId::OBJECT, GetTypeGuid(innerEntry->Get()), 4));
    ASSERT_OK(RegisterType(outer).GetResult());
    Vm vm;
    EXPECT_EQ(vm.Output("var o = VmUploadOuter{1, VmUploadInner{2}}; var c = o; c.i.a = 7; print o.i.a; print c.i.a;"
                        " o.i = VmUploadInner{3}; print o.i.a; print o == VmUploadOuter{1, VmUploadInner{3}};"
                        " var n = VmUploadOuter{\"i\": VmUploadInner{4}, \"n\": 5}; print n.i.a;"),
              "2\n7\n3\ntrue\n4\n");
}

// A struct type is exported by its name as the last declaration under that
// name declared it.
TEST(ScriptVmFields, ExportedStructTypes) {
    Vm vm;
    ASSERT_OK(vm.Compile("struct P { x : DINT; } struct P { x : DINT; y : LREAL; } export P;"));
    ASSERT_EQ(vm.chunk->exportedTypes.size(), 1u);
    EXPECT_EQ(vm.chunk->exportedTypes[0].name, "P");
    EXPECT_EQ(vm.chunk->exportedTypes[0].type->GetEntry()->subItemCount, 2u);
    ASSERT_OK(vm.Compile("{ struct Q { a : INT; b : INT; c : INT; } } export Q;"));
    ASSERT_EQ(vm.chunk->exportedTypes.size(), 1u);
    EXPECT_EQ(vm.chunk->exportedTypes[0].type->GetEntry()->subItemCount, 3u);
}

TEST(ScriptVmCalls, HostFunctionsAndRpcMethods) {
    Vm vm;
    vm.rte.functions["twice"] = FrontEndTest::Method("twice", TypeId::LREAL, {TypeId::LREAL});
    Cfg::MethodInfo info;
    info.Name = "plc#increment";
    Cfg::ParamInfo in(TypeId::DINT);
    in.Name = "value";
    in.TypeName = "DINT";
    in.Flags = 1;
    Cfg::ParamInfo out(TypeId::DINT);
    out.Name = "result";
    out.TypeName = "DINT";
    out.Flags = 2;
    info.ParamInfos = {in, out};
    vm.rte.rpcMethods["plc#increment"] = CreateMethodEntry(info);
    EXPECT_EQ(vm.Output("print twice(1.25);"), "2.5\n");
    EXPECT_EQ(vm.Output("var r : DINT = 0; ${plc#increment}(41, r); print r;"), "42\n");
}

TEST(ScriptVmFields, ClassesAndInstances) {
    RunCases({
        {"fields and methods",
         "class P { var x = 1; fun get() -> DINT { return this.x; } fun set(v : DINT) { this.x = v; } }\n"
         "var p = new P; p.set(5); print p.get(); print p.x;",
         "5\n5\n"},
        {"inheritance and super",
         "class A { fun name() -> STRING { return \"A\"; } }\n"
         "class B < A { fun name() -> STRING { return $\"B<${super.name()}>\"; } }\n"
         "var b = new B; print b.name();",
         "B<A>\n"},
        {"field defaults",
         "class C { var i = -1; var r = -2.5; var t = \"q\"; var b = true; var n = null; var v; }\n"
         "var c = new C; print c.i + 1; print c.r; print c.t; print c.b; print c.n; print c.v;",
         "0\n-2.5\nq\ntrue\nnull\nnull\n"},
        {"field defaults take the field's type",
         "class C { var x : LREAL = 5; var y : DINT = -3; var z : DINT = 2.7; }\n"
         "var c = new C; print c.x / 2; print c.y; print c.z;",
         "2.5\n-3\n2\n"},
    });
}

// A base class is the class its name stands for where the derived class is
// declared: a class of a nested block hides an outer one of its name, a
// class declared outside the function or method is reached, and a class of
// that name kept elsewhere (in another variable) is not the one taken. A
// variable of the name stands for what it holds: a class, or a failure.
TEST(ScriptVm, BaseClassesByTheirVisibleName) {
    RunCases({
        {"a block's class hides the module's",
         "class B { fun m() { return 1; } } { class B { fun m() { return 2; } } class D < B { } print (new D).m(); }\n"
         "class E < B { } print (new E).m();",
         "2\n1\n"},
        {"in a function's nested block",
         "fun f() { class B { fun m() { return 1; } }\n"
         " { class B { fun m() { return 2; } } class D < B { } return (new D).m(); } } print f();",
         "2\n"},
        {"a module class as the base in a function",
         "class B { fun m() { return 1; } } fun f() { class D < B { } return (new D).m(); } print f();", "1\n"},
        {"... and in a method",
         "class B { fun m() { return 1; } }\n"
         "class C { fun make() { class D < B { fun m() { return super.m() + 5; } } return new D; } }\n"
         "print (new C).make().m();",
         "6\n"},
        {"a class named like its base extends the outer one",
         "class B { fun m() { return 1; } } { class B < B { fun m() { return super.m() + 10; } } print (new B).m(); }",
         "11\n"},
        {"a class of the name kept in another variable",
         "class B { fun m() { return 1; } } var saved = null; { class B { fun m() { return 2; } } saved = B; }\n"
         "class D < B { } print (new D).m();",
         "1\n"},
        {"a name that is no class", "var B = 5; class D < B { } print 1;",
         "run 1804: CLASS: base 'B' of class 'D' is not a class."},
        {"a block's variable hides the module's class",
         "class B { fun m() { return 1; } } { var B = 5; class D < B { } print (new D).m(); }",
         "run 1804: CLASS: base 'B' of class 'D' is not a class."},
        {"a function's parameter hides the module's class",
         "class B { fun m() { return 1; } } fun f(B) { class D < B { } return (new D).m(); } print f(null);",
         "run 1804: CLASS: base 'B' of class 'D' is not a class."},
        {"a variable that holds a class",
         "class B { fun m() { return 1; } } { var C = B; class D < C { } print (new D).m(); }", "1\n"},
        {"a captured variable that holds a class",
         "class B { fun m() { return 3; } } fun f() { var C = B; fun g() { class D < C { } return (new D).m(); }"
         " return g(); } print f();",
         "3\n"},
    });
}

TEST(ScriptVm, CompileErrors) {
    RunCases({
        {"return at top level", "return 1;",
         "compile 1810: line 0, col 0: [0x00000712] Cannot return from toplevel scope."},
        {"break outside loop", "break;",
         "compile 1810: line 0, col 0: [0x00000712] Break statement outside of loop or switch."},
        {"const assignment", "const k = 1; k = 2;",
         "compile 1810: line 0, col 13: [0x00000712] Cannot assign to const variable 'k'."},
        // a constant of an enclosing function is as constant inside
        {"const assigned in a function", "const k = 1; fun f() { k = 6; } f(); print k;",
         "compile 1810: line 0, col 23: [0x00000712] Cannot assign to const variable 'k'."},
        {"const stepped in a function", "const k = 1; fun f() { k++; } f(); print k;",
         "compile 1810: line 0, col 24: [0x00000712] Cannot modify const variable 'k'."},
        {"const joined two functions down", "const k = 1; fun f() { fun g() { k += 2; } g(); } f(); print k;",
         "compile 1810: line 0, col 33: [0x00000712] Cannot assign to const variable 'k'."},
        {"a function's own variable of a constant's name",
         "const k = 1; fun f() { var k = 2; k = 5; k++; return k; } print f();", "6\n"},
        {"duplicate", "var a = 1; var a = 2;", "compile 1807: Identifier already exists."},
        // a field's default is never silently lost
        {"field default computed", "class C { var x = 2 * 3; }",
         "compile 1805: line 0, col 14: [0x0000070D] Class field 'x' needs a literal initial value (a number, text, "
         "true, false or null)."},
        {"field default a list", "class C {\n  var l = [1, 2]; }",
         "compile 1805: line 1, col 7: [0x0000070D] Class field 'l' needs a literal initial value (a number, text, "
         "true, false or null)."},
        {"field default a negated BOOL", "class C { var x = -true; }",
         "compile 1805: line 0, col 14: [0x0000070D] Class field 'x' needs a literal initial value (a number, text, "
         "true, false or null)."},
    });
}

TEST(ScriptVmCalls, LimitsOfOneFunction) {
    std::string many;
    for (int i = 0; i < 63; ++i)
        many += "var v" + std::to_string(i) + " = " + std::to_string(i) + ";";
    Vm vm;
    ASSERT_OK(vm.Compile(many + "print v62;"));
    ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "62\n");
    EXPECT_EQ(vm.Compile(many + "var one = 1;").Code(), ErrorCode::NoMoreHandles);
}

TEST(ScriptVmCalls, FunctionValuesFromSourceRunInTheContextsInterpreter) {
    PrintingRte rte;
    ResultOr<FunctionObject> twice =
        FunctionObject::FromSource("fun twice(x : DINT) -> DINT { var y = x * 2; return y; }", &rte);
    QV_ASSERT_OK(twice) << twice.GetResult().ToString();
    Interpreter interpreter;
    CallContext context(&interpreter, &rte);
    std::vector<Object> objects;
    objects.push_back(ScriptTest::MakeDint(21));
    objects.emplace_back();
    ASSERT_OK(twice->Invoke(2, objects.data(), &context));
    EXPECT_EQ(ScriptTest::Scalar<std::int32_t>(objects[1]), 42);
}

TEST(ScriptVm, ModulesImportedOncePerRun) {
    Vm vm;
    std::shared_ptr<ByteCode> module;
    {
        Compiler compiler;
        ASSERT_OK(compiler.CompileText(std::string("var x = 40; print \"loading\"; export x;"), module, &vm.rte));
    }
    std::map<std::string, std::shared_ptr<ByteCode>> table;
    table["lib/tools.qs"] = module;
    vm.interpreter.SetModuleTable(table);
    EXPECT_EQ(vm.Output("import \"lib/tools.qs\"; print tools.x + 2;"), "loading\n42\n");
    EXPECT_EQ(vm.Output("fun f() { import \"lib/tools.qs\"; return tools.x; }\n"
                        "fun g() { import \"lib/tools.qs\"; return tools.x; }\nprint f() + g();"),
              "loading\n80\n");
    EXPECT_EQ(vm.Output("import \"lib/tools.qs\"; print tools.y;"),
              "loading\nrun 1808: Undefined export 'y' in module 'tools'.");
    EXPECT_EQ(vm.Output("import \"other.qs\";"), "run 1793: Module 'other.qs' not found and no module loader is set.");

    // Two modules that import each other.
    Vm circular;
    std::shared_ptr<ByteCode> a, b;
    {
        Compiler compiler;
        ASSERT_OK(compiler.CompileText(std::string("import \"b\";"), a, &circular.rte));
    }
    {
        Compiler compiler;
        ASSERT_OK(compiler.CompileText(std::string("import \"a\";"), b, &circular.rte));
    }
    circular.interpreter.SetModuleTable({{"a", a}, {"b", b}});
    EXPECT_EQ(circular.Output("import \"a\";"), "run 1810: Circular import detected: 'a'.");
}

// Records the lines it stops on; aborts at a given line.
struct RecordingDebugger {
    SimpleDebugger debugger;
    std::vector<std::uint16_t> lines;
    std::uint16_t abortAt = 0xFFFF;
    std::uint32_t nextMode = SimpleDebugger::Run;

    static void Stopped(SimpleDebugger* debugger, const DebugStepInfo& info, void* user) {
        auto* self = static_cast<RecordingDebugger*>(user);
        const auto line = static_cast<std::uint16_t>(info.GetPosition());
        self->lines.push_back(line);
        EXPECT_FALSE(info.GetCallStack().empty());
        debugger->SetMode(line == self->abortAt ? SimpleDebugger::Abort : self->nextMode);
    }
};

TEST(ScriptVm, DebuggerBreakpointsSteppingAndAbort) {
    const std::string script = "var a = 1;\nfor (var i = 0; i < 3; i++) {\n  a = a * 2;\n}\nprint a;";
    {
        Vm vm;
        RecordingDebugger recorder;
        recorder.debugger.AddBreakpoint(Breakpoint(2, true));
        recorder.debugger.AddBreakpoint(Breakpoint(4, true));
        recorder.debugger.SetCallback(&RecordingDebugger::Stopped, &recorder);
        vm.interpreter.SetDebugger(&recorder.debugger);
        EXPECT_EQ(vm.Output(script), "8\n");
        // Each breakpoint line stops once per change of line.
        ASSERT_FALSE(recorder.lines.empty());
        for (std::uint16_t line : recorder.lines)
            EXPECT_TRUE(line == 2 || line == 4) << line;
        EXPECT_TRUE(recorder.debugger.RemoveBreakpoint(2));
        EXPECT_FALSE(recorder.debugger.RemoveBreakpoint(7));
    }
    {
        Vm vm;
        RecordingDebugger recorder;
        recorder.debugger.SetMode(SimpleDebugger::Pause);
        recorder.abortAt = 2;
        recorder.nextMode = SimpleDebugger::StepInto;
        recorder.debugger.SetCallback(&RecordingDebugger::Stopped, &recorder);
        vm.interpreter.SetDebugger(&recorder.debugger);
        EXPECT_EQ(vm.Output(script), "run 1823: Execution aborted by debugger.");
        EXPECT_EQ(recorder.lines.front(), 0);
    }
}

TEST(ScriptVmOperators, TextsAreCutToTheirVariablesLength) {
    Vm vm;
    ASSERT_OK(vm.Compile("var t = \"\"; t = \"abcdefghijklmnopqrst\"; print t; t = \"xy\"; print t;"));
    vm.chunk->SetLocalStringLimit(1, 3);
    EXPECT_EQ(vm.chunk->GetLocalStringLimit(0), -1);
    ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "abc\nxy\n");
    // ... also where a call's result is assigned in a loop the interpreter
    // runs on its fast lane.
    Vm loop;
    ASSERT_OK(
        loop.Compile("var t = \"\"; fun f(i) { return $\"abcdefg${i}\"; } for (var i = 0; i < 70; i++) t = f(i);"
                     " print t; var u = t; print u;"));
    loop.chunk->SetLocalStringLimit(1, 3);
    ASSERT_OK(loop.Run());
    EXPECT_EQ(loop.rte.output, "abc\nabc\n");

    Object wide;
    const std::u16string units = u"abcdefgh";
    WstringHolder holder = WstringHolder::FromUnits(units.data(), static_cast<std::uint32_t>(units.size()));
    ASSERT_OK(Object::SetWstring(wide, holder, nullptr));
    Object reference = Object::MakeReference(wide);
    ASSERT_OK(TruncateToMaxLength(reference, 5));
    EXPECT_EQ(wide.GetCount(), 5u);
    Object number = ScriptTest::MakeDint(123456);
    ASSERT_OK(TruncateToMaxLength(number, 1));
    EXPECT_EQ(ScriptTest::Scalar<std::int32_t>(number), 123456);
}

// A debugger that never stops: the interpreter then runs every instruction
// through its general step.
class PassThroughDebugger final : public IDebugger {
  public:
    std::uint32_t OnStep(const DebugStepInfo&) override { return 0; }
    void OnEnter(const DebugStepInfo&) override {}
    void OnLeave(const DebugStepInfo&) override {}
    void OnNotify(const DebugStepInfo&) override {}
};

// The values a run left on the interpreter's stack (the locals of the
// frames a failure ended), with their types.
std::string LeftOnStack(Interpreter& interpreter) {
    const ValueStack stack = interpreter.GetStack();
    std::string text;
    for (const Object* value = stack.base; value < stack.top; ++value) {
        // A reference left to a value off the stack could outlive what it
        // refers to (a field of an instance the run alone kept): none is
        // left after a run.
        if (value->IsReference()) {
            const Object* to = Object::Deref(value);
            if (to < stack.base || to >= stack.base + stack.capacity) {
                ADD_FAILURE() << "slot " << (value - stack.base) << " refers to a value off the stack";
                text += "(a reference off the stack) ";
                continue;
            }
        }
        const Object* held = Object::Deref(value);
        std::string shown;
        if (held->IsScalar() && held->GetTypeId() >= 1 && held->GetTypeId() <= 13 &&
            Object::ToString(*held, shown).IsOk())
            text += shown + ":" + std::to_string(held->GetTypeId()) + " ";
        else
            text += "? ";
    }
    return text;
}

// A run of a script given host symbols of fixed-length text types ($short:
// STRING(3), $full: STRING(3) filled without a terminator, $long: STRING(10), $forty: STRING(40), $wide: WSTRING(3)),
// on the lane or through the general step, under an instruction limit (0: none): the output (and, where asked, what is
// left on the stack).
std::string OutputWithTextLimits(const char* script, bool general, std::uint32_t limit, std::string* left = nullptr) {
    Vm vm;
    PassThroughDebugger debugger;
    if (general)
        vm.interpreter.SetDebugger(&debugger);
    vm.interpreter.SetInstructionLimit(limit);
    FakeRte::Symbol shortText;
    shortText.typeName = "STRING(3)";
    shortText.bytes = {'a', 'b', 'c', 0};
    shortText.explicitType = ScriptTest::MakeString("abc").DeriveTypeEntry(nullptr, true);
    vm.rte.symbols["short"] = shortText;
    shortText.bytes.back() = 'd';  // a field the host filled without a terminator
    vm.rte.symbols["full"] = shortText;
    for (const std::uint32_t length : {10u, 40u}) {
        FakeRte::Symbol text;
        text.typeName = "STRING(" + std::to_string(length) + ")";
        text.bytes.assign(length + 1, 'q');
        text.bytes.back() = 0;
        text.explicitType = ScriptTest::MakeString(std::string(length, 'q').c_str()).DeriveTypeEntry(nullptr, true);
        vm.rte.symbols[length == 10 ? "long" : "forty"] = text;
    }
    Object units;
    WstringHolder held = WstringHolder::FromUnits(u"abc", 3);
    EXPECT_TRUE(Object::SetWstring(units, held, nullptr).IsOk());
    FakeRte::Symbol wideText;
    wideText.typeName = "WSTRING(3)";
    wideText.bytes = {'a', 0, 'b', 0, 'c', 0, 0, 0};
    wideText.explicitType = units.DeriveTypeEntry(nullptr, true);
    vm.rte.symbols["wide"] = wideText;
    const std::string output = vm.Output(script);
    if (left != nullptr)
        *left = LeftOnStack(vm.interpreter);
    return output;
}

// A text's length limit belongs to its variable, not to the frame slot the
// variable had: a variable of a later block in that slot, with another limit
// or none, keeps its own. The limits come from host symbols of fixed-length
// text types ($short: STRING(3), $long: STRING(10)).
TEST(ScriptVmOperators, TextLimitsBelongToTheirVariables) {
    const std::vector<Case> cases = {
        {"limited, then unlimited",
         "{ var a = $short; a = \"abcdef\"; print a; } { var b = \"abcdef\"; b = \"uvwxyz\"; print b; }",
         "abc\nuvwxyz\n"},
        {"unlimited, then limited",
         "{ var b = \"x\"; b = \"abcdef\"; print b; } { var a = $short; a = \"abcdef\"; print a; }", "abcdef\nabc\n"},
        {"two limits, shorter first",
         "{ var a = $short; a = \"abcdef\"; print a; } { var b = $long; b = \"abcdefghijklmn\"; print b; }",
         "abc\nabcdefghij\n"},
        {"two limits, longer first",
         "{ var b = $long; b = \"abcdefghijklmn\"; print b; } { var a = $short; a = \"abcdef\"; print a; }",
         "abcdefghij\nabc\n"},
        {"typed STRING in a function called twice",
         "fun f() { { var a = $short; a = \"abcdef\"; print a; } { var b : STRING = \"x\"; b = \"uvwxyz\"; print b; } }"
         " f(); f();",
         "abc\nuvwxyz\nabc\nuvwxyz\n"},
        {"in a loop body, each turn",
         "for (var i = 0; i < 2; i++) { { var a = $short; a = \"abcdef\"; print a; }"
         " { var b = \"x\"; b = \"abcdef\"; print b; } }",
         "abc\nabcdef\nabc\nabcdef\n"},
        {"a function between them",
         "{ var a = $short; a = \"zzzzz\"; print a; } { fun g() { return \"abcdef\"; } print g(); }"
         " { var c = \"x\"; c = \"abcdef\"; print c; }",
         "zzz\nabcdef\nabcdef\n"},
        {"nested blocks, both levels",
         "{ var a = $short; { var b = $long; b = \"abcdefghijklmn\"; print b; } a = \"abcdef\"; print a; }"
         " { var c = \"1\"; { var d = \"2\"; d = \"abcdefghijklmn\"; print d; } c = \"abcdef\"; print c; }",
         "abcdefghij\nabc\nabcdefghijklmn\nabcdef\n"},
        {"a persistent variable, then an ordinary one",
         "{ var $p = $short; $p = \"abcdef\"; print $p; } { var q = \"x\"; q = \"abcdef\"; print q; }",
         "abc\nabcdef\n"},
        {"an ordinary variable, then a persistent one",
         "{ var q = \"x\"; q = \"abcdef\"; print q; } { var $p = $short; $p = \"abcdef\"; print $p; }",
         "abcdef\nabc\n"},
        {"loop and switch locals after a limited one",
         "{ var a = $short; } for (var s in [\"abcdef\"]) { print s; } switch (\"abcdef\") { case \"abcdef\":"
         " var t = \"x\"; t = \"uvwxyz\"; print t; }",
         "abcdef\nuvwxyz\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutputWithTextLimits(c.script, false, 0), c.output) << c.what << "\n" << c.script;
}

TEST(ScriptVmOperators, LongOperatorChains) {
    std::string sum = "print 0";
    for (int i = 0; i < 150; ++i)
        sum += " + 1";
    Vm vm;
    EXPECT_EQ(vm.Output(sum + ";"), "150\n");
}

// A function declared inside a method or a block is called by its name there.
TEST(ScriptVmCalls, FunctionsDeclaredInsideMethodsAndBlocks) {
    RunCases({
        {"in a method", "class C { fun m() { fun g() { return 3; } return g(); } } var c = new C; print c.m();", "3\n"},
        {"capturing a parameter of the method",
         "class C { fun m(x) { fun g(y) { return x + y; } return g(2); } } var c = new C; print c.m(5);", "7\n"},
        {"in a block", "{ fun g() { return 4; } print g(); }", "4\n"},
        {"in a loop", "var i = 0; while (i < 2) { fun g(n) { return n * 10; } print g(i); i++; }", "0\n10\n"},
        {"in an if", "if (true) { fun g() { return 6; } print g(); }", "6\n"},
        {"beside a function of the same name",
         "fun g() { return 1; } class C { fun m() { fun g() { return 2; } return g(); } } var c = new C; "
         "print c.m(); print g();",
         "2\n1\n"},
    });
}

// A function declared inside a block keeps working as a closure after the
// block has ended, whatever later takes the block's slots: each turn of a
// loop body makes its own variables, which its closures keep; the loop's
// own variable is one for the whole loop. Nothing else is read through it.
TEST(ScriptVmCalls, ClosuresMadeInBlocksOutliveTheirBlock) {
    const char* loopAndBlock =
        "var fs = [];\n"
        "for (var i = 0; i < 3; i++) { var add = i * 10; fun adder(x) { return x + add; } push(fs, adder); }\n"
        "var a = 100; var b = 200;\n"
        "for (var j = 0; j < 3; j++) { var g = fs[j]; print g(1); }\n"
        "{ var k = 5; fun get() { return k; } push(fs, get); }\n"
        "var z = 77;\n"
        "var h = fs[3]; print h();\n";
    const std::string inFunction = std::string("fun main() {\n") + loopAndBlock + "}\nmain(); main();";
    RunCases({
        {"loop body and block at module level", loopAndBlock, "1\n11\n21\n5\n"},
        {"loop body and block in a function called twice", inFunction.c_str(), "1\n11\n21\n5\n1\n11\n21\n5\n"},
        {"functions of sibling blocks in one slot",
         "{ fun a() { return 1; } print a(); } { fun b() { return 2; } print b(); }\n"
         "fun f() { { var x = 3; fun c() { return x; } print c(); } { fun d() { return 4; } print d(); } }\n"
         "f(); f();",
         "1\n2\n3\n4\n3\n4\n"},
        {"function without captures made in a loop, its slot taken later",
         "var fs = []; for (var i = 0; i < 2; i++) { fun f(x) { return x * 2; } push(fs, f); }\n"
         "{ var pad = 0; fun g(x) { return x + 100; } print g(1); } var t = fs[0]; print t(1); t = fs[1]; print t(2);",
         "101\n2\n4\n"},
        {"while and if bodies",
         "var fs = []; var n = 0; while (n < 2) { var v = n + 5; fun f() { return v; } push(fs, f); n++; }\n"
         "if (n == 2) { var w = 9; fun g() { return w; } push(fs, g); } else { var u = 1; }\n"
         "var p = 1; var q = 2; var r = 3; for (var e in fs) { print e(); }",
         "5\n6\n9\n"},
        {"switch cases",
         "var fs = []; for (var i = 0; i < 3; i++) { switch (i) {\n"
         " case 0: var c = 40; fun f() { return c; } push(fs, f); break;\n"
         " case 1: var t = 50; fun g() { return t + i; } push(fs, g);\n"
         " default: var d = 60; fun h() { return d; } push(fs, h); } }\n"
         "var p = 1; var q = 2; var r = 3; for (var e in fs) { print e(); }",
         "40\n53\n60\n"},
        {"nested blocks",
         "var fs = []; { var a = 1; { var b = 2; fun f() { return a + b; } push(fs, f); }\n"
         " var c = 30; fun g() { return a + c; } push(fs, g); }\n"
         "var x = 7; var y = 8; var z = 9; for (var e in fs) { print e(); }",
         "3\n31\n"},
        {"blocks left by continue and break",
         "var fs = []; for (var i = 0; i < 5; i++) { var c = i * 2; fun f() { return c; } push(fs, f);\n"
         " if (i == 1) continue; if (i == 2) break; }\n"
         "var n = 0; while (true) { var w = n + 10; fun g() { return w; } push(fs, g); n++; if (n == 2) break; }\n"
         "var x1 = 50; var x2 = 60; var x3 = 70; for (var k = 0; k < len(fs); k++) { var t = fs[k]; print t(); }",
         "0\n2\n4\n10\n11\n"},
        {"one name declared in two cases",
         "switch (2) { case 1: var x = 1; fun f() { return x; } print f(); case 2: var x = 2; fun g() { return x; }\n"
         " print g(); default: var x = 3; print x; }",
         "2\n"},
        {"switch case left by break inside a loop",
         "var fs = []; for (var i = 0; i < 2; i++) { switch (i) { case 0: { var c = 7; fun f() { return c; }\n"
         " push(fs, f); break; } default: var d = 8; fun g() { return d; } push(fs, g); break; } var after = 99; }\n"
         "var p = 1; var q = 2; for (var e in fs) { print e(); }",
         "7\n8\n"},
        {"block left by return",
         "fun mk(n) { for (var i = 0; i < 5; i++) { var v = n + i; fun f() { return v; } if (i == 1) return f; }\n"
         " return null; }\n"
         "var a = mk(10); var b = mk(20); var p = 1; var q = 2; print a(); print b();",
         "11\n21\n"},
        {"the loop variable itself, one for the whole loop",
         "var fs = []; for (var i = 0; i < 3; i++) { fun f() { return i; } push(fs, f); }\n"
         "for (var v in [4, 5]) { fun g() { return v; } push(fs, g); }\n"
         "var y = 9; var x = 8; var t = fs[0]; print t(); t = fs[2]; print t(); t = fs[3]; print t();",
         "3\n3\n5\n"},
        {"closures capturing other closures",
         "var fs = []; for (var i = 0; i < 2; i++) { var base = i * 100; fun inner(x) { return base + x; }\n"
         " fun outer(y) { return inner(y) + 1; } push(fs, outer); }\n"
         "var p = 1; var q = 2; var r = 3; var o = fs[1]; print o(5); o = fs[0]; print o(5);",
         "106\n6\n"},
        {"block in a method",
         "class C { fun m(n) { var r = null; { var v = n * 2; fun f() { return v; } r = f; }\n"
         " var a = 1; var b = 2; return r; } }\n"
         "var c = new C; var f = c.m(4); var g = c.m(5); print f(); print g();",
         "8\n10\n"},
        {"kept in a field, a DICT and a list",
         "class H { var fn = null; } var h = new H; var d = DICT{}; var l = [];\n"
         "{ var v = 3; fun f() { return v; } h.fn = f; d[\"k\"] = f; push(l, f); }\n"
         "var a = 1; var b = 2; var c = 3; print h.fn(); var g = d[\"k\"]; print g(); g = l[0]; print g();",
         "3\n3\n3\n"},
        {"read through an element's field",
         "class S { var op = null; } var shapes = [];\n"
         "for (var i = 0; i < 2; i++) { var m = i + 2; fun f(x) { return x * m; } var s = new S; s.op = f;\n"
         " push(shapes, s); }\n"
         "for (var j = 0; j < 2; j++) { var t = shapes[j]; var f = t.op; print f(10); }",
         "20\n30\n"},
    });
}

// A name stands for the innermost declaration visible where it is read: the
// declarations of the innermost open block first, then the enclosing blocks,
// the function being declared and its parameters, then the outer levels.
// A function of the same name in a closed or sibling block, inside another
// function, or declared only after the call is never the one called, typed
// or converted for; a variable or parameter of the name hides a function.
TEST(ScriptVm, NamesReachTheInnermostVisibleDeclaration) {
    RunCases({
        {"sibling blocks, other return types",
         "{ fun k() -> STRING { return \"x\"; } print k(); } { fun k() -> DINT { return 5; } print k() + 1; }",
         "x\n6\n"},
        {"sibling blocks, a DINT parameter then an LREAL one",
         "{ fun k(x : DINT) { return x; } print k(2.7); } { fun k(x : LREAL) { return x; } print k(2.7); }",
         "2\n2.7\n"},
        {"a loop body's function, then a block's",
         "for (var i = 0; i < 1; i++) { fun k(x : DINT) { return x; } print k(1.5); }\n"
         "{ fun k(x : LREAL) { return x; } print k(1.5); }",
         "1\n1.5\n"},
        {"switch sections, then a block",
         "switch (0) { case 0: fun k(x : DINT) { return x; } print k(1.5); break;\n"
         " default: fun k(x : LREAL) { return x; } print k(1.5); }\n"
         "{ fun k(x : LREAL) { return x; } print k(1.5); }",
         "1\n1.5\n"},
        {"nested blocks shadow a module function, each level in turn",
         "fun k(x : DINT) { return x; } { fun k(x : LREAL) { return x * 2; }\n"
         " { fun k(x : STRING) { return x; } print k(1.25); } print k(1.25); } print k(1.25);",
         "1.25\n2.5\n1\n"},
        {"a block's function is gone after the block",
         "{ fun k(x : DINT) { return x; } { fun k(x : LREAL) { return x; } } print k(2.5); }", "2\n"},
        {"a function inside another function is not the module's",
         "fun g() { fun k(x : DINT) { return x; } return k(2.5); } fun k(x : LREAL) { return x; }\n"
         "print k(2.5); print g();",
         "2.5\n2\n"},
        {"a function inside a method is not the module's",
         "fun k(x : DINT) -> DINT { return x; }\n"
         "class C { fun m() { fun k(x : LREAL) -> LREAL { return x; } return k(2.5); } }\n"
         "print (new C).m(); print k(2.5);",
         "2.5\n2\n"},
        {"a namesake declared after the call in an outer block",
         "fun k(x : DINT) { return x; } { { print k(2.5); } fun k(x : LREAL) { return x; } print k(2.5); }",
         "2\n2.5\n"},
        {"recursion inside a block, a namesake in an earlier block",
         "{ fun r(n : DINT) -> DINT { return n; } print r(1); }\n"
         "{ fun r(x : LREAL) -> LREAL { if (x > 2) return x; return r(x + 0.75); } print r(0.5); }",
         "1\n2.75\n"},
        {"recursion inside a block shadowing a module function",
         "fun f(x : DINT) { return x; }\n"
         "{ fun f(x : LREAL) { if (x > 3) return x; return f(x + 1.5); } print f(0.25); }",
         "3.25\n"},
        {"mutual recursion inside a block, a namesake at module level",
         "fun even(n : BOOL) -> STRING { return \"outer\"; }\n"
         "{ var odd = null; fun even(n : DINT) -> BOOL { if (n == 0) return true; return odd(n - 1); }\n"
         " fun odd2(n : DINT) -> BOOL { if (n == 0) return false; return even(n - 1); } odd = odd2;\n"
         " print even(8); print odd(7); } print even(true);",
         "true\ntrue\nouter\n"},
        {"a parameter named like a function is called as a value",
         "fun h(x) { return x; } fun k(x : DINT) { return x; } fun g(k) { return k(2.5); } print g(h);", "2.5\n"},
        {"... with its own number of arguments",
         "fun h(a, b) { return a + b; } fun k(x) { return x; } fun g(k) { return k(1, 2); } print g(h);", "3\n"},
        {"a block's variable hides a module function",
         "fun h(x) { return x; } fun k(x : DINT) { return x; } { var k = h; print k(2.5); } print k(2.5);", "2.5\n2\n"},
        {"a block's variable hides a module variable's type",
         "var x : DINT = 1; { var x : LREAL = 2.5; print x * 2; } print x * 2;", "5\n2\n"},
        {"... and a function's variable an outer one of the body",
         "fun f() { var x : DINT = 1; { var x : LREAL = 0.5; return x * 3; } } print f();", "1.5\n"},
        {"... of another kind", "var s : STRING = \"a\"; { var s : DINT = 2; print s + 1; } print s;", "3\na\n"},
        // a function is called only after its declaration
        {"a call before the declaration at module level", "print f(); fun f() { return 1; }",
         "compile 1804: line 0, col 6: [0x0000070C] Failed to resolve type 'f'."},
    });
}

// A list, collection, struct, instance or function has no number in it: every
// path that reads one as a scalar (operators, conversions, typed variables
// and parameters, comparisons, conditions) fails as a conversion the type
// does not support, instead of reading the bytes of the record that holds it.
// Nor has it a text of its bytes (they hold the addresses of its parts):
// printed it shows its kind, joined into a text or stored into a text
// variable it fails the same way.
TEST(ScriptVm, ValuesWithoutANumberAreNotReadAsNumbers) {
    RunCases({
        {"element that is a list", "print [[1]][0] + 1;",
         "run 1793: Operator '+' on LIST and LINT: not defined for these operand types."},
        {"element in a typed operation", "var l = [[1]]; var i : DINT = 2; print l[0] * i;",
         "run 1793: Operator '*' on LIST and DINT: not defined for these operand types."},
        {"two elements", "var l = [[1]]; print l[0] + l[0];",
         "run 1793: Operator '+' on LIST and LIST: not defined for these operand types."},
        {"list on the right", "var l = [1]; print 1 + l;",
         "run 1793: Operator '+' on LINT and LIST: not defined for these operand types."},
        {"list and a real", "var l = [1]; print l * 2.5;",
         "run 1793: Operator '*' on LIST and LREAL: not defined for these operand types."},
        {"two lists", "print [1] - [1];",
         "run 1793: Operator '-' on LIST and LIST: not defined for these operand types."},
        {"bitwise", "var l = [1]; print l & 1;",
         "run 1793: Operator '&' on LIST and LINT: not defined for these operand types."},
        {"compound assignment", "var l = [1]; var x = 0; x += l; print x;",
         "run 1793: Operator '+' on LINT and LIST: not defined for these operand types."},
        {"DICT", "var d = DICT{\"k\": 1}; print d + 1;",
         "run 1793: Operator '+' on DICT and LINT: not defined for these operand types."},
        {"MAP", "var m = MAP{1: 2}; print m + 1;",
         "run 1793: Operator '+' on MAP and LINT: not defined for these operand types."},
        {"struct", "struct P { x : DINT; } var p : P = P{7}; print p + 1;",
         "run 1793: Operator '+' on P and LINT: not defined for these operand types."},
        {"instance", "class C { var a = 1; } var c = new C; print c + 1;",
         "run 1793: Operator '+' on instance and LINT: not defined for these operand types."},
        {"function", "fun f() { return 1; } print f + 1;",
         "run 1793: Operator '+' on function and LINT: not defined for these operand types."},
        {"bound method", "class C { fun m() { return 1; } } var c = new C; print c.m + 1;",
         "run 1793: Operator '+' on bound method and LINT: not defined for these operand types."},
        {"named conversions", "var l = [1]; print TO_DINT(l);",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"to LREAL", "var l = [1]; print TO_LREAL(l);",
         "run 1793: Conversion TO_LREAL of LIST: not defined for this operand type."},
        {"to USINT, named as its function is", "var l = [1]; var u : USINT = 0; print TO_BYTE(l); u = l[0];",
         "run 1793: Conversion TO_BYTE of LIST: not defined for this operand type."},
        {"a typed variable of USINT", "var l = [[1]]; var u : USINT = 0; u = l[0];",
         "run 1793: Conversion TO_BYTE of LIST: not defined for this operand type."},
        {"to BOOL", "var l = [1]; print TO_BOOL(l);",
         "run 1793: Conversion TO_BOOL of LIST: not defined for this operand type."},
        {"struct to DINT", "struct P { x : DINT; } var p : P = P{7}; print TO_DINT(p);",
         "run 1793: Conversion TO_DINT of P: not defined for this operand type."},
        {"typed variable", "var l = [1]; var x : DINT = l; print x;",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"typed variable from an element", "var l = [[1]]; var x : LREAL = l[0]; print x;",
         "run 1793: Conversion TO_LREAL of LIST: not defined for this operand type."},
        {"typed variable from an instance", "class C { var a = 1; } var c = new C; var x : DINT = c; print x;",
         "run 1793: Conversion TO_DINT of instance: not defined for this operand type."},
        {"typed parameter", "fun f(n : DINT) { return n; } var l = [1]; print f(l);",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"typed parameter through a variable", "fun f(n : DINT) { return n; } var g = f; print g([1]);",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"ordering", "var l = [[1]]; print l[0] < 3;",
         "run 1793: Operator '<' on LIST and LINT: not defined for these operand types."},
        {"condition", "var l = [1]; if (l) { print 1; }",
         "run 1793: Conversion TO_BOOL of LIST: not defined for this operand type."},
        {"loop condition", "var d = DICT{\"k\": 1}; var n = 0; while (d) { n++; }",
         "run 1793: Conversion TO_BOOL of DICT: not defined for this operand type."},
        {"operand of a logical operator", "var l = [1]; var t = true; print t && l ? 1 : 2;",
         "run 1793: Conversion TO_BOOL of LIST: not defined for this operand type."},
        // what has a number keeps it; equality of different kinds is false
        {"element that is a number", "var l = [[1]]; print l[0][0] + 1; print TO_DINT([2][0]);", "2\n2\n"},
        {"equality", "var l = [[1]]; print l[0] == 3; print l[0] != 3;", "false\ntrue\n"},
        {"printed", "print [5, 6]; print DICT{\"k\": 1}; print MAP{1: 2};", "<LIST>\n<DICT>\n<MAP>\n"},
        {"joined into a text", "var l = [5, 6]; print $\"${l}\";",
         "run 1793: Conversion TO_STRING of LIST: not defined for this operand type. \nTraceback (most recent "
         "call last):\n[line 0] in '<module>'\n."},
        {"a function joined in a loop", "fun f() { return 1; } for (var i = 0; i < 2; i++) { var s = $\"${f}\"; }",
         "run 1793: Conversion TO_STRING of function: not defined for this operand type. \nTraceback (most recent "
         "call last):\n[line 0] in '<module>'\n."},
        {"into a text variable", "var c = \"ab\"; c = [5, 6]; print c;",
         "run 1793: Conversion TO_STRING of LIST: not defined for this operand type."},
        {"DICT into a STRING", "var s : STRING = \"x\"; s = DICT{\"k\": 1}; print s;",
         "run 1793: Conversion TO_STRING of DICT: not defined for this operand type."},
        {"struct to STRING", "struct P { x : DINT; } var p : P = P{7}; print TO_STRING(p);",
         "run 1793: Conversion TO_STRING of P: not defined for this operand type."},
        {"to WSTRING", "var l = [1]; print TO_WSTRING(l);",
         "run 1793: Conversion TO_WSTRING of LIST: not defined for this operand type."},
        // an array's text is its elements' bytes in Base64
        {"array", "var a : DINT[2]; a[0] = 1; print a; print $\"${a}\";", "AQAAAAAAAAA=\nAQAAAAAAAAA=\n"},
    });
}

// Scripts that misuse values end with a failure, never with a crash.
TEST(ScriptVm, MisuseEndsWithAFailure) {
    const char* scripts[] = {
        "var x = 5; x(1);",
        "var x = 5; print x[0];",
        "var l = [1, 2]; print l[-1];",
        "var t = \"ab\"; t[7] = 1;",
        "var x = 1; print x.field;",
        "class C { var a = 1; } var c = new C; print c.b;",
        "class C { var a = 1; } var c = new C; c.nothing = 3;",
        "var n = null; print n + 1;",
        "fun f(a) { return a; } var g = f; print g(1, 2);",
        "var z = 0; print 5 % z;",
        "fun f() { return f(); } f();",
        "var x = new 5;",
        "print super_value;",
    };
    for (const char* script : scripts) {
        Vm vm;
        const std::string output = vm.Output(script);
        EXPECT_TRUE(output.find("run ") != std::string::npos || output.find("compile ") != std::string::npos)
            << script << " -> " << output;
    }
}

// Runs a script on the fast lane and through the general step (a debugger
// that passes every instruction keeps the lane off) with the same
// instruction limit: the output and what is left on the stack must agree.
// Gives the output.
std::string LaneMatchesTheGeneralStep(const char* script, std::uint32_t limit) {
    Vm fast;
    fast.interpreter.SetInstructionLimit(limit);
    Vm general;
    general.interpreter.SetInstructionLimit(limit);
    PassThroughDebugger debugger;
    general.interpreter.SetDebugger(&debugger);
    const std::string expected = general.Output(script);
    EXPECT_EQ(fast.Output(script), expected) << script << " limit " << limit;
    EXPECT_EQ(LeftOnStack(fast.interpreter), LeftOnStack(general.interpreter)) << script << " limit " << limit;
    EXPECT_EQ(expected.find("compile "), std::string::npos) << script << "\n" << expected;
    return expected;
}

// Each case on the lane against the general step, with room enough; then
// the instruction limit reached all through the runs of the rows swept
// (every `stride`-th limit below `below`).
void LaneCasesMatchTheGeneralStep(std::span<const Case> cases, std::initializer_list<std::size_t> swept,
                                  std::uint32_t below, std::uint32_t stride) {
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 400000), c.output) << c.what;
    // A limit the whole run stays below gives the full run's output, and so
    // does every larger one: the sweep of a row ends there.
    for (const std::size_t row : swept)
        for (std::uint32_t limit = 1; limit < below; limit += stride)
            if (LaneMatchesTheGeneralStep(cases[row].script, limit) == cases[row].output)
                break;
}

// Loops over fields of classes made again and again (each run of a
// program, each call of a function declaring one): a program compiled once
// and run three times by one interpreter gives every time what the general
// step gives, with classes declared over another base each call, whose
// fields lie elsewhere then (the loops over `this`'s fields, over the
// fields of instances read from a list and over a list in a field).
TEST(ScriptVmFields, LoopsOverFieldsOfClassesMadeAgainMatchTheGeneralStep) {
    const Case cases[] = {
        {"a class of the program",
         "class Body { var x = 0.0; var v = 0.0; var m = 1.0; }\n"
         "class Sys { var bodies = null; var hits = null;\n"
         " fun init(n) { this.bodies = []; this.hits = [];\n"
         "  for (var i = 0; i < n; i++) { var b = new Body; b.x = i * 1.5; b.v = 0.25 * i; push(this.bodies, b);"
         " push(this.hits, 0); } }\n"
         " fun advance(t) { for (var i = 0; i < len(this.bodies); i++) { var b = this.bodies[i];"
         " b.x = b.x + t * b.v; b.v = b.v - t * b.x * b.m; this.hits[i] += 1; } } }\n"
         "var s = new Sys; s.init(12); for (var k = 0; k < 400; k++) s.advance(0.01);\n"
         "var e = 0.0; for (var i = 0; i < 12; i++) e = e + s.bodies[i].x * s.hits[i]; print e;",
         "-31028.6696198054\n"},
        {"a class declared over the base a function is given, its fields elsewhere each call",
         "class P { var x = 0; var y = 0; }\n"
         "class Q { var y = 0; var z = 5; var x = 0; }\n"
         "fun run(B, k) {\n"
         " class D < B { var w = 0; fun step(n) { for (var i = 0; i < n; i++) { this.x += i; this.y += 2;"
         " this.w += 1; } return this.x + this.y * 10 + this.w * 100; } }\n"
         " var all = []; for (var j = 0; j < 3; j++) push(all, new D);\n"
         " var s = 0; for (var j = 0; j < 3; j++) { var d = all[j]; for (var i = 0; i < k; i++) { d.x = d.x + 1;"
         " d.w = d.w + d.x; } s = s + d.step(k); }\n"
         " return s; }\n"
         "print run(P, 300); print run(Q, 300); print run(P, 200); print run(Q, 5);",
         "13788450\n13788450\n6162300\n6345\n"},
    };
    for (const Case& c : cases) {
        Vm fast;
        Vm general;
        PassThroughDebugger debugger;
        general.interpreter.SetDebugger(&debugger);
        ASSERT_OK(fast.Compile(c.script));
        ASSERT_OK(general.Compile(c.script));
        for (int run = 0; run < 3; ++run) {
            fast.rte.output.clear();
            general.rte.output.clear();
            ASSERT_OK(general.Run());
            EXPECT_EQ(general.rte.output, c.output) << c.what << " run " << run;
            ASSERT_OK(fast.Run());
            EXPECT_EQ(fast.rte.output, general.rte.output) << c.what << " run " << run;
            EXPECT_EQ(LeftOnStack(fast.interpreter), LeftOnStack(general.interpreter)) << c.what << " run " << run;
        }
    }
}

// Walks over locals whose value carries a type entry (a local declared
// with a new instance at top level keeps the class's entry, and so does a
// local copied from it), against the general step: the walk leaving on
// its first test (the local keeping its entry), walks that step off it,
// a copy of the walked local kept (`last = p`), a descent of a tree with
// the arms of a conditional expression, and what a walk hands back to the
// general step (an instance of another class, a number and its failure
// text), each swept through the instruction limit.
TEST(ScriptVmFields, WalksOverLocalsWithATypeEntryMatchTheGeneralStep) {
    const Case cases[] = {
        {"walks from a local declared with a new instance, left at once, stepping off it and kept",
         "class N { var v = 0; var next = null; }\n"
         "var root = new N; root.v = 7;\n"
         "for (var i = 0; i < 40; i++) { var e = new N; e.v = i * 3; e.next = root.next; root.next = e; }\n"
         "var s = 0; var last = null;\n"
         "for (var r = 0; r < 12; r++) { var p = root; while (p != null) { s = s + p.v; last = p; p = p.next; } }\n"
         "var q = root; while (q.v != 7) { q = q.next; } print q.v; print typeof(q);\n"
         "var w = root; var n = 0; while (w != null && n < 5) { n = n + 1; w = w.next; } print w.v;\n"
         "print s; print last.v; print root.v; root.v = 1; print q.v;\n",
         "7\nOBJECT\n105\n28164\n0\n7\n1\n"},
        {"a tree descended from a local declared with a new instance",
         "class T { var k = 0; var l = null; var r = null; }\n"
         "var root = new T; root.k = 500; var x = 17;\n"
         "for (var i = 0; i < 300; i++) { x = (x * 31 + 7) % 1000; var p = root;\n"
         " while (true) { if (x == p.k) break; var c = x < p.k ? p.l : p.r;\n"
         "  if (c == null) { var n = new T; n.k = x; if (x < p.k) p.l = n; else p.r = n; break; } p = c; } }\n"
         "var d = 0; for (var k = 0; k < 1000; k = k + 3) { var p = root; while (p != null && p.k != k) {"
         " d = d + 1; p = k < p.k ? p.l : p.r; } }\n"
         "print d;\n",
         "3281\n"},
        {"an instance of another class and a number met on the walk",
         "class N { var v = 0; var next = null; }\n"
         "class O { var next = null; var v = 5; var w = 0; }\n"
         "var root = new N; var e = new N; e.v = 2; root.next = e; var o = new O; o.v = 4; e.next = o;"
         " var f = new N; f.v = 6; o.next = f;\n"
         "var s = 0; for (var r = 0; r < 30; r++) { var p = root; while (p != null) { s = s + p.v; p = p.next; } }\n"
         "print s; f.next = 3; var p = root; while (p != null) { s = s + p.v; p = p.next; } print s;\n",
         "360\nrun 1806: Property access requires a struct or module."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2}, 36000, 13);
}

// Elements of lists that fields hold, read and written at a local's or a
// constant's position (through `this` and through a local holding the
// instance): packed numbers swapped and mixed with reals (the list turned
// into one of whole values), a list shared with a local before a store,
// a LINT position, instances, null, a number and texts moved between the
// elements of a list of whole values, an instance stored over the last
// share of another, an instance carrying its class's type entry stored
// and read back, and a position past the end; each swept through the
// instruction limit.
TEST(ScriptVmFields, ElementsOfListsInFieldsMatchTheGeneralStep) {
    const Case cases[] = {
        {"packed and whole lists in fields",
         "class D { var size = 0; }\n"
         "class H { var v = null; var w = null; var r = null;\n"
         " fun init() { this.v = [1, 2, 3, 4]; this.w = [0.5, 0.25, 0.125]; this.r = [null, new D, 7, \"ab\", new D];"
         " this.r[1].size = 11; this.r[4].size = 22; return this; }\n"
         " fun swap(i, j) { var t = this.v[i]; this.v[i] = this.v[j]; this.v[j] = t; }\n"
         " fun spin(n) { var s = 0.0; for (var i = 0; i < n; i++) { this.swap(i % 4, (i + 1) % 4);"
         " var k = i % 3; s = s + this.w[k] * this.v[0]; this.w[k] = this.w[(i + 1) % 3] + 1.0; } return s; }\n"
         " fun moves(n) { var c = 0; for (var i = 0; i < n; i++) { var p = i % 5; var q = (i + 2) % 5;"
         " var x = this.r[p]; this.r[q] = x; if (this.r[q] == null) c = c + 1; } return c; } }\n"
         "var h = (new H).init();\n"
         "print h.spin(50); print h.v[0] + h.v[1] * 10 + h.v[2] * 100 + h.v[3] * 1000;"
         " print h.w[0] + h.w[1] + h.w[2];\n"
         "var keep = h.v; h.swap(0, 3); print keep[0]; print h.v[0];\n"
         "var l = 3; var big : LINT = 2; h.v[big] = 40; print h.v[2]; print h.v[l]; print keep[2];\n"
         "print h.moves(23);\n"
         "var t = \"\"; for (var i = 0; i < 5; i++) t = $\"${t}${h.r[i] == null ? \"null\" : typeof(h.r[i])},\";"
         " print t;\n"
         "var o = (new H).init(); var d = new D; d.size = 5; var one = 1; o.r[one] = d; d = null;"
         " var four = 4; o.r[one] = o.r[four]; print o.r[1].size;\n"
         "for (var i = 0; i < 4; i++) { var k = i % 3; h.v[i] = h.w[k]; } print h.v[3];\n"
         "var z = 0; h.r[z] = \"xy\"; print h.r[0]; var two = 2; h.r[two] = h.r[z]; print h.r[2];\n"
         "class K { var r = null; fun init() { this.r = [null, null]; return this; }\n"
         " fun put(i, x) { this.r[i] = x; } fun get(i) { return this.r[i]; } }\n"
         "var g = new D; g.size = 9; var kk = (new K).init(); kk.put(0, g); kk.put(1, 3); var back = kk.get(0);"
         " print back.size; print typeof(back); print kk.get(1) + 1; kk.put(1, g); kk.put(0, kk.get(1));"
         " kk.put(1, null); print kk.get(0).size; print kk.get(1) == null;\n"
         "var past = 4; print h.v[past];\n",
         "1462.5\n4132\n74.5\n2\n4\n40\n2\n1\n12\nnull,OBJECT,null,OBJECT,null,\n22\n25."
         "25\nxy\nxy\n9\nOBJECT\n4\n9\ntrue\n"
         "run 1844: List index out of range."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 36000, 13);
}

// pop() and pop_front() of lists in fields, locals and captured variables: numbers,
// instances, null and texts taken off, an empty list's null and a field
// holding no list, elements carrying a type entry, lists shared with
// another variable or walked by a loop, lists, structs and a literal
// popped (left to the general step), the result used in arithmetic and
// stored into a field; each swept through the instruction limit.
TEST(ScriptVmContainers, PopsMatchTheGeneralStep) {
    const Case cases[] = {
        {"numbers, instances, null and texts popped from a field, a local and a captured variable",
         "class It { var v = 0; }\n"
         "class St { var items = null; var last = 0; var total = 0;\n"
         " fun init() { this.items = []; return this; }\n"
         " fun put(x) { push(this.items, x); }\n"
         " fun take() { return pop(this.items); }\n"
         " fun sum2() { this.last = pop(this.items) + 1; this.total = this.total + pop(this.items) * 2; } }\n"
         "fun keeper() { var q = []; fun f(x) { push(q, x); if (len(q) > 2) return pop(q); return null; } return f; }\n"
         "var s = (new St).init(); var f = keeper(); var t = 0; var texts = 0; var nulls = 0; var here = [];\n"
         "for (var i = 0; i < 60; i++) {\n"
         " var a = new It; a.v = i; s.put(a); s.put(\"w\"); s.put(i * 2); s.put(null); s.put(i * 0.5);\n"
         " t = t + s.take() * 2; var n = s.take(); if (n == null) nulls = nulls + 1; t = t + s.take();\n"
         " var w = s.take(); if (w == \"w\") texts = texts + 1; t = t + s.take().v;\n"
         " push(here, i); push(here, \"x\"); var x = pop(here); if (x == \"x\") texts = texts + 1; t = t + pop(here);\n"
         " var r = f(i); if (r == null) nulls = nulls + 1; else t = t + r;\n"
         " s.put(i); s.put(3); s.sum2(); t = t + s.last; }\n"
         "print t; print texts; print nulls; print s.total; print len(s.items); print pop(here); var z = new It; z.v = "
         "7; f(z); print f(z).v;\n",
         "10859\n120\n62\n3540\n0\nnull\n7\n"},
        {"empty lists popped, then a field holding null",
         "class St { var items = null; fun take() { return pop(this.items); } }\n"
         "fun keeper() { var q = []; fun f() { return pop(q); } return f; }\n"
         "var s = new St; s.items = []; var f = keeper(); var here = []; var n = 0;\n"
         "for (var i = 0; i < 40; i++) { if (s.take() == null) n = n + 1; if (f() == null) n = n + 1; if (pop(here) == "
         "null) n = n + 1; }\n"
         "print n; s.items = null; print s.take();\n",
         "120\nrun 1803: First argument is not a list."},
        {"elements with a type entry popped",
         "var d : DINT = 3; var r : REAL = 1.5; var l = []; var t = 0;\n"
         "for (var i = 0; i < 30; i++) { push(l, d); push(l, i); var a = pop(l); var b = pop(l); t = t + a + b; }\n"
         "print t; push(l, r); push(l, r); print pop(l) + 1; var m = [d, d, d]; var x = pop(m); x = x + 1; print x; "
         "print typeof(pop(m));\n",
         "525\n2.5\n4\nDINT\n"},
        {"lists shared with another variable, and a list walked by a loop, popped",
         "class St { var items = null; fun take() { return pop(this.items); } }\n"
         "var s = new St; s.items = [1, 2, 3, 4, 5, 6, 7, 8]; var a = [9, 8, 7, 6]; var t = 0;\n"
         "for (var i = 0; i < 4; i++) { var kept = s.items; t = t + s.take(); t = t + len(kept) * 10; var b = a; t = t "
         "+ pop(b) * 100 + len(a); }\n"
         "print t; print len(s.items); print len(a); var c = a; print pop(a); print len(c);\n"
         "var l = [1, 2, 3, 4]; var seen = 0; for (var e in l) { seen = seen + e; if (len(l) > 2) seen = seen + pop(l) "
         "* 10; } print seen; print len(l);\n",
         "2702\n4\n4\n6\n4\n80\n2\n"},
        {"pop_front() of numbers, instances, null and texts from a field, a local and a captured variable",
         "class It { var v = 0; }\n"
         "class Q { var items = null; fun init() { this.items = []; return this; }\n"
         " fun put(x) { push(this.items, x); } fun take() { return pop_front(this.items); } }\n"
         "fun keeper() { var q = []; fun f(x) { push(q, x); if (len(q) > 2) return popFront(q); return null; } "
         "return f; }\n"
         "var s = (new Q).init(); var f = keeper(); var t = 0; var texts = 0; var nulls = 0; var nums = [];\n"
         "for (var i = 0; i < 40; i++) {\n"
         " var a = new It; a.v = i; s.put(a); s.put(\"w\"); s.put(null); s.put(i * 0.5);\n"
         " t = t + s.take().v; if (s.take() == \"w\") texts = texts + 1; if (s.take() == null) nulls = nulls + 1;\n"
         " t = t + s.take() * 4; var r = f(i); if (r == null) nulls = nulls + 1; else t = t + r; }\n"
         "for (var i = 0; i < 3000; i++) push(nums, i);\n"
         "var u = 0; for (var i = 0; i < 2990; i++) u = u + pop_front(nums) * (i % 3);\n"
         "var kept = nums; u = u + pop_front(nums) + len(kept) * 1000;\n"
         "var e = []; print pop_front(e); var d : DINT = 4; var typed = [d, d]; print typeof(pop_front(typed));\n"
         "print t; print texts; print nulls; print u; print len(nums); print nums[0]; print len(s.items);\n"
         "s.items = null; print s.take();\n",
         "null\nDINT\n3043\n40\n42\n4480549\n9\n2991\n0\nrun 1803: First argument is not a list."},
        {"lists, structs and a literal popped",
         "struct P { x : DINT; }\n"
         "var p : P = P{4}; var rows = [[1, 2], [3]]; var ps = [p, p]; var t = 0;\n"
         "for (var i = 0; i < 20; i++) { var r = pop(rows); t = t + len(r); push(rows, r); var q = pop(ps); t = t + "
         "q.x; q.x = 9; push(ps, p); t = t + pop([5, 6]); }\n"
         "print t; print ps[0].x; print p.x; print len(rows[1]);\n",
         "220\n4\n4\n1\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4}, 36000, 13);
}

// Switches against the general step (a case value is compared with the
// switch's value by Object equality): a state machine over DINT in a
// function with fallthrough and default, over a SINT changed in its cases;
// LREAL values (-0.0 is no case 0.0: their bytes differ), an element of a
// list (an OBJECT), a count, a DINT read from a list and a BOOL; STRINGs
// short, empty and longer than the inline ones, one with a blank more, a
// typed STRING and a WSTRING, and STRINGs of one length that differ in one
// character only. The values are those of the same programs in Python. The
// first row and those of STRINGs swept through the instruction limit.
TEST(ScriptVmOperators, SwitchesMatchTheGeneralStep) {
    const Case cases[] = {
        {"a state machine over DINT and a SINT changed in its cases",
         "fun run(n : DINT) -> DINT {\n"
         " var state : DINT = 0; var seed : DINT = 12345; var changes : DINT = 0; var visits : DINT = 0;\n"
         " for (var i : DINT = 0; i < n; i++) {\n"
         "  seed = (seed * 1103 + 12345) % 65521; var input : DINT = (seed / 7) % 4; var next : DINT = state;\n"
         "  switch (state) {\n"
         "   case 0: if (input == 1) next = 1;\n"
         "   case 1: if (input == 2) next = 2; else if (input == 0) next = 0;\n"
         "   case 2: visits++; fallthrough;\n"
         "   case 3: if (input == 3) next = 3; else next = 0;\n"
         "   default: next = 0;\n"
         "  }\n"
         "  if (next != state) changes++;\n"
         "  state = next;\n"
         " }\n"
         " return changes * 1000 + visits;\n"
         "}\n"
         "print run(3000);\n"
         "var s : SINT = 5; var hits = 0;\n"
         "for (var i = 0; i < 50; i++) { switch (s) { case 5: hits++; s = 6; case 6: hits = hits + 10; s = 5; } }\n"
         "print hits;\n",
         "1165225\n275\n"},
        {"LREAL values, an element of a list, a count, a DINT from a list and a BOOL",
         "var xs = [0.0, -0.0, 0.5, 1.5, 2.5];\n"
         "var r : LREAL = 0.0; var t = 0;\n"
         "for (var i = 0; i < 40; i++) {\n"
         " r = xs[i % 5];\n"
         " switch (r) { case 0.0: t = t + 1; case 0.5: t = t + 10; case 1.5: t = t + 100; default: t = t + 1000; }\n"
         " var e = xs[i % 5];\n"
         " switch (e) { case 0.5: t = t + 20000; default: t = t + 0; }\n"
         " var k = i % 3;\n"
         " switch (k) { case 1: t = t + 100000; default: t = t + 0; }\n"
         " var d : DINT = i % 3; var o = [d];\n"
         " switch (o[0]) { case 1: t = t + 1000000; default: t = t + 0; }\n"
         " var b = i % 2 == 0;\n"
         " switch (b) { case true: t = t + 10000000; default: t = t + 0; }\n"
         "}\n"
         "print t;\n",
         "214476888\n"},
        {"STRINGs short, empty and long, a typed STRING and a WSTRING",
         "var modes = [\"AUTO\", \"MANUAL\", \"\", \"a mode named longer than fifteen\", \"OFF\", \"AUTO \"];\n"
         "var t = 0; var w : WSTRING = \"AUTO\";\n"
         "for (var i = 0; i < 36; i++) {\n"
         " var m = modes[i % 6];\n"
         " switch (m) { case \"AUTO\": t = t + 1; case \"MANUAL\": t = t + 10; case \"\": t = t + 100;\n"
         "  case \"a mode named longer than fifteen\": t = t + 1000; default: t = t + 10000; }\n"
         " var s : STRING = modes[(i + 1) % 6];\n"
         " switch (s) { case \"OFF\": t = t + 100000; case \"a mode named longer than fifteen\": t = t + 1000000; "
         "default: t = t + 0; }\n"
         " switch (w) { case \"AUTO\": t = t + 10000000; default: t = t + 0; }\n"
         "}\n"
         "print t;\n",
         "366726666\n"},
        {"STRINGs of one length told apart by one character, first, eighth, ninth or last",
         "var names = [\"ABCDEFGH\", \"ABCDEFGX\", \"ABCDEFGHIJKLMNO\", \"ABCDEFGHIJKLMNX\", \"XBCDEFGHIJKLMNO\",\n"
         " \"ABCDEFGHI\", \"ABCDEFGHX\", \"\", \"A\", \"B\"];\n"
         "var t = 0;\n"
         "for (var i = 0; i < 40; i++) {\n"
         " var m = names[i % 10]; var j = $\"${m}\";\n"
         " switch (m) {\n"
         "  case \"ABCDEFGH\": t = t + 1; case \"ABCDEFGHIJKLMNO\": t = t + 10; case \"ABCDEFGHI\": t = t + 100;\n"
         "  case \"A\": t = t + 1000; case \"\": t = t + 10000; default: t = t + 100000;\n"
         " }\n"
         " switch (j) {\n"
         "  case \"ABCDEFGX\": t = t + 1000000; case \"ABCDEFGHIJKLMNX\": t = t + 10000000; default: t = t + 0;\n"
         " }\n"
         "}\n"
         "print t;\n",
         "46044444\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 2, 3}, 36000, 13);
}

// Division and remainder of DINT and LINT locals and constants, run in
// line by the lane's register steps, against the general step: quotients
// truncated toward zero and remainders of the dividend's sign, of negative
// and positive operands and divisors; the most negative value divided by -1
// (itself) and its remainder (0); a divisor that becomes zero in a loop,
// whose error the general step reports after what was printed before it.
// The first and last rows swept through the instruction limit.
TEST(ScriptVmOperators, TypedDivisionsMatchTheGeneralStep) {
    const Case cases[] = {
        {"quotients and remainders of DINT and LINT",
         "fun run(n : DINT) -> LINT {\n"
         " var s : LINT = 0; var q : DINT = 0; var r : DINT = 0; var d : DINT = 7; var m : DINT = -13;\n"
         " var big : LINT = 0; var w : LINT = 0;\n"
         " for (var i : DINT = 0; i < n; i++) {\n"
         "  var b : DINT = i * 7919 - 500000;\n"
         "  q = b / d; r = b % m; s = s + q * 100 + r;\n"
         "  big = i * 104729 - 7000000;\n"
         "  w = big / 11; s = s + w; w = big % -9; s = s + w;\n"
         " }\n"
         " return s;\n"
         "}\n"
         "print run(300);\n",
         "3167053123\n"},
        {"the most negative DINT and LINT divided by -1",
         "var lo : DINT = -2147483648; var one : DINT = -1; var k : DINT = 0;\n"
         "var lq : DINT = 0; var lr : DINT = 0;\n"
         "for (var i = 0; i < 3; i++) { lq = lo / one; lr = lo % one; k = k + lr; }\n"
         "print lq; print k;\n"
         "var lmin : LINT = -9223372036854775807 - 1; var lone : LINT = -1; var lw : LINT = 0; var lx : LINT = 5;\n"
         "for (var i = 0; i < 3; i++) { lw = lmin / lone; lx = lmin % lone; }\n"
         "print lw; print lx;\n",
         "-2147483648\n0\n-9223372036854775808\n0\n"},
        {"a divisor that becomes zero",
         "fun f() { var z : DINT = 3; var t : DINT = 100; var u : DINT = 0;\n"
         " for (var i = 0; i < 6; i++) { u = t / z; print u; u = t % z; print u; z = z - 1; } }\n"
         "f();\n",
         "33\n1\n50\n0\n100\n0\nrun 1803: Operator '/' on DINT and DINT: division by zero."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 2}, 36000, 13);
}

// The operators of two operands whose types are known only when the
// program runs, against the general step: every arithmetic operator and
// comparison on two LINTs, two LREALs and two DINTs read from fields (a
// comparison's truth kept in a list and tested at once), with wrapping
// sums and products, the most negative numbers divided by -1, -0.0 and
// NaN compared; operands of two types (promoted or refused as the general
// step does); and a divisor that becomes zero. The first and the last rows
// swept through the instruction limit.
TEST(ScriptVmOperators, UntypedOperatorsMatchTheGeneralStep) {
    // The class `name` with the fields declared by `fields`.
    const auto operands = [](const char* name, const char* fields) {
        return std::string("class ") + name + " {\n" + fields + "\n" +
               "  fun all() {\n"
               "    var q = \"-\";\n"
               "    if (this.b < 0 || this.b > 0) q = $\"${this.a / this.b} ${this.a % this.b}\";\n"
               "    var kept = [this.a < this.b, this.a == this.b, this.a > this.b, this.a != this.b, this.a <= "
               "this.b,\n"
               "                this.a >= this.b];\n"
               "    var bits = 0;\n"
               "    for (var k = 0; k < 6; k++) if (kept[k]) bits = bits + (1 << k);\n"
               "    if (this.a < this.b) bits = bits + 64;\n"
               "    if (this.a == this.b) bits = bits + 128;\n"
               "    if (this.a > this.b) bits = bits + 256;\n"
               "    if (this.a != this.b) bits = bits + 512;\n"
               "    if (this.a <= this.b) bits = bits + 1024;\n"
               "    if (this.a >= this.b) bits = bits + 2048;\n"
               "    print $\"${this.a} ${this.b}: ${this.a + this.b} ${this.a - this.b} ${this.a * this.b} ${q} "
               "${bits}\";\n"
               "  }\n"
               "}\n";
    };
    const std::string ints = operands("P", "var a = 0; var b = 0;") +
                             "var p = new P;\n"
                             "var vals = [7, -3, 0, 9223372036854775807, -9223372036854775807 - 1, -1];\n"
                             "for (var i = 0; i < len(vals); i++) for (var j = 0; j < len(vals); j += 2) {\n"
                             "  p.a = vals[i]; p.b = vals[j + i % 2]; p.all(); }\n";
    const std::string reals =
        operands("P", "var a = 0.0; var b = 0.0;") +
        "var p = new P;\n"
        "var big = 1e308 * 10.0; var vals = [0.5, -0.0, 0.0, 2.25, -3.0, 1e308, big - big];\n"
        "for (var i = 0; i < len(vals); i++) { p.a = vals[i]; p.b = vals[(i * 3 + 1) % 7]; p.all(); "
        "p.b = vals[i]; p.all(); }\n";
    const std::string dints = operands("P", "var a = null; var b = null;") +
                              "var p = new P;\n"
                              "var ds : ARRAY [0..5] OF DINT;\n"
                              "ds[0] = 2147483647; ds[1] = -2147483647 - 1; ds[2] = 46341; ds[3] = -1; ds[4] = 5;\n"
                              "for (var i = 0; i < 6; i++) { p.a = ds[i]; p.b = ds[(i + 1) % 6]; p.all(); "
                              "p.b = ds[2]; p.all(); }\n";
    const std::string mixed = operands("P", "var a = 0; var b = 0;") + operands("D", "var a : DINT = 0; var b = 0;") +
                              "var q = new D;\n"
                              "q.a = 3; q.b = 4; q.all(); q.a = -2; q.b = 0.5; q.all(); q.a = 2147483647; q.b = 1; "
                              "q.all();\n"
                              "var p = new P; p.a = 7; p.b = 2.5; p.all(); p.a = true; p.b = false; p.all();\n"
                              "p.a = 4; p.b = null; p.all();\n";
    const Case cases[] = {
        {"two LINTs", ints.c_str(),
         "7 7: 14 0 49 1 0 3250\n7 0: 7 7 0 - 2860\n"
         "7 -9223372036854775808: -9223372036854775801 -9223372036854775801 -9223372036854775808 0 7 2860\n"
         "-3 -3: -6 0 9 1 0 3250\n"
         "-3 9223372036854775807: 9223372036854775804 9223372036854775806 -9223372036854775805 0 -3 1625\n"
         "-3 -1: -4 -2 3 3 0 1625\n0 7: 7 -7 0 0 0 1625\n0 0: 0 0 0 - 3250\n"
         "0 -9223372036854775808: -9223372036854775808 -9223372036854775808 0 0 0 2860\n"
         "9223372036854775807 -3: 9223372036854775804 -9223372036854775806 -9223372036854775805 -3074457345618258602 1 "
         "2860\n"
         "9223372036854775807 9223372036854775807: -2 0 1 1 0 3250\n"
         "9223372036854775807 -1: 9223372036854775806 -9223372036854775808 -9223372036854775807 -9223372036854775807 0 "
         "2860\n"
         "-9223372036854775808 7: -9223372036854775801 9223372036854775801 -9223372036854775808 -1317624576693539401 "
         "-1 1625\n"
         "-9223372036854775808 0: -9223372036854775808 -9223372036854775808 0 - 1625\n"
         "-9223372036854775808 -9223372036854775808: 0 0 0 1 0 3250\n-1 -3: -4 2 3 0 -1 2860\n"
         "-1 9223372036854775807: 9223372036854775806 -9223372036854775808 -9223372036854775807 0 -1 1625\n"
         "-1 -1: -2 0 1 1 0 3250\n"},
        {"two LREALs", reals.c_str(),
         "0.5 -0: 0.5 0.5 -0 - 2860\n0.5 0.5: 1 0 0.25 1 0 3250\n-0 -3: -3 3 0 0 -0 2860\n"
         "-0 -0: -0 0 0 - 3250\n0 0.5: 0.5 -0.5 0 0 0 1625\n0 0: 0 0 0 - 3250\n"
         "2.25 2.25: 4.5 0 5.0625 1 0 3250\n2.25 2.25: 4.5 0 5.0625 1 0 3250\n-3 -nan: -nan -nan -nan - 520\n"
         "-3 -3: -6 0 9 1 -0 3250\n1e+308 0: 1e+308 1e+308 0 - 2860\n1e+308 1e+308: inf 0 inf 1 0 3250\n"
         "-nan 1e+308: -nan -nan -nan -nan -nan 520\n-nan -nan: -nan -nan -nan - 130\n"},
        {"two DINTs", dints.c_str(),
         "2147483647 -2147483648: -1 -1 -2147483648 0 2147483647 2860\n"
         "2147483647 46341: -2147437308 2147437306 2147437307 46340 41707 2860\n"
         "-2147483648 46341: -2147437307 2147437307 -2147483648 -46340 -41708 1625\n"
         "-2147483648 46341: -2147437307 2147437307 -2147483648 -46340 -41708 1625\n"
         "46341 -1: 46340 46342 -46341 -46341 0 2860\n46341 46341: 92682 0 -2147479015 1 0 3250\n"
         "-1 5: 4 -6 -5 0 -1 1625\n-1 46341: 46340 -46342 -46341 0 -1 1625\n5 0: 5 5 0 - 2860\n"
         "5 46341: 46346 -46336 231705 0 5 1625\n0 2147483647: 2147483647 -2147483647 0 0 0 1625\n"
         "0 46341: 46341 -46341 0 0 0 1625\n"},
        {"operands of two types", mixed.c_str(),
         "3 4: 7 -1 12 0 3 1625\n-2 0.5: -1.5 -2.5 -1 -4 -0 1625\n"
         "2147483647 1: 2147483648 2147483646 2147483647 2147483647 0 2860\n7 2.5: 9.5 4.5 17.5 2.8 2 2860\n"
         "true false: true true false - 2860\n"
         "run 1797: Operator '<' on null and LINT: parameter size not correct."},
        {"a divisor that becomes zero",
         "class Z { var n = 100; var z = 3; var x = 1.5; var y = 1.0;\n"
         "  fun run() { for (var i = 0; i < 5; i++) { print this.x / this.y; this.y = this.y - 0.5;\n"
         "    print this.n / this.z; print this.n % this.z; this.z = this.z - 1; } } }\n"
         "var k = new Z; k.run();\n",
         "1.5\n33\n1\n3\n50\n0\nrun 1803: Operator '/' on LREAL and LREAL: division by zero."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 4}, 36000, 13);
}

// The named conversions (TO_DINT(x) and the rest) against the general
// step: numbers of every width to narrower, wider and unsigned types
// (wrapped, truncated toward zero), reals to REAL, counts to BOOL, in a
// loop and once; elements of a list of mixed types; then a text, which a
// named conversion refuses to read a number from. The first row swept
// through the instruction limit.
TEST(ScriptVm, NamedConversionsMatchTheGeneralStep) {
    const Case cases[] = {
        {"numbers converted by name",
         "var s : SINT = -5; var u : UDINT = 4000000000; var r : REAL = -2.75; var l : LREAL = 1.0e10; var b : BOOL = "
         "true;\n"
         "var n : LINT = -1; var d : DINT = 70000;\n"
         "var t : LREAL = 0.0; var bits = 0;\n"
         "for (var i = 0; i < 30; i++) {\n"
         " var x : LREAL = i * 1.75 - 20.5;\n"
         " t = t + TO_DINT(x) + TO_SINT(x * 10.0) + TO_BYTE(x) + TO_UINT(x * 3000.0) + TO_LINT(x * 1.0e12) / 1000000;\n"
         " t = t + TO_UDINT(s) / 1000000 + TO_INT(u) + TO_SINT(d) + TO_ULINT(n) % 1000 + TO_DINT(l) + TO_DINT(r) + "
         "TO_LREAL(r);\n"
         " t = t + TO_REAL(x / 3.0) + TO_LREAL(d) + TO_DINT(b) * 0 + TO_UDINT(i) * 2;\n"
         " if (TO_BOOL(i % 3)) bits = bits + 1;\n"
         " if (TO_BOOL(x)) bits = bits + 100;\n"
         " var k : DINT = TO_DINT(x * 19.999);\n"
         " bits = bits + k;\n"
         "}\n"
         "print t; print bits;\n"
         "print TO_SINT(200); print TO_BYTE(-1); print TO_UINT(-1.5); print TO_DINT(-2.9); print TO_LINT(2.9e18); "
         "print TO_REAL(1.0e40);\n"
         "print typeof(TO_DINT(s)); print typeof(TO_LREAL(u)); print typeof(TO_BOOL(l));\n",
         "-64274818270.75\n5939\n-56\n255\n65535\n-2\n2900000000000000000\ninf\nDINT\nLREAL\nBOOL\n"},
        {"elements of a list of mixed types, then a text and an instance",
         "class K { var v = 1; }\n"
         "var texts = [\"12\", \"x\"]; var t = 0; var e = [3, 2.5, true];\n"
         "for (var i = 0; i < 20; i++) { t = t + TO_DINT(e[i % 3]) + TO_LINT(TO_BOOL(e[i % 3])); }\n"
         "print t;\n"
         "var z = TO_LREAL(texts[0]); print z;\n"
         "var q = TO_DINT(new K); print q;\n",
         "61\nrun 1793: Conversion TO_LREAL of STRING: not defined for this operand type."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 36000, 13);
}

// Structs passed to functions against the general step: locals and list
// elements given to functions of typed and untyped parameters that only
// read them (lent), that change their copy (copied: the caller's value
// stays), a struct with a struct member, and one kept by a method in a
// field (a copy of its own). The values are those of the same program in
// Python. Swept through the instruction limit.
TEST(ScriptVmCalls, StructsPassedToFunctionsMatchTheGeneralStep) {
    const Case cases[] = {
        {"structs passed to functions that read them, change them and keep them",
         "struct P { x : DINT; y : LREAL; }\n"
         "struct Q { p : P; n : DINT; }\n"
         "fun readTyped(a : P, b : P) -> LREAL { return a.x * 10 + b.y; }\n"
         "fun readUntyped(a, b) { return a.x - b.x; }\n"
         "fun changeIt(a) { a.x = a.x + 100; a.y = -1.0; return a.x; }\n"
         "fun changeTyped(a : P) -> DINT { a.x = a.x * 2; return a.x; }\n"
         "fun inner(q) { return q.p.x + q.n; }\n"
         "class Keeper { var last = null; fun take(p) { this.last = p; return p.x; } }\n"
         "var ps = [];\n"
         "for (var i = 0; i < 6; i++) push(ps, P{i, i * 0.5});\n"
         "var one = P{7, 2.5}; var q = Q{P{3, 1.0}, 4}; var k = new Keeper;\n"
         "var t = 0.0; var u = 0;\n"
         "for (var i = 0; i < 60; i++) {\n"
         "  var a = ps[i % 6];\n"
         "  t = t + readTyped(a, ps[(i + 1) % 6]) + readUntyped(one, ps[i % 6]);\n"
         "  u = u + changeIt(a) + changeIt(ps[i % 6]) + changeTyped(one) + inner(q) + k.take(ps[(i + 2) % 6]);\n"
         "  if (a.x != ps[i % 6].x || a.y != ps[i % 6].y) u = u + 1000000;\n"
         "}\n"
         "print t; print u; print one.x; print ps[0].x; print ps[5].y; print k.last.x; print q.p.x;\n"
         "k.last.x = 99; print ps[2].x;\n",
         "1845\n13710\n7\n0\n2.5\n1\n3\n2\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 36000, 13);
}

// Runs of one operator on two operands, locals and constants (a loop's
// test, a comparison, a sum stored or given to a call), against the
// general step: every operator on LINT, DINT and LREAL, pushed, stored and
// tested, in loops the lane does not trace (each turn calls a function);
// DINTs wrapped, a DINT compared with a LINT constant (widened) and a DINT
// sum of a constant (narrowed); NaN compared; a local that holds a LINT
// and an LREAL in turn, and one a closure captures. The values are those of
// the same programs in Python. Every row swept through the instruction
// limit.
TEST(ScriptVm, CompactRunsMatchTheGeneralStep) {
    const Case cases[] = {
        {"LINT operators on locals and constants, pushed, stored and tested",
         "fun id(v) { return v; }\n"
         "fun ints(n) {\n"
         " var a = 7; var b = -3; var t = 0; var c = 0; var res = [];\n"
         " for (var i = 0; i < n; i++) {\n"
         "  push(res, a + i); push(res, i - a); push(res, i * b); push(res, 5 - i);\n"
         "  t = i + a; t = t * 3; c = c + id(t - 2);\n"
         "  if (i <= b) c = c + 1000;\n"
         "  if (i > 4) c = c + 1;\n"
         "  if (i >= 6) c = c + 2;\n"
         "  if (i == 3) c = c + 10;\n"
         "  if (i != 3) c = c + 20;\n"
         "  if (a < i) c = c + 40;\n"
         "  if (i < 8) c = c + 80;\n"
         "  if (9 > i) c = c + 160;\n"
         "  var k = i;\n"
         "  while (k > 0) { k = k - 2; c = id(c) + 1; }\n"
         " }\n"
         " var s = 0; for (var x in res) s = s * 31 % 1000003 + x;\n"
         " return $\"${c} ${s} ${t}\";\n"
         "}\n"
         "print ints(12);\n",
         "2951 747960 54\n"},
        {"DINT operators wrapped, a DINT widened to LINT and a sum narrowed to DINT",
         "fun id(v) { return v; }\n"
         "fun dints(n : DINT) {\n"
         " var da : DINT = 2147483000; var db : DINT = -5; var t : DINT = 0; var c = 0; var three : DINT = 3;\n"
         " for (var j : DINT = 0; j < n; j++) {\n"
         "  t = da + j; c = c + id(t); t = t + da; c = c + id(t);\n"
         "  t = db - j; c = c + id(t); t = j * db; c = c + id(t);\n"
         "  c = c + id(da * three) + id(da + j) + id(j - da);\n"
         "  if (j <= 2) c = c + 1; if (j > 5) c = c + 2; if (j >= 7) c = c + 4; if (j == db) c = c + 8; if (j != 4) c "
         "= c + 16;\n"
         "  if (j < db) c = c + 32; if (db > j) c = c + 64;\n"
         " }\n"
         " return $\"${c} ${t}\";\n"
         "}\n"
         "fun f(n : DINT) {\n"
         " var m : DINT = 2147483640; var c = 0;\n"
         " for (var j : DINT = 0; j < n; j = j + 1) { m = m + 3; c = c + id(m); if (j <= 2) c = c + 1; if (5 < j) c = "
         "c + 7; }\n"
         " return c;\n"
         "}\n"
         "print dints(10);\n"
         "print f(6);\n",
         "42949634107 -45\n-4294967278\n"},
        {"LREAL operators and NaN, a local whose type changes and a captured one",
         "fun id(v) { return v; }\n"
         "fun reals(n) {\n"
         " var ra : LREAL = 0.5; var rb : LREAL = -1.25; var t : LREAL = 0.0; var c = 0; var x : LREAL = 0.0;\n"
         " for (var i = 0; i < n; i++) {\n"
         "  x = id(x) + 0.75;\n"
         "  t = x * ra; t = t + rb; t = x - rb; c = c + id(x * rb < -3.0);\n"
         "  if (x < 3.0) c = c + 1; if (x > 4.5) c = c + 2; if (x <= 3.0) c = c + 4; if (x >= 6.0) c = c + 8;\n"
         "  if (ra < x) c = c + 16;\n"
         " }\n"
         " var nan : LREAL = sqrt(-1.0); var m = 0;\n"
         " for (var i = 0; i < 3; i++) { if (nan < 1.0) m = m + 1; if (nan >= 1.0) m = m + 2; if (nan > 1.0) m = m + "
         "4; if (nan <= 1.0) m = m + 8; m = id(m); }\n"
         " return $\"${c} ${t} ${m}\";\n"
         "}\n"
         "fun mixed(n) {\n"
         " var xs = [1, 2.5, 3, -4, 0.25]; var c = 0; var t = 0.0;\n"
         " for (var i = 0; i < n; i++) {\n"
         "  var v = xs[i % 5];\n"
         "  if (v < 2) c = c + 1;\n"
         "  var w = v + 1; t = t + id(w);\n"
         "  if (v == 3) c = c + 100;\n"
         " }\n"
         " var cap = 5; fun f() { return cap; }\n"
         " for (var i = 0; i < n; i++) { if (cap < i) c = c + 1000; cap = id(cap) + 0; c = c + f(); }\n"
         " return $\"${c} ${t}\";\n"
         "}\n"
         "print reals(10);\n"
         "print mixed(15);\n",
         "218 8.75 0\n9384 23.25\n"},
        {"LINT divided by constants, pushed and stored, a DINT widened: signs, -1 of the most negative, a divisor "
         "of zero",
         "fun id(v) { return v; }\n"
         "fun divs(n) {\n"
         " var c = 0; var t = 0; var m = -9223372036854775807 - 1; var res = [];\n"
         " for (var i = -n; i < n; i++) {\n"
         "  push(res, i % 7); push(res, i / 3); push(res, i % -4); push(res, i / -2); push(res, i / 1);\n"
         "  t = i % 5; c = c + id(t); t = i / 4; c = c + id(t); c = c + id(m / -1) % 1000 + id(m % -1);\n"
         " }\n"
         " var s = 0; for (var x in res) s = s * 31 % 1000003 + x;\n"
         " return $\"${c} ${s} ${t}\";\n"
         "}\n"
         "fun ddivs(n : DINT) {\n"
         " var c = 0; var t : DINT = 0; var dm : DINT = -2147483647 - 1;\n"
         " for (var j : DINT = -n; j < n; j++) { t = j % 6; c = c + id(t); t = j / -3; c = c + id(t);\n"
         "  c = c + id(dm / -1) + id(dm % -1) + id(j * 1000 / 7); }\n"
         " return $\"${c} ${t}\";\n"
         "}\n"
         "fun zero(n) { var s = 0; for (var i = 0; i < n; i++) { s = s + id(i % 0); } return s; }\n"
         "print divs(12); print ddivs(9); print zero(3);\n",
         "-19397 -268086 2\n38654704379 -2\nrun 1803: Operator '%' on LINT and LINT: division by zero."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3}, 30000, 7);
}

// Runs of two operators on three operands, locals and constants, against
// the general step: `(x op y) op z` and `x op (y op z)` on LINT, DINT and
// LREAL, pushed, stored and tested, remainders and quotients by constants
// and by a difference (one that becomes zero); DINTs wrapped; a local that
// holds a LINT and an LREAL in turn. The values are those of the same
// programs in Python. Every row swept through the instruction limit.
TEST(ScriptVm, ChainedRunsMatchTheGeneralStep) {
    const Case cases[] = {
        {"two operators on three operands",
         "fun id(v) { return v; }\n"
         "fun chains(n) {\n"
         " var a = 7; var b = -3; var c = 0; var t = 0; var res = [];\n"
         " for (var i = 0; i < n; i++) {\n"
         "  push(res, i - a + 7); push(res, 3 - i - b); push(res, a * i + b); push(res, i * 2 - a); push(res, a - i * "
         "b);\n"
         "  push(res, a + i % 4); push(res, i * a % 5); push(res, 100 - a / 2); push(res, i / (a - b)); push(res, (i + "
         "1) * 2 + a);\n"
         "  t = a - i + b; c = c + id(t); t = i * i - 3; c = c + id(t);\n"
         "  if (i < b + 5) c = c + 1;\n"
         "  if (i - a > b) c = c + 10;\n"
         "  if (a < i * 2) c = c + 100;\n"
         "  if (i + a + b == 9) c = c + 1000;\n"
         "  if (i * 3 % 4 != 1) c = c + 10000;\n"
         " }\n"
         " var s = 0; for (var x in res) s = s * 31 % 1000003 + x;\n"
         " return $\"${c} ${s} ${t}\";\n"
         "}\n"
         "fun dchains(n : DINT) {\n"
         " var da : DINT = 2147483000; var db : DINT = -5; var t : DINT = 0; var c = 0;\n"
         " for (var j : DINT = 0; j < n; j++) {\n"
         "  t = da + j + j; c = c + id(t); t = db - j * db; c = c + id(t); t = db - j * 3; c = c + id(t);\n"
         "  if (j * 2 > 9) c = c + 100;\n"
         "  if (j * db < db + db) c = c + 1;\n"
         "  c = c + id(da + da - j);\n"
         " }\n"
         " return $\"${c} ${t}\";\n"
         "}\n"
         "fun reals(n) {\n"
         " var ra : LREAL = 0.5; var rb : LREAL = -1.25; var x : LREAL = 0.0; var t : LREAL = 0.0; var c = 0;\n"
         " for (var i = 0; i < n; i++) {\n"
         "  x = id(x) + 0.75;\n"
         "  t = x * ra + rb; c = c + id(t < 0.0); t = t + (ra - x * rb);\n"
         "  if (x < ra + 1.5) c = c + 1;\n"
         "  if (x * x - rb >= 9.0) c = c + 10;\n"
         " }\n"
         " return $\"${c} ${t}\";\n"
         "}\n"
         "fun mixed(n) {\n"
         " var xs = [1, 2.5, 3, -4, 0.25]; var c = 0; var t = 0.0;\n"
         " for (var i = 0; i < n; i++) {\n"
         "  var v = xs[i % 5];\n"
         "  var w = v + 1 - v; t = t + id(w) + id(v * 2 + i);\n"
         "  if (v * 2 < i - 3) c = c + 1;\n"
         " }\n"
         " return $\"${c} ${t}\";\n"
         "}\n"
         "print chains(12);\n"
         "print dchains(10);\n"
         "print reals(10);\n"
         "print mixed(15);\n",
         "92324 705492 118\n21474817582 -32\n75 12.375\n9 136.5\n"},
        {"a quotient by a difference that is zero",
         "fun id(v) { return v; }\n"
         "fun zero(n) {\n"
         " var s = 0; var a = 9;\n"
         " for (var i = 0; i < n; i++) { s = s + id(i / (a - 3)) + id(1 - i / (a - 1)); a = a - 1; }\n"
         " return s;\n"
         "}\n"
         "print zero(3); print zero(9);\n",
         "3\nrun 1803: Operator '/' on LINT and LINT: division by zero."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 30000, 7);
}

// BOOL locals tested at once (`while (more)`, `if (seen)`), against the
// general step: a loop's condition a method's result, both ways of a test,
// a negated test; then a local that comes to hold a number where it is
// tested. The values are those of the same programs in Python. Swept
// through the instruction limit.
TEST(ScriptVm, LocalsTestedAtOnceMatchTheGeneralStep) {
    const Case cases[] = {
        {"BOOL locals tested",
         "fun id(v) { return v; }\n"
         "class P {\n"
         "  var n = 0;\n"
         "  fun f() -> BOOL { this.n = this.n + 1; return this.n % 5 != 0; }\n"
         "  fun run(k) {\n"
         "    var c = 0;\n"
         "    for (var i = 0; i < k; i++) {\n"
         "      var more = true; var odd = false;\n"
         "      while (more) { c = c + 1; more = this.f(); odd = !odd; if (odd) c = c + 10; }\n"
         "      if (!odd) c = c + 100;\n"
         "    }\n"
         "    return c;\n"
         "  }\n"
         "}\n"
         "fun flags(n) {\n"
         "  var c = 0; var done = false; var i = 0;\n"
         "  while (!done) { i = id(i) + 1; done = i >= n; }\n"
         "  var seen = false;\n"
         "  for (var j = 0; j < n; j++) { if (seen) c = c + j; seen = j % 3 == 0; }\n"
         "  var v = true;\n"
         "  for (var j = 0; j < 6; j++) { if (v) c = c + 1000; v = id(!v); }\n"
         "  var big = false; var t = 0;\n"
         "  for (var j = 0; j < n; j++) {\n"
         "    big = j > 10; seen = j % 2 == 0;\n"
         "    if (seen && big) t = id(t) + 1; if (big || seen) t = t + 10; var q = seen && big; if (q) t = t + 100;\n"
         "  }\n"
         "  return c + i + t * 10000;\n"
         "}\n"
         "print (new P).run(50); print flags(20);\n",
         "1750\n5543090\n"},
        {"a tested local that comes to hold a number",
         "fun id(v) { return v; }\n"
         "fun f(n) { var c = 0; var m = true; for (var j = 0; j < n; j++) { if (m) c = id(c) + 1; if (j == 5) m = 1; "
         "if (j == 7) m = 0; } "
         "return c; }\n"
         "print f(4); print f(9);\n",
         "4\n8\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1}, 20000, 7);
}

// Instances and nulls read from fields of instances on the stack, against
// the general step: a field of `this`'s field walked down a list
// (`this.cur = this.cur.next`), a field of a new instance the stack alone
// holds (`(new Node).next`), of a captured instance and of a list's
// element, and methods of a captured instance and of a field's instance
// called with a local. The values are those of the same program in Python.
// Swept through the instruction limit.
TEST(ScriptVm, InstancesReadFromFieldsOnTheStackMatchTheGeneralStep) {
    const Case cases[] = {
        {"instances and nulls read from fields of instances on the stack",
         "class Node { var next = null; var v = 0; fun add(k) { this.v = this.v + k; return this.v; } }\n"
         "fun pair(k) { var a = new Node; var b = new Node; b.v = k; a.next = b; return a; }\n"
         "class Vec { var xs = null; var n = 0; fun append(v) { if (this.xs == null) this.xs = []; push(this.xs, v); "
         "this.n = this.n + 1; } }\n"
         "class Bag { var items = null; fun init() { this.items = new Vec; return this; } fun add(v) { "
         "this.items.append(v); return this; } }\n"
         "class Walker {\n"
         "  var cur = null;\n"
         "  fun walk(head) { var s = 0; this.cur = head; while (this.cur != null) { s = s + this.cur.v; this.cur = "
         "this.cur.next; } return s; }\n"
         "}\n"
         "fun chain(n) {\n"
         "  var head = null;\n"
         "  for (var i = 1; i <= n; i++) { var node = new Node; node.v = i; node.next = head; head = node; }\n"
         "  return head;\n"
         "}\n"
         "fun run(n) {\n"
         "  var head = chain(n); var w = new Walker; var s = w.walk(head) + w.walk(head.next);\n"
         "  var ps = []; for (var i = 0; i < n; i++) push(ps, pair(i));\n"
         "  for (var i = 0; i < n; i++) s = s + ps[i].next.v * 1000;\n"
         "  var t = 0; var h = head;\n"
         "  fun capNext() { return h.next; }\n"
         "  while (h != null) { t = t + h.v; h = capNext(); }\n"
         "  var counter = new Node;\n"
         "  fun bump(k) { var step = k * 2; return counter.add(step); }\n"
         "  var u = 0; for (var i = 0; i < n; i++) u = u + bump(i);\n"
         "  var fresh = 0; for (var i = 0; i < n; i++) if ((new Node).next == null) fresh = fresh + 1;\n"
         "  var bag = (new Bag).init(); for (var i = 0; i < n; i++) { var p = pair(i); bag.add(p); }\n"
         "  var sumv = 0; for (var i = 0; i < bag.items.n; i++) sumv = sumv + bag.items.xs[i].next.v;\n"
         "  return $\"${s} ${t} ${u} ${fresh} ${w.cur == null} ${bag.items.n} ${sumv}\";\n"
         "}\n"
         "print run(30);\n",
         "435900 465 8990 30 true 30 435\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 60000, 13);
}

// Untyped locals stored into typed ones (each a conversion of a value of
// any type) against the general step: LINT, LREAL and BOOL values into
// LINT, LREAL, DINT and BOOL locals (a number beyond the DINT range into the
// LREAL and the BOOL). The values are those of the same program in Python
// (a real's integer part). Swept through the instruction limit.
TEST(ScriptVm, UntypedLocalsStoredIntoTypedOnesMatchTheGeneralStep) {
    const Case cases[] = {
        {"untyped locals stored into typed ones",
         "fun id(v) { return v; }\n"
         "fun conv(n) {\n"
         "  var xs = [3, 2.75, -7, true, 0, -1.5, false, 40000000000];\n"
         "  var li : LINT = 0; var lr : LREAL = 0.0; var dd : DINT = 0; var bb : BOOL = false; var s = 0.0; var c = "
         "0;\n"
         "  for (var i = 0; i < n; i++) {\n"
         "    var x = id(xs[i % 8]);\n"
         "    var y = x;\n"
         "    lr = y; s = s + id(lr);\n"
         "    bb = y; if (bb) c = c + 1;\n"
         "    if (i % 8 < 7) { li = y; s = s + id(li) * 10; }\n"
         "    if (i % 8 < 7) { dd = y; s = s + id(dd) * 100; }\n"
         "  }\n"
         "  return $\"${s} ${c} ${li} ${dd}\";\n"
         "}\n"
         "print conv(16);\n",
         "79999999556.5 12 0 0\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 20000, 7);
}

// STRING locals handed to functions (each argument a bound copy of the
// local) and stored into fields, against the general step: a short text and
// a long one, a callee that changes its parameter, the caller's text left as
// it was; texts over null, over short texts and over long ones. The values
// are those of the same programs in Python. Swept through the instruction
// limit.
TEST(ScriptVm, TextsHandedToFunctionsAndStoredInFieldsMatchTheGeneralStep) {
    const Case cases[] = {
        {"short and long texts handed to functions",
         "fun id(v) { return v; }\n"
         "fun shout(s) { s = $\"${s}!\"; return s; }\n"
         "fun count(s) { return len(s); }\n"
         "fun texts(n) {\n"
         "  var a = \"short\"; var b = \"a text longer than fifteen\"; var c = 0; var last = \"\";\n"
         "  for (var i = 0; i < n; i++) {\n"
         "    c = c + count(a) + count(b); last = shout(a); c = c + len(a) + len(shout(b));\n"
         "    var t = a; a = shout(t); c = c + len(t); a = id(\"short\");\n"
         "  }\n"
         "  return $\"${c} ${last} ${a} ${b}\";\n"
         "}\n"
         "print texts(10);\n",
         "680 short! short a text longer than fifteen\n"},
        {"short and long texts stored into fields",
         "class T { var name = null; var tag = \"x\"; fun init(s) { this.name = s; this.tag = s; return this; } }\n"
         "fun fields(n) {\n"
         "  var words = [\"ab\", \"a text longer than fifteen\", \"cde\", \"\"]; var c = 0; var t = (new "
         "T).init(\"t\");\n"
         "  var joined = \"\";\n"
         "  for (var i = 0; i < n; i++) {\n"
         "    var w = words[i % 4];\n"
         "    t.init(w); c = c + len(t.name) + len(t.tag);\n"
         "    t.name = \"zz\"; t.tag = w; c = c + len(t.name) * 100;\n"
         "    if (i % 4 == 2) joined = $\"${joined}${t.tag}${t.name}\";\n"
         "  }\n"
         "  return $\"${c} ${t.name} ${t.tag} ${joined}\";\n"
         "}\n"
         "print fields(9);\n",
         "1928 zz ab cdezzcdezz\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 20000, 7);
}

// Texts assigned to locals, stored into list elements (of a local and of a
// field) and DICT values and compared, against the general step: a text
// moved into an element at once, copied from a local, stored over itself
// and over another element; short texts from literals (with their type
// entry) and built ones, a long one; over texts, numbers, null and an
// instance; comparisons whose BOOL goes over a text. The values are those of the same program in Python.
// Swept through the instruction limit.
TEST(ScriptVm, TextsInLocalsElementsAndValuesMatchTheGeneralStep) {
    const Case cases[] = {
        {"texts assigned, stored and compared",
         "class Box { var v = 0; var names = null; }\n"
         "fun run(n) {\n"
         "  var words = [\"ab\", \"a text longer than fifteen\", \"cde\", \"\"];\n"
         "  var kept = [\"\", \"\", \"\", \"\"]; var mixed = [1, null, new Box, \"zz\"];\n"
         "  var d = DICT{\"k\": \"v\", \"w\": 2}; var b = new Box; b.names = [0, \"x\", null, b];\n"
         "  var s = \"\"; var t = \"\"; var c = 0; var less = 0; var same = 0;\n"
         "  for (var i = 0; i < n; i++) {\n"
         "    var w = words[i % 4];\n"
         "    s = w; t = w; c = c + len(s) * 10 + len(t);\n"
         "    kept[i % 4] = $\"${w}${i}\";\n"
         "    kept[(i + 1) % 4] = w;\n"
         "    kept[i % 4] = kept[i % 4];\n"
         "    kept[(i + 2) % 4] = kept[(i + 3) % 4];\n"
         "    mixed[i % 4] = s;\n"
         "    b.names[i % 4] = w; b.names[(i + 1) % 4] = b.names[(i + 2) % 4]; b.names[i % 4] = b.names[i % 4];\n"
         "    d[\"k\"] = w; d[\"w\"] = $\"${w}!\"; d[$\"n${i % 3}\"] = s;\n"
         "    if (words[i % 4] < words[(i + 1) % 4]) less++;\n"
         "    if (kept[i % 4] == kept[(i + 2) % 4]) same++;\n"
         "    var u = kept[(i + 1) % 4]; s = u; u = s;\n"
         "  }\n"
         "  var all = \"\";\n"
         "  for (var k = 0; k < 4; k++) all = $\"${all}${kept[k]}|${mixed[k]}|${b.names[k]}|\";\n"
         "  var dk = d[\"k\"]; var dw = d[\"w\"]; var d0 = d[\"n0\"]; var d2 = d[\"n2\"];\n"
         "  return $\"${c} ${less} ${same} ${s} ${t} ${all} ${dk} ${dw} ${d0} ${d2}\";\n"
         "}\n"
         "print run(11);\n",
         "1023 5 0 cde cde a text longer than fifteen9|ab|ab|a text longer than fifteen9|a text longer than "
         "fifteen|a text longer than fifteen|cde10|cde|cde|cde||ab| cde cde! a text longer than fifteen ab\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 20000, 7);
}

// A DINT and a LINT compared and tested at once (a field's count against
// len() of a field's list, a typed field against an untyped one, elements
// of an ARRAY OF DINT against products of a list's numbers beyond the DINT
// range), every comparison in either order, against the general step; the
// value is that of the same program in Python. Swept through the
// instruction limit.
TEST(ScriptVm, MixedIntegerComparisonsTestedMatchTheGeneralStep) {
    const Case cases[] = {
        {"DINTs and LINTs compared in fields, counts and elements",
         "fun id(v) { return v; }\n"
         "class Scan {\n"
         "  var items = null; var index = -3; var mark : DINT = 2; var hits = 0;\n"
         "  fun init() { this.items = [10, 20, 30, 40]; return this; }\n"
         "  fun run() {\n"
         "    var ds : ARRAY [0..3] OF DINT;\n"
         "    ds[0] = 1; ds[1] = -1; ds[2] = 2147483647; ds[3] = 0;\n"
         "    while (this.index < len(this.items) + 2) {\n"
         "      if (this.index < len(this.items)) this.hits = this.hits + 1;\n"
         "      if (len(this.items) <= this.index) this.hits = this.hits + 10;\n"
         "      if (this.index == this.mark) this.hits = this.hits + 100;\n"
         "      if (this.mark != this.index) this.hits = this.hits + 1000;\n"
         "      if (this.index > this.mark) this.hits = this.hits + 10000;\n"
         "      if (this.mark >= this.index) this.hits = this.hits + 100000;\n"
         "      var k = this.index + 3;\n"
         "      if (ds[k % 4] < this.items[k % 4] * 100000000) this.hits = id(this.hits) + 1000000;\n"
         "      if (this.items[k % 4] > ds[k % 4]) this.hits = id(this.hits) + 10000000;\n"
         "      this.index = this.index + 1;\n"
         "    }\n"
         "    return this.hits;\n"
         "  }\n"
         "}\n"
         "print (new Scan).init().run();\n",
         "79638127\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0}, 6000, 5);
}

// Lists built by push() onto fresh lists, against the general step: lists
// of lists built recursively (each level's list returned and pushed, leaves
// filled with null), a list of them emptied and let go of; instances pushed
// fresh, from a local shared with the list and as null; a list pushed and
// changed afterwards, one pushed twice around a change, a list pushed onto
// itself and a list shared with another variable (each copy keeps what it
// was); a list passed to a function that pushes onto it (the caller's stays
// as it was) and lists returned full of numbers; numbers, null, a real and
// a text pushed into one list, elements with a type entry; a chain of lists
// nested deeper than nested destructions go at once, and lists still held
// elsewhere, let go of. The first rows swept through the instruction
// limit.
TEST(ScriptVmContainers, ListsBuiltByPushMatchTheGeneralStep) {
    const Case cases[] = {
        {"lists of lists built recursively, counted, emptied and let go of",
         "fun build(depth) { if (depth == 0) { var leaf = []; for (var i = 0; i < depth + 3; i++) push(leaf, null); "
         "push(leaf, depth); return leaf; }\n"
         " var node = []; for (var i = 0; i < 3; i++) push(node, build(depth - 1)); return node; }\n"
         "fun count(node, depth) { if (depth == 0) return len(node); var n = 0; for (var i = 0; i < len(node); i++) n "
         "= n + count(node[i], depth - 1); return n; }\n"
         "var t = 0; for (var r = 0; r < 3; r++) { var tree = build(4); t = t + count(tree, 4); tree = []; }\n"
         "var wide = []; for (var i = 0; i < 40; i++) push(wide, build(1)); print t; print len(wide); print "
         "len(wide[39][2]); print wide[5][1][3];\n",
         "972\n40\n4\n0\n"},
        {"instances pushed fresh, from a local and as null",
         "class P { var x = 0; }\n"
         "var kept = []; var p = new P; var sum = 0;\n"
         "for (var i = 0; i < 50; i++) { var o = new P; o.x = i; push(kept, o); push(kept, p); push(kept, null); "
         "push(kept, new P); }\n"
         "p.x = 7; for (var i = 0; i < len(kept); i++) { var k = kept[i]; if (k != null) sum = sum + k.x; }\n"
         "var q = kept[1]; q.x = 100; var k4 = kept[4]; var k5 = kept[5]; print sum; print k4.x; print k5.x; print "
         "len(kept); print kept[2];\n",
         "1575\n1\n100\n200\nnull\n"},
        {"lists pushed and changed afterwards, pushed onto themselves, shared with another variable",
         "var a = []; var b = [1]; push(a, b); push(b, 2); b[0] = 9; print len(a[0]); print a[0][0]; print len(b);\n"
         "var c = []; for (var i = 0; i < 20; i++) { var row = [i]; push(c, row); push(row, i * 2); push(c, row); }\n"
         "print len(c); print len(c[0]); print len(c[1]); print c[1][1];\n"
         "var d = [5, 6]; push(d, d); print len(d); print len(d[2]); push(d[2], 1); print len(d); print len(d[2]);\n"
         "var e = []; var f = e; push(e, 3); print len(f); print len(e);\n"
         "fun g(k) { var a = []; var b = [1]; for (var i = 0; i < k; i++) { push(a, b); push(b, i); } var p = a[1]; "
         "return len(a[0]) * 100 + len(p) * 10 + len(b); }\n"
         "print g(3);\n",
         "1\n1\n2\n40\n1\n2\n0\n3\n2\n3\n3\n0\n1\n124\n"},
        {"a list passed to a function that pushes onto it, lists returned full of numbers",
         "fun grow(l) { push(l, 5); push(l, [l]); return len(l); }\n"
         "var x = [1]; var n = grow(x); print n; print len(x);\n"
         "fun fill(l, k) { for (var i = 0; i < k; i++) push(l, null); return l; }\n"
         "var y = []; var z = fill(y, 30); print len(y); print len(z);\n"
         "fun inner() { var l = []; for (var i = 0; i < 17; i++) push(l, i * 1.5); return l; }\n"
         "var s = 0.0; for (var r = 0; r < 10; r++) { var l = inner(); for (var i = 0; i < len(l); i++) s = s + l[i]; "
         "}\n"
         "print s;\n",
         "3\n1\n0\n30\n2040\n"},
        {"numbers, null, a real and a text pushed into one list, elements with a type entry",
         "var t = 0; var total = 0.0; var texts = 0;\n"
         "for (var r = 0; r < 30; r++) { var l = []; for (var i = 0; i < 40; i++) push(l, i * r); push(l, null); "
         "push(l, 2.5); push(l, $\"w${r}\");\n"
         " for (var i = 0; i < 40; i++) t = t + l[i]; total = total + l[41]; if (l[42] == $\"w${r}\") texts++; }\n"
         "var d : DINT = 3; var typed = []; for (var i = 0; i < 20; i++) { push(typed, d); push(typed, i); }\n"
         "var u = 0; for (var i = 0; i < len(typed); i++) u = u + typed[i]; print t; print total; print texts; print "
         "u; print typeof(typed[0]); print typeof(typed[1]);\n",
         "339300\n75\n30\n250\nDINT\nLINT\n"},
        {"a chain of nested lists, a list of lists of lists and lists still held elsewhere let go of",
         "var l = []; for (var i = 0; i < 3000; i++) { var n = []; push(n, l); push(n, i); l = n; }\n"
         "var depth = 0; var at = l; while (len(at) == 2) { depth++; at = at[0]; } print depth; l = null; print l;\n"
         "var m = []; for (var i = 0; i < 100; i++) { var row = []; for (var j = 0; j < 20; j++) push(row, [j]); "
         "push(m, row); } m = []; print len(m);\n"
         "var m2 = []; for (var i = 0; i < 30; i++) push(m2, [i, i * 2]); var keep = m2[3]; var other = m2; m2 = "
         "null; print keep[1]; print len(other); other = []; print keep[0] + keep[1];\n",
         "3000\nnull\n0\n6\n30\n9\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3}, 36000, 13);
}

// Counts given by len() of locals, fields and captured variables (lists,
// texts, DICTs, an empty list) compared with indexes of another type and
// stored into variables of every integer and real type (the count
// converted), as a loop with a call in it runs them, against the general
// step; len() of a number fails with the native's text. Swept through the
// instruction limit.
TEST(ScriptVm, CountsOfLenAndTheirConversionsMatchTheGeneralStep) {
    const Case cases[] = {
        {"counts of locals, fields and captured variables compared and converted",
         "fun g(x) { return x; }\n"
         "var ys = [1, 2, 3]; var txt = \"abcd\"; var d = DICT{\"a\": 1, \"b\": 2};\n"
         "class C { var items = null; var text = \"xy\";\n"
         " fun run(n) { this.items = [4, 5]; var s = 0; var none = []; var r = 0.5;\n"
         "  for (var k = 0; k < n; k++) { s = g(s);\n"
         "   if (k < len(this.items)) s = s + 1; if (k < len(ys)) s = s + 10; if (k < len(txt)) s = s + 100;\n"
         "   if (k < len(none)) s = s + 1000; if (k < len(this.text)) s = s + 10000; if (k < len(d)) s = s + 100000;\n"
         "   var local = ys; if (k < len(local)) s = s + 1000000; r = r + len(local); if (k == 1) push(ys, k); }\n"
         "  return s + r; } }\n"
         "print (new C).run(8);\n"
         "var a : SINT = 0; var b : INT = 0; var c : USINT = 0; var e : UINT = 0; var f : UDINT = 0; var h : ULINT = "
         "0;\n"
         "var x : REAL = 0; var y : LREAL = 0; var big : SINT = 0;\n"
         "for (var i = 0; i < 5; i++) { a = g(a); a = len(ys); b = len(txt); c = len(ys) + i; e = len(d); f = len(ys);"
         " h = len(txt); x = len(ys); y = len(ys) / 2; big = len(ys) * 60; }\n"
         "print a; print b; print c; print e; print f; print h; print x; print y; print big;\n",
         "4220472.5\n4\n4\n8\n2\n4\n4\n4\n2\n-16\n"},
        {"len() of a number",
         "fun g(x) { return x; } var n = 3; var s = 0;\n"
         "for (var k = 0; k < 4; k++) { s = g(s); if (k < len(n)) s = s + 1; }\n",
         "run 1803: Argument is not a collection or string."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1}, 36000, 11);
}

// Elements of lists held in fields read and written at positions an
// expression computes (of fields, locals and constants), against the
// general step: instances, null, texts and numbers in one list, a stack
// and a ring over fields, positions out of range, negative and of LREAL
// type, the field replaced by another list or by null between accesses
// and by a call inside the position's expression, a list shared with a
// local stored into, each swept through the instruction limit.
TEST(ScriptVmContainers, ElementsAtComputedPositionsMatchTheGeneralStep) {
    const Case cases[] = {
        {"instances, null, texts and numbers read and written at positions of fields and expressions",
         "class It { var v = 0; }\n"
         "class St { var items = null; var sp = 0; var head = 0; var cap = 5;\n"
         " fun init() { this.items = [null, \"t\", 2, null, 1.5, null, null, null]; return this; }\n"
         " fun put(x) { this.items[this.sp] = x; this.sp = this.sp + 1; }\n"
         " fun take() { this.sp = this.sp - 1; var x = this.items[this.sp]; this.items[this.sp] = null; return x; }\n"
         " fun top() { return this.items[this.sp - 1]; }\n"
         " fun ring(k) { return this.items[(this.head + k) % this.cap]; }\n"
         " fun over(k, x) { this.items[k + 1] = x; this.items[this.sp - 1] = this.items[k + 1]; } }\n"
         "var s = (new St).init(); var t = 0; var texts = 0; var nulls = 0;\n"
         "for (var i = 0; i < 60; i++) {\n"
         " var a = new It; a.v = i; s.put(a); s.put(\"w\"); s.put(i * 2); s.put(null);\n"
         " var n = s.take(); if (n == null) nulls = nulls + 1; var k = s.take(); t = t + k;"
         " var w = s.take(); if (w == \"w\") texts = texts + 1; var b = s.take(); t = t + b.v;\n"
         " s.put(a); t = t + s.top().v; s.over(0, i); t = t + s.top(); s.take();\n"
         " s.head = i % 3; var r = s.ring(1); if (r == null) nulls = nulls + 1; else t = t + 1; }\n"
         "print t; print texts; print nulls; print s.sp; print s.items[1]; print s.ring(4);\n",
         "8870\n60\n100\n0\n59\n59\n"},
        {"a position past the end read",
         "class St { var items = null; var sp = 0; fun at() { return this.items[this.sp + 1]; } }\n"
         "var s = new St; s.items = [null, null, null, null]; var n = 0;\n"
         "for (var i = 0; i < 30; i++) { s.sp = i % 3; if (s.at() == null) n = n + 1; }\n"
         "var r = try s.at(); print n; s.sp = 3; print s.at();\n",
         "30\nrun 1844: List index out of range."},
        {"a negative position stored into",
         "class It { var v = 1; }\n"
         "class St { var items = null; var sp = 0; fun put(x) { this.items[this.sp - 1] = x; } }\n"
         "var s = new St; s.items = [null, null, null]; var it = new It;\n"
         "for (var i = 0; i < 30; i++) { s.sp = 1 + i % 3; s.put(it); }\n"
         "print s.items[2].v; s.sp = 0; s.put(it);\n",
         "1\nrun 1844: List index out of range."},
        {"a position of LREAL type read and stored into",
         "class St { var items = null; var f = 0.0; fun get() { return this.items[this.f]; }"
         " fun put(x) { this.items[this.f + 1] = x; } }\n"
         "var s = new St; s.items = [null, \"a\", null]; var n = 0;\n"
         "for (var i = 0; i < 30; i++) { var r = try s.get(); if (r == null) n = n + 1; var q = try s.put(null); }\n"
         "print n; print s.items[1]; print s.get(); s.f = 7.0; print s.get();\n",
         "0\nnull\nnull\nrun 1844: List index out of range."},
        {"the field replaced by another list, by null and by a call inside the position's expression",
         "class It { var v = 0; }\n"
         "class St { var items = null; var sp = 0; var other = null;\n"
         " fun bump() { this.sp = this.sp + 1; var o = this.other; this.other = this.items; this.items = o;"
         " return this.sp % 3; }\n"
         " fun get() { return this.items[this.bump()]; }\n"
         " fun put(x) { this.items[this.bump()] = x; }\n"
         " fun at(k) { return this.items[this.sp % 3 + k]; } }\n"
         "var s = new St; var a = new It; a.v = 5; var b = new It; b.v = 7;\n"
         "s.items = [a, null, a, null]; s.other = [b, b, null, b]; var t = 0;\n"
         "for (var i = 0; i < 40; i++) { var e = s.get(); if (e != null) t = t + e.v; s.put(a);"
         " var f = s.at(1); if (f != null) t = t + f.v * 10; if (i % 7 == 0) { var l = s.items;"
         " s.items = s.other; s.other = l; } }\n"
         "print t; print s.sp; s.items = null; print s.at(0);\n",
         "1882\n80\nrun 1806: Subscript operator requires list, array, map, dict, string, or wstring."},
        {"a list shared with a local stored into at a computed position",
         "class St { var items = null; var sp = 0; fun put(x) { this.items[this.sp] = x; this.sp = (this.sp + 1) % 4; "
         "} }\n"
         "var s = new St; s.items = [null, \"a\", null, null]; var t = 0;\n"
         "for (var i = 0; i < 40; i++) { var kept = s.items; s.put(i); s.put(null); if (kept[s.sp] == null) t = t + 1;"
         " t = t + len(kept); }\n"
         "print t; print s.items[0]; print s.items[1]; print s.sp;\n",
         "161\n38\nnull\n0\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5}, 36000, 13);
}

// For-in loops against the general step: lists of instances (methods
// called, a class of another shape among them), of numbers (with a type
// entry, mixed with other values), of texts, of lists and of DICTs (whose
// copies list their pairs in the opposite order), DICTs, MAPs, texts and
// arrays walked; the body pushing onto, popping from and assigning the
// list it walks and the variable holding it, assigning the loop variable,
// leaving by break, continue and return, nested loops, closures capturing
// the loop variable, empty containers, a typed loop variable, failures
// inside the body, and bound methods, classes, wide texts and arrays of
// structs walked; each swept through the instruction limit.
TEST(ScriptVmOperators, ForInLoopsMatchTheGeneralStep) {
    const Case cases[] = {
        {"instances asked by their methods, a class of another shape among them, break and continue",
         "class A { var n = 0; fun tick() { this.n = this.n + 1; return this.n % 3 == 0; } }\n"
         "class B { var k = 5; var n = 1; fun tick() { this.n = this.n * 2 % 7; return this.n == 4; } }\n"
         "var xs = []; for (var i = 0; i < 12; i++) { if (i % 4 == 0) push(xs, new B); else push(xs, new A); }\n"
         "var hits = 0; var seen = 0;\n"
         "for (var r = 0; r < 6; r++) { for (var x in xs) { seen = seen + 1; if (x.n > 40) break; if (!x.tick()) "
         "continue; hits = hits + 1; } }\n"
         "var s = 0; for (var x in xs) s = s + x.n; print hits; print seen; print s; print xs[1].n;\n",
         "24\n72\n57\n6\n"},
        {"numbers with and without a type entry, mixed with other values",
         "var d : DINT = 3; var r : REAL = 1.5; var l = [1, 2, d, 4]; var m = [0.5, r, 2, null, \"x\", [1], d];\n"
         "var t = 0; var u = 0.0; var kinds = \"\";\n"
         "for (var p = 0; p < 5; p++) { for (var v in l) t = t + v * p; for (var e in m) { if (typeof(e) == "
         "\"LREAL\" || typeof(e) == \"REAL\") u = u + e; } }\n"
         "for (var e in m) kinds = $\"${kinds}${typeof(e)} \"; print t; print u; print kinds;\n"
         "var last = 0; for (var v in l) last = v; print typeof(last); var z = 0; for (var v in [d, d]) z = v; z = z "
         "+ 1; print d; print z;\n",
         "100\n10\nLREAL REAL LINT OBJECT STRING LIST DINT \nLINT\n3\n4\n"},
        {"texts short and long, lists changed through the loop variable, and DICTs walked in their copies' order",
         "var ws = [\"ab\", \"a text longer than sixteen\", \"\", \"xyz\"]; var n = 0; var o = \"\";\n"
         "for (var p = 0; p < 4; p++) for (var w in ws) { n = n + len(w); }\n"
         "for (var w in ws) o = $\"${o}[${w}]\"; print n; print o;\n"
         "var rows = [[1, 2], [3], []]; for (var row in rows) { push(row, 9); row[0] = 7; } print len(rows[0]); print "
         "rows[0][0]; print len(rows[2]);\n"
         "var ds = [DICT{\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4}, DICT{\"x\": 1, \"y\": 2}]; var ks = \"\";\n"
         "for (var d in ds) { for (var k in d) ks = $\"${ks}${k}\"; ks = $\"${ks};\"; } print ks; var one = ds[0]; "
         "var kk = \"\"; for (var k in one) kk = $\"${kk}${k}\"; print kk;\n",
         "124\n[ab][a text longer than sixteen][][xyz]\n2\n1\n0\ndcba;yx;\nabcd\n"},
        {"DICTs, MAPs, texts and arrays walked, and empty ones",
         "var d = DICT{\"k1\": 1, \"k2\": 2, \"k3\": 3}; var m = MAP{3: \"c\", 1: \"a\", 2: \"b\"}; var a : DINT[4];\n"
         "for (var i = 0; i < 4; i++) a[i] = i * i;\n"
         "var t = 0; var o = \"\"; for (var p = 0; p < 3; p++) { for (var k in d) t = t + d[k]; for (var k in m) o = "
         "$\"${o}${m[k]}\"; for (var c in \"h\xC3\xBCy\") t = t + c; for (var e in a) t = t + e; }\n"
         "print t; print o; var e = 0; for (var x in []) e = e + 1; for (var k in DICT{}) e = e + 1; for (var c in "
         "\"\") e = e + 1; print e;\n",
         "348\nabcabcabc\n0\n"},
        {"the body changing the list it walks and the variable holding it, and the loop variable",
         "class C { var v = 0; }\n"
         "var l = [1, 2, 3]; var s = 0; for (var x in l) { push(l, x * 10); s = s + x; } print s; print len(l);\n"
         "var q = [5, 6, 7, 8]; s = 0; for (var x in q) { s = s + x; if (len(q) > 1) pop(q); } print s; print len(q);\n"
         "var h = [4, 5, 6]; s = 0; for (var x in h) { h = [100]; s = s + x; } print s; print len(h);\n"
         "var cs = [new C, new C]; var n = 0; for (var c in cs) { c.v = 3; c = new C; c.v = 9; n = n + c.v; } print "
         "n; print cs[0].v;\n"
         "var k = [1, 2, 3]; s = 0; for (var x in k) { x = x * 100; s = s + x; k[2] = 50; } print s; print k[2];\n",
         "6\n6\n26\n1\n15\n1\n18\n3\n600\n50\n"},
        {"return from inside, nested loops and closures capturing the loop variable",
         "class P { var v = 0; }\n"
         "fun find(xs, w) { for (var x in xs) { if (x.v == w) return x; } return null; }\n"
         "var ps = []; for (var i = 0; i < 8; i++) { var p = new P; p.v = i; push(ps, p); }\n"
         "var f = 0; for (var r = 0; r < 20; r++) { var p = find(ps, r % 10); if (p != null) f = f + p.v; } print f;\n"
         "var pairs = 0; for (var a in ps) for (var b in ps) { if (a.v < b.v) pairs = pairs + 1; } print pairs;\n"
         "var fs = []; for (var x in [4, 5, 6]) { fun g() { return x; } push(fs, g); } var o = 0; for (var g in fs) "
         "o = o * 10 + g(); print o;\n"
         "var gs = []; for (var p in ps) { fun h() { return p.v; } push(gs, h); } var t = 0; for (var h in gs) t = t "
         "+ h(); print t;\n",
         "56\n28\n666\n56\n"},
        {"a typed loop variable, and failures inside the body",
         "var t = 0; for (var x : DINT in [1, 2, 3]) t = t + x; print t;\n"
         "class A { fun go() { return 1; } } class B { }\n"
         "var xs = [new A, new A, new B, new A]; var n = 0; for (var x in xs) n = n + x.go(); print n;\n",
         "6\nrun 1808: Instance of 'B' has no field or method 'go'."},
        {"bound methods, classes, wide texts, arrays of structs and mixed values walked",
         "class A { var n = 2; fun get() { return this.n; } } class B { var m = 1; }\n"
         "var a = new A; var ms = [a.get, a.get]; var t = 0; for (var m in ms) t = t + m(); print t;\n"
         "var ks = [A, B]; var o = \"\"; for (var k in ks) { var x = new k; o = $\"${o}${typeof(x)}\"; } print o;\n"
         "var w : WSTRING = \"hey\"; var n = 0; for (var c in w) n = n + c; print n;\n"
         "struct P { x : DINT; y : DINT; }\n"
         "var ps : P[3]; var q : P = P{4, 0}; ps[1] = q; var r : P = P{0, 5}; ps[2] = r; var s = 0;\n"
         "for (var p in ps) { s = s + p.x * 10 + p.y; p.x = 99; } print s; print ps[0].x;\n"
         "var mixed = [null, a, 1, \"t\", ms[0]]; var c = 0; for (var e in mixed) { if (e == null) c = c + 100; "
         "else c = c + 1; } print c;\n",
         "4\nOBJECTOBJECT\n326\n45\n0\n104\n"},
        {"arrays of integers, reals, BOOLs and SINTs walked, the array and the loop variable changed inside",
         "var a : DINT[5]; var b : LREAL[3]; var f : BOOL[4]; var s : SINT[3];\n"
         "for (var i = 0; i < 5; i++) a[i] = i * 7 - 10;\n"
         "b[0] = 0.5; b[1] = -2.25; b[2] = 8.0; f[1] = true; f[3] = true; s[0] = -3; s[2] = 100;\n"
         "var t = 0; var u = 0.0; var n = 0; var k = \"\"; var w = 0;\n"
         "for (var r = 0; r < 3; r++) { for (var e in a) { t = t + e / 3; a[2] = 99; } for (var x in b) u = u + x;\n"
         " for (var g in f) { if (g) n = n + 1; } for (var c in s) { w = w + c; c = \"text\"; k = $\"${k}${c}\"; } }\n"
         "print t; print u; print n; print w; print len(k); print a[2];\n"
         "var last = 0; for (var e in a) last = e; print typeof(last); print last / 2; for (var x in b) { print "
         "typeof(x); break; }\n",
         "82\n18.75\n6\n291\n36\n99\nLINT\n9\nLREAL\n"},
        {"a value that is not iterable",
         "var n = 0; for (var i = 0; i < 3; i++) { for (var x in [i]) n = n + x; } "
         "for (var x in n) print x;\n",
         "run 1806: Type is not iterable."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 36000, 7);
}

// Loops walking along linked instances in their locals (`p = p.next`,
// tested against null, their scalar fields read), against the general
// step: in functions and at top level, null at the start, in the middle
// and at the end, ways out of the middle, the local read after the loop,
// the only owner of the head walking off it, two walks over shared nodes
// and over nodes only the other's old value keeps, and what a walk meets
// that it leaves to the general step (a number, a text, a class of
// another shape, a method of the walked name), each swept through the
// instruction limit.
TEST(ScriptVmFields, WalksAlongLinkedInstancesMatchTheGeneralStep) {
    const Case cases[] = {
        {"walks in functions, null at the start, in the middle and at the end",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "fun nth(h, k) { var p = h; var i = 0; while (p != null) { if (i == k) return p.v; i = i + 1; p = p.next; }"
         " return -1; }\n"
         "fun find(h, x) { var p = h; while (p != null) { if (p.v == x) return p; p = p.next; } return null; }\n"
         "var l = make(60); print count(null); print count(l); print sum(l); print nth(l, 0); print nth(l, 30);"
         " print nth(l, 59); print nth(l, 60); print nth(null, 3); var f = find(l, 91); print f.v;"
         " print find(l, 92) == null;",
         "0\n60\n5370\n178\n88\n1\n-1\n-1\n91\ntrue\n"},
        {"walks at top level, == null as the way out, the locals read after the loop",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "var l = make(50); var p = l; var n = 0; while (p != null) { n = n + 1; p = p.next; } print n;"
         " print p == null;\n"
         "var q = l; var k = 0; while (true) { if (q == null) break; if (k == 25) break; k = k + 1; q = q.next; }"
         " print q.v; print k;\n"
         "var r = l; var last = null; while (r != null) { last = r; r = r.next; } print last.v; print r;\n"
         "var s = l; while (s.next != null) s = s.next; print s.v;",
         "50\ntrue\n73\n25\n1\nnull\n1\n"},
        {"the only owner of the head walks off it; nodes only the other local's old value keeps",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "fun drain(n) { var p = make(n); var c = 0; while (p != null) { c = c + p.v; p = p.next; } return c; }\n"
         "fun hop(n) { var a = make(n); var b = null; var c = 0;\n"
         " while (a != null) { b = a.next; if (b == null) return c; a = b.next; c = c + b.v; } return c; }\n"
         "fun swap(n) { var a = make(n); var b = make(n + 3); var t = null; var c = 0;\n"
         " while (b != null) { t = a; a = b.next; b = t; c = c + 1; } return c; }\n"
         "print drain(200); print drain(1); print hop(41); print hop(40); print swap(20);\n"
         "var h = make(80); while (h != null) h = h.next; print h;",
         "59900\n1\n1220\n1160\n41\nnull\n"},
        {"two walks whose chains share nodes (a list's tails compared by length), in nested loops",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "fun tailOf(h, k) { var p = h; for (var i = 0; i < k; i++) p = p.next; return p; }\n"
         "fun shorter(x, y) -> BOOL { var a = x; var b = y; while (b != null) { if (a == null) return true;"
         " a = a.next; b = b.next; } return false; }\n"
         "var l = make(40); var x = tailOf(l, 5); var y = tailOf(l, 12); print shorter(x, y); print shorter(y, x);"
         " print shorter(y, y); print shorter(null, y);\n"
         "var t = 0; var a = l; while (a != null) { var b = a; while (b != null) { t = t + 1; b = b.next; }"
         " a = a.next; } print t;\n"
         "var u = 0; for (var i = 0; i < 30; i++) { var c = tailOf(l, i); while (c != null) { u = u + c.v; c = c.next; "
         "}"
         " } print u;",
         "false\ntrue\nfalse\ntrue\n820\n32250\n"},
        {"tree descents: an if's arms and a conditional expression's arms walking, a field tested against null",
         "class T { var v = 0; var l = null; var r = null; }\n"
         "fun mk(v) { var t = null; t = new T; t.v = v; return t; }\n"
         "fun insert(root, x) { var p = root; while (true) { if (x < p.v) { if (p.l == null) { p.l = mk(x); return; }"
         " p = p.l; } else { if (p.r == null) { p.r = mk(x); return; } p = p.r; } } }\n"
         "fun depth(root, x) { var p = root; var d = 0; while (p != null) { d = d + 1; p = x < p.v ? p.l : p.r; }"
         " return d; }\n"
         "fun has(root, x) -> BOOL { var p = root; while (p != null) { if (x == p.v) return true;"
         " if (x < p.v) p = p.l; else p = p.r; } return false; }\n"
         "var root = mk(500); var k = 7; for (var i = 0; i < 150; i++) { k = (k * 37 + 11) % 1009; insert(root, k); }\n"
         "var f = 0; var t = 0; for (var j = 0; j < 1009; j += 7) { if (has(root, j)) f = f + 1;"
         " t = t + depth(root, j); } print f; print t;",
         "8\n1170\n"},
        {"a field holding a number mid-walk",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "var l = make(30); var m = l; for (var i = 0; i < 12; i++) m = m.next; m.next = 7; print sum(l);",
         "run 1806: Property access requires a struct or module."},
        {"a field holding a text mid-walk",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "var l = make(30); var m = l; for (var i = 0; i < 20; i++) m = m.next; m.next = \"x\"; print count(l);",
         "run 1806: Property access requires a struct or module."},
        {"nodes of classes of another shape and with a method mid-walk",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "class M { var w = 5; var next = null; var v = 2; }\n"
         "class S { var v = 4; var next = null; fun __str__() { return \"s\"; } }\n"
         "var l = make(30); var m = l; for (var i = 0; i < 9; i++) m = m.next; var o = new M; o.next = m.next;"
         " m.next = o; for (var i = 0; i < 9; i++) m = m.next; var z = new S; z.next = m.next; m.next = z;\n"
         "print count(l); print sum(l); var p = l; while (p != null) { if (p.v == 4) break; p = p.next; } print p == "
         "z;",
         "32\n1341\ntrue\n"},
        {"a node whose class has a method of the walked name",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "class K { var v = 1; fun next() { return null; } }\n"
         "var l = make(30); var m = l; for (var i = 0; i < 15; i++) m = m.next; m.next = new K; print count(l);",
         "run 1806: Property access requires a struct or module."},
        {"walks left for a return of a literal, inside the loop and after it, one of a local a closure captures",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun shorter(x, y) { var a = x; var b = y; while (b != null) { if (a == null) return true; a = a.next;"
         " b = b.next; } return false; }\n"
         "var seen = null;\n"
         "fun has(h, x) { var p = h; fun at() { return p; } seen = at; while (p != null) { if (p.v == x) return true;"
         " p = p.next; } return false; }\n"
         "var l = make(40); var k = make(25); var t = 0;\n"
         "for (var i = 0; i < 30; i++) { if (shorter(k, l)) t = t + 1; if (shorter(l, k)) t = t + 10;"
         " if (has(l, i * 3 + 1)) t = t + 100; }\n"
         "print t; print seen().v; print has(l, 2); print seen() == null; print shorter(null, l);"
         " print shorter(l, null);",
         "3030\n88\nfalse\ntrue\ntrue\nfalse\n"},
        {"walks left for a return of a local: a count, the walked local itself and a reference to it",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun last(h) { var p = h; while (p.next != null) p = p.next; return p; }\n"
         "fun past(h) { var p = h; var r = ref(p); while (p != null) p = p.next; return r; }\n"
         "var l = make(20); var t = 0;\n"
         "for (var i = 0; i < 12; i++) { var e = last(l); t = t + count(l) + e.v; if (past(l) == null) t = t + 1000;"
         " }\n"
         "var e = last(l); print t; print count(null); print e.v; print past(l);",
         "12252\n0\n1\nnull\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 36000, 13);
}

// Walks entered again and again, a few turns each, against the general
// step: two chains side by side left at every way out (a return in the
// middle, the loop's end, a condition whose value leaves with it), chains
// of every length from none on, the walking locals the last owners of what
// they leave (chains of 150,000 let go of at once), a walk off the end
// into a field of null with its failure text, functions of the module
// called through captured variables among walks, loops entered at their
// heads meeting there what their traces refuse, and fields read through
// walks meeting values of other kinds, each swept through the instruction
// limit.
TEST(ScriptVmFields, ShortWalksEnteredAgainMatchTheGeneralStep) {
    const Case cases[] = {
        {"two chains side by side, of every length, left at every way out",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n, s) { var h = null; for (var i = n; i > 0; i--) { var e = new N; e.v = (i * s) % 5; e.next = h;"
         " h = e; } return h; }\n"
         "fun shorter(a, b) -> BOOL { var x = a; var y = b; while (y != null) { if (x == null) return true;"
         " x = x.next; y = y.next; } return false; }\n"
         "fun same(a, b) -> BOOL { var x = a; var y = b; while (x != null && y != null) { if (x.v != y.v)"
         " return false; x = x.next; y = y.next; } return x == null && y == null; }\n"
         "fun firstDiff(a, b) { var x = a; var y = b; var at = 0; while (x != null && y != null && x.v == y.v) {"
         " x = x.next; y = y.next; at = at + 1; } return at; }\n"
         "fun position(h, k) { var p = h; var at = 0; while (p != null && p.v != k) { p = p.next; at = at + 1; }"
         " if (p == null) return -1; return at; }\n"
         "var all = [null]; for (var k = 1; k < 8; k++) push(all, make(k % 4 + k / 4, k % 3 + 1));\n"
         "var s = 0; var e = 0; var d = 0; var w = 0;\n"
         "for (var i = 0; i < 8; i++) { for (var j = 0; j < 8; j++) { if (shorter(all[i], all[j])) s = s + 1;"
         " if (same(all[i], all[j])) e = e + 1; d = d + firstDiff(all[i], all[j]); }"
         " w = w * 3 + position(all[i], i % 5); }\n"
         "print s; print e; print d; print w;",
         "25\n14\n32\n-3033\n"},
        {"the walking locals the last owners of what they leave, swapped and walked off",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i % 7; e.next = h;"
         " h = e; } return h; }\n"
         "fun drop(n) { var p = make(n); var k = 0; while (p != null) { k = k + 1; p = p.next; } return k; }\n"
         "fun half(n) { var p = make(n); var k = 0; while (k < n / 2) { k = k + 1; p = p.next; } return p.v; }\n"
         "fun swap(n) { var a = make(n); var b = make(n + 1); var t = null; var c = 0;"
         " while (b != null) { t = a; a = b.next; b = t; c = c + 1; } return c; }\n"
         "var t = 0; for (var r = 1; r < 9; r++) t = t * 7 + drop(r * 3) + half(r * 2 + 1) + swap(r); print t;",
         "7686336\n"},
        {"a walk off the end into a field of null",
         "class N { var v = 0; var next = null; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 2 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun skip(h, n) { var p = h; var i = 0; while (i < n) { p = p.next; i = i + 1; } return p; }\n"
         "var l = make(9); var t = 0; for (var r = 0; r < 30; r++) { var q = skip(l, r % 9); t = t + q.v; }"
         " print t; print skip(l, 9); var z = skip(l, 11); print z;",
         "288\nnull\nrun 1806: Property access requires a struct or module."},
        {"functions of the module called through captured variables among walks",
         "class E { var val = 0; var next = null;\n"
         " fun init(v) { this.val = v; return this; }\n"
         " fun length() { if (this.next == null) return 1; return 1 + this.next.length(); } }\n"
         "fun makeList(n) { if (n == 0) return null; var e = (new E).init(n); e.next = makeList(n - 1); return e; }\n"
         "fun count(p) { if (p == null) return 0; return 1 + count(p.next); }\n"
         "fun isShorterThan(x, y) -> BOOL { var xTail = x; var yTail = y; while (yTail != null) {"
         " if (xTail == null) return true; xTail = xTail.next; yTail = yTail.next; } return false; }\n"
         "fun tail(x, y, z) { if (isShorterThan(y, x)) return tail(tail(x.next, y, z), tail(y.next, z, x),"
         " tail(z.next, x, y)); return z; }\n"
         "var s = 0; for (var i = 0; i < 3; i++) { var r = tail(makeList(7 + i), makeList(4 + i), makeList(2));"
         " s = s * 10 + r.length() + count(r); } print s;",
         "912\n"},
        {"loops entered at their heads: `this`'s fields, `while (true)`, another class and a number met there",
         "class N { var v = 0; var next = null; }\n"
         "class M { var w = 1; var v = 3; var next = null; }\n"
         "class C { var k = 0; var s = 0; fun run(n) { while (this.k < n) { this.s = this.s + this.k;"
         " this.k = this.k + 1; } return this.s; } }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i + 2; e.next = h;"
         " h = e; } return h; }\n"
         "fun last(h) { var p = h; while (p.next != null) p = p.next; return p.v; }\n"
         "fun count(h) { var p = h; var n = 0; while (p != null) { n = n + 1; p = p.next; } return n; }\n"
         "fun upTo(h, k) { var p = h; var n = 0; while (true) { if (p == null) break; if (n == k) break; n = n + 1;"
         " p = p.next; } return n; }\n"
         "var l = make(20); var t = 0; var c = new C;\n"
         "for (var r = 0; r < 30; r++) t = t + last(l) + count(l) + upTo(l, r) + c.run(r * 3);\n"
         "var m = new M; m.next = l; t = t + last(m) + count(m) + upTo(m, 4); var o = new M; o.next = m;"
         " t = t + last(o) + count(o);\n"
         "print t; print count(null); print upTo(null, 3); print count(7);",
         "38946\n0\n0\nrun 1806: Property access requires a struct or module."},
        {"fields read through walks meeting a node of another class, a real and a BOOL mid-walk",
         "class N { var v = 0; var next = null; }\n"
         "class P { var next = null; var v = 0; }\n"
         "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i * 3 + 1; e.next = h;"
         " h = e; } return h; }\n"
         "fun sum(h) { var p = h; var s = 0; while (p != null) { s = s + p.v; p = p.next; } return s; }\n"
         "fun find(h, x) { var p = h; var k = 0; while (p != null && p.v != x) { k = k + 1; p = p.next; }"
         " return k; }\n"
         "var l = make(30); var t = 0; for (var r = 0; r < 20; r++) t = t + sum(l) + find(l, r * 3 + 1); print t;\n"
         "var m = l; for (var i = 0; i < 10; i++) m = m.next; var q = new P; q.v = 5; q.next = m.next; m.next = q;\n"
         "print sum(l); print find(l, 5); m.v = 2.5; print sum(l); print find(l, 7); m.v = true; print find(l, 4);"
         " print sum(l);",
         "27090\n1340\n11\n1284\n28\n29\n1283\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5}, 36000, 13);
    // Chains of 150,000 the walking local lets go of at once (the walk's
    // end, its middle).
    EXPECT_EQ(LaneMatchesTheGeneralStep(
                  "class N { var v = 0; var next = null; }\n"
                  "fun make(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i % 7; e.next = h;"
                  " h = e; } return h; }\n"
                  "fun drop(n) { var p = make(n); var k = 0; while (p != null) { k = k + 1; p = p.next; } return k; }\n"
                  "fun half(n) { var p = make(n); var k = 0; while (k < n / 2) { k = k + 1; p = p.next; }"
                  " return p.v; }\n"
                  "print drop(150000); print half(150000);",
                  20000000),
              "150000\n1\n");
}

// Fields holding null or instances read and written on the fast lane, with
// what its checks hand back to the general step among them: stores over
// null, over an instance another owner keeps and over its last owner,
// stores whose value is used, values and fields with a type entry, reads
// into a top that holds a value already, null tests of fields, sites that
// meet several classes, a method of the field's name and values of other
// kinds in the same field, classes declared over the base a function is
// given, each swept through the instruction limit.
TEST(ScriptVmFields, FieldsHoldingNullOrInstancesMatchTheGeneralStep) {
    const Case cases[] = {
        {"instances and null stored into fields of `this` and of locals: over null, over an instance another owner "
         "keeps and over its last owner",
         "class N { var v = 0; var next = null; }\n"
         "class H { var a = null; var b = null; var n = 0;\n"
         " fun put(x) { this.a = x; this.b = this.a; this.n = this.n + 1; }\n"
         " fun drop() { this.a = null; this.b = null; }\n"
         " fun swap() { var t = this.a; this.a = this.b; this.b = t; } }\n"
         "fun mk(v) { var e = new N; e.v = v; return e; }\n"
         "fun run(k) { var h = new H; var s = 0;\n"
         " for (var i = 0; i < k; i++) { h.put(mk(i)); s = s + h.a.v + h.b.v; if (i % 3 == 0) h.drop();\n"
         "  h.a = mk(i * 2); h.swap(); if (h.a != null) s = s + h.a.v; h.b = h.a; h.a = h.b; h.a = mk(i); }\n"
         " return s + h.n; }\n"
         "print run(400); print run(1); print run(0);",
         "213067\n1\n0\n"},
        {"stores whose value is used (an assignment within an expression), a field stored into itself and a field's "
         "holder into that field",
         "class N { var v = 1; var next = null; }\n"
         "fun f(k) { var a = new N; var b = new N; b.v = 2; var s = 0;\n"
         " for (var i = 0; i < k; i++) { var c = (a.next = b); s = s + c.v; b.next = (a.next = null); a.next = "
         "a.next;\n"
         "  b.next = b; b.next = b.next; s = s + b.next.v; if (b.next.next == b) s = s + 1; b.next = null; }\n"
         " return s; }\n"
         "print f(300); print f(0);",
         "1500\n0\n"},
        {"values with a type entry (top-level locals holding new instances) stored into fields and read through them",
         "class N { var v = 3; var next = null; }\n"
         "var a = new N; var b = new N; b.v = 4;\n"
         "for (var i = 0; i < 300; i++) { a.next = b; b.next = a; a.next = a.next.next; b.next = null; }\n"
         "print a.next.v; print b.next; print a.next == a;\n"
         "var p = a; var n = 0; for (var i = 0; i < 200; i++) { p.next = new N; p = p.next; p.v = i; }\n"
         "p = a.next; while (p != null) { n = n + p.v; p = p.next; } print n;",
         "3\nnull\ntrue\n19900\n"},
        {"fields read as call arguments, as operands of comparisons and tested against null, into a top a call's "
         "result was left in",
         "class N { var v = 5; var next = null; var prev = null; }\n"
         "fun g(h) { return h.next; }\n"
         "fun eq(x, y) -> BOOL { return x == y; }\n"
         "fun run(k) { var h = new N; var t = new N; h.next = t; t.prev = h; var s = 0;\n"
         " for (var i = 0; i < k; i++) { var x = g(h); if (x.prev == h) s = s + 1; if (h.prev != null) s = s + 100;\n"
         "  if (eq(h.next, t)) s = s + 2; if (h.next == t.prev) s = s + 1000; if (t.next == null) s = s + 3;\n"
         "  var y = h.next; var z = y.prev; s = s + z.v + y.v; }\n"
         " return s; }\n"
         "print run(300); print run(0);",
         "4800\n0\n"},
        {"fields of two and of three classes at one site, then a class with a method of the name",
         "class A { var x = null; var k = 1; }\n"
         "class B { var k = 2; var x = null; }\n"
         "class C { var q = 0; var k = 3; var x = null; }\n"
         "class D { var k = 4; fun x() { return 9; } }\n"
         "fun link(o, v) { o.x = v; return o.x; }\n"
         "fun run(all, n) { var s = 0; for (var i = 0; i < n; i++) { var o = all[i % len(all)]; var r = link(o, o);\n"
         "  if (r == o) s = s + o.k; link(o, null); if (o.x == null) s = s + 10; } return s; }\n"
         "var two = [new A, new B]; var three = [new A, new B, new C];\n"
         "print run(two, 300); print run(three, 300); print run([new A, new D], 300);",
         "3450\n3600\nrun 1808: Instance of 'D' has no field 'x'."},
        {"a field holding an instance, a number, null and a text in turn, null stored over each, then read through "
         "null",
         "class A { var v = 7; }\n"
         "class H { var x = null; var y = 0; }\n"
         "fun run(n) { var h = new H; var s = 0;\n"
         " for (var i = 0; i < n; i++) { var m = i % 6;\n"
         "  if (m == 0) h.x = new A; else if (m == 1) h.x = 5; else if (m == 2) h.x = null; else if (m == 3) h.x = i;\n"
         "  else if (m == 4) h.x = new A; else h.x = \"t\";\n"
         "  var r = h.x; if (r == null) s = s + 1; else if (m == 0 || m == 4) s = s + r.v; else if (m != 5) s = s + "
         "r;\n"
         "  h.y = h.x; h.x = null; if (h.x != null) s = s + 1000; }\n"
         " return s; }\n"
         "print run(300); var h = new H; h.x = new A; h.x = [1, 2]; print len(h.x); h.x = null; print h.x.v;",
         "8500\n2\nrun 1806: Property access requires a struct or module."},
        {"null and instances read and stored through `this` and through locals by classes declared over the base a "
         "function is given (the fields elsewhere each call)",
         "class P { var next = null; var v = 1; }\n"
         "class Q { var v = 2; var w = 0; var next = null; }\n"
         "fun run(B, k) {\n"
         " class D < B { var o = null; fun link(x) { this.next = x; this.o = this.next; return this.o; } }\n"
         " var a = new D; var b = new D; b.v = 5; var s = 0;\n"
         " for (var i = 0; i < k; i++) { var r = a.link(b); s = s + r.v; b.link(null); var n = a.next;\n"
         "  if (n != null) s = s + n.v; a.next = n.next; b.next = a; s = s + b.next.v; a.o = null; b.o = b.next; }\n"
         " return s; }\n"
         "print run(P, 50); print run(Q, 40); print run(P, 3); print run(Q, 0);",
         "550\n480\n33\n0\n"},
        {"instances of two classes linked and unlinked at one site, fields read into the top a call's result goes to",
         "class N { var v = 3; var next = null; }\n"
         "class M { var w = 1; var next = null; var v = 4; }\n"
         "fun hop(x) { return x.next; }\n"
         "fun run(k) { var all = [new N, new M, new N]; var s = 0;\n"
         " for (var i = 0; i < k; i++) { var a = all[i % 3]; var b = all[(i + 1) % 3]; a.next = b; b.next = null;\n"
         "  var c = hop(a); s = s + c.v; c.next = a; var d = hop(hop(a)); s = s + d.v; a.next = null; if (hop(c) == a) "
         "s = s + 10; }\n"
         " return s; }\n"
         "print run(300); print run(2); print run(0);",
         "5000\n34\n0\n"},
        {"a field holding an instance, a function, null, a class and a bound method in turn, stored and read at one "
         "site",
         "class K { var v = 3; fun get() { return this.v; } }\n"
         "class H { var f = null; var n = 0; fun put(x) { this.f = x; return this.f; } }\n"
         "fun inc(x) { return x + 1; }\n"
         "fun run(k) { var h = new H; var o = new K; var s = 0;\n"
         " for (var i = 0; i < k; i++) { var m = i % 5;\n"
         "  if (m == 0) h.put(o); else if (m == 1) h.put(inc); else if (m == 2) h.put(null); else if (m == 3) "
         "h.put(K); else h.put(o.get);\n"
         "  var g = h.f;\n"
         "  if (m == 0) s = s + g.v; else if (m == 1) s = s + g(i); else if (m == 2) { if (g == null) s = s + 7; } "
         "else if (m == 3) s = s + (new g).v; else s = s + g();\n"
         "  h.f = h; h.f = null; }\n"
         " return s; }\n"
         "print run(200); print run(1);",
         "4620\n3\n"},
        {"null read from fields of `this` and of locals into values used at once (locals, a list's elements)",
         "class H { var x = null; var y = 5; fun pair() { var a = this.y * 2; var b = this.x; if (b == null) return a; "
         "return 0; } }\n"
         "fun f(h, k) { var s = 0;\n"
         " for (var i = 0; i < k; i++) { var t = i * 2 + h.y; var u = h.x; if (u == null) s = s + t; else s = s - 1;\n"
         "  s = s + h.pair(); var l = [h.x, i + 1, h.x]; if (l[0] == null && l[2] == null) s = s + l[1]; } return s; "
         "}\n"
         "var h = new H; print f(h, 100); h.x = h; print f(h, 3); h.x = null; print f(h, 2);",
         "16450\n-3\n35\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 36000, 13);
}

// New instances made and let go of in loops, against the general step:
// the defaults of every kind of field (plain scalars with and without a
// declared type, nothing, null, a text), each instance with its own copy;
// the fields of a base; classes made again over the base a function is
// given; chains and rings let go of; classes held in other places and a
// value that is no class. The rows are also swept through the
// instruction limit.
TEST(ScriptVmFields, InstancesMadeAndLetGoOfMatchTheGeneralStep) {
    const Case cases[] = {
        {"defaults of every kind, each instance its own copy of them (one changed, one kept, the next new)",
         "class C { var i = -1; var r = -2.5; var b = true; var n = null; var v; var x : LREAL = 5; var y : DINT = "
         "2.7; var s : SINT = 7; }\n"
         "var sum = 0.0; var kept = [];\n"
         "for (var k = 0; k < 40; k++) { var c = new C; sum = sum + c.i + c.r + c.x + c.y + c.s; if (c.b) sum = sum + "
         "1; if (c.n == null) sum = sum + 1; if (c.v == null) sum = sum + 1; c.i = k; c.n = k * 2; c.b = false; c.x = "
         "c.x / 2; if (k % 4 == 0) push(kept, c); }\n"
         "var t = 0; for (var k = 0; k < len(kept); k++) t = t + kept[k].i + kept[k].n + kept[k].x;\n"
         "print sum; print t; var d = new C; print d.i; print d.n; print d.b; print d.x / 2; print d.y;",
         "540\n560\n-1\nnull\ntrue\n2.5\n2\n"},
        {"a text default among plain ones (copied one by one)",
         "class T { var a = 1; var t = \"ab\"; var z = 0.5; var n = null; }\n"
         "var all = \"\"; var s = 0.0;\n"
         "for (var k = 0; k < 30; k++) { var c = new T; c.t = $\"${c.t}x${k}\"; s = s + c.a + c.z; if (k % 10 == 0) "
         "all = $\"${all}${c.t};\"; }\n"
         "print all; print s; print (new T).t;",
         "abx0;abx10;abx20;\n45\nab\n"},
        {"the fields of a base, a name declared again taking the derived class's default",
         "class A { var x = 1; var y = 2; fun sum() { return this.x + this.y; } }\n"
         "class B < A { var y = 20; var z = 300; fun sum() { return super.sum() + this.z; } }\n"
         "var s = 0; for (var k = 0; k < 25; k++) { var a = new A; var b = new B; a.x = k; s = s + a.sum() + b.sum(); "
         "b.y = k; s = s + b.sum(); }\n"
         "print s; print (new B).y; print (new A).y;",
         "16200\n20\n2\n"},
        {"classes made again in a function over the base it is given, each with its own defaults",
         "class P { var x = 1; }\n"
         "class Q { var q = 10; var x = 2; var n = null; }\n"
         "fun make(Base) { class D < Base { var w = 7; fun get() { return this.w * 100 + this.x; } } return D; }\n"
         "var D1 = make(P); var D2 = make(Q); var D3 = make(P);\n"
         "print D1 == D3; print D1 == D1;\n"
         "var s = 0; for (var k = 0; k < 20; k++) { var a = new D1; var b = new D2; var c = new D3; a.w = k; s = s + "
         "a.get() + b.get() + c.get(); }\n"
         "print s;",
         "false\ntrue\n47080\n"},
        {"chains built and dropped, longer than nested release goes at once",
         "class Node { var v = 0; var next = null; }\n"
         "fun build(n) { var head = null; for (var i = 0; i < n; i++) { var node = new Node; node.v = i; node.next = "
         "head; head = node; } return head; }\n"
         "fun total(h) { var s = 0; while (h != null) { s = s + h.v; h = h.next; } return s; }\n"
         "var s = 0; for (var r = 0; r < 3; r++) { var h = build(300); s = s + total(h); h = null; }\n"
         "print s;",
         "134550\n"},
        {"rings of two instances dropped each turn, one kept",
         "class R { var other = null; var v = 1; var w = 2.5; }\n"
         "var s = 0.0; var keep = null;\n"
         "for (var k = 0; k < 50; k++) { var a = new R; var b = new R; a.other = b; b.other = a; b.v = k; s = s + "
         "a.other.v + b.other.w; if (k == 17) keep = a; }\n"
         "print s; print keep.other.v; print keep.other.other.w;",
         "1350\n17\n2.5\n"},
        {"classes held in a local copy and in a list, then a number given to new",
         "class C { var a = 3; var b = null; }\n"
         "var K = C; var h = [C]; var s = 0;\n"
         "for (var k = 0; k < 10; k++) { var o = new K; var L = h[0]; var p = new L; p.b = o; s = s + o.a + p.b.a; }\n"
         "print s; var N = 5;\n"
         "for (var k = 0; k < 10; k++) { if (k == 6) { var o = new N; } s = s + 1; }\n"
         "print s;",
         "60\nrun 1806: NEW: expected class value, got LINT"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 3, 5, 6}, 36000, 13);
    // A chain far longer than the stack would take released one node
    // inside the other: the release stays bounded.
    EXPECT_EQ(LaneMatchesTheGeneralStep("class Node { var v = 1; var next = null; }\n"
                                        "var head = null; for (var i = 0; i < 150000; i++) { var n = new Node;"
                                        " n.next = head; head = n; }\n"
                                        "print head.v; head = null; print head;",
                                        50000000),
              "1\nnull\n");
}

// A default's type entry is counted once for each instance that takes it
// and let go of as often when the instances go (on the lane and through
// the general step): after a run, the count is the same whether the run
// made a few instances or many.
TEST(ScriptVmFields, InstancesCountTheTypeEntriesOfTheirDefaults) {
    const std::string script =
        "class C { var n = null; var y : DINT = 3; var r = 1.5; var m = null; }\n"
        "fun make(k) { var kept = []; var s = 0; for (var i = 0; i < k; i++) { var c = new C; s = s + c.y;"
        " if (i % 2 == 0) push(kept, c); } return s + len(kept); }\n"
        "print make(COUNT);";
    auto counted = [&](int count, bool general) {
        std::string text = script;
        text.replace(text.find("COUNT"), 5, std::to_string(count));
        Vm vm;
        PassThroughDebugger debugger;
        if (general)
            vm.interpreter.SetDebugger(&debugger);
        EXPECT_TRUE(vm.Compile(text).IsOk());
        std::vector<IQvMeasTypeEntry*> entries;
        for (const Object& constant : vm.chunk->constants)
            if (auto* klass = GetClassValue(constant); klass != nullptr && *klass != nullptr)
                for (const ClassField& field : (*klass)->Fields())
                    if (field.initialValue.TypeEntry() != nullptr)
                        entries.push_back(field.initialValue.TypeEntry());
        EXPECT_FALSE(entries.empty());
        std::vector<std::uint32_t> before;
        for (IQvMeasTypeEntry* entry : entries)
            before.push_back(ScriptTest::RefCount(entry));
        EXPECT_TRUE(vm.Run().IsOk());
        EXPECT_EQ(vm.rte.output, std::to_string(3 * count + (count + 1) / 2) + "\n");
        std::vector<long> change;
        for (std::size_t i = 0; i < entries.size(); ++i)
            change.push_back(static_cast<long>(ScriptTest::RefCount(entries[i])) - static_cast<long>(before[i]));
        return change;
    };
    for (const bool general : {false, true})
        EXPECT_EQ(counted(4, general), counted(400, general)) << general;
}

// A method names its own class (a tree that grows its own nodes, a copy, a
// factory closure made in a method, a class of a function or a block, a
// derived class naming itself and its base); a local of the method hides the
// name. Each also in a loop long enough for a trace, against the general step.
TEST(ScriptVmCalls, MethodsMakeInstancesOfTheirOwnClass) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"a tree grows its own nodes",
         "class T { var v = 0; var l = null; var r = null;\n"
         " fun add(x) { var p = this; while (true) { if (x < p.v) { if (p.l == null) { p.l = new T; p.l.v = x;"
         " return; } p = p.l; } else { if (p.r == null) { p.r = new T; p.r.v = x; return; } p = p.r; } } }\n"
         " fun sum() { var s = 0; var todo = [this]; while (len(todo) > 0) { var p = pop(todo); s = s + p.v;"
         " if (p.l != null) push(todo, p.l); if (p.r != null) push(todo, p.r); } return s; } }\n"
         "var t = new T; t.v = 50; var k = 7; for (var i = 0; i < 300; i++) { k = (k * 37 + 11) % 101; t.add(k); }"
         " print t.sum();",
         "12314\n"},
        {"a copy made by a method",
         "class N { var v = 0; var next = null;\n"
         " fun copy() { var c = new N; c.v = this.v; if (this.next != null) c.next = this.next.copy(); return c; } }\n"
         "var h = null; for (var i = 0; i < 10; i++) { var n = new N; n.v = i; n.next = h; h = n; }\n"
         "var c = h.copy(); c.next.v = 100; var s = 0; var p = c; while (p != null) { s = s + p.v; p = p.next; }"
         " print s; print h.next.v;",
         "137\n8\n"},
        {"a factory closure made in a method",
         "class P { var n = 0; fun maker() { fun mk(x) { var p = new P; p.n = x; return p; } return mk; } }\n"
         "var mk = (new P).maker(); var s = 0; for (var i = 0; i < 700; i++) { var q = mk(i); s = s + q.n; } print s;",
         "244650\n"},
        {"a class of a function",
         "fun f() { class P { var n = 0; fun next() { var p = new P; p.n = this.n + 1; return p; } }\n"
         " var p = new P; for (var i = 0; i < 900; i++) { p = p.next(); } return p.n; } print f();",
         "900\n"},
        {"a class of a block",
         "{ class P { var n = 1; fun twice() { var p = new P; p.n = this.n * 2; return p; } }\n"
         " var p = new P; for (var i = 0; i < 10; i++) { p = p.twice(); } print p.n; }",
         "1024\n"},
        {"a derived class names itself and its base",
         "class B { var v = 0; fun m() { return 1; } }\n"
         "class D < B { fun m() { var a = new D; var b = new B; return a.v + b.m() + super.m() + 5; } }\n"
         "var s = 0; for (var i = 0; i < 700; i++) { s = s + (new D).m(); } print s;",
         "4900\n"},
        {"a local of the method hides the name",
         "class Q { var n = 3; fun m() { var Q = 9; return Q + this.n; } } print (new Q).m();", "12\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 1000000), row.output) << row.what;
}

// Fields of linked instances assigned to locals (`p = p.next`: shared
// nodes, the local the last owner of each node it leaves, a number over
// the instance, a text local given null) and captured values read as
// values (a function called with calls among its arguments, one of which
// assigns the variable; a recursion of that shape; a class and an
// instance), against the general step, also under every instruction
// limit of a short run.
TEST(ScriptVmFields, FieldsIntoLocalsAndCapturedValuesMatchTheGeneralStep) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"a shared list walked",
         "class N { var v = 0; var next = null; }\n"
         "var h = null; for (var i = 0; i < 40; i++) { var n = new N; n.v = i; n.next = h; h = n; }\n"
         "fun walk(x) { var p = x; var q = null; var s = 0; while (p != null) { s = s + p.v; q = p; p = p.next; }"
         " return s + q.v; }\n"
         "var t = 0; for (var i = 0; i < 5; i++) t = t + walk(h); print t; print h.v; print h.next.next.v;",
         "3900\n39\n37\n"},
        {"the walking local the last owner of each node",
         "class N { var v = 0; var next = null; }\n"
         "fun own(n) { var k = null; for (var i = 0; i < n; i++) { var m = new N; m.v = i; m.next = k; k = m; }\n"
         " var s = 0; while (k != null) { s = s + k.v; k = k.next; } return s; }\n"
         "var t = 0; for (var i = 0; i < 4; i++) t = t + own(30); print t;",
         "1740\n"},
        {"a number and null over the instance",
         "class N { var v = 5; var next = null; }\n"
         "fun num(o) { var x = o; x = x.v; return x + 1; } var t = 0; for (var i = 0; i < 70; i++) t = t + num(new N);"
         " print t;\n"
         "fun text(o) { var s : STRING = \"ab\"; s = o.next; return s; } print text(new N) == \"\";",
         "420\ntrue\n"},
        {"a function called with calls among its arguments",
         "var k = 0; fun mul(a, b) { return a * b + k; } fun add(a, b) { return a + b + k; } var op = add;\n"
         "fun swap() { op = mul; return 3; }\n"
         "fun run(n) { var t = 0; for (var i = 0; i < n; i++) { op = add; t = t + op(swap(), i); } return t; }\n"
         "print run(20); print op(2, 5);\n"
         "fun tak(x, y, z) { if (y < x) return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y)); return z; "
         "}\n"
         "print tak(8, 4, 0);",
         "250\n10\n1\n"},
        {"a captured class and instance",
         "class E { var v = 2; } var o = new E;\n"
         "fun mk(n) { var s = 0; for (var i = 0; i < n; i++) { var e = new E; var x = o; s = s + e.v + x.v; } "
         "return s; }\n"
         "print mk(70); o.v = 3; print mk(2);",
         "280\n10\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 1000000), row.output) << row.what;
    const char* shortRun =
        "class N { var v = 1; var next = null; } var h = null; var k = 0;\n"
        "fun add(a, b) { return a + b + k; } var op = add;\n"
        "for (var i = 0; i < 4; i++) { var n = new N; n.v = i; n.next = h; h = n; }\n"
        "fun sum(x) { var p = x; var s = 0; while (p != null) { s = op(s, op(p.v, 0)); p = p.next; } return s; }\n"
        "var t = 0; for (var i = 0; i < 3; i++) { t = t + sum(h); print t; }";
    for (std::uint32_t limit = 1; limit < 400; ++limit)
        LaneMatchesTheGeneralStep(shortRun, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(shortRun, 100000), "6\n12\n18\n");
}

// A function's local returned is taken over by the caller: the value is
// whole, and the variables it was copied from or into, a parameter's
// argument, a field it was read from and a closure that captured it keep
// their own values; the same with the general step.
TEST(ScriptVmCalls, ReturnedLocalsLeaveTheirSourcesAlone) {
    const char* script =
        "fun keep(l) { var m = l; push(m, 3); return m; } var a = [1, 2]; var b = keep(a); print len(a);"
        " print len(b); fun same(l) { return l; } var c = same(a); push(c, 9); print len(a); print len(c);"
        " class B { var v = null; fun get() { var w = this.v; return w; } } var o = new B; o.v = [1]; var g = o.get();"
        " push(g, 2); print len(o.v); print len(g); fun nest(n) { var l = []; if (n > 0) push(l, nest(n - 1));"
        " push(l, n); return l; } var t = nest(3); print len(t); print t[0][0][1]; fun text(s) { var u = s;"
        " return u; } var x = \"hi\"; var y = text(x); print y; print x; fun held() { var k = [5];"
        " fun f() { return len(k); } push(k, 6); var r = k; push(r, 7); print f(); return k; }"
        " var h = held(); print len(h); var d = DICT{\"a\": [1]}; fun pick(m) { var e = m[\"a\"]; return e; }"
        " var p = pick(d); push(p, 2); print len(d[\"a\"]); print len(p);";
    const char* expected = "2\n3\n2\n3\n1\n2\n2\n1\nhi\nhi\n2\n2\n1\n2\n";
    QvMeasSrv::Vm fast;
    EXPECT_EQ(fast.Output(script), expected);
    Vm general;
    PassThroughDebugger debugger;
    general.interpreter.SetDebugger(&debugger);
    EXPECT_EQ(general.Output(script), expected);
}

// Runs a second script in the same interpreter while the first runs: a
// host function that re-enters it.
class ReenteringRte : public PrintingRte {
  public:
    Result CallFunction(std::uint64_t, std::uint32_t count, Object* values) override {
        ResultOr<Object> ran = interpreter->Execute(inner, nullptr, 0, this);
        if (!ran.IsOk())
            return ran.GetResult();
        return Object::SetLreal(values[count - 1], 1.0);
    }
    Interpreter* interpreter = nullptr;
    std::shared_ptr<ByteCode> inner;
};

// The slots at or above the top that still hold a value.
std::size_t HeldAboveTheTop(Interpreter& interpreter) {
    const ValueStack stack = interpreter.GetStack();
    std::size_t held = 0;
    for (const Object* value = stack.top; value < stack.base + stack.capacity; ++value) {
        if (value->Manager() != &EmptyManager || value->TypeEntry() != nullptr)
            ++held;
    }
    return held;
}

// However a run ends, nothing it left above the top of the stack outlives
// it: runs that write far up the stack (calls holding texts and lists in
// each frame, long literals, `__str__` and closures called in deep frames,
// a nested run) and end normally, with a failure, at the instruction limit,
// at a full stack or after a caught failure leave every slot above the top
// empty, in the fast lane and in the general step.
TEST(ScriptVm, RunsReleaseWhatTheyLeftAboveTheTop) {
    const std::string deep =
        "fun f(n) { var s = $\"t${n}\"; var l = [s, s, s]; if (n == 0) { END } var r = f(n - 1);"
        " return r; } ";
    auto ending = [&](const std::string& end) {
        std::string text = deep;
        text.replace(text.find("END"), 3, end);
        return text;
    };
    auto literal = [](int count) {
        std::string text = "var i = 1; var l = [";
        for (int item = 0; item < count; ++item)
            text += std::string(item > 0 ? ", " : "") + "$\"x${i}\"";
        return text + "]; print len(l);";
    };
    // Each call holds 299 texts on the stack while it calls the next.
    std::string nested = "[";
    for (int item = 0; item < 299; ++item)
        nested += "$\"x${n}\", ";
    nested += "f(n - 1)]";
    struct Row {
        const char* what;
        std::string script;
        std::uint32_t limit;
        const char* output;  // what it prints, or the beginning of its failure
    };
    const Row rows[] = {
        {"deep calls", ending("return len(l);") + "print f(13);", 0, "3\n"},
        {"scalar calls",
         "fun fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }"
         " fun g(n, a : LREAL) { var x = a * 2.0 + a; if (n > 0) return g(n - 1, x); return x; }"
         " print fib(13); print g(13, 1.0);",
         0, "233\n4782969\n"},
        {"a long literal", literal(300), 0, "300\n"},
        {"a failure in a deep call", ending("return 1 / n;") + "print f(13);", 0, "run 1803"},
        {"a panic in a deep call", ending("panic \"no\";") + "print f(13);", 0, "run 1823"},
        {"the instruction limit in a deep call", ending("while (true) { var k = 1; }") + "f(13);", 20000, "run 32783"},
        {"a full stack", "fun f(n) { if (n == 0) return 0; var l = " + nested + "; return len(l); } print f(15);", 0,
         "run"},
        {"a caught failure", ending("return 1 / n;") + "var r = try f(13); print 1;", 0, "1\n"},
        {"__str__ in deep calls",
         "class P { var v = 0; fun __str__() { var l = [$\"p${this.v}\", \"q\"]; return l[0]; } }"
         " fun g(n) { var p = new P; p.v = n; var t = $\"${p}\"; if (n > 0) { var u = g(n - 1); return u; }"
         " return t; } print g(13);",
         0, "p0\n"},
        {"closures in deep calls",
         "fun make(s) { var k = [s]; fun h(n) { var u = $\"${k[0]}${n}\"; return u; } return h; }"
         " fun g(n, c) { var t = c(n); if (n > 0) { var u = g(n - 1, c); return u; } return t; }"
         " print g(13, make(\"c\"));",
         0, "c0\n"},
        {"a nested run", ending("return twice(1.0);") + "print f(6);", 0, "1\n"},
    };
    for (const Row& row : rows) {
        for (const bool general : {false, true}) {
            Vm vm;
            ReenteringRte rte;
            rte.functions["twice"] = FrontEndTest::Method("twice", TypeId::LREAL, {TypeId::LREAL});
            rte.interpreter = &vm.interpreter;
            ASSERT_OK(vm.interpreter.SetupStacks(256, 16));
            vm.interpreter.SetInstructionLimit(row.limit);
            PassThroughDebugger debugger;
            if (general)
                vm.interpreter.SetDebugger(&debugger);
            Compiler compiler;
            ASSERT_OK(compiler.CompileText(ending("return len(l);") + "var d = f(6);", rte.inner, &rte));
            ASSERT_OK(compiler.CompileText(row.script, vm.chunk, &rte));
            const Result run = Detail::AsResult(vm.interpreter.Execute(vm.chunk, nullptr, 0, &rte));
            const std::string output =
                run.IsOk() ? rte.output : rte.output + "run " + std::to_string(run.Code()) + ": " + run.Message();
            EXPECT_EQ(output.substr(0, std::strlen(row.output)), row.output) << row.what << ": " << output;
            EXPECT_EQ(HeldAboveTheTop(vm.interpreter), 0u) << row.what << (general ? " (general step)" : "");
        }
    }
}

// A text joined onto the variable that holds it and stored back (`s =
// $"${s}..."`) is appended to in place: cut to the variable's length as an
// assignment would, the same text as the general step makes, and the
// allocations of the loop grow with the logarithm of its pieces -- at the
// top level and in a function that a loop of another calls again and
// again (frames the fast lane enters itself), of a number or a text read
// from a captured list, onto a STRING or a WSTRING.
TEST(ScriptVmOperators, TextsJoinedOntoThemselvesGrowInPlace) {
    const char* script =
        "var s = \"\"; var u = \"0123456789abcdefghij\"; for (var i = 0; i < 30; i++) { s = $\"${s}${i % 10}\";"
        " u = $\"${u}${i}\"; } print s; print u; u = $\"${u}${u}\"; print u;";
    std::string outputs[2];
    for (int general = 0; general < 2; ++general) {
        Vm vm;
        PassThroughDebugger debugger;
        if (general == 1)
            vm.interpreter.SetDebugger(&debugger);
        ASSERT_OK(vm.Compile(script));
        vm.chunk->SetLocalStringLimit(1, 20);
        vm.chunk->SetLocalStringLimit(2, 25);
        ASSERT_OK(vm.Run());
        outputs[general] = vm.rte.output;
    }
    EXPECT_EQ(outputs[0], "01234567890123456789\n0123456789abcdefghij01234\n0123456789abcdefghij01234\n");
    EXPECT_EQ(outputs[0], outputs[1]);
    // (# stands for the count of pieces; the output is that of 700.)
    const Case shapes[] = {
        {"at the top level", "var s = \"\"; for (var i = 0; i < #; i++) { s = $\"${s}${i % 10}\"; } print len(s);",
         "700\n"},
        {"in a function a loop calls",
         "fun build(n) { var s = \"\"; for (var i = 0; i < n; i++) { s = $\"${s}${i % 10}\"; } return s; }\n"
         "fun run(n) { var t = 0; for (var k = 0; k < 3; k++) t = t + len(build(n)); return t / 3; } print run(#);",
         "700\n"},
        {"in a function a loop calls, texts of a captured list",
         "var D = [\"a\", \"b\", \"c\"];\n"
         "fun build(n) { var s = \"\"; for (var i = 0; i < n; i++) { s = $\"${s}${D[i % 3]}\"; } return s; }\n"
         "fun run(n) { var t = 0; var h = \"\"; for (var k = 0; k < 3; k++) { h = build(n); t = t + len(h); }"
         " print h[0] + h[n - 2]; return t / 3; } print run(#);",
         "196\n700\n"},
        {"a WSTRING in a function a loop calls, texts of a captured list",
         "var D = [\"a\", \"\u00fc\", \"c\"];\n"
         "fun build(n) { var w : WSTRING = \"\"; for (var i = 0; i < n; i++) { w = $\"${w}${D[i % 3]}\"; }"
         " return w; }\n"
         "fun run(n) { var t = 0; var h = null; for (var k = 0; k < 3; k++) { h = build(n); t = t + len(h); }"
         " print h[1] + h[n - 2]; return t / 3; } print run(#);",
         "351\n700\n"},
    };
    auto withPieces = [](const char* shape, int pieces) {
        std::string script = shape;
        for (std::size_t at = script.find('#'); at != std::string::npos; at = script.find('#', at))
            script.replace(at, 1, std::to_string(pieces));
        return script;
    };
    for (const Case& shape : shapes)
        EXPECT_EQ(LaneMatchesTheGeneralStep(withPieces(shape.script, 700).c_str(), 400000), shape.output) << shape.what;
#if defined(QV_SCRIPT_TEST_COUNTS_MALLOCS)
    auto allocations = [&](const char* shape, int pieces) {
        Vm vm;
        EXPECT_TRUE(vm.Compile(withPieces(shape, pieces)).IsOk());
        const std::int64_t before = gScriptTestMallocs.load();
        EXPECT_TRUE(vm.Run().IsOk());
        EXPECT_NE(vm.rte.output.find(std::to_string(pieces) + "\n"), std::string::npos) << vm.rte.output;
        return gScriptTestMallocs.load() - before;
    };
    for (const Case& shape : shapes) {
        const std::int64_t few = allocations(shape.script, 1000);
        const std::int64_t many = allocations(shape.script, 8000);
        EXPECT_LT(many - few, 64) << shape.what << ": " << few << " allocations for 1,000 pieces, " << many
                                  << " for 8,000";
    }
#endif
}

// A variable of limited text length ($short: STRING(3), $wide: WSTRING(3))
// holds at most that many characters whatever writes it: an assignment of
// its own block, a function or closure that captured it (also one called
// after its block ended), a persistent variable written from a function,
// a text joined onto it there; and an assignment's value is the text the
// variable was cut to (the source variable keeps its own).
TEST(ScriptVmOperators, TextLimitsHoldOnEveryRoadIntoTheVariable) {
    const std::vector<Case> cases = {
        {"assigned in its block, the value of the assignment",
         "var a = $short; print (a = \"abcdef\"); var b = (a = \"uvwxyz\"); print b; fun k(x) { print x; }"
         " k(a = \"123456\"); var s = \"lmnopq\"; var c = (a = s); print c; print s; print a;",
         "abc\nuvw\n123\nlmn\nlmnopq\nlmn\n"},
        {"written by a function that captured it",
         "var a = $short; fun f() { a = \"abcdef\"; } f(); print a; fun g() { a = $\"${a}xyz\"; return len(a); }"
         " a = \"p\"; print g(); print a;",
         "abc\n3\npxy\n"},
        {"a WSTRING written by a nested closure",
         "fun g() { var w = $wide; fun f() { fun h() { w = \"abcdef\"; } h(); } f(); print w; print len(w);"
         " print typeof(w); } g();",
         "abc\n3\nWSTRING\n"},
        {"written through a closure after its block ended",
         "fun g() { var w = $short; var fs = []; fun f(t) { w = t; return w; } push(fs, f); return fs; }"
         " var l = g(); var q = l[0]; print q(\"abcdefgh\"); print q(\"xy\"); print q(\"0123\");",
         "abc\nxy\n012\n"},
        {"joined onto in a loop of a function, many turns",
         "var a = $short; fun f() { for (var i = 0; i < 300; i++) { a = $\"${a}${i % 10}\"; } } a = \"\"; f();"
         " print a; fun w() { var v = $wide; v = \"\"; fun j() { for (var i = 0; i < 300; i++) {"
         " v = $\"${v}\u00fc\"; } return len(v); } print j(); } w();",
         "012\n3\n"},
        {"a persistent variable written and joined onto from a function",
         "var $p = $short; fun f() { $p = \"abcdef\"; } f(); print $p; fun g() { $p = $\"${$p}xyz\"; }"
         " $p = \"ab\"; g(); print $p; fun h() { return ($p = \"uvwxyz\"); } print h();",
         "abc\nabx\nuvw\n"},
        {"a variable without a limit beside them keeps its text",
         "var a = $short; var b = \"abcdef\"; fun f() { b = $\"${b}ghij\"; a = b; } f(); print a; print b;",
         "abc\nabcdefghij\n"},
        // A host field without a terminator reads whole, one more character
        // than the limit, which an assignment cuts off.
        {"assigned to itself, in a loop and alone",
         "var b = $full; print len(b); for (var i = 0; i < 3; i++) { b = b; print len(b); } var c = $full;"
         " c = c; print len(c); print b == c;",
         "4\n3\n3\n3\n3\ntrue\n"},
    };
    auto run = [](const char* script, bool general, std::uint32_t limit) {
        return OutputWithTextLimits(script, general, limit);
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.script, false, 0), c.output) << c.what << "\n" << c.script;
        EXPECT_EQ(run(c.script, true, 0), c.output) << c.what << " (general step)\n" << c.script;
        for (std::uint32_t limit = 1; limit < 260; limit += 7)
            EXPECT_EQ(run(c.script, false, limit), run(c.script, true, limit)) << c.what << " limit " << limit;
    }
}

// A text joined onto the list, DICT or MAP element or the field that holds
// it and stored back there is appended to in place, and a fresh text stored
// into an element is moved there: the same texts as the general step makes
// (every value copied from the element before or after keeps its own
// text), and the allocations of such loops grow with the logarithm of
// their pieces.
TEST(ScriptVmContainers, TextsJoinedOntoElementsAndFieldsGrowInPlace) {
    const Case cases[] = {
        {"a list element appended to: the list's copy and the element's copy stay",
         "var l = [\"0123456789abcdef\", \"b\"]; var m = l; var c = l[0]; for (var i = 0; i < 12; i++) { l[0] = "
         "$\"${l[0]}${i % 10}\"; } print l[0]; print m[0]; print c; print l[1];",
         "0123456789abcdef012345678901\n0123456789abcdef\n0123456789abcdef\nb\n"},
        {"another element made of it, and the element as a later part of its own join",
         "var l = [\"0123456789abcdefg\", \"x\"]; l[1] = $\"${l[0]}+\"; l[0] = $\"${l[0]}${l[0]}\"; print l[0]; print "
         "l[1];",
         "0123456789abcdefg0123456789abcdefg\n0123456789abcdefg+\n"},
        {"elements at a local's position, of characters of more than one byte",
         "var l = [\"\", \"\", \"\"]; for (var i = 0; i < 9; i++) { var k = i % 3; l[k] = "
         "$\"${l[k]}\u00e4${i}\u20ac\"; } print l[0]; print l[2]; print len(l[1]);",
         "\u00e40\u20ac\u00e43\u20ac\u00e46\u20ac\n\u00e42\u20ac\u00e45\u20ac\u00e48\u20ac\n18\n"},
        {"DICT and MAP entries appended to, a copy of one kept",
         "var d = DICT{\"w\": \"a text long enough for a buffer\"}; var e = d[\"w\"]; var m = MAP{\"k\": \"another "
         "text long enough for one\"}; for (var j = 0; j < 5; j++) { d[\"w\"] = $\"${d[\"w\"]}${j}\"; m[\"k\"] = "
         "$\"${m[\"k\"]}${j * 2}\"; } print d[\"w\"]; print e; print m[\"k\"]; print len(d);",
         "a text long enough for a buffer01234\na text long enough for a buffer\nanother text long enough for "
         "one02468\n1\n"},
        {"a field of `this` and of a variable, an instance's text form as a part, a second holder",
         "class B { var t = \"a text long enough for a buffer:\"; var n = 0; fun add(x) { this.t = "
         "$\"${this.t}${x},\"; this.n = this.n + 1; } fun __str__() { return $\"B${this.n}\"; } } var b = new B; var "
         "same = b; var kept = b.t; for (var q = 0; q < 4; q++) b.add(q); b.t = $\"${b.t}${b}\"; print b.t; print "
         "same.t; print kept;",
         "a text long enough for a buffer:0,1,2,3,B4\na text long enough for a buffer:0,1,2,3,B4\na text long enough "
         "for a buffer:\n"},
        {"a __str__ part that changes the field joined onto, and the field as a later part",
         "class R { var t = \"a text long enough for a buffer:\"; fun __str__() { this.t = \"reset\"; return \"s\"; } "
         "} var r = new R; r.t = $\"${r.t}${r}\"; print r.t; r.t = $\"${r.t}${r.t}\"; print r.t;",
         "a text long enough for a buffer:s\na text long enough for a buffer:sa text long enough for a buffer:s\n"},
        {"a text element copied, then both appended to",
         "var l = [\"a text long enough for a buffer\"]; var c = l[0]; c = $\"${c}!\"; l[0] = $\"${l[0]}?\"; print c; "
         "print l[0];",
         "a text long enough for a buffer!\na text long enough for a buffer?\n"},
        {"a part that fails: the element is left as it was",
         "var g = [\"a text long enough for a buffer\", \"y\"]; fun f() { g[0] = $\"${g[0]}${g[5]}\"; return 1; } var "
         "r = try f(); print g[0]; print len(g); g[0] = $\"${g[0]}.\"; print g[0];",
         "a text long enough for a buffer\n2\na text long enough for a buffer.\n"},
        {"fresh texts stored into elements, one assignment's value used",
         "var l = [\"\", \"\"]; var m = l; for (var i = 0; i < 3; i++) { l[i % 2] = $\"${i}-${i * "
         "2}-and-a-text-long-enough\"; } var x = (l[0] = $\"chained ${1}\"); print l[0]; print l[1]; print m[0]; print "
         "x;",
         "chained 1\n1-2-and-a-text-long-enough\n\nchained 1\n"},
        {"fresh texts stored into DICT and MAP entries, copies of the containers kept, an assignment's value used",
         "var d = DICT{\"a\": \"x\"}; var m = MAP{\"k\": \"y\"}; var e = d; var n = m; for (var i = 0; i < 3; i++) { "
         "d[\"a\"] = $\"${i}: a text long enough for a buffer\"; m[\"k\"] = $\"${i * 2}: a text long enough for a "
         "buffer\"; } var y = (d[\"a\"] = $\"chained ${1}\"); d[\"b\"] = $\"${2}: a new key's text\"; print d[\"a\"]; "
         "print d[\"b\"]; print e[\"a\"]; print m[\"k\"]; print n[\"k\"]; print y; print len(d);",
         "chained 1\n2: a new key's text\nx\n4: a text long enough for a buffer\ny\nchained 1\n2\n"},
        {"texts read by a join where they lie, and a __str__ part that changes them between",
         "var g = \"a text long enough for a buffer, global\"; class M { var f = \"a field text long enough for a "
         "buffer\"; fun __str__() { g = \"changed\"; this.f = \"field changed\"; return \"m\"; } } var m = new M; "
         "print $\"${g}|${m}|${g}\"; g = \"a text long enough for a buffer, again\"; print "
         "$\"${m.f}|${g}|${m}|${m.f}|${g}\"; var l = [\"an element text long enough for a buffer\", \"y\"]; var k = 0; "
         "print $\"${l[k]}-${l[1]}-${l[k]}\"; var t = $\"${l[0]}${l[0]}\"; l[0] = \"z\"; print t; print l[0];",
         "a text long enough for a buffer, global|m|changed\nfield changed|a text long enough for a buffer, "
         "again|m|field changed|changed\nan element text long enough for a buffer-y-an element text long enough for a "
         "buffer\nan element text long enough for a bufferan element text long enough for a buffer\nz\n"},
        // A __str__ method gives the text form: one that gives something
        // else fails the join, which leaves nothing out.
        {"a __str__ that gives a number, in a join onto a local in a loop of a function",
         "class N { var k = 40; fun __str__() { this.k++; if (this.k > 42) return this.k; return \"n\"; } }\n"
         "fun f(o) { var s = \"\"; for (var i = 0; i < 5; i++) { s = $\"${s}${o}${i}\"; print s; } return s; }"
         " print f(new N);",
         "n0\nn0n1\nrun 1806: The __str__ method gave LINT, not a text. \nTraceback (most recent call last):\n"
         "[line 1] in '<module>'\n[line 1] in 'f'\n."},
        {"a __str__ that gives null, an instance or a list, alone, in a WSTRING join and in a field's",
         "class Z { var r = null; fun __str__() { return this.r; } } class B { var t = \"b\"; }\n"
         "var z = new Z; var b = new B; var w : WSTRING = \"w\"; var e = try $\"${z}\"; z.r = \"ok\";"
         " w = $\"${w}${z}\"; print w; z.r = [1]; e = try $\"<${z}>\"; z.r = new B; b.t = $\"${b.t}${z}\";",
         "wok\nrun 1806: The __str__ method gave instance, not a text. \nTraceback (most recent call last):\n"
         "[line 1] in '<module>'\n."},
        {"a text stored into a list of numbers",
         "var p = [1, 2, 3]; p[1] = $\"${p[1]}x\"; print p[1]; print p[0] + p[2];", "2x\n4\n"},
        {"CSV lines built in a list of texts",
         "var cols = [\"id\", \"name\"]; var lines = [\"\", \"\"]; for (var r = 0; r < 3; r++) { lines[0] = "
         "$\"${lines[0]}${r},\"; lines[1] = $\"${lines[1]}${cols[r % 2]};${r * 1.5}|\"; } print lines[0]; print "
         "lines[1];",
         "0,1,2,\nid;0|name;1.5|id;3|\n"},
        {"a text builder class",
         "class T { var buf = \"\"; fun add(s) { this.buf = $\"${this.buf}${s}\"; return this; } } var t = new T; for "
         "(var i = 0; i < 20; i++) t.add($\"<${i}>\"); print t.buf; var u = t.buf; t.add(\"!\"); print len(u); print "
         "len(t.buf);",
         "<0><1><2><3><4><5><6><7><8><9><10><11><12><13><14><15><16><17><18><19>\n70\n71\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
    // The instruction limit reached at every instruction of such joins.
    for (const char* script :
         {"var l = [\"0123456789abcdef\", \"b\"]; for (var i = 0; i < 4; i++) { var k = i % 2;"
          " l[k] = $\"${l[k]}${i}\"; } print l[0]; print l[1];",
          "class T { var buf = \"\"; fun add(s) { this.buf = $\"${this.buf}${s}\"; } } var t = new T;"
          " for (var i = 0; i < 4; i++) { t.add(i); t.buf = $\"${t.buf}.\"; } print t.buf;",
          "var g = \"a text long enough for a buffer\"; class M { fun __str__() { g = \"changed\"; return \"m\"; } }"
          " var m = new M; var l = [g, \"y\"]; for (var i = 0; i < 2; i++) { var u = $\"${g}|${m}|${l[0]}|${g}\";"
          " print u; print l[0][i]; g = $\"${l[0]}${i}\"; }"}) {
        for (std::uint32_t limit = 1; limit < 160; ++limit)
            LaneMatchesTheGeneralStep(script, limit);
    }
#if defined(QV_SCRIPT_TEST_COUNTS_MALLOCS)
    auto allocations = [](const std::string& before, const std::string& piece, const std::string& text, int pieces) {
        Vm vm;
        EXPECT_TRUE(vm.Compile(before + " for (var i = 0; i < " + std::to_string(pieces) + "; i++) { " + piece +
                               " } print len(" + text + ");")
                        .IsOk());
        const std::int64_t start = gScriptTestMallocs.load();
        EXPECT_TRUE(vm.Run().IsOk());
        EXPECT_EQ(vm.rte.output, std::to_string(pieces) + "\n") << piece;
        return gScriptTestMallocs.load() - start;
    };
    struct Loop {
        const char* before;
        const char* piece;
        const char* text;
    };
    const Loop loops[] = {
        {"var l = [\"\", \"x\"];", "l[0] = $\"${l[0]}${i % 10}\";", "l[0]"},
        {"var d = DICT{\"k\": \"\"};", "d[\"k\"] = $\"${d[\"k\"]}${i % 10}\";", "d[\"k\"]"},
        {"class C { var t = \"\"; fun add(n) { this.t = $\"${this.t}${n % 10}\"; } } var c = new C;", "c.add(i);",
         "c.t"},
        {"class C { var t = \"\"; } var c = new C;", "c.t = $\"${c.t}${i % 10}\";", "c.t"},
    };
    for (const Loop& loop : loops) {
        const std::int64_t few = allocations(loop.before, loop.piece, loop.text, 1000);
        const std::int64_t many = allocations(loop.before, loop.piece, loop.text, 8000);
        EXPECT_LT(many - few, 64) << loop.piece << ": " << few << " allocations for 1,000 pieces, " << many
                                  << " for 8,000";
    }
#endif
}

// A long text constant that only a join reads is read where it lies, and a
// fresh text stored into a field and dropped is moved there: the constant
// stays as it is, every copy of the field keeps its own text, and such a
// store allocates only the joined text.
TEST(ScriptVmFields, LongConstantsJoinedAndFreshTextsStoredIntoFields) {
    const Case cases[] = {
        {"a long constant joined in a loop stays as it is",
         "for (var i = 0; i < 3; i++) { var s = $\"a constant text long enough for a buffer ${i}\"; s = $\"${s}!\"; "
         "print s; } var u = \"\"; for (var i = 0; i < 3; i++) { u = $\"${u}another constant text long enough for "
         "one|\"; } print u;",
         "a constant text long enough for a buffer 0!\na constant text long enough for a buffer 1!\na constant text "
         "long enough for a buffer 2!\nanother constant text long enough for one|another constant text long enough for "
         "one|another constant text long enough for one|\n"},
        {"a long constant joined in a function's result, a nested join of constants",
         "fun f(i) { return $\"${i}: a constant text long enough for a buffer\"; } var l = [f(1), f(2)]; l[0] = "
         "$\"${l[0]}+\"; print l[0]; print f(3); print $\"a constant text long enough for a buffer${$\"and a second "
         "one long enough for a buffer\"}\";",
         "1: a constant text long enough for a buffer+\n3: a constant text long enough for a buffer\na constant text "
         "long enough for a bufferand a second one long enough for a buffer\n"},
        {"fresh texts stored into a field, copies of the field kept, an assignment's value used",
         "class C { var t = \"\"; } var c = new C; var d = c; for (var i = 0; i < 3; i++) { c.t = $\"${i} a constant "
         "text long enough for a buffer\"; var k = c.t; c.t = $\"${c.t}${k}\"; } print d.t; var x = (c.t = $\"${1} a "
         "constant text long enough for a buffer\"); print x; print c.t;",
         "2 a constant text long enough for a buffer2 a constant text long enough for a buffer\n1 a constant text long "
         "enough for a buffer\n1 a constant text long enough for a buffer\n"},
        {"fresh texts stored into a field of `this`, an assignment's value used",
         "class D { var t = \"\"; fun set(v) { var r = (this.t = $\"${v}: a constant text long enough for a buffer\"); "
         "return r; } fun put(v) { this.t = $\"${v}: a constant text long enough for a buffer\"; } } var e = new D; "
         "print e.set(4); print e.t; var k = e.t; e.put(5); print e.t; print k;",
         "4: a constant text long enough for a buffer\n4: a constant text long enough for a buffer\n5: a constant text "
         "long enough for a buffer\n4: a constant text long enough for a buffer\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
    // The instruction limit reached at every instruction of such stores.
    for (std::uint32_t limit = 1; limit < 120; ++limit)
        LaneMatchesTheGeneralStep(
            "class C { var t = \"\"; fun put(i) { this.t = $\"${i}: a constant text long enough"
            " for a buffer\"; } } var c = new C; for (var i = 0; i < 3; i++) { c.put(i);"
            " c.t = $\"${c.t}, and a second constant text long enough for one\"; } print c.t;",
            limit);
#if defined(QV_SCRIPT_TEST_COUNTS_MALLOCS)
    auto allocations = [](const std::string& loop, int pieces) {
        Vm vm;
        EXPECT_TRUE(vm.Compile("class C { var t = \"\"; fun put(i) { this.t = $\"${i}: a constant text long enough"
                               " for a buffer\"; } } var c = new C; for (var i = 0; i < " +
                               std::to_string(pieces) + "; i++) { " + loop + " } print len(c.t);")
                        .IsOk());
        const std::int64_t start = gScriptTestMallocs.load();
        EXPECT_TRUE(vm.Run().IsOk());
        return gScriptTestMallocs.load() - start;
    };
    for (const char* loop : {"c.t = $\"${i}: a constant text long enough for a buffer\";", "c.put(i);"}) {
        const std::int64_t few = allocations(loop, 1000);
        const std::int64_t many = allocations(loop, 8000);
        EXPECT_LT(many - few, 7000 + 64) << loop << ": " << few << " allocations for 1,000 stores, " << many
                                         << " for 8,000";
    }
#endif
}

// A character of a text read by its position: its unit as an unsigned
// LINT (a unit of a character of more than one byte above 127), the text
// held by a variable, a field, an element or the stack, positions of other
// types, and the failures of positions outside it.
TEST(ScriptVmOperators, CharactersOfTexts) {
    const Case cases[] = {
        {"units of characters of one and more bytes",
         "var t = \"a\u00e9\u20acz\"; var n = 0; for (var i = 0; i < len(t); i++) { n = n * 3 + t[i]; } print n;"
         " print typeof(t[0]); print t[1];",
         "139697\nLINT\n195\n"},
        {"positions of other types",
         "var t = \"a\u00e9\u20acz\"; var k : USINT = 3; print t[k]; var r = 2.0; print t[r];"
         " print t[1.7];",
         "226\n169\n195\n"},
        {"a field, an element and a WSTRING",
         "class H { var s = \"hello\"; fun at(i) { return this.s[i]; } } var h = new H; print h.at(4); print h.s[0];"
         " var l = [\"xy\"]; print l[0][1]; var w : WSTRING = \"ab\"; print w[1];",
         "111\n104\n121\n98\n"},
        {"variables declared from characters are LINT codes",
         "var t = \"a5\"; var c = t[1]; print typeof(c); print c - 48; var w : WSTRING = \"\u00e4b\"; var k = w[0];"
         " print k + 1; var n = 0; for (var i = 0; i < len(t); i++) { var d = t[i]; n = n * 100 + (d - 48); }"
         " print n; class H { var s = \"xy\"; } var h = new H; var e = h.s[1]; print e * 2;",
         "LINT\n5\n229\n4905\n242\n"},
        {"the position just past the end", "var t = \"ab\"; print t[2];", "run 1844: String index out of range."},
        {"a negative position", "var t = \"ab\"; print t[-1];", "run 1844: String index out of range."},
        {"an empty text", "print \"\"[0];", "run 1844: String index out of range."},
        {"a null position", "var t = \"ab\"; var u = null; print t[u];", "run 1844: String index out of range."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
}

// Comparisons of values whose types the program learns running: two texts
// of one kind are equal when their units are and in order by them (a
// STRING's as signed bytes, a WSTRING's as unsigned 16-bit units), the
// shorter first; a text and a number, null or a text of the other kind are
// compared as before; integers of two types in their common type.
TEST(ScriptVmOperators, ComparisonsOfTextsAndMixedIntegers) {
    const Case cases[] = {
        {"STRING texts of one, none and more bytes in every pair, compared six ways",
         "var l = [\"b\", \"a\", \"\", \"ab\", \"b\", \"\u00e9\", \"a\u00e9\"]; var acc = \"\"; for (var i = 0; i < len"
         "(l); i++) { for (var j = 0; j < len(l); j++) { var p = l[i]; var q = l[j];   acc = $\"${acc}${p == "
         "q ? 1 : 0}${p != q ? 1 : 0}${p < q ? 1 : 0}${p > q ? 1 : 0}${p <= q ? 1 : 0}${p >= q ? 1 : 0} \"; }"
         " } print acc;",
         "100011 010101 010101 010101 100011 010101 010101 011010 100011 010101 011010 011010 010101 011010 0"
         "11010 011010 100011 011010 011010 011010 011010 011010 010101 010101 100011 011010 010101 010101 10"
         "0011 010101 010101 010101 100011 010101 010101 011010 011010 010101 011010 011010 100011 011010 011"
         "010 010101 010101 011010 011010 010101 100011 \n"},
        {"WSTRING texts in every pair, a STRING and a WSTRING",
         "var w : WSTRING = \"\u00e9\"; var v : WSTRING = \"a\"; var e : WSTRING = \"\"; var l = [w, v, e, w]; var"
         " acc = \"\"; for (var i = 0; i < len(l); i++) { for (var j = 0; j < len(l); j++) { var p = l[i]; va"
         "r q = l[j];   acc = $\"${acc}${p == q}${p < q}${p >= q},\"; } } print acc; var s = l[0]; var t = \""
         "\u00e9\"; print s == t; print s != t;",
         "truefalsetrue,falsefalsetrue,falsefalsetrue,truefalsetrue,falsetruefalse,truefalsetrue,falsefalsetr"
         "ue,falsetruefalse,falsetruefalse,falsetruefalse,truefalsetrue,falsetruefalse,truefalsetrue,falsefal"
         "setrue,falsefalsetrue,truefalsetrue,\ntrue\nfalse\n"},
        {"texts with numbers and null: a number compared as its text",
         "var l = [\"10\", 10, \"p\", null, 2.5, \"2.5\"]; var acc = \"\"; for (var i = 0; i < len(l); i++) {"
         " for (var j = 0; j < len(l); j++) { var p = l[i]; var q = l[j]; acc = $\"${acc}${p == q ? 1 : 0}${p"
         " != q ? 1 : 0}\"; } } print acc; var a = l[0]; var b = l[1]; print a < b; print b > a;",
         "101001010101101001010101010110010101010101100101010101011010010101011010\nfalse\nfalse\n"},
        {"a typed text, a field and constants",
         "var a : STRING = \"kiwi\"; var l = [\"kiwi\", \"lime\", \"fig\"]; var n = 0; for (var i = 0; i < 3;"
         " i++) { var x = l[i]; if (a == x) n = n + 1; if (x > a) n = n + 10; if (a <= x) n = n + 100; } prin"
         "t n; class C { var t = \"\"; } var c = new C; print \"\" == c.t; c.t = \"q\"; print \"\" == c.t; pr"
         "int c.t != \"q\";",
         "211\ntrue\nfalse\nfalse\n"},
        {"integers of different types in every pair",
         "var a : UDINT = 4000000000; var b : SINT = -56; var c : USINT = 200; var e : DINT = -7; var f : ULI"
         "NT = 9223372036854775807; f = f * 2 + 1; var g : LINT = -1; var l = [a, b, c, e, f, g, len(\"abc\")"
         "]; var acc = \"\"; for (var i = 0; i < len(l); i++) { for (var j = 0; j < len(l); j++) { var p = l["
         "i]; var q = l[j];   acc = $\"${acc}${p + q}${p < q ? \"<\" : \"\"}${p == q ? \"=\" : \"\"} \"; } } "
         "print acc;",
         "3705032704= -294967352< -294967096< -294967303< 3999999999< 3999999999 -294967293< -294967352 -112="
         " 144< -63< 18446744073709551559< -57< -53< -294967096 144 400= 193 199< 199 203 -294967303 -63 193<"
         " -14= 18446744073709551608< -8< -4< 3999999999 18446744073709551559 199 18446744073709551608 184467"
         "44073709551614= -2= 2 3999999999< -57 199< -8 -2= -2= 2< -294967293 -53 203< -4 2< 2 6= \n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 400000), c.output) << c.what;
    const char* script =
        "var l = [\"ab\", \"a\", \"\", \"a\u00e9\"]; var w : WSTRING = \"\u00e9\"; var m = [w, \"x\", 3];"
        " var k : UDINT = 7; var n = [k, -1, len(l)]; var c = 0; for (var i = 0; i < 4; i++) {"
        " var p = l[i]; var q = l[(i + 1) % 4]; if (p < q) c = c + 1; if (p == q) c = c + 10;"
        " if (p >= \"a\") c = c + 100; var r = m[i % 3]; if (r != w) c = c + 1000; var s = n[i % 3];"
        " if (s < n[(i + 1) % 3]) c = c + 10000; } print c;";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        LaneMatchesTheGeneralStep(script, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 400000), "22302\n");
}

// Characters of texts read in loops: a field's, a WSTRING's, list elements'
// and a constant's, a position of another integer type, and a position past
// the end, at every instruction limit.
TEST(ScriptVmOperators, CharactersReadInLoopsMatchTheGeneralStep) {
    const char* script =
        "class H { var s = \"h\u00e9\"; } var h = new H; var w : WSTRING = \"a\u00e9\u20ac\"; var l = [\"xy\", w];"
        " var n = 0; for (var i = 0; i < 3; i++) { n = n * 7 + h.s[i % 3] + w[i] + l[0][i % 2] + l[1][2 - i]"
        " + \"q\"[0]; } print n; var k : USINT = 2; print w[k]; print l[1][3];";
    for (std::uint32_t limit = 1; limit < 220; ++limit)
        LaneMatchesTheGeneralStep(script, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 400000), "446230\n8364\nrun 1844: WSTRING index out of range.");
}

// Short texts a variable, a field and a list element hold, joined with
// others (their text forms copies of them), at every instruction limit.
TEST(ScriptVmOperators, ShortHeldTextsJoinedMatchTheGeneralStep) {
    const char* script =
        "class T { var t = \"f\"; } var o = new T; var l = [\"e\", \"\u00e9\"]; var s = \"ab\"; var r = \"\";"
        " for (var i = 0; i < 3; i++) { r = $\"${s}${l[i % 2]}${o.t}${i}\"; s = $\"${r}\"; o.t = $\"${o.t}${l[1]}\"; }"
        " print r; print len(o.t); print s == r;";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        LaneMatchesTheGeneralStep(script, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 400000), "abef0\u00e9f\u00e91ef\u00e9\u00e92\n7\ntrue\n");
}

// A WSTRING variable joined onto and stored back takes the joined text's
// units after its own where its own read back from their UTF-8 form as they
// are; else (lone surrogates, a byte order mark first) the whole text is
// read back, which replaces them. Every row gives what the general step
// gives (outputs of the unchanged library); `units` folds every unit.
TEST(ScriptVm, WstringsJoinedOntoThemselvesMatchTheGeneralStep) {
    struct Case {
        const char* what;
        const char* script;
        const char* output;
    };
    const Case cases[] = {
        {"pieces of ASCII, 2-, 3- and 4-byte characters, empty and long pieces",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "var w : WSTRING = \"\"; var p = [\"a\", \"\u00fc\", \"\u20ac\", \"\u4e2d\", \"\U0001F600\", \"\", "
         "\"xyzxyzxyzxyzxyzxyz\"]; for (var i = 0; i < 40; i++) { w = $\"${w}${p[i % 7]}${i}\"; } print len(w); print "
         "units(w); print w == "
         "\"a0\u00fc1\u20ac2\u4e2d3\U0001F60045xyzxyzxyzxyzxyzxyz6a7\u00fc8\u20ac9\u4e2d10\U0001F6001112xyzxyzxyzxyzxyz"
         "xyz13a14\u00fc15\u20ac16\u4e2d17\U0001F6001819xyzxyzxyzxyzxyzxyz20a21\u00fc22\u20ac23\u4e2d24\U0001F6002526xy"
         "zxyzxyzxyzxyzxyz27a28\u00fc29\u20ac30\u4e2d31\U0001F6003233xyzxyzxyzxyzxyzxyz34a35\u00fc36\u20ac37\u4e2d38"
         "\U0001F60039\";",
         "196\n948940\ntrue\n"},
        {"a character's bytes in two pieces of one join, or of two joins; a lone lead byte",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "var w : WSTRING = \"start\"; var a = \"ab\"; a[0] = 240; a[1] = 159; var b = \"ab\"; b[0] = 152; b[1] = 128; "
         "var c = \"a\"; c[0] = 195; for (var i = 0; i < 12; i++) { if (i % 3 == 0) { w = $\"${w}${a}\"; } else if (i "
         "% 3 == 1) { w = $\"${w}${b}\"; } else { w = $\"${w}${c}x${a}${b}\"; } } print len(w); print units(w);",
         "37\n610939\n"},
        {"lone surrogates in the variable (first, last, a low one) and in a piece; pairs kept",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "var w : WSTRING = \"abcdefghijklmnopqrstuvwxyz0123456789\"; w[3] = 55357; for (var i = 0; i < 5; i++) { w = "
         "$\"${w}${i}\"; } print len(w); print units(w); var v : WSTRING = \"abc\"; v[2] = 56832; v = $\"${v}q\"; "
         "print len(v); print units(v); var x : WSTRING = \"abcdefghijklmnopqrstuvwxyz\"; x[25] = 55357; x = "
         "$\"${x}\"; print len(x); print units(x); x = $\"${x}z\"; print len(x); print units(x); var y : WSTRING = "
         "\"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\"; for (var i = "
         "0; i < 4; i++) { y = $\"${y}${i}\U0001F600\"; } print len(y); print units(y); var q : WSTRING = \"ab\"; q[0] "
         "= 55357; var z : WSTRING = \"start\"; for (var i = 0; i < 3; i++) { z = $\"${z}${q}${i}\"; } print len(z); "
         "print units(z); var h : WSTRING = \"abcdefghijklmnopqrstuvwxyz\"; h[15] = 55357; h[16] = 56832; h = "
         "$\"${h}!\"; print len(h); print units(h); var b : WSTRING = "
         "\"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\";"
         " b[31] = 55357; b[32] = 56832; b = $\"${b}!\"; print len(b); print units(b); b[31] = 65; b = $\"${b}?\";"
         " print len(b); print units(b);",
         "41\n149257\n4\n15526\n26\n857172\n27\n572376\n30\n595087\n14\n34470\n27\n210690\n53\n3839\n54\n537663\n"},
        {"a variable beginning with the byte order mark, alone and after a zero",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "var w : WSTRING = \"a\"; w[0] = 65534; for (var i = 0; i < 4; i++) { w = $\"${w}A${i}\"; print len(w); print "
         "units(w); } var v : WSTRING = \"ab\"; v[0] = 0; v[1] = 65534; for (var i = 0; i < 3; i++) { v = $\"${v}B\"; "
         "print len(v); print units(v); } var u : WSTRING = \"abc\"; u[1] = 65534; for (var i = 0; i < 3; i++) { u = "
         "$\"${u}C\"; print len(u); print units(u); }",
         "3\n980051\n5\n878052\n7\n807508\n9\n14926\n3\n23709\n4\n735045\n5\n786395\n4\n870842\n5\n996091\n6\n878798"
         "\n"},
        {"numbers and BOOLs interpolated, empty pieces, a WSTRING[n] variable at its limit",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "var w : WSTRING = \"\"; var e = \"\"; var t = true; var r = 2.5; var k : SINT = -3; for (var i = 0; i < 20; "
         "i++) { w = $\"${w}${e}${t}${r}${k}${i * 1000000007}${e}\"; t = !t; r = r * 1.5; } print len(w); print "
         "units(w); var n : WSTRING[10] = \"\"; for (var i = 0; i < 8; i++) { n = $\"${n}${i}\u00fc\"; print len(n); } "
         "fun g() { var m : WSTRING[5] = \"ab\"; for (var i = 0; i < 4; i++) { m = $\"${m}\U0001F600\"; print len(m); "
         "print units(m); } } g();",
         "570\n637279\n2\n4\n6\n8\n10\n12\n14\n16\n4\n756792\n6\n47824\n8\n731622\n10\n859529\n"},
        {"a field, an element, a module variable, an untyped WSTRING and the variable twice in a join",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "class C { var t : WSTRING = \"ab\"; } var o = new C; for (var i = 0; i < 3; i++) { o.t = "
         "$\"${o.t}\u00fc${i}\"; } print len(o.t); print units(o.t); var l = [TO_WSTRING(\"ab\"), 1]; for (var i = 0; "
         "i < 3; i++) { l[0] = $\"${l[0]}\u00fc${i}\"; } print len(l[0]); print units(l[0]); var g : WSTRING = \"gl\"; "
         "fun add(n) { for (var i = 0; i < n; i++) { g = $\"${g}\u00fc${i}\"; } } add(5); print len(g); print "
         "units(g); var a = TO_WSTRING(\"ab\"); for (var i = 0; i < 3; i++) { a = $\"${a}\u00fc${i}\"; } print len(a); "
         "print units(a); fun local() { var w : WSTRING = \"x\"; var s = \"y\"; for (var i = 0; i < 3; i++) { w = "
         "$\"${w}${s}${w}\"; s = $\"${s}\u00fc\"; } print len(w); print units(w); } local();",
         "11\n829958\n11\n829958\n12\n995236\n8\n77977\n19\n538799\n"},
        {"a piece whose text form changes the variable",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; } "
         "var w : WSTRING = \"ab\"; class K { fun __str__() { w = $\"${w}k\"; return \"K\"; } } var k = new K; for "
         "(var i = 0; i < 3; i++) { w = $\"${w}${k}\u00fc\"; } print len(w); print units(w);",
         "8\n47977\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 400000), c.output) << c.what;
    const char* script =
        "var w : WSTRING = \"\u00fc\"; var p = [\"a\", \"\U0001F600\", \"\"]; fun f() { var v : WSTRING = \"\";"
        " for (var i = 0; i < 3; i++) { v = $\"${v}${i}\u20ac\"; } return len(v); }"
        " for (var i = 0; i < 6; i++) { w = $\"${w}${p[i % 3]}${i}\"; } print len(w); print w[len(w) - 2]; print f();";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        LaneMatchesTheGeneralStep(script, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 400000), "13\n52\n6\n");
}

// A text joined onto a captured variable (a module variable written from a
// function, a closure's variable) and stored back is appended in place: the
// same texts, failures and instruction counts as the general step gives.
TEST(ScriptVmOperators, TextsJoinedOntoCapturedVariablesMatchTheGeneralStep) {
    const Case cases[] = {
        {"a module variable built in a function of every kind of piece, read back mid-build (len, a character, a "
         "comparison, a call, a list)",
         "var s = \"start-of-a-long-text\"; var m : WSTRING = \"\u00e9\"; var seen = [];\n"
         "fun show(t) { return len(t); }\n"
         "fun build(n) { var r = 0.5; for (var i = 0; i < n; i++) { s = $\"${s}${i % 10}${i % 3 == 0}\"; s = "
         "$\"${s}${m}\u00fc${r}\"; if (i % 7 == 3) { push(seen, s); print len(s); print s[len(s) - 3]; print s == "
         "seen[len(seen) - 1]; print show(s); } } }\n"
         "build(12); print s; print len(seen[0]); print seen[1];\n",
         "70\n48\ntrue\n70\n159\n48\ntrue\n159\nstart-of-a-long-text0true\u00e9\u00fc0.51false\u00e9\u00fc0."
         "52false\u00e9\u00fc0.53true\u00e9\u00fc0.54false\u00e9\u00fc0.55false\u00e9\u00fc0.56true\u00e9\u00fc0."
         "57false\u00e9\u00fc0.58false\u00e9\u00fc0.59true\u00e9\u00fc0.50false\u00e9\u00fc0.51false\u00e9\u00fc0."
         "5\n70\nstart-of-a-long-text0true\u00e9\u00fc0.51false\u00e9\u00fc0.52false\u00e9\u00fc0.53true\u00e9\u00fc0."
         "54false\u00e9\u00fc0.55false\u00e9\u00fc0.56true\u00e9\u00fc0.57false\u00e9\u00fc0.58false\u00e9\u00fc0."
         "59true\u00e9\u00fc0.50false\u00e9\u00fc0.5\n"},
        {"a closure's variable: a loop in the closure, calls adding one piece, a variable closed over after its "
         "function returned, two closures deep",
         "fun outer(n) { var s = \"\"; fun run() { for (var i = 0; i < n; i++) { s = $\"${s}${i}-\"; } } fun add(x) { "
         "s = $\"${s}${x}\"; return len(s); } run(); print add(\"ab\"); print add(true); print add(2.25); run(); "
         "return s; }\n"
         "print outer(9);\n"
         "fun make() { var t = \"closed-over-text\"; fun add(x) { t = $\"${t}${x}\"; return t; } return add; }\n"
         "var a = make(); var last = \"\"; for (var i = 0; i < 10; i++) { last = a(i * 11); } print last; print "
         "len(a(\"!\"));\n"
         "fun deep() { var u = \"0123456789abcdefX\"; fun f() { fun g(k) { for (var i = 0; i < k; i++) { u = "
         "$\"${u}${i}\"; } } g(5); g(3); } f(); return u; } print deep();\n",
         "20\n24\n28\n0-1-2-3-4-5-6-7-8-abtrue2.250-1-2-3-4-5-6-7-8-\nclosed-over-"
         "text0112233445566778899\n36\n0123456789abcdefX01234012\n"},
        {"the variable replaced by a called function and reassigned mid-build, joined twice into itself, a piece whose "
         "text form changes it",
         "var s = \"0123456789abcdef\"; fun other() { s = \"replaced\"; }\n"
         "fun build(n, at) { for (var i = 0; i < n; i++) { s = $\"${s}${i % 10}\"; if (i == at) other(); if (i == at + "
         "3) s = \"again-and-long-enough\"; } }\n"
         "build(12, 4); print s; var t = s; build(5, -9); print s; print t;\n"
         "var k = \"0123456789abcdefg\"; fun twice() { for (var i = 0; i < 3; i++) { k = $\"${k}${k}\"; } } twice(); "
         "print len(k);\n"
         "var w = \"0123456789abcdefgh\"; class K { fun __str__() { w = $\"${w}k\"; return \"K\"; } } var o = new K;\n"
         "fun withMethod() { for (var i = 0; i < 3; i++) { w = $\"${w}${o}${i}\"; } } withMethod(); print w;\n",
         "again-and-long-enough8901\nagain-and-long-enough890101234\nagain-and-long-"
         "enough8901\n136\n0123456789abcdefghK0K1K2\n"},
        {"a WSTRING module variable and a closure's WSTRING with pieces of STRING and wider characters, a lone "
         "surrogate and a byte order mark written mid-build",
         "fun units(t) { var s = 0; for (var i = 0; i < len(t); i++) { s = (s * 31 + t[i]) % 1000003; } return s; }\n"
         "var w : WSTRING = \"\u00fc\"; var p = [\"a\", \"\u20ac\", \"\U0001F600\", \"\"]; var n = \"x\";\n"
         "fun build(c) { for (var i = 0; i < c; i++) { w = $\"${w}${p[i % 4]}${i}${n}\"; } }\n"
         "build(10); print len(w); print units(w); print typeof(w); w[3] = 55357; build(3); print len(w); print "
         "units(w);\n"
         "w[0] = 65534; build(2); print len(w); print units(w);\n"
         "fun outer() { var v : WSTRING = \"\u20ac\"; var s = \"\u00e9\"; fun run(k) { for (var i = 0; i < k; i++) { v "
         "= $\"${v}${s}${i % 2 == 0}\"; } return len(v); } print run(4); print run(3); print units(v); print "
         "typeof(v); } outer();\n",
         "31\n945067\nWSTRING\n41\n804410\n47\n874244\n23\n39\n754013\nWSTRING\n"},
        {"a piece that has no text form mid-build, caught and then not caught",
         "var s = \"a-long-enough-start-text\"; var bad = [1];\n"
         "fun build(n, at) { for (var i = 0; i < n; i++) { if (i == at) { s = $\"${s}${bad}\"; } s = $\"${s}${i}\"; } "
         "}\n"
         "var r = try build(10, 6); print r; print s; build(4, -1); print s;\n"
         "fun outer() { var t = \"another-long-enough-text\"; fun f(n) { for (var i = 0; i < n; i++) { t = "
         "$\"${t}${i}\"; if (i == 3) t = $\"${t}${f}\"; } } f(6); print t; }\n"
         "outer();\n",
         "<STATUS RECORD>\na-long-enough-start-text012345\na-long-enough-start-text0123450123\nrun 1793: Conversion "
         "TO_STRING of OBJECT: not defined for this operand type. \nTraceback (most recent call last):\n[line 4] in "
         "'<module>'\n[line 3] in 'outer'\n[line 3] in 'f'\n."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4}, 36000, 3);
}

// Text constants pushed in loops: empty, short, at the longest short
// form (15 bytes, 7 two-byte characters) and one byte past it, joined,
// compared, stored as DICT keys and list elements, handed to a function and
// over slots that held texts before, at every instruction limit.
TEST(ScriptVmOperators, TextConstantsInLoopsMatchTheGeneralStep) {
    const char* scripts[] = {
        "var d = DICT{}; var l = []; var s = \"\"; var n = 0; for (var i = 0; i < 4; i++) {"
        " var w = $\"w${i % 3}\"; if (contains(d, w)) { d[w] = d[w] + 1; } else { d[w] = 1; }"
        " if (w != \"\") { n++; } if (\"w1\" == w) { n = n + 10; } push(l, \"abcdefghijklmno\");"
        " push(l, \"abcdefghijklmnop\"); s = $\"${s}.\"; s = $\"${s}\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"; }"
        " print n; print len(d); print d[\"w0\"]; print len(l); print l[6]; print l[7]; print s;",
        "fun f(t) { return len(t); } var k = 0; var t = \"\"; for (var i = 0; i < 5; i++) {"
        " t = \"x\"; k = k + f(\"ab\") + f(\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\") + len(t);"
        " if (i % 2 == 0) t = \"yy\"; var u = \"\"; u = $\"${t}${u}z\"; k = k + len(u); } print k; print t;",
        "var m = MAP{}; var c = 0; for (var i = 0; i < 3; i++) { m[\"b\"] = i; m[\"a\"] = i * 2;"
        " var e = \"e\"; while (c < i * 2) { e = $\"${e}f\"; c++; } m[e] = c; } var o = \"\";"
        " for (var k in m) { o = $\"${o}${k}=${m[k]};\"; } print o;",
        "var t : STRING[8] = \"abc\"; var g = \"a long text held in a buffer\"; var n = 0; for (var i = 0; i < 4;"
        " i++) { var c = t; var h = g; if (c == \"abc\") n++; if (h != \"x\") n = n + 2; t = $\"${t}\"; c = \"q\";"
        " n = n + len(c) + len(h); } print n; print t;",
    };
    const char* outputs[] = {
        "14\n3\n2\n8\nabcdefghijklmno\nabcdefghijklmnop\n."
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9."
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n",
        "108\nyy\n",
        "a=4;b=2;e=0;eff=4;\n",
        "128\nabc\n",
    };
    for (std::size_t s = 0; s < 4; ++s) {
        for (std::uint32_t limit = 1; limit < 260; ++limit)
            LaneMatchesTheGeneralStep(scripts[s], limit);
        EXPECT_EQ(LaneMatchesTheGeneralStep(scripts[s], 400000), outputs[s]) << scripts[s];
    }
}

// Texts on the fast lane against the general step: compared with text
// constants (which the comparison reads where they lie) and with null,
// copied into locals (short ones on the lane, long ones and WSTRINGs by
// the general step), STRING fields read through their reference and
// measured at once, long texts in locals replaced, at every instruction
// limit of the rows swept.
TEST(ScriptVmFields, TextsComparedCopiedAndHeldInFieldsMatchTheGeneralStep) {
    const Case cases[] = {
        {"texts compared with constants: empty, short, of 15 and 16 bytes, typed, a WSTRING and a number",
         "var l = [\"\", \"ab\", \"abcdefghijklmno\", \"abcdefghijklmnop\", \"zz\", \"ab\"];\n"
         "var w : WSTRING = \"ab\";\n"
         "var t : STRING[8] = \"ab\";\n"
         "var n = 0;\n"
         "var o = \"\";\n"
         "for (var i = 0; i < 18; i++) {\n"
         " var s = l[i % 6];\n"
         " if (s == \"ab\") n = n + 1;\n"
         " if (s != \"\") n = n + 10;\n"
         " if (s < \"abcdefghijklmnoz\") n = n + 100;\n"
         " if (s >= \"b\") n = n + 1000;\n"
         " if (s == \"abcdefghijklmnop\") n = n + 10000;\n"
         " if (t == \"ab\") n = n + 100000;\n"
         " o = $\"${o}${s == \"zz\"}\";\n"
         "}\n"
         "print n; print o;\n"
         "print w == \"ab\";\n"
         "print w != \"ab\";\n"
         "var k = 7;\n"
         "print k == \"7\";\n",
         "1834656\nfalsefalsefalsefalsetruefalsefalsefalsefalsefalsetruefalsefalsefalsefalsefalsetruefalse\ntrue\nfalse"
         "\ntrue\n"},
        {"texts compared with null, of locals, list elements and fields; a STRING field read, measured, appended to "
         "and read past its end",
         "class Holder { var s = \"\"; var w : WSTRING = \"q\"; var count = 0;\n"
         " fun add(x) { this.s = $\"${this.s}${x}\"; this.count = this.count + len(this.s); }\n"
         " fun at(i) { return this.s[i]; } }\n"
         "var h = new Holder;\n"
         "var nulls = 0;\n"
         "var l = [\"a\", \"\", \"abcdefghijklmnop\", null, 3];\n"
         "var none = null;\n"
         "for (var i = 0; i < 10; i++) {\n"
         " var v = l[i % 5];\n"
         " if (v == null) nulls = nulls + 1;\n"
         " if (null != v) nulls = nulls + 10;\n"
         " if (v == none) nulls = nulls + 100;\n"
         " if (h.w == null) nulls = nulls + 1000;\n"
         " if (h.s != null) nulls = nulls + 10000;\n"
         " h.add(\"xy\");\n"
         "}\n"
         "print nulls; print h.count; print h.at(3); print len(h.s); print h.s[19]; print h.w[0];\n"
         "print h.at(20);\n",
         "100282\n110\n121\n20\n121\n113\nrun 1844: String index out of range."},
        {"short and long texts copied into locals from lists, a typed local, a field and a DICT, and given to "
         "functions",
         "class Box { var t = \"in a field\"; }\n"
         "fun size(x) { return len(x); }\n"
         "fun keep(x) { x = $\"${x}!\"; return x; }\n"
         "var l = [\"\", \"ab\", \"abcdefghijklmno\", \"abcdefghijklmnop\", \"xyz\"];\n"
         "var t : STRING[8] = \"typed\";\n"
         "var b = new Box;\n"
         "var total = 0;\n"
         "var o = \"\";\n"
         "for (var i = 0; i < 15; i++) {\n"
         " var e = l[i % 5];\n"
         " var c = t;\n"
         " var f = b.t;\n"
         " total = total + len(e) + size(l[i % 5]) + len(c) + len(f);\n"
         " var k = keep(e);\n"
         " o = $\"${o}${k}\";\n"
         " e = \"changed\";\n"
         " c = $\"${c}+\";\n"
         "}\n"
         "print total; print len(o); print l[1]; print t; print typeof(t);\n"
         "var d = DICT{\"k\": \"v\"}; var g = d[\"k\"]; g = \"w\"; print d[\"k\"];\n",
         "441\n123\nab\ntyped\nSTRING\nv\n"},
        {"long texts in locals, typed and not, replaced by joined texts, copies and short texts",
         "fun part(text, from, to) { var p = \"\"; for (var i = from; i < to; i++) p = $\"${p}${text[i]},\"; return p; "
         "}\n"
         "var src = \"a text long enough to be held in a buffer of its own\";\n"
         "var kept = \"\";\n"
         "var typed : STRING[20] = \"a typed text\";\n"
         "var n = 0;\n"
         "for (var i = 0; i < 12; i++) {\n"
         " var s = part(src, i, i + 6);\n"
         " var t = \"another text held in a buffer\";\n"
         " t = s;\n"
         " s = $\"${i}\";\n"
         " kept = t;\n"
         " typed = $\"${typed}${i}\";\n"
         " var l = [t, s];\n"
         " var u = l[0];\n"
         " u = l[1];\n"
         " n = n + len(s) + len(t) + len(kept) + len(u) + len(typed);\n"
         "}\n"
         "print n; print kept; print typed;\n",
         "799\n32,101,110,111,117,103,\na typed text01234567891011\n"},
        {"len() of fields of this and of a local: texts, lists, a WSTRING, replaced and null",
         "class Bag { var items = null; var name = \"\"; var wide : WSTRING = \"ab\"; var n = 0;\n"
         " fun init() { this.items = []; return this; }\n"
         " fun sizes() { return len(this.items) * 100 + len(this.name) * 10 + len(this.wide); } }\n"
         "var b = (new Bag).init();\n"
         "var t = 0;\n"
         "for (var i = 0; i < 12; i++) {\n"
         " push(b.items, i);\n"
         " b.name = $\"${b.name}ab\";\n"
         " t = t + b.sizes() + len(b.items) + len(b.name) + len(b.wide);\n"
         " if (i == 6) b.items = [1];\n"
         " if (i == 9) b.wide = \"wider\";\n"
         "}\n"
         "print t; print len(b.name);\n"
         "b.items = null;\n"
         "print len(b.items);\n",
         "6624\n24\nrun 1803: Argument is not a collection or string."},
        {"STRING fields of this and of a local read: copied, compared, given, returned, joined into a typed "
         "local, replaced while read, holding a list, a number, null and a WSTRING at the same sites, read past "
         "the end",
         "class Cell { var s = \"\"; var cut : STRING[6] = \"\"; var w : WSTRING = \"w\";\n"
         " fun get() { return this.s; }\n"
         " fun same(o) { return this.s == o.s; }\n"
         " fun put(x) { this.s = x; this.cut = $\"${this.cut}${x}\"; return this.s; }\n"
         " fun swap(x) { var old = this.s; this.s = x; return old; }\n"
         " fun tag() { return $\"${this.s}:${this.cut}:${this.w}\"; } }\n"
         "fun size(t) { return len(t); }\n"
         "fun first(t, c) { c.s = \"gone\"; return t; }\n"
         "var a = new Cell; var b = new Cell;\n"
         "var vals = [\"\", \"x\", \"abcdefghijklmno\", \"abcdefghijklmnop\", \"caf\xc3\xa9\", [1, 2], 7, null,\n"
         " \"a text long enough to be held in a buffer\"];\n"
         "var n = 0; var o = \"\";\n"
         "for (var i = 0; i < 27; i++) {\n"
         " var v = vals[i % 9];\n"
         " a.s = v; b.put(\"ab\");\n"
         " var c = a.s;\n"
         " if (a.s == \"x\") n = n + 1;\n"
         " if (a.s != b.s) n = n + 10;\n"
         " if (a.same(b)) n = n + 100;\n"
         " if (typeof(a.s) == \"STRING\") { n = n + size(a.s) + len(a.get()) + len(c); var t : STRING[6] = a.s; t = "
         "$\"${t}${b.s}\"; o = $\"${o}${t}|\"; }\n"
         " if (i % 9 == 8) { n = n + len(first(a.s, a)); n = n + len(a.swap(b.s)) + len(a.s); }\n"
         " if (i == 13) { a.w = \"wide\"; a.s = a.w; }\n"
         "}\n"
         "print n; print len(o); print o; print b.tag(); print a.tag(); print typeof(a.s); print a.s;\n"
         "a.s = \"abc\"; print a.get()[3];\n",
         "1116\n288\n"
         "ab|xab|abcdefghijklmnoab|abcdefghijklmnopab|caf\xc3\xa9"
         "ab|a text long enough to be held in a bufferab|ab|xab|abcdefghijklmnoab|abcdefghijklmnopab|caf\xc3\xa9"
         "ab|a text long enough to be held in a bufferab|ab|xab|abcdefghijklmnoab|abcdefghijklmnopab|caf\xc3\xa9"
         "ab|a text long enough to be held in a bufferab|\n"
         "ab:ababababababababababababababababababababababababababab:w\nab::wide\nSTRING\nab\n"
         "run 1844: String index out of range."},
        {"elements of a list of texts copied into locals, joined onto and switched on: of a STRING[5], short, "
         "long and of a field",
         "class Box { var s = \"boxed\"; }\n"
         "var t : STRING[5] = \"abc\"; var b = new Box;\n"
         "var lst = [t, \"xy\", \"abcdefghijklmnop\", b.s];\n"
         "var n = 0;\n"
         "for (var i = 0; i < 8; i++) {\n"
         " var m = lst[i % 4];\n"
         " print typeof(m);\n"
         " m = $\"${m}defghij\";\n"
         " var k : STRING[4] = lst[(i + 1) % 4];\n"
         " switch (lst[i % 4]) { case \"xy\": n = n + 1; case \"abc\": n = n + 10; default: n = n + 100; }\n"
         " print m; print k;\n"
         "}\n"
         "print n;\n",
         "STRING\nabcdefghij\nxy\nSTRING\nxydefghij\nabcdefghijklmnop\nSTRING\nabcdefghijklmnopdefghij\nboxed\n"
         "STRING\nboxeddefghij\nabc\nSTRING\nabcdefghij\nxy\nSTRING\nxydefghij\nabcdefghijklmnop\nSTRING\n"
         "abcdefghijklmnopdefghij\nboxed\nSTRING\nboxeddefghij\nabc\n422\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5}, 12000, 3);
}

// Texts scanned a character at a time, the same with the general step at
// every limit of the rows swept: characters of texts in locals and fields
// (empty, short, of 15 and 16 bytes, long, with bytes above 127, a
// WSTRING, a typed STRING, a text the stack holds itself) read at DINT,
// LINT, SINT and LREAL positions held in locals, constants and fields of
// `this`, past the end and before the start; len() of them; a DINT count
// compared with and computed with LINTs in both orders, at the ends of the
// DINT range and past them, and divided by zero; texts compared, typed
// (STRING and WSTRING) and not, of equal and unequal lengths, with bytes
// above 127.
TEST(ScriptVmOperators, TextsScannedACharacterAtATimeMatchTheGeneralStep) {
    const Case cases[] = {
        {"characters of texts in locals at positions of several integer types",
         "fun sum(t) { var n = len(t); var i = 0; var s = 0; while (i < n) { s = s * 7 % 100003 + t[i]; i = i + 1; }"
         " return s; }\n"
         "var texts = [\"\", \"a\", \"abcdefghijklmno\", \"abcdefghijklmnop\", \"caf\xc3\xa9 \xc3\xbc\","
         " \"a text long enough to be held in a buffer\"];\n"
         "var w : WSTRING = \"wide \xc3\xa9\";\n"
         "var typed : STRING[8] = \"typed\";\n"
         "var t = 0;\n"
         "for (var k = 0; k < 6; k++) {\n"
         " var s = texts[k];\n"
         " t = t + sum(s) + len(s);\n"
         " for (var i = 0; i < len(s); i++) if (s[i] >= 97 && s[i] <= 122) t = t + 1;\n"
         " var n = len(s); var d = 0;\n"
         " while (d < n) { if (s[d] > 127) t = t + 1000; d = d + 2; }\n"
         "}\n"
         "print t;\n"
         "var u = 0; for (var i = 0; i < len(w); i++) u = u * 3 + w[i]; print u;\n"
         "print sum(typed); print typed[4];\n"
         "var si : SINT = 2; print texts[2][si];\n"
         "var lp : LINT = 3; var dp : DINT = 4; print texts[3][lp] + texts[3][dp];\n"
         "print $\"${texts[1]}bc\"[2];\n"
         "print texts[5][len(texts[5]) - 1];\n"
         "print texts[3][16];\n",
         "243396\n41360\n26305\n100\n99\n201\n99\n114\nrun 1844: String index out of range."},
        {"characters of texts in fields at positions in fields of this, locals and constants",
         "class Scan { var src = \"\"; var pos = 0; var cur = 0;\n"
         " fun init(t) { this.src = t; this.pos = -1; return this; }\n"
         " fun next() -> BOOL { this.pos = this.pos + 1; if (this.pos < len(this.src)) {"
         " this.cur = this.src[this.pos]; return true; } this.cur = -1; return false; }\n"
         " fun at(i) { return this.src[i] + this.src[2] * 1000; }\n"
         " fun here() { return this.src[this.pos]; } }\n"
         "var l = [\"scan me\", \"\", \"abcdefghijklmnopqrstuvwxyz\", \"\xc3\xbcn\xc3\xaf\"];\n"
         "var t = 0;\n"
         "for (var k = 0; k < 4; k++) {\n"
         " var s = (new Scan).init(l[k]);\n"
         " while (s.next()) { t = t * 3 % 1000003 + s.cur; if (s.pos > 1) t = t + s.at(s.pos - 1); }\n"
         " t = t + s.cur + s.pos;\n"
         "}\n"
         "print t;\n"
         "var w = new Scan; var wide : WSTRING = \"wide\"; w.src = wide; w.pos = 1; print w.here();\n"
         "w.pos = len(w.src) - 1; print w.here();\n"
         "var d = new Scan; d.src = \"dint\"; d.pos = len(\"ab\"); print d.here();\n"
         "d.pos = 0.0 + 1; print d.here();\n"
         "d.pos = 4; print d.here();\n",
         "1097809\n105\n101\n110\n105\nrun 1844: String index out of range."},
        {"a character of a text in a field before its start",
         "class Scan { var src = \"abc\"; var pos = 2; fun back() { var t = 0; while (true) {"
         " t = t * 10 + this.src[this.pos]; this.pos = this.pos - 1; } return t; } }\n"
         "print (new Scan).back();\n",
         "run 1844: String index out of range."},
        {"a DINT count with LINTs",
         "var s = \"abcdefgh\";\n"
         "var n = len(s);\n"
         "var big : DINT = 2147483647;\n"
         "var low : DINT = -2147483648;\n"
         "var neg : DINT = -5;\n"
         "var vals = [0, 1, -1, 7, 8, 9, 4294967296, -4294967296, 2147483647, -2147483649];\n"
         "for (var k = 0; k < len(vals); k++) {\n"
         " var x = vals[k];\n"
         " print $\"${x < n}${n < x}${x <= n}${n >= x}${x == n}${n != x}${x > neg}${neg <= x}"
         " ${x + n} ${n - x} ${x * n} ${big + x} ${low - x} ${neg * x} ${x % n} ${x / n}\";\n"
         "}\n"
         "var i = 0; var c = 0;\n"
         "while (i < n) { if (s[i] > 100) c = c + n; i = i + 1; }\n"
         "print c;\n"
         "var typed : LINT = 3; var dint : DINT = 4; print typed < dint; print dint - typed; print typeof(dint - "
         "typed);\n"
         "print typeof(n + 1); print typeof(1 + n); print n + 1 == 9;\n"
         "var z = 0;\n"
         "print n / z;\n",
         "truefalsetruetruefalsetruetruetrue 8 8 0 2147483647 -2147483648 0 0 0\n"
         "truefalsetruetruefalsetruetruetrue 9 7 8 2147483648 -2147483649 -5 1 0\n"
         "truefalsetruetruefalsetruetruetrue 7 9 -8 2147483646 -2147483647 5 -1 0\n"
         "truefalsetruetruefalsetruetruetrue 15 1 56 2147483654 -2147483655 -35 7 0\n"
         "falsefalsetruetruetruefalsetruetrue 16 0 64 2147483655 -2147483656 -40 0 1\n"
         "falsetruefalsefalsefalsetruetruetrue 17 -1 72 2147483656 -2147483657 -45 1 1\n"
         "falsetruefalsefalsefalsetruetruetrue 4294967304 -4294967288 34359738368 6442450943 -6442450944 "
         "-21474836480 0 536870912\n"
         "truefalsetruetruefalsetruefalsefalse -4294967288 4294967304 -34359738368 -2147483649 2147483648 "
         "21474836480 0 -536870912\n"
         "falsetruefalsefalsefalsetruetruetrue 2147483655 -2147483639 17179869176 4294967294 -4294967295 "
         "-10737418235 7 268435455\n"
         "truefalsetruetruefalsetruefalsefalse -2147483641 2147483657 -17179869192 -2 1 10737418245 -1 -268435456\n"
         "32\ntrue\n1\nLINT\nLINT\nLINT\ntrue\n"
         "run 1803: Operator '/' on LINT and LINT: division by zero."},
        {"DINTs and LINTs of fields of this",
         "class Pair { var d = 0; var x = 0;\n"
         " fun tests() { return $\"${this.d < this.x}${this.x < this.d}${this.d <= this.x}${this.x >= this.d}"
         "${this.d == this.x}${this.x != this.d}\"; }\n"
         " fun sums() { return $\"${this.d + this.x} ${this.x - this.d} ${this.d * this.x} ${this.x % this.d}"
         " ${this.x / this.d}\"; } }\n"
         "var d0 : DINT = -5; var d1 : DINT = 2147483647; var d2 : DINT = -2147483648; var d3 : DINT = 3;\n"
         "var ds = [d0, d1, d2, d3];\n"
         "var xs = [0, -5, 7, 4294967296, -2147483649, 2147483647];\n"
         "var p = new Pair;\n"
         "for (var i = 0; i < 4; i++) {\n"
         " for (var j = 0; j < 6; j++) {\n"
         "  p.d = ds[i]; p.x = xs[j];\n"
         "  print $\"${p.tests()} ${p.sums()}\";\n"
         " }\n"
         "}\n"
         "p.d = len(\"ab\"); p.x = 1; print typeof(p.d); print p.sums();\n"
         "p.x = 0; print p.tests();\n"
         "print p.d / p.x;\n",
         "truefalsetruetruefalsetrue -5 5 0 0 0\n"
         "falsefalsetruetruetruefalse -10 0 25 0 1\n"
         "truefalsetruetruefalsetrue 2 12 -35 2 -1\n"
         "truefalsetruetruefalsetrue 4294967291 4294967301 -21474836480 1 -858993459\n"
         "falsetruefalsefalsefalsetrue -2147483654 -2147483644 10737418245 -4 429496729\n"
         "truefalsetruetruefalsetrue 2147483642 2147483652 -10737418235 2 -429496729\n"
         "falsetruefalsefalsefalsetrue 2147483647 -2147483647 0 0 0\n"
         "falsetruefalsefalsefalsetrue 2147483642 -2147483652 -10737418235 -5 0\n"
         "falsetruefalsefalsefalsetrue 2147483654 -2147483640 15032385529 7 0\n"
         "truefalsetruetruefalsetrue 6442450943 2147483649 9223372032559808512 2 2\n"
         "falsetruefalsefalsefalsetrue -2 -4294967296 -4611686018427387903 -2 -1\n"
         "falsefalsetruetruetruefalse 4294967294 0 4611686014132420609 0 1\n"
         "truefalsetruetruefalsetrue -2147483648 2147483648 0 0 0\n"
         "truefalsetruetruefalsetrue -2147483653 2147483643 10737418240 -5 0\n"
         "truefalsetruetruefalsetrue -2147483641 2147483655 -15032385536 7 0\n"
         "truefalsetruetruefalsetrue 2147483648 6442450944 -9223372036854775808 0 -2\n"
         "falsetruefalsefalsefalsetrue -4294967297 -1 4611686020574871552 -1 1\n"
         "truefalsetruetruefalsetrue -1 4294967295 -4611686016279904256 2147483647 0\n"
         "falsetruefalsefalsefalsetrue 3 -3 0 0 0\n"
         "falsetruefalsefalsefalsetrue -2 -8 -15 -2 -1\n"
         "truefalsetruetruefalsetrue 10 4 21 1 2\n"
         "truefalsetruetruefalsetrue 4294967299 4294967293 12884901888 1 1431655765\n"
         "falsetruefalsefalsefalsetrue -2147483646 -2147483652 -6442450947 0 -715827883\n"
         "truefalsetruetruefalsetrue 2147483650 2147483644 6442450941 1 715827882\n"
         "DINT\n"
         "3 -1 2 1 0\n"
         "falsetruefalsefalsefalsetrue\n"
         "run 1803: Operator '/' on DINT and LINT: division by zero."},
        {"texts compared: typed STRINGs and WSTRINGs, and untyped, in every order, with constants",
         "var words = [\"\", \"a\", \"ab\", \"abc\", \"b\", \"abcdefghijklmnop\", \"abcdefghijklmnoq\", "
         "\"caf\xc3\xa9\","
         " \"cafe\", \"ab\"];\n"
         "var o = \"\";\n"
         "var n = 0;\n"
         "for (var i = 0; i < 10; i++) {\n"
         " var a : STRING = words[i];\n"
         " var wa : WSTRING = words[i];\n"
         " for (var j = 0; j < 10; j++) {\n"
         "  var b : STRING = words[j];\n"
         "  var wb : WSTRING = words[j];\n"
         "  var u = words[j];\n"
         "  if (a == b) n = n + 1;\n"
         "  if (a != b) n = n + 10;\n"
         "  if (a < b) n = n + 100;\n"
         "  if (a >= b) n = n + 1000;\n"
         "  if (a > b) n = n + 10000;\n"
         "  if (a <= b) n = n + 100000;\n"
         "  if (wa < wb) n = n + 1000000;\n"
         "  if (wa == wb) n = n + 10000000;\n"
         "  if (u == words[i]) n = n + 100000000;\n"
         "  if (words[i] != u) n = n + 1000000000;\n"
         " }\n"
         " if (a == \"ab\") o = $\"${o}=\";\n"
         " if (a < \"abd\") o = $\"${o}<\";\n"
         " if (a >= \"caf\") o = $\"${o}>\";\n"
         " if (wa != \"ab\") o = $\"${o}!\";\n"
         "}\n"
         "print n; print o;\n"
         "var t : STRING = \"x\"; var w : WSTRING = \"x\"; print t == w; print t == 1;\n",
         "89370101292\n<!<!=<<!!<!<!>!>!=<\ntrue\nfalse\n"},
        {"characters of texts held by a loop's variable, read one by one with a call after each",
         "fun kind(c) { if (c >= 97 && c <= 122) return 1; if (c == 32) return 2; return 3; }\n"
         "var texts = [\"a text long enough to be held in a buffer\", \"short one\", \"\","
         " \"caf\xc3\xa9 au lait, s'il vous pla\xc3\xaet\"];\n"
         "var sums = [0, 0, 0, 0];\n"
         "for (var t in texts) {\n"
         " var i = 0;\n"
         " var n = len(t);\n"
         " while (i < n) {\n"
         "  var c = t[i];\n"
         "  sums[kind(c)] = sums[kind(c)] + c;\n"
         "  i = i + 1;\n"
         " }\n"
         "}\n"
         "print $\"${sums[1]} ${sums[2]} ${sums[3]}\";\n",
         "6455 480 816\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6}, 12000, 3);
}

// Texts joined in loops, the same with the general step at every limit:
// parts of constants, integers, BOOLs and reals, of variables' short and
// long texts (also the variable the join is stored back into, and a
// WSTRING), of a long text a call left on the stack, joins of joins;
// results around the 15 bytes a short text holds; keys of DICTs and MAPs;
// what the joins leave in the slots above the stack, reused by the steps
// after them.
TEST(ScriptVmOperators, TextJoinsInLoopsMatchTheGeneralStep) {
    const char* scripts[] = {
        "var h = 0; var l = []; for (var i = 0; i < 40; i++) { var a = $\"k${i}\"; var b = $\"${a}-${i * 7}-${a}\";"
        " var c = $\"0123456789abc${i % 10}\"; var d = $\"0123456789abcd${i % 10}\"; var e = $\"${c}${d}\"; h = (h *"
        " 31 + len(a) + len(b) * 3 + len(c) * 5 + len(d) * 7 + len(e)) % 1000003; if (i % 13 == 0) push(l, e); }"
        " print h; print l[1]; print len(l);",
        "fun made(i) { return $\"a long text made by a call ${i}\"; } var s = \"\"; var t = \"short\"; var u = \"a"
        " text of more than fifteen bytes\"; var n = 0; for (var i = 0; i < 30; i++) { var x ="
        " $\"${made(i)}|${t}|${u}|${i}\"; var y = $\"${t}${t}${t}\"; var z = $\"${true}${i % 2 == 0}${1.5}\"; s ="
        " $\"${s}${i % 10}\"; t = $\"${t}\"; n = n + len(x) + len(y) + len(z); } print n; print s; print t;",
        "var w : WSTRING = \"\u00fcber\"; var k = 0; var r = \"\"; for (var i = 0; i < 25; i++) { var v ="
        " $\"${w}:${i}\"; var q = $\"${$\"${i}\"}${$\"<${v}>\"}\"; k = k + len(v) + len(q); if (i == 24) r = q; }"
        " print k; print r;",
        "var d = DICT{}; var m = MAP{}; for (var i = 0; i < 60; i++) { var key = $\"w${i % 7}\"; if (contains(d,"
        " key)) { d[key] = d[key] + 1; } else { d[key] = 1; } m[$\"${key}${key}\"] = i; } var o = \"\"; for (var k"
        " in m) { o = $\"${o}${k}=${m[k]},\"; } print o; print d[\"w3\"]; print len(d);",
    };
    const char* outputs[] = {
        "838592\n0123456789abc30123456789abcd3\n4\n",
        "2935\n012345678901234567890123456789\nshort\n",
        "470\n24<\u00fcber:24>\n",
        "w0w0=56,w1w1=57,w2w2=58,w3w3=59,w4w4=53,w5w5=54,w6w6=55,\n9\n7\n",
    };
    for (std::size_t s = 0; s < 4; ++s) {
        for (std::uint32_t limit = 1; limit < 260; ++limit)
            LaneMatchesTheGeneralStep(scripts[s], limit);
        EXPECT_EQ(LaneMatchesTheGeneralStep(scripts[s], 400000), outputs[s]) << scripts[s];
    }
}

// A text joined onto a variable with calls among its parts: the join reads
// the variable as it was at its text form, whatever the call does (a
// callee that changes it as a captured variable, through a reference held
// in a list, a closure that captured it, a __str__ method that changes it,
// a callee that reads it, or is given it, a callee with joins of its own,
// an error inside the callee, a reference to an earlier variable of the
// same slot), and a local no call can reach joined onto in place gives the
// same text, also in a function that a loop of another calls again and
// again. The same with the general step at every limit.
TEST(ScriptVmCalls, TextJoinsWithCallsAmongThePartsMatchTheGeneralStep) {
    struct Row {
        const char* script;
        const char* output;  // nullptr: the run ends in an error
    };
    const Row rows[] = {
        {"fun g(i) { return i * 7 % 13; } fun build(n) { var t = \"<\"; for (var i = 0; i < n; i++) { t = "
         "$\"${t}${g(i)},\"; } return t; } var s = build(500); print len(s); print s[100]; var u = build(3); print u;",
         "1115\n51\n<0,7,1,\n"},
        {"var t = \"a\"; fun g(i) { if (i % 97 == 0) { t = \"R\"; } return i % 10; } for (var i = 0; i < 500; i++) { t "
         "= $\"${t}${g(i)}\"; } print len(t); print t[0]; print t[250];",
         "501\n97\n57\n"},
        {"var t = \"a\"; fun g(i) { return len(t) % 10; } for (var i = 0; i < 500; i++) { t = $\"${t}${g(i)}\"; } "
         "print len(t); print t[450];",
         "501\n48\n"},
        {"var l = []; var t = \"a\"; push(l, ref(t)); fun g(i) { if (i % 89 == 0) { l[0] = \"Q\"; } return i % 10; } "
         "for (var i = 0; i < 500; i++) { t = $\"${t}${g(i)}\"; } print len(t); print t[0]; print t[250];",
         "501\n97\n57\n"},
        {"fun g(i) { if (i == 420) { return 1 / 0; } return i % 10; } var t = \"a\"; for (var i = 0; i < 500; i++) { "
         "if (i % 100 == 0) print len(t); t = $\"${t}${g(i)},\"; } print len(t); print t[700];",
         nullptr},
        {"fun f() { var t = \"c\"; fun k(i) { if (i % 101 == 0) { t = \"Z\"; } return i % 10; } for (var i = 0; i < "
         "500; i++) { t = $\"${t}${k(i)}\"; } return t; } var r = f(); print len(r); print r[0]; print r[250];",
         "501\n99\n57\n"},
        {"var t = \"s\"; fun g(i) { return i % 10; } class P { var n = 0; fun __str__() { this.n++; if (this.n % 77 == "
         "0) { t = \"S\"; } return \"p\"; } } var p = new P; for (var i = 0; i < 500; i++) { t = $\"${t}${g(i)}${p}\"; "
         "} print len(t); print t[0]; print t[250];",
         "1001\n115\n112\n"},
        {"fun inner(k) { var u = \"\"; for (var j = 0; j < k; j++) { u = $\"${u}${j % 7}\"; } return len(u); } fun "
         "outer() { var t = \"o\"; for (var i = 0; i < 400; i++) { t = $\"${t}${inner(i % 5)}${i % 3}\"; } return t; } "
         "var r = outer(); print len(r); print r[399];",
         "801\n52\n"},
        {"fun g(s, i) { return len(s) % 10 + i % 3; } fun h() { var t = \"p\"; for (var i = 0; i < 400; i++) { t = "
         "$\"${t}${g(t, i)}\"; } return t; } var r = h(); print len(r); print r[300];",
         "445\n49\n"},
        {"var l = []; { var a = \"x\"; push(l, ref(a)); } var t = \"m\"; fun g(i) { if (i % 61 == 0) { l[0] = \"W\"; } "
         "return i % 10; } for (var i = 0; i < 500; i++) { t = $\"${t}${g(i)}\"; } print len(t); print t[0]; print "
         "t[250];",
         "501\n109\n57\n"},
        {"var t = \"r\"; var e = 0; fun g(i) { return i % 10; } for (var i = 0; i < 500; i++) { var s = try g(i); t = "
         "$\"${t}${g(i)}${i % 4}\"; if (i % 200 == 0) { var x = try 1 / 0; e++; } } print len(t); print e; print "
         "t[401];",
         "1001\n3\n48\n"},
        {"class P { var n = 0; fun __str__() { this.n++; return $\"q${this.n % 10}\"; } } fun g(i) { return i % 10; } "
         "fun f() { var p = new P; var t = \"s\"; for (var i = 0; i < 500; i++) { t = $\"${t}${g(i)}${p}\"; } return "
         "t; } var r = f(); print len(r); print r[900];",
         "1501\n48\n"},
        {"fun stamp(i) { return $\"${10 + i % 50}:${i % 60}\"; } fun line(i, v) { return $\"[${stamp(i)}] item ${v}\"; "
         "} fun log(n) { var t : STRING = \"\"; for (var i = 0; i < n; i++) { t = $\"${t}${line(i, i * 3)};${stamp(i + "
         "1)}\\n\"; } return t; } var s = log(450); print len(s); print s[3000]; print len(log(2));",
         "10269\n50\n38\n"},
        {"fun inner(k) { var u = \"\"; for (var j = 0; j < k; j++) { u = $\"${u}${j % 7}\"; } return len(u); } fun "
         "outer(n) { var t = \"o\"; for (var i = 0; i < n; i++) { t = $\"${t}${inner(i % 5)}${i % 3}\"; } return t; }"
         " fun many() { var r = \"\"; for (var k = 0; k < 4; k++) { r = outer(60 + k * 20); } return r; } var r ="
         " many(); print len(r); print r[199];",
         "241\n52\n"},
    };
    for (const Row& row : rows) {
        for (std::uint32_t limit = 1; limit < 260; ++limit)
            LaneMatchesTheGeneralStep(row.script, limit);
        const std::string output = LaneMatchesTheGeneralStep(row.script, 4000000);
        if (row.output != nullptr) {
            EXPECT_EQ(output, row.output) << row.script;
        }
    }
}

// Joins in loops of every kind of target and part against the general
// step, at every instruction limit swept: onto a local, a captured
// variable, a module variable, a field (of `this` and of a local), an
// element of a list and of a DICT, a WSTRING, texts of a length limit
// ($short: STRING(3), $forty: STRING(40)); parts of every number type and
// BOOLs, reals, texts short and long, the variable twice or not first; a
// part that fails at a given turn; a target whose text is shared with a
// copy, a list element or a reference taken before the loop.
TEST(ScriptVm, JoinsOfEveryTargetAndPartMatchTheGeneralStep) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"parts of every number type onto a local",
         "fun f() { var a : SINT = -120; var b : INT = -3; var c : DINT = 7; var d : LINT = -9000000000; var e :"
         " USINT = 250; var g : UINT = 65530; var h : UDINT = 4000000000; var k : ULINT = 9223372036854775807;"
         " k = k + k; var s = \"\"; for (var i = 0; i < 12; i++) { s = "
         "$\"${s}${a}|${b}|${c}|${d}|${e}|${g}|${h}|${k};\";"
         " a = a + 1; b = b * 2; c = c - 1; d = d + 1; e = e + 1; g = g + 1; h = h + 1; k = k + 1; } return s; }"
         " var r = f(); print len(r); print r;",
         nullptr},
        {"BOOLs, reals and texts onto a local, the number last",
         "var s = \"\"; var x : LREAL = 0.125; var y : REAL = -2.5; var t = \"a text of more than fifteen\"; var u"
         " = \"ab\"; for (var i = 0; i < 30; i++) { s = $\"${s}${i % 3 == 0}${x}${t}${u}${y}${i}\"; x = x * 3.0;"
         " y = y / 2.0; } print len(s); print s[600]; var z = \"\"; for (var i = 0; i < 30; i++) { z ="
         " $\"${z}${i % 2 == 1}\"; } print z;",
         nullptr},
        {"a captured variable and a module variable",
         "var m = \"m\"; fun f() { var t = \"\"; fun g(i) { t = $\"${t}${i},\"; m = $\"${m}${i % 10}\"; } for (var i"
         " = 0; i < 40; i++) { g(i); } return t; } print f(); print m;",
         "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,"
         "39,\nm0123456789012345678901234567890123456789\n"},
        {"fields of this and of a local, elements of a list and of a DICT",
         "class C { var t = \"\"; fun add(i) { this.t = $\"${this.t}${i};\"; } } var o = new C; var l = [\"\", \"x\"];"
         " var d = DICT{}; d[\"k\"] = \"\"; for (var i = 0; i < 30; i++) { o.add(i); o.t = $\"${o.t}.\"; l[1] ="
         " $\"${l[1]}${i % 10}\"; d[\"k\"] = $\"${d[\"k\"]}${i % 7}\"; } print o.t; print l[1]; print d[\"k\"];",
         "0;.1;.2;.3;.4;.5;.6;.7;.8;.9;.10;.11;.12;.13;.14;.15;.16;.17;.18;.19;.20;.21;.22;.23;.24;.25;.26;.27;.28;.29;"
         ".\nx012345678901234567890123456789\n012345601234560123456012345601\n"},
        {"a WSTRING, the variable twice, the variable not first",
         "var w : WSTRING = \"\u00fc\"; var s = \"ab\"; var r = \"\"; for (var i = 0; i < 25; i++) { w ="
         " $\"${w}${i % 10}\"; if (i % 8 == 0) { s = $\"${s}${s}\"; } r = $\"${i % 10}${r}\"; } print w; print"
         " len(w); print s; print r;",
         "\u00fc0123456789012345678901234\n26\nabababababababababababababababab\n4321098765432109876543210\n"},
        {"texts of a length limit",
         "var a = $short; var f = $forty; a = \"\"; f = \"\"; var n = 0; for (var i = 0; i < 60; i++) { a ="
         " $\"${a}${i % 10}\"; f = $\"${f}${i % 10}\"; n = n + len(f); if (i % 25 == 24) { f = $\"${f}ab${i}\"; }"
         " } print a; print f; print n; fun g() { var h = $forty; h = \"\"; for (var i = 0; i < 50; i++) { h ="
         " $\"${h}${i},\"; } return h; } print g();",
         "012\n0123456789012345678901234ab2456789012345\n1670\n0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"},
        {"a part that fails at turn 37",
         "var s = \"\"; for (var i = 0; i < 60; i++) { s = $\"${s}${i % 10}${100 / (i - 37)}\"; if (i % 10 == 0)"
         " print len(s); }",
         "3\n33\n63\n97\nrun 1803: Operator '/' on LINT and LINT: division by zero."},
        {"the target shared with a copy, a list element and a reference",
         "var s = \"0123456789abcdef\"; var copy = s; var l = [s]; var r = ref(s); for (var i = 0; i < 30; i++) {"
         " s = $\"${s}${i % 10}\"; if (i == 10) { copy = s; push(l, s); } } print copy; print l[0]; print l[1];"
         " print r; print s;",
         "0123456789abcdef01234567890\n0123456789abcdef\n0123456789abcdef01234567890\n0123456789abcdef01234567890123456"
         "7890123456789\n0123456789abcdef012345678901234567890123456789\n"},
        {"joins made into other targets",
         "var d = DICT{}; var n = 0; for (var i = 0; i < 50; i++) { var w = $\"w${i % 7}\"; var v = $\"${w}=${i}\";"
         " var x : LREAL = i; var y = $\"${x / 4.0}\"; if (contains(d, w)) { d[w] = $\"${d[w]},${v}\"; } else {"
         " d[w] = v; } n = n + len(y); } print d[\"w3\"]; print n;",
         "w3=3,w3=10,w3=17,w3=24,w3=31,w3=38,w3=45\n159\n"},
    };
    // The output on the lane or the general step under an instruction
    // limit, and what is left on the stack with it.
    auto run = [](const char* script, bool general, std::uint32_t limit) {
        std::string left;
        const std::string output = OutputWithTextLimits(script, general, limit, &left);
        return output + "|" + left;
    };
    for (const Row& row : rows) {
        const std::string expected = run(row.script, true, 0);
        EXPECT_EQ(expected.find("compile "), std::string::npos) << row.what << "\n" << expected;
        EXPECT_EQ(run(row.script, false, 0), expected) << row.what;
        if (row.output != nullptr) {
            EXPECT_EQ(expected.substr(0, expected.rfind('|')), row.output) << row.what;
        }
        for (std::uint32_t limit = 1; limit < 1500; limit += 13)
            EXPECT_EQ(run(row.script, false, limit), run(row.script, true, limit)) << row.what << " limit " << limit;
    }
}

// Texts as DICT keys, looked up by contains(), read and stepped in loops:
// keys of every length from 0 to 20 found, and a text of the same length
// differing in any one byte never found; keys of other kinds beside them
// (an integer, a WSTRING of the same characters, a real) kept apart. The
// same with the general step at every limit.
TEST(ScriptVmContainers, TextKeysOfDictsMatchTheGeneralStep) {
    const char* script =
        "var d = DICT{}; fun key(n, p) { var t = \"\"; for (var i = 0; i < n; i++) { if (i == p) { t = $\"${t}x\"; }"
        " else { t = $\"${t}${i % 10}\"; } } return t; } for (var n = 0; n < 21; n++) { d[key(n, -1)] = n; } d[3] ="
        " \"three\"; d[TO_WSTRING(\"01\")] = \"wide\"; d[2.5] = \"real\"; var hits = 0; var wrong = 0; for (var n ="
        " 0; n < 21; n++) {   var k = key(n, -1);   if (contains(d, k) && d[k] == n) hits++;   for (var p = 0; p <"
        " n; p++) { var near = key(n, p); if (contains(d, near)) wrong++; var v = d[near]; if (v != null) wrong++; }"
        " } for (var r = 0; r < 300; r++) { var k = key(r % 21, -1); d[k] = d[k] + 1; } print hits; print wrong;"
        " print d[\"012\"]; print d[TO_WSTRING(\"01\")]; print contains(d, \"3\"); print d[3]; print d[\"01\"];"
        " print d[\"\"]; print len(d);";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        LaneMatchesTheGeneralStep(script, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 4000000), "21\n0\n18\nwide\nfalse\nthree\n17\n15\n24\n");
}

// A for-in loop over a DICT visits the keys in the order the keys of a copy
// of it are listed (the loop runs over a copy of the keys taken when it
// starts), for tables of every size around their growth, after removals,
// with keys of several kinds, reached through a list element and a field;
// over a MAP in key order.
TEST(ScriptVmContainers, ForInOverDictsVisitsTheKeysOfACopy) {
    auto order = [](const std::string& setUp, const std::string& value) {
        Vm vm;
        return vm.Output(setUp + " var a = \"\"; for (var k in " + value + ") { a = $\"${a} ${k}\"; }" +
                         " var c = " + value + "; var ks = keys(c); var b = \"\";" +
                         " for (var i = 0; i < len(ks); i++) { b = $\"${b} ${ks[i]}\"; } print a == b; print a;");
    };
    for (int size : {0, 1, 2, 7, 127, 128, 129, 200, 300}) {
        const std::string n = std::to_string(size);
        const std::string filled =
            "var d = DICT{}; for (var i = 0; i < " + n + "; i++) { d[$\"k${i * 7 % 301}\"] = i; }";
        const std::string text = order(filled, "d");
        EXPECT_EQ(text.substr(0, 5), "true\n") << size << ": " << text;
        const std::string removed =
            filled + " for (var i = 0; i < " + n + "; i += 3) { remove(d, $\"k${i * 7 % 301}\"); } d[\"z\"] = 0;";
        EXPECT_EQ(order(removed, "d").substr(0, 5), "true\n") << size;
        const std::string mixed = "var d = DICT{}; for (var i = 0; i < " + n +
                                  "; i++) { if (i % 3 == 0) d[i] = 1; else if (i % 3 == 1) d[$\"t${i}\"] = 2;"
                                  " else d[i * 0.5] = 3; } var l = [d]; class H { var f = null; } var h = new H;"
                                  " h.f = d;";
        EXPECT_EQ(order(mixed, "d").substr(0, 5), "true\n") << size;
        EXPECT_EQ(order(mixed, "l[0]").substr(0, 5), "true\n") << size;
        EXPECT_EQ(order(mixed, "h.f").substr(0, 5), "true\n") << size;
    }
    EXPECT_EQ(order("var d = DICT{\"b\": 1, \"a\": 2, \"c\": 3}; remove(d, \"a\");", "d").substr(0, 5), "true\n");
    Vm vm;
    EXPECT_EQ(vm.Output("var m = MAP{\"b\": 1, \"a\": 2, \"c\": 3}; var o = \"\"; for (var k in m) {"
                        " o = $\"${o}${k}\"; m[\"d\"] = 4; } print o; var d = DICT{\"x\": 1}; var n = 0;"
                        " for (var k in d) { d[\"y\"] = 2; d[\"z\"] = 3; n++; } print n; print len(d);"),
              "abc\n1\n3\n");
}

// A variable declared without a type and given a character of a text holds
// the character's code, a LINT, as the subscript itself reads.
TEST(ScriptVmOperators, VariablesGivenACharacterOfATextAreIntegers) {
    RunCases({
        {"STRING and WSTRING characters, a loop's variable and a parameter's text",
         "var s = \"h\u00e9llo\"; var c = s[1]; print typeof(c); print c + 1; var w : WSTRING = \"h\u00e9\";"
         " var d = w[1]; print typeof(d); print d * 2; for (var k = s[0]; k < 106; k++) { print k; }"
         " fun f(t) { var u = t[0]; return u - 100; } print f(\"h\"); var e = s[5 - 1]; print e == 108;",
         "LINT\n196\nLINT\n466\n104\n105\n4\ntrue\n"},
        {"a tokenizer's character compared with codes",
         "var t = \"ab 12\"; var n = 0; for (var i = 0; i < len(t); i++) { var ch = t[i];"
         " if (ch >= 48 && ch <= 57) n = n * 10 + (ch - 48); } print n;",
         "12\n"},
        {"a WSTRING joined of pieces",
         "var w : WSTRING = \"\"; for (var i = 0; i < 30; i++) { w = $\"${w}${i % 10}\u00e9\"; }"
         " print len(w); print w[0]; print w[1]; print w[59]; var s = $\"${w}\"; print len(s);"
         " var v : WSTRING = $\"ab${w}\"; print v[2]; print len(v);",
         "60\n48\n233\n233\n90\n48\n62\n"},
    });
}

// The text form of an integer, a BOOL or a text on the stack is taken where
// the value lies: the variable or element it came from keeps its value and
// type, and every other kind of value still takes its own text form.
TEST(ScriptVmOperators, TextFormsOfValuesOnTheStack) {
    RunCases({
        {"integer types at their edges",
         "var a : SINT = -128; var b : USINT = 255; var c : INT = -32768; var d : UINT = 65535;"
         " var e : DINT = -2147483648; var f : UDINT = 4294967295; var g : LINT = -9223372036854775807;"
         " var h : ULINT = 9223372036854775807; h = h * 2 + 1; var t : BOOL = false;"
         " print $\"${a}|${b}|${c}|${d}|${e}|${f}|${g}|${h}|${t}|${true}|${0}\";",
         "-128|255|-32768|65535|-2147483648|4294967295|-9223372036854775807|18446744073709551615|false|true|0\n"},
        {"variables keep their values and types",
         "var a : SINT = -7; var t : BOOL = true; var s = $\"${a}${t}${a}\"; print s; print typeof(a); print a;"
         " print typeof(t); print t; var w : STRING = \"ww\"; print $\"${w}${w}\"; print typeof(w); print w;",
         "-7true-7\nSINT\n-7\nBOOL\ntrue\nwwww\nSTRING\nww\n"},
        {"list elements", "var l = [7, true, \"x\"]; print $\"${l[0]}${l[1]}${l[2]}\"; print typeof(l[0]); print l[1];",
         "7truex\nLINT\ntrue\n"},
        {"instances, reals and negated numbers between integers",
         "class P { fun __str__() { return \"p\"; } } var p = new P; var r = 0.5;"
         " print $\"${p}${1}${p}${r}${-3}\";",
         "p1p0.5-3\n"},
        {"parameters in a function's loop",
         "fun k(n : UINT, m) { var s = \"\"; for (var i = 0; i < 3; i++) { s = $\"${s}${n}${m}${i}\"; }"
         " return $\"${s}${n}\"; } print k(9, false); print k(65535, 1 == 1);",
         "9false09false19false29\n65535true065535true165535true265535\n"},
        {"comparisons joined onto a text",
         "var q = \"\"; for (var i = 0; i < 20; i++) { q = $\"${q}${i % 3 == 0}\"; } print len(q); print q;",
         "93\ntruefalsefalsetruefalsefalsetruefalsefalsetruefalsefalsetruefalsefalsetruefalsefalsetruefalse\n"},
        {"joins onto a long text with its copy, an empty text and numbers as parts",
         "var s = \"0123456789abcdefg\"; var n = \"\"; for (var i = 0; i < 12; i++) { var t = s; var e = \"\";"
         " s = $\"${s}${e}${i}${t}-\"; if (len(s) > 300) s = \"a long enough text to be held in its own buffer\";"
         " n = $\"${n}${len(s)},\"; } print n; print s;",
         "36,74,150,47,96,194,47,96,194,47,97,197,\na long enough text to be held in its own buffer10a long enough text"
         " to be held in its own buffer-11a long enough text to be held in its own buffer10a long enough text to be"
         " held in its own buffer--\n"},
        {"a join in a function with the variable itself as a later part",
         "fun f(n) { var w = \"sixteen chars!!!\"; var e = \"\"; for (var i = 0; i < n; i++) {"
         " w = $\"${w}${i}${e}${w}\"; } return w; } print f(2); print len(f(6));",
         "sixteen chars!!!0sixteen chars!!!1sixteen chars!!!0sixteen chars!!!\n1087\n"},
    });
}

// Scalar arithmetic, comparisons, conversions, increments and copies give
// the same printed results, failures, instruction counts and locals left
// behind whether the interpreter takes its fast lane or its general step.
TEST(ScriptVm, FastLaneMatchesTheGeneralStep) {
    const char* scripts[] = {
        // wrap-around and the edges of integer division
        "var a : DINT = 2147483647; var b : DINT = 1; print a + b; print -a - b - b; print a * a;",
        "var a : LINT = 9223372036854775807; var one : LINT = 1; print a + one; var m : LINT = -1; print (a "
        "+ one) / m;"
        " print (a + one) % m; print 7 % 3; print -7 / 2;",
        "var a : SINT = 127; var b : SINT = 1; print a + b; var u : USINT = 0; var v : USINT = 1; print u - "
        "v;",
        "var a : INT = -32768; var b : INT = -1; print a / b; print a % b;",
        "var a : UDINT = 0; var b : UDINT = 1; print a - b; var c : ULINT = 0; var d : ULINT = 1; print c - "
        "d;",
        "var z : DINT = 0; var one : DINT = 1; print one / z;",
        "var z = 0.0; print 1.0 / z;",
        "var z : LINT = 0; print 5 % z;",
        // floating point and byte equality
        "var x = 0.1; var y = 0.2; print x + y; print x * y - y / x; print 7.5 % 2.0;",
        "var p = 0.0; var n = -0.0; print p == n; print p != n; print p < n; print p <= n; print p >= n;",
        "var r : REAL = 1.5; var s : REAL = 2.25; print r * s; print r < s; print r >= s;",
        "var big = 1e300; print big * big; var nan = big * big - big * big; print nan == nan; print nan < "
        "nan;"
        " print nan <= nan;",
        // mixed types and conversions
        "var i : DINT = 7; var d = 2.5; print i * d; print i / 2; var l : LINT = i; print l;",
        "var f = 3.99; var k : DINT = f; print k; var g = -3.99; var j : DINT = g; print j;",
        "var huge = 1e20; var k : DINT = huge; var q : LINT = huge; var u : ULINT = huge; print k; print q; "
        "print u;",
        "var neg = -5.5; var u : ULINT = neg; var w : UDINT = neg; print u; print w;",
        "var r : REAL = 16777217.0; var d : LREAL = r; print d; var i : LINT = 16777217; var rr : REAL = i;"
        " print rr;",
        "var b : LINT = 300; var s : SINT = b; var us : USINT = b; print s; print us;",
        "var u : UDINT = 4294967295; var l : LREAL = u; print l; var x : LINT = u; print x;",
        // increments and decrements
        "var i = 1; print i++; print i; print ++i; print i--; print --i; i++; ++i; i--; --i; print i;",
        "var s : SINT = 127; s++; print s; var u : USINT = 0; u--; print u; var f = 0.5; f++; ++f; print f;",
        "var x : REAL = 1.5; print x++; print x; print --x;",
        "for (var i = 0; i < 5; i++) { print i * i; }",
        // steps refused many times by the loop of plain steps and then
        // given what it takes (and the other way round): a post increment
        // whose value is used, a subscript of a text before one of a list;
        // literals, negations and compound assignments (DUP) in loops
        "var i = 0; var s = 0; while (i < 90) { s = s + i++; if (i > 70) { ++i; } } print s; print i;",
        "fun at(c) { return c[0]; } var t = \"ab\"; var s = 0; for (var k = 0; k < 66; k++) s = at(t);"
        " var l = [5, 6]; for (var k = 0; k < 3; k++) s = s + at(l); print s;",
        "var b = true; var n = 0; for (var k = 0; k < 40; k++) { b = !b; if (b) n++; var z = null;"
        " if (z == null) n += 2; if (false) n = 0; } print n; print b;",
        "var a = [1, 2, 3]; for (var k = 0; k < 40; k++) { a[k % 3] += k; } print a[0] + a[1] + a[2];"
        " class C { var v = 0; } var o = new C; for (var k = 0; k < 40; k++) o.v += k; print o.v;",
        "var t = 0; var n = 0; while (n < 100) { t = t + n % 7; n += 1; } print t;",
        // copies of bound values
        "var x = 1; var y = x; y++; print x; print y; fun f(p) { p += 1; return p; } print f(x); print x;",
        "var x : LREAL = 1.25; var y = x; y = y * 2.0; print x; print y; print typeof(y);",
        "var c = 5; print typeof(c); var e = c + 1; print typeof(e); c = e; print typeof(c);",
        // values a statement assigns and drops: a field's instance, a new
        // list, a built text, a value assigned twice in one statement
        "class N { var v = 0; var next = null; } var a = new N; a.next = new N; a.next.v = 3; var x = a;"
        " for (var k = 0; k < 3; k++) { x = x.next; if (x == null) break; print x.v; } var b = a.next; b.v = 8;"
        " print a.next.v; var l = [1, 2]; var m = l; for (var k = 0; k < 3; k++) { m = [k, k]; m[0] = 9; }"
        " print l[0]; print m[0] + m[1]; var s = \"t\"; for (var k = 0; k < 3; k++) s = $\"${s}${k}\"; print s;"
        " var y = null; var z = null; z = y = new N; z.v = 4; print y.v; z = y; z = null; print y.v;",
        // calls, returns and captured values
        "fun fib(n : DINT) -> DINT { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } print fib(12);",
        "fun make() { var n = 0; fun next() -> DINT { n = n + 1; return n; } return next; }"
        " var c = make(); c(); c(); print c();",
        "fun f(a, b) { var c = 3; return b; } var g = f; print g(1); print g(1, 2);",
        "fun make(k : DINT) { fun f(x : DINT) -> DINT { return x + k; } return f; } var p = make(1);"
        " var q = make(100); print p(1); print q(1); print p(2); fun r(n : DINT) -> DINT { return q(n) + p(n); }"
        " print r(5);",
        "fun l() { var x = [1, 2]; return x; } var y = l(); print y[1];",
        "fun bad(n : DINT) -> DINT { return 10 / n; } fun mid(n : DINT) -> DINT { return bad(n) + 1; }"
        " var r = try mid(0); print mid(4); print mid(0);",
        "fun deep(n : DINT) -> DINT { return deep(n + 1); } var r = try deep(0); print 1;",
        "fun outer() -> DINT { var k = 1; fun a(x : DINT) -> DINT { return x + k; }"
        " fun b(x : DINT) -> DINT { return x + 100 * k; } var g = a; fun h() -> DINT { g = b; return 1; }"
        " fun call() -> DINT { return g(h()); } var first = call(); return first * 1000 + call(); }"
        " print outer();",
        // booleans and conditions
        "var t = true; var f = false; print t == f; print t != f; if (t) print 1; if (f) print 2; print !t;",
        "var a = 3; var b = 4; print a < b && b < 5; print a > b || b >= 4; print a == 3 ? 10 : 20;",
        // runs of scalar instructions executed as one step: a failing
        // operator, a local that changes its kind, the instruction limit
        // reached inside a loop of such runs
        "var d : DINT = 5; var t = 0; for (var i = 0; i < 10; i++) { t = t + 100 / (d - i); print t; }",
        "var v = 1; for (var i = 0; i < 6; i++) { v = v * 2 + i; print v; if (i == 2) v = \"x\"; }",
        "var w = 1; for (var i = 0; i < 6; i++) { w = w * 3 - i; print w; if (i == 3) w = 0.5; }",
        "var s = 0.0; for (var i = 0; i < 100000; i++) { s = s + i * 0.5; } print s;",
        "var a = 2; var b = 3; var c = a * b + a < b * b; print c; var k : DINT = 3; k = k * k - 1; print k;"
        " print typeof(k); var r : REAL = 2.0; r = r * r + 0.5; print r; print typeof(r);",
        "var n : UINT = 3; var m = 0; while (n * 2 > m) { m = m + 1; } print m; var q = 7; q = (q % 4) * (q / 2);"
        " print q; var e = 1; var f = 1; print e - f == 0;",
        // whole loops held in registers: a zero divisor in the middle of a
        // turn, a condition that leaves the loop halfway, a function's
        // parameters, typed locals, a condition left on the stack, nested
        // loops, wrap-around of small integers, the instruction limit
        "var d : DINT = 5; var t = 0; for (var i = 0; i < 10; i++) { t = t + 100 / (d - i); } print t;",
        "var z = 0.0; var s = 1.0; for (var i = 0; i < 10; i++) { s = s + 1.0 / (z + i - 3); } print s;",
        "var t = 0; var n = 0; while (n < 50) { if (n % 7 == 3) t = t + n; n += 1; } print t; print n;",
        "fun f(a : LINT, b : LINT) -> LINT { for (var i = 0; i < 5; i++) { a = a + 1; b = b * 2; } return a + b; }"
        " var x = 1; print f(x, x); print x; var y = 3; print f(x, y); print y;",
        "var k : DINT = 0; var r : REAL = 0.5; for (var i : DINT = 0; i < 40; i++) { k = k + i; r = r * 1.5; }"
        " print k; print r;",
        "var n = 0; var m = 0; while (n < 10 && m < 5) { n = n + 1; m = m + 2; } print n; print m;",
        "var t = 0; for (var i = 0; i < 20; i++) { for (var j = 0; j < i; j++) { t = t + j; } } print t;",
        "var s : SINT = 0; var u : USINT = 250; for (var i = 0; i < 300; i++) { s++; u--; } print s; print u;",
        "var n = 10; var t = 0; while (n > -3) { t = t * 2 + n; n--; } print t; print n;",
        "var s = 0.0; var i = 0; while (true) { s = s + i * 0.5; i++; }",
        // limits
        "var n = 0; while (true) { n = n + 1; print n; }",
        // function bodies run from their plans: recursion, a callee that
        // changes a captured variable (a counter, the function called
        // next), arguments of another type than at the first call, the
        // frame limit reached, the instruction limit reached in a callee's
        // loop, failures raised several calls deep (the traceback names
        // each caller's line), values a plan does not return
        "fun fib(n : DINT) -> DINT { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } print fib(15);"
        " fun fl(n : LINT) -> LINT { if (n <= 1) return n; return fl(n - 2) + fl(n - 1); } print fl(14);"
        " fun fr(n : LREAL) -> LREAL { if (n < 2.0) return n; return fr(n - 1.0) * 0.5 + fr(n - 2.0); }"
        " print fr(12.5);",
        "var od = null; fun even(n : DINT) -> DINT { if (n == 0) return 1; return od(n - 1); }"
        " fun odd(n : DINT) -> DINT { if (n == 0) return 0; return even(n - 1); } od = odd; print even(10);"
        // (the two closures hold each other through od: set it free)
        " print odd(7); od = null;",
        "var k = 0; fun bump(n : DINT) -> DINT { k = k + n; return k; }"
        " fun f(n : DINT) -> DINT { if (n < 1) return 0; return bump(n) + f(n - 1); } print f(6); print k;",
        "var g = null; fun a(n : DINT) -> DINT { if (n < 1) return 0; return g(n - 1) + 1; }"
        " fun b(n : DINT) -> DINT { if (n < 1) return 0; g = a; return g(n - 1) + 100; } g = b; print g(5);"
        " print g(5); g = b; print b(3);",
        "fun s(x) { if (x < 2) return x; return s(x - 1) + x; } print s(6); print s(4.5); print s(6);"
        " var r = try s(\"t\"); print s(3); var t : DINT = 5; print s(t); print s(2.5);",
        "fun m(a : DINT, b : DINT) -> DINT { if (a < 1) return b; return m(a - 1, b * 2 + a); }"
        " print m(8, 1); print m(0, 7);",
        "fun deep(n : DINT) -> DINT { if (n < 0) return 0; return deep(n + 1); } print 1; print deep(0);",
        "fun r(n : DINT) -> DINT { if (n < 2) return n; return r(n - 1) + r(n - 2); } print r(14); print r(15);"
        " print r(16); fun u(n : DINT) -> DINT { if (n < 1) return 0; return u(n - 1) + 1; } print u(14);"
        " print u(15);",
        "fun spin(n : DINT) -> DINT { var t = 0; while (true) { t = t + n; } return t; }"
        " fun f(n : DINT) -> DINT { if (n < 1) return spin(n); return f(n - 1) + 1; } print f(5);",
        "fun bad(n : DINT) -> DINT {\n if (n < 1)\n return 10 / n;\n return bad(n - 1) + 1;\n}\n"
        "var r = try bad(3);\nprint 5;\nfun ok(n : DINT) -> DINT { if (n < 1) return 1; return ok(n - 1) * 2; }\n"
        "print ok(4);\nprint bad(1);",
        "fun sq(n : DINT) -> DINT {\n if (n < 1) return 7;\n return sq(n - 1) * sq(n - 1);\n}\n"
        "print sq(2);\nvar big : DINT = 70000; fun mul(n : DINT) -> DINT { return n * n; } print mul(big);",
        "fun q(n : DINT) -> DINT { if (n < 1) return n; return q(n - 1) / q(n - 1); } print q(0);"
        " var r = try q(3); print 2; fun c(n : DINT) -> DINT { if (n < 1) return 3; return c(n - 1) * 2 - 1; }"
        " print c(5); print q(2);",
        "fun l(n : DINT) { if (n < 1) return [n, 1]; return l(n - 1); } var y = l(3); print y[1];"
        " fun t(n : DINT) { if (n < 1) return \"end\"; return t(n - 1); } print t(4);",
        // a function read from a captured variable that the next argument
        // changes: the call takes the function read first
        "fun outer() { var k = 1; fun a(x : DINT) -> DINT { return x + k; } fun b(x : DINT) -> DINT {"
        " return x + 100 * k; } var g = a; fun h() -> DINT { g = b; return 1; } fun call() { return g(h()); }"
        " var first = call(); g = a; return first * 1000 + call(); } print outer();",
        // small integers of run-time type promoted to DINT, in loops and
        // in bodies called with them
        "var s : SINT = 100; var l = [s, s]; var t = l[0]; var w = l[1]; for (var i = 0; i < 3; i++) {"
        " print t + w; t = l[0]; } fun add(a, b) { return a + b; } print add(t, w); print add(t, w) * 2;",
        // a planned body returning a list another function made
        "fun mk(n : DINT) { return [n, n + 1]; } fun w(n : DINT) { return mk(n); } var y = w(2); var z = w(5);"
        " var q = w(9); print y[0]; print z[0]; print q[1]; y = w(7); print y[1]; print z[1];",
        // typed functions called through a variable, where a parameter
        // keeps the argument's own type: a planned step reading it, a
        // planned conversion of a value computed from it
        "fun fib(n : DINT) -> DINT { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } print fib(10);"
        " var g = fib; var r = try g(\"abc\"); print 1; var q = try g(null); print 2; var t : LINT = 4294967303;"
        " print g(t); print g(true);",
        "fun outer() { fun one(x : DINT) -> DINT { return x; } fun b(x : DINT) -> LINT { return one(x) + x; }"
        " print b(2); var g = b; print g(4.3); print g(true); print g(\"abc\"); return 0; } print outer();",
        // subscripts: list elements read, written and stepped through a
        // variable, nested lists, positions of every integer type, out of
        // range, negative or not integer, values of another kind, arrays
        // of several element types (with conversion on store), constants
        "var a = [1, 2.5, \"t\", [4, 5]]; var i : SINT = 1; print a[i]; a[0] = a[0] + 10; print a[0];"
        " a[1] = 7; print typeof(a[1]); a[3][1] = 9; print a[3][1]; a[0]++; print a[0]; a[2] = [1]; print a[2][0];"
        " var u : ULINT = 3; print a[u][0]; var r = try a[4]; print 1; var n = try a[-1]; print 2;"
        " var f = try a[1.5]; print 3; var b = a; b[0] = 99; print a[0]; print b[0];",
        "var l = [0, 0, 0]; for (var i = 0; i < 30; i++) { l[i % 3] = l[i % 3] + i; } print l[0] + l[1] * l[2];"
        " var s = 0.0; var v = [0.5, 0.25, 0.125]; for (var j : DINT = 0; j < 3; j++) { s = s + v[j]; } print s;",
        "var x : ARRAY [0..4] OF LREAL; x[1] = 2.5; x[2] = 3; print x[1] + x[2]; print typeof(x[2]);"
        " var g : BOOL[4]; g[2] = true; print g[2]; print g[1]; var k : DINT[3]; k[0] = 7; k[1] = k[0] * 2;"
        " print k[1]; var e = try k[3]; print 4; var t : LINT = 2; k[t] = 5; print k[2];",
        "var w = \"abc\"; print w[1]; var d = DICT{\"k\": 0.5}; print d[\"k\"] * 2;"
        " const c = [1, 2]; var z = try c[0]; print c[1];",
        // push as a statement: scalars of variables (changed after), lists
        // made by a call or held by a variable (copied), instances, the
        // call's value used, a value that is no list
        "var a = []; var x = 1; push(a, x); x = 2; push(a, x); var r : REAL = 0.5; push(a, r); print a[0] + a[1];"
        " print typeof(a[2]); fun mk(n) { return [n, n]; } push(a, mk(7)); var l = [5]; push(a, l); l[0] = 6;"
        " print a[4][0]; print a[3][1]; class P { var v = 1; } var p = new P; push(a, p); p.v = 3; print a[5].v;"
        " var k = push(a, 2); print typeof(k); print len(a); var e = try push(x, 1); print 9; push(a, null);"
        " print len(a); for (var i = 0; i < 5; i++) push(a, i * 0.5); print a[11];",
        // == and != where an operand is no plain scalar: null, instances,
        // lists, texts, against each other and against scalars
        "class N { var next = null; } var a = new N; var b = new N; var c = a; var z = null; print a == b;"
        " print a == c; print a != null; print z == null; print null != z; print a.next == null; print 1 == z;"
        " print z != 2.5; print [1, 2] == [1, 2]; print [1] != [1.0]; var s = \"x\"; print s == \"x\";"
        " var t = true; var l = [null, a]; print l[0] == null; print l[1] == a; print l[1] != c; print t == z;"
        " var n = 0; var x = a; while (x != null) { n++; x = x.next; } print n;",
        // operators and conversions on values of run-time type: mixed
        // and small types promoted, a zero divisor, BOOL, texts; locals
        // given lists, instances and texts (one with a length limit)
        "var a = [2.5, 3, -4, 7]; var i : DINT = 3; print a[0] * i; print a[1] + a[0]; print a[2] / a[1];"
        " print a[3] % a[1]; print a[1] < a[0]; print a[0] == 2.5; print a[1] != 3.0; var s : SINT = 5;"
        " var u : USINT = 250; var l = [s, u]; print l[0] + l[1]; print typeof(l[0] + l[1]); var r : REAL = 0.5;"
        " l = [r, 2]; print l[0] * l[1]; print typeof(l[0] * l[1]); var q : ULINT = 7; l = [q, -1];"
        " print l[0] + l[1]; var z = [0, 5]; var e = try z[1] / z[0]; print 1; var b = [true, 1];"
        " var f = try b[0] + b[1]; print 2; var d : LREAL = a[1]; print d; var k : DINT = a[0]; print k;"
        " var w : SINT = a[3]; print w; fun g() { return 1.5; } print g() * 2; var t = [\"x\", 1];"
        " var h = try t[0] + t[1]; print 3;",
        "var x = [1]; var y = x; y = [2, 3]; print len(x); print len(y); class C { var v = 0; } var c = new C;"
        " var o = c; o.v = 4; print c.v; var s : STRING[3] = \"abcdef\"; print s; var m = \"hello\"; s = m;"
        " print s; var n = null; n = c; print n.v; for (var i = 0; i < 3; i++) { y = [i]; } print y[0];",
        "fun get(l, i) { return l[i]; } var m = [3, 4]; print get(m, 1); fun put(l, i, v) { l[i] = v; return l; }"
        " var q = put(m, 0, 8); print q[0]; print m[0];",
        // lists of one scalar kind and what makes them hold whole values:
        // an element of another kind stored or pushed, an element stepped
        // or given to ref(), a read waiting on the stack while a call
        // grows or changes the list; both ends, for-in, copies, contains
        "var a = []; for (var i = 0; i < 50; i++) push(a, i * 0.5); var s = 0.0; for (var i = 0; i < 50; i++) {"
        " s = s + a[i] * a[49 - i]; } print s; a[3] = a[4] + 1; print a[3]; a[5] = 2; print typeof(a[5]);"
        " print a[5] + a[6]; push(a, \"t\"); print a[50]; print len(a); if (a[1]) print 7; print a[1] > a[0];",
        "var a = [1.5, 2.5, 3.5]; a[1]++; print a[1]; var r = ref(a[0]); for (var i = 0; i < 200; i++) push(a, 0.25);"
        " r = 9.5; print a[0]; print a[202]; var b = [4, 5]; var p = ref(b[1]); push(b, \"x\"); p = 6; print b[1];",
        "var a = [3, 1, 2]; fun grow() { for (var i = 0; i < 300; i++) push(a, i); return 1; } print a[0] + grow();"
        " print a[2] * a[300]; fun set() { a[0] = 40; return 1; } print a[0] + set(); var c = [1.5];"
        " fun more() { push(c, \"s\"); return 2.0; } print c[0] * more(); print len(c);",
        "var b = [true, false]; push_front(b, true); print b[0]; print b[2]; pop_front(b); print b[0]; print pop(b);"
        " print len(b); var q = []; for (var i = 0; i < 100; i++) { push(q, i); pop_front(q); push(q, i * 2); }"
        " print len(q); print q[0]; print contains(q, 198); print contains(q, 7); push_front(q, 0.5); print q[0];",
        "var a = [0.5, 0.25]; var c = a; c[0] = 8.0; print a[0]; print c[0]; var t = 0.0; for (var v in a) {"
        " t = t + v; } print t; var e = a[1]; e = 3.0; print a[1]; var x : LREAL = 2.0; push(a, x);"
        " print typeof(a[2]); print a[2] == 2.0; print a[0] + a[2];",
        "var w = [1, 2, 3]; var n = try w[3]; print 1; var k : USINT = 2; print w[k]; w[k] = w[0] - w[1];"
        " print w[2]; clear(w); push(w, \"s\"); print w[0]; clear(w); push(w, 4); print w[0] + 1;"
        " var d = DICT{\"k\": 1}; d[\"k\"] = d[\"k\"] + w[0]; print d[\"k\"]; fun f(v) { return v * 2; }"
        " print f(w[0]); var h = w[0]; h++; print w[0]; print $\"${w[0]}|${w[0] + 1}\";",
        // values of run-time type converted to their own type and to BOOL,
        // stepped in the row of their type
        "fun r(x) -> LREAL { return x; } fun b(x) -> BOOL { return x; } fun d(x) -> DINT { return x; }"
        " var s : SINT = -3; print r(2.5); print r(s); print d(s); print d(7); print typeof(d(7)); print b(true);"
        " print b(false); print b(0); print b(-0.0); print b(0.25); print b(s); var t : REAL = 1.5;"
        " print typeof(r(t)); var l = [true, 2, 0.5]; var k : BOOL = l[0]; print k; var e = try b(\"x\"); print 1;"
        " var big = 1e300; var n = big * big - big * big; print b(n);",
        "fun down(n) { var c = 0; while (n > 0) { n--; c++; } return c; } print down(5); print down(2.5);"
        " var u : USINT = 2; print down(u); var a = [3, 1.5]; var x = a[0]; x++; ++x; print x; var y = a[1];"
        " print y--; print --y; var t = [true]; var z = t[0]; var w = try z++; print 2;",
        // bitwise operators and shifts of every integer width (counts past
        // the width, negative values), BOOL negation, for-in loops
        "var a : DINT = -8; var b : DINT = 3; print a | b; print a ^ b; print a & b; print a << b; print a >> b;"
        " var c : DINT = 33; print b << c; print a >> c; var l : LINT = -1; var s : LINT = 63; print l >> s;"
        " print l << s; var u : UDINT = 4294967295; var v : UDINT = 4; print u >> v; print u & v;"
        " var q : ULINT = 1; var r : ULINT = 64; print q << r; var k : SINT = -1; var m : SINT = 2; print k >> m;"
        " var t = true; var n = false;"
        " print !t; print !n; print !(a < b); var w = [true, false]; print !w[0]; var i = 0; print !i;",
        "var s = 0; for (var e in [1, 2, 3]) { s = s + e; } print s; var t = 0.0;"
        " for (var e in [0.5, [1], \"x\", null]) { if (typeof(e) == \"LREAL\") t = t + e; print typeof(e); } print t;"
        " for (var c in \"ab\") print c; var d = DICT{\"k\": 1}; for (var k in d) print k; for (var z in []) print z;"
        " var n = 0; for (var o in [1, 2]) { for (var p in [3, 4]) n = n * 10 + o * p; } print n;",
        // a run of scalar steps that goes on into an expression it cannot
        // finish (a local declared by the run itself, a failing divisor),
        // BOOL locals tested at once
        "var a = 0.5; var b = 0.25; var go = true; var n = 0; while (go && n < 9) { var c : LREAL = a - b + 1.0;"
        " b = 2.0 * c * b + a; if (b > 1.3) go = false; n = n + 1; } print b; print n; print go;"
        " var z : DINT = 0; var k : DINT = 7; var r = try (k + 1) * (k / z); print 1; var f = false;"
        " if (f) print 2; else print 3; while (f) { print 4; }",
        // every comparison of DINT, LINT and LREAL locals (NaN, signs, the
        // edges of DINT), DINT arithmetic wrapping around
        "var a : DINT = -5; var b : DINT = 3; print a < b; print a > b; print a <= b; print a >= b; print a == b;"
        " print a != b; print a <= a; print a >= a; var m : DINT = -2147483648; print m - b; print m * b;"
        " print a * b - m; var x : LINT = -1; var y : LINT = 1; print x > y; print x >= x; print x <= y;"
        " print x == y; print x != y; var big = 1e300; var nan = big * big - big * big; var one = 1.0;"
        " print nan > nan; print nan >= nan; print nan <= one; print one >= one; print one > nan; var t = 0;"
        " for (var i : DINT = 0; i <= 9; i++) { if (i >= 3 && i != 5 && i * 2 > 7) t = t + i - 1; } print t;",
        // what an instruction's successors decide, in the shapes where they
        // do not apply: BOOL locals tested by && and || (a way that keeps
        // the value), assignments and steps used as values, a constant
        // consumed by an operator of its own, the last instructions of the
        // code
        "var f = false; var t = true; var r = f && t; print r; r = t && f; print r; r = f || t; print r;"
        " r = t || f; print r; print f && t || t; var a = 1; var b = 2; var c = 3; a = b = c + 1; print a;"
        " print b; print (a = 7) + 1; print a++ + ++b; print a; print b; var x = 2.5; print -x * 2.0 - 1;"
        " var l = [1]; print push(l, 2); print l[1]; print len(l) == 2 ? 5 : 6; print !f && !t; t;",
        // instances and null stored into list elements (of whole values,
        // of packed scalars, of a list read from a constant)
        "class D { var n = 0; } var a = new D; var l = [null, 1, null]; l[0] = a; l[2] = a; print l[0] == l[2];"
        " l[0].n = 5; print a.n; print l[2].n; l[1] = null; print l[1]; l[2] = null; print l[2]; print l[0] == a;"
        " var p = [1, 2]; p[0] = a; print p[0] == a; print p[1]; var c = [a]; c[0] = new D; print c[0] == a;"
        " print c[0].n; var e = try (l[3] = a); print 1; var q = l[0] = null; print q; print l[0];"
        " var w = []; push(w, null); push(w, a); push(w, 2); var z = null; push(w, z); push(w, new D);"
        " print len(w); print w[0]; print w[1] == a; print w[2]; print w[3]; print w[4] == a; w[1].n = 9;"
        " print a.n; var s = [1.5]; push(s, null); print len(s); print s[1]; print s[0];",
        // subscripts the lane runs with the general step's own code: texts
        // read and written (out of range, a text stored), DICT entries
        // read, added and changed, a missing key, a text key of a list,
        // a scalar subscripted
        "var s = \"abc\"; print s[0]; print s[2] + 1; s[1] = 66; print s; var i : SINT = 2; print s[i];"
        " var r = try s[3]; print 1; var n = try s[-1]; print 2; var q = try (s[0] = \"x\"); print 3;"
        " var d = DICT{\"a\": 1, \"b\": 2.5}; print d[\"a\"] + d[\"b\"]; d[\"c\"] = s; print d[\"c\"];"
        " d[\"a\"] = d[\"a\"] * 3; print d[\"a\"]; var m = try d[\"zz\"]; print typeof(m); var k = [1, 2];"
        " var e = try k[\"x\"]; print 4; var v = 5; var f = try v[0]; print 5;"
        " for (var j = 0; j < 3; j++) { s[j] = s[j] + 1; } print s; print s[0] * 0.5;",
        // calls of native functions by name and the negations: every
        // operand kind, failures reported by the function
        "var x = 2.25; print sqrt(x); var i : DINT = 16; print sqrt(i); print -x; print -i; var s : SINT = -128;"
        " print -s; var u : USINT = 200; print -u; print abs(-3); var t = \"ab\"; print len(t);"
        " var e = try sqrt(t); print 1; var n = null; var f = try -n; print 2; print !i; var z = 0.0; print !z;"
        " var l = [4.0, 9.0]; print sqrt(l[1]); var g = try -t; print 3; var w = 0.0; for (var k = 0; k < 50; k++) {"
        " w = w + sqrt(k) - abs(-k); } print w; print pow(2, 10); print floor(-x) + ceil(x); print !l[0];",
        // len() of every kind it counts, read through variables, fields and
        // elements, and of values it refuses
        "var l = [1, 2, 3]; print len(l); var w = [\"a\", [1]]; print len(w); print len(w[1]); var t = \"abcd\";"
        " print len(t) * 2; var d = DICT{\"a\": 1}; print len(d); var a : DINT[5]; print len(a); print typeof(len(l));"
        " class C { var v = null; } var c = new C; c.v = [1, 2]; print len(c.v); var e = try len(5); print 1;"
        " var n = try len(null); print 2; var s = 0; for (var i = 0; i < len(l); i++) { s = s + len(l) - i; }"
        " print s; push(l, 4); print len(l); var k = len(t); k++; print k; print len(\"\");",
        // text forms and joined texts of every kind of value, literals of
        // every collection, closures capturing locals and captured
        // variables, iterators over what can be iterated
        "var l = [1, 2.5, \"a\", true]; var d = DICT{\"k\": [1], \"j\": 2}; var m = MAP{1: 2.5};"
        " struct P { x : DINT; y : LREAL; } var p : P = P{7, 0.5}; var a = DINT[3]{4, 5, 6};"
        " print $\"${len(l)} ${d[\"j\"]} ${m[1]} ${p.x}/${p.y} ${a[1]} ${len(a)}\"; class C { var v = 3;"
        " fun __str__() { return $\"C(${this.v})\"; } } class E { var w = 1; } var c = new C; var e = new E;"
        " print $\"${c} ${e.w} ${null} ${true} ${1.5} ${c.v} ${typeof(e)}\"; var s = \"\";"
        " for (var i = 0; i < 4; i++) { s = $\"${s}${i}:${l[i]},\"; c.v = i; s = $\"${s}${c}\"; } print s;"
        " for (var x in l) { print $\"<${x}>\"; } for (var k in d) print k; for (var ch in \"xy\") print ch;"
        " fun mk(q) { var b = q * 2; fun f(x) { return x + q + b; } return f; } var g = mk(3); print g(1);"
        " fun outer() { var q = 1; fun mid() { fun inner() { q = q + 1; return q; } return inner; }"
        " var h = mid(); h(); return h(); } print outer(); var t = 0; for (var i = 0; i < 3; i++) {"
        " var w = [i, i * 2]; var z = DICT{\"n\": i}; t = t + w[1] + z[\"n\"] + len([w, w]); } print t;",
        // texts joined onto the variable that holds them (locals, module
        // variables from a function, persistent variables), with parts of
        // every kind; the variable itself among the parts, the joined text
        // used as a value, a __str__ that changes the variable meanwhile,
        // a failing part caught by try; what else held the text keeps it
        "var s = \"0123456789abcdef\"; var i = 7; var l = [1.5, \"q\"]; class P { var f = 2; } var p = new P;"
        " for (var k = 0; k < 12; k++) { s = $\"${s}${k % 10}${-i}${l[k % 2]}${p.f}${k == 3}${null}|\"; } print s;"
        " print len(s); var keep = s; var list = [s]; var d = DICT{\"k\": s}; p.f = s; fun cap() { return len(s); }"
        " s = $\"${s}+\"; print keep == s; print len(keep); print len(list[0]); print len(d[\"k\"]);"
        " print len(p.f); print cap(); s = $\"${s}${s}\"; print len(s); print (s = $\"${s}!\"); print len(s);"
        " class C { fun __str__() { s = \"changed\"; return \"c\"; } } var c = new C; s = $\"${s}${c}\";"
        " print len(s); var z = 0; var r = try (s = $\"${s}${1 / z}\"); print len(s); s = $\"${s}${$\"${s}\"}\";"
        " print len(s); keep = $\"${s}-\"; print len(s); print len(keep); var $t = \"persistent text of some length\"; "
        "for (var k = 0; k < 5; k++) $t = $\"${$t}${k}\";"
        " print $t; fun g() { s = $\"${s}g\"; keep = $\"${keep}${s}\"; } g(); g(); print len(s); print len(keep);"
        " fun local(n) { var w = \"a local text of some length\"; var v = w; for (var k = 0; k < n; k++)"
        " { w = $\"${w}${k}\"; } return $\"${v}/${w}\"; } print local(12);",
        "var n = 5; var r = $\"${n}${-n}\"; print r; for (var x in n) { print x; }",
        // == and != of null, instances and other kinds, through variables,
        // elements and fields
        "class A { var v = 1; var o = null; fun m() { return 1; } } fun eq(a, b) { print a == b; print a != b; }"
        " var x = new A; var y = new A; eq(x, x); eq(x, y); eq(x, null); eq(null, x); eq(null, null);"
        " eq(x.m, x.m); eq([1], [1]); eq(x, 1); eq(null, 0); eq(null, \"\"); eq(null, []); var l = [x, null];"
        " eq(l[0], x); eq(l[1], null); x.o = y; eq(x.o, y); eq(y.o, null); var n = null; var k = 0;"
        " while (n == null) { k++; if (k > 2) n = x; } print n == x; print k;",
    };
    const auto compare = &LaneMatchesTheGeneralStep;
    for (const char* script : scripts)
        compare(script, 2000);
    // The instruction limit reached at every instruction of loops held in
    // registers.
    for (const char* script : {"var s = 0.0; for (var i = 0; i < 8; i++) { s = s + i * 0.5; } print s;",
                               "var t = 0; var n = 0; while (n < 8) { if (n % 3 == 1) t = t + n; n += 1; } print t;",
                               "var k = 1; fun s(n : DINT) -> DINT { var t = 0; for (var i = 0; i < n; i++) {"
                               " t = t + i * k; } return t; } fun f(n : DINT) -> DINT { if (n < 1) return 0;"
                               " return s(n) + f(n - 1); } print f(5);",
                               "fun fib(n : DINT) -> DINT { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }"
                               " var t = 0; for (var i = 0; i < 4; i++) { t = t + fib(i + 1); } print t;",
                               "var a = 0.5; var b = 0.25; var go = true; var n = 0; while (go && n < 5) {"
                               " var c : LREAL = a - b + 1.0; b = 2.0 * c * b + a; if (b > 1.3) go = false;"
                               " n = n + 1; } print b; print n;",
                               "var s = \"abcd\"; var t = 0.0; for (var i = 0; i < 6; i++) { t = t + s[i % 4] +"
                               " sqrt(i) - -i; s[i % 4] = i; } print t; print s;",
                               "class C { var v = 0; fun __str__() { return $\"c${this.v}\"; } } var c = new C;"
                               " var s = \"\"; var n = 0; for (var i = 0; i < 3; i++) { c.v = i; s = $\"${s}${c},\";"
                               " fun f(x) { return x + i; } for (var e in [i, f(i)]) n = n + e; } print s; print n;",
                               "var s = \"0123456789abcdef\"; var t = s; for (var i = 0; i < 12; i++) {"
                               " s = $\"${s}${i % 10}${-i}\"; } print s; print t;",
                               "var b = true; var n = 0; var a = [1, 2]; for (var k = 0; k < 6; k++) { b = !b;"
                               " if (b) n++; var z = null; if (z == null) n += 2; a[k % 2] += k; --n; }"
                               " print n; print b; print a[0] + a[1];"}) {
        for (std::uint32_t limit = 1; limit < 240; ++limit)
            compare(script, limit);
    }
}

// An operator whose operands' types are known only when it runs (list and
// DICT elements, OBJECT variables, fields, results of untyped functions)
// gives what it gives for operands of those types known when compiled, and
// where it takes no such operands its failure names the operator and both
// types; in the fast lane and in the general step alike.
TEST(ScriptVmOperators, OperatorsOnValuesOfRunTimeTypeAgreeWithKnownTypes) {
    const std::string stringsNotAdded =
        "run 1793: Operator '+' on STRING and STRING: not defined for these operand types.";
    struct Row {
        const char* what;
        const char* script;
        std::string output;
    };
    const Row rows[] = {
        // a number compared with a text is compared as its text
        {"known types", "var n = 1; var t = \"1\"; print n == t; print t != n; print n < \"2\";",
         "true\nfalse\ntrue\n"},
        {"list elements",
         "var l = [1, \"1\", 2.5, \"2.5\"]; print l[0] == l[1]; print l[1] != l[0]; print l[2] == l[3];",
         "true\nfalse\ntrue\n"},
        {"DICT value and a text", "var d = DICT{\"k\": 7}; print d[\"k\"] == \"7\"; print \"7\" == d[\"k\"];",
         "true\ntrue\n"},
        {"untyped result", "fun f(v) { return v; } print f(3) == \"3\"; print f(true) == \"true\";", "true\ntrue\n"},
        {"field", "class H { var f = null; } var h = new H; h.f = 12; print h.f == \"12\"; print h.f != \"12\";",
         "true\nfalse\n"},
        {"OBJECT variable", "var o : OBJECT = 5; print o == \"5\"; o = \"5\"; print o == 5;", "true\ntrue\n"},
        {"null and a text stay unequal", "var l = [null]; print l[0] == \"\"; print l[0] != \"\";", "false\ntrue\n"},
        // texts of different lengths differ (they are not equal either)
        {"texts of different lengths",
         "print \"a\" != \"bc\"; print \"\" != \"x\"; var l = [\"a\", \"bc\"]; print l[0] != l[1];"
         " print l[1] != \"bc\"; var w : WSTRING = \"ab\"; print w != TO_WSTRING(\"abc\");",
         "true\ntrue\ntrue\nfalse\ntrue\n"},
        // refusals
        {"texts of known type", "print \"a\" + \"b\";", stringsNotAdded},
        {"text elements", "var l = [\"a\", \"b\"]; print l[0] + l[1];", stringsNotAdded},
        {"DICT values", "var d = DICT{\"x\": \"a\"}; print d[\"x\"] + \"b\";", stringsNotAdded},
        {"text results", "fun f() { return \"q\"; } print f() + f();", stringsNotAdded},
        {"number and a text", "var l = [1]; print l[0] * \"a\";",
         "run 1793: Operator '*' on LINT and STRING: not defined for these operand types."},
        {"list and a number", "var l = [1]; print l - 1;",
         "run 1793: Operator '-' on LIST and LINT: not defined for these operand types."},
        {"number and a DICT", "var l = [DICT{}]; print 2.5 / l[0];",
         "run 1793: Operator '/' on LREAL and DICT: not defined for these operand types."},
        {"instance", "class C { } var l = [new C]; print l[0] << 1;",
         "run 1793: Operator '<<' on instance and LINT: not defined for these operand types."},
        {"negated text", "var l = [\"a\"]; print -l[0];",
         "run 1793: Operator '-' on STRING: not defined for this operand type."},
        {"text incremented", "var l = [\"a\"]; l[0]++; print l[0];",
         "run 1793: Operator '++' on STRING: not defined for this operand type."},
        {"division by a zero element", "var l = [0]; print 5 % l[0];",
         "run 1803: Operator '%' on LINT and LINT: division by zero."},
        {"division by a zero real", "var d = DICT{\"z\": 0.0}; print 1.5 / d[\"z\"];",
         "run 1803: Operator '/' on LREAL and LREAL: division by zero."},
        {"conversion of a list", "var l = [[1]]; var x : DINT = l[0]; print x;",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 0), row.output) << row.what << "\n" << row.script;
}

// `++` and `--` of an instance's field change the field (a variable's,
// `this`'s, an element's or a field's instance), the prefix forms giving
// the new value and the postfix forms the old one; a struct's member too;
// in the fast lane and in the general step alike. An element's steps
// change the element: of a typed array of any scalar type (wrapping as
// `+= 1` does), of a text, a list, a DICT or a MAP, wherever the container
// is held, its position computed once.
// A function with nearly all its locals in use still compiles a step of a
// field whose object a call gives: with room for hidden locals the call
// runs once, without it twice, as it did before.
TEST(ScriptVmFields, StepsOfComputedFieldsNearTheLimitOfLocals) {
    for (const int locals : {58, 61}) {
        std::string script =
            "class H { var n = 0; } var h = new H; var cnt = 0; fun g() { cnt++; return h; } fun f() {";
        for (int i = 0; i < locals; ++i)
            script += " var v" + std::to_string(i) + " = " + std::to_string(i) + ";";
        script += " (g()).n++; (g()).n += 2; return v0; } print f(); print h.n; print cnt;";
        EXPECT_EQ(LaneMatchesTheGeneralStep(script.c_str(), 0), locals == 58 ? "0\n3\n2\n" : "0\n2\n3\n") << locals;
    }
    // Inside an expression: the parts computed once while locals are left,
    // compiled as before near the limit.
    for (const int locals : {50, 59}) {
        std::string script = "var cnt = 0; fun ix() { cnt++; return 1; } fun f() {";
        for (int i = 0; i < locals; ++i)
            script += " var v" + std::to_string(i) + " = " + std::to_string(i) + ";";
        script += " var a : DINT[2]; var l = [1, 2]; var y = a[ix()]++ + (l[ix()] += 3); return ";
        script += locals == 50 ? "a[1] * 100 + l[1] * 10 + y; } print f(); print cnt;" : "l[1] * 10 + y; } print f();";
        EXPECT_EQ(LaneMatchesTheGeneralStep(script.c_str(), 0), locals == 50 ? "155\n2\n" : "55\n") << locals;
    }
}

// `-` and `~` of a SINT, INT, USINT or UINT give the DINT their static type
// says, so that the value compares, switches and converts as that type.
TEST(ScriptVm, NegationsOfNarrowIntegersAreDints) {
    const Case cases[] = {
        {"each narrow type at its limits",
         "var a : SINT = -128; print -a; print ~a; var b : USINT = 1; print -b; print ~b; var c : INT = -32768;"
         " print -c; var d : UINT = 65535; print -d; print ~d; var e : DINT = -2147483648; print -e;"
         " print typeof(-a); print typeof(~d);",
         "128\n127\n-1\n-2\n32768\n-65535\n-65536\n-2147483648\nDINT\nDINT\n"},
        {"compared, switched on, stored and read from arrays",
         "var x : SINT = 5; switch (-x) { case -5: print 1; break; default: print 0; } print -x == -5;"
         " var w = -x; print w + 1; var s : SINT = -x; print s; var h : USINT[2]; h[1] = 3; print -h[1] < 0;"
         " var u : UINT = 2; print ~u + 1 == -2;",
         "1\ntrue\n-4\n-5\ntrue\ntrue\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 0), c.output) << c.what;
}

// `-` and `~` of values whose types are known only when the program runs
// (elements, parameters, results) and of typed variables, in loops long
// enough for the plain loop and for compiled turns: every number type at
// its limits, -0.0, infinities, a BOOL and a REAL that `~` refuses, at
// every instruction limit.
TEST(ScriptVmOperators, NegationsInLoopsMatchTheGeneralStep) {
    const Case cases[] = {
        {"elements of every type",
         "var a : SINT = -128; var b : INT = 5; var c : DINT = -2147483648; var d : LINT = 5; var e : USINT = 5;"
         " var f : UINT = 5; var g : UDINT = 5; var h : ULINT = 5; var r : REAL = 1.5; var q : LREAL = -0.0;"
         " var m : LINT = -9223372036854775807 - 1; var l = [a, b, c, d, e, f, g, h, r, q, m, 1e308 * 10.0];"
         " var s = 0.0; for (var t = 0; t < 700; t++) { for (var x in l) { var y = -x; s = s + y;"
         " if (t == 699) { print $\"${typeof(y)} ${y} ${-(-x)}\"; } } for (var k = 0; k < 8; k++) {"
         " var x = l[k]; var w = ~x; if (t == 699) { print $\"${typeof(w)} ${w} ${~(~x)}\"; } } } print s;",
         "SINT -128 -128\nINT -5 5\nDINT -2147483648 -2147483648\nLINT -5 5\nUSINT 251 5\nUINT 65531 5\n"
         "UDINT 4294967291 5\nULINT 18446744073709551611 5\nREAL -1.5 1.5\nLREAL 0 -0\n"
         "LINT -9223372036854775808 -9223372036854775808\nLREAL -inf inf\nSINT 127 -128\nINT -6 5\n"
         "DINT 2147483647 -2147483648\nLINT -6 5\nUSINT 250 5\nUINT 65530 5\nUDINT 4294967290 5\n"
         "ULINT 18446744073709551610 5\n-inf\n"},
        {"parameters, results and typed variables",
         "fun neg(p) { return -p; } fun cpl(p) { return ~p; } var acc : LINT = 0; var x : LINT = 3;"
         " var u : UDINT = 7; var z : LREAL = 0.25; for (var i = 0; i < 900; i++) { acc = acc + neg(i) + cpl(i)"
         " - x + ~x; x = -x; u = ~u; z = -z; } print acc; print x; print u; print z; print typeof(neg(u));",
         "-810900\n3\n7\n0.25\nUDINT\n"},
        {"failures mid-loop",
         "var l = [1, 2, \"t\", 2.5]; var s = 0; for (var i = 0; i < 800; i++) { s = s + -l[i % 3]; } print s;",
         "run 1793: Operator '-' on STRING: not defined for this operand type."},
        {"a REAL refused by `~` mid-loop, a BOOL taken",
         "var l = [1, true, 2.5]; var s = 0; for (var i = 0; i < 800; i++) { s = s + ~l[i % 2];"
         " if (i == 799) { s = s + ~l[2]; } } print s;",
         "run 1806: Operator '~' on LREAL: the operands do not match."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 0), c.output) << c.what;
    for (std::uint32_t limit = 1; limit < 300; ++limit)
        LaneMatchesTheGeneralStep(cases[1].script, limit);
}

// Two comparisons compared (`==` and `!=` of their BOOLs), of constants, of
// locals of different types, in loops long enough for a trace and in a
// function's body.
TEST(ScriptVm, ComparisonsOfComparisonsMatchTheGeneralStep) {
    const Case cases[] = {
        {"constants", "print (1 <= 1) != (2 <= 2); print (1 < 2) == (3 > 4);", "false\nfalse\n"},
        {"locals of different types",
         "var i = 1; var r = 0.5; var b = (i <= 3) != (r <= 0.5); print b; print (i < 2) == (r > 0.25);",
         "false\ntrue\n"},
        {"in a loop",
         "var x = 2; var n = 0; for (var k = 0; k < 500; k++) { if ((k < x) == (x > 1.5)) n++;"
         " var e = (k % 3 == 0) != (k % 2 == 0); if (e) n = n + 10; } print n;",
         "2492\n"},
        {"in a function's body",
         "fun same(a, b, c) { return (a < b) == (b < c); } var n = 0;"
         " for (var k = 0; k < 300; k++) { if (same(k % 5, 2, k % 7)) n++; } print n;",
         "145\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 0), c.output) << c.what;
}

// Binary operators of plain scalars on the loop of plain steps, and
// comparisons tested by the step right after them (their BOOL dropped at
// once, never put): every comparison of the common types both ways, kept
// BOOLs, NaN and signed zeros, results that wrap, every pair of numeric
// types promoted, null tests and divisions by zero mid-loop; the first rows
// also with the instruction limit reached all through their runs.
TEST(ScriptVmOperators, ScalarOperatorsAndTheirTestsMatchTheGeneralStep) {
    const Case cases[] = {
        {"every comparison of DINT, LINT and LREAL tested at once, both ways",
         "class Box { var d : DINT = 0; var l : LINT = 0; var r : LREAL = 0.0; }\n"
         "var n = 0; var lim : DINT = 7; var lm : LINT = 7; var rm : LREAL = 7.0; var o = new Box;\n"
         "for (var i = 0; i < 240; i++) { o.d = i % 13; o.l = i % 11; o.r = (i % 9) * 1.0;\n"
         " if (o.d < lim) n = n + 1; if (o.d > lim) n = n + 2; if (o.d <= lim) n = n + 3; if (o.d >= lim) n = n + 5; "
         "if (o.d == lim) n = n + 7; if (o.d != lim) n = n + 11;\n"
         " if (o.l < lm) n = n + 13; if (o.l > lm) n = n + 17; if (o.l <= lm) n = n + 19; if (o.l >= lm) n = n + 23; "
         "if (o.l == lm) n = n + 29; if (o.l != lm) n = n + 31;\n"
         " if (o.r < rm) n = n + 37; if (o.r > rm) n = n + 41; if (o.r <= rm) n = n + 43; if (o.r >= rm) n = n + 47; "
         "if (o.r == rm) n = n + 53; if (o.r != rm) { n = n + 59; } else { n = n - 1; }\n"
         " if (o.l < 7) n = n + 61; if (o.l >= 7) n = n + 67; if (o.r == 7.0) n = n + 71; if (o.r > 3.5) n = n + 73; "
         "if (o.d <= 12) n = n + 79; if (lim > o.d) n = n + 83;\n"
         " while (o.l > 8) { o.l = o.l - 1; n = n + 1; } }\n"
         "print n;",
         "109941\n"},
        {"comparisons whose BOOL is kept, joined by && and ||, or chosen by ?:",
         "class Box { var d : DINT = 0; var l = 0; var r = 0.0; }\n"
         "var kept = 0; var t = 0; var lim : DINT = 4; var o = new Box;\n"
         "for (var i = 0; i < 240; i++) { o.d = i % 9; o.l = i % 5; o.r = (i % 7) * 0.5;\n"
         " var b = o.d < lim; if (b) kept = kept + 1; var c = o.l >= 2 && o.r < 1.5; if (c || o.d == lim) kept = kept "
         "+ 10;\n"
         " t = t + (o.l != 3 ? 1 : 2); if (!(o.r > 2.0)) t = t + 100; if (o.d <= lim || o.l > 3) t = t + 1000; while "
         "(o.l < 2) { o.l = o.l + 1; t = t + 1; } }\n"
         "print kept; print t;",
         "938\n173632\n"},
        {"LREAL comparisons of NaN and of signed zeros, tested at once",
         "var nan = sqrt(-1.0); var n = 0; var z = -0.0; var v = [0.0, 0.0];\n"
         "for (var i = 0; i < 240; i++) { v[0] = (i % 5) * 1.0; v[1] = i % 2 == 0 ? nan : v[0];\n"
         " if (v[1] < 2.0) n = n + 1; if (v[1] > 2.0) n = n + 2; if (v[1] <= 2.0) n = n + 4; if (v[1] >= 2.0) n = n + "
         "8; if (v[1] == v[1]) n = n + 16;\n"
         " if (v[1] != v[1]) n = n + 32; if (v[1] <= v[0]) n = n + 64; if (v[0] >= v[1]) n = n + 128; if (z == v[0] - "
         "v[0]) n = n + 256; if (v[0] - v[0] < z) n = n + 512; }\n"
         "print n;",
         "27888\n"},
        {"results that wrap, and divisions of the most negative integer by -1",
         "class W { var a : DINT = 2147483600; var m : LINT = 0; var u : ULINT = 3; var w : UDINT = 4294967200; }\n"
         "var b : DINT = 1; var one : LINT = 1; var uo : ULINT = 1; var wo : UDINT = 1; var q : DINT = -2147483647 - "
         "1; var qo : DINT = -1;\n"
         "var s = 0; var o = new W; o.m = -9223372036854775807 - 1;\n"
         "for (var i = 0; i < 300; i++) { o.a = o.a + b; o.m = o.m - one; o.u = o.u - uo; o.w = o.w + wo; if (o.a < 0) "
         "s = s + 1; if (o.u > 100) s = s + 2;\n"
         " if (o.w < 100) s = s + 3; var p = q / qo; var r = q % qo; var x = o.m * o.m; if (p == q) s = s + 4; if (r "
         "== 0) s = s + 5; if (x >= 0) s = s + 6; }\n"
         "print o.a; print o.m; print o.u; print o.w; print s; print typeof(o.a); print typeof(o.w);",
         "-2147483396\n9223372036854775508\n18446744073709551319\n204\n5053\nDINT\nUDINT\n"},
        {"every pair of numeric types promoted, computed and compared",
         "var n = 0; var acc = 0.0; var si : SINT = -100; var us : USINT = 200; var i16 : INT = -3000; var ui16 : UINT "
         "= 60000;\n"
         "var di : DINT = -70000; var ud : UDINT = 4000000000; var li : LINT = -5; var ul : ULINT = "
         "9223372036854775807; ul = ul * 2 + 1;\n"
         "var re : REAL = 1.5; var lr : LREAL = 2.25;\n"
         "for (var i = 0; i < 300; i++) {\n"
         " var vals = [si, us, i16, ui16, di, ud, li, ul, re, lr];\n"
         " var a = vals[i % 10]; var b = vals[(i / 10) % 10]; var sum = a + b; var dif = a - b; var pro = a * b;\n"
         " if (a < b) n = n + 1; if (a == b) n = n + 100; if (a >= b) n = n + 10000;\n"
         " if (i < 100 && i % 7 == 3) { print $\"${typeof(a)} ${typeof(b)} ${typeof(sum)} ${sum} ${dif} ${pro} ${a < "
         "b} ${a <= b} ${a != b}\"; }\n"
         " acc = acc + TO_LREAL(sum) * 0.001; }\n"
         "print n; print acc;",
         "UINT SINT DINT 59900 60100 -6000000 false false true\nSINT USINT DINT 100 -300 -20000 true true true\nULINT "
         "USINT ULINT 199 18446744073709551415 18446744073709551416 false false true\nDINT INT DINT -73000 -67000 "
         "210000000 true true true\nUSINT UINT DINT 60200 -59800 12000000 true true true\nREAL UINT REAL 60001.5 "
         "-59998.5 90000 true true true\nUDINT DINT DINT -295037296 -294897296 1802928128 true true true\nINT UDINT "
         "DINT -294970296 294964296 138625024 false false true\nLREAL UDINT LREAL 4000000002.25 -3999999997.75 "
         "9000000000 true true true\nLINT LINT LINT -10 0 25 false true false\nUINT ULINT ULINT 59999 60001 "
         "18446744073709491616 true true true\nSINT REAL REAL -98.5 -101.5 -150 true true true\nULINT REAL REAL "
         "1.84467441e+19 1.84467441e+19 2.76701161e+19 false false true\nDINT LREAL LREAL -69997.75 -70002.25 -157500 "
         "true true true\n1653135\n6.08742554530681e+17\n"},
        {"null tests of locals, fields and results, tested at once",
         "class Node { var next = null; var v = 0; }\n"
         "fun maybe(i) { if (i % 3 == 0) return null; var n = new Node; n.v = i; return n; }\n"
         "var head = null; var n = 0;\n"
         "for (var i = 0; i < 240; i++) { var x = maybe(i); if (x == null) n = n + 1; if (x != null) { n = n + 10; "
         "x.next = head; head = x; }\n"
         " if (maybe(i + 1) == null) n = n + 100; if (maybe(i) != null) { n = n + 1000; } else { n = n - 1; } var h = "
         "head; if (h != null) { if (h.next == null) n = n + 7; } }\n"
         "var k = 0; var p = head; while (p != null) { k = k + p.v; p = p.next; }\n"
         "print n; print k;",
         "169607\n19200\n"},
        {"a DINT division by zero mid-loop",
         "var s = 0;\n"
         "for (var i = 0; i < 400; i++) { var d : DINT = i % 7 + 1; var l = i % 5 - 2; s = s + 100 / d;\n"
         " if (i == 399) { var z : DINT = d - d; s = s + d / z; } }\n"
         "print s;",
         "run 1803: Operator '/' on DINT and DINT: division by zero."},
        {"a LINT remainder by zero mid-loop",
         "var s = 0;\n"
         "for (var i = 0; i < 400; i++) { var l = i % 5 + 1; s = s + i % l; if (i == 399) { s = s + i % (l - l); } }\n"
         "print s;",
         "run 1803: Operator '%' on LINT and LINT: division by zero."},
        {"an LREAL division by zero mid-loop",
         "var s = 0.0;\n"
         "for (var i = 0; i < 400; i++) { var r = i * 0.5 + 1.0; s = s + 10.0 / r; if (i == 399) { s = s + 1.0 / (r - "
         "r); } }\n"
         "print s;",
         "run 1803: Operator '/' on LREAL and LREAL: division by zero."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 5, 6}, 36000, 13);
}

// An assignment's value is the value the element or member holds after the
// store, in the type the assignment has when compiling: the target's where
// that is known (the value is converted to it), else the value's own, also
// where the store converts it to an element's or member's type known only
// when the program runs; the variable that gave the value keeps its own.
TEST(ScriptVmContainers, AssignmentsIntoElementsOfRunTimeTypeAreTheStoredValue) {
    const Case cases[] = {
        {"an array inside a list, every context",
         "var a : UINT[2]; var l = [a]; print (l[0][1] = -3); print l[0][1]; var v = -3; var x = (l[0][0] = v);"
         " print x; print v; print typeof(x); switch (l[0][1] = 65537) { case 1: print \"one\"; break;"
         " default: print \"other\"; } var y = 70000; var m = [(l[0][0] = y)]; print m[0]; print y;"
         " print $\"${l[0][1] = -1}\"; if ((l[0][0] = 65536) == 0) print \"wrapped\";"
         " fun f(p) { return p + 1; } print f(l[0][1] = -2);",
         "65533\n65533\n65533\n-3\nLINT\none\n4464\n70000\n65535\nwrapped\n65535\n"},
        {"compound assignments and other element types",
         "var a : USINT[2]; var b : REAL[1]; var c : BOOL[1]; var l = [a, b, c]; l[0][0] = 250;"
         " print (l[0][0] += 10); print l[0][0]; print (l[1][0] = 1.1) == 1.1; print (l[1][0] = 3) / 2;"
         " print (l[2][0] = 5); var d = DICT{\"k\": a}; print (d[\"k\"][1] = 300); print l[0][0] = 1.75;",
         "4\n4\nfalse\n1\n1\n44\n1\n"},
        {"inside a loop",
         "var a : SINT[2]; var l = [a]; var s = 0; for (var i = 0; i < 3; i++) { s = s + (l[0][1] = 126 + i); }"
         " print s; var xs = [0, 0]; for (var k = 0; k < 2; k++) { xs[k] = (l[0][k] = 200 + k); } print xs[1];",
         "125\n-55\n"},
        {"a struct member",
         "struct S { n : USINT; r : REAL; t : STRING; } var l = [S{1, 1.0, \"a\"}]; var v = -3;"
         " print (l[0].n = v); print v; print l[0].n; print (l[0].r = 2.5) == 2.5; print typeof(l[0].r = 2);"
         " print (l[0].t = 5) + 1; print l[0].t; var y = (l[0].n += 300); print y; var x = S{2, 0.5, \"\"};"
         " print (x.n = 256) + 1;",
         "253\n-3\n253\ntrue\nLINT\n6\n5\n41\n1\n"},
        {"an assignment to a target of a known type has its type",
         "var y = 0; print (y = 2.5) + 0.25; var q = 0.5; q = (y = 7.5) + q; print q; var b : SINT = 0;"
         " var w = (b = 300); print typeof(w); print w; var a : SINT[2]; var s = 0; s = s + (a[1] = 5);"
         " print s; var t = \"abc\"; print (t[1] = 67.5) + 0.25; print t; s = s + (b += 1); print s;",
         "2.25\n7.5\nSINT\n44\n5\n67.25\naCc\n50\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 0), c.output) << c.what;
    // The converting stores and the promoted steps, stopped at every
    // instruction.
    const char* loop =
        "var a : SINT[2]; var l = [a]; var s = 0; var z : INT = 7; for (var i = 0; i < 4; i++) {"
        " s = s + (l[0][1] = 126 + i); s = s + z++; l[0][0] = 1.5 * i; } print s; print l[0][0];";
    EXPECT_EQ(LaneMatchesTheGeneralStep(loop, 0), "32\n4\n");
    for (std::uint32_t limit = 1; limit < 300; ++limit)
        LaneMatchesTheGeneralStep(loop, limit);
}

// `++` and `--` of a SINT, INT, USINT or UINT used as a value are the DINT
// their type says; the variable keeps its own type.
TEST(ScriptVm, StepsOfNarrowIntegersUsedAsValuesAreDints) {
    const Case cases[] = {
        {"switched on, compared, declared, passed and interpolated",
         "var z : INT = 7; switch (z++) { case 7: print \"seven\"; break; default: print \"other\"; }"
         " print typeof(z); var w = z--; print typeof(w); print w; var m : INT = 32767; var q = ++m; print q;"
         " print m; print typeof(q); fun f(x) { return typeof(x); } var u : USINT = 0; print f(--u); print u;"
         " print $\"${u++}\"; print [++u][0] == 1; var s : SINT = 1; if (s-- == 1) print \"one\";",
         "seven\nINT\nDINT\n8\n-32768\n-32768\nDINT\nDINT\n255\n255\ntrue\none\n"},
        {"elements, fields and captured variables",
         "var a : UINT[2]; print typeof(a[0]++); print typeof(--a[1]); print a[1]; struct S { n : SINT; }"
         " var x = S{127}; print typeof(x.n++); print x.n; var c : USINT = 9; fun g() { return c++; }"
         " print typeof(g()); print c; class K { var v : INT = 1; } var k = new K; print typeof(k.v++); print k.v;",
         "DINT\nDINT\n65535\nDINT\n-128\nDINT\n10\nINT\n2\n"},
        {"a position or key keeps the counter's type, as the counter names it",
         "var d = DICT{}; var k : UINT = 0; d[k++] = \"a\"; d[k++] = \"b\"; k = 1; print d[k]; var m = MAP{};"
         " var j : INT = 5; m[j--] = 1; m[--j] = 2; j = 5; print m[j]; j = 3; print m[j]; var l = [10, 20, 30];"
         " var i : SINT = 0; print l[i++]; print l[++i]; var a : USINT[3]; var n : USINT = 0; a[n++] = 9;"
         " a[n++] = 8; print a[1]; print n;",
         "b\n1\n2\n10\n30\n8\n2\n"},
        {"statements and loop steps keep the counter's type",
         "var i : INT = 0; var n = 0; while (i < 5) { i++; n++; } i--; ++i; print i; print typeof(i); var t : USINT = "
         "250;"
         " while (t != 3) t++; print t;",
         "5\nINT\n3\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 0), c.output) << c.what;
}

// A switch over a value whose type is known only when the program runs
// compares it with a number case as `==` does (an INT 7 matches `case 7`);
// other cases and subjects of known types compare as before.
TEST(ScriptVmOperators, SwitchesOverValuesOfRunTimeTypeMatchEqualNumbers) {
    const Case cases[] = {
        {"elements of every kind",
         "var e : UINT[1]; e[0] = 7; var r : REAL = 2.5; var i : SINT = -1; var l = [e[0], r, i, [1], \"ab\", null,"
         " 7, true]; for (var k = 0; k < 8; k++) { switch (l[k]) { case -1: print \"minus\"; break; case 7:"
         " print \"seven\"; break; case 2.5: print \"half\"; break; case \"ab\": print \"ab\"; break;"
         " case true: print \"true\"; break; default: print \"other\"; } }",
         "seven\nhalf\nminus\nother\nab\nother\nseven\ntrue\n"},
        {"a function's result, fallthrough and a step",
         "fun f(x) { var u : USINT = x; return u; } switch (f(300)) { case 44: print \"wrapped\"; fallthrough; case 45:"
         " print \"through\"; break; default: print \"other\"; } var e : INT[1]; var l = [e];"
         " switch (l[0][0]++) { case 0: print \"zero\"; break; default: print \"other\"; } print l[0][0];",
         "wrapped\nthrough\nzero\n1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 0), c.output) << c.what;
    // Stopped at every instruction of a loop over such switches.
    const char* loop =
        "var e : INT[3]; e[1] = 7; var l = [e[0], e[1], 2.5]; var n = 0; for (var k = 0; k < 6; k++) {"
        " switch (l[k % 3]) { case 7: n += 10; break; case 0: n += 1; break; default: n += 100; } } print n;";
    EXPECT_EQ(LaneMatchesTheGeneralStep(loop, 0), "222\n");
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        LaneMatchesTheGeneralStep(loop, limit);
}

TEST(ScriptVmFields, IncrementsOfFieldsChangeTheField) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"a variable's instance",
         "class C { var v = 1; } var c = new C; c.v++; print c.v; var y = c.v++; print y; print c.v;"
         " var z = ++c.v; print z; print c.v; c.v--; --c.v; print c.v;",
         "2\n2\n3\n4\n4\n2\n"},
        {"an element at a computed position, and a group",
         "class H { var n = 0; var hs = null; fun go(k) { this.hs[k - 1].n++; (this).n++; return this.n; } }"
         " var h = new H; var hs = [h]; var i = 1; hs[i - 1].n++; print h.n; hs[i - 1].n += 1; print h.n;"
         " var y = hs[i - 1].n++; print y; print h.n; var m = [[h]]; m[0][i - 1].n++; print h.n; print ++(h).n;"
         " h.hs = [new H, new H]; print h.go(2); print h.hs[1].n;",
         "1\n2\n2\n3\n4\n5\n6\n1\n"},
        {"an object or position that is computed, computed once",
         "class H { var n = 0; var l = null; } var h = new H; h.l = [1, 2, 3]; var cnt = 0;"
         " fun geth() { cnt++; return h; } fun ix() { cnt++; return 1; }"
         " (geth()).n++; (geth()).n += 5; ++(geth()).n; (geth()).n--; print h.n; print cnt;"
         " cnt = 0; (geth()).l[ix()] += 10; (geth()).l[ix()]++; print h.l[1]; print cnt;"
         " var m = [[1, 2], [3, 4]]; cnt = 0; m[ix()][ix() - 1] *= 7; m[ix()][ix()]++; print m[1][0]; print m[1][1];"
         " print cnt; var hs = [h]; cnt = 0; hs[ix() - 1].n += 1; hs[ix() - 1].n++; print h.n; print cnt;"
         " var d = DICT{\"a\": 1}; fun k() { cnt++; return \"a\"; } cnt = 0; d[k()] += 2; d[k()]++; print d[\"a\"];"
         " print cnt; for (var i = 0; i < 3; (geth()).n++) { i++; } print h.n;"
         " fun outer() { var x = new H; x.l = [0]; fun g() { return x; } (g()).n += 2; (g()).l[0]++;"
         " return x.n + x.l[0]; } print outer();",
         "6\n4\n13\n4\n21\n5\n4\n8\n2\n4\n2\n11\n3\n"},
        {"this",
         "class C { var v = 1; fun bump() { this.v++; ++this.v; return this.v--; } } var c = new C;"
         " print c.bump(); print c.v;",
         "3\n2\n"},
        {"a field's instance",
         "class C { var v = 1; var n = null; } var c = new C; c.n = new C; c.n.v++;"
         " var y = c.n.v--; print y; print c.n.v;",
         "2\n1\n"},
        {"an element's instance",
         "class C { var v = 1.5; } var l = [new C]; var i = 0; l[i].v++; print l[0].v;"
         " var d = DICT{\"k\": new C}; var w = d[\"k\"].v++; print w; print d[\"k\"].v;",
         "2.5\n1.5\n2.5\n"},
        {"a typed field wraps", "class C { var v : SINT = 127; } var c = new C; c.v++; print c.v;", "-128\n"},
        {"a struct's member",
         "struct P { x : DINT; } var p : P = P{1}; p.x++; var l = [P{1}]; var y = l[0].x++;"
         " print p.x; print y; print l[0].x;",
         "2\n1\n2\n"},
        {"a captured variable",
         "var n = 0; fun f() { n++; ++n; return n--; } print f(); print n; fun mk() { var k = 0;"
         " fun g() { var old = k++; --k; ++k; return old; } return g; } var g = mk(); print g(); print g();"
         " var s : SINT = 127; fun w() { s++; } w(); print s;",
         "2\n1\n0\n1\n-128\n"},
        {"a text field", "class C { var v = \"a\"; } var c = new C; c.v++;",
         "run 1793: Operator '++' on STRING: not defined for this operand type."},
        // elements: read, stepped and stored back at their position
        {"a position that reads the element stepped",
         "var a = [0, 5]; a[a[0]]++; print a[0]; print a[1]; var b : DINT[2]; b[b[0]]++; print b[0]; print b[1];"
         " var c = [0, 5]; var y = c[c[0]]++; print y; print c[0]; print c[1];"
         " var m = [1, 0]; --m[m[1]]; print m[0]; print m[1];",
         "1\n5\n1\n0\n0\n1\n5\n0\n0\n"},
        {"elements of a typed array, as statements, in expressions and in a for step",
         "var a : DINT[3]; var x = 1; a[x]++; ++a[x]; a[2]--; print a[1]; print a[2]; var y = a[x]++; var z = ++a[x]; "
         "var w = a[x]--; print y; print z; print w; print --a[x]; print a[1]; print a[x]++ + a[x]; var s = 0; for "
         "(var i = 0; i < 3; a[i++]++) s = s + a[i]; print a[0]; print a[1];",
         "2\n-1\n2\n4\n4\n2\n2\n5\n1\n4\n"},
        {"typed arrays of every scalar type wrap at their limits; a COMPLEX element refuses",
         "var s : SINT[1]; s[0] = 127; s[0]++; print s[0]; var u : USINT[1]; u[0]--; print u[0]; var i : INT[1]; i[0] "
         "= -32768; i[0]--; print i[0]; var ui : UINT[1]; ui[0] = 65535; ++ui[0]; print ui[0]; var d : DINT[1]; d[0] = "
         "2147483647; d[0]++; print d[0]; var ud : UDINT[1]; ud[0]--; print ud[0]; var l : LINT[1]; l[0]++; print "
         "l[0]; var ul : ULINT[1]; ul[0]--; print ul[0]; var b : BOOL[2]; b[0]++; b[1]--; print b[0]; print b[1]; var "
         "r : REAL[1]; r[0] = 1.5; r[0]++; print r[0]; var lr : ARRAY [0..1] OF LREAL; --lr[1]; print lr[1]; var c : "
         "COMPLEX[1]; c[0]++;",
         "-128\n255\n32767\n0\n-2147483648\n4294967295\n1\n18446744073709551615\ntrue\ntrue\n2.5\n-1\nrun 1793: "
         "Operator '++' on COMPLEX: not defined for this operand type."},
        {"bytes of a STRING and units of a WSTRING, a parameter's text too",
         "var t = \"abc\"; t[1]++; print t; var o = t[0]++; print o; print t; print --t[2]; print t; var w : WSTRING = "
         "TO_WSTRING(\"ab\"); w[1]--; print w; fun up(v) { for (var i = 0; i < len(v); i++) v[i]--; return v; } print "
         "up(\"bcd\");",
         "acc\n97\nbcc\n98\nbcb\naa\nabc\n"},
        {"a multi-dimensional array, arrays in a field, a list, a DICT and captured variables",
         "var m : INT[2][3]; var k = 1; m[4]++; ++m[4]; m[k * 3 + 2]--; print m[4]; print m[5]; class H { var a = "
         "null; fun go(i) { this.a[i]++; return ++this.a[i - 1]; } } var h = new H; var v : UINT[2]; h.a = v; print "
         "h.go(1); print h.a[1]; h.a[0]--; print h.a[0]; var ll = [v, [1, 2]]; ll[0][1]++; ll[1][1]++; print ll[0][1]; "
         "print ll[1][1]; var dd = DICT{\"k\": v}; dd[\"k\"][0]++; print dd[\"k\"][0]; fun mk() { var q : LINT[2]; fun "
         "g() { q[1]++; return q[1]; } return g; } var g = mk(); g(); print g(); var cap : REAL[2]; fun f() { "
         "cap[0]++; return cap[0]--; } print f(); print f(); print cap[0];",
         "2\n-1\n1\n1\n0\n1\n3\n1\n2\n1\n1\n0\n"},
        {"positions computed by calls, computed once; lists, DICTs and MAPs as before",
         "var h : USINT[4]; var cnt = 0; fun ix() { cnt++; return 2; } h[ix()]++; ++h[ix() - 1]; h[ix()]--; h[ix()]++; "
         "print h[2]; print h[1]; print cnt; for (var i = 0; i < 3; h[ix()]++) i++; print h[2]; print cnt; var hs = "
         "[h]; cnt = 0; hs[ix() - 2][ix()]++; print hs[0][2]; print cnt; var l = [1, 2.5]; l[0]++; var e = l[1]--; "
         "print e; print l[1]; var d = DICT{\"a\": 1}; print d[\"a\"]++; print ++d[\"a\"]; var mp = MAP{1: 2}; "
         "mp[1]--; print mp[1];",
         "1\n1\n4\n4\n7\n5\n2\n2.5\n1.5\n1\n3\n1\n"},
        // changes inside a larger expression: parts computed once, the element changed
        {"steps and compound assignments inside expressions, at positions computed by calls",
         "var n = 0; fun f() { n++; return 1; } struct P { n : DINT; } var hs = [P{1}, P{2}]; var y = hs[f()].n++; "
         "print y; print hs[1].n; var l = [10, 20]; var z = (l[f()] += 5); print z; print l[1]; print n; var h : "
         "INT[4]; var k = 0; while (h[f()]++ < 3 && k < 9) k++; print k; print h[1]; fun r(a : INT[4]) { return "
         "a[f()]++; } "
         "print r(h); if (++h[f()] > 3) print h[1]; var s = \"hello\"; print $\"${s[f()]++}-${s}\"; var m = [[1, "
         "2], [3, 4]]; var q = m[f()][f()]++; print q; print m[1][1]; var t : DINT[2]; var u = (t[f()] += 7) + "
         "(t[f()] *= 2); print u; print t[1]; for (var i = 0; h[f()]-- > 0 && k < 20; i++) k++; print k; print h[1]; "
         "var d = "
         "DICT{\"a\": [1, 2]}; fun key() { n++; return \"a\"; } var e = d[key()][f()]++; print e; print "
         "d[\"a\"][1]; var w : DINT[3]; var x = w[w[f()]++]++; print x; print w[0]; print w[1]; print n;",
         "2\n3\n25\n25\n2\n3\n4\n4\n5\n101-hfllo\n4\n5\n21\n14\n8\n-1\n2\n3\n0\n1\n1\n22\n"},
        {"a switch's subject and a for-in's container",
         "var n = 0; fun f() { n++; return 1; } var h : DINT[3]; h[1] = 5; for (var k = 0; k < 3; k++) { switch "
         "(h[f()]++) { case 5: print \"five\"; break; case 6: print \"six\"; continue; default: print \"other\"; } "
         "print k; } print h[1]; print n; var ls = [[1, 2], [3]]; var c : DINT[2]; for (var x in ls[c[f()]++]) print "
         "x; print c[1]; print n;",
         "five\n0\nsix\nother\n2\n8\n3\n1\n2\n1\n4\n"},
        {"inside calls, returns, texts and closures",
         "var n = 0; fun f() { n++; return 0; } var a : USINT[2]; a[1] = 255; fun id(v) { return v; } print "
         "id(a[f()]++) + id(++a[f() + 1]); print a[0]; print a[1]; fun g() { var b : SINT[1]; b[0] = 127; fun c() { "
         "return ++b[f()]; } return c(); } print g(); var t = \"az\"; var o = [t[f()]--, --t[f() + 1]]; print o[0]; "
         "print o[1]; print t; class H { var v = null; fun go() { return this.v[f()]++ + this.v[f()]++; } } var "
         "hh = new H; var v : INT[2]; hh.v = v; print hh.go(); print hh.v[0]; print n;",
         "0\n1\n0\n-128\n97\n121\n`y\n1\n2\n7\n"},
        // a literal whose values change something is computed once, as a
        // call is (each change of `m` runs once)
        {"of an element or field of a literal whose values change something",
         "var n = 0; fun f() { n++; return 1; } var m = [0, 5, 0]; print [m[f()]--, 7][f()]++; print m[1]; print n; "
         "struct P { a : DINT; b : DINT; } print P{m[f()]--, 2}.a++; print m[1]; var l = [[1, 2], [3, 4]]; print "
         "l[f()][[m[f()]--, 1][f()]]++; print l[1][1]; print m[1]; print n; print ([m[f()]--, 7][f()] += 2); "
         "print m[1]; print n;",
         "7\n4\n2\n4\n3\n4\n5\n2\n6\n9\n1\n8\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 0), row.output) << row.what << "\n" << row.script;
}

// Changes nested in the parts of other changes, down to one inside a list
// literal whose element a change of a change's element steps (found by the
// compiler's fuzz target: the locals reserved for their parts ran out, and
// a local past them was named): every local the code names is one of the
// chunk's, and the program ends with a failure of its own.
TEST(ScriptVmFields, NestedChangesNameOnlyReservedLocals) {
    for (const char* script : {"~~[---0--[3]][3]--[3]--;", "var a;~~[---0--[3]][3]--[3]--; print a;",
                               "var m = [[1]]; fun f() { return 0; } print ([m[f()]--][f()][f()]--)[0]++;"}) {
        Vm vm;
        ASSERT_TRUE(vm.Compile(script).IsOk()) << script;
        const ByteCode& chunk = *vm.chunk;
        for (std::size_t at = 0; at < chunk.code.size(); at += InstructionLength(chunk, at)) {
            ASSERT_NE(InstructionLength(chunk, at), 0u) << script << " at " << at;
            const std::uint8_t op = chunk.code[at];
            if (op == OP_GETLOC || op == OP_SETLOC || op == OP_DEFLOC)
                EXPECT_LT(chunk.ReadU16(at + 1), chunk.locals.size()) << script << " at " << at;
        }
        EXPECT_NE(vm.Output(script).find("run "), std::string::npos) << script;
    }
}

// An array declared larger than its start can be made (beyond 32-bit
// sizes here, as for want of memory) is refused where it is declared, with
// the reason, rather than starting as null; a declaration with a list of
// its elements too.
TEST(ScriptVm, ArraysThatCannotBeMadeAreRefusedWhereDeclared) {
    for (const char* script : {"var a : LREAL[600000000]; a[5] = 3.5; print a[5];",
                               "fun f() { var a : LREAL[600000000] = [1.5]; return a; } print f();",
                               "fun g() { var m : DINT[40000][40000]; return m; } print g();"}) {
        Vm vm;
        const Result compiled = vm.Compile(script);
        EXPECT_EQ(compiled.Code(), ErrorCode::Overflow) << script << "\n" << compiled.ToString();
        EXPECT_NE(compiled.ToString().find("line 0"), std::string::npos) << script << "\n" << compiled.ToString();
    }
}

// Structs, LISTs, MAPs and DICTs compare by what they hold: a copy (into a
// variable, a list, a DICT, a field or a parameter) equals what it was
// copied from and stops to once either changes; instances and null stay
// equal only to themselves. A composite DICT key finds its equal copies.
TEST(ScriptVm, CompositeValuesCompareByWhatTheyHold) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const std::string structs = "struct T { n : DINT; m : LREAL; } struct S { a : DINT; s : STRING; } ";
    const Row rows[] = {
        {"a struct and its copy",
         "var x : T = T{3, 1.5}; var y = x; print x == y; print x != y; y.m = 2.5; print x == y; print x != y;",
         "true\nfalse\nfalse\ntrue\n"},
        {"two literals", "var x = T{3, 1.5}; print x == T{3, 1.5}; print x == T{4, 1.5}; print x == T{3, 0.5};",
         "true\nfalse\nfalse\n"},
        {"a struct with a text member",
         "var p : S = S{1, \"hi\"}; var q = p; print p == q; q.s = \"ho\"; print p == q; q.s = \"hi\"; print p == q;"
         " var r = S{1, \"a text that is well over fifteen bytes\"}; var u = r; print r == u; print r != p;",
         "true\nfalse\ntrue\ntrue\ntrue\n"},
        {"structs of two types", "struct U { n : DINT; m : LREAL; } print T{1, 2.0} == U{1, 2.0};", "false\n"},
        {"copies into a list, a DICT, a field and a parameter",
         "class H { var f = null; } var x = T{3, 1.5}; var l = [x]; var d = DICT{\"k\": x}; var h = new H; h.f = x;"
         " fun same(a, b) { return a == b; } print l[0] == x; print contains(l, x); print d[\"k\"] == x;"
         " print h.f == x; print same(x, x); print same(l, [x]); print same(h.f, l[0]);",
         "true\ntrue\ntrue\ntrue\ntrue\ntrue\ntrue\n"},
        {"lists",
         "var a = [1, 2]; var b = a; print a == b; print a == [1, 2]; print a != [1, 2]; b[1] = 3; print a == b;"
         " print [1] == [1, 2]; print [] == []; print [\"s\", [2, 3]] == [\"s\", [2, 3]];"
         " print [\"s\", [2, 3]] == [\"s\", [2, 4]]; print [1, \"x\"] == [1, 2];",
         "true\ntrue\nfalse\nfalse\nfalse\ntrue\ntrue\nfalse\nfalse\n"},
        {"a list of numbers and one that held a text",
         "var a = [1, 2]; var b = [\"x\"]; b[0] = 1; push(b, 2); print a == b; b[1] = 5; print a == b;",
         "true\nfalse\n"},
        {"DICTs and MAPs in any order of insertion",
         "var a = DICT{\"x\": 1, \"y\": [2]}; var b = DICT{\"y\": [2], \"x\": 1}; print a == b; b[\"y\"] = [3];"
         " print a == b; print DICT{\"x\": 1} == DICT{\"x\": 1, \"z\": 1}; var m = MAP{2: \"b\", 1: \"a\"};"
         " var n = MAP{1: \"a\", 2: \"b\"}; print m == n; n[2] = \"c\"; print m == n;",
         "true\nfalse\nfalse\ntrue\nfalse\n"},
        {"composite DICT keys",
         "var d = DICT{}; d[[1, 2]] = 5; print contains(d, [1, 2]); print d[[1, 2]]; d[[1, 2]] = 6; print len(d);"
         " print d[[1, 2]]; d[T{1, 2.5}] = 7; print d[T{1, 2.5}]; print contains(d, T{1, 3.5}); d[DICT{\"a\": 1}] = 8;"
         " print d[DICT{\"a\": 1}]; print len(d);",
         "true\n5\n1\n6\n7\nfalse\n8\n3\n"},
        {"composite MAP keys",
         "var m = MAP{}; m[[1, 2]] = 5; print contains(m, [1, 2]); print m[[1, 2]]; m[[1, 2]] = 6; print len(m);"
         " m[[2]] = 1; m[[1, 3]] = 2; m[[\"a\"]] = 3; m[[]] = 9; for (var k in m) print m[k];"
         " m[T{1, 2.5}] = 7; print m[T{1, 2.5}]; print contains(m, T{1, 3.5}); var x = T{4, 0.5}; m[x] = 1;"
         " x.n = 5; print m[T{4, 0.5}]; print contains(m, x);"
         " m[DICT{\"x\": 1, \"y\": [2]}] = 8; print m[DICT{\"y\": [2], \"x\": 1}]; print remove(m, [2]); print len(m);"
         " var n = MAP{}; n[MAP{1: \"a\", 2: \"b\"}] = 1; print n[MAP{2: \"b\", 1: \"a\"}];"
         " var p = []; var q = []; for (var i = 0; i < 400; i++) { p = [p]; q = [q]; } n[p] = 2; print n[q];",
         "true\n5\n1\n9\n1\n3\n6\n2\n7\nfalse\n1\nfalse\n8\ntrue\n7\n1\n2\n"},
        {"instances and null",
         "class K { var v = 1; } var a = new K; var b = a; print a == b; print a == new K; print [a] == [b];"
         " print [a] == [new K]; print [null] == [null]; print [a] == [null];",
         "true\nfalse\ntrue\nfalse\ntrue\nfalse\n"},
        {"deeply nested lists",
         "var a = []; var b = []; for (var i = 0; i < 400; i++) { a = [a]; b = [b]; } print a == b;"
         " var d = DICT{}; d[a] = 1; print contains(d, b);",
         "true\ntrue\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep((structs + row.script).c_str(), 0), row.output) << row.what << "\n"
                                                                                            << row.script;
}

// A struct's text member keeps its text whatever the struct is copied into
// (a variable, a list, a DICT, a parameter) and takes a text of any length;
// in the fast lane and in the general step alike.
TEST(ScriptVmFields, StructTextMembersSurviveCopies) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"copies",
         "struct P { x : STRING; y : DINT; } var p : P = P{\"cc\", 3}; var q = p; var t : P = p;"
         " var l = [p]; var d = DICT{\"k\": p}; print q.x; print t.x; print l[0].x; print d[\"k\"].x;"
         " print q.y;",
         "cc\ncc\ncc\ncc\n3\n"},
        {"a copy is its own",
         "struct P { x : STRING; } var p : P = P{\"c\"}; var q = p; p.x = \"d\"; print q.x;"
         " print p.x;",
         "c\nd\n"},
        {"a parameter", "struct P { x : STRING; } fun f(v) { return v.x; } var p : P = P{\"ab\"}; print f(p);", "ab\n"},
        {"texts of other lengths",
         "struct P { x : STRING; } var p : P = P{\"c\"}; p.x = \"zzz\"; print p.x;"
         " print len(p.x); var l = [p]; l[0].x = \"\"; print len(l[0].x); print p.x;",
         "zzz\n3\n0\nzzz\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 0), row.output) << row.what << "\n" << row.script;
}

// Loops whose turns mix runs of register steps with other instructions
// (subscripts, literals, jumps, calls, text joins) give the printed results,
// failures, instruction counts and locals left behind of the general step,
// also where a local changes its type inside the loop, the bounds change
// while it runs, break and continue leave a turn early, or loops run inside
// loops.
TEST(ScriptVmOperators, LoopsMixingRunsWithOtherStepsMatchTheGeneralStep) {
    const char* scripts[] = {
        // a sieve over an array of BOOL and over a list, in a function
        "var f : BOOL[60]; for (var i = 0; i < 60; i++) f[i] = true; var c = 0; for (var i = 2; i < 60; i++) {"
        " if (f[i]) { c++; var k = i + i; while (k < 60) { f[k] = false; k = k + i; } } } print c;"
        " fun sieve(l, n) { var p = 0; for (var i = 2; i <= n; i++) { if (l[i - 1]) { p = p + 1; var k = i + i;"
        " while (k <= n) { l[k - 1] = false; k = k + i; } } } return p; } var l = [];"
        " for (var i = 0; i < 80; i++) push(l, true); print sieve(l, 80); print l[78];",
        // nested loops with break and continue, a bound that changes inside
        "var t = 0; var n = 9; for (var i = 0; i < n; i++) { if (i % 3 == 0) continue; for (var j = 0; j < i; j++) {"
        " if (j * j > i + 2) break; t = t + i * j; if (t > 80) n = n - 1; } } print t; print n; var k = 0;"
        " var lim = 3; while (k < lim) { k = k + 1; if (k == 2) lim = 7; if (k == 5) continue; t = t - k; } print t;",
        // a local whose type changes inside the loop, reals and integers
        // mixed, a divisor that becomes zero
        "var d = 4; var q = 0; for (var i = 0; i < 6; i++) { d = d - 1; var e = try (q = q + 12 / d); } print q;"
        " print d; var x = 1; var s = 0.0; for (var i = 0; i < 8; i++) { s = s + x * 0.5; if (i == 3) x = 2.5;"
        " if (i == 5) x = \"t\"; print s; }",
        // elements swapped in place by a function over a module's list, and
        // a heap of reals sorted by it
        "var a = [5.5, 1, 4, 2.25, 3, 9, 0, 7]; fun sift(s, e) { var r = s; while (true) { var c = r * 2 + 1;"
        " if (c > e) return; if (c + 1 <= e && a[c] < a[c + 1]) c = c + 1; if (a[r] < a[c]) { var t = a[r];"
        " a[r] = a[c]; a[c] = t; r = c; } else return; } } var n = len(a); for (var s = (n - 2) / 2; s >= 0; s--)"
        " sift(s, n - 1); for (var e = n - 1; e > 0; e--) { var t = a[0]; a[0] = a[e]; a[e] = t; sift(0, e - 1); }"
        " for (var i = 0; i < n; i++) print a[i];",
        // counting in a DICT, texts built by joins and interpolation
        "var d = DICT{}; var seed : LINT = 3; for (var i = 0; i < 40; i++) { seed = (seed * 75 + 74) % 65537;"
        " var w = $\"w${seed % 7}\"; if (contains(d, w)) { d[w] = d[w] + 1; } else { d[w] = 1; } } var b = 0;"
        " for (var k in d) { if (d[k] > b) b = d[k]; } print b; print len(d); var s = \"\"; var u = \"\";"
        " for (var i = 0; i < 30; i++) { s = $\"${s}${i % 10}\"; u = $\"${u}ab${-i}\"; if (i % 7 == 0) s = $\"${s}-\"; "
        "}"
        " print s; print len(u);",
        // one place in the code joining onto its own variable and onto
        // another in turn, from the module and from a function
        "var s = \"a text long enough to be held in a buffer\"; var t = s; for (var i = 0; i < 9; i++) {"
        " if (i % 3 == 0) t = $\"${s}${i}\"; else s = $\"${s}${i}\"; t = $\"${t}.\"; } print s; print t;"
        " fun g(n) { var w = $\"${s}\"; for (var k = 0; k < n; k++) { w = $\"${w}${k}\"; s = $\"${s}-\";"
        " var v = w; w = $\"${v}+\"; } return w; } print g(4); print g(2); print s;",
        // n-body-like updates of list elements with reals in a function
        "var x = [0.0, 1.0, 2.5]; var v = [0.5, -0.25, 0.125]; fun step(dt) { for (var i = 0; i < 3; i++) {"
        " for (var j = i + 1; j < 3; j++) { var dx = x[i] - x[j]; var m = dt / (dx * dx + 0.01); v[i] = v[i] - dx * m;"
        " v[j] = v[j] + dx * m; } } for (var i = 0; i < 3; i++) x[i] = x[i] + dt * v[i]; } for (var s = 0; s < 6;"
        " s++) step(0.01); print x[0]; print x[1]; print v[2];",
        // loops whose bodies declare locals of their own (integers, reals,
        // in blocks one after the other) and store literals, in a function
        // and in the module
        "fun f(n : LINT) -> LINT { var s : LINT = 0; var i : LINT = 0; var seen = false; var w : LREAL = 0.0;"
        " var k : LINT = 5; while (i < n) { var t : LINT = i * 3 + 1; var r : LREAL = w * 0.5 + 1.0; s = s + t;"
        " w = r + w; seen = true; k = 7; i = i + 1; } while (i > 0) { var r : LINT = i - 1; var q : LINT = r * r;"
        " s = s - q; seen = false; i = r; } print w; print seen; print k; return s; } print f(40); print f(0);"
        " var i : LINT = 0; var a : LINT = 7; while (i < 30) { var q : LINT = a * i + 1; a = q - a * i + i;"
        " i = i + 1; } print a;",
        // a loop with locals of its body left by return, break and continue,
        // one inside another, and a literal of another type stored
        "fun h(n) { var i = 0; var s = 0; while (i < n) { var t = s + i; if (t > 500) { return t; } s = t;"
        " i = i + 1; } return s; } print h(100); print h(10); var s = 0; for (var i = 0; i < 6; i++) {"
        " var j = 0; while (j < 10) { var p = i * j; var u = p + 1; if (u > 20) break; if (p == 4) { j = j + 2;"
        " continue; } s = s + u; j = j + 1; } } print s; var z = 0; var flag = false; while (z < 9) {"
        " var m = z * 2; z = z + 1; flag = true; if (z == 4) flag = 1; } print flag; print z;",
        // a divisor that reaches zero while a body's local is held, in a
        // function called under try
        "fun g(d) { var q = 0; while (d > -3) { var t = d * 2; var u = 24 / t; q = q + u; d = d - 1; } return q; }"
        " var r = try (g(4)); print r; print g(-5);",
        // the inner loop of a Mandelbrot set point in a function
        "fun mb(cr : LREAL, ci : LREAL) -> LINT { var zrzr : LREAL = 0.0; var zizi : LREAL = 0.0;"
        " var zi : LREAL = 0.0; var z : LINT = 0; var notDone = true; var escape : LINT = 0;"
        " while (notDone && z < 50) { var zr : LREAL = zrzr - zizi + cr; zi = 2.0 * zr * zi + ci;"
        " zrzr = zr * zr; zizi = zi * zi; if (zrzr + zizi > 4.0) { notDone = false; escape = 1; } z = z + 1; }"
        " return z * 2 + escape; } print mb(0.25, 0.5); print mb(-0.5, 0.1); print mb(1.5, 1.5);",
        // both arms of an if and of else-if chains, a BOOL local tested,
        // && and || in a loop's head and inside, in a function and in the
        // module
        "fun f(n : LINT) -> LINT { var s : LINT = 0; var odd : LINT = 0; var i : LINT = 0; var flag = false;"
        " var r : LREAL = 0.0; while (i < n && s >= 0) { if (i % 3 == 0) { s = s + i; flag = true; }"
        " else if (i % 3 == 1) { odd = odd + 1; flag = false; } else { r = r + 0.5; } if (flag || i > 100)"
        " { s = s + 1; } if (flag) odd = odd + 2; i = i + 1; } print s; print odd; print r; print flag; return i; }"
        " print f(200); print f(0); var a : LINT = 0; var b : LINT = 0; var go = true; var k : LINT = 0;"
        " while (go || k < 3) { if (k % 2 == 0 && a < 20 || b > 30) { a = a + k; } else { b = b + k; }"
        " k = k + 1; if (k > 12) go = false; if (k > 15) break; } print a; print b; print k; print go;",
        // a BOOL local's negation tested, in a loop's head and in its
        // body, a negation kept as a body's local, a && whose value is
        // stored
        "fun f(n : LINT) -> LINT { var done = false; var i : LINT = 0; var s : LINT = 0; while (!done) {"
        " s = s + i * 3; i = i + 1; if (s > n) done = true; } var a = true; var b : LINT = 0;"
        " while (!(b > 100) && a) { b = b + 7; if (b % 5 == 0) a = !a; } var c = false; var d : LINT = 0;"
        " while (d < 50) { var e = !c; if (e) { d = d + 2; } else { d = d + 1; } c = !c; } var g = false;"
        " var h : LINT = 0; while (h < 9) { g = a && h > 3; if (!g) h = h + 2; else h = h + 1; }"
        " print g; return s * 1000 + i + b + d + h; } print f(1000); print f(10); print f(-1);",
        // operands read from registers on either side of -, < and *, of
        // LREAL and LINT; ifs one after the other before a subscript the
        // trace does not hold
        "fun f(n : LINT) -> LREAL { var x : LREAL = 0.5; var y : LREAL = 3.25; var i : LINT = 0; var j : LINT = 9;"
        " var d : LINT = 0; while (i < n && y - x > 0.0 - y) { x = y - x * 1.5; y = x - y; d = j - i * d - d;"
        " if (i < j - d) j = j - 1; if (x < y) { x = x * y - 0.25; } i = i + 1; } print d; print j; return x + y; }"
        " print f(9); print f(40); fun g(n : LINT) -> LINT { var s : LINT = 0; var t : LINT = 0; var i : LINT = 0;"
        " var l = [0]; while (i < n) { if (i % 2 == 0) s = s + 1; else t = t + 1; if (i % 3 == 0) s = s + 2; else"
        " t = t - 1; if (i % 5 == 0) s = s - t; else t = t + s; if (i > 20) l[0] = i; i = i + 1; } return s * 1000 + t"
        " + l[0]; } print g(10); print g(30);",
        // stores of typed constants on some turns and of computed values on
        // others; the local's type and a later store of another type
        "fun f(n : LINT) -> LINT { var e : LINT = 0; var u : DINT = 0; var i : LINT = 0; var go = true;"
        " while (go && i < n) { if (i % 4 == 3) { e = 1; u = 2; } else { e = i; } i = i + 1; if (i > 9)"
        " go = false; } print e; print typeof(e); var r = try (e = \"x\"); print r; print u; return i; }"
        " print f(4); print f(5); print f(20); var e : LINT = 0; var i : LINT = 0; var fl = false;"
        " while (i < 10 || fl) { fl = false; if (i == 6) { e = 1; fl = true; } i = i + 1; if (i > 14) break; }"
        " print e; print typeof(e); var q = try (e = \"x\"); print q;",
        // locals the arms declare, an arm that calls, prints or divides by
        // zero, a local whose type changes in one arm, a bound changed in
        // the other
        "fun g(n) { var s = 0; var r = 0.0; var i = 0; var lim = n; var x = 1; while (i < lim) {"
        " if (i % 2 == 0) { var a = i * 2; s = s + a; } else { var b = i * 3.0; r = r + b; }"
        " if (i == 7) { print $\"at ${i}\"; lim = lim + 2; } if (i == 9) x = 0.5; if (i == 11) x = \"t\";"
        " if (i > 12) { s = s + 12 / (15 - i); } i = i + 1; } return s + r; } var v = try g(20); print v;"
        " print g(10); print g(13);",
        // matrix product over nested lists, prefix sums, a bubble sort and a
        // histogram into a list
        "var n = 4; var m1 = []; var m2 = []; for (var i = 0; i < n; i++) { var r1 = []; var r2 = [];"
        " for (var j = 0; j < n; j++) { push(r1, i + j); push(r2, i * j + 1.5); } push(m1, r1); push(m2, r2); }"
        " var t = 0.0; for (var i = 0; i < n; i++) { for (var j = 0; j < n; j++) { var c = 0.0;"
        " for (var k = 0; k < n; k++) { c = c + m1[i][k] * m2[k][j]; } t = t + c; } } print t;"
        " var p = [3, 1, 4, 1, 5, 9, 2, 6]; for (var i = 1; i < len(p); i++) p[i] = p[i] + p[i - 1];"
        " print p[7]; var q = [5, 3, 8, 1, 9, 2]; var swapped = true; while (swapped) { swapped = false;"
        " for (var i = 0; i + 1 < len(q); i++) { if (q[i] > q[i + 1]) { var w = q[i]; q[i] = q[i + 1];"
        " q[i + 1] = w; swapped = true; } } } print q[0]; print q[5]; var h = [0, 0, 0, 0]; var seed = 7;"
        " for (var i = 0; i < 40; i++) { seed = (seed * 31 + 11) % 101; if (seed % 2 == 0) h[seed % 4]++;"
        " else h[(seed + 1) % 4] += 2; } print h[0] + h[1] * 10 + h[2] * 100 + h[3] * 1000;"
        " var o = try h[seed - 200]; print o;",
        // element stores of literals, typed constants and registers into
        // lists and arrays of several kinds: indices past either end under
        // try, values of another kind (converted, or unpacking the list),
        // a list of mixed elements, the container's variable changed to a
        // text inside the loop, copies passed to functions
        "var l = [0, 0, 0, 0, 0]; var k = 0; var v : LINT = 3; while (k < 9) { var r = try (l[k] = v); v = v + 2;"
        " k = k + 1; } print l[4]; print v; print typeof(l[0]); var m = [1.5, 2.5, 3.5]; var i = 0; while (i < 3)"
        " { m[i] = i; i = i + 1; } print m[0]; print typeof(m[1]); var a : DINT[5]; var j : LINT = 0;"
        " while (j < 5) { a[j] = j * 3; j = j + 1; } print a[4]; var b : SINT[4]; var n = 0; while (n < 4)"
        " { b[n] = 100 + n * 10; n = n + 1; } print b[3]; var c : REAL[3]; var w : LREAL = 0.1; var h = 0;"
        " while (h < 3) { c[h] = w; w = w * 3.0; h = h + 1; } print c[2]; var d = [true, true, true, true];"
        " var g = 3; while (g >= 0) { d[g] = false; g = g - 1; } print d[0]; var e = [1, 2, 3]; var f = 0;"
        " while (f < 3) { e[f] = \"t\"; f = f + 1; } print e[2]; var s = [1, 2, 3]; var y = 0; while (y < 3)"
        " { s[y] = 5; if (y == 1) s = \"xyz\"; y = y + 1; } print s; var t = [0, 0, 0]; var z = 0;"
        " var u : DINT = 7; while (z < 3) { t[z + 0] = u; z = z + 1; } print typeof(t[0]); print t[2];"
        " var q = [1, \"a\", 3, 4]; var x = 0; while (x < 4) { q[x] = 2.5; x = x + 1; } print q[1];"
        " var p = [1, 2, 3]; var o = 2; while (o > -3) { var r = try (p[o] = o); o = o - 1; } print p[0];"
        " var bs : BOOL[4]; var ui : USINT = 0; while (ui < 6) { var r = try (bs[ui] = true); ui = ui + 1; }"
        " print bs[3]; var lr : LREAL[3]; var li = 0; while (li < 5) { var r = try (lr[li] = 1.5); li = li + 1; }"
        " print lr[2]; var te : LINT = 0; var tl = [0, 0]; var ti = 0; while (ti < 2) { te = 9; tl[ti] = te;"
        " ti = ti + 1; } print typeof(tl[1]); fun fl(c, n) { var i = 0; while (i < n) { c[i] = true; i = i + 1; }"
        " return i; } var fm = [false, false, false]; var fe = try fl(fm, 5); print fe; print fm[0];"
        " print fl([false], 1);",
        // element stores at computed indices of values stored afterwards,
        // in a function and in the module, every element printed
        "fun st(n) { var l = []; for (var i = 0; i < n + 2; i++) push(l, 0); var v : LINT = 1; var k = 0;"
        " while (k < n) { l[k + 1] = v; v = v + 3; k = k + 1; } var s = \"\"; for (var e in l) s = $\"${s}${e},\";"
        " return s; } print st(12); var a : DINT[12]; var w = 0; var i = 0; while (i < 6) { a[i * 2 - 1 + 1] = w;"
        " w = w + 2; i = i + 1; } var t = \"\"; for (var j = 0; j < 12; j++) t = $\"${t}${a[j]},\"; print t;",
        // BOOL elements of lists and arrays tested at register and computed
        // indices (a sieve, a loop's own condition, a USINT index), elements
        // of another kind tested, an element changed to another kind inside
        // the loop (the list no longer packed, or converted), indices past
        // either end in a function called under try
        "var n = 60; var fl = []; for (var q = 0; q < n; q++) push(fl, true); var c = 0; var i = 2;"
        " while (i <= n) { if (fl[i - 1]) { c = c + 1; var k = i + i; while (k <= n) { fl[k - 1] = false;"
        " k = k + i; } } i = i + 1; } print c; var b : BOOL[7]; b[2] = true; b[5] = true; var s = 0; var j = 0;"
        " while (j < 7) { if (b[j]) s = s + j; else s = s - 1; j = j + 1; } print s; var w = [true, true, true,"
        " false, true]; var h = 0; while (w[h]) h = h + 1; print h; var u : USINT = 0; var t = 0;"
        " while (u < 5) { if (w[u]) t = t + 1; u = u + 1; } print t; var m = [1, 0, 2.5, 0]; var mi = 0;"
        " var mc = 0; while (mi < 4) { if (m[mi]) mc = mc + 1; mi = mi + 1; } print mc; var ml = [256, 0, 512, 3];"
        " var fr = [0.5, 2.5, 0.0]; var da : DINT[3]; da[0] = 256; da[2] = 1; var o = 0; var oc = 0;"
        " while (o < 3) { if (ml[o]) oc = oc + 1; if (fr[o]) oc = oc + 10; if (da[o]) oc = oc + 100; o = o + 1; }"
        " print oc;"
        " var g = [true, false, true, true, false]; var gi = 0; var gc = 0; while (gi < 5) { if (g[gi])"
        " gc = gc + 1; if (gi == 1) g[3] = \"x\"; gi = gi + 1; } print gc; print g[3]; var e = [true, true,"
        " true]; var ei = 0; var ec = 0; while (ei < 3) { if (e[ei]) ec = ec + 1; e[2] = 7; ei = ei + 1; }"
        " print ec; print e[2]; fun cnt(l, n) { var k = 0; var c = 0; while (k < n) { if (l[k]) c = c + 1;"
        " k = k + 1; } return c; } var r1 = try cnt([true, false, true], 5); print r1; print cnt([true], 1);"
        " fun down(l, k) { var c = 0; while (k > -3) { if (l[k]) c = c + 1; k = k - 1; } return c; }"
        " var r2 = try down([true, true, true], 2); print r2; var a : BOOL[3]; var r3 = try cnt(a, 4); print r3;"
        " var ln : DINT[3]; var r4 = try cnt(ln, 3); print r4;",
        // elements of lists and arrays of several kinds stored into locals
        // (through the conversion to the local's own type): elements
        // changed to another kind inside the loop, elements with a type
        // entry, a computed index, indices past either end and elements of
        // another kind in functions called under try, and outside try
        "var l = [3, 1, 4, 1, 5, 9, 2, 6]; var x = 0; var s = 0; var i = 0; while (i < 8) { x = l[i]; s = s +"
        " x * i; i = i + 1; } print s; print x; var f = [0.5, 1.25, 2.0]; var y = 0.0; var fs = 0.0; var j ="
        " 0; while (j < 3) { y = f[j]; fs = fs + y; j = j + 1; } print fs; var d : DINT[5]; d[1] = 7; d[4] ="
        " -3; var dx : DINT = 0; var ds : DINT = 0; var k = 0; while (k < 5) { dx = d[k]; ds = ds + dx; k = k"
        " + 1; } print ds; print typeof(dx); var b : SINT[4]; b[0] = -5; b[3] = 100; var bx : SINT = 0; var"
        " bs = 0; var m = 0; while (m < 4) { bx = b[m]; bs = bs + bx; m = m + 1; } print bs; print"
        " typeof(bx); var u = [1, 2, 3, 4]; var ux = 0; var us = 0; var o = 0; while (o < 4) { ux = u[o]; us"
        " = us + ux; if (o == 1) u[2] = 2.5; o = o + 1; } print us; print ux; var g = [true, false, true];"
        " var gx = false; var gc = 0; var p = 0; while (p < 3) { gx = g[p]; if (gx) gc = gc + 1; p = p + 1; }"
        " print gc; var c : DINT = 5; var e = [c, c, c]; var ex : DINT = 0; var es : DINT = 0; var q = 0;"
        " while (q < 3) { ex = e[q]; es = es + ex; q = q + 1; } print es; print typeof(ex); var h = [1, 2,"
        " 3]; var hx : LINT = 0; var hs : LINT = 0; var r = 0; while (r < 3) { hx = h[r + 0]; hs = hs + hx; r"
        " = r + 1; } print hs; fun sum(a, n) { var v = 0; var s = 0; var i = 0; while (i < n) { v = a[i]; s ="
        " s + v; i = i + 1; } return s; } var r1 = try sum([1, 2, 3], 5); print r1; print sum([4, 5], 2); var"
        " r2 = try sum([\"a\", \"b\"], 2); print r2; var ia : LINT[3]; ia[2] = 8; print sum(ia, 3); print sum([0.5, "
        "2.5, 4.0], 3); var di : DINT[2]; di[0] = 7;"
        " print sum(di, 2); fun back(a,"
        " i) { var v = 0; var s = 0; while (i > -2) { v = a[i]; s = s + v; i = i - 1; } return s; } var r3 ="
        " try back([1, 2, 3], 2); print r3; var w = [1, 2]; var wx = 0; var wi = 0; while (wi < 3) { wx ="
        " w[wi]; wi = wi + 1; } print wx;",
        // an element of another kind read inside the loop ends the script
        "var t = [1, 2, 3, 4]; var tx = 0; var ts = 0; var n = 0; while (n < 4) { tx = t[n]; if (n == 1) t[3]"
        " = \"z\"; n = n + 1; } print tx; print t[2];",
        // an element test whose index fails outside try ends the script
        "var l = [true, false]; var k = 0; var c = 0; while (k < 5) { if (l[k]) c = c + 1; k = k + 1; }"
        " print c;",
        // for loops: a running maximum and minimum copied from another local
        // (m = v), copies one after the other, a copy of a parameter and of a
        // typed constant's local, counts of matches, a branch taken at random
        // either way, a value's type changed inside the loop, in a function
        // and in the module
        "fun mm(n) { var seed = 7; var mx = 0; var mn = 1000; var v = 0; var w = 0; for (var i = 0; i < n;"
        " i++) { seed = (seed * 75 + 74) % 1009; v = seed % 500; if (v > mx) mx = v; if (v < mn) { mn = v;"
        " w = mn; } } return mx * 100000 + mn * 100 + w; } print mm(300); print mm(0); var v = 0.0; var m ="
        " -1.0; for (var i = 0; i < 40; i++) { v = v + 0.5; if (v > m) m = v; } print m; fun cp(p) { var a ="
        " 0; var b = 0; for (var i = 0; i < 5; i++) { a = p; b = a; p = p + b; } return p + a + b; } print"
        " cp(3); print cp(2.5); var e : LINT = 0; var f : LINT = 0; for (var i = 0; i < 4; i++) { e = 9; f ="
        " e; } print f; print typeof(f); var seed : LINT = 11; var c = 0; var last = 0; for (var i = 0; i <"
        " 200; i++) { seed = (seed * 1103515245 + 12345) % 2147483648; if (seed % 2 == 0) { c = c + 1; last ="
        " seed; } else { last = c; } } print c; print last; var x = 1; var s = 0.0; var y = 0; for (var i ="
        " 0; i < 30; i++) { s = s + x * 0.5; y = x; if (i == 10) x = 2.5; if (i == 20) x = \"t\"; } print s;"
        " print y;",
        // for loops that count down, step by two, leave by break and
        // continue, return from a function, nest, change their own bound,
        // test with && and declare locals of their body
        "var t = 0; for (var i = 10; i > 0; i--) t = t + i; print t; for (var i = 0; i < 20; i = i + 2) { if"
        " (i % 3 == 0) continue; t = t + i; if (t > 100) break; } print t; fun find(n, k) { for (var i = 0; i"
        " < n; i++) { if (i * i > k) return i; } return -1; } print find(100, 50); print find(3, 50); var n ="
        " 10; var c = 0; for (var i = 0; i < n; i++) { for (var j = i; j < n; j++) c = c + 1; if (i == 4) n ="
        " n - 3; } print c; print n; var d = 0; for (var i = 0; i < 50 && d < 30; i++) { var q = i * 3; var r"
        " = q - 1; d = d + r % 7; } print d; var e = 0; for (var i = 0; i < 8; i++) { var k = i; while (k >"
        " 0) { e = e + 1; k = k - 2; } } print e;",
        // element reads in for loops: a running maximum, a count, a search
        // left by break; an element changed to another kind and the list no
        // longer packed inside the loop; reads past the end under try and
        // outside it
        "fun mx(a, n) { var v = 0.0; var m = 0.0; var c = 0; for (var i = 0; i < n; i++) { v = a[i]; if (v >"
        " m) m = v; if (v < 3.0) c++; } return m * 1000 + c; } var a = []; for (var z = 0; z < 40; z++)"
        " push(a, (z * 37 % 11) * 0.5); print mx(a, 40); var r = try mx(a, 45); print r; var b : LINT[30]; for"
        " (var z = 0; z < 30; z++) b[z] = z * 7 % 10; var hit = -1; for (var i = 0; i < 30; i++) { var x = 0;"
        " x = b[i]; if (x == 9) { hit = i; break; } } print hit; var l = [1, 2, 3, 4, 5, 6]; var s = 0; var"
        " y = 0; for (var i = 0; i < 6; i++) { y = l[i]; s = s + y; if (i == 2) l[4] = 2.5; } print s; print"
        " y; var u = [1, 2, 3]; var w = 0; for (var i = 0; i < 3; i++) { w = u[i]; if (i == 0) u[1] = \"k\"; }"
        " print w;",
        // elements read inside runs: sums and differences over packed lists
        // and arrays of several types, an index read from another list, an
        // element changed to another type and the list no longer packed
        // inside the loop, the container's variable given a list of reals,
        // reads past either end in functions called under try
        "fun total(l, n) { var s = 0; for (var i = 0; i < n; i++) s = s + l[i] * 2; return s; } var l = [3, 1,"
        " 4, 1, 5, 9]; print total(l, 6); print total([0.5, 1.5, 2.5], 3); var d : DINT[4]; d[1] = 7; d[3] ="
        " -2; print total(d, 4); var b : SINT[3]; b[2] = 100; print total(b, 3); var r = try total(l, 8); print"
        " r; var a : LREAL[6]; for (var z = 0; z < 6; z++) a[z] = z * z * 0.5; var g = 0.0; for (var i = 1; i"
        " < 6; i++) g = g + (a[i] - a[i - 1]) * 2.0; print g; var p = [2, 0, 1]; var v = [10, 20, 30]; var q ="
        " 0; for (var i = 0; i < 3; i++) q = q * 100 + v[p[i]]; print q; var m = [1, 2, 3, 4, 5]; var t = 0;"
        " for (var i = 0; i < 5; i++) { t = t + m[i]; if (i == 1) m[3] = 2.5; } print t; var u = [1, 2, 3,"
        " 4]; var w = 0; for (var i = 0; i < 4; i++) { w = w + u[i]; if (i == 0) u[2] = \"x\"; } print w; var"
        " c = [1, 2, 3, 4]; var e = 0; for (var i = 0; i < 4; i++) { e = e + c[i]; if (i == 1) c = [0.5, 1.5,"
        " 2.5, 3.5]; } print e; fun back(l, i) { var s = 0; while (i > -3) { s = s + l[i]; i = i - 1; }"
        " return s; } var f = try back([1, 2, 3], 2); print f;",
        // an element read inside a run past the end ends the script
        "var l = [1, 2, 3]; var s = 0; for (var i = 0; i < 5; i++) s = s + l[i] * 3; print s;",
        // an element read past the end of a for loop's list ends the script
        "var l = [0.5, 1.5]; var v = 0.0; var m = 0.0; for (var i = 0; i < 4; i++) { v = l[i]; if (v > m) m ="
        " v; } print m;",
        // an element store whose index fails outside try ends the script
        "var l = [0, 0, 0]; var k = 0; while (k < 5) { l[k] = k; k = k + 1; } print l[2];",
        // loops inside loops, three deep, whose bodies declare locals by
        // typed literals and computed values, an inner loop left by its
        // flag, a divisor that becomes zero in an inner loop under try
        "fun m(size : LINT) -> LINT { var sum : LINT = 0; var y : LINT = 0; while (y < size) { var ci : LREAL = 2.0 *"
        " y / size - 1.0; var x : LINT = 0; while (x < size) { var zr : LREAL = 0.0; var zi : LREAL = 0.0; var cr :"
        " LREAL = 2.0 * x / size - 1.5; var z : LINT = 0; var go = true; var esc : LINT = 0; while (go && z < 20) {"
        " var t : LREAL = zr * zr - zi * zi + cr; zi = 2.0 * zr * zi + ci; zr = t; if (zr * zr + zi * zi > 4.0) { go ="
        " false; esc = 1; } z = z + 1; } sum = (sum << 1) ^ esc ^ z; sum = sum & 65535; x = x + 1; } y = y + 1; }"
        " return sum; } print m(12); print m(3); var a : LINT = 0; var i = 0; while (i < 5) { var s : SINT = 3; var j"
        " = 0; while (j < 4) { s = s + 1; j = j + 1; } a = a + s; i = i + 1; } print a; var q = 0; var k = 0; while (k"
        " < 4) { var r : LREAL = 0.5; var n = 0; while (n < 3) { var e = try (q = q + 6 / (k - 2)); n = n + 1; } k = k"
        " + 1; } print q;",
        // nested for loops stepping either way, continue and break in inner
        // loops, a bound and a type changed from an inner loop, nested loops
        // in a function called from a loop, inner loops in for-in over a
        // list and a DICT, an endless inner loop left by break
        "var t = 0; for (var i = 9; i > 0; i--) { for (var j = 0; j < i; j = j + 2) { if (j == 4) continue; for (var k"
        " = 3; k >= 0; k--) { if (k * j > 12) break; t = t + i * j - k; } } } print t; var n = 6; var c = 0; for (var"
        " i = 0; i < n; i++) { var w = 0; while (w < i) { w = w + 1; c = c + w; if (c > 40) n = 4; } } print c; print"
        " n; var x = 1; var s = 0.0; for (var i = 0; i < 4; i++) { for (var j = 0; j < 3; j++) { s = s + x * 0.5; if"
        " (i == 2 && j == 1) x = 2.5; } } print s; print x; fun g(n) { var s = 0; for (var i = 0; i < n; i++) { var j"
        " = i; while (j > 0) { s = s + j % 3; j = j - 1; } } return s; } var u = 0; for (var r = 0; r < 6; r++) u = u"
        " + g(r); print u; var l = [3, 1, 2]; var d = DICT{\"a\": 2, \"b\": 5}; var v = 0; for (var r = 0; r < 3; r++)"
        " { for (var e in l) { var h = 0; while (h < e) { v = v + h; h = h + 1; } } for (var key in d) { var h = 0;"
        " while (h < 2) { v = v + d[key]; h++; } } } print v; var m : LINT = 0; var p = 0; while (p < 3) { var o = 0;"
        " while (o < 3) { if (o == 1) { o = o + 1; continue; } var b = 0; while (true) { b = b + 1; if (b > p) break;"
        " } m = m + b; o = o + 1; } p = p + 1; } print m;",
        // bitwise operators and shifts of every width, by counts at and
        // beyond the width, of promoted small types; a negated element test
        // over a BOOL array and over a list that is not packed
        "var h : ULINT = 1469598103934665603; var x : DINT = -12345; var acc : LINT = 0; var u : UDINT = 7; var y :"
        " LINT = -5; for (var i = 0; i < 6; i++) { var j = 0; while (j < 4) { h = (h ^ (j + 1)) * 1099511628211; x ="
        " (x << 3) ^ (x >> 2) | (j & 5); acc = acc + ((i << 2) >> 1) - (j | 1); u = (u << 29) ^ (u >> 27) ^ 3; y = (y"
        " >> 1) ^ (y << 62) ^ (y << 64) ^ (y >> 65); j = j + 1; } } print h; print x; print acc; print u; print y; var"
        " a : USINT = 200; var b : INT = -3; var z = 0; for (var i = 0; i < 3; i++) { a = a << 1; b = b >> 1; z = z +"
        " (a & 7) + (b | 1); } print a; print b; print z; var w = 0; for (var i = 0; i < 3; i++) { w = w ^ i; } print"
        " w; var f : BOOL[20]; var c = 0; for (var i = 2; i < 20; i++) { if (!f[i]) { c = c + 1; var k = i * i; while"
        " (k < 20) { f[k] = true; k = k + i; } } } print c; var l = [false, false, true, 0, false]; var n = 0; for"
        " (var i = 0; i < 5; i++) { var e = try (n = n + 1); if (!l[i]) n = n + 10; } print n;",
        // negations of every width inside runs: the most negative integer,
        // unsigned values, the sign of a real zero, negative bounds
        "var a : SINT = -128; var b : LINT = 5; var c : LREAL = 0.0; var d : UDINT = 3; var e : INT = 7; var s ="
        " 0.0; var t : LINT = 0; var f : REAL = 1.5; var u : USINT = 1; for (var i = 0; i < 3; i++) { a = -a; b ="
        " -b * 2; c = -c; d = -d; e = -(e + 1); var x = 0.5; s = s + -x * i; t = t + -i; f = -f * 2.0; u = -u; }"
        " print a; print b; print c; print d; print e; print s; print t; print f; print u; var m : LINT ="
        " -9223372036854775807 - 1; var n = 0; while (n < 3) { m = -m; n = n + 1; } print m; var k = 0; var dy ="
        " -1; while (dy <= 1) { var dx = 1; while (dx >= -1) { k = k + dy * 3 + dx; dx = dx - 1; } dy = dy + 1; }"
        " print k;",
        // loops on a literal: left by break and return, turned by continue,
        // nested, one never entered
        "fun f(n) { var i = 0; var s = 0; while (true) { i = i + 1; if (i > n) break; s = s + i * 2; } return s; }"
        " var t = 0; for (var r = 0; r < 20; r++) t = t + f(r); print t; fun g(n) { var i = 0; while (true) { i ="
        " i + 3; if (i > n) return i; } } print g(40); var k = 0; var c = 0; while (true) { k = k + 3; if (k % 7 =="
        " 0) continue; c = c + 1; if (k > 300) break; } print c; print k; var q = 0; while (false) { q = 1; } print"
        " q; var z = 0; while (z < 5) { while (true) { z = z + 1; break; } } print z;",
        // element steps in such loops: arrays of INT, USINT, LREAL and SINT and
        // a packed list stepped at positions computed from the loop's locals
        // (a DINT one too), loops left by break, by return and by a failure
        // past the end, a list turned into whole values between two runs of
        // the same loop
        "fun hist(n) { var h : INT[16]; var l = [0, 0, 0, 0]; var u : USINT[4]; var r : LREAL[3]; var q : SINT[2]"
        "; var x : LINT = 1; var j : DINT = 0; for (var i : LINT = 0; i < n; i++) { x = (x * 75 + 74) % 65537; h["
        "x % 16]++; --l[(x / 16) % 4]; u[x % 4]--; ++r[i % 3]; q[j]++; j = (j + 1) % 2; if (x % 7 == 0) h[x % 16 "
        "+ 0]--; if (x % 1000 == 999) break; } var s : LINT = 0; for (var k : LINT = 0; k < 16; k++) s = s * 3 + "
        "h[k]; print s; print l[0] + l[1] * 1000 + l[2] * 1000000; print u[0] + u[1] * 256 + u[2] * 65536 + u[3] "
        "* 16777216; print r[0] + r[1] + r[2]; print q[0] + q[1] * 1000; } hist(700); hist(20); fun over(h, n) { "
        "for (var i : LINT = 0; i < n; i++) { h[i]++; } return h[0]; } var a : DINT[16]; print over(a, 10); var e"
        " = try (over(a, 20)); print e; print a[15] * 100 + a[10]; var l2 = [1, 2, 3, 4]; print over(l2, 4); l2[1"
        "] = 2.5; print over(l2, 4); print l2[1]; var e2 = try (over(l2, 9)); print l2[3]; fun back(h) { var i : "
        "LINT = 0; while (true) { h[i % 4]--; i++; if (i > 600) return i; } } var b : UINT[4]; print back(b); pri"
        "nt b[0] + b[3]; fun twice(l, n) { for (var i : LINT = 0; i < n; i++) { l[i % 3]++; l[(i + 1) % 3]++; --l"
        "[(i + 2) % 3]; } return l[0] * 100 + l[1] * 10 + l[2]; } print twice([0, 0, 0], 50); var t : SINT[3]; t["
        "0] = 120; print twice(t, 50);",
        // elements read in such loops at positions read from another container:
        // stored, tested, stored into a local and stepped, the position's
        // container too short or holding a real
        "fun perm(n) { var p : DINT[8]; var a : LINT[8]; var f : BOOL[8]; var cnt = [0, 0, 0, 0, 0, 0, 0, 0]; var"
        " x : LINT = 0; var c : LINT = 0; for (var i : LINT = 0; i < 8; i++) p[i] = (i * 5 + 3) % 8; for (var i :"
        " LINT = 0; i < n; i++) { a[p[i % 8]] = i; if (f[p[(i + 1) % 8]]) c = c + 1; f[p[i % 8]] = true; x = a[p["
        "(i + 3) % 8]]; cnt[p[i % 8]]++; --cnt[p[(i * 3) % 8]]; } print x; print c; print a[0] + a[7] * 100; prin"
        "t cnt[0] * 10 + cnt[5]; } perm(40); perm(3); fun brief(l, ix, n) { for (var i : LINT = 0; i < n; i++) { "
        "l[ix[i]]++; } return l[0] * 10 + l[1]; } print brief([0, 0], [1, 0, 1, 1], 4); var e = try (brief([0, 0]"
        ", [1, 0], 5)); print e; var e2 = try (brief([0, 0], [1, 7], 2)); print e2; var ix2 = [0, 1, 0]; ix2[2] ="
        " 1.5; var e3 = try (brief([0, 0], ix2, 3)); print e3;",
        // typed locals given texts and numbers of run-time type, structs made
        // with their members' declared values at two depths, in long loops
        "var l = [\"3\", \"x\", 4, \" 5\"]; var s = 0; for (var i = 0; i < 800; i++) { var k : DINT = l[i % 4];"
        " s = s + k; var r : LREAL = l[(i + 1) % 4]; s = s + r; } print s; fun g(a : INT) -> LINT { return a; }"
        " var t = 0; for (var i = 0; i < 600; i++) t = t + g(l[i % 4]); print t;",
        "struct Q { n : DINT = 3; m : LREAL = 0.5; } struct P { q : Q; k : DINT = 2; } var t = 0.0;"
        " for (var i = 0; i < 700; i++) { var p : P; p.q.n = p.q.n + i % 5; t = t + p.q.n * p.k + p.q.m; } print t;",
        // arrays declared with their elements, in a long loop
        "var l = [3, 0.5]; var t = 0.0; for (var i = 0; i < 700; i++) { var a : LREAL[3] = [i, l[0], l[1]];"
        " a[1] = a[1] + a[0]; t = t + a[1] * a[2]; var b : INT[2] = [i, 40000]; t = t + b[1]; } print t;",
    };
    const auto compare = &LaneMatchesTheGeneralStep;
    for (const char* script : scripts)
        compare(script, 200000);
    // The instruction limit reached at every instruction of such loops.
    for (const char* script :
         {"var f : BOOL[12]; var c = 0; for (var i = 2; i < 12; i++) { if (!f[i]) { c++; var k = i + i;"
          " while (k < 12) { f[k] = true; k = k + i; } } } print c;",
          "var l = [1, 2, 3, 4]; var t = 0; for (var i = 0; i < 4; i++) { if (i == 2) continue; l[i] = l[i] * 2 + i;"
          " t = t + l[i]; if (t > 20) break; } print t;",
          "var s = \"\"; for (var i = 0; i < 5; i++) { s = $\"${s}${i}\"; var k = i * 2; } print s;",
          "fun f(n) { var s = 0; var i = 0; var ok = false; while (i < n) { var t = i * 2 + 1; var u = t - 1;"
          " s = s + u; ok = true; i = i + 1; } print s; print ok; } f(7); var j = 0; var c = 0.5;"
          " while (j < 6) { var h = c * 2.0; c = h - c + 0.25; j = j + 1; } print c;",
          "fun f(n : LINT) -> LINT { var e : LINT = 0; var i : LINT = 0; var go = true; var r : LREAL = 0.0;"
          " while (go && i < n) { var t : LREAL = r * 0.5; if (i % 3 == 2) { e = 1; r = t + 1.0; } else"
          " { r = r + 0.25; } i = i + 1; if (i > 6) go = false; } print e; print r; return i; } print f(9);"
          " var k : LINT = 0; var s : LINT = 0; var on = false; while (on || k < 5) { on = false;"
          " if (k == 3) on = true; else s = s + k; k = k + 1; } print s; var done = false; var j : LINT = 0;"
          " while (!done) { j = j + 2; if (j > 8) done = true; } print j;",
          "var l = [0, 0, 0, 0]; var k = 0; var v : LINT = 3; while (k < 6) { var r = try (l[k] = v); v = v + 2;"
          " k = k + 1; } print l[3]; var a : DINT[3]; var j = 0; while (j < 4) { var r = try (a[j + 0] = 5);"
          " j = j + 1; } print a[2]; var b = [true, true]; var i = 1; while (i >= 0) { b[i] = false; i = i - 1; }"
          " print b[0];",
          "var l = [true, true, true, true, true, true]; var c = 0; var i = 2; while (i <= 6) { if (l[i - 1])"
          " { c = c + 1; var k = i + i; while (k <= 6) { l[k - 1] = false; k = k + i; } } i = i + 1; } print c;"
          " fun cnt(l, n) { var k = 0; var c = 0; while (k < n) { if (l[k]) c = c + 1; k = k + 1; } return c; }"
          " var r = try cnt([true, false, true], 5); print r; var b : BOOL[3]; b[1] = true; print cnt(b, 3);"
          " var w = [true, true, false]; var h = 0; while (w[h]) h = h + 1; print h;",
          "fun sum(a, n) { var v = 0; var s = 0; var i = 0; while (i < n) { v = a[i]; s = s + v; i = i + 1; }"
          " return s; } var r = try sum([1, 2, 3], 5); print r; var d : DINT[4]; d[3] = 6; var x : DINT = 0;"
          " var k = 0; while (k < 4) { x = d[k]; k = k + 1; } print x; var f = [0.5, 1.5]; var y = 0.0; var j = 0;"
          " while (j < 3) { y = f[j]; j = j + 1; } print y;",
          "var v = 0; var m = -1; var c = 0; for (var i = 0; i < 9; i++) { v = (i * 5) % 7; if (v > m) m = v;"
          " else c++; if (c > 3) break; } print m; var l = [0.5, 2.5, 1.5]; var x = 0.0; var t = 0.0;"
          " for (var i = 2; i >= 0; i--) { x = l[i]; if (x > t) t = x; } print t; fun g(a) { var y = 0; var s = 0;"
          " for (var i = 0; i < 4; i++) { y = a[i]; s = s + y; } return s; } var r = try g([1, 2, 3]); print r;",
          "fun h(a, n) { var s = 0; for (var i = 0; i < n; i++) s = s + a[i] - a[n - 1 - i]; return s; }"
          " print h([1, 5, 2], 3); var r = try h([1, 2], 3); print r; var l = [0.5, 1.5, 3.0]; var t = 0.0;"
          " for (var i = 0; i < 3; i++) { t = t + l[i]; if (i == 0) l[2] = 4; } print t;",
          "var t : LINT = 0; for (var i = 3; i > 0; i--) { var z : LREAL = 0.5; for (var j = 0; j < i; j++) {"
          " if (j == 1) continue; var k = 0; var go = true; while (go) { t = (t << 1) ^ (k + j); z = z * 2.0;"
          " k = k + 1; if (k > 1) go = false; } } t = t + i; } print t; var f : BOOL[9]; var c = 0;"
          " for (var i = 2; i < 9; i++) { if (!f[i]) { c++; var k = i + i; while (k < 9) { f[k] = true;"
          " k = k + i; } } } print c;",
          "var i = 0; var s = 0; while (true) { i = i + 1; if (i % 3 == 0) continue; if (i > 9) break;"
          " s = s + i; } print s; print i;"}) {
        for (std::uint32_t limit = 1; limit < 220; ++limit)
            compare(script, limit);
    }
    // Turns compiled to register operations, with the limit reached at
    // every instruction of every turn and at the end.
    for (const char* script :
         {// every operator a compiled turn holds, of LREAL, LINT, DINT and of
          // the types with no operation of their own (UDINT, INT, SINT,
          // ULINT, REAL), each comparison as a loop's and an if's test, a
          // negation
          "fun ops(n : LINT) -> LREAL { var x : LREAL = 0.5; var i : LINT = 0; var d : DINT = 3; var k : DINT ="
          " 1; var u : UDINT = 7; var s : INT = 2; var b : SINT = 1; var q : ULINT = 5; var r : REAL = 1.5; var"
          " e : LINT = 0; while (i < n) { x = x * 1.25 - 0.5 + i; d = d * 3 - k; k = k + 2; u = u * 2654435761 "
          "+ 1; u = u >> 3; s = s + 3000; b = b * 3; q = q / 2 + i; r = r * 1.5; if (x > 3.0) x = x - 2.0; if "
          "(x <= 1.0) e = e + 1; if (x >= 2.0) e = e - 2; if (x < 1.5) e = e + 4; if (d < 0) d = -d; if (d == "
          "5) e = e + 10; if (d != 7) e = e + 1; if (d > 100) d = d % 97; if (d >= 50) e = e * 2; if (d <= 1) e"
          " = e + 3; if (i == 3) e = e + 100; if (i != 4) e = e - 1; if (i >= 6) e = e + 7; if (i <= 2) e = e +"
          " 5; if (i > 8) e = e ^ 3; i++; } print d; print k; print u; print s; print b; print q; print r; "
          "print e; return x; } print ops(12); print ops(0);",
          // copies between locals, typed constants stored, BOOL locals and
          // their negations tested, a condition's value kept for && and ||,
          // body locals, a while inside a for, break and continue, steps of
          // DINT and UDINT, while (true), a loop left with its condition's value
          "fun sw(n : LINT) -> LINT { var a : LINT = 1; var b : LINT = 2; var t : LINT = 0; var f = false; var "
          "g = true; var c : DINT = 0; var w : UDINT = 9; var e : LINT = 0; for (var i : LINT = 0; i < n; i++) "
          "{ t = a; a = b; b = t + a; e = 7; if (!f) c++; f = !f; if (f && c > 2 || i == 1) w--; if (!g) break;"
          " var h : LINT = a * 2 + b; if (h > 1000) continue; var j : DINT = 0; while (j < 3) { j++; e = e + j;"
          " } e = e + h; if (i == 9) g = false; } print a; print b; print f; print c; print w; print e; return "
          "t; } print sw(14); print sw(3); var z = 0; var y = 0.0; while (true) { z = z + 1; y = y + 0.25 * z; "
          "if (z > 5) break; } print y; var m : LINT = 0; var v = 1; while (m < 6 && v > 0) { m = m + 1; v = v "
          "* -2; } print m; print v;",
          // refusals in a turn: a divisor that reaches zero, an element read past
          // the end with a body local held, an element store past the end, a
          // division whose type the turn does not hold
          "fun dv(d : LINT) -> LINT { var q : LINT = 0; var s : LINT = 0; while (d > -3) { var t : LINT = d * "
          "2; var u : LINT = 24 / t; q = q + u % 5; s = s - (q & 3); d = d - 1; } return q + s; } var r = try "
          "dv(3); print r; print dv(-4); fun el(a, n : LINT) -> LREAL { var s : LREAL = 0.0; var i : LINT = 0; "
          "while (i < n) { var x : LREAL = a[i] * 2.0 - 1.0; s = s + x; i = i + 1; } return s; } var l = [0.5, "
          "1.5, 2.5]; print el(l, 3); var o = try el(l, 5); print o; fun st(c, n : LINT) -> LINT { var i : LINT"
          " = 0; var k : LINT = 0; while (i < n) { var t : LINT = i * 3; c[i] = t; k = k + c[i] - 1; i = i + 1;"
          " } return k; } var p : LINT[4]; print st(p, 4); var pe = try st(p, 6); print pe; print p[3]; var cv "
          ": LREAL = 0.0; var ci = 0; while (ci < 4) { cv = cv + ci / 2; ci = ci + 1; if (ci == 2) cv = cv * "
          "1.5; } print cv;",
          // the integer operators run through their kernel in line: division,
          // remainder, bits and shifts of LINT, DINT, UDINT and ULINT, a
          // divisor that reaches zero in each type
          "fun kr(n : LINT, z : LINT) -> LINT { var a : LINT = -7; var d : DINT = -9; var u : UDINT = "
          "4000000000; var q : ULINT = 9000000000000000000; q = q * 2; var i : LINT = 0; var e : LINT = 0; "
          "while (i < n) { a = (a << 3 | i) ^ (a >> 1); a = a / -1 + a % 5 - (a & 255); d = (d * 7 + 3) % 1000 "
          "- (d / 3) + (d << 2 >> 3 | 1 & 7 ^ d); u = u / 3 * 5 + u % 7 + (u << 5 >> 2 | u & 9 ^ 4); q = q / 7 "
          "* 3 + q % 11 + (q >> 3 | q << 2 & 1023 ^ q); u = u + 1 - 2 * u; q = q - 3 + q * 5; e = e + a % (z - "
          "i); i = i + 1; } print a; print d; print u; print q; return e; } print kr(6, 100); var r = try kr(6,"
          " 3); print r; var t : DINT = 5; var w : UDINT = 9; var x : ULINT = 3; var k = 0; while (k < 4) { var"
          " g = try (t = t / (2 - k)); var h = try (w = w % (3 - k)); var m = try (x = x / (1 - k)); k = k + 1;"
          " } print t; print w; print x;"}) {
        compare(script, 200000);
        for (std::uint32_t limit = 1; limit < 1000; ++limit)
            compare(script, limit);
    }
    // A loop stepping elements, with the limit reached in every turn and at
    // its end.
    for (std::uint32_t limit = 1; limit < 1000; ++limit)
        compare(
            "fun f(n) { var h : INT[4]; var l = [0, 0]; var x : LINT = 3; for (var i : LINT = 0; i < n; i++) { x = (x"
            " * 5 + 1) % 17; h[x % 4]++; --l[i % 2]; l[(i + 1) % 2]--; } print h[1]; print l[0]; } f(12);",
            limit);
    for (std::uint32_t limit = 1; limit < 1000; ++limit)
        compare(
            "fun q(n) { var p : DINT[4]; var c = [0, 0, 0, 0]; var a : LINT[4]; for (var i : LINT = 0; i < 4; i++) p["
            "i] = (i * 3 + 1) % 4; for (var i : LINT = 0; i < n; i++) { c[p[i % 4]]++; a[p[(i + 1) % 4]] = i; } print"
            " c[1]; print a[2]; } q(10);",
            limit);
    // A computed value stored into an element (stencils, smoothing, prefix
    // sums, copies back, conversions on store), loops long enough that the
    // trace runs: the store refused where the element is past the end, out
    // of the element type's range, or the list no longer packed.
    const char* stores[] = {
        "fun st(n, steps) { var a : LREAL[300]; var b : LREAL[300]; a[n / 2] = 1000.0; for (var t = 0; t < steps;"
        " t++) { for (var i = 1; i < n - 1; i++) { b[i] = a[i] + 0.25 * (a[i - 1] - 2.0 * a[i] + a[i + 1]); } var"
        " tmp = a; a = b; b = tmp; } return a[n / 2 + 1]; } print st(300, 3); var l = []; for (var i = 0; i < 400;"
        " i++) push(l, (i * 37 % 11) * 0.5); var m = []; for (var i = 0; i < 400; i++) push(m, 0.0); for (var i ="
        " 1; i < 399; i++) { m[i] = (l[i - 1] + l[i] + l[i + 1]) / 3.0; } print m[7]; print m[398];",
        "fun pre(n) { var a : DINT[500]; var p : LINT[500]; for (var i = 0; i < n; i++) a[i] = i % 13 - 6; p[0] ="
        " a[0]; for (var i = 1; i < n; i++) { p[i] = p[i - 1] + a[i] * 3; } return p[n - 1]; } print pre(500); fun"
        " dot(n) { var x : LREAL[400]; var y : REAL[400]; for (var i = 0; i < n; i++) { x[i] = i * 0.5; y[i] = 1.0"
        " - i * 0.25; } var s = 0.0; for (var i = 0; i < n; i++) { s = s + x[i] * y[i]; } return s; } print"
        " dot(400);",
        "fun narrow(n) { var h : INT[400]; for (var i = 0; i < n; i++) { h[i] = i * 97 - 20000; } return h[n - 1];"
        " } var e = try narrow(400); print e; print narrow(300); fun past(n) { var a : LREAL[300]; var b :"
        " LREAL[300]; for (var i = 0; i < n; i++) { b[i + 1] = a[i] * 2.0 + i; } return b[5]; } var e2 = try"
        " past(300); print e2; print past(299); fun conv(n) { var d : DINT[300]; var f : LREAL[300]; for (var i ="
        " 0; i < n; i++) f[i] = i * 0.75; for (var i = 0; i < n; i++) { d[i] = f[i] * 2.0; } return d[n - 1]; }"
        " print conv(300);",
        "fun mixed(n) { var l = []; for (var i = 0; i < n; i++) push(l, i); for (var i = 0; i < n; i++) { l[i] = i"
        " * 1.5 + l[i]; if (i == 250) l[i + 1] = \"x\"; } return l[n - 1]; } var e3 = try mixed(300); print e3;"
        " print mixed(200); var g : LREAL[500]; var h : LREAL[500]; for (var i = 0; i < 500; i++) g[i] = i *"
        " 0.125; for (var t = 0; t < 3; t++) { for (var i = 1; i < 499; i++) { h[i] = g[i] + 0.5 * (g[i + 1] -"
        " g[i - 1]); } for (var i = 1; i < 499; i++) { g[i] = h[i]; } } print g[250]; fun ints(n) { var a :"
        " DINT[300]; var c : SINT[300]; for (var i = 0; i < n; i++) { a[i] = (i * 7) % 300; } for (var i = 0; i <"
        " n; i++) { c[a[i]] = a[(i + 1) % n] - a[i]; } return c[7] + c[100]; } var e4 = try ints(300); print e4;",

        // stores of a vector's own type written in place: DINT and LINT
        // positions, negative ones, BOOL, SINT, USINT and REAL vectors, a
        // vector given to a function, a copy stored into (the source keeps
        // its values)
        "fun own(v, n) { var c = v; var k : LINT = 0; while (k < n) { c[k] = k * 3 + 1; v[k] = k * 2; k = k + 1; }"
        " return c[n - 1] * 1000 + v[n - 1]; } var d : DINT[400]; print own(d, 400); print d[399]; var f :"
        " BOOL[300]; var s : SINT[300]; var u : USINT[300]; var r : REAL[300]; var q = 0; for (var i = 0; i <"
        " 300; i++) { var t = i % 3 == 0; f[i] = t; var w : SINT = i % 100 - 50; s[i] = w; var x : USINT = i %"
        " 250; u[i] = x; var y : REAL = i * 0.5; r[i] = y; } for (var i = 0; i < 300; i++) { if (f[i]) q = q +"
        " s[i] + u[i] + r[i]; } print q; fun back(n) { var a : DINT[300]; var j : DINT = 0; for (var i = 0; i <"
        " n; i++) { j = 299 - i; a[j] = i + 1; } return a[0]; } print back(300); var e = try back(301); print e;",
    };
    for (const char* script : stores)
        compare(script, 200000);
    // The limit reached inside the running traces of such stores.
    for (std::uint32_t limit = 1; limit < 14000; limit += 11) {
        compare(
            "fun st(n) { var a : LREAL[120]; var b : LREAL[120]; a[n / 2] = 100.0; for (var t = 0; t < 3; t++) { for"
            " (var i = 1; i < n - 1; i++) { b[i] = a[i] + 0.25 * (a[i - 1] - 2.0 * a[i] + a[i + 1]); } for (var i ="
            " 1; i < n - 1; i++) { a[i] = b[i]; } } print a[n / 2 + 1]; } st(120); var h : INT[300]; var k = 0;"
            " while (k < 300) { h[k] = k * 150 - 20000; k = k + 1; } print h[7];",
            limit);
    }
}

// Loops reading and storing plain scalar fields of `this` and of local
// instances give the printed results, failures, instruction counts and
// locals of the general step: loops long enough that their traces run,
// over instances of other classes and subclasses, the same instance under
// two names, a field given another type, a text, null or a method of its
// name between entries or inside the loop, the holding local replaced
// inside the loop, and the instruction limit reached inside running traces.
TEST(ScriptVmFields, LoopsOverFieldsMatchTheGeneralStep) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"a counter, an LREAL sum and a loop test of fields of this, the bound changed between entries",
         "class C { var n = 0; var t = 0.0; var s = 1.5; var k = 0; var lim = 400; fun run(m) { for (var i = "
         "0; i < m; i++) { this.n = this.n + 1; this.t = this.t + this.s * 2.0; } return this.n; } fun walk() "
         "{ var c = 0; while (this.k < this.lim) { this.k = this.k + 3; c = c + this.k % 7; } return c; } } "
         "var c = new C; print c.run(400); print c.t; print c.walk(); print c.k; c.lim = 1000; print c.walk(); "
         "print c.run(5); print c.n;",
         "400\n1200\n402\n402\n602\n405\n405\n"},
        {"fields of local instances moved by their own velocities, two instances given as one",
         "class P { var x = 0.0; var vx = 0.25; var hits = 0; } var p = new P; var q = new P; q.vx = -0.5; for "
         "(var i = 0; i < 500; i++) { p.x = p.x + p.vx; q.x = q.x + q.vx * p.x; if (p.x > 50.0) { p.vx = "
         "-p.vx; p.hits = p.hits + 1; } } print p.x; print q.x; print p.hits; fun two(a, b, n) { for (var i = "
         "0; i < n; i++) { a.hits = a.hits + 1; b.hits = b.hits + 2; } return a.hits * 1000 + b.hits; } print "
         "two(p, q, 400); print two(p, p, 400); print two(q, p, 300);",
         "-24.5\n-4443.75\n1\n401800\n1602601\n1102201\n"},
        {"one loop over instances of other classes (the field at another slot), a subclass, and a field holding "
         "another type, a text, null or a method of its name between entries",
         "class A { var pad = \"p\"; var n = 0; } class B { var n = 0; } class D < A { var m = 5; } fun "
         "bump(o, k) { for (var i = 0; i < k; i++) { o.n = o.n + 2; } return o.n; } var a = new A; var b = new "
         "B; var d = new D; class E { var n = 0; var q = 100; } var e = new E; print bump(a, 400); print "
         "bump(e, 400); print e.q; print bump(b, 400); print bump(d, 400); print bump(a, 300); b.n = 2.5; "
         "print bump(b, 400); b.n = \"t\"; var r = try bump(b, 400); print r; print b.n; b.n = null; var r2 = "
         "try bump(b, 400); print r2; b.n = 7; print bump(b, 350); class M { var v = 3; fun n() { return 1; } "
         "} var mm = new M; var r3 = try bump(mm, 400); print r3;",
         "800\n800\n100\n800\n800\n1400\n802.5\n<STATUS RECORD>\nt\n<STATUS RECORD>\n707\n<STATUS RECORD>\n"},
        {"a field given another type mid-loop, the holding local replaced mid-loop, DINT fields, break, a divisor "
         "reaching zero",
         "class P { var n = 0; var f = 1.0; } fun mid(o, k) { for (var i = 0; i < k; i++) { o.n = o.n + 1; if "
         "(i == 250) o.n = 0.5; } return o.n; } var p = new P; print mid(p, 400); p.n = 0; fun swap(k) { var a "
         "= new P; var b = new P; b.n = 1000; var c = a; for (var i = 0; i < k; i++) { c.n = c.n + 1; if (i == "
         "200) c = b; } return a.n * 10000 + b.n; } print swap(400); fun grow(o, k) { var s = 0; for (var i = "
         "0; i < k; i++) { s = s + o.n; o.n = o.n * 3 + 1; if (o.n > 100000) o.n = 1; } return s; } print "
         "grow(p, 600); fun ints(o, k) { var s : DINT = 0; for (var i : DINT = 0; i < k; i++) { o.n = o.n + i; "
         "s = s + o.n; } return s; } var z = new P; var dz : DINT = 3; z.n = dz; print ints(z, 400); print "
         "z.n; fun fl(o, k) { for (var i = 0; i < k; i++) { o.f = o.f * 1.01 - 0.005; if (o.f > 2.0) break; } "
         "return o.f; } print fl(new P, 1000); var g = new P; fun dz0(k) { for (var i = 0; i < k; i++) { g.n = "
         "g.n + 10 / (300 - i); } return g.n; } var e = try dz0(400); print e; print g.n;",
         "149.5\n2011199\n7174295\n10667800\n79803\n2.00883758655412\n<STATUS RECORD>\n27\n"},
        {"stores into fields of this and of a local whose values are used at once (the assignment kept on the "
         "stack)",
         "class C { var n = 0; var m = 1.5; fun f(k) { var y = 0; var z = 0.0; for (var i = 0; i < k; i++) { y = "
         "this.n = this.n + 2; z = z + (this.m = this.m * 0.5 + i); } return y * 1000 + this.n + z; } } var c = "
         "new C; print c.f(300); var d = new C; var s = 0; for (var j = 0; j < 300; j++) { s = s + (d.n = d.n + "
         "3); } print s; print d.n;",
         "689705.5\n135450\n900\n"},
        {"one method of a base class run on instances of four classes in turn (the field at another slot in each, "
         "more classes than a site keeps), a local's field at one site over those classes, a field of this holding "
         "a list then a number then a list, a field missing at a site that has found it in other classes",
         "class A { var n = 0; var t = 0.0; fun bump(k) { for (var i = 0; i < k; i++) { this.n = this.n + 1; "
         "this.t += 0.5; } return this.n; } } class B < A { var b1 = 1; var b2 = 2; } class C < A { var c1 = "
         "\"c\"; } class D < B { var d1 = 0; } var all = [new A, new B, new C, new D]; var s = 0; for (var r = "
         "0; r < 3; r++) { for (var j = 0; j < 4; j++) s = s + all[j].bump(100 + j); } print s; print all[3].t; "
         "fun walk(o, k) { var s = 0; for (var i = 0; i < k; i++) { o.n = o.n + 2; s = s + o.n; } return s; } "
         "print walk(all[0], 300); print walk(all[2], 300); print walk(all[3], 300); print walk(all[1], 300); "
         "print walk(all[0], 300); class L { var v = null; fun sum(k) { var s = 0; for (var i = 0; i < k; i++) "
         "s = s + this.v[i % 3]; return s; } fun num(k) { var s = 0; for (var i = 0; i < k; i++) s = s + this.v; "
         "return s; } } var l = new L; l.v = [1, 2, 3]; print l.sum(300); l.v = 4; var e = try l.sum(300); print "
         "e; print l.num(300); l.v = [5, 6, 7]; print l.sum(300); fun get(o, k) { var s = 0; for (var i = 0; i < "
         "k; i++) s = s + o.b1; return s; } class M { var m = 1; } print get(all[1], 300); var f = try get(new "
         "M, 300); print f; print get(all[3], 300); var g = try get(all[2], 300); print g;",
         "2436\n154.5\n180300\n182100\n183000\n181200\n360300\n600\n<STATUS RECORD>\n1200\n1800\n300\n<STATUS "
         "RECORD>\n300\n<STATUS RECORD>\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 200000), row.output) << row.what;
    for (std::uint32_t limit = 1; limit < 9000; limit += 7)
        LaneMatchesTheGeneralStep(
            "class C { var n = 0; var t = 0.0; fun run(m) { for (var i = 0; i < m; i++) { this.n = this.n + 1;"
            " this.t = this.t + this.n * 0.5; } return this.n; } } var c = new C; print c.run(300); var d = new C;"
            " var s = 0; for (var j = 0; j < 300; j++) { s = s + d.n; d.n = d.n + 2; } print s; print c.t;",
            limit);
    for (std::uint32_t limit = 1; limit < 6000; limit += 53)
        LaneMatchesTheGeneralStep(
            "class A { var n = 0; fun bump(k) { for (var i = 0; i < k; i++) this.n = this.n + 1; return this.n; } }"
            " class B < A { var b = 1; } class C < B { var c = 2.5; } var all = [new A, new B, new C, new B];"
            " var s = 0; for (var r = 0; r < 4; r++) { for (var j = 0; j < 4; j++) s = s + all[j].bump(60); }"
            " print s;",
            limit);
}

// Loops over members of structs held by locals, whose plain scalar members
// a loop's trace holds in registers: structs of members of their own (a
// literal's, a copy's, with text members among them) and over a fixed image
// (declared without a value), members read, stored and updated, copies made
// before and after the loop; a function given structs of other types (the
// member elsewhere, of another type) and an instance between entries; the
// local replaced by a struct of another type mid-loop; structs copied out
// of a list, updated and stored back; nested members; members stored from
// typed locals and of another type. Output, failures and what is left on
// the stack are the general step's, at every instruction limit too.
TEST(ScriptVmFields, LoopsOverStructMembersMatchTheGeneralStep) {
    const Case cases[] = {
        {"members of a literal's struct read and updated, copies before and after the loop left as they are",
         "struct P { x : LREAL; y : LREAL; vx : LREAL; vy : LREAL; }\n"
         "fun run(k) { var p = P{0.1, 0.2, 0.3, 0.4}; var q = p; var s = 0.0;\n"
         " for (var i = 0; i < k; i++) { s = s + p.vx; p.x = p.x + p.vx * 0.01; p.y = p.y - p.vy;\n"
         "  if (p.x > 0.5) p.vx = -p.vx; }\n"
         " var r = p; r.x = 5.0; return [s, p.x, p.y, p.vx, q.x, q.vx, r.x]; }\n"
         "var l = run(400); for (var v in l) print v; var m = run(3); print m[1];",
         "-39.6\n-0.296\n-159.800000000001\n-0.3\n0.1\n0.3\n5\n0.109\n"},
        {"DINT, SINT and LREAL members of two structs of one type, the same struct given twice",
         "struct C { n : DINT; b : SINT; w : LREAL; }\n"
         "fun two(a, b, k) { for (var i = 0; i < k; i++) { a.n = a.n + 1; b.n = b.n + 2; a.b = a.b + 1;"
         " if (a.b > 100) a.b = 0; b.w = b.w + a.n; } return [a.n, b.n, a.b, b.w]; }\n"
         "var c = C{1, 2, 0.5}; var d = C{10, 20, 1.5}; for (var v in two(c, d, 500)) print v;"
         " for (var v in two(c, c, 300)) print v; print c.n; print d.n;\n"
         "fun loc(k) { var a = C{1, 2, 0.5}; var b = a; for (var i = 0; i < k; i++) { a.n = a.n + 1;"
         " b.n = b.n + a.n; } return a.n * 100000 + b.n; } print loc(400);",
         "501\n1010\n98\n125751.5\n301\n601\n100\n45450.5\n1\n10\n40180601\n"},
        {"structs with text members, literal and declared, and a struct over a fixed image",
         "struct T { name : STRING; n : DINT; w : LREAL; } struct F { n : DINT; w : LREAL; }\n"
         "fun lit(k) { var t = T{\"a\", 0, 0.5}; for (var i = 0; i < k; i++) { t.n = t.n + i; t.w = t.w * 1.01; }"
         " t.name = \"zz\"; return $\"${t.name} ${t.n} ${t.w}\"; } print lit(400);\n"
         "fun decl(k) { var t : T; t.w = 1.0; for (var i = 0; i < k; i++) { t.n = t.n + 2; t.w = t.w + t.n; }"
         " return $\"${t.name}|${t.n} ${t.w}\"; } print decl(400);\n"
         "fun img(k) { var f : F; f.w = 0.25; for (var i = 0; i < k; i++) { f.n = f.n + 3; f.w = f.w + f.n; }"
         " return f.n + f.w; } print img(400); print typeof(T{\"c\", 1, 2.0}.n);",
         "zz 79800 26.7620586041473\n|800 160401\n241800.25\nDINT\n"},
        {"one loop given structs of another type (the member elsewhere, of another type), an instance and a "
         "struct without the member between entries",
         "struct A { n : DINT; m : LREAL; } struct B { pad : STRING; m : LREAL; n : LREAL; } struct Z { m : LREAL; }\n"
         "class K { var n = 0; var m = 1.0; }\n"
         "fun bump(o, k) { for (var i = 0; i < k; i++) { o.n = o.n + 2; o.m = o.m * 0.5 + o.n; }"
         " return [o.n, o.m]; }\n"
         "for (var v in bump(A{1, 0.5}, 400)) print v; for (var v in bump(B{\"x\", 0.5, 0.25}, 400)) print v;"
         " for (var v in bump(new K, 400)) print v; for (var v in bump(A{3, 1.5}, 300)) print v;"
         " var r = try bump(Z{1.0}, 400); print r;",
         "801\n1598\n800.25\n1596.5\n800\n1596\n603\n1202\n<STATUS RECORD>\n"},
        {"the struct local replaced mid-loop by one of another type and of its own type",
         "struct A { n : DINT; m : LREAL; } struct B { m : LREAL; n : LREAL; }\n"
         "fun swap(k) { var p = A{1, 0.5}; for (var i = 0; i < k; i++) { p.n = p.n + 1; p.m = p.m + p.n;"
         " if (i == 200) p = B{2.5, 0.5}; } return $\"${p.n} ${p.m}\"; } print swap(400);\n"
         "fun again(k) { var p = A{1, 0.5}; var s = 0; for (var i = 0; i < k; i++) { p.n = p.n + 1;"
         " if (i % 100 == 99) p = A{0, 0.0}; s = s + p.n; } return s; } print again(400);",
         "1 2.5\n19899\n"},
        {"structs copied out of a list, updated and stored back, the copies left as they are",
         "struct P { x : LREAL; y : LREAL; vx : LREAL; vy : LREAL; }\n"
         "var ps = []; for (var i = 0; i < 50; i++) push(ps, P{i * 0.01, i * 0.02, 0.5 - i * 0.003, 0.25});\n"
         "var xs : ARRAY [0..49] OF LREAL; var keep = ps[3];\n"
         "for (var step = 0; step < 30; step++) { for (var i = 0; i < 50; i++) { var p = ps[i];"
         " p.x = p.x + p.vx * 0.1; p.y = p.y + p.vy * 0.1; if (p.x < 0.0 || p.x > 1.0) p.vx = -p.vx;"
         " if (p.y < 0.0 || p.y > 1.0) p.vy = -p.vy; ps[i] = p; xs[i] = p.x; } }\n"
         "var s = 0.0; for (var i = 0; i < 50; i++) s += xs[i] + ps[i].y; print s; print keep.x; print ps[3].x;\n"
         "var q = ps[4]; for (var i = 0; i < 300; i++) { q.x = q.x + 1.0; } print q.x; print ps[4].x;",
         "61.1272\n0.03\n0.521\n300.528\n0.528\n"},
        {"nested members, members stored from typed locals, a DINT member given LREAL values",
         "struct Q { n : DINT; } struct W { q : Q; m : LREAL; }\n"
         "fun nest(k) { var w = W{Q{1}, 0.5}; for (var i = 0; i < k; i++) { w.q.n = w.q.n + 1; w.m = w.m + w.q.n; }"
         " return w.q.n * 100000 + w.m; } print nest(400);\n"
         "struct P { x : LREAL; n : DINT; }\n"
         "fun typed(k) { var t : LREAL = 2.0; var p = P{0.5, 1}; var c = 0.0; for (var i = 0; i < k; i++) {"
         " p.x = t; c = p.x; t = t + 1.0; p.n = p.n + 1; } return $\"${p.x} ${c} ${typeof(c)} ${p.n}\"; }"
         " print typed(400);\n"
         "fun other(k) { var p = P{0.5, 1}; for (var i = 0; i < k; i++) { p.n = p.n + 0.5; p.x = p.x + p.n; }"
         " return $\"${p.n} ${p.x}\"; } print other(400);",
         "40180600.5\n401 401 LREAL 401\n1 400.5\n"},
        {"structs copied out of lists and dropped over and over, of types of other member counts and kinds "
         "between them, copies of copies changed",
         "struct P { x : LREAL; n : DINT; } struct T { s : STRING; x : LREAL; } struct W { wa : LREAL; wb : LREAL;"
         " wc : LREAL; }\n"
         "var ps = [P{0.5, 1}, P{1.5, 2}]; var ts = [T{\"a\", 1.0}, T{\"bb\", 2.0}]; var ws = [W{1.0, 2.0, 3.0}];"
         " var acc = 0.0;\n"
         "for (var i = 0; i < 300; i++) { var p = ps[i % 2]; var t = ts[i % 2]; var w = ws[0]; p.n = p.n + i;"
         " w.wc = w.wc + p.n; if (i % 3 == 0) t.s = \"z\"; if (i % 2 == 0) ps[0] = p; if (i == 7) ts[1] = t;"
         " acc = acc + p.x + w.wc + len(t.s); }\n"
         "print ps[0].n; print ps[1].n; print ws[0].wc; print ts[0].s; print ts[1].s; print acc;"
         " print typeof(ps[0].n);\n"
         "var q = ps[1]; q.x = 9.0; print ps[1].x; var r = q; r.n = 7; print q.n; print r.n; print q.x;",
         "22351\n2\n3\na\nbb\n1149500\nDINT\n1.5\n2\n7\n9\n"},
        {"members with type entries of their own stored in a loop and copied into the elements of a list and an "
         "array",
         "struct T { name : STRING; w : LREAL; n : DINT; }\n"
         "fun f(k) { var t : T; var l = [0.0, 0.0, 0.0]; var a : ARRAY [0..2] OF LREAL; var c = [0, 0];"
         " for (var i = 0; i < k; i++) { t.w = t.w + 0.5; t.n = t.n + 1; l[i % 3] = t.w; a[i % 3] = t.w;"
         " c[i % 2] = t.n; } return $\"${l[0]} ${l[1]} ${a[2]} ${c[1]} ${typeof(l[0])} ${typeof(c[0])}\"; }"
         " print f(400); print f(3);",
         "200 199 199.5 400 LREAL DINT\n0.5 1 1.5 2 LREAL DINT\n"},
        {"a failure mid-loop: a member divided by a count reaching zero",
         "struct P { n : DINT; x : LREAL; } var g = P{0, 0.0};\n"
         "fun dz(k) { var p = P{0, 0.5}; for (var i = 0; i < k; i++) { p.n = p.n + 10 / (300 - i); p.x = p.x + 1.0; }"
         " return p.n; } var e = try dz(400); print e; print g.n;",
         "<STATUS RECORD>\n0\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 5}, 12000, 7);
}

// Loops long enough to run as compiled turns (some hundreds of turns), over
// arrays and lists of every number type: elements read into locals, stored
// from locals and constants at computed positions, stepped, read in
// expressions and as rows of lists of lists, BOOLs tested, locals
// converted to wider integers and LREAL; positions running past either
// end, an element stepped past the end and a list no longer of one type
// part way through, each at several turns (the trace made before it or
// not). Output, failures and what is left on the stack are the general
// step's, at every instruction limit too.
TEST(ScriptVmContainers, ElementsOfCompiledTurnsMatchTheGeneralStep) {
    const char* const kTemplate =
        "fun past(a, P) { var k : LINT = 0; var x : @T = @C(0); for (var n = 0; n < 700; n++) { k = k + 1;"
        " if (k > P) k = 41; x = a[k % 50]; } return x; }"
        " fun under(l, x, P) { var k : DINT = 30; for (var n = 0; n < 700; n++) { k = k - 1; if (k < -P) k = 35;"
        " l[k + 5] = x; } return k; }"
        " fun stepPast(l, P) { var k : DINT = 0; for (var n = 0; n < 700; n++) { k = (k + 1) % 39; if (n == P)"
        " k = 60; l[k]++; } return k; }"
        " fun changed(l, P) { var k : DINT = 0; var x : @T = @C(0); for (var n = 0; n < 700; n++) {"
        " k = (k + 7) % 40; x = l[k]; l[(k + 3) % 40] = x; if (n == P) l[5] = 2.5; } return x; }"
        " fun wide(a) { var k : DINT = 0; var x : @T = @C(1); var r : LREAL = 0.0; var t : LINT = 0;"
        " for (var n = 0; n < 700; n++) { k = (k + 7) % 40; x = a[k]; var z : LREAL = x; r = r + z; }"
        " for (var n = 0; n < 700; n++) { k = (k + 3) % 40; x = a[k]; t = t + TO_LINT(x); }"
        " for (var n = 0; n < 700; n++) { k = (k + 9) % 40; x = a[k]; var w : DINT = x; var u : UDINT = x;"
        " t = t + w + TO_LINT(u); } return $\"${r} ${t}\"; }"
        " fun real(a) { var k : DINT = 0; var x : @T = @C(1); var r : LREAL = 0.0; for (var n = 0; n < 700; n++) {"
        " k = (k + 7) % 40; x = a[k]; var z : LREAL = x; r = r + z; } return r; }"
        " fun wider(a) { var k : DINT = 0; var x : @T = @C(1); var t : LINT = 0; for (var n = 0; n < 700; n++) {"
        " k = (k + 3) % 40; x = a[k]; t = t + TO_LINT(x); } return t; }"
        " fun dint(a) { var k : DINT = 0; var x : @T = @C(1); var t : LINT = 0; for (var n = 0; n < 700; n++) {"
        " k = (k + 9) % 40; x = a[k]; var w : DINT = x; t = t + w; } return t; }"
        " fun f(P) { var a : @T[40]; var l = []; for (var i = 0; i < 40; i++) { a[i] = @C(i * 7 - 100);"
        " push(l, @C(i * 5 + 3)); } var k : DINT = 0; var j : LINT = 0; var x : @T = @C(1); var y : @T = @C(2);"
        " for (var n = 0; n < 700; n++) { k = (k + 7) % 40; j = (j + 3) % 40; x = a[j]; y = l[k]; a[k] = y;"
        " l[j] = x; }"
        " for (var n = 0; n < 700; n++) { k = (k + 11) % 40; j = (j + 13) % 40; a[k]++; l[j]--; --a[j]; ++l[k]; }"
        " for (var n = 0; n < 700; n++) { k = (k + 7) % 40; j = (j + 3) % 40; a[k] = x; l[j] = y;"
        " a[(k + 1) % 40] = 5; x = a[(j + 1) % 40]; y = l[j]; }"
        " print x; print y; print a[3]; print l[5]; print typeof(l[5]); print wide(a); print wide(l);"
        " print real(a); print real(l); print wider(a); print wider(l); print dint(a); print dint(l);"
        " var c = try past(a, P); print c; var d = try under(l, x, P); print d; print l[0];"
        " var e = try stepPast(l, P); print e; print l[3]; var g = try changed(l, P); print g; print l[5];"
        " print typeof(l[8]); print a[9]; } f(400); f(1); f(650);";
    struct Type {
        const char* name;
        const char* convert;
    };
    const Type types[] = {{"SINT", "TO_SINT"},  {"INT", "TO_INT"},    {"DINT", "TO_DINT"},   {"LINT", "TO_LINT"},
                          {"USINT", "TO_BYTE"}, {"UINT", "TO_UINT"},  {"UDINT", "TO_UDINT"}, {"ULINT", "TO_ULINT"},
                          {"REAL", "TO_REAL"},  {"LREAL", "TO_LREAL"}};
    auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
        return text;
    };
    for (const Type& type : types) {
        const std::string script = replaced(replaced(kTemplate, "@T", type.name), "@C", type.convert);
        LaneMatchesTheGeneralStep(script.c_str(), 5000000);
    }
    const struct {
        const char* what;
        const char* script;
    } rows[] = {
        {"reads in expressions of DINT, LINT, UDINT, ULINT and LREAL elements, positions of both types",
         "fun s1(a, b) { var s : DINT = 0; var k : DINT = 0; var j : LINT = 0; for (var n = 0; n < 900; n++) {"
         " k = (k + 7) % 40; j = (j + 3) % 40; s = s + a[k] * a[j] - b[k]; } return s; }"
         " fun s2(a) { var s : LINT = 0; var k = 0; for (var n = 0; n < 900; n++) { k = (k + 7) % 40;"
         " s = s + a[k] * a[(k + 1) % 40]; } return s; }"
         " fun s3(a) { var s : UDINT = 1; var k : DINT = 0; for (var n = 0; n < 900; n++) { k = (k + 7) % 40;"
         " s = (s * a[k] + a[(k + 5) % 40]) % 65521; } return s; }"
         " fun s4(a) { var s : LREAL = 0.0; var k : DINT = 0; for (var n = 0; n < 900; n++) { k = (k + 7) % 41;"
         " s = s * 0.5 + a[k] * a[40 - k]; } return s; }"
         " var d : DINT[40]; var dl = []; var li = []; var u : UDINT[40]; var ul = []; var r : LREAL[41];"
         " var rl = []; for (var i = 0; i < 40; i++) { d[i] = i - 20; push(dl, TO_DINT(i * 3)); push(li, i * 5 - 90);"
         " u[i] = TO_UDINT(i * 977); push(ul, TO_UDINT(i + 1)); r[i] = i * 0.25; push(rl, i - 0.5); }"
         " push(rl, 1.0); print s1(d, dl); print s1(dl, d); print s2(li); print s3(u); print s3(ul); print s4(r);"
         " print s4(rl); var z = try s4(d); print z; var w = try s2([1, 2]); print w;"},
        {"BOOL elements of arrays and lists tested, stored and negated",
         "fun life(g, h, N) { for (var r = 0; r < N; r++) { for (var p = 21; p < 379; p++) { var c = 0;"
         " if (g[p - 21]) c++; if (g[p - 20]) c++; if (g[p - 19]) c++; if (g[p - 1]) c++; if (g[p + 1]) c++;"
         " if (!g[p + 19]) c--; if (g[p + 20]) c++; if (g[p + 21]) c++; if (g[p]) { h[p] = c == 2 || c == 3; }"
         " else { h[p] = c == 3; } } var t = g; g = h; h = t; } var alive = 0; for (var i = 0; i < 400; i++)"
         " { if (g[i]) alive++; } return alive; }"
         " var g : BOOL[400]; var h : BOOL[400]; var gl = []; var hl = []; var x = 5; for (var i = 0; i < 400; i++)"
         " { x = (x * 1103 + 17) % 9973; g[i] = x % 3 == 0; push(gl, x % 3 == 0); push(hl, false); }"
         " print life(g, h, 4); print life(gl, hl, 4); var bad = gl; bad[200] = 1; var e = try life(bad, hl, 3);"
         " print e; var few : BOOL[300]; var f = try life(few, h, 2); print f;"},
        {"elements carrying type entries (lists of literals) taken by operators, loaded and stored over",
         "fun s1(l) { var s : LINT = 0; var k : DINT = 0; for (var n = 0; n < 900; n++) { k = (k + 7) % 8;"
         " s = s + l[k] * l[(k + 1) % 8]; } return s; }"
         " fun s2(l) { var x : LINT = 0; var k : DINT = 0; for (var n = 0; n < 900; n++) { k = (k + 3) % 8;"
         " x = l[k]; l[(k + 1) % 8] = x + 1; } return x; }"
         " fun s3(l) { var s : LREAL = 0.0; var k : DINT = 0; for (var n = 0; n < 900; n++) { k = (k + 5) % 8;"
         " s = s * 0.5 + l[k]; if (l[k] > 2.0) s = s - 1.0; } return s; }"
         " fun rows(n) { var m = []; for (var i = 0; i <= n; i++) { var row = []; for (var j = 0; j <= n; j++)"
         " push(row, 0); push(m, row); } m[3][4] = 7; var s = 0; for (var i = 1; i <= n; i++) {"
         " for (var j = 1; j <= n; j++) { s = s + m[i - 1][j - 1] * 2 + m[i - 1][j]; } } return s; }"
         " var l = [3, 1, 4, 1, 5, 9, 2, 6]; print s1(l); print s2(l); print s1(l); print typeof(l[2]);"
         " var m = [1.5, 2.5, 0.5, 4.0, 1.0, 2.0, 3.0, 0.25]; print s3(m); print rows(35);"
         " var e = try s1([1, 2, 3]); print e; var f = try s3([1.5, 2.5, 0.5, 4.0, 1.0, 2.0, 3.0, 1]); print f;"},
        {"SINT elements read into locals and converted to DINT, LINT and LREAL, values of both signs",
         "fun g1(a) { var k : DINT = 0; var x : SINT = TO_SINT(1); for (var n = 0; n < 700; n++) { k = (k + 7) % 40;"
         " a[k] = x; x = x + TO_SINT(3); } return 1; }"
         " fun g4(a) { var k : DINT = 0; var x : SINT = TO_SINT(1); var r : LREAL = 0.0; for (var n = 0; n < 700;"
         " n++) { k = (k + 7) % 40; x = a[k]; var z : LREAL = x; r = r + z; } return r; }"
         " fun g5(a) { var k : DINT = 0; var x : SINT = TO_SINT(1); var t : LINT = 0; for (var n = 0; n < 700; n++)"
         " { k = (k + 7) % 40; x = a[k]; t = t + TO_LINT(x); } return t; }"
         " fun g6(a) { var k : DINT = 0; var x : SINT = TO_SINT(1); var t : LINT = 0; for (var n = 0; n < 700; n++)"
         " { k = (k + 7) % 40; x = a[k]; var w : DINT = x; t = t + w; } return t; }"
         " var a : SINT[40]; var l = []; for (var i = 0; i < 40; i++) { a[i] = TO_SINT(i * 7 - 100);"
         " push(l, TO_SINT(i * 5 - 77)); } print g4(a); print g5(a); print g6(a); print g4(l); print g5(l);"
         " print g6(l); print g1(l); print g6(l);"},
        {"elements of rows of lists of lists and of lists of arrays, rows past the end",
         "fun dp(a, b, n) { var m = []; for (var i = 0; i <= n; i++) { var row = []; for (var j = 0; j <= n; j++)"
         " push(row, 0); push(m, row); } var s = 0; for (var i = 1; i <= n; i++) { for (var j = 1; j <= n; j++)"
         " { s = s + m[i - 1][j - 1] + m[i - 1][j]; } } return s; }"
         " fun sum(m, k) { var s : LREAL = 0.0; var i : DINT = 0; for (var n = 0; n < 900; n++) {"
         " i = (i + 1) % k; s = s + m[i][n % 3] * m[(i + 1) % k][2]; } return s; }"
         " print dp([1, 2, 3], [3, 2, 1], 30); var a : LREAL[3]; a[2] = 1.5; var b : LREAL[3]; b[0] = 2.0;"
         " b[2] = 0.5; print sum([a, b], 2); print sum([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], 2);"
         " var e = try sum([a, b], 3); print e; var m = [[1.0, 2.0, 3.0], [4.0, 5.0]]; var f = try sum(m, 2);"
         " print f;"},
    };
    for (const auto& row : rows)
        LaneMatchesTheGeneralStep(row.script, 5000000);
    // The instruction limit reached at every point of such turns.
    const std::string swept = replaced(replaced(kTemplate, "@T", "INT"), "@C", "TO_INT");
    for (std::uint32_t limit = 1; limit < 9000; limit += 7)
        LaneMatchesTheGeneralStep(swept.c_str(), limit);
    for (std::uint32_t limit = 1; limit < 6000; limit += 5)
        LaneMatchesTheGeneralStep(rows[0].script, limit);
}

// Operators taking an element and a value of another number type (or two
// elements of a type below DINT) in loops long enough to be compiled: every
// pair of element and other type, wraps at each width, comparisons across
// widths and signedness, reals with integers, a list whose elements change
// type part way, a division by zero; output, failures, instruction counts
// and what is left on the stack are those of the general step.
TEST(ScriptVmOperators, MixedOperatorsOfCompiledTurnsMatchTheGeneralStep) {
    const char* const kPair =
        "fun m(N) { var a : @E[64]; var l = []; for (var i = 0; i < 64; i++) { a[i] = @F(i * 37 - 900);"
        " push(l, @F(i * 11 + 3)); } var s : @S = @G(1); var c = 0; var k : DINT = 0;"
        " for (var n = 0; n < N; n++) { k = (k + 7) % 64; s = s + a[k]; s = s * @G(3) - l[k];"
        " if (s < a[(k + 1) % 64]) c = c + 1; if (l[k] >= s) c = c + 2; } print $\"${s} ${c}\"; } m(700); m(3);";
    const struct {
        const char* name;
        const char* convert;
    } types[] = {{"SINT", "TO_SINT"},  {"INT", "TO_INT"},    {"DINT", "TO_DINT"},   {"LINT", "TO_LINT"},
                 {"USINT", "TO_BYTE"}, {"UINT", "TO_UINT"},  {"UDINT", "TO_UDINT"}, {"ULINT", "TO_ULINT"},
                 {"REAL", "TO_REAL"},  {"LREAL", "TO_LREAL"}};
    auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
        return text;
    };
    for (const auto& element : types) {
        for (const auto& other : types) {
            const std::string script = replaced(
                replaced(replaced(replaced(kPair, "@E", element.name), "@F", element.convert), "@S", other.name), "@G",
                other.convert);
            LaneMatchesTheGeneralStep(script.c_str(), 5000000);
        }
    }
    const char* const kLoops =
        "fun hist(n) { var h : DINT[16]; var s = 0; for (var i = 0; i < n; i++) { h[i % 16] = h[i % 16] + 1; s = s + "
        "h[(i * 7) % 16]; } return s; } "
        "fun knap(n) { var dp = []; for (var i = 0; i <= 200; i++) push(dp, 0); var wt = 7; var val = 13; "
        "  for (var r = 0; r < n; r++) { for (var c = 200; c >= wt; c--) { var v = dp[c - wt] + val; if (v > dp[c]) "
        "dp[c] = v; } wt = (wt % 11) + 3; val = val + 1; } return dp[200]; } "
        "fun mixreal(n) { var a : DINT[32]; for (var i = 0; i < 32; i++) a[i] = i * 3 - 40; var t = 0.25; for (var i = "
        "0; i < n; i++) t = t + 0.5 * a[i % 32]; return t; } "
        "fun wrap(n) { var a : SINT[8]; var b : UINT[8]; var c : DINT[8]; for (var i = 0; i < 8; i++) { a[i] = "
        "TO_SINT(120 + i); b[i] = TO_UINT(65530 + i); c[i] = 2147483600 + i; } "
        "  var x : DINT = 0; var y : UDINT = 0; var z : LINT = 0; var w : SINT = TO_SINT(0); "
        "  for (var i = 0; i < n; i++) { x = x + c[i % 8]; y = y + b[i % 8]; z = z + c[i % 8] * c[(i + 1) % 8]; w = "
        "a[i % 8] + w; } "
        "  return $\"${x} ${y} ${z} ${w}\"; } "
        "fun change(n) { var l = []; for (var i = 0; i < 20; i++) push(l, i); var s = 0; var r = 0.0; "
        "  for (var i = 0; i < n; i++) { if (i == n / 2) l[3] = 2.5; if (i == n * 3 / 4) l[4] = TO_DINT(7); s = s + 1; "
        "r = r + l[i % 20] * 2; } return $\"${s} ${r}\"; } "
        "fun cmp(n) { var a : UDINT[10]; var b : INT[10]; for (var i = 0; i < 10; i++) { a[i] = TO_UDINT(i * "
        "1000000000); b[i] = TO_INT(i * 3000 - 15000); } "
        "  var c = 0; var k : DINT = -5; for (var i = 0; i < n; i++) { if (a[i % 10] > k) c = c + 1; if (b[i % 10] < "
        "k) c = c + 3; if (a[i % 10] == b[(i + 3) % 10]) c = c + 7; k = k + 1; if (k > 5) k = -5; } return c; } "
        "fun div(n) { var a : DINT[10]; for (var i = 0; i < 10; i++) a[i] = i - 3; var s = 1000; var c = 0; for (var i "
        "= 0; i < n; i++) { s = s + 1; c = c + s / a[i % 10]; } return c; } "
        "var N = 700; print hist(N); print knap(N / 10); print mixreal(N); print wrap(N); print change(N); print "
        "cmp(N); var d = try div(N); print d; ";
    LaneMatchesTheGeneralStep(kLoops, 5000000);
    // The instruction limit reached at every point of such turns.
    for (std::uint32_t limit = 1; limit < 12000; limit += 11)
        LaneMatchesTheGeneralStep(kLoops, limit);
}

// Operators and comparisons of two numbers whose types show only when the
// program runs (fields and list elements), of every pair of numeric types:
// the values at the limits of each type and around zero (reals with a
// fraction, a huge one and NaN), each pair of them in both orders, give the
// results, types, wraps and division failures of the general step; the
// run ends with the division by a zero field of the right operand's type.
// The instruction limit reached all through the turns of a few pairs.
TEST(ScriptVmOperators, PromotedOperatorsOfEveryTypePairMatchTheGeneralStep) {
    const char* const kPair =
        "class P { var a = 0; var b = 0; var z = 0; var y = 0; }\n"
        "fun vals(real) { var l = [-1, 0, 1, 3, -7, 100, 127, -128, 255, 32767, -32768, 65535, 2147483647, "
        "-2147483647 - 1, 4294967295, 9223372036854775807, -9223372036854775807 - 1];\n"
        " if (real) { push(l, 0.5); push(l, -2.75); push(l, 1.0e30); push(l, sqrt(-1.0)); } return l; }\n"
        "var g = vals(@RA); var la = []; for (var k = 0; k < len(g); k++) push(la, @FA(g[k]));\n"
        "g = vals(@RB); var lb = []; for (var k = 0; k < len(g); k++) push(lb, @FB(g[k]));\n"
        "var o = new P; o.z = @FB(0); o.y = @FA(0); var c = 0; var na = len(la); var nb = len(lb);\n"
        "for (var i = 0; i < na * nb; i++) { o.a = la[i % na]; o.b = lb[i / na];\n"
        " var x = o.a + o.b; var y = o.b - o.a; var z = o.a * o.b; var m = 0;\n"
        " if (o.a < o.b) m = m + 1; if (o.b < o.a) m = m + 2; if (o.a <= o.b) m = m + 4; if (o.a >= o.b) m = m + 8;\n"
        " if (o.a > o.b) m = m + 16; if (o.a == o.b) m = m + 32; if (o.a != o.b) m = m + 64; if (o.b > 1) m = m + "
        "128;\n"
        " var w = la[i % na] < lb[i / na]; var v = lb[i / na] - la[i % na] * 2;\n"
        " var q = o.z; var r = o.z; var u = o.z; if (o.b != o.z) { q = o.a / o.b; r = o.a % o.b; } if (o.a != o.y) u "
        "= o.b % o.a;\n"
        " c = c + m; if (i % 5 == 0) print $\"${typeof(x)} ${x} ${y} ${z} ${q} ${r} ${u} ${m} ${w} ${v}\"; }\n"
        "print c; print o.a / o.z;";
    const struct {
        const char* name;
        const char* convert;
        bool real;
    } types[] = {{"SINT", "TO_SINT", false},   {"INT", "TO_INT", false},     {"DINT", "TO_DINT", false},
                 {"LINT", "TO_LINT", false},   {"USINT", "TO_BYTE", false},  {"UINT", "TO_UINT", false},
                 {"UDINT", "TO_UDINT", false}, {"ULINT", "TO_ULINT", false}, {"REAL", "TO_REAL", true},
                 {"LREAL", "TO_LREAL", true}};
    auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
        return text;
    };
    auto script = [&](const auto& left, const auto& right) {
        return replaced(replaced(replaced(replaced(kPair, "@RA", left.real ? "true" : "false"), "@RB",
                                          right.real ? "true" : "false"),
                                 "@FA", left.convert),
                        "@FB", right.convert);
    };
    for (const auto& left : types) {
        for (const auto& right : types) {
            const std::string program = script(left, right);
            const std::string output = LaneMatchesTheGeneralStep(program.c_str(), 5000000);
            EXPECT_NE(output.find(std::string("division by zero")), std::string::npos)
                << left.name << " " << right.name << "\n"
                << output;
        }
    }
    const std::pair<int, int> swept[] = {{0, 7}, {6, 2}, {3, 8}, {8, 9}};
    for (const auto& [left, right] : swept) {
        const std::string program = script(types[left], types[right]);
        for (std::uint32_t limit = 1; limit < 40000; limit += 41)
            LaneMatchesTheGeneralStep(program.c_str(), limit);
    }
}

// Locals a loop body declares from an element (`var v = xs[i]`) or from an
// operator whose operand types show only when the program runs
// (`var dx = xs[i] - cx[j]`) give the printed results, types, failures,
// instruction counts and locals of the general step: elements of lists,
// owned vectors and arrays of each kind, mixed operands promoted, such a
// local stored into in the loop, copied into a typed local and read after
// an inner loop, the list given an element of another kind or an unpacked
// list, reads past the end, lists held by fields of `this` and captured
// variables; and the instruction limit reached at every point.
TEST(ScriptVmContainers, LocalsDeclaredFromElementsAndOperatorsMatchTheGeneralStep) {
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"an element of each kind declared and summed",
         "fun sum(xs, n) { var s = 0.0; for (var r = 0; r < n; r++) { for (var i = 0; i < len(xs); i++) {"
         " var v = xs[i]; s = s + v; } } return s; }\n"
         "var a = []; var b = []; var c : DINT[9]; var d : SINT[9];\n"
         "for (var i = 0; i < 9; i++) { push(a, i * 0.5); push(b, i * 3); c[i] = i - 4; d[i] = TO_SINT(120 + i); }\n"
         "print sum(a, 60); print sum(b, 60); print sum(c, 60); print sum(d, 60);",
         "1080\n6480\n0\n51600\n"},
        {"operators of mixed elements declared, the nearest found and counted",
         "fun near(xs, cx) { var s = 0.0; var t = 0; for (var i = 0; i < len(xs); i++) { var best = 0;"
         " var bd = 1.0e30;\n for (var j = 0; j < len(cx); j++) { var dx = xs[i] - cx[j]; var d = dx * dx;"
         " if (d < bd) { bd = d; best = j; } }\n s = s + bd; t = t + best; } print typeof(s); return $\"${s} ${t}\"; "
         "}\n"
         "fun mixed(xs, ys) { var s = 0; for (var i = 0; i < len(xs); i++) { var k = xs[i] * ys[i] + 1; s = s + k; }"
         " print typeof(s); return s; }\n"
         "var xs = []; var cx = []; var li = [];\n"
         "for (var i = 0; i < 300; i++) { push(xs, (i * 7 % 100) / 10.0); push(li, i * 5 % 17); }\n"
         "for (var j = 0; j < 12; j++) { push(cx, j * 0.9); }\n"
         "var ad : DINT[300]; for (var i = 0; i < 300; i++) ad[i] = i % 13 - 6;\n"
         "print near(xs, cx); print near(li, cx); print mixed(li, ad); print mixed(ad, xs); print mixed(li, li);",
         "LREAL\n19.8 1650\nLREAL\n1704.2 2240\nLINT\n224\nLINT\n340\nLINT\n26738\n"},
        {"a declared local stored into, in its loop and in an inner one",
         "fun clip(xs, n) { var s = 0.0; for (var r = 0; r < n; r++) { for (var i = 0; i < len(xs); i++) {"
         " var v = xs[i]; if (v > 2.0) v = v - 1.0; s = s + v; } } return s; }\n"
         "fun clipi(xs, n) { var s = 0; for (var r = 0; r < n; r++) { for (var i = 0; i < len(xs); i++) {"
         " var v = xs[i]; if (v > 2) v = v - 1; s = s + v; } } return s; }\n"
         "fun widen(xs) { var s = 0.0; for (var i = 0; i < len(xs); i++) { var v = xs[i]; if (v > 2) v = v - 0.5;"
         " s = s + v; } print typeof(s); return s; }\n"
         "fun outer(xs) { var s = \"\"; for (var r = 0; r < 3; r++) { var v = xs[r]; for (var i = 0; i < len(xs);"
         " i++) { v = v - xs[i]; } s = $\"${s}${v}:${typeof(v)} \"; } return s; }\n"
         "var a = []; var b = []; for (var i = 0; i < 50; i++) { push(a, i % 5 * 1.5); push(b, i % 5); }\n"
         "print clip(a, 20); print clipi(b, 20); print widen(b); print widen(a); print outer(a); print outer(b);",
         "2400\n1600\nLREAL\n90\nLREAL\n135\n-150:LREAL -148.5:LREAL -147:LREAL \n-100:LINT -99:LINT -98:LINT \n"},
        {"elements of another kind, an unpacked list and a list changed in the loop",
         "fun sum(xs) { var s = 0.0; var c = 0; for (var i = 0; i < len(xs); i++) { var v = xs[i]; var w = v * 2.0;"
         " s = s + w; c = c + 1; } return $\"${s} ${c}\"; }\n"
         "fun change(xs) { var s = 0.0; for (var i = 0; i < len(xs); i++) { if (i == 150) xs[200] = 7;"
         " if (i == 250) xs[260] = \"x\"; var v = xs[i]; s = s + 1.0; if (i == 200 || i == 201) print typeof(v); }"
         " return s; }\n"
         "var a = []; for (var i = 0; i < 300; i++) push(a, i * 0.25);\n"
         "var m = [1, 2.5, 4]; for (var i = 0; i < 300; i++) push(m, 1.5);\n"
         "print sum(a); print sum(m); print change(a);",
         "22425 300\n915 303\nLINT\nLREAL\n300\n"},
        {"a text met by the declared operator",
         "fun sum(xs) { var s = 0.0; for (var i = 0; i < len(xs); i++) { var v = xs[i]; var w = v * 2.0; s = s + w; }"
         " return s; }\n"
         "var m = []; for (var i = 0; i < 300; i++) push(m, 1.5); m[250] = \"a\"; print sum(m);",
         "run 1793: Operator '*' on STRING and LREAL: not defined for these operand types."},
        {"an element read past the end into a declared local",
         "fun past(xs) { var s = 0.0; for (var i = 0; i <= len(xs); i++) { var v = xs[i]; s = s + v; } return s; }\n"
         "var a = []; for (var i = 0; i < 300; i++) push(a, i * 0.25); print past(a);",
         "run 1844: List index out of range."},
        {"a declared difference read past the end",
         "fun diff(xs) { var t = 0; var s = 0.0; for (var i = 0; i < 400; i++) { var dx = xs[i] - xs[i + 1];"
         " s = s + dx; t = t + 1; } return s; }\n"
         "var a = []; for (var i = 0; i < 300; i++) push(a, i * 0.25); print diff(a);",
         "run 1844: List index out of range."},
        {"lists held by fields of this and captured variables",
         "class KM { var xs = null; var cx = null;\n"
         " fun run() { var s = 0.0; var t = 0; for (var i = 0; i < len(this.xs); i++) { var best = 0; var bd = "
         "1.0e30;\n"
         "  for (var j = 0; j < len(this.cx); j++) { var dx = this.xs[i] - this.cx[j]; var d = dx * dx;"
         " if (d < bd) { bd = d; best = j; } }\n  s = s + bd; t = t + best; } return $\"${s} ${t}\"; } }\n"
         "var xs = []; var cx = []; for (var i = 0; i < 200; i++) push(xs, (i * 7 % 100) / 10.0);"
         " for (var j = 0; j < 9; j++) push(cx, j * 1.1);\n"
         "var km = new KM; km.xs = xs; km.cx = cx; print km.run();\n"
         "var h : DINT[16]; var g = [];\n"
         "fun hist(n) { var s = 0; for (var i = 0; i < n; i++) { var b = g[i % len(g)] % 16; var w = h[b] + 1;"
         " h[b] = w; s = s + w; } return s; }\n"
         "for (var i = 0; i < 40; i++) push(g, i * 37 % 101);\n"
         "print hist(900); print h[3];",
         "27.72 888\n30298\n90\n"},
        {"an element read through a field, then a method changing it called (the value read before the call)",
         "class A { var xs = null; var k = 0; fun f() { this.xs[this.k] = 100.0; return 1.0; }\n"
         " fun run(n) { var s = 0.0; for (var i = 0; i < n; i++) { this.k = i % 4; var d = this.xs[i % 4] - this.f();"
         " s = s + d; } return s; } }\n"
         "var a = new A; a.xs = [1.5, 2.5, 3.5, 4.5]; print a.run(40); print a.xs[0];",
         "3572\n100\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 5000000), row.output) << row.what;
    // The instruction limit reached at every point of such loops.
    const char* const kLimited =
        "fun near(xs, cx) { var s = 0.0; var t = 0; for (var i = 0; i < len(xs); i++) { var best = 0;"
        " var bd = 1.0e30; for (var j = 0; j < len(cx); j++) { var dx = xs[i] - cx[j]; var d = dx * dx;"
        " if (d < bd) { bd = d; best = j; } } s = s + bd; t = t + best; } return t; }\n"
        "fun clip(xs) { var s = 0; for (var i = 0; i < len(xs); i++) { var v = xs[i]; if (v > 2) v = v - 1;"
        " s = s + v; } return s; }\n"
        "var xs = []; var cx = []; for (var i = 0; i < 30; i++) push(xs, (i * 7 % 10) * 1.5);"
        " for (var j = 0; j < 6; j++) push(cx, j * 2.0);\n"
        "var b = [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4];\n"
        "print near(xs, cx); print clip(b); print near(b, xs);";
    EXPECT_EQ(LaneMatchesTheGeneralStep(kLimited, 1000000), "90\n81\n122\n");
    for (std::uint32_t limit = 1; limit < 8000; limit += 5)
        LaneMatchesTheGeneralStep(kLimited, limit);
}

// Loops of functions and closures reading and storing captured variables
// (module variables a function reads, a closure's own) give the printed
// results, failures, instruction counts and locals of the general step:
// loops long enough that their traces run, the variable changed or given
// another type, a text or null between entries or inside the loop, two
// closures sharing one variable, the variable also the local of the
// function that made the closure; len() of lists, arrays and lists of
// lists in loop tests and bodies, the list replaced or changed inside the
// loop; module variables and fields of `this` in one loop; and the
// instruction limit reached inside running traces.
TEST(ScriptVmOperators, LoopsOverCapturedVariablesAndLengthsMatchTheGeneralStep) {
    const char* const kStoresIntoSharedModuleLists =
        "var a = [0, 0, 0, 0, 0, 0, 0, 0]; var c = a; var r = [0.5, 1.5, 2.5, 3.5]; fun f(n) { for (var i = 0; i"
        " < n; i++) { a[i % 8] = a[i % 8] + i; r[i % 4] = r[i % 4] * 0.5 + i; } } f(400); print a[3]; print c[3];"
        " print r[1]; var d = r; f(300); print a[7]; print c[7]; print r[2]; print d[2];";
    const char* const kModuleListReplacedInTheLoop =
        "var b = [1, 2, 3, 4]; fun swap() { b = [10, 20, 30, 40, 50]; } fun g(n) { var s = 0; for (var i = 0; i <"
        " n; i++) { b[i % 4] = i; s = s + b[(i + 1) % 4]; if (i == 250) swap(); } return s; } print g(400); print"
        " b[0]; print b[4]; print len(b);";
    const char* const kFieldsAndModuleVariables =
        "var k = 3; var lim = 400; class C { var n = 0; var t = 0.5; fun run(m) { for (var i = 0; i < m; i++) {"
        " this.n = this.n + k; k = k % 5 + 1; this.t = this.t + 0.25; } return this.n; } fun walk() { var c = 0;"
        " while (this.n < lim) { this.n = this.n + k; c = c + 1; } return c; } } var c = new C; print c.run(400);"
        " print k; print c.t; c.n = 0; print c.walk(); lim = 5000; k = 2; print c.walk(); k = \"x\"; var r = try"
        " c.run(300); print r; print c.n; k = 4; print c.run(350); print c.n; print k;";
    struct Row {
        const char* what;
        const char* script;
        const char* output;
    };
    const Row rows[] = {
        {"a module variable read in a function's loop, changed, given an LREAL, a text or null between entries",
         "var w = 160; fun f(n) { var s = 0; for (var i = 0; i < n; i++) { s = s + w; } return s; } print f(400);"
         " w = 3; print f(400); w = 2.5; var r = try f(400); print r; w = \"t\"; var r2 = try f(400); print r2;"
         " w = 7; print f(350); fun g(n) { var s = 0.0; for (var i = 0; i < n; i++) { s = s + w; } return s; } w ="
         " 0.5; print g(400); w = null; print g(400);",
         "64000\n1200\n<STATUS RECORD>\n<STATUS RECORD>\n2450\n0\nrun 1797: Conversion TO_LINT of null: parameter size "
         "not "
         "correct."},
        {"module variables stored in a function's loop, one given another type inside the loop, typed ones",
         "var total : LINT = 0; var acc = 0.0; var scale = 2.5; fun add(n) { for (var i = 0; i < n; i++) { total ="
         " total + i; acc = acc + scale * 0.5; } } add(400); add(300); print total; print acc; var m = 0; fun mid(n)"
         " { for (var i = 0; i < n; i++) { m = m + 1; if (i == 250) m = 0.5; } return m; } print mid(400); m = 0;"
         " print mid(300); var d : DINT = 5; fun dd(n) { var k : DINT = 0; while (k < n) { d = d * 3 % 1000 + k; k"
         " = k + 1; } return d; } print dd(400); print d;",
         "124650\n875\n149\n49\n805\n805\n"},
        {"two closures sharing one variable, one stepping it in a loop, the other reading it after; the maker's "
         "own loop over the same variable",
         "fun make() { var c = 0; var step = 3; fun inc(n) { var i = 0; while (i < n) { c = c + step; if (c > 1000)"
         " { c = c - 997; } i = i + 1; } return c; } fun get() { return c; } var r = inc(400); for (var j = 0; j <"
         " 400; j++) { c = c + 2; } return [r, get(), inc(300), get(), c]; } var m = make(); for (var i = 0; i < 5; "
         "i++) {"
         " print m[i]; } fun pair() { var n = 0;"
         " fun a(k) { for (var i = 0; i < k; i++) { n = n + 1; } return n; } fun b(k) { for (var i = 0; i < k;"
         " i++) { n = n * 2 % 1009; } return n; } return [a(400), b(400), a(300), b(300)]; } var p = pair(); for"
         " (var i = 0; i < 4; i++) { print p[i]; }",
         "203\n1003\n906\n906\n906\n400\n1003\n1303\n286\n"},
        {"a captured LINT seed stepped in a loop, a divisor reaching zero, break, a captured bound of a while test",
         "var seed : LINT = 21; fun rnd(n) { var s : LINT = 0; for (var i = 0; i < n; i++) { seed = (seed *"
         " 1103515245 + 12345) % 2147483648; s = s + seed % 100; } return s; } print rnd(400); print seed; var z ="
         " 300; fun dz(n) { var t = 0; for (var i = 0; i < n; i++) { t = t + 1000 / (z - i); } return t; } var e ="
         " try dz(400); print e; var lim = 400; fun wt() { var k = 0; var c = 0; while (k < lim) { k = k + 3; c = c"
         " + k % 7; if (c > 5000) break; } return c; } print wt(); lim = 900; print wt();",
         "20756\n1065857797\n<STATUS RECORD>\n402\n903\n"},
        {"len() of lists, arrays and lists of lists in loop tests and bodies, a list replaced or changed inside "
         "the loop, len() of a list with elements of other kinds",
         "fun sum(l) { var s = 0; for (var i = 0; i < len(l); i++) { s = s + l[i] * len(l); } return s; } var a ="
         " []; for (var i = 0; i < 700; i++) push(a, i % 17); print sum(a); var d : DINT[600]; d[3] = 4; print"
         " sum(d); fun grid(g) { var s = 0; var i = 0; while (i < len(g) * 200) { s = s + g[i % len(g)][i % 3] +"
         " len(g); i = i + 1; } return s; } print grid([[1, 2, 3], [4, 5, 6], [7, 8, 9]]); fun swap(n) { var l ="
         " [1, 2, 3, 4]; var s = 0; for (var i = 0; i < n; i++) { s = s + len(l); if (i == 200) l = [5, 6]; }"
         " return s; } print swap(400); fun kinds(n) { var l = [1, 2, 3]; var s = 0; for (var i = 0; i < n; i++) {"
         " s = s + len(l) + l[i % 3]; if (i == 300) l[1] = \"x\"; } return s; } var e = try kinds(400); print e;"
         " fun texts(n) { var l = [1.5, 2.5]; var s = 0.0; var i = 0; while (i < n) { s = s + l[i % len(l)]; i ="
         " i + 1; } return s; } print texts(500);",
         "3905300\n2400\n4800\n1202\n<STATUS RECORD>\n1000\n"},
        {"module variables and fields of this read and stored in one method's loop, the module variable given "
         "a text between entries",
         kFieldsAndModuleVariables, "1200\n3\n100.5\n134\n2299\n<STATUS RECORD>\n5895\n6945\n6945\n4\n"},
        {"elements of module lists stored in a function's loop, the lists shared with copies made before and "
         "between the calls (the copies keep their elements)",
         kStoresIntoSharedModuleLists, "9950\n0\n786\n15737\n0\n588\n788\n"},
        {"a module list stored into in a function's loop and given another list by a function the loop calls",
         kModuleListReplacedInTheLoop, "77928\n396\n50\n5\n"},
        {"a store past the end of a module list at a given turn, caught, then one not caught",
         "var p = [0, 0, 0, 0, 0]; fun h(n) { var k = 5; for (var i = 0; i < n; i++) { p[i % k] = i * 2; if (i =="
         " 300) k = 6; } return k; } var e = try h(400); print e; print p[0]; print p[4]; h(500);",
         "<STATUS RECORD>\n600\n608\nrun 1844: List index out of range."},
        {"LREAL stored into a module list of LINT and LINT back, integers into a list of LREAL",
         "var li = []; for (var i = 0; i < 4; i++) { var v : LINT = i; push(li, v); } var re = [0.25, 0.5, 0.75,"
         " 1.0]; fun mix(n) { var s = 0.0; for (var i = 0; i < n; i++) { var k = i % 4; var w : LINT = i * 3;"
         " li[k] = w; if (i > 200) li[k] = i * 0.5; if (i > 300) li[k] = w + 1; re[k] = i; s = s + li[k] +"
         " re[k]; } return s; } print mix(400); print li[0]; print li[3]; print re[2]; print mix(350); print"
         " li[1];",
         "256674\n1189\n1198\n398\n181724\n1048\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LaneMatchesTheGeneralStep(row.script, 200000), row.output) << row.what;
    for (std::uint32_t limit = 1; limit < 9000; limit += 7)
        LaneMatchesTheGeneralStep(
            "var w = 3; var t = 0; fun f(n) { var s = 0; for (var i = 0; i < n; i++) { s = s + w; t = t + 1; }"
            " return s; } print f(300); fun mk() { var c = 0; fun g(n) { var i = 0; while (i < n) { c = c + 2;"
            " i = i + 1; } return c; } return g; } var g = mk(); print g(300); print g(300); print t; var q ="
            " [3, 1, 4, 1, 5]; var j = 0; var u = 0; while (j < len(q) * 60) { u = u + q[j % len(q)]; j++; }"
            " print u;",
            limit);
    for (std::uint32_t limit = 1; limit < 6000; limit += 13)
        LaneMatchesTheGeneralStep(kFieldsAndModuleVariables, limit);
    // Up to past the first print of each.
    for (std::uint32_t limit = 1; limit < 36000; limit += 31) {
        LaneMatchesTheGeneralStep(kStoresIntoSharedModuleLists, limit);
        LaneMatchesTheGeneralStep(kModuleListReplacedInTheLoop, limit);
    }
}

// Packed lists of every element width walked by loops long enough for
// their traces, stored over, copied, and given other values mid-loop.
const char* const kPackedListsOfEveryWidth =
    "var all = []; var s8 = []; var s16 = []; var s32 = []; var u32 = []; var r32 = []; var r64 = []; var b1 = []; "
    "var u64 = []; for (var i = 0; i < 40; i++) { var a : SINT = i * 6 - 120; push(s8, a); var b : INT = i * 1500 "
    "- 32000; push(s16, b); var d : DINT = i * 90000000 - 2000000000; push(s32, d); var u : UDINT = 4294967295 - i "
    "* 3; push(u32, u); var r : REAL = i * 0.75 - 3.5; push(r32, r); push(r64, i * -0.125 + 1.0e10); push(b1, i % "
    "3 == 0); var q : ULINT = -1 - i; push(u64, q); } push(all, s8); push(all, s16); push(all, s32); push(all, "
    "u32); push(all, r32); push(all, r64); push(all, b1); push(all, u64); fun walk(a, n) { var s = 0.0; var t = 0; "
    "var c = a; for (var i = 0; i < n; i++) { var k = i % len(a); if (a[k]) t = t + 1; s = s + (a[k] ? 1.5 : 0.5); "
    "var v = a[(k + 7) % len(a)]; a[k] = v; if (i == 300) c = a; if (i == 420) { var e = try (a[len(a)] = v); var "
    "e2 = try (t = t + (a[-1] ? 1 : 0)); print e2; } } print s; print t; print a[0]; print a[len(a) - 1]; print "
    "c[1]; print c[len(c) - 1]; return a; } for (var l in all) { var w = walk(l, 700); print w[3]; print l[3]; "
    "w[5] = \"x\"; var w2 = walk(w, 600); print w2[5]; } fun total(a) { var s = a[0] * 0; var x = s; for (var i = "
    "0; i < 900; i++) { x = a[i % len(a)]; s = s + x; } return s; } for (var l in all) { print total(l); "
    "} var m = s16; for (var i = 0; i < 700; i++) { m[i % 40] = m[(i + 1) % 40]; if (i == 500) m[3] = "
    "2.5; } print m[3]; print m[4]; print s16[4];";

// Elements of lists, arrays, DICTs and MAPs read and written in place, on
// captured variables too, whatever their kind and the kind of what is
// stored: output, failures, instruction counts and what is left on the
// stack are those of the general step.
TEST(ScriptVmContainers, SubscriptsOfEveryContainerMatchTheGeneralStep) {
    const char* scripts[] = {
        // DICT of texts to counts and MAP of integers to reals in a function: entries
        // read, added to, stored over with numbers and texts, keys missing
        "fun count(n) { var d = DICT{}; var m = MAP{}; var seed : LINT = 5; for (var i = 0; i < n; i++) { "
        "seed = (seed * 75 + 74) % 65537; var k = $\"k${seed % 9}\"; if (contains(d, k)) { d[k] += 1; d[k] = "
        "d[k] * 2 - d[k]; } else { d[k] = 1; } var j = seed % 5; if (contains(m, j)) m[j] = m[j] + 0.5; else "
        "m[j] = 0.25; } var b = 0; for (var k in d) { if (d[k] > b) b = d[k]; } print b; print len(d); print "
        "m[0]; print m[4]; print d[\"nope\"]; d[\"k1\"] = \"text\"; print d[\"k1\"]; d[\"k1\"] = 7; print "
        "d[\"k1\"] + 1; d[\"k2\"] = 2.5; print d[\"k2\"]; } count(60); count(3);",
        // DICT of lists: elements of an entry read, written and appended to, an
        // entry replaced by a number
        "var g = DICT{}; for (var i = 0; i < 4; i++) { var l = []; for (var j = 0; j < 3; j++) push(l, i * 10 "
        "+ j); g[$\"g${i}\"] = l; } fun touch(r) { var s = 0; for (var q = 0; q < r; q++) { var k = $\"g${q % "
        "4}\"; g[k][q % 3] = g[k][q % 3] + 1; s = s + g[k][(q + 1) % 3]; push(g[k], q); } return s; } print "
        "touch(20); print g[\"g1\"][0]; print len(g[\"g3\"]); g[\"g2\"] = 5; print g[\"g2\"] + 1; var e = try "
        "(g[\"g2\"][0]); print g[\"g0\"][2];",
        // nested lists over a module's matrix from a function, a row replaced by
        // reals and by a number; lists in an instance's field
        "var n = 5; var a = []; for (var i = 0; i < n; i++) { var r = []; for (var j = 0; j < n; j++) push(r, "
        "i * j - 3); push(a, r); } fun tr() { var t = 0; for (var i = 0; i < n; i++) for (var j = 0; j < n; "
        "j++) { t = t + a[i][j] * a[j][i]; a[i][j] = a[i][j] + 1; } return t; } print tr(); print tr(); a[2] "
        "= [1.5, 2.5, 3.5, 4.5, 5.5]; print tr(); print a[2][4]; a[3] = 9; var e = try (tr()); print a[1][1]; "
        "class H { var items = null; fun fill(k) { this.items = []; for (var i = 0; i < k; i++) "
        "push(this.items, i * 2); } fun sum() { var s = 0; for (var i = 0; i < len(this.items); i++) { "
        "this.items[i] = this.items[i] + 1; s = s + this.items[i]; } return s; } } var h = new H; h.fill(7); "
        "print h.sum(); print h.sum(); print h.items[6]; h.items[0] = 2.5; print h.sum();",
        // arrays of SINT, UINT, BOOL, REAL, LREAL, ULINT and USINT written with
        // values of other types (literals, typed variables, texts, a list)
        "var s : SINT[6]; var u : UINT[4]; var f : BOOL[5]; var r : REAL[3]; var x : LREAL[3]; var w : "
        "ULINT[2]; var b : USINT[3]; fun fill(q) { for (var i = 0; i < 6; i++) s[i] = i * 60 + q; for (var i "
        "= 0; i < 4; i++) u[i] = i * 30000 - q; for (var i = 0; i < 5; i++) f[i] = (i + q) % 2 == 0; for (var "
        "i = 0; i < 3; i++) { r[i] = i / 3.0 + q; x[i] = i + q; b[i] = 2.75 * (i + q) * 40; } w[0] = -1; w[1] "
        "= q * 1.5; } for (var q = 0; q < 3; q++) { fill(q); var t = 0; for (var i = 0; i < 6; i++) t = t + "
        "s[i]; print t; print u[3]; print f[1]; print r[2]; print x[2]; print w[0]; print w[1]; print b[2]; } "
        "var v : LINT = 300; s[0] = v; print s[0]; var k : REAL = -7.9; s[1] = k; print s[1]; s[2] = true; "
        "print s[2]; s[3] = 1.0e30; print s[3]; s[4] = -129; print s[4]; var huge : LREAL = -3.0e300; s[5] = "
        "huge; print s[5]; f[0] = 1; print f[0]; var z = try (s[1] = \"7\"); print s[1]; var l = [1, 2]; var "
        "y = try (s[2] = l); print s[2];",
        // positions below, at and past the ends, of other types and too wide; a
        // list that grows and shrinks while it is walked
        "var l = [1, 2, 3]; var d = DICT{\"a\": 1}; var a : DINT[4]; var m = MAP{1: 2}; for (var i = -3; i < "
        "7; i++) { var x = try (l[i]); var y = try (a[i]); var z = try (d[i]); var q = try (m[i]); var p = "
        "try (l[i] = i); var o = try (a[i] = i); } print l[0]; print l[2]; print a[3]; print d[\"a\"]; var t "
        "= try (l[1.5]); var t2 = try (a[\"2\"]); var t3 = try (l[true]); print m[1]; var big : LINT = "
        "4294967297; var t4 = try (l[big]); var t5 = try (a[big]); var neg : SINT = -1; var t6 = try "
        "(l[neg]); var t7 = try (a[neg]); print l[1]; var w = [1, 2, 3, 4, 5]; var seen = 0; var i = 0; while "
        "(i < len(w)) { seen = seen + w[i]; if (w[i] % 2 == 1 && len(w) < 20) push(w, w[i] + 1); if (i == 3) "
        "pop_front(w); if (i == 6) pop(w); i++; } print seen; print len(w); for (var k = 0; k < 30; k++) { "
        "l[k % 3] = l[(k + 1) % 3] + k; d[\"a\"] = d[\"a\"] + l[0] % 5; a[k % 4] = a[(k + 3) % 4] + l[k % 3]; "
        "} print l[0]; print l[2]; print d[\"a\"]; print a[1];",
        // one captured variable holding a list, a DICT, a MAP, a text, a number,
        // a function and an array in turn, read and written from functions
        "var c = [1, 2, 3]; fun read() { var t = 0; for (var i = 0; i < 3; i++) { var e = try (c[i]); t = t + "
        "(e == null ? 0 : 1); } return c; } fun get(k) { return c[k]; } print get(1); c = DICT{\"x\": 4, 1: "
        "5}; print get(1); print get(\"x\"); c = MAP{1: 6}; print get(1); c = \"abc\"; print get(1); c = 3.5; "
        "var e = try (get(0)); c = read; var e2 = try (get(0)); var v : UINT[3]; v[1] = 9; c = v; print "
        "get(1); c = [7, 8]; print get(1); fun bump() { for (var i = 0; i < 4; i++) { c[i % 2] = c[i % 2] + "
        "i; } } bump(); print c[0]; print c[1]; c = DICT{0: 1, 1: 2}; bump(); print c[0]; print c[1]; const k "
        "= [1, 2]; var e3 = try (k[0] = 5); print k[0]; const cd = DICT{\"a\": 1}; var e4 = try (cd[\"a\"] = "
        "2); print cd[\"a\"];",
        // entries of a DICT and a MAP stepped in place and referred to
        "fun f() { var d = DICT{\"a\": 1}; var m = MAP{2: 5}; for (var i = 0; i < 3; i++) { d[\"a\"]++; ++m[2]; }"
        " print d[\"a\"]; print m[2]; var r = ref(d[\"a\"]); r = 9; print d[\"a\"]; } f();",
        // arrays handed to a function as untyped parameters, written with
        // numbers of every type and read back
        "fun put(a, v) { for (var i = 0; i < len(a); i++) a[i] = v * (i + 1); print a[0]; print a[len(a) - 1]; }"
        " var r : REAL[2]; var s : SINT[3]; var u : ULINT[1]; var b : USINT[2]; var x : LREAL[2];"
        " var big : LINT = 70000; var t : BOOL[2]; put(r, 7); put(r, 2.5); put(s, 100); put(s, -7.9); put(s, big);"
        " put(u, -1); put(b, 2.75 * 40); put(x, -3); put(s, 1.0e30); var e = try (put(t, 2)); put(t, true);",
        // elements of lists, DICTs and MAPs in fields of `this` and of a
        // variable at a local's or a constant's position: read, written,
        // at bad positions (negative, past the end, of other types), keys
        // missing and counted; one field holding a list, a DICT, a MAP, a
        // text, a number, null, an instance, a list of mixed values and an
        // array in turn; a list in a field grown, shrunk and replaced while
        // it is walked; the instance or the list let go of while an element
        // read from it is kept
        "class Q { var items = null; var head = 0; var d = null; var m = null; fun init(n) { this.items = []; "
        "for (var i = 0; i < n; i++) push(this.items, 0); this.d = DICT{}; this.m = MAP{}; return this; } fun "
        "put(i, v) { this.items[i] = v; this.items[0] = this.items[0] + 1; } fun get(i) { return "
        "this.items[i]; } fun tally(k) { if (contains(this.d, k)) this.d[k] = this.d[k] + 1; else this.d[k] = "
        "1; this.m[k] = this.d[k] * 0.5; return this.d[k]; } fun missing(k) { return this.d[k]; } } var q = "
        "(new Q).init(4); var t = 0; for (var i = 0; i < 12; i++) { q.put(i % 4, i * 3); t = t + q.get((i + "
        "1) % 4) + q.items[i % 4]; q.items[3] = q.items[2] - 1; } print t; print q.items[0]; print q.get(3); "
        "for (var i = -2; i < 6; i++) { var a = try (q.get(i)); var b = try (q.put(i, 1)); var c = try "
        "(q.items[i]); var e = try (q.items[i] = 2); } var e1 = try (q.get(1.5)); var e2 = try (q.get(\"1\")); "
        "var e3 = try (q.get(true)); print q.items[1]; for (var i = 0; i < 9; i++) { var k = $\"w${i % 4}\"; "
        "print q.tally(k); var s = i % 3; q.tally(s); } print q.missing(\"nope\"); print q.missing(77); print "
        "q.d[\"w1\"]; print q.m[\"w2\"]; print q.m[1]; var kinds = [[5, 6, 7], DICT{0: 8, 1: 9}, MAP{0: 1.5, 1: "
        "2.5}, \"xyz\", 4, null, q, [1.5, null, \"s\"]]; for (var k in kinds) { q.items = k; var a = -1; var t1 = "
        "try (a = q.get(1)); print a; var t2 = try (q.put(1, 42)); var c = -1; var t3 = try (c = q.items[0]); "
        "print c; var t4 = try (q.items[0] = 3); var t5 = try (c = q.items[0]); print c; } var u : DINT[3]; "
        "q.items = u; var ua = -1; var t6 = try (ua = q.get(2)); print ua; var ub = try (q.put(2, 5)); print "
        "u[2]; q.items = [1, 2, 3, 4, 5, 6]; for (var i = 0; i < len(q.items); i++) { if (q.items[i] % 2 == "
        "0) pop(q.items); else push(q.items, q.items[i] * 10); if (i == 2) q.items = [9, 8, 7, 6, 5]; } print "
        "len(q.items); print q.items[0]; var r = (new Q).init(2); r.items[0] = [1, 2]; r.items[1] = [3, 4]; "
        "fun dropWhile(x) { var v = x.items[1]; x.items = null; return v; } var kept = dropWhile(r); print "
        "kept[1]; var o = (new Q).init(3); o.items[1] = new Q; o.items[1].head = 5; print o.items[1].head; "
        "var keep = o.items[1]; o = null; print keep.head;",
        // contains() of DICTs, MAPs, lists, a DICT only the stack holds, keys
        // the stack holds, keys of other types and of no key kind; stores
        // under missing keys of numbers, BOOLs, typed numbers, texts, null,
        // an instance and a list as key; missing keys read
        "class Bag { var x = 1; } fun c(n) { var d = DICT{\"a\": 1, 2: 3}; var m = MAP{1: 2, \"b\": 4}; var l = "
        "[1, \"a\", 2.5]; var hits = 0; for (var i = 0; i < n; i++) { var k = $\"k${i % 5}\"; if (contains(d, k)) "
        "hits++; else d[k] = i; if (!contains(m, i % 7)) m[i % 7] = i * 0.5; if (contains(l, i % 3)) hits = "
        "hits + 10; if (contains(DICT{\"k1\": 0}, k)) hits = hits + 100; if (contains(d, $\"k${i % 9}\")) hits = "
        "hits + 1000; var r : REAL = i; if (contains(m, r)) hits = hits + 5; var s : SINT = i % 7; if "
        "(contains(m, s)) hits++; } print hits; print len(d); print len(m); print contains(d, \"a\"); print "
        "contains(d, 2); print contains(d, 2.0); print contains(m, \"b\"); print contains(m, true); var e1 = "
        "try (contains(5, 1)); var e2 = try (contains(\"abc\", \"a\")); var x = false; var t1 = try (x = "
        "contains(d, [1])); print x; var t2 = try (x = contains(m, DICT{})); print x; d[true] = 1; d[2.5] = "
        "\"t\"; d[\"z\"] = 1.5; var v : SINT = -3; d[\"s\"] = v; m[v] = v; print d[\"s\"]; print m[-3]; print "
        "d[true]; print d[2.5]; print d[\"none\"]; print m[99]; var y = try (d[[1]] = 2); print len(d); var w = "
        "d[\"q\"]; print w == null; d[\"u\"] = null; print contains(d, \"u\"); d[\"n\"] = new Bag; print len(d); } "
        "c(30); c(2);",
        // arrays of DINT, USINT, LREAL, SINT, INT, BOOL and REAL as a histogram
        // and element by element, at positions of every integer type and at
        // bad ones, stored with values of other types, an array only the
        // stack holds subscripted, a copy written
        "fun hist(h, n) { var seed = 3; for (var i = 0; i < n; i++) { seed = (seed * 75 + 74) % 65537; var x "
        "= seed % len(h); h[x] = h[x] + 1; } var s = 0; for (var i = 0; i < len(h); i++) s = s + h[i] * i; "
        "return s; } var a : ARRAY[0..15] OF DINT; print hist(a, 300); var b : ARRAY[0..7] OF USINT; print "
        "hist(b, 900); print b[3]; var r : ARRAY[0..9] OF LREAL; print hist(r, 50); var q : SINT[4]; print "
        "hist(q, 1000); print q[0]; fun mk() { var v : INT[3]; v[0] = 7; v[1] = 8; v[2] = 9; return v; } var "
        "m1 = (mk())[1]; print m1; var k : LINT = 2; var m2 = (mk())[k]; print m2; fun at(l, i) { return "
        "l[i]; } fun put(l, i, v) { l[i] = v; return l[i]; } var e1 = try (at(a, -1)); var e2 = try (at(a, "
        "16)); var e3 = try (put(a, 16, 1)); var e4 = try (put(a, -1, 1)); var e5 = try (at(a, \"1\")); var "
        "e6 = try (put(a, 0, \"x\")); print put(a, 1, 2.75); print put(a, 2, true); print put(b, 0, 300); "
        "print put(b, 1, -1); var si : SINT = 3; print at(a, si); var ul : ULINT = 4; print put(a, ul, 5); "
        "print at(a, 1.0 * 4); var bb : BOOL[3]; print put(bb, 1, true); print at(bb, 1); var rr : REAL[2]; "
        "print put(rr, 1, 0.5); var d : DINT = 9; print put(rr, 0, d); var w = a; w[5] = 99; print a[5]; "
        "print w[5];",
        // packed lists of DINT, SINT with type entries, LREAL and BOOL swapped
        // element to element, read and written at positions of every
        // integer type and at bad ones, one step meeting a list, an array and
        // a DICT, reads kept while the list changes, a read written through
        "fun sw(a, n) { for (var i = 0; i < n; i++) { for (var j = 0; j < n - 1 - i; j++) { if (a[j] > a[j + "
        "1]) { var t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; } } } return a[0] * 100 + a[n - 1]; } var a = [5, "
        "3, 9, 1, 7]; print sw(a, 5); print a; var b = []; var s : SINT = 4; push(b, s); s = 2; push(b, s); "
        "push(b, 8); print sw(b, 3); print b[0] + b[2]; var c = [2.5, 1.5, 0.5]; print sw(c, 3); c[1] = 7; "
        "print c[1]; print sw(c, 3); var d = [true, false, true]; var k : LINT = 1; d[k] = true; print d[k]; "
        "var u : ULINT = 2; print d[u]; fun at(l, i) { return l[i]; } fun put(l, i, v) { l[i] = v; return "
        "l[i]; } var e1 = try (at(a, -1)); var e2 = try (at(a, 5)); var e3 = try (put(a, 5, 1)); var e4 = try "
        "(put(a, -2, 1)); print a; var m = [1, 2, 3]; print at(m, 1.0 * 2); var e5 = try (at(m, \"1\")); var "
        "e6 = try (at(m, true)); print put(m, 0, \"x\"); print m; var sa : SINT[3]; print put(sa, 1, 300); "
        "var dd = DICT{}; dd[1] = 5; print at(dd, 1); print at(dd, 9); print put(dd, 2, 7); print at([4, 5], "
        "1); var r = [1, 2, 3]; var v = r[1]; r[1] = 9; print v; var w = r[2]; r = [0]; print w; var q = [10, "
        "20, 30]; var x = 1; q[x]++; print q[1]; q[x] += 5; print q[1]; var rr = ref(q[2]); rr = 4; print "
        "q[2]; var big = []; for (var i = 0; i < 40; i++) push(big, i); for (var i = 0; i < 40; i++) big[(i * "
        "7) % 40] = big[(i * 3) % 40] + big[39 - i]; print big[0] + big[39]; var mix = [1, 2, 3]; var sv : "
        "SINT = 9; mix[0] = sv; print mix[0] + mix[1]; mix[1] = 2.5; print mix[1] + mix[2];",
        // element steps of arrays of every numeric type at their limits, of
        // packed lists (with type entries too), of a list of whole values, a
        // DICT, a MAP, a text and a BOOL array, at computed positions, as
        // statements of both forms and with a call in the position
        "fun steps(h, n) { var k = len(h); for (var i = 0; i < n; i++) { h[i % k]++; --h[(i * 3 + 1) % k]; h[(i *"
        " 5) % k]--; ++h[k - 1 - i % k]; if (i % 3 == 0) h[i % len(h)]++; } return h[0] + h[1]; } var a1 : SINT[3"
        "]; a1[0] = 126; a1[1] = -127; print steps(a1, 7); print a1[2]; var a2 : INT[3]; a2[0] = 32766; print ste"
        "ps(a2, 8); print a2[0]; var a3 : DINT[4]; a3[0] = 2147483646; print steps(a3, 9); print a3[0]; var a4 : "
        "LINT[2]; a4[1] = -9223372036854775807; print steps(a4, 5); print a4[1]; var a5 : USINT[3]; print steps(a"
        "5, 4); print a5[1]; print a5[2]; var a6 : UINT[2]; a6[0] = 65535; print steps(a6, 3); print a6[0]; var a"
        "7 : UDINT[2]; print steps(a7, 6); print a7[1]; var a8 : ULINT[2]; print steps(a8, 3); print a8[1]; var a"
        "9 : REAL[3]; a9[0] = 16777216.0; print steps(a9, 5); print a9[0]; var a10 : LREAL[2]; a10[1] = -0.5; pri"
        "nt steps(a10, 4); print a10[1]; var b : BOOL[2]; var eb = try (b[0]++); print b[0]; var l = [1, 2, 3]; p"
        "rint steps(l, 10); print l[0] + l[1] * 10 + l[2] * 100; var r = [0.5, 1.5]; print steps(r, 3); print r[0"
        "] + r[1] * 10; var s = []; var v : SINT = 126; push(s, v); v = -128; push(s, v); print steps(s, 4); prin"
        "t s[0]; print s[1]; var m = [1, \"a\", 2.5]; m[0]++; m[2]--; var em = try (m[1]++); print m[0]; print m["
        "2]; var d = DICT{}; d[\"k\"] = 1; d[\"k\"]++; --d[\"k\"]; d[\"k\"]++; print d[\"k\"]; var mp = MAP{}; mp"
        "[3] = 2.5; mp[3]--; print mp[3]; var t = \"abc\"; t[0]++; --t[2]; print t;",
        // element steps whose values are used, at positions read from another
        // list or from the stepped list itself, of nested lists, of a field's
        // list, of a captured array, at bad positions and positions of other
        // types, in loops left by break and return and around a failure
        // inside try
        "fun use(h, n) { var s = 0; var k = len(h); for (var i = 0; i < n; i++) { var y = h[i % k]++; var z = --h"
        "[(i + 1) % k]; s = s + y * 3 + z + h[(i * 2) % len(h)]-- + h[(i * 3) % k]--; print ++h[0]; } return s; }"
        " var a1 : SINT[2]; a1[0] = 125; print use(a1, 4); print a1[0]; print a1[1]; var a2 : USINT[3]; print use"
        "(a2, 3); print a2[2]; var a3 : REAL[2]; a3[1] = 0.25; print use(a3, 3); print a3[1]; var a4 : ULINT[2]; "
        "print use(a4, 2); print a4[1]; var l = [5, 6]; print use(l, 3); print l[0]; print l[1]; var q = []; var "
        "v : INT = 32767; push(q, v); push(q, v); print use(q, 2); print q[0]; var data = [3, 1, 4, 1, 5, 9, 2, 6"
        ", 5, 3, 5]; var cnt : UINT[10]; var cl = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]; for (var i = 0; i < len(data); "
        "i++) { cnt[data[i]]++; cl[data[i]] += 1; cl[data[len(data) - 1 - i]]--; } for (var i = 0; i < 10; i++) p"
        "rint cnt[i] * 100 + cl[i]; var z = [0, 5]; z[z[0]]++; print z[0]; print z[1]; z[z[0]]++; print z[0]; pri"
        "nt z[1]; var mm = [[1, 2], [3, 4]]; for (var i = 0; i < 2; i++) for (var j = 0; j < 2; j++) { mm[i][j]++"
        "; mm[j][i]--; --mm[i][(j + 1) % 2]; } print mm[0][0] + mm[0][1] * 10 + mm[1][0] * 100 + mm[1][1] * 1000;"
        " fun bad(h) { var e1 = try (h[5]++); var e2 = try (h[-1]--); var k : SINT = 1; h[k]++; var u : ULINT = 0"
        "; h[u]--; var e3 = try (h[1.0]++); print h[0]; print h[1]; } var bx : DINT[2]; bad(bx); bad([7, 8]); cla"
        "ss C { var h = null; fun go(n) { this.h = [0, 0, 0]; for (var i = 0; i < n; i++) { this.h[i % 3]++; } re"
        "turn this.h[0] * 100 + this.h[1] * 10 + this.h[2]; } } var c = new C; print c.go(8); var hh : INT[4]; fu"
        "n cap() { fun inner(n) { for (var i = 0; i < n; i++) { hh[i % 4]++; if (i == 6) return i; } return -1; }"
        " return inner(10); } print cap(); print hh[0] + hh[3] * 10; fun brk(h) { var i = 0; while (true) { h[i %"
        " 2]++; i++; if (h[0] > 3) break; } return i; } print brk([0, 0]); var ba : LREAL[2]; print brk(ba); fun "
        "div(h) { var s = 0; for (var i = 0; i < 5; i++) { h[i % 2]++; var e = try (s = s + 10 / (3 - i)); } retu"
        "rn s; } print div([1, 2]);",
        // numbers of the rows of a list of lists or of arrays read inside a
        // loop's runs where they lie (`m[i][j]`): rows of LREAL, DINT and
        // USINT arrays, rows of different kinds, a row that is a number, a
        // text or a DICT, positions of SINT, ULINT and LINT, past the ends
        // and negative, rows and elements changed, the local given a flat
        // list while the loop runs, a row used as an operand, positions
        // read from other lists, empty rows and elements with type entries
        "fun mk(n, k) { var m = []; for (var i = 0; i < n; i++) { var r = []; for (var j = 0; j < n; j++) "
        "push(r, (i * 7 + j * 3 + k) % 11 - 4); push(m, r); } return m; } fun mkr(n, k) { var m = []; for "
        "(var i = 0; i < n; i++) { var r = []; for (var j = 0; j < n; j++) push(r, ((i * 7 + j * 3 + k) % 11) "
        "* 0.5 - 2.0); push(m, r); } return m; } fun tr(m, n) { var t = 0.0; for (var i = 0; i < n; i++) { "
        "for (var j = 0; j < n; j++) { t = t + m[i][j] * m[j][i] - m[n - 1 - j][i]; } } return t; } fun "
        "isum(m, n) { var t = 0; for (var i = 0; i < 30 * n; i++) { var x = m[i % 2][i % n]; t = t + x * 3 + "
        "m[1][n - 1 - i % n]; } return t; } var a = mkr(30, 1); print tr(a, 30); var d = mk(30, 2); print "
        "isum(d, 30); print tr(d, 30); var au = []; for (var i = 0; i < 2; i++) { var u : USINT[30]; for (var "
        "j = 0; j < 30; j++) u[j] = i * 100 + j * 5; push(au, u); } print isum(au, 30); var ar = []; for (var "
        "i = 0; i < 30; i++) { var v : LREAL[30]; for (var j = 0; j < 30; j++) v[j] = i - j * 0.5; push(ar, "
        "v); } print tr(ar, 30); var mixed = mkr(30, 2); var t1 = mk(30, 1); mixed[20] = t1[3]; print "
        "tr(mixed, 30); var e2 = try (isum(mixed, 30)); print e2; var odd = mk(30, 3); odd[1] = 5; var e3 = "
        "try (isum(odd, 30)); print e3; odd[1] = \"abcdefghijklmnopqrstuvwxyz0123\"; print isum(odd, 30); "
        "odd[1] = DICT{}; for (var j = 0; j < 30; j++) odd[1][j] = j; print isum(odd, 30); var e4 = try "
        "(isum(d, 31)); print e4; var e5 = try (tr(a, 31)); print e5; fun neg(m) { var t = 0; for (var i = "
        "900; i > -2; i--) { t = t + m[i % 30][1] + m[1][i % 30]; } return t; } var e6 = try (neg(d)); print "
        "e6; fun wide(m) { var t = 0; var k : SINT = 0; for (var r = 0; r < 30; r++) { for (k = 0; k < 29; "
        "k++) { t = t + m[k][k]; } } var w : ULINT = 0; for (w = 0; w < 900; w++) { t = t + m[w % 29][1]; } "
        "var q : LINT = 0; for (q = 0; q < 900; q++) { t = t + m[q % 29][q % 29 + 1]; } return t; } print "
        "wide(d); fun change(m) { var s = 0.0; for (var i = 0; i < 900; i++) { s = s + m[i % 2][i % 30]; if "
        "(i == 310) m[0][1] = 7; if (i == 350) { var t2 = mkr(30, 5); m[1] = t2[0]; } if (i == 400) { var t3 "
        "= mk(30, 1); m[0] = t3[0]; } if (i == 500) m[1][0] = \"x\"; } return s; } var e7 = try "
        "(change(mkr(30, 3))); print e7; fun swap(m) { var s = 0.0; for (var i = 0; i < 900; i++) { s = s + "
        "m[0][i % 2]; if (i == 600) m = [9.5, 8.5]; } return s; } var e8 = try (swap(mkr(30, 4))); print e8; "
        "fun operand(m) { var t = 0; for (var i = 0; i < 900; i++) { var e = try (t = t + m[i % 30]); t = t + "
        "i; } return t; } print operand(d); fun nested(m, ix) { var t = 0; for (var i = 0; i < 900; i++) { t "
        "= t + m[ix[i % 4] % 2][ix[(i + 1) % 4]] + ix[(m[0][i % 30] + 8) % 4]; } return t; } print nested(d, "
        "[0, 3, 1, 2]); var empty = []; var e9 = try (tr(empty, 1)); print e9; var lr = mkr(30, 1); lr[29] = "
        "[]; var e10 = try (tr(lr, 30)); print e10; var typed = []; for (var i = 0; i < 2; i++) { var row = "
        "[]; for (var j = 0; j < 30; j++) { var sv : SINT = j - i; push(row, sv); } push(typed, row); } print "
        "isum(typed, 30);",
        // numbers read inside a loop's runs where they lie: packed lists of
        // LREAL, DINT, SINT with type entries and BOOL (tested and negated),
        // owned vectors of USINT, REAL, LINT and BOOL, a list of mixed
        // numbers, positions of LINT, SINT and ULINT, past the end and
        // negative, an element changing its kind while the list is walked
        // and the rows of a list of lists
        "fun mk(n, k) { var l = []; for (var i = 0; i < n; i++) push(l, (i * 7 + k) % 11 - 3); return l; } "
        "fun mkr(n, k) { var l = []; for (var i = 0; i < n; i++) push(l, ((i * 7 + k) % 11) * 0.25 - 1.0); "
        "return l; } fun sq(a, n) { var s = 0.0; for (var i = 0; i < n; i++) { s = s + a[i] * a[i] + a[n - 1 "
        "- i]; } return s; } fun cnt(a, n) { var c = 0; for (var i = 0; i < n; i++) { if (a[i]) c = c + 1; if "
        "(!a[n - 1 - i]) c = c + 10; } return c; } fun isum(a, n) { var t = 0; for (var i = 0; i < n; i++) { "
        "var x = a[i]; t = t + x * 3 - a[(i + 1) % n]; } return t; } var l = mkr(900, 1); print sq(l, 900); "
        "var d = mk(900, 2); print isum(d, 900); print sq(d, 900); var sl = []; for (var i = 0; i < 900; i++) "
        "{ var s : SINT = i - 20; push(sl, s); } print isum(sl, 900); print sq(sl, 900); var b = []; for (var "
        "i = 0; i < 900; i++) push(b, i % 3 == 0); print cnt(b, 900); var u : USINT[900]; for (var i = 0; i < "
        "900; i++) u[i] = i * 9; print isum(u, 900); print sq(u, 900); var r : REAL[900]; for (var i = 0; i < "
        "900; i++) r[i] = i / 8.0; print sq(r, 900); var li : LINT[900]; li[0] = 9000000000; li[399] = -5; "
        "print isum(li, 900); var bb : BOOL[900]; bb[1] = true; bb[300] = true; print cnt(bb, 900); print "
        "cnt(d, 900); var m = mk(900, 3); m[350] = 2.5; print sq(m, 900); print isum(m, 900); var e1 = try "
        "(sq(l, 901)); print e1; var e2 = try (isum(d, 901)); print e2; var e3 = try (cnt(b, 901)); print e3; "
        "fun neg(a) { var t = 0; for (var i = 350; i > -2; i--) { t = t + a[i]; } return t; } var e4 = try "
        "(neg(d)); print e4; fun wide(a) { var t = 0; var k : LINT = 0; for (k = 0; k < 900; k++) { t = t + "
        "a[k]; } var q : SINT = 0; for (q = 0; q < 100; q++) { t = t + a[q]; } var w : ULINT = 0; for (w = 0; "
        "w < 900; w++) { t = t + a[w]; } return t; } print wide(d); print wide(u); fun change(a) { var s = "
        "0.0; for (var i = 0; i < 600; i++) { s = s + a[i % 900]; if (i == 300) a[1] = 7; if (i == 350) a[2] "
        "= 7.5; if (i == 450) a[3] = \"x\"; } return s; } var e5 = try (change(mkr(900, 4))); print e5; fun "
        "swap(a) { var s = 0.0; for (var i = 0; i < 600; i++) { s = s + a[i % 2]; if (i == 300) a = [1, 2]; "
        "if (i == 900) a = [[1]]; } return s; } var e6 = try (swap(mkr(4, 1))); print e6;",
        // arrays of structs: elements read, changed in a copy and stored back
        // in a loop, read in a for-in loop and passed to a function, an element
        // of another type refused
        "struct Q { n : DINT; } struct P { x : LREAL; q : Q; d : DINT[2]; } var a : P[4]; fun w(z) { return z.q.n"
        " * 10 + z.d[1]; } fun run(m) { var t = 0.0; for (var i = 0; i < m; i++) { var e = a[i % 4]; e.x = e.x + "
        "i; e.q.n = e.q.n + 1; e.d[i % 2] = i; a[i % 4] = e; t = t + a[(i + 1) % 4].x + w(a[i % 4]); } return t; }"
        " print run(9); for (var e in a) print e.q.n; var r = try (a[0] = 5); print a[3].d[1];",
        // elements stored into the rows of a list of lists or of arrays
        // inside loop traces (`m[i][j] = v`): computed values, an LCS table,
        // Floyd-Warshall, elimination with a copied row that must not see
        // the stores, a grid of counters, a row replaced, resized and made a
        // number mid-loop, numbers of other types, a text and null stored,
        // rows and positions past the ends and negative, LINT and SINT
        // positions, rows of DINT and USINT arrays
        "fun mk(n, k) { var m = []; for (var i = 0; i < n; i++) { var r = []; for (var j = 0; j < n; j++) pus"
        "h(r, ((i * 7 + j * 3 + k) % 11) * 0.5 - 2.0); push(m, r); } return m; } fun mki(n) { var m = []; for"
        " (var i = 0; i < n; i++) { var r = []; for (var j = 0; j < n; j++) push(r, 0 * j); push(m, r); } ret"
        "urn m; } fun sum(m) { var t = 0.0; for (var r in m) { for (var v in r) t = t + v; } return t; } fun "
        "fill(m, n) { for (var i = 0; i < n; i++) { for (var j = 0; j < n; j++) { m[i][j] = i * 0.5 - j; } } "
        "return sum(m); } fun lcs(x, y) { var n = len(x); var dp = mki(n + 1); var best = 0; for (var i = 1; "
        "i <= n; i++) { for (var j = 1; j <= n; j++) { if (x[i - 1] == y[j - 1]) { dp[i][j] = dp[i - 1][j - 1"
        "] + 1; } else { dp[i][j] = dp[i - 1][j]; if (dp[i][j - 1] > dp[i][j]) dp[i][j] = dp[i][j - 1]; } if "
        "(dp[i][j] > best) best = dp[i][j]; } } return best; } fun fw(d, n) { for (var k = 0; k < n; k++) { v"
        "ar dk = d[k]; for (var i = 0; i < n; i++) { for (var j = 0; j < n; j++) { var c = d[i][k] + dk[j]; i"
        "f (c < d[i][j]) d[i][j] = c; } } } return sum(d); } fun gauss(a, n) { for (var k = 0; k < n - 1; k++"
        ") { var rk = a[k]; for (var i = k + 1; i < n; i++) { var f = 0.001 * i; for (var j = k; j < n; j++) "
        "{ a[i][j] = a[i][j] - f * rk[j]; } } } return sum(a); } fun grid(g, n) { for (var s = 0; s < 12 * n;"
        " s++) { var y = (s * 7) % n; var x = (s * 3) % n; g[y][x] = g[y][x] + 1; } return sum(g); } fun keep"
        "(m, n) { var r0 = m[0]; for (var j = 0; j < 30 * n; j++) { m[0][j % n] = j; } return sum(m) + r0[1];"
        " } fun repl(m, n) { var t = 0.0; for (var i = 0; i < 600; i++) { m[i % 2][i % n] = i * 0.25; if (i ="
        "= 310) { var o = mk(n, 9); m[1] = o[2]; } if (i == 400) m[0] = [1, 2, 3]; t = t + m[1][i % n]; } ret"
        "urn t; } fun kinds(m, n) { for (var i = 0; i < 600; i++) { var v = i * 0.5; if (i == 350) v = 7; if "
        "(i == 420) v = \"x\"; if (i == 480) v = null; m[i % 3][i % n] = v; } return len(m[0]); } fun past(m, n"
        ", w) { for (var i = 0; i < 600; i++) { m[i % n][(i * 5) % w] = i * 1.5; } return sum(m); } fun rowpa"
        "st(m, n) { for (var i = 0; i < 600; i++) { m[(i * 3) % (n + 1)][1] = 2.5; } return 0; } fun neg(m, n"
        ") { for (var i = 400; i > -3; i--) { m[1][i % n] = 0.5; } return 0; } fun negrow(m, n) { for (var i "
        "= 400; i > -3; i--) { m[i % n][1] = 0.5; } return 0; } fun odd(m, n) { for (var i = 0; i < 600; i++)"
        " { m[i % 2][i % n] = 1.5; if (i == 320) m[1] = 5; } return 0; } fun longs(m, n) { var q : LINT = 0; "
        "for (q = 0; q < 600; q++) { m[q % n][(q + 1) % n] = q * 1.0; } var r : SINT = 0; for (var s = 0; s <"
        " 20; s++) { for (r = 0; r < 29; r++) { m[r][r] = 9.5; } } return sum(m); } fun arrays(n) { var m = ["
        "]; for (var i = 0; i < n; i++) { var u : DINT[30]; push(m, u); } for (var i = 0; i < 900; i++) { m[i"
        " % n][(i * 7) % 30] = i; } var e = try (m[0][1] = 2.5); var t = 0; for (var r in m) { for (var v in "
        "r) t = t + v; } var b = []; for (var i = 0; i < n; i++) { var u : USINT[30]; push(b, u); } for (var "
        "i = 0; i < 900; i++) { b[i % n][i % 30] = i; } return t + b[3][4]; } print fill(mk(30, 1), 30); prin"
        "t lcs(\"ACCGGTCGAGTGCGCGGAAGCCGGCCGAAACCGGTAGT\", \"GTCGTTCGGAATGCCGTTGCTCTGTAAACCTGACCGGA\"); var d = m"
        "k(20, 3); for (var i = 0; i < 20; i++) d[i][i] = 0.0; print fw(d, 20); print gauss(mk(25, 2), 25); p"
        "rint grid(mki(30), 30); var kp = mk(30, 4); print keep(kp, 30); print kp[0][1]; var e0 = try (repl(m"
        "k(30, 5), 30)); print e0; var kd = mk(30, 6); var e6 = try (kinds(kd, 30)); print e6; print kd[2][0]"
        "; print kd[1][21]; var e1 = try (past(mk(30, 7), 30, 31)); print e1; var e2 = try (rowpast(mk(30, 7)"
        ", 30)); print e2; var e3 = try (neg(mk(30, 7), 30)); print e3; var e4 = try (negrow(mk(30, 7), 30));"
        " print e4; var e5 = try (odd(mk(30, 7), 30)); print e5; print longs(mk(30, 8), 30); print arrays(30)"
        "; var mm = mk(30, 2); for (var i = 0; i < 30; i++) { for (var j = 0; j < 30; j++) { mm[i][j] = mm[i]"
        "[j] * 2.0 + i; } } print sum(mm);",
        // elements of packed lists of every width (SINT, INT, DINT, UDINT,
        // REAL, LREAL, BOOL, ULINT; negative values and values with the top
        // bit set) read and stored over one another in long loops; a copy
        // of the list taken mid-loop that must not see later stores; an
        // element given a value of another kind, positions past the end
        // and negative, mid-loop
        kPackedListsOfEveryWidth,
    };
    const auto compare = &LaneMatchesTheGeneralStep;
    for (const char* script : scripts)
        compare(script, 200000);
    // The instruction limit reached at every instruction of such loops.
    for (const char* script :
         {"struct P { x : LREAL; n : DINT; } var a : P[3]; fun f() { for (var i = 0; i < 4; i++) { var e = a[i % 3];"
          " e.n = e.n + i; a[i % 3] = e; } print a[0].n; } f();",
          "var h : USINT[5]; fun hi(n) { for (var i = 0; i < n; i++) { var x = (i * 7) % 5; h[x] = h[x] + i; } "
          "print h[2]; } hi(12); var l : LINT = 3; h[l] = h[l - 1]; print h[3];",
          "fun sw(a) { var n = len(a); for (var i = 0; i < n; i++) for (var j = 0; j < n - 1 - i; j++) if (a[j] >"
          " a[j + 1]) { var t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; } print a[0]; print a[n - 1]; } var l = [4, 1,"
          " 3, 2]; sw(l); var s : SINT = 5; push(l, s); sw(l); l[0] = 0.5; sw(l);",
          "fun f() { var d = DICT{}; for (var i = 0; i < 6; i++) { var k = $\"k${i % 3}\"; if (contains(d, k))"
          " d[k] = d[k] + 1; else d[k] = 1; } print d[\"k1\"]; } f();",
          "var s : SINT[4]; var l = [[1, 2], [3, 4]]; fun g() { for (var i = 0; i < 4; i++) { s[i] = i * 100;"
          " l[i % 2][i / 2] = s[i] + l[i / 2][i % 2]; } print s[3]; print l[1][1]; } g();",
          "class B { var l = null; var d = null; fun run() { this.l = [1, 2, 3]; this.d = DICT{}; for (var i = "
          "0; i < 4; i++) { this.l[i % 3] = this.l[(i + 1) % 3] + i; var j = i % 3; this.l[j] = this.l[j] + this.l[0]; "
          "var k = $\"k${i % 2}\"; if (contains(this.d, "
          "k)) this.d[k] = this.d[k] + this.l[0]; else this.d[k] = i; } print this.l[2]; print this.d[\"k1\"]; } "
          "} var b = new B; b.run(); print b.l[0]; b.l[1] = 5; print b.l[1];",
          "var h : SINT[4]; var l = [0, 0]; var t = \"ab\"; fun g(n) { for (var i = 0; i < n; i++) { h[i % 4]++;"
          " var y = --h[(i + 1) % 4]; l[i % 2]++; t[i % 2]++; } print h[0]; print l[1]; print t; } g(9);",
          "var h : SINT[4]; var t = \"ab\"; var c = 0; fun ix(i) { c++; return i % 4; } fun g(n) { var s = 0; for "
          "(var i = 0; i < n; i++) { var y = h[ix(i)]++; s = s + (h[ix(i + 1)] += y) + t[ix(i) % 2]--; print "
          "++h[ix(i)]; "
          "} print s; print t; print c; } g(5);",
          "var h : INT[3]; var l = [0, 0]; fun g(n) { for (var i = 0; i < n; i++) { h[i % 3]++; var y = l[i % 2]--;"
          " --h[(i + 1) % 3]; l[(i + 1) % 2]++; print ++h[2]; } print h[0]; print l[1]; } g(4);"}) {
        for (std::uint32_t limit = 1; limit < 220; ++limit)
            compare(script, limit);
    }
    // The instruction limit reached at every instruction of loops whose
    // runs read numbers of lists, arrays and rows of lists where they lie,
    // after their traces have run many turns.
    for (const char* script :
         {"fun sq(a, n) { var s = 0.0; var c = 0; for (var i = 0; i < n; i++) { s = s + a[i] * a[i] + a[n - 1 - i];"
          " if (a[i] > 1) c = c + 1; } print s; print c; } var l = []; for (var i = 0; i < 500; i++) push(l, i * 0.5);"
          " sq(l, 500); var u : USINT[500]; u[1] = 200; sq(u, 500);",
          "fun tr(m, n) { var t = 0.0; for (var i = 0; i < n; i++) for (var j = 0; j < n; j++) t = t + m[i][j] *"
          " m[j][i]; print t; } var m = []; for (var i = 0; i < 30; i++) { var r = []; for (var j = 0; j < 30; j++)"
          " push(r, i - j * 0.5); push(m, r); } tr(m, 30);"}) {
        for (std::uint32_t limit = 25000; limit < 25120; ++limit)
            compare(script, limit);
    }
    // The instruction limit reached at every instruction of loops over
    // packed lists of every width.
    for (std::uint32_t limit = 1; limit < 12000; limit += 5)
        compare(kPackedListsOfEveryWidth, limit);
    // The instruction limit reached at every instruction of loops storing
    // into rows, before and while their traces run.
    for (std::uint32_t limit = 1; limit < 16000; limit += 3)
        compare(
            "fun fill(m) { for (var k = 0; k < 3; k++) { for (var i = 0; i < 10; i++) { for (var j = 0; j < 40; j++) { "
            "m[i][j] = m[i][j] * 0.5 - 1.5; } } } } var m = []; for (var i = 0; i < 10; i++) { var r = []; for (var j "
            "= 0; j < 40; j++) push(r, i + j * 0.5); push(m, r); } fill(m); var t = 0.0; for (var r in m) for (var v "
            "in r) t = t + v; print t;",
            limit);
}

// Numbers of lists whose elements came from every source (literals,
// variables given them, computed values, conversions, struct members that
// keep their member's type, a mix of those in one list) read, compared and
// stored over in loops long enough for their traces to run: the results,
// the types the elements are named by and the failure texts that name them
// are the general step's, also where a failure comes mid-loop.
TEST(ScriptVmContainers, ListsOfNumbersFromEverySourceMatchTheGeneralStep) {
    const struct {
        const char* what;
        const char* script;
        const char* output;
    } cases[] = {
        {"sums, comparisons and stores over lists of literals, variables, computed values and a mix",
         "struct P { n : DINT; w : LINT; } var p : P; p.n = 3; p.w = -2; var one = 1; var a = []; var b = []; var c "
         "= []; var m = []; var e = []; var f = []; for (var i = 0; i < 400; i++) { push(a, 0); push(b, i); push(c, "
         "i * 3 % 7); push(e, 2.5); push(f, 9u); if (i % 4 == 0) { push(m, 0); } else if (i % 4 == 1) { push(m, "
         "p.w); } else if (i % 4 == 2) { push(m, i); } else { push(m, one + i); } } var s = 0; var t = 0.0; var q = "
         "0u; var g = 0; var h = 0; for (var r = 0; r < 3; r++) { for (var k = 0; k < 400; k++) { s = s + a[k] + "
         "b[k] * 2 - c[k]; t = t + e[k]; q = q + f[k]; g = g + m[k]; if (m[k] > b[k]) { h = h + 1; } } } print s; "
         "print t; print q; print g; print h; for (var k = 1; k < 400; k++) { a[k] = a[k - 1] + b[k]; m[k] = m[k - "
         "1] - k; e[k] = e[k - 1] * 0.5 + k; } print a[399]; print m[399]; print e[399]; var l = []; for (var i = "
         "0; i < 400; i++) { push(l, p.n); } var x = 0; for (var k = 0; k < 400; k++) { x = x + l[k] * k; l[k] = x "
         "% 1000; } print x; print l[399]; print typeof(l[399]); print typeof(a[0]); print typeof(f[3]); print "
         "typeof(e[2]); print typeof(m[1]); print typeof(m[0]);",
         "475209\n3000\n10800\n120000\n300\n79800\n-79800\n796\n239400\n400\nLINT\nLINT\nULINT\nLREAL\nLINT\nLINT\n"},
        {"narrow integers pushed as conversions and typed variables, a histogram and a sieve of BOOL",
         "var d = []; var u = []; var v : USINT = 7; for (var i = 0; i < 300; i++) { push(d, TO_DINT(i)); push(u, "
         "v); } var s : DINT = 0; var c = 0; for (var k = 0; k < 300; k++) { s = s + d[k]; if (u[k] > v - 1) { c = "
         "c + 1; } d[k] = d[k] * 2; } print s; print c; print d[299]; print typeof(d[5]); var h = []; for (var i = "
         "0; i < 64; i++) { push(h, 0); } var x = 1; for (var k = 0; k < 900; k++) { x = (x * 75 + 74) % 65537; "
         "h[x % 64] = h[x % 64] + 1; } print h[3] + h[40]; var f = []; for (var i = 0; i < 600; i++) { push(f, "
         "false); } var n = 0; for (var i = 2; i < 600; i++) { if (!f[i]) { n = n + 1; for (var j = i + i; j < "
         "600; j = j + i) { f[j] = true; } } } print n;",
         "44850\n300\n598\nLINT\n22\n109\n"},
        {"a list handed to a function and a list literal of constants",
         "fun total(l) { var s = 0; for (var k = 0; k < len(l); k++) { s = s + l[k]; } return s; } var l = []; for "
         "(var i = 0; i < 350; i++) { push(l, 1); } print total(l); var w = [3, 1, 4, 1, 5, 9, 2, 6]; var s = 0; "
         "for (var k = 0; k < 400; k++) { s = s + w[k % 8]; w[k % 8] = w[(k + 1) % 8]; } print s; print w[0];",
         "350\n1599\n1\n"},
        {"a division by zero mid-loop",
         "var l = []; for (var i = 0; i < 500; i++) { push(l, i); } var s = 0; for "
         "(var k = 0; k < 600; k++) { s = s + 100 / (l[k] - 400); } print s;",
         "run 1803: Operator '/' on LINT and LINT: division by zero."},
        {"a struct member's type named mid-loop",
         "struct P { n : DINT; b : BYTE; } var p : P; p.n = 3; p.b = 4; var l = []; for (var i = 0; i < 500; "
         "i++) { push(l, p.n); push(l, p.b); push(l, i); } var s = 0; for (var k = 0; k < 1500; k++) { s = s + "
         "l[k] / (k % 3 == 2 ? 1 : (k - 1201 < 0 ? 1 : k - 1201)); } print s;",
         "run 1803: Operator '/' on USINT and LINT: division by zero."},
        {"a text stored among literals",
         "var l = []; for (var i = 0; i < 500; i++) { push(l, 0); } l[350] = "
         "\"x\"; var s = 0; for (var k = 0; k < 500; k++) { s = s + l[k] * 2; } print s;",
         "run 1793: Operator '*' on STRING and LINT: not defined for these operand types."},
        {"an unsigned zero stored ahead of the loop",
         "var l = []; for (var i = 0; i < 500; i++) { push(l, 5u); } "
         "var q = 0u; for (var k = 0; k < 500; k++) { q = q + 100u / l[k]; if (k == 320) { l[330] = 0u; } } print q;",
         "run 1803: Operator '/' on ULINT and ULINT: division by zero."},
        {"a real stored ahead of a bit operation",
         "var l = []; for (var i = 0; i < 500; i++) { push(l, 0); } var s "
         "= 0; for (var k = 0; k < 500; k++) { if (k == 333) { l[k + 1] = 1.5; } s = s + (l[k] & 3); } print s;",
         "run 1806: Operator '&' on LREAL and LINT: the operands do not match."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 400000), c.output) << c.what;
    // The instruction limit reached at every instruction of such loops,
    // after their traces have run many turns.
    for (const char* script :
         {"var a = []; var m = []; var one = 1; for (var i = 0; i < 1500; i++) { push(a, 0); if (i % 2 == 0) "
          "push(m, i); else push(m, one); } var s = 0; for (var k = 0; k < 1500; k++) { s = s + a[k] + m[k]; a[k] "
          "= s % 7; if (m[k] > a[k]) m[k] = m[k] - 1; } print s; print a[1499]; print m[1498];",
          "struct P { n : DINT; } var p : P; p.n = 2; var l = []; for (var i = 0; i < 1500; i++) { push(l, p.n); "
          "push(l, 5); } var s = 0; for (var k = 0; k < 3000; k++) { s = s + l[k] * 3; l[k] = s % 11; } print s;"}) {
        for (std::uint32_t limit = 20000; limit < 20130; ++limit)
            LaneMatchesTheGeneralStep(script, limit);
    }
}

// A copy of a list (a row of a list of lists in a variable, a parameter, a
// field's list walked while it grows, a list of lists copied) is its own:
// a change to it through a store, an element step, a compound assignment,
// push, pop, a reference or a function is never seen in the list it was
// copied from, nor the other way round; in the fast lane and in the
// general step alike.
TEST(ScriptVmContainers, CopiesOfListsAreTheirOwn) {
    const char* script =
        "var rows = []; for (var i = 0; i < 3; i++) { var r = []; for (var j = 0; j < 3; j++) push(r, i * 10 "
        "+ j); push(rows, r); } var a = rows[0]; a[0] = 99; print rows[0][0]; print a[0]; var b = rows[1]; "
        "push(b, 5); print len(rows[1]); print len(b); var c = rows[2]; pop(c); print len(rows[2]); print "
        "len(c); var d = rows[0]; d[1]++; d[2] += 4; print rows[0][1]; print rows[0][2]; print d[1]; print "
        "d[2]; var e = rows[1]; rows[1][0] = -1; print e[0]; print rows[1][0]; var f = rows[2]; var rf = "
        "ref(f[0]); rf = 77; print rows[2][0]; print f[0]; fun ch(l) { l[0] = 5; push(l, 1); return len(l); } "
        "var g = rows[0]; print ch(g); print len(rows[0]); print rows[0][0]; print g[0]; var w = [[1, \"a\"], "
        "[2, \"b\"]]; var x = w[0]; x[1] = \"z\"; push(x, [3]); print w[0][1]; print len(w[0]); print x[1]; "
        "var s = 0; for (var k = 0; k < 60; k++) { var row = rows[k % 3]; row[0] = k; row[1]--; s = s + "
        "rows[k % 3][0] + rows[k % 3][1] + row[1]; } print s; print rows[2][1]; class H { var l = null; fun "
        "grow() { var t = 0; for (var v in this.l) { t = t + v; push(this.l, v); } return t; } } var h = new "
        "H; h.l = [1, 2, 3]; var q = h.l; print h.grow(); print len(h.l); print len(q); var m = rows; m[0][0] "
        "= 1000; print rows[0][0]; var n = m[0]; n[0] = 2000; print m[0][0]; print rows[0][0]; fun keep(l) { "
        "var t = l[1]; t[0] = 8; return t; } var kk = keep(rows); print kk[0]; print rows[1][0];";
    EXPECT_EQ(
        LaneMatchesTheGeneralStep(script, 0),
        "0\n99\n3\n4\n3\n2\n1\n2\n2\n6\n10\n-1\n20\n77\n4\n3\n0\n0\na\n2\nz\n1640\n21\n6\n6\n3\n0\n1000\n0\n8\n-1\n");
    // The instruction limit reached at every instruction of a loop copying
    // rows.
    const char* copies =
        "var rows = [[1, 2], [3.5, 4]]; var s = 0; for (var k = 0; k < 6; k++) { var row = rows[k % 2]; row[0] = k;"
        " s = s + row[0] + rows[k % 2][0]; } print s; print rows[0][0];";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        LaneMatchesTheGeneralStep(copies, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(copies, 0), "27\n1\n");
}

// A for-in loop walks what it was given when it started: a MAP's keys in
// key order, a DICT's in the order of its copy, a list a function returned
// or a literal made, a list, a MAP and a text changed inside the loop (the
// loop sees none of the changes); in the fast lane and the general step.
TEST(ScriptVmFields, ForInWalksWhatItWasGiven) {
    const char* script =
        "fun mk(n) { var l = []; for (var i = 0; i < n; i++) push(l, i * 0.5); return l; } var m = MAP{}; for "
        "(var i = 0; i < 50; i++) m[i] = mk(40); var t = 0.0; for (var r = 0; r < 40; r++) { for (var k in m) "
        "{ t = t + k; } } print t; var u = 0.0; for (var r = 0; r < 200; r++) { for (var x in mk(30)) { u = u "
        "+ x; } } print u; var d = DICT{}; for (var i = 0; i < 30; i++) d[$\"k${i}\"] = i; var order = \"\"; "
        "for (var k in d) order = $\"${order}${k},\"; print order; var o2 = \"\"; for (var k in DICT{\"b\": "
        "1, \"a\": 2, \"c\": 3, \"zz\": 4, \"q\": 5}) o2 = $\"${o2}${k}\"; print o2; var l = [1, 2, 3]; var s "
        "= 0; for (var v in l) { s = s + v; push(l, v); if (len(l) > 10) break; } print s; print len(l); var "
        "mm = MAP{1: 2, 3: 4}; for (var k in mm) { mm[k + 10] = 1; } print len(mm); var c = 0; for (var ch in "
        "$\"abc${1 + 1}\") c = c + ch; print c; var e = try (c = 0); for (var q in [[1, 2], [3]]) { push(q, "
        "9); c = c + len(q); } print c;";
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 0),
              "49000\n"
              "43500\n"
              "k0,k21,k1,k22,k2,k3,k20,k4,k25,k5,k26,k6,k23,k7,k24,k8,k29,k9,k10,k11,k12,k13,k14,k15,k16,k17,k18,k19,"
              "k27,k28,\n"
              "baczzq\n"
              "6\n"
              "6\n"
              "4\n"
              "344\n"
              "5\n");
}

// A number stored into an array element takes the elements' type, also
// where the array comes as an untyped parameter and the type is learnt
// running: integers wrap, reals are cut towards zero.
TEST(ScriptVmContainers, ElementStoresConvertToTheElementsType) {
    const std::string put =
        "fun put(a, v) { for (var i = 0; i < len(a); i++) a[i] = v * (i + 1); print a[0]; print a[len(a) - 1]; }";
    const Case cases[] = {
        {"wider integers wrap", "var s : SINT[3]; var big : LINT = 70000; put(s, 100); put(s, big);",
         "100\n44\n112\n80\n"},
        {"reals are cut towards zero", "var s : SINT[3]; put(s, -7.9); put(s, 1.0e30);", "-7\n-23\n0\n0\n"},
        {"a negative number into an unsigned one", "var u : ULINT[1]; put(u, -1);",
         "18446744073709551615\n18446744073709551615\n"},
        {"reals into bytes", "var b : USINT[2]; put(b, 2.75 * 40);", "110\n220\n"},
        {"integers into reals", "var r : REAL[2]; var x : LREAL[2]; put(r, 7); put(x, -3);", "7\n14\n-3\n-6\n"},
        {"a declared array", "var s : SINT[2]; var v : LINT = 300; s[0] = v; s[1] = -129; print s[0]; print s[1];",
         "44\n127\n"},
    };
    for (const Case& c : cases) {
        Vm vm;
        EXPECT_EQ(vm.Output((put + " " + c.script).c_str()), c.output) << c.what << "\n" << c.script;
    }
}

// contains() of a list finds an element equal to the value: a scalar only
// of its own kind with the same bytes (-0.0 is not 0.0, a SINT not the
// same number of another integer type), a text by its characters; in the
// fast lane and in the general step alike.
TEST(ScriptVmContainers, ListContainsFindsValuesOfTheirOwnKind) {
    const char* script =
        "var l = [3, 5, 7, -1]; var n = 0; for (var i = -2; i < 9; i++) { if (contains(l, i)) n = n * 10 + i "
        "+ 2; } print n; var w : LINT = 5; print contains(l, w); print contains(l, 5.0); print contains(l, "
        "\"5\"); print contains(l, true); var r = [0.5, -0.0, 2.5]; print contains(r, 0.0); print contains(r, "
        "-0.0); print contains(r, 2.5); print contains(r, 2); var b = [true, true]; print contains(b, false); "
        "print contains(b, true); var e = []; print contains(e, 1); var s : SINT = 4; var t = []; push(t, s); "
        "s = -2; push(t, s); print contains(t, 4); var u : SINT = -2; print contains(t, u); var m = [1, "
        "\"a\", 2.5]; print contains(m, \"a\"); print contains(m, 2.5); print contains(m, 1); print "
        "contains(m, 3); var x = [\"p\", \"q\"]; print contains(x, \"q\"); print contains(x, \"r\"); var k = "
        "7; print contains([1, 7], k);";
    const std::string expected =
        "1579\ntrue\nfalse\nfalse\nfalse\nfalse\ntrue\ntrue\nfalse\nfalse\ntrue\nfalse\nfalse\ntrue\ntrue\ntrue\ntrue\n"
        "false\ntrue\nfalse\ntrue\n";
    Vm vm;
    EXPECT_EQ(vm.Output(script), expected);
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 200000), expected);
}

// A MAP orders keys of one kind by the bytes of their values as they are
// kept (not by number), keys of different kinds by their kinds; lookups
// find a key only of its own kind.
TEST(ScriptVm, MapKeysKeepTheirOrder) {
    const char* walk = " var o = \"\"; for (var k in m) o = $\"${o} ${k}=${m[k]}\"; print o;";
    const Case cases[] = {
        {"integers",
         "var m = MAP{}; var ks = [5, -1, 300, -300, 0, 65536, -65536, 2147483647, 7, 256, 1, -2];"
         " for (var i = 0; i < len(ks); i++) m[ks[i]] = i; print m[-300];",
         "3\n 0=4 65536=5 -65536=6 256=9 1=10 5=0 7=8 300=2 -300=3 -2=11 2147483647=7 -1=1\n"},
        {"reals",
         "var m = MAP{}; var rs = [0.5, -0.5, 2.0, -2.0, 0.0, 1.0e10, -1.0e-10, 3.25];"
         " for (var i = 0; i < len(rs); i++) m[rs[i]] = i; print m[-2.0];",
         "3\n 0=4 2=2 -2=3 3.25=7 0.5=0 -0.5=1 10000000000=5 -1e-10=6\n"},
        {"INT, DINT, REAL and UDINT keys",
         "var m = MAP{}; var vs = [300, -300, 1, -1, 256, 0, 32767, -32768, 255, 2]; for (var i = 0; i < len(vs);"
         " i++) { var a : INT = vs[i]; var b : DINT = vs[i] * 70000; var c : REAL = vs[i] * 0.5; var d : UDINT = i"
         " * 16777216 + i; m[a] = i; m[b] = i; m[c] = i; m[d] = i; }",
         " 0=5 256=4 -32768=7 1=2 2=9 300=0 -300=1 255=8 32767=6 -1=3 0=5 2001207296=7 17920000=4 21000000=0 70000=2 "
         "17850000=8 -2001277296=6 -70000=3 -21000000=1 140000=9 0=0 16777217=1 33554434=2 50331651=3 67108868=4 "
         "83886085=5 100663302=6 117440519=7 134217736=8 150994953=9 0=5 0.5=2 128=4 -0.5=3 150=0 -150=1 1=9 -16384=7 "
         "127.5=8 16383.5=6\n"},
        {"keys of several kinds",
         "var m = MAP{}; var a : SINT = -3; var b : SINT = 4; var c : USINT = 200; var d : LINT = -5;"
         " var e : ULINT = 9; m[a] = 1; m[b] = 2; m[c] = 3; m[d] = 4; m[e] = 5; m[true] = 6; m[false] = 7;"
         " m[\"x\"] = 8; m[\"ab\"] = 9; m[1.5] = 10; m[-7] = 11; m[12] = 12; print m[a]; print m[-3];"
         " print contains(m, d); print m[c];",
         "1\nnull\ntrue\n3\n false=7 true=6 4=2 -3=1 12=12 -7=11 -5=4 200=3 9=5 1.5=10 x=8 ab=9\n"},
    };
    for (const Case& c : cases) {
        Vm vm;
        EXPECT_EQ(vm.Output((std::string(c.script) + walk).c_str()), c.output) << c.what << "\n" << c.script;
    }
}

// Fields and methods of instances are found by slot, remembered per
// property instruction and class, and a field of `this` is read and written
// in place: the printed results, failures, instruction counts and locals
// left behind are those of the general step, whatever classes one
// instruction sees.
// A method read from an instance is bound to that instance, wherever the
// instance was held (a variable, a field, a call's result, a new instance
// only the stack holds) and however long the bound method is kept.
TEST(ScriptVmCalls, MethodsStayBoundToTheirReceivers) {
    RunCases({
        {"kept while the variable changes",
         "class C { var n = 0; fun get() { return this.n; } } var c = new C; c.n = 1; var f = c.get;"
         " c = new C; c.n = 2; print f(); print c.get();",
         "1\n2\n"},
        {"two kept at once",
         "class C { var n = 0; fun get() { return this.n; } } var a = new C; a.n = 1;"
         " var b = new C; b.n = 2; var f = a.get; var g = b.get; print f() + 10 * g(); print f();",
         "21\n1\n"},
        {"of a new instance", "class C { var n = 3; fun get() { return this.n; } } print (new C).get();", "3\n"},
        {"of a call's result",
         "class C { var n = 4; fun get() { return this.n; } } fun make() { return new C; }"
         " print (make()).get(); var f = (make()).get; print f();",
         "4\n4\n"},
        {"of a field",
         "class N { var v = 0; var next = null; fun get() { return this.v; } } var a = new N;"
         " a.next = new N; a.next.v = 5; var f = a.next.get; a.next = null; print f(); print a.get();",
         "5\n0\n"},
        {"many in a row",
         "class C { var n = 0; fun inc() { this.n = this.n + 1; return this; } } var c = new C;"
         " var l = []; for (var i = 0; i < 20; i++) push(l, c.inc); for (var f in l) f(); print c.n;",
         "20\n"},
        {"of the receiver of the running method",
         "class C { var n = 1; fun twice() { var f = this.get; var g = this.get; return f() + g(); }"
         " fun get() { return this.n; } } var c = new C; print c.twice();",
         "2\n"},
        {"through super",
         "class B { fun who() { return 1; } } class D < B { fun who() { return 2; }"
         " fun base() { var f = super.who; return f(); } } var d = new D; print d.base(); print d.who();",
         "1\n2\n"},
    });
}

// Methods bound at every level of a recursion deeper than the records kept
// for binding: each call keeps its own receiver's method.
TEST(ScriptVmCalls, MethodsBoundThroughADeepRecursion) {
    PrintingRte rte;
    Interpreter interpreter{256, 100};
    std::shared_ptr<ByteCode> chunk;
    Compiler compiler;
    ASSERT_TRUE(compiler
                    .CompileText("class R { var n = 0; var other = null; fun down(k) { if (k == 0) return this.n;"
                                 " var f = this.other.down; this.n = this.n + 1; return f(k - 1) + 1; } }"
                                 " var a = new R; var b = new R; a.other = b; b.other = a;"
                                 " print a.down(80); print a.n; print b.n; a.other = null;",
                                 chunk, &rte)
                    .IsOk());
    ASSERT_TRUE(Detail::AsResult(interpreter.Execute(chunk, nullptr, 0, &rte)).IsOk());
    EXPECT_EQ(rte.output, "120\n40\n40\n");
}

// An index of any integer type reads and writes the element it names, in
// a list held by a variable and through a field; one outside the list fails.
// An element given to a built-in that only reads it (abs(), len(), typeof(),
// sizeof()) is read as a copy: the list keeps its packed elements, so the
// loops over it after the call still run as traces. Every result, failure
// and instruction limit stays that of the general step.
TEST(ScriptVmContainers, ElementsGivenToBuiltinsThatOnlyReadThemMatchTheGeneralStep) {
    const Case cases[] = {
        {"elimination with a pivot found by abs() of the rows' elements, its rows then stored in a loop trace",
         "fun solve(n) { var a = []; for (var i = 0; i < n; i++) { var row = []; for (var j = 0; j < n; j++) {"
         " push(row, 1.0 * ((i * 7 + j * 3) % 11) - 5.0 + (i == j ? 30.0 : 0.0)); } push(a, row); } for (var k"
         " = 0; k < n; k++) { var p = k; var best = abs(a[k][k]); for (var i = k + 1; i < n; i++) { var v = ab"
         "s(a[i][k]); if (v > best) { best = v; p = i; } } if (p != k) { var t = a[p]; a[p] = a[k]; a[k] = t; "
         "} var rk = a[k]; for (var i = k + 1; i < n; i++) { var f = a[i][k] / rk[k]; for (var j = k; j < n; j"
         "++) { a[i][j] = a[i][j] - f * rk[j]; } } } var s = 0.0; for (var i = 0; i < n; i++) { s = s + a[i][i"
         "] * (i + 1); } return s; } print solve(24);",
         "8830.01091831665\n"},
        {"len(), abs(), typeof() and sizeof() of elements of rows that are then stored",
         "var g = []; for (var i = 0; i < 20; i++) { var r = []; for (var j = 0; j < 30 + i; j++) { push(r, (i"
         " * j) % 7); } push(g, r); } var tot = 0; for (var i = 0; i < len(g); i++) { var m = len(g[i]); for ("
         "var j = 0; j < m; j++) { g[i][j] = g[i][j] + abs(1.0 * g[i][j] - 3.0) + len(g[i]); tot = tot + g[i]["
         "j]; } } print tot; print typeof(g[3][4]); print sizeof(g[3][4]);",
         "35398\nLREAL\n8\n"},
        {"abs() of a shared list's elements while the list and its copy are written",
         "var l = []; for (var i = 0; i < 500; i++) { push(l, 0.5 * i - 100.0); } var c = l; var s = 0.0; for "
         "(var i = 0; i < len(l); i++) { s = s + abs(l[i]); if (i == 250) { c[3] = 99.0; } l[i] = l[i] * 2.0; "
         "} print s; print l[3]; print c[3]; print c[4];",
         "32475\n-197\n99\n-98\n"},
        {"abs() of an element past the end, the list turned into whole values before",
         "var l = []; for (var i = 0; i < 400; i++) { push(l, 1.0 * i); } var s = 0.0; for (var i = 0; i < 600"
         "; i++) { if (i == 390) { l[5] = 3; } s = s + abs(l[i % 401]); } print s;",
         "run 1844: List index out of range."},
        {"abs() of an element that becomes a DINT",
         "var l = []; for (var i = 0; i < 400; i++) { push(l, 1.0 * i); } var s = 0.0; for (var i = 0; i < 600"
         "; i++) { if (i == 350) { l[7] = 5; } s = s + abs(l[i % 400]); } print s;",
         "run 1806: abs requires an LREAL, COMPLEX or LCOMPLEX argument (an integer is converted with TO_LREAL "
         "first)."},
        {"abs() of a row's first element, a later row replaced by a number",
         "var a = []; for (var i = 0; i < 30; i++) { var r = []; for (var j = 0; j < 30; j++) { push(r, 0.25 *"
         " (i - j)); } push(a, r); } var s = 0.0; for (var i = 0; i < 30; i++) { var x = abs(a[i][0]); if (i ="
         "= 20) { a[21] = 4.5; } for (var j = 0; j < 30; j++) { a[i][j] = a[i][j] + x; s = s + a[i][j]; } } pr"
         "int s;",
         "run 1806: Subscript operator requires list, array, map, dict, string, or wstring."},
        {"ref() of an element still reaches it, abs() of elements beside it",
         "var l = [1.5, -2.5, 3.5]; var r = ref(l[1]); r = 7.0; print l[1]; var k = []; for (var i = 0; i < 30"
         "0; i++) { push(k, -1.0 * i); } var q = ref(k[2]); var s = 0.0; for (var i = 0; i < 300; i++) { s = s"
         " + abs(k[i]); if (i == 100) { q = 1000.0; } } print s; print k[2]; print typeof(abs(l[0])); print le"
         "n([[1, 2], [3]][0]);",
         "7\n44850\n1000\nLREAL\n2\n"},
    };
    // The instruction limit reached all through the traces after the calls.
    LaneCasesMatchTheGeneralStep(cases, {5}, 12000, 7);
}

// The built-in functions of one or two reals (sqrt(), sin(), exp(), floor(),
// abs(), pow(), atan2(), ...) called in loops and in functions: each gives
// what the general step gives on reals, on integers it converts first, on
// negative, NaN and infinite numbers; a text or list argument is left to
// the general step, which converts or refuses it at its turn; a function,
// local or parameter named like a built-in is called as itself; the results
// go into locals, elements, fields and captured variables.
TEST(ScriptVmCalls, BuiltinFunctionsOfRealsInLoopsMatchTheGeneralStep) {
    const Case cases[] = {
        {"each built-in of one real on reals in a loop trace: trigonometric, hyperbolic, exponential, rounding and the "
         "rest",
         "fun one(n) { var t = 0.0; var h = 0.0; var e = 0.0; var r = 0.0; var o = 0.0; for (var i = 0; i < n;"
         " i++) { var x = 0.0017 * i - 0.4; var y = 1.5 + 0.013 * i; t = t + sin(x) + 2.0 * cos(x) + 3.0 * tan(x)"
         " + 4.0 * asin(x) + 5.0 * acos(x) + 6.0 * atan(x); h = h + sinh(x) + 2.0 * cosh(x) + 3.0 * tanh(x) + 4.0"
         " * asinh(x) + 5.0 * acosh(y) + 6.0 * atanh(x); e = e + exp(x) + 2.0 * log(y) + 3.0 * exp10(x) + 4.0 *"
         " log10(y) + 5.0 * log2(y) + 6.0 * sqrt(y); r = r + ceil(x * 10.0) + 2.0 * floor(x * 10.0) + 3.0 *"
         " round(x * 10.0) + 4.0 * trunc(x * 10.0) + 5.0 * sign(x) + 6.0 * frac(y * 3.0); o = o + deg_to_rad(y) +"
         " 2.0 * rad_to_deg(x) + 3.0 * abs(x); } print t; print h; print e; print r; print o; } one(500);",
         "5003.19706276114\n6538.04273167034\n16787.5146924809\n2590.5\n1744.86692177511\n"},
        {"pow(), atan2(), hypot() and fmod() of reals, fmod() by zero among them",
         "var p = 0.0; var q = 0.0; var w = 0.0; var m = 0.0; for (var i = 0; i < 400; i++) { var x = 0.25 * i -"
         " 40.0; var y = 1.0 + 0.5 * (i % 9); p = p + pow(y, x * 0.05) + pow(x, 2.0); q = q + atan2(x, y) +"
         " atan2(y, x); w = w + hypot(x, y); m = m + fmod(x, 0.5 * (i % 5)) + fmod(y * 7.0, y); } print p; print"
         " q; print w; print m;",
         "374793.930329479\n628.318530717958\n10550.055862842\n32.5\n"},
        {"integers of each width, a REAL and run-time typed arguments, converted as the general step converts them",
         "var a : SINT = -100; var b : INT = -30000; var c : DINT = 5; var d : LINT = 7; var e : USINT = 200; var"
         " f : UINT = 60000; var g : UDINT = 4000000000; var h : ULINT = 9000000000000000000; var r : REAL = 0.5;"
         " var s = 0.0; var t = 0.0; var u = 0.0; for (var i = 0; i < 300; i++) { s = s + sin(a) + cos(b) +"
         " atan(c) + sin(d); t = t + sqrt(e) + sqrt(f) + sqrt(g) + log(h) + sqrt(r); u = u + pow(c, 2) + hypot(a,"
         " e) + atan2(b, g) + pow(2, r); a++; b = b - 1000; c = c * 3 % 1000001; d = d - 11; e++; f = f + 17; g ="
         " g + 99999999; h = h + 100000000000000000; r = r + 0.25; } print s; print t; print u; print a; print"
         " e;\nfun dyn(n, k) { var s = 0.0; for (var i = 0; i < n; i++) { s = s + sqrt(k) + sin(i) + pow(k, i %"
         " 3); } return s; } print dyn(250, 9); print dyn(250, 2.25);",
         "473.084758218558\n13055448.6118895\n2.8237562752442e+23\n-56\n244\n8305.17994480367\n1067.11744480368\n"},
        {"negative, NaN and infinite arguments and results",
         "var nans = 0; var infs = 0; var last = 0.0; var low = 0.0; var big = 0.0; for (var i = 0; i < 300; i++)"
         " { var x = 0.0 - i; var r = sqrt(x); if (is_nan(r)) nans++; if (is_inf(exp(0.0 - x * 1000.0))) infs++;"
         " if (is_inf(log(x + i))) infs++; last = r; low = low + atan(exp(1000.0 * i)) + atan2(0.0, x); big ="
         " hypot(x, exp(1000.0)); } print nans; print infs; print last; print low; print big; print sqrt(-1.0);"
         " print -sqrt(-1.0); print log(-1.0); print pow(-8.0, 1.0 / 3.0); print sign(0.0 - 0.0); print floor(0.0"
         " - 2.5); print round(2.5);",
         "299\n599\n-nan\n1409.78970329843\ninf\n-nan\nnan\n-nan\n-nan\n0\n-3\n3\n"},
        {"a text and then a list argument held by a parameter: the text converted, the list refused at its turn",
         "fun go(v) { var s = 0.0; var t = 0.0; for (var i = 0; i < 300; i++) { if (i == 100) v = \"16\"; if (i"
         " == 150) v = 2.25; if (i == 200) v = [1.0]; s = s + sqrt(v); t = t + pow(v, 0.5); if (i % 50 == 49) {"
         " print s; print t; } } return s; } print go(1.0);",
         "50\n50\n100\n100\n300\n300\n375\n375\nrun 1793: Conversion TO_LREAL of LIST: not defined for this"
         " operand type."},
        {"a failure at a chosen turn inside a function caught by try, and a run without one",
         "fun sum(v, n, at) { var s = 0.0; for (var i = 0; i < n; i++) { if (i == at) v = [1.0]; s = s + sqrt(v)"
         " + atan2(v, 2.0); } return s; } var failed = 0; var s = 0.0; for (var k = 0; k < 6; k++) { var r = try"
         " sum(4.0, 200, 40 * k + 1); if (status_fail(r)) { failed++; } else { s = s + value(r); } } print"
         " failed; print s; var z = try sum(9.0, 100, 50); print error_msg(z); var w = try sum(9.0, 100, 500);"
         " print value(w);",
         "5\n621.429743558817\nConversion TO_LREAL of LIST: not defined for this operand type.\n435.212738092095\n"},
        {"a function, a local and a parameter named like a built-in are called as themselves",
         "fun sqrt(x) { return x * 2.0; } fun root(x) { return x * 3.0; } var s = 0.0; for (var i = 0; i < 300;"
         " i++) s = s + sqrt(i * 1.0); print s; fun h() { var cos = root; var t = 0.0; for (var i = 0; i < 300;"
         " i++) t = t + cos(i * 1.0); return t; } print h(); fun k(exp) { var t = 0.0; for (var i = 0; i < 300;"
         " i++) t = t + exp(i * 0.5); return t; } print k(root); var sin = 2.0; var u = 0.0; for (var i = 0; i <"
         " 300; i++) { u = u + sin; } print u; print sin(1.0);",
         "89700\n134550\n67275\n600\nrun 1798: Function object is invalid."},
        {"results stored into list elements, fields of an instance and of this, and captured variables",
         "class P { var v = 0.0; var w = 0.0; fun step(n) { for (var i = 0; i < n; i++) { this.v = this.v + sin(i"
         " * 0.1); this.w = cos(this.v); } } } var p = new P; var l = [0.0, 0.0, 0.0, 0.0]; var c = 0.0; fun"
         " bump() { for (var i = 0; i < 300; i++) { c = c + exp(-0.01 * i); } } var t = 0.0; for (var i = 0; i <"
         " 300; i++) { l[i % 4] = sqrt(i * 1.0); p.v = p.v + hypot(l[i % 4], 1.0); var r = log(1.0 + i); t = t +"
         " r; } p.step(300); bump(); print l[0]; print l[3]; print p.v; print p.w; print t; print c; print"
         " typeof(l[1]); print typeof(p.w);",
         "17.2046505340853\n17.2916164657906\n3481.50084081006\n0.816091701787485\n1414.90584994507\n95.4971914718"
         "195\nLREAL\nLREAL\n"},
        {"short pair loops entered again and again",
         "fun pairs(n) { var xs = []; for (var i = 0; i < n; i++) push(xs, 0.5 * i); var s = 0.0; for (var i = 0;"
         " i < n; i++) { for (var j = i + 1; j < n; j++) { var d = xs[j] - xs[i]; var r = sqrt(d * d + 1.0); s ="
         " s + 1.0 / r; } } return s; } var t = 0.0; for (var k = 1; k < 12; k++) t = t + pairs(k); print t;",
         "131.096441627972\n"},
        {"calls in functions called from a loop: their runs outside loop traces",
         "fun norm(x, y) { return sqrt(x * x + y * y); } fun ang(x, y) { var a = atan2(y, x); return a +"
         " floor(a); } fun lg(x) { return log10(x); } var s = 0.0; var t = 0.0; for (var i = 0; i < 300; i++) { s"
         " = s + norm(i * 0.5, 3.0) + ang(1.0 * i - 150.0, 2.0) + lg(i + 1.0); t = t + norm(i, 3) + lg(i + 1); }"
         " print s; print t; print lg([1.0]);",
         "23997.7558063302\n45492.1541167945\nrun 1793: Conversion TO_LREAL of LIST: not defined for this operand"
         " type."},
        {"numbers of each width and LREALs held by parameters and by locals declared from elements, converted at run "
         "time",
         "fun f(n, m) { var s = 0.0; for (var i = 0; i < 60; i++) { s = s + sqrt(n) + pow(n, m) + atan2(m, n) +"
         " floor(m); } return s; } var a : SINT = -5; var b : INT = 300; var c : DINT = 70000; var d : USINT ="
         " 250; var e : UINT = 65000; var g : UDINT = 4000000000; var h : ULINT = 12345678901234; var r : REAL ="
         " 1.5; print f(a, 2); print f(b, a); print f(c, r); print f(d, 3); print f(e, r); print f(g, 0.5); print"
         " f(h, 2); print f(r, b); print f(2.5, d); var l = [3, 4, 5]; var t = 0.0; for (var i = 0; i < 120; i++)"
         " { var k = l[i % 3]; t = t + sqrt(k) + hypot(k, t) * 0.001; } print t;",
         "-nan\n738.230577118515\n1111231485.15628\n937501129.403261\n994324162.21052\n7589466.38440412\n9.1449472"
         "5194247e+27\n4.03207839180874e+54\n1.83296181809976e+101\n253.508784294622\n"},
        {"results converted into a REAL, a DINT and a USINT local and stored into an array of LREAL",
         "var x : REAL = 2.0; var q : DINT = 0; var u : USINT = 0; var a : LREAL[4]; var s = 0.0; for (var i = 0;"
         " i < 300; i++) { x = sqrt(x + i); q = q + floor(x * 3.7); u = u + round(exp(x * 0.1)); a[i % 4] ="
         " sin(x); s = s + a[i % 4]; } print x; print q; print u; print s; print typeof(x);",
         "17.798008\n13203\n57\n-19.6327413294936\nREAL\n"},
        {"a list whose elements the loop reads given to sqrt() itself, inside a sum, at one turn",
         "fun go(l, n) { var s = 0.0; for (var i = 0; i < n; i++) { s = s + l[i % 3]; if (i == 50) { s = s +"
         " sqrt(l); } } return s; } print go([1.0, 4.0, 9.0], 40); print go([1.0, 4.0, 9.0], 60);",
         "183\nrun 1793: Conversion TO_LREAL of LIST: not defined for this operand type."},
    };
    // The instruction limit reached all through the runs and traces that
    // call them (each row swept a little past its end).
    LaneCasesMatchTheGeneralStep(cases, {4, 8}, 11000, 13);
    LaneCasesMatchTheGeneralStep(cases, {9, 10}, 29000, 13);
}

// Elements of captured lists read and stored in functions, in short loops
// entered again and again (a pair loop of 4, 3, 2 and 1 turns, a sift left by
// `return` at any turn, an insertion left by `break`), lists replaced or
// shared mid-loop, elements past either end at a given turn, numbers of
// other kinds read, stored and used as positions, elements with type
// entries, and captured texts and lists of whole values subscripted the
// same way, against the general step.
TEST(ScriptVmContainers, ElementsOfCapturedListsInShortLoopsMatchTheGeneralStep) {
    const Case cases[] = {
        {"pairs of five bodies, sqrt among the reads",
         "var x = [0.0, 1.5, 3.0, 4.5, 6.0]; var v = [0.0, 0.0, 0.0, 0.0, 0.0]; var m = [1.0, 2.0, 3.0, 4.0, 5.0];\n"
         "fun step(dt) { for (var i = 0; i < 5; i++) { for (var j = i + 1; j < 5; j++) { var d = x[i] - x[j];"
         " var r = dt / (d * sqrt(d * d)); v[i] = v[i] - d * m[j] * r; v[j] = v[j] + d * m[i] * r; } }"
         " for (var i = 0; i < 5; i++) { x[i] = x[i] + dt * v[i]; } }\n"
         "for (var s = 0; s < 200; s++) { step(0.001); } print x[0] < -0.0813 && x[0] > -0.0814;"
         " print v[4] > 0.84 && v[4] < 0.841; print typeof(v[2]);",
         "true\ntrue\nLREAL\n"},
        {"a sift left by return at any turn",
         "var a = []; var seed : LINT = 42; for (var i = 0; i < 300; i++) { seed = (seed * 1103515245 + 12345) %"
         " 2147483648; push(a, seed % 1000); }\n"
         "fun sift(start, stop) { var root = start; while (true) { var child = root * 2 + 1;"
         " if (child > stop) { return; } if (child + 1 <= stop && a[child] < a[child + 1]) { child = child + 1; }"
         " if (a[root] < a[child]) { var t = a[root]; a[root] = a[child]; a[child] = t; root = child; }"
         " else { return; } } }\n"
         "var n = len(a); for (var s = (n - 2) / 2; s >= 0; s--) { sift(s, n - 1); }"
         " for (var e = n - 1; e > 0; e--) { var t = a[0]; a[0] = a[e]; a[e] = t; sift(0, e - 1); }\n"
         "var ok = true; for (var i = 1; i < n; i++) { if (a[i - 1] > a[i]) { ok = false; } }"
         " print ok; print a[0]; print a[150]; print a[299]; print typeof(a[7]);",
         "true\n0\n494\n995\nLINT\n"},
        {"an insertion left by break",
         "var a = []; for (var i = 0; i < 120; i++) { push(a, (i * 37) % 101); }\n"
         "fun insert(k) { var x = a[k]; var j = k - 1; while (j >= 0) { if (a[j] <= x) { break; }"
         " a[j + 1] = a[j]; j = j - 1; } a[j + 1] = x; }\n"
         "for (var k = 1; k < len(a); k++) { insert(k); } var s = 0; for (var i = 0; i < len(a); i++)"
         " { s = s + a[i] * (i % 7); } print s; print a[0]; print a[119];",
         "17866\n0\n100\n"},
        {"the captured list replaced mid-loop",
         "var a = [1, 2, 3, 4, 5, 6, 7, 8]; var s = 0;\n"
         "fun f(k) { for (var i = 0; i < 8; i++) { s = s + a[i]; if (i == k) { a = [10, 20, 30, 40, 50, 60, 70, 80];"
         " } a[i] = a[i] + 1; } }\n"
         "for (var k = 0; k < 30; k++) { f(k % 9); } print s; print a[0]; print a[7];",
         "10843\n10\n81\n"},
        {"the captured list shared with a copy while its elements are stored",
         "var a = [1.5, 2.5, 3.5]; var b = a;\n"
         "fun g(n) { for (var i = 0; i < 3; i++) { a[i] = a[i] * n; } return a[0] + b[0]; }\n"
         "var t = 0.0; for (var k = 1; k < 40; k++) { t = t + g(2.0); if (k % 10 == 0) { b = a; } }"
         " print t; print a[2]; print b[2];",
         "1663778700300\n1924145348608\n3758096384\n"},
        {"an element past the end read at a given turn",
         "var a = [3, 1, 4, 1, 5]; fun h(n) { var s = 0; for (var i = 0; i < n; i++) { s = s + a[i]; } return s; }\n"
         "var t = 0; for (var k = 0; k < 20; k++) { t = t + h(k % 5 + 1); } print t; print h(6);",
         "152\nrun 1844: List index out of range."},
        {"an element past the end stored at a given turn",
         "var a = [0, 0, 0, 0]; fun w(n) { for (var i = 0; i < n; i++) { a[i] = a[i] + i; } }\n"
         "for (var k = 0; k < 12; k++) { w(4); } print a[3]; w(6);",
         "36\nrun 1844: List index out of range."},
        {"a negative position and constant positions",
         "var a = [5, 6, 7]; fun c() { var s = 0; for (var i = 0; i < 3; i++) { s = s + a[0] * a[2]; a[1] = s; }"
         " return s; }\n"
         "print c(); print a[1]; var q = -1; fun neg() { return a[q]; } print neg();",
         "105\n105\nrun 1844: List index out of range."},
        {"numbers of other kinds read, stored and used as positions",
         "var a = [1, 2, 3, 4]; var f = [0.5, 1.5, 2.5, 3.5]; var k : LINT = 2; var d : DINT = 1; var u : INT = 3;\n"
         "fun mix() { var s = 0.0; for (var i = 0; i < 4; i++) { s = s + a[k] + f[d] + a[u] + f[i]; a[i] = a[i] + 1;"
         " f[i] = f[i] * 2.0; } return s; }\n"
         "print mix(); print mix(); print typeof(a[0]); print typeof(f[0]);\n"
         "fun store() { for (var i = 0; i < 4; i++) { f[i] = i; a[i] = 0.25 * i; } return f[3] + a[3]; }"
         " print store(); print typeof(f[1]); print typeof(a[1]);\n"
         "var r = 1.0; fun real() { return a[r]; } print real();",
         "46\n71\nLINT\nLREAL\n3.75\nLINT\nLREAL\n0.25\n"},
        {"elements carrying type entries",
         "var t : INT = 7; var e = []; push(e, t); push(e, t); var w : USINT = 200; var g = [w, w, w];\n"
         "fun sum() { var s = 0; for (var i = 0; i < 2; i++) { s = s + e[i] + g[i]; e[i] = t; } return s; }\n"
         "print sum(); print sum(); print typeof(e[0]); print typeof(g[2]); print typeof(e[1] + g[0]);",
         "414\n414\nINT\nUSINT\nDINT\n"},
        {"captured texts and lists of whole values subscripted",
         "var s = \"hello\"; var l = [\"ab\", \"cd\", \"ef\"]; var b = [true, false, true];\n"
         "fun chars() { var r = \"\"; for (var i = 0; i < 3; i++) { r = $\"${r}${s[i]}${l[i]}\"; if (b[i]) {"
         " r = $\"${r}!\"; } } return r; }\n"
         "print chars(); print chars(); l[1] = 5; print chars();",
         "104ab!101cd108ef!\n104ab!101cd108ef!\n104ab!1015108ef!\n"},
        {"a packed list turned into whole values mid-loop",
         "var a = [1.0, 2.0, 3.0, 4.0]; fun p(k) { var s = 0.0; for (var i = 0; i < 4; i++) { if (i == k) { a[i] ="
         " \"x\"; } else { s = s + a[i]; } } return s; }\n"
         "print p(9); print p(9); print p(2);",
         "10\n10\n7\n"},
    };
    // The instruction limit reached all through the calls of the sift and
    // of the replaced list.
    LaneCasesMatchTheGeneralStep(cases, {1, 3}, 9000, 13);
}

// A step of a row's element as a statement (`g[y][x]++`, `--g[y][x]`),
// where the row's index is a local, runs in the loop's trace; the row is
// found at every step, and anything else (a row that is no list of
// numbers, a position outside, a row others share) is left to the general
// step.
TEST(ScriptVmContainers, StepsOfRowElementsMatchTheGeneralStep) {
    const Case cases[] = {
        {"a grid of DINT counters stepped up and down, postfix and prefix, as statements",
         "fun f() { var g = []; for (var i = 0; i < 8; i++) { var r = []; for (var j = 0; j < 16; j++) { push("
         "r, 0); } push(g, r); } for (var k = 0; k < 900; k++) { var y = k % 8; var x = (k * 7) % 16; g[y][x]+"
         "+; if (k % 3 == 0) { ++g[x % 8][y]; } if (k % 5 == 0) { g[y][(x + 1) % 16]--; } } var s = 0; for (va"
         "r i = 0; i < 8; i++) { for (var j = 0; j < 16; j++) { s = s * 3 % 1000003 + g[i][j]; } } return s; }"
         " print f();",
         "935815\n"},
        {"LREAL rows stepped while a copy of the grid and of a row look on, then steps whose old value is used",
         "fun f() { var g = []; for (var i = 0; i < 4; i++) { var r = []; for (var j = 0; j < 10; j++) { push("
         "r, 0.5 * j); } push(g, r); } var c = g; var row = g[2]; for (var k = 0; k < 700; k++) { var y = k % "
         "4; var x = k % 10; g[y][x]++; } print g[2][3]; print c[2][3]; print row[3]; var t = 0; for (var k = "
         "0; k < 700; k++) { var y = k % 4; var x = k % 10; t = t + g[y][x]++; } print t; print g[1][1]; } f()"
         ";",
         "1.5\n1.5\n1.5\n37800\n70.5\n"},
        {"a row replaced by a number part way (refused where it is stepped), then a column past the end",
         "fun f() { var g = []; for (var i = 0; i < 5; i++) { var r = []; for (var j = 0; j < 12; j++) { push("
         "r, j); } push(g, r); } for (var k = 0; k < 800; k++) { var y = k % 5; var x = (k * 5) % 13; if (k =="
         " 600) { g[3] = 7; } g[y][x]++; } return g[0][0]; } print f();",
         "run 1844: List index out of range."},
        {"a text stored into a row: its step fails",
         "fun f() { var g = []; for (var i = 0; i < 5; i++) { var r = []; for (var j = 0; j < 12; j++) { push("
         "r, j); } push(g, r); } for (var k = 0; k < 800; k++) { var y = k % 5; var x = (k * 5) % 12; if (k =="
         " 500) { g[4][3] = \"a text\"; } g[y][x]++; } return g[0][0]; } print f();",
         "run 1793: Operator '++' on STRING: not defined for this operand type."},
        {"a row past the end",
         "fun f() { var g = []; for (var i = 0; i < 5; i++) { var r = []; for (var j = 0; j < 12; j++) { push("
         "r, j); } push(g, r); } for (var k = 0; k < 800; k++) { var y = k % 6; var x = (k * 5) % 12; g[y][x]-"
         "-; } return g[0][0]; } print f();",
         "run 1844: List index out of range."},
        {"a row replaced by LREAL elements and by a DINT array part way",
         "fun f() { var g = []; for (var i = 0; i < 5; i++) { var r = []; for (var j = 0; j < 12; j++) { push("
         "r, j); } push(g, r); } var s = 0; for (var k = 0; k < 800; k++) { var y = k % 5; var x = (k * 5) % 1"
         "2; if (k == 450) { g[2] = [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5]; } if (k ="
         "= 650) { var a : DINT[12]; g[1] = a; } g[y][x]++; s = s + y; } print g[2][5]; print g[1][5]; return "
         "s; } print f();",
         "12.5\n3\n1600\n"},
        {"a row kept in a variable, then the grid replaced by a list sharing its rows",
         "fun y0() { return 4; } fun f() { var g = []; for (var i = 0; i < 6; i++) { var r = []; for (var j = "
         "0; j < 6; j++) { push(r, 0); } push(g, r); } var keep = []; for (var k = 0; k < 900; k++) { var y = "
         "k % 6; var x = (k / 6) % 6; if (k == 400) { keep = g[y]; } if (k == 420) { g = [g[0], g[1], g[2], g["
         "3], g[4], g[5]]; } g[y][x]++; } print keep[0]; print g[4][0]; print g[y0()][1]; } f();",
         "11\n25\n25\n"},
        {"module-level rows, and SINT rows stepped below their range",
         "var g = []; for (var i = 0; i < 8; i++) { var r = []; for (var j = 0; j < 8; j++) { push(r, 0); } pu"
         "sh(g, r); } for (var k = 0; k < 900; k++) { var y = k % 8; var x = (k * 3) % 8; g[y][x]++; } print g"
         "[7][5]; var c : SINT = 0; var l = []; for (var i = 0; i < 3; i++) { var r = []; for (var j = 0; j < "
         "3; j++) { push(r, c); } push(l, r); } for (var k = 0; k < 400; k++) { var y = k % 3; l[y][1]++; } pr"
         "int l[1][1];",
         "112\n-123\n"},
    };
    // The instruction limit reached all through running traces.
    LaneCasesMatchTheGeneralStep(cases, {0, 6}, 16000, 11);
}

// Elements read in a loop trace out of containers that fields of `this`
// or of a local's instance, or captured variables, hold (`this.l[i]`,
// `m.rows[y][x]`, a module-level list in a function): the container is
// found again at every read, and anything else is left to the general
// step.
TEST(ScriptVmContainersInFields, ElementsOfContainersInFieldsAndCapturedVariablesMatchTheGeneralStep) {
    const Case cases[] = {
        {"a module-level list read by a function's loop, then given two elements, DINT elements and a text",
         "var data = []; for (var i = 0; i < 300; i++) { push(data, 0.25 * i); } fun f(n) { var s = 0.0; for ("
         "var k = 0; k < n; k++) { var i = k % 300; s = s + data[i] * 0.5; } return s; } print f(700); data = "
         "[1.5, 2.5]; print f(2); data = []; for (var i = 0; i < 300; i++) { push(data, i); } print f(600); da"
         "ta = \"text\"; print f(1); print f(5);",
         "11831.25\n2\n44850\n58\nrun 1844: String index out of range."},
        {"a module-level list read past its end",
         "var data = []; for (var i = 0; i < 300; i++) { push(data, 0.25 * i); } fun f(n, m) { var s = 0.0; fo"
         "r (var k = 0; k < n; k++) { s = s + data[k % m]; } return s; } print f(700, 300); print f(700, 301);",
         "23662.5\nrun 1844: List index out of range."},
        {"a list in a field of this and of a local's instance, the field at other slots, then a short list and a "
         "number",
         "class A { var l = null; fun sum(n) { var s = 0.0; for (var k = 0; k < n; k++) { s = s + this.l[k % 2"
         "00] * 2.0; } return s; } } class B { var pad = 1; var l = null; fun sum(n) { var s = 0.0; for (var k"
         " = 0; k < n; k++) { s = s + this.l[k % 200] * 2.0; } return s; } } fun ext(h, n) { var s = 0.0; for "
         "(var k = 0; k < n; k++) { s = s + h.l[k % 200]; } return s; } var a = new A; a.l = []; var b = new B"
         "; b.l = []; for (var i = 0; i < 200; i++) { push(a.l, 0.5 * i); push(b.l, 1.5 * i); } print a.sum(60"
         "0); print b.sum(600); print ext(a, 500); print ext(b, 500); a.l = [1]; print ext(a, 1); b.l = 5; pri"
         "nt ext(b, 3);",
         "59700\n179100\n22375\n67125\n1\nrun 1806: Subscript operator requires list, array, map, dict, string, or "
         "wstring."},
        {"rows of a list in a local instance's field, a row replaced by a short one while a copy looks on",
         "class M { var rows = null; } fun tr(m, n) { var s = 0.0; for (var k = 0; k < n; k++) { var y = k % 1"
         "0; var x = (k * 3) % 12; s = s + m.rows[y][x] * 0.5; } return s; } var m = new M; m.rows = []; for ("
         "var i = 0; i < 10; i++) { var r = []; for (var j = 0; j < 12; j++) { push(r, 0.25 * (i + j)); } push"
         "(m.rows, r); } print tr(m, 700); var c = m.rows; m.rows[4] = [1.0, 2.0]; print tr(m, 700); print c[4"
         "][5];",
         "787.5\nrun 1844: List index out of range."},
        {"a row of a field's list replaced by a number",
         "class M { var rows = null; } fun tr(m, n) { var s = 0; for (var k = 0; k < n; k++) { var y = k % 10;"
         " var x = (k * 3) % 12; s = s + m.rows[y][x]; } return s; } var m = new M; m.rows = []; for (var i = "
         "0; i < 10; i++) { var r = []; for (var j = 0; j < 12; j++) { push(r, i + j); } push(m.rows, r); } pr"
         "int tr(m, 700); m.rows[6] = 3; print tr(m, 700);",
         "6300\nrun 1806: Subscript operator requires list, array, map, dict, string, or wstring."},
        {"a field's list and a module-level list read while a local sharing them is written",
         "class H { var l = null; } fun run(h, n) { var a = h.l; var s = 0.0; for (var k = 0; k < n; k++) { va"
         "r i = k % 100; a[i] = a[i] + 1.0; s = s + h.l[i] + a[i]; } return s; } var h = new H; h.l = []; for "
         "(var i = 0; i < 100; i++) { push(h.l, 1.0 * i); } print run(h, 700); print h.l[5]; var g = []; for ("
         "var i = 0; i < 100; i++) { push(g, 2.0 * i); } fun up(n) { var s = 0.0; var b = g; for (var k = 0; k"
         " < n; k++) { var i = k % 100; b[i] = b[i] * 0.5; s = s + g[i] - b[i]; } return s; } print up(700); p"
         "rint g[7];",
         "72100\n5\n59477.34375\n14\n"},
        {"a closure's own list with len(), and a module-level BOOL list tested",
         "fun make() { var l = []; for (var i = 0; i < 50; i++) { push(l, i * 3); } fun count(n) { var s = 0; "
         "for (var k = 0; k < n; k++) { s = s + l[k % 50] + len(l); } return s; } return count; } var c = make"
         "(); print c(800); var w = [true, false, true]; fun walls(n) { var s = 0; for (var k = 0; k < n; k++)"
         " { if (w[k % 3]) { s = s + 1; } } return s; } print walls(900);",
         "98800\n600\n"},
    };
    // The instruction limit reached all through running traces.
    LaneCasesMatchTheGeneralStep(cases, {0, 3}, 16000, 13);
}

// Elements of lists held in fields of `this` and of a local's instance, read,
// written, stepped and tested (alone, in && and || chains, as a call's
// argument) by methods and loops: out-of-range positions, the field given
// another list or null in the middle of a loop, a list two instances share
// and a list a called method changes, against the general step, also under
// every instruction limit of a few of them.
TEST(ScriptVmContainersInFields, ElementsOfListsInFieldsMatchTheGeneralStep) {
    const Case cases[] = {
        {"reads, stores, a swap and element steps of a list in a field of this, at locals and constants",
         "class S { var v = null; var n = 0;\n"
         " fun fill(k) { this.v = []; for (var i = 0; i < k; i++) push(this.v, i * 3); this.n = k; }\n"
         " fun sum() { var s = 0; for (var i = 0; i < this.n; i++) s = s + this.v[i]; return s; }\n"
         " fun rev() { for (var i = 0; i < this.n / 2; i++) { var j = this.n - 1 - i; var t = this.v[i]; this.v[i] = "
         "this.v[j]; this.v[j] = t; } }\n"
         " fun bump() { for (var i = 0; i < this.n; i++) { this.v[i]++; this.v[i] = this.v[i] + 1; } }\n"
         " fun first() { return this.v[0] + this.v[1]; } }\n"
         "var s = new S; s.fill(300); print s.sum(); s.rev(); print s.v[0]; print s.first(); s.bump(); print s.sum(); "
         "print s.v[299];\n",
         "134550\n897\n1791\n135150\n2\n"},
        {"BOOL elements of a field tested alone, in && and || chains, negated, stored and given to a call",
         "class B { var f = null; var n = 0;\n"
         " fun init(k) { this.f = []; for (var i = 0; i < k; i++) push(this.f, i % 3 != 0); this.n = k; }\n"
         " fun count() { var c = 0; for (var i = 1; i < this.n; i++) { if (this.f[i] && this.f[i - 1]) c = c + 1; if "
         "(this.f[i] || i == 5) c = c + 10; } return c; }\n"
         " fun neg() { var c = 0; for (var i = 0; i < this.n; i++) { if (!this.f[i]) c = c + 1; this.f[i] = "
         "!this.f[i]; } return c; } }\n"
         "fun id(x) { return x; }\n"
         "var b = new B; b.init(400); print b.count(); print b.neg(); print b.count();\n"
         "var t = 0; for (var i = 0; i < 400; i++) { if (id(b.f[i])) t = t + 1; } print t;\n",
         "2793\n134\n1340\n134\n"},
        {"a field's element read and written by methods, then read past the list's end",
         "class S { var v = null; fun at(i) { return this.v[i]; } fun put(i, x) { this.v[i] = x; } }\n"
         "var s = new S; s.v = [1, 2, 3]; var t = 0;\n"
         "for (var i = 0; i < 500; i++) { t = t + s.at(i % 3); s.put(i % 3, i); }\n"
         "print t; print s.v[2];\n"
         "for (var i = 0; i < 500; i++) { t = t + s.at(i); }\n"
         "print t;\n",
         "123262\n497\nrun 1844: List index out of range."},
        {"a field's element written past the list's end",
         "class S { var v = null; fun put(i, x) { this.v[i] = x; } }\n"
         "var s = new S; s.v = [1, 2, 3];\n"
         "for (var i = 0; i < 500; i++) { s.put(i % 4, i); }\n"
         "print s.v[0];\n",
         "run 1844: List index out of range."},
        {"the field given another list, then null, in the middle of the loop",
         "class S { var v = null; var other = null;\n"
         " fun run(n) { var t = 0; for (var i = 0; i < n; i++) { t = t + this.v[i % 5]; if (i == 200) this.v = "
         "this.other; if (i == 400) this.v = null; } return t; } }\n"
         "var s = new S; s.v = [1, 2, 3, 4, 5]; s.other = [10, 20, 30, 40, 50]; print s.run(400); s.v = [1, 2, 3, 4, "
         "5]; print s.run(600);\n",
         "6591\nrun 1806: Subscript operator requires list, array, map, dict, string, or wstring."},
        {"a list two instances share: the one written gets its own, the other reads on",
         "class S { var v = null; }\n"
         "var a = new S; a.v = []; for (var i = 0; i < 200; i++) push(a.v, i);\n"
         "var b = new S; b.v = a.v;\n"
         "fun tw(p, q, n) { var t = 0; for (var i = 0; i < n; i++) { var k = i % 200; q.v[k] = q.v[k] + 1000; t = t + "
         "p.v[k]; } return t; }\n"
         "print tw(a, b, 300); print a.v[5]; print b.v[5]; print b.v[150];\n"
         "var c = new S; c.v = b.v; c.v[0] = -1; print b.v[0]; print c.v[0];\n",
         "24850\n5\n2005\n1150\n2000\n-1\n"},
        {"the field's list grown, shrunk and replaced by called methods in the middle of the loop",
         "class S { var v = null; var n = 0;\n"
         " fun grow() { push(this.v, this.n); this.n = this.n + 1; }\n"
         " fun shrink() { pop(this.v); this.n = this.n - 1; }\n"
         " fun run(k) { var t = 0; for (var i = 0; i < k; i++) { this.grow(); t = t + this.v[this.n - 1]; if (i % 3 == "
         "0) { this.shrink(); } if (this.n > 0) this.v[0] = i; } return t; }\n"
         " fun swapIn() { this.v = [7, 7, 7]; this.n = 3; return 0; }\n"
         " fun run2(k) { var t = 0; for (var i = 0; i < k; i++) { t = t + this.v[i % 3]; if (i == 100) t = t + "
         "this.swapIn(); } return t; } }\n"
         "var s = new S; s.v = []; print s.run(500); print s.n; print s.v[0]; print s.v[s.n - 1];\n"
         "s.v = [1, 2, 3]; print s.run2(300);\n",
         "83000\n333\n499\n332\n1594\n"},
        {"lists of instances, texts and reals in fields, a local instance's cells at computed positions, and stores of "
         "other kinds",
         "class P { var x = 0; }\n"
         "class S { var ps = null; var names = null; var rs = null;\n"
         " fun sum() { var t = 0; for (var i = 0; i < len(this.ps); i++) { t = t + this.ps[i].x; this.ps[i].x = i; } "
         "return t; }\n"
         " fun txt() { var t = 0; for (var i = 0; i < 300; i++) t = t + len(this.names[i % 3]); return t; }\n"
         " fun reals() { var t = 0.0; for (var i = 0; i < 300; i++) { this.rs[i % 4] = this.rs[i % 4] * 0.5 + i; t = t "
         "+ this.rs[i % 4]; } return t; } }\n"
         "var s = new S; s.ps = []; for (var i = 0; i < 300; i++) { var p = new P; p.x = i * 2; push(s.ps, p); }\n"
         "print s.sum(); print s.sum(); s.names = [\"a\", \"bc\", \"d\"]; print s.txt(); s.rs = [1.5, 2.5, 3.5, 4.5]; "
         "print s.reals();\n"
         "class M { var w = 0; var cells = null; }\n"
         "var m = new M; m.w = 10; m.cells = []; for (var i = 0; i < 100; i++) push(m.cells, 0);\n"
         "for (var i = 0; i < 10; i++) for (var j = 0; j < 10; j++) m.cells[i * m.w + j] = i * j;\n"
         "var q = 0; for (var k = 0; k < 100; k++) q = q + m.cells[k] * m.cells[99 - k]; print q;\n"
         "s.rs = [1, 2]; s.rs[1] = 2.5; print s.rs[1]; s.rs[0] = \"x\"; print s.rs[0];\n",
         "89700\n44850\n400\n87364\n14400\n2.5\nx\n"},
        {"elements of lists in fields read before a call that changes them and read where a copy serves, at several "
         "sites of a method and of a function",
         "class G { var a = null; var b = null; var w = null;\n"
         " fun init(n) { this.a = []; this.b = []; this.w = []; for (var i = 0; i < n; i++) { push(this.a, i); "
         "push(this.b, i * 2); push(this.w, null); } return this; }\n"
         " fun change(i) { this.a[i] = this.a[i] + 100; this.w[i] = this; return 1; }\n"
         " fun run(k) { var s = 0;\n"
         "  for (var j = 0; j < k; j++) { var i = j % len(this.a); s = s + this.a[i]; s = s + this.a[i] * "
         "this.change(i);\n"
         "   s = s + this.b[i] + this.a[i]; if (this.w[i] == this) s = s + 1; this.b[i] = this.a[i] % 7; } return s; } "
         "}\n"
         "fun other(g, k) { var s = 0; for (var i = 0; i < k; i++) { var p = i % len(g.b); s = s + g.b[p] * "
         "g.change(p) + g.a[p]; } return s; }\n"
         "var g = (new G).init(8); print g.run(50); var h = (new G).init(3); print h.run(7); print other(h, 20);",
         "45345\n2244\n12532\n"},
        {"a list field's element at a position a call computes, the field's holder let go of meanwhile and the ring of "
         "pins run through by the call",
         "class H { var a = null; var n = 0; }\n"
         "fun mk(k) { var h = new H; h.a = []; for (var i = 0; i < k; i++) push(h.a, i * 3 + k); return h; }\n"
         "fun churn(hs) { var s = 0; for (var i = 0; i < len(hs); i++) { var x = hs[i]; s = s + x.a[(i + 1) % 3]; } "
         "return s; }\n"
         "fun run(hs, k) { var s = 0;\n"
         " for (var i = 0; i < k; i++) { var h = mk(4 + i % 3); s = s + h.a[(h = null) == null ? churn(hs) % 4 : 0];\n"
         "  var g = mk(5); s = s + g.a[churn(hs) % 5]; } return s; }\n"
         "var hs = []; for (var i = 0; i < 24; i++) push(hs, mk(3 + i % 4));\n"
         "print run(hs, 30); print run(hs, 1);",
         "300\n9\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {1, 4, 6, 8, 9}, 12000, 17);
}

// Elements of lists of whole values (instances, null, texts, numbers) held
// in fields of `this` and of a local's instance, read into locals, tested,
// passed on and stored back by methods and functions: positions past the
// end and negative ones, the field given another list or null between the
// accesses, an element read and then its list shrunk or replaced by a
// called method before its use, stores of the list itself and of
// instances holding it, a list a copy shares, and elements at computed
// positions (of lists in fields, locals and the module), against the
// general step, also under every 13th (7th) instruction limit of most of
// them.
TEST(ScriptVmContainersInFields, WholeElementsOfListsInFieldsMatchTheGeneralStep) {
    const Case cases[] = {
        {"a stack of instances in a list field of this, pushed and popped by nested methods, null elements tested",
         "class Disk { var size = 0; var next = null; fun init(s) { this.size = s; return this; } }\n"
         "class Stacks { var piles = null; var moves = 0;\n"
         " fun push(d, p) { var top = this.piles[p]; if (top != null && d.size >= top.size) panic \"big\"; d.next = "
         "top; this.piles[p] = d; }\n"
         " fun pop(p) { var top = this.piles[p]; if (top == null) panic \"empty\"; this.piles[p] = top.next; top.next "
         "= null; return top; }\n"
         " fun move(a, b) { this.push(this.pop(a), b); this.moves = this.moves + 1; }\n"
         " fun hanoi(n, a, b) { if (n == 1) { this.move(a, b); } else { var c = 3 - a - b; this.hanoi(n - 1, a, c); "
         "this.move(a, b); this.hanoi(n - 1, c, b); } }\n"
         " fun run(n) { this.piles = [null, null, null]; for (var i = n; i >= 1; i--) this.push((new Disk).init(i), "
         "0); this.hanoi(n, 0, 1); return this.moves; } }\n"
         "var s = new Stacks; print s.run(6); print s.piles[0] == null; print s.piles[1].size; print s.piles[2];\n"
         "var t = 0; var d = s.piles[1]; while (d != null) { t = t * 10 + d.size; d = d.next; } print t;\n",
         "63\ntrue\n1\nnull\n123456\n"},
        {"slots of a local's instance's list swapped and replaced, two classes with the list at other slots",
         "class P { var v = 0; fun init(x) { this.v = x; return this; } }\n"
         "class H { var items = null; } class G { var a = 1; var b = 2; var items = null; }\n"
         "fun walk(h, n) { var t = 0; for (var i = 0; i < n; i++) { var k = i % 7; var e = h.items[k]; if (e == null) "
         "{ h.items[k] = (new P).init(i); } else { t = t + e.v * k; var j = (k + 3) % 7; var o = h.items[j]; "
         "h.items[j] = e; h.items[k] = o; if (i % 5 == 0) h.items[k] = null; } } return t; }\n"
         "var h = new H; h.items = [null, null, null, null, null, null, null]; var g = new G; g.items = [null, null, "
         "null, null, null, null, null];\n"
         "print walk(h, 300); print walk(g, 200); print walk(h, 100);\n"
         "var c = 0; for (var i = 0; i < 7; i++) { if (h.items[i] != null) c = c + h.items[i].v; if (g.items[i] != "
         "null) c = c + g.items[i].v * 1000; } print c;\n",
         "870\n572\n266\n3003\n"},
        {"numbers, short and long texts, null and instances of one list in a field read into locals, passed on and "
         "stored back",
         "class P { var v = 7; }\n"
         "class R { var buf = null; var at = 0;\n"
         " fun put(x) { this.buf[this.at] = x; this.at = (this.at + 1) % len(this.buf); }\n"
         " fun get(k) { return this.buf[k]; }\n"
         " fun kinds() { var s = \"\"; for (var i = 0; i < len(this.buf); i++) { var x = this.buf[i]; s = "
         "$\"${s}${typeof(x)} \"; } return s; } }\n"
         "fun show(x) { if (x == null) return \"-\"; if (typeof(x) == \"OBJECT\") return $\"p${x.v}\"; return "
         "$\"${x}\"; }\n"
         "var r = new R; r.buf = [1, \"ab\", 2.5, null, new P, \"a text longer than the sixteen bytes\"];\n"
         "print r.kinds();\n"
         "for (var i = 0; i < 40; i++) { var x = r.get(i % 6); r.put(x); }\n"
         "var s = \"\"; for (var i = 0; i < 6; i++) s = $\"${s}${show(r.buf[i])},\"; print s;\n"
         "var names = [\"one\", \"two\", \"three\", \"four\"]; r.buf = [\"\", \"\", \"\"]; r.at = 0;\n"
         "for (var i = 0; i < 50; i++) { r.put($\"${names[i % 4]}${i}\"); var y = r.buf[(i + 2) % 3]; if (i % 10 == 1) "
         "print y; }\n"
         "var x : DINT = 5; r.buf = [null, 1, \"t\"]; r.buf[0] = x; print typeof(r.buf[0]); r.buf[1] = 2.5; print "
         "r.buf[1] + r.get(0);\n",
         "LINT STRING LREAL OBJECT OBJECT STRING \n1,ab,2.5,-,p7,a text longer than the sixteen "
         "bytes,\none0\nthree10\none20\nthree30\none40\nDINT\n7.5\n"},
        {"an element read past the end of a field's list",
         "class S { var v = null; fun at(i) { var e = this.v[i]; return e; } }\n"
         "class P { var x = 1; }\n"
         "var s = new S; s.v = [new P, null, new P]; var t = 0;\n"
         "for (var i = 0; i < 300; i++) { var e = s.at(i % 3); if (e != null) t = t + e.x; }\n"
         "print t; print s.at(3);\n",
         "200\nrun 1844: List index out of range."},
        {"an element read at a negative position of a local's instance's list",
         "class S { var v = null; } class P { var x = 1; }\n"
         "fun sum(s, from, to) { var t = 0; for (var i = from; i >= to; i--) { var e = s.v[i]; if (e != null) t = t + "
         "e.x; } return t; }\n"
         "var s = new S; s.v = [new P, null, new P, new P]; var t = 0; for (var k = 0; k < 40; k++) t = t + sum(s, 3, "
         "0); print t; print sum(s, 3, -1);\n",
         "120\nrun 1844: List index out of range."},
        {"a store past the end of a field's list caught, then not caught",
         "class S { var v = null; fun put(n, at) { for (var i = 0; i < n; i++) { var k = i % 4; if (i == at) k = 4; "
         "this.v[k] = this; } return 1; } }\n"
         "var s = new S; s.v = [null, null, null, null]; var r = try s.put(200, 150); print r; print s.v[3] == s; "
         "print s.put(200, -1); s.v = [null]; print s.put(3, -1);\n",
         "<STATUS RECORD>\ntrue\n1\nrun 1844: List index out of range."},
        {"the field given another list, then null, by a called method between reads and stores of its instances",
         "class P { var x = 0; fun init(v) { this.x = v; return this; } }\n"
         "class S { var v = null; var w = null;\n"
         " fun swap() { this.v = this.w; } fun drop() { this.v = null; }\n"
         " fun run(n) { var t = 0; for (var i = 0; i < n; i++) { var e = this.v[i % 4]; t = t + e.x; this.v[(i + 1) % "
         "4] = e; if (i == 120) this.swap(); if (i == 250) this.drop(); } return t; } }\n"
         "var s = new S; s.v = [(new P).init(1), (new P).init(2), (new P).init(3), (new P).init(4)]; s.w = [(new "
         "P).init(10), (new P).init(20), (new P).init(30), (new P).init(40)];\n"
         "var k = s.v; print s.run(200); print k[0].x; print s.w[2].x; s.v = k; print s.run(300);\n",
         "1701\n1\n30\nrun 1806: Subscript operator requires list, array, map, dict, string, or wstring."},
        {"an element read, then the list shrunk or replaced by a called method before its use",
         "class P { var x = 0; fun init(v) { this.x = v; return this; } }\n"
         "class S { var v = null;\n"
         " fun fill() { this.v = [(new P).init(1), (new P).init(2), (new P).init(3)]; return 0; }\n"
         " fun cut() { pop(this.v); pop(this.v); return 100; }\n"
         " fun use(e, z) { return e.x + z; }\n"
         " fun run(n) { var t = 0; for (var i = 0; i < n; i++) { this.fill(); var e = this.v[2]; this.cut(); t = t + "
         "e.x;\n"
         "   t = t + this.v[0].x + this.fill(); t = t + this.use(this.v[1], this.cut()); this.fill(); t = t + "
         "this.v[2].x * 10 + this.cut(); } return t; } }\n"
         "var s = new S; print s.run(150); print len(s.v);\n",
         "35400\n1\n"},
        {"an element stored that is the list itself, an instance holding it and the field's own instance",
         "class W { var l = null; }\n"
         "class S { var v = null;\n"
         " fun run(n) { var t = 0; for (var i = 0; i < n; i++) { var w = new W; w.l = this.v; this.v[1] = w; this.v[2] "
         "= this; var e = this.v[2]; t = t + len(e.v) + len(this.v[1].l); this.v[0] = null; } return t; }\n"
         " fun self() { this.v[0] = this.v; return len(this.v[0]); } }\n"
         "var s = new S; s.v = [null, null, null]; print s.run(100); print s.self(); print s.v[0][2] == s; print "
         "len(s.v[0][1].l);\n"
         "var c = s.v; s.v[1] = null; print c[1] == null; print s.v[1] == null;\n",
         "600\n3\ntrue\n3\nfalse\ntrue\n"},
        {"a list of instances a copy shares: the one written gets its own, the other reads on",
         "class P { var x = 0; fun init(v) { this.x = v; return this; } }\n"
         "class S { var v = null; }\n"
         "fun tw(p, q, n) { var t = 0; var r = new S; for (var i = 0; i < n; i++) { var k = i % 5; r.v = q.v; q.v[k] = "
         "(new P).init(i); var e = p.v[k]; var o = r.v[k]; t = t + e.x + o.x * 1000; } return t; }\n"
         "var a = new S; a.v = []; for (var i = 0; i < 5; i++) push(a.v, (new P).init(i * 100));\n"
         "var b = new S; b.v = a.v; var kept = a.v;\n"
         "print tw(a, b, 200); print a.v[3].x; print b.v[3].x; print tw(b, b, 50); print kept[4].x;\n",
         "19955000\n300\n198\n1976225\n400\n"},
        {"elements at computed positions: a ring of texts in a field, instances and numbers of a local and a "
         "module-level list, then past the end",
         "class P { var x = 0; fun init(v) { this.x = v; return this; } }\n"
         "class Ring { var buf = null; var head = 0; var count = 0;\n"
         " fun put(s) { this.buf[(this.head + this.count) % len(this.buf)] = s; if (this.count < len(this.buf)) "
         "this.count = this.count + 1; else this.head = (this.head + 1) % len(this.buf); }\n"
         " fun take() { var s = this.buf[this.head]; this.head = (this.head + 1) % len(this.buf); this.count = "
         "this.count - 1; return s; } }\n"
         "var words = [\"ab\", \"cde\", \"a text longer than sixteen bytes\", null, \"f\"]; var r = new Ring; r.buf = "
         "[\"\", \"\", \"\", \"\"]; var n = 0;\n"
         "for (var i = 0; i < 200; i++) { r.put(words[i % 5]); if (i % 3 == 2) { var s = r.take(); if (s != null) n = "
         "n + len(s); } } print n; print r.take();\n"
         "var g = []; for (var i = 0; i < 6; i++) push(g, (new P).init(i * 10)); push(g, 5); push(g, null);\n"
         "fun walk(l, k) { var t = 0; for (var i = 0; i < k; i++) { var e = l[(i * 5) % 8]; if (e != null) { if "
         "(typeof(e) == \"OBJECT\") t = t + e.x; else t = t + e; } var f = g[i % 8 + 0]; if (f == null) t = t + 1; } "
         "return t; }\n"
         "var loc = []; for (var i = 0; i < 8; i++) push(loc, g[7 - i]); print walk(loc, 300); print walk(g, 300);\n"
         "fun past(l, k) { var t = 0; for (var i = 0; i < k; i++) { var e = l[i + 1]; if (e != null) t = t + 1; } "
         "return t; } print past(loc, 7); print past(loc, 8);\n",
         "496\ncde\n5842\n5842\n7\nrun 1844: List index out of range."},
        {"an element at a computed negative position of a local's list of instances",
         "class P { var x = 1; } var l = [new P, null, new P, new P];\n"
         "fun sum(from, to) { var t = 0; for (var i = from; i >= to; i--) { var e = l[i - 1 + 1]; if (e != null) t = t "
         "+ e.x; } return t; }\n"
         "var t = 0; for (var k = 0; k < 40; k++) t = t + sum(3, 0); print t; print sum(3, -1);\n",
         "120\nrun 1844: List index out of range."},
        {"instances and reals of lists in fields read and compared with what a call stores there at once, at sites of "
         "a method and of a function",
         "class N { var v = 0; }\n"
         "class G { var w = null; var t = null;\n"
         " fun init(n) { this.w = []; this.t = []; for (var i = 0; i < n; i++) { var e = new N; e.v = i; push(this.w, "
         "e); push(this.t, i * 1.5); } return this; }\n"
         " fun swapIn(i) { var e = new N; e.v = this.w[i].v + 10; this.w[i] = e; this.t[i] = this.t[i] + 1; return e; "
         "}\n"
         " fun run(k) { var s = 0;\n"
         "  for (var j = 0; j < k; j++) { var i = j % len(this.w); if (this.w[i] == this.swapIn(i)) s = s + 1; var x = "
         "this.w[i];\n"
         "   s = s + x.v; if (this.t[i] < this.swapIn(i).v) s = s + 2; } return s; } }\n"
         "fun other(g, k) { var s = 0; for (var i = 0; i < k; i++) { var p = i % len(g.w); if (g.w[p] == g.swapIn(p)) "
         "s = s + 5; } return s; }\n"
         "var g = (new G).init(5); print g.run(30); print other(g, 12);",
         "1920\n0\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 3, 4, 10, 11, 12}, 12000, 7);
    LaneCasesMatchTheGeneralStep(cases, {1, 2, 5, 6, 7, 8, 9}, 36000, 13);
}

// Elements of lists held in fields and by captured variables stored into
// and stepped (`++`, `+=`) in loops: lists shared with copies, the field or
// the variable given another list or null by a called method or function
// in the middle of the loop, the instance holding the field replaced, a
// store and a step past the end caught and not caught, reals stored into
// integer lists and back, against the general step, also under every
// 13th instruction limit of most of them.
TEST(ScriptVmContainersInFields, StoresAndStepsIntoListsInFieldsAndCapturedVariablesMatchTheGeneralStep) {
    const Case cases[] = {
        {"stores, ++ and += into lists in fields of this and of a local's instance, one shared with a copy",
         "class H { var bins = null; var n = 0;\n"
         " fun init(k) { this.bins = []; for (var i = 0; i < k; i++) push(this.bins, 0); this.n = k; }\n"
         " fun fill(c, s) { for (var i = 0; i < c; i++) { s = (s * 75 + 74) % 65537; this.bins[s % this.n]++;"
         " this.bins[(s / 7) % this.n] += 2; this.bins[i % 3] = this.bins[i % 3] - 1; this.bins[0]--; } return s; }"
         " }\n"
         "fun spread(h, c) { for (var i = 0; i < c; i++) { h.bins[i % h.n] += i; h.bins[(i * 5) % h.n]++; h.bins[1]"
         " = i; } }\n"
         "var h = new H; h.init(13); var kept = h.bins; print h.fill(400, 1); print h.bins[4]; print kept[4];"
         " spread(h, 300); print h.bins[1]; print h.bins[7]; print kept[7];\n"
         "var t = 0; for (var i = 0; i < 13; i++) t = t + h.bins[i] * (i + 1); print t;\n",
         "42363\n95\n0\n299\n3565\n0\n319474\n"},
        {"++ and += into captured lists shared with copies, one replaced by a called function in the loop",
         "var a = [0, 0, 0, 0, 0, 0, 0]; var c = a; var r = [0.5, 1.5, 2.5];\n"
         "fun other() { a = [100, 200, 300, 400, 500, 600, 700, 800]; }\n"
         "fun f(n, at) { for (var i = 0; i < n; i++) { a[i % 7]++; a[(i * 3) % 7] += i; r[i % 3] += 0.25; a[2]--;"
         " if (i == at) other(); } }\n"
         "f(400, -1); print a[3]; print c[3]; print r[1]; var d = r; f(350, 200); print a[3]; print a[7]; print c[3];"
         " print r[2]; print d[2]; print len(a);\n",
         "11286\n0\n34.75\n6175\n800\n0\n64.75\n35.75\n8\n"},
        {"the field given another list, then null, by a called method in the middle of a loop of stores and steps",
         "class S { var v = null; var w = null;\n"
         " fun swap() { this.v = this.w; }\n"
         " fun drop() { this.v = null; }\n"
         " fun run(n) { var t = 0; for (var i = 0; i < n; i++) { this.v[i % 5]++; this.v[(i + 1) % 5] = i;"
         " this.v[(i + 2) % 5] += 3; t = t + this.v[i % 5]; if (i == 200) this.swap(); if (i == 380) this.drop(); }"
         " return t; } }\n"
         "var s = new S; s.v = [1, 2, 3, 4, 5]; s.w = [10, 20, 30, 40, 50]; var k = s.v; print s.run(300);"
         " print k[0]; print s.w[0]; s.v = [1, 2, 3, 4, 5]; print s.run(400);\n",
         "44672\n1\n10\nrun 1806: Subscript operator requires list, array, map, dict, string, or wstring."},
        {"the instance holding the field replaced in the middle of the loop, by one of another class and by null",
         "class P { var v = null; } class Q { var n = 0; var v = null; }\n"
         "fun run(o, p, n) { for (var i = 0; i < n; i++) { o.v[i % 4] += i; o.v[(i + 1) % 4]++; o.v[3] = i * 2;"
         " if (i == 150) o = p; } return o.v[0] + o.v[1] + o.v[3]; }\n"
         "var a = new P; a.v = [0, 0, 0, 0]; var b = new Q; b.v = [5, 5, 5, 5]; print run(a, b, 300); print a.v[0];"
         " print b.v[1]; var c = new P; c.v = [1, 1, 1, 1]; print run(c, null, 300);\n",
         "17296\n2849\n8367\nrun 1806: Property access requires a struct or module."},
        {"a store and a step past the end of a field's list caught, then not caught",
         "class S { var v = null;\n"
         " fun put(n, at) { for (var i = 0; i < n; i++) { if (i == at) { this.v[i] = 1; } this.v[i % 6] = i; } return"
         " this.v[2]; }\n"
         " fun bump(n, at) { for (var i = 0; i < n; i++) { this.v[i % 6]++; if (i == at) this.v[6]++; } return"
         " this.v[1]; } }\n"
         "var s = new S; s.v = [0, 0, 0, 0, 0, 0]; var r = try s.put(300, 250); print r; print s.v[4];"
         " var q = try s.bump(300, 150); print q; print s.v[1]; print s.put(300, -1); print s.bump(300, 299);\n",
         "<STATUS RECORD>\n244\n<STATUS RECORD>\n272\n296\nrun 1844: List index out of range."},
        {"a step past the end of a captured list not caught",
         "var l = [0, 0, 0]; fun f(n) { for (var i = 0; i < n; i++) { l[i % 4] += 1; } } f(3); print l[2]; f(300);",
         "1\nrun 1844: List index out of range."},
        {"LREAL stored and added into a field's list of LINT and back, REAL and DINT elements stepped",
         "class S { var v = null; var f = null; var d = null;\n"
         " fun run(n) { for (var i = 0; i < n; i++) { this.v[i % 3] += 1; if (i == 150) this.v[1] = 2.5;"
         " if (i == 250) this.v[1] = 7; this.f[i % 2]++; this.f[0] += 0.5; this.d[0]--; } } }\n"
         "var s = new S; s.v = [1, 2, 3]; var x : REAL = 1.5; s.f = [x, x]; var m : DINT = -2147483500; s.d = [m];"
         " s.run(400); print s.v[0]; print s.v[1]; print typeof(s.v[1]); print s.f[0]; print s.f[1]; print"
         " typeof(s.f[1]); print s.d[0]; print typeof(s.d[0]);\n",
         "135\n56\nLINT\n401.5\n201.5\nREAL\n2147483396\nDINT\n"},
        {"a DINT array held in a field stepped and stored into by a method and through an argument, then copied",
         "class S { var a = null; fun run(n) { for (var i = 0; i < n; i++) { this.a[i % 40]++; this.a[(i * 3) % 40] "
         "+= 2; this.a[0] = i; } return this.a[5]; } }\n"
         "var u : DINT[40]; var s = new S; s.a = u; print s.run(400); print u[5]; print s.a[7];\n"
         "fun g(o, n) { for (var i = 0; i < n; i++) { o.a[i % 40]--; } return o.a[1]; } print g(s, 300); var v = "
         "s.a; print g(s, 100); print v[1];\n",
         "30\n0\n30\n22\n19\n22\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 6, 7}, 36000, 13);
}

// Method bodies on the lane against the general step: reads and writes
// of fields of `this` of several types, calls of a function and of other
// methods, the receiver's class or a field's type changing between calls,
// and failures inside a method.
TEST(ScriptVmCalls, MethodBodiesMatchTheGeneralStep) {
    const Case cases[] = {
        {"fields of DINT, LINT, LREAL and BOOL read and written by methods called from a loop and from a method",
         "fun mag(v) { if (v < 0) return 0 - v; return v; }\n"
         "class C { var d : DINT = 7; var l : LINT = 3000000000; var r = 0.5; var b = false;\n"
         " fun step(k) { this.d = this.d + k; this.l = this.l - this.d; this.r = this.r * 1.5;"
         " if (this.r > 100.0) { this.r = 0.5; this.b = true; } if (this.d > 50) this.d = 0 - mag(this.d);"
         " return this.b; }\n"
         " fun twice(k) { var a = this.step(k); var b = this.step(k + 1); return a == b; }\n"
         " fun sum() { return this.d + this.l; } }\n"
         "var c = new C; var t = 0; for (var i = 0; i < 300; i++) { if (c.step(i % 7)) t = t + 1;"
         " if (c.twice(i % 3)) t = t + 2; }\n"
         "print t; print c.d; print c.l; print c.r; print c.b; print c.sum(); print typeof(c.d);\n",
         "895\n28\n2999999708\n2.53125\ntrue\n2999999736\nLINT\n"},
        {"a field given another type, a text and null between calls",
         "class C { var x = 1; fun get() { return this.x; } fun add(k) { this.x = this.x + k; return this.x; } }\n"
         "var c = new C; var s = 0; for (var i = 0; i < 200; i++) s = s + c.add(2);\n"
         "c.x = 2.5; print c.add(1); print c.get(); c.x = \"a\"; print c.get(); var r = try c.add(\"b\"); print r;"
         " c.x = 3; print c.add(4); c.x = null; print c.get(); print s; print c.add(1);\n",
         "3.5\n3.5\na\n<STATUS RECORD>\n7\nnull\n40400\nrun 1797: Operator \'+\' on null and LINT: parameter size not "
         "correct."},
        {"instances of a subclass (another shape) and of a subclass whose field has a method's name",
         "class A { var x = 0; var y = 1; fun f() { return 100; } fun move(k) { this.x = this.x + k;"
         " this.y = this.y * 2 % 1000; return this.x + this.y; } fun g() { return this.f; } }\n"
         "class B < A { var z = 5; var w = 0; } class E < A { var f = 7; } class F < A { fun y() { return 3; } }\n"
         "var all = [new A, new B, new A, new E, new F]; var s = 0; for (var i = 0; i < 400; i++) { var o = all[i % 4];"
         " s = s + o.move(i); }\n"
         "print s; var b = all[1]; print b.x; var e = all[3]; print e.y; print typeof(e.g()); var h = all[0].g();"
         " print h(); var f = all[4]; print f.move(1);\n",
         "2891700\n19900\n376\nOBJECT\n100\nrun 1793: Operator \'*\' on bound method and LINT: not defined for these "
         "operand types."},
        {"recursion through methods, and a method calling another of its instance",
         "class R { var n = 0; var depth = 0;\n"
         " fun down(k) { this.n = this.n + 1; if (k <= 0) return this.n; return this.down(k - 1) + 1; }\n"
         " fun fib(k) { this.depth = this.depth + 1; if (k < 2) return k; return this.fib(k - 1) + this.fib(k - 2); } "
         "}\n"
         "var r = new R; print r.down(12); print r.fib(12); print r.n; print r.depth; print r.down(500);\n",
         "25\n144\n13\n465\nrun 32783: Stackoverflow."},
        {"a division by zero inside a method, caught and not caught",
         "class D { var a = 10; var b = 3; fun q() { this.a = this.a + 1; return this.a / this.b; } }\n"
         "var d = new D; var s = 0; for (var i = 0; i < 100; i++) s = s + d.q(); print s; d.b = 0;"
         " var r = try d.q(); print r; print d.a; print d.q();\n",
         "1983\n<STATUS RECORD>\n111\nrun 1803: Operator \'/\' on LINT and LINT: division by zero."},
        {"a missing field inside a method of an instance of a subclass",
         "class M { var a = 1; fun get() { return this.a + this.b; } }\n"
         "class N < M { var b = 2; }\n"
         "var n = new N; var s = 0; for (var i = 0; i < 100; i++) s = s + n.get(); print s; print (new M).get();\n",
         "300\nrun 1808: Instance of \'M\' has no field or method \'b\'."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5}, 36000, 13);
}

TEST(ScriptVmContainers, SubscriptsOfEveryIntegerType) {
    const std::string types[] = {"SINT", "INT", "DINT", "LINT", "USINT", "UINT", "UDINT", "ULINT"};
    for (const std::string& type : types) {
        const std::string declare = "var i : " + type + " = 2; var j : " + type + " = 0;";
        const std::string local = declare + " var l = [10, 20, 30]; l[j] = l[i] + 1; print l[j]; print l[i];";
        const std::string field = declare +
                                  " class H { var l = null; } var h = new H; h.l = [10, 20, 30]; h.l[j] = h.l[i] + 1;"
                                  " print h.l[j]; var k : " +
                                  type + " = 3; print h.l[k];";
        RunCases({
            {type.c_str(), local.c_str(), "31\n30\n"},
            {type.c_str(), field.c_str(), "31\nrun 1844: List index out of range."},
        });
    }
    RunCases({
        {"negative", "var i : SINT = -1; var l = [1]; print l[i];", "run 1844: List index out of range."},
        {"of a text through a field", "class H { var t = \"abc\"; } var h = new H; var i : USINT = 1; print h.t[i];",
         "98\n"},
    });
}

TEST(ScriptVm, PropertyInstructionsMatchTheGeneralStep) {
    const char* scripts[] = {
        // one instruction, classes whose fields lie in other slots
        "class B { var x = 1; fun getX() { return this.x; } fun setX(v) { this.x = v; } }\n"
        "class C < B { var c = 10; var x = 2; }\nclass D < C { var d = 20; }\nclass E < B { var e = 5; }\n"
        "var all = [new B, new C, new D, new E, new B];\nfor (var o in all) { o.setX(o.getX() * 3); }\n"
        "for (var o in all) { print o.x; print o.getX(); }",
        // a field of this written as a value (no statement drops it), as
        // the last instruction of a body, and read at the end of the code
        "class A { var x = 1; var y = 2; fun both(v) { return this.x = this.y = v; } fun last() { this.y; }"
        " fun sum() { return this.x + this.y; } }\nvar a = new A; print a.both(5); print a.sum(); a.last();"
        " print a.x = a.y + 1; print a.sum(); a.x;",
        // `this` on its own: returned, passed, compared, stored
        "class E { var v = 1; fun me() { return this; } fun give(o) { return o.v; } fun self() {"
        " return this.give(this); } fun keep(l) { l[0] = this; return l; } }\nvar e = new E; print e.me() == e;"
        " print e.self(); var l = e.keep([null]); print l[0] == e; l[0].v = 3; print e.v; print e.me().me().v;",
        // a method and a field of one name: the method is read, the field written
        "class M { var f = 7; fun f() { return 99; } fun g() { this.f = 8; var h = this.f; return h() + 1; } }\n"
        "var m = new M; print m.g(); print m.f();",
        // misses and failures from this, caught and not
        "class P { var a = 1; fun bad() { this.b = 2; } fun worse() { return this.c; } }\n"
        "var p = new P; var r = try p.bad(); print typeof(r); print p.worse();",
        "class P { var a = 1; fun get() { return this.a; } } class Q { var b = 2; fun get() { return this.a; } }\n"
        "var l = [new P, new Q]; for (var o in l) print o.get();",
        // a container in a field of this is written in place
        "class T { var l = null; fun put(i, v) { this.l[i] = v; } fun sum() { var s = 0;"
        " for (var e in this.l) s = s + e; return s; } }\n"
        "var t = new T; t.l = [1, 2, 3]; t.put(1, 40); print t.sum(); print t.l[1];",
        // methods of this, bound and called later
        "class K { var n = 0; fun inc() { this.n = this.n + 1; return this; } fun bound() { return this.inc; } }\n"
        "var k = new K; var f = k.bound(); f(); f(); k.inc().inc(); print k.n;",
        // nested instances and chains of fields
        "class N { var v = 0; var next = null; fun link(o) { this.next = o; return o; } }\n"
        "var a = new N; var b = a.link(new N); b.v = 4; a.next.v = a.next.v + 1; print b.v; print a.next.next;",
        // scalar fields of every kind read and written in place: typed
        // values keep their type, an instance held on the stack itself (a
        // call's result, a new instance), a field that changes its kind, a
        // value read through another variable, assignments used as values
        "class S { var i : DINT = 3; var r : REAL = 0.5; var u : USINT = 250; var d = 0.25; var b = true;"
        " var n = null; fun me() { return this; } }\nvar s = new S; var k : SINT = -7; s.i = k; print typeof(s.i);"
        " print s.i; s.r = s.r * 3.0; print s.r; s.u = s.u + 10; print s.u; print typeof(s.u); s.b = !s.b;"
        " print s.b; print s.me().d; print (new S).u; s.d = [1, 2]; print s.d[1]; s.d = 1.5; print s.d * 2;"
        " var t = s; t.d = t.d + s.d; print s.d; print (s.i = 9) + 1; print s.n; s.n = 4; print s.n + s.i;"
        " var l = [s]; l[0].i = l[0].i * 2; print s.i; var e = try s.zz; print 1; var f = try (s.zz = 1); print 2;",
        "class V { var x = 0.0; var y = 0.0; fun add(o) { this.x = this.x + o.x; this.y = this.y + o.y;"
        " return this; } fun len2() { return this.x * this.x + this.y * this.y; } }\n"
        "var a = new V; var b = new V; b.x = 1.5; b.y = -2; for (var i = 0; i < 5; i++) { a.add(b); }"
        " print a.x; print a.y; print a.len2(); print typeof(a.y); a.y = \"t\"; var r = try a.len2(); print 3;",
        // containers and texts in fields, read through a reference to the
        // field (written through it, the instance gone meanwhile) or, from
        // an instance nothing else holds, as a copy
        "class L { var l = null; var s = \"ab\"; var d = null; fun put(i, v) { this.l[i] = v; return this.l[i]; }"
        " fun first() { return this.l[0]; } fun text() { return this.s; } }\nfun mk() { var o = new L;"
        " o.l = [1, 2]; return o; }\nvar a = mk(); print a.put(1, 5); print a.l[1]; a.l[0] = 7; print a.first();"
        " print (mk()).l[1]; print a.text(); a.s = \"xyz\"; print a.text(); a.d = DICT{\"k\": 1.5}; print a.d[\"k\"];"
        " var r = a.l; a = null; r[1] = 9; print r[1]; var b = mk(); var c = b; b.l[0] = 3; print c.l[0];"
        " print len((mk()).l);",
        // instances bound to new variables (the same instance), null and
        // lists bound beside them
        "class P { var v = 1; }\nvar l = [new P, new P, null]; var a = l[0]; a.v = 5; print l[0].v; var b = a;"
        " b.v = b.v + 1; print a.v; var n = l[2]; print n; var m = l; var c = m[1]; c.v = 9; print l[1].v;"
        " fun pick(x) { var y = x; y.v = y.v * 2; return y; } var pa = pick(a); print pa.v; print a.v; var d = "
        "pick(l[1]);"
        " print d.v; print l[1].v;",
        // fields read at once from instances held by a function's locals:
        // classes whose fields lie in other slots at one instruction, a
        // method of the name, null, an instance, a container and a text in
        // the field, a local that holds no instance
        "class A { var x = 1.5; var n = null; var o = null; var l = null; var s = \"t\"; fun m() { return 4; } }"
        " class B { var pad = 0; var x = 7; fun x2() { return 1; } }\nfun sum(list) { var t = 0.0; for (var i = 0;"
        " i < len(list); i++) { var e = list[i]; t = t + e.x; } return t; } fun parts(a) { var q = a;"
        " print q.n; var p = q.o; print p.x; var w = q.l; w[0] = 5; print a.l[0] + len(q.s); var f = q.m;"
        " return f() + q.x; } var a = new A; a.o = new B; a.l = [1, 2]; print sum([a, new B, a, new B]);"
        " print parts(a); fun bad(v) { var u = v; return u.x; } var r = try bad(5); print 1;"
        " var k = try bad([1]); print 2; print bad(a.o) + bad(a);",
        // the same fields written from a function's locals: as a statement
        // and as a value, a typed field, a field that changes its kind, the
        // instance stored into its own field, a method's name, no instance
        "class A { var x = 1.5; var i : DINT = 2; var o = null; fun m() { return 4; } } class B { var pad = 0;"
        " var x = 7; }\nfun put(list, v) { for (var i = 0; i < len(list); i++) { var e = list[i]; e.x = v * i;"
        " } return list[0].x + list[1].x; } var a = new A; var b = new B; print put([a, b, a], 2);"
        " fun more(q) { var r = q; var k : SINT = -3; r.i = k; print typeof(r.i); print r.i; print (r.x = 9) + 1;"
        " r.x = [1]; print len(r.x); r.o = r; print r.o.o.x[0]; r.o = null; var c = try (r.m = 1); print 1;"
        " var u = 5; var d = try (u.x = 1); print 2; return r.x; } print len(more(a));",
    };
    const auto compare = &LaneMatchesTheGeneralStep;
    for (const char* script : scripts)
        compare(script, 5000);
    // The instruction limit reached at every instruction of a loop of
    // method calls that read and write fields of this.
    const char* counted =
        "class A { var x = 1; var y = 2; fun step() { this.x = this.x + this.y; return this.x; } }\n"
        "var a = new A; var t = 0; for (var i = 0; i < 6; i++) { t = t + a.step(); print t; }";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        compare(counted, limit);
    // The same for fields of instances bound to variables in a for-in
    // loop, read, written and tested.
    const char* walked =
        "class B { var v = 0.5; var on = true; var l = null; }\n"
        "var all = [new B, new B]; var s = 0.0; for (var k = 0; k < 3; k++) { for (var b in all) {"
        " var c = b; if (c.on) { c.v = c.v * 2.0; s = s + c.v; } c.on = !c.on; } print s; }";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        compare(walked, limit);
    // The same for fields read and written at once from instances of two
    // classes held by a function's local.
    const char* read =
        "class P { var x = 2; var y = 0.5; } class Q { var y = 1; var x = 3; }\n"
        "fun f(l) { var t = 0.0; for (var i = 0; i < 4; i++) { var e = l[i % 2]; t = t + e.x * e.y; e.y = t; }"
        " return t; }"
        " print f([new P, new Q]);";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        compare(read, limit);
}

// Fields of instances and members of structs read and written in loops,
// for every kind of holder, give the results of the general step, which
// are those written here; and the instruction limit reached at every
// instruction of such loops.
// An array of structs: an element read is a struct of its own made of the
// element's bytes, a struct of the element type stored is written as its
// bytes; an element cannot be changed in place (the write would change a copy
// alone), which is refused.
TEST(ScriptVmFields, ArraysOfStructs) {
    const char* types =
        "struct Q { n : DINT; }\n"
        "struct P { x : LREAL; q : Q; d : DINT[2]; }\n"
        "struct O { x : LREAL; }\n"
        "var a : P[3];\n";
    const std::vector<Case> cases = {
        {"elements start zero-filled", "print len(a); print a[0].x; print a[2].q.n; print a[1].d[1];", "3\n0\n0\n0\n"},
        {"an element read is a copy of its own", "var p = a[1]; p.x = 2.5; p.q.n = 7; print a[1].x; print a[1].q.n;",
         "0\n0\n"},
        {"a struct stored and read back at every depth",
         "var p = a[1]; p.x = 2.5; p.q.n = 7; p.d[1] = 9; a[1] = p; p.x = 100.0; print a[1].x; print a[1].q.n; print "
         "a[1].d[1]; print a[0].q.n; print a[2].x; a[2] = P{}; print a[2].q.n;",
         "2.5\n7\n9\n0\n0\n0\n"},
        {"elements at the bounds",
         "var p = P{}; p.q.n = 1; a[0] = p; p.q.n = 2; a[2] = p; print a[0].q.n; print a[2].q.n;", "1\n2\n"},
        {"past the end", "print a[3];", "run 1844: Array index out of range."},
        {"before the start", "a[-1] = P{};", "run 1844: Array index out of range."},
        {"a copy of the array is its own",
         "var b = a; var p = P{}; p.q.n = 5; b[1] = p; print a[1].q.n; print b[1].q.n;", "0\n5\n"},
        {"a for-in loop gives every element", "var p = P{}; p.x = 1.5; a[1] = p; for (var e in a) print e.x;",
         "0\n1.5\n0\n"},
        {"an element passed to a function",
         "fun f(z) { z.q.n = 4; return z.q.n + z.d[0]; } print f(a[1]); print a[1].q.n;", "4\n0\n"},
        {"a struct of another type is refused", "a[0] = O{1.0};",
         "run 1806: Value type does not match array element type."},
        {"a number is refused", "a[0] = 5;", "run 1806: Value type does not match array element type."},
        {"a member written in place is refused, nothing changes",
         "var r = try (a[1].x = 3.5); var s = try (a[1].q.n = 3); var t = try (a[1].d[0] = 3); var u = try "
         "(a[1].q.n++); print a[1].x + a[1].q.n + a[1].d[0]; a[0].x = 1.0;",
         "0\nrun 1796: An element of an array of structs cannot be written in place; copy it to a variable, change "
         "that and store it back."},
        {"an element's member used as an index or a value elsewhere",
         "var p = P{}; p.q.n = 2; a[1] = p; var l = [10, 20, 30]; l[a[1].q.n] = 5; print l[2]; var o = O{}; o.x = "
         "a[1].q.n; print o.x;",
         "5\n2\n"},
    };
    for (const Case& c : cases) {
        const std::string script = std::string(types) + c.script;
        Vm vm;
        EXPECT_EQ(vm.Output(script), c.output) << c.what;
    }
    // Two scripts that declare a struct of one name differently each keep
    // their own array type.
    Vm first;
    EXPECT_EQ(first.Output("struct T { a : DINT; } var t : T[2]; var e = t[1]; e.a = 3; t[1] = e; print t[1].a;"),
              "3\n");
    Vm second;
    EXPECT_EQ(second.Output("struct T { b : LREAL; c : LREAL; } var t : T[2]; var e = t[1]; e.c = 0.5; t[1] = e; "
                            "print t[1].c;"),
              "0.5\n");
}

// A struct made without its members' values (`P{}`, or a variable declared
// with the struct's type and no initial value) has members of struct and
// array types that are values of those types, and a variable declared so
// starts with the values its declaration gives the members.
TEST(ScriptVmFields, StructsMadeWithoutTheirMembersValues) {
    const char* types =
        "struct R { k : INT; d : DINT[2]; }\n"
        "struct Q { n : DINT; r : R; }\n"
        "struct P { x : LREAL; q : Q; d : DINT[3]; }\n"
        "struct S { s : STRING; q : Q; d : DINT[2]; }\n"
        "struct D { x : DINT = 4; y : LREAL; z : LREAL = 2.5; }\n";
    const std::vector<Case> cases = {
        {"members written at every depth",
         "var p = P{}; p.x = 0.5; p.q.n = 4; p.q.r.k = 7; p.q.r.d[1] = 8; p.d[2] = 9;"
         " print p.x; print p.q.n; print p.q.r.k; print p.q.r.d[1]; print p.d[2]; print p.d[0]; print len(p.d);",
         "0.5\n4\n7\n8\n9\n0\n3\n"},
        {"a declared variable of the type, and a struct with a text member",
         "var p : P; p.q.r.d[0] = 3; print p.q.r.d[0]; var s = S{}; s.s = \"hey\"; s.q.r.k = 5; s.d[1] = 6; var t : S;"
         " t.q.n = 2; print s.s; print s.q.r.k; print s.d[1]; print t.q.n; print t.d[1];",
         "3\nhey\n5\n6\n2\n0\n"},
        {"copies are their own",
         "var p = P{}; p.q.r.k = 1; p.d[0] = 2; var c = p; c.q.r.k = 10; c.d[0] = 20;"
         " print p.q.r.k; print p.d[0]; print c.q.r.k; print c.d[0]; print p == c; var e = p; print p == e;"
         " var m = p.q; m.n = 99; print p.q.n;",
         "1\n2\n10\n20\nfalse\ntrue\n0\n"},
        {"passed to a function, which changes its own copy",
         "fun f(z) { z.q.n = 100; z.d[1] = 5; return z.q.n + z.d[1]; } var p = P{}; print f(p); print p.q.n; print "
         "p.d[1]; print f(p.q.r.d);",
         "105\n0\n0\nrun 1806: Property access requires a struct or module."},
        {"an element past the end is refused", "var p = P{}; p.d[2] = 1; print p.d[2]; print p.d[3];",
         "1\nrun 1844: Array index out of range."},
        {"an element before the start is refused", "var p : P; p.q.r.d[-1] = 1;",
         "run 1844: Array index out of range."},
        {"a member struct replaced whole", "var p = P{}; var q = Q{}; q.r.k = 3; p.q = q; q.r.k = 4; print p.q.r.k;",
         "3\n"},
        {"declared member values",
         "var d : D; print d.x; print d.y; print d.z; d.x = d.x + 1; var e : D; print d.x;"
         " print e.x; fun g() { var h : D; h.z = h.z * 2; return h.z; } print g(); print g();",
         "4\n0\n2.5\n5\n4\n5\n5\n"},
        {"declared member values of a persistent variable, set when it is made",
         "var $d : D; $d.x = $d.x + 1; print $d.x; print $d.z;", "5\n2.5\n"},
        // a member of a struct type takes its type's declared values, at
        // every depth, in a local, a function's local and a persistent one
        {"declared values of members of members",
         "struct E { d : D; n : DINT = 7; } struct F { e : E; t : STRING = \"f\"; w : E; } var f : F;"
         " print f.e.d.x; print f.e.d.z; print f.e.n; print f.t; print f.w.d.x; print f.e.d.y;"
         " fun g() { var h : F; h.e.d.x = h.e.d.x * 3; return h.e.d.x; } print g(); print g();"
         " var $p : F; $p.w.n++; print $p.w.n; print $p.e.n;",
         "4\n2.5\n7\nf\n4\n0\n12\n12\n8\n7\n"},
        {"a copy of a struct made with its members' declared values is its own",
         "struct E { d : D; } var a : E; var b = a; b.d.x = 40; print a.d.x; print b.d.x; a.d.z = 0.5;"
         " print b.d.z;",
         "4\n40\n2.5\n"},
    };
    for (const Case& c : cases) {
        const std::string script = std::string(types) + c.script;
        Vm vm;
        EXPECT_EQ(vm.Output(script), c.output) << c.what;
    }
}

// The LIST and DICT members of a struct, reached every way a script reaches
// one, changed by the natives that change what they are given (push, pop,
// append, remove, clear, ...), by element and compound stores and replaced
// whole: each change lands in the member, as the same steps change a local
// LIST and DICT, and stays there when the member is read again.
TEST(ScriptVmContainers, ContainerMembersOfStructsChangeWhereTheyLie) {
    const std::string types = "struct Q { n : DINT; l : LIST; d : DICT; }\nstruct P { q : Q; }\n";
    const std::string made = "Q{0, [1, 2], DICT{\"a\": 1, \"b\": 2}}";
    const std::string steps =
        "push(@L, 3); push_front(@L, 0); print @L[0]; print pop(@L); print pop_front(@L); append(@L, 7);"
        " print len(@L); @L[1] = 9; @L[0] += 4; @L[2]++; print @L[0] + @L[1] + @L[2];"
        " remove(@D, \"a\"); @D[\"c\"] = 5; @D[\"b\"] += 1; print len(@D); print contains(@D, \"a\"); print @D[\"b\"];"
        " @L = [4, 5, 6]; push(@L, 7); print len(@L); @D = DICT{}; @D[\"z\"] = 1; print len(@D);"
        " clear(@L); clear(@D); print len(@L) + len(@D); push(@L, 8); print @L[0];";
    const std::string printed = "0\n3\n0\n3\n22\n2\nfalse\n3\n4\n1\n0\n8\n";
    // A long loop of the same kinds of changes, so that its turns run traced.
    const std::string loop =
        "for (var i = 0; i < 650; i++) { push(@L, i); if (i % 3 == 0) pop_front(@L); @L[0] = @L[0] + 1;"
        " @D[i % 40] = i; if (i % 7 == 0) remove(@D, (i + 1) % 40); if (i % 100 == 99) @L = [len(@L)]; }"
        " print len(@L); print @L[0]; print len(@D);";
    struct Road {
        const char* what;
        std::string script;  // @S: the steps
        std::string list;
        std::string dict;
        const char* after;  // what the script prints after the steps
    };
    const std::vector<Road> roads = {
        {"a local LIST and DICT", "var l = [1, 2]; var d = DICT{\"a\": 1, \"b\": 2}; @S print len(l) + len(d) * 10;",
         "l", "d", "1\n"},
        {"members of a struct variable", "var q = " + made + "; @S print len(q.l) + len(q.d) * 10;", "q.l", "q.d",
         "1\n"},
        {"members of a declared struct, given their values by stores",
         "var q : Q; q.l = [1, 2]; q.d = DICT{\"a\": 1, \"b\": 2}; @S print len(q.l) + len(q.d) * 10;", "q.l", "q.d",
         "1\n"},
        {"members of a struct made empty, filled by the natives",
         "var q = Q{}; push(q.l, 2); push_front(q.l, 1); q.d[\"a\"] = 1; q.d[\"b\"] = 2; @S print len(q.l) + len(q.d) "
         "* 10;",
         "q.l", "q.d", "1\n"},
        {"members of a struct in a struct", "var p = P{" + made + "}; @S print len(p.q.l) + len(p.q.d) * 10;", "p.q.l",
         "p.q.d", "1\n"},
        {"members of an element of a list of structs",
         "var ps = [Q{}, " + made + "]; @S print len(ps[1].l) + len(ps[1].d) * 10; print len(ps[0].l);", "ps[1].l",
         "ps[1].d", "1\n0\n"},
        {"members of a struct kept in a DICT", "var m = DICT{\"k\": " + made + "}; @S print len(m[\"k\"].l);",
         "m[\"k\"].l", "m[\"k\"].d", "1\n"},
        {"members of a struct in an instance's field",
         "class C { var q = null; } var c = new C; c.q = " + made + "; @S print len(c.q.l) + len(c.q.d) * 10;", "c.q.l",
         "c.q.d", "1\n"},
        {"members of a struct in a field of this",
         "class C { var q = null; fun run() { @S } } var c = new C; c.q = " + made +
             "; c.run(); print len(c.q.l) + len(c.q.d) * 10;",
         "this.q.l", "this.q.d", "1\n"},
        {"members of a captured struct",
         "fun mk() { var q = " + made +
             "; fun g() { @S return len(q.l) + len(q.d) * 10; } return g; } var g = mk(); print g();",
         "q.l", "q.d", "1\n"},
        {"members of a function's local struct",
         "fun f() { var q = " + made + "; @S return len(q.l) + len(q.d) * 10; } print f();", "q.l", "q.d", "1\n"},
        {"members of a module's struct changed in a function",
         "var q = " + made + "; fun f() { @S } f(); print len(q.l) + len(q.d) * 10;", "q.l", "q.d", "1\n"},
        {"members of a persistent struct", "var $q = " + made + "; @S print len($q.l) + len($q.d) * 10;", "$q.l",
         "$q.d", "1\n"},
        // a parameter is the callee's own copy: the caller's struct keeps
        // what it held
        {"members of a parameter",
         "fun f(q) { @S return len(q.l) + len(q.d) * 10; } var q = " + made +
             "; print f(q); print len(q.l) + "
             "len(q.d) * 10;",
         "q.l", "q.d", "1\n22\n"},
    };
    auto fill = [](std::string text, const std::string& body, const Road& road) {
        auto replace = [](std::string& in, const std::string& what, const std::string& with) {
            for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + with.size()))
                in.replace(at, what.size(), with);
        };
        replace(text, "@S", body);
        replace(text, "@L", road.list);
        replace(text, "@D", road.dict);
        return text;
    };
    // The first lines of an output.
    auto head = [](const std::string& text, std::size_t lines) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < lines && at != std::string::npos; ++i)
            at = text.find('\n', at == 0 ? 0 : at + 1);
        return at == std::string::npos ? text : text.substr(0, at + 1);
    };
    for (const Road& road : roads) {
        Vm vm;
        EXPECT_EQ(vm.Output(types + fill(road.script, steps, road)), printed + road.after) << road.what;
        // The long loop prints what it prints on local containers, on the
        // lane as through the general step.
        EXPECT_EQ(head(LaneMatchesTheGeneralStep((types + fill(road.script, loop, road)).c_str(), 400000), 3),
                  "34\n618\n42\n")
            << road.what;
    }
}

// A LIST, DICT or MAP member starts empty, a new one each time its struct is
// made, and takes a copy of a value of its own type only: any other value is
// refused and leaves the member as it was; a container written into a number
// or text member is refused with the conversion named.
TEST(ScriptVmContainers, ContainerMembersOfStructsTakeValuesOfTheirType) {
    const std::string types =
        "struct Q { n : DINT; l : LIST; d : DICT; }\nstruct M { m : MAP; }\nstruct T { s : STRING; x : LREAL; }\n";
    const std::vector<Case> cases = {
        {"members of a struct made empty or declared",
         "var q = Q{}; print q.l; print q.d; var x : M; print x.m; x.m[2] = 3; print len(x.m); x.m = MAP{}; print "
         "len(x.m);",
         "<LIST>\n<DICT>\n<MAP>\n1\n0\n"},
        {"a new container each time the struct is made",
         "for (var i = 0; i < 3; i++) { var q : Q; push(q.l, i); q.d[i] = i; var e = Q{}; push(e.l, 1); print len(q.l) "
         "+ len(q.d) + len(e.l); }",
         "3\n3\n3\n"},
        {"copies stay apart",
         "var q = Q{0, [1], DICT{}}; var r = q; var m = [7]; q.l = m; push(m, 1); push(q.l, 2); push(q.l, 3);"
         " print len(r.l); print len(m); print len(q.l); r = q; clear(q.l); print len(r.l);",
         "1\n2\n3\n3\n"},
        {"a number", "var q = Q{0, [1], DICT{}}; q.l = 5;", "run 1806: Value type does not match member type."},
        {"a text", "var q = Q{}; q.l = \"ab\";", "run 1806: Value type does not match member type."},
        {"null", "var q = Q{}; q.l = null;", "run 1806: Value type does not match member type."},
        {"a struct", "var q = Q{}; q.l = Q{};", "run 1806: Value type does not match member type."},
        {"a DICT into a LIST", "var q = Q{}; q.l = DICT{};", "run 1806: Value type does not match member type."},
        {"a LIST into a DICT", "var q = Q{}; q.d = [1];", "run 1806: Value type does not match member type."},
        {"a DICT into a MAP", "var x : M; x.m = DICT{};", "run 1806: Value type does not match member type."},
        {"a LIST into a number member", "var q = Q{}; q.n = [1];",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"a DICT into a text member", "var t = T{\"a\", 1.5}; t.s = DICT{};",
         "run 1793: Conversion TO_STRING of DICT: not defined for this operand type."},
        {"a MAP into a real member", "var t = T{\"a\", 1.5}; t.x = MAP{};",
         "run 1793: Conversion TO_LREAL of MAP: not defined for this operand type."},
        {"a refused value changes nothing",
         "var q = Q{0, [1], DICT{\"a\": 1}}; var r = try (q.l = 5); var s = try (q.d = [1, 2]); print error_msg(r);"
         " print len(q.l); print len(q.d);",
         "Value type does not match member type.\n1\n1\n"},
    };
    for (const Case& c : cases) {
        Vm vm;
        EXPECT_EQ(vm.Output(types + c.script), c.output) << c.what;
    }
    // Whole members replaced and changed in a loop, stopped anywhere.
    const std::string looped =
        types +
        "fun f() { var q = Q{}; var t = 0; for (var i = 0; i < 300; i++) { q.l = [i, i]; push(q.l, i); q.d = DICT{};"
        " q.d[i] = 1; var r = try (q.l = i); t = t + len(q.l) + len(q.d); } return t; } print f();";
    EXPECT_EQ(LaneMatchesTheGeneralStep(looped.c_str(), 400000), "1200\n");
    for (std::uint32_t limit = 1; limit < 16000; limit += limit < 2400 ? 1 : 29)
        LaneMatchesTheGeneralStep(looped.c_str(), limit);
}

TEST(ScriptVmFields, FieldsAndStructMembersMatchTheGeneralStep) {
    const std::vector<Case> cases = {
        {"instance fields of every kind in one loop: a field of this that changes between a number and a list, fields "
         "read and written through another variable, one instruction seeing three classes",
         "class F { var a = 1; var b = 0.5; fun run(n) { var t = 0.0; for (var i = 0; i < n; i++) { if (i == 3) this.a "
         "= [i]; else if (i == 4) this.a = 2; else this.a = this.a + i; this.b = this.b * 2; t = t + this.b; } return "
         "t; } }\n"
         "var f = new F; print f.run(7); print f.a; var g = new F; var h = g; for (var i = 0; i < 5; i++) { h.a = h.a "
         "* 3; if (i == 2) h.b = null; else h.b = i; } print g.a; print g.b;\n"
         "class X { var v = 1; } class Y { var p = 0; var v = 2.5; } class Z { var p = 0; var q = 0; var v = 3; }\n"
         "fun walk(l, m) { var t = 0.0; for (var k = 0; k < m; k++) { for (var j = 0; j < len(l); j++) { var e = l[j]; "
         "e.v = e.v + j; t = t + e.v; } } return t; }\n"
         "var all = [new X, new Y, new Z, new Y]; print walk(all, 4); print all[1].v; print all[2].v;",
         "127\n13\n243\n4\n96\n6.5\n11\n"},
        {"fields of list elements and of call results read and written, as statements and as values, a field taking a "
         "text and null, missing fields",
         "class Acct { var bal = 0; var ops = 0; var name = \"a\"; fun me() { return this; } }\n"
         "fun mk(v) { var a = new Acct; a.bal = v; return a; }\n"
         "fun run(m) { var l = []; for (var i = 0; i < 4; i++) push(l, mk(i)); var t = 0;\n"
         "  for (var s = 0; s < m; s++) { for (var i = 0; i < len(l); i++) { l[i].bal = l[i].bal + i; l[i].ops = "
         "l[i].ops + 1; t = t + l[i].bal + l[i].me().ops; } }\n"
         "  var x = (l[1].bal = 7) + 1; print x; print (mk(5)).bal + (mk(6)).bal; print (new Acct).ops; l[2].ops = "
         "l[2].name; print l[2].ops; l[3].bal = null; print l[3].bal;\n"
         "  var r = try l[0].zz; var w = try (l[0].zz = 1); print l[0].bal; return t; }\n"
         "print run(5);",
         "8\n11\n0\na\nnull\n0\n180\n"},
        {"struct members at one instruction for two struct types (the member at other positions), in list elements, in "
         "a for-in loop, missing members, a number read as a struct, a struct type declared anew in a loop",
         "struct P { x : DINT; y : LREAL; }\n"
         "struct Q { y : LREAL; pad : INT; x : DINT; }\n"
         "fun sum(s) { var t = s; return t.x + t.y; }\n"
         "fun put(s, v) { var t = s; t.x = v; t.y = t.y + v; return t.x * 10 + t.y; }\n"
         "var p : P = P{1, 0.5}; var q : Q = Q{0.25, 9, 2};\n"
         "var acc = 0.0; for (var i = 0; i < 6; i++) { if (i % 2 == 0) acc = acc + sum(p) + put(p, i); else acc = acc "
         "+ sum(q) + put(q, i); }\n"
         "print acc; print p.x; print q.x;\n"
         "var ps = [P{1, 1.5}, P{2, 2.5}, P{3, 3.5}];\n"
         "for (var k = 0; k < 4; k++) { for (var j = 0; j < len(ps); j++) { ps[j].x = ps[j].x + j; ps[j].y = ps[j].y * "
         "0.5 + ps[j].x; } }\n"
         "print ps[0].x; print ps[1].y; print ps[2].x + ps[2].y;\n"
         "for (var e in ps) { print e.x; }\n"
         "var miss = 0; for (var k = 0; k < 3; k++) { var r = try ps[k].zz; if (typeof(r) == \"OBJECT\") miss = miss + "
         "1; var w = try (ps[k].zz = 1); }\n"
         "print miss; var n = 5; var r2 = try n.x; print typeof(r2);\n"
         "fun redo(m) { var t = 0; for (var k = 0; k < m; k++) { struct R { a : DINT = 4; b : LREAL = 0.5; } var s = "
         "R{}; if (k % 2 == 1) { struct R { b : LREAL = 1.5; a : DINT = 9; } s = R{}; } s.a = s.a + k; t = t + s.a + "
         "s.b; } return t; }\n"
         "print redo(6);",
         "178.5\n1\n2\n1\n10.03125\n29.09375\n1\n6\n11\n3\nOBJECT\n15\n"},
        {"one instruction reading and writing a member of a struct and a field of an instance in turn, in loops long "
         "enough for the loop of plain steps, the instance's field then holding a text",
         "struct P { x : DINT; y : LREAL; }\n"
         "class K { var y = 0.25; var x = 3; }\n"
         "fun run(o, k) { var t = o; var s = 0.0; for (var i = 0; i < k; i++) { t.x = t.x + 1; s = s + t.x + t.y; } "
         "return s; }\n"
         "var p : P = P{1, 0.5}; var c = new K;\n"
         "print run(p, 300); print run(c, 300); print run(p, 300); print c.x; c.x = \"t\"; var r = try run(c, 300); "
         "print typeof(r); print run(p, 300);",
         "45600\n46125\n45600\n303\nOBJECT\n45600\n"},
        {"structs of structs: members at two depths read and written through a local, a member struct copied out and "
         "changed, structs in a list and returned from a function read, a member struct replaced, numbers of other "
         "types stored into DINT, USINT and LREAL members",
         "struct V { x : LREAL; y : LREAL; }\n"
         "struct Seg { a : V; b : V; w : DINT; n : USINT; }\n"
         "fun mk(k) { return Seg{V{k, k + 0.5}, V{0.0, 1.0}, 3, 250}; }\n"
         "var s = Seg{V{0.0, 0.0}, V{0.0, 0.0}, 0, 0};\n"
         "var acc = 0.0;\n"
         "for (var i = 0; i < 9; i++) {\n"
         "  s.a.x = i * 0.25; s.a.y = s.a.x + 1; s.b.x = s.a.y * 2; s.b.y = s.b.x - s.a.x; s.w = i % 5 + 0.75; s.n = "
         "s.n + 100;\n"
         "  acc = acc + s.b.y - s.a.y + s.w + s.n;\n"
         "  var c = s.a; c.x = 100.0; acc = acc + c.x - s.a.x;\n"
         "  var m = mk(i); var l = [m, s]; acc = acc + m.a.y + m.n + l[1].a.x + l[0].b.y;\n"
         "  if (i == 4) { s.b = s.a; s.a = V{-1.0, -2.0}; }\n"
         "}\n"
         "print acc; print s.a.x; print s.b.y; print s.n; print typeof(s.w); print typeof(s.n);\n"
         "var t = mk(2); t.a.y = t.w; print t.a.y; var u = t; u.b.x = 7.5; print t.b.x; print u.b.x;\n",
         "4396.5\n"
         "2\n"
         "4\n"
         "132\n"
         "DINT\n"
         "USINT\n"
         "3\n"
         "0\n"
         "7.5\n"},
        {"members of every scalar type written with conversions, a struct in an instance field",
         "struct Out { a : DINT; y : LREAL; }\n"
         "var o : Out = Out{1, 2.5};\n"
         "class H { var s = null; fun bump() { this.s.a = this.s.a + 1; this.s.y = this.s.y * 2; return this.s.a + "
         "this.s.y; } }\n"
         "var h = new H; h.s = o; print h.bump(); print h.bump(); print o.a; print h.s.a;\n"
         "struct A { b : BOOL; i : SINT; j : INT; d : DINT; l : LINT; u : USINT; w : UINT; v : UDINT; q : ULINT; r : "
         "REAL; f : LREAL; }\n"
         "var z : A = A{false, 1, 2, 3, 4, 5, 6, 7, 8, 0.5, 0.25};\n"
         "z.b = 1; z.i = 127; z.i = z.i + 1; z.j = -3.75; z.d = 1.0e3; z.l = z.d * 3; z.u = -1; z.w = 70000; z.v = z.w "
         "* 2; z.q = 5; z.r = 1.0 / 3.0; z.f = z.r;\n"
         "print z.b; print z.i; print z.j; print z.d; print z.l; print z.u; print z.w; print z.v; print z.q; print "
         "z.r; print z.f;\n"
         "print typeof(z.i); print typeof(z.q); print typeof(z.r + z.f); print typeof(z.i + z.u);",
         "7\n13\n1\n3\ntrue\n-128\n-3\n1000\n3000\n255\n4464\n8928\n5\n0.333333343\n0."
         "333333343267441\nSINT\nULINT\nLREAL\nDINT\n"},
        {"members of struct locals in a loop, typed, a text member, refused names and conversions, a missing member "
         "not caught",
         "struct P { x : DINT; y : LREAL; s : STRING; b : BOOL; u : USINT; }\n"
         "struct Q { y : LREAL; x : DINT; }\n"
         "fun f(n) {\n"
         "  var p : P = P{1, 2.5, \"ab\", true, 250};\n"
         "  var q : Q = Q{0.5, 7};\n"
         "  var t = 0.0;\n"
         "  for (var i = 0; i < n; i++) {\n"
         "    p.x = p.x + i; p.y = p.y * 1.5; q.x = q.x - 1; p.u = p.u + 1; p.b = !p.b;\n"
         "    t = t + p.x + q.x + p.y + q.y;\n"
         "    p.y = 3; p.x = 2.75; \n"
         "  }\n"
         "  print typeof(p.x); print typeof(p.y); print typeof(p.u); print p.u; print p.b; print p.x; print p.y;\n"
         "  var l = [p, q, p];\n"
         "  for (var k = 0; k < 3; k++) { var e = l[k]; e.x = e.x + 10; t = t + e.x; print l[k].x; }\n"
         "  p.s = \"longer text\"; print p.s; var r = try (p.zz = 1); print typeof(r); var w = try p.zz; print "
         "typeof(w);\n"
         "  var bad = try (p.x = \"notanumber\"); print typeof(bad); print p.x;\n"
         "  var v = p.x; v = 99; print p.x;\n"
         "  return t;\n"
         "}\n"
         "print f(5);\n"
         "fun g() { var p : P = P{1, 2.5, \"ab\", true, 250}; print p.zz; }\n"
         "g();",
         "DINT\nLREAL\nUSINT\n255\nfalse\n2\n3\n2\n2\n2\nlonger text\nOBJECT\nOBJECT\nOBJECT\n0\n0\n99.25\nrun 1808: "
         "Struct has no field 'zz'."},
        {"structs made without their members' values: members of struct and array types written at every depth in a "
         "loop, through a copy and a function's parameter",
         "struct R { k : INT; d : DINT[2]; }\nstruct Q { n : DINT; r : R; }\nstruct P { x : LREAL; q : Q; d : DINT[3]; "
         "}\n"
         "fun bump(z) { var t = z; for (var i = 0; i < 3; i++) { t.q.r.d[i % 2] = t.q.r.d[i % 2] + i; t.q.n = t.q.n + "
         "1; } return t.q.n * 100 + t.q.r.d[0] * 10 + t.q.r.d[1]; }\n"
         "var p = P{}; var v : P;\n"
         "for (var i = 0; i < 6; i++) { p.q.r.k = p.q.r.k + i; p.d[i % 3] = p.d[i % 3] + i; v.q.n = v.q.n + p.d[i % "
         "3]; "
         "}\n"
         "print p.q.r.k; print p.d[0] + p.d[1] * 10 + p.d[2] * 100; print v.q.n; print bump(p); print p.q.n;",
         "15\n753\n18\n321\n0\n"},
        {"structs made without their members' values: a declared variable started with its members' declared values "
         "in a loop and in a function",
         "struct D { x : DINT = 4; y : LREAL; z : LREAL = 2.5; }\n"
         "fun g(k) { var h : D; h.z = h.z * k; h.y = h.y + h.x; return h.z + h.y; }\n"
         "var t = 0.0; for (var i = 0; i < 5; i++) { var d : D; d.x = d.x + i; t = t + d.x + d.z + g(i); } print t;",
         "87.5\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
    const char* counted[] = {
        "struct P { x : DINT; y : LREAL; } struct Q { y : LREAL; x : DINT; }\n"
        "fun f(s) { var t = s; for (var i = 0; i < 3; i++) { t.x = t.x + i; t.y = t.y * 2 + t.x; } return t.y; }"
        " var l = [P{1, 0.5}, P{2, 1.5}]; for (var k = 0; k < 2; k++) { l[k].x = l[k].x + 1; print f(l[k]);"
        " print f(Q{0.25, k}); }",
        "class A { var x = 1; var y = 0.5; fun step() { this.x = this.x + 1; this.y = this.y * this.x; return this.y; "
        "} }\n"
        "fun g(a) { var b = a; var t = 0.0; for (var i = 0; i < 3; i++) { b.x = b.x + i; t = t + b.step() + b.y; } "
        "return t; }"
        " var a = new A; print g(a); a.x = [1]; var r = try g(a); print a.y;",
        "class C { var n = 0; var v = 0.5; }\nvar l = [new C, new C, new C]; var t = 0.0; for (var k = 0; k < 2; k++) {"
        " for (var i = 0; i < len(l); i++) { l[i].n = l[i].n + i; l[i].v = l[i].v * 2 + l[i].n; t = t + l[i].v; } }"
        " print t; l[1].n = \"s\"; var r = try (l[1].n = l[1].n + 1); print l[1].n;",
    };
    for (const char* script : counted) {
        for (std::uint32_t limit = 1; limit < 260; ++limit)
            LaneMatchesTheGeneralStep(script, limit);
    }
    // The structs of structs and those made without their members' values,
    // stopped anywhere in their loops.
    for (const Case& c : cases) {
        const std::string_view what = std::string_view(c.what).substr(0, 18);
        if (what != "structs of structs" && what != "structs made witho")
            continue;
        for (std::uint32_t limit = 1; limit < 700; limit += 3)
            LaneMatchesTheGeneralStep(c.script, limit);
    }
}

// Structs copied out of the containers they live in (a list an instance
// holds, a DICT, a MAP), changed and stored back, in loops long enough for
// their traces to run: the results written here, which the general step
// gives too. A copy never sees the change of another, before or after the
// store, and a sharer of the container from before never sees the loop's
// changes; failures mid-loop end the run as the general step ends it, and
// the instruction limit reached anywhere in those loops does too.
TEST(ScriptVmContainers, StructsCopiedOutOfAndIntoContainersMatchTheGeneralStep) {
    const std::vector<Case> cases = {
        {"a list of structs an instance holds, each copied out, changed and stored back, the copy changed after the "
         "store; copies taken after the loop and a sharer from before it unchanged",
         "struct P { x : LREAL; y : LREAL; n : DINT; k : LINT; }\n"
         "class W { var ps = null; }\n"
         "var ps = [];\n"
         "for (var i = 0; i < 40; i++) { var p : P; p.x = i * 0.5; p.n = i; push(ps, p); }\n"
         "var w = new W; w.ps = ps; var keep = ps;\n"
         "fun step(w, dt) { var l = w.ps; var hits = 0;\n"
         "  for (var i = 0; i < len(l); i++) { var p = l[i]; p.x = p.x + dt * p.n; p.y = p.y - dt; p.k = p.k + i;\n"
         "    if (p.x > 30.0) { p.x = 0.0; hits++; } l[i] = p; p.n = -7; }\n"
         "  w.ps = l; return hits; }\n"
         "var h = 0; for (var t = 0; t < 12; t++) { h = h + step(w, 0.25); }\n"
         "var q = w.ps[5]; q.x = -1.0; var r = w.ps; r[6] = q;\n"
         "print h; print w.ps[5].x; print w.ps[6].x; print r[6].x; print keep[5].x; print w.ps[39].k; print "
         "w.ps[7].n;\n",
         "62\n17.5\n21\n-1\n2.5\n468\n7\n"},
        {"structs in a DICT and a MAP copied out, changed and stored back under their keys, the copy changed after; "
         "copies and sharers from before unchanged",
         "struct A { n : DINT; s : LREAL; t : STRING; }\n"
         "var d : DICT; var m : MAP; var names = [\"a\", \"b\", \"c\"];\n"
         "for (var k = 0; k < 3; k++) { var a : A; d[names[k]] = a; m[k] = a; }\n"
         "var before = d; var mb = m;\n"
         "for (var i = 0; i < 450; i++) { var nm = names[i % 3]; var a = d[nm]; a.n = a.n + 1; a.s = a.s + i * 0.5; "
         "d[nm] = a; a.n = 1000;\n"
         "  var b = m[i % 3]; b.s = b.s - 1.0; b.t = nm; m[i % 3] = b; b.s = 99.0; }\n"
         "var c = d[\"b\"]; c.n = -5;\n"
         "print d[\"a\"].n; print d[\"b\"].s; print d[\"b\"].n; print c.n; print before[\"a\"].n; print m[2].s; print "
         "m[1].t; print mb[1].s;\n",
         "150\n16837.5\n150\n-5\n0\n-150\nb\n0\n"},
        {"structs of structs copied out of a list, passed to a function that changes its copy and returns it, stored "
         "back; a member struct copied and changed; for-in over the list",
         "struct V { x : LREAL; y : LREAL; }\n"
         "struct B { p : V; v : V; id : INT; }\n"
         "fun moved(b, dt) { var r = b; r.p.x = r.p.x + r.v.x * dt; r.p.y = r.p.y + r.v.y * dt; return r; }\n"
         "var bs = []; for (var i = 0; i < 30; i++) { var b : B; b.id = i; b.v.x = 1.0; b.v.y = -0.5 * i; push(bs, b); "
         "}\n"
         "var e = 0.0;\n"
         "for (var t = 0; t < 15; t++) { for (var i = 0; i < len(bs); i++) { var b = bs[i]; var n = moved(b, 0.5); "
         "bs[i] = n; e = e + n.p.x - b.p.x; var pv = n.p; pv.x = 0.0; } }\n"
         "for (var b in bs) { e = e + b.p.y; }\n"
         "print e; print bs[3].p.x; print bs[29].p.y; print bs[4].id;\n",
         "-1406.25\n7.5\n-108.75\n4\n"},
        {"an element that is no struct mid-loop",
         "struct P { x : LREAL; n : DINT; }\n"
         "var ps = []; for (var i = 0; i < 400; i++) { var p : P; p.n = i; push(ps, p); }\n"
         "ps[350] = 7;\n"
         "var s = 0.0;\n"
         "for (var i = 0; i < len(ps); i++) { var p = ps[i]; p.x = p.x + p.n; ps[i] = p; s = s + p.x; }\n"
         "print s;\n",
         "run 1806: Property access requires a struct or module."},
        {"a failing member operation mid-loop of copies stored back",
         "struct P { x : LREAL; n : DINT; }\n"
         "var ps = []; for (var i = 0; i < 400; i++) { var p : P; p.n = i; push(ps, p); }\n"
         "var s = 0;\n"
         "for (var i = 0; i < len(ps); i++) { var p = ps[i]; if (i == 333) { p = P{1.5, 2}; p.x = p.x + [1]; } p.n = "
         "p.n + 1; ps[i] = p; s = s + p.n; }\n"
         "print s;\n",
         "run 1793: Operator '+' on LREAL and LIST: not defined for these operand types."},
        {"members of every width copied out and stored back, typeof of the members after",
         "struct P { x : LREAL; n : USINT; b : BOOL; w : WORD; }\n"
         "var ps = []; for (var i = 0; i < 300; i++) { var p : P; push(ps, p); }\n"
         "var t = 0;\n"
         "for (var i = 0; i < len(ps); i++) { var p = ps[i]; p.n = p.n + i; p.b = i % 2 == 0; p.w = p.w + i * 3; p.x = "
         "p.n * 0.5; ps[i] = p; if (p.b) { t = t + p.n; } }\n"
         "print t; print ps[299].n; print ps[299].w; print typeof(ps[3].n); print typeof(ps[3].w); print ps[255].x;\n",
         "16718\n43\n897\nUSINT\nUINT\n127.5\n"},
        {"lists built from struct members of every plain type (copied out of a list, and of a literal), summed and "
         "tested in loops; the elements' typeof",
         "struct P { n : DINT; x : LREAL; u : USINT; w : WORD; b : BOOL; }\n"
         "var ps = []; for (var i = 0; i < 300; i++) { var p : P; p.n = i; p.x = i * 0.25; p.u = i; p.w = i * 7; p.b = "
         "i % 3 == 0; push(ps, p); }\n"
         "var ns = []; var xs = []; var us = []; var ws = []; var bs = [];\n"
         "for (var i = 0; i < len(ps); i++) { var p = ps[i]; push(ns, p.n); push(xs, p.x); push(us, p.u); push(ws, "
         "p.w); push(bs, p.b); }\n"
         "var q = P{5, 1.5, 200, 9, true}; push(ns, q.n); push(xs, q.x); push(us, q.u); push(ws, q.w); push(bs, q.b);\n"
         "var s = 0; var t = 0.0; var c = 0;\n"
         "for (var r = 0; r < 4; r++) { for (var k = 0; k < len(ns); k++) { s = s + ns[k] + us[k] + ws[k]; t = t + "
         "xs[k]; if (bs[k]) { c++; } } }\n"
         "print s; print t; print c; print typeof(ns[3]); print typeof(xs[300]); print typeof(us[7]); print "
         "typeof(ws[7]); print typeof(bs[0]);\n",
         "1570400\n44856\n404\nDINT\nLREAL\nUSINT\nUINT\nBOOL\n"},
        {"a list built from struct members with a text among the numbers, failing in the summing loop",
         "struct P { n : DINT; t : STRING; }\n"
         "var ps = []; for (var i = 0; i < 400; i++) { var p : P; p.n = i; p.t = \"a\"; push(ps, p); }\n"
         "var ns = []; for (var i = 0; i < len(ps); i++) { var p = ps[i]; if (i == 350) { push(ns, p.t); } else { "
         "push(ns, p.n); } }\n"
         "var s = 0; for (var k = 0; k < len(ns); k++) { s = s + ns[k]; }\n"
         "print s;\n",
         "run 1793: Operator '+' on LINT and STRING: not defined for these operand types."},
        {"structs of structs stored over list, DICT and MAP elements of their type, the stored copy changed after; "
         "a copy taken before, a reference to an element, sharers of the list, DICT and MAP from before, and a "
         "local assigned over another, each unchanged by the others; numbers converted into INT and DINT members",
         "struct V { x : LREAL; y : LREAL; }\n"
         "struct B { p : V; n : DINT; k : INT; }\n"
         "var bs = []; for (var i = 0; i < 30; i++) { var b : B; b.n = i; push(bs, b); }\n"
         "var d : DICT; var m : MAP; for (var i = 0; i < 3; i++) { var b : B; d[$\"k${i}\"] = b; m[i] = b; }\n"
         "var keepList = bs; var keepD = d; var keepM = m; var early = bs[4]; var r = ref(bs[5]); var q : B;\n"
         "for (var t = 0; t < 300; t++) { var i = t % 30; var b = bs[i]; b.p.x = b.p.x + 1.5; b.p.y = b.p.y - i; "
         "b.n = b.n + 1; b.k = b.k + 4000; bs[i] = b; b.p.x = -9.0;\n"
         "  var nm = $\"k${t % 3}\"; var e = d[nm]; e.n = e.n + t; e.p = bs[i].p; d[nm] = e; m[t % 3] = e; q = e; "
         "e.n = -1; e.p.y = 0.5; }\n"
         "print bs[4].p.x; print bs[4].k; print bs[29].p.y; print early.p.x; print r.n; print r.p.y; print "
         "keepList[5].n;\n"
         "print d[\"k1\"].n; print d[\"k1\"].p.x; print keepD[\"k1\"].n; print m[1].p.y; print keepM[1].n; print q.n; "
         "print q.p.y; print typeof(bs[3].k);\n",
         "15\n-25536\n-290\n0\n15\n-50\n5\n14950\n15\n0\n-280\n0\n15050\n-290\nINT\n"},
        {"numbers of every type written into struct members of every number type",
         "struct N { s : SINT; i : INT; d : DINT; l : LINT; us : USINT; u : UINT; ud : UDINT; ul : ULINT; r : REAL; "
         "x : LREAL; }\n"
         "var vals = [-3.75, 1e10, 300, -70000, 2.5, 65535.9, -1, 4294967297, -1e30];\n"
         "var w : USINT = 200; push(vals, w); var f : REAL = -1.5; push(vals, f); var g : ULINT = "
         "9223372036854775807; g = g * 2 + 1; push(vals, g);\n"
         "var ns = []; for (var i = 0; i < len(vals); i++) { var n : N; push(ns, n); }\n"
         "for (var t = 0; t < 240; t++) { var k = t % len(vals); var v = vals[k]; var n = ns[k]; n.s = v; n.i = v; "
         "n.d = v; n.l = v; n.us = v; n.u = v; n.ud = v; n.ul = v; n.r = v; n.x = v; ns[k] = n; }\n"
         "for (var n in ns) { print $\"${n.s} ${n.i} ${n.d} ${n.l} ${n.us} ${n.u} ${n.ud} ${n.ul} ${n.r} "
         "${n.x}\"; }\n",
         "-3 -3 -3 -3 253 65533 4294967293 18446744073709551613 -3.75 -3.75\n"
         "0 0 -2147483648 10000000000 0 0 1410065408 10000000000 1e+10 10000000000\n"
         "44 300 300 300 44 300 300 300 300 300\n"
         "-112 -4464 -70000 -70000 144 61072 4294897296 18446744073709481616 -70000 -70000\n"
         "2 2 2 2 2 2 2 2 2.5 2.5\n"
         "-1 -1 65535 65535 255 65535 65535 65535 65535.8984 65535.9\n"
         "-1 -1 -1 -1 255 65535 4294967295 18446744073709551615 -1 -1\n"
         "1 1 1 4294967297 1 1 1 4294967297 4.2949673e+09 4294967297\n"
         "0 0 -2147483648 -9223372036854775808 0 0 0 9223372036854775808 -1.00000002e+30 -1e+30\n"
         "-56 200 200 200 200 200 200 200 200 200\n"
         "-1 -1 -1 -1 255 65535 4294967295 18446744073709551615 -1.5 -1.5\n"
         "-1 -1 -1 -1 255 65535 4294967295 18446744073709551615 1.84467441e+19 1.84467440737096e+19\n"},
        {"a value no number converts to written into a number member mid-loop",
         "struct P { n : DINT; x : LREAL; }\n"
         "var ps = []; for (var i = 0; i < 300; i++) { var p : P; push(ps, p); }\n"
         "var vs = []; for (var i = 0; i < 300; i++) { if (i == 250) { push(vs, [7]); } else { push(vs, i * 0.5); } "
         "}\n"
         "var s = 0;\n"
         "for (var i = 0; i < len(ps); i++) { var p = ps[i]; p.n = vs[i]; p.x = p.n; ps[i] = p; s = s + p.n; }\n"
         "print s;\n",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"structs of three types taking turns at the records let go of: two of as many number members, one with a "
         "text member grown on some turns; each copied out, changed and stored back, one over the next element",
         "struct P { x : LREAL; n : DINT; }\n"
         "struct Q { t : STRING; k : LINT; }\n"
         "struct R { a : LREAL; b : LREAL; }\n"
         "var ps = []; var qs = []; var rs = [];\n"
         "for (var i = 0; i < 40; i++) { push(ps, P{i * 0.5, i}); push(qs, Q{\"q\", i}); push(rs, R{i, -i}); }\n"
         "var s = 0.0; var txt = \"\";\n"
         "for (var t = 0; t < 3; t++) { for (var i = 0; i < 40; i++) { var p = ps[i]; var r = rs[i];\n"
         "  p.x = p.x + r.b; r.a = r.a + p.n; ps[i] = p; rs[(i + 1) % 40] = r;\n"
         "  var q = qs[i]; q.k = q.k + 1; if (i % 7 == 0) { q.t = $\"${q.t}x\"; } qs[i] = q; s = s + p.x + r.a + q.k; "
         "} }\n"
         "for (var i = 0; i < 40; i++) { txt = $\"${txt}${qs[i].t}\"; }\n"
         "print s; print ps[5].x; print rs[0].a; print len(txt);\n",
         "129330\n2.5\n2340\n58\n"},
        {"arrays of structs of plain members filled in a function (each element copied out, changed, stored back, the "
         "copy changed after), returned, read member by member in another, one element stored over the next; for-in "
         "over the array; a copy taken before unchanged; typeof of the members",
         "struct P { x : LREAL; n : DINT; u : USINT; w : WORD; b : BOOL; }\n"
         "fun fill(k) { var a : ARRAY [0..29] OF P; for (var i = 0; i < 30; i++) { var e = a[i]; e.x = i * 0.5 + k; "
         "e.n = i * k - 7; e.u = i * 5; e.w = i * 1000; e.b = i % 3 == 0; a[i] = e; e.n = -1; } return a; }\n"
         "fun total(a) { var s = 0.0; var c = 0; for (var i = 0; i < 30; i++) { if (a[i].b) { s = s + a[i].x + "
         "a[i].n; c++; } s = s + a[i].u + a[i].w; } return s + c; }\n"
         "var arr : ARRAY [0..29] OF P; var keep = arr; var acc = 0.0;\n"
         "for (var r = 0; r < 8; r++) { arr = fill(r); acc = acc + total(arr); var q = arr[r]; q.x = -100.0; "
         "arr[r + 1] = q; acc = acc + arr[r + 1].x; }\n"
         "var it = 0.0; for (var e in arr) { it = it + e.x + e.u; }\n"
         "print acc; print it; print keep[5].x; print arr[7].n; print arr[8].x; print typeof(arr[3].u); print "
         "typeof(arr[3].w); print typeof(arr[3].x); print arr[29].u; print arr[7].w;\n",
         "3500720\n2486.5\n0\n42\n-100\nUSINT\nUINT\nLREAL\n145\n7000\n"},
        {"an array of structs with a struct member, copied out, changed and stored back",
         "struct V { x : LREAL; y : LREAL; }\n"
         "struct B { p : V; n : DINT; }\n"
         "var a : ARRAY [0..49] OF B; var s = 0.0;\n"
         "for (var t = 0; t < 20; t++) { for (var i = 0; i < 50; i++) { var e = a[i]; e.p.x = e.p.x + i; e.n = e.n + "
         "1; a[i] = e; s = s + a[i].p.x + a[i].n; } }\n"
         "print s; print a[49].p.x; print typeof(a[2].p);\n",
         "267750\n980\nV\n"},
        {"a write into an element of an array of structs mid-loop",
         "struct P { x : LREAL; n : DINT; }\n"
         "var a : ARRAY [0..99] OF P; var s = 0.0;\n"
         "for (var i = 0; i < 100; i++) { var e = a[i]; e.x = i; a[i] = e; s = s + a[i].x; if (i == 70) { a[i].x = "
         "5.0; } }\n"
         "print s;\n",
         "run 1796: An element of an array of structs cannot be written in place; copy it to a variable, change that "
         "and store it back."},
        {"a struct of another type, then a number, stored into an array of structs mid-loop",
         "struct P { x : LREAL; n : DINT; }\n"
         "struct Q { x : LREAL; n : DINT; }\n"
         "var a : ARRAY [0..99] OF P; var s = 0.0;\n"
         "for (var i = 0; i < 100; i++) { var e = a[i]; e.n = i; if (i == 80) { var f : Q; f.n = 3; a[i] = f; } else { "
         "a[i] = e; } s = s + a[i].n; }\n"
         "print s;\n",
         "run 1806: Value type does not match array element type."},
        {"an element past the end of an array of structs read mid-loop",
         "struct P { x : LREAL; n : DINT; }\n"
         "var a : ARRAY [0..99] OF P; var s = 0.0;\n"
         "for (var i = 0; i < 150; i++) { var e = a[i]; e.x = i; a[i] = e; s = s + a[i].x; }\n"
         "print s;\n",
         "run 1844: Array index out of range."},
        {"structs in fields of instances read and written member by member by methods (through `this`, of a nested "
         "struct too) and through a local holding the instance; a copy of a field changed, a field passed to a "
         "function that changes its copy, a number of another type stored into a member; each field unchanged by "
         "the others",
         "struct V { x : LREAL; y : LREAL; }\n"
         "struct B { p : V; n : DINT; t : STRING; }\n"
         "fun bump(v) { v.x = v.x + 1000.0; return v.x; }\n"
         "class Body { var p = null; var v = null; var b = null; var k : INT = 0;\n"
         "  fun init(i) { this.p = V{i * 1.0, 0.0}; this.v = V{0.5, -0.25}; this.b = B{V{1.0, 2.0}, i, \"b\"}; "
         "return this; }\n"
         "  fun stepBy(dt) { this.p.x = this.p.x + this.v.x * dt; this.p.y = this.p.y + this.v.y * dt;\n"
         "    if (this.p.x > 10.0) this.v.x = -this.v.x; if (this.p.y < -3.0) this.v.y = 1;\n"
         "    this.b.p.x = this.b.p.x + 0.5; this.b.n = this.b.n + 1; this.k = this.k + 1;\n"
         "    var q = this.p; q.x = -99.0; var w = bump(this.v); return w + q.x; } }\n"
         "var bs = []; for (var i = 0; i < 20; i++) push(bs, (new Body).init(i));\n"
         "var acc = 0.0;\n"
         "for (var t = 0; t < 60; t++) { for (var b in bs) { acc = acc + b.stepBy(0.1); b.p.y = b.p.y - 0.01; } }\n"
         "var s = 0.0; for (var b in bs) s = s + b.p.x + b.p.y + b.v.x + b.v.y + b.b.p.x + b.b.n + b.k;\n"
         "print acc; print s; print bs[3].p.x; print bs[3].v.y; print bs[7].b.t; print typeof(bs[1].v.y); print "
         "typeof(bs[1].b.n);\n",
         "1081407\n3380.1\n5.99999999999999\n-0.25\nb\nLREAL\nDINT\n"},
        {"a struct field's member written as a number of another type and as an assignment's value; the field "
         "replaced by a literal on some turns",
         "struct V { x : LREAL; n : DINT; }\n"
         "class Body { var p = null; fun init() { this.p = V{0.0, 0}; return this; }\n"
         "  fun go(i) { this.p.n = this.p.n + i * 0.75; this.p.x = this.p.n; var z = (this.p.n = i); if (i % 50 == 0) "
         "this.p = V{-1.0, -1}; return this.p.x + z; } }\n"
         "var b = (new Body).init(); var s = 0.0;\n"
         "for (var i = 0; i < 300; i++) s = s + b.go(i);\n"
         "print s; print b.p.n; print typeof(b.p.n);\n",
         "120859\n299\nDINT\n"},
        {"a struct field set to null mid-loop, its member then written",
         "struct V { x : LREAL; y : LREAL; }\n"
         "class Body { var p = null; fun init() { this.p = V{0.0, 0.0}; return this; } fun go(i) { if (i == 150) "
         "this.p = null; this.p.x = this.p.x + i; return this.p.x; } }\n"
         "var b = (new Body).init(); var s = 0.0;\n"
         "for (var i = 0; i < 300; i++) s = s + b.go(i);\n"
         "print s;\n",
         "run 1806: Property access requires a struct or module."},
        {"a list stored into a number member of a struct field mid-loop",
         "struct V { x : LREAL; y : LREAL; }\n"
         "class Body { var p = null; fun init() { this.p = V{0.0, 0.0}; return this; } fun go(i) { if (i == 150) "
         "this.p.x = [1]; this.p.x = this.p.x + i; return this.p.x; } }\n"
         "var b = (new Body).init(); var s = 0.0;\n"
         "for (var i = 0; i < 300; i++) s = s + b.go(i);\n"
         "print s;\n",
         "run 1793: Conversion TO_LREAL of LIST: not defined for this operand type."},
        {"arrays of LREAL and of structs in fields of an instance, their elements and the members of those read and "
         "written through `this`; len() and for-in of a field; a copy of a field and a field passed to a function "
         "that changes its copy, each leaving the field as it was; a field replaced by another array on some turns",
         "struct P { x : LREAL; n : DINT; }\n"
         "fun zap(a) { a[0] = -5.0; return a[1]; }\n"
         "fun mk(i) { return P{i * 2.0, i}; }\n"
         "class Buf { var xs = null; var ps = null;\n"
         "  fun init() { var a : ARRAY [0..19] OF LREAL; this.xs = a; var b : ARRAY [0..19] OF P; this.ps = b; "
         "return this; }\n"
         "  fun add(k) { for (var i = 0; i < len(this.xs); i++) { this.xs[i] = this.xs[i] + i * k; var p = "
         "this.ps[i]; p.n = p.n + 1; p.x = this.xs[i]; this.ps[i] = p; }\n"
         "    var c = this.xs; c[2] = 1000.0; var z = zap(this.xs); if (k == 3) { var fresh : ARRAY [0..19] OF LREAL; "
         "fresh[4] = 7.0; this.xs = fresh; } return z + c[2]; }\n"
         "  fun total() { var s = 0.0; for (var v in this.xs) s = s + v; for (var i = 0; i < 20; i++) { var m = mk(i); "
         "s = s + this.ps[i].n + m.x + this.ps[i].x; } return s; } }\n"
         "var b = (new Buf).init(); var t = 0.0;\n"
         "for (var r = 0; r < 40; r++) { t = t + b.add(r % 5); t = t + b.total(); }\n"
         "print t; print b.ps[10].x; print b.xs[4]; print len(b.ps); print typeof(b.ps[3].n);\n",
         "143015\n40\n23\n20\nDINT\n"},
        {"a struct with a member that is an array of a struct: its elements copied out, changed and stored back, the "
         "struct passed to a function that changes its copy, copied, put in a list and in an array of the struct, "
         "for-in over the member; each copy unchanged by the others",
         "struct P { x : LREAL; n : DINT; }\n"
         "struct S { arr : ARRAY [0..3] OF P; k : DINT; }\n"
         "fun bump(s) { var e = s.arr[1]; e.n = e.n + 100; s.arr[1] = e; return s; }\n"
         "var s : S; var keep = s;\n"
         "for (var i = 0; i < 40; i++) { var e = s.arr[i % 4]; e.x = e.x + i; e.n = e.n + 1; s.arr[i % 4] = e; s.k = "
         "s.k + 1; }\n"
         "var b = bump(s); var c = s; var ce = c.arr[0]; ce.x = -1.0; c.arr[0] = ce;\n"
         "var l = [s, b]; var ss : ARRAY [0..2] OF S; ss[1] = b; var back = ss[1];\n"
         "var it = 0.0; for (var p in s.arr) it = it + p.x + p.n;\n"
         "print len(s.arr); print typeof(s.arr[2]); print s.arr[2].x; print s.k; print b.arr[1].n; print s.arr[1].n; "
         "print c.arr[0].x; print s.arr[0].x;\n"
         "print keep.arr[3].n; print l[1].arr[1].n; print back.arr[1].n; print back.arr[2].x; print it; print "
         "typeof(ss[0].arr);\n",
         "4\nP\n200\n40\n110\n10\n-1\n180\n0\n110\n110\n200\n820\nP\n"},
        {"a write into an element of a struct's member that is an array of a struct, mid-loop",
         "struct P { x : LREAL; n : DINT; }\n"
         "struct S { arr : ARRAY [0..3] OF P; k : DINT; }\n"
         "var s : S; var t = 0.0;\n"
         "for (var i = 0; i < 100; i++) { var e = s.arr[i % 4]; e.x = e.x + i; s.arr[i % 4] = e; t = t + s.arr[i % "
         "4].x; if (i == 70) { s.arr[1].x = 3.0; } }\n"
         "print t;\n",
         "run 1796: An element of an array of structs cannot be written in place; copy it to a variable, change that "
         "and store it back."},
        {"an array of a struct of members of every width (1, 2, 4 and 8 bytes): elements copied out of their "
         "images, changed and stored back, read member by member",
         "struct W { b : BOOL; s : SINT; i : INT; d : DINT; r : REAL; x : LREAL; l : LINT; }\n"
         "var a : ARRAY [0..9] OF W;\n"
         "for (var k = 0; k < 30; k++) { var e = a[k % 10]; e.b = !e.b; e.s = e.s + 1; e.i = e.i - 300; e.d = e.d + "
         "70000; e.r = e.r + 0.5; e.x = e.x + 0.25; e.l = e.l + 5000000000; a[k % 10] = e; }\n"
         "var e3 = a[3]; var t = 0.0; for (var k = 0; k < 10; k++) t = t + a[k].i + a[k].r + a[k].d;\n"
         "print e3.b; print e3.s; print e3.i; print e3.d; print e3.r; print e3.x; print e3.l; print a[9].l; print t; "
         "print typeof(a[2].s);\n",
         "true\n3\n-900\n210000\n1.5\n0.75\n15000000000\n15000000000\n2091015\nSINT\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
    for (const std::size_t row : {0u, 1u, 4u, 6u, 7u, 8u, 11u, 12u, 14u, 17u, 18u, 21u}) {
        for (std::uint32_t limit = 1; limit < 30000; limit += 211)
            LaneMatchesTheGeneralStep(cases[row].script, limit);
    }
}

// Struct values on every road (literals built from their values, arguments
// lent to functions that only read them or copied for those that write
// them, members read and written in the loop of plain steps, structs in
// lists): the results written here, which the general step gives too, and
// the instruction limit reached anywhere in those loops. A copy never sees
// the change of another.
TEST(ScriptVmFields, StructValuesMatchTheGeneralStep) {
    const std::vector<Case> cases = {
        {"vector code: struct arguments only read, a struct literal returned, a parameter written in the callee, the "
         "caller's struct unchanged",
         "struct V { x : LREAL; y : LREAL; z : LREAL; }\n"
         "fun vsub(a : V, b : V) -> V { return V{a.x - b.x, a.y - b.y, a.z - b.z}; }\n"
         "fun vdot(a : V, b : V) -> LREAL { return a.x * b.x + a.y * b.y + a.z * b.z; }\n"
         "fun vscale(a : V, k : LREAL) -> V { a.x = a.x * k; a.y = a.y * k; a.z = a.z * k; return a; }\n"
         "var o = V{1.0, 2.0, 3.0}; var s = 0.0;\n"
         "for (var i = 0; i < 500; i++) { var d = vsub(V{i * 0.5, 1.0, 2.0}, o); s = s + vdot(d, d) + vdot(o, d); var "
         "e = vscale(d, 2.0); s = s + e.x - d.x; }\n"
         "print s; print o.x; print o.y; print o.z;\n",
         "10383437.5\n"
         "1\n"
         "2\n"
         "3\n"},
        {"an argument changed inside the callee (also one whose change goes nowhere), a returned struct and a copy "
         "changed, structs of a list passed and picked",
         "struct P { x : DINT; y : LREAL; }\n"
         "fun bump(p : P) -> P { p.x = p.x + 1; return p; }\n"
         "fun same(p : P) -> P { return p; }\n"
         "fun readOnly(p : P) -> LREAL { return p.x + p.y; }\n"
         "fun twice(p : P) -> LREAL { p.y = p.y * 2.0; p.x = p.x + 1; return p.x + p.y; }\n"
         "fun pick(p : P, q : P) -> P { if (p.x > q.x) return p; return q; }\n"
         "var a = P{1, 0.5}; var t = 0.0; var l = [P{5, 1.5}, P{2, 2.5}];\n"
         "for (var i = 0; i < 400; i++) { var b = bump(a); var c = same(a); c.y = c.y + i; var d = a; d.x = d.x + 2; "
         "var m = pick(l[0], l[1]); m.x = m.x + 1; t = t + readOnly(a) + b.x + c.y + d.x + m.x + readOnly(l[i % 2]) + "
         "twice(a) + twice(l[1]); }\n"
         "print t; print a.x; print a.y; print l[0].x; print l[1].x; print l[1].y;\n",
         "91600\n"
         "1\n"
         "0.5\n"
         "5\n"
         "2\n"
         "2.5\n"},
        {"literal members of every kind from values of every kind (typed locals, converted values, texts, a nested "
         "struct from a variable or a literal, a list) and literals without values",
         "struct Q { n : DINT; }\n"
         "struct A { b : BOOL; i : SINT; u : USINT; d : DINT; l : LINT; r : REAL; f : LREAL; s : STRING; w : WSTRING; "
         "q : Q; k : LIST; }\n"
         "fun mk(i, q) { return A{i % 2 == 0, i, i + 250, i * 1000, i * 100000, i / 4.0, i / 8.0, $\"s${i}\", \"w\", "
         "q, [i]}; }\n"
         "var typed : DINT = 7; var tq : Q = Q{3};\n"
         "var t = 0.0; var last = A{true, 1, 2, 3, 4, 0.5, 0.25, \"a\", \"b\", Q{1}, []};\n"
         "for (var i = 0; i < 450; i++) { var a = mk(i, i % 3 == 0 ? tq : Q{i}); t = t + a.i + a.u + a.d + a.l + a.r + "
         "a.f + a.q.n + len(a.s) + len(a.k); if (a.b) t = t + 1; last = a; }\n"
         "print t; print last.s; print last.q.n; print typeof(last.i); print typeof(last.u); print last.u; print "
         "last.i; print last.w;\n"
         "var z = A{false, typed, typed, typed, typed, typed, typed, \"x\", \"y\", tq, [1, 2]}; tq.n = 99; print "
         "z.q.n; print z.d; print typeof(z.f); print len(z.k);\n"
         "var e = A{}; print e.q.n; print len(e.s); print e.b; e.q.n = 4; var e2 = A{}; print e2.q.n;\n",
         "10203686629.375\n"
         "s449\n"
         "449\n"
         "SINT\n"
         "USINT\n"
         "187\n"
         "-63\n"
         "w\n"
         "3\n"
         "7\n"
         "LREAL\n"
         "2\n"
         "0\n"
         "0\n"
         "false\n"
         "0\n"},
        {"named literals with declared defaults, structs in a list sorted by a member read in a function, structs of "
         "structs copied apart, for-in over them",
         "struct P { x : LREAL; y : LREAL = 2.5; id : DINT; tag : STRING = \"p\"; }\n"
         "struct Seg { a : P; b : P; }\n"
         "var seed : LINT = 7;\n"
         "fun rnd(k) { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % k; }\n"
         "var ps = [];\n"
         "for (var i = 0; i < 120; i++) { push(ps, P{\"x\": 1.0 * rnd(1000), \"id\": i}); }\n"
         "fun key(p : P) -> LREAL { return p.x * p.y; }\n"
         "for (var i = 1; i < len(ps); i++) { var cur = ps[i]; var k = key(cur); var j = i - 1; while (j >= 0 && "
         "key(ps[j]) > k) { ps[j + 1] = ps[j]; j--; } ps[j + 1] = cur; }\n"
         "var chk = 0; for (var i = 0; i < len(ps); i++) { chk = (chk * 31 + ps[i].id) % 1000003; }\n"
         "print chk; print ps[0].tag; print ps[119].y;\n"
         "var s = Seg{ps[0], ps[1]}; s.a.x = -1.0; s.b.tag = \"changed\"; print ps[0].x; print ps[1].tag; print s.a.x; "
         "print s.b.tag;\n"
         "var segs = []; for (var i = 0; i < 300; i++) { push(segs, Seg{P{i, i, i, \"a\"}, P{\"id\": -i, \"x\": "
         "0.5}}); }\n"
         "var tot = 0.0; for (var g in segs) { tot = tot + g.a.x + g.b.y + g.b.id; } print tot;\n",
         "104564\n"
         "p\n"
         "2.5\n"
         "3\n"
         "p\n"
         "-1\n"
         "changed\n"
         "750\n"},
        {"structs in a list read, changed through a copy and stored back; an accumulator's members read and written in "
         "a loop, a number of another type stored into a DINT member",
         "struct Pt { x : LREAL; y : LREAL; vx : LREAL; vy : LREAL; }\n"
         "var ps = []; for (var i = 0; i < 60; i++) { push(ps, Pt{i * 1.0, i * 2.0, 0.5, -0.25}); }\n"
         "for (var step = 0; step < 12; step++) {\n"
         "  for (var i = 0; i < len(ps); i++) { var p = ps[i]; p.x = p.x + p.vx; p.y = p.y + p.vy; if (p.y < 0.0) { "
         "p.vy = -p.vy; } ps[i] = p; }\n"
         "}\n"
         "var sx = 0.0; var sy = 0.0; for (var i = 0; i < len(ps); i++) { sx = sx + ps[i].x; sy = sy + ps[i].y; }\n"
         "print sx; print sy; print ps[0].vy;\n"
         "struct Acc { n : LINT; sum : LREAL; lo : LREAL; hi : LREAL; d : DINT; }\n"
         "var a = Acc{0, 0.0, 1.0e30, -1.0e30, 0};\n"
         "for (var i = 0; i < 700; i++) { var v = (i * 37 % 101) / 4.0; a.n = a.n + 1; a.sum = a.sum + v; if (v < "
         "a.lo) a.lo = v; if (v > a.hi) a.hi = v; a.d = a.d + v; }\n"
         "print a.n; print a.sum; print a.lo; print a.hi; print a.d; print typeof(a.d);\n"
         "var b = a; b.n = 5; print a.n; print b.n;\n",
         "2130\n"
         "3367\n"
         "0.25\n"
         "700\n"
         "8743\n"
         "0\n"
         "25\n"
         "8483\n"
         "DINT\n"
         "700\n"
         "5\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 2000000), c.output) << c.what;
    for (std::size_t row : {0u, 1u, 4u}) {
        for (std::uint32_t limit = 1; limit < 1200; limit += 7)
            LaneMatchesTheGeneralStep(cases[row].script, limit);
    }
}

// The failures of struct literals, named as the value that does not fit
// its member is found: at its first literal or after hundreds of literals
// whose values fitted.
TEST(ScriptVmFields, StructLiteralFailures) {
    RunCases({
        {"a literal with too few values",
         "struct V { x : LREAL; y : LREAL; z : LREAL; }\n"
         "var q = V{1.0, 2.0};\n",
         "run 1803: Key count does not match member count."},
        {"a literal with too many values",
         "struct V { x : LREAL; y : LREAL; }\n"
         "var q = V{1.0, 2.0, 3.0};\n",
         "compile 1798: Struct member could not be found."},
        {"a struct member given another struct type, a number and null after hundreds of literals of its own type",
         "struct Q { n : DINT; } struct R { n : DINT; }\n"
         "struct P { a : LREAL; q : Q; }\n"
         "fun mk(q) { return P{1.5, q}; }\n"
         "var t = 0; for (var i = 0; i < 300; i++) { var m = mk(Q{i}); t = t + m.q.n; }\n"
         "print t; var r = try mk(R{1}); print typeof(r); var g = mk(Q{2}); print g.q.n; var n = try mk(5); print "
         "typeof(n);\n"
         "var u = try mk(null); print typeof(u); var b = mk(R{3});\n",
         "44850\n"
         "OBJECT\n"
         "2\n"
         "OBJECT\n"
         "OBJECT\n"
         "run 1806: Key type does not match member type."},
        {"a text member given texts, a WSTRING, a number and a struct",
         "struct T { s : STRING; d : DINT; }\n"
         "fun mk(v) { return T{v, 1}; }\n"
         "var t = 0; for (var i = 0; i < 300; i++) { var m = mk($\"a${i}\"); t = t + len(m.s); }\n"
         "var w : WSTRING = \"wide\"; var k = mk(w); print t; print k.s; var z = mk(12); print z.s; var l = [T{\"x\", "
         "2}]; var e = mk(l[0]);\n",
         "1090\n"
         "wide\n"
         "12\n"
         "run 1793: Conversion TO_STRING of T: not defined for this operand type."},
        {"an LREAL member given a text at run time reads it as a text the compiler knows is read",
         "struct V { x : LREAL; }\n"
         "var l = [\"t\", \"2.5\"];\n"
         "var v = V{l[0]}; var w = V{l[1]}; var c = V{\"2.5\"};\n"
         "print v.x; print w.x; print c.x;\n",
         "0\n2.5\n2.5\n"},
    });
}

// Literals of more struct types than a thread keeps what it worked out for,
// each type's literals read back after the others'.
TEST(ScriptVmFields, LiteralsOfManyStructTypes) {
    std::string script;
    for (int k = 0; k < 45; ++k) {
        const std::string n = std::to_string(k);
        script += "struct T" + n + " { a : DINT; s : STRING; v : LREAL; }\n";
        script += "fun f" + n + "(i) { var t = T" + n + "{i + " + n + ", \"s" + n +
                  "\", i * 0.5}; return t.a + len(t.s) + t.v; }\n";
    }
    script += "var t = 0.0; for (var r = 0; r < 3; r++) { for (var i = 0; i < 20; i++) {";
    for (int k = 0; k < 45; ++k)
        script += " t = t + f" + std::to_string(k) + "(i);";
    script += " } } print t; var e = T0{}; var g = T44{}; print e.a + g.v; print len(e.s);";
    // Each round: 20 * sum over k of (k + len) + 45 * sum over i of (1.5 i).
    double expected = 0;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 20; ++i)
            for (int k = 0; k < 45; ++k)
                expected += i + k + (k < 10 ? 2 : 3) + i * 0.5;
    Vm vm;
    EXPECT_EQ(vm.Output(script.c_str()), std::to_string(static_cast<long long>(expected)) + "\n0\n0\n");
}

// Instances, null and closures stored into fields and read from them, where
// the field or the stack slot written holds an instance that others keep
// (let go of in place), or the only owner of one whose fields the stored
// value comes from (`a.next = a.next.next`): the results of the general
// step, which are those written here; and the instruction limit reached at
// every instruction of such loops.
TEST(ScriptVmFields, InstancesStoredOverHeldInstancesMatchTheGeneralStep) {
    const std::vector<Case> cases = {
        {"two instances swapped between two fields, through a method and a local, one replaced by a new one, fields "
         "tested against null and set to null",
         "class Box { var v = 0; var next = null; }\n"
         "class Pair { var a = null; var b = null; fun swap() { var t = this.a; this.a = this.b; this.b = t; } }\n"
         "var p = new Pair; p.a = new Box; p.a.v = 1; p.b = new Box; p.b.v = 2; var keep = p.a; var s = 0;\n"
         "for (var i = 0; i < 9; i++) {\n"
         "  p.swap(); var t = p.a; p.a = p.b; p.b = t; p.swap();\n"
         "  if (i % 3 == 0) { p.a = keep; keep = p.b; p.b = new Box; p.b.v = i; }\n"
         "  s = s * 2 + p.a.v - p.b.v; if (p.a == null) s = s + 1000; if (p.b != null) s = s + 1;\n"
         "  var q = p.a; if (q.next == null) q.next = p.b; else q.next = null;\n"
         "}\n"
         "print s; print p.a.v; print p.b.v; print keep.v; print p.a.next == null;\n",
         "640\n1\n6\n1\ntrue\n"},
        {"a linked list built, reversed and cut: a field stored over an instance the list keeps, and over the last "
         "owner of the node whose field is stored; a field taking a number and null",
         "class N { var v = 0; var next = null; }\n"
         "fun build(n) { var h = null; for (var i = 0; i < n; i++) { var d = new N; d.v = i; d.next = h; h = d; } "
         "return h; }\n"
         "fun rev(h) { var prev = null; var cur = h; while (cur != null) { var nx = cur.next; cur.next = prev; prev = "
         "cur; cur = nx; } return prev; }\n"
         "fun sum(h) { var s = 0; var p = h; while (p != null) { s = s * 3 + p.v; p = p.next; } return s; }\n"
         "var h = rev(build(7)); print sum(h);\n"
         "var p = h; while (p != null && p.next != null) { p.next = p.next.next; p = p.next; } print sum(h);\n"
         "h.next = h.next.next; print sum(h); h.next = 5; print h.next; h.next = null; print sum(h);\n"
         "var a = new N; a.next = new N; a.next.v = 4; a.next.next = new N; a.next.next.v = 9; a.next = a.next.next; "
         "print a.next.v; print a.next.next;\n",
         "543\n36\n18\n5\n0\n9\nnull\n"},
        {"a closure read from a field into a slot holding an instance, an instance holding itself in a field, a "
         "closure field replaced by another and by an instance",
         "class K { var fn = null; var o = null; var n = 0;\n"
         "  fun run(m) { var t = 0; for (var i = 0; i < m; i++) { var f = this.fn; t = t + f(i); this.o = this; var z "
         "= this.o; if (z.o == null) t = t - 100; z.n = z.n + 1; } this.o = null; return t; } }\n"
         "fun times(c) { fun f(x) { return x * c; } return f; }\n"
         "fun plus(c) { fun g(x) { return x + c; } return g; }\n"
         "var k = new K; k.fn = times(3); print k.run(5); print k.n; print k.o == null;\n"
         "k.fn = plus(1); print k.run(4); k.fn = k; print typeof(k.fn);\n",
         "30\n5\ntrue\n10\nOBJECT\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
    for (const Case& c : cases) {
        for (std::uint32_t limit = 1; limit < 400; ++limit)
            LaneMatchesTheGeneralStep(c.script, limit);
    }
}

// New instances of classes with defaults of every kind (plain scalars
// typed and untyped, null, texts, inherited and overridden fields), of no
// fields and of more fields than fit the smaller kinds, of a class held in
// a variable, and `new` of a value that is no class: each instance starts
// from its class's defaults, whatever was done to one made before.
TEST(ScriptVmFields, NewInstancesMatchTheGeneralStep) {
    const std::vector<Case> cases = {
        {"defaults of every kind, one instance changed and a fresh one read, in a loop of several classes",
         "class A { var n = 3; var r = 2.5; var b = true; var z = null; var t = \"txt\"; var d : DINT = -7;"
         " var u : USINT = 200; var neg = -4; }\n"
         "class B < A { var n = 10; var extra = 1; fun bump() { this.n = this.n + 1; this.t = $\"${this.t}!\";"
         " return this.n; } }\n"
         "class E { fun one() { return 1; } }\n"
         "class Nine { var a = 1; var b = 2; var c = 3; var d = 4; var e = 5; var f = 6; var g = 7; var h = 8;"
         " var i = 9; }\n"
         "class Many { var f0 = 0; var f1 = 1; var f2 = 2; var f3 = 3; var f4 = 4; var f5 = 5; var f6 = 6;"
         " var f7 = 7; var f8 = 8; var f9 = 9; var f10 = 10; var f11 = 11; var f12 = 12; var f13 = 13;"
         " var f14 = 14; var f15 = 15; var f16 = 16; var f17 = 17; var f18 = 18; var f19 = 19; var s = \"m\"; }\n"
         "var x = new A; x.n = 4; x.t = $\"${x.t}?\"; x.d = 300; x.u = 255; x.z = x; x.r = x.r * 2.0;\n"
         "var y = new A; print $\"${y.n} ${y.r} ${y.b} ${y.z} ${y.t} ${y.d} ${y.u} ${y.neg}\";\n"
         "print $\"${x.n} ${x.r} ${x.t} ${x.d} ${x.u} ${x.z == x}\";\n"
         "var s = 0; var texts = \"\";\n"
         "for (var i = 0; i < 12; i++) {\n"
         "  var b = new B; s = s + b.bump() + b.extra + b.d; texts = $\"${texts}${b.t}\";\n"
         "  var e = new E; s = s + e.one();\n"
         "  var nn = new Nine; nn.i = nn.i + i; s = s + nn.a + nn.i;\n"
         "  var m = new Many; m.f19 = m.f19 + m.f0 + i; s = s + m.f19 + m.f16; m.s = $\"${m.s}${i}\";\n"
         "  if (i == 11) print m.s;\n"
         "}\n"
         "print s; print texts;\n"
         "var k = B; var w = new k; print w.n; print typeof(w);\n"
         "var q = new Many; print q.s; print q.f19;\n",
         "3 2.5 true  txt -7 200 -4\n4 5 txt? 300 255 true\nm11\n744\n"
         "txt!txt!txt!txt!txt!txt!txt!txt!txt!txt!txt!txt!\n10\nOBJECT\nm\n19\n"},
        {"instances made in a function and returned, kept in a list and dropped, one holding the next",
         "class C { var v = 0; var next = null; }\n"
         "fun make(v, n) { var c = new C; c.v = v; c.next = n; return c; }\n"
         "var l = []; var h = null;\n"
         "for (var i = 0; i < 20; i++) { h = make(i, h); if (i % 4 == 0) push(l, new C); var t = new C; t.v = i; }\n"
         "var s = 0; var p = h; while (p != null) { s = s + p.v; p = p.next; } print s; print len(l);\n"
         "print l[0].v; print l[4].next;\n",
         "190\n5\n0\nnull\n"},
        {"new of a value that is no class", "var bad = 5; var x = new bad; print 1;",
         "run 1806: NEW: expected class value, got LINT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script, 200000), c.output) << c.what;
    for (const Case& c : cases) {
        for (std::uint32_t limit = 1; limit < 600; ++limit)
            LaneMatchesTheGeneralStep(c.script, limit);
    }
}

// Calls and returns of closures, methods and functions read from variables,
// with arguments and results of every kind, give the printed results,
// failures, instruction counts and locals left behind of the general step.
TEST(ScriptVmCalls, CallsMatchTheGeneralStep) {
    const std::pair<const char*, const char*> scripts[] = {
        // typed parameters reached through a variable and a bound method
        // are converted; the declared result type converts what returns
        {"class A { var k = 2; fun scale(n : DINT) -> LREAL { return n * this.k; } fun me() { return this; } }\n"
         "var a = new A; print a.scale(3); var f = a.scale; print f(4.5); print a.me().me().scale(2);\n"
         "fun cv(n : DINT) -> LREAL { return n; } var g = cv; print g(4.5); print typeof(g(4.5)); var t = true;\n"
         "print g(t); var e = try g(\"x\"); print 1; var m = a.me; print m().scale(7.9);",
         "6\n8\n4\n4\nLREAL\n1\n1\n14\n"},
        // results of every kind: an instance, null, a list field (a copy),
        // a text, a closure, a bound method, a list made in the callee
        {"class B { var l = null; var s = \"ab\"; fun list() { return this.l; } fun text() { return this.s; }\n"
         " fun nothing() { return null; } fun self() { return this; } fun adder(d) { fun add(x) { return x + d; }\n"
         " return add; } fun made(n) { var r = [n, n + 1]; return r; } fun getter() { return this.text; } }\n"
         "var b = new B; b.l = [1, 2]; var l = b.list(); l[0] = 9; print b.l[0]; print l[0]; print b.text();\n"
         "print b.nothing() == null; print b.self().self() == b; var g = b.adder(5); print g(1);\n"
         "var k = b.adder(2); print k(3); var h = b.self; var o = h(); print o.s; print b.made(4)[1];\n"
         "var w = b.getter(); print w();",
         "1\n9\nab\ntrue\ntrue\n6\n5\nab\n5\nab\n"},
        // untyped arguments of every kind passed on through several calls
        {"class C { var v = 1; fun get() { return this.v; } fun set(x) { this.v = x; return this; } }\n"
         "fun pass(x) { return x; } fun callIt(f) { return f(); } var c = new C; var d = pass(c); print d.v;\n"
         "print pass(null) == null; print callIt(c.get); var m = c.get; var n = pass(m); print n(); c.v = 7;\n"
         "print callIt(pass(c.get)); d = pass(pass(c)); print d.set(8).get(); print c.v; var l = [1];\n"
         "fun grow(x) { push(x, 2); return len(x); } print grow(l); print len(l); print pass(\"t\");",
         "1\ntrue\n1\n1\n7\n8\n8\n2\n1\nt\n"},
        // a typed parameter between untyped ones, or before them, converts
        // on every call shape; untyped ones take the value as it is
        {"fun mid(a, b : DINT, c) { print typeof(a); print typeof(b); print typeof(c); return b; }\n"
         "print mid(1.5, 2.5, 3.5); fun first(a : LREAL, b, c) { return a + b + c; } print first(1, 2, 3);\n"
         "print typeof(first(1, 2, 3)); fun none(a, b) { print typeof(a); return typeof(b); } print none(1.5, \"x\");\n"
         "class T { fun m(a, b : DINT) { return b * 2; } fun n(a, b) { return b; } } var t = new T;\n"
         "print t.m(1, 2.6); var k = t.m; print k(1, 3.6); print typeof(t.n(1, 2.5));\n"
         "fun mk() { fun q(a, b : LREAL) { return b / 4; } return q; } var c = mk(); print c(1, 2);",
         "LREAL\nDINT\nLREAL\n2\n6\nLREAL\nLREAL\nSTRING\n4\n6\nLREAL\n0.5\n"},
        // calls of methods waiting in the arguments of calls of methods
        // waiting themselves, twenty deep, and a failure among them
        {"class A { var k = 1; fun inc(x) { return x + this.k; } fun add(x, y) { return x + y; }\n"
         " fun nest() { return this.add(this.inc(this.add(this.inc(this.add(this.inc(this.add(this.inc(this.ad"
         "d(this.inc(this.add(this.inc(this.add(this.inc(this.add(this.inc(this.add(this.inc(this.add(this.inc"
         "(this.add(this.inc(this.add(this.inc(0), 0)), 1)), 2)), 3)), 4)), 5)), 6)), 7)), 8)), 9)), 10)), 11)"
         "; } fun bad(x) { return x + null; } }\n"
         "var a = new A; print a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a"
         ".inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(1)))))))))))))))))))); print a.nest();\n"
         "var e = try a.inc(a.inc(a.inc(a.bad(a.inc(a.inc(1)))))); print 1; print a.inc(a.inc(a.nest()));",
         "21\n78\n1\n80\n"},
        // functions called through a variable, a list element or a field
        // that the callee itself empties: the running body keeps its code
        {"fun one(x) { return x + 1; } var f = one; fun swap(x) { f = null; return x * 2; } var g = swap;\n"
         "print g(3); print f == null; f = one; var l = [one, swap]; print l[0](4); print l[1](5); print f == null;\n"
         "var d = null; fun down(n) { if (n == 0) { d = null; return 0; } return d(n - 1) + 1; } d = down;\n"
         "print d(6); print d == null; class H { var h = null; } var o = new H; o.h = one; print o.h(9);\n"
         "fun drop(x) { o.h = null; return x; } o.h = drop; print o.h(7); print o.h == null; g = swap; f = g;\n"
         "print f(4); print f == null;",
         "6\ntrue\n5\n10\ntrue\n6\ntrue\n10\n7\ntrue\n8\ntrue\n"},
        // missing arguments are null, more than declared refused
        {"class R { fun down(n) { if (n == 0) return 0; return this.down(n - 1) + 1; } fun two(a, b) { return b; } }\n"
         "var r = new R; print r.down(12); print r.two(1) == null; var t = r.two; print t(1, 2);\n"
         "var e = try r.two(1, 2, 3); print 1; print t(1, 2, 3);",
         "12\ntrue\n2\n1\nrun 1803: 'R.two' takes 2 arguments, not 3."},
        // recursion through methods and closures, in and out of each
        // other; the frame limit reached in a method
        {"class F { fun fib(n) { if (n < 2) return n; return this.fib(n - 1) + this.fib(n - 2); } }\n"
         "var o = new F; print o.fib(10); fun via(n) { if (n < 2) return n; return o.fib(n - 1) + via(n - 2); }\n"
         "print via(9); class D { fun deep(n) { return this.deep(n + 1); } } print (new D).deep(0);",
         "55\n34\nrun 32783: Stackoverflow."},
        // methods of bases and calls of the base's method through super
        {"class P { var x = 1; fun get() { return this.x; } fun twice() { return this.get() * 2; } }\n"
         "class Q < P { var x = 5; fun get() { return super.get() + 10; } }\n"
         "var p = new P; var q = new Q; print p.twice(); print q.twice(); var l = [p, q, p];\n"
         "var t = 0; for (var o in l) { t = t + o.twice(); } print t;",
         "2\n30\n34\n"},
        // an inherited method calling its base's method through super,
        // called on instances of classes further down
        {"class P { fun get() { return 1; } }\n"
         "class Q < P { fun get() { return super.get() + 10; } fun base() { var b = super.get; return b() * 2; } }\n"
         "class R < Q { var r = 0; } class S < R { fun get() { return super.get() + 100; } }\n"
         "var q = new Q; print q.get(); var r = new R; print r.get(); var s = new S; print s.get(); print s.base();\n"
         "var g = s.get; print g();",
         "11\n11\n111\n2\n111\n"},
        // closures that capture each other, called from methods
        {"fun outer() { var a = null; var b = null; fun f(n) { if (n < 1) return 0; return b(n - 1) + 1; }\n"
         " fun g(n) { if (n < 1) return 0; return a(n - 1) + 2; } a = f; b = g; return a; }\n"
         "class H { var fn = null; fun run(n) { var f = this.fn; return f(n); } }\n"
         "var h = new H; h.fn = outer(); print h.run(5); print h.run(6);",
         "7\n9\n"},
        // closures made in loop bodies and blocks, left by break and
        // continue, called after their slots were taken by other variables
        {"var fs = []; for (var i = 0; i < 4; i++) { var c = i * 2; fun f(x) { return x + c; } push(fs, f);\n"
         " if (i == 1) continue; if (i == 2) break; } { var k = 5; fun get() { return k; } push(fs, get); }\n"
         "var a = 100; var b = 200; for (var j = 0; j < 3; j++) { var g = fs[j]; print g(1); }\n"
         "var h = fs[3]; print h(); fun mk(n) { { var v = n; fun r() { return v; } return r; } }\n"
         "var m = mk(7); var pad = 0; print m();",
         "1\n3\n5\n5\n7\n"},
        // captured variables of every kind read in functions and methods;
        // functions of the module called through them, with typed
        // parameters converted and missing arguments null; closures passed
        // on as untyped arguments
        {"var counter = 0; var items = [1, 2]; var name = \"nm\"; class K { var v = 3; } var inst = new K;\n"
         "fun top(a, b) { return a + b; } fun typed(n : DINT) -> LREAL { return n / 2; } fun opt(a, b) { return b == "
         "null; }\n"
         "fun user() { counter = counter + 1; push(items, counter); var k = new K; print name; print inst.v;\n"
         " var f = top; print f(1, 2); print top(1, 2); print typed(5); print typed(5.9); var g = typed;\n"
         " print g(7.5); var o = opt; print o(1); return len(items); }\n"
         "print user(); print user(); print items[3]; class U { fun run() { return user() + top(inst.v, 1); } }\n"
         "print (new U).run(); fun apply(f, x) { return f(x); } fun mk(d) { fun add(x) { return x + d; }\n"
         " return add; } var a = mk(3); print apply(a, 4); print apply(mk(10), 1); var b = a; print apply(b, 0);",
         "nm\n3\n3\n3\n2\n2\n3\ntrue\n3\nnm\n3\n3\n3\n2\n2\n3\ntrue\n4\n2\nnm\n3\n3\n3\n2\n2\n3\ntrue\n9\n7\n11\n3\n"},
        // methods called at once on `this`, a local, a field, a call's
        // result and through super, with such calls in their arguments; a
        // field holding a function called as a method
        {"class P { var k = 2; fun f(x, y) { return x * this.k + y; } }\n"
         "class Q < P { var g = null; fun f(x, y) { return super.f(this.h(x), super.f(y, 1)) + 100; }\n"
         " fun h(x) { return x + 1; } fun viaField(x) { return this.g(x) + this.h(this.g(x)); } }\n"
         "fun twice(x) { return 2 * x; } var q = new Q; q.g = twice; print q.f(1, 2); print q.viaField(3);\n"
         "var p = new P; var l = [p, q]; var t = 0; for (var o in l) { t = t + o.f(t, o.k); } print t;",
         "109\n13\n113\n"},
        // one read of `this` called at once that finds a field holding a
        // function in one class and a method in the class derived from it,
        // the field given a bound method mid-loop
        {"fun twice(x) { return 2 * x; }\n"
         "class A { var m = null; var k = 1; fun go(x) { return this.m(x) + this.k; } }\n"
         "class B < A { fun m(x) { return x + 100; } } var a = new A; a.m = twice; var b = new B; var t = 0;\n"
         "for (var i = 0; i < 6; i++) { t = t + a.go(i) + b.go(i); if (i == 3) { a.m = b.m; } }\n"
         "print t; print a.go(1); print b.go(1);",
         "848\n102\n102\n"},
        // the same through a field's instance: a field holding a function
        // in one class, a method in another
        {"fun twice(x) { return 2 * x; } class F { var m = null; } class G { fun m(x) { return x + 100; } }\n"
         "class H { var inner = null; fun go(x) { return this.inner.m(x); } }\n"
         "var f = new F; f.m = twice; var h1 = new H; h1.inner = f; var h2 = new H; h2.inner = new G; var t = 0;\n"
         "for (var i = 0; i < 6; i++) { t = t + h1.go(i) + h2.go(i); } print t; h1.inner = new G; print h1.go(1);\n"
         "h2.inner = f; print h2.go(4);",
         "645\n101\n8\n"},
        // one call site over the instances of five classes read from a
        // list, each met again after the others: own methods, an inherited
        // one, one through super and a field holding a function
        {"fun twice(x) { return 2 * x; }\n"
         "class S { var k = 1; fun f(x) { return x + this.k; } }\n"
         "class T < S { fun f(x) { return x * 10 + this.k; } }\n"
         "class U < S { }\n"
         "class V { var f = null; }\n"
         "class W < T { var j = 5; fun f(x) { return super.f(x) + this.j; } }\n"
         "var v = new V; v.f = twice; var l = [new S, new T, new U, v, new W, new T, new S];\n"
         "var t = 0; for (var r = 0; r < 4; r++) for (var i = 0; i < len(l); i++) t = t * 3 + l[i].f(i + r);\n"
         "print t; l[0] = new W; print l[0].f(1);",
         "45864119941750\n16\n"},
        // null returned from a field, a captured variable, a local, a
        // body's end and a literal, into callee slots that held a
        // reference to the receiver, an instance and a function
        {"var g = null; class N { var next = null; fun nx() { return this.next; } fun none() { var z = 1; }\n"
         " fun cap() { return g; } fun loc() { var l = null; return l; } fun lit() { return null; } }\n"
         "fun top() { return g; } var n = new N; var c = 0;\n"
         "for (var i = 0; i < 5; i++) { if (n.nx() == null && n.none() == null && n.cap() == null && n.loc() == null\n"
         " && n.lit() == null && top() == null && (new N).nx() == null) c = c + 1; }\n"
         "print c; n.next = n; g = 3; print n.nx() == n; print n.cap() + top();",
         "5\ntrue\n6\n"},
        // a call left by a failure in its arguments that a handler caught:
        // a later call of an instance in the same place (a field holding
        // the same instance) is no method call
        {"class A { var n = 1; fun m(x) { return x + this.n; } fun self() { return this; } }\n"
         "class B { var m = null; var a = null; fun pick(k) { return this.a.m(k) + this.a.self().m(k * 2); } }\n"
         "var a = new A; var b = new B; b.m = a; b.a = a; var z = 0; var r = null;\n"
         "print b.pick(3); print a.m(a.m(1) + a.self().m(2)); r = try a.m(1 / z); print b.m(1);",
         "11\n6\nrun 1798: Function object is invalid."},
        // receivers whose other holders go during the call, and values
        // the frame held alone returned: an instance, a bound method, a
        // local's instance, a fresh instance stored over the receiver
        {"class N { var v = 3; fun drop(h) { h.n = null; return this.v; } fun me() { var m = this; return m; }\n"
         " fun bm() { return this.me; } }\n"
         "class H { var n = null; fun mk(p) { var o = new N; o.v = p.v + 2; return o; } }\n"
         "var h = new H; h.n = new N; print h.n.drop(h); print h.n == null; h.n = new N; var a = h.n.me();\n"
         "h.n = a.me(); print a == h.n; var b = a.bm(); print b().v; print h.mk(a).v; h.n = h.mk(a);\n"
         "h.n = h.mk(h.n); print h.n.v; a = null; b = null; print h.n.me().v;",
         "3\ntrue\ntrue\n3\n5\n7\n7\n"},
        // null tests of locals and of fields (of a local's instance and of
        // `this`) holding null, an instance, a number, a text and a list;
        // walks along a chain that move each next instance into the local,
        // the last owner of the one before let go of on the way
        {"class E { var v = 0; var next = null; var t = \"x\"; var l = null; fun last() { var p = this;\n"
         " while (p.next != null) p = p.next; return p; } fun ends() { return this.next == null; } }\n"
         "fun chain(n) { var h = null; for (var i = 0; i < n; i++) { var e = new E; e.v = i; e.l = [i]; e.next = h;\n"
         " h = e; } return h; } var h = chain(70); var s = 0; var p = h; while (p != null) { s = s + p.v; p = p.next; "
         "}\n"
         "print s; print h.last().v; print h.ends(); print h.last().ends(); var c = 0; var q = h;\n"
         "for (var k = 0; k < 70; k++) { if (q.v == null) c++; if (q.t != null) c++; if (q.l == null) c++;\n"
         " if (q.next == null) c += 100; var n = q.v; if (n != null) c++; q = q.next; } print c; print q == null;\n"
         "var w = chain(3); w = w.next; w = w.next; print w.v; w = chain(2); print w.v; w = null; print w == null;",
         "2415\n0\nfalse\ntrue\n240\ntrue\n0\n1\ntrue\n"},
        // values moved into locals from the stack: results of calls of
        // every kind (an instance, a text, a list)
        {"class B { var x = 1; } fun mk(i) { var b = new B; b.x = i; return b; } fun txt(i) { return $\"abcd${i}\"; }\n"
         "fun lst(i) { return [i, i]; } var s = \"\"; var u = \"\"; var b = null; var l = null; var t = "
         "0;\n"
         "for (var i = 0; i < 70; i++) { b = mk(i); s = txt(i); u = txt(i); l = lst(i); t = t + b.x + l[1]; }\n"
         "print t; print s; print u; print l[0]; var keep = b; b = mk(5); print keep.x; print b.x;",
         "4830\nabcd69\nabcd69\n69\n69\n5\n"},
        // functions of the module called through the variables that hold
        // them, where the callee assigns another function to the variable
        // and in a recursion
        {"fun b(n) { return n * 2; } var f = null; fun a(n) { f = b; return n + 1; } f = a;\n"
         "fun g(n) { var r = f(n); return r + f(n); } print g(3); print f(5); f = a;\n"
         "fun rec(n) { if (n < 1) return 0; return rec(n - 1) + f(n); } print rec(10); print f == b;",
         "10\n10\n110\ntrue\n"},
        // closures kept in fields and lists, copied into locals, handed on
        // and called: each copy calls the same function with the same
        // captured variables, which a call through any copy changes for all
        // of them; a copy outlives the field it came from
        {"class H { var fn = null; fun run(x) { var f = this.fn; return f(x); } }\n"
         "fun counter() { var n = 0; fun step(d) { n = n + d; return n; } return step; }\n"
         "var h = new H; h.fn = counter(); print h.run(2); var g = h.fn; print g(3); print h.run(1);\n"
         "var l = [h.fn, counter()]; var a = l[0]; print a(10); var b = l[1]; print b(1); h.fn = null;\n"
         "print g(0); fun apply(f, x) { return f(x); } print apply(g, 5); print apply(l[1], 4);\n"
         "var k = new H; k.fn = g; var e = try k.run(\"x\"); print 1; print k.run(1); print g == l[0];",
         "2\n5\n6\n16\n1\n16\n21\n5\n1\n22\ntrue\n"},
        // an instance read from a captured variable that the closures and
        // the caller reassign (another instance, null, a number, a list);
        // methods of `this` called where the slots above the top last held
        // texts, lists and instances
        {"class Q { var v = 1; fun get() { return this.v; } fun both(o) { return this.get() + o.get(); }\n"
         " fun mix(l) { var t = $\"${l[0]}-${this.v}\"; var m = [l, t]; return this.get() + len(m); } }\n"
         "fun make() { var q = new Q; fun read() { return q.get(); } fun swap(n) { var old = q; q = new Q;\n"
         " q.v = n; return old.v; } fun same() { return q; } var fs = [read, swap, same]; return fs; }\n"
         "var fs = make(); var r = fs[0]; var w = fs[1]; var m = fs[2]; var s = 0;\n"
         "for (var i = 0; i < 6; i++) { s = s + r(); s = s + w(i); var o = m(); s = s + o.both(o) + o.mix([i]); }\n"
         "print s; fun hold() { var p = new Q; fun get() { return p; } p = null; var g = get(); print g == null;\n"
         " p = 3; print get(); p = [1, 2]; var l = get(); print len(l); } hold();",
         "79\ntrue\n3\n2\n"},
        // a method of a variable's instance called with arguments that
        // assign the variable: the call keeps the instance read before them
        {"class Q { var v = 1; fun add(n) { return this.v + n; } } var a = new Q; var b = new Q; b.v = 10;\n"
         "var q = a; fun swap() { q = b; return 5; } print q.add(swap()); print q.add(1);\n"
         "fun local() { var p = new Q; p.v = 3; fun drop() { p = null; return 2; } print p.add(drop());\n"
         " print p == null; var l = [new Q]; var e = l[0]; print e.add(l[0].add(1)); } local();",
         "6\n11\n5\ntrue\n3\n"},
        // a failure inside a method called from a method: the traceback
        {"class T {\n fun bad(n) {\n return 10 / n;\n }\n fun mid(n) {\n return this.bad(n) + 1;\n }\n}\n"
         "var t = new T;\nprint t.mid(5);\nvar r = try t.mid(0);\nprint 2;\nprint t.mid(0);",
         "3\n2\nrun 1803: Operator '/' on LINT and LINT: division by zero."},
        // methods of `this` and `super` called down a chain, while the
        // instance loses every owner outside the calls (the element, the
        // variable it was read from, the argument's variable): the calls
        // keep it until they return
        {"var holder = [null]; var o = null; var p = null;\n"
         "class N { var v = 1; fun drop() { holder[0] = null; return this.v; } fun inner() { return this.v * 10; }\n"
         " fun outer() { return this.drop() + this.inner(); } }\n"
         "class M < N { fun inner() { return super.inner() + this.v; }\n"
         " fun outer() { var r = super.outer(); return r + this.inner(); } }\n"
         "holder[0] = new N; print holder[0].outer(); print holder[0] == null;\n"
         "holder[0] = new M; holder[0].v = 2; print holder[0].outer(); print holder[0] == null;\n"
         "o = new M; o.v = 3; fun lose() { o = null; return 1; } class K { fun go(x) { return lose() + x.inner(); } }\n"
         "var k = new K; print k.go(o); print o == null;\n"
         "p = new N; p.v = 4; class L { fun grab() { p = null; return 7; } } var q = p;\n"
         "print q.outer() + (new L).grab(); print p == null;\n"
         "class S { var v = 5; fun last() { p = null; return this.v + this.inner(); } fun inner() { return this.v; } "
         "}\n"
         "p = new S; print p.last(); print p == null;",
         "11\ntrue\n46\ntrue\n34\ntrue\n51\ntrue\n10\ntrue\n"},
        // failures inside methods of `this` called from methods, caught
        // and not, and calls of `this` down to the frame limit: later
        // calls of the same instances go on as before
        {"class F { var d = 0; fun c(n) { return 10 / n; } fun b(n) { this.d = this.d + 1; return this.c(n) + 1; }\n"
         " fun a(n) { return this.b(n) * 2; } fun deep(n) { return this.deep(n + 1); } }\n"
         "var f = new F; print f.a(5); var e = try f.a(0); print f.d; print f.a(2);\n"
         "var g = new F; var l = [g, f]; var t = 0;\n"
         "for (var i = 0; i < 4; i++) { var x = try l[i % 2].a(i); t = t + f.d + g.d; } print t;\n"
         "var h = try f.a(0); print f.a(1); print f.deep(0);",
         "6\n2\n12\n22\n22\nrun 32783: Stackoverflow."},
        // one call site given instances of several classes in turn (more
        // than the site keeps), overridden and inherited methods, `super`,
        // a field of the name holding a function, missing methods and
        // fields, wrong argument counts and types, failures caught, a
        // method read and called later, recursion down to the frame limit
        {"class A { var k = 1; fun f(x) { return x + this.k; } fun g(x) { return this.f(x) * 2; } }\n"
         "class B < A { fun f(x) { return x * 10 + this.k; } }\n"
         "class C { var f = null; var k = 3; fun g(x) { var h = this.f; return h(x) + this.k; } }\n"
         "class D < B { var k2 = 5; fun g(x) { return super.g(x) + this.f(x); } }\n"
         "fun inc(x) { return x + 100; }\n"
         "var c = new C; c.f = inc; var l = [new A, new B, c, new D, new B, new A];\n"
         "var t = 0; for (var i = 0; i < 12; i++) { var o = l[i % 6]; t = t + o.g(i); print t; }\n"
         "var e = try l[0].f(); print 1; var e2 = try l[1].f(1, 2); print 2; var e3 = try c.f(1, 2); print 3;\n"
         "var m = try l[2].nothing(1); print 4; var n = try l[0].k(1); print 5;\n"
         "class T { fun typed(n : DINT) { return n * 2; } fun callT(v) { return this.typed(v); } }\n"
         "var tt = new T; print tt.callT(2.7); var e4 = try tt.callT(\"x\"); print 6; var e5 = try tt.typed([1]); "
         "print 7;\n"
         "class R { var n = 0; fun down(k) { this.n = this.n + 1; if (k == 0) return 0; return this.down(k - 1) + 1; } "
         "}\n"
         "var r = new R; print r.down(10);\n"
         "var b = l[1]; var bf = b.f; print bf(4); print b.g(b.f(1));\n"
         "print r.down(3); print r.n; print r.down(100000);",
         "2\n24\n129\n222\n304\n316\n330\n472\n583\n856\n1058\n1082\n1\n2\n3\n4\n5\n4\n6\n7\n10\n41\n222\n3\n15\nrun "
         "32783: Stackoverflow."},
        // parameters a callee changes (stores, pushes, increments, element
        // stores deep down, a text joined onto it, a parameter returned and
        // then changed): the caller's lists, texts and DICTs stay as they were
        {"fun grow(l) { push(l, 9); return len(l); } fun retext(t) { t = $\"${t}!\"; return t; } fun first(l) { l[0] = "
         "7; return l[0]; }\n"
         "fun bump(l) { l[1]++; return l[1]; } fun keep(t) { return t; } fun deep(l) { l[0][0] = 5; return l[0][0]; }\n"
         "fun entry(d) { d[\"k\"] = 2; return d[\"k\"]; } var a = [1, 2]; var s = \"abc\"; var g = [[1, 2], [3]]; var "
         "d = DICT{\"k\": 1};\n"
         "for (var i = 0; i < 2; i++) { print grow(a); print len(a); print retext(s); print s; print first(a); print "
         "a[0];\n"
         " print bump(a); print a[1]; var k = keep(s); k = $\"${k}?\"; print k; print s; print deep(g); print "
         "g[0][0];\n"
         " print entry(d); print d[\"k\"]; }",
         "3\n2\nabc!\nabc\n7\n1\n3\n2\nabc?\nabc\n5\n1\n2\n1\n3\n2\nabc!\nabc\n7\n1\n3\n2\nabc?\nabc\n5\n1\n2\n1\n"},
        // a callee reading a parameter while the caller's variable changes
        // by another road: a variable of the module, a field of `this`, a
        // bound method given a field, a __str__ method run by a text form of
        // another argument (the parameter keeps the value it was given, a
        // ref() one follows the variable), a later argument's call
        {"var s = \"start\"; fun viaGlobal(t) { s = \"changed\"; return $\"${t}/${s}\"; }\n"
         "class B { var t = \"field\"; fun viaField(p) { this.t = \"other\"; return $\"${p}/${this.t}\"; }\n"
         " fun read(p) { return $\"${p}/${this.t}/${len(p)}\"; } }\n"
         "class L { var n = 0; fun __str__() { s = $\"${s}+\"; this.n = this.n + 1; return \"L\"; } }\n"
         "fun both(t, o) { var before = t; return $\"${before}|${o}|${t}|${len(t)}|${t[0]}\"; }\n"
         "fun byRef(r, o) { return $\"${r}|${o}|${r}\"; } fun change() { s = \"later\"; return 1; }\n"
         "fun two(t, n) { return $\"${t}:${n}\"; } var b = new B; var m = b.read;\n"
         "for (var i = 0; i < 2; i++) { s = \"start\"; print viaGlobal(s); b.t = \"field\"; print b.viaField(b.t); "
         "print m(b.t);\n"
         " print b.read(b.t); s = \"s\"; var o = new L; print both(s, o); print s; print byRef(ref(s), o); print s;\n"
         " var l = [s, o]; print both(l[0], l[1]); print two(s, change()); print o.n; }",
         "start/changed\nfield/other\nother/other/5\nother/other/"
         "5\ns|L|s|1|115\ns+\ns+|L|s++\ns++\ns++|L|s++|3|115\ns+++:1\n3\nstart/changed\nfield/other\nother/other/"
         "5\nother/other/5\ns|L|s|1|115\ns+\ns+|L|s++\ns++\ns++|L|s++|3|115\ns+++:1\n3\n"},
        // callees that only read their parameters: subscripts of texts,
        // lists of lists and DICTs, len(), comparisons, joins, a typed
        // parameter, a failure caught and one that ends the run, a field of
        // `this` passed on, a function through a variable and a closure
        {"fun peek(t, p) { if (p < len(t)) return t[p]; return -1; } fun digits(t, p) { var q = p;\n"
         " while (q < len(t) && t[q] >= 48 && t[q] <= 57) q = q + 1; return q; }\n"
         "fun value(t, a, b) { var v = 0; for (var i = a; i < b; i++) v = v * 10 + (t[i] - 48); return v; }\n"
         "fun sum(l) { var s = 0; for (var i = 0; i < len(l); i++) s = s + l[i]; return s; }\n"
         "fun cell(g, r, c) { return g[r][c] + len(g[r]); } fun at(d, k) { return d[k] * 2; }\n"
         "fun same(a, b) { return a == b; } fun part(t, a, b) { var r = \"\"; for (var i = a; i < b; i++) r = "
         "$\"${r}${t[i]}\"; return r; }\n"
         "fun typed(t : STRING) { return len(t); } fun bad(t) { return t[50]; }\n"
         "var src = \"12+345+6+78\"; var pos = 0; var total = 0;\n"
         "while (pos < len(src)) { var e = digits(src, pos); total = total + value(src, pos, e); pos = e + 1; if "
         "(peek(src, e) != 43) pos = len(src); }\n"
         "print total; var l = [3, 4, 5]; var g = [[1, 2], [3, 4, 5]]; var d = DICT{\"x\": 21};\n"
         "print sum(l); print cell(g, 1, 2); print at(d, \"x\"); print same(src, src); print same(l, [3, 4, 5]);\n"
         "print part(src, 3, 6); print typed(src); var e = try bad(src); print 1;\n"
         "class P { var text = \"abcdef\"; fun piece(n) { return part(this.text, n, n + 2); } } var p = new P; print "
         "p.piece(2);\n"
         "var f = part; print f(src, 0, 2); fun mk(k) { fun inner(t) { return len(t) + k; } return inner; } var c = "
         "mk(10); print c(src);\n"
         "print bad(src);",
         "441\n12\n8\n42\ntrue\ntrue\n515253\n11\n1\n99100\n4950\n21\nrun 1844: String index out of range."},
        // locals of every kind returned (an instance, a list, a text, a
        // closure, a bound method, null) over callees of every kind (a
        // function, a method waiting for its call, a bound method, a
        // closure), kept after their instance or list changes, and lists
        // handed up through a recursion down to the frame limit
        {"class A { var v = 1; fun me() { var s = this; return s; } fun list() { var l = [this.v, 2]; return l; }\n"
         " fun text() { var t = $\"t${this.v}\"; return t; } fun clo() { var k = this.v; fun g(x) { return x + k; } "
         "return g; }\n"
         " fun bound() { var b = this.me; return b; } }\n"
         "fun make(v) { var a = new A; a.v = v; return a; } fun pass(x) { return x; } fun nothing() { var n = null; "
         "return n; }\n"
         "fun nest(n) { if (n == 0) { var l = []; return l; } var r = nest(n - 1); push(r, n); return r; }\n"
         "var t = 0; var keep = [];\n"
         "for (var i = 0; i < 4; i++) {\n"
         " var a = make(i); var b = a.me(); var l = b.list(); var c = a.clo(); var m = a.bound(); var p = pass(make(i "
         "+ 1));\n"
         " var q = pass(a.list); t = t + b.v + l[0] + len(a.text()) + c(1) + m().v + p.v + q()[1] + (new A).me().v;\n"
         " push(keep, pass(l)); l[0] = 7; print t; print nothing() == null; print keep[i][0]; var z = new A; print "
         "z.text();\n"
         "}\n"
         "var f = make; var f5 = f(5); print f5.v; var g = f(6).clo(); print g(1); print len(nest(10)); var n3 = "
         "nest(3); print n3[2];\n"
         "print len(nest(100000));",
         "7\ntrue\n0\nt1\n19\ntrue\n1\nt1\n36\ntrue\n2\nt1\n58\ntrue\n3\nt1\n5\n7\n10\n3\nrun 32783: "
         "Stackoverflow."},
        // arguments copied and typed results converted between plain
        // steps: numbers of several types (a narrow one wrapping), a call
        // site given an instance and a text in turn, results of DINT,
        // LREAL and BOOL, a conversion that fails inside `try`, callbacks
        // over a list, a closure handed down, overrides through a base and
        // mutual recursion through a variable
        {"fun half(n) -> DINT { return n / 2; } fun real(n) -> LREAL { return n; } fun truth(n) -> BOOL { return n; "
         "}\n"
         "fun same(x) { return x; } fun bad(n) -> DINT { if (n == 3) return [n]; return n; }\n"
         "class A { var k = 3; fun f(x) { return x + this.k; } } class B < A { fun f(x) { return x * this.k; } }\n"
         "fun each(l, g) { var s = 0; for (var i = 0; i < len(l); i++) { s = s + g(l[i]); } return s; }\n"
         "fun walk(g, d, x) { if (d == 0) return g(x); return walk(g, d - 1, x + 1); }\n"
         "var odd = null; fun even(n) { if (n == 0) return true; return odd(n - 1); } fun oddf(n) { if (n == 0) "
         "return false; return even(n - 1); } odd = oddf;\n"
         "var t = 0; var r = 0.5; var b = false; var u : USINT = 250; var w : INT = -7; var os = [new A, new B];\n"
         "for (var i = 0; i < 6; i++) {\n"
         " var v = i * 3; t = t + half(v); r = r + real(v); b = truth(i % 2); u = same(u) + 1; w = same(w) - 1;\n"
         " var a = os[i % 2]; t = t + a.f(i) + each([1, 2, i], same) + walk(same, 3, i); var x = same(v); t = t + "
         "x;\n"
         " var y = same(i % 2 == 0 ? a : \"t\"); var e = try bad(i); if (even(i)) t = t + 1;\n"
         " print t; print r; print b; print u; print w; print typeof(half(v)); print typeof(y);\n"
         "}\n"
         "print half(7.9); print real(3); print truth(0.0); print bad(3);",
         "10\n0.5\nfalse\n251\n-8\nDINT\nOBJECT\n25\n3.5\ntrue\n252\n-9\nDINT\nSTRING\n50\n9.5\nfalse\n253\n-10\nDINT\n"
         "OBJECT\n84\n18.5\ntrue\n254\n-11\nDINT\nSTRING\n124\n30.5\nfalse\n255\n-12\nDINT\nOBJECT\n177\n45."
         "5\ntrue\n0\n-"
         "13\nDINT\nSTRING\n3\n3\nfalse\nrun 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        // methods read off `this` and off locals between other steps, in a
        // `while` loop of a method and a loop of the module: sites given
        // one, two and three classes in turn (more than a site keeps),
        // overridden and inherited methods, a field of the name holding a
        // function, a failure in the arguments caught, a local the
        // arguments change, a method read as a value
        {"class A { var k = 1; fun f(x) { return x + this.k; } fun g(x) { var s = 0; var i = 0;\n"
         " while (i < x) { s = s + this.f(i) * 2; i = i + 1; } return s; } fun h() { return this.g; } }\n"
         "class B < A { fun f(x) { return x * 3 + this.k; } } class C < B { var k = 5; var m = null; }\n"
         "fun bad(x) { return x + null; } fun three(x) { return x * 3; }\n"
         "var l = [new A, new B, new C]; var t = 0; var q = l[0]; l[2].m = three; var w = l[2];\n"
         "for (var i = 0; i < 300; i++) { var o = l[i % 3]; var p = l[i % 2]; t = t + o.f(i) + p.f(1) + q.g(3) + "
         "w.m(i);\n"
         " var e = try o.f(bad(i)); if (i % 100 == 0) print t; }\n"
         "fun swap() { q = l[1]; return 2; } print q.f(swap()); print q.f(1); print t; var u = q.h(); print u(2);",
         "15\n28681\n110817\n3\n4\n244600\n10\n"},
        // ... at a site that has seen the class, the arguments assigning the
        // variable the instance was read from, in a loop: each call keeps
        // the instance read before them
        {"class Q { var v = 1; fun add(n) { return this.v + n; } } var a = new Q; var b = new Q; b.v = 10; var q = a;\n"
         "fun swap() { if (q == a) q = b; else q = a; return 5; } var t = 0;\n"
         "for (var i = 0; i < 200; i++) { t = t + q.add(swap()); } print t; print q == a;",
         "2100\ntrue\n"},
        // frames of many bodies entered in turn in a loop: mutual recursion,
        // a function handed down and called at depth, a method overridden in
        // a subclass called through the base's method, a callee failing in
        // `try`
        {"class M { fun ev(n) { if (n == 0) return 1; return this.od(n - 1); }\n"
         " fun od(n) { if (n == 0) return 0; return this.ev(n - 1); } } var m = new M;\n"
         "fun down(f, n) { if (n == 0) return f(n); return down(f, n - 1) + 1; } fun k(x) { return x + 3; }\n"
         "class A { fun v(x) { return x + 1; } fun w(x) { return this.v(x) * 2; } } class B < A { fun v(x) { return x "
         "- 1; } }\n"
         "fun bad(x) { return x + null; } var l = [new A, new B]; var t = 0;\n"
         "for (var i = 0; i < 300; i++) { t = t + m.ev(i % 7) + down(k, i % 5) + l[i % 2].w(i); var e = try bad(i);\n"
         " if (i % 100 == 0) print t; }\nprint t;",
         "6\n10663\n41320\n91371\n"},
        // calls in a 400-turn loop that stay in the loop of plain steps:
        // recursion, mutual recursion through a variable, a closure changing
        // what it captured, one site given three classes, a callback, an
        // instance handed through a parameter's copy, a typed parameter
        // converting and refusing in `try`
        {"fun conv(n : DINT) -> LREAL { return n * 2; } fun fact(n) { if (n < 2) return 1; return n * fact(n - 1); }\n"
         "var oddf = null; fun even(n) { if (n == 0) return true; return oddf(n - 1); } fun odd(n) { if (n == 0) "
         "return false; return even(n - 1); } oddf = odd;\n"
         "fun mk() { var c = 0; fun inc(x) { c = c + x; return c; } return inc; } var inc = mk();\n"
         "class A { var k = 1; fun f(x) { return x + this.k; } } class B < A { fun f(x) { return x * 2; } }\n"
         "class C { var k = 5; fun f(x) { var y = x; return y - this.k; } }\n"
         "fun apply(g, x) { return g(x); } fun twice(x) { return x * 2; } fun keep(o) { var p = o; return p; }\n"
         "var os = [new A, new B, new C]; var t = 0; var u = 0.0; var bad = 0; var w = true;\n"
         "for (var i = 0; i < 400; i++) {\n"
         "    t = t + fact(i % 6) + os[i % 3].f(i) + inc(1) + apply(twice, i);\n"
         "    u = u + conv(i + 0.5);\n"
         "    if (even(i % 7)) t = t + 1;\n"
         "    var o = keep(os[i % 2]); t = t + o.k;\n"
         "    var e = try conv(\"x\"); if (e != null) bad = bad + 1;\n"
         "}\n"
         "print t; print u; print bad; print inc(0);",
         "356339\n159600\n400\n400\n"},
        // a recursion along a chain of instances in a 500-turn loop, and a
        // callee that fails at turn 350: the failure ends the run
        {"class N { var v = 0; var next = null; fun sum() { if (this.next == null) return this.v; return this.v + "
         "this.next.sum(); } }\n"
         "fun build(n) { var h = null; for (var i = 0; i < n; i++) { var e = new N; e.v = i; e.next = h; h = e; } "
         "return h; }\n"
         "fun fail(i) { if (i == 350) return i + null; return i; }\n"
         "var l = build(8); var t = 0;\n"
         "for (var i = 0; i < 500; i++) { t = t + l.sum() + fail(i); if (i % 100 == 0) print t; }\n"
         "print t;",
         "28\n7878\n25728\n53578\nrun 1797: Operator '+' on LINT and null: parameter size not correct."},
        // typed parameters converting an argument on each turn, wrapping,
        // and refusing a text
        {"fun typed(a : INT, b : LREAL) { return a + b; } var t = 0.0; var k = 0;\n"
         "for (var i = 0; i < 400; i++) { t = t + typed(i, i); if (i == 390) { var e = try typed(\"s\", 1); print e != "
         "null; } k = k + 1; }\n"
         "print t; print k; print typed(70000, 1);",
         "true\n159600\n400\n4465\n"},
    };
    const auto compare = &LaneMatchesTheGeneralStep;
    for (const auto& [script, output] : scripts)
        EXPECT_EQ(compare(script, 100000), output) << script;
    // The instruction limit reached at every instruction of a loop of
    // method and closure calls.
    const char* counted =
        "class P { var x = 1; fun get() { return this.x; } fun twice() { return this.get() * 2; } }\n"
        "fun pass(o) { return o; } var p = new P; var t = 0; for (var i = 0; i < 5; i++) {\n"
        " var o = pass(p); t = t + o.twice(); p.x = i; print t; }";
    for (std::uint32_t limit = 1; limit < 160; ++limit)
        compare(counted, limit);
    // ... and of calls of `this` and `super` whose instance loses its
    // other owners meanwhile.
    const char* borrowed =
        "var p = null; class N { var v = 1; fun drop() { p = null; return this.v; } fun inner() { return this.v; } }\n"
        "class M < N { fun inner() { return super.inner() + this.drop(); } fun outer() { return this.inner(); } }\n"
        "var t = 0; for (var i = 0; i < 3; i++) { p = new M; p.v = i; t = t + p.outer(); print t; }";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        compare(borrowed, limit);
    // ... and of a walk with null tests of locals and fields.
    const char* walked =
        "class E { var v = 0; var next = null; fun end() { return this.next == null; } }\n"
        "var h = null; for (var i = 0; i < 4; i++) { var e = new E; e.v = i; e.next = h; h = e; }\n"
        "var p = h; var s = 0; while (p != null) { if (p.next != null) s++; if (p.end()) s += 10; p = p.next; }\n"
        "print s;";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        compare(walked, limit);
    // ... and of plain function calls through variables that the callee
    // empties, and a recursion through one.
    const char* emptied =
        "var f = null; fun one(x) { f = null; return x + 1; } var d = null;\n"
        "fun down(n) { if (n == 0) { d = null; return 0; } return d(n - 1) + 1; }\n"
        "var t = 0; for (var i = 0; i < 3; i++) { f = one; t = t + f(i); d = down; t = t + d(2); print t; }";
    for (std::uint32_t limit = 1; limit < 220; ++limit)
        compare(emptied, limit);
    // ... and of calls and returns inside the loop of plain steps: a
    // function, a method of `this` and of a local, a closure, each copying
    // its parameter first, and a recursion.
    const char* plainCalls =
        "class P { var k = 2; fun get(x) { var y = x; return y * this.k; } fun me(o) { var q = o; return q; }\n"
        " fun via(x) { return this.get(x) + 1; } }\n"
        "fun add(a, b) { var c = a; return c + b; } fun down(n) { if (n == 0) return 0; return down(n - 1) + 1; }\n"
        "fun mk() { var s = 0; fun acc(x) { var v = x; s = s + v; return s; } return acc; } var acc = mk();\n"
        "var p = new P; var t = 0; for (var i = 0; i < 6; i++) { t = add(t, i) + p.me(p).via(i) + acc(i) + down(3);"
        " print t; }";
    for (std::uint32_t limit = 1; limit < 420; ++limit)
        compare(plainCalls, limit);
    // ... and of method calls waiting in the arguments of method calls.
    const char* nested =
        "class A { var k = 1; fun inc(x) { return x + this.k; } fun two(x) { return this.inc(this.inc(x)); } }\n"
        "var a = new A; print a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.inc(a.two(1)))))))))); a.k = 2;\n"
        "print a.two(a.two(a.two(a.two(a.two(a.two(0))))));";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        compare(nested, limit);
    // ... and of call sites given instances of several classes in turn.
    const char* polymorphic =
        "class A { var k = 1; fun f(x) { return x + this.k; } fun g(x) { return this.f(x) * 2; } }\n"
        "class B < A { fun f(x) { return x * 10; } }\n"
        "class C { var f = null; fun g(x) { var h = this.f; return h(x); } }\n"
        "fun inc(x) { return x + 1; } var c = new C; c.f = inc; var l = [new A, new B, c];\n"
        "var t = 0; for (var i = 0; i < 6; i++) { var o = l[i % 3]; t = t + o.g(i) + l[i % 2].f(1); print t; }";
    for (std::uint32_t limit = 1; limit < 240; ++limit)
        compare(polymorphic, limit);
    // ... and of locals of every kind returned from functions, methods
    // and closures, the last owner of an instance among them.
    const char* returned =
        "class A { var v = 1; fun me() { var s = this; return s; } fun list() { var l = [this.v]; return l; } }\n"
        "fun make(v) { var a = new A; a.v = v; return a; } fun mk(k) { fun g() { var t = [k, k]; return t; } "
        "return g; }\n"
        "var t = 0; for (var i = 0; i < 3; i++) { var a0 = make(i); var a = a0.me(); var g = mk(i); t = t + "
        "a.list()[0] + "
        "len(g()) + (new A).me().v; print t; }";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        compare(returned, limit);
    // ... and of arguments copied and typed results converted between
    // plain steps, one call site given a number and then an instance.
    const char* converted =
        "fun half(n) -> DINT { return n / 2; } fun same(x) { return x; } class A { var k = 1; }\n"
        "var t = 0; var u : USINT = 254; var l = [1, new A];\n"
        "for (var i = 0; i < 4; i++) { var v = i + 1; t = t + half(v) + same(v); u = same(u) + 1; var o = same(l[i % "
        "2]); print t; print u; }";
    for (std::uint32_t limit = 1; limit < 260; ++limit)
        compare(converted, limit);
    // ... and of methods read off `this` and off a local of a class and
    // then of another, in a `while` loop of a method.
    const char* methods =
        "class A { var k = 1; fun f(x) { return x + this.k; } fun g(n) { var s = 0; var i = 0;\n"
        " while (i < n) { s = s + this.f(i); i = i + 1; } return s; } } class B < A { fun f(x) { return x * 2; } }\n"
        "var l = [new A, new B]; var t = 0;\n"
        "for (var i = 0; i < 4; i++) { var o = l[i % 2]; t = t + o.g(2) + o.f(i); print t; }";
    for (std::uint32_t limit = 1; limit < 300; ++limit)
        compare(methods, limit);
    // ... and of frames of many bodies entered in turn.
    const char* bodies =
        "class M { fun ev(n) { if (n == 0) return 1; return this.od(n - 1); }\n"
        " fun od(n) { if (n == 0) return 0; return this.ev(n - 1); } } var m = new M;\n"
        "fun down(f, n) { if (n == 0) return f(n); return down(f, n - 1) + 1; } fun k(x) { return x + 3; }\n"
        "class A { fun v(x) { return x + 1; } fun w(x) { return this.v(x) * 2; } } class B < A { fun v(x) { return x "
        "- 1; } }\n"
        "fun bad(x) { return x + null; } var l = [new A, new B]; var t = 0;\n"
        "for (var i = 0; i < 4; i++) { t = t + m.ev(i % 3) + down(k, i % 3) + l[i % 2].w(i); var e = try bad(i); "
        "print t; }";
    for (std::uint32_t limit = 1; limit < 600; ++limit)
        compare(bodies, limit);
    // Lists handed up through a recursion at every depth up to the frame
    // limit and past it.
    for (int depth = 1; depth <= static_cast<int>(kDefaultMaxFrames) + 1; ++depth) {
        const std::string nested =
            "fun nest(n) { if (n == 0) { var l = []; return l; } var r = nest(n - 1); push(r, "
            "n); return r; }\nvar l = nest(" +
            std::to_string(depth) + "); print len(l); print l[0];";
        compare(nested.c_str(), 100000);
        // ... and a typed result, its argument a copy of a local.
        const std::string typed =
            "fun down(n, a) -> DINT { if (n == 0) return a; var m = n - 1; return down(m, a + "
            "2); }\nprint down(" +
            std::to_string(depth) + ", 0);";
        compare(typed.c_str(), 100000);
        // ... and a method of `this` calling itself, and one of a local.
        const std::string methods =
            "class R { var k = 1; fun down(n) { if (n == 0) return 0; var m = n - 1; return this.down(m) + this.k; }\n"
            " fun via(o, n) { if (n == 0) return 0; return o.via(this, n - 1) + 1; } }\nvar r = new R; print r.down(" +
            std::to_string(depth) + "); print r.via(new R, " + std::to_string(depth) + ");";
        compare(methods.c_str(), 100000);
        // ... and two methods calling each other, and a function handed
        // down and called at the bottom.
        const std::string mutual =
            "class M { fun ev(n) { if (n == 0) return 1; return this.od(n - 1); }\n"
            " fun od(n) { if (n == 0) return 0; return this.ev(n - 1); } } fun k(x) { return x + 3; }\n"
            "fun down(f, n) { if (n == 0) return f(n); return down(f, n - 1) + 1; }\nprint (new M).ev(" +
            std::to_string(depth) + "); print down(k, " + std::to_string(depth) + ");";
        compare(mutual.c_str(), 100000);
        // ... and, after a loop has run the calls often, a function copying
        // the instance it is given first, and a closure doing the same.
        const std::string warmed =
            "class Q { var v = 1; } fun d(o, n) { var q = o; if (n == 0) return q.v; return d(q, n - 1) + 1; }\n"
            "fun mk() { var c = null; fun e(o, n) { var q = o; if (n == 0) return q.v; return c(q, n - 1) + 1; }"
            " c = e; return e; } var e = mk(); var t = 0;\n"
            "for (var i = 0; i < 300; i++) t = t + d(new Q, i % 3) + e(new Q, i % 2); print t;\nprint d(new Q, " +
            std::to_string(depth) + "); print e(new Q, " + std::to_string(depth) + ");";
        compare(warmed.c_str(), 100000);
    }
    // ... and of calls of functions that only read texts and lists given
    // them, with a __str__ method that changes the caller's text between
    // their reads, a callee that stores into its list and a function that
    // changes the text between the calls.
    const char* lent =
        "var s = \"abc\"; class L { fun __str__() { s = $\"${s}+\"; return \"L\"; } } var o = new L; var l = [1, 2, "
        "3];\n"
        "fun read(t, x) { return $\"${t}${x}${len(t)}${t[0]}\"; } fun sum(v, k) { return v[k] + len(v); } fun put(v) { "
        "v[0] = 0; return v[0]; }\n"
        "fun set() { s = \"x\"; return 0; } var r = 0;\n"
        "for (var i = 0; i < 3; i++) { print read(s, o); print read(s, i); r = r + sum(l, i % 3) + put(l) + l[0] + "
        "set(); print r; print s; s = \"abc\"; }";
    for (std::uint32_t limit = 1; limit < 420; ++limit)
        compare(lent, limit);
    // ... and of closures storing into the variables they captured, open
    // (the making frame still running) and closed: as a statement and as a
    // value, a typed variable, a value with a type entry, a variable that
    // changes kind, one stored over itself, a text, a list element and an
    // instance stored, and a store that fails in `try`.
    const char* captured =
        "class P { var v = 2; }\n"
        "fun mk(k) { var t = null; var d : DINT = 1; var u = null; t = 0; u = 0.5; fun add(x) { t = t + x; d = d + x; "
        "u = u * 2.0;"
        " return t + k; } fun kind(x) { if (x % 2 == 0) t = \"e\"; else t = x; t = t; return t; }"
        " fun typed(x) { var s : SINT = -3; u = s; print typeof(u); print (t = x * 3) + 1; return t; }"
        " fun other(l) { t = l[0]; u = new P; print u.v; var q = try (d = \"x\"); return t; }"
        " fun show() { print t; print d; print typeof(d); print typeof(u); return 0; } print add(1);"
        " return [add, kind, typed, other, show]; }\n"
        "var fs = mk(3); var a = fs[0]; var r = 0; for (var i = 0; i < 4; i++) { r = r + a(i); print r; }\n"
        "print fs[1](3); print fs[1](4); fs[4](); print fs[2](5); print fs[3]([7, 8]); fs[4]();"
        " var b = fs[0]; var e = try b(\"z\"); fs[4]();";
    for (std::uint32_t limit = 1; limit < 420; ++limit)
        compare(captured, limit);
    // ... and of closures handed down as arguments, kept in a list and a
    // field, called at depth and dropped: while others hold them, and
    // where the argument held the last one (made in the call itself).
    const char* handed =
        "class H { var f = null; }\n"
        "fun mk(k) { fun add(x) { return x + k; } return add; } fun apply(f, x) { return f(x); }\n"
        "fun down(f, d, x) { if (d == 0) return apply(f, x); return down(f, d - 1, x) + 1; }\n"
        "var l = [mk(1), mk(2)]; var h = new H; h.f = mk(5); var t = 0;\n"
        "for (var i = 0; i < 3; i++) { t = t + apply(l[i % 2], t) + down(h.f, 2, i) + apply(mk(i), 1);"
        " t = t + down(mk(10), 1, t); print t; } l = null; h.f = null; print apply(mk(4), t);";
    for (std::uint32_t limit = 1; limit < 400; ++limit)
        compare(handed, limit);
    // ... and of frames whose calls alternate between two and three
    // functions, and between closures of one function over other captured
    // variables, one of which another closure changes between the calls.
    const char* alternating =
        "fun mk(k) { var c = k; fun get(x) { return x + c; } fun set(v) { c = v; return c; } return [get, set]; }\n"
        "var p = mk(1); var q = mk(2); var g1 = p[0]; var s1 = p[1]; var g2 = q[0];\n"
        "fun a(x) { return g1(x); } fun b(x) { return g2(x) * 2; } fun c(x) { return x - 1; }\n"
        "var t = 0; for (var i = 0; i < 6; i++) { t = t + a(i) + b(i); if (i % 2 == 0) t = t + c(t); s1(i);"
        " print t; } p = null; g1 = null; print a(1);";
    for (std::uint32_t limit = 1; limit < 400; ++limit)
        compare(alternating, limit);
    // ... and of scalars handed on as arguments from where a reference
    // to them lies (a field, a captured variable, an element), typed ones
    // with their type entry, the callee changing its parameter.
    const char* referred =
        "class F { var s : SINT = -3; var r = 2.5; }\n"
        "fun show(x) { print typeof(x); x = x + 1; return x; } var f = new F; var u : USINT = 7; var l = [1, 2];\n"
        "fun cap() { return show(u) + show(f.s); } var t = 0;\n"
        "for (var i = 0; i < 3; i++) { t = t + show(f.s) + show(f.r) + show(l[i % 2]) + cap(); print t;"
        " print f.s; print u; }";
    for (std::uint32_t limit = 1; limit < 300; ++limit)
        compare(referred, limit);
}

// Every shape of call the loop of plain steps enters and leaves, each in a
// loop long enough for the lane to take it, against the general step (the
// printed results, failures and locals left behind), also under the
// instruction limits of the short rows: functions of two parameters,
// methods on `this` and on locals, constructors through init, closures,
// recursions to the frame limit, typed parameters converted, callees that
// fail mid-call, results of every kind, calls inside expressions and as
// arguments.
TEST(ScriptVmCalls, CallShapesFromLoopsMatchTheGeneralStep) {
    const Case cases[] = {
        {"a function of two parameters, its result in an expression",
         "fun f(a, b) { return a; } var s = 0; for (var i = 0; i < 300; i++) s = s + f(i, 1) * 2 - f(1, i);\n"
         "print s;",
         "89400\n"},
        {"calls as arguments of calls",
         "fun add(a, b) { return a + b; } fun neg(x) { return -x; } var s = 0;\n"
         "for (var i = 0; i < 200; i++) s = add(s, add(neg(i), add(i, add(i, 1)))); print s;",
         "20100\n"},
        {"methods on a local and on this",
         "class C { var k = 3; fun m(x) { return x + this.k; } fun twice(x) { return this.m(this.m(x)); }\n"
         " fun run(n) { var s = 0; for (var i = 0; i < n; i++) s = s + this.twice(i); return s; } }\n"
         "var o = new C; var t = 0; for (var i = 0; i < 150; i++) t = t + o.m(i); print t; print o.run(150);",
         "11625\n12075\n"},
        {"constructors through init, a chain and its recursive length",
         "class E { var v = 0; var next = null; fun init(v) { this.v = v; return this; }\n"
         " fun length() { if (this.next == null) return 1; return 1 + this.next.length(); } }\n"
         "fun make(n) { if (n == 0) return null; var e = (new E).init(n); e.next = make(n - 1); return e; }\n"
         "var t = 0; for (var i = 0; i < 40; i++) { var l = make(12); t = t + l.length() + l.v; } print t;\n"
         "var e = (new E).init(\"x\"); print e.v;",
         "960\nx\n"},
        {"a closure over a counter called in a loop",
         "fun counter() { var n = 0; fun step(d) { n = n + d; return n; } return step; } var c = counter();\n"
         "var t = 0; for (var j = 0; j < 300; j++) t = t + c(j % 7); print t; print c(0);",
         "134246\n897\n"},
        {"recursion to one below the frame limit, then past it",
         "fun down(n) { if (n == 0) return 0; return down(n - 1) + 1; } var s = 0;\n"
         "for (var i = 0; i < 30; i++) s = s + down(14); print s;\n"
         "class R { fun deep(n) { if (n == 0) return 0; return this.deep(n - 1) + 1; } }\n"
         "var r = new R; print r.deep(14); print down(15);",
         "420\n14\nrun 32783: Stackoverflow."},
        {"a method past the frame limit",
         "class R { fun deep(n) { if (n == 0) return 0; return this.deep(n - 1) + 1; } }\n"
         "var r = new R; var s = 0; for (var i = 0; i < 20; i++) s = s + r.deep(i % 10); print s; print r.deep(20);",
         "90\nrun 32783: Stackoverflow."},
        {"a typed parameter converted and a typed result",
         "fun h(n : DINT) -> LREAL { return n * 2; } class T { fun m(x : SINT) { return typeof(x); } }\n"
         "var t = new T; var s = 0; for (var i = 0; i < 100; i++) s = s + h(i + 0.6); print s;\n"
         "print typeof(h(1)); print t.m(2.5); var q = 0; for (var i = 0; i < 100; i++) q = q + h(true); print q;",
         "9900\nLREAL\nSINT\n200\n"},
        {"a callee failing mid-call, caught and then not",
         "fun bad(x) { var y = x + 1; if (x == 150) return y + null; return y; } var s = 0;\n"
         "for (var i = 0; i < 140; i++) s = s + bad(i); print s; var e = try bad(150); print s;\n"
         "for (var i = 100; i < 200; i++) s = s + bad(i); print s;",
         "9870\n9870\nrun 1797: Operator '+' on LINT and null: parameter size not correct."},
        {"results of every kind: a list, a struct, an instance, a text, null",
         "struct P { x : DINT; y : LREAL; } class B { var v = 1; fun me() { return this; } }\n"
         "fun lst(i) { return [i, i + 1]; } fun pt(i) { var p : P = P{i, 0.5}; return p; }\n"
         "fun txt(i) { return $\"t${i}\"; } fun none() { return null; } var b = new B; var s = 0; var w = \"\";\n"
         "for (var i = 0; i < 100; i++) { var l = lst(i); var p = pt(i); s = s + l[1] + p.x + p.y + b.me().v;\n"
         " w = txt(i); if (none() != null) s = 0; } print s; print w; var q = pt(3); q.x = 9; var r = pt(3);\n"
         "print r.x; print q.x;",
         "10100\nt99\n3\n9\n"},
        {"a method of a base reached through super and a bound method",
         "class P { var k = 2; fun f(x) { return x * this.k; } }\n"
         "class Q < P { fun f(x) { return super.f(x) + 1; } } var q = new Q; var g = q.f; var s = 0;\n"
         "for (var i = 0; i < 200; i++) s = s + q.f(i) + g(1); print s;",
         "40600\n"},
        {"instances made in loops: number, text and null defaults, methods read off them called at once or kept, this "
         "handed on",
         "fun keep(a) { return a.v; } class A { var v = 0; var l = null; var t = \"ab\"; var i = null; fun me() { "
         "return this; }\n"
         " fun get() { return this.v; } fun put(x) { this.v = x; if (this.l == null) this.l = [];\n"
         " push(this.l, x); return this; }\n"
         " fun self() { var m = this; return m; } fun give() { return keep(this); } }\n"
         "var s = 0; var k = null; for (var j = 0; j < 120; j++) { var a = (new A).put(j); s = s + a.me().get() +"
         " len(a.l);\n"
         " s = s + a.self().v + a.give() + len(a.t); var g = (new A).get; s = s + g(); k = new A; k.v = j; }\n"
         "print s; print k.v; print k.t; var b = (new A).put(3).put(4); print b.l[1];",
         "21780\n119\nab\n4\n"},
        {"a value that is no class made in a loop",
         "class C { var v = 1; } var s = 0; var mk = C;\n"
         "for (var j = 0; j < 100; j++) { if (j == 90) mk = 5; var c = new mk; s = s + c.v; } print s;",
         "run 1806: NEW: expected class value, got LINT"},
    };
    LaneCasesMatchTheGeneralStep(cases, {1, 5, 8, 11, 12}, 3000, 7);
}

// Closures called directly, through a parameter, a local and a list, the
// captured variables they read and write, against the general step: numbers
// read in line (untyped, and typed ones, whose type entry takes the other
// way), variables shared by two closures written between reads, closures of
// one maker called in turn from one place (each taking over only the
// variables in which it differs from the one before), closures of other
// counts of variables among them, closures that reach each other through
// captured variables, a captured variable and a callee replaced mid-loop,
// methods capturing names of their module called in turns of two to five
// from one place (the captured variables a frame keeps of its last calls
// taken back, and the list of the one run longest ago retaken).
TEST(ScriptVmCalls, ClosuresAndTheirCapturedVariablesMatchTheGeneralStep) {
    const Case cases[] = {
        {"closures over their own constant, through a higher-order function and directly",
         "fun makeAdder(k) { fun add(x) { return x + k; } return add; } fun apply(f, x) { return f(x); }\n"
         "var a1 = makeAdder(1); var a2 = makeAdder(2.5); var a3 = makeAdder(3);\n"
         "var t = 0; for (var i = 0; i < 120; i++) { t = apply(a1, t); t = apply(a2, t); t = a3(t); }\n"
         "print t; print typeof(t);",
         "720\nLINT\n"},
        {"two closures sharing a variable, one writing it between the other's reads",
         "fun pair() { var n = 0; fun up(d) { n = n + d; return n; } fun get() { return n * 10; } return [up, get]; }\n"
         "var p = pair(); var up = p[0]; var get = p[1]; var s = 0;\n"
         "for (var i = 0; i < 150; i++) { s = s + up(i % 4) + get(); if (i == 100) up(0.5); } print s; print get();",
         "184789\n2230\n"},
        {"closures of one maker in turn, sharing one variable and each with its own",
         "fun outer() { var shared = 0; var fs = [];\n"
         " for (var k = 0; k < 5; k++) { var own = k; fun g(x) { shared = shared + 1; return x * own + shared; }"
         " push(fs, g); }\n"
         " return fs; }\n"
         "var fs = outer(); var t = 0;\n"
         "for (var r = 0; r < 40; r++) { for (var k = 0; k < 5; k++) { var g = fs[k]; t = t + g(r); } } print t;",
         "27900\n"},
        {"closures of one, two and no captured variables in turn",
         "fun one(a) { fun f(x) { return x + a; } return f; } fun two(a, b) { fun f(x) { return x * a + b; } return f; "
         "}\n"
         "fun none(x) { return x - 1; } var fs = [one(1), two(2, 3), none, one(5), two(1, 1)]; var t = 0;\n"
         "for (var r = 0; r < 60; r++) { for (var k = 0; k < 5; k++) { var f = fs[k]; t = (t + f(r)) % 100003; } }"
         " print t;",
         "11160\n"},
        {"typed captured variables, one wrapping, one set through another closure; a variable turning to a text",
         "fun make() { var k : DINT = 3; var u : USINT = 250; fun f(x) { u = u + 1; return x + k + u; }\n"
         " fun set(v) { k = v; } return [f, set]; }\n"
         "var m = make(); var f = m[0]; var set = m[1]; var t = 0;\n"
         "for (var i = 0; i < 100; i++) { t = t + f(i); if (i == 50) set(7.9); } print t; print typeof(f(0));\n"
         "var w = null; w = 1; fun g(x) { return x + w; } var q = 0;\n"
         "for (var i = 0; i < 90; i++) { if (i == 40) w = 2.5; if (i == 70) w = \"a\"; q = g(i); } print q;",
         "11176\nLINT\nrun 1793: Operator '+' on LINT and STRING: not defined for these operand types."},
        {"closures reaching each other and themselves through captured variables",
         "fun build() { var even = null; var odd = null;\n"
         " fun e(n) { if (n == 0) return true; return odd(n - 1); } fun o(n) { if (n == 0) return false;"
         " return even(n - 1); }\n"
         " even = e; odd = o; return e; }\n"
         "var isEven = build(); var c = 0; for (var i = 0; i < 60; i++) { if (isEven(i % 13)) c = c + 1; } print c;\n"
         "fun fibs() { var fib = null; fun f(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } fib = f;"
         " return f; }\n"
         "var fib = fibs(); print fib(12);",
         "32\n144\n"},
        {"a captured number set to null by another closure",
         "fun make() { var k = 1; fun f(x) { return x + k; } fun spoil() { k = null; } return [f, spoil]; }\n"
         "var m = make(); var f = m[0]; var spoil = m[1]; var t = 0;\n"
         "for (var i = 0; i < 80; i++) { t = f(t); if (i == 60) spoil(); } print t;",
         "run 1797: Conversion TO_LINT of null: parameter size not correct."},
        {"the called variable given other closures, then a number",
         "fun makeAdder(k) { fun add(x) { return x + k; } return add; } var f = makeAdder(1); var t = 0;\n"
         "for (var i = 0; i < 90; i++) { t = f(t); if (i == 30) f = makeAdder(10); if (i == 60) f = makeAdder(0.25);"
         " } print t;\n"
         "var g = makeAdder(2); for (var i = 0; i < 50; i++) { t = g(t); if (i == 40) g = 5; } print t;",
         "331\nrun 1798: Function object is invalid."},
        {"methods capturing names of their module, called from one place going round two to five of them",
         "var A = 1; var B = 2; var C = 3; var D = 4; var E = 5;\n"
         "class M { fun a(x) { return x + A; } fun b(x) { return x * B + A; } fun c(x) { return x - C + D; }\n"
         " fun d(x) { return x + D * E; } fun e(x) { return x % 7 + E - B; } fun n(x) { return x + 1; } }\n"
         "fun adder(k) { fun f(x) { return x + k + A; } return f; }\n"
         "var m = new M; var f1 = adder(10); var f2 = adder(20); var t = 0;\n"
         "for (var i = 0; i < 200; i++) { var r = i % 5;\n"
         " if (i < 40) { t = t + m.a(i) + m.b(i); } else if (i < 80) { t = t + m.a(i) + m.n(i) + m.c(i); }\n"
         " else if (i < 120) { t = t + m.d(i) + m.a(t % 9) + m.b(i) + m.c(r); }\n"
         " else if (i < 160) { t = t + m.a(i) + m.b(r) + m.c(i) + m.d(r) + m.e(i); }\n"
         " else { t = t + f1(i) + m.a(r) + f2(i) + m.e(i) + m.n(r); }\n"
         " if (i == 100) A = 7; if (i == 150) D = 0.5; t = t % 1000003; }\n"
         "print t;",
         "52661\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6, 7}, 36000, 13);
}

// Recursion of every shape against the general step: arities 0 to 5, the
// function read as a value where calls come among its arguments (its copy
// let go of when the result lands over it, also where the arguments gave
// the variable another closure and the copy is the last owner), mutual
// recursion through a variable and through `this`, a closure recursing in
// the function that made it, every kind of value returned from depth, typed
// parameters and results converted, a failure at depth caught and not, and
// depths from one to past the frame limit; then every 13th instruction limit.
TEST(ScriptVmCalls, RecursionMatchesTheGeneralStep) {
    const Case cases[] = {
        {"arities 0 to 5, calls among the arguments",
         "fun z() { return 7; } fun one(n) { if (n == 0) return 0; return one(n - 1) + 1; }\n"
         "fun two(a, b) { if (a == 0) return b; return two(a - 1, b + 2); }\n"
         "fun tak(x, y, z) { if (y >= x) return z; return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y)); "
         "}\n"
         "fun four(a, b, c, d) { if (a == 0) return b * c + d; return four(a - 1, d, b, c + 1); }\n"
         "fun five(a, b, c, d, e) { if (a <= 0) return b + c + d + e; return five(a - 1, b + 1, c, d + 2, e); }\n"
         "fun ack(m, n) { if (m == 0) return n + 1; if (n == 0) return ack(m - 1, 1); return ack(m - 1, ack(m, n - "
         "1)); }\n"
         "var s = 0; for (var i = 0; i < 40; i++) s = s + z() + one(i % 12) + two(i % 9, i) + four(i % 5, 1, 2, 3) +"
         " five(i % 7, i, 2, 3, 4);\n"
         "print s; print tak(8, 4, 2); print ack(2, 3);",
         "3401\n3\n9\n"},
        {"mutual recursion through a variable and through this, a closure recursing",
         "var odd = null; fun even(n) { if (n == 0) return true; return odd(n - 1); }\n"
         "fun isOdd(n) { if (n == 0) return false; return even(n - 1); } odd = isOdd;\n"
         "class P { fun ev(n) { if (n == 0) return 1; return this.od(n - 1); }\n"
         " fun od(n) { if (n == 0) return 0; return this.ev(n - 1); } }\n"
         "fun outer(k) { fun walk(n) { if (n <= 0) return k; return walk(n - 2) + walk(n - 3) + 1; } return walk(k); "
         "}\n"
         "var p = new P; var c = 0;\n"
         "for (var i = 0; i < 60; i++) { if (even(i % 14)) c = c + 1; c = c + p.od(i % 13) * 3 + outer(i % 9); }\n"
         "print c;",
         "1939\n"},
        {"a closure called with calls among its arguments, the variable given another by them",
         "fun mk(k) { fun add(x) { return x + k; } return add; } var f = mk(1); var keep = [f];\n"
         "fun swap(v) { f = mk(v % 3 * 100); return v; }\n"
         "fun run(n) { var s = 0; for (var i = 0; i < n; i++) s = s + f(swap(i)) + keep[0](f(1)); return s; }\n"
         "print run(60); print f(0);",
         "13691\n200\n"},
        {"values of every kind returned from depth, typed parameters and results",
         "struct P { x : DINT; y : LREAL; }\n"
         "class N { var v = 0; var items = null; fun init(v) { this.v = v; this.items = [v]; return this; }\n"
         " fun deep(n) { if (n == 0) return this.items; return this.deep(n - 1); }\n"
         " fun me(n) { if (n == 0) return this; return this.me(n - 1); } }\n"
         "fun lst(n) { if (n == 0) return [1, 2]; return lst(n - 1); }\n"
         "fun pt(n) { if (n == 0) { var p : P = P{4, 0.5}; return p; } return pt(n - 1); }\n"
         "fun txt(n) { if (n == 0) return \"end\"; return txt(n - 1); }\n"
         "fun none(n) { if (n == 0) return null; return none(n - 1); }\n"
         "fun half(n : DINT) -> LREAL { if (n <= 1) return n; return half(n - 2) + 0.5; }\n"
         "fun small(n : SINT) -> BOOL { if (n == 0) return 0; return small(n - 1); }\n"
         "var o = (new N).init(3); var s = 0; var w = \"\";\n"
         "for (var i = 0; i < 30; i++) { var l = lst(i % 6); var q = pt(i % 5); s = s + l[1] + q.x + q.y +"
         " len(o.deep(i % 7)) + o.me(i % 4).v;\n"
         " w = txt(i % 8); if (none(i % 5) != null) s = 0; }\n"
         "print s; print w; print half(9); print typeof(half(4)); print small(3); print typeof(small(2.7));\n"
         "var q = pt(3); q.x = 9; var t = pt(3); print t.x; var r = o.deep(2); push(r, 9); print len(o.items);",
         "300\nend\n3\nLREAL\nfalse\nBOOL\n4\n1\n"},
        {"a failure at depth, caught and then not",
         "fun bad(n, at) { if (n == at) return n + null; if (n == 0) return 0; return bad(n - 1, at) + 1; }\n"
         "class R { var v = 1; fun deep(n) { if (n == 0) return this.missing; return this.deep(n - 1) + this.v; } }\n"
         "var s = 0; for (var i = 0; i < 30; i++) s = s + bad(i % 12, -1); print s;\n"
         "var e = try bad(10, 4); var g = try (new R).deep(6); print s; print bad(12, 3);",
         "147\n147\nrun 1797: Operator '+' on LINT and null: parameter size not correct."},
        {"depths from one to past the frame limit",
         "fun down(n) { if (n == 0) return 0; return down(n - 1) + 1; }\n"
         "var s = 0; for (var d = 1; d <= 15; d++) s = s + down(d - 1) * d; print s;\n"
         "fun inner() { fun rec(n) { if (n == 0) return 0; return rec(n - 1) + 1; } return rec; } var r = inner();\n"
         "print r(14); print r(15);",
         "1120\n14\nrun 32783: Stackoverflow."},
        // (The plan made at the first call refuses every call with an LREAL
        // and is dropped; the function goes on without it.)
        {"a function's plan made for one type, dropped when it keeps being called with another",
         "fun f(n) { if (n < 2) return n; return f(n - 1) + f(n - 2); }\n"
         "print f(10); print f(12.5); print f(11); var s = 0; for (var i = 0; i < 30; i++) s = s + f(i % 9); print s;",
         "55\n260.5\n89\n164\n"},
        {"bodies of tests, remainders and divisions: a comparison tested and returned, a condition of another type, "
         "a real halved, a divisor that becomes zero at depth",
         "fun gcd(a, b) { if (b == 0) return a; return gcd(b, a % b); }\n"
         "fun lt(a, b) { if (a == 0) return a < b; return lt(a - 1, b - 1); }\n"
         "fun t(n) { if (n) return t(n - 1) + 2; return 0; }\n"
         "fun m(x) { if (x < 1.0) return 1; return m(x / 2.0) + m(x / 3.0) + 1; }\n"
         "fun sum(n) { if (n == 0) return 0; return n + sum(n - 1); }\n"
         "fun dz(n, k) { if (n == 0) return 10 / k; return dz(n - 1, k - 1); }\n"
         "var s = 0; for (var i = 1; i < 40; i++) s = s + gcd(i * 7, 84) + m(i * 10.0) + t(i % 6); print s;\n"
         "print lt(3, 5); print lt(3, 2); print sum(14); print dz(5, 7); var e = try dz(3, 3); print sum(4);\n"
         "print dz(4, 3); print dz(2, 2);",
         "8253\ntrue\nfalse\n105\n5\n10\n-10\nrun 1803: Operator '/' on LINT and LINT: division by zero."},
        {"calls of another function than itself, typed parameters given another type by the function itself",
         "fun sq(x) { return x * x; } fun ss(n) { if (n == 0) return 0; return sq(n) + ss(n - 1); }\n"
         "fun g(a, b) { return a * 3 + b; }\n"
         "fun once(k, n) { if (k == 5) return n; if (k == 0) return g(5, n) + 1; return once(k - 1, n); }\n"
         "fun h(a : DINT, b) { if (b == 0) return a; return h(a + b, b - 1); }\n"
         "fun w(a : DINT, b) { if (b == 0) return a; return w(b * 3000000000, b - 1); }\n"
         "var f = null; fun v(a : DINT, b) { if (b == 0) return a; return f(b * 3000000000, b - 1); } f = v;\n"
         "var s = 0; for (var i = 0; i < 100; i++) s = s + ss(i % 10); print s; print once(2, 7);\n"
         "print typeof(h(1, 3)); print h(1, 3); print h(2147483600, 10);\n"
         "print typeof(w(1, 3)); print w(1, 3); print typeof(v(1, 3)); print v(1, 3);",
         "8250\n23\nDINT\n7\n-2147483641\nDINT\n-1294967296\nDINT\n-1294967296\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 2, 3, 4, 6, 7, 8}, 36000, 13);
}

// Functions and closures reached from other bodies: a module function read
// by a method or a function for a call whose arguments read `this`, fields
// and elements; closures called through parameters and locals; captured
// scalars read and written by closures (two sharing one variable, written
// between reads); the callee's variable given another function, a native
// function, a bound method or a number between calls, or by a call among the
// arguments (the function read before it is the one called); typed
// parameters converted; recursion through a captured variable; failures in
// the callee with their tracebacks. Against the general step, also under
// limits swept through the runs.
TEST(ScriptVmCalls, FunctionsAndClosuresCalledFromOtherBodiesMatchTheGeneralStep) {
    const Case cases[] = {
        {"module functions called from methods and functions with fields, this and elements as arguments",
         "fun mag(v) { if (v < 0) return 0 - v; return v; }\n"
         "fun add3(a, b, c) { return a + b * 2 + c * 3; }\n"
         "class A { var x = -3; var l = null; fun f() { return mag(this.x); }\n"
         " fun g(i) { return add3(this.l[i % 3], mag(this.x), this.l[(i + 1) % 3]); } fun me() { return this; }\n"
         " fun h() { return mag(this.me().x) + add3(this.x, this, 0) ; } }\n"
         "fun viaLocal(a, k) { return mag(a.x - k) + add3(a.l[0], a.x, k); }\n"
         "var a = new A; a.l = [4, -5, 6]; var s = 0;\n"
         "for (var i = 0; i < 200; i++) { s = s + a.f() + a.g(i) + viaLocal(a, i % 7); a.x = a.x + 1; } print s;\n"
         "print a.h();",
         "119188\nrun 1793: Operator '*' on instance and LINT: not defined for these operand types."},
        {"closures called through parameters and locals, and a module function given as a value",
         "fun makeAdder(k) { fun add(x) { return x + k; } return add; }\n"
         "fun apply(f, x) { return f(x); } fun twice(f, x) { return f(f(x)); } fun neg(x) { return 0 - x; }\n"
         "class R { var f = null; fun run(x) { var g = this.f; return g(x) + apply(g, x); } }\n"
         "var a1 = makeAdder(1); var a2 = makeAdder(2); var r = new R; r.f = makeAdder(10); var t = 0;\n"
         "for (var i = 0; i < 300; i++) { t = apply(a1, t); t = twice(a2, t); var h = a1; t = h(t) + apply(neg, 1);"
         " t = t + r.run(i) % 5; }\n"
         "print t;",
         "2100\n"},
        {"captured scalars read and written by closures, two closures on one variable, written between reads",
         "fun makeCounter() { var n = 0; fun inc(d) { n = n + d; return n; } fun get() { return n; }\n"
         " fun both(d) { return inc(d) + get() + n; } return [inc, get, both]; }\n"
         "var c = makeCounter(); var inc = c[0]; var get = c[1]; var both = c[2]; var s = 0;\n"
         "for (var i = 0; i < 250; i++) { s = s + inc(1) % 10 + get() + both(i % 3); } print s; print get();\n"
         "var LIMIT : INT = 1000; var SCALE = 7;\n"
         "class Acc { var v = 0; fun add(i) { this.v = (this.v + i * SCALE) % LIMIT; return this.v; } }\n"
         "var acc = new Acc; var u = 0; for (var i = 0; i < 300; i++) { u = u + acc.add(i); if (i == 150) { SCALE = "
         "2.5;"
         " LIMIT = 77; } } print u; print typeof(acc.v);",
         "251167\n499\n75287\nLINT\n"},
        {"the callee's variable given another function, a bound method, then a number",
         "fun one(v) { return v + 1; } fun two(v) { return v * 2; }\n"
         "class K { var v = 5; fun get(x) { return this.v + x; } }\n"
         "var h = one; class A { var x = 3; fun f() { return h(this.x); } }\n"
         "var a = new A; var k = new K; var s = 0;\n"
         "for (var i = 0; i < 120; i++) { if (i == 30) h = two; if (i == 60) h = k.get;"
         " s = s + a.f(); } print s; h = 7; print a.f();",
         "780\nrun 1798: Function object is invalid."},
        {"the callee's variable replaced by a call among the arguments: the function read first is called",
         "fun one(v, w) { return v + w; } fun two(v, w) { return v * w; }\n"
         "var h = one; fun swap() { if (h == one) h = two; else h = one; return 1; }\n"
         "class A { var x = 3; var l = null; fun f() { return h(this.x, swap()); }\n"
         " fun g() { return h(this.l[swap()], this.x); } }\n"
         "var a = new A; a.l = [1, 2]; var s = 0; for (var i = 0; i < 100; i++) s = s + a.f() * 10 + a.g(); print s;",
         "4600\n"},
        {"typed parameters converted, recursion through a captured variable, a native function among the arguments",
         "fun half(n : DINT) { return n / 2; } fun fact(n) { if (n < 2) return 1; return n * fact(n - 1); }\n"
         "class A { var r = 7.6; var n = 5; var l = null; fun f() { return half(this.r) + fact(this.n); }\n"
         " fun g() { return len(this.l) + fact(this.l[2]); } }\n"
         "var a = new A; a.l = [1, 2, 3]; var s = 0; for (var i = 0; i < 150; i++) { s = s + a.f() + a.g(); a.n = i % "
         "6; }"
         " print s;\n"
         "print half(7.6); print typeof(half(7.6));",
         "5650\n3\nLINT\n"},
        {"failures inside the callee reached from a method, caught and uncaught, with the traceback",
         "fun mag(v) { if (v < 0) return 0 - v; return v; } fun deeper(v) { return mag(v) + 1; }\n"
         "fun show(v) { var t = $\"${v}\"; return t; }\n"
         "class A { var x = 3; fun f() { return deeper(this.x); } fun g() { return show(this.x); } }\n"
         "var a = new A; var s = 0; for (var i = 0; i < 100; i++) { if (i == 50) a.x = null; if (i < 50) s = s + a.f();"
         " else { var e = try a.f(); } } print s; a.x = \"t\"; var e = try a.f(); print a.g(); a.x = [1]; print a.g();",
         "200\nt\nrun 1793: Conversion TO_STRING of LIST: not defined for this operand type. \nTraceback (most recent "
         "call last):\n[line 3] in '<module>'\n[line 2] in 'A.g'\n[line 1] in 'show'\n."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6}, 36000, 13);
}

// Calls of a function, closure or bound method held by a parameter or a
// local (a callback), the closure handed on as an argument; against the
// general step, under instruction limits through every row.
TEST(ScriptVmCalls, CallbacksThroughParametersAndLocalsMatchTheGeneralStep) {
    const Case cases[] = {
        {"callbacks of module functions, closures and bound methods through parameters and locals, handed on and kept",
         "fun each(n, f) { var s = 0; for (var i = 0; i < n; i++) { s = s + f(i); } return s; }\n"
         "fun handOn(f, n) { var g = f; return each(n, g) + each(n, f); }\n"
         "fun odd(i) { return i % 2; }\n"
         "fun makeAdder(k) { fun add(x) { return x + k; } return add; }\n"
         "class B { var w = 3; fun scale(i) { return i * this.w; } }\n"
         "var b = new B; var a5 = makeAdder(5); var kept = [];\n"
         "var t = 0;\n"
         "for (var r = 0; r < 40; r++) { t = t + each(r, odd) + each(r, a5) + handOn(a5, r % 7) + each(r % 5, "
         "b.scale); if (r % 10 == 0) push(kept, a5); b.w = r % 4; }\n"
         "print t; print len(kept); print kept[3](1);\n"
         "fun run() { var bias = 3; fun shifted(i) { return i + bias; } var g = shifted; var u = each(30, g); for (var "
         "j = 0; j < 30; j++) { u = u + g(j) % 3; bias = j % 5; } return u; }\n"
         "print run();",
         "15800\n4\n6\n554\n"},
        {"the variable given as the argument reassigned inside the callee through a captured variable, between and "
         "during calls",
         "fun f1(x) { return x + 1; } fun f2(x) { return x * 2; }\n"
         "fun makeAdder(k) { fun add(x) { return x + k; } return add; }\n"
         "var cb = f1; var c2 = makeAdder(100);\n"
         "fun setter() { if (cb == f1) cb = c2; else cb = f1; return 0; }\n"
         "fun call(h, x) { setter(); return h(x) + h(x); }\n"
         "var s = 0; for (var i = 0; i < 60; i++) { s = s + call(cb, i) + cb(i); } print s;\n"
         "fun run() { var g = makeAdder(1); fun swap() { g = makeAdder(7); return 0; } var u = 0;\n"
         " fun viaG(h, x) { swap(); return h(x) + g(x); } for (var i = 0; i < 50; i++) { u = u + viaG(g, i); g = "
         "makeAdder(i % 3); } return u; }\n"
         "print run();",
         "14400\n2849\n"},
        {"two closures sharing a captured scalar they write, called through parameters and a local",
         "fun pair() { var n = 0; fun inc(d) { n = n + d; return n; } fun dec(d) { n = n - d; return n; } return [inc, "
         "dec]; }\n"
         "fun drive(up, down, k) { var s = 0; for (var i = 0; i < k; i++) { s = s + up(2) - down(1); } return s; }\n"
         "var p = pair(); var q = pair(); var t = 0;\n"
         "for (var r = 0; r < 30; r++) { t = t + drive(p[0], p[1], r % 6) + drive(q[0], p[1], 2); var u = q[1]; t = t "
         "+ u(r % 3); }\n"
         "print t; print p[0](0); print q[0](0);",
         "4000\n15\n90\n"},
        {"failures inside the callback and of the callback itself, caught and uncaught",
         "fun each(n, f) { var s = 0; for (var i = 0; i < n; i++) { s = s + f(i); } return s; }\n"
         "fun makeDiv(k) { fun d(x) { return 100 / (x - k); } return d; }\n"
         "fun bad(i) { if (i == 7) return null; return i; }\n"
         "var s = each(5, makeDiv(10)); print s;\n"
         "var e = try each(20, makeDiv(12)); print e;\n"
         "var e2 = try each(10, bad); print e2;\n"
         "var e3 = try each(3, 5); print e3;\n"
         "print each(20, bad);",
         "-63\n<STATUS RECORD>\n<STATUS RECORD>\n<STATUS RECORD>\nrun 1797: Operator '+' on LINT and null: parameter "
         "size not correct."},
        {"an uncaught failure inside a closure called through a parameter, with the traceback",
         "fun each(n, f) { var s = 0; for (var i = 0; i < n; i++) { s = s + f(i); } return s; }\n"
         "fun makeText(k) { fun t(x) { if (x == k) return $\"${[x]}\"; return x; } return t; }\n"
         "print each(6, makeText(9)); print each(12, makeText(9));",
         "15\nrun 1793: Conversion TO_STRING of LIST: not defined for this operand type. \nTraceback (most recent call "
         "last):\n[line 2] in '<module>'\n[line 0] in 'each'\n[line 1] in 't'\n."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4}, 36000, 13);
}

// Calls and returns through frames that calls of other kinds used last (a
// frame that held a receiver, captured slots or neither, at the same depth),
// with every arity, typed parameters and converted results, methods that
// replace their receiver's fields, recursion to the frame limit, failures at
// depth and values of every kind returned; against the general step, also
// under every seventh instruction limit through the runs of four rows.
TEST(ScriptVmCalls, FramesReusedByCallsOfOtherKindsMatchTheGeneralStep) {
    const Case cases[] = {
        {"calls of every kind through the frames of one depth: module functions, methods on a local and on this, a "
         "bound method, closures, a function and a method whose frames capture their locals",
         "class C { var v = 1; fun get() { return this.v; } fun self() { return this.twice(); } fun twice() { return "
         "this.v * 2; }\n"
         " fun cap(k) { var z = this.v + k; fun r() { z = z + 1; return z; } return r() + z; } }\n"
         "fun plain(x) { return x + 1; }\n"
         "fun mk(k) { fun add(x) { return x + k; } return add; }\n"
         "fun counter(n) { var c = n; fun inc() { c = c + 1; return c; } return inc; }\n"
         "var c = new C; var add = mk(5); var b = c.get;\n"
         "fun turn(i) { var s = plain(i); s = s + c.get(); s = s + add(i); s = s + c.self(); s = s + b(); var k = "
         "counter(i); s = s + k();\n"
         " s = s + c.cap(i); s = s + plain(s % 3) + c.twice() + add(2); return s; }\n"
         "var t = 0; for (var i = 0; i < 20; i++) { c.v = i % 7; var q = counter(i + 1); t = t + turn(i) + q() + "
         "c.cap(1) + plain(i) + b(); } print t;",
         "2457\n"},
        {"a method that replaces its own receiver's fields and returns what they hold",
         "class N { var items = null; var next = null; var v = 0;\n"
         "  fun reset(k) { this.items = [k, k + 1]; this.next = new N; this.next.v = k; this.v = this.v + k; return "
         "this.items[1] + this.next.v; }\n"
         "  fun swapNext() { var n = this.next; this.next = null; return n; }\n"
         "  fun grow(k) { if (k == 0) return this.v; this.next = (new N).reset(k); return this.next + this.grow(k - "
         "1); } }\n"
         "var n = new N; var s = 0; for (var i = 0; i < 16; i++) { s = s + n.reset(i); var m = n.swapNext(); s = s + "
         "m.v + n.grow(i % 4); }\n"
         "print s; print n.v; print len(n.items); print n.next == null;",
         "1160\n120\n2\nfalse\n"},
        {"arities 0 to 5, typed parameters and results converted",
         "fun a0() -> LREAL { return 3; }\n"
         "fun a1(x : DINT) -> LREAL { return x / 2; }\n"
         "fun a2(x : SINT, y : LREAL) -> DINT { return x + y; }\n"
         "fun a3(x, y : INT, z : BOOL) { if (z) return x + y; return x - y; }\n"
         "fun a4(a : LINT, b : UDINT, c : REAL, d) -> REAL { return a + b + c + d; }\n"
         "fun a5(a, b, c, d, e : USINT) -> BOOL { return a + b + c + d + e; }\n"
         "var s = 0.0; var n = 0;\n"
         "for (var i = 0; i < 24; i++) { s = s + a0() + a1(i) + a2(i % 100, 0.5) + a3(i, 2, i % 2 == 0) + a4(i, 3, "
         "0.25, 1); if (a5(0, 0, 0, 0, i % 3)) n = n + 1; }\n"
         "print s; print n; print typeof(a1(3)); print a1(3); print typeof(a2(1, 2.7)); print a2(1, 2.7); print "
         "typeof(a5(1, 1, 1, 1, 1)); print typeof(a4(1, 1, 1, 1)); print a3(1.5, 2, false);",
         "1134\n16\nLREAL\n1\nDINT\n3\nBOOL\nREAL\n-0.5\n"},
        {"recursion of a method, a closure and a function to one below the frame limit and past it",
         "class D { var k = 1; fun down(n) { if (n == 0) return 0; return this.down(n - 1) + this.k; } }\n"
         "fun mk() { fun f(n) { if (n == 0) return 0; return f(n - 1) + 2; } return f; }\n"
         "fun g(n) { if (n == 0) return 0; return g(n - 1) + 3; }\n"
         "var d = new D; var f = mk(); var s = 0;\n"
         "for (var i = 0; i < 15; i++) s = s + d.down(i) + f(i) + g(i);\n"
         "print s; print d.down(14) + f(14) + g(14); print d.down(15);",
         "630\n84\nrun 32783: Stackoverflow."},
        {"a callee failing at depth under a closure and a method, caught and then not",
         "fun bad(n) { if (n == 0) return [1, 2][3]; return bad(n - 1) + 1; }\n"
         "class W { var w = 2; fun via(n) { return bad(n) + this.w; } }\n"
         "fun mk() { fun g(n) { var w = new W; return w.via(n); } return g; }\n"
         "fun safe(n) { if (n == 0) return 1; return safe(n - 1) + 1; }\n"
         "var g = mk(); var s = 0;\n"
         "for (var i = 0; i < 12; i++) { var e = try g(i % 6); s = s + safe(i % 5); }\n"
         "print s; print g(3);",
         "33\nrun 1844: List index out of range."},
        {"values of every kind returned by closures, bound methods and methods",
         "struct P { x : DINT; y : LREAL; }\n"
         "class H { var l = null; var p = null; var t = \"held\"; var me = null;\n"
         "  fun init() { this.l = [1, 2, 3]; var q : P = P{2, 1.5}; this.p = q; this.me = this; return this; }\n"
         "  fun list() { return this.l; } fun pt() { return this.p; } fun txt() { return this.t; } fun none() { return "
         "null; } fun self() { return this.me; } fun num() { return this.l[1]; } }\n"
         "fun mk(h) { fun l() { return h.list(); } fun p() { return h.pt(); } fun t() { return h.txt(); } return [l, "
         "p, t]; }\n"
         "var h = (new H).init(); var fs = mk(h); var bl = h.list; var bp = h.pt;\n"
         "var s = 0; var w = \"\";\n"
         "for (var i = 0; i < 30; i++) {\n"
         "  var l = fs[0](); var p = fs[1](); w = fs[2]();\n"
         "  var l2 = bl(); var p2 = bp();\n"
         "  s = s + len(l) + p.x + p.y + len(l2) + p2.x + h.num() + h.self().num();\n"
         "  if (h.none() != null) s = 0;\n"
         "}\n"
         "var c = h.list(); push(c, 4); var q = h.pt(); q.x = 9; var q2 = fs[1](); var l3 = bl(); push(l3, 5);\n"
         "print s; print w; print len(h.l); print h.p.x; print q2.x; print typeof(h.num());",
         "450\nheld\n3\n2\n2\nLINT\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 4}, 40000, 7);
}

// Calls going round several functions, methods and closures through the
// frames of one depth (each frame keeps the functions it ran last): 0 to 5
// parameters, arguments missing and one too many, values of every kind
// returned, closures over other captured variables, function values whose
// callee slot is their last owner, returns out of loops and blocks whose
// locals are captured, recursion past the frame limit and failures at
// depth; against the general step, also under every third instruction
// limit through the whole runs.
TEST(ScriptVmCalls, CallsRoundFunctionsOfOneDepthMatchTheGeneralStep) {
    const Case cases[] = {
        {"functions of the module of 0 to 5 parameters going round one depth, a missing argument null, one too many "
         "refused",
         "fun z() { return 1; }\n"
         "fun o(a) { return a * 2; }\n"
         "fun t(a, b) { return a - b; }\n"
         "fun f(a, b, c, d, e) { return a + b * 2 + c * 3 + d * 4 + e * 5; }\n"
         "fun m(a, b) { if (b == null) return a; return a + b; }\n"
         "var vm = m; var vt = t;\n"
         "var s = 0;\n"
         "for (var i = 0; i < 40; i++) { s = s + z() + o(i) + t(i, 3) + f(i, 1, 2, 3, i % 4); if (i % 3 == 0) s = s + "
         "vm(i); }\n"
         "print s; print vm(2) + m(2, 3); print vt(1, 2, 3);\n",
         "4413\n"
         "7\n"
         "run 1803: 't' takes 2 arguments, not 3."},
        {"methods going round one depth: getters, setters, two arguments, chains of methods returning this, instances, "
         "lists, texts and nothing returned",
         "class B { var n = 0; var s = \"t\"; var l = null;\n"
         " fun get() { return this.n; } fun set(v) { this.n = v; } fun add(x, y) { this.n = this.n + x * y; return "
         "this; }\n"
         " fun me() { return this; } fun text() { return this.s; } fun list() { return this.l; } fun none() { return; "
         "}\n"
         " fun made(k) { var r = [k, k * 2]; return r; } fun fresh() { var b = new B; b.n = this.n + 1; return b; } }\n"
         "var b = new B; b.l = [1, 2, 3]; var s = 0; var w = \"\";\n"
         "for (var i = 0; i < 30; i++) { b.set(b.get() + 1); s = s + b.add(i, 2).me().get(); w = b.text();\n"
         " s = s + len(b.list()) + b.made(i)[1] + b.fresh().fresh().get(); if (b.none() != null) s = 0; }\n"
         "print s; print w; print b.n; var c = b.fresh(); c.l = b.list(); push(c.l, 4); print len(b.l); print "
         "len(c.l);\n"
         "print b.none(); print b.add(1);\n",
         "19930\n"
         "t\n"
         "900\n"
         "3\n"
         "4\n"
         "null\n"
         "run 1797: Operator '*' on LINT and null: parameter size not correct."},
        {"closures over other captured variables going round one depth, made anew every turn, writing what they "
         "capture",
         "fun mk(k) { fun f(x) { k = k + x; return k; } return f; }\n"
         "fun pair(a) { var b = a * 10; fun g() { return a + b; } fun h(d) { b = b + d; return b; } return [g, h]; }\n"
         "var f1 = mk(1); var f2 = mk(100); var p = pair(3); var g = p[0]; var h = p[1];\n"
         "var s = 0;\n"
         "for (var i = 0; i < 25; i++) { s = s + f1(i) + f2(1) + g() + h(i % 3); var n = mk(i); s = s + n(2); n = mk(i "
         "+ 1); s = s + n(1);\n"
         " var q = pair(i); s = s + q[0]() + q[1](1); }\n"
         "print s; print f1(0); print f2(0); print g(); print h(0);\n",
         "14642\n"
         "301\n"
         "125\n"
         "57\n"
         "54\n"},
        {"function values whose last owner is the callee's slot and shared ones, returning numbers, instances, lists "
         "and texts",
         "class C { var v = 7; }\n"
         "fun one(x) { return x + 1; } fun inst() { var c = new C; return c; } fun lst(n) { return [n, n]; } fun txt() "
         "{ return \"abc\"; }\n"
         "var l = [one, inst, lst, txt];\n"
         "fun gone(x) { l = null; return x * 3; } fun gone2() { l = null; var c = new C; c.v = 9; return c; }\n"
         "fun gone3() { l = null; return [5, 6, 7]; } fun gone4() { l = null; return \"xy\"; }\n"
         "var s = 0;\n"
         "for (var i = 0; i < 12; i++) { l = [one, inst, lst, txt]; s = s + l[0](i) + l[1]().v + len(l[2](i)) + "
         "len(l[3]());\n"
         " var c = inst(); s = s + one(i) + c.v + len(lst(i)) + len(txt());\n"
         " l = [gone]; s = s + l[0](i); l = [gone2]; s = s + l[0]().v; l = [gone3]; s = s + len(l[0]()); l = [gone4]; "
         "s = s + len(l[0]()); }\n"
         "print s; print l == null; var k = one; print k(1); var c = inst(); print c.v;\n",
         "810\n"
         "true\n"
         "2\n"
         "7\n"},
        {"returns from inside loops and nested blocks whose locals closures capture",
         "fun keep(n) { var fs = []; for (var i = 0; i < n; i++) { var c = i * 2; { var d = c + 1; fun f() { return c "
         "+ d; } push(fs, f);\n"
         " if (i == 3) return fs; } } return fs; }\n"
         "fun find(n) { var acc = 0; while (true) { acc = acc + 1; { var x = acc * n; fun g() { return x; } if (acc == "
         "4) return g; } } }\n"
         "fun plain(x) { return x - 1; }\n"
         "var s = 0;\n"
         "for (var k = 0; k < 10; k++) { var fs = keep(k); for (var j = 0; j < len(fs); j++) s = s + fs[j](); var g = "
         "find(k); s = s + g() + plain(k); }\n"
         "print s;\n",
         "405\n"},
        {"methods and functions going round one depth beside recursion to the frame limit and past it",
         "class D { var k = 1; fun down(n) { if (n == 0) return 0; return this.down(n - 1) + this.k; } fun two(a, b) { "
         "return a * b; } }\n"
         "fun g(n) { if (n == 0) return 0; return g(n - 1) + 3; }\n"
         "fun a(x) { return x; } fun b(x) { return x + 1; } fun c(x) { return x + 2; }\n"
         "var d = new D; var s = 0;\n"
         "for (var i = 0; i < 16; i++) s = s + d.down(i % 14) + g(i % 15) + a(i) + b(i) + c(i) + d.two(i, 2);\n"
         "print s; print g(15);\n",
         "1055\n"
         "run 32783: Stackoverflow."},
        {"a callee failing at depth under a method, caught and then not",
         "fun bad(n) { if (n == 0) return null + 1; return bad(n - 1) + 1; }\n"
         "class W { var w = 2; fun via(n) { return bad(n) + this.w; } fun ok(n) { return n + this.w; } }\n"
         "fun a(x) { return x; } fun b(x) { return x + 1; } fun c(x) { return x + 2; }\n"
         "var w = new W; var s = 0;\n"
         "for (var i = 0; i < 10; i++) { s = s + a(i) + b(i) + c(i) + w.ok(i); var e = try w.via(i % 3); }\n"
         "print s; print w.via(3);\n",
         "230\n"
         "run 1797: Operator '+' on null and LINT: parameter size not correct."},
        {"a method given one argument too few and one too many",
         "class T { var a = 1; fun m(x, y) { return x + y + this.a; } }\n"
         "var t = new T; print t.m(1, 2); print t.m(1) ; \n",
         "4\n"
         "run 1797: Operator '+' on LINT and null: parameter size not correct."},
        {"a method given one too many",
         "class T { var a = 1; fun m(x, y) { return x + y + this.a; } }\n"
         "var t = new T; print t.m(1, 2, 3);\n",
         "run 1803: 'T.m' takes 2 arguments, not 3."},
        {"a function value given one too many",
         "fun f(a, b) { return a; } var g = f;\n"
         "print g(1, 2); print g(1, 2, 3);\n",
         "1\n"
         "run 1803: 'f' takes 2 arguments, not 3."},
        {"closures of two functions with one and two captured variables going round one depth, three and four of "
         "them in turn, the same function with other captures one after another",
         "fun mk(k) { fun f(x) { return x * 10 + k; } return f; }\n"
         "fun two(a) { var b = a + 1; fun g(x) { return x + a * b; } return g; }\n"
         "var f1 = mk(1); var f2 = mk(2); var f3 = mk(3); var f4 = mk(4); var g1 = two(1); var g2 = two(2);\n"
         "var s = 0;\n"
         "for (var i = 0; i < 20; i++) { s = s + f1(i) + f2(i) + f3(i); s = s + g1(i) + g2(i) + f4(i) + g1(1); }\n"
         "print s; print f1(0) + f2(0) + f3(0) + f4(0); print g1(0) + g2(0);\n",
         "8400\n"
         "10\n"
         "8\n"},
        {"methods of classes declared in a function, capturing one, two or none of its locals, of two instances "
         "going round one depth",
         "fun mk(a) { var b = a * 2;\n"
         " class A { fun one(x) { return x + a; } fun two(x) { return x + a + b; } fun none(x) { return x * 3; } }\n"
         " return new A; }\n"
         "var p = mk(1); var q = mk(5); var s = 0;\n"
         "for (var i = 0; i < 20; i++) { s = s + p.one(i) + q.one(i) + p.two(i) + q.none(i) + q.two(i) + p.none(1); }\n"
         "print s; print p.two(0) + q.two(0);\n",
         "1870\n"
         "18\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 36000, 3);
}

// Calls and returns of the loop of plain steps between frames of one chunk
// (a function or method calling itself, returning to itself) and of
// others (functions calling each other, closures of one function with
// other captures, methods of two classes), with what a call checks of
// the callee's chunk: the argument count (a missing argument null, one
// too many refused where the callee is reached through a variable), the
// declared parameter types, a callee replaced by the callee itself, the
// frame limit, and lent arguments.
TEST(ScriptVmCalls, CallsBetweenFramesOfOneChunkMatchTheGeneralStep) {
    const Case cases[] = {
        {"functions of the module of one to four parameters calling themselves, and two calling each other",
         "fun fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
         "fun ack(m, n) { if (m == 0) return n + 1; if (n == 0) return ack(m - 1, 1); return ack(m - 1, ack(m, n - "
         "1)); }\n"
         "fun tak(x, y, z) { if (y < x) return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y)); return z; "
         "}\n"
         "var other = null; fun even(n) { if (n == 0) return true; return other(n - 1); }\n"
         "fun odd(n) { if (n == 0) return false; return even(n - 1); } other = odd;\n"
         "fun sum4(a, b, c, d) { if (a == 0) return b + c + d; return sum4(a - 1, b + 1, c, d) + 1; }\n"
         "var t = 0; for (var k = 0; k < 4; k++) t = t + fib(8 + k) + ack(2, k) + tak(6, 3, k) + sum4(k + 5, 1, 2, "
         "3);\n"
         "print t; print even(9); print odd(9);",
         "311\nfalse\ntrue\n"},
        {"methods calling themselves on this and on a field, called from a method of another class on a local",
         "class N { var v = 0; var next = null;\n"
         " fun sum() { if (this.next == null) return this.v; return this.v + this.next.sum(); }\n"
         " fun depth(k) { if (k == 0) return 0; return this.depth(k - 1) + 1; } }\n"
         "class L { var head = null;\n"
         " fun add(v) { var n = new N; n.v = v; n.next = this.head; this.head = n; return this; }\n"
         " fun total() { var h = this.head; return h.sum() + h.depth(5); } }\n"
         "var l = new L; for (var i = 1; i <= 12; i++) l.add(i); print l.total(); print l.head.next.sum();",
         "83\n66\n"},
        {"typed parameters of a function and a method calling themselves: converted on every call, a text refused",
         "fun down(n : DINT, acc : LREAL) -> LREAL { if (n <= 0) return acc; return down(n - 1.4, acc + n / 2); }\n"
         "var t = 0; for (var k = 0; k < 3; k++) t = t + down(9.6 - k, k); print t; print typeof(down(3, 1));\n"
         "var e = try down(\"x\", 1); print 1;\n"
         "class T { fun half(n : DINT) { if (n < 1) return 0; return this.half(n / 2.0) + 1; } } print (new "
         "T).half(100.0);",
         "29\nLREAL\n1\n7\n"},
        {"a recursion reached through a variable with an argument missing, and one given an argument too many deep "
         "down",
         "var rr = null; fun r(a, b) { if (b == null) return a; if (a == 0) return rr(b); return r(a - 1, b + 1); } "
         "rr = r;\n"
         "var t = 0; for (var k = 0; k < 3; k++) t = t + r(5 + k, k); print t;\n"
         "var dd = null; fun deep(n) { if (n == 0) return dd(1, 2); return deep(n - 1); } dd = deep;\n"
         "print deep(4);",
         "21\nrun 1803: 'deep' takes 1 arguments, not 2."},
        {"the function a variable holds replaced by the callee itself between calls of one site",
         "var f = null; fun a(n) { return n + 1; } fun b(n) { f = a; return n * 2; } f = b;\n"
         "var s = 0; for (var i = 0; i < 20; i++) { s = s + f(i); if (i % 5 == 0) f = b; } print s;",
         "239\n"},
        {"a function calling itself up to the frame limit",
         "fun down(n) { return down(n + 1) + 1; } var t = 0; for (var k = 0; k < 3; k++) t = t + k; print t;\n"
         "print down(0);",
         "3\nrun 32783: Stackoverflow."},
        {"a list and a text lent down a recursion, and a list the callee writes copied",
         "fun count(l, i, t) { if (i == len(l)) return len(t); return l[i] + count(l, i + 1, t); }\n"
         "var l = [1, 2, 3, 4, 5, 6, 7]; var t = \"abc\"; print count(l, 0, t);\n"
         "fun grow(l, n) { if (n == 0) return len(l); push(l, n); return grow(l, n - 1); } print grow(l, 3); print "
         "len(l);",
         "31\n10\n7\n"},
        {"closures of one function with other captures calling themselves, returning to a function calling itself",
         "fun mk(k) { fun add(x) { if (x <= 0) return k; return add(x - 1) + 1; } return add; }\n"
         "var p = mk(10); var q = mk(100); fun both(n) { if (n == 0) return 0; return p(n) + q(n) + both(n - 1); }\n"
         "var t = 0; for (var k = 0; k < 4; k++) t = t + both(k + 3); print t;",
         "2084\n"},
        {"functions and closures of other captures taking turns at one depth, in twos, threes and more, the one a "
         "variable holds replaced between calls; and closures calling each other through what they capture",
         "fun mk(k) { fun add(x) { return x + k; } return add; }\n"
         "var a = mk(1); var b = mk(10); var c = mk(100);\n"
         "fun twice(f, x) { return f(f(x)); } fun plain(x) { return x * 2; }\n"
         "fun f3(x) { return x - 3; } fun f4(x) { return x % 4; } var g = a; var t = 0;\n"
         "for (var i = 0; i < 30; i++) { t = t + a(i) + twice(b, i) + plain(i) + c(i) + g(i) + f3(i) + f4(i);\n"
         " if (i % 3 == 0) g = plain; else if (i % 3 == 1) g = c; else g = mk(i); } print t;\n"
         "fun pair(limit) { var ev = null; var od = null;\n"
         " fun e(n) { if (n == 0) return 1; return od(n - 1) + 1; }\n"
         " fun o(n) { if (n == 0) return 0; return ev(n - 1) + 2; }\n"
         " ev = e; od = o; return ev(limit) + od(limit + 1); }\n"
         "var s = 0; for (var k = 0; k < 6; k++) s = s + pair(k); print s;",
         "7900\n60\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 5, 7, 8}, 36000, 7);
}

// Methods read off instances and called at once, and the returns from
// them, as the loop of plain steps takes them first: on `this` (the
// receiver borrowed from the calling frame) and on instances that locals,
// fields and lists hold (moved into the frame, the callee's slot left
// referring to it), the only owner of an instance dropped inside the call
// on it, methods of a class and of its base and super calls, returns of
// numbers, of the null of a body's end, of texts, lists, DICTs and arrays
// of the frame's own (built in the callee) and of fields, recursion of a method to the frame limit, failures
// deep in method calls with their traceback; also under every fifth
// instruction limit through the runs of most rows.
TEST(ScriptVmCalls, MethodCallsAndReturnsMatchTheGeneralStep) {
    const Case cases[] = {
        {"methods on this calling methods on this, returning numbers, BOOLs and nothing",
         "class Q { var rows = null; var n = 0;\n"
         " fun init() { this.rows = [true, true, true, true, true, true]; return this; }\n"
         " fun free(r) -> BOOL { return this.rows[r]; }\n"
         " fun take(r, v) { this.rows[r] = v; this.n = this.n + 1; }\n"
         " fun place(c) -> BOOL { if (c == 6) return true; for (var r = 0; r < 6; r++) { if (this.free(r)) {"
         " this.take(r, false); if (this.place(c + 1)) return true; this.take(r, true); } } return false; } }\n"
         "var t = 0; for (var k = 0; k < 3; k++) { var q = (new Q).init(); if (q.place(k)) t = t + q.n; } print t;",
         "15\n"},
        {"methods on instances held by locals, fields and list elements, and on a new instance",
         "class P { var v = 0; fun get() { return this.v; } fun add(o) { return this.v + o.get(); }\n"
         " fun bump(k) { this.v = this.v + k; return this; } }\n"
         "class H { var p = null; var l = null; fun sum() { var s = 0; for (var i = 0; i < len(this.l); i++)"
         " s = s + this.l[i].get() + this.p.add(this.l[i]); return s; } }\n"
         "var h = new H; h.p = new P; h.p.bump(3); h.l = [];\n"
         "for (var i = 0; i < 5; i++) { var p = new P; p.bump(i).bump(1); push(h.l, p); }\n"
         "var t = 0; for (var k = 0; k < 4; k++) t = t + h.sum() + (new P).bump(k).get(); print t;",
         "186\n"},
        {"the only owner of an instance let go of inside a call on it: the frame keeps it to the end of the call",
         "var held = null; var d = null;\n"
         "class C { var v = 5; fun drop() { held = null; var other = new C; other.v = 100; return this.v + "
         "this.more(); "
         "}\n"
         " fun dropField() { d.c = null; var other = new C; other.v = 100; return this.v + this.more(); }\n"
         " fun more() { this.v = this.v + 1; return this.v; } }\n"
         "var t = 0; for (var k = 0; k < 6; k++) { held = new C; t = t + held.drop(); }\n"
         "print t; print held;\n"
         "class D { var c = null; } d = new D; var s = 0;\n"
         "for (var k = 0; k < 4; k++) { d.c = new C; s = s + d.c.dropField(); } print s; print d.c;",
         "66\nnull\n44\nnull\n"},
        {"methods of base classes called on instances of derived ones, and super calls between them along three "
         "classes",
         "class A { var v = 1; fun get() { return this.v; } fun twice() { return this.get() * 2; } }\n"
         "class B < A { fun get() { return super.get() + 10; } fun twice() { return super.twice() + 1; } }\n"
         "class C < B { fun get() { return super.get() + 100; } }\n"
         "var t = 0; var a = new A; var b = new B; var c = new C;\n"
         "for (var k = 0; k < 5; k++) t = t + a.twice() + b.twice() + b.get() + c.twice() + c.get(); print t;",
         "1850\n"},
        {"returns of texts and lists of the frame's own, of fields and of a local that is a reference",
         "class T { var name = \"node\"; var parts = null;\n"
         " fun label(k) { var s = \"n\"; if (k > 2) s = \"long\"; return s; }\n"
         " fun own() { var l = [1, 2]; return l; } fun field() { return this.name; } fun list() { return this.parts; } "
         "}\n"
         "var t = new T; t.parts = [7]; var n = 0;\n"
         "for (var k = 0; k < 5; k++) { n = n + len(t.label(k)) + len(t.own()) + len(t.field()) + len(t.list()); }\n"
         "print n; print t.label(9); print t.own(); print t.field();",
         "46\nlong\n<LIST>\nnode\n"},
        {"closures of one and of two captured variables called in turn at one depth, passed on as arguments",
         "fun compose(f, g) { fun h(x) { return f(g(x)); } return h; }\n"
         "fun makeAdd(k) { fun a(x) { return x + k; } return a; } fun makeMul(k) { fun m(x) { return x * k % 101; }"
         " return m; }\n"
         "fun apply(f, n) { var s = 0; for (var i = 0; i < n; i++) s = s + f(i); return s; }\n"
         "var p = compose(makeAdd(3), makeMul(7)); var q = compose(p, compose(makeMul(2), makeAdd(1)));\n"
         "var t = 0; for (var i = 0; i < 30; i++) t = (t + p(i) + q(t)) % 1009; print t; print apply(q, 20) + "
         "apply(makeAdd(2), 5);",
         "996\n1101\n"},
        {"methods that call functions of the module and methods of other classes, the frames taking other captures",
         "fun half(v) { return v / 2; } fun twice(v) { return v * 2; }\n"
         "class A { var v = 4; fun get() { return half(this.v) + this.one(); } fun one() { return 1; } }\n"
         "class B { var a = null; fun get() { return twice(this.a.get()) + half(8); } fun plain() { return 5; } }\n"
         "var b = new B; b.a = new A; var t = 0;\n"
         "for (var k = 0; k < 10; k++) { t = t + b.get() + b.plain() + b.a.get(); b.a.v = b.a.v + 2; } print t;",
         "315\n"},
        {"methods of classes made by a function, read their captured variables while only the receiver holds "
         "the class and instances are made, between calls of a closure at the same depth",
         "var held = null;\n"
         "fun make(k) { class M { fun get() { held = null; var junk = []; for (var i = 0; i < 40; i++)"
         " push(junk, new M); return k + len(junk); } fun other() { return k * 2; } } return new M; }\n"
         "fun adder(a) { fun f(x) { return x + a; } return f; } var add7 = adder(7); var t = 0;\n"
         "for (var r = 0; r < 30; r++) { held = make(r); t = t + held.get() + add7(r); held = make(100);"
         " t = t + held.other() + add7(1); } print t;",
         "8520\n"},
        {"a frame a method call left entered again by a call that the general step takes (an argument left out)",
         "var base = 1000;\n"
         "class M { var v = 1; fun get() { return this.v + base; } }\n"
         "fun mk1(a) { fun f1(x, y) { return x + a; } return f1; } var f1 = mk1(7); var m = new M; var t = 0;\n"
         "for (var r = 0; r < 3; r++) { t = t + m.get() + f1(2); t = t + m.get() + f1(r, 1); } print t;",
         "6057\n"},
        {"a method calling itself on this up to the frame limit",
         "class R { var n = 0; fun down(k) { this.n = k; return this.down(k + 1) + 1; } }\n"
         "var r = new R; var t = 0; for (var k = 0; k < 3; k++) t = t + k; print t; print r.down(0);",
         "3\nrun 32783: Stackoverflow."},
        {"a failure deep in methods calling methods, with the line of every frame",
         "class F { var d = null;\n"
         " fun down(k) {\n"
         "  if (k == 0) return $\"${this.d}\";\n"
         "  return this.down(k - 1) + 1; }\n"
         " fun start() { return this.down(3); } }\n"
         "var f = new F; f.d = [1]; var t = 0; for (var k = 0; k < 4; k++) t = t + k;\n"
         "print t; print f.start();",
         "6\nrun 1793: Conversion TO_STRING of LIST: not defined for this operand type. \nTraceback (most recent "
         "call last):\n[line 6] in '<module>'\n[line 4] in 'F.start'\n[line 3] in 'F.down'\n[line 3] in "
         "'F.down'\n[line 3] in 'F.down'\n[line 2] in 'F.down'\n."},
        {"super along three classes and classes made twice by one declaration, from methods read off instances, "
         "bound methods, methods of a base on derived instances, between calls of functions; and in a closure of a "
         "method",
         "class A { var v = 1; fun get() { return this.v; } fun name() { return \"a\"; } fun twice() { return "
         "this.get() * 2; } }\n"
         "class B < A { fun get() { return super.get() + 10; } fun name() { return $\"b${super.name()}\"; } }\n"
         "class C < B { fun get() { return super.get() + 100; } fun viaBase() { return this.twice() + super.twice(); "
         "} }\n"
         "fun make(k) { class K < C { fun get() { return super.get() + k; } } return K; } fun plain(x) { return x + 1; "
         "}\n"
         "var K1 = make(1000); var K2 = make(2000); var objs = [new A, new B, new C, new K1, new K2]; var t = 0;\n"
         "for (var k = 0; k < 4; k++) { for (var i = 0; i < len(objs); i++) { var o = objs[i]; var g = o.get;\n"
         " t = t + o.get() + g() + o.twice() + plain(k) + len(o.name()); } t = t + objs[2].viaBase() + "
         "objs[4].viaBase(); }\n"
         "print t; var h = objs[3].name; print h();\n"
         "class D < B { fun inner() { fun f(x) { return x + super.get(); } return f(1); } } print (new D).inner();",
         "89158\nba\nrun 1810: GETSUPER: 'this' is not an instance."},
        {"returns of lists, texts, DICTs and arrays that locals of functions and methods build, into locals, fields, "
         "arguments and lists, down recursions; and of a typed local",
         "fun leaf(n) { var l = []; for (var i = 0; i < n; i++) push(l, i); return l; }\n"
         "fun tree(d) { if (d == 0) return leaf(d + 2); var a = []; for (var i = 0; i < 3; i++) push(a, tree(d - 1)); "
         "return a; }\n"
         "fun spell(n) { var s = \"w\"; for (var i = 0; i < n; i++) s = $\"${s}x\"; return s; }\n"
         "fun table(n) { var d = DICT{\"n\": n}; d[\"sq\"] = n * n; return d; }\n"
         "fun arr() { var a : DINT[4]; a[1] = 7; return a; } fun typed() { var d : SINT = 5; return d; }\n"
         "class S { var count = 0; var keep = null;\n"
         " fun build(d) { this.count = this.count + 1; if (d == 0) { var l = [d]; return l; } var a = []; for (var i = "
         "0; i < 2; i++) push(a, this.build(d - 1)); return a; }\n"
         " fun text(n) { var s = $\"t${n}\"; return s; } fun dict(n) { var m = DICT{}; m[$\"k${n}\"] = n; return m; "
         "} }\n"
         "var s = new S; var t = 0;\n"
         "for (var k = 0; k < 6; k++) { var l = leaf(k); var d = table(k); var a = arr();\n"
         " t = t + len(l) + len(tree(2)) + len(spell(k)) + d[\"sq\"] + a[1] + typed();\n"
         " s.keep = s.build(3); t = t + len(s.keep) + len(s.text(k)) + len(s.dict(k)); push(l, s.build(1)); t = t + "
         "len(l); }\n"
         "var d = table(2); var m = s.dict(4);\n"
         "print t; print s.count; print typeof(typed()); print typeof(arr()); print tree(1); print spell(3); print "
         "d[\"n\"]; print m[\"k4\"];",
         "232\n108\nSINT\nARRAY [0..3] OF DINT\n<LIST>\nwxxx\n2\n4\n"},
        // The bound method read first is no callee: the property read
        // after it takes it, and fails.
        {"a method read off the method just read, in a loop of a function",
         "class H { var f = 0; fun put(x) { this.f = x; return x; } }\n"
         "fun run(k) { var h = new H; var s = 0; for (var i = 0; i < k; i++) { s = s + h.put(i);"
         " if (i == 5) s = s + h.put.put(i); } return s; }\n"
         "print run(4); print run(9);",
         "6\nrun 1806: Property access requires a struct or module."},
        {"one method of a base class calling, at one site, the overrides of six classes in turn (more than a site "
         "keeps), each going down its bases through super calls; then a super call of a method no base has",
         "class S { var tag = 0; fun f() { return 1; } fun g(x) { return this.f() * x + this.tag; } }\n"
         "class A < S { var a = 2; fun f() { return this.a + super.f(); } }\n"
         "class B < A { var b = 3; fun f() { return this.b * super.f(); } }\n"
         "class C < S { var c = 5; fun f() { return this.c; } } class D < C { fun f() { return super.f() + 100; } }\n"
         "class E < B { fun f() { return super.f() - 1; } }\n"
         "var xs = [new S, new A, new B, new C, new D, new E]; for (var i = 0; i < 6; i++) xs[i].tag = i;\n"
         "var s = 0; for (var r = 0; r < 200; r++) { for (var x in xs) s = s + x.g(r % 7); }\n"
         "var u = 0; for (var r = 0; r < 50; r++) { for (var i = 5; i >= 0; i--) u = u + xs[i].f() * xs[i].tag; }\n"
         "print s; print u;\n"
         "class F < E { fun f() { return super.nope(); } }\n"
         "var bad = [new A, new F]; var w = 0; for (var r = 0; r < 3; r++) { for (var x in bad) w = w + x.g(1); } "
         "print w;",
         "80814\n24800\nrun 1808: GETSUPER: method 'nope' not found on base class 'E'"},
        {"fields holding functions of the module and closures, read into a local and called, or called at once, "
         "over instances holding different ones, the fields given others mid-loop; a field holding a number called",
         "fun inc(v) { return v + 1; } fun dbl(v) { return v * 2; }\n"
         "fun mk(k) { fun add(v) { return v + k; } return add; }\n"
         "class H { var f = null; fun run(v) { var g = this.f; return g(v); } fun via(v) { return this.f(v); } }\n"
         "var hs = [new H, new H, new H, new H]; hs[0].f = inc; hs[1].f = dbl; hs[2].f = mk(5); hs[3].f = inc;\n"
         "var t = 0;\n"
         "for (var r = 0; r < 300; r++) { for (var h in hs) t = (t + h.run(r) + h.via(r % 7)) % 1000003; if (r == "
         "150) { hs[3].f = dbl; hs[0].f = mk(-2); } }\n"
         "var o = new H; var k = 0; for (var i = 0; i < 200; i++) { if (i % 2 == 0) { o.f = inc; } else { o.f = dbl; "
         "} var g = o.f; k = k + g(i); }\n"
         "print t; print k; var e = new H; e.f = 3; var x = try e.run(1); print x;",
         "265718\n30000\n<STATUS RECORD>\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}, 36000, 5);
}

// Loop turns around calls of script functions and methods: calls in
// conditions, in `&&` and `||`, on the ways of `break` and `continue`,
// results converted into typed and untyped locals, len() of what the turn
// reads, callees that fail or that change what the rest of the turn reads
// (a variable read before the call, fields, lists, captured variables, the
// list the loop walks), recursion past the frame limit, callees with loops
// of their own, push() statements; against the general step, also under
// every seventh instruction limit through the runs of ten rows.
TEST(ScriptVmCalls, TurnsAroundCallsMatchTheGeneralStep) {
    const Case cases[] = {
        {"calls in conditions, in && and || and in a loop's own condition",
         "fun f(x) { return x % 5; } fun pos(x) { return x > 2; } var s = 0; var n = 0; var k = 0;\n"
         "for (var i = 0; i < 200; i++) { if (f(i) > 2) s = s + 1; if (i % 2 == 0 && pos(f(i))) n = n + 1;\n"
         " if (f(i) == 0 || pos(i % 4)) n = n + 10; }\n"
         "while (f(k) < 4 || k < 30) k = k + 1; print s; print n; print k;",
         "80\n840\n34\n"},
        {"calls on the ways of break and continue",
         "fun f(x) { return x * 3 % 7; } var s = 0; var c = 0;\n"
         "for (var i = 0; i < 300; i++) { if (f(i) == 2) continue; if (f(i) + i > 290) break; s = s + f(i); c = c + 1; "
         "}\n"
         "print s; print c; var j = 0; var t = 0;\n"
         "while (true) { j = j + 1; if (j > 250) break; if (f(j) > 4) { t = t + f(j); continue; } t = t - 1; }\n"
         "print t;",
         "779\n247\n218\n"},
        {"call results converted into typed and untyped locals",
         "fun g(x) { return x * 2; } fun half(x) { return x / 2.0; } fun yes(x) { return x % 3 == 0; }\n"
         "var d : DINT = 0; var r : REAL = 0; var l : LREAL = 0; var b : BOOL = false; var q : SINT = 0; var u : USINT "
         "= 0;\n"
         "var z = 0; var w = 0.0;\n"
         "for (var i = 0; i < 150; i++) { d = d + g(i); r = r + half(i); l = l + half(i); b = yes(i); q = q + g(i); u "
         "= u + g(i);\n"
         " z = g(i); w = w + half(i); }\n"
         "print d; print r; print l; print b; print q; print u; print z; print w; print typeof(d); print typeof(q);",
         "22350\n5587.5\n5587.5\nfalse\n78\n78\n298\n5587.5\nDINT\nSINT\n"},
        {"a callee failing in a condition, caught and then not",
         "fun chk(x) { if (x == 77) return x + null; return x % 4 == 1; } var n = 0;\n"
         "for (var i = 0; i < 70; i++) { if (i > 3 && chk(i)) n = n + 1; } print n; var e = try chk(77); print n;\n"
         "for (var i = 60; i < 100; i++) { if (chk(i) || i > 90) n = n + 1; } print n;",
         "17\n17\nrun 1797: Operator '+' on LINT and null: parameter size not correct."},
        {"callees changing the caller's variables, fields, lists and captured variables that the turn reads",
         "var s = 0; var hits = 0; fun bump(x) { s = s + 100; hits = hits + 1; return x; }\n"
         "for (var i = 0; i < 50; i++) s = s + bump(i); print s; print hits;\n"
         "class C { var v = 1; var l = null; fun grow(x) { this.v = this.v * 2 % 1000; this.l[x % 3] = x; return "
         "this.v; } }\n"
         "var o = new C; o.l = [1, 2, 3]; var t = 0;\n"
         "for (var i = 0; i < 60; i++) { t = t + o.v + o.grow(i) + o.l[i % 3]; } print t; print o.v;\n"
         "fun outer() { var c = 0; var m = [0, 0]; fun inc(k) { c = c + k; m[k % 2] = c; return c; }\n"
         " var a = 0; for (var i = 0; i < 80; i++) { a = a + c + inc(i) + m[0] - m[1]; } return a; } print outer();",
         "6225\n50\n56695\n976\n167440\n"},
        {"callees replacing the list the loop walks, then shrinking it under the index",
         "var l = [1, 2, 3, 4, 5, 6, 7, 8]; fun swap(k) { if (k == 3) l = [10, 20, 30, 40, 50]; if (k == 6) l = [7]; "
         "return k; }\n"
         "var s = 0; for (var i = 0; i < len(l); i++) s = s + l[i] * swap(i); print s; print len(l);\n"
         "var m = [1, 1, 1, 1, 1, 1]; fun shrink(k) { if (k == 2) m = [5, 5, 5]; return 1; } var t = 0;\n"
         "for (var i = 0; i < 6; i++) t = t + shrink(i) + m[i]; print t;",
         "220\n5\nrun 1844: List index out of range."},
        {"recursion in a condition to one below the frame limit, then past it",
         "fun down(n) { if (n == 0) return 0; return down(n - 1) + 1; } var s = 0;\n"
         "for (var i = 0; i < 40; i++) { if (down(i % 15) > 7) s = s + down(3); } print s;\n"
         "for (var i = 0; i < 20; i++) { if (down(i) >= 0 && i > 100) s = 0; s = s + 1; } print s;",
         "48\nrun 32783: Stackoverflow."},
        {"len() of a list, a text, a DICT, a MAP and an array that a callee grows, in the turn and its condition",
         "var l = [3, 4]; var t = \"abc\"; var d = DICT{\"a\": 1}; var m = MAP{1: 2}; var a : DINT[5]; var n = 0;\n"
         "fun grow(k) { push(l, k); t = $\"${t}x\"; if (k % 9 == 0) d[$\"k${k}\"] = k; return k % 4; }\n"
         "for (var i = 0; i < 120; i++) { n = n + len(l) + len(t) + len(d) + len(m) + len(a); if (len(l) > grow(i) + "
         "100) n = n - 1; }\n"
         "print n; print len(l); print typeof(len(t));",
         "16547\n122\nDINT\n"},
        {"len() of a list on top, of a parameter in a callee's loop, of a local that becomes a text and then no "
         "collection",
         "fun mk(k) { var r = []; for (var j = 0; j < k % 5; j++) push(r, j); return r; } var s = 0;\n"
         "for (var i = 0; i < 90; i++) { var w = mk(i); s = s + len(mk(i)) + len(w); } print s;\n"
         "fun walk(p) { var c = 0; for (var k = 0; k < len(p); k++) c = c + p[k]; return c; } var q = [1, 2, 3];\n"
         "for (var i = 0; i < 60; i++) s = s + walk(q); print s;\n"
         "var x = [1, 2, 3, 4, 5]; for (var i = 0; i < 70; i++) { if (i == 66) x = \"ab\"; if (i == 67) x = 7; s = s + "
         "len(x); } print s;",
         "360\n720\nrun 1803: Argument is not a collection or string."},
        {"callees with loops of their own: left by their condition, by a return and by a break, nested",
         "fun digits(n) { var c = 0; while (n > 0) { c = c + n % 10; n = n / 10; } return c; }\n"
         "fun first(l, v) { for (var k = 0; k < len(l); k++) { if (l[k] == v) return k; } return -1; }\n"
         "fun tri(n) { var s = 0; for (var a = 0; a < n; a++) { for (var b = 0; b < a; b++) s = s + 1; if (s > 200) "
         "break; } return s; }\n"
         "var l = [5, 3, 8, 1, 9, 2]; var t = 0;\n"
         "for (var i = 0; i < 150; i++) { t = t + digits(i * 7 + 3) + first(l, i % 10) + tri(i % 25); }\n"
         "print t;",
         "15171\n"},
        {"a callee's loop whose types change between calls, then failing in a turn",
         "fun sum(n, d) { var s = 0; var k = n; while (k > 0) { s = s + k / d; k = k - 1; } return s; }\n"
         "var t = 0;\n"
         "for (var i = 0; i < 60; i++) { var n = i % 9; if (i >= 30) t = t + sum(n + 0.5, 2); else t = t + sum(n, 1); "
         "} print t;\n"
         "for (var i = 0; i < 60; i++) { var d = 1; if (i == 50) d = 0; t = t + sum(3, d); } print t;",
         "526\nrun 1803: Operator '/' on LINT and LINT: division by zero."},
        {"push() statements of numbers, instances, null and texts, onto a list another variable shares, beside "
         "contains()",
         "class N { var v = 0; } fun mk(i) { var n = new N; n.v = i; return n; }\n"
         "var l = []; var o = []; var t = []; var w = \"ab\";\n"
         "for (var i = 0; i < 120; i++) { push(l, i % 7); push(o, mk(i)); if (i % 3 == 0) push(o, null); push(t, "
         "$\"${w}${i}\"); push(t, w); }\n"
         "var a = [1, 2]; var b = a; for (var i = 0; i < 40; i++) { push(b, i); contains(b, i); }\n"
         "var s = 0; for (var k = 0; k < len(l); k++) s = s + l[k]; var m = 0; for (var k = 0; k < len(o); k++) { if "
         "(o[k] != null) m = m + o[k].v; }\n"
         "print s; print len(o); print m; print len(t); print t[3]; print t[239]; print len(a); print len(b);",
         "357\n160\n7140\n240\nab\nab\n2\n42\n"},
        {"push() onto a field's list and a captured list in callees, then onto a value that is no list",
         "class Bag { var items = null; fun add(x) { push(this.items, x); return len(this.items); } }\n"
         "var g = new Bag; g.items = []; var n = 0;\n"
         "fun outer() { var acc = []; fun put(x) { push(acc, x * 2); return x; } for (var i = 0; i < 50; i++) put(i); "
         "return acc; }\n"
         "for (var i = 0; i < 90; i++) { n = n + g.add(i % 4); } var r = outer(); print n; print len(r); print r[49];\n"
         "var d = null; d = [0]; for (var i = 0; i < 30; i++) { if (i == 25) d = DICT{\"k\": 1}; push(g.items, i); "
         "push(d, i); }",
         "4095\n50\n98\nrun 1803: First argument is not a list."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 4, 6, 7, 8, 9, 10, 11, 12}, 8000, 7);
}

// An element read through a variable and only read after a call: the call
// may replace or drop the container (the element's storage goes with it),
// so the value is the one read before the call; a callee that writes the
// element in place leaves the value read before it too. A container stored
// into after a call in its index is written, not a copy of it.
TEST(ScriptVmCalls, ElementsReadBeforeACallThatReplacesTheirContainer) {
    const Case cases[] = {
        {"packed numbers and mixed elements, the list replaced",
         "var l = [1, 2, 3, 4, 5, 6, 7, 8]; fun swap(k) { l = [10, 20, 30, 40, 50]; return k; }\n"
         "print l[3] * swap(3); print l[3];\n"
         "var u = [1, \"x\", 2.5, 4]; fun swapu(k) { u = [0]; return k; } print u[3] - swapu(1); print len(u);",
         "12\n40\n3\n1\n"},
        {"a text element joined with a call's text",
         "var l = [\"ab\", \"cd\", \"ef\"]; fun swap() { l = [\"x\"]; return \"!\"; }\n"
         "print $\"${l[1]}${swap()}\"; print len(l[0]);",
         "cd!\n1\n"},
        {"nested lists, replaced and dropped by = null",
         "var l = [[1, 2], [3, 4]]; fun swap() { l = [[0]]; return 1; }\n"
         "print l[1][0] - swap(); print l[0][0];\n"
         "fun drop() { l = null; return 5; } l = [[1, 2], [3, 4]]; print l[1][1] * drop(); print l == null;",
         "2\n0\n20\ntrue\n"},
        {"a field of an instance element",
         "class P { var v = 5; } var l = [new P, new P]; l[1].v = 9;\n"
         "fun swap() { l = [new P]; return 1; } print l[1].v - swap(); print len(l);",
         "8\n1\n"},
        {"DICT and MAP values, and a list held in a DICT",
         "var d = DICT{\"k\": 10, \"j\": [1, 2]}; fun swap() { d = DICT{\"j\": 1}; return 1; }\n"
         "print d[\"k\"] - swap(); d = DICT{\"k\": 10, \"j\": [1, 2]}; print d[\"j\"][1] * swap(); print d[\"j\"];\n"
         "var m = MAP{1: 7.5, 2: \"t\"}; fun swapm() { m = MAP{3: 0}; return 0.5; } print m[1] - swapm(); print m[3];",
         "9\n2\n1\n7\n0\n"},
        {"lists captured by a closure that replaces and drops them",
         "fun main() { var l = [1.5, 2.5, 3.5]; var n = [[1], [2, 3]];\n"
         " fun swap() { l = [9.5]; n = null; return 1; }\n"
         " var a = l[1] - swap(); l = [1.5, 2.5]; n = [[1], [2, 3]]; var b = n[1][1] + swap(); return a + b; }\n"
         "print main();",
         "5.5\n"},
        {"lists held in fields that a method replaces and drops",
         "class H { var xs = null; var ys = null; fun swap() { this.xs = [0.0]; this.ys = null; return 1.0; }\n"
         " fun run() { this.xs = [1.5, 2.5]; var a = this.xs[1] - this.swap(); this.xs = [1.5, 2.5];"
         " this.ys = [[4], [5]];\n  return a + this.ys[1][0] * this.swap(); } }\n"
         "var h = new H; print h.run(); print len(h.xs);",
         "6.5\n1\n"},
        {"a method and an initializer as the callee",
         "var l = [[1, 2], [3, 4]]; class C { fun swap(k) { l = [[0]]; return k; } }\n"
         "var c = new C; print l[1][0] - c.swap(1); l = [[1, 2], [3, 4]];\n"
         "class K { var v = 0; fun init(k) { l = [[0]]; this.v = k; return this; } }\n"
         "print l[1][1] * (new K).init(3).v; print l[0][0];",
         "2\n12\n0\n"},
        {"callees writing the element in place; stores with a call in the index",
         "var a = [2.5, 3.5]; fun set() { a[0] = 10.0; return 1.0; } print a[0] + set(); print a[0];\n"
         "var g = [[1, 2]]; fun setg() { g[0][1] = 50; return 0; } print g[0][1] + setg(); print g[0][1];\n"
         "var d = DICT{\"k\": 1}; fun setd() { d[\"k\"] = 7; return 0; } print d[\"k\"] + setd(); print d[\"k\"];\n"
         "fun k() { return 1; } g[0][k()] = 9; print g[0][1]; d[\"k\"] = [1, 2]; d[\"k\"][k()] = 8;"
         " print d[\"k\"][1];\n"
         "fun f() { var m = [[1, 2], [3, 4]]; for (var i = 0; i < 50; i++) { m[i % 2][k()] = i; }"
         " return m[0][1] + m[1][1]; } print f();",
         "3.5\n10\n2\n50\n1\n7\n9\n8\n97\n"},
        {"loops whose callees replace the rows, the DICT and a captured list",
         "var l = [[1, 2], [3, 4], [5, 6]];\n"
         "fun swap(k) { if (k % 5 == 3) l = [[k, k + 1], [k + 2, k], [0, 1]]; return k; }\n"
         "fun run(n) { var s = 0; for (var i = 0; i < n; i++) { s = s + l[i % 3][i % 2] * swap(i); } return s; }\n"
         "print run(200);\n"
         "var d = DICT{\"a\": 1, \"b\": 2}; fun swapd(k) { if (k % 4 == 1) d = DICT{\"a\": k, \"b\": 2 * k}; return 1; "
         "}\n"
         "fun rund(n) { var s = 0; for (var i = 0; i < n; i++) { s = s + d[\"a\"] - swapd(i) + d[\"b\"]; } return s; "
         "}\n"
         "print rund(150);\n"
         "var t = 0; var r = [[1, 2], [3, 4]]; fun cut(k) { if (k % 7 == 2) r = [[k], [k, k]]; return 1; }\n"
         "for (var i = 0; i < 120; i++) t = t + r[i % 2][0] * cut(i); print t;\n"
         "fun walk() { var m = [1, 2, 3, 4, 5]; fun shrink(k) { if (k == 2) m = [9]; return 1; } var w = 0;\n"
         " for (var i = 0; i < 5; i++) w = w + m[i] * shrink(i); return w; }\n"
         "print walk();",
         "1750939\n32564\n6679\nrun 1844: List index out of range."},
    };
    LaneCasesMatchTheGeneralStep(cases, {2, 4, 8, 9}, 36000, 13);
}

// An element in use while a call runs (the row a store goes into, the list
// push() appends to, a value read before a super method): the call may
// replace, shrink or clear the container; the element stays valid for what
// follows, as the value it was, and a write into it then no longer reaches
// the container (the rows, pairs and blocks it lay in are kept until then).
TEST(ScriptVmCalls, ElementsInUseWhileACallReplacesOrShrinksTheirContainer) {
    const Case cases[] = {
        {"a row stored into and appended to while a call replaces the list",
         "var l = [[1, 2], [3, 4]]; fun k() { l = [[0, 0, 0]]; return 1; } l[1][k()] = 9;\n"
         "print len(l); print l[0][2];\n"
         "l = [[1, 2], [3, 4]]; fun j() { l = [[0]]; return 7; } push(l[1], j()); print len(l); print len(l[0]);",
         "1\n0\n1\n1\n"},
        {"rows popped from either end and cleared under the store",
         "var l = []; for (var i = 0; i < 40; i++) { push(l, [i, i]); }\n"
         "fun k() { for (var j = 0; j < 30; j++) { pop(l); } return 0; } l[20][k()] = 9; print len(l); print l[9][0];\n"
         "var q = [[1, 2], [3, 4], [5, 6]]; fun pf() { pop_front(q); return 1; } q[0][pf()] = 9;"
         " print len(q); print q[0][1];\n"
         "var c = [[1, 2], [3, 4], [5, 6]]; fun cl() { clear(c); push(c, [8]); return 0; } c[2][cl()] = 9;"
         " print len(c); print c[0][0];",
         "10\n9\n2\n4\n1\n8\n"},
        {"DICT and MAP values whose container a call replaces, removes the key of or clears",
         "var d = DICT{\"a\": [1, 2], \"b\": [3]}; fun k() { d = DICT{\"b\": [0]}; return 1; } d[\"a\"][k()] = 9;\n"
         "print len(d); print d[\"b\"][0];\n"
         "var e = DICT{\"a\": [1, 2], \"b\": [3]}; fun r() { remove(e, \"a\"); return 1; } e[\"a\"][r()] = 9;"
         " print len(e); print e[\"b\"][0];\n"
         "var f = DICT{\"a\": [1]}; fun cf() { clear(f); f[\"z\"] = [2]; return 0; } f[\"a\"][cf()] = 5;"
         " print len(f); print f[\"z\"][0];\n"
         "var m = MAP{1: [1, 2]}; fun km() { m = MAP{2: [5]}; return 0; } m[1][km()] = 9; print len(m); print "
         "m[2][0];\n"
         "var n = MAP{1: [1, 2], 2: [4]}; fun rm() { remove(n, 1); return 0; } n[1][rm()] = 9; print len(n);"
         " print n[2][0];",
         "1\n0\n1\n3\n1\n2\n1\n5\n1\n4\n"},
        {"a field's rows read and stored into around a super method that replaces them",
         "class P { var v = null; fun init() { this.v = [[1, 2]]; return this; } fun m() { this.v = [[0]]; return 5; } "
         "}\n"
         "class C < P { fun m() { return this.v[0][0] - super.m(); }\n"
         " fun n() { this.v[0][super.m() - 4] = 9; return this.v[0][0]; } }\n"
         "print (new C).init().m(); print (new C).init().n();",
         "-4\n0\n"},
        {"a field's list stored into and appended to while the callee drops the instance and reads many fields",
         "class Q { var w = null; fun init() { this.w = [1, 2]; return this; } }\n"
         "var q = (new Q).init(); var others = []; for (var i = 0; i < 40; i++) { push(others, (new Q).init()); }\n"
         "fun k() { q = null; for (var i = 0; i < 40; i++) { others[i].w[1] = others[i].w[0] + i; } return 1; }\n"
         "q.w[k()] = 3; print q; print others[5].w[1];\n"
         "var r = (new Q).init(); fun j() { r = null; for (var i = 0; i < 40; i++) { others[i].w[0] = i; } return 7; "
         "}\n"
         "push(r.w, j()); print r; print others[7].w[0];\n"
         "var h = null; class H { var xs = null; fun init() { this.xs = [[1], [2]]; return this; }\n"
         " fun drop() { h = null; for (var i = 0; i < 40; i++) { others[i].w[1] = i; } return 0; }\n"
         " fun run() { this.xs[1][this.drop()] = 5; return this.xs[1][0]; } }\n"
         "h = (new H).init(); print h.run(); print h;",
         "null\n6\nnull\n7\n5\nnull\n"},
        {"a loop storing into rows a captured callee replaces now and then",
         "fun f() { var m = [[1, 2], [3, 4]];\n"
         " fun k(i) { if (i % 3 == 0) m = [[0, 0], [0, 0]]; return i % 2; }\n"
         " for (var i = 0; i < 30; i++) { m[i % 2][k(i)] = i; }\n"
         " return m[0][0] + m[0][1] + m[1][0] + m[1][1]; }\n"
         "print f(); print f();",
         "57\n57\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 4}, 6000, 7);
}

// Loop locals holding instances read from list elements (`var p = ps[i];
// p.x = p.x + p.vx;`): lists in locals, fields and captured variables,
// nested loops and top level; null, non-instance and foreign-class
// elements met mid-loop, fields written through the local and read
// through the list, the local reassigned, elements and lists replaced or
// shrunk while a local holds an instance; an instance whose fields the
// trace holds in registers (the receiver's, an outer local's) met in the
// list.
TEST(ScriptVmContainers, LoopLocalsHoldingListInstancesMatchTheGeneralStep) {
    const Case cases[] = {
        {"particles in a list local, each read into a loop local and moved",
         "class P { var x = 0.0; var v = 0.5; }\n"
         "fun run(n) { var ps = [new P, new P, new P]; for (var k = 0; k < 3; k++) ps[k].v = k + 0.25;\n"
         " for (var s = 0; s < n; s++) { for (var i = 0; i < len(ps); i++) {\n"
         "  var p = ps[i]; p.x = p.x + p.v; if (p.x > 10.0) p.v = 0.0 - p.v; } }\n"
         " return ps[0].x + ps[1].x * 10.0 + ps[2].x * 100.0; }\n"
         "print run(60);",
         "-11769.5\n"},
        {"bodies in a list held by a field, two loop locals in nested loops, and a for-in loop",
         "class B { var x = 0.0; var vx = 0.0; var m = 1.0; }\n"
         "class S { var bodies = null;\n"
         " fun init() { this.bodies = [new B, new B, new B, new B];\n"
         "  for (var k = 0; k < 4; k++) { this.bodies[k].x = k * 1.5; this.bodies[k].m = k + 1.0; } return this; }\n"
         " fun step() { var n = len(this.bodies);\n"
         "  for (var i = 0; i < n; i++) { var a = this.bodies[i];\n"
         "   for (var j = i + 1; j < n; j++) {\n"
         "    var b = this.bodies[j]; var d = a.x - b.x; a.vx = a.vx - d * b.m * 0.01; b.vx = b.vx + d * a.m * 0.01; } "
         "}\n"
         "  for (var body in this.bodies) body.x = body.x + body.vx; } }\n"
         "var s = (new S).init(); for (var t = 0; t < 25; t++) s.step();\n"
         "var e = 0.0; var w = 0.0; for (var b in s.bodies) { e = e + b.x * b.m; w = w + b.vx * b.vx; }\n"
         "print e; print w;",
         "30\n1.37462879035279\n"},
        {"accounts in a list captured by a nested function, summed and changed",
         "class A { var bal = 0; var rate = 1; }\n"
         "fun bank() { var xs = [];\n"
         " for (var k = 0; k < 6; k++) { var a = new A; a.bal = k * 100; a.rate = k % 3 + 1; push(xs, a); }\n"
         " fun pay() { var t = 0;\n"
         "  for (var i = 0; i < len(xs); i++) { var a = xs[i]; a.bal = a.bal + a.bal * a.rate / 50; t = t + a.bal; }\n"
         "  return t; }\n"
         " var sum = 0; for (var r = 0; r < 15; r++) sum = (sum + pay()) % 1000003; return sum; }\n"
         "print bank();",
         "32630\n"},
        {"nodes whose fields are swapped through two locals, at top level",
         "class P { var x = 0; var y = 1; }\n"
         "var l = [new P, new P, new P, new P, new P]; var s = 0;\n"
         "for (var r = 0; r < 15; r++) { for (var i = 0; i + 1 < len(l); i++) {\n"
         " var a = l[i]; var b = l[i + 1]; var t = a.x; a.x = b.y + r; b.y = t; s = s + a.x - b.y; } }\n"
         "print s; print l[4].y;",
         "228\n49\n"},
        {"a null element tested, then one read through mid-loop",
         "class P { var v = 1; }\n"
         "fun run() { var l = [new P, new P, null, new P]; var s = 0;\n"
         " for (var r = 0; r < 30; r++) { for (var i = 0; i < 4; i++) {\n"
         "  var p = l[i]; if (p != null) { p.v = p.v + i; s = s + p.v; } } }\n"
         " return s; }\n"
         "print run();\n"
         "fun bad() { var l = [new P, new P, null, new P]; var s = 0;\n"
         " for (var r = 0; r < 30; r++) { for (var i = 0; i < 4; i++) {\n"
         "  var p = l[i]; s = s + p.v; if (r == 20) l[2] = null; else l[2] = new P; } }\n"
         " return s; }\n"
         "print bad();",
         "1950\nrun 1806: Property access requires a struct or module."},
        {"an element replaced by a number mid-loop",
         "class P { var v = 1.5; }\n"
         "var l = [new P, new P, new P]; var s = 0.0;\n"
         "for (var r = 0; r < 40; r++) {\n"
         " for (var i = 0; i < 3; i++) { var p = l[i]; p.v = p.v * 1.01; s = s + p.v; }\n"
         " if (r == 30) l[1] = 7; }\n"
         "print s;",
         "run 1806: Property access requires a struct or module."},
        {"an element replaced by another instance, then by one without the field",
         "class P { var v = 2; } class Q { var w = 3; }\n"
         "fun run(extra) { var l = [new P, new P, new P]; var s = 0;\n"
         " for (var r = 0; r < 40; r++) {\n"
         "  for (var i = 0; i < 3; i++) { var p = l[i]; s = s + p.v; p.v = p.v + 1; }\n"
         "  if (r == 30) l[2] = extra; }\n"
         " return s; }\n"
         "print run(new P);\n"
         "print run(new Q);",
         "2301\nrun 1808: Instance of 'Q' has no field or method 'v'."},
        {"an element of a class with a method of the field's name",
         "class P { var v = 2; } class M { fun v() { return 1; } }\n"
         "fun run(extra) { var l = [new P, new P, new P]; var s = 0;\n"
         " for (var r = 0; r < 40; r++) { for (var i = 0; i < 3; i++) { var p = l[i]; s = s + p.v; } if (r == 30) l[1] "
         "= extra; }\n"
         " return s; }\n"
         "print run(new M);",
         "run 1793: Operator '+' on LINT and bound method: not defined for these operand types."},
        {"a field written through the local and read through the list, its type changed; the list shrunk",
         "class P { var v = 2; }\n"
         "fun run() { var l = [new P, new P, new P, new P]; var s = 0;\n"
         " for (var r = 0; r < 30; r++) { for (var i = 0; i < len(l); i++) {\n"
         "  var p = l[i]; p.v = p.v + 1; s = s + l[i].v; if (r == 10 && i == 1) l[3].v = 2.5; } }\n"
         " return s; }\n"
         "print run();\n"
         "fun shrink() { var l = [new P, new P, new P, new P]; var s = 0; var n = len(l);\n"
         " for (var r = 0; r < 30; r++) { for (var i = 0; i < n; i++) {\n"
         "  var p = l[i]; s = s + p.v; if (r == 20 && i == 2) pop(l); } }\n"
         " return s; }\n"
         "print shrink();",
         "1900\nrun 1844: List index out of range."},
        {"an element replaced while the local holds it; the local reassigned and the list replaced",
         "class P { var v = 1; }\n"
         "fun run() { var l = [new P, new P, new P]; var keep = null; var s = 0;\n"
         " for (var r = 0; r < 30; r++) { for (var i = 0; i < 3; i++) {\n"
         "  var p = l[i]; p.v = p.v + 1; if (r % 10 == 3) { l[i] = new P; keep = p; } p.v = p.v + 2; s = s + p.v + "
         "l[i].v; } }\n"
         " return s + keep.v; }\n"
         "print run();\n"
         "fun again() { var l = [new P, new P]; var s = 0;\n"
         " for (var r = 0; r < 30; r++) {\n"
         "  for (var i = 0; i < 2; i++) { var p = l[i]; p.v = p.v + 1; p = l[1 - i]; s = s + p.v; }\n"
         "  if (r == 20) l = [new P, new P]; }\n"
         " return s; }\n"
         "print again();",
         "2533\n582\n"},
        {"an instance a local outside the loop holds met in the list; a constant and a declared local stored through "
         "the local",
         "class P { var v = 1.0; var w = 0.0; }\n"
         "fun run() { var l = [new P, new P, new P]; var a = l[1]; var s = 0.0;\n"
         " for (var r = 0; r < 30; r++) { for (var j = 0; j < 3; j++) {\n"
         "  var b = l[j]; a.w = a.w + b.v; b.v = b.v + 1.0; var t = b.w; b.w = 0.5; s = s + t + a.w; } }\n"
         " return s + a.v + a.w; }\n"
         "print run();",
         "2879.5\n"},
        {"the receiver met in the list, its field held by the trace",
         "class N { var v = 1;\n"
         " fun run(l) { var s = 0;\n"
         "  for (var r = 0; r < 30; r++) { for (var i = 0; i < 3; i++) {\n"
         "   var n = l[i]; this.v = this.v + n.v; n.v = n.v + 1; s = s + this.v % 1000; } }\n"
         "  return s; } }\n"
         "var n = new N; print n.run([new N, n, new N]); print n.v;",
         "30195\n8589934495\n"},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, 36000, 13);
}

// A value whose type is known only when the program runs (an element of a
// list, array or collection, a variable without a type, the result of an
// untyped function) takes part in every operator in its own type, promoted
// with the other operand as two values of known types are.
TEST(ScriptVm, ValuesOfRunTimeTypeComputeInTheirOwnType) {
    RunCases({
        {"two list elements", "var a = [0.5, 0.25]; print a[0] + a[1];", "0.75\n"},
        {"element of a literal", "print [0.5][0] * 2;", "1\n"},
        {"element and a DINT", "var a = [2.5]; var i : DINT = 3; print a[0] * i;", "7.5\n"},
        {"DICT value", "print DICT{\"k\": 0.5}[\"k\"] * 2;", "1\n"},
        {"variable without a type", "var a = [2.5]; var v = a[0]; print v * 1000;", "2500\n"},
        {"untyped function result", "fun f() { return 2.5; } print f() * 2;", "5\n"},
        {"array element", "var a : LREAL[2]; a[0] = 1.5; print a[0] * 2; print a[0] == 1;", "3\nfalse\n"},
        {"struct field", "struct P { x : LREAL; } var p : P = P{1.5}; print p.x * 2;", "3\n"},
        {"integers stay integers", "var a = [3]; print a[0] / 2; print a[0] * 0.5;", "1\n1.5\n"},
        {"comparisons", "var a = [0.5, 0.25]; print a[1] < a[0]; print a[0] > 0; print [1.5][0] == 1;",
         "true\ntrue\nfalse\n"},
        {"bit operators", "var a = [6]; print a[0] & 3; print a[0] << 1; print ~a[0];", "2\n12\n-7\n"},
        {"unary operators", "var a = [0.5]; print -a[0]; print !a[0];", "-0.5\nfalse\n"},
        {"conditions", "var b = [0.5]; print b[0] && true; print b[0] || false;", "true\ntrue\n"},
        {"compound assignment of an element",
         "var d = DICT{\"k\": 0.5}; d[\"k\"] += 1; print d[\"k\"]; var a = [0.5]; a[0] *= 3; print a[0];",
         "1.5\n1.5\n"},
        {"increment of an element and a variable", "var a = [0.5]; a[0]++; print a[0]; var v = a[0]; v--; print v;",
         "1.5\n0.5\n"},
        {"typed targets keep their type",
         "var a = [2.5]; var k : DINT = a[0] * 2; print k; var i : DINT = 1; i += a[0]; print i;", "5\n3\n"},
        {"type of the result", "var x : REAL = 1.5; var l = [x]; print typeof(l[0] * 2); print typeof([2][0] * 2);",
         "REAL\nLINT\n"},
        {"small integers promoted",
         "var s : SINT = 100; var l = [s, s]; print l[0] + l[1]; var u : USINT = 200; var m = [u];"
         " print m[0] + m[0]; var a = l[0]; var b = l[1]; print a * b; print typeof(a + b);",
         "200\n400\n10000\nDINT\n"},
        // a text converts as a text, not as its characters
        {"text result into a text variable",
         "fun f() { return \"ab\"; } var c = \"\"; c = f(); print c; var t : STRING = f(); print t;"
         " var w : WSTRING = \"\"; w = f(); print w; var x = f(); c = x; print c;",
         "ab\nab\nab\nab\n"},
        {"text result into a typed parameter",
         "fun f() { return \"ab\"; } fun g(s : STRING) { return s; } print g(f());"
         " fun h(s : WSTRING) { return s; } var k = h; print k(f());",
         "ab\nab\n"},
        {"text element into a text variable",
         "var l = [\"ab\"]; var c : STRING = l[0]; print c; var d = DICT{\"k\": \"v\"}; c = d[\"k\"]; print c;",
         "ab\nv\n"},
        {"named conversions of a text",
         "print TO_STRING(\"ab\"); print TO_WSTRING(\"ab\"); print TO_STRING(TO_WSTRING(\"ab\"));", "ab\nab\nab\n"},
        // a typed variable, parameter, result, element or member reads a
        // text of run-time type as it reads a text of known type; the named
        // conversions do not read numbers from texts
        {"texts of known and run-time type into typed targets",
         "fun f() { return \"12\"; } var n : DINT = f(); print n + 1; var m : DINT = \"12\"; print m + 1;"
         " var l = [\"2.5\", \"x\", \" 7z\"]; var r : LREAL = l[0]; print r * 2; var k : INT = l[1]; print k;"
         " fun p(a : UDINT) { return a; } print p(l[2]); print p(\" 7z\"); fun q() -> SINT { return l[0]; }"
         " print q(); fun q2() -> SINT { return \"2.5\"; } print q2(); var a : DINT[2]; a[1] = l[2]; print a[1];"
         " struct S { u : USINT; } var s : S; s.u = l[2]; print s.u; n = l[1]; print n;"
         " var w = [TO_WSTRING(\"300\")]; var b : SINT = w[0]; print b; var $e : LINT = l[2]; print $e;"
         " for (var e : DINT in l) print e;",
         "13\n13\n5\n0\n7\n7\n2\n2\n7\n7\n0\n44\n7\n2\n0\n7\n"},
        {"texts of run-time type into BOOL and text targets",
         "var l = [\"no\", \"\", \"yes\", 1.5]; var b : BOOL = l[0]; print b; b = l[1]; print b; b = l[2];"
         " print b; var s : STRING = l[3]; print s; var w : WSTRING = l[2]; print w;",
         "false\nfalse\ntrue\n1.5\nyes\n"},
        {"a text of run-time type into a complex target is refused", "var l = [\"1\"]; var c : COMPLEX = l[0];",
         "run 1793: Conversion TO_COMPLEX of STRING: not defined for this operand type."},
        {"a named conversion reads no number from a text", "var l = [\"12\"]; print TO_DINT(l[0]);",
         "run 1793: Conversion TO_DINT of STRING: not defined for this operand type."},
        {"a list into a typed target is refused", "var l = [[1]]; var n : DINT = l[0];",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"text results compare as texts",
         "fun f() { return \"ab\"; } print f() == \"ab\"; print f() < \"b\"; var l = [\"ab\", \"c\"];"
         " print l[0] < l[1];",
         "true\ntrue\ntrue\n"},
        {"text results are no numbers in arithmetic", "fun f() { return \"12\"; } print f() + 1;",
         "run 1793: Operator '+' on STRING and LINT: not defined for these operand types."},
        {"two text elements", "var l = [\"ab\", \"c\"]; print l[0] + l[1];",
         "run 1793: Operator '+' on STRING and STRING: not defined for these operand types."},
    });
}

// A list, MAP or DICT keeps the value it is given, never the variable it
// was read from.
TEST(ScriptVm, CollectionsKeepValuesNotVariables) {
    RunCases({
        {"push", "var x = 1; var a = []; push(a, x); x = 2; print a[0];", "1\n"},
        {"push_front", "var x = 1; var a = []; push_front(a, x); x = 2; print a[0];", "1\n"},
        {"loop variable read after the loop",
         "var a = []; for (var i = 0; i < 3; i++) { push(a, i); } print a[0]; print a[2];", "0\n2\n"},
        {"for-in variable", "var a = []; for (var v in [5, 6]) { push(a, v); } print a[0] + a[1];", "11\n"},
        {"list built in a function",
         "fun mk() { var l = []; var t = 7; push(l, t); return l; } var r = mk(); print r[0];", "7\n"},
        {"element assignment", "var x = 1; var l = [0]; l[0] = x; x = 5; print l[0];", "1\n"},
        {"list literal of variables", "var x = 1; var l = [x, x]; x = 3; print l[1];", "1\n"},
        {"DICT entry", "var x = 1; var d = DICT{}; d[\"a\"] = x; x = 5; print d[\"a\"];", "1\n"},
        {"literals of variables, texts and built values",
         "var s = \"a text long enough to own its buffer\"; var l = [s, [1, 2], s]; s = \"b\"; print len(l[0]);"
         " var d = DICT{s: l, \"k\": [3], s: 4}; l[1][0] = 9; print d[\"b\"][1][0]; print len(d); print d[s][0] == "
         "l[0];"
         " var m = MAP{1: s, 2: $\"${s}c\"}; s = \"z\"; print m[1]; print m[2]; var e = [DICT{\"k\": [5]}, [6]];"
         " print e[0][\"k\"][0] + e[1][0];",
         "36\n1\n2\ntrue\nb\nbc\n11\n"},
        {"MAP entry", "var x = 1; var m = MAP{}; m[\"k\"] = x; x = 2; print m[\"k\"];", "1\n"},
        {"a boolean constant", "var l = []; push(l, false); push(l, true); print l[0]; print l[1];", "false\ntrue\n"},
        {"element of a list in a field of an instance",
         "class T { var piles = null; fun put(d) { this.piles[0] = d; } } var t = new T; t.piles = [0];"
         " t.put(5); print t.piles[0]; t.piles[0] = 6; print t.piles[0]; var c = t.piles; c[0] = 7;"
         " print t.piles[0];",
         "5\n6\n6\n"},
        {"a field read while the instance loses its last holder",
         "class T { var l = null; } var t = new T; t.l = [1, 2]; var u = t;"
         " fun f() { t = null; u = null; return 0; } print t.l[f()];",
         "1\n"},
        {"returned local that a closure captured",
         "fun f() { var u = [5]; var n = 7; fun g() { return u[0] + n; } g(); return u; }"
         " fun h() { var n = 7; fun g() { return n; } g(); return n; } var r = f(); print r[0]; print h();",
         "5\n7\n"},
        {"into a list of the module from a function",
         "var x = [1, 2]; fun f() { push(x, 3); return len(x); } print f(); print len(x);", "3\n3\n"},
    });
}

// Reading a list of the module inside a function does not copy it: the work
// of a call does not grow with the list's length.
TEST(ScriptVmContainers, ListsOfTheModuleAreReadInPlace) {
    if (!QV_SCRIPT_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under the address sanitizer";
    auto allocations = [](int items) {
        Vm vm;
        const std::string script = "var a = []; for (var i = 0; i < " + std::to_string(items) +
                                   "; i++) { push(a, i * 0.5); } fun get(i) { return a[i]; }"
                                   " var s = 0.0; for (var k = 0; k < 200; k++) { s = s + get(k); } print s;";
        EXPECT_TRUE(vm.Compile(script).IsOk());
        // Only the calls: the list built before them is subtracted.
        const std::int64_t before = gScriptTestAllocations.load();
        EXPECT_TRUE(vm.Run().IsOk());
        return gScriptTestAllocations.load() - before - items;
    };
    const std::int64_t small = allocations(200);
    const std::int64_t large = allocations(20000);
    EXPECT_LT(large - small, 1000) << small << " " << large;
}

// Elements of an array of a struct of plain members, read, changed and
// stored back in a loop, take records let go of before: the loop's
// allocations do not grow with its turns, also where structs of another
// member count were copied and let go of before it (the records kept from
// them give way to the loop's own).
TEST(ScriptVmContainers, ElementsOfAnArrayOfStructsAreReadWithoutAnAllocationEach) {
    if (!QV_SCRIPT_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under the address sanitizer";
    auto allocations = [](bool before, int turns) {
        Vm vm;
        std::string script =
            "struct P { x : LREAL; n : DINT; }\nstruct Q { a : LREAL; b : LREAL; c : LREAL; d : DINT; }\n";
        if (before)
            script +=
                "var qs = []; for (var i = 0; i < 60; i++) push(qs, Q{i, i, i, i});\n"
                "var t = 0.0; for (var k = 0; k < 3; k++) for (var i = 0; i < 60; i++) { var q = qs[i]; t = t + q.a; "
                "}\n";
        script +=
            "var a : ARRAY [0..99] OF P; var s = 0.0;\n"
            "for (var k = 0; k < " +
            std::to_string(turns) +
            "; k++) { var e = a[k % 100]; e.x = e.x + k; e.n = e.n + 1; a[k % 100] = e; s = s + a[k % 100].x; }\n"
            "print s;";
        EXPECT_TRUE(vm.Compile(script).IsOk());
        const std::int64_t at = gScriptTestAllocations.load();
        EXPECT_TRUE(vm.Run().IsOk()) << vm.rte.output;
        return gScriptTestAllocations.load() - at;
    };
    for (const bool before : {false, true}) {
        const std::int64_t few = allocations(before, 1000);
        const std::int64_t many = allocations(before, 9000);
        EXPECT_LT(many - few, 64) << (before ? "after structs of four members: " : "") << few
                                  << " allocations for 1,000 turns, " << many << " for 9,000";
    }
}

// Text forms in joins: of integers of every width and sign, BOOLs, texts,
// reals, null and an instance with __str__, held by variables or computed,
// on the fast lane as through the general step, and the instruction limit
// reached at every instruction of a loop building a text from them.
TEST(ScriptVmOperators, TextFormsOfJoinsMatchTheGeneralStep) {
    const char* script =
        "var a : SINT = -5; var b : INT = 300; var c : DINT = -70000; var d : LINT = 9000000000; var e : USINT = 200;\n"
        "var f : UINT = 60000; var g : UDINT = 4000000000; var h : ULINT = 9000000000000000000; var t = true; var r = "
        "2.5;\n"
        "var w : WORD = 255; var by : BYTE = 7; var x = 1.0e300; var txt = \"tx\"; var l = [1]; var nul = null;\n"
        "class S { fun __str__() { return \"S!\"; } } var o = new S;\n"
        "var s = \"\"; for (var i = 0; i < 3; i++) { s = "
        "$\"${s}${a}|${b}|${c}|${d}|${e}|${f}|${g}|${h}|${t}|${r}|${w}|${by}|${x}|${txt}|${i}|${i * 2}|${i < "
        "1}|${o}|${nul};\"; }\n"
        "print s; var q = $\"${a + 1}${\"lit\"}${txt}${l[0]}\"; print q; var z = try $\"${l}\"; print 1;";
    EXPECT_EQ(LaneMatchesTheGeneralStep(script, 100000),
              "-5|300|-70000|9000000000|200|60000|4000000000|9000000000000000000|true|2.5|255|7|1e+300|tx|0|0|true|S!|;"
              "-5|300|-70000|9000000000|200|60000|4000000000|9000000000000000000|true|2.5|255|7|1e+300|tx|1|2|false|S!|"
              ";-5|300|-70000|9000000000|200|60000|4000000000|9000000000000000000|true|2.5|255|7|1e+300|tx|2|4|false|S!"
              "|;\n-4littx1\n1\n");
    const char* counted =
        "var s = \"\"; var t = true; var u : USINT = 250; for (var i = 0; i < 4; i++) { var k = i * 3;"
        " s = $\"${s}${k}${i < 2}${t}${u}${\"ab\"}${2.5}${-i}\"; } print s;";
    EXPECT_EQ(LaneMatchesTheGeneralStep(counted, 100000),
              "0truetrue250ab2.503truetrue250ab2.5-16falsetrue250ab2.5-29falsetrue250ab2.5-3\n");
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        LaneMatchesTheGeneralStep(counted, limit);
}

// A function that only reads the texts, lists and DICTs given to it reads
// the caller's values: its calls copy none of them (a variable's, a field's
// or an element's), in functions, bound methods and closures alike.
TEST(ScriptVm, ArgumentsOnlyReadAreNotCopied) {
    if (!QV_SCRIPT_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under the address sanitizer";
    const std::string setUp =
        "var t = \"\"; for (var i = 0; i < 300; i++) t = $\"${t}${i % 10}\"; var l = [];"
        " for (var i = 0; i < 300; i++) push(l, [i]); var d = DICT{\"k\": 5};"
        " class H { var t = \"\"; fun get(s, k) { return s[k] + len(this.t); } } var h = new H; h.t = t;"
        " var m = h.get; fun reads(s, v, e, k) { return s[k] + v[k][0] + len(v) + e[\"k\"]; }"
        " fun mk() { fun inner(s) { return len(s); } return inner; } var c = mk(); var r = 0;";
    auto allocations = [&](int calls) {
        Vm vm;
        const std::string script = setUp + " for (var k = 0; k < " + std::to_string(calls) +
                                   "; k++) { r = r + reads(t, l, d, k % 300) + m(h.t, 3) + c(l[2]); } print r;";
        EXPECT_TRUE(vm.Compile(script).IsOk());
        const std::int64_t before = gScriptTestAllocations.load();
        EXPECT_TRUE(vm.Run().IsOk());
        return gScriptTestAllocations.load() - before;
    };
    const std::int64_t few = allocations(1000);
    const std::int64_t many = allocations(8000);
    EXPECT_LT(many - few, 64) << few << " allocations for 1,000 calls, " << many << " for 8,000";
}

// A native function given a collection last (len, keys, a bound copy) does
// not copy it for its result: the work does not grow with its size.
TEST(ScriptVmCalls, NativeCallsDoNotCopyACollectionForTheirResult) {
    if (!QV_SCRIPT_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under the address sanitizer";
    auto allocations = [](int items) {
        Vm vm;
        const std::string script = "var a = []; var d = DICT{}; for (var i = 0; i < " + std::to_string(items) +
                                   "; i++) { push(a, i); d[i] = i; } var n = 0; for (var k = 0; k < 100; k++) {"
                                   " n = n + len(a) + len(d); } print n;";
        EXPECT_TRUE(vm.Compile(script).IsOk());
        const std::int64_t before = gScriptTestAllocations.load();
        EXPECT_TRUE(vm.Run().IsOk());
        return gScriptTestAllocations.load() - before - 3 * items;
    };
    const std::int64_t small = allocations(100);
    const std::int64_t large = allocations(10000);
    EXPECT_LT(large - small, 1000) << small << " " << large;

    // len() of a text or an array measures it without copying it into its
    // result first; the results stay those of the copy (a local, a
    // parameter, a field), and a native that leaves its result unset still
    // gives its last argument.
    const std::string longText(300, 'x');
    const std::string measure =
        " fun measure(t) { return len(t); } class Holder { var t = null; }"
        " var h = new Holder; h.t = s; var n = 0;"
        " for (var k = 0; k < 100; k++) n = n + len(s) + measure(s) + len(h.t); print n;";
    Vm vm;
    EXPECT_EQ(vm.Output("var s = \"abc\";" + measure), "900\n");
    EXPECT_EQ(vm.Output("var s = \"" + longText + "\";" + measure), "90000\n");
    EXPECT_EQ(vm.Output("var s : ARRAY [0..99] OF LREAL;" + measure), "30000\n");
    EXPECT_EQ(vm.Output("var s : WSTRING = \"abcd\";" + measure), "1200\n");
    EXPECT_EQ(vm.Output("var a = []; var s = \"" + longText + "\"; print len(push(a, s)); print len(a[0]);"),
              "300\n300\n");
}

// A list whose elements are all of one scalar kind gives the same results
// as any other: element reads inside expressions, stores of the same and of
// another kind, increments, references from ref() held while the list
// grows or changes kind, reads waiting on the stack while a call grows the
// list, both ends, copies and iteration.
TEST(ScriptVmContainers, ListsOfOneScalarKindKeepEveryResult) {
    RunCases({
        {"reads in expressions", "var a = [0.5, 0.25]; print a[0] + a[1]; print a[0] * 2; print a[1] < a[0];",
         "0.75\n1\ntrue\n"},
        {"store of another kind", "var a = [1.5, 2.5]; a[0] = \"x\"; print a[0]; print a[1] * 2;", "x\n5\n"},
        {"element increments", "var a = [1, 2]; a[1]++; ++a[0]; a[1]--; print a[0]; print a[1];", "2\n2\n"},
        {"reference held while the list grows",
         "var a = [1.5]; var r = ref(a[0]); for (var i = 0; i < 5000; i++) push(a, 0.5); r = 7.5; print a[0];"
         " print len(a);",
         "7.5\n5001\n"},
        {"reference held while the list changes kind",
         "var a = [1.5, 2.5]; var r = ref(a[1]); push(a, \"t\"); r = 4.5; print a[1]; print a[2];", "4.5\nt\n"},
        {"read waiting while a call grows the list",
         "var a = [2.5]; fun grow() { for (var i = 0; i < 5000; i++) push(a, 1.0); return 1.0; }"
         " print a[0] + grow(); print len(a);",
         "3.5\n5001\n"},
        {"read waiting while a call changes the element: the value read before the call",
         "var a = [2.5]; fun set() { a[0] = 10.0; return 1.0; } print a[0] + set(); print a[0];", "3.5\n10\n"},
        {"both ends", "var q = [2]; push_front(q, 1); push(q, 3); print pop_front(q); print pop(q); print q[0];",
         "1\n3\n2\n"},
        {"copies and iteration",
         "var a = [1, 2, 3]; var b = a; b[0] = 9; var t = 0; for (var v in a) { t = t + v; } print t; print b[0];"
         " print contains(a, 2); print contains(b, 1);",
         "6\n9\ntrue\nfalse\n"},
        {"emptied and refilled with another kind",
         "var a = [1, 2]; clear(a); push(a, \"s\"); push(a, 1.5); print a[0]; print a[1];", "s\n1.5\n"},
    });
}

// contains() and remove() give a BOOL whatever the key they read (a text
// variable, a literal, a number, a list element's kind) and leave the key
// as it was; on what is no collection they fail with their own message.
TEST(ScriptVm, ContainsAndRemoveGiveABoolAndLeaveTheKey) {
    RunCases({
        {"text keys of a DICT",
         "var d = DICT{\"ab\": 1, \"cd\": 2}; var w = \"ab\"; print contains(d, w); print w;"
         " print contains(d, \"zz\"); print contains(d, 7); var t = contains(d, \"cd\"); print typeof(t);"
         " print t && true;",
         "true\nab\nfalse\nfalse\nBOOL\ntrue\n"},
        {"elements of a list",
         "var l = [1, \"x\", 2.5]; print contains(l, \"x\"); print contains(l, 2.5);"
         " print contains(l, 3);",
         "true\ntrue\nfalse\n"},
        {"remove twice",
         "var d = DICT{\"ab\": 1, \"cd\": 2}; var w = \"ab\"; print remove(d, w); print remove(d, w);"
         " print len(d); print w; print contains(d, w); print typeof(remove(d, \"none\"));",
         "true\nfalse\n1\nab\nfalse\nBOOL\n"},
        {"contains on a number", "contains(5, 1);", "run 1803: First argument is not a list, map, or dict."},
        {"remove from a list", "var l = [1]; remove(l, 1);", "run 1803: First argument is not a map or dict."},
    });
}

// An array declared with its type and no initialiser starts zero-filled, a
// LIST, DICT or MAP empty and a struct with its members zero-filled.
// An array of STRING, or of a struct with a text member, holds no image of
// its elements: it is a LIST of them, made with its length, its elements
// texts (stores converted to texts) or structs.
TEST(ScriptVmFields, ArraysOfTextsAndOfStructsWithTexts) {
    RunCases({
        {"an array of STRING",
         "var a : ARRAY [0..2] OF STRING; print len(a); a[1] = \"xy\"; a[2] = 5; print a[1]; print a[2];"
         " print typeof(a[2]); print a[1][1]; var n = 0; for (var s in a) n = n + len(s); print n;",
         "3\nxy\n5\nSTRING\n121\n3\n"},
        {"copies kept apart, passed and returned",
         "var a : ARRAY [0..2] OF STRING; var b = a; b[0] = \"q\"; print a[0] == \"\"; print b[0];"
         " fun f(x : ARRAY [0..2] OF STRING) { x[0] = \"in\"; return x; } var c = f(a); print c[0];"
         " print a[0] == \"\"; fun g() { var t : ARRAY [0..1] OF STRING; t[1] = \"r\"; return t; } var h = g(); print "
         "h[1];",
         "true\nq\nin\ntrue\nr\n"},
        {"given its elements, and sorted",
         "var a : ARRAY [0..3] OF STRING = [\"b\", \"a\", 4, \"c\"]; for (var i = 0; i < 4; i++)"
         " for (var j = 0; j < 3 - i; j++) if (a[j] > a[j + 1]) { var t = a[j]; a[j] = a[j + 1]; a[j + 1] = t; }"
         " print $\"${a[0]}${a[1]}${a[2]}${a[3]}\";",
         "4abc\n"},
        {"past the end", "var a : ARRAY [0..2] OF STRING; a[3] = \"z\";", "run 1844: List index out of range."},
        {"at most 2^20 elements",
         "var a : ARRAY [0..1048575] OF STRING; a[1048575] = \"e\"; print len(a); print a[1048575];"
         " var b : ARRAY [0..1048576] OF STRING;",
         "compile 1844: line 0, col 92: [0x00000734] An array of texts or of structs with texts has at most 1048576"
         " elements."},
        {"elements of another count", "var a : ARRAY [0..1] OF STRING = [\"a\"];",
         "compile 1806: line 0, col 33: [0x0000070E] The array has 2 elements; its initial value 1."},
        {"an array of a struct with a text member",
         "struct R { id : DINT; name : STRING; } var rs : R[3]; print len(rs); for (var i = 0; i < 3; i++) {"
         " var r = R{}; r.id = i; r.name = $\"n${i}\"; rs[i] = r; } rs[1].name = \"bob\"; var t = \"\";"
         " for (var r in rs) t = $\"${t}${r.id}:${r.name};\"; print t; var cp = rs; cp[0].name = \"x\";"
         " print rs[0].name; print cp[0].name; print rs[2].name == rs[2].name; var e : R[2]; print e[1].id;"
         " print len(e[1].name);",
         "3\n0:n0;1:bob;2:n2;\nn0\nx\ntrue\n0\n0\n"},
    });
}

// An array declared with its type and a list of its elements is that
// array: the elements converted as stores convert them; a list of another
// length or a single number is refused.
TEST(ScriptVmContainers, ArraysDeclaredWithTheirElements) {
    RunCases({
        {"the declared type holds",
         "var a : LREAL[3] = [1, 2, 3]; print typeof(a); print a[0] / 2; var b : INT[2] = [1, 70000]; print b[1];"
         " var c : BOOL[2] = [1, 0]; print c[0]; print c[1]; var u : UINT[2] = [\"9\", 2.5]; print u[0] + u[1];",
         "ARRAY [0..2] OF LREAL\n0.5\n4464\ntrue\nfalse\n11\n"},
        {"elements of run-time type, in each run, in a function and persistent",
         "var l = [7, 1.5]; var t = 0; for (var k = 0; k < 3; k++) { var a : DINT[2] = [k, l[0]]; a[0]++;"
         " t = t + a[0] + a[1]; } print t; fun f(x) { var r : LREAL[2] = [x, l[1]]; return r; } var y = f(2);"
         " print y[0] + y[1]; print typeof(y); var $p : DINT[2] = [4, l[1]]; $p[0]++; print $p[0] + $p[1];",
         "27\n3.5\nARRAY [0..1] OF LREAL\n6\n"},
        {"copies kept apart", "var a : DINT[2] = [1, 2]; var b = a; b[0] = 9; print a[0]; print b[0];", "1\n9\n"},
        {"an array of structs",
         "struct P { x : DINT = 1; } var q = P{}; q.x = 5; var a : P[2] = [P{\"x\": 3}, q]; print a[0].x;"
         " print a[1].x;",
         "3\n5\n"},
        {"an element that is no element", "struct P { x : DINT; } var a : P[2] = [P{}, 2];",
         "run 1806: Value type does not match array element type."},
        {"a list as an element", "var a : DINT[2] = [1, [2]];",
         "run 1793: Conversion TO_DINT of LIST: not defined for this operand type."},
        {"more elements than the array's", "var a : INT[3] = [1, 2, 3, 4];",
         "compile 1806: line 0, col 17: [0x0000070E] The array has 3 elements; its initial value 4."},
        {"fewer elements than the array's", "var a : INT[3] = [1];",
         "compile 1806: line 0, col 17: [0x0000070E] The array has 3 elements; its initial value 1."},
        {"a single number", "var a : INT[3] = 5;",
         "compile 1806: line 0, col 17: [0x0000070E] An array of 3 elements cannot start as a single value."},
    });
}

TEST(ScriptVm, ArraysDeclaredWithoutInitialiser) {
    RunCases({
        {"BOOL array", "var f : BOOL[5]; f[1] = true; print f[1]; print f[0]; print len(f);", "true\nfalse\n5\n"},
        {"range form", "var a : ARRAY [0..4] OF LREAL; a[2] = 1.5; print a[2] * 2; print a[4];", "3\n0\n"},
        {"each run of the declaration", "for (var i = 0; i < 2; i++) { var a : LREAL[2]; print a[0]; a[0] = 5; }",
         "0\n0\n"},
        {"large", "var f : BOOL[2000001]; f[2000000] = true; print f[2000000]; print f[1999999];", "true\nfalse\n"},
        {"LIST, DICT and MAP",
         "var l : LIST; push(l, 3); var d : DICT; d[\"a\"] = 1; var m : MAP; m[2] = 5; print len(l) + len(d) + len(m);"
         " print l[0] + d[\"a\"] + m[2];",
         "3\n9\n"},
        {"struct", "struct P { n : DINT; x : LREAL; } var p : P; print p.n; p.x = 1.5; print p.x * 2;", "0\n3\n"},
        {"struct in each run and function",
         "struct P { x : LREAL; } fun f(v) { var p : P; p.x = p.x + v; return p; } var l = [];"
         " for (var i = 0; i < 3; i++) { var p : P; p.x = p.x + i; push(l, p); } var a = f(2); var b = f(5);"
         " print l[0].x + l[2].x; print a.x; print b.x;",
         "2\n2\n5\n"},
        {"persistent list", "var $l : LIST; push($l, 1); print len($l);", "1\n"},
    });
}

// A function called through a variable converts its arguments to the
// parameters' declared types, as a call by its name does.
TEST(ScriptVm, TypedParametersConvertedThroughAVariable) {
    RunCases({
        {"DINT parameter", "fun cv(n : DINT) -> LREAL { return n; } var g = cv; print g(4.5); print cv(4.5);",
         "4\n4\n"},
        {"LREAL parameter", "fun h(x : LREAL) -> LREAL { return x / 2; } var g = h; print g(3);", "1.5\n"},
        {"in a loop",
         "fun h(x : LREAL) -> LREAL { return x / 2; } var g = h; var t = 0.0; for (var i = 0; i < 4; i++) {"
         " t = t + g(i); } print t;",
         "3\n"},
        {"untyped parameter keeps the type", "fun u(x) { return x / 2; } var g = u; print g(3); print g(3.0);",
         "1\n1.5\n"},
    });
}

// Values that hold each other (instances, lists and DICTs in fields, bound
// methods, closures capturing instances or each other) are released after
// the run that made them, and the run's results stay as they were.
// Runs the case's program 3 times, then 10 more: the last run prints the
// case's output, and those 10 leave no more allocations behind than there
// were before them.
void ExpectRunsLeaveNothingBehind(const Case& c) {
    SCOPED_TRACE(c.what);
    Vm vm;
    ASSERT_OK(vm.Compile(c.script));
    vm.rte.output.reserve(256);
    for (int run = 0; run < 3; ++run) {
        vm.rte.output.clear();
        ASSERT_OK(vm.Run());
    }
    ScriptDetail::LetGoOfSpareBlocks();  // (blocks kept for reuse are not counted)
    const std::int64_t live = gScriptTestLiveAllocations.load();
    for (int run = 0; run < 10; ++run) {
        vm.rte.output.clear();
        ASSERT_OK(vm.Run());
    }
    if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS) {
        ScriptDetail::LetGoOfSpareBlocks();
        EXPECT_EQ(gScriptTestLiveAllocations.load(), live) << c.what;
    }
    EXPECT_EQ(vm.rte.output, c.output);
}

TEST(ScriptVm, ValuesThatHoldEachOtherAreReleased) {
    const std::vector<Case> cases = {
        {"closures that capture each other",
         "fun outer() -> DINT { var od = null;"
         " fun even(n : DINT) -> DINT { if (n == 0) return 1; return od(n - 1); }"
         " fun odd(n : DINT) -> DINT { if (n == 0) return 0; return even(n - 1); } od = odd;"
         " return even(10); } print outer(); print outer();"
         " fun counter() -> DINT { fun self(n : DINT) -> DINT { if (n < 1) return 0;"
         " return self(n - 1) + 1; } return self(3); } print counter();",
         "1\n1\n3\n"},
        {"two instances", "class N { var next; } var a = new N; var b = new N; a.next = b; b.next = a; print 1;",
         "1\n"},
        {"itself", "class N { var next; } var a = new N; a.next = a; print 2;", "2\n"},
        {"doubly linked list",
         "class N { var prev; var next; var v = 0; } var head = new N; var t = head;"
         " for (var i = 1; i < 50; i++) { var n = new N; n.v = i; n.prev = t; t.next = n; t = n; }"
         " var s = 0; var c = head; while (c != null) { s = s + c.v; c = c.next; } print s;",
         "1225\n"},
        {"tree with parent links",
         "class T { var parent; var kids; } fun grow(p, d) { p.kids = []; if (d == 0) return;"
         " for (var i = 0; i < 2; i++) { var k = new T; k.parent = p; push(p.kids, k); grow(k, d - 1); } }"
         " var root = new T; grow(root, 4);"
         " print len(root.kids);",
         "2\n"},
        {"through a list", "class N { var l; } var a = new N; a.l = [a, 1]; print len(a.l);", "2\n"},
        {"through a DICT", "class N { var d; } var a = new N; a.d = DICT{\"me\": a}; print 3;", "3\n"},
        {"fields of a ring sharing a list of instances",
         "class N { var next; var l; } class V { var v = 1; } fun make() { var l = [new V, new V]; var a = new N;"
         " var b = new N; a.next = b; b.next = a; a.l = l; b.l = l; var w = [l, l]; a.next = w; return len(a.l);"
         " } print make(); print make();",
         "2\n2\n"},
        {"in a function",
         "class N { var next; } fun make() { var a = new N; var b = new N; a.next = b; b.next = a;"
         " return 4; } print make(); print make();",
         "4\n4\n"},
        {"a result of try", "class N { var r; } var a = new N; var t = try a; a.r = t; print 6;", "6\n"},
        {"a bound method", "class N { var m; fun f() -> DINT { return 5; } } var a = new N; a.m = a.f; print a.m();",
         "5\n"},
        {"a closure capturing its instance",
         "class N { var f; } fun make() { var a = new N; fun g() -> DINT { return len([a]); } a.f = g; return a; }"
         " var x = make(); print x.f();",
         "1\n"},
        {"one closure in the fields of a ring",
         "class N { var next; var f; } fun make() { var k = 3; fun g() -> DINT { return k; }"
         " var a = new N; var b = new N; a.next = b; b.next = a; a.f = g; b.f = g; var h = b.f; return h(); }"
         " print make(); print make();",
         "3\n3\n"},
        {"a ring holding instances of texts and numbers only, and closures made in a loop, each capturing a "
         "variable of its turn that nothing else keeps",
         "class L { var t = \"leaf\"; var n = 1; } class N { var next; var leaf; var w = \"w\"; }"
         " fun make() { var a = new N; var b = new N; a.next = b; b.next = a; a.leaf = new L; b.leaf = new L;"
         " a.leaf.t = $\"${a.leaf.t}!\"; var s = 0; for (var i = 0; i < 5; i++) { var k = i;"
         " fun f() { return k + a.leaf.n; } s = s + f(); } return s; } print make(); print make();",
         "15\n15\n"},
        {"closures and instances",
         "class N { var fs; } fun make() { var a = new N; var b = new N;"
         " fun f() -> DINT { return len([b]); } fun g() -> DINT { return f(); } a.fs = [g]; b.fs = DICT{\"f\": f};"
         " return a; } var m = make(); var h = m.fs[0]; print h();",
         "1\n"},
        {"fields of `this` and of a local holding instances or null read into slots a step left an instance "
         "in, and stored over instances others keep",
         "class N { var next; var v = 1;"
         " fun sum() { var s = 0; for (var i = 0; i < 20; i++) { var t = new N; var u = this.next; s = s + u.v;"
         " var w = this.next; if (w == null) s = s + 100; } return s; } }"
         " fun walk(a) { var s = 0; for (var i = 0; i < 20; i++) { var t = new N; var u = a.next; s = s + u.v;"
         " a.next = t; a.next = u; } return s; }"
         " var a = new N; a.next = new N; a.next.v = 2; print a.sum(); print walk(a); print a.next.v;",
         "40\n40\n2\n"},
    };
    for (const Case& c : cases)
        ExpectRunsLeaveNothingBehind(c);
    // A run that fails leaves its locals on the stack, a closure and the
    // instance it captures (which holds it) among them: the interpreter,
    // let go of, frees them (the second time as the first).
    for (int round = 0; round < 2; ++round) {
        ScriptDetail::LetGoOfSpareBlocks();
        const std::int64_t before = gScriptTestLiveAllocations.load();
        {
            Vm failed;
            ASSERT_OK(
                failed.Compile("class N { var f; } fun make() { var a = new N; fun g() { return a; }"
                               " a.f = g; return a; } var m = make(); var x = [1][5];"));
            EXPECT_FALSE(failed.Run().IsOk());
        }
        ScriptDetail::LetGoOfSpareBlocks();
        if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS && round == 1) {
            EXPECT_EQ(gScriptTestLiveAllocations.load(), before);
        }
    }
    // The same run failing again and again in one interpreter: each ring is
    // freed by a later run's look, once the slot holding it is written.
    {
        Vm failing;
        ASSERT_OK(
            failing.Compile("class N { var f; } fun make() { var a = new N; fun g() { return a; }"
                            " a.f = g; return a; } var m = make(); var x = [1][5];"));
        for (int run = 0; run < 3; ++run)
            EXPECT_FALSE(failing.Run().IsOk());
        ScriptDetail::LetGoOfSpareBlocks();
        const std::int64_t before = gScriptTestLiveAllocations.load();
        for (int run = 0; run < 20; ++run)
            EXPECT_FALSE(failing.Run().IsOk());
        ScriptDetail::LetGoOfSpareBlocks();
        if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS) {
            EXPECT_LE(gScriptTestLiveAllocations.load(), before);
        }
    }
    // A ring a persistent variable still holds lives on into the next run.
    Vm vm;
    ASSERT_OK(
        vm.Compile("class N { var next; var v = 0; } var $ring = null; if ($ring == null) {"
                   " $ring = new N; var b = new N; $ring.next = b; b.next = $ring; }"
                   " $ring.next.next.v = $ring.next.next.v + 1; print $ring.v;"));
    for (int run = 0; run < 3; ++run)
        ASSERT_OK(vm.Run());
    EXPECT_EQ(vm.rte.output, "1\n2\n3\n");
    // Instances in a list whose copies the fields of a ring share, and a
    // persistent variable too: the ring is let go of, the instances stay.
    Vm shared;
    ASSERT_OK(shared.Compile(
        "class N { var next; var l; } class V { var v = 0; } var $keep = null; var $n = 0; $n = $n + 1;"
        " if ($n == 1) { var c = new V; c.v = 40; var l = [c, 1]; var a = new N; var b = new N; a.next = b;"
        " b.next = a; a.l = l; b.l = l; $keep = l; } var k = $keep; var e = k[0]; print e.v + $n;"));
    for (int run = 0; run < 3; ++run)
        ASSERT_OK(shared.Run());
    EXPECT_EQ(shared.rte.output, "41\n42\n43\n");
    // A closure a persistent variable keeps, also held by the fields of a
    // ring that is let go of: what it captured stays.
    Vm kept;
    ASSERT_OK(
        kept.Compile("class N { var next; var f; } var $keep = null; var $n = 0; $n = $n + 1;"
                     " if ($n == 1) { var count = 40; fun add(x) { count = count + 1; return x + count; }"
                     " var a = new N; var b = new N; a.next = b; b.next = a; a.f = add; b.f = add; $keep = a.f; }"
                     " print $keep($n);"));
    for (int run = 0; run < 3; ++run)
        ASSERT_OK(kept.Run());
    EXPECT_EQ(kept.rte.output, "42\n44\n46\n");
    // One it let go of in a later run is released too (once as many
    // instances have been made since).
    Vm dropped;
    ASSERT_OK(
        dropped.Compile("class N { var next; } var $n = 0; $n = $n + 1; var $r = null;"
                        " if ($n % 2 == 1) { $r = new N; var b = new N; $r.next = b; b.next = $r; }"
                        " else { $r = null; }"));
    for (int run = 0; run < 3; ++run)
        ASSERT_OK(dropped.Run());
    ScriptDetail::LetGoOfSpareBlocks();  // (blocks kept for reuse are not counted)
    const std::int64_t live = gScriptTestLiveAllocations.load();
    for (int run = 0; run < 20; ++run)
        ASSERT_OK(dropped.Run());
    if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS) {
        ScriptDetail::LetGoOfSpareBlocks();
        EXPECT_EQ(gScriptTestLiveAllocations.load(), live);
    }
    // A long ring that persists (replaced every 50 runs), and each run a
    // ring that points back at it hung off it while the ring before is let
    // go of: the long ring and what it holds stay whole, and what is dropped
    // does not pile up.
    Vm held;
    ASSERT_OK(held.Compile(
        "class N { var next; var keep; var v = 0; } var $n = 0; $n = $n + 1; var $old = null;"
        " if ($n % 50 == 1) { var chain = new N; var last = chain; for (var i = 1; i < 64; i++) { var e = new N;"
        " e.next = chain; chain = e; } last.next = chain; if ($old != null) chain.keep = $old.keep; $old = chain; }"
        " if ($old.keep != null && ($old.keep.v != $n - 1 || $old.keep.next.next.v != $n - 1)) print $n;"
        " var t = new N; t.v = $n; t.keep = $old; var u = new N; t.next = u; u.next = t; $old.keep = t;"));
    std::int64_t peak[3] = {0, 0, 0};
    for (int run = 0; run < 300; ++run) {
        ASSERT_OK(held.Run());
        peak[run / 100] = std::max(peak[run / 100], gScriptTestLiveAllocations.load());
    }
    EXPECT_EQ(held.rte.output, "");
    if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS) {
        EXPECT_EQ(peak[2], peak[1]);
    }
}

// Runs the script with no instruction limit, the allocations still held
// sampled at each print (blocks kept for reuse not counted).
void RunSamplingAllocations(Vm& vm, const char* script, std::vector<std::int64_t>& live) {
    live.reserve(4);
    vm.rte.onPrint = [&live] {
        ScriptDetail::LetGoOfSpareBlocks();
        live.push_back(gScriptTestLiveAllocations.load());
    };
    ASSERT_OK(vm.Compile(script));
    vm.interpreter.SetInstructionLimit(0);
    ASSERT_OK(vm.Run());
    vm.rte.onPrint = nullptr;
}

// Each case prints at least three times: its output as given, and fewer
// than `bound` allocations more held at the third print than at the first.
void ExpectHeldAllocationsLevelOff(const std::vector<Case>& cases, std::int64_t bound) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vm vm;
        std::vector<std::int64_t> live;
        RunSamplingAllocations(vm, c.script, live);
        EXPECT_EQ(vm.rte.output, c.output);
        ASSERT_GE(live.size(), 3u);
        if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS)
            EXPECT_LT(live[2] - live[0], bound);
    }
}

// The variables closures capture are let go of while the run goes on, once
// no closure holds them (or only closures that only such variables hold: a
// recursive function's, functions that call one another; or closures in a
// list that only such variables hold): a loop whose turns each make a closure over a list
// of their own (closed at the block's end, or at the end of the function
// that made it) holds no more allocations after 40,000 turns than after
// 10,000 (each turn left its list until the run's end before), and gives
// the same sum. Each print samples the allocations still held.
TEST(ScriptVmCalls, VariablesOfClosuresMadeInALoopGoDuringTheRun) {
    const std::vector<Case> cases = {
        {"a closure made in a loop's block",
         "var total = 0; for (var i = 0; i < 40000; i++) { var big = [i, i + 1, i + 2];"
         " fun get() { return len(big); } total = total + get();"
         " if (i == 9999 || i == 19999 || i == 39999) print total; }",
         "30000\n60000\n120000\n"},
        {"a closure made by a function called in a loop",
         "fun make(n) { var l = [n, n]; fun get() { return len(l) + n % 2; } return get(); }"
         " var total = 0; for (var i = 0; i < 40000; i++) { total = total + make(i);"
         " if (i == 9999 || i == 19999 || i == 39999) print total; }",
         "25000\n50000\n100000\n"},
        {"a recursive function declared in a function called in a loop",
         "fun outer(x) { var l = [x, x, x]; fun rec(n) { if (n == 0) return len(l); return rec(n - 1); }"
         " return rec(2); } var total = 0; for (var i = 0; i < 40000; i++) { total = total + outer(i);"
         " if (i == 9999 || i == 19999 || i == 39999) print total; }",
         "30000\n60000\n120000\n"},
        {"two functions that call each other, declared in a function called in a loop",
         "fun outer(x) { var l = [x, x, x]; var od = null; fun ev(n) { if (n == 0) return len(l); return od(n - 1); }"
         " fun odd(n) { if (n == 0) return 0; return ev(n - 1); } od = odd; return ev(2) + od(3); }"
         " var total = 0; for (var i = 0; i < 40000; i++) { total = total + outer(i);"
         " if (i == 9999 || i == 19999 || i == 39999) print total; }",
         "60000\n120000\n240000\n"},
        {"three closures in a ring, one of them kept by a closure that outlives the loop",
         "var kept = null; fun outer(x) { var a = null; var b = null; var c = null; var l = [x];"
         " fun fa() { return b; } fun fb() { return c; } fun fc() { return a; } a = fa; b = fb; c = fc;"
         " fun keep() { return len(l) + x; } if (x == 7) kept = keep; return len(l); }"
         " var total = 0; for (var i = 0; i < 40000; i++) { total = total + outer(i);"
         " if (i == 9999 || i == 19999 || i == 39999) print total; } print kept();",
         "10000\n20000\n40000\n8\n"},
        {"a closure kept in a list it captures, made by a function called in a loop",
         "fun make(x) { var fs = []; fun f() { return len(fs) + x; } push(fs, f); return fs[0](); }"
         " var total = 0; for (var i = 0; i < 40000; i++) { total = total + make(i % 2);"
         " if (i == 9999 || i == 19999 || i == 39999) print total; }",
         "15000\n30000\n60000\n"},
    };
    // (Before, the 30,000 turns between the first sample and the last left
    // at least two allocations each.)
    ExpectHeldAllocationsLevelOff(cases, 10000);
}

// Instances that hold one another (a pair in each turn of a loop, a doubly
// linked list a function builds and drops, a pair a method makes while a
// call of another method waits for it, pairs made in a for-in loop) are let
// go of while the run goes on: 100,000 turns hold fewer than 60,000
// allocations more than 25,000 turns did (each pair and its lists stayed
// until the run's end before), with the sums Python gives.
TEST(ScriptVmFields, InstancesThatHoldOneAnotherGoWhileTheRunGoesOn) {
    const std::vector<Case> cases = {
        {"a pair in each turn of a loop",
         "class N { var next = null; var l = null; var v = 0; } var total = 0;"
         " for (var i = 0; i < 100000; i++) { var a = new N; var b = new N; a.next = b; b.next = a;"
         " a.l = [i, i]; b.v = i % 3; total = total + len(a.l) + a.next.v;"
         " if (i == 24999 || i == 49999 || i == 99999) print total; }",
         "74999\n149999\n299999\n"},
        {"a doubly linked list a function builds and drops",
         "class N { var prev = null; var next = null; var v = 0; }"
         " fun build(n) { var head = new N; var at = head; for (var i = 1; i < n; i++) { var m = new N;"
         " m.v = i; m.prev = at; at.next = m; at = m; } return at.v + head.next.v; } var total = 0;"
         " for (var k = 0; k < 1000; k++) { total = total + build(100);"
         " if (k == 249 || k == 499 || k == 999) print total; }",
         "25000\n50000\n100000\n"},
        {"a pair a method makes while a call of another waits for it",
         "class N { var next = null; var l = null; }"
         " class H { var count = 0; fun keep(n) { this.count = this.count + len(n.next.l); return n; }"
         " fun make(i) { var a = new N; var b = new N; a.next = b; b.next = a; a.l = [i]; b.l = [i, i];"
         " return a; } fun run(k) { for (var i = 0; i < k; i++) { var a = this.keep(this.make(i));"
         " if (i == 24999 || i == 49999 || i == 99999) print this.count; } return this.count; } }"
         " var h = new H; h.run(100000);",
         "50000\n100000\n200000\n"},
        {"pairs made in a for-in loop",
         "class N { var next = null; var l = null; } var seeds = []; for (var i = 0; i < 100; i++) push(seeds, i);"
         " var total = 0; for (var r = 0; r < 500; r++) { for (var s in seeds) { var a = new N; var b = new N;"
         " a.next = b; b.next = a; a.l = [s]; total = total + len(a.next.next.l); }"
         " if (r == 124 || r == 249 || r == 499) print total; }",
         "12500\n25000\n50000\n"},
    };
    ExpectHeldAllocationsLevelOff(cases, 60000);
}

// A run that builds 20,000 instances holding themselves, keeps them while
// a look is made (which takes them for old) and then drops them lets go of
// them at its end, as a run without that look does.
TEST(ScriptVmFields, InstancesARunDropsAfterALookGoAtItsEnd) {
    Vm vm;
    std::vector<std::int64_t> live;
    RunSamplingAllocations(vm,
                           "class N { var me = null; var l = null; } print 0; var keep = [];"
                           " for (var i = 0; i < 20000; i++) { var a = new N; a.me = a; a.l = [i]; push(keep, a); }"
                           " print len(keep); keep = null;",
                           live);
    EXPECT_EQ(vm.rte.output, "0\n20000\n");
    ASSERT_EQ(live.size(), 2u);
    ScriptDetail::LetGoOfSpareBlocks();
    if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS)
        EXPECT_LT(gScriptTestLiveAllocations.load() - live[0], 2000);
}

// A look made while an expression still uses a field of a ring of
// instances that the expression itself dropped (each form makes 40,000
// instances meanwhile, so that a look is due) keeps what the expression
// uses: the store, the argument, the sum and the loop over the field's list
// see it as it was, on the fast lane as through the general step.
TEST(ScriptVm, LooksWhileTheRunGoesOnKeepWhatAnExpressionUses) {
    const std::string ring =
        "class N { var next = null; var l = null; }"
        " fun churn(k) { for (var i = 0; i < k; i++) { var x = new N; var y = new N; x.next = y; y.next = x;"
        " x.l = [i]; } return 1; } var a = new N; var b = new N; a.next = b; b.next = a; b.l = [0, 0];"
        " fun drop() { a = null; b = null; return churn(20000); } ";
    const struct {
        const char* what;
        std::string script;
        const char* output;
    } cases[] = {
        {"a store into the field's list", ring + "a.next.l[drop()] = 5; print a == null;", "true\n"},
        {"the field's list as an argument", ring + "fun use(l, k) { return len(l) + k; } print use(a.next.l, drop());",
         "3\n"},
        {"an element of the field's list in a sum", ring + "print a.next.l[0] + drop();", "1\n"},
        {"a loop over the field's list", ring + "for (var e in a.next.l) print e + drop();", "1\n1\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaneMatchesTheGeneralStep(c.script.c_str(), 100000000), c.output) << c.what;
}

// Instances, lists and DICTs made and let go of over and over, the room of
// those let go of kept for the next ones: each new one holds only what it is
// made with (the defaults of its class, nothing for an empty list), what
// outlives the function that made it (in a list, a DICT, a field) keeps its
// values, and nothing piles up run after run -- on one thread, and on
// several at once.
TEST(ScriptVm, ValuesMadeAndDroppedOverAndOver) {
    const std::vector<Case> cases = {
        {"instances in the fields of instances, kept in a list after the function making them returned",
         "class P { var x = 1; var y = 2.5; var t = \"p\"; } class Q { var p = null; var k = 0; }"
         " fun make(n) { var q = new Q; q.p = new P; q.p.x = n; q.p.t = $\"${n}\"; q.k = n * 2; return q; }"
         " var l = []; for (var i = 0; i < 40; i++) push(l, make(i)); var s = 0;"
         " for (var q in l) s = s + q.p.x + q.k + len(q.p.t); l = null; var f = new P; var g = new Q;"
         " print s; print f.x; print f.y; print f.t; print g.p == null; print g.k;",
         "2410\n1\n2.5\np\ntrue\n0\n"},
        {"a DICT of instances holding lists, made and dropped in each turn",
         "class P { var x = 0; var n = null; } fun fill(k) { var d = DICT{}; for (var i = 0; i < k; i++) {"
         " var p = new P; p.x = i; p.n = [i, i]; d[i] = p; } return d; } var total = 0;"
         " for (var r = 0; r < 20; r++) { var d = fill(10 + r); total = total + len(d) + d[3].x + len(d[3].n); }"
         " var e = new P; var d = DICT{}; print total; print e.x; print e.n == null; print len(d);",
         "490\n0\ntrue\n0\n"},
        {"lists of lists built by push and dropped",
         "fun build(n) { var m = []; for (var i = 0; i < n; i++) { var row = []; for (var j = 0; j < n; j++)"
         " push(row, i * j); push(row, null); push(m, row); } return m; } var s = 0;"
         " for (var k = 1; k < 30; k++) { var m = build(k % 7 + 1);"
         " s = s + len(m) + len(m[0]) + m[len(m) - 1][len(m) - 1]; }"
         " var z = []; print len(z); push(z, 5); print s; print z[0];",
         "0\n622\n5\n"},
        {"a linked queue whose cells are let go of as they are taken",
         "class C { var v = 0; var next = null; } var head = null; var tail = null; var s = 0;"
         " for (var r = 0; r < 60; r++) { var c = new C; c.v = r; if (tail == null) head = c; else tail.next = c;"
         " tail = c; if (r % 3 == 2) { s = s + head.v; head = head.next; } } var c = new C;"
         " print s; print head.v; print c.v; print c.next == null;",
         "190\n20\n0\ntrue\n"},
        {"rings of instances holding closures that call each other, made and dropped in a loop",
         "class N { var next = null; var f = null; } fun make(i) { var a = new N; var b = new N; a.next = b;"
         " b.next = a; var k = i; fun g() { return k; } fun h() { return g() + 1; } a.f = h; b.f = g;"
         " return a.f() + b.next.next.f(); } var s = 0; for (var i = 0; i < 25; i++) s = s + make(i); print s;",
         "625\n"},
    };
    auto run = [](const Case& c, int runs, std::string& output) {
        Vm vm;
        if (!vm.Compile(c.script).IsOk())
            return false;
        for (int i = 0; i < runs; ++i) {
            vm.rte.output.clear();
            if (!vm.Run().IsOk())
                return false;
        }
        output = vm.rte.output;
        return true;
    };
    for (const Case& c : cases)
        ExpectRunsLeaveNothingBehind(c);
    // Every case on threads of its own at once, twice over.
    std::vector<std::string> outputs(cases.size() * 2);
    std::vector<char> ran(outputs.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back([&, i] { ran[i] = run(cases[i % cases.size()], 20, outputs[i]) ? 1 : 0; });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_TRUE(ran[i]) << cases[i % cases.size()].what;
        EXPECT_EQ(outputs[i], cases[i % cases.size()].output) << cases[i % cases.size()].what;
    }
}

// The opcodes of a chunk in order, the implicit end of a module left out.
std::vector<std::uint8_t> Opcodes(const ByteCode& chunk) {
    std::vector<std::uint8_t> ops;
    for (std::size_t offset = 0; offset < chunk.code.size(); offset += InstructionLength(chunk, offset))
        ops.push_back(chunk.code[offset]);
    if (ops.size() >= 2 && ops[ops.size() - 2] == OP_NULL && ops.back() == OP_RETURN)
        ops.resize(ops.size() - 2);
    return ops;
}

// A loop's element reads and stores put the container and the index in the
// slots above the stack, where a block's locals may still lie: those are let
// go of, not overwritten (run after run, nothing piles up).
TEST(ScriptVmContainers, LoopElementsOverValuesLeftAboveTheStack) {
    Vm vm;
    ASSERT_OK(
        vm.Compile("fun f(l) { var s = 0; var i = 0; var x = 0; { var t = [len(l), 2, 3]; var u = DICT{\"a\": s};"
                   " s = len(t) + len(u); } while (i < 6) { x = l[i]; l[i] = s; s = s + x; i = i + 1; } return s; }"
                   " print f([1, 2, 3, 4, 5, 6]);"));
    for (int run = 0; run < 8; ++run)
        ASSERT_OK(vm.Run());
    ScriptDetail::LetGoOfSpareBlocks();  // (blocks kept for reuse are not counted)
    const std::int64_t live = gScriptTestLiveAllocations.load();
    for (int run = 0; run < 20; ++run)
        ASSERT_OK(vm.Run());
    if (QV_SCRIPT_TEST_COUNTS_ALLOCATIONS) {
        ScriptDetail::LetGoOfSpareBlocks();
        EXPECT_EQ(gScriptTestLiveAllocations.load(), live);
    }
    EXPECT_EQ(vm.rte.output.substr(0, 6), "25\n25\n");
}

TEST(ScriptVm, InstructionShapes) {
    struct Shape {
        const char* script;
        std::vector<std::uint8_t> ops;
    };
    const std::vector<Shape> shapes = {
        {"var a = true; var b = false; a || b;",
         {OP_TRUE, OP_FALSE, OP_GETLOC, OP_JUMPFALSE, OP_JUMP, OP_POP, OP_GETLOC, OP_POP, OP_POPN}},
        {"var a = true; var b = false; a && b;",
         {OP_TRUE, OP_FALSE, OP_GETLOC, OP_JUMPFALSE, OP_POP, OP_GETLOC, OP_POP, OP_POPN}},
        {"var x = 1; x++; ++x;", {OP_CONST, OP_GETLOC, OP_POSTINC, OP_POP, OP_GETLOC, OP_PREINC, OP_POP, OP_POPN}},
        {"var x = 1; $\"a${x}b\";", {OP_CONST, OP_CONST, OP_GETLOC, OP_TOSTR, OP_CONST, OP_STRCAT, OP_POP, OP_POPN}},
        {"if (true) print 1;", {OP_TRUE, OP_JUMPFALSE, OP_POP, OP_CONST, OP_PRINT, OP_JUMP, OP_POP}},
        {"while (true) break;", {OP_TRUE, OP_JUMPFALSE, OP_POP, OP_JUMP, OP_LOOP, OP_POP}},
        {"for (var v in [1]) print v;",
         {OP_CONST, OP_LIST, OP_ITERINIT, OP_NULL, OP_ITERNEXT, OP_JUMPFALSE, OP_POP, OP_SETLOC, OP_POP, OP_GETLOC,
          OP_PRINT, OP_LOOP, OP_POP, OP_POP, OP_POPN}},
        {"exit;", {OP_NULL, OP_EXIT}},
        {"var $p;", {OP_JMPEXEC, OP_NULL, OP_DEFPER, OP_JUMP, OP_GETPER, OP_POPN}},
        {"var r = try 1;", {OP_TRY, OP_CONST, OP_TRYEND, OP_POPN}},
    };
    for (const Shape& shape : shapes) {
        Vm vm;
        ASSERT_OK(vm.Compile(shape.script));
        EXPECT_EQ(Opcodes(*vm.chunk), shape.ops) << shape.script;
    }
    // A captured local is closed when its block ends.
    Vm vm;
    ASSERT_OK(vm.Compile("{ var a = 1; fun f() -> DINT { return a; } var b = 2; }"));
    const std::vector<std::uint8_t> ops = Opcodes(*vm.chunk);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[ops.size() - 2], OP_CLOSEUPVAL);
    EXPECT_EQ(ops.back(), OP_POPN);
}

TEST(ScriptVm, ModuleChunkShape) {
    Vm vm;
    ASSERT_OK(vm.Compile(""));
    EXPECT_EQ(vm.chunk->name, "<module>");
    EXPECT_EQ(vm.chunk->code, (std::vector<std::uint8_t>{OP_NULL, OP_RETURN}));
    EXPECT_TRUE(vm.chunk->positions.empty());
    ASSERT_OK(vm.Compile("var a = 1; var b = 2; print a || b;"));
    std::string listing;
    ASSERT_OK(vm.interpreter.Dump(listing, vm.chunk, &vm.rte));
    EXPECT_EQ(listing.rfind("== <module> | locals:", 0), 0u) << listing;
    EXPECT_NE(listing.find("OP_JUMPFALSE"), std::string::npos) << listing;
    EXPECT_NE(listing.find("->L"), std::string::npos) << listing;
}

// The ways the sharers tests hold a copy of the collection `a`: its
// declaration, the name a change reaches it by, and what reads it at the
// end (the prelude declares H and same()).
struct Sharer {
    const char* make;
    const char* name;
    const char* read;
};
const Sharer kSharers[] = {
    {"var b = a;", "b", "b"},
    {"var h = new H; h.l = a;", "h.l", "h.l"},
    {"var w = [0, a];", "w[1]", "w[1]"},
    {"var b = same(a);", "b", "b"},
    {"var c = a; fun got() { return c; }", "c", "got()"},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A change (`X` the collection changed) made on a copy of the collection
// `literal` (on what lies at `row` in it) or on the original, once and,
// where `inLoops`, in a loop long enough to run a trace, with the copy
// held every way: the changed one equals a fresh one changed the same way
// and the other a fresh one unchanged, in the fast lane and the general
// step alike.
void ExpectSharersApart(const std::string& prelude, const char* literal, const char* row, const std::string& change,
                        bool inLoops) {
    for (const Sharer& sharer : kSharers) {
        for (const bool loop : {false, true}) {
            if (loop && !inLoops)
                continue;
            for (const bool onCopy : {true, false}) {
                const std::string fresh = std::string("fun make() { return ") + literal + "; } ";
                const std::string target = std::string(onCopy ? sharer.name : "a") + row;
                const std::string turns = loop ? "for (var t = 0; t < 700; t++) { " : "{ ";
                const std::string script =
                    prelude + fresh + "var a = make(); " + sharer.make + " " + turns + Replaced(change, "X", target) +
                    " } var m = make(); " + turns + Replaced(change, "X", "m" + std::string(row)) + " } print " +
                    (onCopy ? sharer.read : "a") + " == m; print " + (onCopy ? "a" : sharer.read) + " == make();";
                EXPECT_EQ(LaneMatchesTheGeneralStep(script.c_str(), 0), "true\ntrue\n") << script;
            }
        }
    }
}

// Copies of a list share what they hold until one of them is changed: for
// every way of changing a list (stores, element steps, compound
// assignments, the natives that change their argument, a reference, a text
// stored, the list stored into itself), on the list itself, on one of its
// rows and on an element of a row, made on the copy and on the original,
// once and in loops long enough to run a trace, with the copy held by a
// local, a parameter, a field, an element, a captured variable, a returned
// value and a for-in loop: the changed one equals a fresh list changed the
// same way and the other a fresh unchanged one; in the fast lane and the
// general step alike.
TEST(ScriptVmContainers, SharersOfAListNeverSeeEachOthersChanges) {
    struct Road {
        const char* change;  // on the list `X`
        bool inLoops;        // may be repeated hundreds of times
    };
    const std::vector<Road> roads = {
        {"X[0] = 9;", true},
        {"X[1]++;", true},
        {"--X[2];", true},
        {"X[2] += 5;", true},
        {"X[0] = X[1] * 2 + X[0];", true},
        {"push(X, 4);", true},
        {"append(X, 4.5);", true},
        {"push_front(X, 0);", true},
        {"X[1] = \"t\";", true},
        {"var r = ref(X); push(r, 6);", true},
        {"var e = ref(X[0]); e = 8;", true},
        {"chg(X);", true},
        {"pop(X);", false},
        {"pop_front(X);", false},
        {"clear(X);", false},
        {"X[0] = X;", false},
        {"push(X, X);", false},
        {"X[1] = [X, X];", false},
    };
    // The list at each depth, and the list a road changes in it.
    const std::vector<std::pair<const char*, const char*>> depths = {
        {"[1, 2, 3, 4]", ""},
        {"[[1, 2, 3], [4, 5, 6], [7, 8, 9]]", "[1]"},
        {"[[[1, 2], [3, 4]], [[5, 6, 7], [8, 9, 10]], [[11]]]", "[1][0]"},
    };
    const std::string prelude =
        "class H { var l = null; } fun same(l) { return l; } fun chg(l) { l[0] = -1; push(l, 1); return l; } ";
    for (const auto& [literal, row] : depths)
        for (const Road& road : roads)
            ExpectSharersApart(prelude, literal, row, road.change, road.inLoops);
    // A row copied in every turn of a traced loop and changed there; a
    // for-in loop over a list changed inside it; a list returned and
    // changed; a list of lists passed to a function that changes a row.
    EXPECT_EQ(LaneMatchesTheGeneralStep(
                  "var g = [[1, 2, 3], [4, 5, 6]]; var s = 0; for (var t = 0; t < 900; t++) { var r = g[t % 2];"
                  " r[t % 3] = t; r[0]++; s = s + r[0] + g[t % 2][0]; } print s; print g[0][0] + g[1][2];"
                  " var l = [1, 2, 3]; var u = 0; for (var x in l) { l[0] = l[0] + 10; push(l, x); u = u + x; }"
                  " print u; print len(l); print l[0]; fun mk() { var k = [5, 6]; return k; } var p = mk();"
                  " p[0] = 0; var q = mk(); print q[0]; fun rowOf(m) { m[1][0] = 99; return m[1][0]; } print rowOf(g);"
                  " print g[1][0];",
                  0),
              "139200\n7\n6\n6\n31\n5\n99\n4\n");
    // The instruction limit reached at every instruction of a loop that
    // copies rows and changes the copies and the original in turn.
    const char* limits =
        "var g = [[1, 2], [3, 4]]; var c = g; for (var k = 0; k < 8; k++) { var r = g[k % 2]; r[0] = k; g[1][1]++;"
        " push(r, k); } print g[1][1]; print c[1][1]; print len(g[0]);";
    for (std::uint32_t limit = 1; limit < 200; ++limit)
        LaneMatchesTheGeneralStep(limits, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(limits, 0), "12\n4\n2\n");
    // The same in loops long enough to run a trace: elements of copies
    // stored, stepped and pushed, the limit reached all along them.
    const char* traced =
        "var a = [1, 2, 3, 4]; var c = a; var s = 0; for (var k = 0; k < 500; k++) { var r = a; r[k % 4] = k;"
        " a[(k + 1) % 4]++; --r[(k + 2) % 4]; s = s + r[k % 4] + a[k % 4]; if (k % 100 == 0) c = a; } print s;"
        " print c[0] + c[1] + c[2] + c[3]; print a[0] + a[1] + a[2] + a[3];";
    for (std::uint32_t limit = 1; limit < 24000; limit += 101)
        LaneMatchesTheGeneralStep(traced, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(traced, 0), "157375\n411\n510\n");
}

// Copies of a DICT or MAP share what they hold until one of them is
// changed, as lists do: for every way of changing one (stores over a key
// present and under a new one, steps, compound assignments, remove(),
// clear(), a text stored or joined onto in place, a reference to it or to
// one of its values, a function changing its parameter, the collection
// stored into itself), on the collection itself and on one held in a list,
// a MAP, a DICT or a list in a DICT, made on the copy and on the original,
// once and in loops long enough to run a trace, with the copy held by a
// local, a field, an element, a returned value and a captured variable: the
// changed one equals a fresh one changed the same way and the other a
// fresh unchanged one; in the fast lane and the general step alike.
TEST(ScriptVmContainers, SharersOfADictOrMapNeverSeeEachOthersChanges) {
    struct Road {
        const char* change;  // on the collection `X`, its keys K0 K1 K2 (numbers), KS (a text) and KN (absent)
        bool inLoops;
    };
    const std::vector<Road> roads = {
        {"X[K0] = 9;", true},
        {"X[KN] = 7;", true},
        {"X[K1]++;", true},
        {"--X[K2];", true},
        {"X[K2] += 5;", true},
        {"X[K0] = X[K1] * 2 + X[K0];", true},
        {"X[K1] = \"t\";", true},
        {"X[KS] = $\"${X[KS]}z\";", true},
        {"var r = ref(X); r[K0] = 6;", true},
        {"var e = ref(X[K0]); e = 8;", true},
        {"chg(X);", true},
        {"remove(X, K1);", true},
        {"clear(X);", true},
        {"X[K0] = X;", false},
        {"X[KN] = [X, X];", false},
    };
    struct Kind {
        const char* keys[5];  // K0 K1 K2 KS KN
        // The collection at each depth, and the collection a road changes in it.
        std::vector<std::pair<const char*, const char*>> depths;
    };
    const std::vector<Kind> kinds = {
        {{"\"a\"", "\"b\"", "\"c\"", "\"s\"", "\"n\""},
         {{"DICT{\"a\": 1, \"b\": 2, \"c\": 3, \"s\": \"x\"}", ""},
          {"[DICT{\"a\": 0}, DICT{\"a\": 1, \"b\": 2, \"c\": 3, \"s\": \"x\"}]", "[1]"},
          {"MAP{1: DICT{\"a\": 5}, 2: DICT{\"a\": 1, \"b\": 2, \"c\": 3, \"s\": \"x\"}}", "[2]"},
          {"DICT{\"p\": [DICT{\"a\": 1, \"b\": 2, \"c\": 3, \"s\": \"x\"}]}", "[\"p\"][0]"}}},
        {{"1", "2", "3", "4", "9"},
         {{"MAP{1: 1, 2: 2, 3: 3, 4: \"x\"}", ""},
          {"[MAP{1: 0}, MAP{1: 1, 2: 2, 3: 3, 4: \"x\"}]", "[1]"},
          {"DICT{\"p\": MAP{1: 9}, \"q\": MAP{1: 1, 2: 2, 3: 3, 4: \"x\"}}", "[\"q\"]"}}},
    };
    for (const Kind& kind : kinds) {
        auto keyed = [&](std::string text) {
            const char* names[5] = {"K0", "K1", "K2", "KS", "KN"};
            for (int k = 0; k < 5; ++k)
                text = Replaced(text, names[k], kind.keys[k]);
            return text;
        };
        const std::string prelude = keyed(
            "class H { var l = null; } fun same(l) { return l; } fun chg(l) { l[K0] = -1; l[KN] = 1; return l; } ");
        for (const auto& [literal, row] : kind.depths)
            for (const Road& road : roads)
                ExpectSharersApart(prelude, literal, row, keyed(road.change), road.inLoops);
    }
    // A DICT lists its pairs in the order a copy of its own would list
    // them, whether the copy shares the table or not, before and after
    // either is changed (a parameter is a copy too).
    const char* order =
        "var d = DICT{}; for (var i = 0; i < 12; i = i + 1) { d[$\"k${i}\"] = i; }"
        " fun show(x) { var t = \"\"; for (var k in keys(x)) { t = $\"${t}${k},\"; } print t; }"
        " fun showf(x) { var t = \"\"; for (var k in x) { t = $\"${t}${k},\"; } print t; }"
        " show(d); showf(d); var e = d; show(e); showf(e); var f = e; show(f); showf(f);"
        " e[\"zz\"] = 1; show(e); show(d); d[\"yy\"] = 1; show(d); show(f); var g = [f, f]; var u = g[1];"
        " u[\"k3\"] = 0; show(u); show(g[0]); var t = \"\"; for (var v in values(f)) { t = $\"${t}${v},\"; } print t;";
    EXPECT_EQ(LaneMatchesTheGeneralStep(order, 0),
              "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,\nk11,k10,k9,k8,k7,k6,k5,k4,k3,k2,k1,k0,\n"
              "k11,k10,k9,k8,k7,k6,k5,k4,k3,k2,k1,k0,\nk0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,\n"
              "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,\nk11,k10,k9,k8,k7,k6,k5,k4,k3,k2,k1,k0,\n"
              "k11,k10,k9,k8,k7,k6,k5,k4,k3,k2,k1,k0,zz,\nk0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,\n"
              "k0,k1,k2,k3,k4,k5,k6,k7,k8,yy,k9,k10,k11,\nk0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,\n"
              "k0,k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,k11,\nk11,k10,k9,k8,k7,k6,k5,k4,k3,k2,k1,k0,\n"
              "11,10,9,8,7,6,5,4,3,2,1,0,\n");
    // A reference to a value taken before a copy is made writes into the
    // original alone; a collection read in a traced loop through a
    // function while another copy is changed; the limit reached all along
    // a traced loop that copies and changes DICTs and MAPs in turn.
    EXPECT_EQ(LaneMatchesTheGeneralStep(
                  "var d = DICT{\"a\": 1}; var r = ref(d[\"a\"]); var c = d; r = 5; print d[\"a\"]; print c[\"a\"];"
                  " var m = MAP{1: [1, 2]}; var l = ref(m[1]); var n = m; push(l, 3); print len(m[1]);"
                  " print len(n[1]); fun get(x, k) { return x[k]; } var s = 0; for (var t = 0; t < 800; t++) {"
                  " var e = d; e[\"a\"] = t; s = s + get(d, \"a\") + get(e, \"a\"); } print s; print d[\"a\"];",
                  0),
              "5\n1\n3\n2\n323600\n5\n");
    // Steps of elements of lists held in a shared DICT or MAP (which the
    // fast lane makes in place where the element is read), once and in
    // traced loops, at every depth.
    EXPECT_EQ(LaneMatchesTheGeneralStep(
                  "var a = DICT{\"k\": [1, 2, 3]}; var b = a; b[\"k\"][1]++; print a[\"k\"][1]; print b[\"k\"][1];"
                  " var c = MAP{1: [1, 2, 3]}; var e = c; for (var t = 0; t < 700; t++) { e[1][1]++; --c[1][2];"
                  " e[1][0] += 2; } print c[1][1]; print e[1][1]; print c[1][2]; print e[1][2]; print c[1][0];"
                  " print e[1][0]; var l = [DICT{\"k\": [1, 2]}]; var l2 = l; for (var t = 0; t < 700; t++) {"
                  " l2[0][\"k\"][1]++; } print l[0][\"k\"][1]; print l2[0][\"k\"][1]; var d = DICT{\"k\": [[1, 2],"
                  " [3, 4]]}; var d2 = d; for (var t = 0; t < 700; t++) { d2[\"k\"][1][0]++; d[\"k\"][0][1] = t; }"
                  " print d[\"k\"][1][0]; print d2[\"k\"][1][0]; print d[\"k\"][0][1]; print d2[\"k\"][0][1];"
                  " var f = DICT{1: [1, 2, 3]}; var g = f; g[1][1]++; print f[1][1]; print g[1][1];"
                  " var h = MAP{1: [[1, 2, 3]]}; var i = h; var k = 1; i[k][0][1]++; --h[1][0][2]; print h[1][0][1];"
                  " print i[1][0][1]; print h[1][0][2]; print i[1][0][2]; var p = DICT{\"a\": MAP{1: [1, 2]}};"
                  " var q = p; for (var t = 0; t < 700; t++) { q[\"a\"][1][0]++; p[\"a\"][1][1]--; }"
                  " print p[\"a\"][1][0]; print q[\"a\"][1][0]; print p[\"a\"][1][1]; print q[\"a\"][1][1];",
                  0),
              "2\n3\n2\n702\n-697\n3\n1\n1401\n2\n702\n3\n703\n699\n2\n2\n3\n2\n3\n2\n3\n1\n701\n-698\n2\n");
    const char* traced =
        "var a = DICT{\"a\": 1, \"b\": 2}; var m = MAP{1: 1, 2: 2}; var c = a; var n = m; var s = 0;"
        " for (var k = 0; k < 500; k++) { var r = a; r[\"a\"] = k; a[\"b\"]++; var q = m; q[k % 3] = k; m[2] += 1;"
        " s = s + r[\"a\"] + a[\"a\"] + q[1] + m[2]; if (k % 100 == 0) { c = a; n = m; } } print s;"
        " print c[\"a\"] + c[\"b\"] + n[1] + n[2]; print a[\"b\"] + m[2] + len(m);";
    for (std::uint32_t limit = 1; limit < 30000; limit += 97)
        LaneMatchesTheGeneralStep(traced, limit);
    EXPECT_EQ(LaneMatchesTheGeneralStep(traced, 0), "293583\n808\n1006\n");
}

// Lists made empty by a literal and filled by push, against the general
// step: a tree of lists with leaves of nulls, instances pushed as they are
// made and kept by two lists (one dropped), an instance let go of by its
// list while its method runs, the pushes the lane leaves to the general
// step (onto a packed list, a shared record, a list into itself, a text, a
// list a call gives, a list emptied by pop) and a push onto no list, each
// swept through the instruction limit.
TEST(ScriptVmContainers, ListsMadeEmptyAndFilledByPushMatchTheGeneralStep) {
    const Case cases[] = {
        {"a tree of lists, its leaves pushed nulls",
         "fun build(d, n) { var l = []; if (d == 0) { for (var i = 0; i < n % 5 + 1; i++) push(l, null); return l; }\n"
         " for (var i = 0; i < 3; i++) push(l, build(d - 1, n + i)); return l; }\n"
         "fun count(l, d) { if (d == 0) return len(l); var s = 0; for (var i = 0; i < len(l); i++)"
         " s = s + count(l[i], d - 1); return s; }\n"
         "var t = build(3, 1); print count(t, 3); print len(t); print t[0][0][0][0] == null; print typeof(t[2][1]);",
         "85\n3\ntrue\nLIST\n"},
        {"instances pushed as made, kept by two lists, one dropped",
         "class P { var x = 0; fun init(v) { this.x = v; return this; } }\n"
         "var a = []; var b = [];\n"
         "for (var i = 0; i < 6; i++) push(a, (new P).init(i));\n"
         "for (var i = 0; i < len(a); i++) push(b, a[i]);\n"
         "a[2].x = 40; print b[2].x; print a[3] == b[3]; print a[3] == b[4];\n"
         "a = []; var s = 0; for (var i = 0; i < len(b); i++) s = s + b[i].x; print s; print len(a);\n"
         "push(a, new P); push(a, new P); print a[0] == a[1]; print a[1].x; print len(a);",
         "40\ntrue\nfalse\n53\n0\nfalse\n0\n2\n"},
        {"an instance its list lets go of while its method runs",
         "class Box { var items = null; }\n"
         "class H { var v = 3; fun drop(box) { pop(box.items); push(box.items, null); push(box.items, new H);"
         " return this.v + len(box.items); } }\n"
         "var box = new Box; box.items = []; push(box.items, new H); print box.items[0].drop(box);"
         " print len(box.items); print box.items[0] == null; print box.items[1].v;",
         "5\n2\ntrue\n3\n"},
        {"pushes onto a packed list, a shared record, the list itself; texts, lists, calls and scalars of "
         "several kinds pushed",
         "var n = [1, 2]; push(n, null); print len(n); print n[2] == null; push(n, 3); print n[3];\n"
         "var l = []; var m = l; push(m, null); push(m, []); print len(l); print len(m);\n"
         "var s = []; push(s, s); print len(s); print len(s[0]); push(s, s); print len(s); print len(s[1]);\n"
         "fun f() { return [7]; }\n"
         "var t = []; push(t, \"abcd\"); push(t, [1, 2]); push(t, f()); print t[0]; print t[2][0]; print len(t);\n"
         "var e = []; push(e, 5); push(e, null); print len(e); print e[0];\n"
         "var z = []; push(z, null); pop(z); push(z, 4); print z[0]; print len(z);\n"
         "var w = []; push(w, 2.5); pop(w); push(w, null); push(w, 1); print len(w); print w[1];\n"
         "fun same(x) { return x; }\n"
         "var q = []; push(q, null); push(q, same(q)); print len(q); print len(q[1]); push(q[1], 5); print len(q[1]);"
         " print len(q);\n"
         "var k = []; push(k, 2); push(k, 2.5); push(k, true); push(k, 3); print len(k); print k[1]; print k[2];"
         " print k[0] + k[3];",
         "3\ntrue\n3\n0\n2\n1\n0\n2\n1\nabcd\n7\n3\n2\n5\n4\n1\n2\n1\n2\n1\n2\n2\n4\n2.5\ntrue\n5\n"},
        {"empty list literals in loops, as arguments and as elements",
         "fun size(l) { return len(l); }\n"
         "var all = []; for (var i = 0; i < 5; i++) { var e = []; for (var k = 0; k < i; k++) push(e, k);"
         " push(all, e); }\n"
         "print len(all[4]); print all[4][3]; print size([]); print len([]) == 0; var x = [[], []]; print len(x);"
         " print typeof([]);\n"
         "var total = 0; for (var i = 0; i < 50; i++) { var l = []; push(l, i); push(l, []);"
         " total = total + len(l) + l[0]; } print total;\n"
         "var u = []; var v = []; push(u, 1); print len(v); print u == v;",
         "4\n3\n0\ntrue\n2\nLIST\n1325\n0\nfalse\n"},
        {"a push onto no list after pushes that went in",
         "var q = null; var r = []; push(r, null); push(r, []); push(q, null); print len(r);",
         "run 1803: First argument is not a list."},
    };
    LaneCasesMatchTheGeneralStep(cases, {0, 1, 2, 3, 4, 5}, 36000, 7);
}
}  // namespace
}  // namespace QvMeasSrv
