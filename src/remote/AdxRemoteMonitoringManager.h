#pragma once
// The snapshot feed of a monitoring session, for a second machine running the viewer: during
// a session, captures of the monitoring display are saved into the cloud container's private
// folder "MonitorTrace" on a periodic timer ("I" the first, then "P"), at the end of a
// barking cycle ("T"), on a fatal error ("E") and at the end ("F"); the session is announced
// in the cloud key-value store with its start and end dates. Each start clears away old
// sessions' pictures and entries.
//
// Feed format (read by the viewer):
// - session id "<feed name>[<n>]", n the installation's feed-session number; everything
//   before the first "[" is the feed name, which is unique per installation;
// - snapshot files "<id>(<%04d sequence>)<code>.jpg" in the private folder "MonitorTrace";
// - key-value entries: "CURRENT_MONITORING_DEVICES" (the ids, newest last), "<id>_START" and
//   "<id>_END" (dates).
//
// The cloud folder may go away mid-session (a share unmounted, a folder moved): it is never made
// again. While it is gone each snapshot due is not taken and counted as missed (said once in the
// log, and in the session's summary); the timers go on, and the feed resumes when the folder is
// back. A folder waited for since the start (a share not mounted yet) is followed as it comes:
// the moment the cloud manager has it ready the session is entered in the store, dated from
// the session's own start (so the viewer's heading is the session's, not its first picture's),
// and the screen's line says the feed is on; how long the session went unfed is kept for its
// summary.
//
// Main thread: calls, timers and the delegate. File completions may come on other threads.

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "remote/AdxRemoteMonitoringManagerDelegate.h"
#include "remote/RemoteMonitoringEnvironment.h"
#include "session/ReprimandNotifier.h"
#include "session/SessionSummaryReporter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class AIXiCloudManager;

// Bark scoring asks it for a barking snapshot (ReprimandNotifier) and a kept session's summary
// for the count of snapshots saved (SessionSummaryReporter).
class AdxRemoteMonitoringManager : public session::ReprimandNotifier, public session::SessionSummaryReporter {
public:
    static constexpr const char* kMonitorTraceFolder = "MonitorTrace";
    static constexpr const char* kCurrentMonitoringDevicesKey = "CURRENT_MONITORING_DEVICES";
    static constexpr const char* kStartKeySuffix = "_START";
    static constexpr const char* kEndKeySuffix = "_END";
    static constexpr const char* kProductName = "Tessivon";
    // Ages of the clean-up, seconds.
    static constexpr double kEndedSessionLifetime = 172800.0;   // 2 days after its end
    static constexpr double kUnendedSessionLifetime = 345600.0; // 4 days after a start without an end
    static constexpr double kStaleItemAge = 432000.0;           // 5 days
    // The first periodic snapshot comes at most this long after the start.
    static constexpr double kFirstSnapshotLimit = 600.0;
    static constexpr double kClearErrorDelay = 120.0;

    static AdxRemoteMonitoringManager& sharedInstance();
    // A feed of its own (tests); the shared one uses RemoteMonitoringEnvironment::shared().
    explicit AdxRemoteMonitoringManager(std::shared_ptr<RemoteMonitoringEnvironment> environment);
    ~AdxRemoteMonitoringManager() override;
    AdxRemoteMonitoringManager(const AdxRemoteMonitoringManager&) = delete;
    AdxRemoteMonitoringManager& operator=(const AdxRemoteMonitoringManager&) = delete;

    // The monitoring screen's status while the feed waits for a cloud folder that did not hold
    // its identity at the start.
    static constexpr const char* kFolderAwaitedStatus =
        "Snapshot feed waiting: the cloud folder is not there yet (a share not mounted?). It starts by itself "
        "when the folder is back.";
    // The screen's status once that folder is there.
    static constexpr const char* kFolderBackStatus = "Snapshot feed on: the cloud folder is back.";
    // Re-reads the intervals; clears the on flag, the started flag and the update count.
    void reset();
    void initiateiCloudRemoteMonitoring();
    void finaliseiCloudRemoteMonitoring();
    // Barking snapshot, at most one per barking interval.
    void saveSnapshotNow() override;
    // Error snapshot, with no interval limit.
    void saveErrorSnapshotNow();
    void periodicSnapshotSave(platform::dispatch::Timer& timer);
    // Names and schedules one snapshot with the current kind code.
    void saveSnapshot();
    // Takes the capture and saves it under `fileName`.
    void getSnapshotAfterScreenUpdate(const std::string& fileName);
    void clearErrorInfo();
    // Purges this device's earlier sessions and other devices' old ones from `deviceArray`,
    // the container and the key-value store.
    void cleanupPreviousiCloudRemoteMonitoringForDevice(const std::string& deviceName, platform::Array& deviceArray);

    // The feed name of an installation: the host name (characters the feed format uses
    // replaced) and "-" with six hexadecimal digits of the installation's identifier.
    static std::string feedDeviceName(const std::string& hostName, const std::string& installationId);
    // "%@(%04d)%@.jpg" of the session id, the sequence and the kind code.
    static std::string snapshotFileName(const std::string& sessionId, std::int64_t sequence, const std::string& code);

