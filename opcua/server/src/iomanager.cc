#include "opcua/server/iomanager.h"

#include "opcua/server/uasession.h"

// ---------------------------------------------------------------- ServiceContext
ServiceContext::ServiceContext(const ServiceContext& other)
    : m_timeoutHint(other.m_timeoutHint),
      m_returnDiagnostics(other.m_returnDiagnostics),
      m_requestHandle(other.m_requestHandle) {
  setSession(other.m_session);
}

ServiceContext& ServiceContext::operator=(const ServiceContext& other) {
  if (this != &other) {
    setSession(other.m_session);
    m_timeoutHint = other.m_timeoutHint;
    m_returnDiagnostics = other.m_returnDiagnostics;
    m_requestHandle = other.m_requestHandle;
  }
  return *this;
}

ServiceContext::~ServiceContext() { setSession(nullptr); }

void ServiceContext::setSession(Session* session) {
  if (session == m_session) return;
  if (session) session->addReference();
  if (m_session) m_session->releaseReference();
  m_session = session;
}

// ---------------------------------------------------------------- DataMonitoredItemSpec
DataMonitoredItemSpec::DataMonitoredItemSpec() { OpcUa_ReadValueId_Initialize(&m_itemToMonitor); }

DataMonitoredItemSpec::DataMonitoredItemSpec(const DataMonitoredItemSpec& other) {
  OpcUa_ReadValueId_Initialize(&m_itemToMonitor);
  *this = other;
}

DataMonitoredItemSpec& DataMonitoredItemSpec::operator=(const DataMonitoredItemSpec& other) {
  if (this == &other) return *this;
  OpcUa_ReadValueId_Clear(&m_itemToMonitor);
  OpcUa_EncodeableObject_CopyTo(&OpcUa_ReadValueId_EncodeableType, &other.m_itemToMonitor, &m_itemToMonitor);
  m_requestedSamplingInterval = other.m_requestedSamplingInterval;
  m_pDataCallback = other.m_pDataCallback;
  m_createResult = other.m_createResult;
  m_monitoredItemId = other.m_monitoredItemId;
  m_revisedSamplingInterval = other.m_revisedSamplingInterval;
  m_isInitialValueProvided = other.m_isInitialValueProvided;
  m_initialValue = other.m_initialValue;
  return *this;
}

DataMonitoredItemSpec::~DataMonitoredItemSpec() { OpcUa_ReadValueId_Clear(&m_itemToMonitor); }
