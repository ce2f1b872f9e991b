// Status codes with their text, and a status that carries diagnostic
// information.
#pragma once

#include <memory>

#include "opcua/base/uanodeid.h"

class UaStatusCode {
 public:
  UaStatusCode() = default;
  UaStatusCode(OpcUa_StatusCode code) : m_code(code) {}  // NOLINT
  UaStatusCode& operator=(OpcUa_StatusCode code) {
    m_code = code;
    return *this;
  }
  operator OpcUa_StatusCode() const { return m_code; }
  OpcUa_StatusCode statusCode() const { return m_code; }
  OpcUa_StatusCode code() const { return m_code; }
  void setStatusCode(OpcUa_StatusCode code) { m_code = code; }
  bool isGood() const { return OpcUa_IsGood(m_code); }
  bool isNotGood() const { return OpcUa_IsNotGood(m_code); }
  bool isUncertain() const { return OpcUa_IsUncertain(m_code); }
  bool isNotUncertain() const { return OpcUa_IsNotUncertain(m_code); }
  bool isBad() const { return OpcUa_IsBad(m_code); }
  bool isNotBad() const { return OpcUa_IsNotBad(m_code); }
  // Symbolic name ("BadTypeMismatch"), or the code as "0x80740000" when unknown.
  UaString toString() const;

 private:
  OpcUa_StatusCode m_code = OpcUa_Good;
};

// Diagnostic information in readable form; the service layer turns it into
// string-table indexes when a response carries it.
struct UaDiagnosticInfo {
  UaString namespaceUri;
  OpcUa_Int32 symbolicId = -1;  // a code in the namespace, -1 when absent
  UaLocalizedText localizedText;
  UaString additionalInfo;
  OpcUa_StatusCode innerStatusCode = OpcUa_Good;
};

class UaStatus : public UaStatusCode {
 public:
  UaStatus() = default;
  UaStatus(OpcUa_StatusCode code) : UaStatusCode(code) {}  // NOLINT
  UaStatus(const UaStatus& other);
  UaStatus& operator=(const UaStatus& other);
  UaStatus& operator=(OpcUa_StatusCode code);

  void setStatus(OpcUa_StatusCode code, const UaString& additionalInfo = UaString());
  // Attaches diagnostic information: a namespace, a code in it and a text.
  void setDiagnosticInfo(const UaString& namespaceUri, OpcUa_Int32 code, const UaLocalizedText& text);
  void setDiagnosticInfo(const UaDiagnosticInfo& info);
  // Null when none is attached.
  const UaDiagnosticInfo* pDiagnosticInfo() const { return m_diagnostic.get(); }
  bool hasDiagnosticInfo() const { return m_diagnostic != nullptr; }
  void clearDiagnosticInfo() { m_diagnostic.reset(); }

 private:
  std::unique_ptr<UaDiagnosticInfo> m_diagnostic;
};
