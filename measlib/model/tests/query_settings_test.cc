// Query configuration records and their validation; client and pipeline
// settings records.
#include <gtest/gtest.h>

#include "measlib/model/mqtt_config.h"
#include "measlib/model/mqtt_settings.h"
#include "measlib/model/query_symbols.h"
#include "measlib/model/tls_settings.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

Cfg::Symbol Named(const char* name) { return Cfg::Symbol(name, TypeId::INT, 0); }

Cfg::TransformConfig Transform(std::uint32_t kind, std::size_t inputs, std::vector<const char*> outputs) {
    Cfg::TransformConfig transform;
    transform.Kind = kind;
    for (std::size_t i = 0; i < inputs; ++i)
        transform.Inputs.push_back(Named("in"));
    for (const char* name : outputs)
        transform.Outputs.push_back(Named(name));
    return transform;
}

TEST(TransformValidation, RulesByKind) {
    QV_EXPECT_OK(ValidateTransformConfig(Transform(0, 1, {})));
    EXPECT_EQ(ValidateTransformConfig(Transform(1, 1, {"a", "b"})).Message(),
              "Scalar data transform does not support multiple outputs.");
    EXPECT_EQ(ValidateTransformConfig(Transform(0, 2, {})).Message(),
              "Scalar data transform requires exactly one input symbol.");

    Cfg::TransformConfig condition = Transform(2, 1, {"out"});
    EXPECT_EQ(ValidateTransformConfig(condition).Message(),
              "Condition transform has neither a script nor comparisons.");
    condition.Comparisons.emplace_back();
    QV_EXPECT_OK(ValidateTransformConfig(condition));
    condition.Outputs[0].Name.clear();
    EXPECT_EQ(ValidateTransformConfig(condition).Message(),
              "Condition transform requires exactly one named output symbol.");

    Cfg::TransformConfig script = Transform(3, 1, {"a", ""});
    script.Script = "x := 1;";
    EXPECT_EQ(ValidateTransformConfig(script).Message(), "Script transform has an output with an empty name.");
    Result unknown = ValidateTransformConfig(Transform(7, 1, {}));
    EXPECT_EQ(unknown.Code(), 0x70Bu);
    EXPECT_EQ(unknown.Message(), "Unknown data transform kind: 7.");
}

TEST(QueryValidation, StepsIndicesCyclesAndLevels) {
    Cfg::Query query;
    query.DataQuerySymbols.emplace_back(Named("a"), 0);
    query.Window.Mode = DataWindowMode::Global;
    QV_EXPECT_OK(ValidateQuery(query));
    query.Window.Mode = DataWindowMode::Tumbling;
    EXPECT_EQ(ValidateQuery(query).Message(), "Stepsize is less than 1.");
    query.StepSize = 1;
    query.FirstIndex = 10;
    query.LastIndex = 5;
    EXPECT_EQ(ValidateQuery(query).Message(), "Last index is less than first index:5 < 10.");
    query.FirstIndex = 0;
    query.LastIndex = 10;
    query.FirstShift = 20;
    EXPECT_EQ(ValidateQuery(query).Message(), "Shifted last index is less than shifted first index:10 < 20.");
    query.FirstShift = 0;
    query.Flags = Cfg::QueryFlags::ClientCycle | Cfg::QueryFlags::InternalCycle;
    EXPECT_EQ(ValidateQuery(query).Message(), "Client cycle was configured in addition to internal cycle.");
    query.Flags = 0;
    query.DataQuerySymbols.emplace_back(std::vector<Cfg::Symbol>{Named("b")}, "feature", 1);
    EXPECT_EQ(ValidateQuery(query).Message(), "Query data symbols mixing levels.");
    query.DataQuerySymbols.erase(query.DataQuerySymbols.begin());
    query.DataQuerySymbols.emplace_back(std::vector<Cfg::Symbol>{Named("c")}, "feature", 1);
    QV_EXPECT_OK(ValidateQuery(query));
    query.FrameQuerySymbols.emplace_back(Named("d"), 0);
    EXPECT_EQ(ValidateQuery(query).Message(), "Frame symbol contains no feature.");

    // Shifts near the ends of the range are compared without wrapping.
    Cfg::Query shifted;
    shifted.StepSize = 1;
    shifted.DataQuerySymbols.emplace_back(Named("a"), 0);
    shifted.LastIndex = INT64_MAX;
    shifted.LastShift = INT64_MAX;
    QV_EXPECT_OK(ValidateQuery(shifted));

    Cfg::DataQuery data;
    data.StepSize = 1;
    EXPECT_EQ(ValidateDataQuery(data).Message(), "No data symbols.");
    data.DataSymbols = {Named("a"), Named("b")};
    const Cfg::Query converted = ToQuery(data);
    ASSERT_EQ(converted.DataQuerySymbols.size(), 2u);
    EXPECT_TRUE(converted.DataQuerySymbols[1].IsPlainDataSymbol());
    EXPECT_EQ(converted.DataQuerySymbols[1].InputSymbols[0].Name, "b");
    EXPECT_EQ(converted.StepSize, 1);
}

