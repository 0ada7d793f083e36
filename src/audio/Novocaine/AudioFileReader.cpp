/*
 * Reads an audio file ahead of playback into a ring buffer and hands it out in blocks.
 * openAudioFileURL must come first: it sets up the file, the buffers and the first fill. play then
 * starts a timer whose tick pulls audio for the reader block, if one is set, and queues a refill.
 * Refills and seeks are serialised by lock_, the timer by timerM_ and the block by blockM_.
 * retrieveFreshAudio takes none of these and leaves its reports and stop request for the next
 * tick. Queued callbacks pass a gate, which the destructor closes before it frees the file and the
 * ring.
 */
#include "audio/Novocaine/AudioFileReader.h"

#include "audio/Novocaine/RingBuffer.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/media/MediaReader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace audio {

// The playback side reads the file time without a lock.
static_assert(std::atomic<double>::is_always_lock_free);

namespace {

std::string lastPathComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The assertion report of a check that must not stop playback.
void postAssertTrap(const char* method, long line, const std::string& message) {
    char place[256];
    std::snprintf(place, sizeof place, "[%s Line %ld]", method, line);
    std::string text = std::string("Assert Trap at '") + place + "':~: " + message;
    ADX_LOG("%s", text.c_str());
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                       text);
}

// Says a deferred report whose text is fixed.
void sayText(const AudioFileReader::DeferredReport& r) {
    // The function and line are those of the place that deferred the report, so the log points
    // there and not here.
    platform::Log::write(r.function, r.line, "%s", r.text);
}

// The values are frames, channels and unread frames, in the order in which retrieveFreshAudio
// fills them in.
void sayNotYetBuffered(const AudioFileReader::DeferredReport& r) {
    platform::Log::write(r.function, r.line,
                         "ERROR: Attempting to retrieve %d x %d (frames x channels) audio data that has not yet been "
                         "buffered. Unread frames: %d",
                         int(r.values[0]), int(r.values[1]), int(r.values[2]));
}

} // namespace

// ---- Gate ------------------------------------------------------------------------------

bool AudioFileReader::Gate::enter() {
    // A callback may touch the reader only after this returns true, and must then call leave().
    // Checking closed and counting under one lock means that closeAndWait cannot miss a callback
    // that is just starting.
    std::lock_guard lock(m);
    if (closed)
        return false;
    ++inFlight;
    return true;
}

void AudioFileReader::Gate::leave() {
    std::lock_guard lock(m);
    if (--inFlight == 0)
        cv.notify_all();
}

// Refuses new callbacks, then waits for those already inside. Called from within a gated callback
// it would wait for itself, so the reader must not be destroyed from its own reader block.
void AudioFileReader::Gate::closeAndWait() {
    std::unique_lock lock(m);
    closed = true;
    cv.wait(lock, [this] { return inFlight == 0; });
}

// ---- Life ------------------------------------------------------------------------------

AudioFileReader::AudioFileReader() : gate_(std::make_shared<Gate>()) {}

AudioFileReader::~AudioFileReader() {
    ADX_LOG("Entered");
    // The timer goes first so that it starts no more ticks; the gate then waits out the callbacks
    // still running, and only after that may the ring and the file be freed.
    stop();
    gate_->closeAndWait();
    // Nothing pulls any more (the playback side has let go of the reader): the last word.
    sayDeferredReports();
    {
        std::lock_guard lock(blockM_);
        readerBlock_ = nullptr;
    }
    inputFile_.reset();
    ringBuffer_.reset();
}

std::string AudioFileReader::getErrorText(std::int32_t status) {
    return "Error: (" + frame::Common::formatError(status) + ") (" + std::to_string(status) + ")\n";
}

void AudioFileReader::setReaderBlock(ReaderBlock block) {
    std::lock_guard lock(blockM_);
    readerBlock_ = std::move(block);
}

// ---- Opening ---------------------------------------------------------------------------

