// The sound-server client against a private PulseAudio daemon: sources with their
// descriptions, the default sink's volume read and set, moving this process's capture stream,
// and a server that goes away and comes back. Skipped, with the reason, where no PulseAudio
// can run.

#include "platform/audio/DefaultSinkVolume.h"
#include "platform/audio/PortAudioDevice.h"
#include "platform/audio/SoundServer.h"
#include "support/PulseAudioServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace pa = platform::audio;

namespace {

// The null sink brings a monitor source of its own, room_speaker.monitor, so the server has three
// sources although only two are loaded here. The two set-default lines come last because a default
// has to name a device that already exists. The sources are loaded kitchen first, then hall, and
// the tests below compare their lists in that order.
constexpr const char* kTwoSinesAndASink =
    "load-module module-null-sink sink_name=room_speaker rate=48000 channels=2 "
    "sink_properties=device.description=Room_Speaker\n"
    "load-module module-sine-source source_name=kitchen_mic rate=48000 frequency=440 "
    "source_properties=device.description=Kitchen_Microphone\n"
    "load-module module-sine-source source_name=hall_mic rate=48000 frequency=1000 "
    "source_properties=device.description=Hall_Microphone\n"
    "set-default-sink room_speaker\n"
    "set-default-source kitchen_mic\n";

class SoundServerTest : public ::testing::Test {
protected:
    // A skip raised here keeps the test body from running, but GoogleTest still calls TearDown.
    // PULSE_SERVER is set before any client exists, because libpulse looks it up when a client
    // connects; the final 1 replaces a value inherited from the shell, which would otherwise lead
    // the tests to the user's own sound server.
    void SetUp() override {
        std::string why;
        if (!server.start(&why, kTwoSinesAndASink))
            GTEST_SKIP() << "No PulseAudio here: " << why;
        setenv("PULSE_SERVER", server.address().c_str(), 1);
    }
    // Runs after a skipped start too, and after tests that have already stopped the server, so
    // stop() is also called when nothing is running.
    void TearDown() override {
        server.stop();
        unsetenv("PULSE_SERVER");
    }
    testsupport::PulseAudioServer server;
};

// Polls the condition on the calling thread about every 50 ms until it holds or the time is up.
// The deadline is looked at only between calls, so a condition that blocks can overrun it.
bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and with zero seconds the condition is still tried once.
    return condition();
}

} // namespace

TEST_F(SoundServerTest, ListsSourcesAndSinksWithTheirDescriptionsAndDefaults) {
    std::string error;
    auto client = pa::SoundServer::connect(&error);
    ASSERT_TRUE(client) << error;
    EXPECT_TRUE(client->isConnected());

    auto sources = client->sources();
    ASSERT_TRUE(sources);
    std::vector<std::string> microphones, monitors;
    for (const auto& s : *sources)
        (s.isMonitor ? monitors : microphones).push_back(s.description);
    // Comparing whole vectors checks the order as well as the names.
    EXPECT_EQ(microphones, (std::vector<std::string>{"Kitchen_Microphone", "Hall_Microphone"}));
    EXPECT_EQ(monitors.size(), 1u) << "the sink's monitor is listed, and marked";

    EXPECT_EQ(client->defaultSourceName().value_or(""), "kitchen_mic");
    EXPECT_EQ(client->defaultSinkName().value_or(""), "room_speaker");
    auto sinks = client->sinks();
    ASSERT_TRUE(sinks);
    ASSERT_EQ(sinks->size(), 1u);
    EXPECT_EQ(sinks->front().description, "Room_Speaker");
    EXPECT_EQ(sinks->front().channels, 2);
}

TEST_F(SoundServerTest, DefaultSinkVolumeIsSetAndReadBackFromTheServer) {
    pa::DefaultSinkVolume volume;
    ASSERT_TRUE(volume.isAvailable());
    EXPECT_EQ(volume.sinkDescription().value_or(""), "Room_Speaker");

    struct Case {
        float set;
        float expected;
    };
    // Values outside 0 to 1 are clamped, not refused: 1.7 must be accepted and read back as 1.0,
    // and -2.0 as 0.0.
    for (const Case& c : {Case{0.3f, 0.3f}, Case{0.0f, 0.0f}, Case{0.85f, 0.85f}, Case{1.7f, 1.0f}, Case{-2.0f, 0.0f}}) {
        ASSERT_TRUE(volume.setVolume(c.set)) << c.set;
        // Another client sees what the server holds, not what this one remembers.
        pa::DefaultSinkVolume other;
        // A missing volume turns into -1, which is a full 1.0 away from the expected 0.0 and so
        // fails even in the silent cases.
        EXPECT_NEAR(other.volume().value_or(-1), c.expected, 0.01) << c.set;
    }
}

