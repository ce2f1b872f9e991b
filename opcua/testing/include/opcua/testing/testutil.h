// Shared by the server tests: a temporary directory, a configuration file and
// small request helpers over the test client.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uasession.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/testing/testclient.h"

namespace QvTest {

namespace fs = std::filesystem;

// Owns its directory: it is removed with everything in it when the object goes. Declare it before
// the server that uses it, so that it is destroyed after the server.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test programs running side by side apart, the counter separates several
    // directories within one process.
    path = fs::temp_directory_path() / ("qvnm_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
  // Shared by all instances and incremented before use, so the first directory ends in 1. It is a
  // plain int, so create these objects from one thread.
  static inline int counter = 0;
};

// Returns the path of the file written. extra is inserted unescaped behind the endpoint, inside
// UaServerConfig, so it must be well-formed XML elements that belong there.
inline std::string writeConfig(const fs::path& dir, const std::string& extra = "") {
  // The name is fixed, so a second call with the same directory replaces the first configuration.
  std::string file = (dir / "QvUaServerConfig.xml").string();
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // when its path is returned.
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
    </UaEndpoint>
    )" + extra + R"(
  </UaServerConfig>
</OpcServerConfig>)";
  return file;
}

// A configuration whose logon decisions a test supplies.
class TestConfig : public ServerConfigXml {
 public:
  using ServerConfigXml::ServerConfigXml;
  // While empty, logons take the base class's decision. It is looked up at each logon, so a test
  // can set or replace it after the configuration was handed to the server.
  std::function<UaStatus(Session*, UaUserIdentityToken*)> logon;
  UaStatus logonSessionUser(Session* session, UaUserIdentityToken* token) override {
    return logon ? logon(session, token) : ServerConfigXml::logonSessionUser(session, token);
  }
};

// Creates the application and gives it its configuration, but makes no start call itself; that is
// left to the caller, who can first add node managers or set a logon.
inline std::unique_ptr<OpcServer> startServer(const fs::path& dir, const std::string& extra = "",
                                              TestConfig** configOut = nullptr) {
  auto app = std::make_unique<OpcServer>();
  std::string file = writeConfig(dir, extra);
  auto* config =
      new TestConfig(UaString(file.c_str()), UaString(dir.c_str()), UaString(dir.c_str()), UaString(dir.c_str()));
  // Hands out the bare pointer, through which the test reaches TestConfig::logon later on.
  if (configOut) *configOut = config;
  app->setServerConfig(config);
  return app;
}

// One request and response pair for one service call, held so that both are cleared on each way
// out of a helper. The two type descriptions must be those of Req and Resp, because initialising,
// encoding and clearing all go by them and not by the C++ types.
template <typename Req, typename Resp>
struct Call {
  Req req;
  Resp resp;
  const OpcUa_EncodeableType* reqType;
  const OpcUa_EncodeableType* respType;
  Call(const OpcUa_EncodeableType* rq, const OpcUa_EncodeableType* rs) : reqType(rq), respType(rs) {
    OpcUa_EncodeableObject_Initialize(reqType, &req);
    OpcUa_EncodeableObject_Initialize(respType, &resp);
  }
  // Also releases what was attached to the structures, such as arrays from allocArray() and
  // decoded results. Copy out what is needed before the Call goes out of scope.
  ~Call() {
    OpcUa_EncodeableObject_Clear(reqType, &req);
    OpcUa_EncodeableObject_Clear(respType, &resp);
  }
  // The response is decoded into resp, which should still be as initialised, so use a new Call for
  // each exchange.
  OpcUa_StatusCode run(TestClient& c) { return c.call(reqType, &req, respType, &resp); }
};

// The array comes from the stack's allocator because the request it is attached to releases it
// when cleared. type must describe T: the elements are spaced by sizeof(T) but initialised through
// type. n is expected to be at least 1.
template <typename T>
T* allocArray(const OpcUa_EncodeableType* type, OpcUa_Int32 n) {
  auto* p = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(T) * static_cast<std::size_t>(n))));
  for (OpcUa_Int32 i = 0; i < n; ++i) OpcUa_EncodeableObject_Initialize(type, &p[i]);
  return p;
}

