/*
 * Runs a remote monitoring session that feeds pictures of the screen into a cloud folder and
 * records the session in a key-value store shared with other machines. Starting checks the
 * settings, folder and network, enters the session and arms a repeating timer; timer firings and
 * forced requests then go through one save path, which checks the folder, names the picture, waits
 * half a second, captures it through the delegate and hands the JPEG to the cloud manager. Delayed
 * callbacks hold a weak reference to a life token, so they do nothing once the manager is gone. If
 * the folder is missing, the timer keeps running and the feed resumes when the folder is there.
 * Entering a session first clears away this device's earlier sessions and outdated leftovers.
 */
#include "remote/AdxRemoteMonitoringManager.h"

#include "frame/AlertService.h"
#include "frame/Common.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/KeyValueStore.h"
#include "remote/AIXiCloudManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace platform;
using Folder = AIXiCloudManager::SubFolder;

namespace {

// The size test must come first: without it the unsigned subtraction would wrap for a string
// shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Searching backwards from position 0 can match only at position 0, so the rest of a long string
// is not scanned.
bool startsWith(const std::string& s, const std::string& head) {
    return s.rfind(head, 0) == 0;
}

// A localised format with its "%@" filled.
std::string withProduct(const std::string& format, const std::string& product) {
    // Works on a copy and fills the first placeholder only; a format without one comes back
    // unchanged.
    std::string out = format;
    if (auto pos = out.find("%@"); pos != std::string::npos)
        out.replace(pos, 2, product);
    return out;
}

// The feed pictures still present after the purge of whole sessions; removal completions
// (on the cloud's file queue) take pictures out of it.
struct RemainingPictures {
    // Guards urls, which the clean-up reads while removal completions may be erasing from it on
    // another queue.
    std::mutex m;
    std::vector<std::string> urls;
    void erase(const std::string& url) {
        std::lock_guard lock(m);
        urls.erase(std::remove(urls.begin(), urls.end(), url), urls.end());
    }
};

} // namespace

// The instance is created on first use and not deleted, so its destructor does not run during
// program exit.
AdxRemoteMonitoringManager& AdxRemoteMonitoringManager::sharedInstance() {
    static auto* shared = new AdxRemoteMonitoringManager(RemoteMonitoringEnvironment::shared());
    return *shared;
}

AdxRemoteMonitoringManager::AdxRemoteMonitoringManager(std::shared_ptr<RemoteMonitoringEnvironment> environment)
    : appDelegate_(environment ? std::move(environment) : RemoteMonitoringEnvironment::shared()) {
    isBackground_ = appDelegate_->isBackground();
    reset();
    std::weak_ptr<int> life = life_;
    // The notification counts only when it comes from this manager's own cloud object, compared by
    // address, and while a session is on. It lets a waiting session be entered as soon as the
    // folder is there instead of at the next timer firing.
    folderBackObserver_ = ObserverToken(NotificationCenter::defaultCenter().addObserver(
        std::string(AIXiCloudManager::kCloudFolderBackNotification), [this, life](const Notification& n) {
            auto* who = n.objectAs<AIXiCloudManager*>();
            if (!life.lock() || !who || *who != &cloud() || !isiCloudRemoteMonitoringOn_)
                return;
            followFolderThere();
        }));
}

// The timers are stopped explicitly; a callback already queued finds the life token expired and
// returns.
AdxRemoteMonitoringManager::~AdxRemoteMonitoringManager() {
    invalidatePeriodicTimer();
    if (clearErrorTimer_)
        clearErrorTimer_->invalidate();
}

AIXiCloudManager& AdxRemoteMonitoringManager::cloud() const {
    return appDelegate_->iCloudManager();
}

