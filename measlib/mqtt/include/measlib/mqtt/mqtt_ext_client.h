// CIotMqttClient_QvExt: the object behind one handle of the QvMqtt_
// functions. It owns one protocol client, one callback sink, one message-id
// pool and at most one loop thread; it checks the caller's arguments, keeps
// the connection parameters, turns MQTT 5 property lists into the records of
// the protocol client, runs the network loop and turns the client's status
// into connect and disconnect callbacks with combined result codes.
//
// CIotMqttClient_Receiver is the callback sink: it holds the user's
// callbacks and forwards each event of the protocol client to one of them.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measlib/mqtt/iot_mqtt_client.h"
#include "measlib/mqtt/qv_mqtt.h"

namespace QvIot {

// Library version of the MQTT stack: 1.7.220.
inline constexpr int kMqttLibMajor = 1;
// Compare versions part by part as numbers, major first: 1.10.0 would be newer than 1.7.220, while
// a comparison as text would say the opposite. lib_version has one out parameter for each part.
inline constexpr int kMqttLibMinor = 7;
inline constexpr int kMqttLibRevision = 220;

// Property-list operations (lists are held through the location of their
// first node). 0, 0x80070057 for an invalid argument, 0x8007000E when memory
// runs out.
inline constexpr int kPropertyInvalidArgument = static_cast<int>(0x80070057u);
// The cast turns a value above the range of int into a negative one: 0x8007000E becomes
// -2147024882, and 0x80070057 above becomes -2147024809. Test a result against 0 or against these
// constants. A test for a result greater than 0 would miss both failures.
inline constexpr int kPropertyOutOfMemory = static_cast<int>(0x8007000Eu);
// The list is passed as the address of its head pointer because an empty list is just a null head,
// and the first add has to change that pointer in the caller. The length is 16 bits wide, like the
// two-byte length that binary data has on the wire, so 65535 bytes is the limit.
int property_add_binary(MqttProperty** list, int identifier, const void* data, std::uint16_t length);
int property_add_byte(MqttProperty** list, int identifier, std::uint8_t value);
int property_add_int16(MqttProperty** list, int identifier, std::uint16_t value);
int property_add_int32(MqttProperty** list, int identifier, std::uint32_t value);
// Takes the same C++ type as property_add_int32, but the two kinds are encoded differently, so the
// identifier decides which one fits. On the wire 300 is AC 02 as a variable byte integer and 00 00
// 01 2C as a four-byte one. A variable byte integer has 4 x 7 = 28 bits, which makes 268,435,455
// the largest value that can be sent.
int property_add_varint(MqttProperty** list, int identifier, std::uint32_t value);
int property_add_string(MqttProperty** list, int identifier, const char* text);
// MQTT 5 uses pairs for the user property (38), which may occur more than once in a packet. A
// second pair with the same name is therefore legal and must not be treated as a replacement of
// the first.
int property_add_string_pair(MqttProperty** list, int identifier, const char* name, const char* value);
// Readers search from `start` (or the node after it when skipFirst is set) for
// the first node with the identifier; null when none or the identifier is not
// of the kind. Out texts and data are new copies the caller frees (free()).
const MqttProperty* property_read_binary(const MqttProperty* start, int identifier, void** data, std::uint16_t* length,
                                         bool skipFirst);
const MqttProperty* property_read_byte(const MqttProperty* start, int identifier, std::uint8_t* value, bool skipFirst);
// The kind has to match the identifier, with no widening between kinds. Receive maximum (33) is a
// two-byte property and is found here, whereas property_read_int32 gives null for it even when the
// list holds one.
const MqttProperty* property_read_int16(const MqttProperty* start, int identifier, std::uint16_t* value,
                                        bool skipFirst);
const MqttProperty* property_read_int32(const MqttProperty* start, int identifier, std::uint32_t* value,
                                        bool skipFirst);
const MqttProperty* property_read_varint(const MqttProperty* start, int identifier, std::uint32_t* value,
                                         bool skipFirst);
const MqttProperty* property_read_string(const MqttProperty* start, int identifier, char** text, bool skipFirst);
// To visit repeated properties, pass the returned node back as `start` with skipFirst set. With
// the user properties a=1 and b=2, the first call returns the node of a, the second call with
// skipFirst returns that of b, and the third returns null. Without skipFirst the second call would
// find a again and the loop would not end. Each hit yields two texts to free, the name and the
// value.
const MqttProperty* property_read_string_pair(const MqttProperty* start, int identifier, char** name, char** value,
                                              bool skipFirst);
// Steps by position and not by identifier, so it suits a walk over a list whose contents are not
// known beforehand. The read functions search for one identifier and pass over the nodes in
// between.
const MqttProperty* property_next(const MqttProperty* node);
// The destination is given by the location of its head, since the copy can change that pointer.
// The source is given by its first node and is const, so its owner still has to free it.
int property_copy_all(MqttProperty** destination, const MqttProperty* source);
void property_free_all(MqttProperty** list);

// Helpers of the TLS file set-up.
// Directory and file name joined with one '/' (leading slashes of the file
// name dropped); the file name alone without directory; empty without file.
std::string JoinCertPath(const char* file, const char* directory);
// Reads a whole PEM file: 0x9811070B for no path, 0x9811070C when the file
// cannot be read, 0x9811070E when it does not begin with "-----BEGIN ".
std::int32_t ReadPemFile(const std::string& path, std::string* text);
// Hexadecimal text to bytes (an odd length starts with one digit alone);
// 0x9811070B for a character that is no hexadecimal digit.
std::int32_t HexDecode(const char* text, std::vector<std::uint8_t>* bytes);
// "/" + process id + "-" + host name, at most 23 characters.
std::string MakeDefaultClientId();

// Message ids of publish, subscribe and unsubscribe: 256 ids (1 to 256)
// drawn under a mutex; substitute ids (32768 to 65535) when none is free.
class MessageIdPool {
  public:
    MessageIdPool();
    ~MessageIdPool();
    // Takes a free id; false when none is free.
    bool TryTake(std::uint16_t* id);
    // Returns an id of 1 to 256 to the pool; others are ignored.
    void Release(std::uint32_t id);
    bool IsEmpty() const;
    // Const, yet able to take the lock, because lock_ is mutable. The number is a snapshot:
    // another thread may take or release an id before the caller looks at it, so use TryTake
    // itself to find out whether an id can be had.
    std::uint32_t InUseCount() const;
    std::uint32_t Capacity() const noexcept { return capacity_; }