// Reads one attribute; the result's status tells the outcome.
inline UaDataValue read(TestClient& c, const UaNodeId& id, OpcUa_UInt32 attribute = OpcUa_Attributes_Value,
                        const char* range = nullptr) {
  Call<OpcUa_ReadRequest, OpcUa_ReadResponse> r(&OpcUa_ReadRequest_EncodeableType, &OpcUa_ReadResponse_EncodeableType);
  r.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  r.req.NoOfNodesToRead = 1;
  // Owned by the request from here on; r's destructor releases it.
  r.req.NodesToRead = allocArray<OpcUa_ReadValueId>(&OpcUa_ReadValueId_EncodeableType, 1);
  id.copyTo(&r.req.NodesToRead[0].NodeId);
  r.req.NodesToRead[0].AttributeId = attribute;
  // Without a range the string stays null, which asks for the whole value.
  if (range) OpcUa_String_AttachCopy(&r.req.NodesToRead[0].IndexRange, range);
  UaDataValue out;
  OpcUa_StatusCode s = r.run(c);
  // A failed service and a failed item end up in the same place, the status of the returned value.
  // With a good service but other than one result, out stays as constructed.
  if (OpcUa_IsBad(s))
    out.setStatusCode(s);
  else if (r.resp.NoOfResults == 1)
    out = r.resp.Results[0];
  return out;
}

// The defaults describe a plain write of the Value attribute with status Good and no timestamps,
// so a test sets only node, value and what it is about.
struct WriteSpec {
  UaNodeId node;
  OpcUa_UInt32 attribute = OpcUa_Attributes_Value;
  UaVariant value;
  // Not copied until write() runs, so the text must live until then; null writes the whole value.
  const char* range = nullptr;
  bool serverTimestamp = false;
  bool sourceTimestamp = false;
  OpcUa_StatusCode status = OpcUa_Good;
};

// Returns the service's result if that is bad, else the status of the one item, so the caller
// cannot tell from the code alone at which level a write was refused.
inline OpcUa_StatusCode write(TestClient& c, const WriteSpec& w) {
  Call<OpcUa_WriteRequest, OpcUa_WriteResponse> r(&OpcUa_WriteRequest_EncodeableType,
                                                  &OpcUa_WriteResponse_EncodeableType);
  r.req.NoOfNodesToWrite = 1;
  r.req.NodesToWrite = allocArray<OpcUa_WriteValue>(&OpcUa_WriteValue_EncodeableType, 1);
  OpcUa_WriteValue& v = r.req.NodesToWrite[0];
  w.node.copyTo(&v.NodeId);
  v.AttributeId = w.attribute;
  if (w.range) OpcUa_String_AttachCopy(&v.IndexRange, w.range);
  w.value.copyTo(&v.Value.Value);
  v.Value.StatusCode = w.status;
  // The time is taken at the call. Without the flag the timestamp stays null and is left out of
  // the encoded value.
  if (w.serverTimestamp) v.Value.ServerTimestamp = OpcUa_DateTime_UtcNow();
  if (w.sourceTimestamp) v.Value.SourceTimestamp = OpcUa_DateTime_UtcNow();
  OpcUa_StatusCode s = r.run(c);
  if (OpcUa_IsBad(s)) return s;
  // A good service must bring exactly one result; another count is reported as an error instead of
  // reading past the array.
  return r.resp.NoOfResults == 1 ? r.resp.Results[0] : OpcUa_BadUnexpectedError;
}

