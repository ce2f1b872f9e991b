#include "measlib/testing/test_support.h"

#include <gtest/gtest-spi.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "measlib/testing/loopback_port.h"

namespace QvMeasSrv {
namespace {

TEST(TestSupportTest, FailedResultsPrintTheirText) {
    EXPECT_NONFATAL_FAILURE(QV_EXPECT_OK(Result::FromCodeText(0x701, "no such format", QV_HERE)), "no such format");
    EXPECT_FATAL_FAILURE(QV_ASSERT_OK(ResultOr<int>(Result::FromCodeText(0x705, "bad size", QV_HERE))), "bad size");
    QV_EXPECT_OK(Result());
    QV_ASSERT_OK(ResultOr<int>(3));
}

TEST(TestSupportTest, WaitUntilSeesAnotherThreadAndGivesUp) {
    std::atomic<bool> done{false};
    std::thread other([&] { done = true; });
    EXPECT_TRUE(Testing::WaitUntil([&] { return done.load(); }));
    other.join();
    EXPECT_FALSE(Testing::WaitUntil([] { return false; }, std::chrono::milliseconds(20)));
}

// A reserved port is handed to no one who binds to port 0 or connects (a port
// picked by binding to port 0 and closing again comes back within a few
// thousand binds), but a server that binds it with SO_REUSEADDR gets it.
TEST(TestSupportTest, ReservedLoopbackPortsGoOnlyToTheServerThatNamesThem) {
    auto loopback = [](std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    };
    auto localPort = [](int fd) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    };
    std::set<std::uint16_t> reserved;
    for (int i = 0; i < 32; ++i)
        reserved.insert(Testing::ReserveLoopbackPort());
    EXPECT_EQ(reserved.size(), 32u);

    for (int i = 0; i < 4000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any = loopback(0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        EXPECT_EQ(reserved.count(localPort(fd)), 0u) << "bind to port 0 got " << localPort(fd);
        ::close(fd);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    sockaddr_in server = loopback(localPort(listener));
    for (int i = 0; i < 500; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        EXPECT_EQ(reserved.count(localPort(fd)), 0u) << "a connection went out from " << localPort(fd);
        const int accepted = ::accept(listener, nullptr, nullptr);
        ::close(fd);
        ::close(accepted);
    }
    ::close(listener);

    const int one = 1;
    for (const std::uint16_t port : reserved) {
        sockaddr_in a = loopback(port);
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port << " has a listener";
        EXPECT_EQ(errno, ECONNREFUSED);
        ::close(probe);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
        EXPECT_EQ(::listen(fd, 1), 0) << port;
        ::close(fd);
    }
}

}  // namespace
}  // namespace QvMeasSrv
