/*
 * Wraps an MQTT protocol client, client_, in an interface of plain calls and user callbacks, with
 * a loop thread that keeps the connection going. Calls such as publish and subscribe check their
 * arguments, turn linked property lists into the client's records and hand them on, while connect
 * and disconnect mainly store settings and flip connectRequested_, which the loop thread reads
 * each round. Events come back through receiver_, which gives acknowledged message ids back to
 * pool_ and calls the user's callback. The calls have an order: lib_init creates the receiver and
 * opens the client, then callbacks can be set and loop can start; lib_cleanup undoes this.
 */
#include "measlib/mqtt/mqtt_ext_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>

#include "measlib/mqtt/mqtt_codec.h"
#include "measlib/mqtt/mqtt_texts.h"

namespace QvIot {

namespace {

// Begins every PEM block. The uses below compare sizeof minus 1 characters, which is 11, so that
// the closing NUL takes no part.
constexpr char kPemArmour[] = "-----BEGIN ";

// Maps a socket status into a negative range of its own, so that a callback can tell it from an
// MQTT reason code. Status 5 becomes -(5 | 0x2000000) = -33554437, and 0 stays 0. The 64-bit step
// keeps the negation from overflowing.
std::int32_t E2(std::int32_t status) noexcept {
    return status == 0 ? 0 : static_cast<std::int32_t>(-(static_cast<std::int64_t>(status) | 0x2000000));
}

// Does the same for a TLS status, which is negated first: -5 becomes -(5 | 0x4000000) = -67108869.
// Zero is not treated apart here and would give -67108864, so the callers test for a non-zero
// status before they use it.
std::int32_t E4(std::int32_t tls) noexcept {
    return static_cast<std::int32_t>(-((-static_cast<std::int64_t>(tls)) | 0x4000000));
}

// Texts and pairs of a property list, viewed as the records of the protocol
// client (the list owns the texts for the call).
struct ListView {
    std::vector<MqttTextPair> pairs;
    std::vector<std::uint32_t> ids;

    // The value field holds an address as an integer for text and binary properties. Call this for
    // those identifiers alone; for a numeric property the number itself would be taken as a
    // pointer.
    static const char* Text(const MqttProperty& p) {
        return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(p.value));
    }
};

}  // namespace

// --- helpers -------------------------------------------------------------------------------------

std::string JoinCertPath(const char* file, const char* directory) {
    // An empty result means that no file was named. tls_set relies on this to tell an omitted
    // certificate or key from one that cannot be read.
    if (file == nullptr || *file == '\0')
        return std::string();
    if (directory == nullptr || *directory == '\0')
        return file;
    // Leading slashes go, so the file is always placed below the directory, even when it was given
    // as an absolute path: "/ca.pem" with "/etc/certs" gives "/etc/certs/ca.pem". Without a
    // directory the name was returned unchanged above.
    while (*file == '/')
        ++file;
    std::string path = directory;
    if (path.back() != '/')
        path += '/';
    path += file;
    constexpr std::size_t kBuffer = 1024;
    static constexpr char kTooLong[] = "...error: max path length exceeded";
    // A path of 1024 characters or more is cut to 989 and the 34 characters of the error text are
    // added, which makes 1023 and leaves room for a NUL in a 1024-byte buffer. The caller gets no
    // error here; the altered name shows up when the file is opened.
    if (path.size() >= kBuffer) {
        path.resize(kBuffer - sizeof kTooLong);
        path += kTooLong;
    }
    return path;
}

// Reads the whole file and accepts it if its very first bytes are the PEM armour, so an empty file
// or one with text before the armour gives kMismatch. *text is written on success alone, and a
// null text turns the call into a mere check.
std::int32_t ReadPemFile(const std::string& path, std::string* text) {
    if (path.empty())
        return MqttResult::kInvalidArgument;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return MqttResult::kNotFound;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return MqttResult::kNotFound;
    if (content.compare(0, sizeof kPemArmour - 1, kPemArmour) != 0)
        return MqttResult::kMismatch;
    if (text != nullptr)
        *text = std::move(content);
    return 0;
}

namespace {
// Reports a bad digit by exception, because every int from 0 to 15 is a valid result. HexDecode
// catches it and turns it into a status.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw std::invalid_argument("Invalid input string");
}
}  // namespace

// Decodes into a local vector and swaps it in at the end, so *bytes keeps its old content when a
// digit is bad. An empty text succeeds with no bytes.
std::int32_t HexDecode(const char* text, std::vector<std::uint8_t>* bytes) {
    if (text == nullptr || bytes == nullptr)
        return MqttResult::kInvalidArgument;
    const std::size_t length = std::strlen(text);
    try {
        std::vector<std::uint8_t> out;
        out.reserve((length + 1) / 2);
        std::size_t at = 0;
        // With an odd length the first digit stands alone as the low half of a byte, as if a 0
        // preceded it: "abc" gives 0x0A, 0xBC. After that the rest has an even length, so text[at
        // + 1] below stays inside the text.
        if (length % 2 == 1)
            out.push_back(static_cast<std::uint8_t>(HexDigitValue(text[at++])));
        for (; at < length; at += 2)
            out.push_back(static_cast<std::uint8_t>(HexDigitValue(text[at]) * 16 + HexDigitValue(text[at + 1])));
        bytes->swap(out);
    } catch (const std::invalid_argument&) {
        return MqttResult::kInvalidArgument;
    }
    return 0;
}

// Builds an id from process id and host name. Two clients in one process get the same id this way,
// so they need explicit ids if they use the same server.
std::string MakeDefaultClientId() {
    // The zeroed buffer and the length of one less keep the name terminated even when gethostname
    // cuts it.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string id = "/" + std::to_string(::getpid()) + "-" + host;
    // 23 characters is the longest client id that MQTT 3.1 allows. With process id 1234 the prefix
    // "/1234-" takes 6 of them and 17 are left for the host name.
    if (id.size() > 23)
        id.resize(23);
    return id;
}

// --- MessageIdPool -----------------------------------------------------------------------------------

MessageIdPool::MessageIdPool() : nodes_(new Node[256]()) {
    // Both lists are rings closed by a head node that belongs to the pool. An empty list is a head
    // that points to itself, so linking and unlinking need no null checks.
    free_.next = free_.prev = &free_;
    used_.next = used_.prev = &used_;
    // Ids run from 1, since 0 is not a valid MQTT packet id; node i carries id i + 1, which
    // Release reverses. capacity_ must not exceed the 256 nodes allocated above.
    for (std::uint32_t i = 0; i < capacity_; ++i) {
        nodes_[i].id = static_cast<std::uint16_t>(i + 1);
        Append(&free_, &nodes_[i]);
    }
}

MessageIdPool::~MessageIdPool() = default;

// Takes a node out of whichever ring it is in and leaves it pointing to itself. The caller holds
// lock_.
void MessageIdPool::Unlink(Node* n) noexcept {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = n;
}

// Puts a node at the tail, just before the head. The node must not be in a list at that time.
// Apart from the constructor, where no other thread can know the pool yet, the caller holds lock_.
void MessageIdPool::Append(Node* list, Node* n) noexcept {
    n->prev = list->prev;
    n->next = list;
    list->prev->next = n;
    list->prev = n;
}

bool MessageIdPool::TryTake(std::uint16_t* id) {
    std::lock_guard<std::mutex> lock(lock_);
    // Ids are taken from the front and released to the back, so a freed id rests as long as
    // possible before it is used again. That keeps a late acknowledgement from being matched to a
    // newer message.
    Node* n = free_.next;
    if (n == &free_)
        return false;
    Unlink(n);
    n->inUse = 1;
    Append(&used_, n);
    ++inUse_;
    *id = n->id;
    return true;
}

void MessageIdPool::Release(std::uint32_t id) {
    // Id 0 wraps to index 65535 and is dropped by the range check, as are ids beyond the pool,
    // such as substitute ids above its capacity.
    const std::uint16_t index = static_cast<std::uint16_t>(id - 1);
    if (index >= capacity_)
        return;
    std::lock_guard<std::mutex> lock(lock_);
    Node* n = &nodes_[index];
    // A second release of the same id must change nothing: otherwise inUse_ would be counted down
    // twice and could wrap below zero.
    if (n->inUse == 0)
        return;
    Unlink(n);
    n->inUse = 0;
    Append(&free_, n);
    --inUse_;
}

bool MessageIdPool::IsEmpty() const {
    std::lock_guard<std::mutex> lock(lock_);
    return inUse_ == 0;
}

std::uint32_t MessageIdPool::InUseCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return inUse_;
}

// --- CIotMqttClient_Receiver -------------------------------------------------------------------------

