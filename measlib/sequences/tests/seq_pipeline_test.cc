// Compiling and running pipelines over analytics file stores: operators,
// file sinks, cancellation, progress, subscriptions, schema and clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "measlib/query/mem_readers.h"
#include "measlib/query/store_factory.h"
#include "measlib/sequences/seq_compile.h"
#include "measlib/sequences/seq_execute.h"
#include "measlib/sequences/seq_graph.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kMs = 1000000;

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_seq_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

DatasetLayout TwoSymbols() {
    DatasetSymbolInfo value, count;
    value.symbol = Cfg::Symbol("value", TypeId::LREAL, 0, 0x4020);
    count.symbol = Cfg::Symbol("count", TypeId::DINT, 8, 0x4020);
    count.offset = 8;
    return {value, count};
}

// An analytics store of n samples (value i * 0.5, count i), 1 ms apart.
void WriteSource(const std::string& path, int n) {
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(n) * 12);
    for (int i = 0; i < n; ++i) {
        const double v = i * 0.5;
        std::memcpy(flat.data() + i * 12, &v, 8);
        std::memcpy(flat.data() + i * 12 + 8, &i, 4);
    }
    MemReader reader(flat.data(), 12, static_cast<std::uint32_t>(n), kMs, 0, 0);
    const Result r = WriteReaderToStore(reader, path, DatasetFormat::Analytics, TwoSymbols(), false, kMs);
    QV_ASSERT_OK(r) << r.ToString();
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string Node(const std::string& id, const std::string& type, const std::string& inputs, const std::string& params,
                 const std::string& extra = "") {
    std::string node = "{\"id\":\"" + id + "\",\"type\":\"" + type + "\"";
    if (!inputs.empty())
        node += ",\"inputs\":[" + inputs + "]";
    if (!params.empty())
        node += ",\"params\":\"" + Escape(params) + "\"";
    return node + extra + "}";
}

std::string Doc(const std::vector<std::string>& nodes) {
    std::string text = "{\"version\":\"1.0\",\"nodes\":[";
    for (std::size_t i = 0; i < nodes.size(); ++i)
        text += (i ? "," : "") + nodes[i];
    return text + "]}";
}

std::string FileSource(const std::string& path) {
    return Node("src", "source:file", "", "{\"Path\":\"" + path + "\"}", ",\"format\":0");
}

// Owns a graph read from a document.
struct Graph {
    explicit Graph(const std::string& doc) {
        ResultOr<SeqNode*> read = SeqGraphFromJson(doc.c_str());
        QV_EXPECT_OK(read) << read.GetResult().ToString();
        node = read.IsOk() ? *read : nullptr;
    }
    ~Graph() {
        if (node != nullptr)
            SeqNodeRelease(node);
    }
    SeqNode* node = nullptr;
};

struct Collected {
    std::vector<std::vector<std::uint8_t>> samples;
    std::vector<std::int64_t> times;
    int stopAt = -1;
};

std::int32_t Collect(const void* data, std::uint32_t size, std::int64_t time, void* context) {
    auto* c = static_cast<Collected*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    c->samples.emplace_back(bytes, bytes + size);
    c->times.push_back(time);
    return static_cast<int>(c->samples.size()) == c->stopAt ? 1 : 0;
}

