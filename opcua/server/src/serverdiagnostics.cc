// The diagnostics summary below the Server object: the session and
// subscription counters the server keeps since it started, read as values of
// the summary's variables and of the summary structure itself.
#include "opcua/server/servermanager.h"
#include "server_internal.h"
#include "serverio_internal.h"

namespace {

// Refusals that stem from security: an unknown or foreign session, an
// identity or signature that is not accepted.
bool isSecurityRejection(OpcUa_StatusCode status) {
  // The first three codes are the ones findSession answers with. A status outside the list, such
  // as OpcUa_BadNothingToDo, still counts as a rejection but not as a security one.
  switch (status) {
    case OpcUa_BadSessionIdInvalid:
    case OpcUa_BadSessionNotActivated:
    case OpcUa_BadSecureChannelIdInvalid:
    case OpcUa_BadIdentityTokenInvalid:
    case OpcUa_BadIdentityTokenRejected:
    case OpcUa_BadUserAccessDenied:
    case OpcUa_BadUserSignatureInvalid:
    case OpcUa_BadApplicationSignatureInvalid:
    case OpcUa_BadSecurityChecksFailed:
    case OpcUa_BadSecurityModeRejected:
    case OpcUa_BadSecurityPolicyRejected: return true;
    default: return false;
  }
}

}  // namespace

// Each call counts one refused request, and with establishing set also one refused session; the
// security counters go up beside the totals, not instead of them. OpcUa_BadUserAccessDenied with
// establishing true raises all four counters, while OpcUa_BadNothingToDo with establishing false
// raises only rejectedRequests.
void ServerManager::countRejected(OpcUa_StatusCode status, bool establishing) {
  const bool security = isSecurityRejection(status);
  ++m_diagnostics.rejectedRequests;
  if (security) ++m_diagnostics.securityRejectedRequests;
  if (!establishing) return;
  ++m_diagnostics.rejectedSessions;
  if (security) ++m_diagnostics.securityRejectedSessions;
}

// Not one consistent snapshot: the session map is counted under m_lock, but the counters are
// loaded one after another. A session that starts meanwhile can show in one count and not yet in
// another.
OpcUa_ServerDiagnosticsSummaryDataType ServerManager::diagnosticsSummary() const {
  OpcUa_ServerDiagnosticsSummaryDataType d;
  OpcUa_ServerDiagnosticsSummaryDataType_Initialize(&d);
  d.ServerViewCount = 0;  // the server creates no views
  {
    // Held just for the map's size, so the engine below is asked without m_lock.
    std::lock_guard<std::mutex> g(m_lock);
    d.CurrentSessionCount = static_cast<OpcUa_UInt32>(m_sessions.size());
  }
  d.CumulatedSessionCount = m_diagnostics.cumulatedSessions.load();
  d.SecurityRejectedSessionCount = m_diagnostics.securityRejectedSessions.load();
  d.RejectedSessionCount = m_diagnostics.rejectedSessions.load();
  d.SessionTimeoutCount = m_diagnostics.sessionTimeouts.load();
  d.SessionAbortCount = m_diagnostics.sessionAborts.load();
  // Before startIO and after stopIO there is no engine, and both counts keep the zero they were
  // initialized with.
  if (m_io) {
    d.CurrentSubscriptionCount = static_cast<OpcUa_UInt32>(m_io->engine.subscriptionCount());
    d.PublishingIntervalCount = static_cast<OpcUa_UInt32>(m_io->engine.publishingIntervalCount());
  }
  d.CumulatedSubscriptionCount = m_diagnostics.cumulatedSubscriptions.load();
  d.SecurityRejectedRequestsCount = m_diagnostics.securityRejectedRequests.load();
  d.RejectedRequestsCount = m_diagnostics.rejectedRequests.load();
  return d;
}

// Only registers sources in m_ns0Changes, so it has to run before initialize imports the namespace
// 0 nodes with them. The sources capture this and work out their value when the variable is read.
void ServerManager::publishDiagnostics() {
  auto value = [](const UaVariant& v) {
    UaDateTime now = UaDateTime::now();
    return UaDataValue(v, OpcUa_Good, now, now);
  };
  m_ns0Changes.setValueSource(UaNodeId(OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary, 0), [this, value] {
    OpcUa_ServerDiagnosticsSummaryDataType d = diagnosticsSummary();
    UaExtensionObject e;
    e.setEncodeableObject(&OpcUa_ServerDiagnosticsSummaryDataType_EncodeableType, &d);
    OpcUa_ServerDiagnosticsSummaryDataType_Clear(&d);
    return value(UaVariant(e));
  });
  // Pairs a variable's node id with the structure member it shows, so one loop can serve all the
  // single counters.
  struct Counter {
    OpcUa_UInt32 id;
    OpcUa_UInt32 OpcUa_ServerDiagnosticsSummaryDataType::*field;
  };
  using S = OpcUa_ServerDiagnosticsSummaryDataType;
  static const Counter kCounters[] = {
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_ServerViewCount, &S::ServerViewCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount, &S::CurrentSessionCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CumulatedSessionCount, &S::CumulatedSessionCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SecurityRejectedSessionCount,
       &S::SecurityRejectedSessionCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedSessionCount, &S::RejectedSessionCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionTimeoutCount, &S::SessionTimeoutCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionAbortCount, &S::SessionAbortCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSubscriptionCount,
       &S::CurrentSubscriptionCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CumulatedSubscriptionCount,
       &S::CumulatedSubscriptionCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_PublishingIntervalCount, &S::PublishingIntervalCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SecurityRejectedRequestsCount,
       &S::SecurityRejectedRequestsCount},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedRequestsCount, &S::RejectedRequestsCount},
  };
  for (const Counter& c : kCounters) {
    // Captures c and value by copy, because value is a local of this method and the source runs
    // long after it has returned. A read of RejectedSessionCount builds a whole summary and picks
    // d.*c.field from it, so the single variables follow the same rules as the structure,
    // including the zeros while there is no engine.
    m_ns0Changes.setValueSource(UaNodeId(c.id, 0), [this, value, c] {
      OpcUa_ServerDiagnosticsSummaryDataType d = diagnosticsSummary();
      return value(UaVariant(d.*c.field));
    });
  }
  // The summary is kept; the per-session and per-subscription arrays are not.
  m_ns0Changes.setValue(UaNodeId(OpcUaId_Server_ServerDiagnostics_EnabledFlag, 0), UaVariant(true));
}