  private:
    // One message id and its place in a list. Links in both directions let a node leave the middle
    // of a list without a search, which matters because acknowledgements, and so releases, need
    // not come in the order in which the ids were taken.
    struct Node {
        Node* next;
        Node* prev;
        std::uint32_t word;
        std::uint8_t inUse;
        std::uint16_t id;
    };
    // Static and given just the node, so it cannot reach lock_: the caller must hold the mutex.
    // The same goes for Append.
    static void Unlink(Node* n) noexcept;
    // A node has a single pair of links and can be in one list at a time. Moving it from free_ to
    // used_ or back therefore means Unlink first and Append second. The other order would
    // overwrite the links that Unlink needs to close the gap.
    static void Append(Node* list, Node* n) noexcept;

    mutable std::mutex lock_;
    // The two list heads are Node objects inside the pool, not pointers, so links to a head point
    // into this object. The pool must stay where it is while they exist. The mutex member already
    // rules out copying and moving.
    Node free_;
    Node used_;
    // One array owns the nodes, while the lists merely link them by raw pointers. Replacing or
    // freeing the array while the lists are in use would leave these links dangling.
    std::unique_ptr<Node[]> nodes_;
    std::uint32_t capacity_ = 256;
    std::uint32_t inUse_ = 0;
};

// Declared ahead because the two classes refer to each other: the receiver points back to its
// client object, and that object owns the receiver.
class CIotMqttClient_QvExt;

class CIotMqttClient_Receiver : public IQvIotMqtt5_Receive_Ext {
  public:
    CIotMqttClient_Receiver() = default;
    virtual ~CIotMqttClient_Receiver() = default;

