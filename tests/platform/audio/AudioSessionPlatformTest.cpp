/*
 * Drives an audio session through a scripted device in place of real hardware. The fixture gives
 * the device its ports and installs it; the tests then set categories and preferences on the
 * session, or raise events on the device, and check the route, the error codes and the
 * notifications that come out. Events raised by a test arrive before the call returns, while a
 * category change is reported later from elsewhere and has to be waited for.
 */
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/ScriptedAudioDevice.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace platform;
using namespace platform::audio;

namespace {

// The UID comes from the name, so the headset built as an input, as an output or as a preference
// is "uid.Headset" each time and counts as one device.
AudioPortDescription port(const char* type, const char* name, int channels = 1) {
    AudioPortDescription p;
    p.portType = type;
    p.portName = name;
    p.UID = std::string("uid.") + name;
    p.channels = channels;
    return p;
}

// Each test gets a new device and session. Both hold the device: the test scripts it through its
// own pointer, and the session answers from it.
class AudioSessionPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = ScriptedAudioDevice::make();
        // The headset is listed both as an input and as an output, so choosing it can move both
        // directions. The speaker alone has two channels.
        device->setInputPorts({port("MicrophoneBuiltIn", "Mic"), port("BluetoothHFP", "Headset")});
        device->setOutputPorts({port("Speaker", "Speaker", 2), port("BluetoothHFP", "Headset")});
        session.installDevice(device);
    }

    static std::vector<std::string> names(const std::vector<AudioPortDescription>& ports) {
        std::vector<std::string> n;
        for (const auto& p : ports)
            n.push_back(p.portName);
        return n;
    }

    std::shared_ptr<ScriptedAudioDevice> device;
    AudioSessionPlatform session;
};

} // namespace

TEST_F(AudioSessionPlatformTest, CategoryOptionsAndPreferenceDecideTheRoute) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string_view category;
        std::uint32_t options;
        bool preferHeadset;
        V available;
        V inputs;
        V outputs;
    };
    const Case cases[] = {
        {"record without Bluetooth hides the headset", kCategoryRecord, 0, false, {"Mic"}, {"Mic"}, {}},
        {"Bluetooth allowed lists it; the default stays",
         kCategoryRecord,
         kCategoryOptionAllowBluetooth,
         false,
         {"Mic", "Headset"},
         {"Mic"},
         {}},
        {"a preferred headset carries both directions",
         kCategoryPlayAndRecord,
         kCategoryOptionAllowBluetooth,
         true,
         {"Mic", "Headset"},
         {"Headset"},
         {"Headset"}},
        {"default-to-speaker keeps playback on the speaker",
         kCategoryPlayAndRecord,
         kCategoryOptionAllowBluetooth | kCategoryOptionDefaultToSpeaker,
         true,
         {"Mic", "Headset"},
         {"Headset"},
         {"Speaker"}},
        {"playback has no microphone", kCategoryPlayback, 0, false, {"Mic"}, {}, {"Speaker"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.setCategory(c.category, c.options));
        // One session serves all the cases, so the headset preferred in one would otherwise still
        // be preferred in the next.
        ASSERT_TRUE(session.setPreferredInput(std::nullopt));
        if (c.preferHeadset) {
            // Has to follow setCategory(): without the Bluetooth option the headset is not
            // available and the preference is refused, as the next test shows.
            ASSERT_TRUE(session.setPreferredInput(port("BluetoothHFP", "Headset")));
        }
        EXPECT_EQ(names(session.availableInputs()), c.available);
        auto route = session.currentRoute();
        EXPECT_EQ(names(route.inputs), c.inputs);
        EXPECT_EQ(names(route.outputs), c.outputs);
        // Both input ports have one channel, so the count is 1 with an input in the route and 0
        // without.
        EXPECT_EQ(session.inputNumberOfChannels(), c.inputs.empty() ? 0 : 1);
    }
}

