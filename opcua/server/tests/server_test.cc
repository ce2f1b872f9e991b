// The server end to end over loopback: configuration, discovery, sessions,
// Read, Browse with continuation points, and restart in one process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/testing/testclient.h"
#include "opcua/testing/testutil.h"

namespace {

namespace fs = std::filesystem;

using QvTest::TempDir;

std::string writeConfig(const fs::path& dir, const std::string& extra = "") {
  std::string file = (dir / "QvUaServerConfig.xml").string();
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // flushed and closed before a caller loads it.
  std::ofstream(file) << R"(<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig>
  <UaServerConfig>
    <ServerUri>urn:[NodeName]:TestServer</ServerUri>
    <ServerName>TestServer</ServerName>
    <UaEndpoint>
      <Url>opc.tcp://127.0.0.1:0</Url>
      <SecuritySetting>
        <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
        <MessageSecurityMode>None</MessageSecurityMode>
      </SecuritySetting>
      <CertificateStore><OpenSSLStore>
        <CertificateTrustListLocation>[ConfigPath]/pki/trusted</CertificateTrustListLocation>
      </OpenSSLStore></CertificateStore>
    </UaEndpoint>
    <UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>
    <AvailableSamplingRates><SamplingRate>0</SamplingRate><SamplingRate>100</SamplingRate><SamplingRate>20</SamplingRate></AvailableSamplingRates>
    <Limits><MaxBrowseContinuationPoints>2</MaxBrowseContinuationPoints></Limits>
    )" + extra + R"(
  </UaServerConfig>
</OpcServerConfig>)";
  return file;
}

// Starts a server on the default configuration from writeConfig. Failures are recorded with
// EXPECT, not ASSERT, so the application is returned even when the start failed and the calling
// test goes on with it. Each call gives a separate application; the tests get clients onto it
// through endpointPort().
std::unique_ptr<OpcServer> startServer(const fs::path& dir) {
  auto app = std::make_unique<OpcServer>();
  std::string file = writeConfig(dir);
  // The three directories are, in order, those of the application, the configuration and the
  // trace; the last two fill [ConfigPath] and [TracePath]. Here all three are the test's temporary
  // directory, so nothing is written outside it. The raw pointer goes to setServerConfig and is
  // not deleted by the test.
  auto* config =
      new ServerConfigXml(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()), UaString(dir.c_str()));
  // Set on the object because the XML has no product URI. The discovery test expects this very
  // string both in the endpoint's server description and in the BuildInfo of ServerStatus.
  config->setProductUri("urn:test:product");
  EXPECT_TRUE(app->setServerConfig(config).isGood());
  UaStatus s = app->start();
  EXPECT_TRUE(s.isGood()) << s.toString().toUtf8();
  return app;
}

// Reads one attribute of a node in namespace 0 over the wire and returns the result as a deep
// copy, which the caller must release with OpcUa_DataValue_Clear. The call itself must succeed,
// while a bad status of the item is left in StatusCode for the caller to check. If the response
// does not hold exactly one result, an initialized, empty value comes back.
OpcUa_DataValue readValue(TestClient& c, OpcUa_UInt32 id, OpcUa_UInt32 attribute = OpcUa_Attributes_Value,
                          const char* range = nullptr) {
  OpcUa_ReadRequest req;
  OpcUa_ReadRequest_Initialize(&req);
  req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  req.NoOfNodesToRead = 1;
  // Allocated with the stack's allocator because OpcUa_ReadRequest_Clear frees the array along
  // with the request. The memory arrives uninitialized, so the element is initialized before
  // single fields are set; that also leaves the node id numeric in namespace 0.
  req.NodesToRead = static_cast<OpcUa_ReadValueId*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ReadValueId)));
  OpcUa_ReadValueId_Initialize(req.NodesToRead);
  req.NodesToRead[0].NodeId.Identifier.Numeric = id;
  req.NodesToRead[0].AttributeId = attribute;
  // Takes a copy of the string, so clearing the request frees that copy and never the caller's
  // literal.
  if (range) OpcUa_String_AttachCopy(&req.NodesToRead[0].IndexRange, range);
  OpcUa_ReadResponse resp;
  OpcUa_ReadResponse_Initialize(&resp);
  OpcUa_DataValue out;
  OpcUa_DataValue_Initialize(&out);
  EXPECT_EQ(c.call(&OpcUa_ReadRequest_EncodeableType, &req, &OpcUa_ReadResponse_EncodeableType, &resp), OpcUa_Good);
  // The copy has to be deep: strings, arrays and structures in the result belong to the response,
  // which is cleared a few lines below.
  if (resp.NoOfResults == 1) OpcUa_DataValue_CopyTo(&resp.Results[0], &out);
  OpcUa_ReadRequest_Clear(&req);
  OpcUa_ReadResponse_Clear(&resp);
  return out;
}

// Loads the file without a server. The three directories differ here, unlike in startServer, so
// that each expanded path shows which argument it came from: [ConfigPath]/pki/trusted must become
// /cfg/pki/trusted and [TracePath]/t.log must become /trace/t.log.
TEST(ServerConfigXmlTest, ReadsTheConfigurationFile) {
  TempDir dir;
  std::string file =
      writeConfig(dir.path, "<Trace><TraceLevel>Info</TraceLevel><TraceFile>[TracePath]/t.log</TraceFile></Trace>");
  ServerConfigXml config(UaString(file.c_str()), UaString("/app"), UaString("/cfg"), UaString("/trace"));
  ASSERT_TRUE(config.loadConfiguration().isGood());
  UaString uri;
  UaLocalizedText name;
  config.getServerInstanceInfo(uri, name);
  // Loading leaves [NodeName] in the URI as it stands. It is replaced only in the running server,
  // which DiscoverySessionReadBrowse checks on the namespace array.
  EXPECT_STREQ(uri.toUtf8(), "urn:[NodeName]:TestServer");
  ASSERT_EQ(config.getEndpointCount(), 1u);
  EXPECT_STREQ(config.getEndpoint(0)->certificateStore().trustListLocation.toUtf8(), "/cfg/pki/trusted");
  EXPECT_STREQ(config.getTraceFile().toUtf8(), "/trace/t.log");
  EXPECT_EQ(config.getTraceSettings().traceLevel, UaTrace::Info);
  UaUInt32Array rates;
  config.getAvailableSamplingRates(rates);
  ASSERT_EQ(rates.length(), 2u) << "a sampling rate of 0 is never offered";
  // The file lists 0, 100 and 20. With 0 dropped two rates remain, and 20 in front shows that they
  // are sorted and not kept in file order.
  EXPECT_EQ(rates[0], 20u);
  // A file that does not exist must fail the load with an error, not leave the object quietly
  // running on defaults.
  ServerConfigXml missing(UaString((dir.path / "none.xml").c_str()), UaString(""), UaString(""), UaString(""));
  EXPECT_EQ(missing.loadConfiguration().statusCode(), OpcUa_BadConfigurationError);
}