std::int32_t CIotMqttClient_Receiver::NoCallback(const char* what) {
    // Returns 1 in every case, the sign for "not delivered" as opposed to 0. The log callback runs
    // under logLock_, which on_log takes too, so messages come one at a time.
    QvMqttLogCallback cb = log.load();
    if (owner_ != nullptr && cb != nullptr) {
        const std::string text = std::string("no ") + what + " callback method set";
        std::lock_guard<std::mutex> lock(logLock_);
        cb(owner_, owner_->user_data(), static_cast<int>(MqttLogLevel::kInfo), text.c_str());
    }
    return 1;
}

// The pool belongs to the owner, so an acknowledged id goes back through it.
void CIotMqttClient_Receiver::ReleaseId(std::uint32_t mid) {
    if (owner_ != nullptr)
        owner_->ReleaseMessageId(mid);
}

// The calls without properties pass through their v5 counterparts with a null list, so that id
// release and the choice of callback are written once. on_message is the exception, because it has
// offeredAgain to hand on.
std::int32_t CIotMqttClient_Receiver::on_connect(std::int32_t rc) { return on_connect_v5(rc, 0, nullptr); }
std::int32_t CIotMqttClient_Receiver::on_disconnect(std::int32_t rc) { return on_disconnect_v5(rc, nullptr); }
std::int32_t CIotMqttClient_Receiver::on_message(std::uint16_t mid, const char* topic, const void* payload,
                                                 std::int32_t length, std::int32_t qos, bool offeredAgain) {
    if (owner_ == nullptr)
        return NoCallback("message");
    QvMqttMessageCallback v4 = message.load();
    QvMqttMessageV5Callback v5 = messageV5.load();
    MqttMessage m{mid, topic, payload, length, qos, offeredAgain};
    if (v5 != nullptr) {
        // The v5 callback is preferred and gets the flag cleared, just as on_message_v5 does. Of
        // the two callbacks, the v4 one alone sees the real value, and it does so through this
        // method.
        m.offeredAgain = false;
        v5(owner_, owner_->user_data(), &m, nullptr);
        return 0;
    }
    if (v4 != nullptr) {
        v4(owner_, owner_->user_data(), &m);
        return 0;
    }
    return NoCallback("message");
}
std::int32_t CIotMqttClient_Receiver::on_publish(std::uint32_t mid) { return on_publish_v5(mid, 0, nullptr); }
std::int32_t CIotMqttClient_Receiver::on_subscribe(std::uint32_t mid, std::int32_t count, const int* granted) {
    return on_subscribe_v5(mid, count, granted, nullptr);
}
std::int32_t CIotMqttClient_Receiver::on_unsubscribe(std::uint32_t mid) { return on_unsubscribe_v5(mid, nullptr); }

// Here the v4 callback wins when both are set, while the other events try the v5 callback first.
std::int32_t CIotMqttClient_Receiver::on_connect_v5(std::int32_t rc, std::int32_t flags, const MqttProperty* props) {
    if (owner_ == nullptr)
        return NoCallback("connect");
    if (QvMqttConnectCallback v4 = connect.load()) {
        // MQTT 5 refusals that MQTT 3.1.1 knows, as its return codes.
        std::int32_t code = rc;
        // For example, 135 reaches the v4 callback as 5. Other codes pass unchanged, including the
        // negative values that loop_thread_main makes with E2 and E4 for socket and TLS failures.
        switch (rc) {
            case 132: code = 1; break;
            case 133: code = 2; break;
            case 134: code = 4; break;
            case 135: code = 5; break;
            case 136: code = 3; break;
            default: break;
        }
        v4(owner_, owner_->user_data(), code);
        return 0;
    }
    if (QvMqttConnectV5Callback v5 = connectV5.load()) {
        v5(owner_, owner_->user_data(), rc, flags, props);
        return 0;
    }
    return NoCallback("connect");
}

// Called both for a DISCONNECT with its reason and by loop_thread_main for a connection that
// ended, where rc is 0 or a negative value from E2 or E4.
std::int32_t CIotMqttClient_Receiver::on_disconnect_v5(std::int32_t rc, const MqttProperty* props) {
    if (owner_ != nullptr) {
        if (QvMqttDisconnectV5Callback v5 = disconnectV5.load()) {
            v5(owner_, owner_->user_data(), rc, props);
            return 0;
        }
        if (QvMqttDisconnectCallback v4 = disconnect.load()) {
            v4(owner_, owner_->user_data(), rc);
            return 0;
        }
    }
    return NoCallback("disconnect");
}

// The last argument is ignored: the message record is built with offeredAgain false for both
// callbacks. Topic, payload and properties are passed as pointers, not copied, so a callback that
// needs them later has to copy them.
std::int32_t CIotMqttClient_Receiver::on_message_v5(std::uint16_t mid, const char* topic, const void* payload,
                                                    std::int32_t length, std::int32_t qos, const MqttProperty* props,
                                                    bool) {
    if (owner_ != nullptr) {
        MqttMessage m{mid, topic, payload, length, qos, false};
        if (QvMqttMessageV5Callback v5 = messageV5.load()) {
            v5(owner_, owner_->user_data(), &m, props);
            return 0;
        }
        if (QvMqttMessageCallback v4 = message.load()) {
            v4(owner_, owner_->user_data(), &m);
            return 0;
        }
    }
    return NoCallback("message");
}

std::int32_t CIotMqttClient_Receiver::on_publish_v5(std::uint32_t mid, std::int32_t reason, const MqttProperty* props) {
    if (owner_ != nullptr) {
        // The id goes back before the callback runs, and also when no callback is set. A callback
        // that publishes at once can therefore get an id even if the pool was used up until now.
        ReleaseId(mid);
        if (QvMqttPublishV5Callback v5 = publishV5.load()) {
            v5(owner_, owner_->user_data(), static_cast<int>(mid), reason, props);
            return 0;
        }
        if (QvMqttPublishCallback v4 = publish.load()) {
            v4(owner_, owner_->user_data(), static_cast<int>(mid));
            return 0;
        }
    }
    return NoCallback("publish");
}

std::int32_t CIotMqttClient_Receiver::on_subscribe_v5(std::uint32_t mid, std::int32_t count, const int* granted,
                                                      const MqttProperty* props) {
    if (owner_ != nullptr) {
        // Gives back the id that subscribe_multiple took. count is the number of entries in
        // granted, passed on as received.
        ReleaseId(mid);
        if (QvMqttSubscribeV5Callback v5 = subscribeV5.load()) {
            v5(owner_, owner_->user_data(), static_cast<int>(mid), count, granted, props);
            return 0;
        }
        if (QvMqttSubscribeCallback v4 = subscribe.load()) {
            v4(owner_, owner_->user_data(), static_cast<int>(mid), count, granted);
            return 0;
        }
    }
    return NoCallback("subscribe");
}

std::int32_t CIotMqttClient_Receiver::on_unsubscribe_v5(std::uint32_t mid, const MqttProperty* props) {
    if (owner_ != nullptr) {
        // Gives back the id that unsubscribe_multiple took, again ahead of the callback.
        ReleaseId(mid);
        if (QvMqttUnsubscribeV5Callback v5 = unsubscribeV5.load()) {
            v5(owner_, owner_->user_data(), static_cast<int>(mid), props);
            return 0;
        }
        if (QvMqttUnsubscribeCallback v4 = unsubscribe.load()) {
            v4(owner_, owner_->user_data(), static_cast<int>(mid));
            return 0;
        }
    }
    return NoCallback("unsubscribe");
}

// Without a callback this returns 1 silently and leaves out the log line that the other events
// write.
std::int32_t CIotMqttClient_Receiver::on_state(bool value) {
    QvMqttStateCallback cb = state.load();
    if (cb == nullptr || owner_ == nullptr)
        return 1;
    cb(owner_, owner_->user_data(), value);
    return 0;
}

// Formats a message and hands it to the log callback while holding logLock_. This mutex is not
// recursive, so a log callback must not call methods that log themselves. The text is freed right
// after the callback, which has to copy what it wants to keep.
std::int32_t CIotMqttClient_Receiver::on_log(std::uint32_t level, const char* format, va_list args) {
    QvMqttLogCallback cb = log.load();
    if (cb == nullptr || owner_ == nullptr || format == nullptr)
        return 1;
    std::lock_guard<std::mutex> lock(logLock_);
    // The arguments may add nearly 500 characters to the format. A format of 40 characters gets
    // 540 bytes, and vsnprintf cuts the text at 539 characters and still terminates it.
    const std::size_t size = std::strlen(format) + 500;
    char* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr)
        return MqttResult::kOutOfMemory;
    std::vsnprintf(buffer, size, format, args);
    cb(owner_, owner_->user_data(), static_cast<int>(level), buffer);
    std::free(buffer);
    return 0;
}

