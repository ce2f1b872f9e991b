#include "server/admin/ky_ua_gds_client.h"

#include <filesystem>
#include <set>

#include "gds_files_internal.h"
#include "opcua/crypto/uapkicertificate.h"
#include "server/base/ky_ua_server_access.h"
#include "server/base/ky_ua_serverconfig_base.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/platform_settings.h"

using namespace UaClientSdk;

CKyUaGdsClient CKyUaGdsClient::m_sInstance;

using QvPlatform::kTraceError;
using QvPlatform::kTraceInfo;
using QvPlatform::kTraceWarning;
using QvPlatform::Trace;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

bool KnownSecurePolicy(const UaString& uri) {
  static const char* const known[] = {"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15",
                                      "http://opcfoundation.org/UA/SecurityPolicy#Basic256",
                                      "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                                      "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
                                      "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss"};
  for (const char* k : known)
    if (uri == UaString(k)) return true;
  return false;
}

ServiceSettings CallSettings() {
  ServiceSettings s;
  s.callTimeout = CKyUaGdsClient::kCallTimeoutMs;
  return s;
}

}  // namespace

CKyUaGdsClient::CKyUaGdsClient() = default;

CKyUaGdsClient::~CKyUaGdsClient() {
  StopBackgroundProcessing();
  Guard g(m_lock);
  m_directory.reset();
  if (m_session) {
    ServiceSettings s = CallSettings();
    m_session->disconnect(s, OpcUa_True);
    m_session.reset();
    Notify();
  }
}

void CKyUaGdsClient::SetStatusListener(IKyUaGdsStatusChangeCallback* listener) {
  Guard g(m_lock);
  m_listener = listener;
}

void CKyUaGdsClient::Notify() {
  if (m_listener) m_listener->OnGdsStatusChange();
}

void CKyUaGdsClient::SetState(int32_t& state, int32_t value, bool notify) {
  state = value;
  if (notify) Notify();
}

bool CKyUaGdsClient::IsConnected() const { return m_session && m_session->isConnected() && m_directory; }

void CKyUaGdsClient::EnsureConnection() {
  if (!IsConnected()) ConnectGDS();
}

void CKyUaGdsClient::Init(CKyUaServerconfigBase*) {
  m_config.Load(CKyUaServerconfigBase::GetGdsConfigFileName(), CKyUaServerconfigBase::GetServerConfigBaseDir());
  m_registrationState = m_config.m_applicationId.isEmpty() ? GdsState_NotRegistered : GdsState_Registered;
  m_certificateState = m_config.m_certificateUpdated ? GdsState_CertificateUpdated : GdsState_NotSigned;
  m_crlState = m_config.m_crlUpdated ? GdsState_CrlUpdated : GdsState_CrlNotDownloaded;
}

// ---------------------------------------------------------------- connection
UaStatus CKyUaGdsClient::FindEndpointWithBestSecurity(SessionSecurityInfo& security) {
  UaDiscovery discovery;
  ServiceSettings settings = CallSettings();
  UaEndpointDescriptions endpoints;
  UaStatus s = discovery.getEndpoints(settings, m_config.m_gdsServerUrl, security, endpoints);
  if (s.isBad()) return s;
  if (endpoints.length() == 0) return OpcUa_Bad;
  const OpcUa_EndpointDescription* chosen = nullptr;
  OpcUa_Byte best = 0;
  for (OpcUa_UInt32 i = 0; i < endpoints.length(); ++i) {
    const OpcUa_EndpointDescription& e = endpoints[i];
    if (e.SecurityMode != OpcUa_MessageSecurityMode_Sign && e.SecurityMode != OpcUa_MessageSecurityMode_SignAndEncrypt)
      continue;
    if (!KnownSecurePolicy(UaString(&e.SecurityPolicyUri))) continue;
    if (e.SecurityLevel > best) {
      best = e.SecurityLevel;
      chosen = &e;
    }
  }
  if (!chosen) return OpcUa_Bad;
  // The GDS must be one the server's trust list holds: its certificate
  // decides which certificates the server gets.
  UaByteString certificate(chosen->ServerCertificate);
  UaStatus trusted = security.verifyServerCertificate(certificate);
  if (trusted.isBad()) {
    Trace(kTraceError, "GDS client: the certificate of the GDS is not trusted (0x%08x)", trusted.statusCode());
    return trusted.statusCode() == OpcUa_BadInvalidState ? UaStatus(OpcUa_BadCertificateUntrusted) : trusted;
  }
  security.messageSecurityMode = chosen->SecurityMode;
  security.sSecurityPolicy = UaString(&chosen->SecurityPolicyUri);
  security.serverCertificate = certificate;
  security.doServerCertificateVerify = true;
  security.allowDeprecatedPolicies = true;  // chosen only when the GDS offers nothing better
  return OpcUa_Good;
}

