// UA TCP transport (IEC 62541-6, 7.1): a listener on a TCP port whose
// connections are served by one event loop and a small pool of workers (no
// thread per connection), the Hello/Acknowledge handshake with negotiated
// buffer sizes, and whole message chunks handed to a handler. Every size the
// peer sends is checked before anything is allocated for it.
//
// No thread ever blocks on a peer: sends go out without waiting, what the
// socket does not take at once waits in the connection's send queue, which
// a worker drains when the socket takes more. A peer that lets its queue grow
// beyond the bound is too slow to serve and is disconnected. Every stage
// before the layer above accepts a peer has a total deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "opcua/stack/opcua_builtintypes.h"

namespace UaTransport {

struct TcpLimits {
  OpcUa_UInt32 receiveBufferSize = 65536;  // largest chunk we accept
  OpcUa_UInt32 sendBufferSize = 65536;     // largest chunk we send
  OpcUa_UInt32 maxMessageSize = 16 * 1024 * 1024;
  OpcUa_UInt32 maxChunkCount = 4096;
  OpcUa_UInt32 maxConnections = 200;
  // Total time from accepting a connection to its complete Hello.
  OpcUa_UInt32 helloTimeoutMs = 10000;
  // Total time from the Acknowledge until the layer above moves or clears
  // the connection's deadline (it does so when the secure channel is open).
  OpcUa_UInt32 openTimeoutMs = 10000;
  // Total time a message has from its first byte to its last: a chunk the
  // peer started, and a request whose chunks the layer above is still
  // assembling (setMessageStarted). Past it the connection closes (BadTimeout).
  OpcUa_UInt32 messageTimeoutMs = 30000;
  // Bytes a connection may have waiting to be sent; a message is always
  // taken while nothing waits, so one message of any size fits.
  std::size_t maxSendQueueBytes = 16 * 1024 * 1024;
};

// What both sides agreed on in Hello/Acknowledge.
struct Negotiated {
  OpcUa_UInt32 receiveBufferSize = 0;       // chunks we receive are at most this large
  OpcUa_UInt32 sendBufferSize = 0;          // chunks we send are at most this large
  OpcUa_UInt32 maxRequestMessageSize = 0;   // 0: no limit
  OpcUa_UInt32 maxResponseMessageSize = 0;  // peer's limit, 0: none
  OpcUa_UInt32 maxRequestChunkCount = 0;
  OpcUa_UInt32 maxResponseChunkCount = 0;
  std::string endpointUrl;
};

class Connection;

// One piece of a message handed to Connection::send where it lies.
struct SendPart {
  const OpcUa_Byte* data = nullptr;
  std::size_t length = 0;
};

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // One complete chunk (header included) of type OPN, MSG or CLO; the chunks
  // of one connection come one after the other, in order, on a worker.
  virtual void onChunk(const std::shared_ptr<Connection>& connection, const OpcUa_Byte* chunk, std::size_t length) = 0;
  // The connection is gone (closed by either side); called once, on a worker,
  // after its last onChunk.
  virtual void onClosed(const std::shared_ptr<Connection>& connection) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  Connection(int socket, std::uint64_t id, std::string peer, std::size_t maxSendQueueBytes = 16 * 1024 * 1024);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::uint64_t id() const { return m_id; }
  const std::string& peer() const { return m_peer; }
  const Negotiated& negotiated() const { return m_negotiated; }
  // Hands bytes (one or more complete chunks) to the peer without waiting:
  // what the socket does not take at once is queued. False when the
  // connection is closed, or when the queue would grow beyond its bound: the
  // peer is too slow and the connection closes (BadResourceUnavailable).
  bool send(const OpcUa_Byte* data, std::size_t length);
  // The same for a message in pieces (headers, body, footers): they go out
  // in order with one scatter write, so no piece is copied into a buffer of
  // the whole first; only what the socket does not take is copied to the
  // queue. The parts may be reused as soon as the call returns.
  bool send(const SendPart* parts, std::size_t count);
  // Sends an Error message and closes the connection once what is queued
  // went out (or after a short grace period).
  void sendErrorAndClose(OpcUa_StatusCode error, const std::string& reason);
  // Closes the connection: what is queued still goes out within a short
  // grace period, then the socket closes and onClosed is reported.
  void close();
  bool isOpen() const { return !m_closed.load(); }
  // Why the connection closed: Good for a normal close, the Error message's
  // code, BadTimeout when a deadline passed, BadResourceUnavailable when the
  // peer did not read what was sent.
  OpcUa_StatusCode closeStatus() const { return m_closeStatus.load(); }
  std::size_t queuedBytes() const;

