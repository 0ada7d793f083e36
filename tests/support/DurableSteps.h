#pragma once
// The steps of the one durable write as they happen, heard at the platform's seam: each file
// created under a temporary name, each file sync, rename, folder sync and removal, with the path
// it acts on, in the order they came. A test may make one step fail: the first step of a kind
// whose path a rule matches (once `after` matched an earlier step, when given; until a step
// `until` matches, when given) fails with EIO.
// The seam is process-wide: one DurableSteps at a time, forgotten when it goes.

#include "platform/DurableFile.h"

#include <functional>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class DurableSteps {
public:
    struct Step {
        platform::DurableStep step;
        std::string path;
    };
    // Which step fails: the first of kind `step` whose path `matches`, after a step that `after`
    // matched (any step, when `after` is empty). `times` such steps fail (every one: -1).
    struct Failure {
        platform::DurableStep step;
        std::function<bool(const std::string& path)> matches;
        std::function<bool(const Step&)> after;
        int times = 1;
        // No step fails once a step `until` matched has come (never, when empty).
        std::function<bool(const Step&)> until;
    };

    DurableSteps() {
        platform::setDurableSeam([this](platform::DurableStep step, const std::string& path) {
            std::lock_guard lock(m_);
            steps_.push_back({step, path});
            if (failure_ && !armed_ && failure_->after && failure_->after(steps_.back()))
                armed_ = true;
            if (failure_ && failure_->until && failure_->until(steps_.back()))
                failure_.reset();
            if (failure_ && (armed_ || !failure_->after) && step == failure_->step && failure_->matches(path) &&
                failure_->times != 0) {
                if (failure_->times > 0)
                    --failure_->times;
                failed_.push_back({step, path});
                return EIO;
            }
            return 0;
        });
    }
    ~DurableSteps() { platform::setDurableSeam({}); }
    DurableSteps(const DurableSteps&) = delete;
    DurableSteps& operator=(const DurableSteps&) = delete;

    void fail(Failure failure) {
        std::lock_guard lock(m_);
        failure_ = std::move(failure);
        armed_ = false;
    }
    std::vector<Step> steps() const {
        std::lock_guard lock(m_);
        return steps_;
    }
    // The steps that were made to fail.
    std::vector<Step> failed() const {
        std::lock_guard lock(m_);
        return failed_;
    }
    // The steps as lines ("rename /a/b"), for messages.
    std::string text() const {
        std::string out;
        for (const Step& s : steps())
            out += std::string(platform::durableStepName(s.step)) + " " + s.path + "\n";
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<Step> steps_, failed_;
    std::optional<Failure> failure_;
    bool armed_ = false;
};

// Path rules for the failures.
inline std::function<bool(const std::string&)> pathIs(std::string path) {
    return [path](const std::string& p) { return p == path; };
}
inline std::function<bool(const std::string&)> pathEndsWith(std::string end) {
    return [end](const std::string& p) { return p.size() >= end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0; };
}
inline std::function<bool(const std::string&)> pathInFolder(std::string folder) {
    return [folder](const std::string& p) {
        return p.size() > folder.size() + 1 && p.compare(0, folder.size() + 1, folder + "/") == 0 &&
               p.find('/', folder.size() + 1) == std::string::npos;
    };
}

} // namespace testsupport