    std::int32_t on_connect(std::int32_t rc) override;
    std::int32_t on_disconnect(std::int32_t rc) override;
    // The payload is a run of bytes described by `length`. It may contain NUL bytes, and MQTT
    // allows it to be empty, so it must not be handled as a C string.
    std::int32_t on_message(std::uint16_t mid, const char* topic, const void* payload, std::int32_t length,
                            std::int32_t qos, bool offeredAgain) override;
    std::int32_t on_publish(std::uint32_t mid) override;
    std::int32_t on_subscribe(std::uint32_t mid, std::int32_t count, const int* granted) override;
    std::int32_t on_unsubscribe(std::uint32_t mid) override;
    std::int32_t on_connect_v5(std::int32_t rc, std::int32_t flags, const MqttProperty* props) override;
    std::int32_t on_disconnect_v5(std::int32_t rc, const MqttProperty* props) override;
    std::int32_t on_message_v5(std::uint16_t mid, const char* topic, const void* payload, std::int32_t length,
                               std::int32_t qos, const MqttProperty* props, bool offeredAgain) override;
    // In MQTT 5, reason codes from 0x80 upwards report a failure and lower ones a success. A test
    // against 0 is too strict: 0x10 says that the message was accepted but had no matching
    // subscribers.
    std::int32_t on_publish_v5(std::uint32_t mid, std::int32_t reason, const MqttProperty* props) override;
    std::int32_t on_subscribe_v5(std::uint32_t mid, std::int32_t count, const int* granted,
                                 const MqttProperty* props) override;
    std::int32_t on_unsubscribe_v5(std::uint32_t mid, const MqttProperty* props) override;
    std::int32_t on_state(bool state) override;
    // A va_list can be walked once. Code that has to format twice, for example to measure the text
    // and then to write it, needs a va_copy for the second pass.
    std::int32_t on_log(std::uint32_t level, const char* format, va_list args) override;

    // Stores a plain pointer without synchronisation, so the owner has to be set before another
    // thread can deliver events to this object.
    void SetOwner(CIotMqttClient_QvExt* owner) noexcept { owner_ = owner; }
    CIotMqttClient_QvExt* GetOwner() const noexcept { return owner_; }

    // The slots are atomic so that a callback can be set or cleared while the loop thread delivers
    // events; null means none is set. Load a slot once into a local variable, then test and call
    // that variable. Testing the slot and loading it again for the call could fetch a null stored
    // in between. Clearing a slot does not wait for a call already under way.
    std::atomic<QvMqttConnectCallback> connect{nullptr};
    std::atomic<QvMqttDisconnectCallback> disconnect{nullptr};
    std::atomic<QvMqttMessageCallback> message{nullptr};
    std::atomic<QvMqttPublishCallback> publish{nullptr};
    std::atomic<QvMqttSubscribeCallback> subscribe{nullptr};
    std::atomic<QvMqttUnsubscribeCallback> unsubscribe{nullptr};
    // The MQTT 5 forms have slots of their own, so a plain and a v5 callback for the same event
    // can both be set. Each slot is atomic by itself, but changing two of them is not one step,
    // and an event may arrive in between.
    std::atomic<QvMqttConnectV5Callback> connectV5{nullptr};
    std::atomic<QvMqttDisconnectV5Callback> disconnectV5{nullptr};
    std::atomic<QvMqttPublishV5Callback> publishV5{nullptr};
    std::atomic<QvMqttMessageV5Callback> messageV5{nullptr};
    std::atomic<QvMqttSubscribeV5Callback> subscribeV5{nullptr};
    std::atomic<QvMqttUnsubscribeV5Callback> unsubscribeV5{nullptr};
    std::atomic<QvMqttStateCallback> state{nullptr};
    std::atomic<QvMqttLogCallback> log{nullptr};

