#include "audio/Novocaine/RingBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using audio::RingBuffer;

namespace {

std::vector<float> ramp(int frames, int channels, float start) {
    std::vector<float> v(size_t(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] = start + float(i) + 1000.0f * float(c);
    return v;
}

} // namespace

// Frames come out in the order they went in, per channel, across the wrap of the buffer.
TEST(RingBuffer, KeepsOrderAcrossTheWrap) {
    RingBuffer ring(10, 2);
    std::vector<float> out(14);
    float next = 0;
    for (int round = 0; round < 5; ++round) {
        auto in = ramp(7, 2, next);
        ring.AppendInterleaved(in.data(), 7, 2);
        EXPECT_EQ(ring.NumUnreadFrames(), 7);
        ring.ReadInterleaved(out.data(), 7, 2);
        EXPECT_EQ(out, in) << "round " << round;
        EXPECT_EQ(ring.NumUnreadFrames(), 0);
        next += 7;
    }
    EXPECT_EQ(ring.lastWrittenIndex(), 35 % 10);
    EXPECT_EQ(ring.lastReadIndex(), 35 % 10);
}

// Mono data fills every output channel; more channels than the ring holds are dropped.
TEST(RingBuffer, SpreadsMonoAndCapsChannels) {
    RingBuffer mono(16, 1);
    auto in = ramp(4, 1, 1);
    mono.AppendInterleaved(in.data(), 4, 1);
    std::vector<float> out(8);
    mono.ReadInterleaved(out.data(), 4, 2);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4}));

    RingBuffer wide(16, 6);
    EXPECT_EQ(wide.numChannels(), RingBuffer::kMaxChannels);
    auto six = ramp(3, 6, 0);
    wide.AppendInterleaved(six.data(), 3, 6);
    std::vector<float> ch3(3);
    wide.ReadChannel(ch3.data(), 3, 3, 1);
    EXPECT_EQ(ch3, (std::vector<float>{3000, 3001, 3002}));
}

// Reading more than is unread gives the unread frames, then zeros, and consumes only what
// was there: the next append reads back whole.
TEST(RingBuffer, OverReadGivesZerosAndLosesNothingLater) {
    RingBuffer ring(8, 1);
    auto a = ramp(3, 1, 10);
    ring.AppendInterleaved(a.data(), 3, 1);
    std::vector<float> out(5, -1);
    ring.ReadInterleaved(out.data(), 5, 1);
    EXPECT_EQ(out, (std::vector<float>{10, 11, 12, 0, 0}));
    EXPECT_EQ(ring.NumUnreadFrames(), 0);
    auto b = ramp(4, 1, 20);
    ring.AppendInterleaved(b.data(), 4, 1);
    std::vector<float> out2(4);
    ring.ReadInterleaved(out2.data(), 4, 1);
    EXPECT_EQ(out2, b);
}

// A full buffer is overwritten: the oldest unread frames are lost, the newest kept.
TEST(RingBuffer, OverwritesTheOldestWhenFull) {
    RingBuffer ring(8, 1);
    auto a = ramp(6, 1, 0);
    auto b = ramp(5, 1, 100);
    ring.AppendInterleaved(a.data(), 6, 1);
    ring.AppendInterleaved(b.data(), 5, 1);
    EXPECT_EQ(ring.NumUnreadFrames(), 8);
    std::vector<float> out(8);
    ring.ReadInterleaved(out.data(), 8, 1);
    EXPECT_EQ(out, (std::vector<float>{3, 4, 5, 100, 101, 102, 103, 104}));

    ring.Reset();
    EXPECT_EQ(ring.NumUnreadFrames(), 0);
    EXPECT_EQ(ring.lastWrittenIndex(), 0);
}

// One thread appends while another reads: every frame arrives once, in order, on every
// channel, whatever the interleaving of the two.
TEST(RingBuffer, ProducerAndConsumerOnTwoThreads) {
    constexpr int kSize = 1024, kTotal = 400000, kChannels = 2;
    RingBuffer ring(kSize, kChannels);
    std::thread producer([&] {
        std::vector<float> block(size_t(97 * kChannels));
        int sent = 0;
        while (sent < kTotal) {
            int n = std::min(97, kTotal - sent);
            if (kSize - ring.NumUnreadFrames() < n) {
                std::this_thread::yield();
                continue;
            }
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < kChannels; ++c)
                    block[size_t(i * kChannels + c)] = float(sent + i) * (c ? -1.0f : 1.0f);
            ring.AppendInterleaved(block.data(), n, kChannels);
            sent += n;
        }
    });
    std::vector<float> out(size_t(61 * kChannels));
    int received = 0;
    int firstWrong = -1;
    while (received < kTotal) {
        int n = std::min({61, ring.NumUnreadFrames(), kTotal - received});
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        ring.ReadInterleaved(out.data(), n, kChannels);
        for (int i = 0; i < n && firstWrong < 0; ++i)
            if (out[size_t(i * kChannels)] != float(received + i) ||
                out[size_t(i * kChannels + 1)] != -float(received + i))
                firstWrong = received + i;
        received += n;
    }
    producer.join();
    EXPECT_EQ(firstWrong, -1);
    EXPECT_EQ(ring.NumUnreadFrames(), 0);
}
