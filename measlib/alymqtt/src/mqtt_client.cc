/*
 * Wraps a C-style MQTT stack in a client with blocking calls. A request goes to the stack, then
 * waits on a condition variable until a callback from the message loop reports the outcome. One
 * mutex guards the connection flags, the table of receivers per topic filter and the
 * acknowledgements awaited by message id. Create must come first, since it makes the handle,
 * registers the callbacks and sets up TLS. Connect starts the loop and Disconnect stops it.
 * Incoming messages are matched against the table and passed to the receivers outside the lock.
 */
#include "measlib/alymqtt/mqtt_client.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "measlib/foundation/base64.h"
#include "measlib/mqtt/mqtt_texts.h"
#include "measlib/mqtt/qv_mqtt.h"

namespace QvMeasSrv {

namespace {

constexpr std::uint32_t kDeviceError = 0x700;
constexpr std::uint32_t kOutOfMemory = 0x70A;
constexpr std::uint32_t kClientInvalidArgument = 0x70B;
constexpr std::uint32_t kInvalidPayload = 0x706;
constexpr std::uint32_t kClientBusy = 0x712;
constexpr std::uint32_t kClientTimeout = 0x719;
constexpr std::uint32_t kHandlerFailed = 0x72C;
// The full value the stack returns when busy: kClientBusy, 0x712, on the base 0x98110000 that
// MqttStateToHResult also uses.
constexpr std::uint32_t kStackBusy = 0x98110712u;
constexpr int kClosingWaitMs = 2000;

std::string N(int n) { return std::to_string(n); }
const char* B(bool b) { return b ? "true" : "false"; }

Result Fail(std::uint32_t code, const std::string& text) { return Result::FromCodeString(code, text); }

// The user object is the this pointer that Create gave to QvMqtt_new, so the cast back must name
// exactly this class.
MqttClient* Self(void* user) { return static_cast<MqttClient*>(user); }

// C callbacks: forward to the client named by the user object.
void OnConnect(QvMqttHandle, void* user, int rc) {
    if (user != nullptr)
        Self(user)->HandleConnectAck(rc, false);
}
void OnConnectV5(QvMqttHandle, void* user, int rc, int, const MqttProperty*) {
    if (user != nullptr)
        Self(user)->HandleConnectAck(rc, true);
}
void OnDisconnect(QvMqttHandle, void* user, int rc) {
    if (user != nullptr)
        Self(user)->HandleDisconnectAck(rc);
}
// The MQTT 5 variants drop the properties and share the plain handlers. They can pass a null
// handle because those handlers do not use it.
void OnDisconnectV5(QvMqttHandle, void* user, int rc, const MqttProperty*) { OnDisconnect(nullptr, user, rc); }
void OnPublish(QvMqttHandle, void* user, int mid) {
    if (user != nullptr)
        Self(user)->HandleAck(mid, 0);
}
void OnPublishV5(QvMqttHandle, void* user, int mid, int reason, const MqttProperty*) {
    if (user != nullptr)
        Self(user)->HandleAck(mid, reason);
}
// A subscription of one filter: its return code says whether it was granted.
void OnSubscribe(QvMqttHandle, void* user, int mid, int count, const int* granted) {
    // One filter is sent per request, so the first code is the answer: 1 is a granted QoS and 0x80
    // a refusal. An empty or null list counts as 0, granted.
    if (user != nullptr)
        Self(user)->HandleAck(mid, count > 0 && granted != nullptr ? granted[0] : 0);
}
void OnSubscribeV5(QvMqttHandle, void* user, int mid, int count, const int* granted, const MqttProperty*) {
    OnSubscribe(nullptr, user, mid, count, granted);
}
void OnUnsubscribe(QvMqttHandle, void* user, int mid) {
    if (user != nullptr)
        Self(user)->HandleAck(mid, 0);
}
void OnUnsubscribeV5(QvMqttHandle, void* user, int mid, const MqttProperty*) { OnUnsubscribe(nullptr, user, mid); }
void OnMessage(QvMqttHandle, void* user, const MqttMessage* message) {
    if (user != nullptr && message != nullptr)
        Self(user)->HandleMessage(message->payload, message->payloadLength, message->topic);
}
void OnMessageV5(QvMqttHandle, void* user, const MqttMessage* message, const MqttProperty*) {
    OnMessage(nullptr, user, message);
}
void OnState(QvMqttHandle, void*, bool) {}

constexpr int kRefused = 0x80;  // acknowledgement reasons from here on are refusals

std::string ReasonText(int reason) { return std::string(QvMqtt_mqtt_reason_text(reason)) + " (" + N(reason) + ")"; }

const char* ConnackText(int rc) {
    switch (rc) {
        case 1: return "Unacceptable protocol version.";
        case 2: return "Identifier rejected.";
        case 3: return "Server unavailable.";
        case 4: return "Bad user name or password";
        case 5: return "Not authorized.";
        default: return "Reason unknown.";
    }
}

// SetUpTls uses this start to tell a list given as text from one given as a file name.
constexpr char kPemArmour[] = "-----BEGIN ";
constexpr char kCrlPemHeader[] = "-----BEGIN X509 CRL-----";

// Appends PEM blocks to a PEM text, ending with one line feed: the TLS
// library reads block after block and takes anything after the last one
// for a broken block.
void AppendPem(const std::string& blocks, std::string& pem) {
    // Finds the last character that is not white space; "A", two line feeds and a blank become "A"
    // and one line feed. A text of white space alone adds nothing, not even the line feed.
    const std::size_t end = blocks.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return;
    pem.append(blocks, 0, end + 1);
    pem += '\n';
}

// Appends the revocation list of a file to a PEM text: a PEM file as it is,
// a DER one armoured. False when the file cannot be read or is empty.
bool AppendRevocationFile(const std::string& path, std::string& pem) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || content.empty())
        return false;
    // The header is searched for anywhere, not just at the start, so a PEM file with leading text
    // is still taken as PEM. The file was opened in binary mode to keep DER bytes unchanged.
    if (content.find(kCrlPemHeader) != std::string::npos) {
        AppendPem(content, pem);
        return true;
    }
    // Base64 needs four characters for every three bytes, rounded up: 100 bytes give 4 * 34 = 136.
    // The loop below then writes lines of 64, 64 and 8 characters.
    std::string text(4 * ((content.size() + 2) / 3), '\0');
    text.resize(Base64Encode(content.data(), content.size(), text.data(), text.size()));
    pem += kCrlPemHeader;
    pem += '\n';
    for (std::size_t at = 0; at < text.size(); at += 64)
        pem += text.substr(at, 64) + '\n';
    pem += "-----END X509 CRL-----\n";
    return true;
}