// Takes one connection through a client's whole life, and the order matters: discovery and a
// refused Read come before the session exists, the reads and the paged Browse need it active, and
// the last calls run after it was closed. The channel stays open throughout, so each refusal comes
// from the session check and not from a lost connection.
TEST(ServerTest, DiscoverySessionReadBrowse) {
  TempDir dir;
  auto app = startServer(dir.path);
  OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  // The configuration asked for port 0; a value other than 0 means the endpoint is bound and
  // reports the port the system chose.
  ASSERT_NE(port, 0);
  TestClient c(port);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.open());

  // Discovery needs no session.
  OpcUa_GetEndpointsRequest ge;
  OpcUa_GetEndpointsRequest_Initialize(&ge);
  OpcUa_GetEndpointsResponse ger;
  OpcUa_GetEndpointsResponse_Initialize(&ger);
  ASSERT_EQ(c.call(&OpcUa_GetEndpointsRequest_EncodeableType, &ge, &OpcUa_GetEndpointsResponse_EncodeableType, &ger),
            OpcUa_Good);
  // One endpoint element with one security setting gives one endpoint description, and since only
  // anonymous logon is enabled it carries a single token policy.
  ASSERT_EQ(ger.NoOfEndpoints, 1);
  EXPECT_EQ(ger.Endpoints[0].SecurityMode, OpcUa_MessageSecurityMode_None);
  ASSERT_EQ(ger.Endpoints[0].NoOfUserIdentityTokens, 1);
  EXPECT_EQ(ger.Endpoints[0].UserIdentityTokens[0].TokenType, OpcUa_UserTokenType_Anonymous);
  EXPECT_STREQ(OpcUa_String_GetRawString(&ger.Endpoints[0].Server.ProductUri), "urn:test:product");
  OpcUa_GetEndpointsRequest_Clear(&ge);
  OpcUa_GetEndpointsResponse_Clear(&ger);

  // No session yet: refused.
  {
    OpcUa_ReadRequest rr;
    OpcUa_ReadRequest_Initialize(&rr);
    OpcUa_ReadResponse rresp;
    OpcUa_ReadResponse_Initialize(&rresp);
    // The request is also empty, yet the answer names the session: the session is checked before
    // the content. The same empty Read gets BadNothingToDo in the diagnostics test once a session
    // is active.
    EXPECT_EQ(c.call(&OpcUa_ReadRequest_EncodeableType, &rr, &OpcUa_ReadResponse_EncodeableType, &rresp),
              OpcUa_BadSessionIdInvalid);
    OpcUa_ReadRequest_Clear(&rr);
    OpcUa_ReadResponse_Clear(&rresp);
  }

  // From here on the client's requests carry the token of this session, which is what lets
  // readValue succeed.
  ASSERT_EQ(c.createAndActivate(), OpcUa_Good);
  EXPECT_EQ(app->getServerManager()->sessionCount(), 1u);

  OpcUa_DataValue ns = readValue(c, OpcUaId_Server_NamespaceArray);
  UaVariant nsv(ns.Value);
  // Index 0 is the OPC UA namespace and index 1 the server's own, built from ServerUri. The checks
  // on the second entry accept any host name but insist that the placeholder is gone and that the
  // rest of the URI, ":TestServer", is kept.
  EXPECT_EQ(nsv.arraySize(), 2);
  UaStringArray nsa;
  ASSERT_EQ(nsv.toStringArray(nsa), OpcUa_Good);
  EXPECT_STREQ(UaString(&nsa[0]).toUtf8(), "http://opcfoundation.org/UA/");
  std::string own = UaString(&nsa[1]).toStdString();
  EXPECT_EQ(own.rfind("urn:", 0), 0u);
  EXPECT_EQ(own.find("[NodeName]"), std::string::npos) << own;
  EXPECT_NE(own.find(":TestServer"), std::string::npos) << own;
  OpcUa_DataValue_Clear(&ns);

  OpcUa_DataValue state = readValue(c, OpcUaId_Server_ServerStatus_State);
  EXPECT_EQ(state.StatusCode, OpcUa_Good);
  // The state is an enumeration, and enumerations travel as Int32 in a variant.
  EXPECT_EQ(state.Value.Datatype, OpcUaType_Int32);
  EXPECT_FALSE(OpcUa_DateTime_IsNull(&state.ServerTimestamp));
  OpcUa_DataValue_Clear(&state);

  OpcUa_DataValue status = readValue(c, OpcUaId_Server_ServerStatus);
  UaExtensionObject eo;
  ASSERT_EQ(UaVariant(status.Value).toExtensionObject(eo), OpcUa_Good);
  // Yields a null pointer when the extension object holds another type, hence the assertion before
  // the fields are used.
  auto* ss = static_cast<const OpcUa_ServerStatusDataType*>(eo.object(&OpcUa_ServerStatusDataType_EncodeableType));
  ASSERT_NE(ss, nullptr);
  EXPECT_STREQ(OpcUa_String_GetRawString(&ss->BuildInfo.ProductUri), "urn:test:product");
  OpcUa_DataValue_Clear(&status);

  // Attributes by node class, index ranges, unknown nodes.
  OpcUa_DataValue browseName = readValue(c, OpcUaId_Server, OpcUa_Attributes_BrowseName);
  EXPECT_STREQ(UaVariant(browseName.Value).toString().toUtf8(), "Server");
  OpcUa_DataValue_Clear(&browseName);
  // The Server node is an object, and objects have no Value attribute. The node exists, so the
  // attribute is what gets refused; the next read uses an id that no node has and must get the
  // other status.
  OpcUa_DataValue wrongAttr = readValue(c, OpcUaId_Server, OpcUa_Attributes_Value);
  EXPECT_EQ(wrongAttr.StatusCode, OpcUa_BadAttributeIdInvalid);
  OpcUa_DataValue_Clear(&wrongAttr);
  OpcUa_DataValue unknown = readValue(c, 999999);
  EXPECT_EQ(unknown.StatusCode, OpcUa_BadNodeIdUnknown);
  OpcUa_DataValue_Clear(&unknown);
  // Index ranges count from 0, so "1" selects the second namespace. A range on an array gives an
  // array again, here of one element, not a scalar.
  OpcUa_DataValue part = readValue(c, OpcUaId_Server_NamespaceArray, OpcUa_Attributes_Value, "1");
  EXPECT_EQ(UaVariant(part.Value).arraySize(), 1);
  OpcUa_DataValue_Clear(&part);
  // The upper bound lies below the lower one, so the range itself is malformed. That is a
  // different error from a well-formed range that lies beyond the end of the array.
  OpcUa_DataValue badRange = readValue(c, OpcUaId_Server_NamespaceArray, OpcUa_Attributes_Value, "5:1");
  EXPECT_EQ(badRange.StatusCode, OpcUa_BadIndexRangeInvalid);
  OpcUa_DataValue_Clear(&badRange);

  // Browse the Server object's forward hierarchical references two at a time.
  OpcUa_BrowseRequest br;
  OpcUa_BrowseRequest_Initialize(&br);
  // A page of two references is small enough that the first response has to stop early and hand
  // out a continuation point if the folder holds more.
  br.RequestedMaxReferencesPerNode = 2;
  br.NoOfNodesToBrowse = 1;
  br.NodesToBrowse = static_cast<OpcUa_BrowseDescription*>(OpcUa_Memory_Alloc(sizeof(OpcUa_BrowseDescription)));
  OpcUa_BrowseDescription_Initialize(br.NodesToBrowse);
  br.NodesToBrowse[0].NodeId.Identifier.Numeric = OpcUaId_ObjectsFolder;
  br.NodesToBrowse[0].BrowseDirection = OpcUa_BrowseDirection_Forward;
  // HierarchicalReferences is an abstract type, so no reference is of exactly this type. Without
  // IncludeSubtypes the browse would find nothing.
  br.NodesToBrowse[0].ReferenceTypeId.Identifier.Numeric = OpcUaId_HierarchicalReferences;
  br.NodesToBrowse[0].IncludeSubtypes = OpcUa_True;
  br.NodesToBrowse[0].ResultMask = OpcUa_BrowseResultMask_All;
  OpcUa_BrowseResponse bresp;
  OpcUa_BrowseResponse_Initialize(&bresp);
  ASSERT_EQ(c.call(&OpcUa_BrowseRequest_EncodeableType, &br, &OpcUa_BrowseResponse_EncodeableType, &bresp), OpcUa_Good);
  ASSERT_EQ(bresp.NoOfResults, 1);
  std::vector<std::string> names;
  for (OpcUa_Int32 i = 0; i < bresp.Results[0].NoOfReferences; ++i)
    names.push_back(OpcUa_String_GetRawString(&bresp.Results[0].References[i].BrowseName.Name));
  EXPECT_EQ(bresp.Results[0].NoOfReferences, 2);
  OpcUa_ByteString cp;
  OpcUa_ByteString_Initialize(&cp);
  // Copied out before the response is cleared, since clearing frees the continuation point inside
  // it.
  OpcUa_ByteString_CopyTo(&bresp.Results[0].ContinuationPoint, &cp);
  OpcUa_BrowseResponse_Clear(&bresp);
  int rounds = 0;
  // An empty continuation point means that the last page was delivered. The limit of 50 rounds
  // ends the loop even if the server kept handing out points, so a failure shows up as a failed
  // check and not as a hang.
  while (!OpcUa_ByteString_IsNull(&cp) && rounds++ < 50) {
    OpcUa_BrowseNextRequest bn;
    OpcUa_BrowseNextRequest_Initialize(&bn);
    bn.NoOfContinuationPoints = 1;
    bn.ContinuationPoints = static_cast<OpcUa_ByteString*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ByteString, 1));
    // The request gets a copy of its own, for two reasons: clearing the request frees it, and `cp`
    // is overwritten with the next point while the request must still hold the old one for the
    // second call below.
    OpcUa_ByteString_CopyTo(&cp, &bn.ContinuationPoints[0]);
    OpcUa_BrowseNextResponse bnr;
    OpcUa_BrowseNextResponse_Initialize(&bnr);
    ASSERT_EQ(c.call(&OpcUa_BrowseNextRequest_EncodeableType, &bn, &OpcUa_BrowseNextResponse_EncodeableType, &bnr),
              OpcUa_Good);
    ASSERT_EQ(bnr.Results[0].StatusCode, OpcUa_Good);
    for (OpcUa_Int32 i = 0; i < bnr.Results[0].NoOfReferences; ++i)
      names.push_back(OpcUa_String_GetRawString(&bnr.Results[0].References[i].BrowseName.Name));
    // Moves on to the next page; on the last page this copies an empty point, which ends the loop.
    // `bn` keeps the point just used.
    OpcUa_ByteString_CopyTo(&bnr.Results[0].ContinuationPoint, &cp);
    // A used continuation point is gone.
    OpcUa_BrowseNextResponse_Clear(&bnr);
    OpcUa_BrowseNextResponse again;
    OpcUa_BrowseNextResponse_Initialize(&again);
    // Sends the same request a second time. The service as a whole succeeds, and the refusal
    // stands in the status of the single result. The next point, already saved in `cp`, must
    // survive this failed attempt, or the following round would fail.
    ASSERT_EQ(c.call(&OpcUa_BrowseNextRequest_EncodeableType, &bn, &OpcUa_BrowseNextResponse_EncodeableType, &again),
              OpcUa_Good);
    EXPECT_EQ(again.Results[0].StatusCode, OpcUa_BadContinuationPointInvalid);
    OpcUa_BrowseNextResponse_Clear(&again);
    OpcUa_BrowseNextRequest_Clear(&bn);
  }
  OpcUa_ByteString_Clear(&cp);
  // Checked on the names gathered from all pages, because the order of the references, and so the
  // page that holds this one, is not fixed by the test.
  EXPECT_NE(std::find(names.begin(), names.end(), "Server"), names.end());
  OpcUa_BrowseRequest_Clear(&br);

  // An unknown authentication token is refused; CloseSession ends the session.
  OpcUa_NodeId saved;
  OpcUa_NodeId_Initialize(&saved);
  // The token is kept aside and then cleared, so the next request carries a null token over a
  // channel whose session is still alive. The answer shows that the channel alone does not
  // identify a session. The token is put back afterwards, because CloseSession needs it.
  OpcUa_NodeId_CopyTo(&c.token(), &saved);
  OpcUa_NodeId_Clear(&c.token());
  OpcUa_ReadRequest rr;
  OpcUa_ReadRequest_Initialize(&rr);
  OpcUa_ReadResponse rresp;
  OpcUa_ReadResponse_Initialize(&rresp);
  EXPECT_EQ(c.call(&OpcUa_ReadRequest_EncodeableType, &rr, &OpcUa_ReadResponse_EncodeableType, &rresp),
            OpcUa_BadSessionIdInvalid);
  OpcUa_ReadResponse_Clear(&rresp);
  OpcUa_NodeId_CopyTo(&saved, &c.token());
  OpcUa_NodeId_Clear(&saved);
  OpcUa_CloseSessionRequest cs;
  OpcUa_CloseSessionRequest_Initialize(&cs);
  OpcUa_CloseSessionResponse csr;
  OpcUa_CloseSessionResponse_Initialize(&csr);
  EXPECT_EQ(c.call(&OpcUa_CloseSessionRequest_EncodeableType, &cs, &OpcUa_CloseSessionResponse_EncodeableType, &csr),
            OpcUa_Good);
  // The count is checked with no waiting: by the time the response arrives the session must
  // already be gone.
  EXPECT_EQ(app->getServerManager()->sessionCount(), 0u);
  OpcUa_CloseSessionRequest_Clear(&cs);
  OpcUa_CloseSessionResponse_Clear(&csr);
  // The client still sends the old token, which now belongs to no session, so the request is
  // refused just like the one with the null token.
  EXPECT_EQ(c.call(&OpcUa_ReadRequest_EncodeableType, &rr, &OpcUa_ReadResponse_EncodeableType, &rresp),
            OpcUa_BadSessionIdInvalid);
  OpcUa_ReadResponse_Clear(&rresp);
  OpcUa_ReadRequest_Clear(&rr);
}

