// The session model's guards while a session runs: the storage left for the recording, the
// battery, and the memory the process holds.

#include "session/AudioModel.h"
#include "session/AudioModel_text.h"
#include "session/SessionSummaryText.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/ClockWall.h"
#include "platform/Device.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObject.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/StorageRule.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace session {

namespace {
// Checks a running session against its disk and battery, and estimates how long a recording could
// still last. The storage and battery checks act only in kMonitoring, and each ends the session
// through finaliseMonitoringSession with a text for the owner. A change of battery state sets a
// starting time and charge under fieldsM_; later level changes measure the hourly drain from it
// and store it in the user defaults, where the estimate of battery hours reads it back. The free
// space figure serves the storage check, the storage hours and the memory log alike.
std::string key(std::string_view v) { return std::string(v); }
} // namespace

// An empty result means the space could not be read, which callers must keep apart from 0 bytes
// free. If a running session's folder gives no figure, the recordings folder is not asked in its
// place.
std::optional<std::uint64_t> AudioModel::getAvailableStorageSpace() const {
    // While a session runs, the disk it writes to, asked through its folder wherever it lies.
    std::optional<std::uint64_t> free;
    if (const auto folders = sessionFolders(); folders && audioState_.load() != kIdle) {
        free = folders->freeBytes();
    } else if (auto* hub = frame::AppDelegateHub::shared()) {
        // Before a session, the disk its recording will be written to, through the recordings
        // folder as the data folder reaches it: never a disk the folder is not on.
        free = platform::Device::freeBytes(hub->appDirSessionRecordings());
    }
    if (!free) ADX_LOG("The free space of the disk cannot be read");
    return free;
}

// Main thread only. The lost folder is tested before the space, and that branch returns, so one
// call ends the session for one reason at most.
void AudioModel::checkSufficientStorageSpaceWhileMonitoring() {
    ADX_ASSERT_MAIN_THREAD();
    log_memory_usage();
    if (audioState_.load() != kMonitoring) return;
    // A folder removed under the session is not a full disk: the session ends and says so.
    if (const auto folders = sessionFolders(); folders && folders->gone()) {
        ADX_LOG("The session's folder was removed while it ran");
        // Both flags are set before finalising starts, so the ending can tell a lost folder from
        // an ordinary stop.
        endedForLostFolder_.store(true);
        // Whatever the session had written went with its folder.
        sessionFilesLost_.store(true);
        finaliseMonitoringSession(model_text::localisedMessage(
            "RECORDING_TERMINATED_FOLDER_GONE",
            "Monitoring stopped: the session's folder was removed while it ran, so its files cannot be kept."));
        return;
    }
    // Space that cannot be read is not "no space": the session goes on, and a write that then
    // fails is reported as such.
    const StorageVerdict storage = StorageRule::judge(getAvailableStorageSpace());
    if (!storage.mustEnd) return;
    endedForLackOfStorage_.store(true);
    finaliseMonitoringSession(model_text::localisedMessage(
        "RECORDING_TERMINATED_LACK_OF_STORAGE", "Monitoring stopped: less than %d MB of storage left (%d MB free).",
        {static_cast<double>(StorageRule::megabytesDown(StorageRule::kReserveBytes)),
         static_cast<double>(StorageRule::megabytesDown(storage.freeBytes.value_or(0)))}));
}

// Every state other than Unplugged counts as external power, and then the battery check cannot end
// a session.
bool AudioModel::isDeviceOnExternalPower() const {
    return platform::Device::current().batteryState() != platform::Device::BatteryState::Unplugged;
}

double AudioModel::getBatteryLevelInPercent() const {
    return static_cast<double>(platform::Device::current().batteryLevel()) * 100.0;
}

// Strictly below: at exactly 20% the session goes on, at 19% it ends, provided the device is
// unplugged.
void AudioModel::checkBatteryLevel() {
    if (!isDeviceOnExternalPower() && platform::Device::current().batteryLevel() < 0.2f &&
        audioState_.load() == kMonitoring)
        finaliseMonitoringSession(model_text::localisedMessage("MONITOR_TERMINATED_DUE_TO_BATTERY_LEVEL_20",
                                                               "Monitoring stopped: the battery is below 20%."));
}