  private:
    std::int32_t NoCallback(const char* what);
    void ReleaseId(std::uint32_t mid);

    // A back pointer that owns nothing, null until SetOwner is called. The owner holds this
    // receiver in a unique_ptr, so ownership in this direction too would form a cycle.
    CIotMqttClient_QvExt* owner_ = nullptr;
    std::mutex logLock_;
};

// The plain virtual interface behind a handle.
class IQvIotMqttClient_QvExt {
  public:
    // Virtual, so that deleting an object through this base pointer runs the destructor of the
    // full class.
    virtual ~IQvIotMqttClient_QvExt() = default;
    virtual int lib_version(int* major, int* minor, int* revision) = 0;
    virtual int lib_init() = 0;
    virtual int lib_cleanup() = 0;
    virtual void* user_data() = 0;
    virtual int int_option_set(int option, int value) = 0;
    // The length is an int, but a CONNECT stores the will payload behind a two-byte length. Beyond
    // 65535 bytes the will cannot be encoded, and with it the whole CONNECT, since both travel in
    // one packet.
    virtual int will_set(const char* topic, int payloadLength, const void* payload, int qos, bool retain) = 0;
    virtual int username_pw_set(const char* user, const char* password) = 0;
    virtual int connect(const char* host, int port, int keepAlive) = 0;
    virtual int disconnect() = 0;
    virtual int loop() = 0;
    virtual int loop_once() = 0;
    virtual int loop_stop(bool force) = 0;
    virtual int publish(int* mid, const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                        bool queue) = 0;
    virtual int subscribe(int* mid, const char* filter, int qos) = 0;
    virtual int unsubscribe(int* mid, const char* filter) = 0;
    virtual int tls_set(const char* caFile, const char* caPath, const char* certFile, const char* keyFile,
                        const char* keyPassword) = 0;
    virtual int tls_opts_set(bool noVerification, const char* tlsVersion, const char* ciphers) = 0;
    virtual int tls_psk_set(const char* psk, const char* identity, const char* ciphers) = 0;
    virtual void connect_callback_set(QvMqttConnectCallback callback) = 0;
    virtual void disconnect_callback_set(QvMqttDisconnectCallback callback) = 0;
    virtual void publish_callback_set(QvMqttPublishCallback callback) = 0;
    virtual void message_callback_set(QvMqttMessageCallback callback) = 0;
    virtual void subscribe_callback_set(QvMqttSubscribeCallback callback) = 0;
    virtual void unsubscribe_callback_set(QvMqttUnsubscribeCallback callback) = 0;
    // Status and answer are separate: the return value says how the call went, and whether the
    // topic matches goes to *result.
    virtual int topic_matches_sub(const char* filter, const char* topic, bool* result) = 0;
};

// Extends the plain interface by derivation, so a pointer to the base still works for an object of
// this type. Callers compiled against an interface depend on the order of its virtual methods.
// Inserting, removing or reordering one changes the slots they call through, so such a change
// requires rebuilding them.
class IQvIotMqtt5Client_QvExt : public IQvIotMqttClient_QvExt {
  public:
    virtual int will_set_v5(const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                            MqttProperty* properties) = 0;
    virtual int connect_with_props(const char* host, int port, int keepAlive, MqttProperty* properties) = 0;
    virtual int disconnect_v5(int reasonCode, MqttProperty* properties) = 0;
    virtual int publish_v5(int* mid, const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                           bool queue, MqttProperty* properties) = 0;
    // QoS and options end up in one byte per filter on the wire: QoS in bits 0 and 1, no local in
    // bit 2, retain as published in bit 3, retain handling in bits 4 and 5. QoS 1 with no local
    // and retain handling 2 gives 1 + 4 + 32 = 0x25.
    virtual int subscribe_v5(int* mid, const char* filter, int qos, int options, MqttProperty* properties) = 0;
    virtual int unsubscribe_v5(int* mid, const char* filter, MqttProperty* properties) = 0;
    virtual void connect_v5_callback_set(QvMqttConnectV5Callback callback) = 0;
    virtual void disconnect_v5_callback_set(QvMqttDisconnectV5Callback callback) = 0;
    virtual void publish_v5_callback_set(QvMqttPublishV5Callback callback) = 0;
    virtual void message_v5_callback_set(QvMqttMessageV5Callback callback) = 0;
    virtual void subscribe_v5_callback_set(QvMqttSubscribeV5Callback callback) = 0;
    virtual void unsubscribe_v5_callback_set(QvMqttUnsubscribeV5Callback callback) = 0;
    virtual void state_callback_set(QvMqttStateCallback callback) = 0;
    virtual void log_callback_set(QvMqttLogCallback callback) = 0;
    virtual int tls_insecure_set(bool noVerification) = 0;
    virtual int tls_crl_set(const char* crl) = 0;
    virtual const char* error_text(int code) = 0;
    virtual const char* reason_text(int code) = 0;
};

class IQvIotMqtt5Client_QvExt2 : public IQvIotMqtt5Client_QvExt {
  public:
    virtual int property_add_binary(MqttProperty** list, int identifier, const void* data, std::uint16_t length) = 0;
    virtual int property_add_byte(MqttProperty** list, int identifier, std::uint8_t value) = 0;
    virtual int property_add_int16(MqttProperty** list, int identifier, std::uint16_t value) = 0;
    virtual int property_add_int32(MqttProperty** list, int identifier, std::uint32_t value) = 0;
    virtual int property_add_varint(MqttProperty** list, int identifier, std::uint32_t value) = 0;
    virtual int property_add_string(MqttProperty** list, int identifier, const char* text) = 0;
    virtual int property_add_string_pair(MqttProperty** list, int identifier, const char* name, const char* value) = 0;
    virtual const MqttProperty* property_read_binary(const MqttProperty* start, int identifier, void** data,
                                                     std::uint16_t* length, bool skipFirst) = 0;
    virtual const MqttProperty* property_read_byte(const MqttProperty* start, int identifier, std::uint8_t* value,
                                                   bool skipFirst) = 0;
    virtual const MqttProperty* property_read_int16(const MqttProperty* start, int identifier, std::uint16_t* value,
                                                    bool skipFirst) = 0;
    virtual const MqttProperty* property_read_int32(const MqttProperty* start, int identifier, std::uint32_t* value,
                                                    bool skipFirst) = 0;
    virtual const MqttProperty* property_read_varint(const MqttProperty* start, int identifier, std::uint32_t* value,
                                                     bool skipFirst) = 0;
    virtual const MqttProperty* property_read_string(const MqttProperty* start, int identifier, char** text,
                                                     bool skipFirst) = 0;
    virtual const MqttProperty* property_read_string_pair(const MqttProperty* start, int identifier, char** name,
                                                          char** value, bool skipFirst) = 0;
    virtual const MqttProperty* property_next(const MqttProperty* node) = 0;
    virtual int property_copy_all(MqttProperty** destination, const MqttProperty* source) = 0;
    virtual void property_free_all(MqttProperty** list) = 0;
    virtual int connect_bind(const char* host, int port, int keepAlive, const char* bindAddress) = 0;
    virtual int connect_v5(const char* host, int port, int keepAlive, const char* bindAddress,
                           MqttProperty* properties) = 0;
    // One message id stands for the whole call, as a SUBSCRIBE has one packet identifier however
    // many filters it lists. The single qos and options values are given for all `count` filters
    // together; filters that need different ones take separate calls.
    virtual int subscribe_multiple(int* mid, int count, char* const* filters, int qos, int options,
                                   MqttProperty* properties) = 0;
    virtual int unsubscribe_multiple(int* mid, int count, char* const* filters, MqttProperty* properties) = 0;
    virtual int reconnect_delay_set(unsigned delay, unsigned maximumDelay, int mode) = 0;
    virtual int reconnect() = 0;
};

class IQvIotMqtt5Client_QvExt3 : public IQvIotMqtt5Client_QvExt2 {
  public:
    virtual void reinitialise(const char* clientId, bool cleanSession) = 0;
    virtual void clear_settings() = 0;
    virtual int attach() = 0;
    virtual int detach() = 0;
    virtual void loop_thread_main() = 0;
    virtual bool endpoint_valid() = 0;
    virtual std::int32_t log_v(std::uint32_t level, const char* format, va_list args) = 0;
    virtual IMqttLogSink* log_sink() = 0;
};

// Has two bases, so its IMqttLogSink part generally lies at another address than the object
// itself. Convert between the two with the implicit conversion or static_cast. A trip through
// void* has to come back to exactly the pointer type it started from, or virtual calls go through
// the wrong table.
class CIotMqttClient_QvExt final : public IQvIotMqtt5Client_QvExt3, public IMqttLogSink {
  public:
    CIotMqttClient_QvExt(const char* clientId, bool cleanSession, void* user);
    // Must be defined where ConnectPart and WillPart are complete, because destroying their
    // unique_ptr members needs the full types. Defaulting it here in the header would not compile.
    // loopThread_ must no longer be joinable when the members are destroyed, otherwise std::thread
    // ends the process.
    ~CIotMqttClient_QvExt() override;