// The diagnostics summary below the Server object counts sessions,
// subscriptions and refused requests; each counter and the summary structure
// read the same numbers.
TEST(ServerTest, DiagnosticsSummaryCountsSessionsSubscriptionsAndRefusals) {
  // The steps below each add a known amount to the counters, and the table further down holds the
  // totals. Adding a request here that is refused, or another session or subscription, means
  // changing those numbers too.
  TempDir dir;
  auto app = startServer(dir.path);
  OpcUa_UInt16 port = app->getServerManager()->endpointPort();
  TestClient c(port);
  ASSERT_TRUE(c.connected() && c.open());
  {
    OpcUa_ReadRequest rr;  // before any session: refused for security
    OpcUa_ReadRequest_Initialize(&rr);
    OpcUa_ReadResponse rresp;
    OpcUa_ReadResponse_Initialize(&rresp);
    // This refusal counts twice, as a rejected request and as one rejected for security.
    EXPECT_EQ(c.call(&OpcUa_ReadRequest_EncodeableType, &rr, &OpcUa_ReadResponse_EncodeableType, &rresp),
              OpcUa_BadSessionIdInvalid);
    OpcUa_ReadRequest_Clear(&rr);
    OpcUa_ReadResponse_Clear(&rresp);
  }
  ASSERT_EQ(c.createAndActivate(), OpcUa_Good);
  // Three subscriptions on two different intervals, so that the count of subscriptions (3) and the
  // count of publishing intervals in use (2) cannot be mixed up.
  for (OpcUa_Double interval : {100.0, 500.0, 100.0}) {
    OpcUa_CreateSubscriptionRequest req;
    OpcUa_CreateSubscriptionRequest_Initialize(&req);
    req.RequestedPublishingInterval = interval;
    req.RequestedLifetimeCount = 300;
    req.RequestedMaxKeepAliveCount = 10;
    req.PublishingEnabled = OpcUa_True;
    OpcUa_CreateSubscriptionResponse resp;
    OpcUa_CreateSubscriptionResponse_Initialize(&resp);
    ASSERT_EQ(c.call(&OpcUa_CreateSubscriptionRequest_EncodeableType, &req,
                     &OpcUa_CreateSubscriptionResponse_EncodeableType, &resp),
              OpcUa_Good);
    OpcUa_CreateSubscriptionRequest_Clear(&req);
    OpcUa_CreateSubscriptionResponse_Clear(&resp);
  }
  {
    // Refused as a whole in the response header: counted as well.
    OpcUa_SetPublishingModeRequest req;
    OpcUa_SetPublishingModeRequest_Initialize(&req);
    OpcUa_SetPublishingModeResponse resp;
    OpcUa_SetPublishingModeResponse_Initialize(&resp);
    // The request lists no subscription. The session is valid, so this raises the count of
    // rejected requests but not the one for security.
    EXPECT_EQ(c.call(&OpcUa_SetPublishingModeRequest_EncodeableType, &req,
                     &OpcUa_SetPublishingModeResponse_EncodeableType, &resp),
              OpcUa_BadNothingToDo);
    OpcUa_SetPublishingModeRequest_Clear(&req);
    OpcUa_SetPublishingModeResponse_Clear(&resp);
    // The same for a service that answers later.
    OpcUa_ReadRequest rr;
    OpcUa_ReadRequest_Initialize(&rr);
    OpcUa_ReadResponse rresp;
    OpcUa_ReadResponse_Initialize(&rresp);
    EXPECT_EQ(c.call(&OpcUa_ReadRequest_EncodeableType, &rr, &OpcUa_ReadResponse_EncodeableType, &rresp),
              OpcUa_BadNothingToDo);
    OpcUa_ReadRequest_Clear(&rr);
    OpcUa_ReadResponse_Clear(&rresp);
  }
  // A second client creates a session and fails to activate it.
  TestClient other(port);
  ASSERT_TRUE(other.connected() && other.open());
  {
    OpcUa_CreateSessionRequest cr;
    OpcUa_CreateSessionRequest_Initialize(&cr);
    cr.RequestedSessionTimeout = 60000;
    OpcUa_CreateSessionResponse cresp;
    OpcUa_CreateSessionResponse_Initialize(&cresp);
    ASSERT_EQ(other.call(&OpcUa_CreateSessionRequest_EncodeableType, &cr, &OpcUa_CreateSessionResponse_EncodeableType,
                         &cresp),
              OpcUa_Good);
    // This session is created by hand and not through createAndActivate, so its token has to be
    // stored in the client; otherwise ActivateSession would name no session and fail for the wrong
    // reason.
    OpcUa_NodeId_CopyTo(&cresp.AuthenticationToken, &other.token());
    OpcUa_CreateSessionResponse_Clear(&cresp);
    OpcUa_ActivateSessionRequest ar;
    OpcUa_ActivateSessionRequest_Initialize(&ar);
    void* tok = nullptr;
    // Creates the token structure inside the extension object and points `tok` at it, so it is
    // released with the request and must not be freed separately.
    OpcUa_ExtensionObject_CreateFromType(&ar.UserIdentityToken, &OpcUa_AnonymousIdentityToken_EncodeableType, &tok);
    OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(tok)->PolicyId, "NoSuchPolicy");
    OpcUa_ActivateSessionResponse aresp;
    OpcUa_ActivateSessionResponse_Initialize(&aresp);
    // No endpoint offers this policy id, so the activation fails. The session stays in place, not
    // activated, and still counts as a current one.
    EXPECT_EQ(other.call(&OpcUa_ActivateSessionRequest_EncodeableType, &ar,
                         &OpcUa_ActivateSessionResponse_EncodeableType, &aresp),
              OpcUa_BadIdentityTokenInvalid);
    OpcUa_ActivateSessionRequest_Clear(&ar);
    OpcUa_ActivateSessionResponse_Clear(&aresp);
  }

  struct Counter {
    OpcUa_UInt32 id;
    // A pointer to member, so one row can name both the node of a counter and the matching field
    // of the summary structure, and the loop can compare both with the same number.
    OpcUa_UInt32 OpcUa_ServerDiagnosticsSummaryDataType::*field;
    OpcUa_UInt32 expected;
  };
  using S = OpcUa_ServerDiagnosticsSummaryDataType;
  // How the totals arise: two sessions were created and both still exist. Four requests were
  // refused: the Read without a session, SetPublishingMode, the empty Read and the failed
  // activation. Two of them, the first and the last, count as security refusals, and the
  // activation also gives the one rejected session. Nothing timed out or was aborted.
  const Counter counters[] = {
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_ServerViewCount, &S::ServerViewCount, 0},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount, &S::CurrentSessionCount, 2},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CumulatedSessionCount, &S::CumulatedSessionCount, 2},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SecurityRejectedSessionCount,
       &S::SecurityRejectedSessionCount, 1},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedSessionCount, &S::RejectedSessionCount, 1},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionTimeoutCount, &S::SessionTimeoutCount, 0},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SessionAbortCount, &S::SessionAbortCount, 0},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSubscriptionCount, &S::CurrentSubscriptionCount,
       3},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_CumulatedSubscriptionCount,
       &S::CumulatedSubscriptionCount, 3},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_PublishingIntervalCount, &S::PublishingIntervalCount,
       2},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_SecurityRejectedRequestsCount,
       &S::SecurityRejectedRequestsCount, 2},
      {OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary_RejectedRequestsCount, &S::RejectedRequestsCount, 4},
  };
  // The structure is read once and the single counters after it. The two views can be compared
  // because the reads in between succeed and create no session or subscription, so they change
  // none of the counters.
  OpcUa_DataValue summary = readValue(c, OpcUaId_Server_ServerDiagnostics_ServerDiagnosticsSummary);
  ASSERT_EQ(summary.StatusCode, OpcUa_Good);
  UaExtensionObject eo;
  ASSERT_EQ(UaVariant(summary.Value).toExtensionObject(eo), OpcUa_Good);
  auto* d = static_cast<const S*>(eo.object(&OpcUa_ServerDiagnosticsSummaryDataType_EncodeableType));
  ASSERT_NE(d, nullptr);
  for (const Counter& counter : counters) {
    OpcUa_DataValue v = readValue(c, counter.id);
    EXPECT_EQ(v.StatusCode, OpcUa_Good) << counter.id;
    EXPECT_EQ(v.Value.Datatype, OpcUaType_UInt32) << counter.id;
    EXPECT_EQ(v.Value.Value.UInt32, counter.expected) << counter.id;
    EXPECT_EQ(d->*counter.field, counter.expected) << counter.id;
    OpcUa_DataValue_Clear(&v);
  }
  OpcUa_DataValue_Clear(&summary);
  OpcUa_DataValue enabled = readValue(c, OpcUaId_Server_ServerDiagnostics_EnabledFlag);
  EXPECT_EQ(enabled.Value.Datatype, OpcUaType_Boolean);
  EXPECT_TRUE(enabled.Value.Value.Boolean);
}

