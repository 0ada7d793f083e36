// The stop of a writer whose disk may not answer: the words it says while it waits, the limit it
// keeps, and what it leaves behind when the limit comes (AudioFileWriter.h).

#include "audio/Novocaine/AudioFileWriter.h"

#include "frame/Notifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/media/MediaWriter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {

namespace {

std::atomic<double> gMostSecondsForTesting{0.0};

// The writers whose stop gave up while their encoder was in a write: kept, never freed (the
// encoder may come back from its write at any time, and uses its writer).
std::mutex gLeftM;
struct Left {
    AudioFileWriter* writer;
    std::shared_ptr<AudioFileWriter> kept;
};
std::vector<Left>& leftInAWrite() {
    static auto* left = new std::vector<Left>;
    return *left;
}

// "10 minutes", "1 minute", "5 s": how long, as the owner reads it.
std::string durationWords(double seconds) {
    char text[48];
    if (seconds >= 60.0) {
        const double minutes = seconds / 60.0;
        std::snprintf(text, sizeof text, "%.0f minute%s", minutes, minutes < 1.5 ? "" : "s");
    } else {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    }
    return text;
}

// The words for `seconds` of the recording inside the write a disk that stopped answering holds:
// they are the kernel's, and land only if the disk takes that write ("" for none).
std::string onTheirWayText(double seconds) {
    if (seconds < 0.05)
        return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  " The %.1f s before them were being written when it stopped answering: they are in the recording "
                  "only if the disk takes that write when it answers.",
                  seconds);
    return text;
}

} // namespace

double AudioFileWriter::mostSecondsAStopWaitsForTheDisk() {
    const double forTesting = gMostSecondsForTesting.load();
    return forTesting > 0 ? forTesting : kMostSecondsAStopWaitsForTheDisk;
}

void AudioFileWriter::setMostSecondsAStopWaitsForTesting(double seconds) {
    gMostSecondsForTesting.store(seconds > 0 ? seconds : 0.0);
}

void AudioFileWriter::holdFileForTesting(bool held) {
    fileHeldForTesting_.store(held, std::memory_order_release);
    if (!held)
        fileHeldForTesting_.notify_all();
}

std::string AudioFileWriter::stopGaveUpText(double seconds) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "The recordings disk did not answer for %s: the last %.1f s of the recording could not be written; "
                  "what it took before is kept.",
                  durationWords(mostSecondsAStopWaitsForTheDisk()).c_str(), seconds);
    return text;
}

std::optional<std::string> AudioFileWriter::stopGaveUp() const {
    // The words are written once, before the flag is set with a release store.
    if (!leftInAWrite_.load(std::memory_order_acquire))
        return std::nullopt;
    return stopGaveUp_;
}

bool AudioFileWriter::anyEncoderHeldInAWrite() {
    std::lock_guard lock(gLeftM);
    for (const Left& left : leftInAWrite())
        if (left.writer->inWrite_.load(std::memory_order_acquire))
            return true;
    return false;
}

bool AudioFileWriter::anyWriterLeftBehind() {
    std::lock_guard lock(gLeftM);
    return !leftInAWrite().empty();
}