  // The time by which the connection must have reached its next stage; it
  // closes when the time passes. The transport sets the Hello and the open
  // deadlines; the layer above moves or clears them.
  void setDeadline(Clock::time_point deadline);
  void clearDeadline();
  // The layer above holds a message that began at `started` and is not
  // complete yet (the oldest such); it must be complete within the message
  // time-out. clearMessageStarted: nothing is being assembled.
  void setMessageStarted(Clock::time_point started);
  void clearMessageStarted();
  // The layer above accepted the peer (a session was activated). Until then
  // the connection may be closed to make room when all connections are in use.
  void setEstablished() { m_established = true; }
  bool isEstablished() const { return m_established.load(); }

  // Opaque slot for the layer above (its channel).
  std::shared_ptr<void> userData;

 private:
  friend class Listener;
  static constexpr std::int64_t kNoDeadline = INT64_MAX;

  // Under m_writeLock.
  bool flushLocked();
  bool sendLocked(const SendPart* parts, std::size_t count, std::size_t total);
  // Moves held-back messages to the end of the queue.
  void spillHeldLocked();
  // The worker handling this connection's chunks holds its small messages
  // back (true) or sends what it held and stops holding (false).
  void holdFor(bool hold);
  // Sends the held-back messages now; heldTooLong: they have waited kHoldNs.
  void releaseHeld();
  bool heldTooLong() const;
  void markClosedLocked(OpcUa_StatusCode status, bool linger);
  // Has the listener's workers look at the connection (no-op without one).
  void wake();
  // Tells the listener's event loop of a time by which it must look again.
  void due(std::int64_t ns);
  std::int64_t deadlineNs() const { return m_deadlineNs.load(); }

  int m_socket;
  std::uint64_t m_id;
  std::string m_peer;
  Negotiated m_negotiated;
  const std::size_t m_maxQueued;
  Clock::time_point m_accepted = Clock::now();
  mutable std::mutex m_writeLock;  // the queue and the socket's sending side
  std::deque<std::vector<OpcUa_Byte>> m_queue;
  std::size_t m_frontSent = 0;  // bytes of the queue's front already sent
  std::size_t m_queued = 0;     // bytes waiting (front counted in full)
  // Small messages the worker handling the connection's chunks held back, to
  // go out together before anything sent after them.
  std::vector<OpcUa_Byte> m_held;
  std::int64_t m_heldSinceNs = 0;
  bool m_linger = true;  // queued bytes still go out after close
  std::atomic<bool> m_closed{false};
  std::atomic<OpcUa_StatusCode> m_closeStatus{OpcUa_Good};
  std::atomic<std::int64_t> m_deadlineNs{kNoDeadline};
  std::atomic<std::int64_t> m_messageStartedNs{kNoDeadline};
  std::atomic<bool> m_established{false};

  // Served by a listener (null for a connection made by hand).
  class Listener* m_listener = nullptr;
  std::int64_t m_messageTimeoutNs = 0;
  // 0: idle, 1: queued for or with a worker, 2: with a worker and to be looked at again.
  std::atomic<int> m_scheduled{0};
  // The receiving side, touched only by the worker that has the connection.
  bool m_helloDone = false;
  std::vector<OpcUa_Byte> m_received;  // bytes of a chunk not complete yet (empty when none)
  std::size_t m_have = 0;
  std::atomic<std::int64_t> m_chunkStartedNs{kNoDeadline};  // first byte of that chunk
  std::atomic<std::int64_t> m_closeByNs{kNoDeadline};       // end of the grace period after close
  std::atomic<bool> m_finished{false};                      // socket closed, onClosed reported
};

