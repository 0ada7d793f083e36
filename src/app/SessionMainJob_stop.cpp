// The session's end: the ordered stop (the backlog of a file input analysed, a playing
// correction let finish, the model's finalising waited for), the summary of what was kept and
// its delivery to the launcher. The start and the model's delegate are in SessionMainJob.cpp.

#include "app/SessionMainJob.h"

#include "frame/ActivityInProgress.h"
#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FileAudioDevice.h"
#include "session/AdxReprimandManager.h"
#include "session/AudioModel.h"
#include "session/AudioModel_text.h"
#include "session/SessionFolders.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace app {
namespace {

std::string key(std::string_view v) {
    return std::string(v);
}

std::string summariesFolder() {
    auto* hub = frame::AppDelegateHub::shared();
    return hub ? hub->appDirSessionSummaries() : std::string();
}

} // namespace

// ---- stop --------------------------------------------------------------------------------------

void SessionMainJob::finalise(std::function<void(Summary)> done) {
    done_ = std::move(done);
    if (summary_) {
        // The model finished the session by itself (a full disk, a fatal error).
        stopReporters();
        deliver();
        return;
    }
    if (!started_) {
        makeSummary(std::string("no session was started"));
        deliver();
        return;
    }
    orderedStop();
}

void SessionMainJob::orderedStop() {
    if (context_.fileInput && context_.fileInput->inputFinished() && model().blocksInProgress() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!backlogWaitStart_)
            backlogWaitStart_ = now;
        if (std::chrono::duration<double>(now - *backlogWaitStart_).count() < kBacklogLimit) {
            std::weak_ptr<int> alive = life_;
            platform::dispatch::afterMain(kStopRetryInterval / 20.0, [this, alive] {
                if (alive.lock())
                    orderedStop();
            });
            return;
        }
        ADX_LOG("Stopping with %lld blocks not yet analysed", static_cast<long long>(model().blocksInProgress()));
    }
    if (summary_) {
        // The model finished the session by itself.
        stopReporters();
        deliver();
        return;
    }
    // The model tells the delegate when the files are complete; a session it is already
    // finalising by itself (after a fatal error) is only waited for.
    const auto audioState = model().audioState();
    if (audioState == session::AudioModel::kMonitoring) {
        stopSession();
        return;
    }
    if (audioState == session::AudioModel::kFinalising)
        return;
    stopReporters();
    makeSummary(fatalMessage_.value_or("the session had already ended"));
    deliver();
}

void SessionMainJob::stopSession() {
    // A playing reprimand or praise is let finish, for a few seconds at most.
    const auto state = model().reprimandManager().state();
    if (state == session::AdxReprimandManager::kReprimandPlaying ||
        state == session::AdxReprimandManager::kPraisePlaying) {
        const double now = platform::Clock::mediaTime();
        if (!correctionWaitStart_)
            correctionWaitStart_ = now;
        if (now - *correctionWaitStart_ < kCorrectionGrace) {
            ADX_LOG("Waiting for reprimand or praise to be complete to finalise audio playback");
            retryStop();
            return;
        }
    }
    if (model().isStagedAnalysisResultsMigrationInProgress()) {
        ADX_LOG("Waiting for staged analysis results migration to complete");
        retryStop();
        return;
    }
    correctionWaitStart_.reset();
    stopReporters();
    auto& store = platform::UserDefaults::standard();
    store.setString(key(settings_keys::kActivityInProgressLastState), "MonitorAndPlaybackVC:finaliseMonitoringSession");
    store.synchronize();
    if (summary_) {
        deliver();
        return;
    }
    const auto audioState = model().audioState();
    if (audioState == session::AudioModel::kMonitoring) {
        model().finaliseMonitoringSession(fatalMessage_);
        return;
    }
    if (audioState == session::AudioModel::kFinalising)
        return;
    makeSummary(fatalMessage_.value_or("the session had already ended"));
    deliver();
}

void SessionMainJob::retryStop() {
    std::weak_ptr<int> alive = life_;
    platform::dispatch::afterMain(kStopRetryInterval, [this, alive] {
        if (alive.lock())
            stopSession();
    });
}

void SessionMainJob::monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& message) {
    if (summary_) {
        // A discarded session's segments are gone: the second call, with no text.
        if (awaitingRemoval_ && !message) {
            awaitingRemoval_ = false;
            if (done_)
                deliver();
        }
        return;
    }
    makeSummary(message);
    if (!done_) {
        // The model ended the session on its own: the launcher's stop collects the summary.
        if (context_.stop)
            context_.stop();
        return;
    }
    if (!awaitingRemoval_)
        deliver();
}

