/*
 * Activates the session wrapper on a scripted audio device with an owner's saved choice of port,
 * microphone and direction, then checks the route it ends on, the result code and the error text.
 * RouteTest loads the device with known ports, monitoring() turns a choice into a request, and
 * routeInput() and selectedPattern() read the outcome back from the session, not from the wrapper.
 * Two tests run tables of cases and set the fixture up anew between them, because ports,
 * selections and scripted failures live on the device. The others depend on their order of steps:
 * activation records the route and rate that the later checks compare with.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace enginetest;
namespace pa = platform::audio;
using Op = ScriptedAudioDevice::Operation;
using Request = RozeAudioSession::ActivationRequest;

namespace {

// Front offers two directions with one already selected, while Back offers none. The cases lean on
// this difference: a request for Back needs no direction, and one for Front does.
pa::AudioPortDescription builtIn() {
    pa::AudioPortDescription p = ScriptedAudioDevice::builtInMicrophone();
    pa::AudioDataSourceDescription front;
    front.dataSourceID = 1;
    front.dataSourceName = "Front";
    front.supportedPolarPatterns = {"Omnidirectional", "Cardioid"};
    front.selectedPolarPattern = "Omnidirectional";
    pa::AudioDataSourceDescription back;
    back.dataSourceID = 2;
    back.dataSourceName = "Back";
    p.dataSources = {front, back};
    p.selectedDataSource = "Front";
    return p;
}

// The UID is built from name and type, so equal arguments give an equal description and a test can
// make a port again to select it. Two ports of one name and type would share a UID; twin() in the
// last test replaces it for that reason.
pa::AudioPortDescription port(const char* type, const char* name) {
    pa::AudioPortDescription p;
    p.portType = type;
    p.portName = name;
    p.UID = std::string("scripted.") + name + "." + type;
    return p;
}

class RouteTest : public EngineFixture {
protected:
    // Of the three inputs, the built-in port alone has microphones to choose from. The headset
    // stands under one name on both the input and the output side, which lets a Bluetooth wish be
    // met for both.
    void SetUp() override {
        EngineFixture::SetUp();
        device->setInputPorts({builtIn(), port("MicrophoneWired", "Headset Mic"), port("BluetoothHFP", "Headset")});
        device->setOutputPorts({ScriptedAudioDevice::speaker(), port("BluetoothHFP", "Headset")});
    }

    // An absent value and "Default" are different requests: "Default" accepts whatever is
    // selected, while an absent microphone or direction is an error where the port has some to
    // choose from.
    static Request monitoring(std::optional<std::string> input, std::optional<std::string> source,
                              std::optional<std::string> pattern, std::optional<std::string> output = std::nullopt,
                              bool bluetooth = false) {
        Request r;
        r.categoryOptions = 4;
        r.inputEnabled = true;
        r.outputEnabled = true;
        r.useBluetoothWhenAvailable = bluetooth;
        r.requiredAudioInputPort = std::move(input);
        r.requiredAudioInputDataSource = std::move(source);
        r.requiredAudioInputPolarPattern = std::move(pattern);
        r.requiredAudioOutputPort = std::move(output);
        return r;
    }

    // A port with a selected microphone reads as "Built-In Microphone.Front", one without as plain
    // "Headset Mic". The empty check comes first because front() on an empty list is undefined.
    std::string routeInput() {
        auto inputs = session().currentRoute().inputs;
        return inputs.empty() ? "(none)" : RozeAudioSession::routeText(inputs.front());
    }
    // "(none)" covers both a port without microphones and a microphone without directions, such as
    // Back.
    std::string selectedPattern() {
        auto source = session().inputDataSource();
        return source && source->selectedPolarPattern ? *source->selectedPolarPattern : "(none)";
    }
};

} // namespace

// Result 1 goes with no error message, and result 2 with the reason the choice could not be
// restored.
TEST_F(RouteTest, TheOwnersChoiceIsRestoredOrTheReasonGiven) {
    struct Case {
        const char* name;
        Request request;
        std::int64_t result;
        std::string error; // without the advice sentence
        std::string input;
        std::string pattern;
        // When false, Back is asked for but the route stays on Front, and the wrapper has to
        // notice this by waiting for the change instead of trusting the call.
        bool selectionsTakeEffect = true;
        // Makes selecting an input fail with -10878, the code the expected text carries twice.
        bool refuseSelection = false;
    };
    const std::string kBuiltIn = "Built-In Microphone";
    // Small differences between rows matter. A microphone or direction missing from a port's list
    // is passed over with 1, but naming none where a list exists gives 2: Front without a
    // direction fails, Back without one passes. The output 'Nope' gives 2 on its own, yet 1 beside
    // a Bluetooth wish, where the chosen ports have no say.
    const std::vector<Case> cases = {
        {"a Bluetooth wish wins over the chosen ports",
         monitoring("Headset Mic", std::nullopt, std::nullopt, "Nope", true), 1, "", "Headset", "(none)"},
        {"a port type matches the first port of that type", monitoring("MicrophoneWired", "Default", "Default"), 1, "",
         "Headset Mic", "(none)"},
        {"Default keeps what is selected", monitoring(kBuiltIn, "Default", "Default"), 1, "", kBuiltIn + ".Front",
         "Omnidirectional"},
        {"a microphone the port lacks is passed over", monitoring(kBuiltIn, "Bottom", "Default"), 1, "",
         kBuiltIn + ".Front", "Omnidirectional"},
        {"another microphone is selected", monitoring(kBuiltIn, "Back", std::nullopt), 1, "", kBuiltIn + ".Back",
         "(none)"},
        {"a direction the microphone lacks is passed over", monitoring(kBuiltIn, "Front", "Subcardioid"), 1, "",
         kBuiltIn + ".Front", "Omnidirectional"},
        {"another direction is selected", monitoring(kBuiltIn, "Front", "Cardioid"), 1, "", kBuiltIn + ".Front",
         "Cardioid"},
        {"the output is only confirmed, never switched to", monitoring(kBuiltIn, "Default", "Default", "Nope"), 2,
         "The output: 'Nope' was not available", kBuiltIn + ".Front", "Omnidirectional"},
        {"a port with microphones needs one chosen", monitoring("MicrophoneBuiltIn", std::nullopt, std::nullopt), 2,
         "Microphone options exist for 'MicrophoneBuiltIn', none have been selected", kBuiltIn + ".Front",
         "Omnidirectional"},
        {"a microphone with directions needs one chosen", monitoring(kBuiltIn, "Front", std::nullopt), 2,
         "Direction options exist for 'Built-In Microphone', none have been selected", kBuiltIn + ".Front",
         "Omnidirectional"},
        {"a port without microphones cannot have one", monitoring("Headset Mic", "Front", std::nullopt), 2,
         "Microphone options exist for 'Headset Mic', none have been selected", "Headset Mic", "(none)"},
        {"a microphone that does not come", monitoring(kBuiltIn, "Back", std::nullopt), 2,
         "'Back' was not set as preferred microphone after waiting.", kBuiltIn + ".Front", "Omnidirectional", false},
        {"a port the hardware refuses", monitoring("Headset Mic", std::nullopt, std::nullopt), 2,
         "Set preferred input of 'Headset Mic' failed 'The operation couldn't be completed. (AudioSession error "
         "-10878.) :: 'The parameter is not supported' :: Error Code = -10878'",
         kBuiltIn + ".Front", "Omnidirectional", true, true},
        {"an unknown port", monitoring("USB Microphone", std::nullopt, std::nullopt), 2,
         "'USB Microphone' was not available", kBuiltIn + ".Front", "Omnidirectional"},
    };
    const std::string advice; // the engine's account carries no advice of its own
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once before the body and runs TearDown once
        // more after it, so both must bear being run twice in a row.
        SetUp();
        // Scripted after SetUp and before the activation, so that it acts on this case's device.
        device->setSelectionsTakeEffect(c.selectionsTakeEffect);
        if (c.refuseSelection)
            device->failOperation(Op::SelectInput, -10878);
        EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(c.request), c.result);
        if (c.result == 1)
            EXPECT_FALSE(wrapper().errorMessage()) << *wrapper().errorMessage();
        else
            EXPECT_EQ(wrapper().errorMessage(), c.error + advice);
        // Checked for result 2 as well: a choice that cannot be restored leaves the session open,
        // and whoever asked for it still has to close it.
        EXPECT_TRUE(wrapper().isActive());
        EXPECT_EQ(routeInput(), c.input);
        EXPECT_EQ(selectedPattern(), c.pattern);
        TearDown();
    }
}

TEST_F(RouteTest, TheRouteCheckNamesWhatMoved) {
    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(monitoring("Built-In Microphone", "Default", "Default")), 1);
    // The two checks answer in opposite senses. This one returns a message when something moved
    // and nothing when all is the same; the next returns true when the route is the same.
    EXPECT_FALSE(wrapper().checkAudioSessionCurrentRouteIsTheSame());
    EXPECT_TRUE(wrapper().isCurrentRouteTheSameAsOriginallySelected());

    // Changed directly on the session, past the wrapper, so the wrapper's record still says Front.
    // The rate and the buffer then move too, from 48000 to 44100 and from 1024 to 2048 frames, and
    // one message has to name all three.
    ASSERT_TRUE(session().setPreferredDataSource(builtIn(), "Back"));
    device->setSampleRate(44100);
    device->setFixedBufferFrames(2048);
    auto moved = wrapper().checkAudioSessionCurrentRouteIsTheSame();
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved,
              "Route or rate change:  Original input microphone: 'Built-In Microphone.Front' current: "
              "'Built-In Microphone.Back'.  Original sample rate: '48000' has changed to: '44100'.  Preferred buffer "
              "size is not 1024: '2048'. ");
    EXPECT_FALSE(wrapper().isCurrentRouteTheSameAsOriginallySelected());
}

// With no input to compare, the output decides: swapping the speaker for headphones makes the
// route a different one.
TEST_F(RouteTest, AnOutputOnlySessionHasNoMicrophoneToLose) {
    Request tone;
    tone.outputEnabled = true;
    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(tone), 1);
    EXPECT_TRUE(session().currentRoute().inputs.empty());
    EXPECT_TRUE(wrapper().isCurrentRouteTheSameAsOriginallySelected());
    device->setOutputPorts({port("Headphones", "Headphones")});
    EXPECT_FALSE(wrapper().isCurrentRouteTheSameAsOriginallySelected());

    // A capturing session whose microphone goes is no longer the same.
    SetUp();
    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(monitoring("Built-In Microphone", "Default", "Default")), 1);
    // Emptying the list takes away the microphone recorded at activation, which must count as a
    // change and not be mistaken for a session that had no input from the start.
    device->setInputPorts({});
    EXPECT_FALSE(wrapper().isCurrentRouteTheSameAsOriginallySelected());
}

// The check also repairs: true means that the rate is right when it returns, not that it had
// stayed so.
TEST_F(RouteTest, TheRateRecheckRestoresTheSetUpAndReportsAChangeOnce) {
    std::optional<std::string> message;
    EXPECT_FALSE(wrapper().isExistingSamplingRateTheSame(&message));
    EXPECT_EQ(message, "Audio session was not active - restart inappropriate.");

    ASSERT_EQ(wrapper().setAudioSessionActiveForCategory(monitoring("Built-In Microphone", "Default", "Default")), 1);
    // Listens before anything changes, so that its list at the end covers the whole run of checks.
    NotificationRecorder recorder({notifications::kAudioModelNotificationMicrophoneHasChanged});
    device->setSampleRate(44100);
    EXPECT_TRUE(wrapper().isExistingSamplingRateTheSame(&message));
    // The variable still held the text of the inactive check above, so the call has to clear it
    // when there is nothing to say.
    EXPECT_FALSE(message);
    EXPECT_DOUBLE_EQ(session().sampleRate(), 48000);
    EXPECT_TRUE(Novocaine::sharedInstance()->hasAudioUnit()) << "the units are made again";

    // Moves the input behind the wrapper's back. The first check reports it and takes the new
    // microphone as its reference, so the second has nothing to report.
    ASSERT_TRUE(session().setPreferredInput(port("MicrophoneWired", "Headset Mic")));
    EXPECT_TRUE(wrapper().isExistingSamplingRateTheSame(&message));
    EXPECT_EQ(message, "Microphone changed from 'Built-In Microphone.Front' to 'Headset Mic'");
    EXPECT_TRUE(wrapper().isExistingSamplingRateTheSame(&message));
    EXPECT_FALSE(message) << "an old change is not reported again";
    EXPECT_EQ(recorder.texts(notifications::kAudioModelNotificationMicrophoneHasChanged),
              std::vector<std::string>{"Microphone changed from 'Built-In Microphone.Front' to 'Headset Mic'"});

    // A rate the hardware will not go back to fails the check.
    device->setSampleRate(44100);
    // With 44100 as the one supported rate, the return to 48000 that worked earlier is now
    // impossible.
    device->setSupportedSampleRates({44100});
    EXPECT_FALSE(wrapper().isExistingSamplingRateTheSame(&message));
}

// Two identical USB microphones the sound server describes alike: a choice kept by the server's
// own name opens that one, even where the other was in use; the description they share, as an
// earlier version kept it, opens neither but says why, so that the owner chooses again in
// Monitor Set-up. The description used to open the first of them, whichever had been chosen.
TEST_F(RouteTest, MicrophonesWithOneNameAreRestoredByTheServersOwnName) {
    // The names are alike on purpose and the UIDs differ. A request gives the server's own name
    // without the prefix: "usb-2" has to find "server:usb-2".
    auto twin = [](const char* own) {
        pa::AudioPortDescription p = port("USBAudio", "USB Microphone");
        p.UID = std::string("server:") + own;
        return p;
    };
    struct Case {
        const char* name;
        std::optional<std::string> inUseBefore; // the UID of the input preferred before
        std::string required;
        std::int64_t result;
        std::string error;
        std::string input; // the route's input, by UID
    };
    const std::string advice; // the engine's account carries no advice of its own
    const Case cases[] = {
        {"the second by its own name", std::nullopt, "usb-2", 1, "", "server:usb-2"},
        {"the second while the first was in use", std::string("server:usb-1"), "usb-2", 1, "", "server:usb-2"},
        {"the first while the second was in use", std::string("server:usb-2"), "usb-1", 1, "", "server:usb-1"},
        {"the shared description", std::nullopt, "USB Microphone", 2,
         "'USB Microphone' could be any of 2 microphones of that name" + advice, ScriptedAudioDevice::builtInMicrophone().UID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->setInputPorts({ScriptedAudioDevice::builtInMicrophone(), twin("usb-1"), twin("usb-2")});
        // Puts the other twin in use first, so the case passes only if the activation really
        // switches and does not keep what it finds.
        if (c.inUseBefore) {
            for (const auto& p : session().availableInputs()) {
                if (p.UID == *c.inUseBefore) {
                    ASSERT_TRUE(session().setPreferredInput(p));
                }
            }
        }
        EXPECT_EQ(wrapper().setAudioSessionActiveForCategory(monitoring(c.required, "Default", "Default")), c.result);
        EXPECT_EQ(wrapper().errorMessage().value_or(""), c.error);
        const auto inputs = session().currentRoute().inputs;
        // Compared by UID, since routeInput() would give the same text for both twins.
        EXPECT_EQ(inputs.empty() ? std::string("(none)") : inputs.front().UID, c.input);
        // Torn down and set up in this order, the first case uses the framework's own SetUp and
        // the last leaves a fixture for its TearDown.
        TearDown();
        SetUp();
    }
}