UaStatus CKyUaGdsClient::ConnectGDS() {
  Guard g(m_lock);
  if (m_config.m_gdsServerUrl.isEmpty()) {
    SetState(m_connectionState, GdsState_NotConnected, true);
    return OpcUa_Good;
  }
  if (IsConnected()) return OpcUa_Good;
  if (!m_session) m_session = std::make_unique<UaClientSdk::UaSession>();

  SessionConnectInfo info;
  info.sApplicationUri = m_config.m_applicationUri;
  info.sApplicationName = m_config.m_applicationName;
  info.sProductUri = m_config.m_productUri;
  info.sSessionName = UaString(("GdsClient_KyUaServer@" + OsUserGetComputerName()).c_str());
  info.bAutomaticReconnect = OpcUa_True;
  info.clientConnectionId = 2;

  SessionSecurityInfo security;
  m_config.setupSecurity(security);  // a missing user certificate is the normal case
  if (!m_config.m_gdsUser.isEmpty())
    security.setUserPasswordUserIdentity(m_config.m_gdsUser, m_config.m_gdsPassword);
  else
    security.setAnonymousUserIdentity();

  UaStatus s = FindEndpointWithBestSecurity(security);
  if (s.isGood()) s = m_session->connect(m_config.m_gdsServerUrl, info, security, this);
  if (s.isGood()) {
    m_directory = std::make_unique<UaCertificateDirectoryObject>(m_session.get());
    SetState(m_connectionState, GdsState_Connected, true);
    CheckRegistration();
    return s;
  }
  Trace(kTraceWarning, "GDS client: connecting to %s failed with 0x%08x", m_config.m_gdsServerUrl.toUtf8(),
        s.statusCode());
  SetState(m_connectionState, GdsState_ConnectFailed, true);
  return s;
}

void CKyUaGdsClient::Disconnect() {
  Guard g(m_lock);
  m_directory.reset();
  if (m_session) {
    ServiceSettings s = CallSettings();
    m_session->disconnect(s, OpcUa_True);
    m_session.reset();
    SetState(m_connectionState, GdsState_NotConnected, true);
  }
}

void CKyUaGdsClient::connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus serverStatus) {
  Guard g(m_lock);
  SetState(m_connectionState, serverStatus == UaClient::Connected ? GdsState_Connected : GdsState_NotConnected, true);
}

// ---------------------------------------------------------------- registration
UaStatus CKyUaGdsClient::RegisterNew() {
  UaApplicationRecordDataType record;
  OpcUa_ApplicationRecordDataType& r = record.data();
  m_config.m_applicationUri.copyTo(&r.ApplicationUri);
  r.ApplicationType = OpcUa_ApplicationType_Server;
  r.NoOfApplicationNames = 1;
  r.ApplicationNames = static_cast<OpcUa_LocalizedText*>(OpcUa_Memory_Alloc(sizeof(OpcUa_LocalizedText)));
  OpcUa_LocalizedText_Initialize(&r.ApplicationNames[0]);
  UaLocalizedText(UaString(""), m_config.m_applicationName).copyTo(&r.ApplicationNames[0]);
  m_config.m_productUri.copyTo(&r.ProductUri);
  r.NoOfServerCapabilities = 1;
  r.ServerCapabilities = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
  OpcUa_String_Initialize(&r.ServerCapabilities[0]);
  UaString("DA").copyTo(&r.ServerCapabilities[0]);
  r.NoOfDiscoveryUrls = 1;
  r.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
  OpcUa_String_Initialize(&r.DiscoveryUrls[0]);
  m_config.m_endpointUrl.copyTo(&r.DiscoveryUrls[0]);
  ServiceSettings settings = CallSettings();
  UaNodeId applicationId;
  UaStatus s = m_directory->registerApplication(settings, record, applicationId);
  if (s.isBad()) return s;
  m_config.setGdsApplicationObjectId(applicationId.toXmlString());
  m_registrationCheckPending = true;
  CheckRegistration();
  return s;
}

