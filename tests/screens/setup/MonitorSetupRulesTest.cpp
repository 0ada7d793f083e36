// The set-up screen's rules without widgets: route rows and the keys they store, the storage
// and battery bands, the volume warning, the refresh postponement and the column arrangement.

#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "screens/setup/MonitorSetupRules.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using screens::MonitorSetupRules;
namespace pa = platform::audio;
using Row = MonitorSetupRules::RouteRow;

namespace {

// The UID is derived from the name, so two ports made here with one name also share their UID. A
// test that needs twins told apart must overwrite it, as the test of equally named microphones
// does.
pa::AudioPortDescription port(const std::string& name, std::string_view type = pa::kPortMicrophoneWired) {
    pa::AudioPortDescription p;
    p.portName = name;
    p.portType = std::string(type);
    p.UID = "uid:" + name;
    return p;
}

// Takes the port by value and returns the changed copy, so a caller can wrap `port(...)` directly.
// `selected` and `preferred` are source names and aren't checked against `names`. Leaving
// `preferred` out means the port has none, and an empty `names` gives a port without sources.
pa::AudioPortDescription withSources(pa::AudioPortDescription p, std::vector<std::string> names,
                                     std::optional<std::string> selected, std::optional<std::string> preferred = {}) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        pa::AudioDataSourceDescription ds;
        // The ID is just the position in `names`; the selection below goes by name, so the order
        // of `names` decides the order of the rows but not which one is checked.
        ds.dataSourceID = static_cast<std::uint32_t>(i);
        ds.dataSourceName = names[i];
        p.dataSources.push_back(ds);
    }
    p.selectedDataSource = std::move(selected);
    p.preferredDataSource = std::move(preferred);
    return p;
}

// Flattens each row to one string, so that a single comparison covers order, check mark,
// indentation and text. A checked row with indentBoxes 2 and label "Front" becomes "[x] >>Front";
// in the expected rows two marks stand for a data source and three for a polar pattern.
std::vector<std::string> labels(const MonitorSetupRules::RouteModel& m) {
    std::vector<std::string> out;
    for (const auto& r : m.rows)
        out.push_back((r.checked ? "[x] " : "[ ] ") + std::string(static_cast<std::size_t>(r.indentBoxes), '>') +
                      r.label);
    return out;
}

// The five colours differ from one another, so a colour check in the tests below fails when an
// estimate picks a neighbouring band's colour.
const MonitorSetupRules::StateColours kColours{frame::Colour::fromRGBA(0, 1, 0, 1), frame::Colour::fromRGBA(0, 0, 1, 1),
                                               frame::Colour::fromRGBA(1, 1, 0, 1), frame::Colour::fromRGBA(1, 0.5, 0, 1),
                                               frame::Colour::fromRGBA(1, 0, 0, 1)};

} // namespace

