/*
 * TLS parameters count as present when TLS is enabled or at least one listed text is non-empty.
 */
#include "measlib/model/tls_settings.h"

namespace QvMeasSrv {

bool MqttTlsConfig::HasTlsParameters() const noexcept {
    return IsTlsEnabled() || !Ca.empty() || !CaFile.empty() || !CaPath.empty() || !PskId.empty() || !Cert.empty() ||
           !CertFile.empty() || !Crl.empty() || !CrlFile.empty() || !CrlPath.empty();
}

}  // namespace QvMeasSrv
