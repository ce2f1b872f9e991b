// PubSub configuration model of the OPC UA platform: the PubSub
// configuration (PubSubConfiguration2DataType) with its binary form, views of
// its connections, groups, readers and security groups, the key store that
// hands security keys to their consumers, and the PubSub manager that keeps
// the server's configuration and tells the application about it.
//
// This layer holds and applies configurations; it carries no network data
// plane of its own (the configurations are run by a driver of the runtime).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "opcua/base/uaarraytemplates.h"
#include "opcua/base/uamutex.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/server/serverconfig.h"
#include "opcua/server/uaserverapplication.h"
#include "opcua/stack/opcua_types.h"

using PubSubSettings = UaPubSubSettings;

// Owning value of an OpcUa_PubSubConfiguration2DataType.
class UaPubSubConfiguration2DataType {
 public:
  UaPubSubConfiguration2DataType();
  explicit UaPubSubConfiguration2DataType(const OpcUa_PubSubConfiguration2DataType& other);
  UaPubSubConfiguration2DataType(const UaPubSubConfiguration2DataType& other);
  UaPubSubConfiguration2DataType& operator=(const UaPubSubConfiguration2DataType& other);
  ~UaPubSubConfiguration2DataType();

  const OpcUa_PubSubConfiguration2DataType* data() const { return &m_value; }
  OpcUa_PubSubConfiguration2DataType* data() { return &m_value; }

 private:
  OpcUa_PubSubConfiguration2DataType m_value;
};

// Non-zero when the two configurations differ (compared in their binary encoding).
OpcUa_Int32 OpcUa_PubSubConfiguration2DataType_Compare(const OpcUa_PubSubConfiguration2DataType* a,
                                                       const OpcUa_PubSubConfiguration2DataType* b);

namespace PubSubBase {

enum ConfigurationState {
  ConfigurationState_None = 0,
  ConfigurationState_Deleted = 1,
  ConfigurationState_InSyncWithStruct = 2,
  ConfigurationState_New = 3,
  ConfigurationState_Modified = 4
};

class PubSubObject {
 public:
  enum PubSubObjectType {
    PubSubObjectType_Configuration = 0,
    PubSubObjectType_PublishedDataSet = 1,
    PubSubObjectType_Connection = 2,
    PubSubObjectType_WriterGroup = 3,
    PubSubObjectType_DataSetWriter = 4,
    PubSubObjectType_ReaderGroup = 5,
    PubSubObjectType_DataSetReader = 6
  };
  virtual ~PubSubObject() = default;
  virtual PubSubObjectType pubSubObjectType() const = 0;
};

// Views of the parts of a configuration; they live as long as the
// configuration they came from and its content is not replaced.
class DataSetWriter : public PubSubObject {
 public:
  explicit DataSetWriter(OpcUa_DataSetWriterDataType* data) : m_data(data) {}
  PubSubObjectType pubSubObjectType() const override { return PubSubObjectType_DataSetWriter; }
  UaString name() const { return UaString(m_data->Name); }
  OpcUa_UInt16 dataSetWriterId() const { return m_data->DataSetWriterId; }
  OpcUa_DataSetWriterDataType* data() const { return m_data; }

 private:
  OpcUa_DataSetWriterDataType* m_data;
};

class WriterGroup : public PubSubObject {
 public:
  explicit WriterGroup(OpcUa_WriterGroupDataType* data);
  PubSubObjectType pubSubObjectType() const override { return PubSubObjectType_WriterGroup; }
  UaString name() const { return UaString(m_data->Name); }
  OpcUa_UInt16 writerGroupId() const { return m_data->WriterGroupId; }
  UaString securityGroupId() const { return UaString(m_data->SecurityGroupId); }
  OpcUa_Int32 securityKeyServiceCount() const { return m_data->NoOfSecurityKeyServices; }
  const OpcUa_EndpointDescription* securityKeyServices() const { return m_data->SecurityKeyServices; }
  OpcUa_ExtensionObject& transportSettings() const { return m_data->TransportSettings; }
  OpcUa_UInt32 dataSetWriterCount() const { return static_cast<OpcUa_UInt32>(m_writers.size()); }
  DataSetWriter* getDataSetWriter(OpcUa_UInt32 i) const { return i < m_writers.size() ? m_writers[i].get() : nullptr; }
  OpcUa_WriterGroupDataType* data() const { return m_data; }

