// The extension client object and the C-style facade without a broker:
// argument checks, message ids, property lists, PSK and certificate-file
// helpers, the callback sink and the loop thread's start and stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "measlib/mqtt/mqtt_ext_client.h"
#include "measlib/testing/test_broker.h"

namespace QvIot {
namespace {

// Collects what the client logs. The loop thread adds lines while a test is reading them, so each
// access takes the lock.
struct LogSink {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    // Matches level and whole text exactly, so a changed message wording fails the test that looks
    // for it.
    bool Has(int level, const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& l : lines)
            if (l.first == level && l.second == text)
                return true;
        return false;
    }
    std::size_t Count(const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.second == text;
        return n;
    }
};

// Expects the handle's user pointer to be a LogSink, so install it just on handles created with
// one.
void OnLog(QvMqttHandle, void* user, int level, const char* text) {
    LogSink* sink = static_cast<LogSink*>(user);
    std::lock_guard<std::mutex> g(sink->lock);
    sink->lines.emplace_back(level, text);
}

// An initialised client for one test, with its log. The sink is declared before the handle because
// its address goes into QvMqtt_new, and because it must still exist while the destructor body
// takes the client down.
struct Handle {
    LogSink log;
    QvMqttHandle h;
    explicit Handle(const char* id = "ext-test") : h(QvMqtt_new(id, true, &log)) {
        // Initialisation comes first, since setting a callback on a client that is not initialised
        // fails. Lines logged before the callback is set do not reach the sink.
        EXPECT_EQ(QvMqtt_lib_init(h), 0);
        QvMqtt_log_callback_set(h, &OnLog);
    }
    ~Handle() {
        // The loop thread is stopped before the client it works on is cleaned up and destroyed.
        // Stopping is fine for tests that never started it: it returns 0 then too.
        QvMqtt_loop_stop(h, false);
        QvMqtt_lib_cleanup(h);
        QvMqtt_destroy(h);
    }
};

TEST(MqttFacade, NullHandles) {
    EXPECT_EQ(QvMqtt_lib_init(nullptr), -1);
    EXPECT_EQ(QvMqtt_lib_cleanup(nullptr), -1);
    EXPECT_EQ(QvMqtt_user_data(nullptr), nullptr);
    EXPECT_EQ(QvMqtt_int_option(nullptr, 1, 5), -1);
    EXPECT_EQ(QvMqtt_connect(nullptr, "h", 1883, 60), -1);
    EXPECT_EQ(QvMqtt_publish(nullptr, nullptr, "t", 0, nullptr, 0, false, false), -1);
    EXPECT_EQ(QvMqtt_subscribe(nullptr, nullptr, "t", 0), -1);
    EXPECT_EQ(QvMqtt_loop(nullptr), -1);
    EXPECT_EQ(QvMqtt_loop_stop(nullptr, false), -1);
    EXPECT_EQ(QvMqtt_tls_set(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QvMqtt_topic_matches_sub(nullptr, "a", "a", nullptr), -1);
    // Functions without a result can report nothing, so with a null handle they simply have to
    // return.
    QvMqtt_connect_callback_set(nullptr, nullptr);
    QvMqtt_destroy(nullptr);
    int major = 0, minor = 0, revision = 0;
    // The number is major * 1000000 + minor * 1000 + revision: 1000000 + 7000 + 220. Each output
    // pointer may be null.
    EXPECT_EQ(QvMqtt_lib_version(&major, &minor, &revision), 1007220);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(revision, 220);
    EXPECT_EQ(QvMqtt_lib_version(nullptr, nullptr, nullptr), 1007220);
}

TEST(MqttFacade, InitialisationOrder) {
    LogSink log;
    QvMqttHandle h = QvMqtt_new("order", true, &log);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QvMqtt_user_data(h), &log);
    EXPECT_EQ(QvMqtt_loop(h), static_cast<int>(0x98110718u));
    // The method on the object throws when called before initialisation; the facade function for
    // the same task catches that.
    EXPECT_THROW(h->connect_callback_set(nullptr), std::runtime_error);
    QvMqtt_connect_callback_set(h, nullptr);  // the facade lets nothing escape
    ASSERT_EQ(QvMqtt_lib_init(h), 0);
    QvMqtt_log_callback_set(h, &OnLog);
    // A second initialisation is refused and leaves the client usable, as the options set next
    // show.
    EXPECT_EQ(QvMqtt_lib_init(h), static_cast<int>(0x9811070Fu));
    // Option 1 sets the protocol level; 5 is taken and 3 is refused as an invalid argument.
    EXPECT_EQ(QvMqtt_int_option(h, 1, 5), 0);
    EXPECT_EQ(h->Client()->ProtocolLevel(), 5);
    EXPECT_EQ(QvMqtt_int_option(h, 1, 3), static_cast<int>(0x9811070Bu));
    EXPECT_EQ(QvMqtt_int_option(h, 7, 3), 0);
    EXPECT_EQ(QvMqtt_lib_cleanup(h), 0);
    QvMqtt_destroy(h);
}

TEST(MqttFacade, SecondInitIsLogged) {
    Handle c("twice");
    EXPECT_EQ(QvMqtt_lib_init(c.h), static_cast<int>(0x9811070Fu));
    EXPECT_TRUE(c.log.Has(8, "Error: Client twice initialization failed - QvMqtt_lib_init called multiple."));
}

TEST(MqttFacade, MessageIds) {
    Handle c;
    CIotMqttClient_QvExt* x = c.h;
    // QoS 0 draws substitute ids; a caller's id is used as it is.
    int mid = 0;
    // The second argument goes both ways: 0 asks for a new id, which is written back; another
    // value is taken as the caller's own id.
    const std::uint32_t first = x->TakeMessageId(0, &mid);
    // Substitute ids start at 32768, far above the pool's 1 to 256, so the two kinds cannot be
    // mixed up on release.
    EXPECT_GE(first, 32768u);
    EXPECT_EQ(mid, static_cast<int>(first));
    mid = 4711;
    EXPECT_EQ(x->TakeMessageId(1, &mid), 4711u);
    // Neither the substitute nor the caller's id took a place in the pool.
    EXPECT_EQ(x->IdPool().InUseCount(), 0u);
    // QoS 1 draws the pool's 256 ids; the 257th is a substitute id.
    for (int i = 1; i <= 256; ++i) {
        // Reset on each pass, because the call before wrote its id here and a value other than 0
        // would be returned unchanged.
        mid = 0;
        ASSERT_EQ(x->TakeMessageId(1, &mid), static_cast<std::uint32_t>(i));
    }
    mid = 0;
    const std::uint32_t substitute = x->TakeMessageId(1, &mid);
    EXPECT_GE(substitute, 32768u);
    EXPECT_TRUE(c.log.Has(16, "message id pool exhausted. Using substitute id=" + std::to_string(substitute)));
    x->ReleaseMessageId(substitute);  // not a pool id: nothing happens
    EXPECT_EQ(x->IdPool().InUseCount(), 256u);
    x->ReleaseMessageId(5);
    // Releasing an id twice counts once: 255 remain in use, not 254.
    x->ReleaseMessageId(5);
    EXPECT_EQ(x->IdPool().InUseCount(), 255u);
    mid = 0;
    // QoS 2 draws from the same pool, and 5 is the one id free in it.
    EXPECT_EQ(x->TakeMessageId(2, &mid), 5u);
}

TEST(MqttFacade, SubstituteIdsWrap) {
    // The counter is advanced in place. After 65535 it goes back to 32768, and a counter of 0
    // starts there too, so 0 and the pool's ids are never produced.
    std::uint16_t counter = 65534;
    EXPECT_EQ(NextSubstituteId(counter), 65535);
    EXPECT_EQ(NextSubstituteId(counter), 32768);
    EXPECT_EQ(NextSubstituteId(counter), 32769);
    counter = 0;
    EXPECT_EQ(NextSubstituteId(counter), 32768);
}

TEST(MqttFacade, ArgumentChecks) {
    Handle c("args");
    EXPECT_EQ(QvMqtt_subscribe(c.h, nullptr, nullptr, 0), static_cast<int>(0x9811070Bu));
    EXPECT_TRUE(c.log.Has(8, "Error: Client args cannot subscribe - invalid parameter subTopic"));
    // 0x8E is the 142 named in the log text.
    EXPECT_EQ(QvMqtt_disconnect_v5(c.h, 0x8E, nullptr), static_cast<int>(0x9811070Bu));
    EXPECT_TRUE(c.log.Has(8, "Error: Client args cannot disconnect - invalid reason code 142"));
    EXPECT_EQ(QvMqtt_unsubscribe(c.h, nullptr, nullptr), static_cast<int>(0x9811070Bu));
    // The array has the announced one entry, but the entry is null; that is refused like a null
    // filter in the single call.
    char* noFilters[1] = {nullptr};
    EXPECT_EQ(QvMqtt_subscribe_multiple(c.h, nullptr, 1, noFilters, 0, 0, nullptr), static_cast<int>(0x9811070Bu));
    EXPECT_EQ(QvMqtt_publish(c.h, nullptr, "t", -1, "x", 0, false, false), static_cast<int>(0x9811070Bu));
    EXPECT_EQ(QvMqtt_publish(c.h, nullptr, "t", 1, "x", 3, false, false), static_cast<int>(0x9811070Bu));
    EXPECT_EQ(QvMqtt_connect(c.h, "h", 70000, 60), static_cast<int>(0x9811070Bu));
    EXPECT_EQ(QvMqtt_connect_bind(c.h, "h", 1883, 60, "not-an-address"), static_cast<int>(0x9811070Bu));
    // Starts as true so that the false checked below must have been written by the call. A
    // mismatch is reported twice, by the return code and by this flag.
    bool match = true;
    EXPECT_EQ(QvMqtt_topic_matches_sub(c.h, "a/b", "a/c", &match), static_cast<int>(0x9811070Eu));
    EXPECT_FALSE(match);
    EXPECT_TRUE(c.log.Has(2, "topic missmatch. Subscription topic='a/b' checking topic='a/c'"));
    EXPECT_EQ(QvMqtt_topic_matches_sub(c.h, "a/+", "a/c", &match), 0);
    EXPECT_TRUE(match);
    // Publishing while not connected is queued (QoS 1) and refused by
    // nothing; MQTT 5 properties need protocol version 5.
    MqttProperty* props = nullptr;
    // Identifier 3 is the content type. The handle was not switched to protocol version 5, so the
    // publish below is refused for having properties at all.
    ASSERT_EQ(c.h->property_add_string(&props, 3, "text/plain"), 0);
    EXPECT_EQ(QvMqtt_publish_v5(c.h, nullptr, "t", 1, "x", 1, false, true, props), static_cast<int>(0x98110701u));
    // The list still belongs to the caller after the refused publish and has to be freed here.
    property_free_all(&props);
}

TEST(MqttFacade, PskText) {
    Handle c("psk");
    EXPECT_FALSE(c.h->Client()->UsesTls());
    // A refused key still asks for TLS: the connection fails rather than
    // going out in the clear.
    EXPECT_EQ(QvMqtt_tls_psk_set(c.h, "12x4", "id", nullptr), static_cast<int>(0x9811070Eu));
    EXPECT_TRUE(c.h->Client()->UsesTls());
    EXPECT_EQ(QvMqtt_tls_psk_set(c.h, "abc", "id", nullptr), 0);
    EXPECT_TRUE(c.h->Client()->UsesTls());
    std::vector<std::uint8_t> bytes;
    // With an odd number of digits the first one forms a byte of its own: "abc" is read as 0A BC,
    // not as AB 0C.
    ASSERT_EQ(HexDecode("abc", &bytes), 0);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x0A, 0xBC}));
    // Upper and lower case may be mixed. The three bytes expected next also show that the output
    // is replaced, not appended to.
    ASSERT_EQ(HexDecode("00FFa0", &bytes), 0);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0xA0}));
    EXPECT_EQ(HexDecode("0g", &bytes), static_cast<std::int32_t>(0x9811070Bu));
}

