// User logon in ActivateSession: token policies of the endpoints, user names
// with passwords encrypted for the server certificate, certificate tokens with
// their signature, disabled kinds, the application's decision and the server
// certificate made at start.
#include <gtest/gtest.h>

#include "opcua/crypto/uacrypto.h"
#include "opcua/testing/testutil.h"

namespace {

using namespace QvTest;

// Default configuration of Server below. It enables three kinds of token, which come back from
// GetEndpoints as three policies in the order anonymous, user name, certificate.
const char* kTokenConfig =
    "<UserIdentityTokens><EnableAnonymous>true</EnableAnonymous><EnableUserPw>true</EnableUserPw>"
    "<EnableCertificate>true</EnableCertificate></UserIdentityTokens>";

// Record of what decide was given. The count only grows, while the other fields keep the last
// value written: an anonymous logon changes type but leaves user and password from an earlier
// token.
struct Logon {
  int calls = 0;
  OpcUa_UserTokenType type = OpcUa_UserTokenType_Anonymous;
  UaString user, password;
  UaByteString certificate;
};

// The application's decision: "operator" with "right" logs on, issued tokens are not supported.
UaStatus decide(Logon& seen, Session* session, UaUserIdentityToken* token) {
  // Counted before any decision, so a refused logon counts as well. Tests compare this number to
  // tell a refusal by the application from one the server made before asking it.
  ++seen.calls;
  seen.type = token->getTokenType();
  auto* user = new SessionUserContextBase;
  session->setUserContext(user);  // set before the decision, as applications do
  // Drops only the reference held here. The setIdentity call below still uses the object, so it
  // relies on the reference the session holds.
  user->releaseReference();
  switch (token->getTokenType()) {
    case OpcUa_UserTokenType_Anonymous: return OpcUa_Good;
    case OpcUa_UserTokenType_UserName: {
      auto* t = static_cast<UaUserIdentityTokenUserPassword*>(token);
      seen.user = t->sUserName;
      seen.password = t->sPassword;
      if (t->sUserName == UaString("operator") && t->sPassword == UaString("right")) {
        // The name is set only after the password matched, so a refused user leaves a context
        // without an identity.
        user->setIdentity(OpcUa_UserTokenType_UserName, t->sUserName);
        return OpcUa_Good;
      }
      return OpcUa_BadUserAccessDenied;
    }
    case OpcUa_UserTokenType_Certificate:
      seen.certificate = static_cast<UaUserIdentityTokenCertificate*>(token)->userCertificateData;
      return OpcUa_Good;
    // An issued token ends here. The client does not see this status: the last activation in
    // DisabledKindsAndIssuedTokensAreRejected gets BadIdentityTokenRejected instead.
    default: return OpcUa_BadNotSupported;
  }
}

// A running server with decide as its logon function. The directory is declared first and
// therefore destroyed last, after the server that keeps its files there.
struct Server {
  TempDir dir;
  TestConfig* config = nullptr;
  std::unique_ptr<OpcServer> app;
  Logon seen;
  UaByteString serverCertificate;

