// The GDS pull client and its configuration: the configuration file (its
// template, unreadable files kept aside, protected passwords, backups,
// certificates never overwritten), and a whole server pass pulling its
// certificate and trust list from a small GDS built on our own platform
// (a test CA made at run time signs the requests).
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>

#include <atomic>
#include <map>
#include <regex>

#include "admin_test_support.h"
#include "opcua/client/opcuagds_datatypes.h"
#include "opcua/crypto/uapkicertificate.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/serverconfig.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/stack/opcua_binarycodec.h"
#include "server/admin/ky_ua_gds_client.h"
#include "server/admin/ky_ua_gds_client_config.h"
#include "server/admin/ky_ua_gds_client_config_object.h"
#include "server/admin/ky_ua_serverconfig_nm.h"

namespace {

using admintest::ReadFile;
using admintest::TempDir;
using admintest::WaitUntil;
using admintest::WriteFile;
namespace fs = std::filesystem;

// Builds the smallest server configuration the GDS client configuration needs: the server URI and
// the certificate paths, both under dir. With dir "/tmp/a" the certificate is
// "/tmp/a/pki/own/certs/server.der". The tests write it into the directory they pass to Load as
// the second argument, and the template test checks that the URI and the certificate path were
// taken from it.
std::string ServerConfigText(const std::string& dir) {
  return "<OpcServerConfig><UaServerConfig><ServerUri>urn:test:server</ServerUri><ServerName>TestServer</ServerName>"
         "<UaEndpoint><Url>opc.tcp://127.0.0.1:4840</Url><CertificateStore><OpenSSLStore>"
         "<CertificateTrustListLocation>" +
         dir + "/pki/trusted/certs</CertificateTrustListLocation><ServerCertificate>" + dir +
         "/pki/own/certs/server.der</ServerCertificate><ServerPrivateKey>" + dir +
         "/pki/own/private/server.pem</ServerPrivateKey></OpenSSLStore></CertificateStore></UaEndpoint>"
         "</UaServerConfig></OpcServerConfig>";
}

// ---------------------------------------------------------------- configuration file

TEST(GdsClientConfigTest, AFreshInstallationGetsTheTemplate) {
  TempDir dir;
  WriteFile(dir / "QvUaServerConfig.xml", ServerConfigText(dir.path()));
  CKyUaGdsClientConfig config;
  // No GDS configuration file exists yet, so a good status here means that a missing file counts
  // as a first start and not as an error. Load itself must write the template, which is parsed
  // again below.
  EXPECT_TRUE(config.Load(UaString((dir / "QvUaGdsClientConfig.xml").c_str()), UaString(dir.path().c_str())).isGood());
  pugi::xml_document written;
  ASSERT_TRUE(written.load_file((dir / "QvUaGdsClientConfig.xml").c_str()));
  EXPECT_TRUE(written.child("GdsClientConfig").child("GdsServer"));
  // The template holds the GdsServer element with nothing inside it, so it names no server, user
  // or password.
  EXPECT_FALSE(written.child("GdsClientConfig").child("GdsServer").first_child());
  EXPECT_TRUE(config.m_gdsServerUrl.isEmpty());
  EXPECT_TRUE(config.m_applicationId.isEmpty());
  EXPECT_TRUE(config.m_discardCredentials);
  EXPECT_EQ(config.m_applicationUri, UaString("urn:test:server"));
  EXPECT_EQ(config.m_serverCertificateFile, dir / "pki/own/certs/server.der");
}

TEST(GdsClientConfigTest, AnUnreadableFileIsKeptAsideNotLost) {
  TempDir dir;
  WriteFile(dir / "QvUaServerConfig.xml", ServerConfigText(dir.path()));
  // The closing root tag is left out, so the text is not well-formed XML, although the application
  // id in it is still easy to make out.
  const std::string broken = "<GdsClientConfig><GdsApplicationObjectId>ns=2;i=7</GdsApplicationObjectId>";
  WriteFile(dir / "QvUaGdsClientConfig.xml", broken);
  CKyUaGdsClientConfig config;
  // The status is not looked at here. What counts is that the old bytes survive under the
  // ".unreadable" name and that no half-read value, such as the application id, reaches the
  // members.
  config.Load(UaString((dir / "QvUaGdsClientConfig.xml").c_str()), UaString(dir.path().c_str()));
  EXPECT_EQ(ReadFile(dir / "QvUaGdsClientConfig.xml.unreadable"), broken);
  EXPECT_TRUE(config.m_applicationId.isEmpty());
  // Another root: refused, the file stays as it is.
  WriteFile(dir / "QvUaGdsClientConfig.xml", "<Other/>");
  CKyUaGdsClientConfig other;
  // This file is well-formed but has a foreign root element. It may belong to something else, so
  // Load must fail without moving it aside or writing a template over it.
  EXPECT_TRUE(other.Load(UaString((dir / "QvUaGdsClientConfig.xml").c_str()), UaString(dir.path().c_str())).isBad());
  EXPECT_EQ(ReadFile(dir / "QvUaGdsClientConfig.xml"), "<Other/>");
}

TEST(GdsClientConfigTest, PasswordsAreStoredOnlyProtectedAndSavesKeepABackup) {
  TempDir dir;
  WriteFile(dir / "QvUaServerConfig.xml", ServerConfigText(dir.path()));
  // An operator wrote the password in clear text.
  WriteFile(dir / "QvUaGdsClientConfig.xml",
            "<GdsClientConfig><GdsServer><GdsServerUrl>opc.tcp://gds:4840</GdsServerUrl><Logon>"
            "<UserTokenType>UserName</UserTokenType><User>op</User><Password>Clear-Pw-1</Password>"
            "<DiscardCredentials>no</DiscardCredentials></Logon></GdsServer>"
            "<CertUpdateInterval>60</CertUpdateInterval></GdsClientConfig>");
  const std::string file = dir / "QvUaGdsClientConfig.xml";
  {
    // The inner block ends the life of this object before the files are examined, so the checks
    // see what is on disk and a second object has to start from there.
    CKyUaGdsClientConfig config;
    ASSERT_TRUE(config.Load(UaString(file.c_str()), UaString(dir.path().c_str())).isGood());
    EXPECT_EQ(config.m_gdsPassword, UaString("Clear-Pw-1")) << "still used for the logon";
    EXPECT_FALSE(config.m_discardCredentials);
    EXPECT_EQ(config.m_certUpdateInterval, 60u);
    // The password is changed before the save so that the file and its backup can come from
    // different states. Both names are then searched for both passwords.
    config.SetGdsPassword(UaString("Second-Pw-2"));
    EXPECT_TRUE(config.Save(false).isGood());
  }
  // The backup is examined as strictly as the file: a plain copy of what the operator wrote would
  // carry "Clear-Pw-1" into the ".bak" file even though the main file is protected.
  for (const std::string& f : {file, file + ".bak"}) {
    const std::string text = ReadFile(f);
    EXPECT_EQ(text.find("Clear-Pw-1"), std::string::npos) << f;
    EXPECT_EQ(text.find("Second-Pw-2"), std::string::npos) << f;
    // Finding no clear text would also be true of a file that had lost the password. The "qvsec1:"
    // prefix shows that a protected value was written in its place.
    EXPECT_NE(text.find("qvsec1:"), std::string::npos) << f;
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask 077 picks the permission bits of group and others. Mode 0600 gives 0 and passes,
    // while 0640 gives 040 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << f;
  }
  struct stat key {};
  ASSERT_EQ(::stat((file + ".key").c_str(), &key), 0);
  // The key that protects the password lies beside the configuration file, so its mode is compared
  // exactly: read and write for the owner and nothing else.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  // A fresh object has no password in memory. Getting "Second-Pw-2" back proves the round trip
  // through the protected value and the key file.
  CKyUaGdsClientConfig again;
  ASSERT_TRUE(again.Load(UaString(file.c_str()), UaString(dir.path().c_str())).isGood());
  EXPECT_EQ(again.m_gdsPassword, UaString("Second-Pw-2"));
  // A protected value made with another key is not taken for a password.
  std::string other;
  // This value is protected with "other.key", while the next call tries to open it with the key of
  // the configuration file. That call must report failure and not hand out garbage as a password.
  ASSERT_TRUE(CKyUaGdsClientConfig::ProtectSecret(dir / "other.key", "x", other));
  std::string clear;
  EXPECT_FALSE(CKyUaGdsClientConfig::UnprotectSecret(file + ".key", other, clear));
}

TEST(GdsClientConfigTest, CertificatesAreMadeOnlyWhenNeitherFileExists) {
  TempDir dir;
  WriteFile(dir / "QvUaServerConfig.xml", ServerConfigText(dir.path()));
  CKyUaGdsClientConfig config;
  ASSERT_TRUE(config.Load(UaString((dir / "QvUaGdsClientConfig.xml").c_str()), UaString(dir.path().c_str())).isGood());
  // The folders come first, because the certificate and the key are written into directories below
  // pki that do not exist in a new temporary directory.
  ASSERT_TRUE(config.createPKIFolders().isGood());
  ASSERT_TRUE(config.createCertificates(false).isGood());
  struct stat st {};
  ASSERT_EQ(::stat(config.m_serverPrivateKeyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  UaPkiCertificate made = UaPkiCertificate::fromDERFile(UaString(config.m_serverCertificateFile.c_str()));
  ASSERT_FALSE(made.isNull());
  // The URI in the certificate must be the ServerUri of the server configuration, since OPC UA
  // clients compare the application URI with the one in the certificate.
  EXPECT_EQ(made.applicationUri(), UaString("urn:test:server"));
  // A key that cannot be read is never replaced.
  WriteFile(config.m_serverPrivateKeyFile, "damaged");
  // The certificate is read before the second call so that it can be compared byte for byte. With
  // a good certificate and a damaged key, a new pair would be the easy way out, but it would
  // destroy the identity that other machines already trust.
  const std::string certificate = ReadFile(config.m_serverCertificateFile);
  EXPECT_TRUE(config.createCertificates(false).isBad());
  EXPECT_EQ(ReadFile(config.m_serverPrivateKeyFile), "damaged");
  EXPECT_EQ(ReadFile(config.m_serverCertificateFile), certificate);
}

// ---------------------------------------------------------------- a GDS stand-in

struct Ca {
  // Each Ca makes its own key, so two of them are unrelated issuers. The member is initialised
  // before the constructor body runs, which the self-signing there depends on.
  UaPkiPrivateKey key = UaPkiPrivateKey::generateRsa(2048);
  UaPkiCertificate certificate;
  Ca(const char* commonName) {
    UaPkiCertificateSettings s;
    s.subject.commonName = UaString(commonName);
    // Marks the certificate as one that may issue others. Without it, a check of the chain would
    // not accept the certificates signed with this key.
    s.certificateAuthority = true;
    certificate = UaPkiCertificate::createSelfSigned(s, key);
  }
};

// Takes the public key out of a DER encoded PKCS #10 request by way of OpenSSL. A request that
// cannot be parsed, or one without a usable key, gives a null key.
UaPkiPublicKey PublicKeyOfRequest(const UaByteString& csr) {
  // d2i_X509_REQ moves the pointer it is given past the bytes it has read, so it works on a local
  // copy.
  const unsigned char* p = csr.data();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, csr.length());
  if (!req) return UaPkiPublicKey();
  UaPkiPublicKey result;
  // get0 lends the key, which still belongs to the request. It must not be freed here and must not
  // be used after X509_REQ_free.
  if (EVP_PKEY* key = X509_REQ_get0_pubkey(req)) {
    // With a null pointer i2d_PUBKEY allocates the buffer itself, and OPENSSL_free has to release
    // it. If encoding fails, the pointer is still null and freeing it does nothing.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    if (n > 0) result = UaPkiPublicKey::fromDER(UaByteString(n, der));
    OPENSSL_free(der);
  }
  X509_REQ_free(req);
  return result;
}

// Shared between the test and the stand-in's process: what the stand-in
// shall answer and what it has seen.
struct Shared {
  // Set by the test to let FinishRequest sign the newest request. StartSigningRequest sets it back
  // to 0, so it has to be set after the request has arrived.
  std::atomic<int> approved{0};
  std::atomic<int> wrongUri{0};  // sign the next approved request for another application
  std::atomic<int> updateRequired{0};
  std::atomic<int> applications{0};
  // Counts the signing requests received so far. Requests are not removed, so the number only
  // grows and the test can use it to see that a new one has come in.
  std::atomic<int> requests{0};
  // 0 while the server is starting, 1 once it runs, -1 if the start failed. The parent waits for a
  // value other than 0 before it reads the URL and the certificate file.
  std::atomic<int> ready{0};
  std::atomic<int> stop{0};
  // A plain array, because the characters must lie in the shared mapping. A std::string would keep
  // longer text on the heap of one process, where the other cannot see it.
  char url[128] = {};
};

// The stand-in's own records.
struct GdsState {
  Shared* shared = nullptr;
  // Held by Directory::run for the length of a call, so the records and the counters in shared
  // memory change together.
  std::mutex lock;
  // The key is the XML text of the application's node id, as made by Directory::Key and by
  // RegisterApplication. Both have to use the same form or lookups fail.
  std::map<std::string, UaApplicationRecordDataType> applications;
  struct Request {
    std::string application;
    UaByteString csr;
  };
  // The position decides the request id: the element at index 0 is request 5001, the one at index
  // 1 is 5002.
  std::vector<Request> requests;
  std::vector<UaPkiCertificate> issuers;  // sent with every certificate
  const Ca* ca = nullptr;
};

// Yields the numeric node id of the called method, which run switches on. A handle of another kind
// or without a method gives 0, which ends in the default branch as BadMethodInvalid.
OpcUa_UInt32 MethodNumber(MethodHandle* handle) {
  auto* h = dynamic_cast<MethodHandleUaNode*>(handle);
  return h && h->pUaMethod() ? h->pUaMethod()->nodeId().identifierNumeric() : 0;
}

// The directory object: answers each call at once.
class Directory : public UaObjectBase, public MethodManager {
 public:
  Directory(const UaNodeId& id, const UaString& locale, GdsState* state, OpcUa_UInt16 ns, UaNodeId trustList)
      : UaObjectBase(UaString("Directory"), id, locale), m_state(state), m_ns(ns), m_trustList(trustList) {}
  // The object serves as its own method manager, so calls to the methods below it arrive in its
  // beginCall.
  MethodManager* getMethodManager(UaMethod*) override { return this; }
  // Runs the method and reports the result through finishCall before returning, so nothing is left
  // pending. The per-argument results and the diagnostics stay empty; errors are told by the
  // status alone.
  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext&, OpcUa_UInt32 callbackHandle,
                     MethodHandle* handle, const UaVariantArray& in) override {
    UaVariantArray out;
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = run(MethodNumber(handle), in, out);
    return callback->finishCall(callbackHandle, results, diagnostics, out, status);
  }

 private:
  // Anything other than a node id becomes the empty string. No application is stored under that
  // key, so a wrong type ends like an unknown application.
  static std::string Key(const OpcUa_Variant& v) {
    return v.Datatype == OpcUaType_NodeId ? UaNodeId(*v.Value.NodeId).toXmlString().toStdString() : "";
  }
  UaStatus run(OpcUa_UInt32 method, const UaVariantArray& in, UaVariantArray& out) {
    // Taken for the whole call, because FinishRequest keeps references into the request list and
    // the application map while it signs. A request added meanwhile could move the list's
    // elements.
    std::lock_guard<std::mutex> g(m_state->lock);
    // Copies the values into the output array in the order given. Copies are needed because the
    // temporaries in the list are gone once the statement ends.
    auto outputs = [&](std::initializer_list<UaVariant> values) {
      out.create(static_cast<OpcUa_UInt32>(values.size()));
      OpcUa_UInt32 i = 0;
      for (const UaVariant& v : values) v.copyTo(&out[i++]);
    };
    switch (method) {
      case OpcUaGdsId_Directory_RegisterApplication: {
        if (in.length() != 1 || in[0].Datatype != OpcUaType_ExtensionObject) return OpcUa_BadInvalidArgument;
        UaApplicationRecordDataType record;
        if (OpcUa_IsBad(record.fromExtensionObject(UaExtensionObject(*in[0].Value.ExtensionObject))))
          return OpcUa_BadInvalidArgument;
        // The id follows from the number of entries before the insertion, so the first application
        // gets 1000 in the namespace of the GDS.
        const UaNodeId id(static_cast<OpcUa_UInt32>(1000 + m_state->applications.size()), m_ns);
        m_state->applications[id.toXmlString().toStdString()] = record;
        // The count is copied to shared memory after the map has changed. It is the test's view of
        // registrations, as the map itself exists only in the GDS process.
        m_state->shared->applications = static_cast<int>(m_state->applications.size());
        outputs({UaVariant(id)});
        return OpcUa_Good;
      }
      case OpcUaGdsId_Directory_GetApplication: {
        auto it = m_state->applications.find(Key(in[0]));
        if (it == m_state->applications.end()) return OpcUa_BadNotFound;
        outputs({UaVariant(it->second.toExtensionObject(m_ns))});
        return OpcUa_Good;
      }
      case OpcUaGdsId_Directory_UnregisterApplication:
        if (!m_state->applications.erase(Key(in[0]))) return OpcUa_BadNotFound;
        m_state->shared->applications = static_cast<int>(m_state->applications.size());
        return OpcUa_Good;
      case OpcUaGdsId_Directory_StartSigningRequest: {
        // The arguments are the application, the certificate group, the certificate type and the
        // request. The application must be registered and the request must be a byte string; the
        // two in between are not looked at.
        if (!m_state->applications.count(Key(in[0])) || in.length() != 4 || in[3].Datatype != OpcUaType_ByteString)
          return OpcUa_BadInvalidArgument;
        m_state->requests.push_back({Key(in[0]), UaByteString(in[3].Value.ByteString)});
        // Withdraws an earlier approval. Otherwise the second request would be signed at once, and
        // the test could not see it pending.
        m_state->shared->approved = 0;
        m_state->shared->requests = static_cast<int>(m_state->requests.size());
        // The size is taken after the request was added, so ids start at 5001. FinishRequest
        // subtracts 5000 again to get the request's number.
        outputs({UaVariant(UaNodeId(static_cast<OpcUa_UInt32>(5000 + m_state->requests.size()), m_ns))});
        return OpcUa_Good;
      }
      case OpcUaGdsId_Directory_FinishRequest: {
        // Id 5002 becomes request 2. Id 5000 becomes 0, and a smaller one wraps round to a huge
        // unsigned number, so both are turned away by the range check below.
        const OpcUa_UInt32 n =
            in.length() == 2 && in[1].Datatype == OpcUaType_NodeId ? in[1].Value.NodeId->Identifier.Numeric - 5000 : 0;
        if (n == 0 || n > m_state->requests.size()) return OpcUa_BadInvalidArgument;
        // BadNothingToDo tells the client that the request is not finished and that it may ask
        // again. Apart from missing approval this also meets older requests: with two in the list,
        // number 1 is not signed any more.
        if (n != m_state->requests.size() || !m_state->shared->approved) return OpcUa_BadNothingToDo;
        const GdsState::Request& r = m_state->requests[n - 1];
        const UaApplicationRecordDataType& app = m_state->applications[r.application];
        UaPkiCertificateSettings s;
        s.subject.commonName = UaString("Signed server");
        // exchange reads the flag and clears it in one step, so setting it once spoils one
        // certificate. The next one carries the URI from the registered application record again.
        s.applicationUri =
            m_state->shared->wrongUri.exchange(0) ? UaString("urn:someone:else") : UaString(&app.data().ApplicationUri);
        s.dnsNames = {UaString("localhost")};
        // The certificate is made for the key from the request, so it fits the private key that
        // has stayed with the requester. Subject, URI and DNS name are set here and not taken from
        // the request.
        UaPkiCertificate issued =
            UaPkiCertificate::createIssued(s, PublicKeyOfRequest(r.csr), m_state->ca->certificate, m_state->ca->key);
        if (issued.isNull()) return OpcUa_BadInternalError;
        UaByteStringArray issuers;
        issuers.create(static_cast<OpcUa_UInt32>(m_state->issuers.size()));
        for (std::size_t i = 0; i < m_state->issuers.size(); ++i)
          m_state->issuers[i].toDER().copyTo(&issuers[static_cast<OpcUa_UInt32>(i)]);
        UaVariant issuerArray;
        issuerArray.setByteStringArray(issuers);
        // The second output is the place for a private key. It is empty because the requester made
        // its own key, but it has to be there so that the issuers come third.
        outputs({UaVariant(issued.toDER()), UaVariant(UaByteString()), issuerArray});
        return OpcUa_Good;
      }
      case OpcUaGdsId_Directory_GetTrustList:
        if (!m_state->applications.count(Key(in[0]))) return OpcUa_BadNotFound;
        outputs({UaVariant(m_trustList)});
        return OpcUa_Good;
      case OpcUaGdsId_Directory_GetCertificateStatus:
        // The answer depends on the shared flag alone, whichever application asks. The flag stays
        // set until the test clears it.
        outputs({UaVariant(m_state->shared->updateRequired != 0)});
        return OpcUa_Good;
      default: return OpcUa_BadMethodInvalid;
    }
  }
  GdsState* m_state;
  OpcUa_UInt16 m_ns;
  UaNodeId m_trustList;
};

// The trust list, read through Open, Read and Close as a file.
class TrustListFile : public UaObjectBase, public MethodManager {
 public:
  // The path is kept, not the content: the node manager is created before the server starts,
  // whereas the trust list is written afterwards, when the server certificate is known.
  TrustListFile(const UaNodeId& id, const UaString& locale, std::string file)
      : UaObjectBase(UaString("TrustList"), id, locale), m_file(std::move(file)) {}
  MethodManager* getMethodManager(UaMethod*) override { return this; }
  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext&, OpcUa_UInt32 callbackHandle,
                     MethodHandle* handle, const UaVariantArray& in) override {
    UaVariantArray out;
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = OpcUa_Good;
    auto* h = dynamic_cast<MethodHandleUaNode*>(handle);
    // These methods have string node ids such as "TrustList.Open", so they are told apart by
    // browse name and not by number as in Directory.
    const UaString name = h && h->pUaMethod() ? h->pUaMethod()->browseName().toString() : UaString();
    // The content and the position carry over from one call to the next, so each call runs alone
    // under this lock.
    std::lock_guard<std::mutex> g(m_lock);
    if (name == UaString("Open")) {
      // Takes a new copy of the file and starts at its beginning. The handle handed out is 1 each
      // time and there is a single position, so this serves one reader at a time.
      m_content = ReadFile(m_file);
      m_position = 0;
      out.create(1);
      UaVariant(OpcUa_UInt32(1)).copyTo(&out[0]);
    } else if (name == UaString("Read") && in.length() == 2) {
      // Gives at most what is left. With 100 bytes of content, reads of 64 return 64, then 36,
      // then 0 bytes, and the empty answer marks the end. The position cannot pass the size, so
      // the subtraction does not wrap.
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(in[1].Value.Int32), m_content.size() - m_position);
      out.create(1);
      UaVariant(UaByteString(static_cast<int>(n), reinterpret_cast<const OpcUa_Byte*>(m_content.data() + m_position)))
          .copyTo(&out[0]);
      m_position += n;
    } else if (name != UaString("Close")) {
      // Close is accepted and changes nothing. Any other name, and also a Read with the wrong
      // number of arguments, ends here.
      status = OpcUa_BadMethodInvalid;
    }
    return callback->finishCall(callbackHandle, results, diagnostics, out, status);
  }

 private:
  std::string m_file;
  std::mutex m_lock;
  std::string m_content;
  std::size_t m_position = 0;
};

