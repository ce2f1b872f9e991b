// CIotMqttClient: the protocol client of the MQTT stack, one object per
// broker connection. It joins the protocol engine (CMqttClientBase) with the
// client socket (COsClientSocket: TCP, TLS, the socket threads and
// reconnection) and offers the pair through two COM-style interfaces:
// IQvIotMqtt5ClientEx (MQTT operations) and IQvIotMqttClientTls (TLS
// settings).
//
// Threads: the socket threads run every hook (CONNECT supervision,
// keep-alive, sending, resending, receiving) and hand events to the thread
// that calls MqttExecute through single-producer, single-consumer rings;
// MqttExecute delivers them to a receiver. Settings that shape a connection
// are refused with 0x98110712 while the socket is busy.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "measlib/mqtt/mqtt_client_base.h"
#include "measlib/mqtt/qv_mqtt.h"
#include "measlib/mqtt/tls_socket.h"

namespace QvIot {

// {c6840b53-4155-4854-ae9c-988629dfbb3b}
inline constexpr GUID kIidIQvIotMqttClientEx = {
    0xc6840b53, 0x4155, 0x4854, {0xae, 0x9c, 0x98, 0x86, 0x29, 0xdf, 0xbb, 0x3b}};
// {08f36648-871a-43a8-9d47-4e77905a6063}
inline constexpr GUID kIidIQvIotMqttClientTls = {
    0x08f36648, 0x871a, 0x43a8, {0x9d, 0x47, 0x4e, 0x77, 0x90, 0x5a, 0x60, 0x63}};

// Receiver of the events MqttExecute delivers (MQTT 3.1.1 entries).
class IQvIotMqtt_Receive {
  public:
    virtual std::int32_t on_connect(std::int32_t rc) = 0;
    virtual std::int32_t on_disconnect(std::int32_t rc) = 0;
    // A non-zero answer refuses the message: it is offered again first on the
    // next MqttExecute, with `offeredAgain` set.
    virtual std::int32_t on_message(std::uint16_t mid, const char* topic, const void* payload, std::int32_t length,
                                    std::int32_t qos, bool offeredAgain) = 0;
    virtual std::int32_t on_publish(std::uint32_t mid) = 0;
    virtual std::int32_t on_subscribe(std::uint32_t mid, std::int32_t count, const int* granted) = 0;
    virtual std::int32_t on_unsubscribe(std::uint32_t mid) = 0;

  protected:
    ~IQvIotMqtt_Receive() = default;
};

// MQTT 5 entries; property lists are borrowed for the call.
class IQvIotMqtt5_Receive : public IQvIotMqtt_Receive {
  public:
    virtual std::int32_t on_connect_v5(std::int32_t rc, std::int32_t flags, const MqttProperty* props) = 0;
    virtual std::int32_t on_disconnect_v5(std::int32_t rc, const MqttProperty* props) = 0;
    virtual std::int32_t on_message_v5(std::uint16_t mid, const char* topic, const void* payload, std::int32_t length,
                                       std::int32_t qos, const MqttProperty* props, bool offeredAgain) = 0;
    virtual std::int32_t on_publish_v5(std::uint32_t mid, std::int32_t reason, const MqttProperty* props) = 0;
    virtual std::int32_t on_subscribe_v5(std::uint32_t mid, std::int32_t count, const int* granted,
                                         const MqttProperty* props) = 0;
    virtual std::int32_t on_unsubscribe_v5(std::uint32_t mid, const MqttProperty* props) = 0;

  protected:
    ~IQvIotMqtt5_Receive() = default;
};

class IQvIotMqtt5_Receive_Ext : public IQvIotMqtt5_Receive {
  public:
    // true for a keep-alive answer, false for other traffic.
    virtual std::int32_t on_state(bool state) = 0;
    virtual std::int32_t on_log(std::uint32_t level, const char* format, va_list args) = 0;

