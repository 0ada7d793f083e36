#pragma once
// Named notifications with an object payload, posted on the calling thread or on the main
// queue. An observer removed while a post runs (on any thread) is not called after
// removeObserver returns.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    std::any object;
    std::map<std::string, std::any> userInfo;

    // The payload as T, or nullptr when it holds something else.
    template <class T>
    const T* objectAs() const { return std::any_cast<T>(&object); }
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // Observes `name` (empty: every notification). Returns a token for removeObserver.
    Token addObserver(const std::string& name, Handler handler);
    void removeObserver(Token token);

    void post(const Notification& notification);
    void post(const std::string& name, std::any object = {}, std::map<std::string, std::any> userInfo = {});
    // Posts from the main queue, whatever the calling thread.
    void postOnMainQueue(const std::string& name, std::any object = {},
                         std::map<std::string, std::any> userInfo = {});

    NotificationCenter() = default;

private:
    // One observer. `callM` is held while its handler runs, so removal can wait for a call in
    // progress on another thread; recursive so a handler may remove itself or post again.
    struct Observer {
        Handler handler;
        std::recursive_mutex callM;
        bool removed = false;
    };
    struct Entry {
        Token token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex m_;
    std::vector<Entry> entries_;
    Token next_ = 1;
};

// Removes its observer when it goes away: the usual member of an observing object.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter::Token t, NotificationCenter* c = &NotificationCenter::defaultCenter())
        : token_(t), center_(c) {}
    ObserverToken(ObserverToken&& o) noexcept : token_(o.token_), center_(o.center_) { o.token_ = 0; }
    ObserverToken& operator=(ObserverToken&& o) noexcept {
        if (this != &o) {
            reset();
            token_ = o.token_;
            center_ = o.center_;
            o.token_ = 0;
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken() { reset(); }
    void reset() {
        if (token_ && center_) center_->removeObserver(token_);
        token_ = 0;
    }

private:
    NotificationCenter::Token token_ = 0;
    NotificationCenter* center_ = nullptr;
};

} // namespace platform
