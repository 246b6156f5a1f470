/*
 * Runs a loopback HTTP server whose replies are scripted per request target. The constructor binds
 * port 0 so the kernel picks a free port, then starts an acceptor thread; that thread polls the
 * listener and starts one handler thread per connection. A handler reads the request head, records
 * it and picks a route: the exact target first, then the target without its query, otherwise a
 * 404. It then replies in the route's mode. Routes can be added while the server runs, because the
 * handlers read the route maps under the same mutex.
 */
#pragma once
// A small HTTP/1.0 server on 127.0.0.1 and a free port, playing the update
// site and the network cameras.  Every wait has a deadline; stop() ends all
// of them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace tvx_test {

class Http_Test_Server {
public:
    // Raw sends the body as the whole reply: status line and headers included.
    enum class Mode { Full, Cut, Silent, Trickle, Raw };
    // One scripted reply; for Raw the status is not used, since no head is generated.
    struct Route {
        std::string body;
        Mode mode = Mode::Full;
        int status = 200;
    };

    Http_Test_Server() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks bind for any free port; getsockname then reads back the one it
        // chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("test server");
        port_ = ntohs(address.sin_port);
        // Started last, so the listener and port_ are ready before any connection is handled.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~Http_Test_Server() { stop(); }
    Http_Test_Server(const Http_Test_Server&) = delete;
    Http_Test_Server& operator=(const Http_Test_Server&) = delete;

    void route(const std::string& path, Route route) {
        const std::lock_guard lock(mutex_);
        routes_[path] = std::move(route);
    }
    // For targets without an exact route: the reply for a path whose query
    // changes from run to run (times in it), whatever the query holds.
    void route_path(const std::string& path, Route route) {
        const std::lock_guard lock(mutex_);
        path_routes_[path] = std::move(route);
    }
    // The status line and headers sent before a body of `length` bytes.
    static std::string reply_head(const int& status, const std::size_t& length) {
        return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    }
    unsigned short port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Request lines seen, e.g. "GET /x HTTP/1.1", and the user agents.
    std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    void stop() {
        // exchange makes stop run once, so a stop() followed by the destructor is harmless.
        if (stopping_.exchange(true))
            return;
        // The acceptor is joined first, so no handler can be added after the list is taken below.
        acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> handlers;
        {
            const std::lock_guard lock(mutex_);
            // Handlers are joined outside the lock, because serve takes mutex_ itself and would
            // block forever otherwise.
            handlers.swap(handlers_);
        }
        for (auto& handler : handlers)
            handler.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto deadline = std::chrono::seconds(30);

    void accept_loop() {
        const auto end = Clock::now() + std::chrono::seconds(600);
        // Besides stop(), the acceptor gives up after 600 seconds.
        while (!stopping_ && Clock::now() < end) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop() waits for the loop to see stopping_.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const std::lock_guard lock(mutex_);
            handlers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Loops over partial sends; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and the
    // failure is returned instead.
    bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= std::size_t(sent);
        }
        return true;
    }

    void serve(int fd) {
        std::string request;
        const auto end = Clock::now() + deadline;
        char buffer[4096];
        // Only the head is read, up to the blank line; any request body is ignored.
        while (request.find("\r\n\r\n") == std::string::npos && !stopping_ &&
               Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, std::size_t(got));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        const auto first = line.find(' ');
        // For "GET /x?t=1 HTTP/1.1", first is 3 and rfind gives 10, so path is "/x?t=1".
        const std::string path = line.substr(first + 1, line.rfind(' ') - first - 1);
        Route route;
        bool found = false;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(line);
            const auto agent = request.find("User-Agent: ");
            if (agent != std::string::npos)
                requests_.push_back(request.substr(agent, request.find("\r\n", agent) - agent));
            const auto it = routes_.find(path);
            if (it != routes_.end()) {
                route = it->second;
                found = true;
            } else {
                // The query is cut off: "/x?t=1" is looked up as "/x".
                const auto by_path = path_routes_.find(path.substr(0, path.find('?')));
                if (by_path != path_routes_.end()) {
                    route = by_path->second;
                    found = true;
                }
            }
        }
        if (!found)
            route = Route{"not here", Mode::Full, 404};
        if (route.mode == Mode::Silent) {
            // Silent sends nothing and holds the connection open until stop() or the 30 s
            // deadline.
            while (!stopping_ && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            const std::string head = route.mode == Mode::Raw
                                         ? std::string()
                                         : reply_head(route.status, route.body.size());
            if (send_all(fd, head.data(), head.size())) {
                // Cut announces the full Content-Length but sends half the body, e.g. 5 of 10
                // bytes. Trickle sends one byte every 50 ms until the body ends, a send fails,
                // stop() is called or the deadline passes.
                if (route.mode == Mode::Full || route.mode == Mode::Raw)
                    send_all(fd, route.body.data(), route.body.size());
                else if (route.mode == Mode::Cut)
                    send_all(fd, route.body.data(), route.body.size() / 2);
                else
                    for (std::size_t i = 0; i < route.body.size() && !stopping_ &&
                                            Clock::now() < end;
                         ++i) {
                        if (!send_all(fd, &route.body[i], 1))
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, Route> path_routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> handlers_;
};

// A port on 127.0.0.1 held bound without listening: connections are
// refused, and no other test can take it meanwhile.
class Refusing_Port {
public:
    Refusing_Port() : held_(loopback::reserve_port()) {}
    ~Refusing_Port() { ::close(held_.first); }
    Refusing_Port(const Refusing_Port&) = delete;
    Refusing_Port& operator=(const Refusing_Port&) = delete;
    std::string host() const { return "127.0.0.1:" + std::to_string(held_.second); }

private:
    std::pair<int, uint16_t> held_;
};

} // namespace tvx_test