void SessionMainJob::makeSummary(const std::optional<std::string>& message) {
    Summary s;
    auto engine = model_ ? model().roze() : nullptr;
    const double duration = engine ? engine->durationOfRecordingFile() : 0.0;
    // The kept recording, found through the folders the session opened at its start: its
    // folder may have been moved while it ran, or its disk taken away (the path then leads to
    // the bare mount point, or elsewhere), and the session is still kept whole where it lies.
    // It is named by where its folder lies now, else by the path the owner knows.
    const auto folders = model_ ? model().sessionFolders() : nullptr;
    if (folders && recordingPath_) {
        const auto& recordings = folders->recordings();
        const std::string first = fs::path(*recordingPath_).filename().string();
        std::optional<std::string> name = model().keptRecordingName();
        if (name && !recordings.exists(*name))
            name.reset();
        if (!name) {
            const std::string renamed = fs::path(session::model_text::recordingPathWithDuration(first, duration))
                                            .filename()
                                            .string();
            if (recordings.exists(renamed))
                name = renamed;
            else if (recordings.exists(first) && model().audioState() == session::AudioModel::kIdle)
                name = first; // the rename failed: the recording keeps its first name
        }
        if (name) {
            s.recordingPath = session::SessionFolders::currentPath(recordings) + "/" + *name;
            s.companionFiles = companionFilesOf(*folders, *name);
        }
    } else if (const auto kept = model_ ? model().keptRecordingPath() : std::nullopt; recordingPath_ && kept) {
        std::error_code ec;
        if (fs::exists(*kept, ec))
            s.recordingPath = *kept;
    } else if (recordingPath_) {
        std::error_code ec;
        const std::string renamed = session::model_text::recordingPathWithDuration(*recordingPath_, duration);
        if (fs::exists(renamed, ec))
            s.recordingPath = renamed;
        else if (fs::exists(*recordingPath_, ec) && model().audioState() == session::AudioModel::kIdle)
            s.recordingPath = *recordingPath_; // the rename failed: the recording keeps its first name
    }
    // A discarded session's segments are removed after the owner is told. A session whose files
    // went with their folder (removed while it ran) is not discarded: the model's word on it is
    // its last, and nothing is left to wait for.
    awaitingRemoval_ = s.recordingPath.empty() && recordingPath_.has_value() && message.has_value() &&
                       !(model_ && model().sessionFilesLost());
    if (model_) {
        s.durationSeconds = duration;
        s.hills = hills_.load();
        s.barks = model().reprimandManager().numberOfBarksDetected();
        s.reprimands = static_cast<long>(model().countOfReprimandsIssued());
        s.praises = static_cast<long>(model().countOfPraiseIssued());
    }
    if (!s.recordingPath.empty() && !folders)
        s.companionFiles = companionFilesOf(
            s.recordingPath, (model_ ? model().sessionSummariesFolderNow() : std::nullopt).value_or(summariesFolder()));
    if (message) {
        s.message = *message;
    } else if (fatalMessage_) {
        s.message = *fatalMessage_;
    } else {
        const std::string status = model_ ? model().monitoringSessionStatusSummary() : std::string();
        s.message = session::model_text::withStatusSummary("Monitoring finalised.", status);
    }
    if (model_) {
        // The memory guard ends a session as the disk's does; a session too short to keep would
        // otherwise only say so.
        if (const auto restart = model().sessionEndedForRestart()) {
            s.memoryExceeded = true;
            if (s.message.find(*restart) == std::string::npos)
                s.message += (s.message.empty() ? "" : " ") + *restart;
        }
        s.filesLost = model().sessionFilesLost();
        // The sound failing under the session ends it as the disk's filling does; the note
        // carries the owner's words for it already, when the end was reported with them.
        if (const auto early = model().sessionEndedEarly()) {
            s.endedEarly = *early;
            if (s.message.find(*early) == std::string::npos)
                s.message += (s.message.empty() ? "" : " ") + *early;
        }
    }
    // Corrections played into an output file that refused them were lost.
    if (context_.fileInput)
        s.playbackLost = context_.fileInput->playbackWriteFailure();
    if (!s.playbackLost.empty()) {
        ADX_LOG("The audio output was not written: %s", s.playbackLost.c_str());
        s.message += (s.message.empty() ? "" : " ") + std::string("The corrections played were not all written: ") +
                     s.playbackLost + ".";
    }
    s.diskFull = writeFailedOnFullDisk_ || (model_ && model().sessionEndedForLackOfStorage());
    if (s.diskFull) {
        ADX_LOG("The session ended because the disk filled");
        s.message = "The disk is full: monitoring ended early. " + s.message;
    }
    // Slices the input could not hand over, like every other loss, are in the session's one
    // account of lost sound, which the status summary in the note reads.
    summary_ = std::move(s);
}

void SessionMainJob::deliver() {
    if (!done_ || !summary_)
        return;
    observers_.clear();
    if (model_ && model().delegate() == this)
        model().setDelegate(nullptr);
    frame::ActivityInProgress::clearActivityInProgressSettings();
    auto done = std::move(done_);
    done_ = nullptr;
    done(*summary_);
}

} // namespace app
