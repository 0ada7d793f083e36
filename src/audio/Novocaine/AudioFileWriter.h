#pragma once
// Writes float audio blocks into an AAC recording in an MPEG-4 audio container (".m4a"):
// the session recording of live monitoring and the voice commands. One writer serves one
// recording and is never reopened.
//
// Writing is asynchronous: writeNewAudio copies the block into a preallocated
// single-producer single-consumer FIFO and returns at once; the writer's own encoder thread,
// woken once a quarter of a second of audio waits, drains the FIFO into the file, which it
// writes in fragments of about a second, so a killed process loses at most the last second or
// so. What the file took is not on the disk until the kernel writes it: the encoder thread makes
// it durable (one fdatasync, the file's folder entry once too) at a write, once what a power cut
// would take of the sound heard (what the file took since its last sync and what is still queued
// before the encoder) nears kSecondsOfSoundBetweenSyncs, so a power cut loses at most those
// seconds of what was heard; and
// the stop finishes the file, makes it and its folder entry durable, and only then returns. A
// disk that takes long to answer a sync holds the encoder as a slow write does. A failure of the encoder (a full disk) is reported by the next writeNewAudio, as a
// failed asynchronous write is. Samples that are not numbers (NaN, infinities) are written as
// silence and counted.
//
// Threads: writeNewAudio comes from one thread at a time (the engine queue, or the courier
// that carries a voice command's blocks off the audio I/O thread). On the audio I/O thread it
// never waits: a full FIFO is an overflow, and the caller counts the block as lost. A feeder
// that said it may wait (setFeederMayWait) waits for the encoder to make room however long the
// encoder is held up, so none of its blocks is refused while the file still takes data. On a
// queue, a writer that runs faster than real time (a sped-up clock) waits up to two seconds for
// the encoder to make room. A write that finds the process-wide lock busy (a writer is closing)
// is dropped, never waited for. stop() comes from the caller's queue and waits for a write in
// progress, then for the encoder to finish the file.
//
// Failed writes never end a recording by themselves: only a file that stopped taking data (the
// encoder failed: a full disk, a removed folder) is refused for good, after five failures in a
// row, without trying again. An overflow, a busy lock or a block of the wrong shape fails that
// block alone. A delegate that takes the failure of its file ends the recording itself;
// otherwise the fatal error message is posted.
//
// A slow disk (holdAudioForSlowDisk): a disk that stops answering for a while (spinning up, a
// network share) holds up the encoder, not the feeder. The FIFO then has room for a minute or
// more of the recording, and the feeder goes on at once; what the FIFO cannot hold is not
// refused but counted as a gap (frames, and when it began) and written as silence at its place
// once the disk answers, so the recording keeps the length of what it was fed. That room costs
// memory only while the disk is behind: it is kept in chunks of about a second, which the
// feeder takes as it reaches them and gives back once the encoder has passed them, so that a
// disk that keeps up holds a few chunks and a stall takes more only as it fills them.

#include "platform/WakeCounter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::media {
class MediaWriter;
}
namespace platform {
class FolderHandle;
}
namespace platform::dispatch {
class Timer;
}

namespace audio {

class NovocaineDelegate;

// Posted on the main queue, with the words as its object, when a stop finds the recordings disk
// not answering while sound waits for it; the window shows the words as a status message too.
inline constexpr std::string_view kAudioFileWriterNotificationWaitingForTheDisk =
    "kAudioFileWriterNotificationWaitingForTheDisk";
// Posted on the main queue, with the words as its object, when a stop reached its limit with
// the disk still not answering: what could not be written, and that what was written is kept.
inline constexpr std::string_view kAudioFileWriterNotificationStopGaveUp = "kAudioFileWriterNotificationStopGaveUp";

// Held by a shared_ptr (as the engine holds its writers): a writer whose encoder a stop left in a
// write then keeps itself, for the thread still uses it.
class AudioFileWriter : public std::enable_shared_from_this<AudioFileWriter> {
public:
    // Supplies samples to the pull timer: buffer, frames, channels.
    using WriterBlock = std::function<void(float* data, std::uint32_t numFrames, std::uint32_t numChannels)>;

