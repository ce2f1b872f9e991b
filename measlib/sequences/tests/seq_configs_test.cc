// Reading node configuration records from JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "measlib/sequences/seq_configs.h"
#include "measlib/sequences/seq_services.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

template <class Record>
Result Load(Record& record, const std::string& text, std::uint16_t version = 0) {
    return LoadConfigFromJson(record, "Record", text.data(), text.size(), version);
}

TEST(SeqConfigs, OperatorRecordsKeepInitialValuesAndConvertWrongTypes) {
    ResampleConfig resample = MakeResampleRecord();
    QV_ASSERT_OK(Load(resample, "{}"));
    EXPECT_EQ(resample.NewStepSize, 1);

    Cfg::WindowConfig window;
    QV_ASSERT_OK(Load(window, R"({"Mode": 1.0, "Size": 10, "Hop": "x", "flags": 7})"));
    EXPECT_EQ(window.Mode, DataWindowMode::Tumbling);
    EXPECT_EQ(window.Size, 10);
    EXPECT_EQ(window.Hop, 0);
    EXPECT_EQ(window.Flags, 0u);  // keys are case-sensitive

    Cfg::Align align;
    QV_ASSERT_OK(Load(align, R"({"Mode": 7, "KeyColumn": {"Name": "k", "Tolerance": 2}})"));
    EXPECT_EQ(static_cast<int>(align.Mode), 7);
    EXPECT_EQ(align.KeyColumn.Name, "k");
    EXPECT_EQ(align.KeyColumn.Tolerance, 2.0);

    Cfg::FilterConfig filter;
    const std::string text =
        R"({"Symbols": [{}, {"TypeId": -1, "Name": "a"}], "Comparisons": [{"Lhs": {"Name": "a"}, "Operator": ">", "Tolerance": 0.5}]})";
    QV_ASSERT_OK(Load(filter, text));
    ASSERT_EQ(filter.Symbols.size(), 2u);
    EXPECT_EQ(filter.Symbols[0].TypeId, TypeId::None);
    EXPECT_EQ(filter.Symbols[1].TypeId, TypeId::OBJECT);
    ASSERT_EQ(filter.Comparisons.size(), 1u);
    EXPECT_EQ(filter.Comparisons[0].Lhs.Name, "a");
    EXPECT_EQ(filter.Comparisons[0].Tolerance, 0.0);  // a 1.1 key
    Cfg::FilterConfig filter11;
    QV_ASSERT_OK(Load(filter11, text, 0x0101));
    EXPECT_EQ(filter11.Comparisons[0].Tolerance, 0.5);

    // A scalar where an object or list is expected fails the load.
    for (const char* bad : {R"({"Comparisons": [{"Lhs": 3}]})", R"({"Symbols": 5})", R"({"Properties": true})"}) {
        Cfg::FilterConfig f;
        const Result r = Load(f, bad);
        EXPECT_EQ(r.Code(), 0x8000u) << bad;
        EXPECT_THAT(r.Message(), ::testing::StartsWith("Node stack in invalid state.")) << bad;
    }
}

TEST(SeqConfigs, InvalidTextsGiveTheReadersErrors) {
    Cfg::Join join;
    Result r = Load(join, "");
    EXPECT_EQ(r.Code(), 0x8007u);
    EXPECT_THAT(r.Message(), ::testing::StartsWith("Invalid json. Error: The document is empty.. Offset: 0"));
    r = Load(join, "{} x");
    EXPECT_THAT(r.Message(),
                ::testing::StartsWith(
                    "Invalid json. Error: The document root must not be followed by other values.. Offset: 3"));
    r = Load(join, "5");
    EXPECT_THAT(r.Message(), ::testing::StartsWith("Invalid json. Root is neither array nor object."));
    // Nesting far beyond any record is refused while parsing, without deep
    // recursion.
    const std::string deep = "{\"KeyColumns\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    r = Load(join, deep);
    EXPECT_EQ(r.Code(), 0x8007u);
}

