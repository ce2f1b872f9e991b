// Whole server passes in this process: the configuration namespace (tree,
// file trees, certificate stores, server and runtime control), the access
// rights applied to the address space, first-boot mode and the
// server-internal session.
#include <gtest/gtest.h>

#include <thread>

#include "admin_test_support.h"
#include "opcua/crypto/uapkicertificate.h"
#include "opcua/crypto/uapkikey.h"
#include "server/admin/admin_namespaces.h"
#include "server/admin/ky_ua_serverconfig_nm.h"
#include "server/admin/ky_ua_tofu_nm.h"
#include "server/core/ky_ua_serverconfig.h"
#include "server/platform/user_authenticator.h"

namespace {

using admintest::Args;
using admintest::CallMethod;
using admintest::ReadFile;
using admintest::ServerPass;
using admintest::WriteFile;

UaPkiCertificate MakeCertificate(const char* commonName) {
  static UaPkiPrivateKey key = UaPkiPrivateKey::generateRsa(2048);
  UaPkiCertificateSettings settings =
      UaPkiCertificateSettings::forApplication(commonName, "Test", "urn:test:app", {UaString("localhost")}, 1);
  return UaPkiCertificate::createSelfSigned(settings, key);
}

UaVariant Str(const char* text) {
  UaVariant v;
  v.setString(UaString(text));
  return v;
}

UaVariant Int(OpcUa_Int32 value) {
  UaVariant v;
  v.setInt32(value);
  return v;
}

const std::string kSecurity =
    "<QvUaSecurityConfig><Groups>"
    "<Group Name=\"Readers\"><DefaultAccess Namespace=\"urn:KyrmontAutomation:Ua:ServerConfig\" "
    "Access=\"0x0000000B\"/></Group>"
    "<Group Name=\"Admins\" MemberOf=\"Readers\"><DefaultAccess Namespace=\"*\" Access=\"0x000003FF\"/></Group>"
    "</Groups><Users>"
    "<User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/>"
    "<User Name=\"reader\" MemberOf=\"Readers\" Auth=\"Server\" Password=\"r\"/>"
    "</Users><AccessInfos>"
    "<AccessInfo><NodeId NS=\"urn:KyrmontAutomation:Ua:ServerConfig\" Id=\"i=16777792\" Depth=\"1\"/>"
    "<Group Name=\"Admins\" Access=\"0x3FF\"/></AccessInfo>"
    "</AccessInfos></QvUaSecurityConfig>";

class ConfigNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pass = std::make_unique<ServerPass>(kSecurity);
    ASSERT_TRUE(pass->WaitForState(OpcUa_ServerState_Running));
    nm = CKyUaServerconfigNm::m_pInstance;
    ASSERT_NE(nm, nullptr);
    ns = nm->getNameSpaceIndex();
  }
  void TearDown() override { pass.reset(); }
  UaNodeId Id(OpcUa_UInt32 n) const { return UaNodeId(n, ns); }
  UaNodeId Id(const std::string& s) const { return UaNodeId(UaString(s.c_str()), ns); }
  bool Has(const UaNodeId& id) const { return nm->findNode(id) != nullptr; }
  std::string BrowseName(const UaNodeId& id) const {
    UaNode* node = nm->findNode(id);
    return node ? node->browseName().toString().toStdString() : "";
  }
  UaVariant PropertyValue(const UaNodeId& id) const {
    auto* variable = dynamic_cast<UaVariable*>(nm->findNode(id));
    return variable ? UaVariant(*variable->value(nullptr).value()) : UaVariant();
  }
  admintest::CallResult Call(const UaNodeId& object, const std::string& method, const UaVariantArray& inputs = {},
                             Session* session = nullptr) {
    return CallMethod(pass->serverManager(), object, Id(object.toString().toStdString() + "." + method), inputs,
                      session);
  }
  // Browses the Configuration folder as a client would (refreshes the certificate folders on changes).
  void Browse() {
    OpcUa_BrowseDescription description;
    OpcUa_BrowseDescription_Initialize(&description);
    Id(KyUaConfigIds::Configuration).copyTo(&description.NodeId);
    BrowseContext context(description);
    UaReferenceDescriptions references;
    nm->browse(ServiceContext(), context, references);
    OpcUa_BrowseDescription_Clear(&description);
  }

  std::unique_ptr<ServerPass> pass;
  CKyUaServerconfigNm* nm = nullptr;
  OpcUa_UInt16 ns = 0;
};

