/*
 * Carries float samples from a writing thread to a reading one, with the channels laid end to end
 * in one array. Both sides turn their ever-growing counts into positions with % size_, and the
 * difference of the counts is the fill level. A write stores the samples, then the channel count,
 * and releases the write count last. A read goes through readStart for its start and supply,
 * copyOut for the samples, and finally releases the read count.
 */
#include "audio/Novocaine/RingBuffer.h"

#include "platform/Log.h"

#include <algorithm>
#include <cstring>

namespace audio {

// A size below 1 becomes 1, which keeps every % size_ defined.
RingBuffer::RingBuffer(std::int32_t sizeInFrames, std::int32_t numChannels)
    : size_(std::max<std::int32_t>(1, sizeInFrames)),
      channels_(std::clamp<std::int32_t>(numChannels, 1, kMaxChannels)) {
    data_.reset(new float[size_t(size_) * size_t(channels_)]());
    ADX_LOG("Allocated: %lu", (unsigned long)(channels_ * 8 + size_t(size_) * 4));
}

RingBuffer::~RingBuffer() {
    ADX_LOG("Entered");
    data_.reset();
    ADX_LOG("Exit");
}

void RingBuffer::AppendInterleaved(const float* newData, std::int32_t frames, std::int32_t numChannels) {
    if (!newData || frames <= 0 || numChannels <= 0)
        return;
    // At most one lap per call: the newest frames of a larger block are kept.
    if (frames > size_) {
        // With a ring of 1024, a stereo block of 1500 frames skips 476 frames, which is 952
        // floats.
        newData += size_t(frames - size_) * size_t(numChannels);
        frames = size_;
    }
    const std::int64_t w = writeCount_.load(std::memory_order_relaxed);
    const std::int32_t start = std::int32_t(w % size_);
    // Splits the copy where the ring wraps. With size 8, count 14 and 5 frames, start is 6: two
    // frames go to 6 and 7, three to 0, 1 and 2.
    const std::int32_t first = std::min(frames, size_ - start);
    const std::int32_t held = std::min(channels_, numChannels);
    for (std::int32_t c = 0; c < held; ++c) {
        float* dst = data_.get() + size_t(c) * size_t(size_);
        const float* src = newData + c;
        for (std::int32_t i = 0; i < first; ++i)
            dst[start + i] = src[size_t(i) * size_t(numChannels)];
        for (std::int32_t i = first; i < frames; ++i)
            dst[i - first] = src[size_t(i) * size_t(numChannels)];
    }
    lastWriteChannels_.store(numChannels, std::memory_order_relaxed);
    // Publishes the frames (and the channel count) to the consumer.
    writeCount_.store(w + frames, std::memory_order_release);
}

std::int64_t RingBuffer::readStart(std::int32_t& available) const {
    const std::int64_t w = writeCount_.load(std::memory_order_acquire);
    std::int64_t r = readCount_.load(std::memory_order_relaxed);
    // With size 8, write count 20 and read count 5, reading resumes at 12 with 8 frames available.
    if (w - r > size_)
        r = w - size_; // lapped: the oldest frames are gone
    available = std::int32_t(std::max<std::int64_t>(0, w - r));
    return r;
}

void RingBuffer::copyOut(float* out, std::int64_t from, std::int32_t frames, std::int32_t available,
                         std::int32_t channel, std::int32_t stride) const {
    std::int32_t lastChannels = lastWriteChannels_.load(std::memory_order_relaxed);
    std::int32_t source = channel;
    // After a mono append, channel 1 reads channel 0. Before any append the count is 0 and the
    // outer max still picks channel 0.
    if (channel >= lastChannels)
        source = std::max(0, std::min(lastChannels, channels_) - 1);
    source = std::min(source, channels_ - 1);
    const float* src = data_.get() + size_t(source) * size_t(size_);
    const std::int32_t n = std::min(frames, available);
    std::int32_t at = std::int32_t(from % size_);
    for (std::int32_t i = 0; i < n; ++i) {
        out[size_t(i) * size_t(stride)] = src[at];
        if (++at == size_)
            at = 0;
    }
    for (std::int32_t i = n; i < frames; ++i)
        out[size_t(i) * size_t(stride)] = 0.0f;
}

void RingBuffer::ReadChannel(float* out, std::int32_t frames, std::int32_t channel, std::int32_t stride) {
    if (!out || frames <= 0)
        return;
    std::int32_t available = 0;
    const std::int64_t r = readStart(available);
    copyOut(out, r, frames, available, channel, std::max(1, stride));
    // Hands the space back to the producer once the frames are copied.
    readCount_.store(r + std::min(frames, available), std::memory_order_release);
}

void RingBuffer::ReadInterleaved(float* out, std::int32_t frames, std::int32_t numChannels) {
    if (!out || frames <= 0 || numChannels <= 0)
        return;
    std::int32_t available = 0;
    const std::int64_t r = readStart(available);
    // Each channel starts from the same r, so the read count may move on only after the loop.
    for (std::int32_t c = 0; c < numChannels; ++c)
        copyOut(out + c, r, frames, available, c, numChannels);
    readCount_.store(r + std::min(frames, available), std::memory_order_release);
}

std::int32_t RingBuffer::NumUnreadFrames() const {
    // The read count is loaded first: a write count loaded after it cannot be behind it.
    const std::int64_t r = readCount_.load(std::memory_order_acquire);
    const std::int64_t w = writeCount_.load(std::memory_order_acquire);
    return std::int32_t(std::clamp<std::int64_t>(w - r, 0, size_));
}

void RingBuffer::Reset() {
    std::memset(data_.get(), 0, sizeof(float) * size_t(size_) * size_t(channels_));
    writeCount_.store(0, std::memory_order_relaxed);
    readCount_.store(0, std::memory_order_relaxed);
    lastWriteChannels_.store(0, std::memory_order_release);
}

std::int32_t RingBuffer::lastWrittenIndex() const {
    return std::int32_t(writeCount_.load(std::memory_order_acquire) % size_);
}

std::int32_t RingBuffer::lastReadIndex() const {
    return std::int32_t(readCount_.load(std::memory_order_acquire) % size_);
}

} // namespace audio