 private:
  OpcUa_WriterGroupDataType* m_data;
  std::vector<std::unique_ptr<DataSetWriter>> m_writers;
};

class DataSetReader : public PubSubObject {
 public:
  explicit DataSetReader(OpcUa_DataSetReaderDataType* data) : m_data(data) {}
  PubSubObjectType pubSubObjectType() const override { return PubSubObjectType_DataSetReader; }
  UaString name() const { return UaString(m_data->Name); }
  UaString securityGroupId() const { return UaString(m_data->SecurityGroupId); }
  OpcUa_Int32 securityKeyServiceCount() const { return m_data->NoOfSecurityKeyServices; }
  const OpcUa_EndpointDescription* securityKeyServices() const { return m_data->SecurityKeyServices; }
  OpcUa_ExtensionObject& transportSettings() const { return m_data->TransportSettings; }
  OpcUa_DataSetReaderDataType* data() const { return m_data; }

 private:
  OpcUa_DataSetReaderDataType* m_data;
};

class ReaderGroup : public PubSubObject {
 public:
  explicit ReaderGroup(OpcUa_ReaderGroupDataType* data);
  PubSubObjectType pubSubObjectType() const override { return PubSubObjectType_ReaderGroup; }
  UaString name() const { return UaString(m_data->Name); }
  OpcUa_UInt32 dataSetReaderCount() const { return static_cast<OpcUa_UInt32>(m_readers.size()); }
  DataSetReader* getDataSetReader(OpcUa_UInt32 i) const { return i < m_readers.size() ? m_readers[i].get() : nullptr; }
  OpcUa_ReaderGroupDataType* data() const { return m_data; }

 private:
  OpcUa_ReaderGroupDataType* m_data;
  std::vector<std::unique_ptr<DataSetReader>> m_readers;
};

class PubSubConnection : public PubSubObject {
 public:
  explicit PubSubConnection(OpcUa_PubSubConnectionDataType* data);
  PubSubObjectType pubSubObjectType() const override { return PubSubObjectType_Connection; }
  UaString name() const { return UaString(m_data->Name); }
  // The Url of the address when it is a NetworkAddressUrlDataType; empty otherwise.
  UaString addressUrl() const;
  OpcUa_ExtensionObject& address() const { return m_data->Address; }
  OpcUa_UInt32 writerGroupCount() const { return static_cast<OpcUa_UInt32>(m_writerGroups.size()); }
  WriterGroup* getWriterGroup(OpcUa_UInt32 i) const {
    return i < m_writerGroups.size() ? m_writerGroups[i].get() : nullptr;
  }
  OpcUa_UInt32 readerGroupCount() const { return static_cast<OpcUa_UInt32>(m_readerGroups.size()); }
  ReaderGroup* getReaderGroup(OpcUa_UInt32 i) const {
    return i < m_readerGroups.size() ? m_readerGroups[i].get() : nullptr;
  }
  OpcUa_PubSubConnectionDataType* data() const { return m_data; }

 private:
  OpcUa_PubSubConnectionDataType* m_data;
  std::vector<std::unique_ptr<WriterGroup>> m_writerGroups;
  std::vector<std::unique_ptr<ReaderGroup>> m_readerGroups;
};

class SecurityGroup {
 public:
  explicit SecurityGroup(OpcUa_SecurityGroupDataType* data) : m_data(data) {}
  UaString securityGroupId() const { return UaString(m_data->SecurityGroupId); }
  UaString securityPolicyUri() const { return UaString(m_data->SecurityPolicyUri); }
  // Milliseconds.
  OpcUa_Double keyLifetime() const { return m_data->KeyLifetime; }

