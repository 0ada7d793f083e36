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