    // Creates the file (replacing one that exists) ready for writeNewAudio, or nullptr after a
    // set-up failure (reported on the fatal-interruption path).
    static std::unique_ptr<AudioFileWriter> initWithAudioFileURL(const std::string& path, float samplingRate,
                                                                 std::uint32_t numChannels);
    // As initWithAudioFileURL, the file `name` made (or emptied) in `folder`, a folder held
    // open: no link is followed and a folder moved meanwhile keeps the recording.
    static std::unique_ptr<AudioFileWriter> initInFolder(const platform::FolderHandle& folder, const std::string& name,
                                                         float samplingRate, std::uint32_t numChannels);
    ~AudioFileWriter(); // stops when the file is still open
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Queues `numFrames` interleaved frames for writing. YES when the block was queued.
    bool writeNewAudio(const float* newData, std::uint32_t numFrames, std::uint32_t numChannels);
    // Seconds of audio accepted so far; once a file that failed is closed, the seconds it kept
    // (what a reader finds in it): the rest is in framesNotWritten().
    float getDuration() const;
    // Closes the file: waits for a write in progress, then for the queued audio to reach the
    // file, and completes it. Later writes return NO.
    void stop();
    // Closes the file as stop() does, for callers that would drop it after an interruption:
    // the recording stays whole.
    void clearOutputFile();

    // The pull timer (unused by the system, which writes directly).
    void record();
    void pause();
    void configureWriterCallback();
    void setWriterBlock(WriterBlock block);

    // "Error: ('code') (status)\n", the code as four characters when they are printable.
    static std::string getErrorText(std::int32_t status);
    // The name a failed write's status is reported with.
    static std::string nameOfWriteStatus(std::int32_t status, std::uint32_t numFrames, std::uint32_t numChannels);

    // Statuses of an asynchronous write.
    static constexpr std::int32_t kStatusOK = 0;
    static constexpr std::int32_t kStatusBufferOverflow = -66570;
    static constexpr std::int32_t kStatusTooLarge = -66569;
    // The encoder failed (its own text names the reason).
    static constexpr std::int32_t kStatusEncoderFailed = -66580;
    static constexpr std::int32_t kStatusParameterError = -50;

    // Sound written between two syncs of the file to the disk: what a power cut can take.
    static constexpr double kSecondsOfSoundBetweenSyncs = 5.0;
    // What a cut would take, counted from the sound the writer was handed, when the encoder
    // looks at it (at each write it makes): seconds in the file since its last sync, seconds of
    // them not yet durable (the file's last sync reached only its whole fragments), and seconds
    // queued before the encoder.
    struct SyncLook {
        double sinceSync = 0.0;
        double notDurable = 0.0;
        double queued = 0.0;
    };
    // Whether the encoder syncs at the write it makes now: once what a cut would take of the sound
    // heard (not durable, and queued) comes within the next look's reach of
    // kSecondsOfSoundBetweenSyncs, and in any case every kSecondsOfSoundBetweenSyncs written. A
    // sync is worth it only once a fragment more reached the file; a queue longer than the bound
    // by itself (a disk far behind) cannot be helped by syncing, and is synced on the plain bound.
    static bool syncDue(const SyncLook& look);
    // Room kept for the sound heard until the encoder's next look (its batch, and the write).
    static constexpr double kSecondsToTheNextLook = 0.5;