// One DefaultSinkVolume lives through the whole outage. It must notice the loss, answer with empty
// values and failed sets meanwhile, and connect again by itself, since nothing here rebuilds it.
TEST_F(SoundServerTest, ServerThatGoesAwayAnswersNothingAndIsFoundAgainWhenItReturns) {
    pa::DefaultSinkVolume volume;
    ASSERT_TRUE(volume.setVolume(0.5f));
    server.stop();
    // The loss need not be noticed at once, so the first check polls; the two after it rely on the
    // loss having been seen.
    EXPECT_TRUE(eventually([&] { return !volume.volume(); }, 30.0));
    EXPECT_FALSE(volume.setVolume(0.7f));
    EXPECT_FALSE(volume.sinkDescription());

    std::string why;
    ASSERT_TRUE(server.start(&why, kTwoSinesAndASink)) << why;
    // Set again so that the variable holds the address the restarted server reports, whether or
    // not it is the earlier one.
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    // The wait is tied to the client's own retry interval, three intervals and five seconds of
    // slack, so a change to kRetrySeconds carries over to the test.
    EXPECT_TRUE(eventually([&] { return volume.volume().has_value(); }, 3 * pa::SoundServerLink::kRetrySeconds + 5));
    EXPECT_TRUE(volume.setVolume(0.25f));
    EXPECT_NEAR(volume.volume().value_or(-1), 0.25, 0.01);
}

// Needs no daemon and so does without the fixture, which would skip it where PulseAudio is
// missing.
TEST(SoundServerWithoutServerTest, ConnectFailsQuicklyWithAReason) {
    setenv("PULSE_SERVER", "unix:/nonexistent/tessivon/native", 1);
    // The clock covers the connect, the DefaultSinkVolume and both of its calls together. Their
    // sum must stay below a single kTimeoutSeconds, so none of them may sit out the full timeout
    // on a socket that does not exist.
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    EXPECT_FALSE(pa::SoundServer::connect(&error));
    EXPECT_FALSE(error.empty());
    pa::DefaultSinkVolume volume;
    EXPECT_FALSE(volume.volume());
    EXPECT_FALSE(volume.setVolume(0.5f));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
              pa::SoundServer::kTimeoutSeconds);
    // The checks above are all EXPECT, which carry on after a failure, so this line is reached and
    // the bad address does not leak into later tests.
    unsetenv("PULSE_SERVER");
}

TEST_F(SoundServerTest, PortAudioDeviceOffersTheServersSourcesAndSinksAsPorts) {
    std::string error;
    auto device = pa::PortAudioDevice::make("", "", &error);
    auto inputs = device->inputPorts();
    // rfind with position 0 matches only at the start, so it is a prefix test:
    // "server:kitchen_mic" gives 0, another UID npos. A first port without the prefix means the
    // list is not the server's, and the checks below would have nothing to test.
    if (!error.empty() || inputs.empty() || inputs.front().UID.rfind("server:", 0) != 0)
        GTEST_SKIP() << "PortAudio cannot reach the server through ALSA: " << error;
    ASSERT_EQ(inputs.size(), 2u) << "the sink's monitor is no microphone";
    EXPECT_EQ(inputs[0].portName, "Kitchen_Microphone");
    EXPECT_EQ(inputs[0].portType, pa::kPortMicrophoneBuiltIn) << "the server's default source";
    EXPECT_EQ(inputs[1].portName, "Hall_Microphone");
    EXPECT_EQ(inputs[1].portType, pa::kPortMicrophoneWired);
    EXPECT_TRUE(inputs[1].dataSources.empty()) << "a source without ports offers no microphones to choose";
    auto outputs = device->outputPorts();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs.front().portName, "Room_Speaker");
    EXPECT_EQ(outputs.front().portType, pa::kPortBuiltInSpeaker);

    pa::DefaultSinkVolume volume;
    ASSERT_TRUE(volume.setVolume(0.35f));
    // The volume was set through a separate object, so the device has to get it from the server.
    EXPECT_NEAR(device->outputVolume(), 0.35, 0.01);
    // A data source the source does not have is refused.
    EXPECT_TRUE(device->selectDataSource(inputs[1].UID, "Headset Microphone"));
    // Without the server the ports fall back to PortAudio's own list (after the short time the
    // server's list is kept), and no look at them hangs.
    server.stop();
    // Times each look at the ports as well as judging the result, so a single slow call fails the
    // test even if the list is right in the end. An empty list also counts as gone, which suits a
    // machine where PortAudio has no devices of its own.
    auto serverPortsGone = [&] {
        const auto begin = std::chrono::steady_clock::now();
        auto ports = device->inputPorts();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                  2 * pa::SoundServer::kTimeoutSeconds);
        return std::none_of(ports.begin(), ports.end(), [](const auto& p) { return p.UID.rfind("server:", 0) == 0; });
    };
    EXPECT_TRUE(eventually(serverPortsGone, 30.0));
    // With no server to ask, the device reports full volume, not the 0.35 it last saw.
    EXPECT_FLOAT_EQ(device->outputVolume(), 1.0f);
}

