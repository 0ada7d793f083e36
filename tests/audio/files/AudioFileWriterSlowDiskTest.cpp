// A writer whose disk stops answering for a while: its encoder is held up (it takes nothing)
// while the feeder goes on at the pace of the engine queue. Amounts are frames, never seconds
// of the wall.

#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using audio::AudioFileWriter;

namespace {

constexpr int kRate = 16000;
constexpr std::uint32_t kBlock = 1024;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> tone(std::int64_t from, std::uint32_t frames) {
    std::vector<float> s(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        s[i] = float(0.4 * std::sin(2 * kPi * 440.0 * double(from + i) / kRate));
    return s;
}

std::vector<float> decoded(const std::string& path) {
    auto opened = platform::media::MediaReader::open(path);
    EXPECT_TRUE(opened) << opened.error;
    if (!opened)
        return {};
    std::vector<float> all(static_cast<std::size_t>(opened.reader->lengthFrames()));
    all.resize(static_cast<std::size_t>(opened.reader->read(all.data(), opened.reader->lengthFrames())));
    return all;
}

double rms(const std::vector<float>& s, std::int64_t from, std::int64_t to) {
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i)
        sum += double(s[std::size_t(i)]) * s[std::size_t(i)];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

void waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done());
}

} // namespace

// The disk of a writer that holds a minute for it stops answering while `heldSeconds` of sound
// come. Within the room, every block is taken at once and the file gets all of it once the disk
// answers; past the room, the blocks are taken all the same, their frames counted as one gap
// (with its place and when it began) and written as silence there, so the file is as long as
// the sound fed. A stop while the disk is still held writes the gap's silence as its end. The
// old writer waited two seconds a block, refused the blocks it found no room for, and after
// five refusals in a row refused every later block of the file.
TEST(AudioFileWriter, RecordingsDiskStallsAreHeldAndPastTheRoomCountedAsGaps) {
    struct Case {
        const char* what;
        double heldSeconds;
        bool stopWhileHeld;
    };
    for (const Case& c : {Case{"30 s, within the room", 30.0, false}, Case{"80 s, past the room", 80.0, false},
                          Case{"70 s, stopped while held", 70.0, true}}) {
        SCOPED_TRACE(c.what);
        const std::string path = testsupport::makeTempDir("slowdisk") + "/stall.m4a";
        auto writer = AudioFileWriter::initWithAudioFileURL(path, kRate, 1);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->holdAudioForSlowDisk(60.0));

        std::int64_t fed = 0;
        auto feed = [&](std::int64_t blocks) {
            for (std::int64_t i = 0; i < blocks; ++i, fed += kBlock) {
                const auto block = tone(fed, kBlock);
                ASSERT_TRUE(writer->writeNewAudio(block.data(), kBlock, 1)) << "block at frame " << fed;
            }
        };
        feed(5 * kRate / kBlock); // 5 s before the disk stops answering
        waitUntil([&] { return writer->framesAwaitingEncoder() < writer->encoderBatchFrames(); });

        writer->holdEncoderForTesting(true);
        const std::int64_t atHold = fed;
        const std::int64_t leftOver = writer->framesAwaitingEncoder(); // less than a batch
        const std::int64_t heldBlocks = std::int64_t(c.heldSeconds * kRate) / kBlock;
        feed(heldBlocks);
        const std::int64_t waiting = writer->framesAwaitingEncoder();
        const std::int64_t lost = writer->framesLostToGaps();
        EXPECT_EQ(waiting + lost, heldBlocks * kBlock + leftOver) << "every frame is held or counted";
        if (c.heldSeconds * kRate <= 60.0 * kRate) {
            EXPECT_EQ(lost, 0);
            EXPECT_TRUE(writer->heldAudioGaps().empty());
        } else {
            EXPECT_GE(double(waiting), 60.0 * kRate) << "at least a minute is held";
            EXPECT_GT(lost, 0);
            const auto gaps = writer->heldAudioGaps();
            ASSERT_EQ(gaps.size(), 1u);
            EXPECT_EQ(gaps[0].atFrame, atHold + waiting - leftOver) << "the gap begins where the room ran out";
            EXPECT_EQ(gaps[0].frames, lost);
            EXPECT_EQ(gaps[0].began.size(), 8u) << gaps[0].began;
            EXPECT_FALSE(gaps[0].closed);
        }

        if (!c.stopWhileHeld) {
            writer->holdEncoderForTesting(false);
            feed(5 * kRate / kBlock); // the disk answers again
        }
        const std::int64_t lostInAll = writer->framesLostToGaps();
        writer->stop();
        EXPECT_EQ(writer->framesNotWritten(), 0);
        EXPECT_EQ(writer->getDuration(), float(double(fed) / kRate));

        const std::vector<float> file = decoded(path);
        ASSERT_EQ(std::int64_t(file.size()), fed) << "the file is as long as the sound fed";
        const auto gaps = writer->heldAudioGaps();
        if (lostInAll == 0) {
            EXPECT_GT(rms(file, atHold, fed - 2048), 0.2) << "the sound held for the disk reached the file";
            continue;
        }
        ASSERT_EQ(gaps.size(), 1u);
        EXPECT_TRUE(gaps[0].closed);
        EXPECT_EQ(gaps[0].frames, lostInAll);
        EXPECT_EQ(writer->gapsClosed(), 1);
        const std::int64_t begin = gaps[0].atFrame, end = begin + gaps[0].frames;
        EXPECT_GT(rms(file, atHold + 2048, begin - 2048), 0.2) << "what the room held is sound";
        EXPECT_LT(rms(file, begin + 2048, end - 2048), 1e-3) << "the gap is silence at its place";
        if (end + 4096 < fed) {
            EXPECT_GT(rms(file, end + 2048, fed - 2048), 0.2) << "what followed the gap is sound";
        }
    }
}

