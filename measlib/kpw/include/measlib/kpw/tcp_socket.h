// Stream and datagram socket with a worker thread.
//
// A client connects with a time-out and then receives on its worker, which
// hands every received block to an overridable notification; a server listens
// on its worker and accepts connections into other socket objects. Errors are
// reported as Winsock-style numbers (10000 and up) mapped from errno.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace QvVrl {

class CTcpSocket;

// Notification sink of a socket's owner.
class ITcpSocketOwner {
  public:
    virtual ~ITcpSocketOwner() = default;
    virtual void OnSocketAccept(CTcpSocket* socket) = 0;
    virtual void LogSocketMessage(uint32_t level, uint32_t id, const char* text, uintptr_t word1, uintptr_t word2) = 0;
};

// Socket errors in their Winsock-style numbering.
namespace SockError {
inline constexpr int kGeneric = 10000;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kMessageTooLong = 10040;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNotConnected = 10057;
inline constexpr int kTimedOut = 10060;
}  // namespace SockError

class CTcpSocket {
  public:
    static constexpr int kTypeStream = 1;
    static constexpr int kTypeDatagram = 2;
    static constexpr int kOptionNoLinger = -129;
    static constexpr size_t kUnixPathMax = 104;
    static constexpr uint32_t kReceiveBufferSize = 65535;
    static constexpr int kConnectStepMs = 50;
    static constexpr int kConnectSteps = 600;

    CTcpSocket(ITcpSocketOwner* owner, const char* hostName);
    virtual ~CTcpSocket();

    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    virtual int CreateInet(uint16_t port, const char* host, int type, bool reuseAddress);
    virtual int Create(const sockaddr* address, socklen_t length, int type, bool reuseAddress);
    virtual int CreateUnix(const char* path);
    virtual int ConnectUnix(const char* path);
    virtual bool IsUnix();
    virtual int ConnectHost(const char* host, uint16_t port);
    virtual int Connect(const sockaddr* address, socklen_t length);
    virtual int AbortConnect();
    virtual int SetOption(int option, const void* value, socklen_t length, int level);
    virtual int Close();
    virtual int Shutdown(int how);
    virtual int Accept(CTcpSocket* target, sockaddr* address, socklen_t* length);
    virtual int Listen();
    virtual ssize_t Send(const void* data, size_t length);
    virtual int StartReceive();
    virtual int Detach();
    // Numeric peer address text (IPv4 text for a mapped address); text needs
    // 64 bytes, address 128.
    virtual bool GetPeerAddress(char* text, sockaddr_storage* address);
    virtual bool IsPeerConnected();
    virtual bool GetLocalName(sockaddr* address, socklen_t* length);
    virtual bool GetPeerName(std::string& text);
    virtual CTcpSocket* Attach(int descriptor);
    virtual void OnAccept(int error);
    virtual void OnReceive(int error, const uint8_t* data, uint32_t length);
    virtual void OnReceiveFrom(int error, const uint8_t* data, uint32_t length, const sockaddr* address,
                               socklen_t addressLength);
    virtual void OnClose(int error);
    virtual void SetClosing();
    virtual bool IsListening();
    virtual bool IsConnected();
    virtual uint32_t ReservedQuery();
    virtual uint32_t GetFlags();
    virtual void SetFlags(uint32_t value);
    virtual void AddFlags(uint32_t value);
    virtual void RemoveFlags(uint32_t value);
    virtual bool IsFlag0Set();
    virtual int ReceiveLoop();

    void AddRef();
    void Release();
    void LockSocket() { socketLock_.lock(); }
    void UnlockSocket() { socketLock_.unlock(); }

    void SetIpv4Mode(bool ipv4) { ipv4Mode_ = ipv4; }
    int Descriptor() const { return descriptor_.load(); }

  protected:
    // Whether the calling thread is this socket's worker.
    bool IsWorkerThread();

  private:
    int StartWorker();
    void WorkerMain();
    int ListenLoop();
    void StorePeer(const sockaddr* address);
    bool PeerIsMapped() const;

    uint8_t peerAddress_[16] = {};
    uint32_t peerPort_ = 0;
    std::string hostName_;
    bool ipv4Mode_ = false;
    std::atomic<bool> isUnix_{false};
    std::atomic<bool> created_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> listening_{false};
    int socketType_ = kTypeStream;
    std::atomic<bool> closing_{false};
    std::atomic<uint32_t> userFlags_{0};
    std::atomic<int> descriptor_{-1};
    ITcpSocketOwner* owner_ = nullptr;

    std::recursive_mutex socketLock_;  // descriptor, flags, worker
    std::mutex sendLock_;              // serialises sends with the closing of the descriptor
    std::thread worker_;
    std::thread::id workerId_;
    bool workerRunning_ = false;  // guarded by socketLock_
    std::condition_variable_any workerDone_;

    std::atomic<int32_t> refCount_{1};
    std::atomic<int32_t> creating_{0};

    std::mutex connectLock_;
    bool abortConnect_ = false;
    bool connecting_ = false;
};

}  // namespace QvVrl