// Appends the revocation lists of a directory (its files ending ".crl", in
// name order). False, with what failed, when the directory or one of the
// files cannot be read.
bool AppendRevocationDirectory(const std::string& directory, std::string& pem, std::string* failed) {
    // The error_code overloads report failures here instead of throwing. The same code ends the
    // loop, so a directory that breaks off halfway counts as a failure and not as a shorter list.
    std::error_code ec;
    std::vector<std::string> files;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than the ending, so a file called just ".crl" is passed over.
        // The comparison respects case: "a.CRL" does not count.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".crl") == 0)
            files.push_back(it->path().string());
    }
    if (ec) {
        *failed = ec.message();
        return false;
    }
    // Directory order is unspecified; sorting makes the resulting text, and the first file
    // reported as unreadable, repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // One unreadable file fails the whole directory, so no revocation list is left out
        // silently. pem may already hold earlier lists then, and the caller must not use it.
        if (!AppendRevocationFile(file, pem)) {
            *failed = "cannot read '" + file + "'";
            return false;
        }
    }
    return true;
}

// Runs an operation; an escaping exception becomes code 0x8000.
template <class Op>
auto Guarded(Op&& op) -> decltype(op()) {
    // The operation's return type must be constructible from a Result, because the handler returns
    // one. The lambdas passed in name their return type, since they mix Fail with other results.
    try {
        return op();
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

}  // namespace

MqttClient::MqttClient() = default;

MqttClient::~MqttClient() {
    // The handle exists once Create got that far, even if a later step of it failed. Callbacks
    // carry this object's address, so the loop is stopped before the handle and the object go.
    if (handle_ != nullptr) {
        (void)QvMqtt_disconnect(handle_);
        (void)QvMqtt_loop_stop(handle_, false);
        (void)QvMqtt_lib_cleanup(handle_);
        QvMqtt_destroy(handle_);
        handle_ = nullptr;
    }
}

// Accepts the short and the stack's spelling: "1.2" and "tlsv1.2" both give "tlsv1.2", and "1.0"
// gives "tlsv1". An empty version becomes "tlsv1.2" if TLS parameters are set and otherwise stays
// empty, which SetUpTls takes as no version to set. Other texts are refused.
ResultOr<std::string> MqttClient::SelectTlsVersion(const MqttConfig& config) {
    const std::string& v = config.Tls.Version;
    std::string text;
    if (v == "1.3" || v == "tlsv1.3")
        text = "tlsv1.3";
    else if (v == "1.2" || v == "tlsv1.2")
        text = "tlsv1.2";
    else if (v == "1.1" || v == "tlsv1.1")
        text = "tlsv1.1";
    else if (v == "1.0" || v == "tlsv1")
        text = "tlsv1";
    else if (!v.empty())
        return Fail(kClientInvalidArgument, "Unknown TLS version: " + v);
    if (text.empty() && config.HasTlsParameters())
        text = "tlsv1.2";
    return text;
}

Result MqttClient::Create(const MqttConfig& config) {
    return Guarded([&]() -> Result {
        config_ = config;
        // The stack receives this object's address for its callbacks, so the client must stay in
        // place as long as the handle lives.
        handle_ = QvMqtt_new(config_.ClientId.c_str(), config_.CleanSession, this);
        if (handle_ == nullptr)
            return Fail(kOutOfMemory, "Failed to create new MQTT client.");
        if (config_.Host.empty() || config_.Topic.empty())
            return Fail(kClientInvalidArgument, "Mqtt topic or host are empty.");
        int n = QvMqtt_lib_init(handle_);
        if (n < 0)
            return Fail(kDeviceError, "Failed to open socket (reason: " + N(n) + ").");
        int level = 0;
        // Version is a selector, not the protocol level: 1 means MQTT 5 with level 5, and 0 means
        // MQTT 3.1.1, whose level is 4. The callbacks must belong to the same family as the
        // connect and publish calls made later.
        if (config_.Version == 1) {
            QvMqtt_connect_v5_callback_set(handle_, OnConnectV5);
            QvMqtt_message_v5_callback_set(handle_, OnMessageV5);
            QvMqtt_publish_v5_callback_set(handle_, OnPublishV5);
            QvMqtt_subscribe_v5_callback_set(handle_, OnSubscribeV5);
            QvMqtt_unsubscribe_v5_callback_set(handle_, OnUnsubscribeV5);
            QvMqtt_disconnect_v5_callback_set(handle_, OnDisconnectV5);
            level = 5;
        } else if (config_.Version == 0) {
            QvMqtt_connect_callback_set(handle_, OnConnect);
            QvMqtt_message_callback_set(handle_, OnMessage);
            QvMqtt_publish_callback_set(handle_, OnPublish);
            QvMqtt_subscribe_callback_set(handle_, OnSubscribe);
            QvMqtt_unsubscribe_callback_set(handle_, OnUnsubscribe);
            QvMqtt_disconnect_callback_set(handle_, OnDisconnect);
            level = 4;
        } else {
            return Fail(kClientInvalidArgument, "Unknown mqtt protocol version.");
        }
        QvMqtt_state_callback_set(handle_, OnState);
        (void)QvMqtt_int_option(handle_, 1, level);
        // The stack's log lines are dropped: no log callback, so they are not
        // even formatted.

        auto version = SelectTlsVersion(config_);
        // TLS is settled before any connection is tried; an error here ends Create, so AutoConnect
        // below is not reached.
        if (!version.IsOk())
            return std::move(version).TakeResult();
        Result tls = SetUpTls(version.Value());
        if (!tls.IsOk())
            return tls;
        // The pair is passed on when both parts are set; a name or a password alone leaves the
        // stack without credentials.
        if (!config_.UserName.empty() && !config_.UserPwd.empty()) {
            n = QvMqtt_username_pw_set(handle_, config_.UserName.c_str(), config_.UserPwd.c_str());
            if (n < 0)
                return Fail(kDeviceError, "Failed to set user name and password (reason: " + N(n) + ").");
        }
        if (config_.AutoConnect)
            return Connect(1000);
        return Result();
    });
}

std::string MqttClient::SystemCaFile() {
    // Debian and Ubuntu; FreeBSD, Alpine and others; FreeBSD ports; Red Hat.
    static const char* const kBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem",
                                           "/usr/local/share/certs/ca-root-nss.crt",
                                           "/etc/pki/tls/certs/ca-bundle.crt"};
    // The first readable bundle in list order wins. If there is none, the empty result makes
    // SetUpTls refuse TLS without a configured CA.
    for (const char* bundle : kBundles)
        if (::access(bundle, R_OK) == 0)
            return bundle;
    return std::string();
}