    // Properties.
    bool isBackground() const { return isBackground_; }
    void setIsBackground(bool background) { isBackground_ = background; }
    bool isiCloudRemoteMonitoringOn() const { return isiCloudRemoteMonitoringOn_; }
    bool wasiCloudRemoteMonitoringOn() const { return wasiCloudRemoteMonitoringOn_.load(); }
    std::int64_t numberOfRemoteMonitoringUpdates() const { return numberOfRemoteMonitoringUpdates_.load(); }
    // Snapshots taken but not yet saved (their capture or their save is still to come).
    std::int64_t snapshotsOutstanding() const { return snapshotsOutstanding_.load(); }
    // The summary's view: the feed was on for the session, and the snapshots it saved.
    bool wasReportingDuringSession() const override { return wasiCloudRemoteMonitoringOn(); }
    std::int64_t numberOfReportsDuringSession() const override { return numberOfRemoteMonitoringUpdates(); }
    // Why the feed, switched on, was not started for the session (what the owner was shown).
    std::string whyNotReportingDuringSession() const override { return notFedReason_; }
    // Snapshots of the session that did not reach the cloud folder because it was gone.
    std::int64_t numberOfFailedReportsDuringSession() const override { return snapshotsMissed_.load(); }
    std::string whyReportsMissedDuringSession() const override;
    std::string reportsMissedInBrief() const override;
    // The session's own start (the feed's "_START" date), once a session was started.
    std::optional<platform::Date> sessionStart() const { return sessionStart_; }
    std::shared_ptr<AdxRemoteMonitoringManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AdxRemoteMonitoringManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& iCloudDeviceId() const { return iCloudDeviceId_; }
    const std::string& iCloudDeviceSessionId() const { return iCloudDeviceSessionId_; }
    std::int64_t iCloudSnapshotSequence() const { return iCloudSnapshotSequence_; }
    double snapshotInterval() const { return snapshotInterval_; }
    double barkingSnapshotInterval() const { return barkingSnapshotInterval_; }
    const std::string& nextSnapShotCode() const { return nextSnapShotCode_; }
    std::optional<platform::Date> lastForcedSnapshot() const { return lastForcedSnapshot_; }
    platform::dispatch::TimerPtr scheduleNextSnapshotTimer() const { return scheduleNextSnapshotTimer_; }

private:
    void showUnavailable(const std::string& messageKey, bool withProductName);
    // Enters the session in the key-value store (its device list and start), once its folder is
    // there.
    void registerSession();
    // Whether the cloud folder is there for a snapshot due now; when it is not, the snapshot
    // counts as missed and the folder's going is logged once (its coming back too).
    bool cloudFolderReached();
    // Whether the cloud folder is there and usable now; when it is, what waited for it follows
    // (the session entered, the screen told, the folder's coming back logged).
    bool followFolderThere();
    // "the first 2 minutes" of the session that went unfed while its folder was awaited since
    // the start ("" when none was): the one source of those words in the summaries.
    std::string unfedSpanWords() const;
    void schedulePeriodicTimer(double period);
    void invalidatePeriodicTimer();
    AIXiCloudManager& cloud() const;

    std::shared_ptr<RemoteMonitoringEnvironment> appDelegate_;
    bool isiCloudRemoteMonitoringOn_ = false;
    std::string iCloudDeviceId_;
    std::string iCloudDeviceSessionId_;
    std::int64_t iCloudSnapshotSequence_ = 0;
    double snapshotInterval_ = 600.0;
    double barkingSnapshotInterval_ = 600.0;
    platform::dispatch::TimerPtr clearErrorTimer_;
    platform::dispatch::TimerPtr scheduleNextSnapshotTimer_;
    std::optional<platform::Date> lastForcedSnapshot_;
    std::string nextSnapShotCode_ = "I";

    bool isBackground_ = false;
    std::atomic<bool> wasiCloudRemoteMonitoringOn_{false};
    std::string notFedReason_; // main thread
    std::weak_ptr<AdxRemoteMonitoringManagerDelegate> delegate_;
    std::atomic<std::int64_t> numberOfRemoteMonitoringUpdates_{0};
    std::atomic<std::int64_t> snapshotsOutstanding_{0};
    std::atomic<std::int64_t> snapshotsMissed_{0};
    bool cloudFolderGone_ = false; // main thread
    std::atomic<bool> folderAwaitedAtStart_{false}; // read by the summary
    bool sessionRegistered_ = false;    // main thread
    bool awaitedStatusShown_ = false;   // main thread
    std::optional<platform::Date> sessionStart_; // main thread
    // Seconds from the session's start until its folder, awaited since the start, was there
    // (negative: not yet); read by the summary.
    std::atomic<double> unfedSeconds_{-1.0};
    platform::ObserverToken folderBackObserver_;

    // The clean-up runs whole under this lock.
    std::recursive_mutex cleanupLock_;
    // Delayed steps and completions hold this weakly: nothing runs for a feed that has gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
