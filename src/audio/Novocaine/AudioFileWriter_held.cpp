// A writer on a slow disk: the room for what the disk has not taken yet, the gaps written as
// silence past that room, and the gap still open when the file closes.
//
// The disk is held up in the encoder thread (a write to the file that does not return); the
// feeder (the engine queue) never waits for it, so the sound keeps coming in behind it and
// nothing is lost upstream. A feeder faster than real time (a recording read at speed) still
// waits for an encoder that takes data, as any writer on a queue does, so that a sped-up
// session is not cut into gaps by an encoder that is only slower than the reading.

#include "audio/Novocaine/AudioFileWriter.h"

#include "frame/Common.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "frame/Notifications.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <thread>

namespace audio {

namespace {

// The most one gap list keeps; later gaps join the last one (the counts stay whole).
constexpr std::size_t kMostGapsListed = 64;
// How long a feeder waits for an encoder that takes data before what does not fit is a gap,
// and how long the encoder may take nothing before it is taken for a disk that does not answer.
constexpr auto kMostRoomWait = std::chrono::milliseconds(2000);
constexpr auto kNoProgress = std::chrono::milliseconds(250);
// Seconds of audio held for the disk between two lines of the log.
constexpr std::int64_t kHeldLogStep = 10;
// One chunk of the room: 2^14 samples (a second of a 16 kHz recording). Chunks are mapped
// from the system and unmapped when given back, so the memory really goes back.
constexpr unsigned kChunkShift = 14;
constexpr std::size_t kChunkSamples = std::size_t(1) << kChunkShift;
constexpr std::size_t kChunkBytes = kChunkSamples * sizeof(float);
// Chunks kept spare beside those in use, so that a disk that keeps up maps none block after block.
constexpr std::size_t kSpareChunks = 2;

std::atomic<double> gMostSecondsHeld{0};
std::atomic<bool> gRoomMemoryRefused{false};

float* mapChunk() {
    if (gRoomMemoryRefused.load(std::memory_order_relaxed))
        return nullptr;
    void* p = ::mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<float*>(p);
}

void unmapChunk(float* chunk) {
    if (chunk)
        ::munmap(chunk, kChunkBytes);
}

} // namespace

AudioFileWriter::Chunks::~Chunks() {
    for (std::size_t i = 0; i < count; ++i)
        unmapChunk(places[i].load());
    for (float* chunk : spare)
        unmapChunk(chunk);
}

void AudioFileWriter::setMostSecondsHeldForTesting(double seconds) {
    gMostSecondsHeld.store(seconds > 0 && std::isfinite(seconds) ? seconds : 0);
}

void AudioFileWriter::refuseRoomMemoryForTesting(bool refused) {
    gRoomMemoryRefused.store(refused);
}

bool AudioFileWriter::takeChunksFor(std::uint64_t at, std::size_t n) {
    if (n == 0)
        return true;
    const std::size_t mask = chunks_.count - 1;
    for (std::uint64_t slot = at >> kChunkShift, last = (at + n - 1) >> kChunkShift; slot <= last; ++slot) {
        std::atomic<float*>& place = chunks_.places[std::size_t(slot) & mask];
        if (place.load(std::memory_order_relaxed))
            continue;
        float* chunk = nullptr;
        if (!chunks_.spare.empty()) {
            chunk = chunks_.spare.back();
            chunks_.spare.pop_back();
        } else if ((chunk = mapChunk())) {
            heldBytes_.fetch_add(std::int64_t(kChunkBytes), std::memory_order_relaxed);
        } else {
            // Said with the gap it opens, as memory, not as the disk.
            roomMemoryRefused_ = true;
            return false;
        }
        // Published to the encoder by the release store of fifoWrite_ that follows the copy.
        place.store(chunk, std::memory_order_relaxed);
    }
    return true;
}

void AudioFileWriter::copyIntoChunks(std::size_t at, const float* from, std::size_t n) {
    const std::size_t mask = fifoCapacity_ - 1;
    while (n > 0) {
        const std::size_t inChunk = at & (kChunkSamples - 1);
        const std::size_t take = std::min(n, kChunkSamples - inChunk);
        float* chunk = chunks_.places[at >> kChunkShift].load(std::memory_order_relaxed);
        if (from) {
            std::memcpy(chunk + inChunk, from, take * sizeof(float));
            from += take;
        } else {
            std::memset(chunk + inChunk, 0, take * sizeof(float));
        }
        n -= take;
        at = (at + take) & mask;
    }
}

void AudioFileWriter::copyOutOfChunks(float* to, std::size_t at, std::size_t n) const {
    const std::size_t mask = fifoCapacity_ - 1;
    while (n > 0) {
        const std::size_t inChunk = at & (kChunkSamples - 1);
        const std::size_t take = std::min(n, kChunkSamples - inChunk);
        const float* chunk = chunks_.places[at >> kChunkShift].load(std::memory_order_relaxed);
        std::memcpy(to, chunk + inChunk, take * sizeof(float));
        to += take;
        n -= take;
        at = (at + take) & mask;
    }
}

void AudioFileWriter::giveBackChunks() {
    if (!chunks_.count)
        return;
    // The slots from the encoder's position to the feeder's next one are in use; the encoder
    // reads no other.
    const std::uint64_t r = fifoRead_.load(std::memory_order_acquire);
    const std::uint64_t w = fifoWrite_.load(std::memory_order_relaxed);
    const std::uint64_t firstUsed = r >> kChunkShift, lastUsed = w >> kChunkShift;
    if (lastUsed - firstUsed + 1 >= chunks_.count)
        return;
    const std::size_t mask = chunks_.count - 1;
    for (std::uint64_t slot = lastUsed + 1; slot < firstUsed + chunks_.count; ++slot) {
        std::atomic<float*>& place = chunks_.places[std::size_t(slot) & mask];
        float* chunk = place.load(std::memory_order_relaxed);
        if (!chunk)
            continue;
        place.store(nullptr, std::memory_order_relaxed);
        if (chunks_.spare.size() < kSpareChunks) {
            chunks_.spare.push_back(chunk);
        } else {
            unmapChunk(chunk);
            heldBytes_.fetch_sub(std::int64_t(kChunkBytes), std::memory_order_relaxed);
        }
    }
}

bool AudioFileWriter::holdAudioForSlowDisk(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds) || !numChannels_ || !(samplingRate_ > 0))
        return false;
    if (fifoWrite_.load() != 0 || !outputFileOpen_.load()) {
        ADX_LOG("Room for a slow disk asked after the first write: refused");
        return false;
    }
    if (const double most = gMostSecondsHeld.load(); most > 0)
        seconds = std::min(seconds, most);
    const double samples = seconds * double(samplingRate_) * double(numChannels_);
    if (samples > double(std::size_t(1) << 40))
        return false;
    // Whole chunks, at least four, as the ring's slots; a chunk holds whole frames.
    if (kChunkSamples % numChannels_ != 0)
        return false;
    const std::size_t capacity = std::max(std::bit_ceil(std::size_t(samples)), 4 * kChunkSamples);
    const std::size_t count = capacity >> kChunkShift;
    std::unique_ptr<std::atomic<float*>[]> room(new (std::nothrow) std::atomic<float*>[count]);
    if (!room) {
        ADX_LOG("No memory for %.0f s of audio held for a slow disk", seconds);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i)
        room[i].store(nullptr, std::memory_order_relaxed);
    {
        std::lock_guard lock(gapsM_);
        gaps_.reserve(kMostGapsListed);
    }
    chunks_.spare.reserve(kSpareChunks);
    // The encoder reads neither before the first samples are published (it acquires fifoWrite_
    // first), and none have been. The first FIFO is given back: the chunks take its place.
    chunks_.places = std::move(room);
    chunks_.count = count;
    fifoCapacity_ = capacity;
    fifo_.reset();
    slowDisk_.store(true);
    ADX_LOG("The recording holds up to %.1f s of audio for a slow disk",
            double(fifoCapacity_) / numChannels_ / double(samplingRate_));
    return true;
}