// --- CIotMqttClient_QvExt --------------------------------------------------------------------------

// The CONNECT part and the will part of the protocol client's connect
// properties, kept here so that setting one keeps the other.
struct CIotMqttClient_QvExt::ConnectPart {
    // Filled by connect_v5, which replaces the whole record at once; a property absent from the
    // new list falls back to the default given here.
    std::uint32_t sessionExpiryInterval = 0;
    std::uint32_t maximumPacketSize = 0;
    std::uint16_t receiveMaximum = 0;
    std::uint16_t topicAliasMaximum = 0;
    std::uint8_t requestResponseInformation = 0;
    std::uint8_t requestProblemInformation = 0;
    MqttStringPairs userProperties;
    std::string authenticationMethod;
    // Binary data held in a string: it may contain zero bytes, so its length comes from size() and
    // not from a search for NUL.
    std::string authenticationData;
};

struct CIotMqttClient_QvExt::WillPart {
    // Filled by will_set_v5 in the same way. Neither record is touched by clear_settings, so both
    // outlive a reinitialise.
    std::string contentType;
    std::string responseTopic;
    std::string correlationData;
    std::uint32_t messageExpiryInterval = 0;
    std::uint32_t delayInterval = 0;
    std::uint8_t payloadFormatIndicator = 0;
    MqttStringPairs userProperties;
};

CIotMqttClient_QvExt::CIotMqttClient_QvExt(const char* clientId, bool cleanSession, void* user)
    : pool_(new MessageIdPool), user_(user), connectPart_(new ConnectPart), willPart_(new WillPart) {
    // The allocation may yield null, and the constructor does not fail then. That is why the
    // public methods test client_ and return kInvalidState. The receiver is not created here but
    // in lib_init.
    client_.reset(new (std::nothrow) CIotMqttClient);
    if (client_ != nullptr)
        client_->SetOwner(this);
    reinitialise(clientId, cleanSession);
}

// The order matters: the loop thread uses receiver_ and client_, so it has to end first, then the
// client is closed, and only then do both objects go. Do not destroy the object from a callback on
// the loop thread: that thread cannot join itself, and destroying a joinable std::thread ends the
// program.
CIotMqttClient_QvExt::~CIotMqttClient_QvExt() {
    loop_stop(false);
    detach();
    receiver_.reset();
    clear_settings();
    client_.reset();
    user_ = nullptr;
}

// In this code level 8 goes with errors, 1 with information and 16 with traces.
void CIotMqttClient_QvExt::Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_v(static_cast<std::uint32_t>(level), format, args);
    va_end(args);
}

// Before lib_init and after lib_cleanup there is no receiver, and a message is dropped with result
// 0.
std::int32_t CIotMqttClient_QvExt::log_v(std::uint32_t level, const char* format, va_list args) {
    CIotMqttClient_Receiver* r = receiver_.get();
    return r != nullptr ? r->on_log(level, format, args) : 0;
}

int CIotMqttClient_QvExt::lib_version(int* major, int* minor, int* revision) {
    return QvMqtt_lib_version(major, minor, revision);
}

// Creates the receiver and opens the client. If opening fails the receiver remains, so lib_cleanup
// has to run before lib_init can be tried again; a repeated call gives kAlreadyExists.
int CIotMqttClient_QvExt::lib_init() {
    if (client_ == nullptr) {
        Log(8, "Error: Creating mqtt client failed - out of memory");
        return MqttResult::kOutOfMemory;
    }
    if (receiver_ != nullptr) {
        Log(8, "Error: Client %s initialization failed - QvMqtt_lib_init called multiple.", IdText());
        return MqttResult::kAlreadyExists;
    }
    receiver_.reset(new (std::nothrow) CIotMqttClient_Receiver);
    if (receiver_ == nullptr) {
        Log(8, "Error: Client %s initialization failed - out of memory", IdText());
        return MqttResult::kOutOfMemory;
    }
    receiver_->SetOwner(this);
    return attach();
}

// The callbacks live in the receiver and are lost with it, so they have to be set again after the
// next lib_init.
int CIotMqttClient_QvExt::lib_cleanup() {
    Log(16, "Client %s shut down communication", IdText());
    // The loop thread calls the receiver: it ends before the receiver goes.
    if (loopThread_.joinable() && loopThread_.get_id() != std::this_thread::get_id())
        loop_stop(false);
    const int rc = detach();
    receiver_.reset();
    return rc;
}

int CIotMqttClient_QvExt::int_option_set(int option, int value) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    // Option 1 is the protocol version; a value outside 0 to 255, such as 300, is passed on as 0
    // instead of being cut to its low byte. Other options are accepted without effect.
    if (option == 1)
        return client_->SetVersion(static_cast<std::uint8_t>(value < 0 || value > 255 ? 0 : value));
    return 0;
}

// The null list means that will properties stored by an earlier will_set_v5 stay as they are.
int CIotMqttClient_QvExt::will_set(const char* topic, int payloadLength, const void* payload, int qos, bool retain) {
    return will_set_v5(topic, payloadLength, payload, qos, retain, nullptr);
}

int CIotMqttClient_QvExt::username_pw_set(const char* user, const char* password) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    return client_->SetUserPassword(user, password);
}

// Ends up in connect_v5, which stores the settings and raises the request without waiting for the
// server. A result of 0 therefore says that the request was accepted; a later failure is reported
// through the connect callback.
int CIotMqttClient_QvExt::connect(const char* host, int port, int keepAlive) {
    return connect_with_props(host, port, keepAlive, nullptr);
}

// The flag is the signal to the loop thread, which reads it without taking this lock.
void CIotMqttClient_QvExt::SetConnectRequested(bool on) {
    std::lock_guard<std::mutex> lock(connectLock_);
    connectRequested_ = on;
}

// Only withdraws the request. The loop thread notices this in its next round, lets the client end
// the connection and reports it, so the loop has to keep running until then. disconnect_v5 can
// also give a reason.
int CIotMqttClient_QvExt::disconnect() {
    SetConnectRequested(false);
    return 0;
}

// Starts the loop thread, or does nothing when it is already running. It needs a successful
// lib_init first. The stop flag is cleared at the start, or a new thread would end after one
// round.
int CIotMqttClient_QvExt::loop() {
    {
        std::lock_guard<std::mutex> lock(stopLock_);
        stop_ = false;
    }
    if (!attached_.load())
        return MqttResult::kNotInitialized;
    if (loopThread_.joinable()) {
        // A std::thread that has finished stays joinable until it is joined, and assigning a new
        // thread over a joinable one ends the program. loopRunning_ tells the two cases apart.
        if (loopRunning_.load())
            return 0;
        // The loop ended by itself: collect it and run a new one.
        loopThread_.join();
    }
    try {
        // Set before the thread exists, so a second call right after this one cannot take the new
        // thread for a finished one and block in join.
        loopRunning_ = true;
        loopThread_ = std::thread([this] {
            loop_thread_main();
            loopRunning_ = false;
        });
    } catch (const std::system_error& e) {
        loopRunning_ = false;
        std::cerr << e.what() << '\n';
        Log(8, "Error: Client %s cannot run MQTT loop - invalid parameter", IdText());
    }
    return 0;
}

// Performs a single step on the caller's thread, for programs that run their own loop. The connect
// argument is true whatever connectRequested_ says, and status changes are not evaluated, so the
// failure reports of loop_thread_main do not occur here.
int CIotMqttClient_QvExt::loop_once() {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    if (receiver_ == nullptr)
        return MqttResult::kNotInitialized;
    return client_->MqttExecute(static_cast<IQvIotMqtt5_Receive*>(receiver_.get()), true, nullptr);
}

// Sets the stop flag and waits for the thread, including a callback that is still running. The
// caller must therefore hold no lock that a callback needs. The argument has no effect.
int CIotMqttClient_QvExt::loop_stop(bool) {
    {
        std::lock_guard<std::mutex> lock(stopLock_);
        stop_ = true;
    }
    if (!loopThread_.joinable())
        return 0;
    // A callback that runs on the loop thread lands here. Joining itself would fail, but the stop
    // flag is already set, so the thread ends by itself once it has read the flag.
    if (loopThread_.get_id() == std::this_thread::get_id()) {
        Log(1, "Info: Client %s - Unable to stop MQTT loop", IdText());
        return 0;
    }
    try {
        loopThread_.join();
    } catch (const std::system_error& e) {
        std::cerr << e.what() << '\n';
        Log(1, "Info: Client %s - Unable to stop MQTT loop", IdText());
    }
    return 0;
}