UaStatus CKyUaGdsClient::RegisterApplication() {
  Guard g(m_lock);
  if (!IsConnected()) {
    SetState(m_registrationState, GdsState_RegisterFailed, true);
    return OpcUa_BadNotConnected;
  }
  if (m_config.m_applicationId.length() >= 2) {
    ServiceSettings settings = CallSettings();
    UaApplicationRecordDataType record;
    UaStatus s = m_directory->getApplication(settings, UaNodeId::fromXmlString(m_config.m_applicationId), record);
    if (s.isGood()) {
      SetState(m_registrationState, GdsState_Registered, true);
      return s;
    }
    s = RegisterNew();
    if (s.isBad()) {
      m_config.setGdsApplicationObjectId(UaString());
      SetState(m_registrationState, GdsState_RegisterFailed, true);
    }
    return s;
  }
  UaStatus s = RegisterNew();
  if (s.isBad()) SetState(m_registrationState, GdsState_RegisterFailed, true);
  return s;
}

UaStatus CKyUaGdsClient::CheckRegistration() {
  Guard g(m_lock);
  if (!IsConnected()) {
    SetState(m_registrationState, GdsState_Unknown, false);
    return OpcUa_BadNotConnected;
  }
  auto change = [&](int32_t value) {
    if (m_registrationState != value) SetState(m_registrationState, value, true);
  };
  if (m_config.m_applicationId.length() < 2) {
    change(GdsState_NotRegistered);
    return OpcUa_BadNotSupported;
  }
  ServiceSettings settings = CallSettings();
  UaApplicationRecordDataType record;
  UaStatus s = m_directory->getApplication(settings, UaNodeId::fromXmlString(m_config.m_applicationId), record);
  if (s.isGood()) {
    change(GdsState_Registered);
    m_registrationCheckPending = false;
  } else {
    change(GdsState_NotRegistered);
  }
  return s;
}

UaStatus CKyUaGdsClient::Unregister(bool force) {
  Guard g(m_lock);
  if (m_config.m_applicationId.length() < 2) {
    m_config.Clear();
    m_config.Save(true);
    return OpcUa_BadNothingToDo;
  }
  UaStatus status = OpcUa_Good;
  if (!IsConnected()) status = ConnectGDS();
  if (!force && status.isBad()) return status;
  if (IsConnected()) {
    ServiceSettings settings = CallSettings();
    status = m_directory->unregisterApplication(settings, UaNodeId::fromXmlString(m_config.m_applicationId));
  }
  if (status.isGood() || force) {
    m_registrationState = GdsState_NotRegistered;
    m_certificateState = GdsState_NotSigned;
    m_crlState = GdsState_CrlNotDownloaded;
    m_pendingRequest = UaNodeId();
    m_config.Clear();
    m_config.Save(true);
    Notify();
  }
  Disconnect();
  return status;
}

