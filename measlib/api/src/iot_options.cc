#include "measlib/api/iot_options.h"

#include <cstddef>

namespace QvMeasSrv {

static_assert(sizeof(void*) != 8 || sizeof(QvQuantix_IotOptions) == 136, "IoT options record layout");
static_assert(sizeof(void*) != 8 || offsetof(QvQuantix_IotOptions, clientId) == 24, "IoT options record layout");
static_assert(sizeof(void*) != 8 || offsetof(QvQuantix_IotOptions, tlsCiphers) == 128, "IoT options record layout");

namespace {

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

MqttConfig IotOptionsToMqttConfig(const QvQuantix_IotOptions& options) {
    MqttConfig config;
    config.Version = options.version;
    config.QoS = options.qos;
    config.TcpPort = options.tcpPort;
    config.KeepAlive = options.keepAlive;
    config.AutoConnect = options.autoConnect != 0;
    config.CleanSession = options.cleanSession != 0;
    config.ClientId = Text(options.clientId);
    config.Host = Text(options.host);
    config.Topic = Text(options.topic);
    config.UserName = Text(options.userName);
    config.UserPwd = Text(options.userPwd);
    config.Tls.CaFile = Text(options.tlsCaFile);
    config.Tls.CertFile = Text(options.tlsCertFile);
    config.Tls.KeyFile = Text(options.tlsKeyFile);
    config.Tls.KeyPwd = Text(options.tlsKeyPwd);
    config.Tls.CrlFile = Text(options.tlsCrlFile);
    config.Tls.PskId = Text(options.tlsPskId);
    config.Tls.PskPwd = Text(options.tlsPskPwd);
    config.Tls.Version = Text(options.tlsVersion);
    config.Tls.Ciphers = Text(options.tlsCiphers);
    return config;
}

}  // namespace QvMeasSrv
