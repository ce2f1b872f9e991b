// Settings records of the library's network clients: the TLS part of a
// client's connection settings and the settings of an HTTP client.
//
// The records carry secrets (key password, pre-shared key, private key
// text). They are plain values: nothing here writes them anywhere, and code
// that reports settings must leave these fields out.
#pragma once

#include <cstdint>
#include <string>

#include "measlib/model/config_records.h"

namespace QvMeasSrv {

// The TLS part of a client's settings (JSON key in brackets).
struct MqttTlsConfig {
    std::uint32_t Flags = 0;          // ["Flags"] bit 0 TLS on; bits 1 to 3 further switches
    std::string CaFile;               // ["CaFile"]
    std::string CertFile;             // ["CertFile"]
    std::string KeyFile;              // ["KeyFile"]
    std::string KeyPwd;               // ["KeyPwd"] secret
    std::string CrlFile;              // ["CrlFile"]
    std::string PskId;                // ["PskId"]
    std::string PskPwd;               // ["PskPwd"] secret
    std::string Version = "tlsv1.2";  // ["Version"]
    std::string Ciphers;              // ["Ciphers"]
    std::string Ca;                   // ["Ca"]
    std::string Key;                  // ["Key"] secret
    std::string Cert;                 // ["Cert"]
    std::string PskKey;               // ["PskKey"] secret
    std::string Crl;                  // ["Crl"]
    std::string CaPath;               // ["CaPath"]
    std::string CrlPath;              // ["CrlPath"]
    Cfg::PropertyList Properties;     // ["Properties"], items "Property"

    // Bit 0 of Flags.
    bool IsTlsEnabled() const noexcept { return (Flags & 0x1u) != 0; }
    // Bits 1, 2 and 3 of Flags, handed to a client's TLS set-up in this order;
    // their meaning belongs to the client.
    bool Bit1() const noexcept { return (Flags & 0x2u) != 0; }
    bool Bit2() const noexcept { return (Flags & 0x4u) != 0; }
    bool Bit3() const noexcept { return (Flags & 0x8u) != 0; }
    // True when TLS is on or any of Ca, CaFile, CaPath, PskId, Cert, CertFile,
    // Crl, CrlFile, CrlPath is set. Version, Ciphers, KeyFile, KeyPwd, Key,
    // PskPwd and PskKey alone do not count.
    bool HasTlsParameters() const noexcept;

    bool operator==(const MqttTlsConfig&) const = default;
};

// Settings handed to an HTTP client component.
struct HttpClientSettings {
    std::uint32_t Flags = 0;
    std::uint32_t Port = 80;  // handed on as 16 bits
    std::uint32_t Timeout = 1000;
    std::uint32_t Reserved = 1;  // meaning fixed by the client that reads it
    std::string Host;
    MqttTlsConfig Tls;
    std::string Extra;  // meaning fixed by the client that reads it

    bool HasHost() const noexcept { return !Host.empty(); }
    bool operator==(const HttpClientSettings&) const = default;
};

// Settings of an HTTP endpoint.
struct HttpEndpointSettings {
    std::uint32_t Flags = 0;
    std::uint32_t Port = 80;
    std::uint64_t Capacity = 4096;  // meaning fixed by the endpoint that reads it
    std::string Host;
    std::string Text1;
    std::string Text2;

    bool HasHost() const noexcept { return !Host.empty(); }
    bool operator==(const HttpEndpointSettings&) const = default;
};

}  // namespace QvMeasSrv
