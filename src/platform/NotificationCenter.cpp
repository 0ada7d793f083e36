/*
 * Delivers each posted notification, on the thread that posts it, to the observers registered for
 * its name. m_ guards the list of entries and is not held while handlers run: post copies the
 * matching observers out first, then calls each under its own callM. Removal therefore takes two
 * steps, out of the list and then marked as removed, because a post may already hold a copy of the
 * observer.
 */
#include "platform/NotificationCenter.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <algorithm>
#include <exception>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* c = new NotificationCenter;  // leaked: posts may come from threads at exit
    return *c;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    auto o = std::make_shared<Observer>();
    o->handler = std::move(handler);
    std::lock_guard lock(m_);
    Token t = next_++;
    entries_.push_back(Entry{t, name, std::move(o)});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    // Keeps the observer, and the callM locked below, alive once its entry is erased; being
    // declared first, it is released after that lock.
    std::shared_ptr<Observer> gone;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
        if (it == entries_.end()) return;
        gone = it->observer;
        entries_.erase(it);
    }
    // Waits for a call in progress on another thread, so no handler runs after this returns.
    std::lock_guard call(gone->callM);
    gone->removed = true;
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(m_);
        for (auto& e : entries_)
            if (e.name.empty() || e.name == n.name) targets.push_back(e.observer);
    }
    for (auto& o : targets) {
        std::lock_guard call(o->callM);
        if (o->removed) continue;
        // One observer's exception is logged and goes no further, so the remaining targets are
        // still called.
        try {
            o->handler(n);
        } catch (const std::exception& e) {
            ADX_LOG("An observer of %s threw: %s", n.name.c_str(), e.what());
        } catch (...) {
            ADX_LOG("An observer of %s threw", n.name.c_str());
        }
    }
}

void NotificationCenter::post(const std::string& name, std::any object, std::map<std::string, std::any> userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::postOnMainQueue(const std::string& name, std::any object,
                                         std::map<std::string, std::any> userInfo) {
    // The notification is held by value, but the centre only by pointer: it must still exist when
    // the main queue gets here.
    dispatch::asyncMain([this, n = Notification{name, std::move(object), std::move(userInfo)}] { post(n); });
}

} // namespace platform
