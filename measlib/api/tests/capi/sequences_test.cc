// Sequence pipelines through the exported functions: graphs built node by
// node and from JSON over an analytics file store written through the file
// functions, run, cancelled, subscribed, described and closed.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capi_test_support.h"
#include "upload_builder.h"

namespace capi_test::sequences_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs sequence graphs end to end through the C functions, against a store that the fixture
// records anew for a test: 50 samples whose field a counts from 0 to 49. The tests build a graph
// from nodes or JSON, pull its samples through the callbacks below and compare counts, values,
// status codes and error texts. The callbacks get their state through an untyped context pointer,
// so the object passed must match the cast inside and outlive the run. Node handles are closed by
// the test, also after a failed run.
constexpr int64_t kT0 = 133485408000000000;
constexpr int64_t kMs = 10000;

// The explicit pad puts b at offset 8, where the fixture's symbol table declares it, and makes the
// image 16 bytes.
struct Sample {
    int32_t a;
    int32_t pad;
    double b;
};

// The context of Collect(): the values received so far, and after how many to ask for a stop. A
// stopAfter of 0 means never.
struct Read {
    std::vector<int32_t> values;
    int stopAfter = 0;
};

// Returning 1 asks the run to stop, 0 to go on. The current sample is stored before the limit is
// checked, so stopAfter = 1 keeps one value and then stops.
int32_t Collect(const void* data, uint32_t size, int64_t, void* context) {
    auto* read = static_cast<Read*>(context);
    Sample sample{};
    // A result smaller than a full Sample is not read past its end; it is recorded as 0, which
    // keeps the count right.
    if (size >= sizeof sample)
        std::memcpy(&sample, data, sizeof sample);
    read->values.push_back(sample.a);
    return read->stopAfter != 0 && static_cast<int>(read->values.size()) >= read->stopAfter ? 1 : 0;
}

// Copies by length, so it does not depend on a terminator. The 7 is there to be recognised: the
// JSON test expects SeqToJson to return it.
int32_t KeepText(const char* text, int32_t length, void* context) {
    static_cast<std::string*>(context)->assign(text, static_cast<std::size_t>(length));
    return 7;
}

int32_t KeepSize(const void*, uint32_t size, void* context) {
    *static_cast<uint32_t*>(context) = size;
    return 0;
}

class SequencesTest : public InitialisedTest {
  protected:
    void SetUp() override {
        InitialisedTest::SetUp();
        // A writable array and not a string literal, because mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/qvcapiseqXXXXXX";
        dir_ = ::mkdtemp(pattern);
        upload_ = UploadBuilder()
                      .Symbol("a", "DINT", 0, 4, kKpwInt32)
                      .Symbol("b", "LREAL", 8, 8, kKpwReal64)
                      .Type("DINT", 4, kKpwInt32)
                      .Type("LREAL", 8, kKpwReal64)
                      .Build();
        QvQuantix_StreamOptions options{};
        options.symbolUpload = upload_.data();
        options.symbolUploadSize = static_cast<uint32_t>(upload_.size());
        options.versionMajor = 1;
        options.versionMinor = 2;
        options.dataSize = sizeof(Sample);
        options.cycleTime = static_cast<uint32_t>(kMs);
        // Two buffers of 10 samples a file: the 50 samples spread over files of 20, 20 and 10, so
        // a read has to cross file boundaries.
        options.buffersPerFile = 2;
        options.samplesPerBuffer = 10;
        source_ = (dir_ / "source").string();
        QvQuantix_FileStream* stream = nullptr;
        ASSERT_EQ(QvQuantix_FileOpen("QvOpcUaServer_V4", nullptr, &options, source_.c_str(), 2, &stream), 0)
            << LastErrorText();
        // Field a equals the index, so the expected result of a filter on a can be counted by
        // hand; the time stamps advance by the same step as cycleTime.
        for (int32_t i = 0; i < 50; ++i) {
            Sample sample{i, 0, i * 0.5};
            ASSERT_EQ(QvQuantix_FileAddSample(stream, &sample, sizeof sample, kT0 + i * kMs), 0) << LastErrorText();
        }
        // Closed here, before a test opens the store as a source.
        ASSERT_EQ(QvQuantix_FileClose(stream), 0) << LastErrorText();
        // The path goes into the JSON unescaped, which works because it holds no quotes or
        // backslashes.
        params_ = "{\"Path\":\"" + source_ + "\"}";
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed clean-up cannot keep the
        // base class from tearing down.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        InitialisedTest::TearDown();
    }