// One Read of a few and of many items (look-ups prepared in runs of one
// namespace), known and unknown nodes, unknown namespaces and invalid
// attributes mixed: each result answers its own item.
TEST(ServerTest, ReadAnswersEveryItemInItsPlace) {
  TempDir dir;
  auto app = startServer(dir.path);
  TestClient c(app->getServerManager()->endpointPort());
  ASSERT_TRUE(c.connected() && c.open());
  ASSERT_EQ(c.createAndActivate(), OpcUa_Good);
  // The pattern of faults below depends only on the item's index, so each size repeats the smaller
  // one and adds to it; 40 and 100 also reach indexes where two faults meet.
  for (OpcUa_Int32 n : {3, 8, 9, 40, 100}) {
    QvTest::Call<OpcUa_ReadRequest, OpcUa_ReadResponse> r(&OpcUa_ReadRequest_EncodeableType,
                                                          &OpcUa_ReadResponse_EncodeableType);
    r.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Neither;
    r.req.NoOfNodesToRead = n;
    r.req.NodesToRead = QvTest::allocArray<OpcUa_ReadValueId>(&OpcUa_ReadValueId_EncodeableType, n);
    for (OpcUa_Int32 i = 0; i < n; ++i) {
      OpcUa_ReadValueId& id = r.req.NodesToRead[i];
      // Of every three items the first is valid, the second has an unknown id and the third an
      // invalid attribute, and every seventh sits in a namespace that does not exist. Items 0 to 6
      // thus give good, unknown, bad attribute, good, unknown, bad attribute, and then unknown
      // because of namespace 77. The odd item at 6, 13, 20 and so on breaks up the runs of one
      // namespace.
      id.NodeId.Identifier.Numeric = i % 3 == 1 ? 999999u : static_cast<OpcUa_UInt32>(OpcUaId_Server_ServiceLevel);
      id.NodeId.NamespaceIndex = i % 7 == 6 ? 77 : 0;
      id.AttributeId = i % 3 == 2 ? 999u : OpcUa_Attributes_Value;
    }
    ASSERT_EQ(r.run(c), OpcUa_Good) << n;
    ASSERT_EQ(r.resp.NoOfResults, n);
    for (OpcUa_Int32 i = 0; i < n; ++i) {
      const OpcUa_DataValue& v = r.resp.Results[i];
      // The order of the tests matters where two faults meet. Item 20 has both an invalid
      // attribute (20 % 3 is 2) and an unknown namespace (20 % 7 is 6), and the attribute error is
      // the one expected.
      const OpcUa_StatusCode expected = i % 3 == 2                 ? OpcUa_BadAttributeIdInvalid
                                        : i % 3 == 1 || i % 7 == 6 ? OpcUa_BadNodeIdUnknown
                                                                   : OpcUa_Good;
      EXPECT_EQ(v.StatusCode, expected) << n << " items, item " << i;
      // A good item carries the service level, a Byte; a refused one must carry no value at all,
      // so nothing of a neighbouring item leaks into it.
      EXPECT_EQ(v.Value.Datatype, expected == OpcUa_Good ? OpcUaType_Byte : OpcUaType_Null) << n << ", " << i;
    }
  }
}

