#include "audio/Novocaine/AudioFileWriter.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/NovocaineDelegate.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "platform/Dispatch.h"
#include "platform/FolderHandle.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/media/MediaWriter.h"

#include <bit>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace audio {

namespace {

// The size of the encoder's I/O buffer the writer is given eight times over, as the FIFO.
constexpr std::uint32_t kDefaultIOBufferSizeBytes = 32768;
// The largest block one write takes, in frames.
constexpr std::uint32_t kMaxFramesPerWrite = 4096;
// How long a write on a queue waits for the encoder to make room before it overflows.
constexpr int kMaxRoomWaitMs = 2000;

struct Statistics {
    std::atomic<std::int64_t> blocksAttempted{0};
    std::atomic<std::int64_t> blocksWritten{0};
    std::atomic<std::int64_t> bufferOverflows{0};
};

Statistics& statistics() {
    static Statistics s;
    return s;
}

void postFatalErrorMessage(const std::string& text) {
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioModelNotificationFatalErrorMessage), text);
}

// A set-up failure goes through the engine's one reporter of audio failures (logged, kept
// for the next start's crash check, posted as a fatal interruption). The media layer gives a
// text rather than a status, so the text travels with the operation.
void reportCheckError(const char* operation, const std::string& reason) {
    const std::string text = std::string(operation) + ": " + reason;
    Novocaine::CheckError(-1, text.c_str());
}

} // namespace

std::mutex& AudioFileWriter::processWideMutex() {
    // Made once for the process; every writer shares it.
    static std::mutex m;
    return m;
}

AudioFileWriter::WriteStatistics AudioFileWriter::writeStatistics() {
    auto& s = statistics();
    return {s.blocksAttempted.load(), s.blocksWritten.load(), s.bufferOverflows.load()};
}

std::string AudioFileWriter::getErrorText(std::int32_t status) {
    return "Error: (" + frame::Common::formatError(status) + ") (" + std::to_string(status) + ")\n";
}

std::string AudioFileWriter::nameOfWriteStatus(std::int32_t status, std::uint32_t numFrames,
                                               std::uint32_t numChannels) {
    switch (status) {
    case -66570:
        return "kExtAudioFileError_AsyncWriteBufferOverflow";
    case -66569: {
        char text[160];
        std::snprintf(text, sizeof text,
                      "kExtAudioFileError_AsyncWriteTooLarge: Frames: %d, Channels: %d, Total Length: %d",
                      int(numFrames), int(numChannels), int(numFrames * numChannels));
        return text;
    }
    case -66568:
    case -66567:
        return "kExtAudioFileError_MaxPacketSizeUnknown";
    case -66566:
        return "kExtAudioFileError_InvalidDataFormat";
    case -66565:
        return "kExtAudioFileError_InvalidOperationOrder";
    case -66564:
        return "kExtAudioFileError_InvalidChannelMap";
    case -66563:
        return "kExtAudioFileError_NonPCMClientFormat";
    case -66562:
        return "kExtAudioFileError_InvalidPropertySize";
    case -66561:
        return "kExtAudioFileError_InvalidProperty";
    default:
        return getErrorText(status);
    }
}

AudioFileWriter::AudioFileWriter() = default;

std::unique_ptr<AudioFileWriter> AudioFileWriter::initWithAudioFileURL(const std::string& path, float samplingRate,
                                                                       std::uint32_t numChannels) {
    std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter());
    // The folder the path names now, to make the file's entry durable; without it the file
    // alone is.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    writer->folderFd_ = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!writer->open(path, samplingRate, numChannels))
        return nullptr;
    return writer;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::initInFolder(const platform::FolderHandle& folder,
                                                               const std::string& name, float samplingRate,
                                                               std::uint32_t numChannels) {
    const std::string path = folder.pathOf(name);
    const bool plain = platform::FolderHandle::isPlainName(name);
    const int fd = plain ? folder.openFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0666) : -1;
    if (fd < 0) {
        const int why = plain ? errno : EINVAL;
        reportCheckError("Creating file", "Recording '" + name + "': cannot create the file: " + std::strerror(why));
        return nullptr;
    }
    std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter());
    writer->folderFd_ = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (!writer->open(path, samplingRate, numChannels, fd))
        return nullptr;
    return writer;
}

