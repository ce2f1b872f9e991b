#include "measlib/kpw/router_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bytes_internal.h"
#include "paths_internal.h"
#include "router_link_internal.h"

namespace QvVrl {

using detail::GetU16;
using detail::GetU32;
using detail::PutU16;
using detail::PutU32;

std::atomic<uint32_t> gRouterRegisterTimeoutMs{20000};
std::atomic<uint32_t> gRouterQueryTimeoutMs{5000};

namespace {

constexpr uint32_t kErrOutOfMemory = 0x70A;
constexpr uint32_t kErrInvalidParameter = 0x70B;
constexpr uint32_t kErrNotSupported = 0x701;
constexpr uint32_t kErrNotFoundHr = 0x9811070Cu;

using Clock = std::chrono::steady_clock;

}  // namespace

// ---------------------------------------------------------------------------
// CVrlTcpClientSocket

CVrlTcpClientSocket::CVrlTcpClientSocket() : CTcpSocket(nullptr, nullptr) { SetIpv4Mode(true); }

CVrlTcpClientSocket::~CVrlTcpClientSocket() {
    Stop();
    std::lock_guard lk(lock_);
    if (stashed_)
        FreeItem(stash_);
}

void CVrlTcpClientSocket::AddRef() { refCount_.fetch_add(1); }

void CVrlTcpClientSocket::Release() {
    if (refCount_.fetch_sub(1) == 1)
        delete this;
}

void CVrlTcpClientSocket::FreeItem(RouterItem& item) {
    std::free(item.data);
    item.data = nullptr;
}

VrlAddr CVrlTcpClientSocket::AssignedAddress() {
    std::lock_guard lk(lock_);
    return assigned_;
}

void CVrlTcpClientSocket::CloseSocket() { CTcpSocket::Close(); }

uint32_t CVrlTcpClientSocket::ConnectRouter() {
    linkDown_ = true;
    CloseSocket();
    parser_.Reset();
    std::string path = VrlRouterClient::Instance().ResolveSocketPath();
    int r;
    if (!path.empty()) {
        r = CreateUnix("");
        if (r == 0)
            r = ConnectUnix(path.c_str());
    } else {
        VrlRouterClient::Settings s = VrlRouterClient::Instance().CurrentSettings();
        r = CreateInet(0, nullptr, kTypeStream, false);
        if (r == 0) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = s.tcpPort != 0 ? s.tcpPort : htons(kDefaultRouterTcpPort);
            sa.sin_addr.s_addr = s.ipv4 != 0 ? s.ipv4 : htonl(INADDR_LOOPBACK);
            r = CTcpSocket::Connect(reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        }
    }
    if (r != 0)
        CloseSocket();
    return static_cast<uint32_t>(r);
}

bool CVrlTcpClientSocket::SendControl(uint16_t command, const uint8_t* body, uint32_t length) {
    uint8_t frame[kRouterPrefixSize + 8];
    if (length > 8)
        return false;
    PutU16(frame, command);
    PutU32(frame + 2, length);
    if (length != 0)
        std::memcpy(frame + kRouterPrefixSize, body, length);
    ssize_t want = static_cast<ssize_t>(kRouterPrefixSize + length);
    return Send(frame, static_cast<size_t>(want)) == want;
}

uint32_t CVrlTcpClientSocket::RegisterPort(uint16_t port) {
    {
        std::lock_guard lk(lock_);
        linkStop_ = false;
    }
    if (ConnectRouter() != 0)
        return VrlError::kNotConnected;
    {
        std::lock_guard lk(lock_);
        connectAnswer_ = false;
    }
    uint8_t body[2];
    PutU16(body, port);
    bool ok = SendControl(RouterCmd::kPortConnect, body, sizeof(body));
    if (ok) {
        std::unique_lock lk(lock_);
        cv_.wait_for(lk, std::chrono::milliseconds(gRouterRegisterTimeoutMs.load()), [this] { return connectAnswer_; });
        ok = connectAnswer_ && !linkStop_ && !linkDown_;
    }
    if (!ok) {
        CloseSocket();
        return VrlError::kNotConnected;
    }
    return 0;
}

uint32_t CVrlTcpClientSocket::StartSendThread() {
    std::lock_guard lk(lock_);
    if (sendThread_.joinable())
        return 0;
    sendStop_ = false;
    try {
        sendThreadRunning_ = true;
        sendThread_ = std::thread(&CVrlTcpClientSocket::SendLoop, this);
    } catch (const std::system_error& e) {
        sendThreadRunning_ = false;
        return static_cast<uint32_t>(e.code().value());
    }
    return 0;
}

uint32_t CVrlTcpClientSocket::Connect(uint16_t port) {
    uint32_t r = RegisterPort(port);
    if (r != 0)
        return r;
    r = StartSendThread();
    if (r != 0) {
        Stop();
        return r;
    }
    return 0;
}

bool CVrlTcpClientSocket::WaitForControlItem(uint16_t command, RouterItem& out, uint32_t budgetMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline)
            return false;
        int32_t remaining =
            static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        RouterItem item;
        if (!GetNextItem(item, remaining))
            return false;
        if (item.command == command) {
            out = item;
            return true;
        }
        FreeItem(item);
    }
}