// Sends a request and gives the response's body (type id onwards) as it came.
TestClient::Bytes rawResponse(TestClient& c, const OpcUa_EncodeableType* type, void* request) {
  // Joins the chunks of one response into a single buffer without decoding it, so that bytes can
  // be compared as sent. An empty result means that sending failed or that something other than a
  // service message came. Nothing is cut off at the end of a chunk, which is right only without
  // message security, where no padding or signature follows the body.
  TestClient::Bytes body;
  if (!c.send(type, request)) return body;
  for (bool last = false; !last;) {
    TestClient::Bytes m = c.receive();
    // The 24 bytes are the message header with the channel id (12), the token id (4) and the
    // sequence header (8). An empty receive fails the size test as well, which ends the loop and
    // keeps the read of m[3] within bounds.
    if (m.size() < 24 || std::memcmp(m.data(), "MSG", 3) != 0) return {};
    body.insert(body.end(), m.begin() + 24, m.end());
    // 'F' marks the final chunk; after any other mark the loop waits for a further one.
    last = m[3] == 'F';
  }
  return body;
}

// Republish answers with the very bytes of the notification message the
// Publish response carried, until the message is acknowledged.
TEST(ServerTest, RepublishAnswersTheBytesOfTheMessageSent) {
  TempDir dir;
  auto app = startServer(dir.path);
  TestClient c(app->getServerManager()->endpointPort());
  ASSERT_TRUE(c.connected() && c.open());
  ASSERT_EQ(c.createAndActivate(), OpcUa_Good);
  QvTest::Call<OpcUa_CreateSubscriptionRequest, OpcUa_CreateSubscriptionResponse> sub(
      &OpcUa_CreateSubscriptionRequest_EncodeableType, &OpcUa_CreateSubscriptionResponse_EncodeableType);
  sub.req.RequestedPublishingInterval = 50;
  sub.req.RequestedLifetimeCount = 1000;
  sub.req.RequestedMaxKeepAliveCount = 10;
  sub.req.PublishingEnabled = OpcUa_True;
  ASSERT_EQ(sub.run(c), OpcUa_Good);
  const OpcUa_UInt32 id = sub.resp.SubscriptionId;
  QvTest::Call<OpcUa_CreateMonitoredItemsRequest, OpcUa_CreateMonitoredItemsResponse> items(
      &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &OpcUa_CreateMonitoredItemsResponse_EncodeableType);
  items.req.SubscriptionId = id;
  items.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  items.req.NoOfItemsToCreate = 3;
  items.req.ItemsToCreate =
      QvTest::allocArray<OpcUa_MonitoredItemCreateRequest>(&OpcUa_MonitoredItemCreateRequest_EncodeableType, 3);
  // Three values of different shape, a time, an enumeration and a string array, so that the
  // compared message holds more than plain numbers.
  const OpcUa_UInt32 nodes[] = {OpcUaId_Server_ServerStatus_CurrentTime, OpcUaId_Server_ServerStatus_State,
                                OpcUaId_Server_NamespaceArray};
  for (OpcUa_Int32 i = 0; i < 3; ++i) {
    OpcUa_MonitoredItemCreateRequest& r = items.req.ItemsToCreate[i];
    r.ItemToMonitor.NodeId.Identifier.Numeric = nodes[i];
    r.ItemToMonitor.AttributeId = OpcUa_Attributes_Value;
    r.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    r.RequestedParameters.ClientHandle = static_cast<OpcUa_UInt32>(i + 1);
    r.RequestedParameters.SamplingInterval = 50;
    r.RequestedParameters.QueueSize = 1;
  }
  ASSERT_EQ(items.run(c), OpcUa_Good);

  // The Publish response's notification message, as bytes.
  OpcUa_PublishRequest publish;
  OpcUa_PublishRequest_Initialize(&publish);
  // Sent without acknowledgements, so the server has to keep the message for Republish. The raw
  // body is needed because a decoded and newly encoded message would only show equal values, not
  // equal bytes.
  TestClient::Bytes published = rawResponse(c, &OpcUa_PublishRequest_EncodeableType, &publish);
  OpcUa_PublishRequest_Clear(&publish);
  UaStack::Decoder d(published.data(), published.size());
  OpcUa_NodeId type;
  OpcUa_NodeId_Initialize(&type);
  // The fields are read in the order in which a PublishResponse is encoded: type id, response
  // header, subscription id, available sequence numbers, the flag for more notifications, then the
  // message. Those in front matter mainly for moving the decoder forward; leaving one out would
  // put messageStart in the wrong place.
  d.readNodeId(&type);
  ASSERT_EQ(type.Identifier.Numeric, OpcUa_PublishResponse_EncodeableType.BinaryEncodingTypeId);
  OpcUa_ResponseHeader header;
  OpcUa_ResponseHeader_Initialize(&header);
  d.readEncodeable(&OpcUa_ResponseHeader_EncodeableType, &header);
  OpcUa_ResponseHeader_Clear(&header);
  OpcUa_UInt32 subscription = 0;
  d.readUInt32(&subscription);
  void* available = nullptr;
  OpcUa_Int32 availableCount = 0;
  d.readArray(OpcUaType_UInt32, &available, &availableCount);
  // The decoder allocated this array; only the fact that it was read past is of interest.
  OpcUa_Memory_Free(available);
  OpcUa_Boolean more = OpcUa_False;
  d.readBoolean(&more);
  // Start of the message within the body. Its end is the decoder's position once the message has
  // been decoded, so the results and diagnostics that follow in the response are not part of
  // `sent`.
  const std::size_t messageStart = d.position();
  OpcUa_NotificationMessage message;
  OpcUa_NotificationMessage_Initialize(&message);
  ASSERT_EQ(d.readEncodeable(&OpcUa_NotificationMessage_EncodeableType, &message), OpcUa_Good);
  const OpcUa_UInt32 sequence = message.SequenceNumber;
  const OpcUa_Int32 notifications = message.NoOfNotificationData;
  OpcUa_NotificationMessage_Clear(&message);
  ASSERT_EQ(subscription, id);
  // A message without notifications would be a keep-alive, which is not kept for Republish, and
  // the rest of the test would then prove nothing.
  ASSERT_GT(notifications, 0);
  const TestClient::Bytes sent(published.begin() + static_cast<std::ptrdiff_t>(messageStart),
                               published.begin() + static_cast<std::ptrdiff_t>(d.position()));

  // Republish: a response header, then exactly those bytes.
  auto republish = [&](OpcUa_UInt32 seq, OpcUa_StatusCode* result) {
    OpcUa_RepublishRequest r;
    OpcUa_RepublishRequest_Initialize(&r);
    r.SubscriptionId = id;
    r.RetransmitSequenceNumber = seq;
    TestClient::Bytes b = rawResponse(c, &OpcUa_RepublishRequest_EncodeableType, &r);
    // Taken before the request is cleared; the response header must echo this handle.
    const OpcUa_UInt32 handle = r.RequestHeader.RequestHandle;
    OpcUa_RepublishRequest_Clear(&r);
    UaStack::Decoder rd(b.data(), b.size());
    OpcUa_NodeId t;
    OpcUa_NodeId_Initialize(&t);
    rd.readNodeId(&t);
    EXPECT_EQ(t.Identifier.Numeric, OpcUa_RepublishResponse_EncodeableType.BinaryEncodingTypeId);
    OpcUa_ResponseHeader h;
    OpcUa_ResponseHeader_Initialize(&h);
    EXPECT_EQ(rd.readEncodeable(&OpcUa_ResponseHeader_EncodeableType, &h), OpcUa_Good);
    *result = h.ServiceResult;
    EXPECT_EQ(h.RequestHandle, handle);
    OpcUa_ResponseHeader_Clear(&h);
    // A RepublishResponse holds just the header and the message, so all that follows the header is
    // the message. After a refusal the callers look only at `result`.
    return TestClient::Bytes(b.begin() + static_cast<std::ptrdiff_t>(rd.position()), b.end());
  };
  // Starts as an error, so the check for Good below can pass only if the lambda stored the status
  // from a response.
  OpcUa_StatusCode result = OpcUa_BadUnexpectedError;
  EXPECT_EQ(republish(sequence, &result), sent);
  EXPECT_EQ(result, OpcUa_Good);
  // Asking again gives the same bytes: Republish does not take the message out of the server's
  // store, only an acknowledgement does.
  EXPECT_EQ(republish(sequence, &result), sent) << "as often as asked";

  // Unknown, and acknowledged: gone.
  republish(sequence + 100, &result);
  EXPECT_EQ(result, OpcUa_BadMessageNotAvailable);
  QvTest::Call<OpcUa_PublishRequest, OpcUa_PublishResponse> ack(&OpcUa_PublishRequest_EncodeableType,
                                                                &OpcUa_PublishResponse_EncodeableType);
  ack.req.NoOfSubscriptionAcknowledgements = 1;
  ack.req.SubscriptionAcknowledgements =
      static_cast<OpcUa_SubscriptionAcknowledgement*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SubscriptionAcknowledgement)));
  // Two plain integers, so the memory needs no initializing beyond this assignment. The
  // acknowledgement travels with a further Publish, whose result list answers it; the request gets
  // its own response because the current time keeps changing.
  ack.req.SubscriptionAcknowledgements[0] = {id, sequence};
  ASSERT_EQ(ack.run(c), OpcUa_Good);
  ASSERT_EQ(ack.resp.NoOfResults, 1);
  EXPECT_EQ(ack.resp.Results[0], OpcUa_Good);
  republish(sequence, &result);
  EXPECT_EQ(result, OpcUa_BadMessageNotAvailable);
}