    // The feeder of this writer may wait for room (an ordinary thread, never the audio I/O
    // thread): its writes wait while the encoder is held up instead of being refused. Set
    // before the first write.
    void setFeederMayWait(bool mayWait) { feederMayWait_.store(mayWait); }
    bool feederMayWait() const { return feederMayWait_.load(); }
    // The encoder's own words once the file stopped taking data (nullopt while it takes it).
    std::optional<std::string> encoderFailure() const;
    // Once stopped: why the file could not be finished and made durable with its folder entry
    // (nullopt when it was).
    std::optional<std::string> finishFailure() const;
    // Tests only: holds this writer's encoder (nothing queued reaches its file) until released,
    // as a disk that does not answer does. Other writers go on. Closing the file ends the hold.
    void holdEncoderForTesting(bool held) { heldForTesting_.store(held); }
    // Tests only: this writer's file takes nothing until released, through the stop too: the
    // encoder waits inside its write, as on a disk that does not answer.
    void holdFileForTesting(bool held);
    // Tests only: the next write to this writer's file fails with `reason`, as a disk error
    // does, and the file takes no more data. Once per writer, before the failure is seen.
    void failFileForTesting(const std::string& reason);

    // ---- A slow disk ----------------------------------------------------------------------
    // Room for at least `seconds` of this writer's audio that the disk has not taken yet, and
    // gaps instead of refusals past it (above). For a feeder that is never the audio I/O thread
    // (it may take a lock). Before the first write only: false when called later or when the
    // memory cannot be had, and the writer goes on as before.
    bool holdAudioForSlowDisk(double seconds);
    bool holdsAudioForSlowDisk() const { return slowDisk_.load(); }
    // Bytes of memory that room holds now (the chunks taken, the spare ones included).
    std::int64_t bytesHeldForSlowDisk() const { return heldBytes_.load(std::memory_order_relaxed); }
    // Tests only: every later holdAudioForSlowDisk holds at most `seconds` (0: as asked), so that
    // a stall past the room is seconds of a test rather than minutes.
    static void setMostSecondsHeldForTesting(double seconds);
    // Tests only: while set, the system gives no memory for more of the room, as a machine out
    // of memory does.
    static void refuseRoomMemoryForTesting(bool refused);
    // How long a stop waits for a recordings disk that does not answer. Past it the stop keeps
    // what the file has taken, counts the rest as lost, and goes on: the encoder is left in its
    // write (with this writer, which is never freed then, when a shared_ptr holds it), and the
    // file is not completed.
    static constexpr double kMostSecondsAStopWaitsForTheDisk = 600.0;
    static double mostSecondsAStopWaitsForTheDisk();
    // Tests only: the stop waits `seconds` instead (0: the program's own limit).
    static void setMostSecondsAStopWaitsForTesting(double seconds);
    // The words a stop says while the disk holds `seconds` of the recording it has not taken (or,
    // with none, the file's end and its index, which the file needs to be finished).
    static std::string waitingForTheDiskText(double seconds);
    // The words of a stop that reached its limit with `seconds` of the recording not written.
    static std::string stopGaveUpText(double seconds);
    // The stop reached its limit: its words (nullopt when the file was completed).
    std::optional<std::string> stopGaveUp() const;
    // Frames the stop could not wait for (0 unless it gave up).
    std::int64_t framesLeftAtStop() const { return framesLeftAtStop_.load(); }
    // Some writer's stop gave up while its encoder was inside a write: that thread may keep the
    // process until the disk answers.
    static bool anyEncoderHeldInAWrite();
    // Some writer's stop gave up: its encoder thread is left behind.
    static bool anyWriterLeftBehind();
    // A stretch of the recording the disk was too slow for, written as silence.
    struct HeldAudioGap {
        std::int64_t atFrame = 0; // its place in the recording
        std::int64_t frames = 0;
        std::string began;        // time of day it began, "HH:mm:ss"
        bool closed = false;      // its silence is queued: no more frames join it
        bool noMemory = false;    // the room could not grow: the system gave no memory for it
    };
    std::vector<HeldAudioGap> heldAudioGaps() const;
    // Frames of all gaps so far, and how many gaps are closed.
    std::int64_t framesLostToGaps() const { return gapFrames_.load(); }
    std::int64_t gapsClosed() const { return gapsClosed_.load(); }
    // Frames that will never reach the file because it stopped taking data: queued when it
    // failed, taken by the encoder but not yet in a fragment of the file, or refused after.
    std::int64_t framesNotWritten() const { return framesNotWritten_.load(); }