TEST_F(ConfigNamespaceTest, TreeOfFoldersFilesAndObjects) {
  struct Node {
    OpcUa_UInt32 id;
    const char* browseName;
  } nodes[] = {{KyUaConfigIds::Configuration, "Configuration"},
               {KyUaConfigIds::Server, "Server"},
               {KyUaConfigIds::ConfigFiles, "ConfigFiles"},
               {KyUaConfigIds::ServerConfigFile, "QvUaServerConfig.xml"},
               {KyUaConfigIds::DaConfigFile, "QvUaDaConfig.xml"},
               {KyUaConfigIds::AcConfigFile, "QvUaAcConfig.xml"},
               {KyUaConfigIds::HaConfigFile, "QvUaHaConfig.xml"},
               {KyUaConfigIds::EventLogConfigFile, "QvUaEventLogConfig.xml"},
               {KyUaConfigIds::SecuConfigFile, "QvUaSecurityConfig.xml"},
               {KyUaConfigIds::NodesetConfigFile, "QvUaNodesetConfig.xml"},
               {KyUaConfigIds::Resources, "Resources"},
               {KyUaConfigIds::NodesetFiles, "NodesetFiles"},
               {KyUaConfigIds::SymbolFiles, "SymbolFiles"},
               {KyUaConfigIds::Quivane, "Quivane"},
               {KyUaConfigIds::BootDir, "BootDir"},
               {KyUaConfigIds::Certificates, "Certificates"},
               {KyUaConfigIds::OwnPublic, "Public"},
               {KyUaConfigIds::OwnPrivate, "Private"},
               {KyUaConfigIds::TrustedTransfer, "Transfer"},
               {KyUaConfigIds::CertificateType, "CertificateType"},
               {KyUaConfigIds::KyUaFolderType, "KyUaFolderType"},
               {KyUaConfigIds::KyUaFileType, "KyUaFileType"}};
  for (const Node& n : nodes) EXPECT_EQ(BrowseName(Id(n.id)), n.browseName) << std::hex << n.id;
  for (const char* method :
       {"272.RestartServer", "272.ShutdownServer", "768.Restart", "768.ReConfig", "16777792.DeleteFile",
        "16777792.DeleteFile.InArgs", "16777792.Rebrowse", "16777781.Delete"})
    EXPECT_TRUE(Has(Id(method))) << method;
  EXPECT_FALSE(Has(Id("16777792.Rebrowse.InArgs")));
  // The alarm configuration object's methods and their input arguments.
  for (OpcUa_UInt32 method : {3010u, 3011u, 3020u, 3030u, 3035u, 3040u, 3041u, 3050u})
    EXPECT_TRUE(Has(Id(method))) << method;
  // A call reaches the object (which checks its arguments first).
  EXPECT_EQ(CallMethod(pass->serverManager(), Id(KyUaConfigIds::AlarmsConditions), Id(3010), UaVariantArray())
                .status.statusCode(),
            OpcUa_BadArgumentsMissing);
  // The file tree directories exist now.
  EXPECT_TRUE(std::filesystem::is_directory(pass->configDir + "/xmlnodesets"));
  EXPECT_TRUE(std::filesystem::is_directory(pass->configDir + "/symbolfiles"));
  EXPECT_TRUE(std::filesystem::is_directory(pass->bootDir));
  // The configuration files read and replace the files themselves.
  auto* security = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::SecuConfigFile)));
  ASSERT_NE(security, nullptr);
  EXPECT_EQ(security->getFilePath().toStdString(), pass->configDir + "/QvUaSecurityConfig.xml");
  EXPECT_TRUE(security->getWritable());
  EXPECT_EQ(security->typeDefinitionId(), Id(KyUaConfigIds::KyUaFileType));
  // The namespace's metadata below the Server's Namespaces object.
  const UaNodeId metadata = Id(KyUaConfigIds::NamespaceMetadata);
  EXPECT_EQ(BrowseName(metadata), KyUaAdmin::kConfigNamespaceUri);
  EXPECT_EQ(PropertyValue(Id("17842176.NamespaceVersion")).toString().toStdString(), "4.0");
  // The own certificate: the server's generated certificate with its properties.
  EXPECT_TRUE(Has(Id("16777521.ThumbPrint")));
  EXPECT_EQ(PropertyValue(Id("16777521.IsSelfSigned")).toString().toStdString(), "true");
}

TEST_F(ConfigNamespaceTest, AccessRightsReachNamespacesAndNodes) {
  // Namespace defaults for every namespace above 0 (ours among them).
  NodeAccessInfo* defaults = nm->getDefaultPermissions();
  ASSERT_NE(defaults, nullptr);
  auto* ours = dynamic_cast<CKyUaNodeAccessInfo*>(defaults);
  ASSERT_NE(ours, nullptr);
  int32_t readers = 0, admins = 0;
  CKyUaSecuConfig::TranslateNameToID("Readers", readers);
  CKyUaSecuConfig::TranslateNameToID("Admins", admins);
  std::pair<int32_t, uint32_t> tuple;
  ASSERT_TRUE(ours->GetAccessTuple(0, tuple));
  EXPECT_EQ(tuple, std::make_pair(readers, 0x23u));
  ASSERT_TRUE(ours->GetAccessTuple(1, tuple));
  EXPECT_EQ(tuple, std::make_pair(admins, 0x1FFFFu));
  defaults->releaseReference();

  // The access entry: Resources and its children (depth 1), not the grandchildren.
  auto entryOf = [&](const UaNodeId& id) {
    UaNode* node = nm->findNode(id);
    NodeAccessInfo* info = node ? node->getAccessInfo() : nullptr;
    auto* result = dynamic_cast<CKyUaNodeAccessInfo*>(info);
    if (info) info->releaseReference();
    return result;
  };
  CKyUaNodeAccessInfo* resources = entryOf(Id(KyUaConfigIds::Resources));
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(entryOf(Id("16777792.DeleteFile")), resources);
  EXPECT_EQ(entryOf(Id("16777792.DeleteFile.InArgs")), nullptr);
  EXPECT_EQ(entryOf(Id(KyUaConfigIds::NodesetFiles)), nullptr);

  // A reader may browse Resources through the namespace default but not call
  // its methods, which the entry gives to administrators only.
  auto* session = new UaSession(7, UaNodeId(UaString("reader"), 0));
  auto* context = new CKyUaSessionUserContext;
  context->setUserId(static_cast<OpcUa_UInt16>(CKyUaSecuConfig::GetUser("reader")->GetId()));
  session->setUserContext(context);
  context->releaseReference();
  EXPECT_EQ(resources->hasAccess(session, UaPermissionType_Call, 0, NodeAccessInfo::CheckPermissions).statusCode(),
            OpcUa_BadUserAccessDenied);
  admintest::CallResult denied =
      CallMethod(pass->serverManager(), Id(KyUaConfigIds::Resources), Id("16777792.Rebrowse"), {}, session);
  EXPECT_EQ(denied.status.statusCode(), OpcUa_BadUserAccessDenied);
  session->releaseReference();
}