TEST_F(AudioSessionPlatformTest, PreferencesAreCheckedAgainstTheHardware) {
    ASSERT_TRUE(session.setCategory(kCategoryPlayAndRecord, 0));
    std::error_code ec;
    // The headset is not available without the Bluetooth option.
    EXPECT_FALSE(session.setPreferredInput(port("BluetoothHFP", "Headset"), &ec));
    EXPECT_EQ(ec.value(), kParamErr);
    // The speaker has two channels, the microphone one.
    EXPECT_TRUE(session.setPreferredOutputNumberOfChannels(1));
    EXPECT_EQ(session.outputNumberOfChannels(), 1);
    // More channels than the microphone has are refused, and the count in use stays as it was.
    EXPECT_FALSE(session.setPreferredInputNumberOfChannels(2, &ec));
    EXPECT_EQ(session.inputNumberOfChannels(), 1);
    ASSERT_TRUE(session.setCategory(kCategoryPlayback, 0));
    // Playback has no input in its route, so even one channel is refused, with the error for the
    // category and not the one for a bad parameter.
    EXPECT_FALSE(session.setPreferredInputNumberOfChannels(1, &ec));
    EXPECT_EQ(ec.value(), kSessionErrorIncompatibleCategory);

    // A rate the hardware cannot run at is an offer turned down quietly; the period follows the rate.
    device->setSupportedSampleRates({44100, 48000});
    EXPECT_TRUE(session.setPreferredSampleRate(32000));
    EXPECT_DOUBLE_EQ(session.sampleRate(), 48000);
    // The wish is kept as given, apart from the rate in use: 32000 asked for, 48000 running.
    EXPECT_DOUBLE_EQ(session.preferredSampleRate(), 32000);
    EXPECT_TRUE(session.setPreferredSampleRate(44100));
    // 1024 frames at 44100 Hz, about 23.2 ms. The rate is set first because the period depends on
    // it.
    EXPECT_TRUE(session.setPreferredIOBufferDuration(1024.0 / 44100));
    EXPECT_NEAR(session.IOBufferDuration(), 1024.0 / 44100, 1e-9);
    EXPECT_FALSE(session.setPreferredSampleRate(-1, &ec));

    // The failure is good for one activation only; the second setActive(true) below succeeds
    // without any reset.
    device->failOperation(ScriptedAudioDevice::Operation::Activate, kSessionErrorCannotStartRecording);
    EXPECT_FALSE(session.setActive(true, &ec));
    EXPECT_EQ(ec.value(), kSessionErrorCannotStartRecording);
    EXPECT_EQ(ec.category(), audioSessionErrorCategory());
    EXPECT_FALSE(session.isActive());
    EXPECT_TRUE(session.setActive(true));
    EXPECT_TRUE(session.isActive());
}

TEST_F(AudioSessionPlatformTest, HardwareEventsArePostedWithTheirDetails) {
    struct Seen {
        std::mutex m;
        std::vector<std::string> names;
        std::vector<unsigned long> values;
        std::vector<std::thread::id> threads;
    } seen;
    auto& center = NotificationCenter::defaultCenter();
    // Makes a handler that notes the name, the thread and the number stored under `key`. It notes
    // 99 when there is no key to look for or the notification lacks it.
    auto record = [&seen](const char* key) {
        return [&seen, key](const Notification& n) {
            std::lock_guard lock(seen.m);
            seen.names.push_back(n.name);
            auto it = key ? n.userInfo.find(key) : n.userInfo.end();
            seen.values.push_back(it != n.userInfo.end() ? std::any_cast<unsigned long>(it->second) : 99);
            seen.threads.push_back(std::this_thread::get_id());
        };
    };
    // Declared after `seen`, so the tokens are destroyed before the data their handlers refer to.
    // The center is shared by the whole process.
    ObserverToken a(center.addObserver(std::string(kAudioSessionInterruptionNotification),
                                       record(kAudioSessionInterruptionOptionKey.data())));
    ObserverToken b(center.addObserver(std::string(kAudioSessionRouteChangeNotification),
                                       record(kAudioSessionRouteChangeReasonKey.data())));
    ObserverToken c(center.addObserver(std::string(kAudioSessionMediaServicesWereLostNotification), record(nullptr)));

    ASSERT_TRUE(session.setActive(true));
    device->raiseInterruption(InterruptionType::Began);
    EXPECT_FALSE(session.isActive()) << "an interruption takes the session away";
    device->raiseInterruption(InterruptionType::Ended, true);
    device->raiseRouteChange(RouteChangeReason::OldDeviceUnavailable);
    device->raiseMediaServicesLost();
    {
        std::lock_guard lock(seen.m);
        ASSERT_EQ(seen.names.size(), 4u);
        // In order: the start of the interruption carries no option (99), its end says to resume,
        // the route change gives its reason (2), and the lost services are recorded without a key
        // (99).
        EXPECT_EQ(seen.values, (std::vector<unsigned long>{99, kInterruptionOptionShouldResume, 2, 99}));
        for (auto id : seen.threads)
            EXPECT_EQ(id, std::this_thread::get_id()) << "posted on the raising thread";
        seen.names.clear();
        seen.values.clear();
    }

    // A category change while active is reported as the hardware would, from elsewhere.
    ASSERT_TRUE(session.setCategory(kCategoryRecord, 0));
    ASSERT_TRUE(session.setActive(true));
    ASSERT_TRUE(session.setCategory(kCategoryPlayAndRecord, 0));
    // Waited for as long as a busy machine takes to report it; only a hung program reaches the bound.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        {
            // Locked only for the look at the values and released before the sleep, so the handler
            // on the other thread can get in.
            std::lock_guard lock(seen.m);
            if (!seen.values.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.values, (std::vector<unsigned long>{static_cast<unsigned long>(RouteChangeReason::CategoryChange)}));
}