    // The engine's delegate, asked only whether it takes fatal errors; not owned, it outlives
    // the writer.
    void setDelegate(NovocaineDelegate* delegate);
    NovocaineDelegate* delegate() const { return delegate_.load(); }

    const std::string& audioFileURL() const { return audioFileURL_; }
    float samplingRate() const { return samplingRate_; }
    std::uint32_t numChannels() const { return numChannels_; }
    std::uint32_t outputBufferSize() const { return outputBufferSize_; }
    std::uint32_t audioFileBufferSizeBytes() const { return ioBufferSizeBytes_; }
    // Samples (frames × channels) accepted by successful writes.
    std::int64_t framesReceivedAndQueuedToBeWritten() const { return framesReceivedAndQueuedToBeWritten_.load(); }
    float currentTime() const { return currentTime_.load(); }
    float latency() const { return latency_; }
    bool audioFileCreated() const { return audioFileCreated_.load(); }
    bool recording() const { return recording_.load(); }
    bool hasOutputFile() const { return outputFileOpen_.load(); }
    bool bSuppressAudioFileDispose() const { return bSuppressAudioFileDispose_.load(); }
    void setBSuppressAudioFileDispose(bool suppress) { bSuppressAudioFileDispose_ = suppress; }
    // Frames queued and not yet taken by the encoder (0 once it has caught up).
    std::int64_t framesAwaitingEncoder() const {
        return numChannels_ ? std::int64_t(fifoWrite_.load() - fifoRead_.load()) / numChannels_ : 0;
    }
    // The encoder is woken once this many frames wait (a quarter of a second, or a quarter of
    // the FIFO): it encodes a batch at a time. Fewer wait for the next write, or for stop().
    std::int64_t encoderBatchFrames() const {
        if (!numChannels_)
            return 1;
        return std::max<std::int64_t>(
            1, std::min(std::int64_t(fifoCapacity_ / 4 / numChannels_), std::int64_t(samplingRate_ / 4)));
    }
    // Samples that were NaN or infinite and were written as silence.
    std::int64_t nonFiniteSamplesSilenced() const { return nonFiniteSamples_.load(std::memory_order_relaxed); }
    // Failed writes in a row of this writer.
    std::int32_t consecutiveFailures() const { return consecutiveFailures_.load(); }

    // Write statistics of the whole process.
    struct WriteStatistics {
        std::int64_t blocksAttempted = 0;
        std::int64_t blocksWritten = 0;
        std::int64_t bufferOverflows = 0;
    };
    static WriteStatistics writeStatistics();

