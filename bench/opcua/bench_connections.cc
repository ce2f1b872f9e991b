// What connections cost the server: threads and memory of idle secure
// channels, and the memory requests still being received hold at the total
// cap and leave behind once they are dropped. Raw opc.tcp clients in the same
// process; the figures are the process's (from /proc/self).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opcua/securechannel/uasecurechannel.h"

namespace {

using Bytes = std::vector<OpcUa_Byte>;

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

int processThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return 0;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Answers nothing: the benchmarks send no complete request.
class SilentHandler : public UaSecureChannel::ServiceHandler {
  public:
    void onRequest(const std::shared_ptr<UaSecureChannel::SecureChannel>&, OpcUa_UInt32,
                   UaSecureChannel::EncodeableHolder) override {}
};

Bytes frame(const char* type, char chunk, const Bytes& body) {
    Bytes m = {static_cast<OpcUa_Byte>(type[0]),
               static_cast<OpcUa_Byte>(type[1]),
               static_cast<OpcUa_Byte>(type[2]),
               static_cast<OpcUa_Byte>(chunk),
               0,
               0,
               0,
               0};
    m.insert(m.end(), body.begin(), body.end());
    auto n = static_cast<OpcUa_UInt32>(m.size());
    for (int i = 0; i < 4; ++i)
        m[4 + static_cast<std::size_t>(i)] = static_cast<OpcUa_Byte>(n >> (8 * i));
    return m;
}

// A raw client with an open secure channel (policy None).
class RawChannel {
  public:
    explicit RawChannel(OpcUa_UInt16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
            return;
        Bytes hello;
        UaStack::Encoder h(hello);
        h.writeUInt32(0);
        h.writeUInt32(65536);
        h.writeUInt32(65536);
        h.writeUInt32(0);
        h.writeUInt32(0);
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachCopy(&url, "opc.tcp://localhost/bench");
        h.writeString(url);
        OpcUa_String_Clear(&url);
        if (!sendAll(frame("HEL", 'F', hello)) || receive().empty())
            return;
        Bytes open;
        UaStack::Encoder e(open);
        e.writeUInt32(0);
        OpcUa_String policy;
        OpcUa_String_Initialize(&policy);
        OpcUa_String_AttachCopy(&policy, UaSecureChannel::kSecurityPolicyNone);
        e.writeString(policy);
        OpcUa_String_Clear(&policy);
        OpcUa_ByteString none;
        OpcUa_ByteString_Initialize(&none);
        e.writeByteString(none);
        e.writeByteString(none);
        e.writeUInt32(m_seq++);
        e.writeUInt32(1);
        OpcUa_NodeId id;
        OpcUa_NodeId_Initialize(&id);
        id.Identifier.Numeric = OpcUa_OpenSecureChannelRequest_EncodeableType.BinaryEncodingTypeId;
        e.writeNodeId(id);
        OpcUa_OpenSecureChannelRequest req;
        OpcUa_OpenSecureChannelRequest_Initialize(&req);
        req.RequestType = OpcUa_SecurityTokenRequestType_Issue;
        req.SecurityMode = OpcUa_MessageSecurityMode_None;
        req.RequestedLifetime = 3600000;
        e.writeEncodeable(&OpcUa_OpenSecureChannelRequest_EncodeableType, &req);
        if (!sendAll(frame("OPN", 'F', open)))
            return;
        Bytes r = receive();
        if (r.size() < 12 || std::memcmp(r.data(), "OPN", 3) != 0)
            return;
        m_channelId = r[8] | (r[9] << 8) | (r[10] << 16) | (static_cast<OpcUa_UInt32>(r[11]) << 24);
        // The token id follows the response header in the body; the server's first token is 1.
        m_tokenId = 1;
        m_open = true;
    }
    ~RawChannel() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_open; }
    // One chunk of a request that is never finished; false once the server closed.
    bool sendPart(OpcUa_UInt32 requestId, const Bytes& body) {
        Bytes b;
        UaStack::Encoder e(b);
        e.writeUInt32(m_channelId);
        e.writeUInt32(m_tokenId);
        e.writeUInt32(m_seq++);
        e.writeUInt32(requestId);
        b.insert(b.end(), body.begin(), body.end());
        return sendAll(frame("MSG", 'C', b));
    }

