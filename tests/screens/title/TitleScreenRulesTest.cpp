// The title screen's rules without drawing: what the monitor buttons do, the route check, where
// a finished screen's report leads, the remote-review entry, the information view's counts,
// the build month and the arrangement arithmetic.

#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "screens/title/TitleScreenRules.h"

#include <gtest/gtest.h>
#include <map>

using screens::MonitorAction;
using screens::TitleScreenRules;
using Reporter = TitleScreenRules::Reporter;

// The live screen is decided first, then both hour values, and the route last. Restoring a route
// has effects, so it must not be tried when the answer is already known.
TEST(TitleScreenRules, MonitorButtonStartsAtOnceOnlyWithMoreThanTwelveHoursAndARestoredRoute) {
    struct Case {
        bool alive;
        double battery, storage;
        bool routeRestores;
        MonitorAction expected;
        // Whether the callback may run at all, which the resulting action alone does not show: a
        // refused route and too few hours both end in the set-up screen.
        bool routeAsked;
    };
    // Both limits are strict and each is tested by itself: 12.1 and 12.1 pass, while 12.0 in
    // either place leads to the set-up screen however large the other value is.
    const Case cases[] = {
        {false, 12.1, 12.1, true, MonitorAction::StartMonitoring, true},
        {false, 12.0, 50.0, true, MonitorAction::PresentSetup, false},
        {false, 50.0, 12.0, true, MonitorAction::PresentSetup, false},
        {false, 36.0, 13.0, true, MonitorAction::StartMonitoring, true}, // on external power
        {false, 36.0, 13.0, false, MonitorAction::PresentSetup, true},
        {false, 0.0, 0.0, true, MonitorAction::PresentSetup, false},
        // A live monitoring screen is shown again; nothing starts and the route is left alone.
        {true, 50.0, 50.0, true, MonitorAction::ReturnToLiveScreen, false},
    };
    for (const auto& c : cases) {
        bool asked = false;
        // The callback notes that it was called and then gives the row's answer, so one call
        // checks both the action and the order of the decisions.
        const auto action = TitleScreenRules::monitorButton(c.alive, c.battery, c.storage, [&] {
            asked = true;
            return c.routeRestores;
        });
        EXPECT_EQ(action, c.expected) << c.battery << " / " << c.storage;
        EXPECT_EQ(asked, c.routeAsked) << c.battery << " / " << c.storage;
    }
    EXPECT_EQ(TitleScreenRules::monitorSettingsButton(false), MonitorAction::PresentSetup);
    EXPECT_EQ(TitleScreenRules::monitorSettingsButton(true), MonitorAction::ReturnToLiveScreen)
        << "the set-up screen would deactivate the live session's audio";
}

