// The real-device path end to end: a private PulseAudio daemon with a null sink and a null
// source, PortAudio's ALSA "pulse" device, a monitoring activation, and the I/O engine's
// callbacks. Skipped, with the reason, where no PulseAudio can run.

#include "SoundServerFixture.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/PortAudioDevice_playback.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace enginetest;
namespace pa = platform::audio;

namespace {

using testsupport::PulseAudioServer;

using PulseAudioIntegrationTest = SoundServerFixture;

} // namespace

TEST_F(PulseAudioIntegrationTest, MonitoringThroughTheSoundServerRunsAtTheRealRate) {
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << "No PulseAudio here: " << why;
    setenv("PULSE_SERVER", ("unix:" + server.socket()).c_str(), 1);
    platform::Clock::reset(); // real time: the hardware's pace is what is measured

    std::string error;
    auto device = pa::PortAudioDevice::make("pulse", "none", &error);
    if (!error.empty())
        GTEST_SKIP() << "PortAudio cannot reach the server through ALSA: " << error;
    pa::AudioSessionPlatform::sharedInstance().installDevice(device);
    ASSERT_EQ(session().availableInputs().front().portName, "pulse");
    ASSERT_EQ(session().availableInputs().front().portType, "MicrophoneBuiltIn");

    // A tone sent to "none" is paced by the platform clock: its periods still come.
    ASSERT_EQ(activate(false, true), RozeAudioSession::audioSessionStatus_OK) << wrapper().errorMessage().value_or("");
    std::atomic<std::int64_t> played{0};
    engine->setOutputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
        std::fill(data, data + static_cast<std::size_t>(n) * channels, 0.1f);
        played += n;
    });
    engine->play();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return played.load() >= 4096; }, 30.0));
    engine->pause();
    engine->setOutputBlock(nullptr);
    engine->disposeOfAudioUnits();
    ASSERT_TRUE(wrapper().setAudioSessionInactive());

    RozeAudioSession::ActivationRequest r;
    r.categoryOptions = 8;
    r.inputEnabled = true;
    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(r), RozeAudioSession::audioSessionStatus_OK)
        << wrapper().errorMessage().value_or("");
    ASSERT_TRUE(wrapper().createAudioUnitsForInputEnabled(true, false)) << wrapper().errorMessage().value_or("");
    engine = Novocaine::sharedInstance();

    std::atomic<std::int64_t> blocks{0}, frames{0}, oddBlocks{0};
    engine->setInputBlock([&](float*, std::uint32_t n, std::uint32_t) {
        ++blocks;
        frames += n;
        if (n != 1024)
            ++oddBlocks;
    });
    engine->play();
    ASSERT_TRUE(engine->playing());
    // Let the stream settle, then measure.
    platform::dispatch::RunLoop::runFor(0.3);
    const std::int64_t framesBefore = frames.load();
    const auto begin = std::chrono::steady_clock::now();
    platform::dispatch::RunLoop::runFor(1.5);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::int64_t measured = frames.load() - framesBefore;

    EXPECT_EQ(oddBlocks.load(), 0) << "every callback brings 1,024 frames";
    EXPECT_GE(blocks.load(), 20);
    const double rate = static_cast<double>(measured) / elapsed;
    EXPECT_GT(rate, 0.6 * 48000) << measured << " frames in " << elapsed << " s";
    EXPECT_LT(rate, 1.4 * 48000) << measured << " frames in " << elapsed << " s";

    // The server dies under a running stream: the loss is reported, and the engine still
    // stops and closes without hanging.
    NotificationRecorder lost({pa::kAudioSessionMediaServicesWereLostNotification});
    server.stop();
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return !lost.texts(pa::kAudioSessionMediaServicesWereLostNotification).empty(); }, 10));
    engine->pause();
    engine->stopAudioUnitsAndDeactivateAudioSession();
    engine->disposeOfAudioUnits();
    EXPECT_FALSE(wrapper().isActive());

    // Without a server a new activation fails with a reason rather than hanging.
    EXPECT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_Failed);
    EXPECT_EQ(wrapper().errorMessage().value_or("").rfind("AVAudioSession setActive failed :: ", 0), 0u)
        << wrapper().errorMessage().value_or("");
}

