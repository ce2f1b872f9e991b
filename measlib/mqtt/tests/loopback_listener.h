// The listening socket of the tests' scripted MQTT peers: a TCP socket on a
// free loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace QvIot::Testing {

// Listens on a free port of 127.0.0.1; gives the socket and sets port.
inline int ListenOnLoopback(std::uint16_t& port) {
    const int listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(listen, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    ::listen(listen, 4);
    return listen;
}

}  // namespace QvIot::Testing
