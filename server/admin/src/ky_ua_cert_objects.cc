// Certificate objects (one per DER file of a store, with its properties and
// the methods Delete and Move) and the upload nodes of the stores.
#include "admin_nodes_internal.h"
#include "opcua/base/uadir.h"
#include "opcua/crypto/uapkicertificate.h"
#include "server/admin/ky_ua_serverconfig_nm.h"
#include "server/base/ky_ua_serverconfig_base.h"
#include "server/platform/file_util.h"

using namespace KyUaAdminNodes;

namespace {

UaStringArray ToStringArray(const UaStringArray& in) {
  UaStringArray out;
  out.create(in.length());
  for (OpcUa_UInt32 i = 0; i < in.length(); ++i) OpcUa_String_CopyTo(&in[i], &out[i]);
  return out;
}

}  // namespace

CKyUaCertObjectType::CKyUaCertObjectType(const UaNodeId& nodeId, const UaString& name, const UaString& filePath,
                                         CKyUaServerconfigBase* serverConfig, CKyUaServerconfigNm* nodeManager,
                                         NodeManagerConfig* config, UaMutexRefCounted* sharedMutex)
    : BaseObjectTypeGeneric(nodeId, name, nodeManager->getNameSpaceIndex(), config, sharedMutex),
      m_name(name),
      m_filePath(filePath),
      m_pServerConfig(serverConfig),
      m_pNodeManager(nodeManager) {}

UaNodeId CKyUaCertObjectType::typeDefinitionId() const {
  return UaNodeId(KyUaConfigIds::CertificateType, m_pNodeManager->getNameSpaceIndex());
}

UaString CKyUaCertObjectType::GetFilePath() const {
  std::lock_guard<std::mutex> lock(m_pathLock);
  return m_filePath;
}

void CKyUaCertObjectType::Init() {
  UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(GetFilePath());
  if (certificate.isNull()) return;
  NodeManagerConfig* config = getNodeManagerConfig();
  UaMutexRefCounted* mutex = getSharedMutex();

  auto addProperty = [&](const char* name, const UaVariant& value, OpcUa_UInt32 dataType, OpcUa_Int32 valueRank,
                         const char* description) {
    auto* property = new UaPropertyCache(UaString(name), ChildId(nodeId(), name), value, OpcUa_AccessLevels_CurrentRead,
                                         UaString("En"), mutex);
    property->setDataType(UaNodeId(dataType, 0));
    property->setValueRank(valueRank);
    property->setDescription(UaLocalizedText("En", description));
    OpcUa::addChildNode(config, this, property, kHasProperty);
  };

  UaVariant value;
  addProperty("validFrom", UaVariant(certificate.validFrom()), OpcUaId_DateTime, -1, "validFrom");
  addProperty("validTo", UaVariant(certificate.validTo()), OpcUaId_DateTime, -1, "validTo");
  value.setString(certificate.applicationUri());
  addProperty("URI", value, OpcUaId_String, -1, "Application URI");
  UaStringArray ips = ToStringArray(certificate.ipAddresses());
  value.setStringArray(ips);
  addProperty("IPAddresses", value, OpcUaId_String, 1, "IPAddresses");
  UaStringArray dns = ToStringArray(certificate.dnsNames());
  value.setStringArray(dns);
  addProperty("DNSNames", value, OpcUaId_String, 1, "DNSNames");
  value.setString(certificate.issuer().commonName);
  addProperty("IssuerCommonName", value, OpcUaId_String, -1, "Issuer common name");
  value.setString(certificate.subject().commonName);
  addProperty("SubjectCommonName", value, OpcUaId_String, -1, "Subject common name");
  value.setString(certificate.commonName());
  addProperty("CommonName", value, OpcUaId_String, -1, "CommonName");
  value.setString(certificate.thumbPrint().toHex(true));
  addProperty("ThumbPrint", value, OpcUaId_String, -1, "Certificate ThumbPrint");
  value.setBool(certificate.isSelfSigned());
  addProperty("IsSelfSigned", value, OpcUaId_Boolean, -1, "IsSelfSigned");

  m_deleteId = AddMethod(config, this, ChildId(nodeId(), "Delete"), "Delete");
  const UaNodeId moveId = ChildId(nodeId(), "Move");
  m_moveId =
      AddMethod(config, this, moveId, "Move", "Target",
                UaNodeId(KyUaConfigIds::CertificateLocation, m_pNodeManager->getNameSpaceIndex()), "InputArguments");
}