// Browses forward hierarchical references; the target ids.
inline std::vector<UaNodeId> browse(TestClient& c, const UaNodeId& id,
                                    OpcUa_BrowseDirection direction = OpcUa_BrowseDirection_Forward,
                                    OpcUa_StatusCode* status = nullptr) {
  Call<OpcUa_BrowseRequest, OpcUa_BrowseResponse> r(&OpcUa_BrowseRequest_EncodeableType,
                                                    &OpcUa_BrowseResponse_EncodeableType);
  r.req.NoOfNodesToBrowse = 1;
  r.req.NodesToBrowse = allocArray<OpcUa_BrowseDescription>(&OpcUa_BrowseDescription_EncodeableType, 1);
  id.copyTo(&r.req.NodesToBrowse[0].NodeId);
  r.req.NodesToBrowse[0].BrowseDirection = direction;
  // References is the root of all reference types, so with IncludeSubtypes the filter lets each
  // type through, non-hierarchical ones included.
  UaNodeId(OpcUaId_References, 0).copyTo(&r.req.NodesToBrowse[0].ReferenceTypeId);
  r.req.NodesToBrowse[0].IncludeSubtypes = OpcUa_True;
  r.req.NodesToBrowse[0].ResultMask = OpcUa_BrowseResultMask_All;
  std::vector<UaNodeId> out;
  OpcUa_StatusCode s = r.run(c);
  if (OpcUa_IsGood(s) && r.resp.NoOfResults == 1) {
    // From here the node's own status replaces that of the service, so *status tells of an unknown
    // node even though the Browse itself succeeded.
    s = r.resp.Results[0].StatusCode;
    // Takes the references of this one response; a continuation point is not followed. From each
    // target only the inner NodeId is kept, without namespace URI and server index.
    for (OpcUa_Int32 i = 0; i < r.resp.Results[0].NoOfReferences; ++i)
      out.emplace_back(r.resp.Results[0].References[i].NodeId.NodeId);
  }
  if (status) *status = s;
  return out;
}

// ActivateSession of the client's session with an anonymous token, or with
// an issued token of that text.
inline OpcUa_StatusCode activateAs(TestClient& c, const char* issued) {
  // Needs a session from createAndActivate() first, since TestClient::send() fills in that
  // session's token. Calling it again on an active session changes the user.
  Call<OpcUa_ActivateSessionRequest, OpcUa_ActivateSessionResponse> a(&OpcUa_ActivateSessionRequest_EncodeableType,
                                                                      &OpcUa_ActivateSessionResponse_EncodeableType);
  void* token = nullptr;
  // Null selects the anonymous token; an empty text still sends an issued token, with no data in
  // it.
  if (issued) {
    OpcUa_ExtensionObject_CreateFromType(&a.req.UserIdentityToken, &OpcUa_IssuedIdentityToken_EncodeableType, &token);
    auto* t = static_cast<OpcUa_IssuedIdentityToken*>(token);
    OpcUa_String_AttachCopy(&t->PolicyId, "Issued");
    // The length comes from strlen, so the terminating zero is not part of the token data.
    UaByteString(static_cast<int>(std::strlen(issued)), reinterpret_cast<const OpcUa_Byte*>(issued))
        .copyTo(&t->TokenData);
  } else {
    OpcUa_ExtensionObject_CreateFromType(&a.req.UserIdentityToken, &OpcUa_AnonymousIdentityToken_EncodeableType,
                                         &token);
    OpcUa_String_AttachCopy(&static_cast<OpcUa_AnonymousIdentityToken*>(token)->PolicyId, "Anonymous");
  }
  return a.run(c);
}

// A logon that gives sessions of an issued token the Operator role and every
// other session the Observer role.
inline UaStatus logonIssuedAsOperator(Session* s, UaUserIdentityToken* token) {
  // Has the signature of TestConfig::logon and can be assigned to it directly. It accepts everyone
  // and looks only at the kind of token, not at its text; a null token gets the Observer role.
  auto* user = new SessionUserContextBase;
  user->addRole(UaNodeId(token && token->getTokenType() == OpcUa_UserTokenType_IssuedToken
                             ? OpcUaId_WellKnownRole_Operator
                             : OpcUaId_WellKnownRole_Observer,
                         0));
  s->setUserContext(user);
  // Gives up the reference held since new. This comes after setUserContext(), because releasing
  // first could destroy the context before the session has it; user must not be used afterwards.
  user->releaseReference();
  return UaStatus(OpcUa_Good);
}

