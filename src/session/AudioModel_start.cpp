// The start of a monitoring session from the model's side, and only that: the folders opened
// and judged, what an earlier session left forgotten, the recording started and the battery,
// disk space and watchdog watched. What follows the start is AudioModel_session.cpp.

#include "session/AudioModel.h"
#include "session/AudioModelFileNames.h"
#include "session/AudioModel_text.h"
#include "session/CompanionTimes.h"
#include "session/SessionSummaryText.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/ClockWall.h"
#include "platform/Device.h"
#include "platform/DurableFile.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObject.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/RecordedWhileAway.h"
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
using model_files::fileNameOf;

std::string key(std::string_view v) { return std::string(v); }

// Takes the room the session's files will need at its end; a disk that cannot give it is
// logged and the session goes on (the storage check will end it soon).
void keepRoomForSessionFiles(const SessionFolders& folders) {
    const auto& summaries = folders.summaries();
    const int fd = summaries.openFile(AudioModel::kSessionFilesReserveName, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const int err = fd < 0 ? errno
                           : ::posix_fallocate(fd, 0, static_cast<off_t>(AudioModel::kSessionFilesReserveBytes));
    if (fd >= 0) ::close(fd);
    if (err != 0) {
        ADX_LOG("No room could be kept for the session's files: %s", std::strerror(err));
        summaries.unlink(AudioModel::kSessionFilesReserveName);
    }
}

} // namespace

std::string AudioModel::getNextRecordingFileForToday() const {
    ADX_ASSERT_MAIN_THREAD();
    auto* hub = frame::AppDelegateHub::shared();
    std::string folder = hub ? hub->appDirSessionRecordings() : std::string(".");
    return folder + "/" + frame::Common::getDateString(std::nullopt, "yyyyMMdd'-'HHmmss.SSS'.m4a'");
}

bool AudioModel::startMonitoringSession() {
    ADX_ASSERT_MAIN_THREAD();
    // Dated at the press, whatever an earlier sped-up session left the time line at.
    platform::returnClockToWall();
    // The folders the session writes to are opened once, now, and every file of the session is
    // made through them: a folder exchanged for a link later is never followed, and a data
    // folder moved while the session runs keeps all of it.
    runSessionStartHook(StartPoint::BeforeFoldersOpen);
    const std::shared_ptr<const SessionFolders> folders = openFoldersForSession();
    if (!folders)
        return false;
    resetForNewSession();
    resetHistoryForNewSession();

    haveProcessedFatalNovocaineNotification_.store(false);
    statusObjectManager_->beginLiveSession();
    wasLocationMonitoringTerminatedWithError_.store(false);

    if (!isMicrophoneAutoSensitivityOn_.load())
        setNovocaineAudioSensitivity(audioSensitivityFactor_.load());
    else
        setAutoAudioSensitivityFactor(0.7);

    auto engine = roze();
    addStartStatusObjects(engine);
    if (!startRecordingIn(*folders, engine))
        return false;
    startSessionWatchers();
    return true;
}

// The folders the session writes to, opened now; nullptr when the session cannot start there
// (sessionStartFailure_ says why).
std::shared_ptr<const SessionFolders> AudioModel::openFoldersForSession() {
    auto* hub = frame::AppDelegateHub::shared();
    std::string why;
    // While the recordings folder cannot be looked at (a disk not mounted there), the session
    // is recorded where mounting it cannot hide the recording, and moved onto it later.
    auto opened = SessionFolders::open(hub ? RecordedWhileAway::placeForSession(*hub) : std::string(),
                                       hub ? hub->appDirSessionSummaries() : std::string(), &why);
    // The disk the session will write to, read through the folder just opened (outside the
    // lock: a disk that does not answer holds up only this start): too full for a session,
    // the start is refused in the words the set-up sheet shows.
    const StorageVerdict storage = StorageRule::judge(opened ? opened->freeBytes() : std::nullopt);
    std::lock_guard lock(fieldsM_);
    keptRecordingName_.reset();
    sessionStartFailure_.reset();
    if (!opened) {
        ADX_LOG("Monitoring cannot start: %s", why.c_str());
        sessionStartFailure_ = why;
        return nullptr;
    }
    if (!storage.canStart) {
        sessionStartFailure_ = StorageRule::refusalText(storage);
        ADX_LOG("Monitoring cannot start: %s", sessionStartFailure_->c_str());
        return nullptr;
    }
    auto folders = std::make_shared<const SessionFolders>(std::move(*opened));
    sessionFolders_ = folders;
    return folders;
}

