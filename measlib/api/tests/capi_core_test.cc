// The reporting convention behind every export: code mapping, the
// exception boundary, contexts, and the IoT options record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/iot_options.h"

namespace QvMeasSrv {
namespace {

// Strips spaces from the end only, so the exact comparison with ToString() below ignores trailing
// padding but still catches a stray leading space, tab or newline. Text of nothing but spaces
// comes back empty.
std::string Trimmed(std::string text) {
    // The empty check has to come first, since back() on an empty string is undefined.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

TEST(ApiCodes, LibraryCodesMapToApiCodes) {
    struct Case {
        std::uint32_t library;
        std::int32_t api;
    };
    // Codes in the last row share the result 1, even next to codes with a result of their own:
    // 0x8000 gives 1 while 0x8001 gives 2.
    for (const Case& c :
         {Case{0, 0},      Case{0x705, 65},  Case{0x706, 67}, Case{0x70A, 9},  Case{0x70B, 64}, Case{0x70C, 128},
          Case{0x70E, 10}, Case{0x710, 131}, Case{0x712, 69}, Case{0x716, 12}, Case{0x718, 7},  Case{0x71F, 6},
          Case{0x723, 11}, Case{0x72C, 8},   Case{0x8001, 2}, Case{0x8002, 4}, Case{0x8003, 5}, Case{0x8007, 66},
          Case{0x740, 1},  Case{0x700, 1},   Case{0x8000, 1}, Case{0x704, 1}})
        EXPECT_EQ(ResultCodeToApiCode(c.library), c.api) << std::hex << c.library;
    // A number without a text gives a null pointer, not an empty string, so a caller has to test
    // it before use.
    EXPECT_EQ(ApiCodeText(13), nullptr);
    EXPECT_STREQ(ApiCodeText(68), "Invalid timestamp");
    EXPECT_STREQ(ApiLogLevelName(1), "Warning");
    EXPECT_STREQ(ApiLogLevelName(7), "Error");
}

TEST(ExceptionBoundary, EveryExceptionBecomesCodeEight) {
    EXPECT_EQ(GuardExport([]() -> std::int32_t { throw std::runtime_error("boom"); }), 8);
    Result last = LastError();
    EXPECT_EQ(last.Code(), 0x72Cu);
    EXPECT_NE(last.Message().find("boom"), std::string::npos) << last.Message();

    // The exception's own code 0x719 is lost at the boundary, and only its text survives in the
    // recorded message.
    EXPECT_EQ(GuardExport([]() -> std::int32_t { throw QvKpw::Error(0x719, "no answer"); }), 8);
    last = LastError();
    EXPECT_EQ(last.Code(), 0x72Cu);
    EXPECT_NE(last.Message().find("no answer"), std::string::npos) << last.Message();

    // An int has no what(), so the record gets a fixed text; 1836 in it is 0x72C in decimal.
    EXPECT_EQ(GuardExport([]() -> std::int32_t { throw 5; }), 8);
    EXPECT_EQ(Trimmed(LastError().ToString()), "Exception in device specific code (1836). Uncaught exception.");

    // Without an exception the value passes through unmapped, even one like 42.
    EXPECT_EQ(GuardExport([] { return std::int32_t{42}; }), 42);
}

TEST(Reporting, ContextGoesIntoAPrivateCopy) {
    const Result shared = Result::FromCodeText(0x70C, "Inner.");
    // The return value is the mapped code, 0x70C to 128 as in the table above, and the context
    // goes in front of the inner message, joined by a space.
    EXPECT_EQ(ReportResult(shared, "Outer."), 128);
    EXPECT_EQ(shared.Message(), "Inner.") << "the caller's record is not changed";
    EXPECT_EQ(LastError().Message(), "Outer. Inner.");

    EXPECT_EQ(ReportError(0x70B, ""), 64);
    EXPECT_FALSE(LastError().HoldsRecord()) << "an empty message records the bare code";
}

TEST(IotOptions, NullTextsBecomeEmptyAndFieldsAreCopied) {
    // Value-initialization leaves the text pointers null and the numbers zero.
    QvQuantix_IotOptions options{};
    MqttConfig config = IotOptionsToMqttConfig(options);
    EXPECT_TRUE(config.Host.empty());
    EXPECT_TRUE(config.Tls.Version.empty()) << "the default TLS version is replaced too";
    EXPECT_EQ(config.TcpPort, 0u);

    options.version = 1;
    options.qos = 2;
    options.tcpPort = 8883;
    options.keepAlive = 30000;
    // The two switches get opposite values, so a mix-up between them would fail below.
    options.autoConnect = 1;
    options.cleanSession = 0;
    options.host = "broker";
    options.topic = "plant/line1";
    options.userPwd = "secret";
    options.tlsVersion = "tlsv1.3";
    options.tlsCiphers = "AES";
    config = IotOptionsToMqttConfig(options);
    EXPECT_EQ(config.Version, 1u);
    EXPECT_EQ(config.QoS, 2u);
    EXPECT_EQ(config.TcpPort, 8883u);
    EXPECT_EQ(config.KeepAlive, 30000u);
    EXPECT_TRUE(config.AutoConnect);
    EXPECT_FALSE(config.CleanSession);
    EXPECT_EQ(config.Host, "broker");
    EXPECT_EQ(config.Topic, "plant/line1");
    EXPECT_EQ(config.UserPwd, "secret");
    EXPECT_EQ(config.Tls.Version, "tlsv1.3");
    EXPECT_EQ(config.Tls.Ciphers, "AES");
    // These two were never set in options, so they stay zero after the second conversion.
    EXPECT_EQ(config.Flags, 0u);
    EXPECT_EQ(config.QueueSize, 0u);
}

}  // namespace
}  // namespace QvMeasSrv