// With the server's short default buffers a stream wakes its I/O thread several times a period
// (and a stream that both captures and plays spins while one side waits for the other); several
// periods of room each way keep it to about one wake-up a period. What the opened stream was
// given is read back, so the check does not depend on how busy the machine is. (Capturing and
// playing, the playback stream opens only when there is something to hear: its latency is the
// one it asks for.)
TEST_F(PulseAudioIntegrationTest, CaptureAndPlaybackThroughTheServerAreBufferedSeveralPeriodsDeep) {
    std::string why;
    if (!installDeviceOnServer(&why))
        GTEST_SKIP() << why;

    struct Case {
        bool input, output;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(::testing::Message() << "capture " << c.input << ", playback " << c.output);
        ASSERT_EQ(activate(c.input, c.output), RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        const double period = session().IOBufferDuration();
        ASSERT_GT(period, 0.0);
        // The server may round what it grants down by a host period: a block or two for the
        // playback, a few for the capture's longer host periods.
        if (c.input) {
            EXPECT_GE(session().inputLatency(), (pa::PortAudioDevice::kCaptureBufferPeriods - 4) * period);
        }
        if (c.output) {
            EXPECT_GE(session().outputLatency(), (pa::PortAudioDevice::kStreamBufferPeriods - 2) * period);
        }
        engine->disposeOfAudioUnits();
        ASSERT_TRUE(wrapper().setAudioSessionInactive());
        settle();
    }
}

namespace {

// The playback streams the server has open (every client's), -1 when pactl cannot tell.
int serverPlaybackStreams() {
    if (PulseAudioServer::findProgram("pactl").empty())
        return -1;
    std::FILE* pipe = popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (!pipe)
        return -1;
    int lines = 0;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe))
        lines += c == '\n';
    return pclose(pipe) == 0 ? lines : -1;
}

} // namespace

// A monitor plays silence nearly all the time, and an open playback stream costs the same
// whether it carries a sound or nothing. Capturing and playing through the server, the
// playback stream is there only while something is to be heard: what is played reaches the
// sink (the capture here listens to the sink's monitor, as a microphone hears the speaker), a
// silent output keeps no stream open, and a sound after a long silence is heard again.
TEST_F(PulseAudioIntegrationTest, PlaybackThroughTheServerIsOpenOnlyWhileThereIsSomethingToHear) {
    std::string why;
    if (!installDeviceOnServer(&why,
                               "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
                               "load-module module-remap-source source_name=tessivon_ears master=tessivon_sink.monitor "
                               "channels=1 source_properties=device.description=Ears\n"
                               "set-default-sink tessivon_sink\n"
                               "set-default-source tessivon_ears\n"))
        GTEST_SKIP() << why;
    const int others = serverPlaybackStreams();
    const bool countable = others >= 0;

    ASSERT_EQ(activate(true, true), RozeAudioSession::audioSessionStatus_OK) << wrapper().errorMessage().value_or("");
    std::atomic<bool> tone{false};
    std::atomic<float> heard{0};
    std::atomic<std::int64_t> blocks{0};
    double phase = 0;
    engine->setOutputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const float v = tone ? static_cast<float>(0.5 * std::sin(phase)) : 0.0f;
            phase += 2 * 3.14159265358979 * 440 / 48000;
            for (std::uint32_t c = 0; c < channels; ++c)
                data[i * channels + c] = v;
        }
    });
    engine->setInputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
        float peak = 0;
        for (std::uint32_t i = 0; i < n * channels; ++i)
            peak = std::max(peak, std::abs(data[i]));
        heard = std::max(heard.load(), peak);
        ++blocks;
    });
    engine->play();
    ASSERT_TRUE(engine->playing());

    // Silence: the capture runs, nothing is heard and no playback stream is open.
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= 40; }, 10));
    EXPECT_EQ(heard.load(), 0.0f);
    if (countable) {
        EXPECT_EQ(serverPlaybackStreams(), others);
    }

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "sound " << round + 1);
        heard = 0;
        tone = true;
        EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return heard.load() > 0.25f; }, 10))
            << "loudest heard " << heard.load();
        if (countable) {
            EXPECT_EQ(serverPlaybackStreams(), others + 1);
        }
        tone = false;
        // Once only silence has come for a while, the playback stream goes.
        if (countable) {
            EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return serverPlaybackStreams() == others; },
                                                              pa::OnDemandPlayback::kIdleSeconds + 10));
        }
    }
    engine->pause();
    engine->setInputBlock(nullptr);
    engine->setOutputBlock(nullptr);
    engine->disposeOfAudioUnits();
    ASSERT_TRUE(wrapper().setAudioSessionInactive());
}