// Despite its name, CreateRootNodeManager is used here to reach the running server's root node
// manager: it returns null before the start and again after the application is destroyed, and the
// test does not delete the pointer. In between, the type checks climb the type tree of namespace
// 0.
TEST(ServerTest, RootNodeManagerAnswersTypeQuestions) {
  EXPECT_EQ(NodeManagerRoot::CreateRootNodeManager(), nullptr) << "no server runs";
  TempDir dir;
  auto app = startServer(dir.path);
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getServerManager(), app->getServerManager());
  UaNodeIdArray supers;
  ASSERT_TRUE(root->getListOfSuperTypes(UaNodeId(OpcUaId_Int32, 0), supers).isGood());
  // The list runs from the nearest supertype to the most general one and leaves out the type
  // itself.
  ASSERT_EQ(supers.length(), 3u);  // Integer, Number, BaseDataType
  EXPECT_EQ(UaNodeId(supers[0]), UaNodeId(OpcUaId_Integer, 0));
  EXPECT_EQ(UaNodeId(supers[2]), UaNodeId(OpcUaId_BaseDataType, 0));
  EXPECT_TRUE(root->isOfType(UaVariant(OpcUa_Int32(5)), UaNodeId(OpcUaId_Number, 0)));
  EXPECT_FALSE(root->isOfType(UaVariant("x"), UaNodeId(OpcUaId_Number, 0)));
  UaVariant range;
  UaRange(0, 1).toVariant(range);
  // A range is carried in an extension object, so it must match both its own type and Structure,
  // from which that type derives.
  EXPECT_TRUE(root->isOfType(range, UaNodeId(OpcUaId_Structure, 0)));
  EXPECT_TRUE(root->isOfType(range, UaNodeId(OpcUaId_Range, 0)));
  // Arrays and matrices of structures: by the type of every element.
  UaExtensionObjectArray ranges;
  ranges.create(2);
  UaExtensionObject e0, e1, unit;
  UaRange(0, 1).toExtensionObject(e0);
  UaRange(2, 3).toExtensionObject(e1);
  e0.copyTo(&ranges[0]);
  e1.copyTo(&ranges[1]);
  UaVariant rangeArray;
  rangeArray.setExtensionObjectArray(ranges);
  EXPECT_TRUE(root->isOfType(rangeArray, UaNodeId(OpcUaId_Range, 0)));
  EXPECT_TRUE(root->isOfType(rangeArray, UaNodeId(OpcUaId_Structure, 0)));
  UaInt32Array dims;
  // One row by two columns: the product of the dimensions has to equal the number of elements,
  // which is 2.
  dims.create(2);
  dims[0] = 1;
  dims[1] = 2;
  UaVariant rangeMatrix;
  ASSERT_EQ(rangeMatrix.setExtensionObjectMatrix(ranges, dims), OpcUa_Good);
  EXPECT_TRUE(root->isOfType(rangeMatrix, UaNodeId(OpcUaId_Range, 0)));
  UaEUInformation(UaString("u"), 1, UaLocalizedText("", "m"), UaLocalizedText("", "metre")).toExtensionObject(unit);
  // The slot still owns the copy of the second range, which must be released before another value
  // is copied over it. The array then mixes a range with an engineering unit; both are structures,
  // so it still counts as Structure but no longer as Range.
  OpcUa_ExtensionObject_Clear(&ranges[1]);
  unit.copyTo(&ranges[1]);
  rangeArray.setExtensionObjectArray(ranges);
  EXPECT_FALSE(root->isOfType(rangeArray, UaNodeId(OpcUaId_Range, 0))) << "one element is no range";
  EXPECT_TRUE(root->isOfType(rangeArray, UaNodeId(OpcUaId_Structure, 0)));
  // The state is set through the root node manager and read through the server manager, which
  // shows that both lead to the same server object.
  root->getServerObject()->changeServerState(OpcUa_ServerState_Failed);
  EXPECT_EQ(app->getServerManager()->getServerObject()->serverState(), OpcUa_ServerState_Failed);
  // `root` and whatever was reached through it end with the application, so they must not be used
  // after this line.
  app.reset();
  EXPECT_EQ(NodeManagerRoot::CreateRootNodeManager(), nullptr) << "nothing of a pass survives it";
}