    int lib_version(int* major, int* minor, int* revision) override;
    int lib_init() override;
    int lib_cleanup() override;
    void* user_data() override { return user_; }
    int int_option_set(int option, int value) override;
    int will_set(const char* topic, int payloadLength, const void* payload, int qos, bool retain) override;
    int username_pw_set(const char* user, const char* password) override;
    int connect(const char* host, int port, int keepAlive) override;
    int disconnect() override;
    int loop() override;
    int loop_once() override;
    int loop_stop(bool force) override;
    // Unlike a will payload, a message payload has no length field of its own: it fills the rest
    // of the packet. Its limit is the remaining length of 268,435,455 bytes, less what the topic,
    // the packet identifier and the properties take up.
    int publish(int* mid, const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                bool queue) override;
    int subscribe(int* mid, const char* filter, int qos) override;
    int unsubscribe(int* mid, const char* filter) override;
    int tls_set(const char* caFile, const char* caPath, const char* certFile, const char* keyFile,
                const char* keyPassword) override;
    int tls_opts_set(bool noVerification, const char* tlsVersion, const char* ciphers) override;
    int tls_psk_set(const char* psk, const char* identity, const char* ciphers) override;
    void connect_callback_set(QvMqttConnectCallback callback) override;
    void disconnect_callback_set(QvMqttDisconnectCallback callback) override;
    void publish_callback_set(QvMqttPublishCallback callback) override;
    void message_callback_set(QvMqttMessageCallback callback) override;
    void subscribe_callback_set(QvMqttSubscribeCallback callback) override;
    void unsubscribe_callback_set(QvMqttUnsubscribeCallback callback) override;
    int topic_matches_sub(const char* filter, const char* topic, bool* result) override;