Result MqttClient::SetUpTls(const std::string& version) {
    const MqttTlsConfig& t = config_.Tls;
    if (!version.empty()) {
        // The broker's certificate is always verified: the TLS switch of the
        // settings turns TLS on, it does not turn verification off.
        const int n = QvMqtt_tls_opts_set(handle_, false, version.c_str(), t.Ciphers.c_str());
        if (n < 0)
            return Fail(kDeviceError, "Failed to set the TLS options (reason: " + N(n) + ").");
    }
    // A TLS version alone (the default "tlsv1.2") does not ask for TLS; any
    // CA, certificate, revocation list, pre-shared key or the TLS switch does.
    if (!config_.HasTlsParameters())
        return Result();
    // Certificates take precedence: a CA file or path switches the pre-shared key off, and a key
    // needs both its identity and its secret to count.
    const bool psk = t.CaFile.empty() && t.CaPath.empty() && !t.PskId.empty() && !t.PskPwd.empty();
    int n = 0;
    if (psk) {
        n = QvMqtt_tls_psk_set(handle_, t.PskPwd.c_str(), t.PskId.c_str(), t.Ciphers.c_str());
        if (n < 0)
            return Fail(kDeviceError,
                        "Failed to set the TLS pre-shared key of identity '" + t.PskId + "' (reason: " + N(n) + ").");
    } else {
        std::string caFile = t.CaFile;
        if (caFile.empty() && t.CaPath.empty())
            caFile = SystemCaFile();
        // Called also without a CA: the client then refuses to connect
        // rather than connect in the clear.
        n = QvMqtt_tls_set(handle_, caFile.c_str(), t.CaPath.c_str(), t.CertFile.c_str(), t.KeyFile.c_str(),
                           t.KeyPwd.c_str());
        // Tested before n, so a missing CA is reported as such whatever the stack answered to the
        // empty path.
        if (caFile.empty() && t.CaPath.empty())
            return Fail(kClientInvalidArgument,
                        "TLS needs a CA: set CaFile or CaPath (the system has no CA certificates).");
        if (n < 0)
            return Fail(kDeviceError, "Failed to load the TLS certificates (CA file '" + caFile + "', CA path '" +
                                          t.CaPath + "', certificate '" + t.CertFile + "', key '" + t.KeyFile +
                                          "', reason: " + N(n) + ").");
    }
    // Revocation settings are applied or refused, never ignored. The client
    // already insists on TLS here, so a refusal cannot leave a plain client.
    if (!t.CrlFile.empty() && !t.Crl.empty())
        return Fail(kClientInvalidArgument, "Set either CrlFile or Crl, not both.");
    // At most one of the two is set at this point. Both may be empty if CrlPath is given, in which
    // case the directory alone supplies the lists.
    std::string crl = !t.CrlFile.empty() ? t.CrlFile : t.Crl;
    if (crl.empty() && t.CrlPath.empty())
        return Result();
    if (psk)
        return Fail(kClientInvalidArgument,
                    "A revocation list needs certificates; it cannot be used with a pre-shared key.");
    if (!t.CrlPath.empty()) {
        // The lists of the directory (every file ending ".crl") and the one
        // named by CrlFile or Crl go to the client as one PEM text.
        std::string lists;
        if (!crl.empty()) {
            // rfind with position 0 tests the start of the text without searching further. A value
            // beginning with the PEM marker is a list itself; anything else, such as
            // "/etc/my.crl", is opened as a file.
            if (crl.rfind(kPemArmour, 0) == 0) {
                AppendPem(crl, lists);
            } else if (!AppendRevocationFile(crl, lists)) {
                return Fail(kDeviceError, "Failed to load the certificate revocation list '" + crl + "'.");
            }
        }
        std::string failed;
        if (!AppendRevocationDirectory(t.CrlPath, lists, &failed))
            return Fail(kDeviceError,
                        "Failed to load the certificate revocation lists of '" + t.CrlPath + "' (" + failed + ").");
        if (lists.empty())
            return Result();  // an empty directory revokes nothing
        crl = std::move(lists);
    }
    // crl holds either the configured value as it stands, a file name or PEM text, or the text
    // joined from the directory.
    n = QvMqtt_tls_crl_set(handle_, crl.c_str());
    // The message names the source by its setting; an inline list appears as "Crl", so its text
    // does not land in the error.
    if (n < 0)
        return Fail(kDeviceError, "Failed to load the certificate revocation list '" +
                                      (!t.CrlFile.empty() ? t.CrlFile
                                       : !t.Crl.empty()   ? std::string("Crl")
                                                          : t.CrlPath) +
                                      "' (reason: " + N(n) + ").");
    return Result();
}