// A history manager that starts after namespace 0 was built announces what
// it writes on the served capability nodes.
TEST(ServerTest, HistoryCapabilitiesAnnouncedAfterStartAreServed) {
  TempDir dir;
  auto app = startServer(dir.path);
  ServerManager* sm = app->getServerManager();
  // Reads the value straight from the node in this process, with no session and no client, so the
  // checks see exactly what the address space holds.
  auto served = [&](OpcUa_UInt32 id) {
    UaDataValue v;
    sm->getNodeManagerRoot()->findNode(UaNodeId(id, 0))->getAttributeValue(nullptr, OpcUa_Attributes_Value, nullptr, v);
    return v.variant();
  };
  EXPECT_EQ(served(OpcUaId_HistoryServerCapabilities_InsertDataCapability), UaVariant(false));
  EXPECT_TRUE(sm->setHistoryCapability(OpcUaId_HistoryServerCapabilities_InsertDataCapability, true));
  EXPECT_EQ(served(OpcUaId_HistoryServerCapabilities_InsertDataCapability), UaVariant(true));
  // Only the named capability may change; this one was not announced and must keep its value.
  EXPECT_EQ(served(OpcUaId_HistoryServerCapabilities_DeleteRawCapability), UaVariant(false));
  // This capability cannot be set: the call reports false, and the node keeps the value it had.
  EXPECT_FALSE(sm->setHistoryCapability(OpcUaId_HistoryServerCapabilities_InsertEventCapability, true));
  EXPECT_EQ(served(OpcUaId_HistoryServerCapabilities_InsertEventCapability), UaVariant(false));
}

// The capability values the server sets have the built-in type of their
// nodes' DataType (a client decodes them by it).
TEST(ServerTest, CapabilityValuesHaveTheirNodesDataType) {
  TempDir dir;
  auto app = startServer(dir.path);
  NodeManagerRoot* root = app->getServerManager()->getNodeManagerRoot();
  // Comparing with default limits holds because writeConfig changes just
  // MaxBrowseContinuationPoints, and that row is checked for its type only. Another limit set in
  // the common configuration would make its row here fail.
  const UaServerLimits limits;  // the server runs with the defaults
  const struct {
    OpcUa_UInt32 id;
    OpcUa_BuiltInType type;
    OpcUa_UInt32 value = 0;  // 0: not checked
  } capabilities[] = {
      {OpcUaId_Server_ServerCapabilities_MaxBrowseContinuationPoints, OpcUaType_UInt16},
      {OpcUaId_Server_ServerCapabilities_MaxHistoryContinuationPoints, OpcUaType_UInt16},
      {OpcUaId_Server_ServerCapabilities_MaxSessions, OpcUaType_UInt32},
      {OpcUaId_Server_ServerCapabilities_MaxSubscriptions, OpcUaType_UInt32},
      {OpcUaId_Server_ServerCapabilities_MaxSubscriptionsPerSession, OpcUaType_UInt32},
      {OpcUaId_Server_ServerCapabilities_MaxMonitoredItems, OpcUaType_UInt32},
      {OpcUaId_Server_ServerCapabilities_MaxMonitoredItemsPerSubscription, OpcUaType_UInt32},
      {OpcUaId_Server_ServerCapabilities_MinSupportedSampleRate, OpcUaType_Double},
      {OpcUaId_HistoryServerCapabilities_MaxReturnDataValues, OpcUaType_UInt32},
      {OpcUaId_Server_ServerCapabilities_MaxMonitoredItemsQueueSize, OpcUaType_UInt32,
       limits.maxMonitoredItemQueueSize},
      // The operation limits clients split their requests by.
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerRead, OpcUaType_UInt32, limits.maxNodesPerRead},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerRegisterNodes, OpcUaType_UInt32,
       limits.maxNodesPerRead},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerWrite, OpcUaType_UInt32, limits.maxNodesPerWrite},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerBrowse, OpcUaType_UInt32, limits.maxNodesPerBrowse},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerTranslateBrowsePathsToNodeIds, OpcUaType_UInt32,
       limits.maxNodesPerBrowse},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerMethodCall, OpcUaType_UInt32,
       limits.maxNodesPerMethodCall},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryReadData, OpcUaType_UInt32,
       limits.maxNodesPerHistoryRead},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryReadEvents, OpcUaType_UInt32,
       limits.maxNodesPerHistoryRead},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryUpdateData, OpcUaType_UInt32,
       limits.maxNodesPerHistoryUpdate},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxNodesPerHistoryUpdateEvents, OpcUaType_UInt32,
       limits.maxNodesPerHistoryUpdate},
      {OpcUaId_Server_ServerCapabilities_OperationLimits_MaxMonitoredItemsPerCall, OpcUaType_UInt32,
       limits.maxMonitoredItemsPerCall},
  };
  for (const auto& c : capabilities) {
    // The nodes are looked up in the running server directly, so a missing node is reported by its
    // id and does not show up as a failed service call.
    UaNode* node = root->findNode(UaNodeId(c.id, 0));
    ASSERT_NE(node, nullptr) << c.id;
    UaDataValue value, dataType;
    node->getAttributeValue(nullptr, OpcUa_Attributes_Value, nullptr, value);
    node->getAttributeValue(nullptr, OpcUa_Attributes_DataType, nullptr, dataType);
    EXPECT_EQ(value.variant().type(), c.type) << c.id;
    OpcUa_UInt32 served = 0;
    // A row whose expected value is 0, either left out in the table or because the limit itself is
    // 0, is checked for its type alone.
    if (c.value) {
      EXPECT_TRUE(OpcUa_IsGood(value.variant().toUInt32(served))) << c.id;
      EXPECT_EQ(served, c.value) << c.id;
    }
    UaNodeId declared;
    // The built-in types have the same numbers as their DataType nodes in namespace 0; UInt32, for
    // instance, is type 7 and node 7. That is why the type can be cast to a node id for the
    // comparison, with the sampling rate as the one exception.
    ASSERT_EQ(dataType.variant().toNodeId(declared), OpcUa_Good) << c.id;
    // Duration (290) is a Double.
    EXPECT_EQ(declared, UaNodeId(c.type == OpcUaType_Double ? 290u : static_cast<OpcUa_UInt32>(c.type), 0)) << c.id;
  }
}