TEST(MqttFacade, CertificatePaths) {
    // Exactly one slash joins the two parts, whether both bring one or neither does. Without a
    // directory the name is left as it is.
    EXPECT_EQ(JoinCertPath("/ca.crt", "/etc/certs/"), "/etc/certs/ca.crt");
    EXPECT_EQ(JoinCertPath("ca.crt", "/etc/certs"), "/etc/certs/ca.crt");
    EXPECT_EQ(JoinCertPath("ca.crt", nullptr), "ca.crt");
    EXPECT_EQ(JoinCertPath("ca.crt", ""), "ca.crt");
    EXPECT_EQ(JoinCertPath(nullptr, "/etc"), "");
    const std::string longName(2000, 'n');
    // A path that is too long is cut to 1023 characters, the last 34 of which are the error
    // marker, so at most 989 come from the path itself.
    const std::string joined = JoinCertPath(longName.c_str(), "/d");
    EXPECT_EQ(joined.size(), 1023u);
    EXPECT_EQ(joined.substr(joined.size() - 34), "...error: max path length exceeded");

    Testing::ScratchDir dir;
    dir.Write("good.pem", "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n");
    dir.Write("bad.pem", "hello");
    std::string text;
    // The three failures have codes of their own: a file without PEM text, a file that cannot be
    // opened, and an empty name.
    EXPECT_EQ(ReadPemFile(dir.File("good.pem"), &text), 0);
    EXPECT_EQ(ReadPemFile(dir.File("bad.pem"), &text), static_cast<std::int32_t>(0x9811070Eu));
    EXPECT_EQ(ReadPemFile(dir.File("none.pem"), &text), static_cast<std::int32_t>(0x9811070Cu));
    EXPECT_EQ(ReadPemFile("", &text), static_cast<std::int32_t>(0x9811070Bu));

    Handle c("files");
    // As with the pre-shared key, a CA file that is refused leaves TLS switched on.
    EXPECT_EQ(QvMqtt_tls_set(c.h, dir.File("bad.pem").c_str(), nullptr, nullptr, nullptr, nullptr),
              static_cast<int>(0x9811070Eu));
    EXPECT_TRUE(c.h->Client()->UsesTls());
    // A named client certificate or key that cannot be read fails the call.
    EXPECT_EQ(QvMqtt_tls_set(c.h, "good.pem", dir.Path().c_str(), "missing.crt", "missing.key", nullptr),
              static_cast<int>(0x9811070Cu));
    // The log names the joined path: the directory applies to the client certificate as well as to
    // the CA file.
    EXPECT_TRUE(c.log.Has(8, "Error: Unable to load client certificate '" + dir.File("missing.crt") + "'"));
    // A client certificate without its key is an invalid argument, even though the file can be
    // read.
    EXPECT_EQ(QvMqtt_tls_set(c.h, "good.pem", dir.Path().c_str(), "good.pem", nullptr, nullptr),
              static_cast<int>(0x9811070Bu));
    EXPECT_EQ(QvMqtt_tls_set(c.h, "good.pem", dir.Path().c_str(), "good.pem", "good.pem", nullptr), 0);
    EXPECT_EQ(QvMqtt_tls_crl_set(c.h, dir.File("none.crl").c_str()), static_cast<int>(0x9811070Cu));
}