    // The lock that keeps a write from running while a file is being closed (tests hold it to
    // provoke the busy path).
    static std::mutex& processWideMutex();

private:
    AudioFileWriter();
    // `descriptor`, when not -1, is the file already made, which the writer then owns.
    bool open(const std::string& path, float samplingRate, std::uint32_t numChannels, int descriptor = -1);
    // Waits until `numFrames` fit in the FIFO, the encoder fails or the file closes; for at
    // most `maxWaitMs` (negative: as long as it takes).
    void waitForRoom(std::uint32_t numFrames, int maxWaitMs) const;
    // Pushes one block into the FIFO; the status of the asynchronous write.
    std::int32_t writeAsync(const float* samples, std::uint32_t numFrames);
    // Samples the FIFO has room for (producer side).
    std::uint64_t fifoRoom() const;
    // The write of a writer that holds audio for a slow disk (AudioFileWriter_held.cpp).
    bool writeHeld(std::uint32_t numFrames);
    // Waits for room while the encoder takes data; not for one that has stopped taking it.
    void waitWhileEncoderMoves(std::uint64_t need);
    // Queues up to `frames` frames of silence (what fits); the frames queued.
    std::int64_t pushSilence(std::int64_t frames);
    void addToGap(std::uint32_t numFrames);
    // The slow-disk FIFO's chunks (AudioFileWriter_held.cpp), the feeder's side but for the
    // copy out: takes the chunks of ring positions [at, at + n) (false when the memory cannot be
    // had), copies into them (zeros for a null `from`), gives back those the encoder has passed.
    bool takeChunksFor(std::uint64_t at, std::size_t n);
    void copyIntoChunks(std::size_t at, const float* from, std::size_t n);
    void copyOutOfChunks(float* to, std::size_t at, std::size_t n) const;
    void giveBackChunks();
    // Before the file closes: the silence of a gap still open, waiting for room as stop() waits
    // for the encoder (until `deadline`).
    void writeOpenGap(std::chrono::steady_clock::time_point deadline);
    // Before the file closes: says so, once, when sound waits for an encoder that has taken
    // nothing for a while (a disk that does not answer); returns at once otherwise.
    void sayWhenWaitingForTheDisk();
    // Says the stop's wait for the disk: in the log, on the status line and to the stop's listener.
    void sayWaitingForTheDisk();
    bool waitingSaid_ = false; // the stop's thread's: the wait was said
    void wakeEncoder();
    // The process's write statistics: one block attempted, and written or not.
    static void countBlock(bool written);
    void encoderLoop();
    // The encoder's write of `n` samples of `staging`, the sync to the disk when one is due
    // included; false when the file failed. `claim` (the stop's lock, held while the batch was
    // taken) is let go once the batch is marked as in a write.
    bool writeToFile(const float* staging, std::size_t n, bool failing, std::unique_lock<std::mutex>& claim);
    // The encoder's last act: finishes the file, makes it and its folder entry durable, and
    // leaves the outcome for closeFile.
    void finishFile();
    // Makes the file's entry in its folder durable; false with errno when the disk refused.
    bool syncFolder() const;
    // Ends the encoder thread after it has written everything queued, waiting for it until
    // `deadline`; true when the file was completed. Past the deadline the encoder is left to
    // its write.
    bool closeFile(std::string& error, std::chrono::steady_clock::time_point deadline);
    void failWrite(std::int32_t status, std::uint32_t numFrames, std::uint32_t numChannels);

    std::string audioFileURL_;
    float samplingRate_ = 0;
    std::uint32_t numChannels_ = 0;
    float latency_ = 0;
    std::uint32_t outputBufferSize_ = 0;
    std::unique_ptr<float[]> outputBuffer_;
    std::uint32_t ioBufferSizeBytes_ = 0;

    // The FIFO between writeNewAudio (producer) and the encoder thread (consumer): samples,
    // a power-of-two capacity, counters that only grow. The producer publishes samples with a
    // release store of fifoWrite_ after copying them; the consumer acquires it before reading
    // them and hands the space back with a release store of fifoRead_.
    std::unique_ptr<float[]> fifo_;
    std::size_t fifoCapacity_ = 0;
    std::atomic<std::uint64_t> fifoWrite_{0};
    std::atomic<std::uint64_t> fifoRead_{0};
    // Bumped by the producer and by close; the encoder thread sleeps on it.
    platform::WakeCounter wakeUps_;
    std::atomic<bool> closing_{false};
    std::thread encoder_;
    std::unique_ptr<platform::media::MediaWriter> file_;
    // Set once by the encoder thread when the file fails; its text is written before the
    // status is published and never changed after.
    std::atomic<std::int32_t> asyncStatus_{kStatusOK};
    std::string asyncError_;
    std::atomic<std::int64_t> framesTold_{0}; // frames queued for the file