TEST_F(ConfigNamespaceTest, FileTreeMethods) {
  const UaNodeId resources = Id(KyUaConfigIds::Resources);
  const std::string dir = pass->configDir + "/res";
  EXPECT_EQ(Call(resources, "CreateFile", Args({Str("a.xml")})).status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(std::filesystem::exists(dir + "/a.xml"));
  EXPECT_EQ(BrowseName(Id("16777792.a.xml")), "a.xml");
  // Nothing is reported done that was not: a name that exists, a file that does not.
  EXPECT_EQ(Call(resources, "CreateFile", Args({Str("a.xml")})).status.statusCode(), OpcUa_BadAlreadyExists);
  EXPECT_EQ(Call(resources, "DeleteFile", Args({Str("nothing.xml")})).status.statusCode(), OpcUa_BadNotFound);

  // Names are plain entries of the directory; anything else is refused before the file system is asked.
  struct Bad {
    const char* what;
    UaVariantArray args;
  } bad[] = {{"no argument", {}},
             {"two arguments", Args({Str("x"), Str("y")})},
             {"not a string", Args({Int(5)})},
             {"empty", Args({Str("")})},
             {"dot", Args({Str(".")})},
             {"dot dot", Args({Str("..")})},
             {"slash", Args({Str("../QvUaServerConfig.xml")})},
             {"backslash", Args({Str("..\\x")})}};
  for (const char* method : {"DeleteFile", "CreateFile", "CreateDirectory", "DeleteDirectory"})
    for (const Bad& b : bad)
      EXPECT_EQ(Call(resources, method, b.args).status.statusCode(), OpcUa_BadInvalidArgument)
          << method << " " << b.what;
  EXPECT_TRUE(std::filesystem::exists(pass->configDir + "/QvUaServerConfig.xml"));

  // Sub-directories.
  EXPECT_EQ(Call(resources, "CreateDirectory", Args({Str("sub")})).status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(Has(Id("16777792.sub")));
  EXPECT_TRUE(Has(Id("16777792.sub.Rebrowse")));
  EXPECT_EQ(Call(resources, "CreateDirectory", Args({Str("sub")})).status.statusCode(), OpcUa_BadAlreadyExists);
  EXPECT_EQ(Call(resources, "CreateDirectory", Args({Str("a.xml")})).status.statusCode(), OpcUa_BadAlreadyExists);
  EXPECT_EQ(Call(Id("16777792.sub"), "CreateFile", Args({Str("b.txt")})).status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(Has(Id("16777792.sub.b.txt")));
  EXPECT_EQ(Call(resources, "DeleteDirectory", Args({Str("a.xml")})).status.statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_TRUE(std::filesystem::exists(dir + "/a.xml"));
  EXPECT_EQ(Call(resources, "DeleteDirectory", Args({Str("sub")})).status.statusCode(), OpcUa_Good);
  EXPECT_FALSE(std::filesystem::exists(dir + "/sub"));
  EXPECT_FALSE(Has(Id("16777792.sub")));
  EXPECT_FALSE(Has(Id("16777792.sub.b.txt")));
  EXPECT_EQ(Call(resources, "DeleteDirectory", Args({Str("gone")})).status.statusCode(), OpcUa_BadNotFound);

  // The node is found without regard to case.
  EXPECT_EQ(Call(resources, "DeleteFile", Args({Str("A.XML")})).status.statusCode(), OpcUa_Good);
  EXPECT_FALSE(Has(Id("16777792.a.xml")));

  // Files made by others appear with Rebrowse, with their sub-directories.
  WriteFile(dir + "/c.txt", "c");
  WriteFile(dir + "/deep/d.txt", "d");
  EXPECT_FALSE(Has(Id("16777792.c.txt")));
  EXPECT_EQ(Call(resources, "Rebrowse").status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(Has(Id("16777792.c.txt")));
  EXPECT_TRUE(Has(Id("16777792.deep.d.txt")));
  auto* file = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id("16777792.c.txt")));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->getFilePath().toStdString(), dir + "/c.txt");

  // A configuration file's Delete removes the file and keeps the node.
  WriteFile(pass->configDir + "/QvUaHaConfig.xml", "<x/>");
  EXPECT_EQ(Call(Id(KyUaConfigIds::HaConfigFile), "Delete").status.statusCode(), OpcUa_Good);
  EXPECT_FALSE(std::filesystem::exists(pass->configDir + "/QvUaHaConfig.xml"));
  EXPECT_TRUE(Has(Id(KyUaConfigIds::HaConfigFile)));
  EXPECT_EQ(Call(Id(KyUaConfigIds::HaConfigFile), "Delete").status.statusCode(), OpcUa_BadNotFound);
}

TEST_F(ConfigNamespaceTest, CertificateStores) {
  const std::string trusted = pass->configDir + "/pki/trusted/certs";
  const std::string rejected = pass->configDir + "/pki/rejected/certs";
  UaPkiCertificate certificate = MakeCertificate("Peer");
  std::filesystem::create_directories(trusted);
  ASSERT_TRUE(certificate.toDERFile(UaString((trusted + "/peer.der").c_str())).isGood());
  WriteFile(trusted + "/.hidden.der", "x");
  std::filesystem::create_directories(trusted + "/dir.der");
  WriteFile(trusted + "/junk.der", "not a certificate");

  // A file copied in by another program appears at the next browse.
  const UaNodeId peer = Id("TrustedCertificates|peer.der");
  EXPECT_FALSE(Has(peer));
  Browse();
  ASSERT_TRUE(Has(peer));
  EXPECT_FALSE(Has(Id("TrustedCertificates|.hidden.der")));
  EXPECT_FALSE(Has(Id("TrustedCertificates|dir.der")));
  // A file that is no certificate is shown without properties and methods.
  EXPECT_TRUE(Has(Id("TrustedCertificates|junk.der")));
  EXPECT_FALSE(Has(Id("TrustedCertificates|junk.der.Delete")));
  EXPECT_EQ(PropertyValue(Id("TrustedCertificates|peer.der.ThumbPrint")).toString(),
            certificate.thumbPrint().toHex(true));
  EXPECT_EQ(PropertyValue(Id("TrustedCertificates|peer.der.CommonName")).toString(), UaString("Peer"));
  EXPECT_TRUE(Has(Id("TrustedCertificates|peer.der.Move.InputArguments")));

  for (const UaVariantArray& args :
       {Args({Int(4)}), Args({Int(3)}), Args({Str("2")}), Args({Int(1), Int(2)}), UaVariantArray()})
    EXPECT_EQ(Call(peer, "Move", args).status.statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_EQ(Call(peer, "Move", Args({Int(2)})).status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(std::filesystem::exists(rejected + "/peer.der"));
  Browse();
  EXPECT_FALSE(Has(peer));
  const UaNodeId moved = Id("RejectedCertificates|peer.der");
  ASSERT_TRUE(Has(moved));
  EXPECT_EQ(Call(moved, "Delete").status.statusCode(), OpcUa_Good);
  EXPECT_FALSE(std::filesystem::exists(rejected + "/peer.der"));
  Browse();
  EXPECT_FALSE(Has(moved));

  // Upload into the trusted store: stored under its thumbprint; twice fails; no certificate is refused.
  auto* transfer = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::TrustedTransfer)));
  ASSERT_NE(transfer, nullptr);
  auto upload = [&](const UaByteString& data) {
    ServiceContext context;
    OpcUa_UInt32 handle = 0;
    UaStatus opened = transfer->Open(context, 0x2 | 0x4, handle);
    if (opened.isBad()) return opened;
    transfer->Write(context, handle, data);
    return transfer->Close(context, handle);
  };
  EXPECT_EQ(upload(certificate.toDER()).statusCode(), OpcUa_Good);
  const std::string stored = trusted + "/" + certificate.thumbPrint().toHex(true).toStdString() + ".der";
  EXPECT_TRUE(std::filesystem::exists(stored));
  EXPECT_TRUE(Has(Id("TrustedCertificates|" + certificate.thumbPrint().toHex(true).toStdString() + ".der")));
  EXPECT_EQ(upload(certificate.toDER()).statusCode(), OpcUa_BadInternalError);
  UaByteString junk;
  junk.setByteString(5, reinterpret_cast<const OpcUa_Byte*>("hello"));
  EXPECT_EQ(upload(junk).statusCode(), OpcUa_BadInvalidArgument);
  EXPECT_FALSE(std::filesystem::exists("~transfer2.der"));
  std::filesystem::remove("~transfer2.der");

  // The private key can be written, never read.
  auto* key = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::OwnPrivate)));
  ASSERT_NE(key, nullptr);
  OpcUa_UInt32 handle = 0;
  EXPECT_EQ(key->Open(ServiceContext(), 0x1, handle).statusCode(), OpcUa_BadNotReadable);
  UaByteString data;
  EXPECT_EQ(key->Read(ServiceContext(), 1, 10, data).statusCode(), OpcUa_BadNotReadable);
}

