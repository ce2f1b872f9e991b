// Publishing throughput through a local mosquitto broker, our client stack
// (the C-style facade with its loop thread) beside libmosquitto (with its
// loop thread) in the same run, MQTT 3.1.1, 64-byte payloads. Each iteration
// publishes the same messages with both clients, one after the other,
// keeping at most `window` messages unacknowledged (the broker and
// libmosquitto get no in-flight limits of their own). QoS 1 and 2 runs end
// with the last completion; QoS 0 runs when the broker's TCP stack has
// acknowledged every byte of them (libmosquitto may write a later QoS 1
// message before queued QoS 0 ones, so no acknowledgement can stand for the
// messages before it). A separate subscriber (libmosquitto, subscribed at
// the run's QoS) receives every message; its rate is the end-to-end rate of
// each publisher, from the first publish to the last message received. When
// our publish call reports its send queue full (it answers at once, never
// waiting for room), the publisher pauses 100 us and tries again;
// libmosquitto queues without limit.
//
// Counters: messages per second of each client and ours / libmosquitto
// (`ratio`), the rate of the publish calls alone (`loop_*_per_s`), the
// subscriber's receive rate for each (`sub_*_per_s`,
// `sub_ratio`), how often our publish call answered "queue full" per run
// (`queue_full_ours`), the CPU per message of this process (`client_us_*`,
// the benchmark and the subscriber included) and of the broker
// (`broker_us_*`), and `lost` completions or messages (the run then fails).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/tcp.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measlib/foundation/processes.h"
#include "measlib/mqtt/mqtt_ext_client.h"
#include "measlib/testing/loopback_port.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPayloadBytes = 64;
constexpr auto kCompletionTimeout = std::chrono::seconds(30);  // without any progress
constexpr std::uint32_t kQueueFull = 0x98110716u;
constexpr auto kQueueFullPause = std::chrono::microseconds(100);

// A loopback port for the broker, reserved so that the kernel hands it to no
// other program meanwhile (measlib/testing/loopback_port.h).
std::uint16_t FreePort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