// Converts both stored periods from minutes to seconds, so 10 becomes 600.0, and clears the
// session state. It does not stop a running timer or write an end date to the store.
void AdxRemoteMonitoringManager::reset() {
    auto& settings = UserDefaults::standard();
    // Minutes, within their range, as the settings screen shows them.
    snapshotInterval_ = static_cast<double>(
        static_cast<float>(frame::StoredNumbers::read(
            settings_keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval, settings)) *
        60.0f);
    barkingSnapshotInterval_ = static_cast<double>(
        static_cast<float>(frame::StoredNumbers::read(
            settings_keys::kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval, settings)) *
        60.0f);
    // Written as a negation so that a value that is not a number is caught as well as zero and
    // negative ones.
    if (!(snapshotInterval_ > 0)) {
        // A zero or negative period would fire without pause and fill the folder.
        ADX_LOG("Periodic snapshot interval %.1f s is not usable; 10 minutes are used", snapshotInterval_);
        snapshotInterval_ = 600.0;
    }
    isiCloudRemoteMonitoringOn_ = false;
    wasiCloudRemoteMonitoringOn_ = false;
    numberOfRemoteMonitoringUpdates_ = 0;
    snapshotsMissed_ = 0;
    folderAwaitedAtStart_ = false;
    unfedSeconds_ = -1.0;
}

// ---------------------------------------------------------------------------------------------
// Start and end

void AdxRemoteMonitoringManager::showUnavailable(const std::string& messageKey, bool withProductName) {
    // Tells the owner twice: in an alert with the full message, and on the delegate's status line,
    // which is cleared again after a delay. The alert's text is also kept as the reason for the
    // missing feed, even when there is no delegate.
    frame::AlertRequest alert;
    alert.title = localizedString("REMOTE_MONITORING_OVER_ICLOUD_IS_UNAVAILABLE_ALERT_TITLE");
    std::string message = localizedString(messageKey);
    alert.message = withProductName ? withProduct(message, kProductName) : message;
    notFedReason_ = alert.message;
    alert.cancelButtonTitle = localizedString("OK_BUTTON_TITLE");
    frame::AlertService::shared().show(std::move(alert));

    auto d = delegate();
    if (!d)
        return;
    // When the message names the product, the status line gets a separate text instead, since it
    // is shown without filling a placeholder.
    std::string errorKey = withProductName ? "ICLOUD_IS_DISABLED_FOR_THE_APP" : messageKey;
    d->infoTextShowError(localizedString(errorKey));
    // An earlier clearing timer has to go first, or it would wipe the new error before its full
    // time is up.
    if (clearErrorTimer_)
        clearErrorTimer_->invalidate();
    std::weak_ptr<int> life = life_;
    clearErrorTimer_ = dispatch::Timer::scheduled(kClearErrorDelay, false, [this, life](dispatch::Timer&) {
        if (life.lock())
            clearErrorInfo();
    });
}

