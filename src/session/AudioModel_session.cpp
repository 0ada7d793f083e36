// A monitoring session from the model's side once it runs (its start is AudioModel_start.cpp):
// the ending request, the finalisation that keeps (renamed after its duration, with ".his", ".sob",
// ".jpg" and ".arl" companions) or discards the session, the abandon after a fatal error, and
// the terminate-and-restart request.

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

std::mutex& finalisationToken();

namespace {
namespace fs = std::filesystem;
using platform::dispatch::Priority;
using platform::dispatch::Queue;

std::string key(std::string_view v) { return std::string(v); }
using model_files::baseName;
using model_files::fileNameOf;
using model_files::onMainAndWait;

std::string replaceExtension(const std::string& path, const std::string& extension) {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

void releaseRoomForSessionFiles(const std::shared_ptr<const SessionFolders>& folders) {
    if (folders) folders->summaries().unlink(AudioModel::kSessionFilesReserveName);
}

} // namespace

void AudioModel::finaliseMonitoringSession(std::optional<std::string> message) {
    {
        std::lock_guard lock(fieldsM_);
        finaliseMonitoringSessionMessage_ = std::move(message);
    }
    if (audioState_.load() == kMonitoring) {
        stopRecording();
        audioState_.store(kFinalising);
    }
}

void AudioModel::stopRecording() {
    auto engine = roze();
    if (engine && engine->primaryState() == 2) {
        breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:rozeCeaseMonitoring");
        engine->ceaseMonitoringAudio();
    }
}

void AudioModel::queueMonitoringSessionTerminationAndRestartWithErrorMessage(const std::string& message) {
    {
        std::lock_guard lock(fieldsM_);
        if (queuedRestartTerminationMessage_) return;
        queuedRestartTerminationMessage_ = message;
        endedForRestartMessage_ = message;
    }
    finaliseMonitoringSession(std::nullopt);
}

void AudioModel::stopObservingBattery() {
    if (batteryObservers_.empty()) return;
    batteryObservers_.clear();
    platform::Device::current().setBatteryMonitoringEnabled(false);
}

void AudioModel::finaliseMonitoringSessionPart2() {
    std::optional<std::string> message;
    {
        std::lock_guard lock(fieldsM_);
        message.swap(finaliseMonitoringSessionMessage_);
    }
    // Drain: the packets queued before this point are plotted first (the packet queue is
    // serial, so waiting for an empty block waits for exactly those).
    handOverWaitingPackets();
    backgroundQueue_->sync([] {});
    // The session's last graph points reach the screen before its picture is taken.
    handOverWaitingGraphPoints();
    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:finaliseMonitoringSessionPart2");
    // The room kept at the start is for the files written now.
    releaseRoomForSessionFiles(sessionFolders());
    {
        std::lock_guard token(finalisationToken());
        if (audioState_.load() != kIdle) {
            audioState_.store(kIdle);
            std::weak_ptr<int> alive = lifetime_;
            platform::dispatch::asyncMain([this, alive] {
                if (!alive.lock()) return;
                stopObservingBattery();
                cancelSessionTimers();
            });
            {
                std::lock_guard lock(fieldsM_);
                batteryLevelMonitoringStartDate_.reset();
            }
            auto engine = roze();
            std::optional<std::string> oldPath = audioMonitoringSessionFilePath();
            const double duration = engine ? engine->durationOfRecordingFile() : 0.0;
            const bool interrupted = engine && engine->secondaryState() == 5;
            // A recording whose file stopped taking data is no session too short to keep: what it
            // recorded up to the fault is kept, however little.
            const bool faulted = endedByRecordingFault_.load() && oldPath && duration > 0 && !interrupted;
            // A discard the owner answered is a discard, whatever the session grew to meanwhile.
            const bool keep = !discardAsked_.load() &&
                              (faulted || wouldKeepSession(historySummaryArrayCurrentCount(), oldPath.has_value(),
                                                           duration, interrupted));
            keepDecision_.store(keep ? kKept : kDiscarded);
            if (keep)
                finaliseKeep(*oldPath, duration, message);
            else
                finaliseDiscard(oldPath, message);
        }
    }
    if (auto engine = roze()) engine->resetNovocaine();
    // A recording read faster than real time drove the session ahead of the wall; the session is
    // over, so the program's time is the wall's again.
    platform::returnClockToWall();
}

bool AudioModel::wouldKeepSession(std::int64_t historyCount, bool hasRecording, double recordingSeconds,
                                  bool recordingInterrupted) {
    return historyCount >= 2 && hasRecording && recordingSeconds > kLongestRecordingNotKept && !recordingInterrupted;
}

bool AudioModel::wouldKeepSessionStoppedNow() const {
    if (discardAsked_.load()) return false;
    const auto engine = roze();
    const auto path = audioMonitoringSessionFilePath();
    const double duration = engine ? engine->durationOfRecordingFile() : 0.0;
    const bool interrupted = engine && engine->secondaryState() == 5;
    if (endedByRecordingFault_.load() && path && duration > 0 && !interrupted) return true;
    return wouldKeepSession(historySummaryArrayCurrentCount(), path.has_value(), duration, interrupted);
}

void AudioModel::discardUnkeptSessionAtOnce() {
    const auto state = audioState_.load();
    const auto decided = keepDecision_.load();
    // A session being kept is left for its finalisation or, cut off, for the next start.
    if (decided == kKept) return;
    if (decided == kUndecided && (state != kMonitoring && state != kFinalising)) return;
    const auto path = audioMonitoringSessionFilePath();
    const auto folders = sessionFolders();
    if (!path || !folders) return;
    if (decided == kUndecided && wouldKeepSessionStoppedNow()) return;
    ADX_LOG("Stopping at once: the session is not kept; its recording and analysis files are removed");
    if (!platform::removeDurably(folders->recordings(), fileNameOf(*path)) && errno != ENOENT)
        ADX_LOG("The recording not kept could not be removed for good: %s", std::strerror(errno));
    removeAnalysisSegments(*folders, *path);
}

void AudioModel::finaliseKeep(const std::string& oldPath, double duration, const std::optional<std::string>& message) {
    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:finalSnapshot");
    std::optional<std::string> snapshot;
    onMainAndWait([&] {
        AudioModelDelegate* d = delegate();
        if (d) snapshot = d->getScreenSnapshot();
        // The picture tells when it was taken: what proves it this session's if it is ever set aside.
        if (snapshot && !snapshot->empty()) snapshot = pictureWithTime(*snapshot, platform::Date::now().secondsSince1970);
        std::string summary;
        char text[160];
        const double hills = reprimandManager_->elapsedTimeForHills();
        if (duration > 0 && hills / duration < 0.1) {
            std::snprintf(text, sizeof text, " Barks: %.0f", reprimandManager_->numberOfBarksDetected());
            summary += text;
        }
        if (d && d->isReprimandEnabled()) {
            std::snprintf(text, sizeof text, " Reprimands: %ld Praise: %ld", static_cast<long>(countOfReprimandsIssued_.load()),
                          static_cast<long>(countOfPraiseIssued_.load()));
            summary += text;
        }
        if (const auto* mail = emailAlertReporter_.load(); mail && mail->wasReportingDuringSession())
            summary += model_text::emailSummaryText(*mail);
        if (const auto* feed = remoteMonitoringReporter_.load(); feed && feed->wasReportingDuringSession()) {
            // Snapshots that did not reach the cloud folder (it was gone) are said as missed.
            summary += model_text::feedSummaryText(feed->numberOfReportsDuringSession(),
                                                   feed->numberOfFailedReportsDuringSession(),
                                                   feed->reportsMissedInBrief());
        }
        SessionSummaryText::appendPart(summary, routeChangesSummaryText());
        const std::string missing = missingSoundSummaryText();
        SessionSummaryText::appendPart(summary, missing);
        std::lock_guard lock(fieldsM_);
        SessionSummaryText::appendPart(summary, inputNote_);
        monitoringSessionStatusSummary_ = summary;
        // A session its recording's fault ended is reported with the fault's words alone: what
        // the recording lost, and when, goes with them.
        if (endedByRecordingFault_.load() && queuedRestartTerminationMessage_)
            SessionSummaryText::appendSentence(*queuedRestartTerminationMessage_, missing);
    });
    if (adHistoryObject_ && adHistoryObject_->interval > 0) {
        std::lock_guard lock(historyMutex_);
        historySummaryArray_.push_back(*adHistoryObject_);
    }
    adHistoryObject_.reset();

    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:renameOutput");
    // Every file is renamed and written in the session's own folders, wherever they lie now.
    const auto folders = sessionFolders();
    const std::string oldName = fileNameOf(oldPath);
    std::string newName = model_text::recordingPathWithDuration(oldName, duration);
    std::optional<std::string> renameFailure;
    bool recordingThere = false;
    if (!folders) {
        renameFailure = std::string("the session's folders are not known");
    } else {
        auto* hub = frame::AppDelegateHub::shared();
        std::unique_lock<std::recursive_mutex> fsLock;
        if (hub) fsLock = std::unique_lock(hub->fileSystemSyncLock());
        const auto& recordings = folders->recordings();
        if (!recordings.exists(oldName)) {
            ADX_LOG("Original file does not exist: %s", recordings.pathOf(oldName).c_str());
        } else if (!recordings.replace(oldName, newName)) {
            renameFailure = std::strerror(errno);
            ADX_LOG("File rename error: %s", renameFailure->c_str());
            recordingThere = true;
        } else {
            recordingThere = true;
        }
        // When the recording keeps its old name, so do its companions: a history under a name
        // without its recording would leave the recording looking unfinalised.
        if (renameFailure) newName = oldName;
    }
    // The writer left the recording and its name on the disk; its new name goes there too,
    // before the session is said kept (outside the lock: the disk may take its time).
    std::optional<std::string> notDurable;
    // The writer finished the recording and made it durable with its folder entry, or says why not.
    if (const auto engine = roze()) notDurable = engine->recordingNotMadeDurable();
    if (!notDurable && recordingThere && !renameFailure && oldName != newName && !folders->recordings().sync()) {
        notDurable = std::strerror(errno);
        ADX_LOG("The recording's new name could not be made durable: %s", notDurable->c_str());
    }
    const std::string newPath = folders ? folders->recordings().pathOf(newName) : oldPath;
    if (recordingThere) {
        std::lock_guard lock(fieldsM_);
        keptRecordingName_ = newName;
    }

    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:finaliseHistoryFile");
    const bool historySaved = finaliseHistoryFile(newPath);

    if (wasLocationMonitoringTerminatedWithError_.load())
        ADX_LOG("Location monitoring ended with an error; the fixes recorded are kept");
    const bool statusSaved = folders && statusObjectManager_->saveArrayToFolder(folders->summaries(), newName);
    statusObjectManager_->endLiveSession();

    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:saveSnapshot");
    bool snapshotSaved = true;
    if (snapshot && !snapshot->empty()) {
        // Beside the recording, through a temporary file: a picture cut short by a full disk or
        // a crash never replaces a whole one.
        std::string why;
        snapshotSaved =
            folders && SessionFolders::writeFile(folders->recordings(), replaceExtension(newName, "jpg"), *snapshot, &why);
        if (!snapshotSaved) ADX_LOG("Snapshot could not be written: %s", why.c_str());
    }

    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:finaliseAnalysisResults");
    // Hand-offs queued during the session write under the old name; they finish first.
    for (int waited = 0; segments_.pendingHandOffs.load() > 0 && waited < 30000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<AdxAnalysisResultsObject> rest;
    rest.swap(analysisResultsForReplay_);
    if (!rest.empty()) analysisResultsMigration(std::move(rest), oldPath, false);

    std::optional<std::string> report = message;
    auto addNote = [&report](const std::string& note) { report = report ? *report + " " + note : note; };
    if (renameFailure) addNote("The recording could not be renamed (" + *renameFailure + ").");
    if (notDurable) addNote("The recording could not be made durable (" + *notDurable + "): a power cut may take it.");
    if (!statusSaved) addNote("The session's status file could not be written.");
    if (!historySaved) addNote("The session's history file could not be written.");
    if (!snapshotSaved) addNote("The session's picture could not be written.");
    std::vector<std::string> lostSegments;
    {
        std::lock_guard lock(segments_.m);
        lostSegments = segments_.lostAnalysisResultsFilenames;
    }
    for (const auto& name : lostSegments) addNote("The session's analysis file " + name + " could not be written.");
    if (!statusSaved || !historySaved || !snapshotSaved || !lostSegments.empty() || notDurable) sessionFilesLost_.store(true);
    finaliseAnalysisResults(oldPath, newPath, report);
    {
        std::lock_guard lock(fieldsM_);
        audioMonitoringSessionFilePath_.reset();
    }
    AdxFileSystemModel::sharedInstance().setActiveRecording(std::nullopt);
}

bool AudioModel::finaliseHistoryFile(const std::string& newRecordingPath) {
    std::vector<AdxHistoryObject> history;
    {
        std::lock_guard lock(historyMutex_);
        history.swap(historySummaryArray_);
    }
    if (history.size() < 2) return true; // nothing worth a file
    const auto mem1 = get_memory_usage_in_mb().first;
    char text[400];
    std::snprintf(text, sizeof text, "AudioModel:finaliseHistoryFile-1. Mem: %fMb, #: %lu", mem1,
                  static_cast<unsigned long>(history.size()));
    breadcrumb(settings_keys::kActivityInProgressTransientState, text);
    std::vector<std::string> lines;
    lines.reserve(history.size());
    for (const auto& h : history) lines.push_back(h.serialise());
    history.clear();
    history.shrink_to_fit();
    const auto mem2 = get_memory_usage_in_mb().first;
    std::snprintf(text, sizeof text, "AudioModel:finaliseHistoryFile-2. Mem: %fMb, Mem+: %f", mem2, mem2 - mem1);
    breadcrumb(settings_keys::kActivityInProgressTransientState, text);

    std::string name = fs::path(newRecordingPath).filename().string();
    auto pos = name.rfind(".m4a");
    name = pos == std::string::npos ? name + ".his" : name.substr(0, pos) + ".his" + name.substr(pos + 4);
    const auto folders = sessionFolders();
    std::string error = "the session's folders are not known";
    if (!folders || !SessionFolders::writeLines(folders->summaries(), name, lines, &error)) {
        ADX_LOG("History file could not be written: %s %s", name.c_str(), error.c_str());
        return false;
    }
    const auto status = folders->summaries().status(name);
    const std::error_code ec = status ? std::error_code() : std::make_error_code(std::errc::no_such_file_or_directory);
    const auto size = status ? static_cast<std::uintmax_t>(status->st_size) : 0;
    const unsigned long perLine = lines.empty() || ec ? 0UL : static_cast<unsigned long>(size / lines.size());
    std::snprintf(text, sizeof text,
                  "AudioModel:finaliseHistoryFile-3. Mem: %fMb, Mem+: %f, File Size: %lu, number of entries: %lu, "
                  "size per entry: %lu, max entries: %ld, max size: %lu",
                  get_memory_usage_in_mb().first, get_memory_usage_in_mb().first - mem1,
                  static_cast<unsigned long>(ec ? 0 : size), static_cast<unsigned long>(lines.size()), perLine,
                  static_cast<long>(historySummaryArrayMaximumCapacity_.load()),
                  static_cast<unsigned long>(historySummaryArrayMaximumCapacity_.load()) * perLine);
    breadcrumb(settings_keys::kActivityInProgressTransientState, text);
    return true;
}

void AudioModel::finaliseAnalysisResults(const std::string& oldPath, const std::string& newFilePath,
                                         const std::optional<std::string>& withMessage) {
    const auto names = analysisResultsFilenames();
    std::optional<std::string> message = withMessage;
    if (names.empty()) {
        ADX_LOG("No analysis results files to be renamed");
    } else if (oldPath != newFilePath) {
        const std::string oldBase = baseName(oldPath), newBase = baseName(newFilePath);
        const auto folders = sessionFolders();
        for (const auto& name : names) {
            std::string renamed = name;
            for (auto pos = renamed.find(oldBase); pos != std::string::npos;
                 pos = renamed.find(oldBase, pos + newBase.size()))
                renamed.replace(pos, oldBase.size(), newBase);
            if (!folders || !folders->summaries().replace(name, renamed))
                ADX_LOG("Segment rename failed: %s %s", name.c_str(),
                        folders ? std::strerror(errno) : "the session's folders are not known");
        }
        // The new names reach the disk before the session is said kept.
        if (folders && !folders->summaries().sync()) {
            const std::string why = std::strerror(errno);
            ADX_LOG("The analysis files' new names could not be made durable: %s", why.c_str());
            const std::string note = "The session's analysis files' new names could not be made durable (" + why +
                                     "): a power cut may take them.";
            message = message ? *message + " " + note : note;
            sessionFilesLost_.store(true);
        }
    }
    std::optional<std::string> queued;
    {
        std::lock_guard lock(fieldsM_);
        queued.swap(queuedRestartTerminationMessage_);
    }
    if (queued) {
        platform::dispatch::asyncMain([q = *queued] {
            auto& store = platform::UserDefaults::standard();
            store.setString(key(settings_keys::kActivityInProgressFatalError),
                            q + " at " + frame::Common::getShortDateAndTimeString());
            store.synchronize();
            platform::NotificationCenter::defaultCenter().post(key(kAudioModelNotificationMonitoringSavedButAbortRequired), q);
        });
        return;
    }
    onMainAndWait([&] { monitoringSessionHasNowBeenFinalised(message); });
}

void AudioModel::monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& message) {
    if (auto* d = delegate()) {
        breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:monitoringSessionHasNowBeenFinalised1");
        d->monitoringSessionHasNowBeenFinalised(message);
    }
}

} // namespace session
