/*
 * Writes a mono 48,000 Hz WAV file whose samples are a known function of their index, installs it
 * as the audio device and collects what the engine's input block receives. The session is
 * activated first, then the units are created, then play() starts the flow, and the run loop turns
 * until the file reports its input finished. The collected sound is compared with the same
 * function once the units are stopped.
 */
#include "EngineFixture.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/WavFileWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;
namespace pa = platform::audio;

namespace {

class FileInputMonitoringTest : public EngineFixture {};

} // namespace

// A recording as the microphone: ten seconds of monitoring deliver every frame of the file, in
// order, in 1,024-frame blocks, in a fraction of a second of real time.
TEST_F(FileInputMonitoringTest, TenSecondsDeliverEveryFrameInOrderIn1024FrameBlocks) {
    const std::int64_t frames = 10 * 48000;
    // Values run from 1/40000 to 20011/40000, so no frame of the file is zero and padding cannot
    // pass for sound. The pattern repeats only after 20,011 frames, so a lost, doubled or swapped
    // block shows: frame 0 is 1/40000, frame 1,024 is 7169/40000.
    auto value = [](std::int64_t i) { return static_cast<float>(((i * 7) % 20011) + 1) / 40000.0f; };
    std::string path = testsupport::makeTempDir("monitor") + "/48000-1.wav";
    {
        auto w = pa::WavFileWriter::create(path, 48000, 1);
        ASSERT_TRUE(w);
        std::vector<float> block(4800);
        for (std::int64_t start = 0; start < frames; start += 4800) {
            for (std::int64_t i = 0; i < 4800; ++i)
                block[static_cast<std::size_t>(i)] = value(start + i);
            ASSERT_TRUE(w->write(block.data(), 4800));
        }
        ASSERT_TRUE(w->close());
    }
    std::string error;
    auto file = pa::FileAudioDevice::make(path, "", &error);
    ASSERT_TRUE(file) << error;
    pa::AudioSessionPlatform::sharedInstance().installDevice(file);

    // As the monitoring screen asks: the session for monitoring, then the units with input on.
    RozeAudioSession::ActivationRequest r;
    r.categoryOptions = 8;
    r.inputEnabled = true;
    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(r), RozeAudioSession::audioSessionStatus_OK)
        << wrapper().errorMessage().value_or("");
    ASSERT_TRUE(wrapper().createAudioUnitsForInputEnabled(true, false)) << wrapper().errorMessage().value_or("");
    engine = Novocaine::sharedInstance();

    std::mutex m;
    std::vector<std::uint32_t> blocks;
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(frames) + 2048);
    engine->setInputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
        std::lock_guard lock(m);
        blocks.push_back(n);
        samples.insert(samples.end(), data, data + static_cast<std::size_t>(n) * channels);
    });
    engine->play();
    ASSERT_TRUE(engine->playing());
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return file->inputFinished(); }, 60));
    engine->pause();
    engine->stopAudioUnitsAndDeactivateAudioSession();
    EXPECT_FALSE(wrapper().isActive());

    std::lock_guard lock(m);
    ASSERT_GE(samples.size(), static_cast<std::size_t>(frames));
    for (auto n : blocks)
        ASSERT_EQ(n, 1024u);
    for (std::int64_t i = 0; i < frames; ++i)
        ASSERT_EQ(samples[static_cast<std::size_t>(i)], value(i)) << "frame " << i;
    // 480,000 frames fill 468 blocks and 768 frames of another. Blocks keep their full size, so
    // the last one ends in at least 256 frames of silence.
    for (std::size_t i = static_cast<std::size_t>(frames); i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0.0f);
    EXPECT_EQ(file->framesDelivered(), frames);
}