bool CVrlTcpClientSocket::QueryNetId(VrlNetId* out) {
    {
        std::lock_guard lk(lock_);
        if (assigned_.port != 0) {
            if (out != nullptr)
                *out = assigned_.netId;
            return true;
        }
        linkStop_ = false;
    }
    if (ConnectRouter() != 0)
        return false;
    // Accept answers before the request leaves, so a quick router is not missed.
    linkDown_ = false;
    static const uint8_t zero[4] = {};
    bool ok = SendControl(RouterCmd::kGetNetId, zero, sizeof(zero));
    RouterItem item;
    if (ok)
        ok = WaitForControlItem(RouterCmd::kGetNetId, item, gRouterQueryTimeoutMs.load());
    if (ok && out != nullptr) {
        std::lock_guard lk(lock_);
        *out = assigned_.netId;
    }
    linkDown_ = true;
    CloseSocket();
    return ok;
}

bool CVrlTcpClientSocket::ProbeRouter() {
    {
        std::lock_guard lk(lock_);
        linkStop_ = false;
    }
    if (ConnectRouter() != 0)
        return false;
    linkDown_ = false;
    bool ok = SendControl(RouterCmd::kIsRunning, nullptr, 0);
    RouterItem item;
    if (ok)
        ok = WaitForControlItem(RouterCmd::kIsRunning, item, gRouterQueryTimeoutMs.load());
    bool running = ok && item.value == 1;
    linkDown_ = true;
    CloseSocket();
    return running;
}

void CVrlTcpClientSocket::Stop() {
    linkDown_ = true;
    sendThreadRunning_ = false;
    {
        std::unique_lock lk(lock_);
        linkStop_ = true;
        cv_.notify_all();
        // Give the send thread up to two seconds to empty its queue.
        if (sendThread_.joinable()) {
            cv_.wait_for(lk, std::chrono::seconds(2), [this] { return sendQueue_.empty(); });
        }
        sendStop_ = true;
        cv_.notify_all();
    }
    CloseSocket();
    std::thread t;
    {
        std::lock_guard lk(lock_);
        t = std::move(sendThread_);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
    ClearReceiveQueue();
    ClearSendQueue();
}

bool CVrlTcpClientSocket::GetNextItem(RouterItem& item, int32_t timeoutMs) {
    std::unique_lock lk(lock_);
    if (stashed_) {
        item = stash_;
        stash_ = RouterItem{};
        stashed_ = false;
        return true;
    }
    auto ready = [this] { return !receiveQueue_.empty() || linkStop_; };
    if (timeoutMs < 0) {
        cv_.wait(lk, ready);
    } else {
        cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (receiveQueue_.empty())
        return false;
    item = receiveQueue_.front();
    receiveQueue_.pop_front();
    return true;
}

void CVrlTcpClientSocket::StashItem(const RouterItem& item) {
    std::lock_guard lk(lock_);
    if (stashed_)
        FreeItem(stash_);
    stash_ = item;
    stashed_ = true;
}

uint32_t CVrlTcpClientSocket::EnqueueReceived(const RouterItem& item) {
    std::lock_guard lk(lock_);
    if (linkDown_) {
        std::free(item.data);
        return VrlError::kNotConnected;
    }
    try {
        receiveQueue_.push_back(item);
    } catch (const std::bad_alloc&) {
        std::free(item.data);
        return kErrOutOfMemory;
    }
    cv_.notify_all();
    return 0;
}

uint32_t CVrlTcpClientSocket::EnqueueFrame(const VrlCmd* cmd, uint32_t length) {
    if (cmd == nullptr)
        return kErrInvalidParameter;
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + kRouterPrefixSize));
    if (buffer == nullptr)
        return kErrOutOfMemory;
    PutU16(buffer, RouterCmd::kFrame);
    PutU32(buffer + 2, length);
    std::memcpy(buffer + kRouterPrefixSize, cmd, length);
    std::lock_guard lk(lock_);
    if (linkDown_) {
        std::free(buffer);
        return VrlError::kNotConnected;
    }
    // A frame leaves from the port this connection registered, whatever its
    // header claims: receivers decide by the source whom they obey.
    if (length >= kVrlHeaderSize && assigned_.port != 0)
        std::memcpy(buffer + kRouterPrefixSize + offsetof(VrlHeader, sourceNetId), &assigned_, sizeof(assigned_));
    try {
        sendQueue_.push_back(buffer);
    } catch (const std::bad_alloc&) {
        std::free(buffer);
        return kErrOutOfMemory;
    }
    cv_.notify_all();
    return 0;
}