// Clears the previous outcome, then checks in order the setting, the cloud folder, the network and
// the use of cellular data. The first failed check ends the start with the flag off; all but the
// switched-off setting also show a reason. Only after every check passes is the session state set
// and the timer armed.
void AdxRemoteMonitoringManager::initiateiCloudRemoteMonitoring() {
    isiCloudRemoteMonitoringOn_ = false;
    folderAwaitedAtStart_ = false;
    unfedSeconds_ = -1.0;
    notFedReason_.clear();
    auto& settings = UserDefaults::standard();
    if (!settings.boolForKey(std::string(settings_keys::kSetting_iCloudRemoteMonitoring)))
        return;

    // A cloud folder that is gone (its going not yet noticed as an account change) is as none;
    // one waited for since the start (a share not mounted yet) is waited for by the feed too.
    const bool awaited = cloud().isCloudFolderAwaited();
    if (!cloud().isiCloudEnabled() || (!cloud().isCloudFolderPresent() && !awaited)) {
        showUnavailable("ICLOUD_IS_NOT_AVAILABLE_TO_THE_APP", true);
        return;
    }
    bool cellularAllowed =
        settings.boolForKey(std::string(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData));
    if (!appDelegate_->isInternetReachable()) {
        showUnavailable("REMOTE_MONITORING_OVER_ICLOUD_IS_ON_BUT_NO_NETWORK_IS_AVAILABLE", false);
        return;
    }
    bool wifi = appDelegate_->isReachableViaWiFi();
    // Without WiFi the feed starts only if cellular use is allowed; with WiFi that option does not
    // matter.
    if (!wifi && !cellularAllowed) {
        showUnavailable("THERE_IS_NO_WIFI_NETWORK_AND_THE_OPTION_TO_USE_CELLULAR_DATA_FOR_REMOTE_MONITORING_IS_OFF",
                        false);
        return;
    }
    if (auto d = delegate()) {
        d->infoTextUpdate(awaited ? kFolderAwaitedStatus
                                  : localizedString(cellularAllowed && !wifi
                                                        ? "REMOTE_MONITORING_OVER_ICLOUD_IS_ENABLED_USING_CELLULAR_DATA"
                                                        : "REMOTE_MONITORING_OVER_ICLOUD_IS_ENABLED"));
    }

    // Picture numbers begin again with each session; names still differ between sessions because
    // the session id carries its own number.
    iCloudSnapshotSequence_ = 0;
    snapshotsMissed_ = 0;
    cloudFolderGone_ = false;
    folderAwaitedAtStart_ = awaited;
    awaitedStatusShown_ = awaited;
    // Taken now even if the folder is still awaited, so that the length of the wait can be worked
    // out when it arrives.
    sessionStart_ = Date::now();
    sessionRegistered_ = false;
    iCloudDeviceSessionId_.clear();
    isiCloudRemoteMonitoringOn_ = true;
    wasiCloudRemoteMonitoringOn_ = true;
    // The code for the first picture; the periodic handler changes it to "P" after the first
    // firing.
    nextSnapShotCode_ = "I";
    // The session is entered in the key-value store once its folder is there: entered from an
    // empty store, it would later replace the other machines' list of sessions.
    if (!awaited)
        registerSession();
    // A long interval is shortened for the first picture only: the first firing comes at the
    // smaller of the interval and the limit, and the handler then re-arms the timer at the full
    // interval.
    schedulePeriodicTimer(std::min(snapshotInterval_, kFirstSnapshotLimit));
}

// Enters the session in the store, either at the start or when an awaited folder arrives. The
// clean-up edits the device list in place but does not store it; the list is written below, once
// the new id has been added.
void AdxRemoteMonitoringManager::registerSession() {
    sessionRegistered_ = true;
    iCloudDeviceId_ = appDelegate_->iCloudDeviceName();
    auto& settings = UserDefaults::standard();
    auto& store = cloud().keyValueStore();
    Array devices = store.arrayForKey(kCurrentMonitoringDevicesKey);
    // Must run before the new id is added, because it purges every listed session of this device
    // and would take the new one with it.
    cleanupPreviousiCloudRemoteMonitoringForDevice(iCloudDeviceId_, devices);

    std::string sessionKey(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringSessionNumber);
    // The counter is raised and saved locally before the id is used, so the next session gets
    // another one. With a stored 6 and the device name "lab-a1b2c3", the id becomes
    // "lab-a1b2c3[7]".
    std::int64_t session = frame::StoredNumbers::readCount(sessionKey, settings) + 1;
    settings.setInteger(sessionKey, session);
    settings.synchronize();
    iCloudDeviceSessionId_ = iCloudDeviceId_ + "[" + std::to_string(session) + "]";
    devices.push_back(Value(iCloudDeviceSessionId_));
    store.setObject(kCurrentMonitoringDevicesKey, Value(devices));
    // The session's own start, though its folder may have come later: the viewer's heading
    // dates the session from it.
    store.setObject(iCloudDeviceSessionId_ + kStartKeySuffix, Value(sessionStart_.value_or(Date::now())));
    store.synchronize();
}

