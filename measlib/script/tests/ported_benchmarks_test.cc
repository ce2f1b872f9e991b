// The "Are We Fast Yet?" programs ported to the script language
// (bench/script/awfy) each run once at a small size and pass their own
// result check: a change of the interpreter that breaks a port shows here
// rather than only when the benchmarks are run.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "measlib/model/type_resolvers.h"
#include "measlib/script/interpreter.h"
#include "measlib/script/sample_rte.h"

namespace QvMeasSrv {
namespace {

std::string ReadPort(const std::string& file) {
    std::ifstream in(std::string(QV_AWFY_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PortedBenchmarks, EachPassesItsCheckAtASmallSize) {
    struct Port {
        const char* file;
        int inner;
    };
    const Port ports[] = {
        {"bounce.qs", 1}, {"list.qs", 1},  {"mandelbrot.qs", 1}, {"nbody.qs", 1},  {"permute.qs", 1},
        {"queens.qs", 1}, {"sieve.qs", 1}, {"storage.qs", 1},    {"towers.qs", 1}, {"json.qs", 1},
    };
    for (const Port& port : ports) {
        const std::string text = ReadPort(port.file);
        ASSERT_FALSE(text.empty()) << port.file;
        SampleScriptRTE rte;
        double output = 0;
        DefaultTypeResolver resolver;
        ASSERT_TRUE(rte.BindSymbols({}, 0, &resolver).IsOk());
        ASSERT_TRUE(rte.AddOutputBinding("__output", 8, &output, &resolver, "LREAL").IsOk());
        Interpreter interpreter{256, 1000};
        interpreter.SetInstructionLimit(0);
        const std::string program = text + "\nif (innerBenchmarkLoop(" + std::to_string(port.inner) +
                                    ")) __output = 1.0; else __output = 2.0;\n";
        std::shared_ptr<ByteCode> chunk;
        const Result compiled =
            interpreter.Compile(program.data(), static_cast<std::uint32_t>(program.size()), chunk, &rte);
        ASSERT_TRUE(compiled.IsOk()) << port.file << ": " << compiled.ToString();
        const Result run = interpreter.ExecuteWithRte(chunk, &rte);
        EXPECT_TRUE(run.IsOk()) << port.file << ": " << run.ToString();
        EXPECT_EQ(output, 1.0) << port.file;
    }
}

}  // namespace
}  // namespace QvMeasSrv