// Chooses the id for a packet and reports it through mid, which may be null.
std::uint32_t CIotMqttClient_QvExt::TakeMessageId(int qos, int* mid) {
    // A non-zero *mid is the caller's own choice and bypasses the pool. Since the chosen id is
    // written back below, a variable that is used for several calls has to be set to 0 each time,
    // or the old id is sent again.
    if (mid != nullptr && *mid != 0)
        return static_cast<std::uint32_t>(*mid);
    std::uint32_t id = 0;
    // QoS 0 messages get no acknowledgement that would bring a pool id back, so they draw from a
    // counter instead of using up the pool.
    if (qos == 0) {
        id = NextSubstituteId(substituteCounter_);
    } else {
        std::uint16_t taken = 0;
        if (pool_->TryTake(&taken)) {
            id = taken;
        } else {
            // An empty pool does not refuse the message; it goes out under an id from the counter,
            // which the pool does not keep track of.
            id = NextSubstituteId(substituteCounter_);
            Log(16, "message id pool exhausted. Using substitute id=%d", static_cast<int>(id));
        }
    }
    if (mid != nullptr) {
        *mid = static_cast<int>(id);
        Log(16, "message id from pool. id=%d", static_cast<int>(id));
    }
    return id;
}

// Called by the receiver when an acknowledgement arrives. The pool ignores ids that it does not
// have in use.
void CIotMqttClient_QvExt::ReleaseMessageId(std::uint32_t id) {
    Log(16, "DEL message id=%d", static_cast<int>(id));
    pool_->Release(id);
}

int CIotMqttClient_QvExt::publish(int* mid, const char* topic, int payloadLength, const void* payload, int qos,
                                  bool retain, bool queue) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    if (payloadLength < 0 || qos < 0 || qos > 2 || (payload == nullptr && payloadLength != 0))
        return MqttResult::kInvalidArgument;
    // Taken after the checks, so that a call with bad arguments does not use up an id. A null
    // payload has passed them if its length is 0, which makes an empty message.
    const std::uint32_t id = TakeMessageId(qos, mid);
    return client_->Publish(topic, payload, static_cast<std::uint32_t>(payloadLength), static_cast<std::uint8_t>(qos),
                            retain ? 1 : 0, queue ? 1 : 0, id);
}

int CIotMqttClient_QvExt::subscribe(int* mid, const char* filter, int qos) {
    return subscribe_v5(mid, filter, qos, 0, nullptr);
}

int CIotMqttClient_QvExt::unsubscribe(int* mid, const char* filter) { return unsubscribe_v5(mid, filter, nullptr); }

// Loads CA, client certificate and key, in that order, and stops at the first failure. caPath has
// two roles: alone it is a directory of CA certificates, otherwise the directory in which all
// three files are looked up.
int CIotMqttClient_QvExt::tls_set(const char* caFile, const char* caPath, const char* certFile, const char* keyFile,
                                  const char* keyPassword) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    // From here on the connection runs over TLS or not at all, also when the
    // material below cannot be loaded and the caller goes on regardless.
    client_->RequestTls();
    std::int32_t rc = 0;
    if ((caFile == nullptr || *caFile == '\0') && caPath != nullptr && *caPath != '\0') {
        // A CA directory alone: the socket reads the certificates in it.
        rc = client_->SetCaPath(caPath);
    } else {
        std::string ca;
        // The two names are joined, so "ca.pem" with "/etc/certs" reads "/etc/certs/ca.pem". With
        // neither given the path is empty and ReadPemFile refuses it.
        rc = ReadPemFile(JoinCertPath(caFile, caPath), &ca);
        if (rc < 0)
            return rc;
        rc = client_->SetCaCertificate(ca.c_str());
    }
    if (rc != 0) {
        Log(8, "Error: Unable to load CA certificate, check cafile '%s' and capath '%s'", caFile ? caFile : "",
            caPath ? caPath : "");
        return rc;
    }
    // A client certificate or key that was named but cannot be read fails
    // the call: connecting without it would hide the failure.
    std::string cert;
    std::string key;
    // caPath is put in front here too, even if certFile is an absolute path.
    const std::string certPath = JoinCertPath(certFile, caPath);
    if (!certPath.empty() && (rc = ReadPemFile(certPath, &cert)) < 0) {
        Log(8, "Error: Unable to load client certificate '%s'", certPath.c_str());
        return rc;
    }
    const std::string keyPath = JoinCertPath(keyFile, caPath);
    if (!keyPath.empty() && (rc = ReadPemFile(keyPath, &key)) < 0) {
        Log(8, "Error: Unable to load private key file '%s'", keyPath.c_str());
        return rc;
    }
    // Certificate and key come as a pair or not at all. One without the other cannot prove the
    // client's identity in the handshake, so this is refused here with both paths in the log.
    if (cert.empty() != key.empty()) {
        std::fill(key.begin(), key.end(), '\0');
        Log(8, "Error: Unable to load client certificate '%s' without its private key '%s'", certPath.c_str(),
            keyPath.c_str());
        return MqttResult::kInvalidArgument;
    }
    rc = client_->SetCertificate(cert.c_str(), key.c_str(), keyPassword);
    // The key text is overwritten once the client has been given it, whatever the result was; the
    // refusal above does the same.
    std::fill(key.begin(), key.end(), '\0');
    return rc;
}

// The version and the verification switch are also kept here, because tls_psk_set sends the
// options again with its own ciphers. Call this before tls_psk_set if both are used; otherwise
// that call uses the defaults.
int CIotMqttClient_QvExt::tls_opts_set(bool noVerification, const char* tlsVersion, const char* ciphers) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    noVerification_ = noVerification;
    tlsVersion_ = tlsVersion != nullptr ? tlsVersion : "";
    const std::int32_t rc = client_->SetTlsOptions(tlsVersion, ciphers, noVerification);
    if (rc < 0)
        Log(8, "Error: If you use QvMqtt_tls_opts_set then do it before connect");
    return rc;
}

int CIotMqttClient_QvExt::tls_psk_set(const char* psk, const char* identity, const char* ciphers) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    client_->RequestTls();  // a refused key never leaves a plain connection
    if (psk == nullptr)
        return MqttResult::kInvalidArgument;
    // strspn counts the leading hex digits, so any other character, such as a space or a "0x"
    // prefix, makes the counts differ and gives kMismatch before anything is stored.
    if (std::strspn(psk, "0123456789abcdefABCDEF") != std::strlen(psk))
        return MqttResult::kMismatch;
    pskText_ = psk;
    pskIdentity_ = identity != nullptr ? identity : "";
    std::vector<std::uint8_t> key;
    std::int32_t rc = HexDecode(psk, &key);
    if (rc != 0) {
        Log(8, "Error: Client %s cannot set tls psk - invalid parameter psk", IdText());
        return rc;
    }
    // The binary key is overwritten after the call, while pskText_ keeps the hex form until
    // clear_settings wipes it.
    rc = client_->SetPsk(identity, key.data(), static_cast<std::uint32_t>(key.size()));
    std::fill(key.begin(), key.end(), 0);
    // The options follow only after an accepted key. They combine the ciphers given here with the
    // version and verification switch stored by tls_opts_set or reinitialise.
    if (rc == 0)
        rc = client_->SetTlsOptions(tlsVersion_.c_str(), ciphers, noVerification_);
    return rc;
}

// Guards the callback setters: before lib_init there is no receiver to hold a callback, and the
// caller gets an exception because the setters return nothing.
CIotMqttClient_Receiver& CIotMqttClient_QvExt::RequireReceiver() {
    if (receiver_ == nullptr)
        throw std::runtime_error("Missing initialization of QvIotMqttClient.");
    return *receiver_;
}