// Covers the rows and the three values to be stored in one table, because they come from the same
// model: the checked port, its data source and that source's polar pattern. A value the route
// doesn't supply must stay empty, not become an empty string.
TEST(MonitorSetupRulesTest, RouteRowsFollowTheLiveRouteAndStoreWhatItSelected) {
    const auto kitchen = port("Kitchen", pa::kPortMicrophoneBuiltIn);
    const auto headset = withSources(port("Laptop"), {"Internal Microphone", "Headset Microphone"},
                                     std::string("Headset Microphone"));
    const auto bluetooth = withSources(port("Headset", pa::kPortBluetoothHFP), {"Mic"}, std::string("Mic"));
    pa::AudioDataSourceDescription directional;
    directional.dataSourceName = "Front";
    // Two known patterns and one plain text. The expected rows show the known ones under
    // localization keys, while "Stereo" appears as it stands.
    directional.supportedPolarPatterns = {std::string(pa::kPolarPatternOmnidirectional),
                                          std::string(pa::kPolarPatternCardioid), "Stereo"};
    directional.selectedPolarPattern = std::string(pa::kPolarPatternCardioid);
    auto phone = port("Phone", pa::kPortMicrophoneBuiltIn);
    phone.dataSources = {directional};
    // The selection is by name and has to equal the source's name above; the pattern rows hang
    // below the selected source, and the stored pattern comes from it.
    phone.selectedDataSource = "Front";

    struct Case {
        const char* name;
        // What the machine offers, which gives the port rows and their order. `routeInputs` and
        // `preferred` only decide which of these rows is checked.
        std::vector<pa::AudioPortDescription> available;
        std::vector<pa::AudioPortDescription> routeInputs;
        std::optional<pa::AudioPortDescription> preferred;
        bool preferBluetooth;
        std::vector<std::string> rows;
        std::optional<std::string> inputPort, dataSource, pattern;
    };
    // In the first case Laptop has a selected source, yet none of its sources is listed, since it
    // isn't the input in use. In the third the preferred Laptop carries no sources itself: the
    // rows and the stored "Internal Microphone" have to come from the available entry of that
    // name, whose preferred source stands in for the absent selected one.
    const Case cases[] = {
        {"route input checked, no data sources",
         {kitchen, headset},
         {kitchen},
         std::nullopt,
         false,
         {"[x] Kitchen", "[ ] Laptop", "[ ] PREFER_BLUETOOTH_WHEN_CONNECTED"},
         "Kitchen",
         std::nullopt,
         std::nullopt},
        {"a port's selected data source",
         {kitchen, headset},
         {headset},
         std::nullopt,
         true,
         {"[ ] Kitchen", "[x] Laptop", "[ ] >>Internal Microphone", "[x] >>Headset Microphone",
          "[x] PREFER_BLUETOOTH_WHEN_CONNECTED"},
         "Laptop",
         "Headset Microphone",
         std::nullopt},
        {"no route inputs: the preferred input, and its preferred data source",
         {kitchen, withSources(port("Laptop"), {"Internal Microphone", "Headset Microphone"}, std::nullopt,
                               std::string("Internal Microphone"))},
         {},
         withSources(port("Laptop"), {}, std::nullopt),
         false,
         {"[ ] Kitchen", "[x] Laptop", "[x] >>Internal Microphone", "[ ] >>Headset Microphone",
          "[ ] PREFER_BLUETOOTH_WHEN_CONNECTED"},
         "Laptop",
         "Internal Microphone",
         std::nullopt},
        {"a Bluetooth input is checked but stores nothing and shows no data sources",
         {kitchen, bluetooth},
         {bluetooth},
         std::nullopt,
         true,
         {"[ ] Kitchen", "[x] Headset", "[x] PREFER_BLUETOOTH_WHEN_CONNECTED"},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"polar patterns of the selected data source",
         {phone},
         {phone},
         std::nullopt,
         false,
         {"[x] Phone", "[x] >>Front", "[ ] >>>MICROPHONE_DIRECTION_PATTERN_NON_DIRECTIONAL",
          "[x] >>>MICROPHONE_DIRECTION_PATTERN_DIRECTIONAL", "[ ] >>>Stereo", "[ ] PREFER_BLUETOOTH_WHEN_CONNECTED"},
         "Phone",
         "Front",
         std::string(pa::kPolarPatternCardioid)},
        {"nothing available: only the Bluetooth row",
         {},
         {},
         std::nullopt,
         false,
         {"[ ] PREFER_BLUETOOTH_WHEN_CONNECTED"},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh route for each case, so no inputs carry over; with an empty list the model has
        // to fall back on `preferred`.
        pa::AudioRouteDescription route;
        route.inputs = c.routeInputs;
        const auto model = MonitorSetupRules::buildRouteModel(c.available, route, c.preferred, c.preferBluetooth);
        EXPECT_EQ(labels(model), c.rows) << c.name;
        // The three optionals are compared whole: for the Bluetooth input a checked row goes
        // together with nothing to store, which a check of the rows alone would miss.
        EXPECT_EQ(model.inputPort, c.inputPort) << c.name;
        EXPECT_EQ(model.inputDataSource, c.dataSource) << c.name;
        EXPECT_EQ(model.inputPolarPattern, c.pattern) << c.name;
        // Only the Bluetooth preference may be unchecked by the owner.
        for (const auto& r : model.rows)
            EXPECT_EQ(r.canUncheck, r.kind == Row::Kind::BluetoothPreference) << c.name << " " << r.label;
    }
}

// Two identical USB microphones the sound server describes alike: two rows the owner tells
// apart, the one in use checked (not the first of the name), and the choice kept by the
// server's own name, so that the next start opens that one and not its twin. Both rows used to
// read "USB Microphone", the first was checked whichever was in use, and the shared name was
// stored.
TEST(MonitorSetupRulesTest, MicrophonesWithOneNameAreTwoRowsAndTheChoiceIsKeptByItsOwnName) {
    // Replaces the UID that `port` made with "server:" and the server's own name. The expected
    // values show that name without its prefix, both in the label's parentheses and as the stored
    // port, whereas the "uid:" ports of the test above are stored by their port name.
    auto server = [](const std::string& description, const std::string& own, std::string_view type) {
        pa::AudioPortDescription p = port(description, type);
        p.UID = "server:" + own;
        return p;
    };
    const auto builtIn = server("Built-in Audio", "alsa_input.pci", pa::kPortMicrophoneBuiltIn);
    // The twins agree in name and type and differ only in UID, so a match by name would check the
    // first one even when the second is in use.
    const auto first = server("USB Microphone", "alsa_input.usb-1", pa::kPortUSBAudio);
    const auto second = server("USB Microphone", "alsa_input.usb-2", pa::kPortUSBAudio);
    const std::vector<pa::AudioPortDescription> inputs{builtIn, first, second};
    struct Case {
        const char* name;
        pa::AudioRouteDescription route;
        std::optional<pa::AudioPortDescription> preferred;
        std::vector<std::string> rows;
        std::optional<std::string> inputPort;
    };
    // The own name is added to a label only where the shown name occurs twice, so "Built-in Audio"
    // stays plain. The stored value is the own name in either case: "alsa_input.pci" for the
    // built-in microphone too.
    const Case cases[] = {
        {"the second in use",
         {{second}, {}},
         std::nullopt,
         {"[ ] Built-in Audio", "[ ] USB Microphone (alsa_input.usb-1)", "[x] USB Microphone (alsa_input.usb-2)"},
         std::string("alsa_input.usb-2")},
        {"the first in use",
         {{first}, {}},
         std::nullopt,
         {"[ ] Built-in Audio", "[x] USB Microphone (alsa_input.usb-1)", "[ ] USB Microphone (alsa_input.usb-2)"},
         std::string("alsa_input.usb-1")},
        {"no route, the second preferred",
         {},
         second,
         {"[ ] Built-in Audio", "[ ] USB Microphone (alsa_input.usb-1)", "[x] USB Microphone (alsa_input.usb-2)"},
         std::string("alsa_input.usb-2")},
        {"a microphone of its own name",
         {{builtIn}, {}},
         std::nullopt,
         {"[x] Built-in Audio", "[ ] USB Microphone (alsa_input.usb-1)", "[ ] USB Microphone (alsa_input.usb-2)"},
         std::string("alsa_input.pci")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = MonitorSetupRules::buildRouteModel(inputs, c.route, c.preferred, false);
        auto shown = labels(model);
        // Relies on the Bluetooth row being the last one and present in every model; the list is
        // then never empty here, and what remains is microphones only.
        shown.pop_back(); // the Bluetooth preference
        EXPECT_EQ(shown, c.rows);
        EXPECT_EQ(model.inputPort, c.inputPort);
    }
}

TEST(MonitorSetupRulesTest, StoredRouteKeysAreWrittenAndRemovedTogether) {
    platform::UserDefaults store(testsupport::makeTempDir("setup") + "/keys.sqlite");
    // A pattern left from an earlier choice. The model below has none, so storing it must remove
    // this key; otherwise the old pattern would be combined with the new port and source.
    store.setString("PreferredAudioInputPolarPattern", "Cardioid");
    MonitorSetupRules::RouteModel model;
    model.inputPort = "Laptop";
    model.inputDataSource = "Headset Microphone";
    MonitorSetupRules::storeInputRouteKeys(model, store);
    EXPECT_EQ(store.stringForKey("PreferredAudioInputPort"), "Laptop");
    EXPECT_EQ(store.stringForKey("PreferredAudioInputDataSource"), "Headset Microphone");
    EXPECT_FALSE(store.hasKey("PreferredAudioInputPolarPattern"));
    // An empty model clears what the first call wrote: absent values mean removal, not "leave as
    // it is".
    MonitorSetupRules::storeInputRouteKeys({}, store);
    EXPECT_FALSE(store.hasKey("PreferredAudioInputPort"));
    EXPECT_FALSE(store.hasKey("PreferredAudioInputDataSource"));
}

// Each lower bound belongs to the better band: 3.99 hours is still Bad and 4.0 is Poor, and
// likewise at 8 and 12. The number of arguments has to fit the places in each band's text, which
// is why it is checked along with the key.
TEST(MonitorSetupRulesTest, StorageBands) {
    using Band = MonitorSetupRules::Estimate::Band;
    struct Case {
        double hours;
        const char* key;
        Band band;
        std::size_t args;
    };
    for (const Case& c : {Case{0.0, "STORAGE_SPACE_NOT_ENOUGH", Band::Bad, 1}, Case{3.99, "STORAGE_SPACE_NOT_ENOUGH", Band::Bad, 1},
                          Case{4.0, "STORAGE_SPACE_LIMITED", Band::Poor, 2}, Case{7.99, "STORAGE_SPACE_LIMITED", Band::Poor, 2},
                          Case{8.0, "STORAGE_SPACE_MODERATE", Band::Fair, 2}, Case{11.99, "STORAGE_SPACE_MODERATE", Band::Fair, 2},
                          Case{12.0, "STORAGE_SPACE_GOOD", Band::Good, 0}, Case{400.0, "STORAGE_SPACE_GOOD", Band::Good, 0}}) {
        const auto e = MonitorSetupRules::storageEstimate(c.hours, kColours);
        EXPECT_EQ(e.key, c.key) << c.hours;
        EXPECT_EQ(e.band, c.band) << c.hours;
        // Fatal on purpose: the loop goes on to read args[1], which would be out of range if the
        // count were wrong.
        ASSERT_EQ(e.args.size(), c.args) << c.hours;
        if (c.args == 2) {
            // The second value must be held as a `long`; std::get throws if the variant holds
            // another type, even one with an equal number.
            EXPECT_EQ(std::get<long>(e.args[1]), 500) << c.hours;
        }
    }
    EXPECT_EQ(MonitorSetupRules::storageEstimate(1, kColours).colour, kColours.bad);
    EXPECT_EQ(MonitorSetupRules::storageEstimate(5, kColours).colour, kColours.poor);
    EXPECT_EQ(MonitorSetupRules::storageEstimate(9, kColours).colour, kColours.fair);
    EXPECT_EQ(MonitorSetupRules::storageEstimate(13, kColours).colour, kColours.good);
}

// The order is mains, then percentage, then hours. Mains wins even at 5% and 0 hours, and 19.9%
// gives the low-charge text although 30 hours remain. Only from 20.0% on do the hours decide, with
// the steps at 4, 8 and 12.
TEST(MonitorSetupRulesTest, BatteryBandsAreTestedInOrder) {
    struct Case {
        bool mains;
        double percent, hours;
        const char* key;
    };
    for (const Case& c : {Case{true, 5, 0, "BATTERY_ON_MAINS_POWER"}, Case{false, 19.9, 30, "BATTERY_LESS_THAN_20_PERCENT"},
                          Case{false, 20.0, 3.9, "BATTERY_BAD"}, Case{false, 20.0, 4.0, "BATTERY_POOR"},
                          Case{false, 60, 8.0, "BATTERY_MODERATE"}, Case{false, 60, 11.9, "BATTERY_MODERATE"},
                          Case{false, 90, 12.0, "BATTERY_GOOD"}}) {
        EXPECT_EQ(MonitorSetupRules::batteryEstimate(c.mains, c.percent, c.hours, kColours).key, c.key)
            << c.percent << "% " << c.hours << " h";
    }
    // Nine hours is the moderate band, which takes `ok` for the battery, while nine hours of
    // storage takes `fair`; the two estimates don't share one colour table.
    EXPECT_EQ(MonitorSetupRules::batteryEstimate(false, 60, 9, kColours).colour, kColours.ok);
}

TEST(MonitorSetupRulesTest, EstimateTextFillsItsPlacesInOrder) {
    // Each place takes the next value: 12.345 is cut to 12.3, the long 500 fills %ld, and 87.6
    // rounds to 88. The doubled percent sign prints one and uses up no value, so %@ gets 3.0,
    // shown as 3.
    MonitorSetupRules::Estimate e{"%.1f hours, %ld MB, %.0f%% and %@", {12.345, 500L, 87.6, 3.0}, kColours.good};
    EXPECT_EQ(MonitorSetupRules::estimateText(e), "12.3 hours, 500 MB, 88% and 3");
    // Fewer values than places leaves the place empty; a stray % is text.
    MonitorSetupRules::Estimate few{"%.1f and %.1f, 100% sure", {1.0}, kColours.good};
    // To printf the "% s" in "100% sure" would be a conversion that reads a further argument, so
    // the text can't simply be handed to it.
    EXPECT_EQ(MonitorSetupRules::estimateText(few), "1.0 and , 100% sure");
}

// The first argument is the present volume and the second the learned one. A learned volume of 0
// switches the warning off, so a first use at low volume stays quiet.
TEST(MonitorSetupRulesTest, VolumeWarnsUnlessAboveTheLearnedVolume) {
    EXPECT_TRUE(MonitorSetupRules::isVolumeWarning(0.4f, 0.5f));
    EXPECT_TRUE(MonitorSetupRules::isVolumeWarning(0.5f, 0.5f)) << "equal is not enough";
    EXPECT_FALSE(MonitorSetupRules::isVolumeWarning(0.51f, 0.5f));
    EXPECT_FALSE(MonitorSetupRules::isVolumeWarning(0.1f, 0.0f)) << "nothing learned yet";
    // Bluetooth output has a key of its own, so a volume learned on one kind of output isn't the
    // measure for the other.
    EXPECT_EQ(MonitorSetupRules::learnedVolumeKey(false), "orlwick.setting.MonitoringOutputVolume");
    EXPECT_EQ(MonitorSetupRules::learnedVolumeKey(true), "orlwick.setting.MonitoringOutputVolumeBluetooth");
}

TEST(MonitorSetupRulesTest, OutputIsOpenedForACorrectionSoundOrBluetooth) {
    platform::UserDefaults store(testsupport::makeTempDir("setup") + "/output.sqlite");
    // A store without any keys counts as everything switched off.
    EXPECT_FALSE(MonitorSetupRules::isOutputEnabled(store));
    store.setBool("PreferBluetoothMonitoring", true);
    EXPECT_TRUE(MonitorSetupRules::isOutputEnabled(store));
    EXPECT_FALSE(MonitorSetupRules::isAnyCorrectionSoundEnabled(store));
    // Switched off again so that the next checks depend on the correction sound alone; with both
    // set, the output would be enabled either way.
    store.setBool("PreferBluetoothMonitoring", false);
    store.setBool("orlwick.setting.AfterTritoneWhistleEnabled", true);
    EXPECT_TRUE(MonitorSetupRules::isAnyCorrectionSoundEnabled(store));
    EXPECT_TRUE(MonitorSetupRules::isOutputEnabled(store));
    // One value or the other, never a combination: `true` gives 4 alone, not 12.
    EXPECT_EQ(MonitorSetupRules::categoryOptions(true), 4u);
    EXPECT_EQ(MonitorSetupRules::categoryOptions(false), 8u);

    // An empty route still allows storing the output port; a Bluetooth hands-free input is what
    // forbids it.
    pa::AudioRouteDescription route;
    EXPECT_TRUE(MonitorSetupRules::shouldStoreOutputPort(route));
    route.inputs = {port("Headset", pa::kPortBluetoothHFP)};
    EXPECT_FALSE(MonitorSetupRules::shouldStoreOutputPort(route));
}

// The argument is the time since the last rebuild. The limit lies between 1.998 and 1.9995, a
// little under 2, because a strict comparison with 2 would let a slightly early timer skip its
// turn and wait a whole further period.
TEST(MonitorSetupRulesTest, OwnersRebuildPostponesThePeriodicOne) {
    EXPECT_FALSE(MonitorSetupRules::isMicrophoneRefreshDue(0.5));
    EXPECT_FALSE(MonitorSetupRules::isMicrophoneRefreshDue(1.998));
    EXPECT_TRUE(MonitorSetupRules::isMicrophoneRefreshDue(1.9995)) << "a timer firing a hair early still counts";
    EXPECT_TRUE(MonitorSetupRules::isMicrophoneRefreshDue(2.0));
}

TEST(MonitorSetupRulesTest, SectionsStackInTwoColumnsOrOne) {
    MonitorSetupRules::Sections s;
    // The values are presence, x, y, width and height. Every y starts at 0, so each y expected
    // below is the work of `arrange`.
    s.microphone = {true, 10, 0, 200, 120};
    s.storage = {true, 10, 0, 200, 60};
    s.output = {true, 230, 0, 200, 80};
    s.battery = {true, 230, 0, 200, 50};
    s.startButton = {true, 240, 0, 120, 30};
    // Starts at 5 with a gap of 3, in two columns; the width of 0 has no effect in this mode.
    // Microphone and storage stack on the left, output, battery and the start button on the right,
    // each column counting from the top by itself.
    const auto two = MonitorSetupRules::arrange(s, 5, 3, false, 0);
    EXPECT_DOUBLE_EQ(two.sections.microphone.y, 5);
    EXPECT_DOUBLE_EQ(two.sections.storage.y, 5 + 120 + 3);
    EXPECT_DOUBLE_EQ(two.sections.output.y, 5);
    EXPECT_DOUBLE_EQ(two.sections.battery.y, 5 + 80 + 3);
    // The button gets 20 more above it than the usual gap: the battery ends at 138, and 138 + 3 +
    // 20 = 161.
    EXPECT_DOUBLE_EQ(two.sections.startButton.y, 5 + 80 + 3 + 50 + 3 + 20);
    // Left: 5+120+3+60+3 = 191; right: 161+30+20 = 211; the taller plus 20.
    EXPECT_DOUBLE_EQ(two.contentHeight, 231);
    EXPECT_DOUBLE_EQ(two.sections.output.x, 230);

    // One column of width 300: the right column's sections move to the left column's x and follow
    // below storage, which ends at 188, so output starts at 191 after the gap.
    const auto one = MonitorSetupRules::arrange(s, 5, 3, true, 300);
    EXPECT_DOUBLE_EQ(one.sections.output.x, 10);
    EXPECT_DOUBLE_EQ(one.sections.output.width, 300);
    EXPECT_DOUBLE_EQ(one.sections.output.y, 191);
    EXPECT_DOUBLE_EQ(one.sections.battery.y, 191 + 80 + 3);
    // The button was at 240 in a section at 230, an indent of 10; added to the new edge at 10 this
    // gives 20.
    EXPECT_DOUBLE_EQ(one.sections.startButton.x, 20) << "keeps its indent from the section's edge";
    // Battery ends at 324, the button starts at 324 + 3 + 20 = 347 and ends at 377; twice 20 below
    // it makes 417.
    EXPECT_DOUBLE_EQ(one.contentHeight, 191 + 83 + 53 + 20 + 30 + 20 + 20);

    // The section keeps its height of 80, so this shows that presence alone counts: neither the
    // height nor the gap is added, and battery moves up to 5 instead of 88.
    s.output.present = false;
    const auto noOutput = MonitorSetupRules::arrange(s, 5, 3, false, 0);
    EXPECT_DOUBLE_EQ(noOutput.sections.battery.y, 5) << "a missing section is skipped";
}

TEST(MonitorSetupRulesTest, SectionWidthIsTheLayoutsInTwoColumnsAndTheScreensInOne) {
    struct Case {
        double viewWidth, viewHeight, expected;
    };
    // A section 240 wide in the layout, the left column at x 30.
    const Case cases[] = {
        {820, 350, 240}, // wider than tall: two columns, the layout's width
        {600, 600, 240}, // square: still two columns
        {520, 860, 448}, // taller than wide: the screen's width less both margins and the scroll bar
        {150, 400, 100}, // a narrow screen never squeezes a section below 100
    };
    // In the tall case 520 less two margins of 30 is 460, and a further 12 for the scroll bar
    // leaves 448. The narrow one would come to 150 - 60 - 12 = 78 and is raised to 100.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewWidth << " x " << c.viewHeight);
        EXPECT_DOUBLE_EQ(MonitorSetupRules::sectionWidth(240, 30, c.viewWidth, c.viewHeight), c.expected);
    }
}

// The set-up said "Could not set audio active: ... restart your device" under a title of its own
// screen: it now says what this machine lacks and what to do. A machine without a microphone
// gets the very alert the owner met at launch (there were two different texts), whatever the
// sound server's state.
TEST(MonitorSetupRules, NoMicrophoneSaysWhatTheMachineLacksAndWhatToDo) {
    // Holds a useful cause followed by general advice. The last case expects the cause to be kept
    // and the advice, from "restart your device" on, to be gone from the message.
    const std::string engine = "setActive failed :: no device. If the problem persists please respond to this "
                               "message then restart your device and try again.";
    // Looked up by the same keys as the alert at launch, so a change of wording there needs no
    // change to the comparison here.
    const std::string atLaunchTitle = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE");
    const std::string atLaunchMessage = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_MESSAGE");
    struct Case {
        bool anyCapture;
        std::optional<std::string> serverProblem;
        std::string title;
        std::vector<const char*> says;
    };
    // Fragments of the resolved text. Comparing with the launch alert alone would still pass if
    // both lookups returned the bare key; these would not.
    const std::vector<const char*> noMicrophone{"no microphone", "Plug in a microphone", "sound server is running",
                                                "--audio-input file:"};
    const Case cases[] = {
        {false, std::string("Connection refused"), atLaunchTitle, noMicrophone},
        {false, std::nullopt, atLaunchTitle, noMicrophone},
        {true, std::nullopt, "Microphone unavailable", {"could not be opened", "setActive failed :: no device."}},
    };
    for (const auto& c : cases) {
        // Without any capture device the server's problem makes no difference: the first two cases
        // differ only in it and expect the same title and text.
        const auto p = MonitorSetupRules::activationProblem(c.anyCapture, c.serverProblem, engine);
        SCOPED_TRACE(p.message);
        EXPECT_EQ(p.title, c.title);
        if (!c.anyCapture) {
            EXPECT_EQ(p.message, atLaunchMessage);
        }
        for (const char* text : c.says)
            EXPECT_NE(p.message.find(text), std::string::npos) << text;
        EXPECT_EQ(p.message.find("restart your device"), std::string::npos);
        EXPECT_EQ(p.title.find("Monitor Settings"), std::string::npos);
    }
}
