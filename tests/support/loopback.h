#ifndef TVX_TESTS_SUPPORT_LOOPBACK_H
#define TVX_TESTS_SUPPORT_LOOPBACK_H

// Real sockets on 127.0.0.1 for transport tests and benchmarks: connected
// pairs, free ports, and a raw peer that reads and writes with deadlines.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

inline sockaddr_in address(const uint16_t& port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t port_of(const int& fd, const bool& peer = false)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if ((peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
              : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length)) != 0)
        throw std::runtime_error("loopback: no address");
    return ntohs(a.sin_port);
}

// A socket listening on 127.0.0.1 at a port the system picks (or `port`).
inline int listen_on(const uint16_t& port = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = address(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 64) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(std::string("loopback: cannot listen: ") + std::strerror(errno));
    }
    return fd;
}

// A port that was free a moment ago.
inline uint16_t free_port()
{
    const int fd = listen_on(0);
    const uint16_t port = port_of(fd);
    ::close(fd);
    return port;
}

// A port held without listening: connecting to it is refused, and no other
// socket gets it while `fd` stays open.  {fd, port}.
inline std::pair<int, uint16_t> reserve_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = address(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(std::string("loopback: cannot bind: ") + std::strerror(errno));
    }
    return {fd, port_of(fd)};
}

inline int connect_to(const uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = address(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(std::string("loopback: cannot connect: ") + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Connects once something listens on the port (a server starting up);
// -1 when nothing did within `timeout`.
inline int connect_within(const uint16_t& port,
                          const std::chrono::milliseconds& timeout = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        try {
            return connect_to(port);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            ::usleep(5000);
        }
    }
}

// Accepts one peer within `timeout`; -1 when none came.
inline int accept_one(const int& listener, const std::chrono::milliseconds& timeout)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return -1;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// Two connected sockets: {connecting side, accepted side}.
inline std::pair<int, int> pair()
{
    const int listener = listen_on(0);
    const int a = connect_to(port_of(listener));
    const int b = accept_one(listener, std::chrono::seconds(10));
    ::close(listener);
    if (b < 0) {
        ::close(a);
        throw std::runtime_error("loopback: no peer accepted");
    }
    return {a, b};
}

inline bool write_all(const int& fd, const void* data, const std::size_t& length)
{
    const char* p = static_cast<const char*>(data);
    std::size_t left = length;
    while (left > 0) {
        const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool write_all(const int& fd, const std::string& bytes)
{
    return write_all(fd, bytes.data(), bytes.size());
}

// Reads exactly `length` bytes; false on a close, an error or the deadline.
inline bool read_exactly(const int& fd, void* data, const std::size_t& length,
                         const std::chrono::milliseconds& timeout = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < length) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, static_cast<int>(left.count())) != 1)
            continue;
        const ssize_t n = ::recv(fd, p + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One frame: its 4-byte big-endian length word (counting itself) and the
// packed object after it.  Empty on a close or the deadline.
inline std::string read_frame(const int& fd,
                              const std::chrono::milliseconds& timeout = std::chrono::seconds(30))
{
    unsigned char word[4];
    if (!read_exactly(fd, word, 4, timeout))
        return {};
    const uint32_t length = (uint32_t(word[0]) << 24) | (uint32_t(word[1]) << 16) |
                            (uint32_t(word[2]) << 8) | uint32_t(word[3]);
    if (length < 4)
        return {};
    std::string frame(length, '\0');
    std::memcpy(frame.data(), word, 4);
    if (!read_exactly(fd, frame.data() + 4, length - 4, timeout))
        return {};
    return frame;
}

// The length word for `body`, big-endian, before it.
inline std::string frame_of(const std::string& body)
{
    const uint32_t length = static_cast<uint32_t>(body.size() + 4);
    std::string frame;
    frame += static_cast<char>(length >> 24);
    frame += static_cast<char>(length >> 16);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length);
    return frame + body;
}

}  // namespace loopback

#endif