std::vector<AudioFileWriter::HeldAudioGap> AudioFileWriter::heldAudioGaps() const {
    std::lock_guard lock(gapsM_);
    return gaps_;
}

void AudioFileWriter::waitWhileEncoderMoves(std::uint64_t need) {
    if (need > fifoCapacity_)
        return;
    std::uint64_t read = fifoRead_.load(std::memory_order_acquire);
    // Still the stall that was found before: no wait at all, block after block.
    if (read == stalledAtRead_)
        return;
    const auto start = std::chrono::steady_clock::now();
    auto moved = start;
    while (fifoRoom() < need && asyncStatus_.load(std::memory_order_relaxed) == kStatusOK && outputFileOpen_.load()) {
        wakeEncoder();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t r = fifoRead_.load(std::memory_order_acquire);
        if (r != read) {
            read = r;
            moved = now;
        } else if (now - moved >= kNoProgress) {
            stalledAtRead_ = r;
            return;
        }
        if (now - start >= kMostRoomWait)
            return;
    }
}

std::int64_t AudioFileWriter::pushSilence(std::int64_t frames) {
    const std::uint64_t room = fifoRoom() / numChannels_;
    const std::int64_t n = std::min<std::int64_t>(frames, std::int64_t(room));
    if (n <= 0)
        return 0;
    const std::size_t samples = std::size_t(n) * numChannels_;
    const std::uint64_t w = fifoWrite_.load(std::memory_order_relaxed);
    const std::size_t mask = fifoCapacity_ - 1;
    const std::size_t at = std::size_t(w) & mask;
    if (chunks_.count) {
        if (!takeChunksFor(w, samples))
            return 0;
        copyIntoChunks(at, nullptr, samples);
    } else {
        const std::size_t first = std::min(samples, fifoCapacity_ - at);
        std::memset(fifo_.get() + at, 0, first * sizeof(float));
        std::memset(fifo_.get(), 0, (samples - first) * sizeof(float));
    }
    fifoWrite_.store(w + samples, std::memory_order_release);
    framesTold_.fetch_add(n, std::memory_order_relaxed);
    wakeEncoder();
    return n;
}