    std::atomic<std::int64_t> framesReceivedAndQueuedToBeWritten_{0};
    std::atomic<float> currentTime_{0};
    std::atomic<bool> audioFileCreated_{false};
    std::atomic<bool> outputFileOpen_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> bSuppressAudioFileDispose_{false};
    std::atomic<std::int32_t> consecutiveFailures_{0};
    std::atomic<bool> overflowSinceLastGoodWrite_{false};
    std::atomic<bool> feederMayWait_{false};
    std::atomic<std::int64_t> nonFiniteSamples_{0};
    bool nonFiniteLogged_ = false; // encoder thread only
    std::atomic<bool> heldForTesting_{false};
    std::atomic<bool> fileHeldForTesting_{false};
    std::atomic<bool> inWrite_{false};        // the encoder is inside a write to the file
    std::atomic<std::int64_t> inWriteFrames_{0}; // frames of that write
    std::mutex encoderEndM_;
    std::condition_variable encoderEnd_;
    bool encoderEnded_ = false;               // guarded by encoderEndM_
    std::atomic<bool> leftInAWrite_{false};   // the stop could not wait for the encoder
    std::atomic<std::int64_t> framesLeftAtStop_{0};
    std::string stopGaveUp_;                  // written before leftInAWrite_ is set
    std::atomic<bool> failForTesting_{false};
    std::atomic<bool> failureTakenByDelegate_{false}; // its delegate ends the recording
    std::string failForTestingReason_; // written before failForTesting_ is set, never after
    std::atomic<bool> stopping_{false}; // the file is being closed: no hold keeps the encoder
    std::atomic<std::int64_t> framesNotWritten_{0};
    std::atomic<std::int64_t> framesKept_{-1}; // the file's own length once it failed and closed
    // The file's folder, held to make the file's entry durable (-1: not known).
    int folderFd_ = -1;
    // The encoder thread's: frames written since the last sync, and whether the entry was synced.
    std::int64_t framesSinceSync_ = 0;
    std::int64_t framesDurable_ = 0; // in the file's fragments at its last sync
    bool entrySynced_ = false;
    // Written by the encoder before it ends (encoderEnded_ publishes them): the file finished,
    // how it went.
    bool fileFinished_ = false;
    bool fileFinishedOk_ = false;
    std::string fileFinishError_;

    // A slow disk. The gap state is the feeder's (and stop()'s, which follows the last write);
    // gapsM_ guards the list that other threads read.
    std::atomic<bool> slowDisk_{false};
    std::atomic<std::int64_t> pendingGap_{0}; // frames of silence still to queue
    std::atomic<std::int64_t> gapFrames_{0};
    std::atomic<std::int64_t> gapsClosed_{0};
    bool gapOpen_ = false;
    bool roomMemoryRefused_ = false; // the last write found no memory for the room (the feeder's)
    std::uint64_t stalledAtRead_ = ~std::uint64_t(0); // the FIFO position the encoder stopped at
    std::int64_t heldLogged_ = 0;                     // seconds held last said in the log
    mutable std::mutex gapsM_;
    std::vector<HeldAudioGap> gaps_;
    // The room's chunks by ring slot (null: not taken), spare ones kept for the next slots, and
    // the bytes they hold. A slot is set by the feeder before it publishes samples in it and
    // cleared by it only once the encoder has passed it. Given back to the system when the
    // writer goes.
    struct Chunks {
        std::unique_ptr<std::atomic<float*>[]> places;
        std::size_t count = 0;
        std::vector<float*> spare;
        ~Chunks();
    };
    Chunks chunks_;
    std::atomic<std::int64_t> heldBytes_{0};

    std::atomic<NovocaineDelegate*> delegate_{nullptr};

    std::shared_ptr<platform::dispatch::Timer> callbackTimer_;
    WriterBlock writerBlock_;
    std::mutex timerM_;
};

} // namespace audio