 private:
  OpcUa_SecurityGroupDataType* m_data;
};

// A whole PubSub configuration, reference counted.
class PubSubConfiguration : public PubSubObject, public ReferenceCounter {
 public:
  PubSubConfiguration();
  PubSubObjectType pubSubObjectType() const override { return PubSubObjectType_Configuration; }

  void clear();
  // The binary form written by saveConfiguration (an OPC UA binary
  // UABinaryFileDataType: the namespace table and the configuration as its
  // body). Malformed input is refused and leaves the configuration cleared.
  UaStatus loadConfiguration(const UaByteString& bytes, bool validateOnly);
  // The configuration from its parts: the namespace table its namespace
  // indexes refer to (index 0 is always the OPC UA namespace) and the data.
  UaStatus loadConfiguration(const UaStringArray& namespaces, const UaPubSubConfiguration2DataType& data,
                             bool validateOnly);
  UaStatus saveConfiguration(UaByteString& bytes) const;
  // Rewrites every namespace index of node ids, expanded node ids and
  // qualified names from the configuration's namespace table to the given
  // (server) table; the configuration's table becomes that table. Indexes
  // whose URI the target table lacks stay as they are.
  UaStatus mapNamespaceTable(const UaStringArray& targetTable);

  bool isConfigAvailable() const { return m_available; }
  const OpcUa_PubSubConfiguration2DataType* pPubSubConfigurationData() const { return m_data.data(); }
  OpcUa_PubSubConfiguration2DataType* pPubSubConfigurationData() { return m_data.data(); }
  const UaStringArray& namespaceTable() const { return m_namespaces; }
  ConfigurationState configurationState() const { return m_state; }
  void setConfigurationState(ConfigurationState state) { m_state = state; }

  OpcUa_UInt32 connectionCount() const { return static_cast<OpcUa_UInt32>(m_connections.size()); }
  PubSubConnection* getConnection(OpcUa_UInt32 i) const {
    return i < m_connections.size() ? m_connections[i].get() : nullptr;
  }
  OpcUa_UInt32 dataSetCount() const { return static_cast<OpcUa_UInt32>(m_data.data()->NoOfPublishedDataSets); }
  OpcUa_UInt32 securityGroupCount() const { return static_cast<OpcUa_UInt32>(m_securityGroups.size()); }
  SecurityGroup* getSecurityGroup(OpcUa_UInt32 i) const {
    return i < m_securityGroups.size() ? m_securityGroups[i].get() : nullptr;
  }

  // A copy of everything, state included.
  void copyFrom(const PubSubConfiguration& other);

 protected:
  ~PubSubConfiguration() override = default;

 private:
  void rebuildViews();

  UaPubSubConfiguration2DataType m_data;
  UaStringArray m_namespaces;
  bool m_available = false;
  ConfigurationState m_state = ConfigurationState_None;
  std::vector<std::unique_ptr<PubSubConnection>> m_connections;
  std::vector<std::unique_ptr<SecurityGroup>> m_securityGroups;
};

class SecurityKeyConsumerCallback {
 public:
  virtual ~SecurityKeyConsumerCallback() = default;
  virtual void securityGroupInfoUpdate(void* context, const UaString& securityPolicyUri, double keyLifetime) = 0;
  virtual void securityKeyUpdate(void* context, unsigned currentTokenId, const UaByteStringArray& keys,
                                 double timeToNextKey) = 0;
};

// Security keys of the security groups and the consumers registered for them.
// The keys come from the key service the server runs or reaches
// (`setSecurityKeys`); every consumer of the group is told at once and a
// consumer registered later gets the keys the store already holds.
class PubSubKeystore {
 public:
  UaStatus registerKeyConsumer(const UaString& securityGroupId, const UaString& applicationUri,
                               const UaString& discoveryUrl, void* context, SecurityKeyConsumerCallback* callback);
  // Every registration of the callback; null: every registration.
  void unregisterKeyConsumers(SecurityKeyConsumerCallback* callback);
  UaStatus setSecurityKeys(const UaString& securityGroupId, const UaString& securityPolicyUri,
                           OpcUa_UInt32 currentTokenId, const UaByteStringArray& keys, double timeToNextKey,
                           double keyLifetime);
  OpcUa_UInt32 consumerCount() const;