frame::AdxCallOutcome AudioFileReader::openAudioFileURL(const std::string& path) {
    frame::AdxCallOutcome outcome;
    playbackSpeed_ = 1;
    // A timer left from an earlier file would pull with that file's block size and period.
    discardCallbackTimer();
    if (!callbackQueue_)
        callbackQueue_ =
            platform::dispatch::Queue::createConcurrent(kCallbackQueueLabel, platform::dispatch::Priority::High, 2);
    audioFileURL_ = path;
    const std::string name = lastPathComponent(path);

    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be read it becomes -1, not 0, so the file still goes to the media
    // reader, whose error gives the reason.
    long long fileSize = ec ? -1 : (long long)size;
    ADX_LOG("Audio file size = %lld at path: %s", fileSize, path.c_str());
    if (fileSize == 0) {
        outcome.code = -1;
        outcome.isOK = false;
        outcome.message = "File: '" + name + "' is zero length";
        return outcome;
    }

    auto opened = platform::media::MediaReader::open(path);
    if (!opened) {
        outcome.code = -1;
        outcome.isOK = false;
        // The owner reads the message (a status line, an alert, a mailed picture): the media
        // layer's text names the file and the reason; the failing call stays in the log.
        outcome.message = "Error: " + opened.error;
        ADX_LOG("Error: %s Opening file URL (ExtAudioFileOpenURL) %s", opened.error.c_str(), name.c_str());
        return outcome;
    }
    inputFile_ = std::move(opened.reader);

    currentFileFrameLength_ = inputFile_->lengthFrames();
    currentFileSampleRate_ = float(inputFile_->sampleRate());
    numChannels_ = std::uint32_t(inputFile_->channels());
    currentFileDuration_ = double(currentFileFrameLength_) / currentFileSampleRate_;
    ADX_LOG("File duration: %f seconds", currentFileDuration_);
    playbackSamplingRate_ = currentFileSampleRate_;
    // One timer block lasts 1024 frames, about 23 ms at 44100 Hz.
    latency_ = 1024.0f / currentFileSampleRate_;
    paused_ = false;
    inputExhausted_ = false;
    stopRequested_ = false;
    currentFileTime_ = 0;

    numSamplesReadPerPacket_ = 8192;
    // The fill target is 65536 frames and the ring holds 81920. A refill starts a read only below
    // the target and adds at most 8192 frames, so it ends at 73727 or less and does not overrun
    // the ring.
    desiredPrebufferedSamples_ = 8 * numSamplesReadPerPacket_;
    inputBufferSize_ = 8192;
    ringBufferSize_ = desiredPrebufferedSamples_ + 2 * numSamplesReadPerPacket_;
    inputBuffer_.assign(inputBufferSize_, 0.0f);
    // Room for one timer block of every channel even at very low rates.
    holdingBuffer_.assign(std::max<size_t>(size_t(2 * playbackSamplingRate_), size_t(1024) * numChannels_), 0.0f);
    ringBuffer_ = std::make_unique<RingBuffer>(std::int32_t(ringBufferSize_), std::int32_t(numChannels_));

    // The first fill runs on the caller's thread, so a full read-ahead, or the whole of a short
    // file, is waiting when play() is called.
    bufferNewAudio();
    ADX_LOG("Buffers filled, so we're ready to play %s immediately", name.c_str());
    outcome.code = 0;
    outcome.isOK = true;
    return outcome;
}

// ---- Buffering -------------------------------------------------------------------------

void AudioFileReader::bufferNewAudio() {
    std::lock_guard lock(lock_);
    bufferNewAudioLocked();
}