// Each setter stores one pointer that the receiver loads anew for every event, so a callback can
// be changed while the loop runs, and null switches it off. The v4 and v5 callbacks have separate
// slots; with both set, the receiver calls one of them per event.
void CIotMqttClient_QvExt::connect_callback_set(QvMqttConnectCallback cb) { RequireReceiver().connect = cb; }
void CIotMqttClient_QvExt::disconnect_callback_set(QvMqttDisconnectCallback cb) { RequireReceiver().disconnect = cb; }
void CIotMqttClient_QvExt::publish_callback_set(QvMqttPublishCallback cb) { RequireReceiver().publish = cb; }
void CIotMqttClient_QvExt::message_callback_set(QvMqttMessageCallback cb) { RequireReceiver().message = cb; }
void CIotMqttClient_QvExt::subscribe_callback_set(QvMqttSubscribeCallback cb) { RequireReceiver().subscribe = cb; }
void CIotMqttClient_QvExt::unsubscribe_callback_set(QvMqttUnsubscribeCallback cb) {
    RequireReceiver().unsubscribe = cb;
}
void CIotMqttClient_QvExt::connect_v5_callback_set(QvMqttConnectV5Callback cb) { RequireReceiver().connectV5 = cb; }
void CIotMqttClient_QvExt::disconnect_v5_callback_set(QvMqttDisconnectV5Callback cb) {
    RequireReceiver().disconnectV5 = cb;
}
void CIotMqttClient_QvExt::publish_v5_callback_set(QvMqttPublishV5Callback cb) { RequireReceiver().publishV5 = cb; }
void CIotMqttClient_QvExt::message_v5_callback_set(QvMqttMessageV5Callback cb) { RequireReceiver().messageV5 = cb; }
void CIotMqttClient_QvExt::subscribe_v5_callback_set(QvMqttSubscribeV5Callback cb) {
    RequireReceiver().subscribeV5 = cb;
}
void CIotMqttClient_QvExt::unsubscribe_v5_callback_set(QvMqttUnsubscribeV5Callback cb) {
    RequireReceiver().unsubscribeV5 = cb;
}
void CIotMqttClient_QvExt::state_callback_set(QvMqttStateCallback cb) { RequireReceiver().state = cb; }
void CIotMqttClient_QvExt::log_callback_set(QvMqttLogCallback cb) { RequireReceiver().log = cb; }

// A topic that does not match gives a non-zero result just as a failure does. *result is set to
// false first and so is defined in each case.
int CIotMqttClient_QvExt::topic_matches_sub(const char* filter, const char* topic, bool* result) {
    if (result != nullptr)
        *result = false;
    const std::int32_t rc = TopicMatches(filter, topic);
    if (rc == 0) {
        if (result != nullptr)
            *result = true;
        return 0;
    }
    Log(2, "topic missmatch. Subscription topic='%s' checking topic='%s'", filter ? filter : "", topic ? topic : "");
    return rc;
}

// Joins the stored CONNECT and will parts into one record, since the client takes both together.
// Sending one part alone would reset the other. The caller has checked client_.
int CIotMqttClient_QvExt::ApplyConnectProperties() {
    const ConnectPart& c = *connectPart_;
    const WillPart& w = *willPart_;
    std::vector<MqttTextPair> user;
    std::vector<MqttTextPair> will;
    for (const auto& p : c.userProperties)
        user.push_back(MqttTextPair{p.first.c_str(), p.second.c_str()});
    for (const auto& p : w.userProperties)
        will.push_back(MqttTextPair{p.first.c_str(), p.second.c_str()});
    ConnectProperties r;
    // The record borrows everything: its pointers lead into the two stored parts and the local
    // vectors above, which must stay unchanged until SetConnectProperties returns.
    r.userProperties = user.empty() ? nullptr : user.data();
    r.userPropertyCount = static_cast<std::uint16_t>(user.size());
    r.willContentType = w.contentType.c_str();
    r.willResponseTopic = w.responseTopic.c_str();
    r.willCorrelationData = reinterpret_cast<const std::uint8_t*>(w.correlationData.data());
    // Lengths of binary data are passed explicitly, because the data may contain zero bytes.
    r.willCorrelationDataLength = static_cast<std::uint16_t>(w.correlationData.size());
    r.willUserProperties = will.empty() ? nullptr : will.data();
    r.willUserPropertyCount = static_cast<std::uint16_t>(will.size());
    r.authenticationMethod = c.authenticationMethod.c_str();
    r.authenticationData = reinterpret_cast<const std::uint8_t*>(c.authenticationData.data());
    r.authenticationDataLength = static_cast<std::uint16_t>(c.authenticationData.size());
    r.sessionExpiryInterval = c.sessionExpiryInterval;
    r.maximumPacketSize = c.maximumPacketSize;
    r.willMessageExpiryInterval = w.messageExpiryInterval;
    r.willDelayInterval = w.delayInterval;
    r.receiveMaximum = c.receiveMaximum;
    r.topicAliasMaximum = c.topicAliasMaximum;
    r.requestResponseInformation = c.requestResponseInformation;
    r.requestProblemInformation = c.requestProblemInformation;
    r.willPayloadFormatIndicator = w.payloadFormatIndicator;
    return client_->SetConnectProperties(&r);
}

// Stores the will and, when a list is given, its properties. The properties go first, and if the
// client refuses them the will itself is not set.
int CIotMqttClient_QvExt::will_set_v5(const char* topic, int payloadLength, const void* payload, int qos, bool retain,
                                      MqttProperty* properties) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    if (payloadLength < 0 || qos < 0 || qos > 2)
        return MqttResult::kInvalidArgument;
    if (properties != nullptr) {
        try {
            // Built aside and moved into place when complete, so running out of memory leaves the
            // earlier properties untouched. A new list replaces the old one and is not merged with
            // it.
            WillPart w;
            for (const MqttProperty* p = properties; p != nullptr; p = p->next) {
                switch (p->identifier) {
                    // Any non-zero value counts as 1, so 7 is stored as 1.
                    case MqttProp::kPayloadFormatIndicator: w.payloadFormatIndicator = p->value != 0 ? 1 : 0; break;
                    case MqttProp::kMessageExpiryInterval:
                        w.messageExpiryInterval = static_cast<std::uint32_t>(p->value);
                        break;
                    case MqttProp::kWillDelayInterval: w.delayInterval = static_cast<std::uint32_t>(p->value); break;
                    case MqttProp::kContentType: w.contentType = ListView::Text(*p); break;
                    case MqttProp::kResponseTopic: w.responseTopic = ListView::Text(*p); break;
                    case MqttProp::kCorrelationData:
                        w.correlationData.assign(ListView::Text(*p), static_cast<std::size_t>(p->length));
                        break;
                    case MqttProp::kUserProperty:
                        w.userProperties.emplace_back(p->name != nullptr ? p->name : "", ListView::Text(*p));
                        break;
                    default: break;
                }
            }
            *willPart_ = std::move(w);
        } catch (const std::bad_alloc&) {
            Log(8, "Error: Client %s cannot set will - out of memory", IdText());
            return MqttResult::kOutOfMemory;
        }
        // Will properties exist from MQTT 5 on, so giving a list switches the client to that
        // version.
        client_->SetVersion(5);
        const int rc = ApplyConnectProperties();
        if (rc != 0)
            return rc;
    }
    return client_->SetWill(topic, payload, static_cast<std::uint32_t>(payloadLength), static_cast<std::uint8_t>(qos),
                            retain ? 1 : 0);
}

int CIotMqttClient_QvExt::connect_with_props(const char* host, int port, int keepAlive, MqttProperty* properties) {
    return connect_v5(host, port, keepAlive, nullptr, properties);
}

int CIotMqttClient_QvExt::connect_bind(const char* host, int port, int keepAlive, const char* bindAddress) {
    return connect_v5(host, port, keepAlive, bindAddress, nullptr);
}