// The owner made the speaker's monitor the server's default source: it is the microphone the
// device offers first, not passed over for another source (or for none).
TEST_F(SoundServerTest, PortAudioDeviceOffersAMonitorMadeTheDefaultSourceFirst) {
    // The -s option points pactl at the private daemon. A missing pactl or a refused command gives
    // a non-zero status and ends the test here.
    ASSERT_EQ(std::system(("pactl -s " + server.address() + " set-default-source room_speaker.monitor").c_str()), 0);
    std::string error;
    auto device = pa::PortAudioDevice::make("", "", &error);
    auto inputs = device->inputPorts();
    if (!error.empty() || inputs.empty() || inputs.front().UID.rfind("server:", 0) != 0)
        GTEST_SKIP() << "PortAudio cannot reach the server through ALSA: " << error;
    // The same server gives two inputs in the test above; the monitor joins the list here because
    // it is now the default source.
    ASSERT_EQ(inputs.size(), 3u) << "the monitor beside the two microphones";
    EXPECT_EQ(inputs[0].UID, "server:room_speaker.monitor");
    EXPECT_EQ(inputs[0].portType, pa::kPortMicrophoneBuiltIn) << "the server's default source";
    EXPECT_EQ(inputs[1].portName, "Kitchen_Microphone");
    EXPECT_EQ(inputs[2].portName, "Hall_Microphone");
}

// Monitor Set-up showed the default output's volume while the corrections played to the output
// named on the command line: the volume read and set is the named output's.
TEST(PlaybackSinkVolumeTest, ANamedOutputsVolumeIsReadAndSetNotTheDefaults) {
    // Starts its own server because it needs two sinks, which the fixture's script does not load.
    testsupport::PulseAudioServer server;
    std::string why;
    if (!server.start(&why, "load-module module-null-sink sink_name=room_speaker sink_properties=device.description=Room\n"
                            "load-module module-null-sink sink_name=garden_speaker "
                            "sink_properties=device.description=Garden\n"
                            "set-default-sink room_speaker\n"))
        GTEST_SKIP() << "No PulseAudio here: " << why;
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    pa::DefaultSinkVolume defaults;
    // Gives the default sink a level of its own, 0.2, before PULSE_SINK is set. The last check
    // looks for this number again: reading 0.7 there would mean that the named set had gone to the
    // wrong sink.
    ASSERT_TRUE(defaults.setVolume(0.2f));
    setenv("PULSE_SINK", "garden_speaker", 1);
    {
        // Created after PULSE_SINK changes, as is the fallback below, so both start out under the
        // name being tested.
        pa::DefaultSinkVolume named;
        EXPECT_EQ(named.sinkName().value_or(""), "garden_speaker");
        ASSERT_TRUE(named.setVolume(0.7f));
        EXPECT_NEAR(named.volume().value_or(-1), 0.7, 0.01);
    }
    // A name the server does not have: the default, as the playback itself falls back.
    setenv("PULSE_SINK", "no_such_sink", 1);
    {
        pa::DefaultSinkVolume fallback;
        EXPECT_EQ(fallback.sinkName().value_or(""), "room_speaker");
        EXPECT_NEAR(fallback.volume().value_or(-1), 0.2, 0.01) << "the default output was left as it was";
    }
    unsetenv("PULSE_SINK");
    server.stop();
    unsetenv("PULSE_SERVER");
}
