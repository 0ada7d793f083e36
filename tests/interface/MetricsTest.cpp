// The layout values for a landscape pad and a landscape phone, against the rules they come
// from, and the rules that depend on insets, orientation and the screen.

#include "KitTestSupport.h"
#include "support/TestSupport.h"

#include "interface/Metrics.h"
#include "platform/Resources.h"
#include "platform/ui/Screen.h"

#include <cmath>

using interface::Metrics;
using platform::ui::EdgeInsets;
using platform::ui::Idiom;
using platform::ui::Rect;
using platform::ui::Screen;
using platform::ui::ScreenDescription;
using platform::ui::Size;

namespace {

// A row of the expected layout. The pointer to member lets one loop in check() read whichever Rect
// field of Metrics the row names, and the name is kept only to label a failure.
struct RectCase {
    const char* name;
    Rect Metrics::*member;
    Rect expected;
};

// The same for plain numbers. The member type admits only double fields, so flags, styles and
// fonts are compared directly in the tests.
struct NumberCase {
    const char* name;
    double Metrics::*member;
    double expected;
};

// Compares layouts computed from a made-up screen. The fixed text measure is installed before any
// Metrics is built, because the widths that depend on text are worked out during construction.
// Both the measurer and the screen are put back afterwards.
class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Screen::current();
        Metrics::setTextMeasurer(kittest::fixedMeasure);
    }
    void TearDown() override {
        Metrics::setTextMeasurer(nullptr);
        Screen::setCurrent(saved_);
    }

    // The metrics computed for a screen of `bounds`, with the full-screen size the screen has.
    static std::unique_ptr<Metrics> computed(Size bounds, Idiom idiom, EdgeInsets insets = {},
                                             int orientation = platform::ui::kOrientationLandscapeLeft) {
        // Starts from a default description, not the saved one, so the results depend on nothing
        // but the arguments.
        ScreenDescription d;
        d.bounds = bounds;
        d.idiom = idiom;
        d.safeAreaInsets = insets;
        d.statusBarOrientation = orientation;
        // Must come before the construction: the constructor takes no size and reads the current
        // screen. The screen stays set after the return, so a later initDimensions() in the same
        // test is still measured against it.
        Screen::setCurrent(d);
        // A separate object rather than sharedInstance(), so the layout the rest of the program
        // shares is not recomputed by these tests.
        return std::make_unique<Metrics>();
    }

    // The checks are not fatal, so one run reports every row that differs and not just the first.
    static void check(const Metrics& m, const std::vector<RectCase>& rects, const std::vector<NumberCase>& numbers) {
        for (const auto& c : rects) {
            // The trace lasts for one pass of the loop; without it a failure would show only the
            // member expression, which is the same for every row.
            SCOPED_TRACE(c.name);
            EXPECT_RECT(m.*(c.member), c.expected);
        }
        for (const auto& c : numbers) {
            SCOPED_TRACE(c.name);
            EXPECT_NEAR(m.*(c.member), c.expected, 1e-6);
        }
    }

    ScreenDescription saved_;
};

// Writes the field name once and uses it both as the label and as the member pointer, so the two
// cannot drift apart. It is variadic because the four numbers of the rectangle arrive as separate
// arguments.
#define R(name, ...)                                                                                                   \
    {                                                                                                                  \
#name, &Metrics::name, Rect {                                                                                  \
            __VA_ARGS__                                                                                                \
        }                                                                                                              \
    }