// All connect variants end here. Settings are stored and passed to the client first, and the
// request is raised last; the network work is then done by the loop thread or by loop_once.
int CIotMqttClient_QvExt::connect_v5(const char* host, int port, int keepAlive, const char* bindAddress,
                                     MqttProperty* properties) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    // Port and keep-alive travel as 16-bit numbers, so larger values would be cut by the casts
    // below. Port 0 passes this check, but endpoint_valid then turns it down in the loop.
    if (port < 0 || port > 65535 || keepAlive > 65535) {
        Log(8, "Error: Client %s cannot connect - invalid parameter", IdText());
        return MqttResult::kInvalidArgument;
    }
    if (bindAddress != nullptr) {
        const std::int32_t rc = client_->SetBindAddress(bindAddress, 0);
        if (rc < 0) {
            Log(8, "Error: Client %s cannot connect - invalid parameter", IdText());
            return rc;
        }
    }
    if (properties != nullptr) {
        try {
            // As with the will, a complete new record replaces the old one, and properties that do
            // not belong to CONNECT are skipped.
            ConnectPart c;
            for (const MqttProperty* p = properties; p != nullptr; p = p->next) {
                switch (p->identifier) {
                    case MqttProp::kSessionExpiryInterval:
                        c.sessionExpiryInterval = static_cast<std::uint32_t>(p->value);
                        break;
                    case MqttProp::kReceiveMaximum: c.receiveMaximum = static_cast<std::uint16_t>(p->value); break;
                    case MqttProp::kMaximumPacketSize:
                        c.maximumPacketSize = static_cast<std::uint32_t>(p->value);
                        break;
                    case MqttProp::kTopicAliasMaximum:
                        c.topicAliasMaximum = static_cast<std::uint16_t>(p->value);
                        break;
                    case MqttProp::kRequestResponseInformation:
                        c.requestResponseInformation = static_cast<std::uint8_t>(p->value);
                        break;
                    case MqttProp::kRequestProblemInformation:
                        c.requestProblemInformation = static_cast<std::uint8_t>(p->value);
                        break;
                    case MqttProp::kUserProperty:
                        c.userProperties.emplace_back(p->name != nullptr ? p->name : "", ListView::Text(*p));
                        break;
                    case MqttProp::kAuthenticationMethod: c.authenticationMethod = ListView::Text(*p); break;
                    case MqttProp::kAuthenticationData:
                        c.authenticationData.assign(ListView::Text(*p), static_cast<std::size_t>(p->length));
                        break;
                    default: break;
                }
            }
            *connectPart_ = std::move(c);
        } catch (const std::bad_alloc&) {
            Log(8, "Error: Client %s cannot connect - out of memory", IdText());
            return MqttResult::kOutOfMemory;
        }
        const int rc = ApplyConnectProperties();
        if (rc != 0)
            return rc;
    }
    std::string hostCopy;
    {
        // The loop thread reads host_ and port_ under the same lock. The copy lets the client be
        // called after the lock has been released.
        std::lock_guard<std::mutex> lock(connectLock_);
        host_ = host != nullptr ? host : "";
        port_ = port;
        hostCopy = host_;
    }
    // 0 or a negative value keeps the interval in force, so the first connect with 0 uses the 60
    // seconds set by reinitialise.
    if (keepAlive >= 1)
        keepAlive_ = keepAlive;
    client_->SetCleanSession(cleanSession_);
    const std::int32_t rc =
        client_->SetParameters(hostCopy.c_str(), clientId_.c_str(), nullptr, static_cast<std::uint16_t>(port),
                               static_cast<std::uint16_t>(keepAlive_));
    if (rc != 0)
        return rc;
    // Reached when the client has accepted all settings. The flag must come last: the loop thread
    // may act on it at once and would otherwise connect with old settings.
    client_->ResumeConnection();
    SetConnectRequested(true);
    return 0;
}

// Like disconnect, but with a reason and properties for the server. Reason codes that a client may
// not send are refused before anything changes, and the connection then stays up.
int CIotMqttClient_QvExt::disconnect_v5(int reasonCode, MqttProperty* properties) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    if (!MqttReason::ClientMayDisconnectWith(reasonCode)) {
        Log(8, "Error: Client %s cannot disconnect - invalid reason code %d", IdText(), reasonCode);
        return MqttResult::kInvalidArgument;
    }
    int rc = 0;
    // Reason 0 without properties is what a plain disconnect says, so nothing has to be handed
    // over for it.
    if (properties != nullptr || reasonCode != 0) {
        try {
            std::string reasonString;
            std::string serverReference;
            std::vector<MqttTextPair> pairs;
            DisconnectProperties d;
            d.reasonCode = static_cast<std::uint8_t>(reasonCode);
            for (const MqttProperty* p = properties; p != nullptr; p = p->next) {
                switch (p->identifier) {
                    case MqttProp::kSessionExpiryInterval:
                        d.sessionExpiryInterval = static_cast<std::uint32_t>(p->value);
                        // The separate mark tells an interval of 0 that was asked for from one
                        // that was not given.
                        d.sessionExpirySet = 1;
                        break;
                    case MqttProp::kReasonString: reasonString = ListView::Text(*p); break;
                    case MqttProp::kServerReference: serverReference = ListView::Text(*p); break;
                    case MqttProp::kUserProperty:
                        pairs.push_back(MqttTextPair{p->name != nullptr ? p->name : "", ListView::Text(*p)});
                        break;
                    default: break;
                }
            }
            // These pointers lead into locals of this block, so the client has to be called before
            // the block ends.
            d.reasonString = reasonString.c_str();
            d.serverReference = serverReference.c_str();
            d.userProperties = pairs.empty() ? nullptr : pairs.data();
            d.userPropertyCount = static_cast<std::uint16_t>(pairs.size());
            rc = client_->SetDisconnectProperties(&d);
        } catch (const std::bad_alloc&) {
            Log(8, "Error: Client %s cannot disconnect - no more memory to set properties", IdText());
            rc = MqttResult::kOutOfMemory;
        }
    }
    // Runs even if the properties could not be set: the connection is ended all the same, and rc
    // tells that the details are missing. It comes after them because the loop thread may start to
    // disconnect right away.
    SetConnectRequested(false);
    return rc;
}

// Same checks and id rules as publish, with the properties sorted into two records. Their texts
// are not copied here, so the list must stay alive and unchanged during the call.
int CIotMqttClient_QvExt::publish_v5(int* mid, const char* topic, int payloadLength, const void* payload, int qos,
                                     bool retain, bool queue, MqttProperty* properties) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    if (payloadLength < 0 || qos < 0 || qos > 2 || (payload == nullptr && payloadLength != 0))
        return MqttResult::kInvalidArgument;
    PublishProperties props;
    ResponseProperties response;
    ListView view;
    // These two flags decide whether a record is passed at all. A list that holds nothing of use
    // for PUBLISH sends null, as if there were no list.
    bool hasProps = false;
    bool hasResponse = false;
    if (properties != nullptr) {
        try {
            for (const MqttProperty* p = properties; p != nullptr; p = p->next) {
                switch (p->identifier) {
                    case MqttProp::kContentType:
                        props.contentType = ListView::Text(*p);
                        hasProps = true;
                        break;
                    case MqttProp::kUserProperty:
                        view.pairs.push_back(MqttTextPair{p->name != nullptr ? p->name : "", ListView::Text(*p)});
                        hasProps = true;
                        break;
                    case MqttProp::kSubscriptionIdentifier:
                        view.ids.push_back(static_cast<std::uint32_t>(p->value));
                        hasProps = true;
                        break;
                    case MqttProp::kMessageExpiryInterval:
                        props.messageExpiryInterval = static_cast<std::uint32_t>(p->value);
                        hasProps = true;
                        break;
                    case MqttProp::kPayloadFormatIndicator:
                        props.payloadFormatIndicator = p->value != 0 ? 1 : 0;
                        hasProps = true;
                        break;
                    case MqttProp::kTopicAlias:
                        // The list entry acts as a switch: any alias number other than 0 turns
                        // aliases on, and the number itself is not passed on.
                        props.useTopicAlias = static_cast<std::uint16_t>(p->value) != 0 ? 1 : 0;
                        hasProps = true;
                        break;
                    case MqttProp::kResponseTopic:
                        response.responseTopic = ListView::Text(*p);
                        hasResponse = true;
                        break;
                    case MqttProp::kCorrelationData:
                        response.correlationData = reinterpret_cast<const std::uint8_t*>(ListView::Text(*p));
                        response.correlationDataLength = static_cast<std::uint16_t>(p->length);
                        hasResponse = true;
                        break;
                    default: break;
                }
            }
        } catch (const std::bad_alloc&) {
            Log(8, "Error: Client %s cannot publish - no more memory to set properties", IdText());
            return MqttResult::kOutOfMemory;
        }
        // Taken after the loop, because push_back may move the array while it grows.
        props.userProperties = view.pairs.empty() ? nullptr : view.pairs.data();
        props.userPropertyCount = static_cast<std::uint16_t>(view.pairs.size());
        props.subscriptionIds = view.ids.empty() ? nullptr : view.ids.data();
        props.subscriptionIdCount = static_cast<std::uint16_t>(view.ids.size());
    }
    const std::uint32_t id = TakeMessageId(qos, mid);
    return client_->Publish(topic, payload, static_cast<std::uint32_t>(payloadLength), static_cast<std::uint8_t>(qos),
                            retain ? 1 : 0, queue ? 1 : 0, id, hasProps ? &props : nullptr,
                            hasResponse ? &response : nullptr);
}

// Wraps the single filter in an array of one. The cast merely fits the parameter type; the filter
// is read and not changed.
int CIotMqttClient_QvExt::subscribe_v5(int* mid, const char* filter, int qos, int options, MqttProperty* properties) {
    if (filter == nullptr) {
        Log(8, "Error: Client %s cannot subscribe - invalid parameter subTopic", IdText());
        return MqttResult::kInvalidArgument;
    }
    char* filters[1] = {const_cast<char*>(filter)};
    return subscribe_multiple(mid, 1, filters, qos, options, properties);
}