 private:
  struct Consumer {
    UaString securityGroupId;
    UaString applicationUri;
    UaString discoveryUrl;
    void* context;
    SecurityKeyConsumerCallback* callback;
  };
  struct Keys {
    UaString securityGroupId;
    UaString securityPolicyUri;
    OpcUa_UInt32 tokenId = 0;
    UaByteStringArray keys;
    double timeToNextKey = 0;
    double keyLifetime = 0;
  };
  mutable std::mutex m_lock;
  std::vector<Consumer> m_consumers;
  std::vector<Keys> m_keys;
};

}  // namespace PubSubBase

// What the application of a server with PubSub implements.
class PubSubServerApplicationCallback {
 public:
  virtual ~PubSubServerApplicationCallback() = default;
  virtual void startUpPubSub() {}
  virtual void beforeShutDownPubSub() {}
  virtual void shutDownPubSub() {}
  virtual void newConnection(PubSubBase::PubSubConnection*) {}
  virtual void newWriterGroup(PubSubBase::WriterGroup*, bool& groupHandledByApplication) {
    (void)groupHandledByApplication;
  }
  virtual void newDataSetWriter(PubSubBase::DataSetWriter*, bool& messageEncodedByApplication) {
    (void)messageEncodedByApplication;
  }
  virtual void newReaderGroup(PubSubBase::ReaderGroup*) {}
  virtual void newDataSetReader(PubSubBase::DataSetReader*, bool& messageDecodedByApplication) {
    (void)messageDecodedByApplication;
  }
  virtual void pubSubObjectStateChange(PubSubBase::PubSubObject*, PubSubBase::PubSubObject::PubSubObjectType,
                                       OpcUa_PubSubState) {}
  virtual void pubSubObjectConfigChange(PubSubBase::PubSubObject*, PubSubBase::PubSubObject::PubSubObjectType) {}
  virtual void pubSubObjectRemoved(PubSubBase::PubSubObject*, PubSubBase::PubSubObject::PubSubObjectType) {}
  virtual void registerKeyConsumers(PubSubBase::PubSubKeystore*) {}
};

// The server's PubSub configuration and its life with the application.
class PubSubManager : public UaPubSubServerLibrary {
 public:
  PubSubManager(bool withServerModel, bool withDataPlane);
  ~PubSubManager() override;

  void setPubSubServerApplicationCallback(PubSubServerApplicationCallback* callback);
  // Fills `config` with a copy of the current configuration.
  UaStatus getPubSubConfig(PubSubBase::PubSubConfiguration* config) const;
  // Makes a copy of `config` the configuration to apply at the next reload.
  UaStatus setPubSubConfig(PubSubBase::PubSubConfiguration* config, bool applyNow);
  // Applies the configuration: the application hears of each connection,
  // group, writer and reader, and of the configuration's state.
  UaStatus reloadPubSubConfig();
  UaStatus clearPubSubConfig();
  // Ends the key consumers' registrations; the configuration stays.
  void cleanUpLibrary();
  // A configuration changed in the server: the application decides.
  UaStatus changePubSubConfig(PubSubBase::PubSubConfiguration* config);

  PubSubBase::PubSubKeystore* keystore() { return &m_keystore; }
  bool isStarted() const { return m_started; }

  // UaPubSubServerLibrary: called by the application at start and stop.
  UaStatus startUpPubSub(ServerManager* serverManager) override;
  void shutDownPubSub() override;

 private:
  mutable std::recursive_mutex m_lock;
  PubSubServerApplicationCallback* m_callback = nullptr;
  PubSubBase::PubSubConfiguration* m_config;  // one reference held
  PubSubBase::PubSubKeystore m_keystore;
  bool m_started = false;
};