// The caller must hold lock_. seekLocked comes here directly because it already has the lock,
// which bufferNewAudio would try to take a second time.
void AudioFileReader::bufferNewAudioLocked() {
    if (!inputFile_ || !ringBuffer_)
        return;
    const double rate = currentFileSampleRate_;
    // The read target holds inputBufferSize samples: with several channels that is fewer
    // frames than a packet.
    const std::int64_t framesPerRead =
        std::max<std::int64_t>(1, std::min<std::int64_t>(numSamplesReadPerPacket_, inputBufferSize_ / numChannels_));
    int emptyReads = 0;
    // Tops the ring up to the target or to the end of the file, whichever comes first. A ring that
    // is already full enough costs no read, so an extra refill does no harm.
    while (std::uint32_t(ringBuffer_->NumUnreadFrames()) < desiredPrebufferedSamples_ && !inputExhausted_) {
        std::fill(inputBuffer_.begin(), inputBuffer_.end(), 0.0f);
        const std::int64_t frameOffset = inputFile_->position();
        currentFileTime_ = double(frameOffset) / rate;
        std::int64_t framesRead = inputFile_->read(inputBuffer_.data(), framesPerRead);
        if (framesRead > std::int64_t(inputBufferSize_)) {
            postAssertTrap(__func__, __LINE__,
                           "Frames read " + std::to_string(framesRead) + " exceed buffer size " +
                               std::to_string(inputBufferSize_));
            framesRead = inputBufferSize_ / numChannels_;
        }
        if (framesRead > 0) {
            currentFileTime_ = double(inputFile_->position()) / rate;
            ringBuffer_->AppendInterleaved(inputBuffer_.data(), std::int32_t(framesRead), std::int32_t(numChannels_));
        }
        const std::int64_t position = inputFile_->position();
        const std::int64_t length = inputFile_->lengthFrames();
        // The file position, not the number of frames read, decides whether the end has been
        // reached.
        if (position < length) {
            if (framesRead > 0) {
                emptyReads = 0;
                continue;
            }
            ADX_LOG("Attempted read when there is NO more data\nOSStatus: %s, FileDuration: %f,  currentFileTime: %f,  "
                    "FileFrameLength: %lld,  frameOffset: %lld,  framesRead: %d",
                    inputFile_->lastError().c_str(), currentFileDuration_, currentFileTime_.load(), (long long)length,
                    (long long)frameOffset, int(framesRead));
        } else {
            // This ends reading only; playback goes on until the ring has been drained as well.
            inputExhausted_ = true;
            break;
        }
        // A read that brought nothing is tried once more; a second empty read ends the input
        // rather than spinning under the lock.
        const std::int64_t remaining = length - position;
        // The retry needs at least 10 ms and more than 3 frames left. With 100 frames left at
        // 44100 Hz, about 2.3 ms, the first empty read already ends the input. The counter is
        // raised last, so it reaches 1 on the first empty read, which is retried, and 2 on the
        // second, which is not.
        if (currentFileDuration_ - currentFileTime_ >= 0.01 && remaining > 3 && ++emptyReads < 2)
            continue;
        ADX_LOG("Residual Frames: %lld", (long long)remaining);
        inputExhausted_ = true;
    }
}

// ---- Pulling ---------------------------------------------------------------------------

bool AudioFileReader::retrieveFreshAudio(float* buffer, std::uint32_t numFrames, std::uint32_t numChannels) {
    // Fills the buffer from the ring. The result is true when at least one real frame was
    // delivered and false when the buffer holds only silence or could not be filled at all.
    if (!ringBuffer_ || !buffer)
        return false;
    bool result = false;
    const std::int32_t frames = std::int32_t(numFrames);
    const std::int32_t channels = std::int32_t(numChannels);
    const std::int32_t unread = ringBuffer_->NumUnreadFrames();
    if (unread > frames) {
        ringBuffer_->ReadInterleaved(buffer, frames, channels);
        numberOfFreshAudioFramesRetrieved_ = frames;
        result = true;
    } else if (unread > 0) {
        // The buffer is cleared first because the ring covers only its start: 300 unread frames
        // for a request of 1024 leave 724 frames of silence. A request for exactly the unread
        // count also comes here and is filled completely.
        std::fill(buffer, buffer + size_t(numFrames) * numChannels, 0.0f);
        ringBuffer_->ReadInterleaved(buffer, unread, channels);
        numberOfFreshAudioFramesRetrieved_ = unread;
        result = true;
    } else if (inputExhausted_) {
        std::fill(buffer, buffer + size_t(numFrames) * numChannels, 0.0f);
        numberOfFreshAudioFramesRetrieved_ = 0;
        // This may run on the audio thread, so the text is queued rather than logged here.
        deferReport({sayText, __func__, __LINE__, "ERROR: Attempting to retrieve audio data after end of file", {}});
    } else {
        std::fill(buffer, buffer + size_t(numFrames) * numChannels, 0.0f);
        numberOfFreshAudioFramesRetrieved_ = 0;
        deferReport({sayNotYetBuffered, __func__, __LINE__, nullptr, {frames, channels, unread}});
        deferReport({sayText, __func__, __LINE__,
                     "PROBLEM: Attempting to retrieve audio data that has not yet been buffered", {}});
    }
    // Checked after the pull, so the call that takes the last frames also ends playback. Only
    // flags are set, because stop() would log and take the timer's lock.
    if (inputExhausted_ && ringBuffer_->NumUnreadFrames() == 0) {
        deferReport({sayText, __func__, __LINE__, "EOF - Input exhausted and no unread frames", {}});
        // Stopped here at once; the timer is dropped by its own queue.
        playing_ = false;
        paused_ = false;
        stopRequested_ = true;
    }
    return result;
}

// ---- Deferred reports ------------------------------------------------------------------