bool AudioFileWriter::closeFile(std::string& error, std::chrono::steady_clock::time_point deadline) {
    outputFileOpen_ = false;
    closing_.store(true, std::memory_order_release);
    wakeUps_.bump();
    if (encoder_.joinable()) {
        std::unique_lock lock(encoderEndM_);
        // Finishing the file (its end, then the disk's sync) is a wait on the disk too: said
        // once it has taken a second, as a wait for what is queued is.
        const auto said = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        if (!encoderEnd_.wait_until(lock, said, [this] { return encoderEnded_; })) {
            lock.unlock();
            sayWaitingForTheDisk();
            lock.lock();
        }
        if (!encoderEnd_.wait_until(lock, deadline, [this] { return encoderEnded_; })) {
            // The disk kept the encoder past the stop's limit: what it had not taken from the
            // queue is lost (the encoder, back from its write, writes none of it), what it took
            // is in the file (written in fragments: readable without its end). The write it is
            // in is the kernel's: it lands if the disk answers, and is said as such.
            // Set under the encoder's lock: the encoder, back from its write, finds it before it
            // takes anything more (nothing is queued after the stop but what is counted here).
            const std::int64_t left = framesAwaitingEncoder() + pendingGap_.load();
            const std::int64_t onTheirWay = inWrite_.load(std::memory_order_acquire) ? inWriteFrames_.load() : 0;
            framesLeftAtStop_.store(left);
            lock.unlock();
            stopGaveUp_ = stopGaveUpText(double(left) / double(samplingRate_)) +
                          onTheirWayText(double(onTheirWay) / double(samplingRate_));
            {
                std::lock_guard kept(gLeftM);
                leftInAWrite().push_back(Left{this, weak_from_this().lock()});
            }
            leftInAWrite_.store(true, std::memory_order_release);
            encoder_.detach();
            error = stopGaveUp_;
            return false;
        }
        lock.unlock();
        encoder_.join();
    }
    if (!file_)
        return true;
    // The encoder finished the file and made it durable (its outcome published by its end).
    if (!fileFinished_)
        finishFile();
    const bool ok = fileFinishedOk_;
    if (!ok)
        error = fileFinishError_;
    if (!ok || asyncStatus_.load(std::memory_order_acquire) != kStatusOK) {
        // The file stopped taking data: it keeps its fragments written before, and what the
        // encoder had taken since (at most a fragment, which goes to the file whole) is lost
        // with the rest. The recording is as long as what the file kept.
        const std::int64_t kept = file_->framesInFile();
        const std::int64_t lost = file_->framesWritten() - kept;
        if (lost > 0) {
            framesNotWritten_.fetch_add(lost, std::memory_order_relaxed);
            ADX_LOG("%.1f s taken for the recording had not reached its file when it stopped taking data",
                    double(lost) / double(samplingRate_));
        }
        framesKept_.store(kept);
    }
    return ok;
}


std::string AudioFileWriter::waitingForTheDiskText(double seconds) {
    char text[240];
    if (seconds < 0.05) {
        std::snprintf(text, sizeof text,
                      "Waiting for the recordings disk, which does not answer: the end of the recording is still to "
                      "be written. The stop waits up to %s for it.",
                      durationWords(mostSecondsAStopWaitsForTheDisk()).c_str());
        return text;
    }
    std::snprintf(text, sizeof text,
                  "Waiting for the recordings disk, which does not answer: %.1f s of the recording are still to be "
                  "written. The stop waits up to %s for it.",
                  seconds, durationWords(mostSecondsAStopWaitsForTheDisk()).c_str());
    return text;
}

void AudioFileWriter::sayWhenWaitingForTheDisk() {
    // A disk that answers takes what waits at once; one that has taken nothing for a second
    // while sound waits is said, for the stop then waits for it.
    constexpr auto kNoAnswer = std::chrono::seconds(1);
    std::uint64_t read = fifoRead_.load(std::memory_order_acquire);
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        const bool queued = fifoWrite_.load(std::memory_order_acquire) != fifoRead_.load(std::memory_order_acquire);
        if ((!queued && !inWrite_.load(std::memory_order_acquire)) ||
            asyncStatus_.load(std::memory_order_acquire) != kStatusOK)
            return;
        wakeEncoder();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        if (const std::uint64_t r = fifoRead_.load(std::memory_order_acquire); r != read) {
            read = r;
            moved = now;
        } else if (now - moved >= kNoAnswer) {
            break;
        }
    }
    sayWaitingForTheDisk();
}

void AudioFileWriter::sayWaitingForTheDisk() {
    if (waitingSaid_)
        return;
    waitingSaid_ = true;
    const double waiting = double(framesAwaitingEncoder() + inWriteFrames_.load()) / double(samplingRate_);
    const std::string text = waitingForTheDiskText(waiting);
    ADX_LOG("%s (%s)", text.c_str(), audioFileURL_.c_str());
    auto& centre = platform::NotificationCenter::defaultCenter();
    centre.postOnMainQueue(std::string(kAudioFileWriterNotificationWaitingForTheDisk), text);
    centre.postOnMainQueue(std::string(notifications::kAudioModelNotificationStatusMessage), text);
}

} // namespace audio
