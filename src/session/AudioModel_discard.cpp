// The end of a session that is not kept: its recording and analysis-result segments removed,
// and the abandon of a session a fatal audio problem ended.

#include "session/AudioModel.h"
#include "session/AudioModelFileNames.h"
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
#include "platform/DurableFile.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObject.h"
#include "session/AdxStatusObjectArrayManager.h"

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
namespace fs = std::filesystem;
using platform::dispatch::Priority;
using platform::dispatch::Queue;

std::string key(std::string_view v) { return std::string(v); }
using model_files::baseName;
using model_files::fileNameOf;
using model_files::onMainAndWait;

} // namespace

void AudioModel::finaliseDiscard(const std::optional<std::string>& oldPath, const std::optional<std::string>& message) {
    std::optional<std::string> notRemoved;
    if (oldPath) {
        ADX_LOG("Remove recording");
        breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:deleteRecording");
        // Removed for good before it is said removed: a power cut must not bring it back.
        if (const auto folders = sessionFolders();
            folders && !platform::removeDurably(folders->recordings(), fileNameOf(*oldPath)) && errno != ENOENT) {
            notRemoved = std::strerror(errno);
            ADX_LOG("The recording not kept could not be removed for good: %s", notRemoved->c_str());
        }
    }
    adHistoryObject_.reset();
    {
        std::lock_guard lock(historyMutex_);
        historySummaryArray_.clear();
    }
    analysisResultsForReplay_.clear();
    {
        std::lock_guard lock(fieldsM_);
        audioMonitoringSessionFilePath_.reset();
        // A queued restart belongs to the session it was asked for; it is not carried over, but
        // the owner is told why the session ended.
        queuedRestartTerminationMessage_.reset();
    }
    std::optional<std::string> restart;
    {
        std::lock_guard lock(fieldsM_);
        restart = endedForRestartMessage_;
    }
    statusObjectManager_->endLiveSession();
    statusObjectManager_->reset();
    AdxFileSystemModel::sharedInstance().setActiveRecording(std::nullopt);

    breadcrumb(settings_keys::kActivityInProgressLastState, "AudioModel:alertMsg");
    auto engine = roze();
    std::string text;
    if (engine && engine->secondaryState() == 5) {
        text = model_text::localisedMessage("RECORDING_INTERUPT_CORRUPT",
                                            "The recording was interrupted and could not be kept.");
    } else if (discardAsked_.load()) {
        text = model_text::localisedMessage("RECORDING_DISCARDED_AS_ASKED", "The session was discarded, as you asked.");
        if (message) text += " " + *message;
    } else {
        text = model_text::localisedMessage("RECORDING_TOO_SHORT", "The recording was too short to keep.");
        if (message) text += " " + *message;
        if (restart && (!message || message->find(*restart) == std::string::npos)) text += " " + *restart;
    }
    if (notRemoved)
        text += " Its recording could not be removed for good (" + *notRemoved + "): it may be there again after a power cut.";
    onMainAndWait([&] {
        // The owner who answered "Stop and Discard" is not told again in an alert of their own
        // choice: the status line says it.
        if (!isRepeatTestingInProgress_.load() && !discardAsked_.load()) {
            frame::AlertRequest alert;
            alert.title = model_text::localisedMessage("MONITOR_RECORD_ABANDONED_ALERT_TITLE", "Monitoring Abandoned");
            alert.message = text;
            alert.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE");
            frame::AlertService::shared().show(std::move(alert));
        }
        if (auto* d = delegate()) d->monitoringSessionHasNowBeenFinalised(text);
    });
    // Removed after the owner was told, so the delegate hears the text first and then nil.
    breadcrumb(settings_keys::kActivityInProgressTransientState, "AudioModel:removeAnalysisResults");
    if (oldPath) {
        runOnSharedQueue(Queue::global(Priority::Default), [this, p = *oldPath, folders = sessionFolders()] {
            segments_.analysisResultsMigrationSemaphore.wait();
            removeAnalysisResults(folders, p);
            segments_.analysisResultsMigrationSemaphore.signal();
        });
    }
}

void AudioModel::removeAnalysisSegments(const SessionFolders& folders, const std::string& recordingPath) {
    const std::string prefix = baseName(recordingPath) + "[";
    if (const auto names = folders.summaries().list()) {
        for (const auto& name : *names)
            if (name.size() == prefix.size() + 8 && name.rfind(prefix, 0) == 0 && name.ends_with("].arl") &&
                !platform::removeDurably(folders.summaries(), name) && errno != ENOENT)
                ADX_LOG("An analysis file of a session not kept could not be removed for good: %s (%s)", name.c_str(),
                        std::strerror(errno));
    }
}

void AudioModel::removeAnalysisResults(const std::shared_ptr<const SessionFolders>& folders,
                                       const std::string& recordingPath) {
    // The segments are found by the recording's own base name, so a session started since (with
    // a new list of segment names) cannot redirect the removal; and in the discarded session's
    // own summaries folder, wherever it lies now.
    if (folders) removeAnalysisSegments(*folders, recordingPath);
    std::weak_ptr<int> alive = lifetime_;
    platform::dispatch::asyncMain([this, alive] {
        if (!alive.lock()) return;
        if (auto* d = delegate()) {
            breadcrumb(settings_keys::kActivityInProgressLastState,
                       "AudioModel:removeAnalysisResults:monitoringSessionHasNowBeenFinalised");
            d->monitoringSessionHasNowBeenFinalised(std::nullopt);
        }
    });
}

void AudioModel::abandonRecordingWithMessage(const std::string& message) {
    if (!platform::dispatch::isMainThread()) {
        std::weak_ptr<int> alive = lifetime_;
        platform::dispatch::asyncMain([this, alive, message] {
            if (alive.lock()) abandonRecordingWithMessage(message);
        });
        return;
    }
    {
        std::lock_guard lock(fieldsM_);
        lastMonitoringSessionFinishTime_ = platform::Date::now();
    }
    stopObservingBattery();
    cancelSessionTimers();
    // Recordings are written crash-safe (fragments flushed every second), so what was recorded
    // can still be read: it is kept and finalised rather than deleted. The owner is told once
    // the files are complete, as after a terminate-and-restart: what was kept is only known
    // then (a session too short to keep says so instead).
    ADX_LOG("Session ended by a failure of the sound: %s", message.c_str());
    auto engine = roze();
    const bool monitoring = audioState_.load() == kMonitoring;
    if (monitoring) {
        {
            std::lock_guard lock(fieldsM_);
            finaliseMonitoringSessionMessage_ = message;
            endedEarlyMessage_ = message;
            if (!queuedRestartTerminationMessage_) queuedRestartTerminationMessage_ = message;
            sessionsEndedEarly_.fetch_add(1);
        }
        stopRecording();
        audioState_.store(kFinalising);
        if (!engine || engine->primaryState() != 2) {
            // The engine is no longer monitoring, so no "monitoring" completion will come.
            runOnSharedQueue(finalisationQueue_, [this] { finaliseMonitoringSessionPart2(); });
        }
    }
    platform::dispatch::asyncMain([message] {
        auto& store = platform::UserDefaults::standard();
        store.setString(key(settings_keys::kActivityInProgressFatalError),
                        message + " at " + frame::Common::getShortDateAndTimeString());
        store.synchronize();
    });
}

} // namespace session