TEST(TitleScreenRules, RouteRestoreReadsTheSettingsAndJudgesTheVolumeOnlyForCorrectionSounds) {
    using namespace ::settings_keys;
    // This is the process-wide store, so every switch the plan depends on is first put into a
    // known state; a value left by another test could otherwise turn the output on.
    auto& store = platform::UserDefaults::standard();
    for (auto k : {kSetting_BeforeWhistleEnabled, kSetting_BeforeTritoneWhistleEnabled, kSetting_ReprimandEnabled,
                   kSetting_AfterWhistleEnabled, kSetting_AfterTritoneWhistleEnabled, kPreferBluetoothMonitoring})
        store.setBool(std::string(k), false);
    // A removed key must come back as no port at all, not as an empty name.
    store.removeObject("PreferredAudioInputPort");
    store.setString("PreferredAudioOutputPort", "Speakers");

    // With every switch off the output is not needed, yet the stored output port is still carried
    // in the plan.
    auto plan = TitleScreenRules::planRouteRestore(store);
    EXPECT_FALSE(plan.correctionSoundEnabled);
    EXPECT_FALSE(plan.outputEnabled);
    EXPECT_EQ(plan.categoryOptions, TitleScreenRules::kOptionDefaultToSpeaker);
    EXPECT_FALSE(plan.inputPort.has_value());
    EXPECT_EQ(plan.outputPort.value_or(""), "Speakers");

    // One correction sound out of the five is enough to need the output.
    store.setBool(std::string(kSetting_AfterTritoneWhistleEnabled), true);
    plan = TitleScreenRules::planRouteRestore(store);
    EXPECT_TRUE(plan.correctionSoundEnabled);
    EXPECT_TRUE(plan.outputEnabled);

    // The sound is switched off again first, so that the output can only be on because of
    // Bluetooth.
    store.setBool(std::string(kSetting_AfterTritoneWhistleEnabled), false);
    store.setBool(std::string(kPreferBluetoothMonitoring), true);
    plan = TitleScreenRules::planRouteRestore(store);
    EXPECT_TRUE(plan.outputEnabled) << "Bluetooth needs the output";
    EXPECT_EQ(plan.categoryOptions, TitleScreenRules::kOptionAllowBluetooth);

    using V = TitleScreenRules::RouteVerdict;
    struct Case {
        // The result of setting the route: 1 goes on to the volume check, 2 asks for deactivation
        // before the set-up screen, and 0 opens the set-up screen with nothing to undo.
        std::int64_t activation;
        bool correction;
        double stored, current;
        V expected;
    };
    // The volume counts only when the activation is 1 and a correction sound is on. Then 0.6
    // against a stored 0.5 starts, but 0.5 against 0.5 does not. Without a correction sound even
    // 0.1 against 0.9 starts.
    const Case cases[] = {
        {1, false, 0.9, 0.1, V::Start},        // no correction sound: the volume is not looked at
        {1, true, 0.5, 0.6, V::Start},         // louder than learned
        {1, true, 0.5, 0.5, V::SetupAfterDeactivating}, // equal is not enough
        {1, true, 0.5, 0.4, V::SetupAfterDeactivating},
        {2, false, 0, 0, V::SetupAfterDeactivating}, // the saved route could not be set
        {0, true, 0, 1, V::SetupAsItIs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TitleScreenRules::judgeRouteRestore(c.activation, c.correction, c.stored, c.current), c.expected)
            << c.activation << " " << c.stored << " " << c.current;
    // Bluetooth has a volume key of its own, so a level learned on one kind of output is not
    // compared with the other.
    EXPECT_EQ(TitleScreenRules::monitoringVolumeKey(false), "orlwick.setting.MonitoringOutputVolume");
    EXPECT_EQ(TitleScreenRules::monitoringVolumeKey(true), "orlwick.setting.MonitoringOutputVolumeBluetooth");
}

// Who reports, the text that came with it, a chosen recording, a living monitoring screen and a
// fatal error together decide the plan. Each row checks every flag, so a step added for one
// reporter shows up if it leaks into another.
TEST(TitleScreenRules, CompletionsAreRoutedByScreenAndInformationObject) {
    using R = TitleScreenRules::Removal;
    struct Case {
        const char* what;
        Reporter reporter;
        // No text means that the screen was closed without a choice, which is different from a
        // text that is not recognised.
        std::optional<std::string> text;
        bool recording, alive, fatal;
        R removal;
        // These stand in the order of the checks below: taking the delegate, starting, pushing the
        // replay, stopping the spinner, dropping the monitoring screen, reporting the fatal error
        // and refreshing the remote-review button.
        bool delegate, start, replay, spinner, drop, report, remote;
    };
    const Case cases[] = {
        {"set-up: start", Reporter::MonitorSetup, "START MONITORING", false, false, false, R::Dismiss, true, true,
         false, false, false, false, false},
        // Nothing is pending after "CONNECT REMOTE": the spinner stops.
        {"set-up: connect remote", Reporter::MonitorSetup, "CONNECT REMOTE", false, false, false, R::Dismiss, true,
         false, false, true, false, false, false},
        {"set-up: another text", Reporter::MonitorSetup, "ELSE", false, false, false, R::Dismiss, true, false, false,
         true, false, false, false},
        {"set-up cancelled", Reporter::MonitorSetup, std::nullopt, false, false, false, R::Dismiss, true, false, false,
         true, false, false, false},
        // While a monitoring screen lives, it keeps the session model's delegate.
        {"set-up cancelled, session live", Reporter::MonitorSetup, std::nullopt, false, true, false, R::Dismiss,
         false, false, false, true, false, false, false},
        {"settings, session live", Reporter::Settings, std::nullopt, false, true, false, R::Dismiss, false, false,
         false, false, false, false, true},
        {"settings", Reporter::Settings, std::nullopt, false, false, false, R::Dismiss, true, false, false, false,
         false, false, true},
        {"monitoring finished", Reporter::MonitorAndPlayback, std::nullopt, false, true, false, R::Pop, true, false,
         false, true, true, false, false},
        {"monitoring finished after a fatal error", Reporter::MonitorAndPlayback, std::nullopt, false, true, true,
         R::Pop, true, false, false, true, true, true, false},
        {"recordings: a recording", Reporter::PickFileToPlay, std::nullopt, true, false, false, R::Dismiss, false,
         false, true, false, false, false, false},
        {"recordings: nothing chosen", Reporter::PickFileToPlay, std::nullopt, false, false, false, R::Dismiss, false,
         false, false, false, false, false, false},
        {"support", Reporter::Other, std::nullopt, false, false, false, R::Dismiss, false, false, false, false, false,
         false, false},
    };
    for (const auto& c : cases) {
        const auto plan = TitleScreenRules::routeCompletion(c.reporter, c.text, c.recording, c.alive, c.fatal);
        EXPECT_EQ(plan.removal, c.removal) << c.what;
        // A living session blocks this for the set-up and settings screens, but not for the
        // monitoring screen's own report, because that same plan drops the screen which held the
        // delegate.
        EXPECT_EQ(plan.takeModelDelegate, c.delegate) << c.what;
        EXPECT_EQ(plan.startMonitoring, c.start) << c.what;
        EXPECT_EQ(plan.pushReplay, c.replay) << c.what;
        EXPECT_EQ(plan.stopSpinner, c.spinner) << c.what;
        EXPECT_EQ(plan.dropMonitoringScreen, c.drop) << c.what;
        EXPECT_EQ(plan.reportFatalError, c.report) << c.what;
        EXPECT_EQ(plan.refreshRemoteReviewButton, c.remote) << c.what;
        // The bulletin is asked for after every completion; limiting it to once per run is left to
        // the gate tested further down.
        EXPECT_TRUE(plan.showBulletin) << c.what;
    }
}

// The first two conditions are both required, and at least one of the last two.
TEST(TitleScreenRules, RemoteReviewShowsTheNewestSessionOfAnotherDevice) {
    EXPECT_TRUE(TitleScreenRules::isRemoteMonitoringAvailable(true, true, true, false));
    EXPECT_TRUE(TitleScreenRules::isRemoteMonitoringAvailable(true, true, false, true));
    EXPECT_FALSE(TitleScreenRules::isRemoteMonitoringAvailable(true, true, false, false));
    EXPECT_FALSE(TitleScreenRules::isRemoteMonitoringAvailable(true, false, true, true));
    EXPECT_FALSE(TitleScreenRules::isRemoteMonitoringAvailable(false, true, true, true));

    // A session has ended when its full name followed by _END is among the keys. The number is
    // part of the name, so an ended kitchen[3] says nothing about hall[7].
    std::map<std::string, bool> keys{{"kitchen[3]_END", true}};
    auto has = [&keys](const std::string& k) { return keys.count(k) > 0; };
    struct Case {
        std::vector<std::string> devices;
        std::optional<std::string> device;
        bool ended;
    };
    // The list is read from its end, and the position decides, not the number in brackets: after
    // desk[2] is passed over as our own, hall[7] wins in the third row and kitchen[3] in the
    // fourth. The whole name before the bracket is compared, so desk-2 is not taken for desk.
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{"desk[1]", "desk[2]"}, std::nullopt, false}, // only this device's sessions
        {{"kitchen[3]", "hall[7]", "desk[2]"}, std::string("hall"), false},
        {{"hall[7]", "kitchen[3]", "desk[2]"}, std::string("kitchen"), true},
        {{"desk-2[1]"}, std::string("desk-2"), false}, // a name that merely begins like ours
    };
    for (const auto& c : cases) {
        const auto entry = TitleScreenRules::remoteReviewEntry(c.devices, "desk", has);
        // This must stop the test on a mismatch, since the expected device is dereferenced below
        // whenever an entry came back.
        ASSERT_EQ(entry.has_value(), c.device.has_value());
        if (entry) {
            EXPECT_EQ(entry->deviceName, *c.device);
            EXPECT_EQ(entry->ended, c.ended);
        }
    }
    EXPECT_EQ(TitleScreenRules::remoteReviewButtonTitle("hall"), "\U0001F440 hall");
}