std::uint32_t MqttClient::GetQos() { return config_.QoS; }

bool MqttClient::IsConnected() {
    // Takes mutex_, which is not recursive, so a method must call this before it locks. connected_
    // is written by Connect and Disconnect; the disconnect callback leaves it alone.
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

bool MqttClient::IsWillActive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return willSet_ && connected_;
}

std::uint32_t MqttClient::NextId() {
    // The caller must hold mutex_. After 0xFFFFFFFF the count goes on with 1, so 0 is not handed
    // out as an identifier.
    counter_ = counter_ == 0xFFFFFFFFu ? 1 : counter_ + 1;
    return counter_;
}

bool MqttClient::WaitAck(std::unique_lock<std::mutex>& lock, std::uint32_t timeoutMs) {
    // A steady clock keeps the deadline unaffected by changes of the system time. The wait
    // releases the lock so the handler can set acknowledged_, and returns at once if that has
    // already happened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return signal_.wait_until(lock, deadline, [&] { return acknowledged_; });
}

bool MqttClient::WaitAck(std::unique_lock<std::mutex>& lock, int mid, std::uint32_t timeoutMs, int* reason) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The caller must have set pending_[mid] to -1, the mark for waiting. For an unknown id the
    // index operator would insert 0, which counts as acknowledged.
    const bool acknowledged = signal_.wait_until(lock, deadline, [&] { return pending_[mid] >= 0; });
    *reason = pending_[mid];
    // Erased after a timeout as well: a late acknowledgement then finds no entry and is dropped by
    // HandleAck. In that case the reason handed out is -1.
    pending_.erase(mid);
    return acknowledged;
}