// Builds the address space of the GDS once the server starts it: the trust list with its file
// methods and the directory with its calls, both under the Objects folder. The state belongs to
// the caller and must outlive the server.
class GdsNodeManager : public NodeManagerBase {
 public:
  GdsNodeManager(GdsState* state, std::string trustListFile)
      : NodeManagerBase(UaString(OpcUaGds_NamespaceUri)), m_state(state), m_file(std::move(trustListFile)) {}
  UaStatus afterStartUp() override {
    const OpcUa_UInt16 ns = getNameSpaceIndex();
    const UaNodeId trustListId(900, ns);
    auto* trustList = new TrustListFile(trustListId, getDefaultLocale(), m_file);
    // The object goes in before its methods, because each method is attached by a reference that
    // starts at this node.
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), trustList, UaNodeId(OpcUaId_Organizes, 0));
    for (const char* name : {"Open", "Read", "Close"}) {
      auto* m = new UaMethodGeneric(UaString(name), UaNodeId(UaString((std::string("TrustList.") + name).c_str()), ns),
                                    getDefaultLocale());
      // When the node cannot be added, the node manager has not taken it over, so the reference
      // from new has to be given back here.
      if (addNodeAndReference(trustListId, m, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) m->releaseReference();
    }
    // The directory and its methods use the numeric ids of the GDS model, so a client needs just
    // the namespace index to address them. The id of the trust list is free to choose, since
    // GetTrustList returns it.
    auto* directory = new Directory(UaNodeId(OpcUaGdsId_Directory, ns), getDefaultLocale(), m_state, ns, trustListId);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), directory, UaNodeId(OpcUaId_Organizes, 0));
    // These ids are the ones Directory::run switches on. A method added here without a case there
    // can be called but answers BadMethodInvalid.
    const std::pair<OpcUa_UInt32, const char*> methods[] = {
        {OpcUaGdsId_Directory_RegisterApplication, "RegisterApplication"},
        {OpcUaGdsId_Directory_UnregisterApplication, "UnregisterApplication"},
        {OpcUaGdsId_Directory_StartSigningRequest, "StartSigningRequest"},
        {OpcUaGdsId_Directory_FinishRequest, "FinishRequest"},
        {OpcUaGdsId_Directory_GetTrustList, "GetTrustList"},
        {OpcUaGdsId_Directory_GetApplication, "GetApplication"},
        {OpcUaGdsId_Directory_GetCertificateStatus, "GetCertificateStatus"}};
    for (const auto& [id, name] : methods) {
      auto* m = new UaMethodGeneric(UaString(name), UaNodeId(id, ns), getDefaultLocale());
      if (addNodeAndReference(directory->nodeId(), m, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) m->releaseReference();
    }
    return OpcUa_Good;
  }

 private:
  GdsState* m_state;
  std::string m_file;
};