// Counting begins at 0, so 4 is the fifth start and 8 the ninth. Running on to 11 shows that the
// view stays shut on both sides of these and does not open again soon after.
TEST(TitleScreenRules, InformationViewOpensByItselfAtTheFifthAndNinthStart) {
    for (std::int64_t count = 0; count < 12; ++count)
        EXPECT_EQ(TitleScreenRules::opensInfoViewAutomatically(count), count == 4 || count == 8) << count;
}

TEST(TitleScreenRules, BuildMonthAndPromotionalTitle) {
    EXPECT_EQ(TitleScreenRules::getBuildMonth("Mar 18 2024"), "Mar 2024 Release");
    EXPECT_EQ(TitleScreenRules::getBuildMonth("Mar  8 2024"), "Mar  8 2024");
    // A text that cannot be read as a date is handed back as it is, so the label still has
    // something to show.
    EXPECT_EQ(TitleScreenRules::getBuildMonth("garbage"), "garbage");
    // Without an argument the result depends on when the program was built, so only its presence
    // can be checked.
    EXPECT_FALSE(TitleScreenRules::getBuildMonth().empty());
    // An empty earlier version, as when none was stored, counts as different from the current one;
    // equal versions give the ordinary title.
    EXPECT_TRUE(TitleScreenRules::usesPromotionalTitle("", "0.1.0"));
    EXPECT_TRUE(TitleScreenRules::usesPromotionalTitle("0.0.9", "0.1.0"));
    EXPECT_FALSE(TitleScreenRules::usesPromotionalTitle("0.1.0", "0.1.0"));

    // The first claim uses the gate up, and later ones are refused for as long as this object
    // lives.
    screens::BulletinGate gate;
    EXPECT_TRUE(gate.claim());
    EXPECT_FALSE(gate.claim()) << "at most once per run";
}