// The mandatory properties of the Server object hold values of their
// built-in type, none is left empty (clients read them to learn what the
// server offers).
TEST(ServerTest, MandatoryServerPropertiesHoldValues) {
  TempDir dir;
  auto app = startServer(dir.path);
  NodeManagerRoot* root = app->getServerManager()->getNodeManagerRoot();
  const struct {
    OpcUa_UInt32 id;
    OpcUa_BuiltInType type;
    bool array = false;
  } properties[] = {
      {OpcUaId_Server_ServerArray, OpcUaType_String, true},
      {OpcUaId_Server_NamespaceArray, OpcUaType_String, true},
      {OpcUaId_Server_ServiceLevel, OpcUaType_Byte},
      {OpcUaId_Server_Auditing, OpcUaType_Boolean},
      {OpcUaId_Server_ServerCapabilities_ServerProfileArray, OpcUaType_String, true},
      {OpcUaId_Server_ServerCapabilities_LocaleIdArray, OpcUaType_String, true},
      {OpcUaId_Server_ServerCapabilities_MinSupportedSampleRate, OpcUaType_Double},
      {OpcUaId_Server_ServerCapabilities_MaxBrowseContinuationPoints, OpcUaType_UInt16},
      {OpcUaId_Server_ServerCapabilities_MaxQueryContinuationPoints, OpcUaType_UInt16},
      {OpcUaId_Server_ServerCapabilities_MaxHistoryContinuationPoints, OpcUaType_UInt16},
      {OpcUaId_Server_ServerCapabilities_SoftwareCertificates, OpcUaType_ExtensionObject, true},
      {OpcUaId_Server_ServerDiagnostics_EnabledFlag, OpcUaType_Boolean},
      {OpcUaId_Server_ServerRedundancy_RedundancySupport, OpcUaType_Int32},
  };
  for (const auto& p : properties) {
    UaNode* node = root->findNode(UaNodeId(p.id, 0));
    ASSERT_NE(node, nullptr) << p.id;
    UaDataValue value;
    node->getAttributeValue(nullptr, OpcUa_Attributes_Value, nullptr, value);
    // A variant that was never set has the type Null and fails here, which is how an empty
    // property is found. The number of elements is not checked, so an array without elements
    // passes as long as its type is right.
    EXPECT_EQ(value.variant().type(), p.type) << p.id;
    EXPECT_EQ(value.variant().isArray(), p.array) << p.id;
  }
  UaDataValue redundancy;
  root->findNode(UaNodeId(OpcUaId_Server_ServerRedundancy_RedundancySupport, 0))
      ->getAttributeValue(nullptr, OpcUa_Attributes_Value, nullptr, redundancy);
  // Starts at -1 because None is 0: a conversion that stores nothing cannot pass for the expected
  // value.
  OpcUa_Int32 support = -1;
  EXPECT_EQ(redundancy.variant().toInt32(support), OpcUa_Good);
  EXPECT_EQ(support, OpcUa_RedundancySupport_None);
}

// Runs three full lives of a server in one process, each with its own directory, configuration and
// port. A pass that left process-wide state behind would make a later start, logon or read fail,
// which is why more than one pass is needed.
TEST(ServerTest, RestartsInProcess) {
  for (int pass = 0; pass < 3; ++pass) {
    TempDir dir;
    auto app = startServer(dir.path);
    ASSERT_TRUE(app->isStarted());
    app->getServerManager()->getServerObject()->changeServerState(OpcUa_ServerState_Running);
    TestClient c(app->getServerManager()->endpointPort());
    ASSERT_TRUE(c.open()) << "pass " << pass;
    ASSERT_EQ(c.createAndActivate(), OpcUa_Good);
    OpcUa_DataValue state = readValue(c, OpcUaId_Server_ServerStatus_State);
    EXPECT_EQ(state.Value.Value.Int32, OpcUa_ServerState_Running);
    OpcUa_DataValue_Clear(&state);
    // The client is still connected with an active session, so the stop has to end live sessions
    // as well and still report success.
    EXPECT_TRUE(app->stop(0, UaLocalizedText(UaString(""), UaString("Usershutdown"))).isGood());
    EXPECT_FALSE(app->isStarted());
    app.reset();  // the whole pass goes with the application
  }
}

}  // namespace

namespace {

// True when a plain TCP connection to address:port is accepted.
bool tcpConnects(const char* address, OpcUa_UInt16 port) {
  // A successful connect shows only that a socket listens there; the system completes it without
  // the server having to accept. If no socket could be made, connect fails on the invalid
  // descriptor and the result is false.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// Runs the same server with two host names in the endpoint's Url. The numeric address must bind to
// that address alone, while "localhost" is expected to listen on every interface.
TEST(ServerTest, LoopbackEndpointListensOnLoopbackAddressOnly) {
  struct Case {
    const char* host;
    bool reachableOnOtherLoopbackAddress;
  } cases[] = {{"127.0.0.1", false}, {"localhost", true}};
  for (const Case& c : cases) {
    TempDir dir;
    std::string file = writeConfig(dir.path);
    std::string text;
    {
      std::ifstream in(file);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.replace(text.find("127.0.0.1"), 9, c.host);
    // Replaces the file's whole content and closes it within this statement, before the server
    // loads it.
    std::ofstream(file) << text;
    // Built by hand because startServer would write the default configuration over the edited one.
    auto app = std::make_unique<OpcServer>();
    auto* config = new ServerConfigXml(UaString(file.c_str()), UaString(dir.path.c_str()), UaString(dir.path.c_str()),
                                       UaString(dir.path.c_str()));
    ASSERT_TRUE(app->setServerConfig(config).isGood());
    ASSERT_TRUE(app->start().isGood()) << c.host;
    OpcUa_UInt16 port = app->getServerManager()->endpointPort();
    EXPECT_TRUE(tcpConnects("127.0.0.1", port)) << c.host;
    // 127.0.0.2 reaches this machine too, but only a socket bound to every
    // interface accepts there.
    EXPECT_EQ(tcpConnects("127.0.0.2", port), c.reachableOnOtherLoopbackAddress) << c.host;
    EXPECT_TRUE(app->stop(0, UaLocalizedText()).isGood());
  }
}

// A start that cannot open its endpoint leaves nothing running: what it
// started is shut down again, so the next try starts from scratch.
TEST(ServerTest, StartThatCannotListenShutsDownWhatItStarted) {
  // Counts its calls, so the test can tell a start that never reached the modules (0 and 0) from
  // one that reached them and was undone (1 and 1).
  struct Module : UaServerApplicationModule {
    int started = 0, shutDowns = 0;
    UaStatus startUp(ServerManager*) override {
      ++started;
      return OpcUa_Good;
    }
    UaStatus shutDown() override {
      ++shutDowns;
      return OpcUa_Good;
    }
  };
  // Occupies a port first, so that the server cannot listen on it. The address starts zeroed,
  // which leaves the port at 0 for the system to choose; getsockname then fills in the real one.
  int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  TempDir dir;
  std::string file = writeConfig(dir.path);
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  text.replace(text.find("127.0.0.1:0"), 11, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  std::ofstream(file) << text;
  auto app = std::make_unique<OpcServer>();
  ASSERT_TRUE(app->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(dir.path.c_str()),
                                                       UaString(dir.path.c_str()), UaString(dir.path.c_str())))
                  .isGood());
  // Created with new and handed to the application; the test keeps the pointer only to read the
  // counters, and does so before the application is destroyed.
  auto* module = new Module;
  app->addModule(module);
  // The endpoint must fail after the modules have started; the counters below confirm that the
  // start got that far and that the module was shut down exactly once.
  EXPECT_EQ(app->start().statusCode(), OpcUa_BadCommunicationError);
  EXPECT_EQ(module->started, 1);
  EXPECT_EQ(module->shutDowns, 1);
  EXPECT_FALSE(app->isStarted());
  app.reset();
  ::close(blocker);
}

}  // namespace