void AudioFileWriter::addToGap(std::uint32_t numFrames) {
    const std::int64_t position =
        framesReceivedAndQueuedToBeWritten_.load(std::memory_order_relaxed) / std::int64_t(numChannels_);
    pendingGap_.fetch_add(numFrames, std::memory_order_relaxed);
    gapFrames_.fetch_add(numFrames, std::memory_order_relaxed);
    std::lock_guard lock(gapsM_);
    if (!gapOpen_) {
        gapOpen_ = true;
        const std::string began = frame::Common::getDateString(platform::Date::now(), "HH:mm:ss");
        if (roomMemoryRefused_)
            ADX_LOG("The system gave no memory to hold more audio for the recordings disk (%.1f s held for it): "
                    "the audio from %s on is counted and will be written as silence once there is room (%s)",
                    double(framesAwaitingEncoder()) / double(samplingRate_), began.c_str(), audioFileURL_.c_str());
        else
            ADX_LOG("The recordings disk has not taken data for a while and the %.1f s held for it are full: the "
                    "audio from %s on is counted and will be written as silence once the disk answers (%s)",
                    double(fifoCapacity_) / numChannels_ / double(samplingRate_), began.c_str(), audioFileURL_.c_str());
        if (gaps_.size() < kMostGapsListed)
            gaps_.push_back(HeldAudioGap{position, 0, began, false, false});
        else
            gaps_.back().closed = false; // the last entry stands for this gap too
    }
    // A gap that memory cut short is memory's: the disk alone would have been held for.
    if (roomMemoryRefused_)
        gaps_.back().noMemory = true;
    gaps_.back().frames += numFrames;
}