TEST(TitleScreenRules, ArrangementArithmetic) {
    // A text 10 points wide per point of font shrinks until it fits, but never below the floor.
    EXPECT_EQ(TitleScreenRules::shrinkFontToFit(40, [](double s) { return s * 10 > 300; }), 30);
    // A text that fits at no size must still end the loop, at the smallest font.
    EXPECT_EQ(TitleScreenRules::shrinkFontToFit(40, [](double) { return true; }), TitleScreenRules::kMinimumFontSize);
    // A font that already fits is left alone; the function does not enlarge it.
    EXPECT_EQ(TitleScreenRules::shrinkFontToFit(20, [](double) { return false; }), 20);

    struct Case {
        bool landscape, tablet;
        double height, spacing, buttonHeight;
        int expected;
    };
    // Only a portrait phone uses the height: 0.8 x height / (spacing + button height), rounded.
    // Landscape gives 1 and a portrait tablet 7, where the formula would have given 20 for a
    // height of 1024. The last row has a divisor of 0 and must fall back to 1.
    const Case cases[] = {
        {true, false, 320, 10, 30, 1},
        {true, true, 768, 10, 30, 1},
        {false, true, 1024, 10, 30, 7},
        {false, false, 600, 10, 30, 12}, // 0.8 x 600 / 40 = 12
        {false, false, 550, 10, 30, 11}, // 11.0
        {false, false, 525, 10, 30, 11}, // 10.5 rounds away from zero
        {false, false, 500, 0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TitleScreenRules::monitorSettingsSpacings(c.landscape, c.tablet, c.height, c.spacing, c.buttonHeight),
                  c.expected)
            << c.height;

    EXPECT_EQ(TitleScreenRules::menuButtonYs(100, 10, {30, 30, 30, 30, 30}, 1),
              (std::vector<double>{100, 140, 180, 220, 260}));
    // The multiplier widens only the gap between the third and fourth buttons: 170 + 30 + 3 x 10 =
    // 230. The other gaps stay at 10, and each step uses the height of the button above, so the
    // 20-point one brings the third to 170.
    EXPECT_EQ(TitleScreenRules::menuButtonYs(100, 10, {30, 20, 30, 30, 30}, 3),
              (std::vector<double>{100, 140, 170, 230, 270}));

    // A column too tall for its view: the spacings shrink first, then the column moves up.
    EXPECT_EQ(TitleScreenRules::menuButtonYsWithin(100, 10, {30, 30, 30, 30, 30}, 1, 290),
              (std::vector<double>{100, 140, 180, 220, 260}));
    // From 100 to 270 there are 170 points; the buttons take 150, which leaves 20 for four gaps,
    // so each shrinks from 10 to 5.
    EXPECT_EQ(TitleScreenRules::menuButtonYsWithin(100, 10, {30, 30, 30, 30, 30}, 1, 270),
              (std::vector<double>{100, 135, 170, 205, 240}));
    // Gaps do not go below 4, so the column needs 150 + 16 = 166 points. Only 100 lie between 100
    // and 200, so the top moves up to 200 - 166 = 34.
    EXPECT_EQ(TitleScreenRules::menuButtonYsWithin(100, 10, {30, 30, 30, 30, 30}, 1, 200),
              (std::vector<double>{34, 68, 102, 136, 170}) /* 4-point gaps, raised */);
    const platform::ui::Rect button{40, 200, 180, 30};
    // On a phone the label shares the button's left edge and height, and its width is 0.35 of the
    // view's: 280 of 800 here, 168 of 480 in portrait.
    EXPECT_EQ(TitleScreenRules::buildMonthFrame(false, true, button, {800, 480}), (platform::ui::Rect{40, 50, 280, 30}));
    EXPECT_EQ(TitleScreenRules::buildMonthFrame(false, false, button, {480, 800}),
              (platform::ui::Rect{40, 100, 168, 30}));
    // On a tablet the frame follows the view and not the button; the expected numbers are whole
    // because the shares are rounded, as 0.45 x 1024 = 460.8 becomes 461.
    const auto tablet = TitleScreenRules::buildMonthFrame(true, true, button, {1024, 768});
    EXPECT_EQ(tablet, (platform::ui::Rect{328, 653, 461, 36}));
    EXPECT_EQ(TitleScreenRules::buildMonthFrame(true, true, button, {1024, 768}), tablet)
        << "the tablet label does not grow with each re-arrangement";
    EXPECT_EQ(TitleScreenRules::buildMonthFrame(true, false, button, {768, 1024}),
              (platform::ui::Rect{177, 891, 346, 36}));
}

// In a narrow window the build month ("Dec 2026 Release") was drawn over the dog.
TEST(TitleScreenRules, TheBuildMonthKeepsOffTheDog) {
    using screens::TitleScreenRules;
    using platform::ui::Rect;
    const platform::ui::Size view{600, 900};
    // The dog covers 218 to 596 across and 620 to 805 down.
    const Rect dog{218, 620, 378, 185};
    struct Case {
        Rect label, expected;
        const char* why;
    };
    // A gap of 6 is kept. Under the dog the label starts at 805 + 6 = 811, which fits a height of
    // 30 but not 90, as 901 is past the view's 900. Over it the start is 620 - 6 - 90 = 524. A
    // height of 800 fits neither way, so the width is cut to 218 - 6 - 138 = 74 and y stays.
    const Case cases[] = {
        {{138, 100, 270, 30}, {138, 100, 270, 30}, "apart: unchanged"},
        {{138, 783, 270, 30}, {138, 811, 270, 30}, "over the dog: moved under it"},
        {{138, 783, 270, 90}, {138, 524, 270, 90}, "no room under it: moved over it"},
        {{138, 40, 270, 800}, {138, 40, 74, 800}, "no room under or over: cut short at its left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Rect r = TitleScreenRules::keptClearOf(c.label, dog, view);
        EXPECT_DOUBLE_EQ(r.x, c.expected.x);
        EXPECT_DOUBLE_EQ(r.y, c.expected.y);
        EXPECT_DOUBLE_EQ(r.width, c.expected.width);
        EXPECT_DOUBLE_EQ(r.height, c.expected.height);
    }
}

// At 1024x760 the build month, moved under the dog, lay across the remote-review button
// ("\U0001F440 vm-..."): it now keeps clear of both, at the nearest place that is free.
TEST(TitleScreenRules, TheBuildMonthKeepsOffTheDogAndTheRemoteReviewButton) {
    using screens::TitleScreenRules;
    using platform::ui::Rect;
    const platform::ui::Size view{1024, 760};
    // The dog covers 614 to 998 across and 519 to 684 down, the button 362 to 662 across and from
    // 722 down.
    const Rect dog{614, 519, 384, 165}, pill{362, 722, 300, 40};
    struct Case {
        Rect label, expected;
        const char* why;
    };
    // The places just under and over each obstacle are tried, and a place counts only if it is
    // free of both. In the second row 690 would reach 750 and hit the button, so 519 - 6 - 60 =
    // 453 is taken. In the third, 690 is nearer to 700 than 686, and ends at 720, just above the
    // button. In the last, the width is cut to 614 - 6 - 328 = 280, and then the label rises to
    // 722 - 6 - 700 = 16.
    const Case cases[] = {
        {{328, 100, 461, 60}, {328, 100, 461, 60}, "apart from both: unchanged"},
        {{328, 646, 461, 60}, {328, 453, 461, 60}, "under the dog is the button: over the dog"},
        {{400, 700, 200, 30}, {400, 690, 200, 30}, "on the button: the nearest free place"},
        {{328, 40, 461, 700}, {328, 16, 280, 700}, "no free place: cut short by the dog, then over the button"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clearing one obstacle after the other would not be enough, since moving off the dog can
        // put the label on the button; both are therefore passed together.
        const Rect r = TitleScreenRules::keptClearOfAll(c.label, {dog, pill}, view);
        EXPECT_DOUBLE_EQ(r.x, c.expected.x);
        EXPECT_DOUBLE_EQ(r.y, c.expected.y);
        EXPECT_DOUBLE_EQ(r.width, c.expected.width);
        EXPECT_DOUBLE_EQ(r.height, c.expected.height);
    }
}

// The set-up sheet was 300 px tall in a 600x900 window, its start button far below the fold.
TEST(TitleScreenRules, TheSetupSheetFollowsTheWindowsShape) {
    using screens::TitleScreenRules;
    const platform::ui::Size sheet{720, 300};
    // A window with room for the sheet leaves its size unchanged.
    const auto wide = TitleScreenRules::setupSheetSize(sheet, {1280, 800});
    EXPECT_DOUBLE_EQ(wide.width, 720);
    EXPECT_DOUBLE_EQ(wide.height, 300);
    // A window narrower than the sheet limits the width to 564, inside the 600, and the height
    // grows from 300 to 810, nine tenths of the 900, because narrower content needs more height.
    const auto narrow = TitleScreenRules::setupSheetSize(sheet, {600, 900});
    EXPECT_DOUBLE_EQ(narrow.width, 564);
    EXPECT_DOUBLE_EQ(narrow.height, 810);
}

// A choice stored under a name several microphones share was only logged: the refusal that says
// so is recognised, and no other is.
TEST(TitleScreenRules, AChoiceUnderASharedNameIsToldApartFromOtherRefusals) {
    // The decision rests on the wording of the refusal, so a change to that message must be made
    // in both places. The same microphone name stands in three of the rows to show that the name
    // itself does not decide, and an empty error is not a shared name.
    struct Case {
        const char* error;
        bool shared;
    };
    for (const Case& c : {Case{"'USB Audio' could be any of 2 microphones of that name", true},
                          Case{"'USB Audio' was not available", false},
                          Case{"Microphone options exist for 'USB Audio', none have been selected", false},
                          Case{"", false}})
        EXPECT_EQ(screens::TitleScreenRules::choiceNameIsShared(c.error), c.shared) << c.error;
}
