#pragma once
// Every log line written while an instance lives, for tests that check what the program said
// (or did not say) in its log. The sink holds the lines by a shared pointer, so a line written
// by a late thread as the instance goes finds them still there.

#include "platform/Log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogLines {
public:
    LogLines() {
        platform::Log::setSink([lines = lines_](const std::string& line) {
            std::lock_guard lock(lines->m);
            lines->all.push_back(line);
        });
    }
    ~LogLines() { platform::Log::setSink(nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // How many lines hold `words`.
    int count(const std::string& words) const {
        std::lock_guard lock(lines_->m);
        return static_cast<int>(std::count_if(lines_->all.begin(), lines_->all.end(),
                                              [&](const std::string& l) { return l.find(words) != std::string::npos; }));
    }
    bool has(const std::string& words) const { return count(words) > 0; }

private:
    struct Shared {
        std::mutex m;
        std::vector<std::string> all;
    };
    std::shared_ptr<Shared> lines_ = std::make_shared<Shared>();
};

} // namespace testsupport