bool AudioFileWriter::open(const std::string& path, float samplingRate, std::uint32_t numChannels, int descriptor) {
    audioFileCreated_ = false;
    bSuppressAudioFileDispose_ = false;
    currentTime_ = 0;
    samplingRate_ = samplingRate;
    numChannels_ = numChannels;
    latency_ = samplingRate > 0 ? 1024.0f / samplingRate : 0.0f;
    framesReceivedAndQueuedToBeWritten_ = 0;
    consecutiveFailures_ = 0;
    audioFileURL_ = path;

    const long rate = std::lround(samplingRate);
    if (samplingRate <= 0 || std::fabs(float(rate) - samplingRate) > 0.01f) {
        if (descriptor >= 0)
            ::close(descriptor);
        reportCheckError("Creating file", "unsupported sample rate " + std::to_string(samplingRate));
        return false;
    }
    auto created = descriptor >= 0
                       ? platform::media::MediaWriter::createOnDescriptor(descriptor, path, int(rate), int(numChannels))
                       : platform::media::MediaWriter::create(path, int(rate), int(numChannels));
    if (!created) {
        reportCheckError("Creating file", created.error);
        return false;
    }
    file_ = std::move(created.writer);

    ioBufferSizeBytes_ = kDefaultIOBufferSizeBytes;
    ADX_LOG("audioFileBufferSizeBytes %u", ioBufferSizeBytes_);
    // Eight times the encoder's buffer, and never less than two of the largest blocks.
    fifoCapacity_ = std::bit_ceil(std::max<std::size_t>(8 * std::size_t(ioBufferSizeBytes_) / sizeof(float),
                                                            2 * std::size_t(kMaxFramesPerWrite) * numChannels));
    fifo_.reset(new float[fifoCapacity_]());
    ADX_LOG("Set an internally allocated buffer at audioFileBufferSizeBytes x  8 %u",
            unsigned(fifoCapacity_ * sizeof(float)));

    outputBufferSize_ = kMaxFramesPerWrite * numChannels;
    outputBuffer_.reset(new float[outputBufferSize_]());
    ADX_LOG("Allocated: %lu bytes", (unsigned long)(outputBufferSize_ * sizeof(float)));

    // Asynchronous writing starts with the encoder thread. The process-wide lock keeps the
    // start apart from a writer that is closing.
    const bool locked = processWideMutex().try_lock();
    encoder_ = std::thread([this] {
        encoderLoop();
        std::lock_guard ended(encoderEndM_);
        encoderEnded_ = true;
        encoderEnd_.notify_all();
    });
    if (locked)
        processWideMutex().unlock();

    outputFileOpen_ = true;
    audioFileCreated_ = true;
    return true;
}

