/*
 * Opens and closes the session wrapper for the requests the program makes and checks the category,
 * options, channels, rate and buffer that result, then scripts device failures at one stage after
 * another. request() builds the requests, failOperation() makes a chosen device call fail, and
 * callCount() shows how many attempts were made. The failure tests settle what state is left
 * behind: a rate, a buffer or audio units that cannot be had close the session again, a port that
 * cannot be restored leaves it open, and a close that keeps failing blocks every later activation.
 * Tests with several stages must undo one scripted limit before setting the next.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace enginetest;
namespace pa = platform::audio;
using Op = ScriptedAudioDevice::Operation;
using Request = RozeAudioSession::ActivationRequest;

namespace {

// The engine's account carries no advice of its own: each place that shows it says the way on.
const std::string kAdvice;

// Name and UID stay the same whatever the type, so the headset can appear as a BluetoothHFP
// microphone and a BluetoothA2DPOutput output and still be one device.
pa::AudioPortDescription bluetoothHeadset(const char* type = "BluetoothHFP") {
    pa::AudioPortDescription p;
    p.portType = type;
    p.portName = "Headset";
    p.UID = "scripted.headset";
    p.channels = 1;
    return p;
}

class RozeAudioSessionTest : public EngineFixture {
protected:
    // Without a category the wrapper derives it from the directions: input and output give
    // PlayAndRecord, input alone Record, output alone Playback. By default no audio units are made
    // and Bluetooth is not wished for.
    static Request request(std::optional<std::string> category, std::uint64_t options, bool in, bool out,
                           std::int64_t rate = 48000, bool units = false, bool bluetooth = false) {
        Request r;
        r.category = std::move(category);
        r.categoryOptions = options;
        r.inputEnabled = in;
        r.outputEnabled = out;
        r.initialTargetSampleRate = rate;
        r.createAudioUnits = units;
        r.useBluetoothWhenAvailable = bluetooth;
        return r;
    }
};

} // namespace

// The requests the screens and the engine make, as the activation table lists them.
TEST_F(RozeAudioSessionTest, EveryRequesterGetsTheSessionItAskedFor) {
    const std::string PlayAndRecord(pa::kCategoryPlayAndRecord), Record(pa::kCategoryRecord),
        Playback(pa::kCategoryPlayback);
    // The fields after the request are what the session must report once active. A direction not
    // asked for has 0 channels. Options survive only in PlayAndRecord, where 4 becomes 8 without a
    // Bluetooth device; Record asked with 8 and Playback asked with 4 both end at 0.
    struct Case {
        const char* requester;
        Request request;
        std::string category;
        std::uint32_t options;
        long inputChannels;
        long outputChannels;
        double rate;
    };
    // Made outside the table because request() takes no ports. It names the port by type, not by
    // name, and "Default" accepts the microphone and direction already selected.
    Request voiceRecording = request(Record, 0, true, false, 48000, true, false);
    voiceRecording.requiredAudioInputPort = "MicrophoneBuiltIn";
    voiceRecording.requiredAudioInputDataSource = "Default";
    voiceRecording.requiredAudioInputPolarPattern = "Default";
    const Case cases[] = {
        {"monitoring with a correction sound, Bluetooth preferred",
         request(std::nullopt, 4, true, true, 48000, false, true), PlayAndRecord, 8, 1, 1, 48000},
        {"monitoring without a correction sound", request(std::nullopt, 8, true, false), Record, 0, 1, 0, 48000},
        {"main screen after a 4,096-frame problem", request(PlayAndRecord, 0, true, true, 48000, true, true),
         PlayAndRecord, 0, 1, 1, 48000},
        {"block-size change restart", request(PlayAndRecord, 0, true, true, 48000, false, true), PlayAndRecord, 0, 1, 1,
         48000},
        {"file playback of a mono recording", request(Playback, 0, false, true, 32000, true, true), Playback, 0, 0, 1,
         32000},
        {"reset after playback only", request(Playback, 0, false, true, 48000, true, true), Playback, 0, 0, 1, 48000},
        {"voice-command playback", request(std::nullopt, 4, false, true, 44100, true, true), Playback, 0, 0, 1, 44100},
        {"voice-command recording", voiceRecording, Record, 0, 1, 0, 48000},
        {"pretend monitoring", request(std::nullopt, 4, true, true, 48000, true, true), PlayAndRecord, 8, 1, 1, 48000},
        {"test tone", request(std::nullopt, 0, false, true, 48000, true, true), Playback, 0, 0, 1, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requester);
        // Each requester starts from a fresh fixture, so the category and rate of the one before
        // cannot make a case pass.
        SetUp();
        // Made after SetUp and before the activation, so that its count of two holds this case's
        // changes alone.
        NotificationRecorder categoryChanges({notifications::kAudioNotificationCategoryChange});
        ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(c.request), RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        EXPECT_TRUE(wrapper().isActive());
        EXPECT_EQ(session().category(), c.category);
        EXPECT_EQ(session().categoryOptions(), c.options);
        EXPECT_EQ(session().inputNumberOfChannels(), c.inputChannels);
        EXPECT_EQ(session().outputNumberOfChannels(), c.outputChannels);
        EXPECT_DOUBLE_EQ(session().sampleRate(), c.rate);
        // The buffer is held at 1024 frames whatever the rate, so its duration varies: about 21.3
        // ms at 48000 and 32 ms at 32000.
        EXPECT_NEAR(session().IOBufferDuration(), 1024.0 / c.rate, 1e-9);
        EXPECT_EQ(wrapper().currentAudioSessionCategory(), c.category);
        // An ASSERT, as the next check dereferences the port. The primary port is the input when
        // there is one, even where the session also plays.
        ASSERT_TRUE(wrapper().currentAudioSessionPrimaryPort());
        EXPECT_EQ(wrapper().currentAudioSessionPrimaryPort()->portName,
                  c.request.inputEnabled ? "Built-In Microphone" : "Speaker");
        // The engine is a shared instance, so units left from an earlier case would show up here
        // in a case that asked for none.
        EXPECT_EQ(Novocaine::sharedInstance()->hasAudioUnit(), c.request.createAudioUnits);
        EXPECT_EQ(wrapper().lastSelectedSamplingRate(), c.rate);

        EXPECT_TRUE(wrapper().setAudioSessionInactive());
        EXPECT_FALSE(wrapper().isActive());
        EXPECT_FALSE(wrapper().currentAudioSessionCategory());
        EXPECT_EQ(categoryChanges.texts(notifications::kAudioNotificationCategoryChange).size(), 2u)
            << "one for the activation, one for the deactivation";
        TearDown();
    }
}

// The options depend on a Bluetooth microphone being present, the rate on Bluetooth being wished
// for as well. The second and fifth rows differ in the wish alone: without it no rate is asked of
// the hardware, with it 8000 is, although the request says 48000.
TEST_F(RozeAudioSessionTest, BluetoothShapesOptionsAndRate) {
    struct Case {
        const char* name;
        bool headsetPresent;
        std::uint64_t options;
        bool in, out, bluetooth;
        std::uint32_t expectedOptions;
        double expectedPreferredRate; // 0: the hardware was not asked
    };
    const Case cases[] = {
        {"options 4 without a Bluetooth device become 8", false, 4, true, true, false, 8, 0},
        {"options 4 with one stay 4", true, 4, true, true, false, 4, 0},
        {"options 8 never change", true, 8, true, true, false, 8, 0},
        {"options 0 never change", false, 0, true, true, false, 0, 0},
        {"a Bluetooth microphone leading the route runs at 8,000 Hz", true, 4, true, true, true, 4, 8000},
        {"playback to a Bluetooth device runs at 44,100 Hz", true, 0, false, true, false, 0, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.headsetPresent) {
            // The built-in microphone is first in the list, so the headset has to be chosen to
            // lead the route. On the output side the headset comes first.
            device->setInputPorts({ScriptedAudioDevice::builtInMicrophone(), bluetoothHeadset()});
            device->setOutputPorts({bluetoothHeadset("BluetoothA2DPOutput"), ScriptedAudioDevice::speaker()});
        }
        ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(
                      request(std::nullopt, c.options, c.in, c.out, 48000, false, c.bluetooth)),
                  RozeAudioSession::audioSessionStatus_OK)
            << wrapper().errorMessage().value_or("");
        // Availability is about microphones: in the playback row the headset is connected, yet it
        // does not count because the request takes no input.
        EXPECT_EQ(wrapper().isBluetoothAvailable(), c.headsetPresent && c.in);
        EXPECT_EQ(session().categoryOptions(), c.expectedOptions);
        EXPECT_EQ(session().preferredSampleRate(), c.expectedPreferredRate);
        // Only the two rows with a Bluetooth wish expect a rate other than 0, so that rate also
        // tells whether Bluetooth should have been selected.
        EXPECT_EQ(wrapper().wasBluetoothSelected(), c.expectedPreferredRate != 0);
        TearDown();
    }
}

TEST_F(RozeAudioSessionTest, RateAndPeriodTheHardwareCannotGiveFailTheActivation) {
    // The hardware is fixed at 44100 while request() asks for 48000 by default.
    device->setSampleRate(44100);
    device->setSupportedSampleRates({44100});
    // Playback accepts the rate it gets ...
    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(request(std::nullopt, 0, false, true)),
              RozeAudioSession::audioSessionStatus_OK);
    EXPECT_DOUBLE_EQ(session().sampleRate(), 44100);
    // Closed here so that the microphone request starts from an inactive session and its failure
    // is its own.
    ASSERT_TRUE(wrapper().setAudioSessionInactive());

    // ... a microphone does not, and the session is closed again.
    EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(request(std::nullopt, 0, true, false)),
              RozeAudioSession::audioSessionStatus_Failed);
    EXPECT_EQ(wrapper().errorMessage(), "Unable to set the Sample Rate for Built-In Microphone to 48000." + kAdvice);
    EXPECT_FALSE(wrapper().isActive());
    // The wrapper's flag and the device's state are checked apart, since a failed activation could
    // clear the first and leave the device running.
    EXPECT_FALSE(device->isActiveOnDevice());

    // An empty list lifts the limit on rates, which lets the activation get past the rate and fail
    // on the buffer instead. One frame over 1024 is enough to fail.
    device->setSupportedSampleRates({});
    device->setFixedBufferFrames(1025);
    EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(request(std::nullopt, 0, true, false)),
              RozeAudioSession::audioSessionStatus_Failed);
    EXPECT_EQ(wrapper().errorMessage(), "IODuration setting resulted in a buffer size of: 1025.000000" + kAdvice);

    // Without a fixed size the buffer can be 1024 again, leaving the refused category as the one
    // cause of failure.
    device->setFixedBufferFrames(std::nullopt);
    device->failOperation(Op::SetCategory, pa::kSessionErrorIncompatibleCategory);
    EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(request(std::nullopt, 0, true, true)),
              RozeAudioSession::audioSessionStatus_Failed);
    // A result of 0 from this rfind means that the message starts with the text. The system's own
    // wording after it is left open, and the code is looked for separately.
    EXPECT_EQ(wrapper().errorMessage()->rfind("setCategory:AVAudioSessionCategoryPlayAndRecord failed :: ", 0), 0u);
    EXPECT_NE(wrapper().errorMessage()->find("Error Code = '!cat'"), std::string::npos) << *wrapper().errorMessage();
}

TEST_F(RozeAudioSessionTest, ARouteThatCannotBeRestoredLeavesTheSessionActive) {
    // CannotSetPorts is not Failed: the session runs, on another microphone than the one asked
    // for, so it has to be closed before the next request.
    Request r = request(std::nullopt, 8, true, false);
    r.requiredAudioInputPort = "USB Microphone";
    EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(r), RozeAudioSession::audioSessionStatus_CannotSetPorts);
    EXPECT_EQ(wrapper().errorMessage(), "'USB Microphone' was not available" + kAdvice);
    EXPECT_TRUE(wrapper().isActive());
    EXPECT_TRUE(wrapper().setAudioSessionInactive());

    // Without any microphone a capturing session cannot be had at all.
    device->setInputPorts({});
    EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(request(std::nullopt, 8, true, false)),
              RozeAudioSession::audioSessionStatus_CannotSetPorts);
    EXPECT_EQ(wrapper().errorMessage(), "There is no microphone to listen with" + kAdvice);
}

TEST_F(RozeAudioSessionTest, UnitsThatCannotBeMadeCloseTheSession) {
    // The session is already active when the units are made, so this late failure has to undo the
    // activation as well as report itself.
    device->failOperation(Op::UnitInitialize, pa::kUnitErrFailedInitialization);
    EXPECT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_Failed);
    EXPECT_EQ(
        wrapper().errorMessage(),
        "Couldn't initialize the audio unit :: 'The audio unit is unable to be initialized' :: Error Code = -10875" +
            kAdvice);
    EXPECT_FALSE(wrapper().isActive());
    EXPECT_FALSE(device->isActiveOnDevice());
}

TEST_F(RozeAudioSessionTest, DeactivationRetriesThenGivesUpForGood) {
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK);
    // The -1 keeps the refusal going for every attempt, not just the first.
    device->failOperation(Op::Deactivate, pa::kSessionErrorIsBusy, -1);
    EXPECT_FALSE(wrapper().setAudioSessionInactive());
    // All five attempts happen inside the one call. Afterwards the attempt counter is back at 0,
    // while the failed and pending flags stay set.
    EXPECT_EQ(device->callCount(Op::Deactivate), 5);
    EXPECT_TRUE(wrapper().didCloseFail());
    EXPECT_TRUE(wrapper().isClosePending());
    EXPECT_EQ(wrapper().inactiveSettingAttempt(), 0);
    // Copied now, because the later activation must quote this same text in its own error.
    const std::string detail = *wrapper().closeErrorMessage();
    EXPECT_NE(detail.find("'!act'"), std::string::npos) << detail;

    // Final for the process: nothing opens or closes any more.
    auto activations = device->callCount(Op::Activate);
    EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(request(std::nullopt, 8, true, false)),
              RozeAudioSession::audioSessionStatus_Failed);
    EXPECT_EQ(wrapper().errorMessage(),
              "Cannot start audio session as previous session close failed with error: " + detail);
    EXPECT_EQ(device->callCount(Op::Activate), activations);
    EXPECT_FALSE(wrapper().setAudioSessionInactive());
    EXPECT_EQ(device->callCount(Op::Deactivate), 5);
}

TEST_F(RozeAudioSessionTest, AServerRestartDuringDeactivationCountsAsClosed) {
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK);
    device->failOperation(Op::Deactivate, pa::kSessionErrorMediaServicesFailed, -1);
    // The reset arrives with the second refusal; the refusal before it counted as a failure.
    device->setOperationObserver([this](Op op, bool refused) {
        // The count already includes the call being refused, so 2 is the second refusal. The reset
        // is raised from inside that call, and the loop must see it before a third attempt.
        if (op == Op::Deactivate && refused && device->callCount(Op::Deactivate) == 2)
            device->raiseMediaServicesReset();
    });
    EXPECT_TRUE(wrapper().setAudioSessionInactive());
    // Cleared before the remaining checks, since the observer holds this test object and would act
    // on later calls.
    device->setOperationObserver(nullptr);
    EXPECT_EQ(device->callCount(Op::Deactivate), 2);
    EXPECT_FALSE(wrapper().isActive());
    EXPECT_FALSE(wrapper().didCloseFail());
    EXPECT_EQ(wrapper().closeErrorMessage(), "");

    // An inactive session closes at once, and forgets its category and port.
    EXPECT_TRUE(wrapper().setAudioSessionInactive());
    EXPECT_FALSE(wrapper().currentAudioSessionCategory());
    EXPECT_FALSE(wrapper().currentAudioSessionPrimaryPort());
}

TEST_F(RozeAudioSessionTest, ReactivationAfterAnInterruptionTriesFiveTimes) {
    ASSERT_EQ(activate(true, false), RozeAudioSession::audioSessionStatus_OK);
    // The activation above has been counted already, so the retries are measured as a difference
    // from here.
    auto activations = device->callCount(Op::Activate);
    device->failOperation(Op::Activate, pa::kSessionErrorIsBusy, -1);
    // Empty until the block runs, which tells "not answered yet" from an answer of false.
    std::optional<bool> outcome;
    wrapper().resetAudioSessionActiveWithCompletionBlock([&](bool ok) { outcome = ok; });
    // The retries go on through the run loop after the call has returned, so the loop has to be
    // run until the block reports.
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return outcome.has_value(); }, 100));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(device->callCount(Op::Activate) - activations, 5);
    EXPECT_EQ(wrapper().activeSettingAttempt(), 0);
}