int CIotMqttClient_QvExt::unsubscribe_v5(int* mid, const char* filter, MqttProperty* properties) {
    if (filter == nullptr) {
        Log(8, "Error: Client %s cannot unsubscribe - invalid parameter subTopic", IdText());
        return MqttResult::kInvalidArgument;
    }
    char* filters[1] = {const_cast<char*>(filter)};
    return unsubscribe_multiple(mid, 1, filters, properties);
}

namespace {
// Filters packed one after the other, each with its NUL.
bool PackFilters(int count, char* const* filters, std::string* packed) {
    // "a/b" and "c" become 6 bytes: a/b, NUL, c, NUL. The receiver of this block needs the count,
    // as nothing else marks its end. On a null entry the text is left half filled, and both
    // callers drop it.
    for (int i = 0; i < count; ++i) {
        if (filters[i] == nullptr)
            return false;
        packed->append(filters[i]);
        packed->push_back('\0');
    }
    return true;
}
}  // namespace

int CIotMqttClient_QvExt::subscribe_multiple(int* mid, int count, char* const* filters, int qos, int options,
                                             MqttProperty* properties) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    std::string packed;
    // The order of the tests matters: PackFilters reads the array and so runs last, after the null
    // pointer and the count have been ruled out. One qos and one set of options apply to all
    // filters.
    if (filters == nullptr || count <= 0 || filters[0] == nullptr || qos < 0 || qos > 2 ||
        !PackFilters(count, filters, &packed)) {
        Log(8, "Error: Client %s cannot subscribe - invalid parameter subTopic", IdText());
        return MqttResult::kInvalidArgument;
    }
    SubscribeProperties props;
    ListView view;
    if (properties != nullptr) {
        try {
            for (const MqttProperty* p = properties; p != nullptr; p = p->next) {
                if (p->identifier == MqttProp::kSubscriptionIdentifier)
                    props.subscriptionIdentifier = static_cast<std::uint32_t>(p->value);
                else if (p->identifier == MqttProp::kUserProperty)
                    view.pairs.push_back(MqttTextPair{p->name != nullptr ? p->name : "", ListView::Text(*p)});
            }
        } catch (const std::bad_alloc&) {
            Log(8, "Error: Client %s cannot subscribe - no more memory to set properties", IdText());
            return MqttResult::kOutOfMemory;
        }
        props.userProperties = view.pairs.empty() ? nullptr : view.pairs.data();
        props.userPropertyCount = static_cast<std::uint16_t>(view.pairs.size());
    }
    // SUBSCRIBE is acknowledged whatever QoS is asked for, so 1 is passed to draw from the pool
    // even when qos is 0. on_subscribe_v5 gives the id back.
    const std::uint32_t id = TakeMessageId(1, mid);
    // The low two bits of the MQTT 5 subscription options hold the QoS, which is passed on its
    // own. The mask drops them: options 5 becomes 4, and a conflicting QoS cannot slip in.
    return client_->Subscribe(packed.data(), static_cast<std::uint32_t>(count), static_cast<std::uint8_t>(qos),
                              static_cast<std::uint8_t>(options & 0xFC), id, properties != nullptr ? &props : nullptr);
}

// Works like subscribe_multiple, but user properties are the one kind taken over, since
// UNSUBSCRIBE knows no other.
int CIotMqttClient_QvExt::unsubscribe_multiple(int* mid, int count, char* const* filters, MqttProperty* properties) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    std::string packed;
    if (filters == nullptr || count <= 0 || filters[0] == nullptr || !PackFilters(count, filters, &packed)) {
        Log(8, "Error: Client %s cannot unsubscribe - invalid parameter subTopic", IdText());
        return MqttResult::kInvalidArgument;
    }
    UnsubscribeProperties props;
    ListView view;
    if (properties != nullptr) {
        try {
            for (const MqttProperty* p = properties; p != nullptr; p = p->next)
                if (p->identifier == MqttProp::kUserProperty)
                    view.pairs.push_back(MqttTextPair{p->name != nullptr ? p->name : "", ListView::Text(*p)});
        } catch (const std::bad_alloc&) {
            Log(8, "Error: Client %s cannot unsubscribe - no more memory to set properties", IdText());
            return MqttResult::kOutOfMemory;
        }
        props.userProperties = view.pairs.empty() ? nullptr : view.pairs.data();
        props.userPropertyCount = static_cast<std::uint16_t>(view.pairs.size());
    }
    // UNSUBSCRIBE is acknowledged too, hence the 1 that selects a pool id.
    const std::uint32_t id = TakeMessageId(1, mid);
    return client_->Unsubscribe(packed.data(), static_cast<std::uint32_t>(count), id,
                                properties != nullptr ? &props : nullptr);
}

int CIotMqttClient_QvExt::tls_insecure_set(bool noVerification) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    client_->SetTlsInsecure(noVerification);
    return 0;
}

int CIotMqttClient_QvExt::tls_crl_set(const char* crl) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    // Comes first, as in tls_set: even if the list cannot be read, the connection is bound to TLS
    // from now on.
    client_->RequestTls();
    // A named file is read now, so that a missing or unreadable list is
    // reported here and not only when connecting.
    if (crl != nullptr && *crl != '\0' && std::strncmp(crl, kPemArmour, sizeof kPemArmour - 1) != 0) {
        // The argument is either PEM text, known by its armour, or a file name. The content read
        // here serves as a test and is dropped; the client gets the argument as it was given.
        std::vector<std::uint8_t> content;
        const std::int32_t rc = COsClientSocket::ReadTlsFile(crl, content);
        if (rc != 0) {
            Log(8, "Error: Unable to load certificate revocation list '%s'", crl);
            return rc;
        }
    }
    return client_->SetCrl(crl);
}

const char* CIotMqttClient_QvExt::error_text(int code) { return QvMqtt_error_text(code); }
const char* CIotMqttClient_QvExt::reason_text(int code) { return QvMqtt_result_text(code); }