AudioFileWriter::~AudioFileWriter() {
    if (audioFileCreated_)
        stop();
    if (encoder_.joinable()) {
        closing_ = true;
        wakeUps_.bump();
        encoder_.join();
    }
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

void AudioFileWriter::setDelegate(NovocaineDelegate* delegate) {
    delegate_ = delegate;
}

float AudioFileWriter::getDuration() const {
    if (!samplingRate_ || !numChannels_)
        return 0;
    if (const std::int64_t kept = framesKept_.load(); kept >= 0)
        return float(double(kept) / samplingRate_);
    // The count is of samples: one frame holds a sample of every channel.
    return float(double(framesReceivedAndQueuedToBeWritten_.load()) / numChannels_ / samplingRate_);
}

// ---- Writing ---------------------------------------------------------------------------

bool AudioFileWriter::writeNewAudio(const float* newData, std::uint32_t numFrames, std::uint32_t numChannels) {
    if (!outputFileOpen_)
        return false;
    const unsigned long bytes = (unsigned long)numFrames * numChannels * sizeof(float);
    if (bytes > (unsigned long)outputBufferSize_ * sizeof(float)) {
        ADX_LOG("AudioFileWriter writeNewAudio. Buffer overflow input bytes: %lu buffer size: %d", bytes,
                int(outputBufferSize_));
        // The owner reads this one: no names of ours in it.
        char text[200];
        std::snprintf(text, sizeof text,
                      "The recording was handed a block of audio too large to write (%lu bytes; at most %lu).",
                      bytes, (unsigned long)(outputBufferSize_ * sizeof(float)));
        postFatalErrorMessage(text);
        return false;
    }
    if (!newData)
        return false;
    if (newData != outputBuffer_.get())
        std::memcpy(outputBuffer_.get(), newData, bytes);
    // The encoder refuses a NaN or an infinity and would end the recording: such samples (a
    // faulty device or file) are written as silence and counted; the encoder thread logs them.
    std::int64_t silenced = 0;
    float* samples = outputBuffer_.get();
    for (std::size_t i = 0, n = std::size_t(numFrames) * numChannels; i < n; ++i) {
        if (!std::isfinite(samples[i])) {
            samples[i] = 0.0f;
            ++silenced;
        }
    }
    if (silenced)
        nonFiniteSamples_.fetch_add(silenced, std::memory_order_relaxed);

    // A file that stopped taking data is not tried again after five failures in a row. Any
    // other failure (an overflow, a busy lock) was of its block alone: the next block is tried,
    // so a stall of the encoder never ends the recording.
    if (consecutiveFailures_ > 4 && asyncStatus_.load(std::memory_order_acquire) != kStatusOK) {
        framesNotWritten_.fetch_add(numFrames, std::memory_order_relaxed);
        return false;
    }
    if (numChannels == numChannels_ && slowDisk_.load(std::memory_order_relaxed))
        return writeHeld(numFrames);

    // A feeder that may wait waits as long as the encoder is held up. On a queue (the engine
    // queue, a test) a writer that runs faster than real time waits, for a bounded time, for
    // the encoder to make room. Any other thread is the audio I/O thread, which never waits:
    // there a full FIFO is an overflow.
    if (numChannels == numChannels_) {
        if (feederMayWait_.load(std::memory_order_relaxed))
            waitForRoom(numFrames, -1);
        else if (platform::dispatch::Queue::current())
            waitForRoom(numFrames, kMaxRoomWaitMs);
    }

    bool result = false;
    std::unique_lock lock(processWideMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        ADX_LOG("pthread_mutex_trylock failed for audio write");
    } else if (outputFileOpen_) {
        std::int32_t status =
            numChannels == numChannels_ ? writeAsync(outputBuffer_.get(), numFrames) : kStatusParameterError;
        lock.unlock();
        auto& stats = statistics();
        stats.blocksAttempted.fetch_add(1, std::memory_order_relaxed);
        if (status == kStatusOK) {
            stats.blocksWritten.fetch_add(1, std::memory_order_relaxed);
            framesReceivedAndQueuedToBeWritten_ += std::int64_t(numFrames) * numChannels;
            consecutiveFailures_ = 0;
            if (overflowSinceLastGoodWrite_.exchange(false)) {
                ADX_LOG("Successful write followed overflow. Blocks = %ld\tOK = %ld",
                        long(stats.blocksAttempted.load()), long(stats.blocksWritten.load()));
            }
            result = true;
        } else {
            if (status == kStatusEncoderFailed)
                framesNotWritten_.fetch_add(numFrames, std::memory_order_relaxed);
            failWrite(status, numFrames, numChannels);
        }
    }
    currentTime_ = float(double(framesTold_.load()) / samplingRate_);
    return result;
}

void AudioFileWriter::failFileForTesting(const std::string& reason) {
    if (failForTesting_.load())
        return;
    failForTestingReason_ = reason;
    failForTesting_.store(true, std::memory_order_release);
}

void AudioFileWriter::countBlock(bool written) {
    auto& stats = statistics();
    stats.blocksAttempted.fetch_add(1, std::memory_order_relaxed);
    if (written)
        stats.blocksWritten.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t AudioFileWriter::fifoRoom() const {
    const std::uint64_t used = fifoWrite_.load(std::memory_order_relaxed) - fifoRead_.load(std::memory_order_acquire);
    return fifoCapacity_ - used;
}

void AudioFileWriter::wakeEncoder() {
    wakeUps_.bump();
}

void AudioFileWriter::waitForRoom(std::uint32_t numFrames, int maxWaitMs) const {
    const std::uint64_t need = std::uint64_t(numFrames) * numChannels_;
    if (need > fifoCapacity_)
        return;
    for (int waited = 0; maxWaitMs < 0 || waited < maxWaitMs; ++waited) {
        const std::uint64_t used =
            fifoWrite_.load(std::memory_order_relaxed) - fifoRead_.load(std::memory_order_acquire);
        if (fifoCapacity_ - used >= need || asyncStatus_.load(std::memory_order_relaxed) != kStatusOK ||
            !outputFileOpen_.load())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<std::string> AudioFileWriter::encoderFailure() const {
    // The text is written once, before the status is published with a release store.
    if (asyncStatus_.load(std::memory_order_acquire) != kStatusEncoderFailed)
        return std::nullopt;
    return asyncError_;
}

std::int32_t AudioFileWriter::writeAsync(const float* samples, std::uint32_t numFrames) {
    const std::int32_t earlier = asyncStatus_.load(std::memory_order_acquire);
    if (earlier != kStatusOK)
        return earlier;
    if (numFrames == 0)
        return kStatusOK;
    const std::size_t n = std::size_t(numFrames) * numChannels_;
    const std::uint64_t w = fifoWrite_.load(std::memory_order_relaxed);
    const std::uint64_t r = fifoRead_.load(std::memory_order_acquire);
    if (fifoCapacity_ - std::size_t(w - r) < n)
        return kStatusBufferOverflow;
    const std::size_t mask = fifoCapacity_ - 1;
    const std::size_t at = std::size_t(w) & mask;
    if (chunks_.count) {
        if (!takeChunksFor(w, n))
            return kStatusBufferOverflow;
        copyIntoChunks(at, samples, n);
    } else {
        const std::size_t first = std::min(n, fifoCapacity_ - at);
        std::memcpy(fifo_.get() + at, samples, first * sizeof(float));
        std::memcpy(fifo_.get(), samples + first, (n - first) * sizeof(float));
    }
    fifoWrite_.store(w + n, std::memory_order_release);
    framesTold_.fetch_add(numFrames, std::memory_order_relaxed);
    // The encoder is woken for a batch, not for every block: it sleeps in between. stop() wakes
    // it for the rest. A futex wake at most: the producer never waits.
    if (std::int64_t(w + n - r) >= encoderBatchFrames() * std::int64_t(numChannels_)) {
        wakeUps_.bump();
    }
    return kStatusOK;
}

void AudioFileWriter::failWrite(std::int32_t status, std::uint32_t numFrames, std::uint32_t numChannels) {
    const std::int32_t failures = ++consecutiveFailures_;
    std::string message;
    if (status == kStatusBufferOverflow) {
        auto& stats = statistics();
        stats.bufferOverflows.fetch_add(1, std::memory_order_relaxed);
        overflowSinceLastGoodWrite_ = true;
        ADX_LOG("ExtAudioFileWriteAsync\tBlocks = %ld\tOK = %ld\tOverflow = %ld", long(stats.blocksAttempted.load()),
                long(stats.blocksWritten.load()), long(stats.bufferOverflows.load()));
        message = platform::localizedString("EXTAUDIOFILEWRITE_ASYNCWRITEBUFFEROVERFLOW", "Localizable");
    } else {
        // The encoder's own text says more than any code (a full disk, a removed folder). The
        // status's name is ours and stays in the log; the owner reads what went wrong.
        std::string reason;
        if (status == kStatusEncoderFailed)
            reason = asyncError_;
        else if (status == kStatusParameterError)
            reason = "the audio had " + std::to_string(numChannels) + " channels, the recording " +
                     std::to_string(numChannels_);
        else if (status == kStatusTooLarge)
            reason = "a block of audio was too large to write";
        else
            reason = "error " + std::to_string(status);
        ADX_LOG("Write failed: %s", nameOfWriteStatus(status, numFrames, numChannels).c_str());
        message = platform::localizedString("EXTAUDIOFILEWRITE_FAIL_WITH_ERROR", "Localizable") + " " + reason;
        ADX_LOG("%s", message.c_str());
    }
    NovocaineDelegate* delegate = delegate_.load();
    if (failures == 5 && delegate) {
        const std::string when = message + " at " + frame::Common::getLongTimeString();
        // A file that stopped taking data ends the recording: a delegate that ends it itself
        // (keeping what was written) is told; the others hear the fatal error message.
        if (status == kStatusEncoderFailed && delegate->recordingFileFailed(*this, when)) {
            failureTakenByDelegate_.store(true);
            ADX_LOG("The recording's file stopped taking data; its owner ends the recording");
        } else if (delegate->respondsToFatalErrorOccurrence()) {
            postFatalErrorMessage(when + "  ");
        } else {
            ADX_LOG("Delegate does not respond to fatalErrorOccurrence:withInformationMessage:");
        }
    }
}

// ---- The encoder thread ----------------------------------------------------------------

void AudioFileWriter::encoderLoop() {
    pthread_setname_np(pthread_self(), "tessivon.encode");
    std::vector<float> staging(std::size_t(kMaxFramesPerWrite) * numChannels_);
    for (;;) {
        const std::uint32_t seen = wakeUps_.load();
        for (;;) {
            const std::uint64_t w = fifoWrite_.load(std::memory_order_acquire);
            const std::uint64_t r = fifoRead_.load(std::memory_order_relaxed);
            if (w == r)
                break;
            if (heldForTesting_.load(std::memory_order_relaxed) && !stopping_.load(std::memory_order_acquire) &&
                !closing_.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // A batch is taken from the queue and marked as in a write under the stop's lock, so
            // that a stop that gives up counts every frame once: queued (lost) or on its way.
            std::unique_lock claim(encoderEndM_);
            if (framesLeftAtStop_.load(std::memory_order_relaxed) > 0) {
                // The stop said what was still queued is lost: none of it is written later.
                framesNotWritten_.fetch_add(std::int64_t(w - r) / numChannels_, std::memory_order_relaxed);
                fifoRead_.store(w, std::memory_order_release);
                return;
            }
            // Read after the first samples were published: a slow-disk FIFO replaces the first
            // one before any write.
            const std::size_t mask = fifoCapacity_ - 1;
            // Whole frames only: the producer adds whole frames and staging holds whole frames.
            const std::size_t n = std::min<std::size_t>(std::size_t(w - r), staging.size());
            const std::size_t at = std::size_t(r) & mask;
            if (chunks_.count) {
                copyOutOfChunks(staging.data(), at, n);
            } else {
                const std::size_t first = std::min(n, fifoCapacity_ - at);
                std::memcpy(staging.data(), fifo_.get() + at, first * sizeof(float));
                std::memcpy(staging.data() + first, fifo_.get(), (n - first) * sizeof(float));
            }
            fifoRead_.store(r + n, std::memory_order_release);
            if (!nonFiniteLogged_ && nonFiniteSamples_.load(std::memory_order_relaxed) > 0) {
                nonFiniteLogged_ = true;
                ADX_LOG("The input holds samples that are not numbers (NaN or infinite): they are recorded as "
                        "silence (%s)",
                        audioFileURL_.c_str());
            }
            if (asyncStatus_.load(std::memory_order_relaxed) != kStatusOK) {
                framesNotWritten_.fetch_add(std::int64_t(n / numChannels_), std::memory_order_relaxed);
                continue; // drained, not written
            }
            const bool failing = failForTesting_.load(std::memory_order_acquire);
            // The stop's lock is let go inside, once the batch is marked as in a write.
            if (!writeToFile(staging.data(), n, failing, claim)) {
                asyncError_ = failing ? failForTestingReason_ : file_->lastError();
                ADX_LOG("Recording failed: %s", asyncError_.c_str());
                framesNotWritten_.fetch_add(std::int64_t(n / numChannels_), std::memory_order_relaxed);
                asyncStatus_.store(kStatusEncoderFailed, std::memory_order_release);
            }
        }
        if (closing_.load(std::memory_order_acquire)) {
            if (fifoWrite_.load(std::memory_order_acquire) == fifoRead_.load(std::memory_order_relaxed)) {
                finishFile();
                return;
            }
            continue;
        }
        wakeUps_.wait(seen);
    }
}

// ---- Closing ---------------------------------------------------------------------------

void AudioFileWriter::stop() {
    ADX_LOG("Entered");
    if (!audioFileCreated_) {
        ADX_LOG("self.audioFileCreated was NO");
        return;
    }
    audioFileCreated_ = false;
    {
        std::lock_guard lock(timerM_);
        if (callbackTimer_)
            callbackTimer_->invalidate();
        callbackTimer_.reset();
    }
    recording_ = false;
    clearOutputFile();
}

void AudioFileWriter::clearOutputFile() {
    if (!outputFileOpen_ && !encoder_.joinable())
        return;
    // Dropping the file unclosed after an interruption would lose the whole recording: it is
    // closed as always.
    if (bSuppressAudioFileDispose_)
        ADX_LOG("NOTE: Audio File Dispose Suppressed - the file is closed all the same");
    stopping_.store(true, std::memory_order_release);
    sayWhenWaitingForTheDisk();
    // The stop's limit counts from here: a disk that answers has taken what waited already.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(mostSecondsAStopWaitsForTheDisk()));
    writeOpenGap(deadline);
    std::lock_guard lock(processWideMutex());
    ADX_LOG("B4 ExtAudioFileDispose");
    std::string error;
    bool ok = closeFile(error, deadline);
    ADX_LOG("After ExtAudioFileDispose");
    if (leftInAWrite_.load()) {
        // The file holds what the disk took before; the loss is counted with the session's.
        ADX_LOG("%s (%s)", stopGaveUp_.c_str(), audioFileURL_.c_str());
        auto& centre = platform::NotificationCenter::defaultCenter();
        centre.postOnMainQueue(std::string(kAudioFileWriterNotificationStopGaveUp), stopGaveUp_);
        centre.postOnMainQueue(std::string(notifications::kAudioModelNotificationStatusMessage), stopGaveUp_);
    } else if (!ok) {
        ADX_LOG("ExtAudioFileDispose failed with: %s", error.c_str());
        // A file whose failure the delegate took is being ended for that failure already.
        if (!failureTakenByDelegate_.load())
            postFatalErrorMessage("Output audio file is corrupt and could not be closed.");
    }
}

// ---- Pull timer ------------------------------------------------------------------------

void AudioFileWriter::setWriterBlock(WriterBlock block) {
    std::lock_guard lock(timerM_);
    writerBlock_ = std::move(block);
}

void AudioFileWriter::configureWriterCallback() {
    std::lock_guard lock(timerM_);
    if (callbackTimer_ || latency_ <= 0)
        return;
    const std::uint32_t frames = std::uint32_t(latency_ * samplingRate_ + 0.5f);
    callbackTimer_ = platform::dispatch::Timer::scheduled(
        latency_, true,
        [this, frames](platform::dispatch::Timer&) {
            WriterBlock block;
            {
                std::lock_guard lock(timerM_);
                block = writerBlock_;
            }
            if (!block)
                return;
            block(outputBuffer_.get(), frames, numChannels_);
            writeNewAudio(outputBuffer_.get(), frames, numChannels_);
        },
        platform::dispatch::Queue::main());
}

void AudioFileWriter::record() {
    configureWriterCallback();
    recording_ = true;
}

void AudioFileWriter::pause() {
    std::lock_guard lock(timerM_);
    if (callbackTimer_)
        callbackTimer_->invalidate();
    callbackTimer_.reset();
    recording_ = false;
}

} // namespace audio