    fs::path dir_;
    std::vector<uint8_t> upload_;
    std::string source_;
    std::string params_;
};

TEST_F(SequencesTest, NodesBuiltOneByOneRunAndCloseInAnyOrder) {
    QvQuantix_SeqNode* source = nullptr;
    ASSERT_EQ(QvQuantix_Internal_SeqFromFile(params_.c_str(), 0, &source), 0) << LastErrorText();
    QvQuantix_SeqNode* filter = nullptr;
    ASSERT_EQ(QvQuantix_Internal_SeqFilter(source, "{\"Script\":\"a >= 20\"}", &filter), 0);
    // The source may go at once: the filter holds it.
    ASSERT_EQ(QvQuantix_Internal_SeqClose(source), 0);

    Read read;
    ASSERT_EQ(QvQuantix_Internal_SeqRead(filter, &read, Collect, nullptr, nullptr), 0) << LastErrorText();
    // a >= 20 keeps 20 to 49, which is 30 of the 50 samples.
    ASSERT_EQ(read.values.size(), 30u);
    EXPECT_EQ(read.values.front(), 20);

    uint32_t uploadSize = 0;
    EXPECT_EQ(QvQuantix_Internal_SeqSymbols(filter, &uploadSize, KeepSize), 0) << LastErrorText();
    EXPECT_GT(uploadSize, 64u);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int64_t offset = -1;
    EXPECT_EQ(QvQuantix_Internal_SeqClockInfo(filter, &offset, nullptr, nullptr), 0) << LastErrorText();
    EXPECT_EQ(offset, 0);

    // Into an analytics store and a CSV folder, read back through file
    // sources of the two formats.
    for (const int32_t format : {0, 2}) {
        const std::string path = (dir_ / (format == 2 ? "out.csv" : "out")).string();
        const std::string config = "{\"FilePath\":\"" + path + "\"}";
        // The filter node that was already read is run again here, once per format, so a node must
        // be able to run more than once.
        ASSERT_EQ(QvQuantix_Internal_SeqToFile(filter, config.c_str(), format, nullptr, nullptr), 0) << LastErrorText();
        QvQuantix_SeqNode* back = nullptr;
        ASSERT_EQ(QvQuantix_Internal_SeqFromFile(("{\"Path\":\"" + path + "\"}").c_str(), format, &back), 0);
        Read again;
        ASSERT_EQ(QvQuantix_Internal_SeqRead(back, &again, Collect, nullptr, nullptr), 0) << LastErrorText();
        EXPECT_EQ(again.values.size(), read.values.size()) << format;
        // For CSV the test claims no more than the number of samples; the values are compared for
        // the analytics store alone.
        if (format == 0) {
            EXPECT_EQ(again.values, read.values);
        }
        EXPECT_EQ(QvQuantix_Internal_SeqClose(back), 0);
    }

    // A subscription keeps the graph while the caller's handle goes.
    Read subscribed;
    // The address of subscribed is the callback's context, so it has to stay alive until the
    // unsubscribe below. How many samples arrive is not checked, just that the run ends without an
    // error.
    QvQuantix_SeqSubscription* subscription = nullptr;
    ASSERT_EQ(QvQuantix_Internal_SeqSubscribe(filter, &subscribed, Collect, &subscription), 0);
    ASSERT_EQ(QvQuantix_Internal_SeqClose(filter), 0);
    EXPECT_EQ(QvQuantix_Internal_SeqUnsubscribe(subscription), 0) << LastErrorText();
}