// Accepts the user "gdsadmin" with the password "gds-secret-7" only.
class GdsConfig : public ServerConfigXml {
 public:
  using ServerConfigXml::ServerConfigXml;
  UaStatus logonSessionUser(Session* session, UaUserIdentityToken* token) override {
    // The type must be checked before the cast below, since the cast is valid only for a token of
    // the user name kind.
    if (token->getTokenType() != OpcUa_UserTokenType_UserName) return OpcUa_BadUserAccessDenied;
    auto* t = static_cast<UaUserIdentityTokenUserPassword*>(token);
    (void)session;
    return t->sUserName == UaString("gdsadmin") && t->sPassword == UaString("gds-secret-7") ? OpcUa_Good
                                                                                            : OpcUa_BadUserAccessDenied;
  }
};

// The GDS server itself, in the stand-in's process.
class GdsServer {
 public:
  // Writes a configuration, starts the server and then leaves what the parent and the clients
  // need: the URL in shared memory, and the certificate and the trust list as files. The order
  // matters, because the certificate is available only once the server has started.
  GdsServer(const std::string& dir, GdsState* state) : m_dir(dir), m_state(state) {
    OpcUaGds::DataTypes::registerStructuredTypes();
    const int port = admintest::FreePort();
    const std::string file = dir + "/QvUaServerConfig.xml";
    // Anonymous logon is off, so a client must send the user name and password. Client
    // certificates are accepted without further setup, which leaves the trust of the server under
    // test in the GDS as the one decision the test has to arrange.
    WriteFile(file,
              "<OpcServerConfig><UaServerConfig><ServerUri>urn:test:gds</ServerUri><ServerName>TestGds</ServerName>"
              "<UaEndpoint><Url>opc.tcp://127.0.0.1:" +
                  std::to_string(port) +
                  "</Url><SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None"
                  "</SecurityPolicy><MessageSecurityMode>None</MessageSecurityMode></SecuritySetting>"
                  "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"
                  "</SecurityPolicy><MessageSecurityMode>SignAndEncrypt</MessageSecurityMode></SecuritySetting>"
                  "<CertificateStore><OpenSSLStore><CertificateTrustListLocation>" +
                  dir + "/pki/trusted</CertificateTrustListLocation><ServerCertificate>" + dir +
                  "/pki/own/gds.der</ServerCertificate><ServerPrivateKey>" + dir +
                  "/pki/own/gds.pem</ServerPrivateKey></OpenSSLStore><GenerateCertificate/></CertificateStore>"
                  "<AutomaticallyTrustAllClientCertificates>true</AutomaticallyTrustAllClientCertificates>"
                  "</UaEndpoint><UserIdentityTokens><EnableAnonymous>false</EnableAnonymous>"
                  "<EnableUserPw>true</EnableUserPw></UserIdentityTokens></UaServerConfig></OpcServerConfig>");
    // Written before the server is reported ready, so the parent finds a complete URL. The size
    // limit keeps the text and its final zero inside the array.
    std::snprintf(state->shared->url, sizeof state->shared->url, "opc.tcp://127.0.0.1:%d", port);
    m_app.setServerConfig(
        new GdsConfig(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()), UaString(dir.c_str())));
    m_app.addNodeManager(new GdsNodeManager(state, dir + "/trustlist.bin"));
    m_started = m_app.start().isGood();
    if (!m_started) return;
    m_app.getServerManager()->getServerObject()->changeServerState(OpcUa_ServerState_Running);
    // The configuration asks for a generated certificate, so it is fetched from the running
    // server. The file made from it lets the parent place it in the trust folder of the server
    // under test.
    m_certificate = UaPkiCertificate::fromDER(m_app.getServerManager()->getServerCertificate());
    m_certificate.toDERFile(UaString((dir + "/gds-certificate.der").c_str()));
    WriteTrustList();
  }
  ~GdsServer() {
    if (m_started) m_app.stop(0, UaLocalizedText());
  }
  bool started() const { return m_started; }

 private:
  // The trust list the GDS hands out: its own certificate and the CA as
  // trusted, the issuers as issuers.
  void WriteTrustList() {
    UaClientSdk::UaTrustListDataType list;
    OpcUa_TrustListDataType& t = list.data();
    // The mask declares every list as given. The revocation lists are left without entries, which
    // then means that they are empty and not that they are omitted.
    t.SpecifiedLists = UaClientSdk::TrustListMask_All;
    const std::vector<UaByteString> trusted = {m_certificate.toDER(), m_state->ca->certificate.toDER()};
    t.NoOfTrustedCertificates = static_cast<OpcUa_Int32>(trusted.size());
    // The array becomes part of the structure that list owns, so it must come from the stack's
    // allocator. The factor 2 matches the two certificates in trusted and has to change together
    // with them.
    t.TrustedCertificates = static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ByteString) * 2));
    for (std::size_t i = 0; i < trusted.size(); ++i) {
      // The memory comes back uninitialised, so each element is put into a valid empty state
      // before a value is copied into it.
      OpcUa_ByteString_Initialize(&t.TrustedCertificates[i]);
      trusted[i].copyTo(&t.TrustedCertificates[i]);
    }
    const std::size_t n = m_state->issuers.size();
    t.NoOfIssuerCertificates = static_cast<OpcUa_Int32>(n);
    // One element more than needed is allocated so that the size is not zero when there are no
    // issuers. The count above still tells the true number.
    t.IssuerCertificates = static_cast<OpcUa_ByteString*>(
        OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_ByteString) * (n + 1))));
    for (std::size_t i = 0; i < n; ++i) {
      OpcUa_ByteString_Initialize(&t.IssuerCertificates[i]);
      m_state->issuers[i].toDER().copyTo(&t.IssuerCertificates[i]);
    }
    std::vector<OpcUa_Byte> bytes;
    UaStack::Encoder enc(bytes);
    // The file holds the structure in OPC UA binary encoding, the form in which a trust list is
    // read through its file methods.
    enc.writeEncodeable(&OpcUa_TrustListDataType_EncodeableType, &t);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the constructor returns and the process reports itself ready.
    std::ofstream(m_dir + "/trustlist.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::string m_dir;
  GdsState* m_state;
  OpcServer m_app;
  bool m_started = false;
  UaPkiCertificate m_certificate;
};