// Ends the session with one last picture coded "F". A second call returns at once because the flag
// is already off.
void AdxRemoteMonitoringManager::finaliseiCloudRemoteMonitoring() {
    if (!isiCloudRemoteMonitoringOn_)
        return;
    isiCloudRemoteMonitoringOn_ = false;
    invalidatePeriodicTimer();
    nextSnapShotCode_ = "F";
    // Saving does not look at the flag just cleared, so the final picture is still taken. It can
    // also enter a waiting session if the folder has just arrived, which is why the registration
    // is tested only afterwards.
    saveSnapshot();
    if (!sessionRegistered_)
        return; // its folder never came: nothing of it is in the store
    auto& store = cloud().keyValueStore();
    store.setObject(iCloudDeviceSessionId_ + kEndKeySuffix, Value(Date::now()));
    store.synchronize();
}

// ---------------------------------------------------------------------------------------------
// Snapshots

void AdxRemoteMonitoringManager::schedulePeriodicTimer(double period) {
    // The old timer is stopped first, so that only one periodic timer feeds the folder at a time.
    invalidatePeriodicTimer();
    std::weak_ptr<int> life = life_;
    scheduleNextSnapshotTimer_ = dispatch::Timer::scheduled(period, true, [this, life](dispatch::Timer& t) {
        if (life.lock())
            periodicSnapshotSave(t);
    });
}

void AdxRemoteMonitoringManager::invalidatePeriodicTimer() {
    if (scheduleNextSnapshotTimer_)
        scheduleNextSnapshotTimer_->invalidate();
    scheduleNextSnapshotTimer_.reset();
}

// Saves a picture, then makes sure the timer that continues is the current one at the full
// interval.
void AdxRemoteMonitoringManager::periodicSnapshotSave(dispatch::Timer& timer) {
    saveSnapshot();
    // The first firing may come early (at most 600 s after the start): from then on the
    // timer runs at the full interval.
    bool keep = timer.interval() == snapshotInterval_ && timer.isValid() && scheduleNextSnapshotTimer_.get() == &timer;
    if (!keep)
        schedulePeriodicTimer(snapshotInterval_);
    nextSnapShotCode_ = "P";
}

// Takes a picture on request, at most one per barking interval. With an interval of 120 s, a
// request at 0 s is served, one at 60 s is dropped and one at 121 s is served again.
void AdxRemoteMonitoringManager::saveSnapshotNow() {
    // The interval since now is negative for a past date, so its negation is the age in seconds.
    if (lastForcedSnapshot_ && -lastForcedSnapshot_->timeIntervalSinceNow() > barkingSnapshotInterval_)
        lastForcedSnapshot_.reset();
    if (!isiCloudRemoteMonitoringOn_) {
        ADX_LOG("iCloudRemoteMonitoring is not on");
        return;
    }
    if (lastForcedSnapshot_)
        return;
    invalidatePeriodicTimer();
    nextSnapShotCode_ = "T";
    saveSnapshot();
    nextSnapShotCode_ = "P";
    // The periodic count starts afresh, so the next regular picture comes a full interval after
    // the forced one.
    schedulePeriodicTimer(snapshotInterval_);
    lastForcedSnapshot_ = Date::now();
}

// Unlike the request above, an error picture is not held back by the barking interval. It does
// restart that interval, so an ordinary request shortly afterwards is dropped.
void AdxRemoteMonitoringManager::saveErrorSnapshotNow() {
    if (!isiCloudRemoteMonitoringOn_)
        return;
    invalidatePeriodicTimer();
    nextSnapShotCode_ = "E";
    saveSnapshot();
    nextSnapShotCode_ = "P";
    schedulePeriodicTimer(snapshotInterval_);
    lastForcedSnapshot_ = Date::now();
}