TEST(SeqConfigs, MqttRecords) {
    MqttHandlerSettings handler = MakeMqttHandler();
    QV_ASSERT_OK(Load(handler, R"({"MqttConfig": {"Host": "h", "TcpPort": 8883, "Tls": {"Flags": 1}},
                                  "Backoff": -1, "SystemId": "", "ReorderDepth": 3})"));
    EXPECT_EQ(handler.Mqtt.Host, "h");
    EXPECT_EQ(handler.Mqtt.TcpPort, 8883u);
    EXPECT_EQ(handler.Mqtt.QoS, 1u);
    EXPECT_EQ(handler.Mqtt.KeepAlive, 60000u);
    EXPECT_TRUE(handler.Mqtt.CleanSession);
    EXPECT_EQ(handler.Mqtt.Tls.Version, "tlsv1.2");
    EXPECT_TRUE(handler.Mqtt.IsTlsEnabled());
    EXPECT_EQ(handler.Backoff, 0u);
    EXPECT_EQ(handler.ReorderDepth, 0u);  // a 1.1 key

    // Bit 0 of the connection flags asks for TLS too: never a plain
    // connection for a text that asked for TLS.
    MqttHandlerSettings flagged = MakeMqttHandler();
    QV_ASSERT_OK(Load(flagged, R"({"MqttConfig": {"Flags": 1, "CleanSession": 0, "AutoConnect": "yes"}})"));
    EXPECT_TRUE(flagged.Mqtt.IsTlsEnabled());
    EXPECT_FALSE(flagged.Mqtt.CleanSession);
    EXPECT_FALSE(flagged.Mqtt.AutoConnect);

    StorageProviderHandlerSettings sp = MakeStorageProviderHandler();
    QV_ASSERT_OK(Load(sp, R"({"MaxFrameSize": -1, "Layout": ""})"));
    EXPECT_EQ(sp.MaxFrameSize, -1);
    EXPECT_EQ(sp.MaxSamplesPerFrame, 256u);

    MqttJsonHandlerSettings json = MakeMqttJsonHandler();
    QV_ASSERT_OK(Load(json, "{}"));
    EXPECT_TRUE(json.TimestampKey.empty());

    MqttLoggerSettings logger = MakeMqttLogger();
    QV_ASSERT_OK(Load(logger, "{}"));
    EXPECT_EQ(logger.SamplesPerBuffer, 32u);
    EXPECT_EQ(logger.FormatVersion.Version, 0);  // absent: the object is entered empty
    EXPECT_EQ(logger.FormatVersion.Revision, 0);
    MqttJsonLoggerSettings jsonLogger = MakeMqttJsonLogger();
    QV_ASSERT_OK(Load(jsonLogger, R"({"FormatVersion": {"Version": 258, "Revision": 2}, "StreamType": 5})"));
    EXPECT_EQ(jsonLogger.FormatVersion.Version, 2);
    EXPECT_EQ(jsonLogger.FormatVersion.Revision, 2);
    EXPECT_EQ(jsonLogger.StreamType, 0);
    EXPECT_EQ(jsonLogger.SamplesPerBuffer, 1u);
    // The binary sink's own keys sit inside the block the two sinks share.
    MqttLoggerSettings binary = MakeMqttLogger();
    QV_ASSERT_OK(Load(binary, R"({"CompressionWidth": 4, "SamplingDivider": 2, "SystemIdAlias": "s",
                                 "StreamType": 3, "BlockCompression": 1, "CodecCompression": 2})",
                      0x0101));
    EXPECT_EQ(binary.CompressionWidth, 4u);
    EXPECT_EQ(binary.SamplingDivider, 2);
    EXPECT_EQ(binary.SystemIdAlias, "s");
    EXPECT_EQ(binary.StreamType, 3);
    EXPECT_EQ(binary.BlockCompression, 1u);
    EXPECT_EQ(binary.CodecCompression, 2u);
}