Result MqttClient::Connect(std::uint32_t timeoutMs) {
    return Guarded([&]() -> Result {
        if (IsConnected())
            return Result();
        if (handle_ == nullptr)
            return Fail(0x718, "Mqtt client not initialized.");
        // The loop has to run before the request, since it finishes a closing connection and
        // delivers the acknowledgement awaited below.
        int n = QvMqtt_loop(handle_);
        if (n < 0)
            return Fail(kDeviceError, "Failed to start message loop (reason: " + N(n) + ").");
        auto result = [&]() -> Result {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Cleared before the request goes out: a true left from an earlier connect would
                // end the wait at once with the old result.
                acknowledged_ = false;
            }
            // Milliseconds are cut to whole seconds: 60000 gives 60, 1500 gives 1, and anything
            // below 1000 gives 0.
            const int keepAlive = static_cast<int>(config_.KeepAlive / 1000);
            const int port = static_cast<int>(config_.TcpPort);
            // Right after a disconnect the previous connection may still be
            // closing (the client answers busy); the loop just started
            // finishes it, so the request is repeated for a short while.
            const auto closing = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClosingWaitMs);
            for (;;) {
                n = IsV5() ? QvMqtt_connect_with_props(handle_, config_.Host.c_str(), port, keepAlive, nullptr)
                           : QvMqtt_connect(handle_, config_.Host.c_str(), port, keepAlive);
                // Only the busy answer is repeated, every 5 ms for about two seconds; another
                // error, or success, leaves the loop. The cast is needed because the constant has
                // its top bit set and n is a signed, then negative, number.
                if (static_cast<std::uint32_t>(n) != kStackBusy || std::chrono::steady_clock::now() >= closing)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (n < 0)
                return Fail(kDeviceError, "Failed to connect to broker (reason: " + N(n) + ").");
            std::unique_lock<std::mutex> lock(mutex_);
            // With no time to wait the client counts as connected as soon as the request is
            // accepted, before the broker has answered.
            if (timeoutMs == 0) {
                connected_ = true;
                return Result();
            }
            if (!WaitAck(lock, timeoutMs))
                return Result::FromCode(kClientTimeout);
            // An acknowledgement also arrives for a refusal, so its result is checked apart from
            // the timeout and kept as the cause.
            if (!ackResult_.IsOk())
                return Result::FromCodeStringCause(kDeviceError, "Failed to connect to broker.", ackResult_);
            connected_ = true;
            return Result();
        }();
        // The loop was started for this attempt and must not outlive its failure. The lock of the
        // inner lambda is already released, so a handler still running can take mutex_. The
        // connect error is returned even if stopping fails.
        if (!result.IsOk()) {
            try {
                (void)QvMqtt_loop_stop(handle_, false);
            } catch (...) {
            }
        }
        return result;
    });
}

Result MqttClient::Disconnect() {
    return Guarded([&]() -> Result {
        // Disconnecting twice is harmless: without a connection this reports success and does not
        // touch the stack.
        if (!IsConnected())
            return Result();
        int n = IsV5() ? QvMqtt_disconnect_v5(handle_, 0, nullptr) : QvMqtt_disconnect(handle_);
        if (n < 0)
            return Fail(kDeviceError, "Failed to disconnect from broker (reason: " + N(n) + ").");
        n = QvMqtt_loop_stop(handle_, false);
        if (n < 0)
            return Fail(kDeviceError, "Failed to stop message loop (reason: " + N(n) + ").");
        // Locked after the loop has stopped, so handlers could still take mutex_ meanwhile. If one
        // of the calls above fails, the client goes on counting as connected. The receiver table
        // is kept.
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        return Result();
    });
}