  private:
    bool sendAll(const Bytes& b) {
        std::size_t at = 0;
        while (at < b.size()) {
            ssize_t n = ::send(m_fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool readAll(OpcUa_Byte* p, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(m_fd, p + got, n - got, 0);
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    Bytes receive() {
        Bytes m(8);
        if (!readAll(m.data(), 8))
            return {};
        OpcUa_UInt32 size = m[4] | (m[5] << 8) | (m[6] << 16) | (static_cast<OpcUa_UInt32>(m[7]) << 24);
        if (size < 8 || size > (1u << 20))
            return {};
        m.resize(size);
        if (!readAll(m.data() + 8, size - 8))
            return {};
        return m;
    }

    int m_fd = -1;
    bool m_open = false;
    OpcUa_UInt32 m_channelId = 0, m_tokenId = 0, m_seq = 1;
};

// N idle clients with an open secure channel each: the threads the process
// runs and the resident memory per connection. The aim: threads independent
// of N, a few kB per connection (a few MB for 1,000).
void BM_IdleSecureChannels(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    SilentHandler handler;
    UaSecureChannel::ChannelManager channels(&handler);
    UaTransport::TcpLimits limits;
    limits.maxConnections = static_cast<OpcUa_UInt32>(n + 16);
    UaTransport::Listener listener(&channels, limits);
    if (OpcUa_IsBad(listener.open("127.0.0.1", 0))) {
        state.SkipWithError("cannot listen");
        return;
    }
    double kbPerConnection = 0, threadsIdle = 0, threadsServing = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t rssBefore = residentBytes();
        threadsIdle = processThreads();
        std::vector<std::unique_ptr<RawChannel>> clients;
        for (std::size_t i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<RawChannel>(listener.port()));
            if (!clients.back()->isOpen()) {
                state.SkipWithError("a client could not open its channel");
                return;
            }
        }
        waitFor([&] { return channels.channelCount() == n; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kbPerConnection =
            (static_cast<double>(residentBytes()) - static_cast<double>(rssBefore)) / 1024.0 / static_cast<double>(n);
        threadsServing = processThreads();
        clients.clear();
        waitFor([&] { return channels.channelCount() == 0; });
    }
    state.counters["kB_per_connection"] = kbPerConnection;
    state.counters["MB_all"] = kbPerConnection * static_cast<double>(n) / 1024.0;
    state.counters["threads_idle"] = threadsIdle;
    state.counters["threads_serving"] = threadsServing;
}
BENCHMARK(BM_IdleSecureChannels)->Arg(10)->Arg(200)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Requests still being received at the total cap (64 MiB, the server's
// default): 8 clients each leave one request of 7.5 MiB unfinished. The
// counters: what the channels count, what is resident while they hold it and
// what stays resident 1 s after the clients went (each against the idle
// process, in MiB), in the last of three rounds.
void BM_PartialRequestsAtTheCap(benchmark::State& state) {
    SilentHandler handler;
    UaSecureChannel::ChannelLimits channelLimits;
    channelLimits.maxTotalPartialRequestBytes = 64u << 20;
    UaSecureChannel::ChannelManager channels(&handler, channelLimits);
    UaTransport::Listener listener(&channels);
    if (OpcUa_IsBad(listener.open("127.0.0.1", 0))) {
        state.SkipWithError("cannot listen");
        return;
    }
    constexpr int kClients = 8, kChunks = 121;
    const Bytes part(65000, 0x55);
    const double mib = 1024.0 * 1024.0;
    const std::size_t idle = residentBytes();
    double counted = 0, held = 0, after = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            {
                std::vector<std::unique_ptr<RawChannel>> clients;
                std::vector<std::thread> senders;
                for (int i = 0; i < kClients; ++i)
                    clients.push_back(std::make_unique<RawChannel>(listener.port()));
                for (auto& c : clients)
                    senders.emplace_back([&part, client = c.get()] {
                        for (int k = 0; k < kChunks && client->sendPart(7, part); ++k) {
                        }
                    });
                for (auto& t : senders)
                    t.join();
                waitFor([&] { return channels.partialRequestBytes() >= std::size_t{kClients} * kChunks * part.size(); },
                        std::chrono::seconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                counted = static_cast<double>(channels.partialRequestBytes()) / mib;
                held = (static_cast<double>(residentBytes()) - static_cast<double>(idle)) / mib;
            }
            waitFor([&] { return channels.channelCount() == 0 && channels.partialRequestBytes() == 0; });
            std::this_thread::sleep_for(std::chrono::seconds(1));
            after = (static_cast<double>(residentBytes()) - static_cast<double>(idle)) / mib;
        }
    }
    state.counters["counted_MiB"] = counted;
    state.counters["held_MiB"] = held;
    state.counters["after_MiB"] = after;
}
BENCHMARK(BM_PartialRequestsAtTheCap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
