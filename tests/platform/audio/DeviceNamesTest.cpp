// The names --audio-input and --audio-output take: the name the program shows for a device or
// the sound server's own, and a refusal that lists the names there are and speaks only of what
// was given.
#include "platform/audio/DeviceNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using platform::audio::DeviceNames;

namespace {

const std::vector<DeviceNames::Entry> kMicrophones = {
    {"Built-in Audio Analog Stereo", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
    {"OtherMic", "alsa_input.usb-other"},
    // A description that is another source's own name still means the one that shows it.
    {"alsa_input.usb-other-shown", "odd"},
    {"alsa_input.usb-other", "tricky"},
};

} // namespace

TEST(DeviceNames, AMicrophoneIsFoundByTheNameShownOrTheServersOwn) {
    struct Case {
        std::string given;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"OtherMic", 1},
        {"Built-in Audio Analog Stereo", 0},
        {"alsa_input.pci-0000_00_1f.3.analog-stereo", 0},
        {"alsa_input.usb-other", 3}, // shown by the fourth: the name shown comes first
        {"odd", 2},
        {"othermic", std::nullopt}, // names are matched exactly
        {"Speaker", std::nullopt},  // a kind of port is no name
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(DeviceNames::find(kMicrophones, c.given), c.found);
    }
    // A list of PortAudio's own devices has no server names: an empty one names nothing.
    EXPECT_EQ(DeviceNames::find({{"pulse", ""}, {"default", ""}}, ""), std::nullopt);
    EXPECT_EQ(DeviceNames::find({{"pulse", ""}, {"default", ""}}, "pulse"), std::optional<std::size_t>(0));
}

