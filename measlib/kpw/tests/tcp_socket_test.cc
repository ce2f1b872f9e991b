#include "measlib/kpw/tcp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace QvVrl {
namespace {

// A socket that records what its worker delivers.
class RecordingSocket : public CTcpSocket {
  public:
    RecordingSocket() : CTcpSocket(nullptr, nullptr) {}
    ~RecordingSocket() override { Close(); }
    void OnReceive(int error, const uint8_t* data, uint32_t length) override {
        {
            std::lock_guard lk(m);
            if (error == 0) {
                received.append(reinterpret_cast<const char*>(data), length);
            } else {
                errors++;
            }
        }
        if (closeOnReceive) {
            bool onWorker = IsWorkerThread();
            Close();
            std::lock_guard lk(m);
            closedOnWorker = onWorker;
        }
        cv.notify_all();
    }
    void OnClose(int) override {
        std::lock_guard lk(m);
        closes++;
        cv.notify_all();
    }
    template <class Pred>
    bool WaitFor(Pred p) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, std::chrono::seconds(20), p);
    }
    std::mutex m;
    std::condition_variable cv;
    std::string received;
    int errors = 0;
    int closes = 0;
    bool closeOnReceive = false;
    bool closedOnWorker = false;
};

class SocketPeer {
  public:
    SocketPeer() {
        char tmpl[] = "/tmp/qvsocktestXXXXXX";
        dir_ = ::mkdtemp(tmpl);
        path_ = dir_ + "/peer.sock";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path_.c_str(), sizeof(sa.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(fd_, 4);
    }
    ~SocketPeer() {
        if (conn_ >= 0)
            ::close(conn_);
        ::close(fd_);
        std::filesystem::remove_all(dir_);
    }
    int Accept() { return conn_ = ::accept(fd_, nullptr, nullptr); }
    void CloseConn() {
        ::close(conn_);
        conn_ = -1;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
    int conn_ = -1;
};

TEST(CTcpSocketTest, ReceivesUntilThePeerEndsTheStream) {
    SocketPeer peer;
    RecordingSocket s;
    ASSERT_EQ(s.CreateUnix(""), 0);
    ASSERT_EQ(s.ConnectUnix(peer.Path().c_str()), 0);
    EXPECT_TRUE(s.IsConnected());
    EXPECT_TRUE(s.IsUnix());
    int c = peer.Accept();
    ASSERT_GE(c, 0);
    ASSERT_EQ(::send(c, "hello", 5, 0), 5);
    EXPECT_TRUE(s.WaitFor([&] { return s.received == "hello"; }));
    ASSERT_EQ(s.Send("ping", 4), 4);
    char buf[8] = {};
    ASSERT_EQ(::recv(c, buf, sizeof(buf), 0), 4);
    peer.CloseConn();
    EXPECT_TRUE(s.WaitFor([&] { return s.closes == 1; }));
    EXPECT_EQ(s.errors, 0);  // the end of the stream is no delivery
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.Send("x", 1), -1);
}

TEST(CTcpSocketTest, CloseFromAnotherThreadWaitsForTheWorker) {
    SocketPeer peer;
    RecordingSocket s;
    ASSERT_EQ(s.CreateUnix(""), 0);
    ASSERT_EQ(s.ConnectUnix(peer.Path().c_str()), 0);
    ASSERT_GE(peer.Accept(), 0);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(s.Descriptor(), -1);
    EXPECT_EQ(s.Close(), 0);  // nothing left to close
    EXPECT_EQ(s.closes, 1);
}

TEST(CTcpSocketTest, CloseFromTheWorkerClosesAtOnce) {
    SocketPeer peer;
    RecordingSocket s;
    s.closeOnReceive = true;
    ASSERT_EQ(s.CreateUnix(""), 0);
    ASSERT_EQ(s.ConnectUnix(peer.Path().c_str()), 0);
    int c = peer.Accept();
    ASSERT_EQ(::send(c, "x", 1, 0), 1);
    EXPECT_TRUE(s.WaitFor([&] { return s.closedOnWorker; }));
    EXPECT_EQ(s.closes, 1);
    EXPECT_TRUE(s.WaitFor([&] { return s.Descriptor() == -1; }));
}

TEST(CTcpSocketTest, ConnectFailuresAreMapped) {
    RecordingSocket s;
    ASSERT_EQ(s.CreateUnix(""), 0);
    EXPECT_EQ(s.ConnectUnix("/nonexistent-dir-qv/router.sock"), 10000);  // ENOENT
    RecordingSocket t;
    t.SetIpv4Mode(true);
    ASSERT_EQ(t.CreateInet(0, "127.0.0.1", CTcpSocket::kTypeStream, false), 0);
    // Bound to an ephemeral port nobody listens on: refused.
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ASSERT_TRUE(t.GetLocalName(reinterpret_cast<sockaddr*>(&sa), &len));
    RecordingSocket u;
    u.SetIpv4Mode(true);
    ASSERT_EQ(u.CreateInet(0, nullptr, CTcpSocket::kTypeStream, false), 0);
    EXPECT_EQ(u.Connect(reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 10061);
    EXPECT_EQ(u.SetOption(CTcpSocket::kOptionNoLinger, nullptr, 0, SOL_SOCKET), 10000);
}

}  // namespace
}  // namespace QvVrl
