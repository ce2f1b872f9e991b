// UA TCP transport (IEC 62541-6, 7.1): a listener on a TCP port, one reader
// thread per connection, the Hello/Acknowledge handshake with negotiated
// buffer sizes, and whole message chunks handed to a handler. Every size the
// peer sends is checked before anything is allocated for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua/stack/opcua_builtintypes.h"

namespace UaTransport {

struct TcpLimits {
  OpcUa_UInt32 receiveBufferSize = 65536;   // largest chunk we accept
  OpcUa_UInt32 sendBufferSize = 65536;      // largest chunk we send
  OpcUa_UInt32 maxMessageSize = 16 * 1024 * 1024;
  OpcUa_UInt32 maxChunkCount = 4096;
  OpcUa_UInt32 maxConnections = 200;
  OpcUa_UInt32 helloTimeoutMs = 10000;      // time a new connection has to say Hello
};

// What both sides agreed on in Hello/Acknowledge.
struct Negotiated {
  OpcUa_UInt32 receiveBufferSize = 0;  // chunks we receive are at most this large
  OpcUa_UInt32 sendBufferSize = 0;     // chunks we send are at most this large
  OpcUa_UInt32 maxRequestMessageSize = 0;   // 0: no limit
  OpcUa_UInt32 maxResponseMessageSize = 0;  // peer's limit, 0: none
  OpcUa_UInt32 maxRequestChunkCount = 0;
  OpcUa_UInt32 maxResponseChunkCount = 0;
  std::string endpointUrl;
};

class Connection;

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // One complete chunk (header included) of type OPN, MSG or CLO.
  virtual void onChunk(const std::shared_ptr<Connection>& connection, const OpcUa_Byte* chunk, std::size_t length) = 0;
  // The connection is gone (closed by either side); called once, on its reader thread.
  virtual void onClosed(const std::shared_ptr<Connection>& connection) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int socket, std::uint64_t id, std::string peer);
  ~Connection();
  std::uint64_t id() const { return m_id; }
  const std::string& peer() const { return m_peer; }
  const Negotiated& negotiated() const { return m_negotiated; }
  // Sends bytes as they are (a complete chunk); false when the connection is closed.
  bool send(const OpcUa_Byte* data, std::size_t length);
  // Sends an Error message and closes the connection.
  void sendErrorAndClose(OpcUa_StatusCode error, const std::string& reason);
  // Closes the socket; the reader thread ends and reports onClosed.
  void close();
  bool isOpen() const { return !m_closed.load(); }
  // Opaque slot for the layer above (its channel).
  std::shared_ptr<void> userData;

 private:
  friend class Listener;
  int m_socket;
  std::uint64_t m_id;
  std::string m_peer;
  Negotiated m_negotiated;
  std::mutex m_writeLock;
  std::atomic<bool> m_closed{false};
};

class Listener {
 public:
  Listener(ConnectionHandler* handler, const TcpLimits& limits = TcpLimits());
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds host (empty, "0.0.0.0" or "::" for all interfaces) and port (0: any
  // free port) and starts accepting. BadCommunicationError when it cannot bind.
  OpcUa_StatusCode open(const std::string& host, OpcUa_UInt16 port);
  // Stops accepting, closes every connection and waits for their threads.
  void close();
  // The bound port (useful after open with port 0).
  OpcUa_UInt16 port() const { return m_port; }
  std::size_t connectionCount() const;

 private:
  void acceptLoop();
  void serve(std::shared_ptr<Connection> c);
  bool hello(Connection& c);

  ConnectionHandler* m_handler;
  TcpLimits m_limits;
  int m_socket = -1;
  int m_wakePipe[2] = {-1, -1};
  OpcUa_UInt16 m_port = 0;
  std::thread m_acceptThread;
  mutable std::mutex m_lock;
  std::vector<std::pair<std::shared_ptr<Connection>, std::thread>> m_connections;
  std::atomic<bool> m_stopping{false};
  std::atomic<std::uint64_t> m_nextId{1};
};

// Parses "opc.tcp://host:port/path"; false for another scheme or a bad port.
bool ParseEndpointUrl(const std::string& url, std::string* host, OpcUa_UInt16* port, std::string* path);

}  // namespace UaTransport
