#pragma once

// Loopback sockets for tests of network failures: a port nobody listens on, a listener that never
// answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Loopback {

// A socket bound to a free port of 127.0.0.1 (its number into *port), listening when `listen`;
// -1 when that failed. The caller closes it.
inline int bound(int* port, bool listen) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A listener on a free port that accepts nothing by itself; -1 when none could be made.
inline int listening(int* port) { return bound(port, true); }

// A port that was free a moment ago and has no listener now; 0 when none could be found.
inline int closedPort() {
    int port = 0;
    const int fd = bound(&port, false);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

// True when something accepts connections on this loopback port.
inline bool connects(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace Loopback