// The private key and the security configuration (its passwords) cross only
// signed and encrypted channels; on others nothing is opened, read or written.
TEST_F(ConfigNamespaceTest, SecretsOnlyOverEncryptedChannels) {
  auto* key = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::OwnPrivate)));
  auto* security = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::SecuConfigFile)));
  auto* history = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::ServerConfigFile)));
  ASSERT_NE(key, nullptr);
  ASSERT_NE(security, nullptr);
  ASSERT_NE(history, nullptr);
  const std::string keyPath = key->getFilePath().toStdString();
  const std::string securityPath = security->getFilePath().toStdString();
  const std::string securityBefore = ReadFile(securityPath);
  ASSERT_FALSE(securityBefore.empty());
  UaByteString secret;
  secret.setByteString(6, reinterpret_cast<const OpcUa_Byte*>("secret"));

  struct Case {
    OpcUa_MessageSecurityMode mode;
    OpcUa_StatusCode expected;  // for the two secret files
  };
  const Case cases[] = {{OpcUa_MessageSecurityMode_None, OpcUa_BadSecurityModeInsufficient},
                        {OpcUa_MessageSecurityMode_Sign, OpcUa_BadSecurityModeInsufficient},
                        {OpcUa_MessageSecurityMode_SignAndEncrypt, OpcUa_Good}};
  OpcUa_UInt32 sessionNumber = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto* session = new UaSession(sessionNumber, UaNodeId(UaString("s" + std::to_string(sessionNumber)), 0));
    ++sessionNumber;
    session->setSecurityMode(c.mode);
    ServiceContext context;
    context.setSession(session);
    std::filesystem::remove(keyPath);

    // Writing the key (the upload of a new one).
    OpcUa_UInt32 handle = 0;
    EXPECT_EQ(key->Open(context, 0x1, handle).statusCode(), OpcUa_BadNotReadable) << "never readable";
    UaStatus opened = key->Open(context, 0x2 | 0x4, handle);
    EXPECT_EQ(opened.statusCode(), c.expected);
    if (opened.isGood()) {
      EXPECT_EQ(key->Write(context, handle, secret).statusCode(), OpcUa_Good);
      EXPECT_EQ(key->Close(context, handle).statusCode(), OpcUa_Good);
    }
    EXPECT_EQ(std::filesystem::exists(keyPath), c.expected == OpcUa_Good);
    if (c.expected == OpcUa_Good) {
      EXPECT_EQ(ReadFile(keyPath), "secret");
    }

    // Reading and writing the security configuration.
    opened = security->Open(context, 0x1, handle);
    EXPECT_EQ(opened.statusCode(), c.expected);
    if (opened.isGood()) {
      UaByteString data;
      EXPECT_EQ(security->Read(context, handle, 1 << 16, data).statusCode(), OpcUa_Good);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), data.length()), securityBefore);
      EXPECT_EQ(security->Close(context, handle).statusCode(), OpcUa_Good);
    }
    EXPECT_EQ(security->Open(context, 0x2, handle).statusCode(), c.expected);
    if (c.expected == OpcUa_Good) {
      EXPECT_EQ(security->Close(context, handle).statusCode(), OpcUa_Good);
    }
    EXPECT_EQ(ReadFile(securityPath), securityBefore);

    // A configuration file without secrets is served on every channel.
    opened = history->Open(context, 0x1, handle);
    EXPECT_EQ(opened.statusCode(), OpcUa_Good);
    if (opened.isGood()) history->Close(context, handle);
    session->releaseReference();
  }
}

