// The server application: configuration, modules and node managers, the
// application callbacks, start and stop. One application object is one server
// pass: deleting it tears down everything it created.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "opcua/server/iomanager.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/serverconfig.h"

class ServerManager;
class NodeManagerUaNode;

// A part of the server started with the application (node managers, parsers).
class UaServerApplicationModule {
 public:
  virtual ~UaServerApplicationModule() = default;
  virtual UaStatus startUp(ServerManager* serverManager) = 0;
  virtual UaStatus shutDown() = 0;
};

// A module that provides a namespace of nodes.
class NodeManager : public UaServerApplicationModule {
 public:
  ~NodeManager() override = default;
  // How services reach one attribute of a node of this node manager: the
  // node, the attribute and the IO manager serving it (one reference for the
  // caller). Null when the node is not one of this node manager's.
  virtual VariableHandle* getVariableHandle(Session* session, VariableHandle::ServiceType serviceType,
                                            const OpcUa_NodeId* nodeId, OpcUa_Int32 attributeId) {
    (void)session, (void)serviceType, (void)nodeId, (void)attributeId;
    return nullptr;
  }
  // The UaNode store behind the node manager (null for node managers without one).
  virtual NodeManagerUaNode* getNodeManagerUaNode() { return nullptr; }
  // How the Call service reaches a method of an object of this node manager
  // (one reference for the caller). Null with the reason in result when the
  // method cannot be called.
  virtual MethodHandle* getMethodHandle(Session* session, const UaNodeId& objectNodeId, const UaNodeId& methodNodeId,
                                        UaStatus& result) {
    (void)session, (void)objectNodeId, (void)methodNodeId;
    result = OpcUa_BadNodeIdUnknown;
    return nullptr;
  }
};

// The server's own decisions on sessions, logons and configuration.
class UaServerApplicationCallback {
 public:
  virtual ~UaServerApplicationCallback() = default;
  virtual Session* createSession(OpcUa_Int32 sessionId, const UaNodeId& authenticationToken);
  virtual UaStatus logonSessionUser(Session* session, UaUserIdentityToken* userIdentityToken, ServerConfig* config);
  virtual void afterLoadConfiguration(ServerConfig* config);
};

// Control requests that reach the application from clients or from the platform.
class UaApplicationControlCallback {
 public:
  virtual ~UaApplicationControlCallback() = default;
  virtual OpcUa_UInt32 getEndpointCount() = 0;
  virtual UaEndpoint* getEndpoint(OpcUa_UInt32 index) = 0;
  virtual UaStatus pauseUaServer() = 0;
  virtual UaStatus restartUaServer() = 0;
  virtual UaStatus requestServerStateChange(Session* session, OpcUa_ServerState state,
                                            const UaDateTime& estimatedReturnTime, OpcUa_UInt32 secondsTillShutdown,
                                            const UaLocalizedText& shutdownReason, OpcUa_Boolean restart) = 0;
  virtual void beforeEndpointOpen(UaEndpoint* endpoint, bool& openEndpoint) = 0;
};

class UaCoreServerApplication {
 public:
  UaCoreServerApplication();
  virtual ~UaCoreServerApplication();
  UaCoreServerApplication(const UaCoreServerApplication&) = delete;
  UaCoreServerApplication& operator=(const UaCoreServerApplication&) = delete;

  // The application owns the configuration from here on.
  UaStatus setServerConfig(ServerConfig* config);
  ServerConfig* getServerConfig() const { return m_config; }

  // Builds the server: server manager and namespace 0, loadConfiguration,
  // afterLoadConfiguration, the configuration's startUp (modules), each
  // module's startUp, then the endpoints are opened.
  virtual UaStatus start();
  // Announces the shutdown (ServerStatus State, SecondsTillShutdown counting
  // down, ShutdownReason), then closes endpoints and sessions and shuts the
  // modules down.
  virtual UaStatus stop(OpcUa_Int32 secondsTillShutdown, const UaLocalizedText& shutdownReason);
  bool isStarted() const;

  ServerManager* getServerManager() const { return m_serverManager.get(); }
  // The application owns added node managers and modules; added after start
  // they are started at once.
  UaStatus addNodeManager(NodeManager* nodeManager);
  UaStatus addModule(UaServerApplicationModule* module);

  OpcUa_UInt32 getEndpointCount() const;
  UaEndpoint* getEndpoint(OpcUa_UInt32 index) const;

 protected:
  virtual void beforeShutdownInternal() {}
  // After the modules started, before the endpoints open.
  virtual void afterModulesStartedInternal() {}
  UaServerApplicationCallback* callback() const { return m_callback; }
  void setCallbackInternal(UaServerApplicationCallback* cb) { m_callback = cb; }

 private:
  mutable std::recursive_mutex m_lock;
  ServerConfig* m_config = nullptr;
  UaServerApplicationCallback* m_callback = nullptr;
  std::unique_ptr<ServerManager> m_serverManager;
  std::vector<UaServerApplicationModule*> m_modules;
  std::set<UaServerApplicationModule*> m_startedModules;  // started in this pass
  bool m_started = false;
};

// A PubSub library the application starts after its modules and shuts down
// before them.
class UaPubSubServerLibrary {
 public:
  virtual ~UaPubSubServerLibrary() = default;
  virtual UaStatus startUpPubSub(ServerManager* serverManager) = 0;
  virtual void shutDownPubSub() = 0;
};

class UaServerApplication : public UaCoreServerApplication {
 public:
  UaServerApplication() = default;
  // Not owned.
  void setCallback(UaServerApplicationCallback* callback) { setCallbackInternal(callback); }
  // Called during stop, after clients were told and before the modules shut down.
  virtual void beforeShutdown() {}
  // The client library of another layer (kept, not used by this layer).
  void setUaClientLibrary(void* library) { m_clientLibrary = library; }
  // Not owned; started after the modules, shut down before them.
  void setPubSubServerLibrary(UaPubSubServerLibrary* library) { m_pubSubLibrary = library; }
  UaPubSubServerLibrary* getPubSubServerLibrary() const { return m_pubSubLibrary; }

 protected:
  void beforeShutdownInternal() override {
    beforeShutdown();
    if (m_pubSubLibrary) m_pubSubLibrary->shutDownPubSub();
  }
  void afterModulesStartedInternal() override {
    if (m_pubSubLibrary) {
      UaStatus s = m_pubSubLibrary->startUpPubSub(getServerManager());
      if (s.isBad()) SrvT::sError("PubSub start-up failed with 0x%08x", s.statusCode());
    }
  }

 private:
  void* m_clientLibrary = nullptr;
  UaPubSubServerLibrary* m_pubSubLibrary = nullptr;
};

class OpcServer : public UaServerApplication {
 public:
  OpcServer() = default;
};