// The default permissions of a node manager's nodes: each well-known role
// with its permissions (UaPermissionType_*).
inline void setRoleDefaults(NodeManagerBase* nm, ServerManager* sm,
                            std::initializer_list<std::pair<OpcUa_WellKnownRole, OpcUa_UInt32>> grants) {
  // Builds one complete set of grants and passes it on in a single call, so list all roles
  // together. As with the user context above, the local reference is released only after the node
  // manager has been given the object.
  auto* defaults = new NodeAccessInfo;
  // The server manager translates each role into its node id, which is what the permissions are
  // stored under.
  for (const auto& [role, permissions] : grants)
    defaults->addRolePermission(sm->getIdForWellKnownRole(role), permissions);
  nm->setDefaultPermissions(defaults);
  defaults->releaseReference();
}

// CreateSubscription of a publishing subscription; its id, 0 when refused.
inline OpcUa_UInt32 createSubscription(TestClient& c, OpcUa_Double interval, OpcUa_UInt32 lifetime,
                                       OpcUa_UInt32 keepAlive) {
  Call<OpcUa_CreateSubscriptionRequest, OpcUa_CreateSubscriptionResponse> sub(
      &OpcUa_CreateSubscriptionRequest_EncodeableType, &OpcUa_CreateSubscriptionResponse_EncodeableType);
  sub.req.RequestedPublishingInterval = interval;
  sub.req.RequestedLifetimeCount = lifetime;
  sub.req.RequestedMaxKeepAliveCount = keepAlive;
  sub.req.PublishingEnabled = OpcUa_True;
  // Only the id is returned. The server may revise the interval and the counts, so a test that
  // depends on exact timing cannot assume the requested values.
  return OpcUa_IsGood(sub.run(c)) ? sub.resp.SubscriptionId : 0;
}

struct CreatedItem {
  OpcUa_StatusCode status = OpcUa_BadUnexpectedError;  // the service's, else the item's
  // Meaningful only when status is good, so check the status first.
  OpcUa_UInt32 id = 0;
};

// CreateMonitoredItems of one reporting item on a node's value, queue size 1.
inline CreatedItem monitorValue(TestClient& c, OpcUa_UInt32 subscription, const UaNodeId& node, OpcUa_Double sampling,
                                OpcUa_UInt32 clientHandle = 0) {
  // The request and its item array live in items and are released on each of the returns below, so
  // out takes plain copies.
  Call<OpcUa_CreateMonitoredItemsRequest, OpcUa_CreateMonitoredItemsResponse> items(
      &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &OpcUa_CreateMonitoredItemsResponse_EncodeableType);
  items.req.SubscriptionId = subscription;
  items.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  items.req.NoOfItemsToCreate = 1;
  items.req.ItemsToCreate =
      allocArray<OpcUa_MonitoredItemCreateRequest>(&OpcUa_MonitoredItemCreateRequest_EncodeableType, 1);
  OpcUa_MonitoredItemCreateRequest& item = items.req.ItemsToCreate[0];
  node.copyTo(&item.ItemToMonitor.NodeId);
  item.ItemToMonitor.AttributeId = OpcUa_Attributes_Value;
  item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
  // The server returns this handle with each notification, so give items different handles to tell
  // their values apart.
  item.RequestedParameters.ClientHandle = clientHandle;
  item.RequestedParameters.SamplingInterval = sampling;
  // With room for one value, a change that arrives before the next publish takes the place of the
  // one waiting, so a test may not see each intermediate value.
  item.RequestedParameters.QueueSize = 1;
  CreatedItem out;
  out.status = items.run(c);
  // The service failed as a whole, so there are no results to look at and id stays 0.
  if (OpcUa_IsBad(out.status)) return out;
  if (items.resp.NoOfResults != 1) {
    out.status = OpcUa_BadUnexpectedError;
    return out;
  }
  // The item's own status replaces the good one of the service: a bad node id, for example, shows
  // up here while the service itself succeeds.
  out.status = items.resp.Results[0].StatusCode;
  out.id = items.resp.Results[0].MonitoredItemId;
  return out;
}

}  // namespace QvTest