TEST(MqttFacade, DefaultClientId) {
    // The default id is the same each time it is made in this process; the comparison after the
    // connect relies on that. 23 characters is the length every MQTT 3.1.1 server has to accept.
    const std::string id = MakeDefaultClientId();
    EXPECT_EQ(id[0], '/');
    EXPECT_LE(id.size(), 23u);
    // No user data and no log callback here, so the Handle helper is not used and the teardown at
    // the end is written out.
    QvMqttHandle h = QvMqtt_new("", true, nullptr);
    ASSERT_EQ(QvMqtt_lib_init(h), 0);
    EXPECT_EQ(h->Client()->GetClientId(), "");  // reaches the client with the first connect
    EXPECT_EQ(QvMqtt_connect(h, "localhost", 1883, 0), 0);
    EXPECT_EQ(h->Client()->GetClientId(), id);
    EXPECT_EQ(h->Client()->KeepAlive(), 60);  // 0 keeps the stored keep-alive
    QvMqtt_disconnect(h);
    QvMqtt_lib_cleanup(h);
    QvMqtt_destroy(h);
}

TEST(MqttFacade, LoopWithoutPortOnlyLogsTheNotice) {
    Handle c("noport");
    ASSERT_EQ(QvMqtt_loop(c.h), 0);
    EXPECT_EQ(QvMqtt_loop(c.h), 0);  // runs already
    const std::string notice =
        "Info: Client noport - Mqtt must be used with port number from 0 to 65535. Usually it is 1883 or (if "
        "tls) 8883.";
    // The lines come from the loop thread, so the test has to wait for them. Three or more show
    // that the thread goes on running and repeats the notice instead of ending after the first.
    EXPECT_TRUE(Testing::WaitFor([&] { return c.log.Count(notice) >= 3; }));
    EXPECT_EQ(QvMqtt_loop_stop(c.h, false), 0);
    EXPECT_FALSE(c.h->LoopRunning());
    // Stopping a loop that no longer runs succeeds, which the destructor of Handle relies on.
    EXPECT_EQ(QvMqtt_loop_stop(c.h, false), 0);
}

