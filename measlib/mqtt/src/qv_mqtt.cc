// The C-style MQTT client functions: each forwards to the extension client
// object behind the handle. No exception leaves a function.
#include "measlib/mqtt/qv_mqtt.h"

#include <exception>
#include <new>

#include "measlib/mqtt/mqtt_ext_client.h"

using QvIot::CIotMqttClient_QvExt;

namespace {

template <class F>
int Call(QvMqttHandle client, F&& f) {
    if (client == nullptr)
        return -1;
    try {
        return f(*client);
    } catch (const std::bad_alloc&) {
        return static_cast<int>(0x9811070Au);
    } catch (...) {
        return static_cast<int>(0x98110718u);
    }
}

template <class F>
void SetCallback(QvMqttHandle client, F&& f) {
    if (client == nullptr)
        return;
    try {
        f(*client);
    } catch (...) {
        // Before QvMqtt_lib_init there is no callback sink: nothing is set.
    }
}

}  // namespace

QvMqttHandle QvMqtt_new(const char* clientId, bool cleanSession, void* user) {
    try {
        return new CIotMqttClient_QvExt(clientId, cleanSession, user);
    } catch (...) {
        return nullptr;
    }
}

void QvMqtt_destroy(QvMqttHandle client) { delete client; }

int QvMqtt_lib_version(int* major, int* minor, int* revision) {
    if (major != nullptr)
        *major = QvIot::kMqttLibMajor;
    if (minor != nullptr)
        *minor = QvIot::kMqttLibMinor;
    if (revision != nullptr)
        *revision = QvIot::kMqttLibRevision;
    return QvIot::kMqttLibMajor * 1000000 + QvIot::kMqttLibMinor * 1000 + QvIot::kMqttLibRevision;
}

int QvMqtt_lib_init(QvMqttHandle c) {
    return Call(c, [](CIotMqttClient_QvExt& x) { return x.lib_init(); });
}
int QvMqtt_lib_cleanup(QvMqttHandle c) {
    return Call(c, [](CIotMqttClient_QvExt& x) { return x.lib_cleanup(); });
}
void* QvMqtt_user_data(QvMqttHandle c) { return c != nullptr ? c->user_data() : nullptr; }
int QvMqtt_int_option(QvMqttHandle c, int option, int value) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.int_option_set(option, value); });
}
int QvMqtt_will_set(QvMqttHandle c, const char* topic, int length, const void* payload, int qos, bool retain) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.will_set(topic, length, payload, qos, retain); });
}
int QvMqtt_will_set_v5(QvMqttHandle c, const char* topic, int length, const void* payload, int qos, bool retain,
                       MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.will_set_v5(topic, length, payload, qos, retain, props); });
}
int QvMqtt_username_pw_set(QvMqttHandle c, const char* user, const char* password) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.username_pw_set(user, password); });
}
int QvMqtt_tls_set(QvMqttHandle c, const char* caFile, const char* caPath, const char* certFile, const char* keyFile,
                   const char* keyPassword) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.tls_set(caFile, caPath, certFile, keyFile, keyPassword); });
}
int QvMqtt_tls_opts_set(QvMqttHandle c, bool noVerification, const char* version, const char* ciphers) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.tls_opts_set(noVerification, version, ciphers); });
}
int QvMqtt_tls_psk_set(QvMqttHandle c, const char* psk, const char* identity, const char* ciphers) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.tls_psk_set(psk, identity, ciphers); });
}
int QvMqtt_tls_insecure_set(QvMqttHandle c, bool noVerification) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.tls_insecure_set(noVerification); });
}
int QvMqtt_tls_crl_set(QvMqttHandle c, const char* crl) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.tls_crl_set(crl); });
}
int QvMqtt_reconnect_delay_set(QvMqttHandle c, unsigned delay, unsigned maximum, int mode) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.reconnect_delay_set(delay, maximum, mode); });
}
int QvMqtt_connect(QvMqttHandle c, const char* host, int port, int keepAlive) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.connect(host, port, keepAlive); });
}
int QvMqtt_connect_with_props(QvMqttHandle c, const char* host, int port, int keepAlive, MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.connect_with_props(host, port, keepAlive, props); });
}
int QvMqtt_connect_bind(QvMqttHandle c, const char* host, int port, int keepAlive, const char* bind) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.connect_bind(host, port, keepAlive, bind); });
}
int QvMqtt_connect_v5(QvMqttHandle c, const char* host, int port, int keepAlive, const char* bind,
                      MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.connect_v5(host, port, keepAlive, bind, props); });
}
int QvMqtt_disconnect(QvMqttHandle c) {
    return Call(c, [](CIotMqttClient_QvExt& x) { return x.disconnect(); });
}
int QvMqtt_disconnect_v5(QvMqttHandle c, int reasonCode, MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.disconnect_v5(reasonCode, props); });
}
int QvMqtt_reconnect(QvMqttHandle c) {
    return Call(c, [](CIotMqttClient_QvExt& x) { return x.reconnect(); });
}
int QvMqtt_loop(QvMqttHandle c) {
    return Call(c, [](CIotMqttClient_QvExt& x) { return x.loop(); });
}
int QvMqtt_loop_once(QvMqttHandle c) {
    return Call(c, [](CIotMqttClient_QvExt& x) { return x.loop_once(); });
}
int QvMqtt_loop_stop(QvMqttHandle c, bool force) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.loop_stop(force); });
}
int QvMqtt_publish(QvMqttHandle c, int* mid, const char* topic, int length, const void* payload, int qos, bool retain,
                   bool queue) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.publish(mid, topic, length, payload, qos, retain, queue); });
}
int QvMqtt_publish_v5(QvMqttHandle c, int* mid, const char* topic, int length, const void* payload, int qos,
                      bool retain, bool queue, MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) {
        return x.publish_v5(mid, topic, length, payload, qos, retain, queue, props);
    });
}
int QvMqtt_subscribe(QvMqttHandle c, int* mid, const char* filter, int qos) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.subscribe(mid, filter, qos); });
}
int QvMqtt_subscribe_v5(QvMqttHandle c, int* mid, const char* filter, int qos, int options, MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.subscribe_v5(mid, filter, qos, options, props); });
}
int QvMqtt_subscribe_multiple(QvMqttHandle c, int* mid, int count, char* const* filters, int qos, int options,
                              MqttProperty* props) {
    return Call(
        c, [&](CIotMqttClient_QvExt& x) { return x.subscribe_multiple(mid, count, filters, qos, options, props); });
}
int QvMqtt_unsubscribe(QvMqttHandle c, int* mid, const char* filter) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.unsubscribe(mid, filter); });
}
int QvMqtt_unsubscribe_v5(QvMqttHandle c, int* mid, const char* filter, MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.unsubscribe_v5(mid, filter, props); });
}
int QvMqtt_unsubscribe_multiple(QvMqttHandle c, int* mid, int count, char* const* filters, MqttProperty* props) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.unsubscribe_multiple(mid, count, filters, props); });
}
int QvMqtt_topic_matches_sub(QvMqttHandle c, const char* filter, const char* topic, bool* result) {
    return Call(c, [&](CIotMqttClient_QvExt& x) { return x.topic_matches_sub(filter, topic, result); });
}