// The counterpart of R for a NumberCase, with a single value.
#define N(name, value)                                                                                                 \
    { #name, &Metrics::name, value }

// No insets are given, so the safe area equals the screen. Many values are fractions of it:
// main_infoButtonFrame starts at 0.96 of 1024, which is 983.04, and 0.94 of 768, which is 721.92.
// Some are cut to whole points: bulletin_viewFrame is 0.8 of each side, 819.2 by 614.4, kept as
// 819 by 614.
TEST_F(MetricsTest, LandscapePadOf1024By768) {
    auto m = computed({1024, 768}, Idiom::Pad);
    EXPECT_TRUE(m->isLandscape);
    EXPECT_EQ(m->modalPresentationStyle, 2);
    EXPECT_EQ(m->supportedOrientations(), 24u);
    EXPECT_EQ(m->main_titleFont, (platform::ui::Font{"Chalkduster", 104}));
    EXPECT_EQ(m->stg_cellEmojiFont, (platform::ui::Font{"AppleColorEmoji", 18}));
    // Rows hang on each other, so one change can move several. Down the monitor screen, the
    // navigation bar ends at 64, the label runs from 74 to 99, the graph from 109 to 377 and the
    // legend from 379 to 399. Along its foot, both padlocks end at 45, and the slider ends at 674,
    // followed by the reset button from 678 to 726 and the automatic button at 732. In the
    // settings table, the checkbox label ends at 609.2, which is 20 short of the train column at
    // 629.2.
    check(*m,
          {
              R(landscapeScreenFrame, 0, 0, 1024, 768),
              R(landscapeSafeAreaFrame, 0, 0, 1024, 768),
              R(main_titleFrame, 460, 10, 1024, 104),
              R(main_subtitleFrame, 460, 124, 1024, 42),
              R(main_buttonFrame, 20, 460, 200, 24),
              R(main_remoteMonitoringButtonFrame, 409.6, 729.6, 400, 36),
              R(main_infoButtonFrame, 983.04, 721.92, 30, 30),
              R(bulletin_viewFrame, 102, 76, 819, 614),
              R(bulletin_textViewFrame, 51, 38, 716, 537),
              R(irv_viewFrame, 20, 20, 984, 728),
              R(irv_navigationBarFrame, 0, 0, 984, 32),
              R(info_frequencyAnalysisDetailsFrame, 25, 61.44, 410, 307.2),
              R(info_generalInformationFrame, 25, 138.24, 410, 308),
              R(info_summaryGraphDetailsFrame, 532.48, 660.48, 460.8, 153.6),
              R(mon_navigationBarFrame, 0, 20, 1024, 44),
              R(mon_instantaneousMonitorLabelFrame, 20, 74, 100, 25),
              R(mon_instantaneousMonitorGraphFrame, 20, 109, 983, 268),
              R(mon_playbackFileLabelFrame, 120, 74, 784, 23.4),
              R(mon_legendStartingFrame, 20, 379, 250, 20),
              R(mon_summaryMonitorLabelFrame, 20, 409, 250, 25),
              R(mon_summaryMonitorGraphFrame, 20, 444, 983, 255),
              R(mon_feedbackLabelFrame, 20, 746, 983, 20),
              R(mon_controlButtonFrame, 0, 714, 200, 30),
              R(mon_audioToolBarFrame, 317, 731, 390, 35),
              R(mon_playbackSliderFrame, 6, 716, 1011, 15),
              R(mon_playbackSpinnerLabelFrame, 347, 736.5, 390, 24),
              R(mon_microphoneSliderFrame, 60, 726, 614, 15),
              R(mon_microphoneLabelFrame, 60, 716, 614, 16),
              R(mon_microphoneSliderLockedFrame, 21, 718.5, 24, 30),
              R(mon_microphoneSliderUnLockedFrame, 15, 718.5, 30, 30),
              R(mon_microphoneSensitivityResetButtonFrame, 678, 726, 48, 48),
              R(mon_microphoneAutoButtonFrame, 732, 717.5, 59, 32),
              R(svc_viewFrame, 204.8, 153.6, 512, 384),
              R(svc_tableViewFrame, 10, 54, 492, 320),
              R(svc_cellValueButtonFrame, 364.6, 5, 115.6, 33),
              R(stg_viewFrame, 204.8, 76.8, 819.2, 691.2),
              R(stg_tableViewFrame, 10, 40, 799.2, 641.2),
              // The train column is as wide as the widest worded play title ("🔊 Play" and kin).
              R(stg_cellTrainButtonFrame, 629.2, 2, 79, 20),
              R(stg_tableHeaderTextFrame, 18, 15, 619.2, 63),
              R(stg_cellCheckboxLabelFrame, 62, 3, 547.2, 80),
              R(stg_cellLongCheckboxLabelFrame, 62, 3, 671.2, 80),
              R(stg_cellConfigureReprimandTextboxFrame, 569.2, 2, 50, 20),
              R(stg_cellConfigureReprimandLabelFrame, 30, 3, 529.2, 60),
              R(stg_cellConfigureMoodFrequenciesSampleColorFrame, 302.1, 2, 20, 20),
              R(stg_cellConfigureMoodFrequenciesLockedPanButtonFrame, 665.2, 2, 24, 30),
              R(stg_cellConfigureEmailServerTextboxFrame, 349, 2, 289, 20),
              R(stg_cellAlertEmailsConfirmationSendFrame, 599.2, 0, 50, 20),
              R(msp_viewFrame, 0, 0, 819.2, 384),
              R(msp_speakerBorderedFrame, 491.52, 45, 327.68, 110),
              R(msp_startMonitoringButtonFrame, 500.52, 45, 327.68, 21),
              R(msp_volumeViewFrame, 33, 15, 237.68, 100),
              R(msp_maxVolIconFrame, 276.68, 20, 50, 22),
              R(msp_microphoneLabelFrame, 37, 18, 258.68, 20),
              R(msp_diskSpaceLabelFrame, 25, 25, 262.144, 105),
              R(rlg_cellStatusFrame, 799.2, 1, 20, 14),
              R(fpp_viewFrame, 0, 0, 819.2, 614.4),
          },
          {
              N(helpLabelFontSize, 20),
              N(emojiButtonPointSize, 16),
              N(mon_statusBarHeight, 20),
              N(stg_cellRHSofTrainButton, 743.2),
              N(stg_cellRemoteMonitoringRowHeight, 108),
              N(stg_cellSingleItemRowHeight, 30),
          });
}

TEST_F(MetricsTest, LandscapePhoneOf667By375) {
    // The phone follows rules of its own and is not a scaled pad: the info button sits at 0.95 of
    // 667 and 0.9 of 375, which gives 633.65 and 337.5, and the status bar takes no height, so the
    // navigation bar starts at 0.
    auto m = computed({667, 375}, Idiom::Phone);
    EXPECT_EQ(m->modalPresentationStyle, 0);
    EXPECT_EQ(m->info_frequencyAnalysisDetailsFont, (platform::ui::Font{"AvenirNextCondensed-Regular", 14}));
    // The two panels share the width with equal gaps: 13, then 314 to 327, then 13 to 340, then
    // 314 to 654, leaving 13 of the 667. The bottom row keeps the pad's spacing: the slider ends
    // at 411, the reset button runs from 415 to 457 and the automatic button starts at 463.
    check(*m,
          {
              R(main_titleFrame, 300.15, 0, 667, 72),
              R(main_remoteMonitoringButtonFrame, 266.8, 344.4, 400, 27),
              R(main_infoButtonFrame, 633.65, 337.5, 25, 25),
              R(main_buttonFrame, 5, 168.75, 200, 24),
              R(bulletin_textViewFrame, 66, 56, 533, 262),
              R(irv_viewFrame, 0, 0, 0, 0),
              R(irv_navigationBarFrame, 0, 0, 667, 32),
              R(info_generalInformationFrame, 5, 296.25, 327, 150),
              R(info_summaryGraphDetailsFrame, 346.84, 307.5, 306.82, 82.5),
              R(mon_navigationBarFrame, 0, 0, 667, 32),
              R(mon_instantaneousMonitorGraphFrame, 13, 32, 640, 112),
              R(mon_instantaneousMonitorLabelFrame, 19, 33, 100, 25),
              R(mon_playbackFileLabelFrame, 119, 31, 402, 20.8),
              R(mon_legendStartingFrame, 13, 146, 250, 12),
              R(mon_summaryMonitorGraphFrame, 13, 163, 640, 145),
              R(mon_summaryMonitorLabelFrame, 19, 163, 250, 25),
              R(mon_feedbackLabelFrame, 13, 356, 640, 17),
              R(mon_playbackSliderFrame, 6, 323, 654, 15),
              R(mon_microphoneSliderFrame, 45, 336, 366, 15),
              R(mon_microphoneSliderLockedFrame, 13, 332, 19, 24),
              R(mon_microphoneSensitivityResetButtonFrame, 415, 336, 42, 42),
              R(mon_microphoneAutoButtonFrame, 463, 327.5, 59, 32),
              R(svc_tableViewFrame, 10, 54, 647, 345),
              R(svc_cellNameFrame, 2, 0, 450.9, 35),
              R(stg_tableViewFrame, 0, 42, 667, 333),
              R(stg_cellTrainButtonFrame, 499, 2, 66, 20),
              R(stg_cellCheckboxLabelFrame, 32, 3, 477, 160),
              R(stg_cellConfigureReprimandTextboxFrame, 553, 2, 50, 20),
              R(stg_cellConfigureEmailServerLabelFrame, 20, 3, 296, 60),
              R(stg_cellAlertEmailsConfirmationFrame, 244.5, 0, 214.5, 20),
              R(msp_microphoneBorderedFrame, 13, 45, 314, 110),
              R(msp_speakerBorderedFrame, 340, 45, 314, 100),
              R(msp_connectRemoteButtonFrame, 20, 45, 266.8, 19),
              R(msp_volumeViewFrame, 21, 7, 252, 100),
              R(msp_microphoneCheckboxFrame, 7, 15, 15, 15),
              R(msp_microphoneLabelFrame, 37, 14, 249, 17),
              R(msp_optionsLabelFrame, 36, 14, 250, 17),
              R(fpp_viewFrame, 0, 0, 657, 375),
              R(ape_viewFrame, 0, 0, 667, 375),
          },
          {
              N(helpLabelFontSize, 14),
              N(mon_statusBarHeight, 0),
              N(mon_navigationBarHeight, 32),
              N(stg_cellRemoteMonitoringRowHeight, 108),
          });
}

// Only one side inset counts at a time. Landscape right gives up the left 44 and runs to the right
// edge; landscape left starts at 0 and gives up the right 44. Both are 667 - 44 = 623 wide, and
// the bottom inset leaves 375 - 21 = 354 of height.
TEST_F(MetricsTest, SafeAreaKeepsTheSideTheStatusBarLeavesFree) {
    const EdgeInsets notch{0, 44, 21, 44};
    auto right = computed({667, 375}, Idiom::Phone, notch, platform::ui::kOrientationLandscapeRight);
    EXPECT_RECT(right->landscapeSafeAreaFrame, (Rect{44, 0, 623, 354}));
    EXPECT_RECT(right->msp_microphoneBorderedFrame, (Rect{44, 45, 293, 110})); // panels start at L
    auto left = computed({667, 375}, Idiom::Phone, notch, platform::ui::kOrientationLandscapeLeft);
    EXPECT_RECT(left->landscapeSafeAreaFrame, (Rect{0, 0, 623, 354}));
    EXPECT_RECT(left->fpp_viewFrame, (Rect{0, 0, 618, 375})); // W - R - 5
    // With these insets the button stands 30 further left and 10 higher than the 633.65 and 337.5
    // it has on the same phone without them.
    EXPECT_RECT(left->main_infoButtonFrame, (Rect{603.65, 327.5, 25, 25}));
}

// Given an upright size, the actual frame follows it while the landscape frame keeps the longer
// side as its width. The title screen is laid out on the actual frame: the title's 144 and 624 add
// up to 768, its height is 0.13 of 1024, and the info button fits exactly into the bottom right
// corner, 30 in from 768 and from 1024.
TEST_F(MetricsTest, PortraitSizeKeepsTheLandscapeFrame) {
    auto m = computed({1024, 768}, Idiom::Pad);
    m->initDimensions({768, 1024}, false, nullptr);
    EXPECT_FALSE(m->isLandscape);
    EXPECT_RECT(m->actualScreenFrame, (Rect{0, 0, 768, 1024}));
    EXPECT_RECT(m->landscapeScreenFrame, (Rect{0, 0, 1024, 768}));
    EXPECT_RECT(m->main_titleFrame, (Rect{144, 10, 624, 133.12}));
    EXPECT_RECT(m->main_infoButtonFrame, (Rect{738, 994, 30, 30}));
}

// Both screens are 320 high, so the width alone makes the difference: at 480 the buttons start at
// 0.4 of the height, which is 128, and at 568 at 0.45, which is 144.
TEST_F(MetricsTest, SmallestPhoneRaisesTheTitleButtons) {
    auto m = computed({480, 320}, Idiom::Phone);
    EXPECT_RECT(m->main_buttonFrame, (Rect{5, 128, 200, 24}));
    auto other = computed({568, 320}, Idiom::Phone);
    EXPECT_RECT(other->main_buttonFrame, (Rect{5, 144, 200, 24}));
}

TEST_F(MetricsTest, ASizeThatIsNotTheScreensIsLoggedAndComputed) {
    auto m = computed({1024, 768}, Idiom::Pad);
    // The screen is still 1024 by 768 here, so the sizes disagree and the one passed in wins: the
    // buttons start at 0.6 of 800, which is 480.
    EXPECT_TRUE(m->initDimensions({1280, 800}, false, nullptr));
    EXPECT_RECT(m->landscapeScreenFrame, (Rect{0, 0, 1280, 800}));
    EXPECT_RECT(m->main_buttonFrame, (Rect{20, 480, 200, 24}));
    // A window too small for the layout lays out at the smallest size.
    m->initDimensions({200, 100}, false, nullptr);
    // Each side is raised to its own minimum, 200 to 480 and 100 to 320.
    EXPECT_RECT(m->landscapeScreenFrame, (Rect{0, 0, 480, 320}));
}

// The allowance adds 2 to the orientation mask, making 24 into 26. Computing the dimensions clears
// it, even for an unchanged size, so code that wants portrait has to ask again after each
// computation.
TEST_F(MetricsTest, PortraitAllowanceLastsUntilTheNextComputation) {
    auto m = computed({1024, 768}, Idiom::Pad);
    m->setAllowPortraitRotation(true);
    EXPECT_EQ(m->supportedOrientations(), 26u);
    m->initDimensions({1024, 768}, true, nullptr);
    EXPECT_EQ(m->supportedOrientations(), 24u);
}

TEST_F(MetricsTest, MissingPadlockImagesCountAsNoSize) {
    // A resources folder without the images.
    setenv("TESSIVON_RESOURCES", testsupport::makeTempDir("no-images").c_str(), 1);
    // The reset follows the change of the variable so that resources are looked up anew in the
    // empty folder.
    platform::Resources::reset();
    // Has to be built while the variable is set, because the padlock sizes are taken from the
    // images during construction.
    auto m = computed({1024, 768}, Idiom::Pad);
    // The variable is cleared before the second reset, so that later tests find the usual
    // resources again.
    unsetenv("TESSIVON_RESOURCES");
    platform::Resources::reset();
    // The padlock is placed by its right edge: with its image it is 24 wide and starts at 21, and
    // with no width it starts at 45 itself. The top stays at 718.5, since it does not depend on
    // the image's height.
    EXPECT_RECT(m->mon_microphoneSliderLockedFrame, (Rect{45, 718.5, 0, 0}));
}

} // namespace