UaStatus CKyUaCertObjectType::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                        OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                        const UaVariantArray& inputArguments) {
  UaNodeId methodId = MethodIdOf(pMethodHandle);
  UaStatus status = OpcUa_BadMethodInvalid;
  const bool isDelete = !methodId.isNull() && !m_deleteId.isNull() && methodId == m_deleteId;
  const bool isMove = !methodId.isNull() && !m_moveId.isNull() && methodId == m_moveId;
  // Deleting or moving a certificate changes whom the server trusts.
  if ((isDelete || isMove) && !IsSignedCall(serviceContext)) {
    status = OpcUa_BadSecurityModeInsufficient;
  } else if (isDelete) {
    if (KyUaDeleteFile(GetFilePath().toUtf8())) {
      m_pNodeManager->RequestReload();
      status = OpcUa_Good;
    } else {
      status = OpcUa_BadInternalError;
    }
  } else if (isMove) {
    status = Move(inputArguments);
  }
  return FinishCall(pCallback, callbackHandle, status);
}

UaStatus CKyUaCertObjectType::Move(const UaVariantArray& inputArguments) {
  if (inputArguments.length() != 1) return OpcUa_BadInvalidArgument;
  const OpcUa_Variant& argument = inputArguments[0];
  if (argument.ArrayType != OpcUa_VariantArrayType_Scalar || argument.Datatype != OpcUaType_Int32)
    return OpcUa_BadInvalidArgument;
  // Only the two stores of CertificateLocation are targets.
  std::string target;
  switch (argument.Value.Int32) {
    case 1: target = m_pServerConfig ? m_pServerConfig->GetTrustListLocation().toStdString() : ""; break;
    case 2: target = m_pServerConfig ? m_pServerConfig->GetRejectedCertificatesDir().toStdString() : ""; break;
    default: return OpcUa_BadInvalidArgument;
  }
  if (target.empty()) return OpcUa_BadInternalError;
  EnsureSlashTermed(target);
  target += m_name.toStdString();
  if (!KyUaMoveFile(GetFilePath().toUtf8(), target.c_str())) return OpcUa_BadInternalError;
  m_pNodeManager->RequestReload();
  std::lock_guard<std::mutex> lock(m_pathLock);
  m_filePath = UaString(target.c_str());
  return OpcUa_Good;
}

UaStatus CKyUaCertObjectType::call(const ServiceContext&, MethodHandle*, const UaVariantArray&, UaVariantArray&,
                                   UaStatusCodeArray&, UaDiagnosticInfos&) {
  return OpcUa_BadMethodInvalid;
}

// ---------------------------------------------------------------- upload nodes

CKyUaCertTransfer::CKyUaCertTransfer(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 namespaceIndex,
                                     NodeManagerConfig* config, UaMutexRefCounted* sharedMutex,
                                     const UaString& targetDirectory)
    : FileType(nodeId, name, namespaceIndex, config, sharedMutex), m_targetDirectory(targetDirectory) {}

// An upload changes whom the server trusts: it is opened for writing, written
// and taken into its store only over a signed channel (checked at each step:
// the handle's session may have moved to another channel since Open).
UaStatus CKyUaCertTransfer::Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle) {
  if ((mode & ~OpcUa_Byte(0x1)) != 0 && !IsSignedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Open(serviceContext, mode, fileHandle);
}

UaStatus CKyUaCertTransfer::Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle,
                                  const UaByteString& data) {
  if (!IsSignedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Write(serviceContext, fileHandle, data);
}

UaStatus CKyUaCertTransfer::Close(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle) {
  const bool signedCall = IsSignedCall(serviceContext);
  UaStatus closed = FileType::Close(serviceContext, fileHandle);
  if (closed.isBad()) return closed;
  const std::string upload = getFilePath().toStdString();
  if (!signedCall) {
    KyUaDeleteFile(upload.c_str());
    return OpcUa_BadSecurityModeInsufficient;
  }
  UaPkiCertificate certificate = UaPkiCertificate::fromDERFile(getFilePath());
  if (certificate.isNull()) {
    KyUaDeleteFile(upload.c_str());
    return OpcUa_BadInvalidArgument;
  }
  std::string directory = m_targetDirectory.toStdString();
  EnsureSlashTermed(directory);
  const std::string target = directory + certificate.thumbPrint().toHex(true).toStdString() + ".der";
  if (!directory.empty()) {
    UaDir dir;
    dir.mkpath(UaString(directory.c_str()));
  }
  if (!KyUaMoveFile(upload.c_str(), target.c_str())) return OpcUa_BadInternalError;
  CKyUaServerconfigNm::UpdateNamespace();
  return OpcUa_Good;
}