void AudioFileReader::deferReport(const DeferredReport& report) noexcept {
    // A full ring loses the report but counts it, so the pulling thread does not wait for room.
    if (!deferred_.push(report))
        droppedReports_.fetch_add(1, std::memory_order_relaxed);
}

void AudioFileReader::sayDeferredReports() {
    // One thread at a time takes from the ring; the flag's acquire and release hand it on.
    if (saying_.exchange(true, std::memory_order_acquire))
        return;
    // The destructor clears the flag on the way out, even if an exception leaves the function; a
    // flag left set would silence all later reports.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false, std::memory_order_release); }
    } release{saying_};
    DeferredReport r;
    while (deferred_.pop(r)) {
        if (!r.say)
            continue;
        // A report that throws is caught here so that those queued behind it are still said.
        try {
            r.say(r);
        } catch (const std::exception& e) {
            ADX_LOG("A report of the playback side was not said: %s", e.what());
        } catch (...) {
            ADX_LOG("A report of the playback side was not said");
        }
    }
    // Reading and zeroing the count in one step leaves drops that happen meanwhile for the next
    // call.
    if (std::uint64_t dropped = droppedReports_.exchange(0))
        ADX_LOG("%llu reports of the playback side were lost (their ring was full)", (unsigned long long)dropped);
}

// ---- Timer -----------------------------------------------------------------------------

void AudioFileReader::configureReaderCallback() {
    std::lock_guard lock(timerM_);
    // An existing timer is kept, so resuming after a pause reuses it. Without a queue or a latency
    // no file has been opened yet.
    if (callbackTimer_ || !callbackQueue_ || latency_ <= 0)
        return;
    // The added 0.5 rounds to the nearest frame, so the latency turns back into 1024 frames.
    const std::uint32_t frames = std::uint32_t(latency_ * playbackSamplingRate_ + 0.5f);
    // Speed shortens the period, not the block: at speed 2 the same 1024 frames come about every
    // 11.6 ms at 44100 Hz.
    const double period = latency_ / double(std::max<std::int64_t>(1, playbackSpeed_.load()));
    // The callbacks hold their own share of the gate, so it outlives the reader; a late one finds
    // it closed and leaves without touching this.
    auto gate = gate_;
    auto handler = [this, gate, frames](platform::dispatch::Timer&) {
        if (!gate->enter())
            return;
        tick(frames);
        gate->leave();
    };
    callbackTimer_ = platform::dispatch::Timer::scheduled(period, true, handler, callbackQueue_);
    // The first tick is now, not a period from now.
    callbackQueue_->async([this, gate, frames] {
        if (!gate->enter())
            return;
        tick(frames);
        gate->leave();
    });
}

void AudioFileReader::discardCallbackTimer() {
    std::lock_guard lock(timerM_);
    if (callbackTimer_)
        callbackTimer_->invalidate();
    callbackTimer_.reset();
}

void AudioFileReader::tick(std::uint32_t frames) {
    // Ticks may pile up on the concurrent queue; only one at a time may take from the ring.
    if (ticking_.exchange(true))
        return;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{ticking_};
    // What the playback side reported since the last tick comes first: it happened before.
    sayDeferredReports();
    // This comes before the playing_ check because the pull that asks for a stop has already
    // cleared playing_; in the other order the timer would keep running.
    if (stopRequested_.exchange(false)) {
        stop();
        return;
    }
    if (!playing_)
        return;
    if (ringBuffer_->NumUnreadFrames() > 0) {
        // The block is copied under the lock and called without it, so it may itself call
        // setReaderBlock without a deadlock.
        ReaderBlock block;
        {
            std::lock_guard lock(blockM_);
            block = readerBlock_;
        }
        if (block) {
            retrieveFreshAudio(holdingBuffer_.data(), frames, numChannels_);
            block(holdingBuffer_.data(), frames, numChannels_);
            // Pulled here, off the audio thread: said at once, before what the tick says next.
            sayDeferredReports();
        }
    }
    // This also catches a ring drained by another caller of retrieveFreshAudio.
    if (ringBuffer_->NumUnreadFrames() == 0 && inputExhausted_) {
        ADX_LOG("self.inputExhausted && ringBuffer->NumUnreadFrames() == 0");
        // The pull above may have asked for this same stop; it is carried out here, so the request
        // is withdrawn.
        stopRequested_ = false;
        stop();
        return;
    }
    // File reading is queued as a task of its own so that a slow read does not hold ticking_ and
    // make later ticks return unserved. Refills that overlap take turns on lock_.
    if (!inputExhausted_) {
        auto gate = gate_;
        callbackQueue_->async([this, gate] {
            if (!gate->enter())
                return;
            bufferNewAudio();
            sayDeferredReports();
            gate->leave();
        });
    }
}