  explicit Server(const std::string& extra = kTokenConfig) {
    app = startServer(dir.path, extra, &config);
    // Installed before start, so that no logon can arrive without it. The lambda holds this, so a
    // Server must stay where it was built and not be copied or moved.
    config->logon = [this](Session* s, UaUserIdentityToken* t) { return decide(seen, s, t); };
    EXPECT_TRUE(app->start().isGood());
    // Read after start, since the certificate is made there. Clients encrypt passwords for it and
    // sign over it.
    serverCertificate = app->getServerManager()->getServerCertificate();
  }
};

// A session whose ActivateSession carries a token made by the test.
struct Client {
  TestClient c;
  // The nonce of the last successful CreateSession or ActivateSession answer. Password secrets and
  // certificate signatures are bound to it, so a stale value makes the next token fail.
  UaByteString serverNonce;
  // A second connection that presents the session of `other` (it learned its token).
  Client(Server& s, const Client& other) : c(s.app->getServerManager()->endpointPort()) {
    EXPECT_TRUE(c.open());
    // Only the authentication token is taken over and no CreateSession is sent, so the server sees
    // a known session on a foreign channel. The cast is there because token() is called on a const
    // object; the source is only read.
    OpcUa_NodeId_CopyTo(&const_cast<Client&>(other).c.token(), &c.token());
    // A copy of the nonce as it is now. If the other client activates again later, this one is out
    // of date, so tests build the second client after the first one's last activation.
    serverNonce = other.serverNonce;
  }
  // Opens a connection and creates a session on it, but does not activate it. Each test sends its
  // own ActivateSession through activate.
  explicit Client(Server& s) : c(s.app->getServerManager()->endpointPort()) {
    EXPECT_TRUE(c.open());
    Call<OpcUa_CreateSessionRequest, OpcUa_CreateSessionResponse> cr(&OpcUa_CreateSessionRequest_EncodeableType,
                                                                     &OpcUa_CreateSessionResponse_EncodeableType);
    cr.req.RequestedSessionTimeout = 60000;
    EXPECT_EQ(cr.run(c), OpcUa_Good);
    OpcUa_NodeId_CopyTo(&cr.resp.AuthenticationToken, &c.token());
    serverNonce = UaByteString(cr.resp.ServerNonce);
    // The certificate in the answer must be the one the server reports itself, because userName
    // encrypts for that one.
    EXPECT_EQ(UaByteString(cr.resp.ServerCertificate), s.serverCertificate);
  }
  // type: the token's encodeable type; fill sets its fields and the signature.
  template <typename Token>
  OpcUa_StatusCode activate(const OpcUa_EncodeableType* type,
                            const std::function<void(Token&, OpcUa_SignatureData&)>& fill) {
    Call<OpcUa_ActivateSessionRequest, OpcUa_ActivateSessionResponse> ar(&OpcUa_ActivateSessionRequest_EncodeableType,
                                                                         &OpcUa_ActivateSessionResponse_EncodeableType);
    void* tok = nullptr;
    // Allocates a token of the given type inside the request's extension object and hands back a
    // pointer to its body. The request keeps ownership, so tok is not freed here.
    OpcUa_ExtensionObject_CreateFromType(&ar.req.UserIdentityToken, type, &tok);
    // The cast is unchecked: the template argument Token and the encodeable type passed by the
    // caller must name the same structure.
    fill(*static_cast<Token*>(tok), ar.req.UserTokenSignature);
    OpcUa_StatusCode s = ar.run(c);
    // A failed activation leaves the nonce alone. In UserNameLogonRightAndWrong three attempts
    // fail, and the fourth still succeeds with the nonce from CreateSession.
    if (OpcUa_IsGood(s)) serverNonce = UaByteString(ar.resp.ServerNonce);
    return s;
  }
};

// The policy used for both password encryption and certificate signatures. The endpoint test
// checks that the user-name policy announces its URI.
const UaCrypto::SecurityPolicy& basic256Sha256() {
  return UaCrypto::securityPolicy(UaCrypto::PolicyId::Basic256Sha256);
}

// A user-name token as a client makes it: the password encrypted for the server's key.
std::function<void(OpcUa_UserNameIdentityToken&, OpcUa_SignatureData&)> userName(const Server& s, const Client& c,
                                                                                 const char* user, const char* password,
                                                                                 bool encrypt = true,
                                                                                 bool tamper = false) {
  // The client and server are captured by reference, so the nonce is read when activate runs the
  // function, not when userName is called. Both objects and the two strings must live until then.
  return [&s, &c, user, password, encrypt, tamper](OpcUa_UserNameIdentityToken& t, OpcUa_SignatureData&) {
    OpcUa_String_AttachCopy(&t.PolicyId, "UserName");
    OpcUa_String_AttachCopy(&t.UserName, user);
    std::string secret(password);
    // The clear form sets no EncryptionAlgorithm. The server refuses it with
    // BadIdentityTokenRejected, even with the right password, and does not ask the application.
    if (!encrypt) {
      UaByteString(static_cast<int>(secret.size()), reinterpret_cast<const OpcUa_Byte*>(secret.data()))
          .copyTo(&t.Password);
      return;
    }
    const UaCrypto::SecurityPolicy& p = basic256Sha256();
    UaCrypto::Bytes out;
    UaPkiPublicKey key = UaPkiCertificate::fromDER(s.serverCertificate).publicKey();
    // An ASSERT inside a lambda leaves only the lambda. If encryption failed, the test would be
    // marked as failed but activate would still send the request with an empty password.
    ASSERT_EQ(UaCrypto::encryptTokenSecret(
                  p, key, UaCrypto::ByteView(reinterpret_cast<const OpcUa_Byte*>(secret.data()), secret.size()),
                  UaCrypto::view(c.serverNonce), out),
              OpcUa_Good);
    // Flips one bit in the middle and keeps the length: of 256 bytes, byte 128 would change. The
    // secret can then no longer be decrypted, which gives BadIdentityTokenInvalid and not a wrong
    // password.
    if (tamper) out[out.size() / 2] ^= 0x40;
    UaByteString(static_cast<int>(out.size()), out.data()).copyTo(&t.Password);
    OpcUa_String_AttachCopy(&t.EncryptionAlgorithm, p.asymmetricEncryptionUri);
  };
}

TEST(UserIdentity, EndpointsOfferTokenPoliciesWithTheServerCertificate) {
  Server s;
  ASSERT_GT(s.serverCertificate.length(), 0) << "a certificate exists even without secured endpoints";
  // A bare connection without a session, since GetEndpoints must answer before any logon.
  TestClient c(s.app->getServerManager()->endpointPort());
  ASSERT_TRUE(c.open());
  Call<OpcUa_GetEndpointsRequest, OpcUa_GetEndpointsResponse> ge(&OpcUa_GetEndpointsRequest_EncodeableType,
                                                                 &OpcUa_GetEndpointsResponse_EncodeableType);
  ASSERT_EQ(ge.run(c), OpcUa_Good);
  ASSERT_EQ(ge.resp.NoOfEndpoints, 1);
  const OpcUa_EndpointDescription& e = ge.resp.Endpoints[0];
  EXPECT_EQ(UaByteString(e.ServerCertificate), s.serverCertificate);
  ASSERT_EQ(e.NoOfUserIdentityTokens, 3);
  EXPECT_EQ(e.UserIdentityTokens[1].TokenType, OpcUa_UserTokenType_UserName);
  EXPECT_EQ(UaString(&e.UserIdentityTokens[1].SecurityPolicyUri), UaString(basic256Sha256().uri));
  EXPECT_EQ(e.UserIdentityTokens[2].TokenType, OpcUa_UserTokenType_Certificate);
  // Anonymous tokens carry no secret, so their policy names no security policy.
  EXPECT_TRUE(OpcUa_String_IsEmpty(&e.UserIdentityTokens[0].SecurityPolicyUri));
}

TEST(UserIdentity, UserNameLogonRightAndWrong) {
  Server s;
  Client c(s);
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    bool encrypt, tamper;
    OpcUa_StatusCode expected;
    // Whether decide must have been called. It separates a wrong password, which the application
    // refuses, from tokens the server refuses on its own.
    bool decided;
  } cases[] = {
      {"wrong password", "operator", "wrong", true, false, OpcUa_BadUserAccessDenied, true},
      {"password in the clear", "operator", "right", false, false, OpcUa_BadIdentityTokenRejected, false},
      {"damaged secret", "operator", "right", true, true, OpcUa_BadIdentityTokenInvalid, false},
      {"right password", "operator", "right", true, false, OpcUa_Good, true},
  };
  // The good logon comes last, so each failure is tried on a session that was never activated. The
  // call count goes from 0 to 1, 1, 1 and then 2.
  for (const Case& k : cases) {
    int before = s.seen.calls;
    EXPECT_EQ(c.activate<OpcUa_UserNameIdentityToken>(&OpcUa_UserNameIdentityToken_EncodeableType,
                                                      userName(s, c, k.user, k.password, k.encrypt, k.tamper)),
              k.expected)
        << k.what;
    EXPECT_EQ(s.seen.calls > before, k.decided) << k.what;
  }
  // The application received the decrypted password, not the encrypted bytes of the token.
  EXPECT_EQ(s.seen.password, UaString("right"));
  // The session works under the new identity.
  EXPECT_EQ(read(c.c, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
  // A failed re-activation leaves the session as it was.
  EXPECT_EQ(
      c.activate<OpcUa_UserNameIdentityToken>(&OpcUa_UserNameIdentityToken_EncodeableType, userName(s, c, "x", "y")),
      OpcUa_BadUserAccessDenied);
  // By the time decide refused user x it had already put a fresh context on the session, so this
  // read shows that the session stays usable in spite of that.
  EXPECT_EQ(read(c.c, UaNodeId(OpcUaId_Server_ServerStatus_State, 0)).statusCode(), OpcUa_Good);
}

// Needs no nonce, certificate or signature, so the same function works for a client on any
// channel.
std::function<void(OpcUa_AnonymousIdentityToken&, OpcUa_SignatureData&)> anonymous() {
  return
      [](OpcUa_AnonymousIdentityToken& t, OpcUa_SignatureData&) { OpcUa_String_AttachCopy(&t.PolicyId, "Anonymous"); };
}

TEST(UserIdentity, ASessionMovesToAnotherChannelOnlyForItsOwnUser) {
  Server s;
  const UaNodeId state(OpcUaId_Server_ServerStatus_State, 0);
  {
    // Not activated yet: only the channel that created the session may activate it.
    Client owner(s);
    Client intruder(s, owner);
    EXPECT_EQ(
        intruder.activate<OpcUa_AnonymousIdentityToken>(&OpcUa_AnonymousIdentityToken_EncodeableType, anonymous()),
        OpcUa_BadSecureChannelIdInvalid);
    // The refusal came from the channel check, before the application was asked.
    EXPECT_EQ(s.seen.calls, 0);
  }
  // A new session; the pair from the block above is already destroyed, so nothing carries over
  // except the server and its call count.
  Client owner(s);
  ASSERT_EQ(owner.activate<OpcUa_UserNameIdentityToken>(&OpcUa_UserNameIdentityToken_EncodeableType,
                                                        userName(s, owner, "operator", "right")),
            OpcUa_Good);
  const int decided = s.seen.calls;
  // Made after the owner's activation, so it holds the current token and nonce. What stops it is
  // the different user alone.
  Client intruder(s, owner);
  EXPECT_EQ(intruder.activate<OpcUa_AnonymousIdentityToken>(&OpcUa_AnonymousIdentityToken_EncodeableType, anonymous()),
            OpcUa_BadIdentityChangeNotSupported);
  EXPECT_EQ(s.seen.calls, decided) << "the application is not asked to log on another user";
  EXPECT_EQ(read(owner.c, state).statusCode(), OpcUa_Good) << "the session stays with its owner";
  // Knowing the authentication token is not enough to use the session: requests are tied to the
  // channel it was activated on.
  EXPECT_EQ(read(intruder.c, state).statusCode(), OpcUa_BadSecureChannelIdInvalid);
  // The same user takes the session over to a new channel (its password checked again).
  Client reconnected(s, owner);
  // The name matches the session's user, so this attempt gets as far as the password check. That
  // is why the status differs from the one the anonymous intruder got.
  EXPECT_EQ(reconnected.activate<OpcUa_UserNameIdentityToken>(&OpcUa_UserNameIdentityToken_EncodeableType,
                                                              userName(s, reconnected, "operator", "wrong")),
            OpcUa_BadUserAccessDenied);
  EXPECT_EQ(reconnected.activate<OpcUa_UserNameIdentityToken>(&OpcUa_UserNameIdentityToken_EncodeableType,
                                                              userName(s, reconnected, "operator", "right")),
            OpcUa_Good);
  EXPECT_EQ(read(reconnected.c, state).statusCode(), OpcUa_Good);
  // The move is exclusive. The old channel now gets the same status the intruder got above.
  EXPECT_EQ(read(owner.c, state).statusCode(), OpcUa_BadSecureChannelIdInvalid);
  // On its own channel a session may change its user.
  EXPECT_EQ(
      reconnected.activate<OpcUa_AnonymousIdentityToken>(&OpcUa_AnonymousIdentityToken_EncodeableType, anonymous()),
      OpcUa_Good);
}

TEST(UserIdentity, CertificateTokensProveTheirKey) {
  Server s;
  Client c(s);
  UaPkiPrivateKey userKey = UaPkiPrivateKey::generateRsa(2048);
  // Self-signed and made for this run. decide accepts every certificate token, so the refusal
  // below can only come from the server's signature check.
  UaPkiCertificate userCert = UaPkiCertificate::createSelfSigned(
      UaPkiCertificateSettings::forApplication("operator", "", "urn:user", {}, 1), userKey);
  // Builds the fill function for activate. goodSignature is captured by value because the outer
  // parameter is gone by the time the inner lambda runs.
  auto token = [&](bool goodSignature) {
    return [&, goodSignature](OpcUa_X509IdentityToken& t, OpcUa_SignatureData& sig) {
      OpcUa_String_AttachCopy(&t.PolicyId, "Certificate");
      userCert.toDER().copyTo(&t.CertificateData);
      UaCrypto::Bytes signature;
      // The bad case is a well-formed signature by the right key, but over the three bytes "bad"
      // in place of the session's nonce. It shows that the server compares what was signed, not
      // just the key.
      UaByteString nonce = goodSignature ? c.serverNonce : UaByteString(3, reinterpret_cast<const OpcUa_Byte*>("bad"));
      ASSERT_EQ(UaCrypto::createNonceSignature(basic256Sha256(), userKey, UaCrypto::view(s.serverCertificate),
                                               UaCrypto::view(nonce), signature),
                OpcUa_Good);
      UaByteString(static_cast<int>(signature.size()), signature.data()).copyTo(&sig.Signature);
      OpcUa_String_AttachCopy(&sig.Algorithm, basic256Sha256().asymmetricSignatureUri);
    };
  };
  EXPECT_EQ(c.activate<OpcUa_X509IdentityToken>(&OpcUa_X509IdentityToken_EncodeableType, token(false)),
            OpcUa_BadUserSignatureInvalid);
  EXPECT_EQ(s.seen.calls, 0) << "the application never sees an unproven certificate";
  EXPECT_EQ(c.activate<OpcUa_X509IdentityToken>(&OpcUa_X509IdentityToken_EncodeableType, token(true)), OpcUa_Good);
  // The application gets the certificate as the same DER bytes the client sent.
  EXPECT_EQ(s.seen.certificate, userCert.toDER());
}

TEST(UserIdentity, DisabledKindsAndIssuedTokensAreRejected) {
  // Only anonymous is named here, and it is switched off. The user-name logon below is refused
  // too, so a kind that is left out counts as disabled.
  Server s("<UserIdentityTokens><EnableAnonymous>false</EnableAnonymous></UserIdentityTokens>");
  Client c(s);
  EXPECT_EQ(c.activate<OpcUa_AnonymousIdentityToken>(&OpcUa_AnonymousIdentityToken_EncodeableType,
                                                     [](OpcUa_AnonymousIdentityToken& t, OpcUa_SignatureData&) {
                                                       OpcUa_String_AttachCopy(&t.PolicyId, "Anonymous");
                                                     }),
            OpcUa_BadIdentityTokenRejected);
  // These credentials would pass decide, so the rejection comes from the disabled kind.
  EXPECT_EQ(c.activate<OpcUa_UserNameIdentityToken>(&OpcUa_UserNameIdentityToken_EncodeableType,
                                                    userName(s, c, "operator", "right")),
            OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(c.activate<OpcUa_IssuedIdentityToken>(&OpcUa_IssuedIdentityToken_EncodeableType,
                                                  [](OpcUa_IssuedIdentityToken& t, OpcUa_SignatureData&) {
                                                    OpcUa_String_AttachCopy(&t.PolicyId, "Issued");
                                                  }),
            OpcUa_BadIdentityTokenRejected);
  EXPECT_EQ(s.seen.calls, 1) << "only the issued token reached the application";
  EXPECT_EQ(s.seen.type, OpcUa_UserTokenType_IssuedToken);
}

TEST(ServerCertificate, CreatedAsConfiguredAndKeptForTheNextPass) {
  TempDir dir;
  // [ConfigPath] stands for the test directory, as the check for server.pem under dir.path shows.
  // The directory starts empty, so the first pass has to create the certificate and key.
  std::string store =
      "<UaEndpoint><Url>opc.tcp://127.0.0.1:0</Url><CertificateStore><OpenSSLStore>"
      "<ServerCertificate>[ConfigPath]/pki/own/certs/server.der</ServerCertificate>"
      "<ServerPrivateKey>[ConfigPath]/pki/own/private/server.pem</ServerPrivateKey></OpenSSLStore>"
      "<GenerateCertificate><CommonName>Test Server</CommonName><Organization>Plant</Organization>"
      "<KeyLength>2048</KeyLength><ValidYears>2</ValidYears></GenerateCertificate></CertificateStore></UaEndpoint>";
  UaByteString first;
  for (int pass = 0; pass < 2; ++pass) {
    // A new server for each pass, destroyed at its end, so the second pass can know the
    // certificate only from the files.
    auto app = std::make_unique<OpcServer>();
    std::string file = (dir.path / "QvUaServerConfig.xml").string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the server reads it.
    std::ofstream(file) << "<OpcServerConfig><UaServerConfig><ServerUri>urn:x</ServerUri><ServerName>X</ServerName>"
                        << store << "</UaServerConfig></OpcServerConfig>";
    app->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(dir.path.c_str()),
                                             UaString(dir.path.c_str()), UaString(dir.path.c_str())));
    ASSERT_TRUE(app->start().isGood());
    UaByteString der = app->getServerManager()->getServerCertificate();
    UaPkiCertificate cert = UaPkiCertificate::fromDER(der);
    EXPECT_EQ(cert.commonName(), UaString("Test Server"));
    // The application URI comes from ServerUri, while the common name comes from the
    // GenerateCertificate settings.
    EXPECT_EQ(cert.applicationUri(), UaString("urn:x"));
    EXPECT_TRUE(fs::exists(dir.path / "pki/own/private/server.pem"));
    // Comparing the whole DER is stricter than comparing names: a newly generated certificate with
    // the same settings would have another key and so other bytes.
    if (pass == 0)
      first = der;
    else
      EXPECT_EQ(der, first) << "the stored certificate is used again";
  }
  // The private key must be closed to group and others. Mode 0600 masked with 0077 gives 0 and
  // passes; 0640 would leave 0040 and fail.
  EXPECT_EQ(fs::status(dir.path / "pki/own/private/server.pem").permissions() &
                (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

}  // namespace