double ValueOf(const DatasetLayout& layout, const std::vector<std::uint8_t>& sample, const std::string& name) {
    for (const DatasetSymbolInfo& info : layout) {
        if (info.symbol.Name == name && info.offset + 8 <= sample.size()) {
            double v = 0;
            std::memcpy(&v, sample.data() + info.offset, 8);
            return v;
        }
    }
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

class SeqPipeline : public ::testing::Test {
  protected:
    void SetUp() override { WriteSource(source, 500); }
    ScratchDir dir;
    std::string source = dir / "source";
};

TEST_F(SeqPipeline, FilterWindowFeatureToCallbackAndFiles) {
    Graph graph(Doc({FileSource(source), Node("f", "op:filter", "\"src\"", "{\"Script\":\"count >= 100\"}"),
                     Node("a", "op:aggregate", "\"f\"", "{\"Mode\":4,\"Size\":10}", ",\"paramsAux\":\"mean, max\""),
                     Node("out", "sink:file", "\"a\"", "")}));
    ASSERT_NE(graph.node, nullptr);
    ResultOr<DatasetLayout> symbols = CompileSymbols(graph.node);
    QV_ASSERT_OK(symbols) << symbols.GetResult().ToString();

    Collected got;
    Result run = Execute(graph.node, Collect, &got, nullptr, nullptr, &graph.node->cancelRequested);
    QV_ASSERT_OK(run) << run.ToString();
    ASSERT_EQ(got.samples.size(), 40u);
    // Window k holds counts 100 + 10k ... 109 + 10k.
    for (std::size_t k : {std::size_t{0}, std::size_t{39}}) {
        const double first = (100.0 + 10.0 * static_cast<double>(k)) * 0.5;
        EXPECT_DOUBLE_EQ(ValueOf(*symbols, got.samples[k], "value.Mean"), first + 2.25) << k;
        EXPECT_DOUBLE_EQ(ValueOf(*symbols, got.samples[k], "value.Max"), first + 4.5) << k;
    }

    // The same graph into an analytics store and a CSV folder, read back.
    for (const auto& [format, name] : {std::pair{0, "out"}, std::pair{2, "out.csv"}}) {
        const std::string path = dir / name;
        const std::string config = "{\"FilePath\":\"" + path + "\"}";
        Result written = ExecuteToFile(graph.node, config.c_str(), format, nullptr, nullptr);
        QV_ASSERT_OK(written) << written.ToString();
        Graph back(Doc(
            {Node("src", "source:file", "", "{\"Path\":\"" + path + "\"}", ",\"format\":" + std::to_string(format))}));
        Collected again;
        QV_ASSERT_OK(Execute(back.node, Collect, &again, nullptr, nullptr, nullptr)) << name;
        ASSERT_EQ(again.samples.size(), 40u) << name;
        ResultOr<DatasetLayout> backSymbols = CompileSymbols(back.node);
        QV_ASSERT_OK(backSymbols);
        EXPECT_DOUBLE_EQ(ValueOf(*backSymbols, again.samples[39], "value.Max"), 249.5) << name;
    }
}

TEST_F(SeqPipeline, TransformDiffResampleAndJoin) {
    {
        Graph graph(Doc({FileSource(source), Node("t", "op:transform", "\"src\"", "{\"Script\":\"value * 4.0\"}")}));
        Collected got;
        QV_ASSERT_OK(Execute(graph.node, Collect, &got, nullptr, nullptr, nullptr));
        ASSERT_EQ(got.samples.size(), 500u);
        ResultOr<DatasetLayout> symbols = CompileSymbols(graph.node);
        QV_ASSERT_OK(symbols);
        EXPECT_DOUBLE_EQ(ValueOf(*symbols, got.samples[7], "Result"), 14.0);
    }
    {
        Graph graph(Doc({FileSource(source), Node("d", "op:diff", "\"src\"", "")}));
        ResultOr<DatasetLayout> symbols = CompileSymbols(graph.node);
        QV_ASSERT_OK(symbols) << symbols.GetResult().ToString();
        Collected got;
        QV_ASSERT_OK(Execute(graph.node, Collect, &got, nullptr, nullptr, nullptr));
        ASSERT_EQ(got.samples.size(), 500u);
        EXPECT_DOUBLE_EQ(ValueOf(*symbols, got.samples[10], "value_diff"), -5.0);
    }
    {
        Graph graph(Doc({FileSource(source), Node("r", "op:resample", "\"src\"", "{\"NewStepSize\":2000000}")}));
        Collected got;
        Result r = Execute(graph.node, Collect, &got, nullptr, nullptr, nullptr);
        QV_ASSERT_OK(r) << r.ToString();
        EXPECT_EQ(got.samples.size(), 250u);
    }
    {
        // One source feeding both join inputs is opened twice.
        Graph graph(Doc(
            {FileSource(source), Node("j", "op:join", "\"src\",\"src\"", "{\"KeyColumns\":[{\"Name\":\"count\"}]}")}));
        Collected got;
        Result r = Execute(graph.node, Collect, &got, nullptr, nullptr, nullptr);
        QV_ASSERT_OK(r) << r.ToString();
        EXPECT_EQ(got.samples.size(), 500u);
    }
}

TEST_F(SeqPipeline, CompileErrors) {
    struct Case {
        std::vector<std::string> nodes;
        std::uint32_t code;
        std::string message;
    };
    const std::string missing = dir / "missing";
    const Case cases[] = {
        {{Node("s", "source:file", "", "{\"Path\":\"" + missing + "\"}")}, 0, "Failed to open dataset: " + missing},
        {{Node("s", "source:file", "", "{}")}, 0x70B, "SourceFile: file handler config has empty Path."},
        {{Node("s", "source:file", "", "[[")}, 0x8007, "SourceFile: invalid file handler config JSON."},
        {{FileSource(source), Node("t", "op:transform", "\"src\"", "")}, 0x70B, "Transform: missing config JSON."},
        {{FileSource(source), Node("t", "op:resample", "\"src\"", "")}, 0x70B, "Resample: missing config JSON."},
        {{FileSource(source), Node("f", "op:filter", "\"src\"", "{\"Symbols\":1}")},
         0x8000,
         "Filter: invalid DataFilter config JSON."},
        {{FileSource(source), Node("a", "op:aggregate", "\"src\"", "")}, 0x70B, "No aggregation rules specified."},
        {{FileSource(source), Node("t", "op:transform", "\"src\"", "{\"Script\":\"value *\"}")},
         0,
         "Transform: build failed: "},
    };
    for (const Case& c : cases) {
        Graph graph(Doc(c.nodes));
        ASSERT_NE(graph.node, nullptr);
        DatasetLayout symbols;
        ResultOr<DataImageReaderPtr> compiled = Compile(graph.node, symbols);
        ASSERT_FALSE(compiled.IsOk()) << c.message;
        if (c.code != 0) {
            EXPECT_EQ(compiled.Code(), c.code) << c.message;
        }
        EXPECT_THAT(compiled.GetResult().Message(), StartsWith(c.message));
        EXPECT_TRUE(symbols.empty());
    }
    // An align node built with one input fails before its input is opened.
    SeqNode* src = SeqNodeCreate(0, {}, "{\"Path\":\"/nonexistent\"}", nullptr, 0);
    SeqNode* align = SeqNodeCreate(5, {src}, "", nullptr, 0);
    DatasetLayout symbols;
    EXPECT_EQ(Compile(align, symbols).GetResult().Message(), "Align node requires at least 2 inputs.");
    SeqNode* join = SeqNodeCreate(7, {nullptr, src}, "", nullptr, 0);
    EXPECT_EQ(Compile(join, symbols).GetResult().Message(), "Compile: null node.");
    SeqNodeRelease(join);
    SeqNodeRelease(align);
    SeqNodeRelease(src);
}

TEST_F(SeqPipeline, SharedInputsThatDoubleFailFast) {
    // 41 joins, each naming the one before twice: 2^41 source opens if
    // compiled; refused before any source is opened.
    std::vector<std::string> nodes{FileSource(source)};
    std::string previous = "src";
    for (int i = 0; i < 41; ++i) {
        const std::string id = "j" + std::to_string(i);
        nodes.push_back(Node(id, "op:join", "\"" + previous + "\",\"" + previous + "\"", ""));
        previous = id;
    }
    Graph graph(Doc(nodes));
    const auto start = std::chrono::steady_clock::now();
    DatasetLayout symbols;
    ResultOr<DataImageReaderPtr> compiled = Compile(graph.node, symbols);
    ASSERT_FALSE(compiled.IsOk());
    EXPECT_THAT(compiled.GetResult().Message(), HasSubstr("graph expands to more than"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A chain of 4096 filters compiles without deep recursion and reads.
    std::vector<std::string> chain{FileSource(source)};
    for (int i = 1; i < 4096; ++i)
        chain.push_back(Node("f" + std::to_string(i), "op:filter",
                             "\"" + (i == 1 ? std::string("src") : "f" + std::to_string(i - 1)) + "\"", ""));
    Graph long_(Doc(chain));
    Collected got;
    Result r = Execute(long_.node, Collect, &got, nullptr, nullptr, nullptr);
    QV_ASSERT_OK(r) << r.ToString();
    EXPECT_EQ(got.samples.size(), 500u);
}

struct Progress {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    std::uint32_t stopAt = 0;
};

std::int32_t OnProgress(std::uint32_t done, std::uint32_t total, void* context) {
    auto* p = static_cast<Progress*>(context);
    p->calls.emplace_back(done, total);
    return done == p->stopAt ? 1 : 0;
}

TEST_F(SeqPipeline, CancelCallbackAndProgress) {
    const std::string big = dir / "big";
    WriteSource(big, 2500);
    Graph graph(Doc({FileSource(big)}));
    Progress progress;
    progress.stopAt = 2500;  // the final call's answer is ignored
    Collected got;
    QV_ASSERT_OK(Execute(graph.node, Collect, &got, OnProgress, &progress, nullptr));
    EXPECT_EQ(progress.calls,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1000, 0}, {2000, 0}, {2500, 2500}}));

    Progress stop;
    stop.stopAt = 1000;
    Collected some;
    Result r = Execute(graph.node, Collect, &some, OnProgress, &stop, nullptr);
    EXPECT_EQ(r.Code(), 0x8002u);
    EXPECT_EQ(r.Message(), "Execution canceled by progress callback.");
    EXPECT_EQ(some.samples.size(), 1000u);

    Collected first;
    first.stopAt = 1;
    r = Execute(graph.node, Collect, &first, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.Message(), "Execution canceled by callback.");

    graph.node->cancelRequested = true;
    Collected none;
    r = Execute(graph.node, Collect, &none, nullptr, nullptr, &graph.node->cancelRequested);
    EXPECT_EQ(r.Code(), 0x8002u);
    EXPECT_EQ(r.Message(), "Execution canceled.");
    EXPECT_TRUE(none.samples.empty());

    // File runs load their configuration first: an empty path opens nothing.
    r = ExecuteToFile(graph.node, "{}", 2, nullptr, nullptr);
    EXPECT_EQ(r.Message(), "ExecuteToFile: file logger config has empty FilePath.");
}