uint32_t CVrlTcpClientSocket::EnqueueFrameChecked(const VrlCmd* cmd, uint32_t length) {
    if (cmd == nullptr)
        return kErrInvalidParameter;
    if (length < static_cast<uint64_t>(cmd->header.dataLength) + kVrlHeaderSize)
        return 0x705;
    return EnqueueFrame(cmd, length);
}

void CVrlTcpClientSocket::ClearReceiveQueue() {
    std::lock_guard lk(lock_);
    for (auto& item : receiveQueue_)
        FreeItem(item);
    receiveQueue_.clear();
}

void CVrlTcpClientSocket::ClearSendQueue() {
    std::lock_guard lk(lock_);
    for (uint8_t* b : sendQueue_)
        std::free(b);
    sendQueue_.clear();
}

void CVrlTcpClientSocket::SendLoop() {
    for (;;) {
        uint8_t* frame = nullptr;
        {
            std::unique_lock lk(lock_);
            cv_.wait(lk, [this] { return sendStop_ || !sendQueue_.empty(); });
            if (sendQueue_.empty())
                break;  // send stop
            frame = sendQueue_.front();
            sendQueue_.pop_front();
            if (sendQueue_.empty())
                cv_.notify_all();
        }
        size_t total = kRouterPrefixSize + static_cast<size_t>(GetU32(frame + 2));
        ssize_t sent = Send(frame, total);
        std::free(frame);
        if (sent != static_cast<ssize_t>(total))
            break;
    }
    linkDown_ = true;
    ClearSendQueue();
    std::lock_guard lk(lock_);
    cv_.notify_all();
}

void CVrlTcpClientSocket::OnReceive(int error, const uint8_t* data, uint32_t length) {
    if (error != 0 || data == nullptr) {
        std::lock_guard lk(lock_);
        connectAnswer_ = true;
        linkDown_ = true;
        cv_.notify_all();
        return;
    }
    if (length == 0) {
        CloseSocket();
        return;
    }
    if (!parser_.Feed(data, length, *this)) {
        parser_.Reset();
        CloseSocket();
    }
}

void CVrlTcpClientSocket::OnRouterControl(uint16_t command, const uint8_t* body, uint32_t) {
    switch (command) {
        case RouterCmd::kPortConnect: {
            std::lock_guard lk(lock_);
            std::memcpy(&assigned_, body, sizeof(assigned_));
            linkDown_ = false;
            connectAnswer_ = true;
            cv_.notify_all();
            break;
        }
        case RouterCmd::kStateChange:
        case RouterCmd::kIsRunning: {
            RouterItem item;
            item.value = GetU32(body);
            item.command = command;
            EnqueueReceived(item);
            break;
        }
        case RouterCmd::kGetNetId: {
            {
                std::lock_guard lk(lock_);
                if (assigned_.port != 0)
                    break;
                std::memcpy(assigned_.netId.b, body, 6);
            }
            RouterItem item;
            item.command = command;
            EnqueueReceived(item);
            break;
        }
        default: break;
    }
}

void CVrlTcpClientSocket::OnRouterFrame(const uint8_t* frame, uint32_t length) {
    auto* copy = static_cast<uint8_t*>(std::malloc(length));
    if (copy == nullptr)
        return;  // dropped
    std::memcpy(copy, frame, length);
    RouterItem item;
    item.data = copy;
    item.length = length;
    item.command = RouterCmd::kFrame;
    EnqueueReceived(item);
}

void CVrlTcpClientSocket::OnClose(int) {
    bool queued = false;
    const bool sendRunning = sendThreadRunning_.load();
    if (sendRunning && !closedByRouter_.exchange(true)) {
        RouterItem item;
        item.value = 2;
        item.command = RouterCmd::kStateChange;
        queued = EnqueueReceived(item) == 0;
        VrlRouterClient::Instance().ClearCachedNetId();
    }
    linkDown_ = true;
    if (!queued || !sendRunning) {
        std::lock_guard lk(lock_);
        connectAnswer_ = true;
        linkStop_ = true;
        cv_.notify_all();
    }
}