bool AudioFileWriter::writeHeld(std::uint32_t numFrames) {
    const std::uint64_t need = std::uint64_t(numFrames) * numChannels_;
    // Room for the block, after the silence of an open gap: waited for only while the encoder
    // takes data (the disk has answered again and works off what it held), so that the gap is
    // what the stall cost and no more.
    const std::uint64_t want = std::min<std::uint64_t>(
        need + std::uint64_t(pendingGap_.load(std::memory_order_relaxed)) * numChannels_, fifoCapacity_);
    if (fifoRoom() < want)
        waitWhileEncoderMoves(want);

    std::unique_lock lock(processWideMutex(), std::try_to_lock);
    if (!lock.owns_lock()) {
        ADX_LOG("pthread_mutex_trylock failed for audio write");
        return false;
    }
    if (!outputFileOpen_)
        return false;
    roomMemoryRefused_ = false;
    const std::int32_t earlier = asyncStatus_.load(std::memory_order_acquire);
    if (earlier != kStatusOK) {
        lock.unlock();
        countBlock(false);
        framesNotWritten_.fetch_add(numFrames, std::memory_order_relaxed);
        failWrite(earlier, numFrames, numChannels_);
        return false;
    }
    if (std::int64_t pending = pendingGap_.load(std::memory_order_relaxed); pending > 0)
        pendingGap_.fetch_sub(pushSilence(pending), std::memory_order_relaxed);
    giveBackChunks();
    bool closedGap = false;
    if (pendingGap_.load(std::memory_order_relaxed) == 0 && fifoRoom() >= need &&
        writeAsync(outputBuffer_.get(), numFrames) == kStatusOK) {
        countBlock(true);
        std::lock_guard gapsLock(gapsM_);
        if (gapOpen_) {
            gapOpen_ = false;
            gaps_.back().closed = true;
            closedGap = true;
        }
    } else {
        addToGap(numFrames);
        countBlock(false);
    }
    lock.unlock();
    if (closedGap) {
        gapsClosed_.fetch_add(1);
        const HeldAudioGap last = heldAudioGaps().back();
        ADX_LOG(last.noMemory ? "There is room again for the audio held for the recordings disk: %.1f s of audio from "
                                "%s were lost for want of memory and are written as silence"
                              : "The recordings disk answered again: %.1f s of audio from %s were lost and are "
                                "written as silence",
                double(last.frames) / double(samplingRate_), last.began.c_str());
    }
    // The block has its place in the recording, as sound or as the silence of a gap.
    framesReceivedAndQueuedToBeWritten_ += std::int64_t(need);
    consecutiveFailures_ = 0;
    const std::int64_t held = framesAwaitingEncoder() / std::int64_t(samplingRate_);
    if (held >= heldLogged_ + kHeldLogStep) {
        ADX_LOG("%lld s of audio wait for the recordings disk (%s)", (long long)held, audioFileURL_.c_str());
        heldLogged_ = held - held % kHeldLogStep;
    } else if (held == 0 && heldLogged_ > 0) {
        ADX_LOG("The recordings disk has taken the audio held for it");
        heldLogged_ = 0;
    }
    currentTime_ = float(double(framesTold_.load()) / samplingRate_);
    return true;
}

void AudioFileWriter::writeOpenGap(std::chrono::steady_clock::time_point deadline) {
    if (!slowDisk_.load())
        return;
    // The silence goes in as the encoder makes room; a file that stopped taking data takes none,
    // and a disk that does not answer by the stop's limit leaves the rest of it lost.
    while (pendingGap_.load() > 0 && asyncStatus_.load(std::memory_order_acquire) == kStatusOK &&
           (fifo_ || chunks_.count) && std::chrono::steady_clock::now() < deadline) {
        std::int64_t pushed = 0;
        {
            std::lock_guard lock(processWideMutex());
            giveBackChunks();
            pushed = pushSilence(pendingGap_.load());
        }
        pendingGap_.fetch_sub(pushed);
        if (pendingGap_.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(gapsM_);
    if (gapOpen_ && pendingGap_.load() == 0) {
        gapOpen_ = false;
        gaps_.back().closed = true;
        gapsClosed_.fetch_add(1);
        ADX_LOG("The recording ended in a gap of %.1f s from %s, written as silence",
                double(gaps_.back().frames) / double(samplingRate_), gaps_.back().began.c_str());
    }
}

} // namespace audio
