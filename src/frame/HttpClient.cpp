/*
 * Performs HTTP requests with libcurl, either blocking in perform or on a shared concurrent queue
 * through start. During a transfer curl calls back into onHeader, onBody and onProgress, which
 * share one Exchange that points at the response being filled and at the task that may cancel it.
 * Failures are reported in the response's error text, not thrown. The last two functions build
 * query strings for request URLs.
 */
#include "frame/HttpClient.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <mutex>

namespace frame {
namespace {

// Lives on perform's stack. The raw pointers hold because curl_easy_perform returns only after the
// last callback.
struct Exchange {
    HttpClient::Response* response;
    const HttpClient::Task* task;
    std::size_t maxBody;
    bool tooLarge = false;
};

// The limit is tested before appending, so the body never grows past maxBody; exactly maxBody
// bytes still pass. With a limit of 10 and 8 bytes held, a block of 4 is refused and the 8 stay in
// the response.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    if (x->response->body.size() + n > x->maxBody) {
        x->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    x->response->body.append(data, n);
    return n;
}

std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    return s.substr(b);
}

// Called by curl once per header line; the data has no terminating zero, hence the explicit
// length. Names are stored in lower case, and a repeated name keeps its last value.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string line(data, n);
    // Each response of a redirect chain starts again with its status line.
    if (line.rfind("HTTP/", 0) == 0) {
        x->response->headers.clear();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    x->response->headers[trimmed(name)] = trimmed(line.substr(colon + 1));
    return n;
}

// A nonzero result makes curl stop with CURLE_ABORTED_BY_CALLBACK, which perform turns into
// "cancelled". Without a task nothing can cancel.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    return x->task && x->task->isCancelled() ? 1 : 0;
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

platform::dispatch::QueuePtr sessionQueue() {
    // Allocated once and never deleted, so the pointer stays valid for requests still running
    // while static objects are destroyed at exit.
    static auto* q = new platform::dispatch::QueuePtr(
        platform::dispatch::Queue::createConcurrent(HttpClient::kQueueLabel, platform::dispatch::Priority::Default, 4));
    return *q;
}

} // namespace

// The key is lowered to match what onHeader stored: "Content-Type" and "content-type" find the
// same entry.
std::optional<std::string> HttpClient::Response::header(std::string_view name) const {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(key);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

HttpClient::Response HttpClient::perform(const Request& request, const Task* task) {
    initialiseOnce();
    Response response;
    response.url = request.url;
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "the HTTP library could not start a request";
        return response;
    }
    Exchange x{&response, task, request.maxBodyBytes};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for its timeouts, which would be unsafe with requests on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are held to the same two schemes, so a server cannot send the request on to
    // a file or another protocol.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // The server's certificate and name are always checked.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Seconds become whole milliseconds: 2.5 gives 2500.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout * 1000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "tessivon/" TESSIVON_VERSION);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
    // curl calls the progress function only when this is 0; without it, cancelling would have no
    // effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (request.method == Method::Head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);

    const CURLcode rc = curl_easy_perform(curl);
    // An HTTP status such as 404 still counts as a completed transfer: statusCode is set and error
    // is left alone. The tooLarge flag is tested ahead of the general text because curl itself
    // would only report a write error.
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.statusCode);
    } else if (x.tooLarge) {
        response.error = "the response is larger than " + std::to_string(request.maxBodyBytes) + " bytes";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        response.error = "cancelled";
    } else {
        response.error = *errorBuffer ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    }
    curl_easy_cleanup(curl);
    return response;
}

// The closure holds the task, so the caller may drop the returned pointer while the request runs.
// The completion runs on the queue, not on the caller's thread.
std::shared_ptr<HttpClient::Task> HttpClient::start(Request request, Completion completion) {
    auto task = std::make_shared<Task>(request.url);
    sessionQueue()->async([task, request = std::move(request), completion = std::move(completion)] {
        Response response = perform(request, task.get());
        // Set before the completion runs, so the completion already finds the task finished.
        task->finished_.store(true);
        if (!completion)
            return;
        try {
            completion(response);
        } catch (const std::exception& e) {
            ADX_LOG("The completion of %s failed: %s", request.url.c_str(), e.what());
        }
    });
    return task;
}

// Works on bytes, so UTF-8 text is encoded byte by byte: a space becomes %20 and "é" becomes
// %C3%A9. The unsigned type keeps bytes above 127 from giving a negative index into hex.
std::string HttpClient::percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The base must not have a query yet, as "?" is always added. Parameters come out in the map's key
// order: b=2 and a="x y" give "?a=x%20y&b=2".
std::string HttpClient::urlWithQuery(const std::string& baseURL, const std::map<std::string, std::string>& parameters) {
    if (parameters.empty())
        return baseURL;
    std::string url = baseURL + "?";
    bool first = true;
    for (const auto& [key, value] : parameters) {
        if (!first)
            url += '&';
        first = false;
        url += percentEncode(key) + "=" + percentEncode(value);
    }
    return url;
}

} // namespace frame