// Returns whether the folder can be written to and, if so, brings the state up to date. Both the
// folder notification and each save call it; the flags make the log entry, the registration and
// the status text happen once per change.
bool AdxRemoteMonitoringManager::followFolderThere() {
    // The folder waited for since the start counts as there once the manager has finished its
    // start (its layout made, its store read): the session is entered then.
    if (!cloud().isCloudFolderPresent() || cloud().isCloudFolderAwaited())
        return false;
    if (cloudFolderGone_) {
        cloudFolderGone_ = false;
        ADX_LOG("The cloud folder %s is back: the feed goes on", cloud().iCloudRoot().value_or("").c_str());
    }
    if (!sessionRegistered_) {
        registerSession();
        // The wait is measured from the session's start; the lower bound of zero covers a clock
        // that was set back meanwhile. A negative value is kept for "the folder has not come yet".
        if (folderAwaitedAtStart_ && sessionStart_)
            unfedSeconds_ = std::max(0.0, Date::now().timeIntervalSince(*sessionStart_));
    }
    if (awaitedStatusShown_) {
        awaitedStatusShown_ = false;
        if (auto d = delegate())
            d->infoTextUpdate(kFolderBackStatus);
    }
    return true;
}

// Counts a missed snapshot on each failed call but logs the absence only once, until the folder
// has been seen again.
bool AdxRemoteMonitoringManager::cloudFolderReached() {
    if (followFolderThere())
        return true;
    const std::string folder = cloud().iCloudRoot().value_or("");
    snapshotsMissed_ += 1;
    if (!cloudFolderGone_) {
        cloudFolderGone_ = true;
        ADX_LOG("The cloud folder %s is gone: the feed writes nothing until it is back", folder.c_str());
    }
    return false;
}

// Gives the wait in words, or nothing if the folder was not awaited, has not come, or the wait
// rounds to zero.
std::string AdxRemoteMonitoringManager::unfedSpanWords() const {
    const double seconds = unfedSeconds_.load();
    if (!folderAwaitedAtStart_ || seconds < 0)
        return {};
    // Whole minutes once there are a few; a short wait in seconds.
    const bool inMinutes = seconds >= 90.0;
    // Rounds to the nearest whole number: 89 s gives "the first 89 seconds", 90 s is 1.5 minutes
    // and gives "the first 2 minutes", and 0.4 s gives no words.
    const long long n = std::llround(inMinutes ? seconds / 60.0 : seconds);
    if (n <= 0)
        return {};
    return "the first " + std::to_string(n) +
           (inMinutes ? (n == 1 ? " minute" : " minutes") : (n == 1 ? " second" : " seconds"));
}

std::string AdxRemoteMonitoringManager::reportsMissedInBrief() const {
    // A folder that went mid-session is said by the count of the pictures it missed.
    if (!folderAwaitedAtStart_)
        return {};
    // Still negative means the awaited folder never became usable in this session.
    if (unfedSeconds_.load() < 0) {
        // A folder that held the cloud's files or another identity was there all along.
        const std::string root = cloud().iCloudRoot().value_or(std::string());
        return AIXiCloudManager::foundFolderIsThere(AIXiCloudManager::foundInsteadOfIdentity(root))
                   ? "the cloud folder did not hold its identity during the session"
                   : "the cloud folder was not there during the session";
    }
    const std::string span = unfedSpanWords();
    return span.empty() ? std::string() : "none for " + span + ": the cloud folder was not there yet";
}