// What an earlier session left (its messages, decisions and counts) is forgotten.
void AudioModel::resetForNewSession() {
    endedForLostFolder_.store(false);
    auto& store = platform::UserDefaults::standard();
    isColorAudioAnalysisOn_.store(store.boolForKey(key(settings_keys::kSetting_colorAudioAnalysis)));
    isVersionOneStyleHistory_.store(false);
    {
        std::lock_guard lock(fieldsM_);
        finaliseMonitoringSessionMessage_.reset();
        monitoringSessionStatusSummary_.clear();
        routeChanges_.clear();
        lostSound_.clear();
        audioStartDateAndTime_.reset();
        // A terminate-and-restart queued for an earlier session (one that was discarded) must
        // not be reported by this one.
        queuedRestartTerminationMessage_.reset();
        endedForRestartMessage_.reset();
        endedEarlyMessage_.reset();
    }
    sessionFilesLost_.store(false);
    endedByRecordingFault_.store(false);
    keepDecision_.store(kUndecided);
    discardAsked_.store(false);
    secondsIntoRecordingWhenAutoSensitivityWasTurnedOn_.store(0.0);
    // Left over from a replay's seek, it would keep every block of this session unanalysed.
    bAudioPositionChangeInProgress_.store(false);
    endedForLackOfStorage_.store(false);
    countOfReprimandsIssued_.store(0);
    countOfPraiseIssued_.store(0);
}

// The history and the segments of the session start empty.
void AudioModel::resetHistoryForNewSession() {
    std::int64_t maxCap = historySummaryArrayMaximumCapacity_.load();
    maxCap = std::max<std::int64_t>(maxCap - maxCap % 8, 8);
    historySummaryArrayMaximumCapacity_.store(maxCap);
    historySummaryArrayCurrentCapacity_.store(maxCap / 4);
    historySummaryMonitoringEntryInterval_.store(kHistoryEntryInterval);
    {
        std::lock_guard lock(historyMutex_);
        historySummaryArray_.clear();
        historySummaryArray_.reserve(static_cast<std::size_t>(maxCap));
    }
    // The results array belongs to the packet queue: the plotting reset below empties it with
    // the first packet of the session (waiting for the queue here could meet a finalisation
    // that waits for the main thread).
    {
        std::lock_guard lock(segments_.m);
        segments_.analysisResultsFilenames.clear();
        segments_.lostAnalysisResultsFilenames.clear();
    }
    timeIntoRecording_.store(0.0);
    audioCurrentTimeIntoRecording_.store(0.0);
    audioReplayFileDuration_.store(0.0);
    audioNodeThreadQueueCount_.store(0);
    segments_.remaining.store(0);
    segments_.initialRemaining.store(0);
    segments_.currentRemaining.store(0);
}

