// Memory: the periodic look at the machine and the process, the memory warning and its record,
// and the readings.

#include "frame/AppDelegate.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace frame {

// Replaces the running timer, so one series of checks runs at a time; an interval of zero or less
// just stops the checks.
void AppDelegate::startMemoryWarningChecks(double interval) {
    if (memoryTimer_)
        memoryTimer_->invalidate();
    memoryTimer_.reset();
    if (interval <= 0)
        return;
    // The callback keeps only a weak token, so a tick that finds it expired ends before `this` is
    // used.
    std::weak_ptr<int> life = life_;
    memoryTimer_ = platform::dispatch::Timer::scheduled(interval, true, [this, life](platform::dispatch::Timer&) {
        if (life.lock())
            checkMemory();
    });
}

// A failed reading counts as below the limit and so rearms the warning. On a machine not short of
// memory, readings below, above, above, below, above warn at the second and the fifth.
void AppDelegate::checkMemory() {
    const auto usage = environment_->memoryUsage();
    const bool above = usage && usage->residentBytes > kMaxResidentBytes;
    // Growing past the limit warns once; a machine short of memory warns at every look.
    const bool warn = environment_->isSystemLowOnMemory() || (above && !wasAboveMemoryLimit_);
    wasAboveMemoryLimit_ = above;
    if (warn)
        applicationDidReceiveMemoryWarning();
}

// The record is stored and synchronised before a notification goes out, so it is in place whatever
// the listeners then do. Its text comes from a second reading and can differ a little from
// `resident`.
void AppDelegate::applicationDidReceiveMemoryWarning() {
    const std::uint64_t resident = log_memory_usage();
    const std::string memory = get_memory_usage_string();
    const std::string text = "DidReceiveMemoryWarning: " + memory + " at " + Common::getShortDateAndTimeString() + ", ";
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(settings_keys::kActivityInProgressMemoryWarning), text);
    store.synchronize();
    ADX_LOG("%s", text.c_str());
    // An unreadable memory gives 0 and skips this notification. The number sent is in whole
    // decimal megabytes, rounded down: 250,999,999 bytes go out as 250.
    if (resident > kMaxResidentBytes) {
        ADX_LOG("Raise Notification: kDelegateNotificationMaxMemoryExceeded");
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kDelegateNotificationMaxMemoryExceeded),
            static_cast<std::int64_t>(resident / 1'000'000));
    }
    // The open screens hear every warning: each has its own limit to keep.
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kApplicationDidReceiveMemoryWarning));
}

std::uint64_t AppDelegate::log_memory_usage() {
    // Cleared first, so that an error left by some earlier call is not logged as the cause of a
    // failed reading.
    errno = 0;
    const auto usage = environment_->memoryUsage();
    if (!usage) {
        ADX_LOG("Error with task_info(): %s", errno ? std::strerror(errno) : "the memory cannot be read");
        return 0;
    }
    ADX_LOG("Memory Used: Resident = %.1fMb\tVirtual = %.1fMb", static_cast<double>(usage->residentBytes) / 1e6,
            static_cast<double>(usage->virtualBytes) / 1e6);
    return usage->residentBytes;
}

std::string AppDelegate::get_memory_usage_string() {
    const auto usage = environment_->memoryUsage();
    if (!usage)
        return "Unavailable";
    char text[96];
    std::snprintf(text, sizeof text, "Resident = %.1fMb, Virtual = %.1fMb",
                  static_cast<double>(usage->residentBytes) / 1e6, static_cast<double>(usage->virtualBytes) / 1e6);
    return text;
}

} // namespace frame