// The capture stalls while the server lives on: the chosen microphone (not the server's default)
// suspended for longer than a dead stream is given, then resumed, as a server does with a device
// it takes away for a while. The session is not told that the server was lost, the capture comes
// back, and nothing of the default microphone, which the stream opened again starts on, reaches
// the session.
TEST_F(PulseAudioIntegrationTest, ACaptureStalledWhileTheServerLivesComesBackWithoutALoss) {
    std::string why;
    if (!installDeviceOnServer(&why,
                               "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
                               "load-module module-sine-source source_name=kitchen_mic rate=48000 frequency=440\n"
                               "load-module module-sine-source source_name=hall_mic rate=48000 frequency=1500\n"
                               "set-default-sink tessivon_sink\n"
                               "set-default-source kitchen_mic\n"))
        GTEST_SKIP() << why;
    if (PulseAudioServer::findProgram("pactl").empty())
        GTEST_SKIP() << "pactl is not installed";
    std::optional<pa::AudioPortDescription> hall;
    for (const auto& port : session().availableInputs())
        if (port.UID == "server:hall_mic")
            hall = port;
    ASSERT_TRUE(hall) << "the hall's microphone is offered";
    ASSERT_TRUE(session().setPreferredInput(hall));
    NotificationRecorder lost({pa::kAudioSessionMediaServicesWereLostNotification});
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK) << wrapper().errorMessage().value_or("");
    // Each block's tone by its zero crossings: the kitchen's 440 Hz gives about 19 in 1,024
    // frames, the hall's 1,500 Hz about 64.
    std::atomic<std::int64_t> blocks{0}, kitchenBlocks{0};
    std::atomic<bool> counting{false};
    engine->setInputBlock([&](float* data, std::uint32_t n, std::uint32_t channels) {
        int crossings = 0, silent = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            silent += data[i * channels] == 0.0f;
            if (i > 0)
                crossings += (data[(i - 1) * channels] < 0) != (data[i * channels] < 0);
        }
        // A whole block of the tone (a block the stall or the resumption cut holds silence).
        if (counting.load() && silent < 8 && crossings > 10 && crossings < 30)
            ++kitchenBlocks;
        ++blocks;
    });
    engine->play();
    ASSERT_TRUE(engine->playing());
    // The first moments may come from the default source before the stream is moved there.
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= 60; }, 20));
    counting = true;

    const std::string suspend = "pactl -s " + server.address() + " suspend-source hall_mic ";
    ASSERT_EQ(std::system((suspend + "1").c_str()), 0);
    // Quiet for longer than a dead stream is given, however long the machine takes to get there.
    std::int64_t seen = blocks.load();
    auto changed = std::chrono::steady_clock::now();
    const auto stalled = std::chrono::duration<double>(pa::PortAudioDevice::kStallSeconds + 1.5);
    platform::dispatch::RunLoop::runUntil([&] {
        if (blocks.load() != seen) {
            seen = blocks.load();
            changed = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - changed > stalled;
    }, 30);
    ASSERT_EQ(std::system((suspend + "0").c_str()), 0);
    const std::int64_t from = blocks.load();
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return blocks.load() >= from + 40; }, 20))
        << "the capture does not come back";
    EXPECT_TRUE(lost.texts(pa::kAudioSessionMediaServicesWereLostNotification).empty());
    EXPECT_EQ(kitchenBlocks.load(), 0) << "the default microphone was heard";
    engine->pause();
    engine->setInputBlock(nullptr);
    engine->disposeOfAudioUnits();
}