TEST(SeqConfigs, FileRecordsAndPathReaders) {
    CsvFileHandler csv;
    const Result r = Load(csv, R"({"Path": "p", "CsvFlags": 3, "HeaderRows": 2, "Symbols": 4})");
    EXPECT_FALSE(r.IsOk());
    EXPECT_EQ(csv.Path, "p");
    EXPECT_EQ(csv.HeaderRows, 2u);
    EXPECT_TRUE(csv.Symbols.empty());

    AlyFileHandler aly;
    QV_ASSERT_OK(Load(aly, R"({"ReadSize": -3, "Path": 5, "MemMapWindowSize": 9, "IndexMode": 2})"));
    EXPECT_EQ(aly.ReadSize, 0u);
    EXPECT_TRUE(aly.Path.empty());
    EXPECT_EQ(aly.MemMapWindowSize, 0u);
    AlyFileHandler aly11;
    QV_ASSERT_OK(Load(aly11, R"({"MemMapWindowSize": 9, "IndexMode": 2})", 0x0101));
    EXPECT_EQ(aly11.MemMapWindowSize, 9u);
    EXPECT_EQ(aly11.IndexMode, IndexMode::NonDecreasing);

    AlyFileLogger logger;
    QV_ASSERT_OK(Load(logger, R"({"FeatureSymbols": [{"Name": "a", "FeatureOid": 3}, {}, {"InputSymbols": [{}]}],
                                 "FormatVersion": {"Build": 7}, "StreamType": 300})"));
    ASSERT_EQ(logger.FeatureSymbols.size(), 3u);
    EXPECT_EQ(logger.FeatureSymbols[0].Name, "a");
    EXPECT_EQ(logger.FeatureSymbols[0].FeatureOid, 3u);
    EXPECT_EQ(logger.FeatureSymbols[2].InputSymbols.size(), 1u);
    EXPECT_EQ(logger.FormatVersion.Version, 0);
    EXPECT_EQ(logger.FormatVersion.Build, 7);
    EXPECT_EQ(logger.StreamType, 0);
    AlyFileLogger logger11;
    QV_ASSERT_OK(Load(logger11, R"({"StreamType": 300})", 0x0101));
    EXPECT_EQ(logger11.StreamType, 44);

    // The TDMS and MAT sinks read the same block behind their own flags.
    const std::string block = R"({"TdmsFlags": 3, "MatFlags": 4, "SamplesPerBuffer": 8, "FilePath": "f"})";
    TdmsLogger tdms;
    QV_ASSERT_OK(Load(tdms, block));
    MatLogger mat;
    QV_ASSERT_OK(Load(mat, block));
    EXPECT_EQ(tdms.TdmsFlags, 3u);
    EXPECT_EQ(mat.MatFlags, 4u);
    EXPECT_EQ(tdms.SamplesPerBuffer, 8u);
    EXPECT_EQ(mat.FilePath, "f");

    ComtradeLogger comtrade;
    QV_ASSERT_OK(Load(comtrade, R"({"LineFrequency": 60})"));
    EXPECT_EQ(comtrade.LineFrequency, 60.0);
    DatLogger dat;
    QV_ASSERT_OK(Load(dat, R"({"Separator": 5})"));
    EXPECT_TRUE(dat.Separator.empty());

    const std::string text = R"({"Path": "in.csv", "FilePath": "out.csv"})";
    for (std::int32_t format : {0, 1, 2, 3, 4, 5, 7}) {
        EXPECT_EQ(*ReadFileHandlerPath(format, text.data(), text.size()), "in.csv") << format;
        EXPECT_EQ(*ReadFileLoggerPath(format, text.data(), text.size()), "out.csv") << format;
    }
    EXPECT_FALSE(ReadFileHandlerPath(2, "", 0).IsOk());
}

TEST(SeqServices, AggregationRules) {
    auto parse = [](const std::string& text) {
        std::vector<std::uint32_t> rules;
        const Result r = ParseAggregationRules(text, rules);
        return std::make_pair(r, rules);
    };
    EXPECT_EQ(parse("mean, max").second, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(parse(R"(["mean","max"])").second, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(parse("\xEF\xBB\xBF[\"MEAN\"]").second, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(parse("  Mean ,,MAX  ").second, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(parse(",").first.Message(), "No aggregation rules specified.");
    EXPECT_EQ(parse("[]").first.Message(), "No aggregation rules specified.");
    EXPECT_EQ(parse("").first.Message(), "No aggregation rules specified.");
    EXPECT_EQ(parse("mean;max").first.Message(), "Unknown aggregation rule: mean;max");
    EXPECT_EQ(parse(R"(["mean", 1])").first.Message(), "Aggregation rule array element is not a string.");
    EXPECT_EQ(parse(R"("mean")").first.Message(), "Unknown aggregation rule: \"mean\"");
    EXPECT_EQ(parse("regexcount").second, (std::vector<std::uint32_t>{26}));
}

TEST(SeqServices, DefaultDiffPairs) {
    DatasetLayout layout;
    for (const char* name : {"a", "b", "c", "d", "e"})
        layout.push_back({Cfg::Symbol(name, TypeId::LREAL, 0), 0, 0});
    DiffConfig diff;
    AddDefaultDiffPairs(layout, diff);
    ASSERT_EQ(diff.Pairs.size(), 2u);
    EXPECT_EQ(diff.Pairs[1].LeftSymbol, "c");
    EXPECT_EQ(diff.Pairs[1].RightSymbol, "d");
    EXPECT_EQ(diff.Pairs[1].OutputSymbol, "c_diff");
    DiffConfig configured;
    configured.Pairs.push_back({"x", "y", "z"});
    AddDefaultDiffPairs(layout, configured);
    EXPECT_EQ(configured.Pairs.size(), 1u);
}

}  // namespace
}  // namespace QvMeasSrv
