#include "opcua/base/uastatus.h"

#include <cstdio>

UaString UaStatusCode::toString() const {
  if (const char* name = OpcUa_StatusCode_Name(m_code)) return UaString(name);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08X", m_code);
  return UaString(buf);
}

UaStatus::UaStatus(const UaStatus& other) : UaStatusCode(other) {
  if (other.m_diagnostic) m_diagnostic = std::make_unique<UaDiagnosticInfo>(*other.m_diagnostic);
}
UaStatus& UaStatus::operator=(const UaStatus& other) {
  if (this != &other) {
    setStatusCode(other.statusCode());
    m_diagnostic.reset(other.m_diagnostic ? new UaDiagnosticInfo(*other.m_diagnostic) : nullptr);
  }
  return *this;
}
UaStatus& UaStatus::operator=(OpcUa_StatusCode code) {
  setStatusCode(code);
  m_diagnostic.reset();
  return *this;
}
void UaStatus::setStatus(OpcUa_StatusCode code, const UaString& additionalInfo) {
  setStatusCode(code);
  if (additionalInfo.isEmpty()) {
    m_diagnostic.reset();
    return;
  }
  if (!m_diagnostic) m_diagnostic = std::make_unique<UaDiagnosticInfo>();
  m_diagnostic->additionalInfo = additionalInfo;
}
void UaStatus::setDiagnosticInfo(const UaString& namespaceUri, OpcUa_Int32 code, const UaLocalizedText& text) {
  if (!m_diagnostic) m_diagnostic = std::make_unique<UaDiagnosticInfo>();
  m_diagnostic->namespaceUri = namespaceUri;
  m_diagnostic->symbolicId = code;
  m_diagnostic->localizedText = text;
}
void UaStatus::setDiagnosticInfo(const UaDiagnosticInfo& info) {
  m_diagnostic = std::make_unique<UaDiagnosticInfo>(info);
}
