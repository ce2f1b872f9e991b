// The PubSub bridge between the server's PubSub configuration and the
// runtime's PubSub driver, reached over KPW: at PubSub start-up it loads the
// driver's configuration into the server; a driver that takes
// configurations gets every configuration changed in the server (host names
// in network addresses replaced by addresses); the security keys of the
// configuration's security groups are forwarded to the driver. The driver's
// object id and address belong to the runtime that named them: a write to
// the driver that fails because its runtime went (a lost link, a port or
// system that is not there) looks the driver up again on fresh devices and
// is sent once more, and a driver not found before is looked up at each
// write.
//
// Also the pieces that stand on their own: the record of a security group
// whose keys go to the driver, the security key message the driver receives,
// the rewriting of host names in network addresses, and the trace texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/base/uaarraytemplates.h"
#include "opcua/base/uastring.h"
#include "opcua/pubsub/pubsubmanager.h"
#include "opcua/stack/opcua_types.h"

class CKpwDeviceWrapper;
class CKyUaServer;

// One security group whose keys the bridge forwards to the driver.
struct _QvSecGroupInfo {
  UaString securityGroupId;
  UaString applicationUri;   // of the server of the first security key service
  UaString discoveryUrl;     // its first discovery URL; empty when it has none
  uint64_t keyLifetime = 0;  // milliseconds
};

// The message of a key update for the driver (index group 0x80010005): key
// count (1, or 2 with two or more keys), token id, time to the next key
// (rounded half away from zero; its low 32 bits, upper 32 bits 0), the
// record's key lifetime, the security group id with a zero byte, then the
// first key and, with a count of 2, the second. Empty without keys.
std::vector<uint8_t> KyUaSecurityKeyMessage(const _QvSecGroupInfo& group, uint32_t currentTokenId,
                                            const UaByteStringArray& keys, double timeToNextKey);

// Rewrites the Url of the address in place: a host that is not "localhost",
// the own host name (letter case aside) or a dotted IPv4 address is replaced
// by its first IPv4 address, else its first IPv6 address. An address that
// cannot be resolved, or a Url without "://" and a port, stays as it is.
void ResolveSetNetworkAddress(char* hostName, OpcUa_NetworkAddressUrlDataType* address);

// Trace texts of the platform's configuration states (0 to 4), PubSub object
// types (0 to 6) and PubSub states (0 to 3); a value beyond a table gives
// "Unknown (<value>)".
std::string KyUaPubSubConfigStateName(int state);
std::string KyUaPubSubObjectTypeName(int type);
std::string KyUaPubSubStateName(int state);

class CKyUaPubSubRtManager : public PubSubServerApplicationCallback, public PubSubBase::SecurityKeyConsumerCallback {
 public:
  // The configuration base directory is not used; of the settings only the
  // binary configuration file path (its file is removed here).
  CKyUaPubSubRtManager(const char* configBaseDir, const PubSubSettings& settings);
  ~CKyUaPubSubRtManager() override;
  CKyUaPubSubRtManager(const CKyUaPubSubRtManager&) = delete;
  CKyUaPubSubRtManager& operator=(const CKyUaPubSubRtManager&) = delete;

  // The PubSub manager the application is given as its PubSub library.
  PubSubManager* GetPubSubManager() { return m_pPubSubManager; }

  // PubSubServerApplicationCallback
  void startUpPubSub() override;
  void beforeShutDownPubSub() override;
  void shutDownPubSub() override;
  void newConnection(PubSubBase::PubSubConnection* connection) override;
  void newWriterGroup(PubSubBase::WriterGroup* group, bool& groupHandledByApplication) override;
  void newDataSetWriter(PubSubBase::DataSetWriter* writer, bool& messageEncodedByApplication) override;
  void newReaderGroup(PubSubBase::ReaderGroup* group) override;
  void newDataSetReader(PubSubBase::DataSetReader* reader, bool& messageDecodedByApplication) override;
  void pubSubObjectStateChange(PubSubBase::PubSubObject* object, PubSubBase::PubSubObject::PubSubObjectType type,
                               OpcUa_PubSubState state) override;
  void pubSubObjectConfigChange(PubSubBase::PubSubObject* object,
                                PubSubBase::PubSubObject::PubSubObjectType type) override;
  void pubSubObjectRemoved(PubSubBase::PubSubObject* object, PubSubBase::PubSubObject::PubSubObjectType type) override;
  void registerKeyConsumers(PubSubBase::PubSubKeystore* keyStore) override;

  // SecurityKeyConsumerCallback (the context is a record of the list)
  void securityGroupInfoUpdate(void* context, const UaString& securityPolicyUri, double keyLifetime) override;
  void securityKeyUpdate(void* context, unsigned currentTokenId, const UaByteStringArray& keys,
                         double timeToNextKey) override;

  int32_t InitDrvKpwConnection();
  void LoadConfigFromDriver();
  void SendCurrentConfigToDriver(PubSubBase::PubSubConfiguration* configuration);
  bool ExtractSecurityInfos(PubSubBase::PubSubConfiguration* configuration);

  // For tests and traces.
  uint32_t DriverObjectId() const { return m_nDriverOid.load(); }
  uint8_t DriverConfigMode() const { return m_nDrvConfigMode.load(); }
  const std::vector<_QvSecGroupInfo*>& SecurityGroups() const { return m_secGroups; }
  const UaStringArray& DriverNamespaces() const { return m_namespaceArray; }

  // The sleeps of the bridge (100 ms after each configuration handed to the
  // platform, 200 ms before each key consumer registration); tests shorten them.
  static void SetSleepScaleForTesting(double scale);

 private:
  // Writes to the driver (a configuration only while the driver takes
  // them); the driver is looked up again as said above.
  int32_t WriteToDriver(int32_t group, const void* data, int32_t length, bool configuration);
  // InitDrvKpwConnection with m_driverLock held.
  int32_t FindDriver();
  // Replaces both devices by fresh ones (the old ones may be suspended, or
  // still owe the report of their lost link) and finds the driver on them.
  // With m_driverLock held.
  void LookUpDriverAgain();

  CKyUaServer* m_pServer = nullptr;
  // Guards the devices, their replacement and the driver's identity; held
  // for requests to the driver, never while the platform is called.
  std::mutex m_driverLock;
  CKpwDeviceWrapper* m_pDrvDevice = nullptr;
  CKpwDeviceWrapper* m_pSysDevice = nullptr;
  bool m_bDriverFound = false;  // the last look-up gave the driver's object id and net id
  std::atomic<uint32_t> m_nDriverOid{0};
  PubSubManager* m_pPubSubManager = nullptr;
  PubSubBase::PubSubKeystore* m_pKeyStore = nullptr;
  PubSubBase::PubSubConfiguration* m_pCurrentConfig = nullptr;
  PubSubBase::PubSubConfiguration* m_pDrvConfig = nullptr;
  PubSubSettings m_settings;
  std::vector<_QvSecGroupInfo*> m_secGroups;
  uint8_t m_featureBlock[20] = {};
  std::atomic<uint8_t> m_nDrvConfigMode{0};
  bool m_bStarting = false;
  bool m_bStarted = false;
  UaStringArray m_namespaceArray;
};
