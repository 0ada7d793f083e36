/*
 * Answers HTTP requests from a thread that the constructor starts and the destructor stops. The
 * socket is listening and the port known before that thread starts, so base() can be used as soon
 * as the object exists. serve() waits on the socket and on a stop pipe together, reads a request
 * up to its blank line, notes it and sends what the handler returns. The list of requests is read
 * from other threads, so it is kept under the mutex; the handler runs outside that lock.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the tests of the HTTP users: one connection at a
// time, each answered by a handler and closed. It records the request lines it saw. A reply
// may hang (nothing is sent until the server stops) to test time-outs.

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace frame_test {

class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        std::map<std::string, std::string> headers;
        std::string body;
        bool hang = false;
    };
    // method ("GET", "HEAD"), target ("/path?query")
    using Handler = std::function<Reply(const std::string& method, const std::string& target)>;

    // The handler is called on the server's thread, so state it shares with the test needs its own
    // locking.
    explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, so the kernel picks a free one and getsockname reads
        // it back.
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listen_, 16);
        if (pipe(stop_) != 0)
            stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpServer() {
        // The byte wakes the poll in serve(). The descriptors are closed only after the join,
        // because the thread uses them until it returns.
        [[maybe_unused]] auto n = write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : hanging_)
            close(fd);
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // "METHOD target" of every request so far.
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    static std::string reason(int status) {
        switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0)
                    break;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            // "GET /a?b HTTP/1.1" has its spaces at 3 and 8, so the target is the 4 characters
            // from position 4, "/a?b".
            const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
            const std::string method = line.substr(0, sp1);
            const std::string target = sp1 == std::string::npos ? "" : line.substr(sp1 + 1, sp2 - sp1 - 1);
            {
                // Noted before the handler runs, so a client that has its reply finds its request
                // in requests().
                std::lock_guard lock(m_);
                requests_.push_back(method + " " + target);
            }
            Reply reply = handler_(method, target);
            if (reply.hang) {
                // The socket stays open and silent while the loop goes on to the next connection.
                hanging_.push_back(fd);
                continue;
            }
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
            for (const auto& [k, v] : reply.headers)
                out += k + ": " + v + "\r\n";
            out += "\r\n";
            // A HEAD reply keeps the Content-Length of the body it leaves out.
            if (method != "HEAD")
                out += reply.body;
            // write may take only part of the data, so each turn goes on from where the last one
            // stopped.
            for (std::size_t sent = 0; sent < out.size();) {
                ssize_t n = write(fd, out.data() + sent, out.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            close(fd);
        }
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex m_;
    std::vector<std::string> requests_;
    std::vector<int> hanging_;
};

} // namespace frame_test