// The stand-in runs in a process of its own (a process holds one running
// server): forked before the server under test starts, steered and watched
// through shared memory.
class GdsStandIn {
 public:
  GdsStandIn(const std::string& dir, const Ca& ca, std::vector<UaPkiCertificate> issuers) {
    // A shared anonymous mapping stays common to both processes after the fork. Ordinary memory
    // would be copied, and flags set on one side would not be seen on the other.
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Each early return leaves url empty, which the test asserts on, so a failed start shows up
    // there.
    if (memory == MAP_FAILED) return;
    shared = new (memory) Shared;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      GdsState state;
      state.shared = shared;
      // The pointer stays valid in the child, which has its own copy of the parent's memory,
      // including the CA and its private key.
      state.ca = &ca;
      state.issuers = std::move(issuers);
      {
        // The inner block makes the destructor stop the server before the process ends, because
        // _exit runs no destructors.
        GdsServer server(dir, &state);
        shared->ready = server.started() ? 1 : -1;
        while (!shared->stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::_exit(0);
    }
    // Covers a failed fork, a server that does not report in time and one that reports -1. The URL
    // and the certificate file are read after this point because both are complete only then.
    if (m_pid < 0 || !WaitUntil([&] { return shared->ready != 0; }) || shared->ready < 0) return;
    url = shared->url;
    certificate = UaPkiCertificate::fromDERFile(UaString((dir + "/gds-certificate.der").c_str()));
  }
  ~GdsStandIn() {
    if (m_pid > 0) {
      // Asks the child to leave its loop and then waits for it, so no zombie remains and the GDS
      // directory is no longer in use when the test removes it. A positive pid implies that the
      // mapping exists, as the fork comes after it.
      shared->stop = 1;
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    if (shared) ::munmap(shared, sizeof(Shared));
  }

  Shared* shared = nullptr;
  std::string url;
  UaPkiCertificate certificate;

 private:
  pid_t m_pid = -1;
};

// Adds the issuer and revocation list folders to the configuration of the server under test. The
// issuer folder is the one the test later searches for stored certificates.
const char* kStore =
    "<CertificateRevocationListLocation>[ConfigPath]/pki/trusted/crl</CertificateRevocationListLocation>"
    "<IssuersCertificatesLocation>[ConfigPath]/pki/issuers/certs</IssuersCertificatesLocation>"
    "<IssuersRevocationListLocation>[ConfigPath]/pki/issuers/crl</IssuersRevocationListLocation>";

// Checks that every file is named by a SHA-1 thumbprint, that is 40 upper-case hex digits, and
// ends in der or crl. An empty or unreadable folder also gives true, so the caller checks
// separately that an expected file exists.
bool OnlyThumbprintNames(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (!std::regex_match(e.path().filename().string(), std::regex("[0-9A-F]{40}\\.(der|crl)"))) return false;
  return true;
}

// Calls a method of the GDS client's configuration object, whose node id is 3000. The namespace
// index is looked up on each call, so no index is carried over from one server pass to the next.
admintest::CallResult CallGdsPull(admintest::ServerPass& pass, OpcUa_UInt32 method, const UaVariantArray& in,
                                  Session* session = nullptr) {
  const OpcUa_UInt16 ns = pass.NamespaceIndex("urn:KyrmontAutomation:Ua:ServerConfig");
  return admintest::CallMethod(pass.serverManager(), UaNodeId(3000, ns), UaNodeId(method, ns), in, session);
}

// Reads a property as a client would find it in the address space, not from the client object. The
// result is -1 if the namespace or the node cannot be found.
OpcUa_Int32 PropertyValue(admintest::ServerPass& pass, OpcUa_UInt32 id) {
  const OpcUa_UInt16 ns = pass.NamespaceIndex("urn:KyrmontAutomation:Ua:ServerConfig");
  NodeManager* manager = pass.serverManager()->getNodeManagerRoot()->getNodeManagerByNamespace(ns);
  NodeManagerUaNode* store = manager ? manager->getNodeManagerUaNode() : nullptr;
  UaNode* node = store ? store->getNode(UaNodeId(id, ns)) : nullptr;
  if (!node) return -1;
  OpcUa_Int32 value = -1;
  UaVariant(*static_cast<UaVariable*>(node)->value(nullptr).value()).toInt32(value);
  // getNode hands out a counted reference, which must be released or the node could not be freed
  // when the server stops.
  node->releaseReference();
  return value;
}

TEST(GdsPullTest, RegistersHasItsCertificateSignedStoresItAndRestartsOnce) {
  CKyUaGdsClient& client = CKyUaGdsClient::m_sInstance;
  // The order of these objects matters: they are destroyed in reverse, so the server under test
  // stops first, then the GDS process, and its directory goes last.
  TempDir gdsDir;
  const Ca ca("Test GDS CA");
  const Ca evil("../../x");  // an issuer whose name points out of the store
  // Forks here, before ServerPass starts the server under test. The second issuer is sent along
  // with each certificate to see how its name is treated when it is stored.
  GdsStandIn gds(gdsDir.path(), ca, {ca.certificate, evil.certificate});
  ASSERT_FALSE(gds.url.empty());
  ASSERT_FALSE(gds.certificate.isNull());

  admintest::ServerPass pass(admintest::kAnonymousRoot, "", kStore);
  ASSERT_TRUE(pass.WaitForState(OpcUa_ServerState_Running));
  const std::string pki = pass.configDir + "/pki";
  const std::string certificateFile = pki + "/own/certs/server.der";
  // Kept to prove later that a refused certificate has left the file byte for byte as it was.
  const std::string original = ReadFile(certificateFile);
  ASSERT_FALSE(original.empty());
  UaVariantArray registerArgs = admintest::Args({UaVariant(UaString(gds.url.c_str())), UaVariant(UaString("gdsadmin")),
                                                 UaVariant(UaString("gds-secret-7")), UaVariant(true)});

  // The password goes only over an encrypted channel.
  auto* signOnly = new UaSession(9, UaNodeId(UaString("signed"), 0));
  // In this mode messages are signed but not encrypted, so the password would be readable on the
  // wire. The call must fail with exactly this code, before the GDS is contacted.
  signOnly->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
  EXPECT_EQ(CallGdsPull(pass, CKyUaGdsClientConfigObject::kRegister, registerArgs, signOnly).status.statusCode(),
            OpcUa_BadSecurityModeInsufficient);
  signOnly->releaseReference();

  // A GDS whose certificate the server does not trust is not used.
  admintest::CallResult r = CallGdsPull(pass, CKyUaGdsClientConfigObject::kRegister, registerArgs);
  EXPECT_TRUE(r.status.isBad());
  EXPECT_NE(client.ConnectionState(), GdsState_Connected);
  // The count comes from the GDS itself, so it shows that no registration got through, not merely
  // that the client reported an error.
  EXPECT_EQ(gds.shared->applications, 0);

  // Trusted: registered, a signing request pending.
  gds.certificate.toDERFile(UaString((pki + "/trusted/certs/gds.der").c_str()));
  r = CallGdsPull(pass, CKyUaGdsClientConfigObject::kRegister, registerArgs);
  ASSERT_TRUE(r.status.isGood()) << std::hex << r.status.statusCode();
  EXPECT_EQ(gds.shared->applications, 1);
  EXPECT_EQ(client.RegistrationState(), GdsState_Registered);
  // The state is read through the address space this time, which checks that the property follows
  // the state inside the client.
  EXPECT_EQ(PropertyValue(pass, CKyUaGdsClientConfigObject::kCertificateState), GdsState_SigningRequestPending);
  const std::string configFile = pass.configDir + "/QvUaGdsClientConfig.xml";
  EXPECT_EQ(ReadFile(configFile).find("gds-secret-7"), std::string::npos) << "never in the clear";
  EXPECT_NE(ReadFile(configFile).find("qvsec1:"), std::string::npos) << "kept, protected";

  // Signed for another application: refused, nothing replaced, no restart.
  gds.shared->wrongUri = 1;
  // Set after wrongUri on purpose. The client asks for the result on its own, and if approval came
  // first it could receive a correct certificate before the other flag was set.
  gds.shared->approved = 1;
  ASSERT_TRUE(WaitUntil([&] { return client.CertificateState() == GdsState_CertificateUpdateFailed; }));
  // The refusal must come before anything is written. The certificate is validly signed and fits
  // the key; the foreign application URI is what rules it out.
  EXPECT_EQ(ReadFile(certificateFile), original);
  EXPECT_FALSE(client.IsRestartPending());

  // Asked again and signed: stored with its issuers, the trust list read, one restart.
  r = CallGdsPull(pass, CKyUaGdsClientConfigObject::kUpdateCertificate, UaVariantArray());
  ASSERT_TRUE(r.status.isGood()) << std::hex << r.status.statusCode();
  // Pending again because the new request withdrew the approval given before. The second request
  // has id 5002, and the first can no longer be completed.
  EXPECT_EQ(client.CertificateState(), GdsState_SigningRequestPending);
  EXPECT_EQ(gds.shared->requests, 2);
  gds.shared->approved = 1;
  // A count of 2 shows that a second pass has begun, not that it is usable. The next line waits
  // until that pass is running, before its certificate is compared with the stored file.
  ASSERT_TRUE(WaitUntil([&] { return pass.server->GetPassCount() >= 2; }));
  ASSERT_TRUE(pass.WaitForState(OpcUa_ServerState_Running, 2));
  UaPkiCertificate stored = UaPkiCertificate::fromDERFile(UaString(certificateFile.c_str()));
  ASSERT_FALSE(stored.isNull());
  EXPECT_EQ(stored.issuer().commonName, UaString("Test GDS CA"));
  // The file alone would not show that the restart had an effect, so the certificate in use is
  // compared with it.
  EXPECT_EQ(pass.serverManager()->getServerCertificate(), stored.toDER()) << "the new pass serves it";
  EXPECT_EQ(client.CertificateState(), GdsState_CertificateUpdated);
  EXPECT_EQ(client.CrlState(), GdsState_CrlUpdated);
  const std::string issuers = pki + "/issuers/certs";
  // The issuer with the path in its name is stored after all, but under its thumbprint, so the
  // name has no influence on where the file goes.
  EXPECT_TRUE(fs::exists(issuers + "/" + evil.certificate.thumbPrint().toHex().toStdString() + ".der"));
  EXPECT_TRUE(OnlyThumbprintNames(issuers));
  // Looks where the name would lead if it were used as a path: "../../x" from pki/issuers/certs is
  // pki/x, and from pki/issuers it is x in the configuration directory. The third place is one
  // level up from the certificate folder.
  EXPECT_FALSE(fs::exists(pass.configDir + "/x") || fs::exists(pki + "/x") || fs::exists(pki + "/issuers/x"));
  EXPECT_TRUE(fs::exists(pki + "/trusted/certs/" + ca.certificate.thumbPrint().toHex().toStdString() + ".der"))
      << "trust list refreshed";
  // This file was placed by hand under a name of its own. It disappears because the downloaded
  // list takes the place of the folder's content and is not merged into it.
  EXPECT_FALSE(fs::exists(pki + "/trusted/certs/gds.der")) << "the trust list replaced the folder";
  EXPECT_EQ(ReadFile(configFile).find("gds-secret-7"), std::string::npos);

  // The GDS asks for a renewal: the next status check starts a new request.
  gds.shared->updateRequired = 1;
  r = CallGdsPull(pass, CKyUaGdsClientConfigObject::kSetUpdateStrategy,
                  admintest::Args({UaVariant(OpcUa_UInt32(0)), UaVariant(OpcUa_UInt32(1))}));
  EXPECT_TRUE(r.status.isGood());
  // The request is started by the client's own periodic check, with no call from the test, so the
  // test waits for the counter.
  ASSERT_TRUE(WaitUntil([&] { return gds.shared->requests >= 3; }));
  // Cleared so that later status checks do not ask for yet another certificate while the test goes
  // on.
  gds.shared->updateRequired = 0;
  // The third request was not approved, so no certificate has been replaced since the second pass
  // began and no further restart is due.
  EXPECT_EQ(pass.server->GetPassCount(), 2u) << "exactly one restart";

  // Unregistered: the configuration is the template again.
  r = CallGdsPull(pass, CKyUaGdsClientConfigObject::kUnregister, admintest::Args({UaVariant(true)}));
  EXPECT_TRUE(r.status.isGood()) << std::hex << r.status.statusCode();
  // Seen from the GDS, the entry is gone as well, so the server has really called it and not just
  // cleared its own state.
  EXPECT_EQ(gds.shared->applications, 0);
  EXPECT_EQ(client.RegistrationState(), GdsState_NotRegistered);
}

TEST(GdsPullTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  admintest::ServerPass pass(admintest::kAnonymousRoot);
  ASSERT_TRUE(pass.WaitForState(OpcUa_ServerState_Running));
  // Three arguments are of the right type and the last is an Int32 where a Boolean is expected.
  // The call as a whole fails, and the result for each input shows which one was wrong.
  admintest::CallResult r = CallGdsPull(pass, CKyUaGdsClientConfigObject::kRegister,
                                        admintest::Args({UaVariant(UaString("opc.tcp://x")), UaVariant(UaString("u")),
                                                         UaVariant(UaString("p")), UaVariant(OpcUa_Int32(1))}));
  EXPECT_EQ(r.status.statusCode(), OpcUa_BadInvalidArgument);
  // Asserted and not just expected, because the next lines index into the array.
  ASSERT_EQ(r.inputResults.length(), 4u);
  EXPECT_EQ(r.inputResults[3], OpcUa_BadTypeMismatch);
  EXPECT_EQ(r.inputResults[0], OpcUa_Good);
  // This method takes no arguments. One too many is reported with the same code as a wrong number
  // of arguments in general.
  EXPECT_EQ(CallGdsPull(pass, CKyUaGdsClientConfigObject::kUpdateCertificate, admintest::Args({UaVariant(true)}))
                .status.statusCode(),
            OpcUa_BadArgumentsMissing);
  // Not registered with a GDS: a status that says so, not plain Bad.
  EXPECT_EQ(CallGdsPull(pass, CKyUaGdsClientConfigObject::kUpdateCertificate, UaVariantArray()).status.statusCode(),
            OpcUa_BadInvalidState);
  // Checks that the rejected call above left no trace: its URL must not have reached the
  // configuration.
  EXPECT_TRUE(CKyUaGdsClient::m_sInstance.Config().m_gdsServerUrl.isEmpty()) << "nothing stored";
  // An empty URL: no connection, no worker.
  r = CallGdsPull(
      pass, CKyUaGdsClientConfigObject::kRegister,
      admintest::Args({UaVariant(UaString("")), UaVariant(UaString("")), UaVariant(UaString("")), UaVariant(false)}));
  // The argument types are right this time, so the call gets past the checks and fails for lack of
  // a server to connect to. The registration state then records the failed attempt.
  EXPECT_EQ(r.status.statusCode(), OpcUa_BadNotConnected);
  EXPECT_EQ(CKyUaGdsClient::m_sInstance.ConnectionState(), GdsState_NotConnected);
  EXPECT_EQ(CKyUaGdsClient::m_sInstance.RegistrationState(), GdsState_RegisterFailed);
  // A worker left running would go on trying in the background and outlast the failed call, in a
  // client object shared by the whole process.
  EXPECT_FALSE(CKyUaGdsClient::m_sInstance.IsWorkerRunning());
}

}  // namespace
