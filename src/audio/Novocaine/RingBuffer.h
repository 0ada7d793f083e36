#pragma once
// The decoded lead of the file reader: up to four channels of float frames, filled from
// interleaved blocks by one thread (the refill on the reader's queue) and drained by another
// (the audio output callback), without a lock between them.
//
// Single producer, single consumer. The two sides share only two frame counters that only
// ever grow: the producer publishes frames with a release store of the write count after it
// has copied them, the consumer acquires that count before it copies, and hands the space
// back with a release store of the read count. Neither side ever writes the other's counter,
// so the unread count (write count - read count) is never changed by two threads at once.
//
// When the producer appends more than there is room for, the oldest unread frames are
// overwritten; the consumer notices that it was lapped and skips to the oldest frame still
// held. The file reader never lets that happen (it keeps its lead below the size).
//
// AppendInterleaved: producer only. ReadChannel, ReadInterleaved: consumer only.
// NumUnreadFrames: either side. Reset: only while neither side runs (the reader holds its
// lock and playback is paused).

#include <atomic>
#include <cstdint>
#include <memory>

namespace audio {

class RingBuffer {
public:
    static constexpr int kMaxChannels = 4;

    // `sizeInFrames` frames for each of `numChannels` channels (capped at 4), zeroed.
    RingBuffer(std::int32_t sizeInFrames, std::int32_t numChannels);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Copies channel c of `frames` interleaved frames of `numChannels` channels into channel c
    // of the ring, for every channel both have. At most the ring's size is taken per call.
    void AppendInterleaved(const float* newData, std::int32_t frames, std::int32_t numChannels);

    // Copies `frames` frames of one channel to out, out + stride, ... and consumes them. A
    // channel at or above the channel count of the last append reads the last appended
    // channel, so mono data fills every output channel. Frames beyond what is unread come out
    // as zeros and are not consumed.
    void ReadChannel(float* out, std::int32_t frames, std::int32_t channel, std::int32_t stride);
    // `frames` frames of `numChannels` interleaved channels, as ReadChannel for each channel,
    // consumed once.
    void ReadInterleaved(float* out, std::int32_t frames, std::int32_t numChannels);

    std::int32_t NumUnreadFrames() const;
    // Zeroes every channel and both counters.
    void Reset();

    std::int32_t sizeOfBuffer() const { return size_; }
    std::int32_t numChannels() const { return channels_; }
    std::int32_t numChannelsOfLastWrite() const { return lastWriteChannels_.load(std::memory_order_acquire); }
    // Next write and read positions, as frame indexes into the channel buffers.
    std::int32_t lastWrittenIndex() const;
    std::int32_t lastReadIndex() const;
    bool allocated() const { return data_ != nullptr; }

private:
    // Copies `frames` frames starting at read count `from`; frames past `available` are zeros.
    void copyOut(float* out, std::int64_t from, std::int32_t frames, std::int32_t available, std::int32_t channel,
                 std::int32_t stride) const;
    // The read count to start from (skipping what a lapping producer overwrote) and the
    // frames available there.
    std::int64_t readStart(std::int32_t& available) const;

    std::int32_t size_;
    std::int32_t channels_;
    std::unique_ptr<float[]> data_; // channel c at data_[c * size_]
    std::atomic<std::int32_t> lastWriteChannels_{0};
    // Total frames ever appended / consumed (64-bit: they never wrap in practice).
    std::atomic<std::int64_t> writeCount_{0};
    std::atomic<std::int64_t> readCount_{0};
};

} // namespace audio