// What changes whom the server trusts (uploads into the certificate stores,
// moving and deleting certificates) is accepted only over signed channels: an
// unsigned request could have been altered on its way. Removing the security
// configuration needs an encrypted one, as reading and writing it do.
TEST_F(ConfigNamespaceTest, TrustChangesOnlyOverSignedChannels) {
  const std::string trusted = pass->configDir + "/pki/trusted/certs";
  const std::string rejected = pass->configDir + "/pki/rejected/certs";
  std::filesystem::create_directories(trusted);
  std::filesystem::create_directories(rejected);
  auto* transfer = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::TrustedTransfer)));
  auto* security = dynamic_cast<OpcUa::FileType*>(nm->findNode(Id(KyUaConfigIds::SecuConfigFile)));
  ASSERT_NE(transfer, nullptr);
  ASSERT_NE(security, nullptr);
  const std::string securityPath = security->getFilePath().toStdString();
  const std::string securityBefore = ReadFile(securityPath);

  struct Case {
    OpcUa_MessageSecurityMode mode;
    OpcUa_StatusCode trust;     // upload, Move, Delete of a certificate
    OpcUa_StatusCode security;  // Delete of the security configuration
  };
  const Case cases[] = {
      {OpcUa_MessageSecurityMode_None, OpcUa_BadSecurityModeInsufficient, OpcUa_BadSecurityModeInsufficient},
      {OpcUa_MessageSecurityMode_Sign, OpcUa_Good, OpcUa_BadSecurityModeInsufficient},
      {OpcUa_MessageSecurityMode_SignAndEncrypt, OpcUa_Good, OpcUa_Good}};
  OpcUa_UInt32 sessionNumber = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const bool good = c.trust == OpcUa_Good;
    auto* session = new UaSession(sessionNumber, UaNodeId(UaString("t" + std::to_string(sessionNumber)), 0));
    session->setSecurityMode(c.mode);
    ServiceContext context;
    context.setSession(session);
    const std::string name = "Peer" + std::to_string(sessionNumber++);
    UaPkiCertificate certificate = MakeCertificate(name.c_str());
    const std::string thumb = certificate.thumbPrint().toHex(true).toStdString();

    // An upload into the trusted store.
    OpcUa_UInt32 handle = 0;
    UaStatus opened = transfer->Open(context, 0x2 | 0x4, handle);
    EXPECT_EQ(opened.statusCode(), c.trust);
    if (opened.isGood()) {
      EXPECT_EQ(transfer->Write(context, handle, certificate.toDER()).statusCode(), OpcUa_Good);
      EXPECT_EQ(transfer->Close(context, handle).statusCode(), OpcUa_Good);
    }
    EXPECT_EQ(std::filesystem::exists(trusted + "/" + thumb + ".der"), good);

    // A certificate another program put into the trusted store: moved, then deleted.
    const std::string file = name + ".der";
    ASSERT_TRUE(certificate.toDERFile(UaString((trusted + "/" + file).c_str())).isGood());
    Browse();
    const UaNodeId inTrusted = Id("TrustedCertificates|" + file);
    ASSERT_TRUE(Has(inTrusted));
    EXPECT_EQ(Call(inTrusted, "Move", Args({Int(2)}), session).status.statusCode(), c.trust);
    EXPECT_EQ(std::filesystem::exists(rejected + "/" + file), good);
    EXPECT_EQ(std::filesystem::exists(trusted + "/" + file), !good);
    Browse();
    const UaNodeId deleted = good ? Id("RejectedCertificates|" + file) : inTrusted;
    ASSERT_TRUE(Has(deleted));
    EXPECT_EQ(Call(deleted, "Delete", {}, session).status.statusCode(), c.trust);
    EXPECT_EQ(std::filesystem::exists((good ? rejected : trusted) + "/" + file), !good);

    // Removing the security configuration.
    EXPECT_EQ(Call(Id(KyUaConfigIds::SecuConfigFile), "Delete", {}, session).status.statusCode(), c.security);
    EXPECT_EQ(std::filesystem::exists(securityPath), c.security != OpcUa_Good);
    if (!std::filesystem::exists(securityPath)) WriteFile(securityPath, securityBefore);
    session->releaseReference();
  }
}