int CIotMqttClient_QvExt::property_add_binary(MqttProperty** l, int id, const void* d, std::uint16_t n) {
    // The QvIot:: prefix is needed in all these wrappers. Without it the name would find the
    // member function itself, which would call itself without end.
    return QvIot::property_add_binary(l, id, d, n);
}
int CIotMqttClient_QvExt::property_add_byte(MqttProperty** l, int id, std::uint8_t v) {
    return QvIot::property_add_byte(l, id, v);
}
int CIotMqttClient_QvExt::property_add_int16(MqttProperty** l, int id, std::uint16_t v) {
    return QvIot::property_add_int16(l, id, v);
}
int CIotMqttClient_QvExt::property_add_int32(MqttProperty** l, int id, std::uint32_t v) {
    return QvIot::property_add_int32(l, id, v);
}
int CIotMqttClient_QvExt::property_add_varint(MqttProperty** l, int id, std::uint32_t v) {
    return QvIot::property_add_varint(l, id, v);
}
int CIotMqttClient_QvExt::property_add_string(MqttProperty** l, int id, const char* t) {
    return QvIot::property_add_string(l, id, t);
}
int CIotMqttClient_QvExt::property_add_string_pair(MqttProperty** l, int id, const char* n, const char* v) {
    return QvIot::property_add_string_pair(l, id, n, v);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_binary(const MqttProperty* s, int id, void** d,
                                                               std::uint16_t* n, bool skip) {
    return QvIot::property_read_binary(s, id, d, n, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_byte(const MqttProperty* s, int id, std::uint8_t* v,
                                                             bool skip) {
    return QvIot::property_read_byte(s, id, v, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_int16(const MqttProperty* s, int id, std::uint16_t* v,
                                                              bool skip) {
    return QvIot::property_read_int16(s, id, v, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_int32(const MqttProperty* s, int id, std::uint32_t* v,
                                                              bool skip) {
    return QvIot::property_read_int32(s, id, v, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_varint(const MqttProperty* s, int id, std::uint32_t* v,
                                                               bool skip) {
    return QvIot::property_read_varint(s, id, v, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_string(const MqttProperty* s, int id, char** t, bool skip) {
    return QvIot::property_read_string(s, id, t, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_read_string_pair(const MqttProperty* s, int id, char** n, char** v,
                                                                    bool skip) {
    return QvIot::property_read_string_pair(s, id, n, v, skip);
}
const MqttProperty* CIotMqttClient_QvExt::property_next(const MqttProperty* n) { return QvIot::property_next(n); }
int CIotMqttClient_QvExt::property_copy_all(MqttProperty** d, const MqttProperty* s) {
    return QvIot::property_copy_all(d, s);
}
void CIotMqttClient_QvExt::property_free_all(MqttProperty** l) { QvIot::property_free_all(l); }

// Mode 0 turns automatic reconnecting off, and the loop thread then ends after a lost connection.
// Mode 1 fixes the delay at 1, other modes use the given one: (30, 120, 2) passes 30 and (30, 120,
// 1) passes 1. The second argument has no effect.
int CIotMqttClient_QvExt::reconnect_delay_set(unsigned delay, unsigned, int mode) {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    if (mode == 0) {
        client_->SetAutoReconnect(false);
    } else {
        client_->SetAutoReconnect(true);
        client_->SetReconnectDelay(mode == 1 ? 1 : delay, 0, static_cast<std::uint32_t>(mode));
    }
    return 0;
}

// Connects again with the settings of the last connect call. It turns automatic reconnecting on
// and so replaces whatever reconnect_delay_set chose, including mode 0. The request is raised
// last, as in connect_v5.
int CIotMqttClient_QvExt::reconnect() {
    if (client_ == nullptr)
        return MqttResult::kInvalidState;
    client_->SetReconnectDelay(1, 0, 1);
    client_->SetAutoReconnect(true);
    client_->ResumeConnection();
    client_->ApplyReconnect(1);
    SetConnectRequested(true);
    return 0;
}

// Resets the settings kept in this object and fills in the defaults, so the clearing has to come
// first. The receiver with its callbacks and the stored connect and will properties stay.
void CIotMqttClient_QvExt::reinitialise(const char* clientId, bool cleanSession) {
    clear_settings();
    clientId_ = clientId != nullptr && *clientId != '\0' ? std::string(clientId) : MakeDefaultClientId();
    cleanSession_ = cleanSession;
    keepAlive_ = 60;
    tlsVersion_ = "tlsv1.2";
}

void CIotMqttClient_QvExt::clear_settings() {
    clientId_.clear();
    {
        // The loop thread may be reading the endpoint in endpoint_valid.
        std::lock_guard<std::mutex> lock(connectLock_);
        host_.clear();
        port_ = 0;
    }
    keepAlive_ = 0;
    cleanSession_ = false;
    noVerification_ = false;
    tlsVersion_.clear();
    // clear() may leave the characters in the buffer, so they are overwritten first, while the
    // size still covers them.
    std::fill(pskText_.begin(), pskText_.end(), '\0');
    pskText_.clear();
    pskIdentity_.clear();
}

// Opens the client once; a repeated call returns 0 and does nothing. attachLock_ keeps two callers
// from both seeing attached_ false.
int CIotMqttClient_QvExt::attach() {
    std::lock_guard<std::mutex> lock(attachLock_);
    if (attached_.load() || client_ == nullptr)
        return client_ == nullptr ? MqttResult::kInvalidState : 0;
    const std::int32_t rc = client_->Open();
    if (rc == 0)
        attached_ = true;
    return rc;
}

int CIotMqttClient_QvExt::detach() {
    std::lock_guard<std::mutex> lock(attachLock_);
    if (!attached_.load() || client_ == nullptr)
        return 0;
    const std::int32_t rc = client_->Close();
    // A failed Close leaves attached_ set, so a later detach tries again.
    if (rc == 0)
        attached_ = false;
    return rc;
}

// Without a port and a host the loop has no status worth reporting. It calls this each round, so
// the message comes back until both are set.
bool CIotMqttClient_QvExt::endpoint_valid() {
    bool portSet = false;
    bool hostSet = false;
    {
        // The values are read under the lock and judged after it, so that the log callback does
        // not run while connectLock_ is held.
        std::lock_guard<std::mutex> lock(connectLock_);
        portSet = port_ != 0;
        hostSet = !host_.empty();
    }
    if (!portSet) {
        Log(1,
            "Info: Client %s - Mqtt must be used with port number from 0 to 65535. Usually it is 1883 or (if "
            "tls) "
            "8883.",
            IdText());
        return false;
    }
    if (!hostSet) {
        Log(1, "Info: Client %s - Invalid host name", IdText());
        return false;
    }
    return true;
}

// Runs the client step by step and turns changes of its status into connect and disconnect
// reports. The code treats result 0 as the wanted state being reached, 1 as not reached, and a
// negative one as a failed step. Callbacks made from here run on this thread.
void CIotMqttClient_QvExt::loop_thread_main() {
    bool connected = false;
    // The server ended the session with a DISCONNECT that was reported with
    // its reason: the lost connection that follows is not reported again.
    bool endedByServer = false;
    // Reports depend on change, so the previous values are needed. Starting from those of the last
    // thread keeps a restarted loop from reporting an old failure again.
    std::int32_t p0 = lastStatus_[0];
    std::int32_t p1 = lastStatus_[1];
    // Fetched once and used until the thread ends, so the receiver must not be replaced while the
    // loop runs.
    CIotMqttClient_Receiver* r = receiver_.get();
    if (r == nullptr || client_ == nullptr)
        return;
    for (;;) {
        // Read at the start and acted on at the end, so a stop still gets one full round. A
        // disconnect requested just before loop_stop thus reaches the client.
        bool stop = stop_.load();
        std::int32_t status[2] = {SocketStatus::kNotConnected, 0};
        const std::int32_t rc = client_->MqttExecute(static_cast<IQvIotMqtt5_Receive*>(r),
                                                     connectRequested_.load() && !client_->ConnectionHeld(), status);
        // Without automatic reconnecting a failed step ends the thread, and loop has to be called
        // again. With it, the loop carries on and a later round tries anew.
        if (rc < 0 && !client_->GetAutoReconnect())
            break;
        if (client_->ServerDisconnectPending()) {
            // Its report is on the way: the status it changed waits for it.
            if (stop)
                break;
            // Skips the update of p0 and p1 at the end of the round, so that the change is still
            // seen as new once the report is through.
            client_->WaitForEvents(1);
            continue;
        }
        if (client_->TakeServerDisconnect()) {
            connected = false;
            endedByServer = true;
        }
        const std::int32_t s0 = status[0];
        const std::int32_t s1 = status[1];
        if (endpoint_valid()) {
            // Evaluated again after the step, because a callback that ran during it may have
            // called disconnect.
            const bool wanted = connectRequested_.load() && !client_->ConnectionHeld();
            if (wanted && !connected) {
                // The new state is just noted here; on_connect is called from this loop for
                // failures alone.
                if (rc == 0) {
                    connected = true;
                    endedByServer = false;
                } else if (rc == 1) {
                    // A TLS change goes before the socket status, as it names the cause more
                    // closely. If s1 goes from 0 to -5, E4 reports -67108869 once; in the next
                    // round p1 is -5 too, and the socket status is looked at instead.
                    if (s1 != p1) {
                        if (s1 != 0)
                            r->on_connect(E4(s1));
                    } else if (s0 != SocketStatus::kNotConnected && s0 != p0 &&
                               !(endedByServer && s0 == SocketStatus::kConnectionLost)) {
                        r->on_connect(E2(s0));
                    }
                }
            } else if (connected && !wanted) {
                // The requested disconnect is complete. A status of 0 stays 0 in E2 and tells the
                // callback that no socket error was involved.
                if (rc == 0) {
                    r->on_disconnect(E2(s0));
                    connected = false;
                } else if (rc == 1) {
                    // The socket is already gone, so there is nothing left to close and the loop
                    // ends with this round.
                    if (s0 == SocketStatus::kNotConnected)
                        stop = true;
                    if (s1 == p1) {
                        if (s0 != 0 && s0 != p0)
                            r->on_disconnect(E2(s0));
                    } else if (s1 != 0) {
                        r->on_disconnect(E4(s1));
                    }
                }
            } else if (wanted && connected && rc == 1) {
                // The connection broke although it is still wanted. One report is made, again with
                // TLS ahead of the socket.
                bool reported = false;
                if (s1 != p1 && s1 != 0) {
                    r->on_disconnect(E4(s1));
                    reported = true;
                } else if (s1 == p1 && s0 != 0 && s0 != p0) {
                    r->on_disconnect(E2(s0));
                    reported = true;
                }
                // Clearing connected sends the next rounds to the first branch, where attempts to
                // connect again are judged. Without automatic reconnecting no attempt would
                // follow, so the thread ends.
                if (reported) {
                    connected = false;
                    if (!client_->GetAutoReconnect())
                        stop = true;
                }
            }
        }
        // Updated after all comparisons, also when the endpoint was not valid. The copy in
        // lastStatus_ is the starting point for the next loop thread.
        p0 = s0;
        p1 = s1;
        lastStatus_[0] = s0;
        lastStatus_[1] = s1;
        if (stop)
            break;
        // Events wake the loop at once; the time-out keeps the status checks
        // above going while nothing arrives.
        client_->WaitForEvents(1);
    }
}

}  // namespace QvIot