bool PortAccepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// One mosquitto broker for the whole run, plain listener on loopback.
class Broker {
  public:
    static Broker& Instance() {
        static Broker broker;
        return broker;
    }
    bool Ok() const { return process_ != nullptr; }
    // CPU seconds the broker has used so far.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(process_->ChildId()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = text.rfind(')');
        if (end == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                ticks += std::stod(field);  // utime, stime
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::uint16_t Port() const { return port_; }
    const std::string& Reason() const { return reason_; }

  private:
    Broker() {
        std::string binary;
        for (const char* candidate : {"/usr/sbin/mosquitto", "/usr/local/sbin/mosquitto", "/usr/bin/mosquitto"})
            if (::access(candidate, X_OK) == 0)
                binary = candidate;
        if (binary.empty()) {
            reason_ = "the mosquitto broker is not installed";
            return;
        }
        dir_ = (std::filesystem::temp_directory_path() / ("qv-mqtt-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir_);
        port_ = FreePort();
        std::string conf = "per_listener_settings false\nallow_anonymous true\npersistence false\n";
        if (::geteuid() == 0)
            conf += "user root\n";
        // No limits of the broker's own: the window of the run applies.
        conf += "log_dest none\nmax_queued_messages 0\nmax_inflight_messages 0\nlistener " + std::to_string(port_) +
                " 127.0.0.1\n";
        std::ofstream(dir_ + "/broker.conf") << conf;
        auto started = QvMeasSrv::StartProcess(binary + " -c " + dir_ + "/broker.conf", dir_);
        if (!started.IsOk()) {
            reason_ = "mosquitto could not be started";
            return;
        }
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && !PortAccepts(port_))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!PortAccepts(port_)) {
            reason_ = "mosquitto did not open its port";
            return;
        }
        process_ = started.Value();
    }
    ~Broker() {
        if (process_ != nullptr)
            (void)process_->Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string dir_;
    std::uint16_t port_ = 0;
    std::string reason_;
    std::shared_ptr<QvMeasSrv::Process> process_;
};

// Completions reported by a client's callbacks.
struct Completions {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t count = 0;
    bool connected = false;

    void Add() {
        {
            std::lock_guard<std::mutex> g(lock);
            ++count;
        }
        changed.notify_all();
    }
};

// What one client does: publish one message, and the completions it gets.
class Peer {
  public:
    virtual ~Peer() = default;
    // The socket to the broker.
    virtual int Socket() = 0;
    // 0 published, 1 try again (queue full), -1 failed.
    virtual int Publish(int qos, int* mid) = 0;
    Completions done;
};

const char kTopic[] = "qv/bench/throughput";
const std::string kPayload(kPayloadBytes, 'p');

class OurPeer : public Peer {
  public:
    explicit OurPeer(std::uint16_t port) {
        h_ = QvMqtt_new("qv-bench-ours", true, this);
        QvMqtt_lib_init(h_);
        QvMqtt_connect_callback_set(h_, [](QvMqttHandle, void* u, int rc) {
            Peer* p = static_cast<Peer*>(u);
            std::lock_guard<std::mutex> g(p->done.lock);
            p->done.connected = rc == 0;
            p->done.changed.notify_all();
        });
        QvMqtt_publish_callback_set(h_, [](QvMqttHandle, void* u, int) { static_cast<Peer*>(u)->done.Add(); });
        QvMqtt_int_option(h_, 1, 4);
        QvMqtt_connect(h_, "127.0.0.1", port, 60);
        QvMqtt_loop(h_);
    }
    ~OurPeer() override {
        QvMqtt_disconnect(h_);
        QvMqtt_loop_stop(h_, false);
        QvMqtt_lib_cleanup(h_);
        QvMqtt_destroy(h_);
    }
    int Publish(int qos, int* mid) override {
        *mid = 0;
        const int rc = QvMqtt_publish(h_, mid, kTopic, kPayloadBytes, kPayload.data(), qos, false, true);
        if (rc == 0)
            return 0;
        return static_cast<std::uint32_t>(rc) == kQueueFull ? 1 : -1;
    }

    int Socket() override { return socket_; }
    void SetSocket(int fd) { socket_ = fd; }

  private:
    QvMqttHandle h_ = nullptr;
    int socket_ = -1;
};

class MosquittoPeer : public Peer {
  public:
    explicit MosquittoPeer(std::uint16_t port) {
        mosquitto_lib_init();
        m_ = mosquitto_new("qv-bench-libmosquitto", true, this);
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // No limit of its own: the window of the run applies to both clients.
        mosquitto_max_inflight_messages_set(m_, 0);
        mosquitto_connect_callback_set(m_, [](mosquitto*, void* u, int rc) {
            Peer* p = static_cast<Peer*>(u);
            std::lock_guard<std::mutex> g(p->done.lock);
            p->done.connected = rc == 0;
            p->done.changed.notify_all();
        });
        mosquitto_publish_callback_set(m_, [](mosquitto*, void* u, int) {
            // libmosquitto reports QoS 0 messages as done once written; only
            // acknowledged messages count, as with our client.
            MosquittoPeer* p = static_cast<MosquittoPeer*>(u);
            if (p->countCompletions_.load())
                p->done.Add();
        });
        mosquitto_connect(m_, "127.0.0.1", port, 60);
        mosquitto_loop_start(m_);
    }
    ~MosquittoPeer() override {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
        mosquitto_lib_cleanup();
    }
    int Publish(int qos, int* mid) override {
        countCompletions_ = qos > 0;
        const int rc = mosquitto_publish(m_, mid, kTopic, kPayloadBytes, kPayload.data(), qos, false);
        return rc == MOSQ_ERR_SUCCESS ? 0 : -1;
    }

    int Socket() override { return mosquitto_socket(m_); }

  private:
    mosquitto* m_ = nullptr;
    std::atomic<bool> countCompletions_{true};
};

// The separate subscriber: counts the messages of the run's topic.
class Subscriber {
  public:
    Subscriber(std::uint16_t port, int qos) {
        mosquitto_lib_init();
        m_ = mosquitto_new("qv-bench-subscriber", true, this);
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_max_inflight_messages_set(m_, 0);
        mosquitto_connect_callback_set(m_, [](mosquitto* m, void* u, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, kTopic, static_cast<Subscriber*>(u)->qos_);
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* u, int, int, const int*) {
            Subscriber* s = static_cast<Subscriber*>(u);
            std::lock_guard<std::mutex> g(s->lock_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(m_, [](mosquitto*, void* u, const mosquitto_message*) {
            Subscriber* s = static_cast<Subscriber*>(u);
            if (s->received_.fetch_add(1) + 1 == s->target_.load()) {
                std::lock_guard<std::mutex> g(s->lock_);
                s->changed_.notify_all();
            }
        });
        qos_ = qos;
        mosquitto_connect(m_, "127.0.0.1", port, 60);
        mosquitto_loop_start(m_);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
        mosquitto_destroy(m_);
        mosquitto_lib_cleanup();
    }
    bool WaitSubscribed() {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(10), [&] { return subscribed_; });
    }
    void Expect(std::uint64_t count) {
        received_ = 0;
        target_ = count;
    }
    // False when not every message arrived within the time-out.
    bool WaitAll(std::uint64_t* missing) {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            const std::uint64_t before = received_.load();
            if (changed_.wait_for(g, kCompletionTimeout, [&] { return received_.load() >= target_.load(); }))
                return true;
            if (received_.load() == before) {  // no progress at all
                *missing = target_.load() - received_.load();
                return false;
            }
        }
    }

  private:
    mosquitto* m_ = nullptr;
    int qos_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> target_{0};
};

bool WaitConnected(Peer& peer) {
    std::unique_lock<std::mutex> g(peer.done.lock);
    return peer.done.changed.wait_for(g, std::chrono::seconds(10), [&] { return peer.done.connected; });
}

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Bytes of the connection that the broker's TCP stack has acknowledged.
std::uint64_t BytesAcked(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_bytes_acked : 0;
}

// Our client's socket: the connection to the broker's port that is not
// libmosquitto's.
int FindSocket(std::uint16_t brokerPort, int other) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (fd != other && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == brokerPort)
            return fd;
    }
    return -1;
}

