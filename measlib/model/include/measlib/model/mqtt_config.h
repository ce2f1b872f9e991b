// MqttConfig: how the library reaches an MQTT broker (protocol version,
// address, credentials, quality of service, queue sizes and the TLS part).
//
// A plain value shared by the whole library: the C interface fills it from
// its IoT options, the sequence configuration binds it to JSON, the readers
// and writers over MQTT keep a copy. It carries the broker password and the
// TLS secrets; code that reports settings must leave them out.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/model/config_records.h"
#include "measlib/model/tls_settings.h"

namespace QvMeasSrv {

struct MqttConfig {
    std::uint32_t Flags = 0;
    std::uint32_t QoS = 1;
    std::uint32_t Version = 0;  // 0 MQTT 3.1.1, 1 MQTT 5
    std::uint32_t TcpPort = 1883;
    std::uint32_t KeepAlive = 60000;  // ms
    std::uint32_t QueueSize = 0;
    bool AutoConnect = false;
    bool CleanSession = true;
    std::string ClientId;
    std::string Host;
    std::string Topic;
    std::string UserName;
    std::string UserPwd;  // secret
    MqttTlsConfig Tls;
    std::string AzureSaS;  // secret
    std::uint32_t QueueMsgSize = 0;
    std::uint32_t SendQueueSize = 0;
    std::uint32_t ResendTimeout = 0;
    std::uint32_t FinalizeTimeout = 0;
    Cfg::PropertyList Properties;

    // Bit 0 of the TLS part's Flags.
    bool IsTlsEnabled() const noexcept { return Tls.IsTlsEnabled(); }
    bool HasTlsParameters() const noexcept { return Tls.HasTlsParameters(); }
    // Host and Topic both set.
    bool HasHostAndTopic() const noexcept { return !Host.empty() && !Topic.empty(); }

    bool operator==(const MqttConfig&) const = default;
};

}  // namespace QvMeasSrv
