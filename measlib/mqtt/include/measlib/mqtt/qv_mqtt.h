// The C-style MQTT client functions (prefix QvMqtt_). Each takes the client
// handle first and forwards to the extension client object; a null handle
// never reaches an object and answers -1 (null, or nothing, where noted).
//
// Results are 32-bit codes: 0 success, the library's 0x981107xx codes and
// the codes of the protocol client. Connection callbacks carry combined
// codes that QvMqtt_result_text reads: an MQTT reason code (0 to 16777216),
// -(status | 0x2000000) for a client status code, -(-tlsCode | 0x4000000)
// for a TLS library code.
//
// Callbacks run on the client's loop thread (or on the caller's thread with
// QvMqtt_loop_once); each receives the client and its user object first.
#pragma once

#include <cstdint>

namespace QvIot {
class CIotMqttClient_QvExt;
}  // namespace QvIot

using QvMqttHandle = QvIot::CIotMqttClient_QvExt*;

// One node of an MQTT 5 property list. Lists built with the property
// functions own their texts and data; lists handed to callbacks borrow them
// and are freed by the client after the call.
struct MqttProperty {
    MqttProperty* next;
    std::uint64_t value;   // the number, or the address of the NUL-terminated text or data
    std::uint64_t length;  // length of text or data (0 for numbers)
    char* name;            // name of a user property, else null
    std::int32_t identifier;
};

// A received message, valid only during the callback.
struct MqttMessage {
    std::uint16_t messageId;
    const char* topic;
    const void* payload;
    std::int32_t payloadLength;
    std::int32_t qos;
    bool offeredAgain;  // offered again after the receiver refused it (3.1.1 form only)
};

using QvMqttConnectCallback = void (*)(QvMqttHandle, void* user, int rc);
using QvMqttDisconnectCallback = void (*)(QvMqttHandle, void* user, int rc);
using QvMqttMessageCallback = void (*)(QvMqttHandle, void* user, const MqttMessage* message);
using QvMqttPublishCallback = void (*)(QvMqttHandle, void* user, int mid);
using QvMqttSubscribeCallback = void (*)(QvMqttHandle, void* user, int mid, int count, const int* granted);
using QvMqttUnsubscribeCallback = void (*)(QvMqttHandle, void* user, int mid);
using QvMqttConnectV5Callback = void (*)(QvMqttHandle, void* user, int rc, int flags, const MqttProperty* props);
using QvMqttDisconnectV5Callback = void (*)(QvMqttHandle, void* user, int rc, const MqttProperty* props);
using QvMqttPublishV5Callback = void (*)(QvMqttHandle, void* user, int mid, int reason, const MqttProperty* props);
using QvMqttMessageV5Callback = void (*)(QvMqttHandle, void* user, const MqttMessage* message,
                                         const MqttProperty* props);
using QvMqttSubscribeV5Callback = void (*)(QvMqttHandle, void* user, int mid, int count, const int* granted,
                                           const MqttProperty* props);
using QvMqttUnsubscribeV5Callback = void (*)(QvMqttHandle, void* user, int mid, const MqttProperty* props);
using QvMqttStateCallback = void (*)(QvMqttHandle, void* user, bool state);
using QvMqttLogCallback = void (*)(QvMqttHandle, void* user, int level, const char* text);

// Client and library.
QvMqttHandle QvMqtt_new(const char* clientId, bool cleanSession, void* user);
void QvMqtt_destroy(QvMqttHandle client);
int QvMqtt_lib_version(int* major, int* minor, int* revision);
int QvMqtt_lib_init(QvMqttHandle client);
int QvMqtt_lib_cleanup(QvMqttHandle client);
void* QvMqtt_user_data(QvMqttHandle client);
// Option 1: protocol version (4 MQTT 3.1.1, 5 MQTT 5).
int QvMqtt_int_option(QvMqttHandle client, int option, int value);

// Settings of the next connection.
int QvMqtt_will_set(QvMqttHandle client, const char* topic, int payloadLength, const void* payload, int qos,
                    bool retain);
int QvMqtt_will_set_v5(QvMqttHandle client, const char* topic, int payloadLength, const void* payload, int qos,
                       bool retain, MqttProperty* properties);
int QvMqtt_username_pw_set(QvMqttHandle client, const char* user, const char* password);
int QvMqtt_tls_set(QvMqttHandle client, const char* caFile, const char* caPath, const char* certFile,
                   const char* keyFile, const char* keyPassword);