  protected:
    ~IQvIotMqtt5_Receive_Ext() = default;
};

class IQvIotMqttClientEx : public IQvUnknown {
  public:
    // One pass: switch the socket on or off, restore subscriptions, deliver
    // the events. 0x9811070B without receiver; else 1 when the socket's status
    // code is not 0, otherwise 0. `status` receives (status code, TLS code).
    virtual std::int32_t MqttExecute(IQvIotMqtt_Receive* receiver, bool connectRequested, std::int32_t* status) = 0;
    virtual std::int32_t Publish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                 std::uint8_t retain, std::uint8_t queue, std::uint32_t messageId) = 0;
    virtual std::int32_t Subscribe(const char* filter, std::uint8_t qos) = 0;
    virtual std::int32_t Unsubscribe(const char* filter) = 0;
    virtual std::int32_t SetParameters(const char* host, const char* clientId, const char* topicPrefix,
                                       std::uint16_t port, std::uint16_t keepAliveSeconds) = 0;
    virtual std::int32_t SetUserPassword(const char* user, const char* password) = 0;
    virtual std::int32_t SetWill(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                 std::uint8_t retain) = 0;

  protected:
    ~IQvIotMqttClientEx() = default;
};

class IQvIotMqtt5ClientEx : public IQvIotMqttClientEx {
  public:
    using IQvIotMqttClientEx::MqttExecute;
    using IQvIotMqttClientEx::Publish;
    using IQvIotMqttClientEx::Subscribe;
    using IQvIotMqttClientEx::Unsubscribe;

    virtual std::int32_t MqttExecute(IQvIotMqtt5_Receive* receiver, bool connectRequested, std::int32_t* status) = 0;
    virtual std::int32_t SetVersion(std::uint8_t version) = 0;
    virtual std::int32_t SetConnectProperties(const ConnectProperties* properties) = 0;
    virtual std::int32_t SetDisconnectProperties(const DisconnectProperties* properties) = 0;
    virtual std::int32_t Publish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                                 std::uint8_t retain, std::uint8_t queue, std::uint32_t messageId,
                                 const PublishProperties* properties, const ResponseProperties* response) = 0;
    virtual std::int32_t PublishResponse(const ResponseProperties* response, const void* payload, std::uint32_t length,
                                         std::uint8_t qos, std::uint8_t retain, std::uint8_t queue,
                                         const PublishProperties* properties) = 0;
    virtual std::int32_t Subscribe(const char* filters, std::uint32_t count, std::uint8_t qos, std::uint8_t options,
                                   std::uint32_t messageId, const SubscribeProperties* properties) = 0;
    virtual std::int32_t Unsubscribe(const char* filters, std::uint32_t count, std::uint32_t messageId,
                                     const UnsubscribeProperties* properties) = 0;
    virtual std::int32_t Authenticate(const AuthProperties* properties) = 0;

  protected:
    ~IQvIotMqtt5ClientEx() = default;
};

class IQvIotMqttClientTls : public IQvUnknown {
  public:
    virtual std::int32_t SetCaCertificate(const char* text) = 0;
    virtual std::int32_t SetCaPath(const char* directory) = 0;
    virtual std::int32_t SetCaBuffer(const std::uint8_t* data, std::uint32_t length) = 0;
    virtual std::int32_t SetCertificate(const char* certificate, const char* key, const char* keyPassword) = 0;
    virtual std::int32_t SetCertificateBuffers(const std::uint8_t* certificate, std::uint32_t certificateLength,
                                               const std::uint8_t* key, std::uint32_t keyLength,
                                               const char* keyPassword) = 0;
    virtual std::int32_t SetCrl(const char* text) = 0;
    virtual std::int32_t SetCrlBuffer(const std::uint8_t* data, std::uint32_t length) = 0;
    virtual std::int32_t SetPsk(const char* identity, const std::uint8_t* key, std::uint32_t length) = 0;
    virtual std::int32_t SetPskFromPassword(const char* identity, const char* password, std::uint8_t keepCase) = 0;
    virtual std::int32_t SetTlsOptions(const char* version, const char* ciphers, bool noVerification) = 0;
    // Azure IoT Hub device connection string (host, device id, credential).
    virtual std::int32_t SetAzureConnectionString(const char* connectionString, std::uint8_t noVerification) = 0;

  protected:
    ~IQvIotMqttClientTls() = default;
};

// The shared-access-signature token of Azure IoT Hub for a resource URI
// ("<host>/devices/<device id>"), a Base64 shared access key and an expiry
// (seconds since 1970-01-01 UTC): "SharedAccessSignature sr=<uri>&sig=<sig>&se=<expiry>",
// where sig is the Base64 HMAC-SHA256, under the decoded key, of the
// URL-encoded URI, a line feed and the expiry; URI and sig are URL-encoded.
// 0, or 0x9811070B when the key is not Base64.
std::int32_t MakeAzureSasToken(const std::string& resourceUri, const std::string& keyBase64, std::uint64_t expiry,
                               std::string* token);
