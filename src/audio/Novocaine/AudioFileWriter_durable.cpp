// The recording on the disk: the encoder thread's writes, the syncs that make them durable on a
// bound of sound, and the file finished and made durable with its folder entry (AudioFileWriter.h).

#include "audio/Novocaine/AudioFileWriter.h"

#include "platform/DurableFile.h"
#include "platform/media/MediaWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace audio {

bool AudioFileWriter::writeToFile(const float* staging, std::size_t n, bool failing,
                                  std::unique_lock<std::mutex>& claim) {
    const std::int64_t frames = std::int64_t(n / numChannels_);
    // A disk that does not answer holds the thread here, inside its write or its sync.
    inWriteFrames_.store(frames, std::memory_order_relaxed);
    inWrite_.store(true, std::memory_order_release);
    claim.unlock();
    fileHeldForTesting_.wait(true, std::memory_order_acquire);
    bool ok = !failing && file_->write(staging, frames);
    // The sync rides on a write: no wake-up of its own, on a bound of the sound heard.
    framesSinceSync_ += frames;
    const double rate = samplingRate_ > 0 ? double(samplingRate_) : 1.0;
    const SyncLook look{double(framesSinceSync_) / rate,
                        double(std::max<std::int64_t>(0, file_->framesWritten() - framesDurable_)) / rate,
                        double(framesAwaitingEncoder()) / rate};
    if (ok && syncDue(look)) {
        inWriteFrames_.store(0, std::memory_order_relaxed); // in the file now, if not yet on the disk
        ok = file_->sync();
        if (ok) {
            framesSinceSync_ = 0;
            framesDurable_ = file_->framesInFile();
            // A new file's name reaches the disk with its folder: once is enough.
            if (!entrySynced_ && syncFolder())
                entrySynced_ = true;
        }
    }
    inWrite_.store(false, std::memory_order_release);
    inWriteFrames_.store(0, std::memory_order_relaxed);
    return ok;
}

bool AudioFileWriter::syncDue(const SyncLook& look) {
    constexpr double kFragmentSeconds = 1.0; // the file takes its sound a fragment at a time
    if (look.sinceSync >= kSecondsOfSoundBetweenSyncs)
        return true;
    if (look.queued >= kSecondsOfSoundBetweenSyncs || look.sinceSync < kFragmentSeconds)
        return false;
    return look.notDurable + look.queued + kSecondsToTheNextLook >= kSecondsOfSoundBetweenSyncs;
}

bool AudioFileWriter::syncFolder() const {
    // The one folder sync: a folder of no disk (a device's) has nothing a power cut could take.
    return folderFd_ < 0 || platform::syncFolder(folderFd_);
}

std::optional<std::string> AudioFileWriter::finishFailure() const {
    // Written by the encoder before its end, which stop() waited for.
    if (!fileFinished_ || fileFinishedOk_)
        return std::nullopt;
    return fileFinishError_;
}

void AudioFileWriter::finishFile() {
    if (!file_)
        return;
    inWrite_.store(true, std::memory_order_release);
    fileHeldForTesting_.wait(true, std::memory_order_acquire);
    // The file whole on the disk, then its name in its folder: only then may the recording be
    // said kept, or renamed.
    bool ok = file_->closeDurably();
    std::string error = ok ? std::string() : file_->lastError();
    if (ok && !syncFolder()) {
        ok = false;
        error = "Recording '" + std::filesystem::path(audioFileURL_).filename().string() +
                "': its folder could not be made durable: " + std::strerror(errno);
    }
    inWrite_.store(false, std::memory_order_release);
    fileFinishedOk_ = ok;
    fileFinishError_ = std::move(error);
    fileFinished_ = true;
}

} // namespace audio