// Builds one sentence from three parts: what was wrong with the folder, how many snapshots were
// lost, and whether the feed went on. For a folder lost midway with three misses it ends "was
// gone, and 3 snapshots were not written; the folder is still gone". It is empty when nothing was
// missed and the folder was not awaited.
std::string AdxRemoteMonitoringManager::whyReportsMissedDuringSession() const {
    // Read once, so that the tests, the number and its singular or plural agree even if the count
    // changes meanwhile.
    const std::int64_t missed = snapshotsMissed_.load();
    if (missed <= 0 && !folderAwaitedAtStart_)
        return {};
    const std::string root = cloud().iCloudRoot().value_or(std::string());
    const std::string folder = "the cloud folder " + root;
    const std::string span = unfedSpanWords();
    // Describes the folder at the time of the call, so the same session can be worded differently
    // later.
    const bool back = cloud().isCloudFolderPresent() && !cloud().isCloudFolderAwaited();
    // A folder still waited for is said as the start said it: one that holds the cloud's files
    // or another identity is there, and was never gone.
    const std::string found =
        folderAwaitedAtStart_ && !back ? AIXiCloudManager::foundInsteadOfIdentity(root) : std::string();
    const bool thereWithoutIdentity = !found.empty() && AIXiCloudManager::foundFolderIsThere(found);
    const std::string what =
        thereWithoutIdentity ? folder + " " + found + ": nothing was written into it"
        : folderAwaitedAtStart_
            ? folder + " did not hold the cloud's identity it held when this program last used it (a share not "
                       "mounted yet?): nothing was written into it" +
                  (span.empty() ? std::string() : " for " + span + " of the session")
            : folder + " was gone";
    const std::string notWritten = missed <= 0 ? std::string()
                                               : ", and " + std::to_string(missed) +
                                                     (missed == 1 ? " snapshot was" : " snapshots were") +
                                                     " not written";
    if (back)
        return what + notWritten + "; the feed went on when the folder was back";
    return what + notWritten +
           (thereWithoutIdentity ? "; its identity is still not there" : "; the folder is still gone");
}

// The common path of all pictures; the caller sets the kind code first. Without a delegate there
// is nothing to capture from, and the call returns without counting a miss.
void AdxRemoteMonitoringManager::saveSnapshot() {
    auto d = delegate();
    if (!d)
        return;
    // Nothing is written where a cloud folder that went away was; the timers go on, so the
    // feed resumes by itself when the folder is back.
    if (!cloudFolderReached())
        return;
    d->infoiCloudUpdatePosted(nextSnapShotCode_);
    iCloudSnapshotSequence_ += 1;
    // The name is fixed here and carried into the delayed capture, because callers set the code
    // back to "P" before the half second is over.
    std::string name = snapshotFileName(iCloudDeviceSessionId_, iCloudSnapshotSequence_, nextSnapShotCode_);
    // Counted in advance and taken back if encoding or saving fails. The outstanding count instead
    // covers the time from here until the picture is saved or given up.
    numberOfRemoteMonitoringUpdates_ += 1;
    snapshotsOutstanding_ += 1;
    // Half a second later, so that the screen shows the status line in the capture.
    std::weak_ptr<int> life = life_;
    dispatch::afterMain(0.5, [this, life, name] {
        if (life.lock())
            getSnapshotAfterScreenUpdate(name);
    });
}

// Captures, encodes and hands over one picture. Each way out lowers the outstanding count once,
// here or in the save's completion, as long as the manager lives.
void AdxRemoteMonitoringManager::getSnapshotAfterScreenUpdate(const std::string& fileName) {
    auto d = delegate();
    auto picture = d ? d->getScreenSnapshot() : nullptr;
    if (!picture) {
        snapshotsOutstanding_ -= 1;
        return; // no capture: nothing saved, the count stays
    }
    if (appDelegate_->settings_PhotoFormat() == "png") {
        static std::once_flag once;
        std::call_once(once, [] { ADX_LOG("Feed snapshots are JPEG: the captures offer no PNG form"); });
    }
    // The setting is a percentage and the encoder takes a fraction: 80 becomes 0.8.
    double quality = static_cast<double>(appDelegate_->settings_PhotoQualityInt()) / 100.0;
    auto bytes = picture->jpegData(quality);
    if (!bytes) {
        ADX_LOG("Monitor Trace for %s creation failed: the capture could not be encoded", fileName.c_str());
        numberOfRemoteMonitoringUpdates_ -= 1;
        snapshotsOutstanding_ -= 1;
        return;
    }
    std::weak_ptr<int> life = life_;
    cloud().saveFile(fileName, Folder::inPrivate(kMonitorTraceFolder), std::move(bytes),
                     [this, life, fileName](bool ok) {
                         if (!life.lock())
                             return;
                         snapshotsOutstanding_ -= 1;
                         if (ok) {
                             ADX_LOG("Monitor Trace for %s created successfully", fileName.c_str());
                         } else {
                             numberOfRemoteMonitoringUpdates_ -= 1;
                             // The folder went away between the snapshot and its save.
                             if (!cloud().isCloudFolderPresent())
                                 snapshotsMissed_ += 1;
                             ADX_LOG("Monitor Trace for %s creation failed", fileName.c_str());
                         }
                     });
}