// Serves connections from a pool of workers sized to the cores that wait for
// the sockets themselves (the one that sees a socket ready reads it, hands
// its chunks to the handler and sends what waits: no hand-over between
// threads) and one thread that accepts and keeps the deadlines. A connection
// is with at most one worker at a time. When every worker is held up for a while (a handler that
// waits), the pool grows for the time being; the extra workers end when idle.
class Listener {
 public:
  Listener(ConnectionHandler* handler, const TcpLimits& limits = TcpLimits());
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds host (empty, "0.0.0.0" or "::" for all interfaces) and port (0: any
  // free port) and starts accepting. BadCommunicationError when it cannot bind.
  OpcUa_StatusCode open(const std::string& host, OpcUa_UInt16 port);
  // Why the last open failed, in words (empty after a good one).
  const std::string& openError() const { return m_openError; }
  // Stops accepting, closes every connection (what is queued still goes out
  // within the grace period) and stops the threads.
  void close();
  // The bound port (useful after open with port 0).
  OpcUa_UInt16 port() const { return m_port; }
  // Connections that are open (closed ones never count, even while the
  // layer above still holds them).
  std::size_t connectionCount() const;
  // The threads serving connections (event loop and workers).
  std::size_t threadCount() const;

 private:
  friend class Connection;
  void loop();
  void acceptAll();
  // The listed connection with this id (null once it is gone).
  std::shared_ptr<Connection> find(std::uint64_t id) const;
  // Takes the connection for this thread (true), or has its holder look at it again.
  bool claim(Connection& c);
  // Serves a claimed connection until nothing more came meanwhile.
  void run(const std::shared_ptr<Connection>& c);
  // Deadlines of all connections; returns the next one.
  std::int64_t scan(std::int64_t now);
  void reapLocked();
  void schedule(Connection& c);
  void lower(std::int64_t dueNs);
  void poke();
  void work(bool extra);
  // True when the connection read its share and goes back to the queue.
  bool serve(Connection& c);
  // Reads what the socket has and hands over every complete chunk.
  bool receive(Connection& c);
  // Closes the socket once what is queued went out or the grace period
  // passed, then reports onClosed.
  void finish(Connection& c);
  // Handles a complete Hello; false when the connection must close.
  bool hello(Connection& c, const OpcUa_Byte* body, std::size_t length);
  void startWorker(bool extra);

  ConnectionHandler* m_handler;
  TcpLimits m_limits;
  int m_socket = -1;
  int m_epoll = -1;      // the connections and m_workEvent: the workers wait here
  int m_loopEpoll = -1;  // the listening socket and m_event: the accepting thread waits here
  int m_event = -1;      // wakes the accepting thread
  int m_workEvent = -1;  // readable while m_work holds connections
  OpcUa_UInt16 m_port = 0;
  std::string m_openError;
  std::thread m_loopThread;
  std::atomic<bool> m_stopLoop{false};
  std::atomic<bool> m_accepting{false};
  std::atomic<std::int64_t> m_nextDueNs{INT64_MAX};
  std::atomic<bool> m_reap{false};

  mutable std::mutex m_lock;  // the connections
  std::vector<std::shared_ptr<Connection>> m_connections;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> m_byId;
  std::atomic<std::uint64_t> m_nextId{1};

  // The workers and what waits for them.
  mutable std::mutex m_workLock;
  std::condition_variable m_workersGone;
  std::deque<std::shared_ptr<Connection>> m_work;
  std::vector<std::thread> m_workers;
  std::size_t m_baseWorkers = 0;
  std::size_t m_extraWorkers = 0;     // running beyond the base pool (detached)
  std::atomic<int> m_idleWorkers{0};  // waiting for sockets
  bool m_stopWorkers = false;
  std::atomic<std::int64_t> m_lastProgressNs{0};
};

// Parses "opc.tcp://host:port/path"; false for another scheme or a bad port.
bool ParseEndpointUrl(const std::string& url, std::string* host, OpcUa_UInt16* port, std::string* path);

}  // namespace UaTransport