// ---------------------------------------------------------------- certificates
UaStatus CKyUaGdsClient::StartSigningRequest() {
  Guard g(m_lock);
  if (m_config.m_applicationId.isEmpty()) {
    Trace(kTraceInfo, "GDS client: a certificate update needs the server registered with a GDS first");
    return OpcUa_BadInvalidState;
  }
  UaStatus status = OpcUa_Good;
  if (!IsConnected()) status = ConnectGDS();
  if (status.isBad() || !IsConnected()) {
    SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
    return status.isBad() ? status : UaStatus(OpcUa_BadNotConnected);
  }
  UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(UaString(m_config.m_serverCertificateFile.c_str()));
  UaPkiPrivateKey key = UaPkiPrivateKey::fromPEMFile(UaString(m_config.m_serverPrivateKeyFile.c_str()));
  if (certificate.isNull() || key.isNull() || !key.matches(certificate.publicKey())) {
    SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
    return OpcUa_BadConfigurationError;
  }
  const UaByteString request = certificate.createSigningRequest(key);
  if (request.isNull()) {
    SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
    return OpcUa_BadInternalError;
  }
  ServiceSettings settings = CallSettings();
  UaNodeId requestId;
  status = m_directory->startSigningRequest(settings, UaNodeId::fromXmlString(m_config.m_applicationId), UaNodeId(),
                                            UaNodeId(), request, requestId);
  if (status.isBad()) {
    SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
    return status;
  }
  m_pendingRequest = requestId;
  status = FinishSigningRequest();
  if (m_pendingRequest.isNull()) return status;
  SetState(m_certificateState, GdsState_SigningRequestPending, false);
  m_pollDelay = kFirstPoll;
  m_nextPoll = std::chrono::steady_clock::now() + m_pollDelay;
  Wake();
  if (!m_running) StartBackgroundProcessing();
  Notify();
  return status;
}

UaStatus CKyUaGdsClient::StoreCertificate(const UaByteString& der, const UaByteStringArray& issuers) {
  // The new certificate must be this server's: its key and its application URI.
  UaPkiCertificate certificate = UaPkiCertificate::fromDER(der);
  UaPkiPrivateKey key = UaPkiPrivateKey::fromPEMFile(UaString(m_config.m_serverPrivateKeyFile.c_str()));
  if (certificate.isNull() || key.isNull() || !key.matches(certificate.publicKey())) {
    Trace(kTraceError, "GDS client: the signed certificate does not belong to the server's key");
    return OpcUa_BadCertificateInvalid;
  }
  if (certificate.applicationUri() != m_config.m_applicationUri) {
    Trace(kTraceError, "GDS client: the signed certificate names another application (%s)",
          certificate.applicationUri().toUtf8());
    return OpcUa_BadCertificateUriInvalid;
  }
  const UaDateTime now = UaDateTime::now();
  if (certificate.validFrom() > now || certificate.validTo() < now) return OpcUa_BadCertificateTimeInvalid;
  // Issuers first, named by thumbprint: nothing the GDS chose reaches the file system.
  UaTrustListDataType issuerList;
  OpcUa_TrustListDataType& t = issuerList.data();
  t.SpecifiedLists = TrustListMask_IssuerCertificates;
  if (issuers.length() > 0) {
    t.NoOfIssuerCertificates = static_cast<OpcUa_Int32>(issuers.length());
    t.IssuerCertificates =
        static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ByteString) * issuers.length()));
    for (OpcUa_UInt32 i = 0; i < issuers.length(); ++i) {
      OpcUa_ByteString_Initialize(&t.IssuerCertificates[i]);
      UaByteString(issuers[i]).copyTo(&t.IssuerCertificates[i]);
    }
  }
  UaStatus saved = UaTrustListObject::saveTrustListAsFiles(
      issuerList, UaString(), UaString(), UaString(), UaString(m_config.m_issuersCertificatesLocation.c_str()), true);
  if (saved.isBad()) {
    Trace(kTraceError, "GDS client: the issuer certificates cannot be stored (0x%08x)", saved.statusCode());
    return saved;
  }
  if (!KyUaGdsFiles::WriteFileAtomically(m_config.m_serverCertificateFile, der.data(),
                                         static_cast<std::size_t>(der.length()), false)) {
    Trace(kTraceError, "GDS client: cannot write %s", m_config.m_serverCertificateFile.c_str());
    return OpcUa_BadInternalError;
  }
  return OpcUa_Good;
}