TEST_F(ConfigNamespaceTest, ServerAndRuntimeControl) {
  // No runtime is reachable: its state cannot be changed.
  EXPECT_EQ(Call(Id(KyUaConfigIds::Quivane), "Restart").status.statusCode(), OpcUa_BadInternalError);
  // The restart answers first; then the server builds itself again.
  EXPECT_EQ(Call(Id(KyUaConfigIds::Server), "RestartServer").status.statusCode(), OpcUa_Good);
  ASSERT_TRUE(pass->WaitForState(OpcUa_ServerState_Running, 2));
  ASSERT_TRUE(admintest::WaitUntil([&] { return CKyUaServerconfigNm::m_pInstance != nullptr; }));
  nm = CKyUaServerconfigNm::m_pInstance;
  ns = nm->getNameSpaceIndex();
  EXPECT_EQ(Call(Id(KyUaConfigIds::Server), "ShutdownServer").status.statusCode(), OpcUa_Good);
  EXPECT_TRUE(admintest::WaitUntil([&] { return pass->server->GetApplication() == nullptr; }));
  EXPECT_EQ(pass->server->GetPassCount(), 2u);
}

// ---------------------------------------------------------------- first boot

TEST(FirstBootTest, OnlyTheFirstUserMethodUntilTheConfigurationExists) {
  admintest::TempDir tools;
  WriteFile(tools / "add.sh", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(tools / "add.sh", std::filesystem::perms::owner_all);
  WriteFile(tools / "passwd", "root:x:0:0:root:/root:/bin/sh\n");
  UserAuthenticator::Settings settings;
  settings.addTool = tools / "add.sh";
  settings.deleteTool = tools / "add.sh";
  settings.passwdFile = tools / "passwd";
  settings.shadowFile = tools / "shadow";
  settings.pamService = "qv-admin-test-no-such-service";
  UserAuthenticator::SetSettings(settings);

  ServerPass pass("");
  ASSERT_TRUE(pass.WaitForState(OpcUa_ServerState_NoConfiguration));
  EXPECT_TRUE(CKyUaSecuConfig::IsInTofuMode());
  EXPECT_EQ(CKyUaServerconfigNm::m_pInstance, nullptr) << "no configuration namespace in first-boot mode";
  const OpcUa_UInt16 ns = pass.NamespaceIndex(KyUaAdmin::kTofuNamespaceUri);
  ASSERT_NE(ns, 0);
  const UaNodeId object(CKyUaTofuObjectType::kObject, ns), method(CKyUaTofuObjectType::kObjectMethod, ns);

  admintest::CallResult r = CallMethod(pass.serverManager(), object, method, Args({Str("admin")}));
  EXPECT_EQ(r.status.statusCode(), OpcUa_BadInvalidArgument);
  r = CallMethod(pass.serverManager(), object, method, Args({Str("admin"), Int(5)}));
  EXPECT_EQ(r.status.statusCode(), OpcUa_BadInvalidArgument);
  ASSERT_EQ(r.inputResults.length(), 2u);
  EXPECT_EQ(r.inputResults[0], OpcUa_Good);
  EXPECT_EQ(r.inputResults[1], OpcUa_BadTypeMismatch);

  // The password goes only over an encrypted channel.
  auto* plain = new UaSession(7, UaNodeId(UaString("plain"), 0));
  plain->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
  r = CallMethod(pass.serverManager(), object, method, Args({Str("admin"), Str("pw")}), plain);
  EXPECT_EQ(r.status.statusCode(), OpcUa_BadSecurityModeInsufficient);
  plain->releaseReference();

  // The account cannot get its password (the scratch database does not know
  // it) and the logon fails: nothing is written, the server stays as it is.
  r = CallMethod(pass.serverManager(), object, method, Args({Str("admin"), Str("pw")}));
  EXPECT_EQ(r.status.statusCode(), OpcUa_Good);
  ASSERT_EQ(r.outputs.length(), 2u);
  OpcUa_Int32 addStatus = -1;
  UaVariant(r.outputs[0]).toInt32(addStatus);
  EXPECT_EQ(addStatus, 5);
  EXPECT_EQ(UaVariant(r.outputs[1]).toString(), UaString("false"));
  EXPECT_FALSE(std::filesystem::exists(pass.configDir + "/QvUaSecurityConfig.xml"));
  EXPECT_EQ(pass.server->GetPassCount(), 1u);
  UserAuthenticator::SetSettings(UserAuthenticator::Settings{});
}

// ---------------------------------------------------------------- internal session

TEST(InternalSessionTest, OneSessionPerPassForEveryone) {
  int anything = 0;
  auto* manager = reinterpret_cast<ServerManager*>(&anything);  // only checked for presence
  EXPECT_EQ(CKyUaSessionInternal::GetInternalSession(manager), nullptr) << "no holder yet";
  CKyUaSessionInternal::PrepareInternalSession();
  Session* sessions[4] = {};
  std::vector<std::thread> threads;
  for (Session*& s : sessions)
    threads.emplace_back([&s, manager] { s = CKyUaSessionInternal::GetInternalSession(manager); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(sessions[0], nullptr);
  for (Session* s : sessions) EXPECT_EQ(s, sessions[0]);
  EXPECT_EQ(sessions[0]->getSessionName(), UaString("_KyUaSessionInternal"));
  EXPECT_EQ(sessions[0]->getSecurityMode(), OpcUa_MessageSecurityMode_SignAndEncrypt);
  EXPECT_TRUE(sessions[0]->isActivated());
  EXPECT_EQ(sessions[0]->getUserContext(), nullptr);
  CKyUaSessionInternal::CloseInternalSession();
  EXPECT_TRUE(sessions[0]->isClosed()) << "a holder of a reference keeps a closed session";
  for (Session* s : sessions) s->releaseReference();
  EXPECT_EQ(CKyUaSessionInternal::GetInternalSession(manager), nullptr);
  CKyUaSessionInternal::CloseInternalSession();
}

}  // namespace

namespace {

// Access entries apply in file order (a later one wins on nodes both reach);
// one that names no node is traced and the pass reports Failed, the others
// still apply.
TEST(AccessEntriesTest, FileOrderSubtreesAndFailures) {
  const std::string security =
      "<QvUaSecurityConfig><Groups><Group Name=\"Readers\"/><Group Name=\"Admins\"/></Groups><Users>"
      "<User Name=\"Anonymous\" Auth=\"None\" IsRoot=\"true\"/></Users><AccessInfos>"
      "<AccessInfo><NodeId NS=\"urn:KyrmontAutomation:Ua:ServerConfig\" Id=\"i=16\" Depth=\"-1\"/>"
      "<Group Name=\"Readers\" Access=\"0x0B\"/></AccessInfo>"
      "<AccessInfo><NodeId NS=\"urn:KyrmontAutomation:Ua:ServerConfig\" Id=\"i=16777792\" Depth=\"0\"/>"
      "<Group Name=\"Admins\" Access=\"0x3FF\"/></AccessInfo>"
      "<AccessInfo><NodeId NS=\"urn:KyrmontAutomation:Ua:ServerConfig\" Id=\"i=999999\" Depth=\"0\"/>"
      "<NodeId NS=\"urn:nowhere\" Id=\"i=1\" Depth=\"0\"/>"
      "<Group Name=\"Admins\" Access=\"0x3FF\"/></AccessInfo>"
      "</AccessInfos></QvUaSecurityConfig>";
  ServerPass pass(security);
  ASSERT_TRUE(pass.WaitForState(OpcUa_ServerState_Failed));
  CKyUaServerconfigNm* nm = CKyUaServerconfigNm::m_pInstance;
  ASSERT_NE(nm, nullptr);
  const OpcUa_UInt16 ns = nm->getNameSpaceIndex();
  auto tupleOf = [&](const UaNodeId& id) {
    std::pair<int32_t, uint32_t> tuple{0, 0};
    UaNode* node = nm->findNode(id);
    NodeAccessInfo* info = node ? node->getAccessInfo() : nullptr;
    if (auto* ours = dynamic_cast<CKyUaNodeAccessInfo*>(info)) ours->GetAccessTuple(0, tuple);
    if (info) info->releaseReference();
    return tuple;
  };
  int32_t readers = 0, admins = 0;
  CKyUaSecuConfig::TranslateNameToID("Readers", readers);
  CKyUaSecuConfig::TranslateNameToID("Admins", admins);
  // The whole tree below Configuration (deep file-tree children included)...
  EXPECT_EQ(tupleOf(UaNodeId(KyUaConfigIds::Configuration, ns)).first, readers);
  EXPECT_EQ(tupleOf(UaNodeId(UaString("16777792.DeleteFile.InArgs"), ns)).first, readers);
  EXPECT_EQ(tupleOf(UaNodeId(UaString("800.Rebrowse"), ns)).first, readers);
  // ... except Resources itself, named by the later entry.
  EXPECT_EQ(tupleOf(UaNodeId(KyUaConfigIds::Resources, ns)).first, admins);
  EXPECT_EQ(tupleOf(UaNodeId(UaString("16777792.Rebrowse"), ns)).first, readers);
}

}  // namespace

namespace {

// A security configuration that does not load leaves the server closed: no
// user to log on as, and every namespace, 0 included, refuses a session of
// any configured id. The server's own internal session keeps its access.
TEST(RefusedSecurityConfigTest, EveryNamespaceIsClosed) {
  const std::string security =
      "<QvUaSecurityConfig><Groups><Group Name=\"Guests\"><DefaultAccess Namespace=\"*\" "
      "Access=\"0x3FF\"/></Group>"
      "</Groups><Users><User Name=\"Anonymous\" MemberOf=\"Guests\" Auth=\"None\"/></Users><AccessInfos>"
      "<AccessInfo SecurityMode=\"SIGNING\"><NodeId NS=\"urn:KyrmontAutomation:Ua:ServerConfig\" "
      "Id=\"i=16\" "
      "Depth=\"0\"/><Group Name=\"Guests\" Access=\"0x3FF\"/></AccessInfo>"
      "</AccessInfos></QvUaSecurityConfig>";
  ServerPass pass(security);
  ASSERT_TRUE(pass.WaitForState(OpcUa_ServerState_Failed));
  EXPECT_FALSE(CKyUaSecuConfig::IsLoaded());
  EXPECT_FALSE(CKyUaSecuConfig::GetHasAnonUser());
  EXPECT_EQ(CKyUaSecuConfig::GetUser("Anonymous"), nullptr);

  auto* session = new UaSession(7, UaNodeId(UaString("anonymous"), 0));
  auto* context = new CKyUaSessionUserContext;
  context->setUserId(2);  // the id "Anonymous" had in the refused file
  session->setUserContext(context);
  context->releaseReference();
  Session* internal = CKyUaSessionInternal::GetInternalSession(pass.serverManager());
  ASSERT_NE(internal, nullptr);

  NodeManagerRoot* root = pass.serverManager()->getNodeManagerRoot();
  OpcUa_UInt16 namespaces = 0;
  for (; root->getNodeManagerByNamespace(namespaces); ++namespaces) {
    NodeManagerUaNode* store = root->getNodeManagerByNamespace(namespaces)->getNodeManagerUaNode();
    ASSERT_TRUE(store || namespaces > 0) << "namespace 0 has a node store";
    if (!store) continue;
    NodeAccessInfo* defaults = store->getDefaultPermissions();
    ASSERT_NE(defaults, nullptr) << "namespace " << namespaces;
    for (OpcUa_UInt32 permission :
         {UaPermissionType_Browse, UaPermissionType_Read, UaPermissionType_Write, UaPermissionType_Call})
      EXPECT_EQ(defaults->hasAccess(session, permission, NodeAccessInfo::CheckPermissions).statusCode(),
                OpcUa_BadUserAccessDenied)
          << "namespace " << namespaces << " permission " << permission;
    EXPECT_TRUE(defaults->hasAccess(internal, UaPermissionType_Read, NodeAccessInfo::CheckPermissions).isGood());
    defaults->releaseReference();
  }
  EXPECT_GT(namespaces, 2);
  // The security configuration's own file cannot be opened for writing.
  CKyUaServerconfigNm* nm = CKyUaServerconfigNm::m_pInstance;
  ASSERT_NE(nm, nullptr);
  const UaNodeId file(KyUaConfigIds::SecuConfigFile, nm->getNameSpaceIndex());
  admintest::CallResult opened =
      CallMethod(pass.serverManager(), file, UaNodeId(UaString("16777781.Open"), nm->getNameSpaceIndex()),
                 Args({UaVariant(OpcUa_Byte{2})}), session);
  EXPECT_EQ(opened.status.statusCode(), OpcUa_BadUserAccessDenied);
  internal->releaseReference();
  session->releaseReference();
}

}  // namespace