// ---------------------------------------------------------------------------
// VrlRouterClient

namespace {

bool ParseDecimal(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

VrlRouterClient& VrlRouterClient::Instance() {
    static VrlRouterClient instance;
    return instance;
}

VrlRouterClient::VrlRouterClient() { ApplyEnvironmentOnce(); }

VrlRouterClient::~VrlRouterClient() {
    std::map<uint16_t, CVrlTcpClientSocket*> left;
    {
        std::lock_guard lk(lock_);
        left.swap(connections_);
    }
    for (auto& [port, conn] : left)
        conn->Release();
}

void VrlRouterClient::ApplyEnvironmentOnce() {
    std::call_once(environmentOnce_, [this] {
        const char* text = std::getenv(kRouterAddressVariable);
        if (text != nullptr && *text != '\0')
            ApplyRouterAddressText(*this, text);
    });
}

bool ApplyRouterAddressText(VrlRouterClient& client, const std::string& text) {
    if (text.rfind("unix:", 0) == 0) {
        std::string path = text.substr(5);
        if (path.empty())
            return false;
        return client.SetRouterSocketPath(path.c_str()) == 0;
    }
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    uint64_t port = 0;
    if (!ParseDecimal(text.substr(colon + 1), port) || port == 0 || port > 65535)
        return false;
    std::string host = text.substr(0, colon);
    return client.SetRouterAddress(AF_INET, host.c_str(), static_cast<uint16_t>(port)) == 0;
}

void RouterLinkTesting::Reset() {
    VrlRouterClient& c = VrlRouterClient::Instance();
    {
        std::lock_guard lk(c.lock_);
        c.transportDecided_ = false;
        c.useRouterLink_ = false;
        c.initialised_ = false;
        NetIdClear(c.cachedNetId_);
    }
    {
        std::lock_guard lk(c.settingsLock_);
        c.settings_ = VrlRouterClient::Settings{};
        c.defaultPathChecked_ = false;
    }
    const char* text = std::getenv(kRouterAddressVariable);
    if (text != nullptr && *text != '\0')
        ApplyRouterAddressText(c, text);
}

VrlRouterClient::Settings VrlRouterClient::CurrentSettings() {
    std::lock_guard lk(settingsLock_);
    return settings_;
}

std::string VrlRouterClient::ResolveSocketPath() {
    std::lock_guard lk(settingsLock_);
    if (settings_.socketPath.empty() && !defaultPathChecked_) {
        defaultPathChecked_ = true;
        std::string dir = RuntimePath(kRouterSocketDir);
        if (IsDirectory(dir))
            settings_.socketPath = dir + kRouterSocketName;
    }
    return settings_.socketPath;
}

bool VrlRouterClient::UseRouterLink() {
    Settings s;
    {
        std::lock_guard lk(lock_);
        if (transportDecided_)
            return useRouterLink_;
        s = CurrentSettings();
        if (s.useDriver)
            return false;
        if (s.ipv4 == 0 && s.socketPath.empty()) {
            transportDecided_ = true;
            useRouterLink_ = false;
            return false;
        }
        initialised_ = true;
        if (!s.socketPath.empty()) {
            transportDecided_ = true;
            useRouterLink_ = true;
            return true;
        }
    }
    auto probe = std::make_unique<CVrlTcpClientSocket>();
    bool running = probe->ProbeRouter();
    probe.reset();
    std::lock_guard lk(lock_);
    if (!transportDecided_) {
        transportDecided_ = true;
        useRouterLink_ = running;
    }
    return useRouterLink_;
}

bool VrlRouterClient::GetLocalNetIdFromRouter(VrlNetId* out) {
    {
        std::lock_guard lk(lock_);
        VrlNetId zero{};
        if (IsNotEqual(cachedNetId_, zero)) {
            if (out != nullptr)
                *out = cachedNetId_;
            return true;
        }
    }
    auto conn = std::make_unique<CVrlTcpClientSocket>();
    VrlNetId id{};
    bool ok = conn->QueryNetId(&id);
    conn.reset();
    if (!ok)
        return false;
    std::lock_guard lk(lock_);
    cachedNetId_ = id;
    if (out != nullptr)
        *out = id;
    return true;
}

void VrlRouterClient::ClearCachedNetId() {
    std::lock_guard lk(lock_);
    NetIdClear(cachedNetId_);
}

uint32_t VrlRouterClient::ConnectPort(const VrlPortRegistration& record, uint8_t answer[4],
                                      CVrlTcpClientSocket** connection) {
    {
        std::lock_guard lk(lock_);
        initialised_ = true;
    }
    if (connection == nullptr)
        return kErrInvalidParameter;
    if (record.portFlags & kPortFlagSecondHandle) {
        std::lock_guard lk(lock_);
        auto it = connections_.find(record.port);
        if (it == connections_.end())
            return kErrNotFoundHr;
        *connection = it->second;  // the map's reference moves to the caller
        connections_.erase(it);
        if (answer != nullptr) {
            PutU16(answer, record.port);
            PutU16(answer + 2, 0);
        }
        return 0;
    }
    auto* conn = new (std::nothrow) CVrlTcpClientSocket();
    if (conn == nullptr)
        return kErrOutOfMemory;
    conn->AddRef();
    conn->SetClosedByRouter(false);
    uint32_t r = conn->RegisterPort(record.fixedPort != 0 ? record.port : 0);
    if (r == 0) {
        r = conn->StartSendThread();
        if (r != 0)
            conn->Stop();
    }
    if (r != 0) {
        conn->Release();
        return r;
    }
    uint16_t assigned = conn->AssignedAddress().port;
    CVrlTcpClientSocket* stale = nullptr;
    {
        std::lock_guard lk(lock_);
        auto it = connections_.find(assigned);
        if (it != connections_.end())
            stale = it->second;
        conn->AddRef();
        connections_[assigned] = conn;
    }
    if (stale != nullptr)
        stale->Release();
    *connection = conn;  // the reference taken at creation
    if (answer != nullptr) {
        PutU16(answer, assigned);
        PutU16(answer + 2, 0);
    }
    return 0;
}

uint32_t VrlRouterClient::SetRouterAddress(uint16_t family, const char* ipv4, uint16_t port) {
    if (ipv4 == nullptr) {
        std::lock_guard lk(settingsLock_);
        settings_.useDriver = true;
        return 0;
    }
    if (family != AF_INET || port == 0)
        return kErrInvalidParameter;
    in_addr a{};
    if (inet_pton(AF_INET, ipv4, &a) != 1)
        return kErrInvalidParameter;
    {
        std::lock_guard lk(settingsLock_);
        settings_.ipv4 = a.s_addr;
        settings_.tcpPort = htons(port);
        settings_.socketPath.clear();
    }
    ClearCachedNetId();
    return 0;
}

uint32_t VrlRouterClient::SetRouterSocketPath(const char* path) {
    if (path == nullptr)
        return kErrInvalidParameter;
    {
        std::lock_guard lk(settingsLock_);
        settings_.ipv4 = 0;
        settings_.tcpPort = 0;
        settings_.socketPath = path;
    }
    ClearCachedNetId();
    return 0;
}

uint32_t VrlRouterClient::ParseRouterAddress(const char* text, uint16_t* vrlPort) {
    if (text == nullptr)
        return kErrInvalidParameter;
    std::string t = text;
    if (t.rfind("ux:", 0) == 0) {
        size_t colon = t.rfind(':');
        uint64_t number = 0;
        if (colon == std::string::npos || colon < 4 || colon + 1 >= t.size() ||
            !ParseDecimal(t.substr(colon + 1), number) || number == 0 || number > 0xFFFF) {
            return kErrInvalidParameter;
        }
        {
            std::lock_guard lk(settingsLock_);
            settings_.ipv4 = 0;
            settings_.tcpPort = 0;
            settings_.socketPath = t.substr(3, colon - 3);
        }
        ClearCachedNetId();
        if (vrlPort != nullptr)
            *vrlPort = static_cast<uint16_t>(number);
        return 0;
    }
    size_t last = t.rfind(':');
    if (last == std::string::npos || last == 0)
        return kErrNotSupported;
    size_t second = t.rfind(':', last - 1);
    if (second == std::string::npos || second == 0)
        return kErrNotSupported;
    std::string host = t.substr(0, second);
    uint64_t tcpPort = 0;
    uint64_t port = 0;
    in_addr a{};
    if (!ParseDecimal(t.substr(second + 1, last - second - 1), tcpPort) || !ParseDecimal(t.substr(last + 1), port) ||
        tcpPort < 1 || tcpPort > 65535 || port == 0 || port >= 65535 || inet_pton(AF_INET, host.c_str(), &a) != 1) {
        return kErrInvalidParameter;
    }
    {
        std::lock_guard lk(settingsLock_);
        settings_.ipv4 = a.s_addr;
        settings_.tcpPort = htons(static_cast<uint16_t>(tcpPort));
        settings_.socketPath.clear();
    }
    ClearCachedNetId();
    if (vrlPort != nullptr)
        *vrlPort = static_cast<uint16_t>(port);
    return 0;
}

}  // namespace QvVrl
