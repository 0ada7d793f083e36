#pragma once
// News of the inventory for the owner (a refused plan record, a folder not looked at, files set
// aside), handed to a reporter the launcher sets: the terminal headless, an alert or the list's
// strip in the window. A scan runs on any thread and may outlive the statics, so each registry
// is made once and never destroyed. The reporter is called under the lock, so that once the
// launcher has taken its reporter away (its terminal gone at the end of a run) no scan still
// holds a copy of it.
//
// Threads: any.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace session {

class OwnerReporting {
public:
    using Reporter = std::function<void(const std::string& text)>;

    void setReporter(Reporter reporter) {
        std::lock_guard lock(m_);
        reporter_ = std::move(reporter);
    }

    // True the first time `key` is given in this process: a matter is told once.
    bool firstTime(const std::string& key) {
        std::lock_guard lock(m_);
        return told_.insert(key).second;
    }

    void tell(const std::string& text) {
        std::lock_guard lock(m_);
        if (reporter_ && !text.empty())
            reporter_(text);
    }

private:
    std::mutex m_;
    Reporter reporter_;
    std::set<std::string> told_;
};

} // namespace session