// "--audio-output Bogus" with a microphone said "A recording as audio input plays to 'none'",
// and "--audio-input OtherMic" gave no list of the names.
TEST(DeviceNames, ARefusalListsTheNamesThereAreAndSpeaksOfWhatWasGiven) {
    struct Case {
        DeviceNames::Kind kind;
        std::string given;
        std::vector<DeviceNames::Entry> entries;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const Case cases[] = {
        {DeviceNames::Kind::Input,
         "OtherMik",
         kMicrophones,
         {"--audio-input: there is no microphone named 'OtherMik'.",
          "The microphones are:", "\n  'Built-in Audio Analog Stereo' (or 'alsa_input.pci-0000_00_1f.3.analog-stereo')",
          "\n  'OtherMic' (or 'alsa_input.usb-other')", "default", "file:PATH"},
         {"recording as audio input", "output", "none"}},
        {DeviceNames::Kind::Output,
         "Speaker",
         {{"Null Output", "tessivon_sink"}, {"USB Headphones", "alsa_output.usb"}},
         {"--audio-output: there is no sound output named 'Speaker'.",
          "The sound outputs are:", "\n  'Null Output' (or 'tessivon_sink')",
          "\n  'USB Headphones' (or 'alsa_output.usb')", "none", "file:PATH.wav"},
         {"recording as audio input", "microphone", "plays to"}},
        {DeviceNames::Kind::Output,
         "Bogus",
         {{"pulse", ""}, {"default", ""}},
         {"no sound output named 'Bogus'", "\n  'pulse'\n  'default'"},
         {"(or", "recording as audio input"}},
        {DeviceNames::Kind::Input,
         "OtherMic",
         {},
         {"no microphone named 'OtherMic'", "No microphone is there now."},
         {"The microphones are", "output"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string text = DeviceNames::unknown(c.kind, c.given, c.entries);
        for (const auto& s : c.says)
            EXPECT_NE(text.find(s), std::string::npos) << "missing: " << s << "\n" << text;
        for (const auto& s : c.never)
            EXPECT_EQ(text.find(s), std::string::npos) << "should not say: " << s << "\n" << text;
        // Told apart from the sound system's own failures, which are no wrong name.
        EXPECT_TRUE(DeviceNames::isRefusal(text)) << text;
        EXPECT_TRUE(DeviceNames::isRefusal(text + "\n" + text)) << "two refusals";
    }
    for (const char* other : {"the sound system (PortAudio) could not start", "",
                              "A recording as audio input plays to 'none' or to 'file:PATH.wav', not to 'x'"})
        EXPECT_FALSE(DeviceNames::isRefusal(other)) << other;
}

// Two identical USB microphones, which the server describes alike: each is shown with the name
// that tells it apart, is found by it or by its own name, and the description alone names
// neither but is refused with both. "--audio-input USB Microphone" used to take the first
// silently, and both were shown by one name.
TEST(DeviceNames, MicrophonesWithOneNameAreToldApartAndTheSharedNameNamesNeither) {
    const std::vector<DeviceNames::Entry> twins = {
        {"Built-in Audio", "alsa_input.pci"},
        {"USB Microphone", "alsa_input.usb-1"},
        {"USB Microphone", "alsa_input.usb-2"},
    };
    const std::vector<std::string> shown = {"Built-in Audio", "USB Microphone (alsa_input.usb-1)",
                                            "USB Microphone (alsa_input.usb-2)"};
    for (std::size_t i = 0; i < twins.size(); ++i)
        EXPECT_EQ(DeviceNames::distinctName(twins, i), shown[i]);
    // Without the server's names a number tells them apart, in the list's order.
    const std::vector<DeviceNames::Entry> bare = {{"Card", ""}, {"Other", ""}, {"Card", ""}};
    EXPECT_EQ(DeviceNames::distinctName(bare, 0), "Card (1)");
    EXPECT_EQ(DeviceNames::distinctName(bare, 1), "Other");
    EXPECT_EQ(DeviceNames::distinctName(bare, 2), "Card (2)");

    struct Case {
        std::string given;
        std::optional<std::size_t> found;
        std::vector<std::size_t> candidates;
    };
    const Case cases[] = {
        {"USB Microphone", std::nullopt, {1, 2}},
        {"USB Microphone (alsa_input.usb-2)", 2, {}},
        {"alsa_input.usb-1", 1, {}},
        {"Built-in Audio", 0, {}},
        {"USB Microphone (3)", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const DeviceNames::Lookup found = DeviceNames::lookUp(twins, c.given);
        EXPECT_EQ(found.index, c.found);
        EXPECT_EQ(found.candidates, c.candidates);
        EXPECT_EQ(DeviceNames::find(twins, c.given), c.found);
    }
    EXPECT_EQ(DeviceNames::find(bare, "Card"), std::nullopt);
    EXPECT_EQ(DeviceNames::find(bare, "Card (2)"), std::optional<std::size_t>(2));

    const std::string text = DeviceNames::ambiguous(DeviceNames::Kind::Input, "USB Microphone", twins, {1, 2});
    for (const char* says : {"--audio-input: the name 'USB Microphone' fits 2 microphones",
                             "\n  'USB Microphone (alsa_input.usb-1)' (or 'alsa_input.usb-1')",
                             "\n  'USB Microphone (alsa_input.usb-2)' (or 'alsa_input.usb-2')",
                             "The other microphones are:\n  'Built-in Audio' (or 'alsa_input.pci')", "file:PATH"})
        EXPECT_NE(text.find(says), std::string::npos) << "missing: " << says << "\n" << text;
    EXPECT_TRUE(DeviceNames::isAmbiguity(text)) << text;
    EXPECT_TRUE(DeviceNames::isRefusal(text)) << text;
    EXPECT_FALSE(DeviceNames::isAmbiguity(DeviceNames::unknown(DeviceNames::Kind::Input, "X", twins)));
    // A refusal of a name that names nothing lists the twins apart as well.
    EXPECT_NE(DeviceNames::unknown(DeviceNames::Kind::Input, "X", twins)
                  .find("'USB Microphone (alsa_input.usb-2)' (or 'alsa_input.usb-2')"),
              std::string::npos);
    const std::string output = DeviceNames::ambiguous(DeviceNames::Kind::Output, "Speakers",
                                                      {{"Speakers", "a"}, {"Speakers", "b"}}, {0, 1});
    EXPECT_NE(output.find("--audio-output: the name 'Speakers' fits 2 sound outputs"), std::string::npos) << output;
    EXPECT_EQ(output.find("The other"), std::string::npos) << output;
    EXPECT_TRUE(DeviceNames::isAmbiguity(output));

    // A choice is kept by the server's own name; a port without one by its name.
    platform::audio::AudioPortDescription port;
    port.portName = "USB Microphone";
    port.UID = "server:alsa_input.usb-2";
    EXPECT_EQ(DeviceNames::storedName(port), "alsa_input.usb-2");
    port.UID = "ALSA:USB Microphone (hw:2,0)";
    EXPECT_EQ(DeviceNames::storedName(port), "USB Microphone");
}