// Percent-encoding of everything but letters, digits and "-._~".
std::string UrlEncode(const std::string& text);

// Next substitute message or packet identifier of a counter: 32768, 32769,
// ..., 65535, 32768, ... (never an identifier of the 1 to 256 pools). One
// process-wide lock guards every counter.
std::uint16_t NextSubstituteId(std::uint16_t& counter);

// Debug name of a packet type ("MQTT_TYPE_PUBLISH", ...; empty for 0).
const char* MqttPacketTypeName(std::uint8_t type) noexcept;

class CIotMqttClient : public CMqttClientBase,
                       public COsClientSocket,
                       public IQvIotMqtt5ClientEx,
                       public IQvIotMqttClientTls {
  public:
    CIotMqttClient();
    ~CIotMqttClient() override;

    // --- IQvUnknown (one count for all interfaces, starting at 0) -------------
    std::uint32_t QvAddRef() override;
    std::int32_t QvQueryInterface(const GUID& iid, void** out) override;
    std::uint32_t QvRelease() override;

    // --- open and close ----------------------------------------------------------
    std::int32_t Open() override;
    std::int32_t Close() override;

    // --- IQvIotMqtt5ClientEx ------------------------------------------------------
    std::int32_t MqttExecute(IQvIotMqtt_Receive* receiver, bool connectRequested, std::int32_t* status) override;
    std::int32_t MqttExecute(IQvIotMqtt5_Receive* receiver, bool connectRequested, std::int32_t* status) override;
    std::int32_t Publish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                         std::uint8_t retain, std::uint8_t queue, std::uint32_t messageId) override;
    std::int32_t Subscribe(const char* filter, std::uint8_t qos) override;
    std::int32_t Unsubscribe(const char* filter) override;
    std::int32_t SetParameters(const char* host, const char* clientId, const char* topicPrefix, std::uint16_t port,
                               std::uint16_t keepAliveSeconds) override;
    std::int32_t SetUserPassword(const char* user, const char* password) override;
    std::int32_t SetWill(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                         std::uint8_t retain) override;
    std::int32_t SetVersion(std::uint8_t version) override;
    std::int32_t SetConnectProperties(const ConnectProperties* properties) override;
    std::int32_t SetDisconnectProperties(const DisconnectProperties* properties) override;
    std::int32_t Publish(const char* topic, const void* payload, std::uint32_t length, std::uint8_t qos,
                         std::uint8_t retain, std::uint8_t queue, std::uint32_t messageId,
                         const PublishProperties* properties, const ResponseProperties* response) override;
    std::int32_t PublishResponse(const ResponseProperties* response, const void* payload, std::uint32_t length,
                                 std::uint8_t qos, std::uint8_t retain, std::uint8_t queue,
                                 const PublishProperties* properties) override;
    std::int32_t Subscribe(const char* filters, std::uint32_t count, std::uint8_t qos, std::uint8_t options,
                           std::uint32_t messageId, const SubscribeProperties* properties) override;
    std::int32_t Unsubscribe(const char* filters, std::uint32_t count, std::uint32_t messageId,
                             const UnsubscribeProperties* properties) override;
    std::int32_t Authenticate(const AuthProperties* properties) override;

    // --- IQvIotMqttClientTls --------------------------------------------------------
    std::int32_t SetCaCertificate(const char* text) override;
    std::int32_t SetCaPath(const char* directory) override;
    std::int32_t SetCaBuffer(const std::uint8_t* data, std::uint32_t length) override;
    std::int32_t SetCertificate(const char* certificate, const char* key, const char* keyPassword) override;
    std::int32_t SetCertificateBuffers(const std::uint8_t* certificate, std::uint32_t certificateLength,
                                       const std::uint8_t* key, std::uint32_t keyLength,
                                       const char* keyPassword) override;
    std::int32_t SetCrl(const char* text) override;
    std::int32_t SetCrlBuffer(const std::uint8_t* data, std::uint32_t length) override;
    std::int32_t SetPsk(const char* identity, const std::uint8_t* key, std::uint32_t length) override;
    std::int32_t SetPskFromPassword(const char* identity, const char* password, std::uint8_t keepCase) override;
    std::int32_t SetTlsOptions(const char* version, const char* ciphers, bool noVerification) override;
    std::int32_t SetAzureConnectionString(const char* connectionString, std::uint8_t noVerification) override;

    // --- further operations -------------------------------------------------------------
    void SetTlsInsecure(bool on) noexcept { SetNoVerification(on); }
    void SetReconnectDelay(std::uint32_t delay, std::uint32_t maximum, std::uint32_t mode);
    void SetOwner(IMqttLogSink* owner) noexcept { owner_ = owner; }
    void SetCleanSession(bool on) {
        MqttLockGuard guard(&sendLock_);
        cleanSession_ = on ? 1 : 0;
    }
    std::string GetClientId() const;
    std::uint32_t InFlightCount() const;
    std::string AzureConnectionString() const;

    // --- engine hooks ---------------------------------------------------------------------
    std::int32_t MqttQueuePacket(MqttPacket* packet) override;
    std::int32_t MqttQueueAck(MqttPacket* packet) override;
    std::int32_t MqttMessageReceived(MqttReceivedPublish* message) override;
    std::int32_t MqttAutenticationReceived(MqttReceivedAuth* auth) override;
    void MqttConnAckReceived() override;
    bool MqttIsClosing() override { return CloseRequested(); }
    std::int32_t MqttSendRaw(const std::uint8_t* bytes, std::uint32_t length, MqttPacket* packet,
                             std::uint32_t flags) override;
    std::int32_t MqttReceive(const std::uint8_t* data, std::uint32_t length) override;
    bool MqttDispatch(const std::uint8_t* packet, std::uint32_t size) override;
    bool MqttConnAck(const std::uint8_t* packet, std::uint32_t size) override;
    bool MqttServerDisconnect(const std::uint8_t* packet, std::uint32_t size) override;
    bool MqttIsV5() override { return protocolLevel_ >= 5; }
    bool MqttIsSendQueueFull() override;
    void MqttPacketTooLarge(std::uint32_t size, std::uint32_t limit) override;
    void MqttInvalidPublish(std::uint32_t size, std::uint32_t topicLength) override;
    void MqttReleaseId(std::uint16_t packetId, std::uint8_t flag) override;
    std::int32_t MqttMapMessageId(std::uint16_t packetId, std::uint32_t messageId) override;
    void MqttAckReceived(std::uint16_t packetId) override;
    void MqttSubscriptionsQueued() override;
    IMqttLogSink* MqttLogger() override { return owner_; }

    // --- socket hooks ------------------------------------------------------------------------
    IQvComObjectServer* ObjectServer() override { return nullptr; }
    std::uint32_t ContextId() override { return 0; }
    std::int32_t OnThreadsStarted() override { return 0; }
    void OnClosed() override;
    void OnClosing() override;
    void OnSocketClosed() override;
    bool PrepareConnect() override;
    bool OnConnectResult(std::int32_t result) override;
    void Idle(bool handshake) override;
    void Serve() override;
    std::int32_t Finalize() override;
    bool FinalizeDone() override;
    std::int32_t OnReceived(const std::uint8_t* data, std::uint32_t length, const std::int64_t* time) override;
    void OnReceiveError(int code, bool* reconnect) override;

    // Settings a runtime may change (default 200 ms).
    void SetSendRetryInterval(std::uint32_t ms) noexcept { sendRetryInterval_ = ms; }

    // A server DISCONNECT received but not yet delivered by MqttExecute.
    bool ServerDisconnectPending() const noexcept {
        return serverDisconnectsReceived_.load() != serverDisconnectsSettled_.load();
    }
    // True once after MqttExecute delivered a server DISCONNECT.
    bool TakeServerDisconnect() noexcept { return serverDisconnectDelivered_.exchange(false); }
    // After a server DISCONNECT whose reason says that connecting again at
    // once cannot help, the connection is held off (MqttExecute does not
    // switch the socket on) until the caller asks again.
    bool ConnectionHeld() const noexcept { return holdConnection_.load(); }
    void ResumeConnection() noexcept { holdConnection_ = false; }

    // Waits up to `ms` for an event for MqttExecute (a message, an
    // acknowledgement, a connection event) to arrive.
    void WaitForEvents(std::uint32_t ms) noexcept { events_.Wait(ms); }

  private:
    struct Rings;
    struct PacketIdPool;

    // True when the identifier waits for PUBCOMP after its PUBREL was sent
    // again on a new connection.
    bool ReleaseWasResent(std::uint16_t packetId);

    // Gives a QoS 1 or 2 PUBLISH its packet identifier (a substitute one,
    // untracked, when the pool is empty). False when the packet was dropped
    // (above the server's Maximum Packet Size); its reference is then
    // released. SUBSCRIBE and UNSUBSCRIBE come identified from
    // NextSubscription.
    bool PreparePacket(MqttPacket* packet, bool* tracked);
    // Writes up to `limit` queued packets, acknowledgements first, then the
    // waiting subscriptions, then the send ring, gathered
    // into as few writes as possible. Negative when a write of a packet that
    // is not resent failed.
    std::int32_t WriteQueued(std::uint32_t limit, bool stopOnFailure, bool controlOnly,
                             std::uint32_t* written = nullptr);
    // Room for one more QoS 1 or 2 PUBLISH: a free packet identifier and
    // room under the server's Receive Maximum.
    bool PublishQuotaOpen();
    // The broker did not keep the session: its QoS 1 and 2 messages in
    // flight are reported lost instead of being sent again.
    void FailSessionPublishes();
    std::int32_t FlushBatch();
    std::int32_t QueueAckForWriting(MqttPacket* packet);
    void WriteAcks();
    // Puts a record into a ring that MqttExecute empties, waiting for room
    // while the connection lasts; false when it could not.
    template <class Ring, class Record>
    bool HandOver(Ring& ring, Record record);
    void ResendSession();
    MqttPacket* NextSubscription();
    void HandOverAnswers(std::vector<SubscriptionAnswer>& answers);
    void FreeSubscriptionIds();
    bool CheckIdle(const char* what);
    void DiscardRings();
    template <class Receiver>
    void DeliverCommon(Receiver* receiver);

    std::atomic<std::uint32_t> refs_{0};
    std::string azureConnectionString_;
    std::string azureKey_;  // shared access key, when the token is made here
    std::string azureResource_;
    std::uint32_t sendRetryInterval_ = 200;
    IMqttLogSink* owner_ = nullptr;
    std::unique_ptr<Rings> rings_;
    MqttReceivedPublish* refused_ = nullptr;
    std::mutex disconnectLock_;
    MqttDisconnectParameters disconnectParameters_;
    std::atomic<std::uint32_t> deadline_{0};
    std::atomic<std::uint32_t> connectPhase_{0};
    // A CONNACK (granted or refused) answered this connection's CONNECT.
    std::atomic<bool> connAckArrived_{false};
    std::atomic<bool> disconnectSent_{false};
    std::atomic<std::uint32_t> serverDisconnectsReceived_{0};
    std::atomic<std::uint32_t> serverDisconnectsSettled_{0};
    std::atomic<bool> serverDisconnectDelivered_{false};
    std::atomic<bool> holdConnection_{false};
    std::unique_ptr<PacketIdPool> pool_;
    std::mutex idMapLock_;
    std::map<std::uint16_t, std::uint32_t> idMap_;
    // Wakes MqttExecute's caller; room in the control ring (taken by the
    // connection thread) and in the event rings (taken by MqttExecute) for a
    // receive thread that waits to hand over an acknowledgement or event.
    MqttWake events_;
    MqttWake controlSpace_;
    MqttWake eventSpace_;
    // Packets gathered for one write (connection thread only).
    struct Gathered {
        MqttPacket* packet;
        bool tracked;
    };
    std::vector<Gathered> batch_;
    std::vector<std::uint8_t> gather_;
    // Held while queued packets are written, so that acknowledgements the
    // receive thread writes itself never overtake queued ones.
    std::mutex sendPath_;
    // Acknowledgements made while the receive thread handles one chunk of
    // received bytes (receive thread only).
    std::vector<MqttPacket*> ackBatch_;
    std::vector<std::uint8_t> ackBytes_;
    // The exchanges left open by a lost connection go out again (set when a
    // connection begins, taken by the connection thread).
    std::atomic<bool> resendPending_{false};
    // When the broker last sent anything, and when the oldest PINGREQ that
    // nothing came after was written (0: none), on the millisecond clock.
    std::atomic<std::uint32_t> lastTraffic_{0};
    std::atomic<std::uint32_t> pingSentAt_{0};
    // A QoS 1 or 2 PUBLISH taken from the send ring that waits for a packet
    // identifier or room under the server's Receive Maximum (connection
    // thread only, and Close).
    MqttPacket* held_ = nullptr;
    std::atomic<bool> quotaBlocked_{false};
};

}  // namespace QvIot