// Each change of state starts a new drain measurement, so a rate is not taken across a spell of
// charging and one of discharging.
void AudioModel::batteryStateChanged() {
    ADX_LOG("Entered");
    checkBatteryLevel();
    {
        // Date and charge are written under one lock because batteryLevelChanged reads them as a
        // pair; a new date with an old charge would give a false rate.
        std::lock_guard lock(fieldsM_);
        batteryLevelMonitoringStartDate_ = platform::Date::now();
        batteryLevelStartChargePercent_ = getBatteryLevelInPercent();
    }
    // Posted after the lock is released, so an observer called from here can use model methods
    // that take fieldsM_.
    platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationBatteryStateChanged));
}

void AudioModel::batteryLevelChanged() {
    checkBatteryLevel();
    if (isDeviceOnExternalPower()) return;
    std::optional<platform::Date> start;
    double startPercent = 0;
    {
        std::lock_guard lock(fieldsM_);
        start = batteryLevelMonitoringStartDate_;
        startPercent = batteryLevelStartChargePercent_;
    }
    if (!start) return;
    const double elapsed = platform::Date::now().timeIntervalSince(*start);
    // Over an hour must have passed, so that a small step in the reported level does not turn into
    // a large hourly rate.
    if (elapsed <= 3600.0) return;
    // Percent lost per hour: from 80% to 74% in 7200 s is 6 / 2 = 3.
    const double rate = (startPercent - getBatteryLevelInPercent()) / (elapsed / 3600.0);
    // Written as a negated range so that NaN is refused too, along with a level that held or rose
    // and a drain of 5% an hour or more.
    if (!(rate > 0.0 && rate < 5.0)) return;
    auto& store = platform::UserDefaults::standard();
    const double stored = store.floatForKey("fBatteryUsagePercentagePerHour");
    // A stored 0 counts as no rate yet and takes the first one measured. After that only a close
    // value replaces it: with 3.0 stored, 3.1 is written and 3.3 is ignored.
    if (stored == 0.0 || std::fabs(rate - stored) < 0.2) {
        store.setFloat("fBatteryUsagePercentagePerHour", static_cast<float>(rate));
        store.synchronize();
    }
}

// Hours until the 20% at which checkBatteryLevel ends a session, not until empty: 80% at 3% an
// hour gives 60 / 3 = 20. External power gives a flat 36, and a stored rate that is not above 0 is
// replaced by 3.
double AudioModel::getBatteryHoursOfRecording() const {
    if (isDeviceOnExternalPower()) return 36.0;
    const double level = getBatteryLevelInPercent();
    if (level <= 20.0) return 0.0;
    double rate = platform::UserDefaults::standard().floatForKey("fBatteryUsagePercentagePerHour");
    if (!(rate > 0.0)) rate = 3.0;
    return (level - 20.0) / rate;
}

double AudioModel::getStorageHoursOfRecordingAt16Khz() const {
    return StorageRule::judge(getAvailableStorageSpace()).hours;
}

// Returns resident and virtual size in units of 1e6 bytes, with -1 for a figure that cannot be
// read. The first field of statm is the total size in pages, so 50000 pages count as 204.8. Each
// call also leaves a breadcrumb.
std::pair<double, double> AudioModel::get_memory_usage_in_mb() const {
    auto resident = platform::Device::current().residentMemoryBytes();
    double r = resident ? static_cast<double>(*resident) / 1e6 : -1.0;
    double v = -1.0;
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    if (statm >> pages) v = static_cast<double>(pages) * 4096.0 / 1e6;
    char text[200];
    std::snprintf(text, sizeof text, "Resident Memory: %.1fMb at %s %s, ", r,
                  frame::Common::getShortDateAndTimeString().c_str(),
                  isDeviceOnExternalPower() ? "On Power" : "Unplugged");
    breadcrumb(settings_keys::kActivityInProgressMemoryUsage, text);
    return {r, v};
}

// The breadcrumb is written on every call, the log line only above 60 MB resident; an unreadable
// size arrives as -1 and logs nothing.
void AudioModel::log_memory_usage() const {
    const double resident = get_memory_usage_in_mb().first;
    if (resident > 60.0)
        ADX_LOG("Resident Memory = %.1f\tAvailable Storage = %.0fMb", resident,
                static_cast<double>(getAvailableStorageSpace().value_or(0)) / 1e6);
}

} // namespace session