    int will_set_v5(const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                    MqttProperty* properties) override;
    int connect_with_props(const char* host, int port, int keepAlive, MqttProperty* properties) override;
    // MQTT 5 allows a client just some of the reason codes; MqttReason::ClientMayDisconnectWith
    // lists them. 0x04 is accepted there and asks the server to publish the will, which a normal
    // disconnect with 0 discards. 0x8E is for servers and is not accepted.
    int disconnect_v5(int reasonCode, MqttProperty* properties) override;
    int publish_v5(int* mid, const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                   bool queue, MqttProperty* properties) override;
    int subscribe_v5(int* mid, const char* filter, int qos, int options, MqttProperty* properties) override;
    int unsubscribe_v5(int* mid, const char* filter, MqttProperty* properties) override;
    void connect_v5_callback_set(QvMqttConnectV5Callback callback) override;
    void disconnect_v5_callback_set(QvMqttDisconnectV5Callback callback) override;
    void publish_v5_callback_set(QvMqttPublishV5Callback callback) override;
    void message_v5_callback_set(QvMqttMessageV5Callback callback) override;
    void subscribe_v5_callback_set(QvMqttSubscribeV5Callback callback) override;
    void unsubscribe_v5_callback_set(QvMqttUnsubscribeV5Callback callback) override;
    void state_callback_set(QvMqttStateCallback callback) override;
    void log_callback_set(QvMqttLogCallback callback) override;
    int tls_insecure_set(bool noVerification) override;
    int tls_crl_set(const char* crl) override;
    const char* error_text(int code) override;
    const char* reason_text(int code) override;