TEST_F(SequencesTest, JsonGraphsCancelAndErrors) {
    // A node's params is itself JSON inside a JSON string, hence the doubled escapes around the
    // path and the script. Node t takes its input from node s by id.
    const std::string doc = "{\"version\":\"1.0\",\"nodes\":[{\"id\":\"s\",\"type\":\"source:file\",\"params\":\"" +
                            std::string("{\\\"Path\\\":\\\"") + source_ +
                            "\\\"}\"},{\"id\":\"t\",\"type\":\"op:transform\",\"inputs\":[\"s\"],"
                            "\"params\":\"{\\\"Script\\\":\\\"b * 2.0\\\"}\"}]}";
    QvQuantix_SeqNode* graph = nullptr;
    ASSERT_EQ(QvQuantix_Internal_SeqFromJson(doc.c_str(), &graph), 0) << LastErrorText();
    std::string text;
    EXPECT_EQ(QvQuantix_Internal_SeqToJson(graph, &text, KeepText), 7);  // the callback's answer
    // The ids are not kept: the node read in as s is written out as n0.
    EXPECT_THAT(text, StartsWith("{\"version\":\"1.0\",\"nodes\":[{\"id\":\"n0\",\"type\":\"source:file\""));

    Read first;
    first.stopAfter = 1;
    EXPECT_EQ(QvQuantix_Internal_SeqRead(graph, &first, Collect, nullptr, nullptr), 4);
    EXPECT_THAT(LastErrorText(), HasSubstr("SeqRead failed. Execution canceled by callback."));

    // After this call a further read answers 4 and delivers no sample at all, where the read above
    // still delivered its first.
    EXPECT_EQ(QvQuantix_Internal_SeqCancel(graph), 0);
    Read none;
    EXPECT_EQ(QvQuantix_Internal_SeqRead(graph, &none, Collect, nullptr, nullptr), 4);
    EXPECT_TRUE(none.values.empty());
    EXPECT_EQ(QvQuantix_Internal_SeqClose(graph), 0);

    // A recognisable non-null address that is compared and never dereferenced. It shows that the
    // failing calls below leave their output alone; a null start could not tell that from being
    // reset to null.
    QvQuantix_SeqNode* untouched = reinterpret_cast<QvQuantix_SeqNode*>(&text);
    QvQuantix_SeqNode* out = untouched;
    EXPECT_EQ(QvQuantix_Internal_SeqFromJson("{\"nodes\":[]}", &out), 66);
    EXPECT_THAT(LastErrorText(), HasSubstr("SeqFromJson: empty graph."));
    EXPECT_EQ(QvQuantix_Internal_SeqFromJson("{\"nodes\":[{\"id\":\"a\",\"type\":\"x\"}]}", &out), 128);
    EXPECT_EQ(out, untouched);
    // The count is right but the one entry is null, so the element itself has to be rejected.
    QvQuantix_SeqNode* one[1] = {nullptr};
    EXPECT_EQ(QvQuantix_Internal_SeqAlign(one, 1, "", &out), 64);
    EXPECT_THAT(LastErrorText(), HasSubstr("SeqAlign: invalid argument."));
    EXPECT_EQ(QvQuantix_Internal_SeqFilter(nullptr, "", &out), 64);
    EXPECT_EQ(QvQuantix_Internal_SeqClose(nullptr), 64);
    EXPECT_EQ(out, untouched);

    // Creating the source succeeds although the path does not exist: the store is opened when the
    // graph is used, so the error appears in the read and in the symbol query.
    QvQuantix_SeqNode* missing = nullptr;
    ASSERT_EQ(QvQuantix_Internal_SeqFromFile("{\"Path\":\"/nonexistent/store\"}", 0, &missing), 0);
    Read nothing;
    EXPECT_NE(QvQuantix_Internal_SeqRead(missing, &nothing, Collect, nullptr, nullptr), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("SeqRead failed. Failed to open dataset: /nonexistent/store"));
    uint32_t size = 0;
    EXPECT_NE(QvQuantix_Internal_SeqSymbols(missing, &size, KeepSize), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("SeqSymbols: schema inference failed."));
    QvQuantix_SeqSubscription* subscription = nullptr;
    // Subscribing to the broken graph also succeeds; the failure of the run is reported by the
    // unsubscribe.
    ASSERT_EQ(QvQuantix_Internal_SeqSubscribe(missing, &nothing, Collect, &subscription), 0);
    EXPECT_NE(QvQuantix_Internal_SeqUnsubscribe(subscription), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("SeqUnsubscribe: execution finished with error."));
    EXPECT_EQ(QvQuantix_Internal_SeqClose(missing), 0);
}

}  // namespace
}  // namespace capi_test::sequences_test