UaStatus CKyUaGdsClient::FinishSigningRequest() {
  Guard g(m_lock);
  if (!IsConnected()) return OpcUa_BadNotConnected;
  if (m_pendingRequest.isNull()) return OpcUa_Good;
  ServiceSettings settings = CallSettings();
  UaByteString certificate, privateKey;
  UaByteStringArray issuers;
  UaStatus s = m_directory->finishRequest(settings, UaNodeId::fromXmlString(m_config.m_applicationId), m_pendingRequest,
                                          certificate, privateKey, issuers);
  if (s.statusCode() == OpcUa_BadNothingToDo) return OpcUa_Good;
  if (s.isGood()) s = StoreCertificate(certificate, issuers);
  m_pendingRequest = UaNodeId();
  if (s.isBad()) {
    // Nothing was replaced: the server keeps running with its certificate.
    SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
    if (m_config.m_discardCredentials) DiscardCredentials();
    m_config.Save(false);
    return s;
  }
  m_certificateState = GdsState_CertificateUpdated;
  m_config.SetCertificateUpdated(true);
  Notify();
  if (m_config.m_discardCredentials) DiscardCredentials();
  Disconnect();
  ConnectGDS();
  m_restartPending = true;
  ReadTrustlist();
  m_config.Save(false);
  return OpcUa_Good;
}

UaStatus CKyUaGdsClient::ReadTrustlist() {
  Guard g(m_lock);
  if (!IsConnected()) {
    SetState(m_crlState, GdsState_CrlUpdateFailed, true);
    return OpcUa_BadNotConnected;
  }
  ServiceSettings settings = CallSettings();
  UaNodeId trustListId;
  UaStatus s =
      m_directory->getTrustList(settings, UaNodeId::fromXmlString(m_config.m_applicationId), UaNodeId(), trustListId);
  UaTrustListDataType trustList;
  if (s.isGood()) {
    UaTrustListObject object(m_session.get());
    s = object.readTrustList(settings, trustListId, TrustListMask_All, trustList);
  }
  if (s.isGood())
    s = UaTrustListObject::saveTrustListAsFiles(trustList, UaString(m_config.m_crlLocation.c_str()),
                                                UaString(m_config.m_trustListLocation.c_str()),
                                                UaString(m_config.m_issuersCrlLocation.c_str()),
                                                UaString(m_config.m_issuersCertificatesLocation.c_str()), false);
  if (s.isBad()) {
    SetState(m_crlState, GdsState_CrlUpdateFailed, true);
    return s;
  }
  m_config.SetCrlUpdated(true);
  SetState(m_crlState, GdsState_CrlUpdated, true);
  m_config.Save(false);
  return OpcUa_Good;
}

UaStatus CKyUaGdsClient::CheckCertificateStatus(OpcUa_Boolean& updateRequired) {
  Guard g(m_lock);
  if (!IsConnected()) {
    SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
    return OpcUa_BadNotConnected;
  }
  updateRequired = OpcUa_False;
  ServiceSettings settings = CallSettings();
  UaStatus s = m_directory->getCertificateStatus(settings, UaNodeId::fromXmlString(m_config.m_applicationId),
                                                 UaNodeId(), UaNodeId(), updateRequired);
  if (s.isBad()) SetState(m_certificateState, GdsState_CertificateUpdateFailed, true);
  return s;
}

void CKyUaGdsClient::DiscardCredentials() {
  Guard g(m_lock);
  if (!m_config.m_gdsUser.isEmpty()) m_config.SetGdsUser(UaString());
  if (!m_config.m_gdsPassword.isEmpty()) m_config.SetGdsPassword(UaString());
  if (m_config.m_userTokenType != OpcUa_UserTokenType_Anonymous)
    m_config.SetGdsUserTokenType(OpcUa_UserTokenType_Anonymous);
  m_config.Save(false);
}

UaStatus CKyUaGdsClient::SetupGdsConnection(const UaString& url, const UaString& user, const UaString& password,
                                            bool discardCredentials) {
  Guard g(m_lock);
  if (IsConnected()) Disconnect();
  m_config.SetGdsServerUrl(url);
  m_config.SetGdsUser(user);
  m_config.SetGdsPassword(password);
  m_config.SetDeleteCredentials(discardCredentials);
  m_config.SetGdsUserTokenType(!user.isEmpty() && !password.isEmpty() ? OpcUa_UserTokenType_UserName
                                                                      : OpcUa_UserTokenType_Anonymous);
  UaStatus s = ConnectGDS();
  if (s.isBad() || !IsConnected()) {
    m_registrationState = GdsState_RegisterFailed;
    if (s.isGood()) s = OpcUa_BadNotConnected;
  } else {
    s = RegisterApplication();
    if (s.isGood()) s = StartSigningRequest();
  }
  Notify();
  if (s.isGood()) {
    Wake();
    if (!m_running) StartBackgroundProcessing();
  } else {
    Disconnect();
  }
  m_config.Save(false);
  return s;
}