    // This method and the property methods after it have the same names as the free functions
    // above. Inside the class an unqualified call finds the member first, so forwarding to the
    // free function needs the qualified name, such as QvIot::property_add_binary. Without it the
    // method would call itself without end.
    int property_add_binary(MqttProperty** list, int identifier, const void* data, std::uint16_t length) override;
    int property_add_byte(MqttProperty** list, int identifier, std::uint8_t value) override;
    int property_add_int16(MqttProperty** list, int identifier, std::uint16_t value) override;
    int property_add_int32(MqttProperty** list, int identifier, std::uint32_t value) override;
    int property_add_varint(MqttProperty** list, int identifier, std::uint32_t value) override;
    int property_add_string(MqttProperty** list, int identifier, const char* text) override;
    int property_add_string_pair(MqttProperty** list, int identifier, const char* name, const char* value) override;
    const MqttProperty* property_read_binary(const MqttProperty* start, int identifier, void** data,
                                             std::uint16_t* length, bool skipFirst) override;
    const MqttProperty* property_read_byte(const MqttProperty* start, int identifier, std::uint8_t* value,
                                           bool skipFirst) override;
    const MqttProperty* property_read_int16(const MqttProperty* start, int identifier, std::uint16_t* value,
                                            bool skipFirst) override;
    const MqttProperty* property_read_int32(const MqttProperty* start, int identifier, std::uint32_t* value,
                                            bool skipFirst) override;
    const MqttProperty* property_read_varint(const MqttProperty* start, int identifier, std::uint32_t* value,
                                             bool skipFirst) override;
    const MqttProperty* property_read_string(const MqttProperty* start, int identifier, char** text,
                                             bool skipFirst) override;
    const MqttProperty* property_read_string_pair(const MqttProperty* start, int identifier, char** name, char** value,
                                                  bool skipFirst) override;
    const MqttProperty* property_next(const MqttProperty* node) override;
    int property_copy_all(MqttProperty** destination, const MqttProperty* source) override;
    void property_free_all(MqttProperty** list) override;
    int connect_bind(const char* host, int port, int keepAlive, const char* bindAddress) override;
    int connect_v5(const char* host, int port, int keepAlive, const char* bindAddress,
                   MqttProperty* properties) override;
    int subscribe_multiple(int* mid, int count, char* const* filters, int qos, int options,
                           MqttProperty* properties) override;
    int unsubscribe_multiple(int* mid, int count, char* const* filters, MqttProperty* properties) override;
    int reconnect_delay_set(unsigned delay, unsigned maximumDelay, int mode) override;
    int reconnect() override;

    void reinitialise(const char* clientId, bool cleanSession) override;
    void clear_settings() override;
    int attach() override;
    int detach() override;
    void loop_thread_main() override;
    bool endpoint_valid() override;
    // Null while there is no protocol client, so callers have to test the result. Otherwise `this`
    // is converted to its IMqttLogSink base.
    IMqttLogSink* log_sink() override { return client_ != nullptr ? this : nullptr; }
    std::int32_t log_v(std::uint32_t level, const char* format, va_list args) override;