TEST(QueryRecords, ConstructorsAndInvalidMarker) {
    const Cfg::QuerySymbol scalar("x", TypeId::LREAL, 24, 5);
    ASSERT_EQ(scalar.InputSymbols.size(), 1u);
    EXPECT_EQ(scalar.InputSymbols[0].IndexOffset, 24u);
    EXPECT_EQ(scalar.InputSymbols[0].IndexGroup, 0xFFFFFFFFu);
    EXPECT_EQ(scalar.FeatureOid, 5u);
    EXPECT_FALSE(scalar.IsPlainDataSymbol());

    const Cfg::QuerySymbol invalid = MakeInvalidQuerySymbol();
    EXPECT_EQ(invalid.Flags, 0xFFFFFFFFu);
    EXPECT_EQ(invalid.Name, Cfg::kInvalidMarker);
    EXPECT_EQ(invalid.InputSymbols.size(), 1u);
    EXPECT_EQ(invalid.FeatureInputSymbols.size(), 1u);
    EXPECT_EQ(invalid.Properties.size(), 1u);

    Cfg::QuerySymbol moved = scalar;
    Cfg::QuerySymbol target;
    target = std::move(moved);
    EXPECT_EQ(target, scalar);
    EXPECT_TRUE(moved.InputSymbols.empty());
}

TEST(ClientSettings, Defaults) {
    const MqttTlsConfig tls;
    EXPECT_FALSE(tls.IsTlsEnabled());
    EXPECT_EQ(tls.Version, "tlsv1.2");
    EXPECT_FALSE(tls.HasTlsParameters());
    MqttTlsConfig keyOnly;
    keyOnly.KeyFile = "k.pem";
    keyOnly.Ciphers = "x";
    EXPECT_FALSE(keyOnly.HasTlsParameters());
    MqttTlsConfig crl;
    crl.CrlPath = "/crl";
    EXPECT_TRUE(crl.HasTlsParameters());
    MqttTlsConfig switches;
    switches.Flags = 0xA;
    EXPECT_TRUE(switches.Bit1());
    EXPECT_FALSE(switches.Bit2());
    EXPECT_TRUE(switches.Bit3());

    MqttConfig mqtt;
    EXPECT_EQ(mqtt.QoS, 1u);
    EXPECT_EQ(mqtt.TcpPort, 1883u);
    EXPECT_EQ(mqtt.KeepAlive, 60000u);
    EXPECT_TRUE(mqtt.CleanSession);
    mqtt.Host = "broker";
    EXPECT_FALSE(mqtt.HasHostAndTopic());
    mqtt.Topic = "t";
    EXPECT_TRUE(mqtt.HasHostAndTopic());

    const HttpClientSettings http;
    EXPECT_EQ(http.Port, 80u);
    EXPECT_EQ(http.Timeout, 1000u);
    EXPECT_EQ(http.Reserved, 1u);
    EXPECT_FALSE(http.HasHost());
    EXPECT_EQ(HttpEndpointSettings().Capacity, 4096u);
}

TEST(PipelineSettings, Defaults) {
    MqttConfig mqtt;
    mqtt.Host = "h";
    const MqttJsonHandlerSettings json(mqtt);
    EXPECT_EQ(json.TimestampKey, "Timestamp");
    EXPECT_EQ(json.Mqtt.Host, "h");
    EXPECT_EQ(json.Timeout, 1000u);
    EXPECT_EQ(json.MaxRecDepth, 100u);
    EXPECT_EQ(json.Timeline, Cfg::Symbol());
    EXPECT_EQ(MqttJsonHandlerSettings(mqtt, "ts").TimestampKey, "ts");
    EXPECT_EQ(MqttHandlerSettings(mqtt).Backoff, 4u);
    const StorageProviderHandlerSettings provider(mqtt);
    EXPECT_EQ(provider.MaxSamplesPerFrame, 256u);
    EXPECT_EQ(provider.MaxFrameSize, 200);
    EXPECT_EQ(provider.MaxFrameOverflow, 5u);

    const MqttJsonLoggerSettings jsonLogger(mqtt);
    const MqttLoggerSettings logger(mqtt);
    EXPECT_EQ(jsonLogger.SamplesPerBuffer, 1u);
    EXPECT_EQ(logger.SamplesPerBuffer, 32u);
    EXPECT_EQ(logger.CompressionWidth, 8u);
    EXPECT_EQ(jsonLogger.FormatVersion, (FormatVersion{1, 2, 0}));
    EXPECT_EQ(logger.FormatVersion, (FormatVersion{1, 2, 0}));
    EXPECT_EQ(logger.Flags, 1u);
    EXPECT_EQ(logger.MaxPendingCycles, 100u);
}

}  // namespace
}  // namespace QvMeasSrv
