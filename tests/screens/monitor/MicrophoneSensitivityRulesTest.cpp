/*
 * Checks the rules behind the microphone sensitivity control: the cycle of modes, the factor
 * stored for each mode and port, and the text and geometry of the labels beside the slider's
 * thumb. Modes and factors go through a settings store and are read back, so the tests pin the
 * stored keys as well as the returned values. The label tests need no store or widgets: they pass
 * in plain numbers, rectangles and a function that measures text.
 */
#include "screens/monitor/MicrophoneSensitivityRules.h"

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace ms = screens::sensitivity;
using ms::Mode;

namespace {

// Each call makes a new database in a temporary folder, so no test sees settings left by another.
std::unique_ptr<platform::UserDefaults> freshStore() {
    return std::make_unique<platform::UserDefaults>(testsupport::makeTempDir("sens") + "/settings.db");
}

} // namespace

TEST(MicrophoneSensitivityRules, ThreeTapsReturnToTheStartingModeStoringEachStep) {
    auto store = freshStore();
    Mode mode = Mode::Automatic;
    // The pairs hold the automatic flag and the low flag after each tap: Low, then High with both
    // flags off, then Automatic again.
    const std::pair<bool, bool> expected[] = {{false, true}, {false, false}, {true, false}};
    for (const auto& flags : expected) {
        mode = ms::nextMode(mode);
        ms::storeMode(*store, mode);
        EXPECT_EQ(store->boolForKey("kSettingName_AutoMicrophoneSensitivity"), flags.first);
        EXPECT_EQ(store->boolForKey("kSettingName_LowMicrophoneSensitivity"), flags.second);
    }
    EXPECT_EQ(mode, Mode::Automatic);
    // When both flags are set, automatic wins over low.
    EXPECT_EQ(ms::modeFromFlags(true, true), Mode::Automatic);
    EXPECT_EQ(ms::modeFromFlags(false, true), Mode::Low);
    EXPECT_EQ(ms::modeFromFlags(false, false), Mode::High);
}

TEST(MicrophoneSensitivityRules, ModeLooks) {
    EXPECT_STREQ(ms::lookOf(Mode::Automatic).thumbImage, "Clover.png");
    EXPECT_STREQ(ms::lookOf(Mode::Low).modeButtonImage, "LowButton.png");
    EXPECT_STREQ(ms::lookOf(Mode::High).textKey, "MICROPHONE_SENSITIVITY_HIGH");
    EXPECT_TRUE(ms::lookOf(Mode::High).resetButtonAllowed);
    EXPECT_FALSE(ms::lookOf(Mode::Low).tellAutomatic); // low keeps the model's automatic flag
}

TEST(MicrophoneSensitivityRules, KeysPerModeAndPortAreSeeded) {
    auto store = freshStore();
    // High has no mode word in its key, only the prefix and the port, while Automatic and Low add
    // theirs before the port name.
    EXPECT_EQ(ms::settingKey(Mode::Automatic, "Built-in Mic"), "SettingName_MicrophoneSensitivityPrefix_Auto_Built-in Mic");
    EXPECT_EQ(ms::settingKey(Mode::Low, "USB"), "SettingName_MicrophoneSensitivityPrefix_Low_USB");
    EXPECT_EQ(ms::settingKey(Mode::High, "USB"), "SettingName_MicrophoneSensitivityPrefix_USB");

    // These two values seed ports that have no factor of their own. The last argument of
    // loadFactor picks between them: false takes the first, true the Bluetooth one.
    store->setFloat("orlwick.setting.MicrophoneSensitivityFactor", 0.8f);
    store->setFloat("orlwick.setting.MicrophoneSensitivityFactorBluetooth", 0.0f);
    EXPECT_DOUBLE_EQ(ms::loadFactor(*store, Mode::Automatic, "A", false), 1.0); // a new port in automatic
    EXPECT_FLOAT_EQ(ms::loadFactor(*store, Mode::High, "A", false), 0.8f);      // seeded from the older value
    EXPECT_FLOAT_EQ(ms::loadFactor(*store, Mode::Low, "BT", true), 0.57f);      // 0.0 becomes 0.57
    // Each port keeps its own.
    ms::storeFactor(*store, Mode::High, "A", false, 1.7);
    EXPECT_FLOAT_EQ(ms::loadFactor(*store, Mode::High, "A", false), 1.7f);
    // Port B still gets the 0.8 seed, so storing 1.7 for port A changed neither the seed nor
    // another port.
    EXPECT_FLOAT_EQ(ms::loadFactor(*store, Mode::High, "B", false), 0.8f);
}