void AdxRemoteMonitoringManager::clearErrorInfo() {
    if (auto d = delegate())
        d->infoTextShowError(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Clean-up

void AdxRemoteMonitoringManager::cleanupPreviousiCloudRemoteMonitoringForDevice(const std::string& deviceName,
                                                                                Array& deviceArray) {
    // Held for the whole clean-up so that two runs cannot overlap. The caller's list is changed in
    // place.
    std::lock_guard whole(cleanupLock_);
    AIXiCloudManager& manager = cloud();
    auto& store = manager.keyValueStore();
    const double now = Date::now().timeIntervalSince1970();
    const auto isFeedPicture = frame::Common::filteriCloudRemoteMonitoringImages();

    // 1. The feed pictures, copied out under the list's lock.
    std::vector<std::string> pictures;
    {
        // The list's lock is held only while copying, not during the removals that follow.
        std::lock_guard lock(manager.iCloudURLsLock());
        if (auto urls = manager.iCloudURLs())
            for (const auto& url : *urls)
                if (isFeedPicture(url))
                    pictures.push_back(url);
    }
    // Shared with the removal completions, which may run after this method has returned.
    auto remaining = std::make_shared<RemainingPictures>();
    remaining->urls = pictures;

    auto removePicture = [&](const std::string& url, const char* what) {
        std::string name = fs::path(url).filename().string();
        std::string label = what;
        manager.removeFile(name, Folder::inPrivate(kMonitorTraceFolder), true, [remaining, url, name, label](bool ok) {
            if (ok) {
                ADX_LOG("Monitor %s for %s removed successfully", label.c_str(), name.c_str());
                remaining->erase(url);
            } else {
                ADX_LOG("Monitor %s for %s remove failed", label.c_str(), name.c_str());
            }
        });
    };

    // 2, 3. Sessions, newest first.
    for (auto i = static_cast<long>(deviceArray.size()) - 1; i >= 0; --i) {
        const Value& entry = deviceArray[static_cast<size_t>(i)];
        // A copy, because erasing the entry below invalidates the reference while the id is still
        // needed for its keys.
        std::string id = entry.asString() ? *entry.asString() : entry.toString();
        auto start = store.dateForKey(id + kStartKeySuffix);
        auto end = store.dateForKey(id + kEndKeySuffix);
        // A session goes if its id has no number, if it belongs to this device, or if it is too
        // old, judged by its end or, lacking one, by its start. The added "[" keeps the device
        // "lab" from matching "lab-2[1]".
        bool purge = id.find('[') == std::string::npos || startsWith(id, deviceName + "[") ||
                     (end && now - end->timeIntervalSince1970() > kEndedSessionLifetime) ||
                     (!end && start && now - start->timeIntervalSince1970() > kUnendedSessionLifetime);
        if (purge) {
            // For a numbered id the closing bracket is part of the prefix, so "lab[1]" does not
            // take the pictures of "lab[12]".
            for (const auto& url : pictures)
                if (startsWith(fs::path(url).filename().string(), id))
                    removePicture(url, "Trace");
            deviceArray.erase(deviceArray.begin() + i);
            store.removeObject(id + kStartKeySuffix);
            store.removeObject(id + kEndKeySuffix);
        } else if (!start && !end) {
            // Another device's entry without dates could not be aged, so it leaves the list; its
            // pictures are left to the next step.
            deviceArray.erase(deviceArray.begin() + i);
        }
    }

    // 4. Stray and old pictures.
    std::vector<std::string> left;
    {
        std::lock_guard lock(remaining->m);
        left = remaining->urls;
    }
    for (auto i = static_cast<long>(left.size()) - 1; i >= 0; --i) {
        {
            std::lock_guard lock(remaining->m);
            if (static_cast<size_t>(i) >= remaining->urls.size())
                continue;
        }
        const std::string& url = left[static_cast<size_t>(i)];
        std::string name = fs::path(url).filename().string();
        // Feed names carry the session number in brackets; a picture without one belongs to no
        // session and goes whatever its age.
        if (name.find('[') == std::string::npos) {
            removePicture(url, "Snapshot");
            continue;
        }
        auto created = manager.getFileCreationDate(name, Folder::inPrivate(kMonitorTraceFolder));
        // A picture whose date cannot be read (it vanished meanwhile) has no age: it stays.
        if (created && now - created->timeIntervalSince1970() > kStaleItemAge)
            removePicture(url, "Snapshot");
    }

    // 5. Stray and old keys.
    for (const auto& [key, value] : store.dictionaryRepresentation()) {
        // Start and end keys without a session number go at once. Beyond that, the age limit
        // applies to any key whose value is a date, whatever its name.
        bool dated = endsWith(key, kEndKeySuffix) || endsWith(key, kStartKeySuffix);
        if (dated && key.find('[') == std::string::npos) {
            store.removeObject(key);
        } else if (auto* date = value.asDate(); date && now - date->timeIntervalSince1970() > kStaleItemAge) {
            store.removeObject(key);
        }
    }

    // 6.
    store.synchronize();
    std::string ids;
    for (const auto& v : deviceArray)
        ids += (ids.empty() ? "" : ", ") + v.toString();
    std::size_t count;
    {
        // Removals complete on their own queue, so this logged count may still include pictures
        // that are about to go.
        std::lock_guard lock(remaining->m);
        count = remaining->urls.size();
    }
    ADX_LOG("Devices: [%s]; key-value entries: %zu; feed pictures left: %zu", ids.c_str(),
            store.dictionaryRepresentation().size(), count);
}

// ---------------------------------------------------------------------------------------------
// Names

std::string AdxRemoteMonitoringManager::feedDeviceName(const std::string& hostName, const std::string& installationId) {
    // Makes a device name that can stand in session ids and file names. With host "lab/pc (2)" and
    // installation id "9F-3b21C7" the result is "lab-pc -2--9f3b21".
    std::string host;
    // Read as unsigned so that bytes above 0x7F, as in UTF-8 names, do not count as control
    // characters and pass through unchanged.
    for (unsigned char c : hostName) {
        // The viewer splits ids at "[" and reads kind codes after ")"; paths split at "/".
        bool reserved = c == '[' || c == ']' || c == '(' || c == ')' || c == '/' || c < 0x20 || c == 0x7F;
        host += reserved ? '-' : static_cast<char>(c);
    }
    if (host.empty())
        host = "Unidentified Device";
    std::string suffix;
    // Takes the first six hexadecimal digits in lower case and skips other characters, so machines
    // with the same host name differ if these digits do. With no such digit the host stands alone.
    for (unsigned char c : installationId) {
        if (suffix.size() == 6)
            break;
        if (std::isxdigit(c))
            suffix += static_cast<char>(std::tolower(c));
    }
    return suffix.empty() ? host : host + "-" + suffix;
}

// Session "lab-a1b2c3[7]", sequence 12 and code "P" give "lab-a1b2c3[7](0012)P.jpg". The clean-up
// relies on the name beginning with the session id.
std::string AdxRemoteMonitoringManager::snapshotFileName(const std::string& sessionId, std::int64_t sequence,
                                                         const std::string& code) {
    char seq[32];
    // Four digits are a minimum: 12345 is written in full, and then names no longer sort in order
    // of number. The buffer holds any 64-bit value.
    std::snprintf(seq, sizeof seq, "%04lld", static_cast<long long>(sequence));
    return sessionId + "(" + seq + ")" + code + ".jpg";
}