TEST_F(SeqPipeline, SubscriptionsSchemaAndClock) {
    Graph graph(Doc({FileSource(source), Node("f", "op:filter", "\"src\"", "")}));
    Collected got;
    ResultOr<SeqSubscription*> subscription = SeqSubscribe(graph.node, Collect, &got);
    QV_ASSERT_OK(subscription);
    // The caller's handle may go while the subscription runs.
    SeqNodeAddRef(graph.node);
    SeqNodeRelease(graph.node);
    QV_ASSERT_OK(SeqUnsubscribe(*subscription));

    Graph broken(Doc({Node("s", "source:file", "", "{\"Path\":\"" + dir / "missing" + "\"}")}));
    Collected nothing;
    subscription = SeqSubscribe(broken.node, Collect, &nothing);
    QV_ASSERT_OK(subscription);
    Result r = SeqUnsubscribe(*subscription);
    EXPECT_THAT(r.Message(), StartsWith("SeqUnsubscribe: execution finished with error. Failed to open dataset:"));

    bool compileFailed = false;
    ResultOr<std::string> upload = SeqSymbolUpload(graph.node, compileFailed);
    QV_ASSERT_OK(upload) << upload.GetResult().ToString();
    EXPECT_GT(upload->size(), 64u);
    EXPECT_FALSE(SeqSymbolUpload(broken.node, compileFailed).IsOk());
    EXPECT_TRUE(compileFailed);

    ResultOr<SeqClockInfo> clock = SeqReadClockInfo(graph.node);
    QV_ASSERT_OK(clock) << clock.GetResult().ToString();
    EXPECT_EQ(clock->offset, 0);
    Graph mqtt(
        Doc({Node("m", "source:mqtt", "", "{}"), FileSource(source), Node("a", "op:align", "\"m\",\"src\"", "")}));
    EXPECT_EQ(SeqReadClockInfo(mqtt.node).Code(), 0x701u);
}

}  // namespace
}  // namespace QvMeasSrv