// The range analysed, the microphone's sensitivity and the input heard, as the session starts.
void AudioModel::addStartStatusObjects(const std::shared_ptr<Engine>& engine) {
    double minF = frame::AppDelegateHub::kDefaultMinFrequency, maxF = frame::AppDelegateHub::kDefaultMaxFrequency;
    if (auto* hub = frame::AppDelegateHub::shared()) {
        minF = hub->frequencyMapping_minFrequency();
        maxF = hub->frequencyMapping_maxFrequency();
    }
    AdxStatusObject range(AdxStatusObject::kAnalysisFrequencyRange);
    range.setValueObjects({AdxStatusObject::Value::int32(static_cast<std::int32_t>(minF)),
                           AdxStatusObject::Value::int32(static_cast<std::int32_t>(maxF))});
    statusObjectManager_->addStatusObject(std::move(range));
    AdxStatusObject sensitivity(AdxStatusObject::kMicrophoneSensitivity);
    const double factor =
        isMicrophoneAutoSensitivityOn_.load() ? autoAudioSensitivityFactor_.load() : audioSensitivityFactor_.load();
    sensitivity.setValueObjects(
        {AdxStatusObject::Value::floatValue(static_cast<float>(factor)),
         AdxStatusObject::Value::floatValue(static_cast<float>(engine ? engine->audioSensitivityFactor() : 1.0)),
         AdxStatusObject::Value::doubleValue(0.0)});
    statusObjectManager_->addStatusObject(std::move(sensitivity));
    std::string input;
    {
        std::lock_guard lock(fieldsM_);
        input = sessionInput_;
    }
    if (!input.empty()) {
        AdxStatusObject heard(AdxStatusObject::kSessionInput);
        heard.setValueObjects({AdxStatusObject::Value::textValue(input)});
        statusObjectManager_->addStatusObject(std::move(heard));
    }
}

// The recording is made in `folders` and the engine starts monitoring into it; false when it
// could not start (nothing of it is left behind).
bool AudioModel::startRecordingIn(const SessionFolders& folders, const std::shared_ptr<Engine>& engine) {
    const std::string name = fileNameOf(getNextRecordingFileForToday());
    const std::string path = folders.recordings().pathOf(name);
    {
        std::lock_guard lock(fieldsM_);
        audioMonitoringSessionFilePath_ = path;
    }
    bPlotAudioNodeReset_.store(true);

    auto& store = platform::UserDefaults::standard();
    const double rate = store.boolForKey("option8khzRecording") ? 8000.0 : 16000.0;
    reprimandManager_->reset();
    AdxFileSystemModel::sharedInstance().setActiveRecording(path);
    runSessionStartHook(StartPoint::BeforeFilesMade);
    const bool started = engine && engine->startMonitoringAudioWithRecordingIn(folders.recordings(), name, rate);
    if (!started) {
        ADX_LOG("Monitoring could not start: %s", path.c_str());
        // Nothing was recorded: a file the failed start made (a full disk) is not left behind.
        folders.recordings().unlink(name);
        AdxFileSystemModel::sharedInstance().setActiveRecording(std::nullopt);
        return false;
    }
    keepRoomForSessionFiles(folders);
    reprimandManager_->setMonitoringSampleRate(engine->monitoringSampleRate());
    audioState_.store(kMonitoring);
    return true;
}

// The battery, the disk space and the watchdog are watched while the session runs.
void AudioModel::startSessionWatchers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<int> alive = lifetime_;
    batteryObservers_.clear();
    batteryObservers_.emplace_back(center.addObserver(key(kDeviceBatteryLevelDidChange),
                                                      [this, alive](const platform::Notification&) {
                                                          if (alive.lock()) batteryLevelChanged();
                                                      }));
    batteryObservers_.emplace_back(center.addObserver(key(kDeviceBatteryStateDidChange),
                                                      [this, alive](const platform::Notification&) {
                                                          if (alive.lock()) batteryStateChanged();
                                                      }));
    platform::Device::current().setBatteryMonitoringEnabled(true);
    cancelSessionTimers();
    diskSpaceTimer_ = platform::dispatch::Timer::scheduled(60.0, true, [this, alive](platform::dispatch::Timer&) {
        if (alive.lock()) checkSufficientStorageSpaceWhileMonitoring();
    });
    log_memory_usage();
    {
        std::lock_guard lock(fieldsM_);
        batteryLevelMonitoringStartDate_ = platform::Date::now();
        batteryLevelStartChargePercent_ = getBatteryLevelInPercent();
    }
    monitoringWatchDogStartDate_.reset();
    monitoringWatchDogIssuedWarning_.store(false);
    monitoringWatchDogTimer_ = platform::dispatch::Timer::scheduled(65.0, true, [this, alive](platform::dispatch::Timer&) {
        if (alive.lock()) monitoringWatchDogCheck();
    });
}

} // namespace session
