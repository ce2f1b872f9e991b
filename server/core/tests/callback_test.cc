// Logon decisions of the application callback, the pause after failed
// user-name logons, user certificates (validation, rejected directory) and
// the user certificate store's directories.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <mutex>
#include <vector>

#include "core_test_support.h"
#include "logon_delay_internal.h"
#include "neighbours_internal.h"
#include "opcua/crypto/uapkicertificate.h"
#include "opcua/crypto/uapkikey.h"
#include "server/core/ky_ua_logon_guard.h"
#include "server/core/ky_ua_server_application_callback.h"

namespace {

using coretest::TempDir;

std::mutex g_sleepLock;
std::vector<uint32_t> g_sleeps;
void RecordSleep(uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_sleepLock);
  g_sleeps.push_back(ms);
}

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KyUaSetLogonSleep(&RecordSleep);
    g_sleeps.clear();
    CKyUaLogonGuard::Instance().Reset();
    CKyUaLogonGuard::Instance().Configure(CKyUaLogonGuard::Settings{});
    session = new UaSession(1, UaNodeId(UaString("token"), 0));
  }
  void TearDown() override {
    session->releaseReference();
    KyUaSetLogonSleep(nullptr);
  }

  void Enable(bool anonymous, bool userPw, bool certificate) {
    UaUserIdentityTokenConfig tokens;
    tokens.enableAnonymous = anonymous;
    tokens.enableUserPw = userPw;
    tokens.enableCertificate = certificate;
    config.setUserIdentityTokenConfig(tokens);
  }
  UaStatus Logon(UaUserIdentityToken& token) { return callback.logonSessionUser(session, &token, &config); }

  ServerConfigXml config{"/nonexistent.xml", "/", "/", "/"};
  CKyUaServerApplicationCallback callback;
  Session* session = nullptr;
};

TEST_F(CallbackTest, TokenKindsFollowTheirSwitches) {
  UaUserIdentityTokenAnonymous anonymous;
  UaUserIdentityTokenUserPassword user;
  user.sUserName = "operator";
  user.sPassword = "secret";
  UaUserIdentityTokenCertificate certificate;
  UaUserIdentityTokenIssued issued;

  Enable(false, false, false);
  EXPECT_EQ(Logon(anonymous).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(Logon(user).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(Logon(certificate).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(Logon(issued).statusCode(), OpcUa_BadNotSupported);

  // No security configuration is loaded: there is no user "Anonymous" to act
  // for an anonymous session, and no user of any name.
  Enable(true, true, true);
  EXPECT_EQ(Logon(anonymous).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(session->getUserContext(), nullptr);
  EXPECT_EQ(Logon(user).statusCode(), OpcUa_BadUserAccessDenied);
  EXPECT_EQ(Logon(issued).statusCode(), OpcUa_BadNotSupported);

  EXPECT_EQ(callback.logonSessionUser(session, &anonymous, nullptr).statusCode(), OpcUa_BadInternalError);
}

// User-name logons through the callback: failures slow down the next logons
// of their name and of their client's address only; a locked name or address
// is refused without a look at the password.
TEST_F(CallbackTest, FailedUserNameLogonsSlowDownAndLockTheirNameAndAddress) {
  pugi::xml_document security;
  ASSERT_TRUE(
      security.load_string("<QvUaSecurityConfig><Users>"
                           "<User Name=\"op\" Auth=\"Server\" Password=\"op-pw\"/>"
                           "<User Name=\"admin\" Auth=\"Server\" Password=\"admin-pw\"/>"
                           "</Users></QvUaSecurityConfig>"));
  ASSERT_EQ(KyUaNeighbours::SecuLoadFromXml(security), 0);
  Enable(false, true, false);
  CKyUaLogonGuard::Instance().Configure({4, 600, 300});
  struct Step {
    const char* user;
    const char* password;
    const char* address;
    OpcUa_StatusCode expected;
    uint32_t pauseMs;  // 0: none
  } steps[] = {
      {"op", "wrong", "10.0.0.1", OpcUa_BadUserAccessDenied, 0},
      {"op", "wrong", "10.0.0.1", OpcUa_BadUserAccessDenied, 500},
      {"nobody", "op-pw", "10.0.0.1", OpcUa_BadUserAccessDenied, 1000},  // an unknown name counts too
      {"admin", "admin-pw", "10.0.0.2", OpcUa_Good, 0},                  // someone else's failures cost nothing
      {"op", "op-pw", "10.0.0.2", OpcUa_Good, 1000},
      {"op", "wrong", "10.0.0.2", OpcUa_BadUserAccessDenied, 0},        // the row of op ended
      {"x", "wrong", "10.0.0.1", OpcUa_BadUserAccessDenied, 1500},      // fourth failure: the address is locked
      {"admin", "admin-pw", "10.0.0.1", OpcUa_BadUserAccessDenied, 0},  // refused unchecked, at once
      {"admin", "admin-pw", "10.0.0.3", OpcUa_Good, 0},
  };
  for (const Step& step : steps) {
    g_sleeps.clear();
    session->setClientAddress(UaString(step.address));
    UaUserIdentityTokenUserPassword token;
    token.sUserName = step.user;
    token.sPassword = step.password;
    EXPECT_EQ(Logon(token).statusCode(), step.expected) << step.user << " from " << step.address;
    if (step.expected == OpcUa_Good) {
      // The session has the user's identity: its subscriptions belong to it.
      SessionUserContextBase* user = session->getUserContext();
      ASSERT_NE(user, nullptr);
      EXPECT_TRUE(user->hasIdentity()) << step.user;
      EXPECT_EQ(user->getUserTokenType(), OpcUa_UserTokenType_UserName);
      EXPECT_EQ(user->getUserTokenIdentifier(), UaString(step.user));
      user->releaseReference();
    }
    EXPECT_EQ(g_sleeps, step.pauseMs ? std::vector<uint32_t>{step.pauseMs} : std::vector<uint32_t>{})
        << step.user << " from " << step.address;
  }
  KyUaNeighbours::SecuUnload();
}

// A certificate of its own, signed by itself.
UaPkiCertificate MakeCertificate(const char* commonName) {
  static UaPkiPrivateKey key = UaPkiPrivateKey::generateRsa(2048);
  UaPkiCertificateSettings settings =
      UaPkiCertificateSettings::forApplication(commonName, "Test", "urn:test:user", {UaString("localhost")}, 1);
  return UaPkiCertificate::createSelfSigned(settings, key);
}

class CertificateTest : public CallbackTest {
 protected:
  void SetUp() override {
    CallbackTest::SetUp();
    const char* xml = R"(<OpcServerConfig><UaServerConfig><UserIdentityTokens>
      <EnableCertificate>true</EnableCertificate>
      <DefaultUserCertificateStore>
        <CertificateTrustListLocation>[ConfigPath]/users/trusted/certs</CertificateTrustListLocation>
        <CertificateRevocationListLocation>[ConfigPath]/users/trusted/crl</CertificateRevocationListLocation>
        <IssuersCertificatesLocation>[ConfigPath]/users/issuers/certs</IssuersCertificatesLocation>
        <IssuersRevocationListLocation>[ConfigPath]/users/issuers/crl</IssuersRevocationListLocation>
        <RejectedCertificatesDirectory>[ConfigPath]/users/rejected</RejectedCertificatesDirectory>
        <RejectedCertificatesCount>10</RejectedCertificatesCount>
      </DefaultUserCertificateStore></UserIdentityTokens></UaServerConfig></OpcServerConfig>)";
    coretest::WriteFile(dir / "QvUaServerConfig.xml", xml);
    store = std::make_unique<ServerConfigXml>(UaString((dir / "QvUaServerConfig.xml").c_str()), dir.path(), dir.path(),
                                              dir.path());
    ASSERT_TRUE(store->loadConfiguration().isGood());
    callback.afterLoadConfiguration(store.get());
  }
  std::size_t Rejected() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "users/rejected")) n += e.is_regular_file();
    return n;
  }

  TempDir dir;
  std::unique_ptr<ServerConfigXml> store;
};

