// A stop that reaches its limit with the recordings disk not answering: what it says could not
// be written is what the file never gets, even once the disk answers again.

#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using audio::AudioFileWriter;

namespace {

constexpr int kRate = 16000;
constexpr std::uint32_t kBlock = 1024;

// Seconds after `label` in `text` (-1 when it is not there).
double secondsAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + label.size());
}

} // namespace

// The stop gave up on a disk that did not answer and said the last seconds could not be
// written; the encoder, back from its write once the disk answered, wrote them all the same,
// and the recording held the sound said lost, written minutes after it was heard. What the
// stop says is lost is never written; what was inside the write the disk held is said as such.
TEST(AudioFileWriterStopLimit, WhatTheStopSaysLostIsNeverWrittenLater) {
    AudioFileWriter::setMostSecondsAStopWaitsForTesting(1.0);
    struct Reset {
        ~Reset() { AudioFileWriter::setMostSecondsAStopWaitsForTesting(0); }
    } reset;
    const std::string path = testsupport::makeTempDir("stoplimit") + "/held.m4a";
    std::shared_ptr<AudioFileWriter> writer(AudioFileWriter::initWithAudioFileURL(path, kRate, 1).release());
    ASSERT_TRUE(writer);
    // Room for what the held disk does not take: the feeder never waits for it.
    ASSERT_TRUE(writer->holdAudioForSlowDisk(60.0));
    std::vector<float> block(kBlock);
    std::int64_t fed = 0;
    const auto feed = [&](double seconds) {
        for (std::int64_t n = 0; n < std::int64_t(seconds * kRate); n += kBlock) {
            for (std::uint32_t i = 0; i < kBlock; ++i)
                block[i] = float(0.3 * std::sin(2 * 3.14159265 * 440.0 * double(fed + i) / kRate));
            ASSERT_TRUE(writer->writeNewAudio(block.data(), kBlock, 1));
            fed += kBlock;
        }
    };
    feed(4.0);
    // The disk has taken what came so far.
    const auto taken = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer->framesAwaitingEncoder() > 0 && std::chrono::steady_clock::now() < taken)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(writer->framesAwaitingEncoder(), 0);
    // The disk stops answering: the encoder's next write holds; the rest waits in the queue.
    writer->holdFileForTesting(true);
    struct Release {
        std::shared_ptr<AudioFileWriter> w;
        ~Release() { w->holdFileForTesting(false); }
    } release{writer};
    feed(3.0);
    writer->stop();
    const auto said = writer->stopGaveUp();
    ASSERT_TRUE(said) << "the stop did not give up";
    const double lost = secondsAfter(*said, "the last ");
    ASSERT_GT(lost, 0.0) << *said;

    // The disk answers again: the encoder comes back from its write.
    writer->holdFileForTesting(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((AudioFileWriter::anyEncoderHeldInAWrite() || writer->framesAwaitingEncoder() > 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(AudioFileWriter::anyEncoderHeldInAWrite()) << "the encoder did not come back from its write";

    auto opened = platform::media::MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    const double held = double(opened.reader->lengthFrames()) / kRate;
    const double heard = double(fed) / kRate;
    EXPECT_LE(held + lost, heard + 0.1) << "the file holds " << held << " s, " << lost << " s were said lost, of "
                                        << heard << " s fed\n"
                                        << *said;
    EXPECT_GE(held, 2.0) << "what the disk took before is kept";
}
