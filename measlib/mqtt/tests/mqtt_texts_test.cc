// Texts of status, TLS and result codes, the platform glue and the cipher
// names of the TLS configuration.
#include <gtest/gtest.h>

#include <mbedtls/ssl_ciphersuites.h>

#include <thread>

#include "measlib/mqtt/mqtt_platform.h"
#include "measlib/mqtt/mqtt_texts.h"
#include "measlib/mqtt/qv_mqtt.h"
#include "measlib/mqtt/tls_socket.h"

namespace QvIot {
namespace {

// Each row pairs a status with its text and with the 32-bit result code derived from it. In these
// rows 0x800A goes with TLS faults, 0x800B with pending or failed connections, and 0 with success.
// The rows 46 and -2 lie just past the ends -1 and 45, so they pin the fallback for a status
// without an entry.
TEST(MqttTexts, StatusTable) {
    struct Case {
        std::int32_t status;
        const char* text;
        std::uint32_t code;
    };
    const Case cases[] = {
        {-1, "Connection pending", 0x800B},
        {0, "Connected", 0},
        {8, "TLS connection failed", 0x800A},
        {17, "TLS CA not found", 0x800A},
        {30, "TLS CRL invalid", 0x800A},
        {31, "Disconnect failed", 0x800B},
        {35, "Socket type not supported", 0x800B},
        {36, "Socket type not supported", 0x800B},
        {40, "TLS CERT expired", 0x800A},
        {41, "TLS CN mismatch", 0x800A},
        {44, "Accept error", 0x800B},
        {45, "No CONNACK", 0x800B},
        {46, "Unknown error", 0x700},
        {-2, "Unknown error", 0x700},
    };
    for (const Case& c : cases) {
        // Names the status in any failure message, as the checks below share the same lines for
        // all rows.
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(MqttStatusText(c.status), c.text);
        EXPECT_EQ(MqttStatusTextString(c.status), c.text);
        EXPECT_EQ(MqttStatusResultCode(c.status), c.code);
    }
}

TEST(MqttTexts, TlsErrorSummary) {
    EXPECT_EQ(TlsErrorSummary(0), "Success");
    EXPECT_EQ(TlsErrorSummary(-0x7200), "TLS invalid record");
    // An mbedtls code adds a high level part, in steps of 0x80, and a low level part below 0x80:
    // 0x7244 is 0x7200 + 0x44, and both texts are joined.
    EXPECT_EQ(TlsErrorSummary(-0x7244), "TLS invalid record : Network connect failed");
    // 0x77C4 is 0x7780 + 0x44, yet a fatal alert is reported without its low level part.
    EXPECT_EQ(TlsErrorSummary(-0x77C4), "TLS fatal alert message");
    EXPECT_EQ(TlsErrorSummary(-0x0001), "Unknown low level tls error (-1)");
    EXPECT_EQ(TlsErrorSummary(-0x0080), "Unknown high level tls error (-128)");
    EXPECT_EQ(TlsErrorSummary(-0x0044), "Network connect failed");
}

TEST(MqttTexts, ClientAndTlsErrorTexts) {
    EXPECT_STREQ(ClientErrorText(0), "No error.");
    EXPECT_STREQ(ClientErrorText(13), "Unknown error.");
    EXPECT_STREQ(ClientErrorText(41), "server certificate does not match the host name.");
    EXPECT_STREQ(ClientErrorText(45), "no CONNACK from the broker.");
    EXPECT_STREQ(ClientErrorText(46), "Unknown error");
    // The parameter is unsigned, so status -1 arrives as 0xFFFFFFFF and must still find its text.
    EXPECT_STREQ(ClientErrorText(0xFFFFFFFFu), "Connection pending.");
    EXPECT_STREQ(ClientErrorText(44), "accept error.");
    EXPECT_STREQ(TlsErrorText(-0x7100), TlsErrorText(-0x7080));
    EXPECT_STREQ(TlsErrorText(-0x44), "the connection to the given server / port failed.");
    EXPECT_STREQ(TlsErrorText(-0x2700), "mbedtls error -0x2700");
    // The buffer of unlisted codes belongs to the calling thread.
    std::string other;
    // The assignment copies the text while the thread still runs, since its buffer ends with it.
    // The join orders that write before the read below.
    std::thread([&] { other = TlsErrorText(-0x2780); }).join();
    EXPECT_EQ(other, "mbedtls error -0x2780");
    EXPECT_STREQ(TlsErrorText(-0x2700), "mbedtls error -0x2700");
}

TEST(MqttTexts, FacadeTexts) {
    EXPECT_STREQ(QvMqtt_error_text(-1), "Connection pending.");
    EXPECT_STREQ(QvMqtt_error_text(42), "Unknown error");
    EXPECT_STREQ(QvMqtt_error_text(45), "no CONNACK from the broker.");
    EXPECT_STREQ(QvMqtt_error_text(1), "Out of memory.");
    // Result codes with the top bit set reach the function as negative ints and must not be
    // confused with small negative statuses such as -1.
    EXPECT_STREQ(QvMqtt_error_text(static_cast<int>(0x9811070Au)), "Out of memory.");
    EXPECT_STREQ(QvMqtt_error_text(static_cast<int>(0x98110701u)), "This feature is not supported.");
    EXPECT_STREQ(QvMqtt_error_text(static_cast<int>(0x98110719u)), "Timeout occured.");
    // A negative result carries its source in the bits from 24 up and the source's own code below,
    // negated as a whole: 0x2000000 | 38 gives the text of code 38 there. Positive values such as
    // 135 are MQTT reason codes.
    EXPECT_STREQ(QvMqtt_result_text(-(0x2000000 | 38)), "connection timed out.");
    EXPECT_STREQ(QvMqtt_result_text(135), "Not authorized");
    EXPECT_STREQ(QvMqtt_result_text(-(0x3000000 | 1)), "Unknown reason");
    EXPECT_STREQ(QvMqtt_result_text(-(0x1000000 | 7)), "The connection was lost.");
    // The TLS source holds the mbedtls code without its sign, so 0x7880 stands for -0x7880.
    EXPECT_STREQ(QvMqtt_result_text(-(0x4000000 | 0x7880)),
                 "The peer notified us that the connection is going to be closed.");
    // INT32_MIN has no positive counterpart in 32 bits, so undoing the negation must not rely on
    // plain signed arithmetic.
    EXPECT_STREQ(QvMqtt_result_text(INT32_MIN), "Unknown reason");
    EXPECT_STREQ(QvMqtt_mqtt_reason_text(3), "Unknown reason");
    EXPECT_STREQ(QvMqtt_mqtt_reason_text(162), "Wildcard Subscriptions not supported");
    EXPECT_STREQ(QvMqtt_connack_text(5), "Connection Refused: not authorised.");
    EXPECT_STREQ(QvMqtt_connack_text(9), "Connection Refused: unknown reason.");
}

TEST(MqttPlatform, EventsAndLocks) {
    EXPECT_EQ(MqttEventWait(nullptr, 1000), kMqttWaitNoEvent);
    // Starts non-null so that the check below proves the call itself stored null.
    MqttEventHandle none = reinterpret_cast<MqttEventHandle>(1);
    MqttEventCreate(&none, false, false);
    EXPECT_EQ(none, nullptr);

    MqttEventHandle manual = nullptr;
    MqttEventCreate(&manual, true, true);
    ASSERT_NE(manual, nullptr);
    // A timeout of 0 only polls: a new event starts unset.
    EXPECT_EQ(MqttEventWait(manual, 0), kMqttWaitTimeout);
    MqttEventSet(manual);
    EXPECT_EQ(MqttEventWait(manual, 0), kMqttWaitSignalled);
    EXPECT_EQ(MqttEventWait(manual, 0), kMqttWaitSignalled);  // stays set
    MqttEventReset(manual);
    EXPECT_EQ(MqttEventWait(manual, 0), kMqttWaitTimeout);
    MqttEventDelete(manual);

    MqttEventHandle automatic = nullptr;
    MqttEventCreate(&automatic, true, false);
    // The set may come before or after the wait begins. Both orders pass because the event holds
    // the signal until a wait takes it.
    std::thread setter([&] { MqttEventSet(automatic); });
    EXPECT_EQ(MqttEventWaitForever(automatic), kMqttWaitSignalled);
    // The setter must be finished with the event before it is deleted.
    setter.join();
    EXPECT_EQ(MqttEventWait(automatic, 0), kMqttWaitTimeout);  // taken by the wait
    MqttEventDelete(automatic);

    MqttCriticalSection lock;
    MqttLockInit(&lock);
    MqttLock(&lock);
    // The lock is recursive: the owning thread may take it again, and it is free only after as
    // many unlocks. With one missing, the join below would never return.
    MqttLock(&lock);
    MqttUnlock(&lock);
    MqttUnlock(&lock);
    bool taken = false;
    std::thread other([&] {
        MqttLockGuard guard(&lock);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);
    MqttLockDelete(&lock);

    // The distance counts modulo 2^32: from 0xFFFFFFF0 to 0x10 is 32 ticks forward, so the first
    // tick has passed. Swapped, the distance is 32 backward.
    EXPECT_TRUE(MqttTickPassed(0xFFFFFFF0u, 0x10u));  // across the wrap
    EXPECT_FALSE(MqttTickPassed(0x10u, 0xFFFFFFF0u));
    // This delay brings the current tick count to exactly 0 after the wrap, a value a deadline
    // must never take.
    EXPECT_NE(MqttDeadline(0u - MqttTickCount()), 0u);
    std::int64_t now = 0;
    MqttNowFileTime(&now);
    EXPECT_GT(now, 125911584000000000LL);  // after 2000-01-01
    // File times count 100 ns units, so a multiple of 10000 means whole milliseconds.
    EXPECT_EQ(now % 10000, 0);
}

TEST(MqttTlsConfig, CipherNames) {
    EXPECT_EQ(CTlsConfig::CipherId("AES128-SHA"), 0x002F);
    EXPECT_EQ(CTlsConfig::CipherId("ECDHE-ECDSA-AES128-GCM-SHA256"), 0xC02B);
    EXPECT_EQ(CTlsConfig::CipherId("TLS_AES_256_GCM_SHA384"), 0x1302);
    EXPECT_EQ(CTlsConfig::CipherId("PSK-AES128-CBC-SHA256"), 0x00AE);
    // Names must match in full: the known AES128-SHA is only a prefix here.
    EXPECT_EQ(CTlsConfig::CipherId("AES128-SHA2"), 0);
    CTlsConfig config;
    EXPECT_EQ(config.version, "tlsv1.2");
    const std::vector<int>* list = nullptr;
    EXPECT_EQ(config.CipherList(&list), 1);  // no cipher text
    ASSERT_EQ(config.SetCiphers("NOPE:ECDHE-ECDSA-AES128-GCM-SHA256:ALSO-NOPE:PSK-AES128-CBC-SHA256"), 0);
    ASSERT_EQ(config.CipherList(&list), 0);
    // Unknown names are skipped, the order of the text is kept, and a 0 ends the list as mbedtls
    // expects.
    EXPECT_EQ(*list, (std::vector<int>{0xC02B, 0x00AE, 0}));
    ASSERT_EQ(config.SetCiphers("NOPE:TLS_AES_128_GCM_SHA256"), 0);  // nothing this TLS library offers
    // SetCiphers accepts the text unchecked against the library; the error appears only when the
    // list is asked for.
    EXPECT_EQ(config.CipherList(&list), static_cast<std::int32_t>(0x9811070Cu));
    EXPECT_EQ(config.SetCiphers(nullptr), 0);  // keeps the list
    EXPECT_EQ(config.CipherText(), "NOPE:TLS_AES_128_GCM_SHA256");
}

TEST(MqttTlsConfig, TlsFilesAreBoundedAndKeepPemTerminated) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/qvmqtt-files-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string pem = std::string(dir) + "/a.pem";
    const std::string der = std::string(dir) + "/a.der";
    const std::string empty = std::string(dir) + "/empty";
    std::FILE* f = std::fopen(pem.c_str(), "wb");
    std::fputs("-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n", f);
    std::fclose(f);
    f = std::fopen(der.c_str(), "wb");
    // None of the five bytes is zero, so fputs writes them all.
    std::fputs("\x30\x03\x02\x01\x01", f);
    std::fclose(f);
    f = std::fopen(empty.c_str(), "wb");
    std::fclose(f);
    std::vector<std::uint8_t> content;
    ASSERT_EQ(COsClientSocket::ReadTlsFile(pem, content), 0);
    // The mbedtls parsers take PEM only with a terminating zero counted in the length.
    EXPECT_EQ(content.back(), 0);
    ASSERT_EQ(COsClientSocket::ReadTlsFile(der, content), 0);
    // DER gets no added zero, and nothing of the PEM read before into the same vector remains.
    EXPECT_EQ(content.size(), 5u);
    EXPECT_EQ(COsClientSocket::ReadTlsFile(empty, content), static_cast<std::int32_t>(0x98110705u));
    EXPECT_EQ(COsClientSocket::ReadTlsFile(std::string(dir) + "/missing", content),
              static_cast<std::int32_t>(0x9811070Cu));
    ::setenv("QV_CONFIGPATH", dir, 1);
    // No slash follows the variable and the directory has none at its end, so the expansion has to
    // supply the separator.
    EXPECT_EQ(COsClientSocket::ReadTlsFile("%QV_CONFIGPATH%a.der", content), 0);
    ::unsetenv("QV_CONFIGPATH");
    // The files go first, as rmdir removes only an empty directory.
    std::remove(pem.c_str());
    std::remove(der.c_str());
    std::remove(empty.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace QvIot