// Starts at -1, which none of the calls below passes, so a callback that was not reached would be
// noticed.
int g_connectCode = -1;
void OnConnect311(QvMqttHandle, void*, int rc) { g_connectCode = rc; }

TEST(MqttReceiver, DispatchToCallbacks) {
    Handle c("recv");
    CIotMqttClient_Receiver* r = c.h->Receiver();
    // The receiver returns 1 when no callback took the event and 0 when one did.
    EXPECT_EQ(r->on_connect_v5(0, 0, nullptr), 1);
    EXPECT_TRUE(c.log.Has(1, "no connect callback method set"));
    QvMqtt_connect_callback_set(c.h, &OnConnect311);
    // 135 is "not authorized" in MQTT 5 and becomes 5 in 3.1.1; 134, bad user name or password,
    // becomes 4. The older on_connect entry translates in the same way.
    EXPECT_EQ(r->on_connect_v5(135, 0, nullptr), 0);
    EXPECT_EQ(g_connectCode, 5);  // an MQTT 5 refusal as the 3.1.1 return code
    EXPECT_EQ(r->on_connect(134), 0);
    EXPECT_EQ(g_connectCode, 4);
    EXPECT_EQ(r->on_connect(0), 0);
    EXPECT_EQ(g_connectCode, 0);
    // Without a message callback a message is refused.
    EXPECT_EQ(r->on_message(1, "t", "x", 1, 0, false), 1);
    EXPECT_EQ(r->on_state(true), 1);
}