void QvMqtt_connect_callback_set(QvMqttHandle c, QvMqttConnectCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.connect_callback_set(cb); });
}
void QvMqtt_disconnect_callback_set(QvMqttHandle c, QvMqttDisconnectCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.disconnect_callback_set(cb); });
}
void QvMqtt_message_callback_set(QvMqttHandle c, QvMqttMessageCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.message_callback_set(cb); });
}
void QvMqtt_publish_callback_set(QvMqttHandle c, QvMqttPublishCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.publish_callback_set(cb); });
}
void QvMqtt_subscribe_callback_set(QvMqttHandle c, QvMqttSubscribeCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.subscribe_callback_set(cb); });
}
void QvMqtt_unsubscribe_callback_set(QvMqttHandle c, QvMqttUnsubscribeCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.unsubscribe_callback_set(cb); });
}
void QvMqtt_connect_v5_callback_set(QvMqttHandle c, QvMqttConnectV5Callback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.connect_v5_callback_set(cb); });
}
void QvMqtt_disconnect_v5_callback_set(QvMqttHandle c, QvMqttDisconnectV5Callback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.disconnect_v5_callback_set(cb); });
}
void QvMqtt_message_v5_callback_set(QvMqttHandle c, QvMqttMessageV5Callback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.message_v5_callback_set(cb); });
}
void QvMqtt_publish_v5_callback_set(QvMqttHandle c, QvMqttPublishV5Callback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.publish_v5_callback_set(cb); });
}
void QvMqtt_subscribe_v5_callback_set(QvMqttHandle c, QvMqttSubscribeV5Callback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.subscribe_v5_callback_set(cb); });
}
void QvMqtt_unsubscribe_v5_callback_set(QvMqttHandle c, QvMqttUnsubscribeV5Callback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.unsubscribe_v5_callback_set(cb); });
}
void QvMqtt_state_callback_set(QvMqttHandle c, QvMqttStateCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.state_callback_set(cb); });
}
void QvMqtt_log_callback_set(QvMqttHandle c, QvMqttLogCallback cb) {
    SetCallback(c, [&](CIotMqttClient_QvExt& x) { x.log_callback_set(cb); });
}