struct RunTimes {
    double loop = -1;        // until the last publish call returned
    double publish = -1;     // until the last completion (QoS 0: the last byte acknowledged)
    double subscriber = -1;  // until the subscriber received the last message
    std::uint64_t queueFull = 0;
};

// Publishes `count` messages, at most `window` unacknowledged; the seconds it
// took (negative when completions were missing at the end) and the seconds
// until the subscriber received all of them.
RunTimes Run(Peer& peer, Subscriber& subscriber, int qos, std::uint64_t count, std::uint64_t window,
             std::uint64_t* lost) {
    RunTimes times;
    {
        std::lock_guard<std::mutex> g(peer.done.lock);
        peer.done.count = 0;
    }
    subscriber.Expect(count);
    const std::uint64_t bytes = count * (4 + (sizeof kTopic - 1) + kPayloadBytes);  // QoS 0 PUBLISH packets
    const std::uint64_t acked = BytesAcked(peer.Socket());
    const auto start = Clock::now();
    std::uint64_t sent = 0;
    while (sent < count) {
        if (qos > 0) {
            std::unique_lock<std::mutex> g(peer.done.lock);
            if (!peer.done.changed.wait_for(g, kCompletionTimeout, [&] { return sent - peer.done.count < window; })) {
                *lost = sent - peer.done.count;
                return times;
            }
        }
        int mid = 0;
        const int rc = peer.Publish(qos, &mid);
        if (rc < 0) {
            *lost = count - sent;
            return times;
        }
        if (rc == 1) {
            // The send queue is full: give the client a moment to write it.
            ++times.queueFull;
            std::this_thread::sleep_for(kQueueFullPause);
            continue;
        }
        ++sent;
    }
    times.loop = std::chrono::duration<double>(Clock::now() - start).count();
    if (qos == 0) {
        const auto end = Clock::now() + kCompletionTimeout;
        while (BytesAcked(peer.Socket()) - acked < bytes) {
            if (Clock::now() > end) {
                *lost = (bytes - (BytesAcked(peer.Socket()) - acked)) / (bytes / count);
                return times;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } else {
        std::unique_lock<std::mutex> g(peer.done.lock);
        if (!peer.done.changed.wait_for(g, kCompletionTimeout, [&] { return peer.done.count >= count; })) {
            *lost = count - peer.done.count;
            return times;
        }
    }
    times.publish = std::chrono::duration<double>(Clock::now() - start).count();
    if (!subscriber.WaitAll(lost))
        return times;
    times.subscriber = std::chrono::duration<double>(Clock::now() - start).count();
    return times;
}

void BM_Publish(benchmark::State& state) {
    Broker& broker = Broker::Instance();
    if (!broker.Ok()) {
        state.SkipWithError(broker.Reason().c_str());
        return;
    }
    const int qos = static_cast<int>(state.range(0));
    const std::uint64_t window = static_cast<std::uint64_t>(state.range(1));
    const std::uint64_t count = static_cast<std::uint64_t>(state.range(2));
    OurPeer ours(broker.Port());
    MosquittoPeer theirs(broker.Port());
    if (!WaitConnected(ours) || !WaitConnected(theirs)) {
        state.SkipWithError("a client did not connect");
        return;
    }
    ours.SetSocket(FindSocket(broker.Port(), theirs.Socket()));
    Subscriber subscriber(broker.Port(), qos);  // after the search for our socket
    if (!subscriber.WaitSubscribed()) {
        state.SkipWithError("the subscriber did not subscribe");
        return;
    }
    double ourSeconds = 0;
    double theirSeconds = 0;
    double ourBroker = 0;
    double theirBroker = 0;
    double ourCpu = 0;
    double theirCpu = 0;
    double ourSubscriber = 0;
    double theirSubscriber = 0;
    double queueFull = 0;
    double ourLoop = 0;
    double theirLoop = 0;
    std::uint64_t lost = 0;
    for (auto _ : state) {
        const double cpu0 = broker.CpuSeconds();
        const double self0 = ProcessCpuSeconds();
        const RunTimes a = Run(ours, subscriber, qos, count, window, &lost);
        const double cpu1 = broker.CpuSeconds();
        const double self1 = ProcessCpuSeconds();
        const RunTimes b = Run(theirs, subscriber, qos, count, window, &lost);
        ourBroker += cpu1 - cpu0;
        theirBroker += broker.CpuSeconds() - cpu1;
        ourCpu += self1 - self0;
        theirCpu += ProcessCpuSeconds() - self1;
        if (a.subscriber < 0 || b.subscriber < 0) {
            state.counters["lost"] = static_cast<double>(lost);
            const bool publisher = a.subscriber < 0 ? a.publish < 0 : b.publish < 0;
            state.SkipWithError(a.subscriber < 0 ? (publisher ? "completions of our client were lost"
                                                              : "the subscriber missed messages of our client")
                                                 : (publisher ? "completions of libmosquitto were lost"
                                                              : "the subscriber missed messages of libmosquitto"));
            return;
        }
        ourSeconds += a.publish;
        theirSeconds += b.publish;
        ourSubscriber += a.subscriber;
        theirSubscriber += b.subscriber;
        queueFull += static_cast<double>(a.queueFull);
        ourLoop += a.loop;
        theirLoop += b.loop;
        state.SetIterationTime(a.publish);
    }
    const double n = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["ours_per_s"] = n / ourSeconds;
    state.counters["libmosquitto_per_s"] = n / theirSeconds;
    state.counters["ratio"] = theirSeconds / ourSeconds;
    state.counters["sub_ours_per_s"] = n / ourSubscriber;
    state.counters["sub_libmosquitto_per_s"] = n / theirSubscriber;
    state.counters["sub_ratio"] = theirSubscriber / ourSubscriber;
    state.counters["loop_ours_per_s"] = n / ourLoop;
    state.counters["loop_libmosquitto_per_s"] = n / theirLoop;
    state.counters["queue_full_ours"] = queueFull / static_cast<double>(state.iterations());
    state.counters["lost"] = 0;
    // CPU per message of this process (the benchmark and the client) and of
    // the broker while serving each client.
    state.counters["client_us_ours"] = ourCpu * 1e6 / n;
    state.counters["client_us_libmosquitto"] = theirCpu * 1e6 / n;
    state.counters["broker_us_ours"] = ourBroker * 1e6 / n;
    state.counters["broker_us_libmosquitto"] = theirBroker * 1e6 / n;
}
BENCHMARK(BM_Publish)
    ->ArgNames({"qos", "window", "messages"})
    ->Args({0, 0, 200000})  // no window: QoS 0 has no acknowledgements
    ->Args({1, 16, 20000})
    ->Args({1, 256, 50000})
    ->Args({1, 1000, 50000})
    ->Args({2, 16, 20000})
    ->Args({2, 256, 50000})
    ->Args({2, 1000, 50000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
