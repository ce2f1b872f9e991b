// IMqttClient: the one way the analytics readers and writers reach a broker.
// MqttClient drives the C-style client functions (qv_mqtt.h) from an
// MqttConfig, runs the client's loop thread and offers connect, publish,
// subscribe, unsubscribe and last will, each optionally waiting for the
// broker's acknowledgement. Received messages go to the IMqttRecv receivers
// registered for a matching topic filter, on the loop thread.
//
// Readers and writers share one client through a shared pointer. Operations
// may come from any thread; one mutex guards the flags and the subscription
// table, and receivers are called without it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/mqtt_config.h"

namespace QvIot {
class CIotMqttClient_QvExt;
}

namespace QvMeasSrv {

// Receives the messages of a subscription (called on the loop thread).
class IMqttRecv {
  public:
    virtual void OnMessage(const void* payload, std::int32_t length, const char* topic) = 0;
    virtual ~IMqttRecv() = default;
};

class IMqttClient {
  public:
    virtual std::uint32_t GetQos() = 0;
    virtual bool IsConnected() = 0;
    // A last will was set and the client is connected.
    virtual bool IsWillActive() = 0;
    virtual Result Connect(std::uint32_t timeoutMs) = 0;
    virtual Result Disconnect() = 0;
    // timeoutMs 0 or qos 0: no wait for the acknowledgement.
    virtual Result Publish(const std::string& topic, const std::uint8_t* payload, std::uint32_t length,
                           std::int32_t qos, bool retain, bool queue, std::uint32_t timeoutMs) = 0;
    // The receiver is borrowed and must outlive the subscription.
    virtual ResultOr<std::uint32_t> Subscribe(const std::string& topic, IMqttRecv* receiver, std::int32_t qos,
                                              std::uint32_t timeoutMs) = 0;
    virtual Result Unsubscribe(const std::string& topic, std::uint32_t subscriptionId, std::uint32_t timeoutMs) = 0;
    // Takes effect at the next connect.
    virtual Result SetLastWill(const std::string& topic, const std::uint8_t* payload, std::uint32_t length,
                               std::int32_t qos, bool retain) = 0;
    virtual ~IMqttClient() = default;
};

class MqttClient final : public IMqttClient {
  public:
    MqttClient();
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Copies the settings, creates the client handle and prepares it
    // (protocol version, TLS, credentials); connects when AutoConnect is set.
    // Called once, before anything else.
    Result Create(const MqttConfig& config);

    std::uint32_t GetQos() override;
    bool IsConnected() override;
    bool IsWillActive() override;
    Result Connect(std::uint32_t timeoutMs) override;
    Result Disconnect() override;
    Result Publish(const std::string& topic, const std::uint8_t* payload, std::uint32_t length, std::int32_t qos,
                   bool retain, bool queue, std::uint32_t timeoutMs) override;
    ResultOr<std::uint32_t> Subscribe(const std::string& topic, IMqttRecv* receiver, std::int32_t qos,
                                      std::uint32_t timeoutMs) override;
    Result Unsubscribe(const std::string& topic, std::uint32_t subscriptionId, std::uint32_t timeoutMs) override;
    Result SetLastWill(const std::string& topic, const std::uint8_t* payload, std::uint32_t length, std::int32_t qos,
                       bool retain) override;

    // Loop-thread handlers (public for the C callbacks).
    void HandleConnectAck(int rc, bool v5);
    void HandleDisconnectAck(int rc);
    // A publish, subscribe or unsubscribe acknowledgement of a message id;
    // a reason of 0x80 or more is a refusal.
    void HandleAck(int mid, int reason);
    void HandleMessage(const void* payload, std::int32_t length, const char* topic);

    // The TLS version text the settings select ("tlsv1.2", ...; empty for no
    // TLS); 0x70B "Unknown TLS version: <text>" for an unknown text.
    static ResultOr<std::string> SelectTlsVersion(const MqttConfig& config);

    // The system's bundle of trusted CA certificates, used when TLS is asked
    // for without a CA of its own; empty when the system has none.
    static std::string SystemCaFile();

  private:
    struct Entry {
        std::uint32_t id;
        IMqttRecv* receiver;
    };

    bool IsV5() const noexcept { return config_.Version == 1; }
    // Hands the TLS settings to the client; any failure fails the set-up, so
    // that a client asked to use TLS never connects without it.
    Result SetUpTls(const std::string& version);
    std::uint32_t NextId();
    // Waits (lock held) for the acknowledged flag; false on time-out.
    bool WaitAck(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs);
    // Waits (lock held) for the acknowledgement of one message id, which the
    // caller registered in pending_ under the same lock it sent with; false
    // on time-out. The reason is the acknowledgement's.
    bool WaitAck(std::unique_lock<std::mutex>& lock, int mid, std::uint32_t timeoutMs, int* reason);
    void RecordHandlerFailure(const char* what, const char* detail);
    // Removes one receiver (mutex held); an emptied filter leaves the table.
    void RemoveEntry(const std::string& topic, std::uint32_t id);

    Result ackResult_;
    bool willSet_ = false;
    bool acknowledged_ = false;
    bool connected_ = false;
    std::uint32_t counter_ = 0;
    MqttConfig config_;
    std::mutex mutex_;
    QvIot::CIotMqttClient_QvExt* handle_ = nullptr;
    std::condition_variable_any signal_;
    std::vector<Entry> dispatch_;
    std::unordered_map<std::string, std::vector<Entry>> table_;
    // Message ids whose acknowledgement an operation waits for: -1 until it
    // arrives, then its reason.
    std::unordered_map<int, int> pending_;
};

// The client stack's connection states (-1 to 44) as library codes and texts.
std::uint32_t MqttStateToHResult(std::int32_t state) noexcept;
std::uint32_t MqttStateToCode(std::int32_t state) noexcept;
const char* MqttStateName(std::int32_t state) noexcept;
std::string MqttStateNameString(std::int32_t state);
// True for the states that mean the broker could not be reached.
bool IsMqttConnectFailure(std::int32_t state) noexcept;

// The client stack's version: major in bits 0-7, minor in 8-15, revision in 16-31.
ResultOr<std::uint32_t> ReadMqttLibraryVersion();

}  // namespace QvMeasSrv