TEST_F(CertificateTest, StoreDirectoriesAreCreatedAfterLoading) {
  EXPECT_TRUE(callback.IsUserCertificateStoreUsable());
  for (const char* d :
       {"users/trusted/certs", "users/trusted/crl", "users/issuers/certs", "users/issuers/crl", "users/rejected"})
    EXPECT_TRUE(std::filesystem::is_directory(dir / d)) << d;
}

TEST_F(CertificateTest, TrustedCertificatesValidateUntrustedOnesAreKeptAsRejected) {
  UaPkiCertificate trusted = MakeCertificate("operator");
  ASSERT_TRUE(trusted.toDERFile(UaString((dir / "users/trusted/certs/operator.der").c_str())).isGood());
  EXPECT_TRUE(callback.validateCertificate(trusted.toDER()).isGood());

  UaPkiCertificate stranger = MakeCertificate("stranger");
  EXPECT_TRUE(callback.validateCertificate(stranger.toDER()).isBad());
  UaUserIdentityTokenCertificate token;
  token.userCertificateData = stranger.toDER();
  EXPECT_EQ(callback.logonSessionUser(session, &token, store.get()).statusCode(), OpcUa_BadIdentityTokenRejected);
  const std::string file = dir / ("users/rejected/" + stranger.thumbPrint().toHex(true).toStdString() + ".der");
  EXPECT_TRUE(std::filesystem::exists(file)) << file;

  // A trusted certificate needs a user of the security configuration.
  token.userCertificateData = trusted.toDER();
  EXPECT_EQ(callback.logonSessionUser(session, &token, store.get()).statusCode(), OpcUa_BadIdentityTokenRejected);
}

TEST_F(CertificateTest, RejectedDirectoryTakesCertificatesUpToItsCount) {
  // Count 10: with 10 files one more is written, with 11 none.
  for (int i = 0; i < 10; ++i) coretest::WriteFile(dir / ("users/rejected/old" + std::to_string(i) + ".der"), "x");
  UaUserIdentityTokenCertificate token;
  token.userCertificateData = MakeCertificate("first").toDER();
  EXPECT_EQ(callback.logonSessionUser(session, &token, store.get()).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(Rejected(), 11u);
  token.userCertificateData = MakeCertificate("second").toDER();
  EXPECT_EQ(callback.logonSessionUser(session, &token, store.get()).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(Rejected(), 11u);

  // Bytes that are no certificate are refused and not kept.
  token.userCertificateData = UaByteString(3, reinterpret_cast<const OpcUa_Byte*>("abc"));
  EXPECT_EQ(callback.logonSessionUser(session, &token, store.get()).statusCode(), OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(Rejected(), 11u);
}

}  // namespace