Result MqttClient::Publish(const std::string& topic, const std::uint8_t* payload, std::uint32_t length,
                           std::int32_t qos, bool retain, bool queue, std::uint32_t timeoutMs) {
    return Guarded([&]() -> Result {
        if (!IsConnected())
            return Fail(kClientBusy, "Client is not connected.");
        if (topic.empty())
            return Fail(kClientInvalidArgument, "Invalid topic for mqtt publish.");
        // QoS 0 has no acknowledgement in MQTT, so a timeout has no effect on it; waiting would
        // end in a timeout without exception.
        const bool wait = timeoutMs > 0 && qos > 0;
        // The bracket is left open on purpose: the error paths close it, either directly or after
        // adding the reason.
        const std::string what = "Failed publish message to topic '" + topic + "' (qos: " + N(qos) +
                                 ", retain: " + B(retain) + ", queue: " + B(queue);
        // Sent under the lock that the acknowledgement handler takes, so the
        // wait is registered before its acknowledgement can arrive.
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        // Without a wait no lock is taken; an acknowledgement that arrives then finds no entry in
        // pending_ and is ignored.
        if (wait)
            lock.lock();
        int mid = 0;
        const int n = IsV5() ? QvMqtt_publish_v5(handle_, &mid, topic.c_str(), static_cast<int>(length), payload, qos,
                                                 retain, queue, nullptr)
                             : QvMqtt_publish(handle_, &mid, topic.c_str(), static_cast<int>(length), payload, qos,
                                              retain, queue);
        if (n < 0)
            return Fail(kDeviceError, what + ", reason: " + N(n) + ").");
        if (!wait)
            return Result();
        // Only the acknowledgement of this message ends the wait.
        pending_[mid] = -1;
        int reason = 0;
        // A timeout says that no answer came, not that the message was lost: it has been handed to
        // the stack and may still arrive.
        if (!WaitAck(lock, mid, timeoutMs, &reason))
            return Result::FromCode(kClientTimeout);
        // Lower reasons are not failures. For instance 0x10, by which MQTT 5 says that nobody
        // subscribes to the topic, counts as success.
        if (reason >= kRefused)
            return Result::FromCodeStringCause(
                kDeviceError, what + ").",
                Fail(kDeviceError, "The broker refused the message: " + ReasonText(reason) + "."));
        // ackResult_ is shared: it holds the last connect or disconnect outcome or a handler's
        // failure, so an error recorded there makes an acknowledged publish fail as well.
        if (!ackResult_.IsOk())
            return Result::FromCodeStringCause(kDeviceError, what + ").", ackResult_);
        return Result();
    });
}

ResultOr<std::uint32_t> MqttClient::Subscribe(const std::string& topic, IMqttRecv* receiver, std::int32_t qos,
                                              std::uint32_t timeoutMs) {
    try {
        if (!IsConnected())
            return Fail(kClientBusy, "Client is not connected.");
        if (receiver == nullptr || topic.empty())
            return Fail(kClientInvalidArgument, "Invalid arguments for mqtt subscribe.");
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint32_t id = NextId();
        std::vector<Entry>& entries = table_[topic];
        // An earlier receiver of the same filter means the broker was already asked, so a further
        // one just joins the table. Its QoS and timeout are not used then.
        const bool present = !entries.empty();
        // Entered before the request, so that HandleMessage finds the receiver even for a retained
        // message that follows the subscription at once.
        entries.push_back({id, receiver});
        if (present)
            return id;
        int mid = 0;
        const int n = IsV5() ? QvMqtt_subscribe_v5(handle_, &mid, topic.c_str(), qos, 0, nullptr)
                             : QvMqtt_subscribe(handle_, &mid, topic.c_str(), qos);
        const std::string what = "subscribe to topic '" + topic + "' (qos: " + N(qos);
        Result failure;
        int reason = 0;
        if (n >= 0 && timeoutMs != 0)
            pending_[mid] = -1;
        // The order of the tests matters: n rules out a request that was not sent, for which no
        // entry in pending_ exists, before WaitAck may run. The reason is meaningful only after
        // that wait succeeded.
        if (n < 0)
            failure = Fail(kDeviceError, "Failed " + what + ", reason: " + N(n) + ").");
        else if (timeoutMs != 0 && !WaitAck(lock, mid, timeoutMs, &reason))
            failure = Fail(kClientTimeout, "Failed to " + what + ").");
        else if (timeoutMs != 0 && reason >= kRefused)
            failure = Result::FromCodeStringCause(
                kDeviceError, "Failed " + what + ").",
                Fail(kDeviceError, "The broker refused the subscription: " + ReasonText(reason) + "."));
        else if (timeoutMs != 0 && !ackResult_.IsOk())
            failure = Result::FromCodeStringCause(kDeviceError, "Failed " + what + ").", ackResult_);
        if (!failure.IsOk()) {
            // The caller gets no identifier for a failed subscription, so it
            // cannot remove the receiver later: it must not stay behind.
            RemoveEntry(topic, id);
            return failure;
        }
        return id;
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result MqttClient::Unsubscribe(const std::string& topic, std::uint32_t subscriptionId, std::uint32_t timeoutMs) {
    return Guarded([&]() -> Result {
        if (topic.empty())
            return Fail(kClientInvalidArgument, "Invalid topic for mqtt unsubscribe.");
        if (!IsConnected()) {
            // The caller gives the receiver up whatever the broker knows: it
            // leaves the table (and the subscription the client would restore
            // at its next connect goes too), so nothing is delivered to it
            // after it is gone.
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = table_.find(topic);
            // Just the last receiver of a filter ends the stack's subscription; with others left
            // it must go on. The outcome is ignored, since the caller is told about the missing
            // connection anyway.
            if (found != table_.end() && found->second.size() == 1) {
                int mid = 0;
                (void)(IsV5() ? QvMqtt_unsubscribe_v5(handle_, &mid, topic.c_str(), nullptr)
                              : QvMqtt_unsubscribe(handle_, &mid, topic.c_str()));
            }
            RemoveEntry(topic, subscriptionId);
            return Fail(kClientBusy, "Client is not connected.");
        }
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = table_.find(topic);
        // A topic that nobody subscribed to counts as removed, so a repeated call succeeds while
        // connected.
        if (found == table_.end())
            return Result();
        Result result;
        // With more than one receiver the broker is not involved, and removing the table entry is
        // all there is to do.
        if (found->second.size() == 1) {
            int mid = 0;
            const int n = IsV5() ? QvMqtt_unsubscribe_v5(handle_, &mid, topic.c_str(), nullptr)
                                 : QvMqtt_unsubscribe(handle_, &mid, topic.c_str());
            int reason = 0;
            if (n >= 0 && timeoutMs != 0)
                pending_[mid] = -1;
            // No reason is tested as in Subscribe: both unsubscribe callbacks pass 0, so the value
            // could not show a refusal.
            if (n < 0)
                result = Fail(kDeviceError, "Failed to unsubscribe from topic '" + topic + "' (reason: " + N(n) + ").");
            else if (timeoutMs != 0 && !WaitAck(lock, mid, timeoutMs, &reason))
                result = Result::FromCode(kClientTimeout);
            else if (timeoutMs != 0 && !ackResult_.IsOk())
                result = Result::FromCodeStringCause(kDeviceError, "Failed to unsubscribe from topic '" + topic + "'.",
                                                     ackResult_);
        }
        // The receiver leaves the table even when the broker did not confirm:
        // the caller gives it up now and may destroy it.
        RemoveEntry(topic, subscriptionId);
        return result;
    });
}

void MqttClient::RemoveEntry(const std::string& topic, std::uint32_t id) {
    // The caller must hold mutex_. The topic is looked up anew because WaitAck releases the lock,
    // and the table may have changed since the caller's own search.
    auto found = table_.find(topic);
    if (found == table_.end())
        return;
    std::vector<Entry>& entries = found->second;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->id == id) {
            entries.erase(it);
            break;
        }
    }
    // A topic without receivers is dropped. Subscribe takes a non-empty list as proof that the
    // broker was asked, and HandleMessage would otherwise go on matching a dead filter.
    if (entries.empty())
        table_.erase(found);
}