TEST(MqttPropertyList, AddReadCopyFree) {
    MqttProperty* list = nullptr;
    // Each identifier has one value type, and an add function of another type is refused. 24 takes
    // a four-byte integer, 3 a string and 38 a pair of strings.
    EXPECT_EQ(property_add_byte(&list, 24, 1), kPropertyInvalidArgument);
    EXPECT_EQ(property_add_int32(&list, 24, 30), 0);
    EXPECT_EQ(property_add_binary(&list, 9, "ab", 0), kPropertyInvalidArgument);
    EXPECT_EQ(property_add_binary(&list, 3, "ab", 2), kPropertyInvalidArgument);
    // The explicit length keeps the NUL in the middle; the read further down gets all three bytes
    // back.
    EXPECT_EQ(property_add_binary(&list, 9, "a\0b", 3), 0);
    EXPECT_EQ(property_add_string_pair(&list, 38, "k1", "v1"), 0);
    EXPECT_EQ(property_add_string_pair(&list, 38, "k2", "v2"), 0);
    EXPECT_EQ(property_add_string(&list, 3, "text/plain"), 0);
    EXPECT_EQ(property_add_string(&list, 38, "x"), kPropertyInvalidArgument);
    EXPECT_EQ(property_add_varint(&list, 11, 300), 0);
    // A variable byte integer has four bytes of 7 bits, so 0x0FFFFFFF is the largest value and
    // this is the first one beyond it.
    EXPECT_EQ(property_add_varint(&list, 11, 0x10000000), kPropertyInvalidArgument);
    EXPECT_EQ(property_add_int16(&list, 33, 20), 0);
    EXPECT_EQ(property_add_byte(nullptr, 1, 1), kPropertyInvalidArgument);

    std::uint32_t value = 0;
    // A read returns the entry it found, or null. The last argument tells whether to skip the
    // entry passed in; false lets the search begin with that entry itself.
    ASSERT_NE(property_read_int32(list, 24, &value, false), nullptr);
    EXPECT_EQ(value, 30u);
    EXPECT_EQ(property_read_int32(list, 33, &value, false), nullptr);  // a 16-bit identifier
    std::uint16_t small = 0;
    ASSERT_NE(property_read_int16(list, 33, &small, false), nullptr);
    EXPECT_EQ(small, 20);
    void* data = nullptr;
    std::uint16_t length = 0;
    ASSERT_NE(property_read_binary(list, 9, &data, &length, false), nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::memcmp(data, "a\0b", 3), 0);
    // The data read is an allocated copy that the caller frees with std::free, as with the strings
    // below.
    std::free(data);

    char* name = nullptr;
    char* text = nullptr;
    const MqttProperty* first = property_read_string_pair(list, 38, &name, &text, false);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(name, "k1");
    EXPECT_STREQ(text, "v1");
    std::free(name);
    std::free(text);
    // Starting from the first match and skipping it finds the next pair with the same identifier;
    // with false it would find "k1" again.
    const MqttProperty* second = property_read_string_pair(first, 38, &name, &text, true);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(name, "k2");
    EXPECT_STREQ(text, "v2");
    std::free(name);
    std::free(text);
    // There is no third pair, so the search ends with null.
    EXPECT_EQ(property_read_string_pair(second, 38, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(property_next(first), second);
    EXPECT_EQ(property_next(nullptr), nullptr);

    MqttProperty* copy = nullptr;
    EXPECT_EQ(property_copy_all(nullptr, list), kPropertyInvalidArgument);
    ASSERT_EQ(property_copy_all(&copy, list), 0);
    // The original is freed before the copy is read, so the copy must own its strings. Freeing
    // also sets the caller's pointer to null.
    property_free_all(&list);
    EXPECT_EQ(list, nullptr);
    ASSERT_NE(property_read_string(copy, 3, &text, false), nullptr);
    EXPECT_STREQ(text, "text/plain");
    std::free(text);
    std::uint32_t varint = 0;
    ASSERT_NE(property_read_varint(copy, 11, &varint, false), nullptr);
    EXPECT_EQ(varint, 300u);
    property_free_all(&copy);
    property_free_all(nullptr);
}

}  // namespace
}  // namespace QvIot
