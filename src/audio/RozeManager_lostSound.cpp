// The engine's side of the session's one account of lost sound: every stretch the capture
// could not get (told by the device with its cause), every block the live path could not keep
// (a full ring on the real-time callback, a block the recording refused), what the writer of a
// slow disk could not hold, and what the analysis passed over, reach the session model here,
// once each, with its cause (session/LostSoundAccount.h keeps and says them). A file that
// stopped taking data ends the session through the model, which keeps what was recorded.

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "frame/Notifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <any>

namespace audio {

namespace pa = platform::audio;

void RozeManager::captureSoundMissing(const platform::Notification& notification) {
    double seconds = 0;
    std::string note;
    pa::LostSoundCause cause = pa::LostSoundCause::HeldUp;
    if (auto it = notification.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingCauseKey));
        it != notification.userInfo.end())
        if (const auto* c = std::any_cast<pa::LostSoundCause>(&it->second))
            cause = *c;
    if (auto it = notification.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingSecondsKey));
        it != notification.userInfo.end())
        if (const auto* s = std::any_cast<double>(&it->second))
            seconds = *s;
    if (auto it = notification.userInfo.find(std::string(pa::kAudioSessionCaptureSoundMissingNoteKey));
        it != notification.userInfo.end())
        if (const auto* n = std::any_cast<std::string>(&it->second))
            note = *n;
    if (seconds <= 0)
        return;
    // Counted at once, on the reporting thread: the capture's stop at the end of a recording
    // reports before the recording closes its account.
    voiceRecordingSoundMissing(seconds, cause);
    reportSoundMissing(seconds, cause, note);
}


bool RozeManager::recordingFileFailed(const AudioFileWriter& writer, const std::string& message) {
    if (primaryState_.load() != monitorListening || fileWriter().get() != &writer)
        return false;
    if (recordingFileFailureReported_.exchange(true))
        return true;
    ADX_LOG("The session's recording stopped taking data: %s", message.c_str());
    onMainThread([this, message] {
        if (RozeManagerDelegate* d = delegate()) {
            try {
                if (d->recordingFileFailed(message))
                    return;
            } catch (...) {
                ADX_LOG("Delegate recordingFileFailed failed");
            }
        }
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationFatalErrorMessage), message + "  ");
    });
    return true;
}

void RozeManager::reportRecordingLosses(const AudioFileWriter& writer, bool final) {
    if (recordingLossesOf_ != &writer) {
        recordingLossesOf_ = &writer;
        recordingGapFramesReported_ = 0;
        recordingMemoryGapFramesReported_ = 0;
        recordingGapsClosedSeen_ = 0;
    }
    const double rate = writer.samplingRate();
    if (!(rate > 0))
        return;
    double seconds = 0;
    double noMemory = 0;
    double notWritten = 0;
    const std::int64_t closed = writer.gapsClosed();
    if (closed != recordingGapsClosedSeen_ || final) {
        // A gap is told once it is over: only then is its length known. At the end, one still
        // open (its file failed before its silence went in) is told as it is. A gap the memory
        // cut short is told as that, not as the disk.
        recordingGapsClosedSeen_ = closed;
        std::int64_t frames = 0, memoryFrames = 0;
        for (const AudioFileWriter::HeldAudioGap& gap : writer.heldAudioGaps())
            if (gap.closed || final)
                (gap.noMemory ? memoryFrames : frames) += gap.frames;
        if (frames > recordingGapFramesReported_) {
            seconds += double(frames - recordingGapFramesReported_) / rate;
            recordingGapFramesReported_ = frames;
        }
        if (memoryFrames > recordingMemoryGapFramesReported_) {
            noMemory += double(memoryFrames - recordingMemoryGapFramesReported_) / rate;
            recordingMemoryGapFramesReported_ = memoryFrames;
        }
    }
    if (final) {
        // What a disk that did not answer by the stop's limit never took.
        if (const std::int64_t left = writer.framesLeftAtStop(); left > 0)
            seconds += double(left) / rate;
        // What the file never took after it failed (the session ends soon after).
        if (const std::int64_t lost = writer.framesNotWritten(); lost > 0) {
            ADX_LOG("%.1f s of the recording were not written: its file stopped taking data", double(lost) / rate);
            notWritten = double(lost) / rate;
        }
    }
    if (seconds > 0)
        reportSoundMissing(seconds, platform::audio::LostSoundCause::SlowDisk,
                           "the recordings disk did not take it in time");
    if (noMemory > 0)
        reportSoundMissing(noMemory, platform::audio::LostSoundCause::NoMemory,
                           "no memory was left to hold it for the recordings disk");
    if (notWritten > 0)
        reportSoundMissing(notWritten, platform::audio::LostSoundCause::WriterRefused,
                           "the recording's file stopped taking data");
}

void RozeManager::reportSoundMissing(double seconds, platform::audio::LostSoundCause cause, const std::string& note) {
    if (!(seconds > 0))
        return;
    onMainThread([this, seconds, cause, note] {
        ADX_LOG("%.2f s of sound were missing (%s)", seconds, note.c_str());
        if (primaryState_.load() != monitorListening)
            return;
        if (RozeManagerDelegate* d = delegate())
            d->audioSoundMissing(seconds, cause);
    });
}

void RozeManager::reportNotAnalysed(double seconds) {
    if (!(seconds > 0))
        return;
    onMainThread([this, seconds] {
        ADX_LOG("%.2f s of sound were recorded but not analysed: the analysis fell behind", seconds);
        if (primaryState_.load() != monitorListening)
            return;
        if (RozeManagerDelegate* d = delegate())
            d->audioNotAnalysed(seconds);
    });
}

} // namespace audio