// ---------------------------------------------------------------- worker
void CKyUaGdsClient::Wake() {
  m_wakeUp = true;
  m_wakeUpEvent.notify_all();
}

void CKyUaGdsClient::WaitForWakeUp(std::unique_lock<std::recursive_mutex>& held, std::chrono::milliseconds timeout) {
  // The recursive lock is held once here: waiting releases it for others.
  m_wakeUpEvent.wait_for(held, timeout, [&] { return m_wakeUp || !m_running; });
  m_wakeUp = false;
}

void CKyUaGdsClient::StartBackgroundProcessing() {
  std::unique_lock<std::recursive_mutex> held(m_lock);
  if (m_worker.joinable()) {
    m_running = false;
    m_wakeUpEvent.notify_all();
    std::thread old = std::move(m_worker);
    held.unlock();
    old.join();
    held.lock();
  }
  m_running = true;
  m_wakeUp = false;
  // A new worker refreshes the trust list and checks the certificate first.
  m_lastCrlCheck = UaDateTime();
  m_lastCertificateCheck = UaDateTime();
  try {
    m_worker = std::thread([this] { Worker(); });
  } catch (...) {
    m_running = false;
  }
}

void CKyUaGdsClient::StopBackgroundProcessing() {
  std::unique_lock<std::recursive_mutex> held(m_lock);
  if (!m_running && !m_worker.joinable()) return;
  m_running = false;
  m_wakeUpEvent.notify_all();
  std::thread worker = std::move(m_worker);
  held.unlock();
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
    worker.join();
  else if (worker.joinable())
    worker.detach();
}

void CKyUaGdsClient::Worker() {
  std::unique_lock<std::recursive_mutex> held(m_lock);
  auto due = [](const UaDateTime& last, uint32_t interval) {
    return last.isNull() || (interval > 0 && last.secsTo(UaDateTime::now()) > static_cast<int>(interval));
  };
  while (m_running) {
    if (m_config.m_gdsServerUrl.isEmpty() || m_config.m_applicationId.length() < 2) {
      m_running = false;
      break;
    }
    held.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.lock();
    if (!m_running) break;
    if (m_registrationCheckPending) {
      EnsureConnection();
      CheckRegistration();
    }
    if (!m_pendingRequest.isNull()) {
      // A request waits for an administrator at the GDS: asked again after
      // a growing pause rather than on every pass.
      const auto now = std::chrono::steady_clock::now();
      if (now >= m_nextPoll) {
        EnsureConnection();
        FinishSigningRequest();
        m_pollDelay = std::min(m_pollDelay * 2, kLongestPoll);
        m_nextPoll = std::chrono::steady_clock::now() + m_pollDelay;
      } else {
        WaitForWakeUp(held, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(m_nextPoll - now),
                                     std::chrono::milliseconds(5000)));
      }
      continue;
    }
    if (due(m_lastCrlCheck, m_config.m_crlUpdateInterval)) {
      EnsureConnection();
      CheckRegistration();
      ReadTrustlist();
      m_lastCrlCheck = UaDateTime::now();
      continue;
    }
    if (due(m_lastCertificateCheck, m_config.m_certUpdateInterval)) {
      EnsureConnection();
      OpcUa_Boolean updateRequired = OpcUa_False;
      if (CheckCertificateStatus(updateRequired).isGood() && updateRequired) StartSigningRequest();
      m_lastCertificateCheck = UaDateTime::now();
      continue;
    }
    if (m_restartPending) {
      held.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      held.lock();
      if (!m_running) break;
      if (CKyUaServerAccess* server = CKyUaServerAccess::Running()) {
        // Each pass reads the certificate files again. The server is asked
        // without this lock: a pass that is starting may wait for it.
        m_restartPending = false;
        Trace(kTraceInfo, "GDS client: the server restarts with its new certificate");
        held.unlock();
        server->restart();
        held.lock();
      }
      continue;
    }
    if (m_registrationCheckPending) continue;
    Disconnect();
    WaitForWakeUp(held, std::chrono::milliseconds(5000));
  }
}