    // Message id of an operation (the caller's non-zero id, else a pool id
    // for QoS above 0, else a substitute id).
    std::uint32_t TakeMessageId(int qos, int* mid);
    // The parameter is wider than the 16-bit ids on the wire. Of the ids TakeMessageId can give
    // out, those of the pool are 1 to 256. A substitute such as 40000 does not belong to the pool,
    // and MessageIdPool::Release ignores it.
    void ReleaseMessageId(std::uint32_t id);
    // A borrowed pointer, null when client_ is empty. It must not be deleted or kept beyond the
    // life of client_.
    CIotMqttClient* Client() const noexcept { return client_.get(); }
    // Dereferences pool_ without a test, so it may be called only while the pool exists.
    MessageIdPool& IdPool() noexcept { return *pool_; }
    CIotMqttClient_Receiver* Receiver() const noexcept { return receiver_.get(); }
    // A snapshot: the loop may start or end right after the load.
    bool LoopRunning() const noexcept { return loopRunning_.load(); }

  private:
    // Only declared here, like WillPart, so that the layout of both stays out of the header and
    // can change without recompiling its users.
    struct ConnectPart;
    struct WillPart;

    // Gives a reference, so there is no null to test for, in contrast to Receiver(), which returns
    // null while receiver_ is empty.
    CIotMqttClient_Receiver& RequireReceiver();
    int ApplyConnectProperties();
    void SetConnectRequested(bool on);
    // The attribute makes the compiler check the arguments against the format. In a member
    // function the hidden `this` counts as argument 1, so level is 2, format is 3 and the variable
    // arguments begin at 4. Adding a parameter in front of format means raising both numbers.
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The pointer belongs to clientId_ and is invalid once that string is changed or the object is
    // gone, so use it at once and do not store it.
    const char* IdText() const noexcept { return clientId_.c_str(); }

    // Members are destroyed in reverse order of declaration, which puts receiver_ before client_.
    // The loop thread has to be finished and event delivery stopped before that point, or the
    // client could still call a receiver that no longer exists.
    std::unique_ptr<CIotMqttClient> client_;
    std::unique_ptr<CIotMqttClient_Receiver> receiver_;
    std::string clientId_;
    std::string host_;
    int port_ = 0;
    // In seconds. The CONNECT field has 16 bits, so the usable range is 0 to 65535. Cutting 65536
    // down to 16 bits would give 0, which in MQTT switches the keep-alive off.
    int keepAlive_ = 60;
    bool cleanSession_ = true;
    bool noVerification_ = false;
    std::string tlsVersion_ = "tlsv1.2";
    std::string pskText_;
    std::string pskIdentity_;
    std::unique_ptr<MessageIdPool> pool_;
    // Substitute ids span 32768 to 65535, which is 32768 different values. They must repeat in a
    // long-lived handle, so such an id does not identify an operation for good.
    std::uint16_t substituteCounter_ = 0;
    // Without a type, this pointer gives the class no means of destroying what it points to. The
    // caller has to keep that object alive for as long as it can be handed out.
    void* user_ = nullptr;
    std::int32_t lastStatus_[2] = {4, 0};
    // A thread that has run to its end stays joinable until it is joined, so loopRunning_ being
    // false does not replace the join. The loop thread cannot join itself, which matters for a
    // stop requested from within a callback.
    std::thread loopThread_;
    std::atomic<bool> loopRunning_{false};
    std::mutex stopLock_;
    // This is the request to stop, whereas loopRunning_ tells the state of the loop. It has to be
    // false again before a new loop starts, or that loop would see the old request.
    std::atomic<bool> stop_{false};
    std::mutex attachLock_;
    // The atomic makes a single read or write sound without a lock. Testing it and then acting on
    // the answer is two steps and needs attachLock_ around both, or two threads could each see
    // false and each attach.
    std::atomic<bool> attached_{false};
    std::mutex connectLock_;
    std::atomic<bool> connectRequested_{false};
    std::unique_ptr<ConnectPart> connectPart_;
    std::unique_ptr<WillPart> willPart_;
};

}  // namespace QvIot
