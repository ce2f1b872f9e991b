// A loopback TCP port for a server that a test starts later (in this process
// or in a child) on a port the test names in its configuration.
//
// A port picked by binding to port 0 and closing again is free to the next
// program that binds to port 0 or connects: under parallel tests the kernel
// hands the same port to another test's server or to an outgoing connection
// before the test's own server binds it. ReserveLoopbackPort() instead ends a
// connection to itself on the port with the server side closing first, which
// leaves that side waiting out the connection's end (TIME_WAIT, a minute) on
// the port: the kernel hands the port to no one who binds to port 0 or
// connects, while a server that binds it with SO_REUSEADDR (as the OPC UA
// transport, mosquitto and Node.js servers do) gets it at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace QvMeasSrv::Testing {

// A loopback port no one listens on that the kernel hands out to no one else
// for about a minute; throws when the loopback connection fails.
inline std::uint16_t ReserveLoopbackPort() {
    struct Fd {
        int fd = -1;
        ~Fd() {
            if (fd >= 0)
                ::close(fd);
        }
    } listener, client, accepted;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    const int one = 1;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener.fd < 0 || client.fd < 0 ||
        ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.fd, 1) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        ::connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("no loopback port could be reserved");
    accepted.fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted.fd < 0)
        throw std::runtime_error("no loopback port could be reserved");
    // The server side closes first: it is the side that waits on the port.
    ::close(accepted.fd);
    accepted.fd = -1;
    return ntohs(a.sin_port);
}

}  // namespace QvMeasSrv::Testing