Result MqttClient::SetLastWill(const std::string& topic, const std::uint8_t* payload, std::uint32_t length,
                               std::int32_t qos, bool retain) {
    return Guarded([&]() -> Result {
        if (topic.empty())
            return Fail(kClientInvalidArgument, "Invalid topic for mqtt set last will.");
        // An empty will is refused here, although Publish accepts an empty payload, which the
        // writer uses to clear retained topics.
        if (payload == nullptr || length == 0)
            return Fail(kInvalidPayload, "Invalid payload for mqtt set last will.");
        if (handle_ == nullptr)
            return Fail(0x718, "Mqtt client not initialized.");
        // No connection is required: the stack keeps the will and needs nothing but the handle.
        const int n =
            IsV5() ? QvMqtt_will_set_v5(handle_, topic.c_str(), static_cast<int>(length), payload, qos, retain, nullptr)
                   : QvMqtt_will_set(handle_, topic.c_str(), static_cast<int>(length), payload, qos, retain);
        if (n < 0)
            return Fail(kDeviceError, "Failed set last will for topic '" + topic + "' (retain: " + B(retain) +
                                          ", qos: " + N(qos) + ", reason: " + N(n) + ").");
        std::lock_guard<std::mutex> lock(mutex_);
        willSet_ = true;
        return Result();
    });
}

void MqttClient::RecordHandlerFailure(const char* what, const char* detail) {
    // Locks mutex_ itself, so it must be called without it; in the handlers' catch blocks the
    // guard of the try block is already gone. Its own exceptions are swallowed because the callers
    // run inside C callbacks. "message" without detail gives "Failed to handle message."
    try {
        std::string text = std::string("Failed to handle ") + what;
        text += detail != nullptr ? std::string(". ") + detail + "." : std::string(".");
        std::lock_guard<std::mutex> lock(mutex_);
        ackResult_ = Result::FromCodeString(kHandlerFailed, text);
    } catch (...) {
    }
}