int QvMqtt_tls_opts_set(QvMqttHandle client, bool noVerification, const char* tlsVersion, const char* ciphers);
int QvMqtt_tls_psk_set(QvMqttHandle client, const char* pskHex, const char* identity, const char* ciphers);
int QvMqtt_tls_insecure_set(QvMqttHandle client, bool noVerification);
int QvMqtt_tls_crl_set(QvMqttHandle client, const char* crl);
int QvMqtt_reconnect_delay_set(QvMqttHandle client, unsigned delay, unsigned maximumDelay, int mode);

// Connection.
int QvMqtt_connect(QvMqttHandle client, const char* host, int port, int keepAlive);
int QvMqtt_connect_with_props(QvMqttHandle client, const char* host, int port, int keepAlive, MqttProperty* properties);
int QvMqtt_connect_bind(QvMqttHandle client, const char* host, int port, int keepAlive, const char* bindAddress);
int QvMqtt_connect_v5(QvMqttHandle client, const char* host, int port, int keepAlive, const char* bindAddress,
                      MqttProperty* properties);
int QvMqtt_disconnect(QvMqttHandle client);
// MQTT 5: the reason code goes into the DISCONNECT (0x04 makes the broker
// publish the will); codes a client may not send are refused.
int QvMqtt_disconnect_v5(QvMqttHandle client, int reasonCode, MqttProperty* properties);
// Connects again, also after a server DISCONNECT after which the client does
// not connect by itself (0x8E session taken over, 0x81, 0x82, 0x95, 0x9A-0x9E).
int QvMqtt_reconnect(QvMqttHandle client);
int QvMqtt_loop(QvMqttHandle client);
int QvMqtt_loop_once(QvMqttHandle client);
int QvMqtt_loop_stop(QvMqttHandle client, bool force);

// Messages. `mid` (optional) gives a message id, or receives the one drawn.
int QvMqtt_publish(QvMqttHandle client, int* mid, const char* topic, int payloadLength, const void* payload, int qos,
                   bool retain, bool queue);
int QvMqtt_publish_v5(QvMqttHandle client, int* mid, const char* topic, int payloadLength, const void* payload, int qos,
                      bool retain, bool queue, MqttProperty* properties);
int QvMqtt_subscribe(QvMqttHandle client, int* mid, const char* filter, int qos);
int QvMqtt_subscribe_v5(QvMqttHandle client, int* mid, const char* filter, int qos, int options,
                        MqttProperty* properties);
int QvMqtt_subscribe_multiple(QvMqttHandle client, int* mid, int count, char* const* filters, int qos, int options,
                              MqttProperty* properties);
int QvMqtt_unsubscribe(QvMqttHandle client, int* mid, const char* filter);
int QvMqtt_unsubscribe_v5(QvMqttHandle client, int* mid, const char* filter, MqttProperty* properties);
int QvMqtt_unsubscribe_multiple(QvMqttHandle client, int* mid, int count, char* const* filters,
                                MqttProperty* properties);
int QvMqtt_topic_matches_sub(QvMqttHandle client, const char* filter, const char* topic, bool* result);

// Callbacks.
void QvMqtt_connect_callback_set(QvMqttHandle client, QvMqttConnectCallback callback);
void QvMqtt_disconnect_callback_set(QvMqttHandle client, QvMqttDisconnectCallback callback);
void QvMqtt_message_callback_set(QvMqttHandle client, QvMqttMessageCallback callback);
void QvMqtt_publish_callback_set(QvMqttHandle client, QvMqttPublishCallback callback);
void QvMqtt_subscribe_callback_set(QvMqttHandle client, QvMqttSubscribeCallback callback);
void QvMqtt_unsubscribe_callback_set(QvMqttHandle client, QvMqttUnsubscribeCallback callback);
void QvMqtt_connect_v5_callback_set(QvMqttHandle client, QvMqttConnectV5Callback callback);
void QvMqtt_disconnect_v5_callback_set(QvMqttHandle client, QvMqttDisconnectV5Callback callback);
void QvMqtt_message_v5_callback_set(QvMqttHandle client, QvMqttMessageV5Callback callback);
void QvMqtt_publish_v5_callback_set(QvMqttHandle client, QvMqttPublishV5Callback callback);
void QvMqtt_subscribe_v5_callback_set(QvMqttHandle client, QvMqttSubscribeV5Callback callback);
void QvMqtt_unsubscribe_v5_callback_set(QvMqttHandle client, QvMqttUnsubscribeV5Callback callback);
void QvMqtt_state_callback_set(QvMqttHandle client, QvMqttStateCallback callback);
void QvMqtt_log_callback_set(QvMqttHandle client, QvMqttLogCallback callback);

// Texts.
const char* QvMqtt_error_text(int code);
const char* QvMqtt_mqtt_reason_text(int code);
const char* QvMqtt_result_text(int code);
const char* QvMqtt_connack_text(int code);
