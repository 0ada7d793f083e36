#pragma once
// HTTP GET and HEAD requests for the frame's services (the JSON helper of the application
// delegate, the bulletins). Certificates are always checked against the system's trust store
// (no host is exempt), only http and https are spoken (also after a redirect), and every
// request has a connection time-out and an overall time-out, so none waits for ever. A
// response body larger than the request's limit ends the request with an error.
//
// Threads: start() runs the request on the concurrent queue "orlwick.tessivon.urlsession" and
// calls the completion there; perform() runs it on the caller's thread. Any thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace frame {

class HttpClient {
public:
    enum class Method { Get, Head };

    struct Request {
        Method method = Method::Get;
        std::string url;
        double connectTimeout = 15.0; // seconds
        double timeout = 60.0;        // seconds, the whole exchange
        std::size_t maxBodyBytes = 8u << 20;
    };

    struct Response {
        std::string url;
        long statusCode = 0;                        // 0 when nothing was answered
        std::map<std::string, std::string> headers; // of the last response; names in lower case
        std::string body;
        std::optional<std::string> error; // a transport failure, in words

        bool ok() const { return !error.has_value(); }
        std::optional<std::string> header(std::string_view name) const;
    };

    // A request in flight.
    class Task {
    public:
        explicit Task(std::string url) : url_(std::move(url)) {}
        const std::string& url() const { return url_; }
        // The request ends soon with the error "cancelled"; its completion still runs.
        void cancel() { cancelled_.store(true); }
        bool isCancelled() const { return cancelled_.load(); }
        bool isFinished() const { return finished_.load(); }

    private:
        friend class HttpClient;
        std::string url_;
        std::atomic<bool> cancelled_{false};
        std::atomic<bool> finished_{false};
    };

    using Completion = std::function<void(const Response&)>;

    static std::shared_ptr<Task> start(Request request, Completion completion);
    static Response perform(const Request& request, const Task* task = nullptr);

    // RFC 3986 percent-encoding of everything but the unreserved characters.
    static std::string percentEncode(std::string_view text);
    // `baseURL` + "?" + "key=value" items joined by "&", in the map's key order, each key and
    // value percent-encoded. No parameters: the base URL alone.
    static std::string urlWithQuery(const std::string& baseURL, const std::map<std::string, std::string>& parameters);

    static constexpr const char* kQueueLabel = "orlwick.tessivon.urlsession";
};

} // namespace frame