// One value above the range and one below it. Loading also repairs the store, so the bad value is
// not met again on the next load.
TEST(MicrophoneSensitivityRules, OutOfRangeFactorsLoadAsNeutralAndAreRewritten) {
    for (float stored : {2.5f, -0.1f}) {
        auto store = freshStore();
        store->setFloat(ms::settingKey(Mode::High, "P"), stored);
        EXPECT_DOUBLE_EQ(ms::loadFactor(*store, Mode::High, "P", false), 1.0);
        EXPECT_FLOAT_EQ(store->floatForKey(ms::settingKey(Mode::High, "P")), 1.0f);
    }
}

TEST(MicrophoneSensitivityRules, LabelTextSplitsAroundTheThumb) {
    // Ten units a character keeps the sums simple: "Automatic" is 90 wide and fits in 100, but
    // with "sensitivity" added it is 210 and does not, so the split falls after the first word.
    const auto width = [](const std::string& s) { return 10.0 * s.size(); };
    auto split = ms::splitLabelText("Automatic sensitivity on", 100, 200, width);
    EXPECT_EQ(split.left, "Automatic");
    EXPECT_EQ(split.right, "sensitivity on");
    // Thumb at the far left: the first word does not fit, the right takes what fits.
    split = ms::splitLabelText("Automatic sensitivity on", 20, 120, width);
    EXPECT_EQ(split.left, "");
    // The right side has 120: "Automatic" takes 90 and the next word would make 210, so the
    // remaining words are dropped, not squeezed in.
    EXPECT_EQ(split.right, "Automatic");
    split = ms::splitLabelText("High", 100, 100, width);
    EXPECT_EQ(split.left, "High");
    EXPECT_EQ(split.right, "");
}

// The first frame has its middle at 488 + 7.5 = 495.5. A line of 19 puts the top at 486; a line of
// 20 would put it at 485.5, which goes down to 485; a line of 18.4 is first rounded up to 19.
TEST(MicrophoneSensitivityRules, ALabelIsAtLeastOneLineTallAboutItsMiddle) {
    struct Case {
        const char* what;
        platform::ui::Rect frame;
        double lineHeight;
        platform::ui::Rect expected;
    };
    const Case cases[] = {
        {"shorter than a line: grown both ways", {140, 488, 200, 15}, 19, {140, 486, 200, 19}},
        {"a middle between pixels: the top on the pixel above", {140, 488, 200, 15}, 20, {140, 485, 200, 20}},
        {"a fractional line: whole pixels that hold it", {140, 488, 200, 15}, 18.4, {140, 486, 200, 19}},
        {"already a line tall: unchanged", {140, 488, 200, 30}, 19, {140, 488, 200, 30}},
    };
    for (const auto& c : cases) {
        const auto r = ms::atLeastOneLineTall(c.frame, c.lineHeight);
        EXPECT_EQ(r, c.expected) << c.what;
        // Together with the next check: the result covers the whole of the original frame,
        // whatever the rounding did.
        EXPECT_LE(r.y, c.frame.y) << c.what;
        EXPECT_GE(r.maxY(), c.frame.maxY()) << c.what;
    }
}

TEST(MicrophoneSensitivityRules, LabelGeometryFollowsTheThumb) {
    const platform::ui::Rect slider{100, 500, 400, 30};
    const auto centre = ms::labelGeometry(slider, 1.0, 20, true, true);
    // Pad: a = b = 40, c = 12; thumb at 100 + 55 + 145 = 300.
    EXPECT_DOUBLE_EQ(centre.left.x, 140);
    // The left label is 133 wide and ends at 273, which is 12 short of the thumb's left edge at
    // 300 - 15 = 285.
    EXPECT_DOUBLE_EQ(centre.left.width, 300 - 140 - 12 - 15);
    EXPECT_DOUBLE_EQ(centre.left.y, 488);
    EXPECT_DOUBLE_EQ(centre.right.maxX(), 140 + 320);
    // The right label is 145 wide and ends at 460, so it starts at 315, the thumb's right edge.
    EXPECT_DOUBLE_EQ(centre.right.width, 320 - 133 - 12 - 30);
    const auto left = ms::labelGeometry(slider, 0.0, 20, true, true);
    // At 0.0 the thumb stands further left, which leaves the left label less room than at the
    // centre.
    EXPECT_LT(left.left.width, centre.left.width);
}