// The room held for a slow disk costs memory only while the disk is behind: a writer whose disk
// keeps up holds a few chunks of it however long it records; a stall takes more as it fills
// them, and they are given back once the disk has taken what waited. The minute stays: the
// whole stall is in the file. The old writer took the whole minute's buffer at the start and
// walked through all of it while the disk was fast.
TEST(AudioFileWriter, SlowDiskRoomIsTakenOnlyWhileTheDiskIsBehind) {
    const std::string path = testsupport::makeTempDir("slowdisk") + "/memory.m4a";
    auto writer = AudioFileWriter::initWithAudioFileURL(path, kRate, 1);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->holdAudioForSlowDisk(60.0));
    // A quarter of a megabyte: the encoder's batch and the chunks kept spare.
    constexpr std::int64_t kSmallBytes = 256 * 1024;
    std::int64_t fed = 0;
    std::int64_t most = 0;
    auto feed = [&](double seconds) {
        for (const std::int64_t end = fed + std::int64_t(seconds * kRate); fed < end; fed += kBlock) {
            const auto block = tone(fed, kBlock);
            ASSERT_TRUE(writer->writeNewAudio(block.data(), kBlock, 1));
            most = std::max(most, writer->bytesHeldForSlowDisk());
        }
    };
    // A disk that keeps up: the encoder is waited for now and then, as a real-time feeder lets it.
    for (int i = 0; i < 70; ++i) {
        feed(1.0);
        waitUntil([&] { return writer->framesAwaitingEncoder() < writer->encoderBatchFrames(); });
    }
    EXPECT_LE(most, kSmallBytes) << "70 s on a disk that keeps up";

    writer->holdEncoderForTesting(true);
    feed(40.0);
    const std::int64_t stalled = writer->bytesHeldForSlowDisk();
    EXPECT_GE(stalled, std::int64_t(40.0 * kRate * sizeof(float))) << "40 s held for a stalled disk";
    EXPECT_EQ(writer->framesLostToGaps(), 0);

    writer->holdEncoderForTesting(false);
    waitUntil([&] { return writer->framesAwaitingEncoder() < writer->encoderBatchFrames(); });
    most = 0;
    feed(2.0);
    waitUntil([&] { return writer->framesAwaitingEncoder() < writer->encoderBatchFrames(); });
    feed(1.0);
    EXPECT_LE(writer->bytesHeldForSlowDisk(), kSmallBytes) << "given back once the disk caught up";
    writer->stop();
    EXPECT_NEAR(double(decoded(path).size()), double(fed), kBlock) << "every frame of the stall is in the file";
}

// The disk stops answering and the system gives no memory for more of the room: the sound past
// what is held is a gap like any other (counted, written as silence at its place), but it is the
// memory's, not the disk's, and is marked so; the disk was held for as long as there was room.
TEST(AudioFileWriter, NoMemoryForTheRoomIsAGapOfTheMemoryNotOfTheDisk) {
    struct Released {
        ~Released() { AudioFileWriter::refuseRoomMemoryForTesting(false); }
    } released;
    const std::string path = testsupport::makeTempDir("slowdisk") + "/nomemory.m4a";
    auto writer = AudioFileWriter::initWithAudioFileURL(path, kRate, 1);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->holdAudioForSlowDisk(60.0));
    std::int64_t fed = 0;
    auto feed = [&](double seconds) {
        for (const std::int64_t end = fed + std::int64_t(seconds * kRate); fed < end; fed += kBlock) {
            const auto block = tone(fed, kBlock);
            ASSERT_TRUE(writer->writeNewAudio(block.data(), kBlock, 1));
        }
    };
    feed(2.0);
    waitUntil([&] { return writer->framesAwaitingEncoder() < writer->encoderBatchFrames(); });
    writer->holdEncoderForTesting(true);
    AudioFileWriter::refuseRoomMemoryForTesting(true);
    feed(10.0);
    const std::int64_t lost = writer->framesLostToGaps();
    EXPECT_GT(lost, 5 * kRate) << "the room grew without memory";
    auto gaps = writer->heldAudioGaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_TRUE(gaps[0].noMemory) << "a gap for want of memory taken for the disk's";

    AudioFileWriter::refuseRoomMemoryForTesting(false);
    writer->holdEncoderForTesting(false);
    feed(3.0);
    writer->stop();
    gaps = writer->heldAudioGaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_TRUE(gaps[0].closed);
    EXPECT_TRUE(gaps[0].noMemory);
    EXPECT_EQ(std::int64_t(decoded(path).size()), fed) << "the file is as long as the sound fed";
}