void MqttClient::HandleConnectAck(int rc, bool v5) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // The result is stored before acknowledged_ is set, all under one lock, so a woken Connect
        // sees the two together. MQTT 5 has its own reason codes, hence the choice between two
        // text sources.
        if (rc == 0) {
            ackResult_ = Result();
        } else {
            const std::string reason =
                v5 ? std::string(QvMqtt_result_text(rc)) : std::string("Connection refused. ") + ConnackText(rc);
            ackResult_ =
                Result::FromCodeString(kDeviceError, "Failed to connect to broker. " + reason + " (" + N(rc) + ").");
        }
        acknowledged_ = true;
        // Several threads may wait on signal_ for different things, so all are woken and test
        // their own condition.
        signal_.notify_all();
    } catch (const std::exception& e) {
        RecordHandlerFailure("connect acknowledge", e.what());
    } catch (...) {
        RecordHandlerFailure("connect acknowledge", nullptr);
    }
}

void MqttClient::HandleDisconnectAck(int rc) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // Records the outcome without waking anyone, since Disconnect does not wait for this
        // callback.
        ackResult_ = rc == 0 ? Result()
                             : Result::FromCodeString(kDeviceError, std::string("Failed to disconnect from broker. ") +
                                                                        QvMqtt_result_text(rc) + " (" + N(rc) + ").");
    } catch (const std::exception& e) {
        RecordHandlerFailure("disconnect acknowledge", e.what());
    } catch (...) {
        RecordHandlerFailure("disconnect acknowledge", nullptr);
    }
}

void MqttClient::HandleAck(int mid, int reason) {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        auto waiting = pending_.find(mid);
        if (waiting == pending_.end())
            return;  // nobody waits for it
        // Negative reasons become 0, because -1 in the table means still waiting and the wait
        // would not end.
        waiting->second = reason < 0 ? 0 : reason;
        signal_.notify_all();
    } catch (...) {
    }
}

void MqttClient::HandleMessage(const void* payload, std::int32_t length, const char* topic) {
    try {
        const char* name = topic != nullptr ? topic : "";
        // The matching entries are copied under the lock and called after it is released, so a
        // receiver may itself call methods that take mutex_. The member list is reused, which
        // relies on messages being handled one at a time.
        dispatch_.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [filter, entries] : table_) {
                bool match = false;
                // The filters may hold wildcards, so the stack does the matching; a filter it
                // reports as faulty is passed over. A receiver entered under two matching filters
                // gets the message twice.
                if (QvMqtt_topic_matches_sub(handle_, filter.c_str(), name, &match) == 0 && match)
                    dispatch_.insert(dispatch_.end(), entries.begin(), entries.end());
            }
        }
        // An exception from one receiver ends the loop, so those after it do not see this message.
        // The handler below records it in ackResult_, where the next waiting call finds it.
        for (const Entry& entry : dispatch_)
            entry.receiver->OnMessage(payload, length, name);
    } catch (const std::exception& e) {
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            ackResult_ = Result::FromCodeString(kHandlerFailed,
                                                std::string("Failed to handle message (reason: ") + e.what() + ").");
        } catch (...) {
        }
    } catch (...) {
        RecordHandlerFailure("message", nullptr);
    }
}

std::uint32_t MqttStateToCode(std::int32_t state) noexcept { return QvIot::MqttStatusResultCode(state); }

std::uint32_t MqttStateToHResult(std::int32_t state) noexcept {
    const std::uint32_t c = MqttStateToCode(state);
    if (c == 0)
        return 0;
    // Adds one of two bases, by the size of the code: 0x719 becomes 0x98110719 and 0x8000 becomes
    // 0x98538000. Success stays 0 without a base.
    return c >= 0x8000 ? 0x98530000u + c : 0x98110000u + c;
}

const char* MqttStateName(std::int32_t state) noexcept { return QvIot::MqttStatusText(state); }

std::string MqttStateNameString(std::int32_t state) { return MqttStateName(state); }

bool IsMqttConnectFailure(std::int32_t state) noexcept {
    // A fixed list of states: 5, 6 and 37 to 39 give true, anything else false, 0 included.
    return state == 5 || state == 6 || state == 37 || state == 38 || state == 39;
}

ResultOr<std::uint32_t> ReadMqttLibraryVersion() {
    int major = 0, minor = 0, revision = 0;
    const int n = QvMqtt_lib_version(&major, &minor, &revision);
    if (n < 0)
        return Fail(kDeviceError, "Failed to read library version (reason: " + N(n) + ").");
    // Packs major into the lowest byte, minor above it and revision into the upper half: 2.1.3
    // gives 0x00030102. Compare the parts and not the packed numbers, since the revision weighs
    // most in them.
    return static_cast<std::uint32_t>(major & 0xFF) | (static_cast<std::uint32_t>(minor & 0xFF) << 8) |
           (static_cast<std::uint32_t>(revision & 0xFFFF) << 16);
}

}  // namespace QvMeasSrv