void AudioFileReader::setPlaybackSpeed(std::int64_t speed) {
    // The period is divided by the speed, so 0 and negative values are refused and the old speed
    // stays.
    if (speed < 1) {
        ADX_LOG("Playback speed %lld refused; it stays %lld", (long long)speed, (long long)playbackSpeed_.load());
        return;
    }
    playbackSpeed_ = speed;
    // The timer is replaced only if one was running; otherwise the new speed waits for the next
    // play(). The call comes after the block because configureReaderCallback takes timerM_ itself.
    bool rearm = false;
    {
        std::lock_guard lock(timerM_);
        if (callbackTimer_) {
            callbackTimer_->invalidate();
            callbackTimer_.reset();
            rearm = true;
        }
    }
    if (rearm)
        configureReaderCallback();
}

// ---- Control ---------------------------------------------------------------------------

void AudioFileReader::play() {
    if (playing_)
        return;
    // A request left over from an earlier end of input would make the first tick stop playback
    // again.
    stopRequested_ = false;
    configureReaderCallback();
    playing_ = true;
    if (paused_) {
        ADX_LOG("Resumed");
    } else {
        ADX_LOG("self.playing: %d", int(playing_.load()));
    }
    paused_ = false;
}

void AudioFileReader::pause() {
    // The timer keeps running and its ticks return early, so the ring and the file position stay
    // where they are.
    playing_ = false;
    paused_ = true;
    ADX_LOG("Paused");
}

void AudioFileReader::stop() {
    // Said before the stop's own line: the playback side's end of input (which asks for the
    // stop) is reported first.
    sayDeferredReports();
    ADX_LOG("Enter");
    // Nothing is rewound: a later play() goes on from the same place, and after the end of the
    // file it stops again unless a seek comes first.
    discardCallbackTimer();
    playing_ = false;
    paused_ = false;
}

// ---- Position --------------------------------------------------------------------------

double AudioFileReader::getCurrentTime() const {
    if (!ringBuffer_ || currentFileSampleRate_ <= 0)
        return 0;
    // The file has been read ahead of what is heard, so the unread audio is subtracted: a file
    // time of 2.0 s with 65536 unread frames at 44100 Hz gives about 0.51 s.
    return currentFileTime_.load() - double(ringBuffer_->NumUnreadFrames()) / currentFileSampleRate_;
}

void AudioFileReader::setCurrentTime(double seconds) {
    if (platform::dispatch::isMainThread()) {
        std::lock_guard lock(lock_);
        seekLocked(seconds);
        return;
    }
    // Off the main thread the seek is only queued, so the call returns before the position has
    // changed.
    auto gate = gate_;
    platform::dispatch::asyncMain([this, gate, seconds] {
        if (!gate->enter())
            return;
        {
            std::lock_guard lock(lock_);
            seekLocked(seconds);
        }
        gate->leave();
    });
}

void AudioFileReader::seekLocked(double seconds) {
    if (!inputFile_ || !ringBuffer_)
        return;
    // Remembered so that a seek resumes only what was playing; after the end of the file playing_
    // is false, and a rewind waits for play().
    const bool wasPlaying = playing_;
    if (wasPlaying)
        pause();
    const double position = seconds * currentFileSampleRate_;
    ADX_LOG("Seek to: %f seconds, position: %f ", seconds, position);
    // Seconds become a frame number, with negative times taken as 0: 1.5 s at 44100 Hz is frame
    // 66150. A failed seek is logged and the steps below still run.
    if (!inputFile_->seek(std::int64_t(std::max(0.0, position)))) {
        ADX_LOG("Seek failed: %s", inputFile_->lastError().c_str());
    }
    // A seek reopens reading: after the end of the file a rewind must play again.
    inputExhausted_ = false;
    stopRequested_ = false;
    // The time is taken from the file's actual position, so it stays right when the seek failed or
    // landed elsewhere.
    currentFileTime_ = double(inputFile_->position()) / currentFileSampleRate_;
    // The old audio must go before the refill: it would be played first, and a full ring would
    // keep the loop from reading at the new position.
    ringBuffer_->Reset();
    bufferNewAudioLocked();
    ADX_LOG("Seek buffers filled, so we're ready to continue playing");
    if (wasPlaying)
        play();
}

} // namespace audio
