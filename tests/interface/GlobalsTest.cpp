// Screen geometry and keyboard heights of the globals, and the string helpers: numbers in the
// user's locale, disk sizes, the substring test, the MD5 digest.

#include "KitTestSupport.h"

#include "frame/NSStringNumber.h"
#include "interface/SCO_Globals.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/KeyboardNotifications.h"
#include "platform/ui/Screen.h"
#include "support/TestSupport.h"

#include <QWidget>
#include <fstream>

using interface::SCO_Globals;
using namespace frame::NSStringNumber;
using namespace platform::ui;

namespace {

// The screen description is shared by the whole process, so each test saves it first and puts it
// back afterwards. Without that, a pad or phone set here would carry over into tests that run
// later.
class GlobalsTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = Screen::current(); }
    void TearDown() override { Screen::setCurrent(saved_); }
    // Replaces the whole description and does not change the current one, so nothing is left from
    // an earlier call in the same test. Left out, the status bar is hidden and has an empty frame.
    static void use(Size bounds, Idiom idiom, int orientation, Rect statusBar = {}, bool statusBarHidden = true) {
        ScreenDescription d;
        d.bounds = bounds;
        d.idiom = idiom;
        d.statusBarOrientation = orientation;
        d.statusBarFrame = statusBar;
        d.statusBarHidden = statusBarHidden;
        Screen::setCurrent(d);
    }
    ScreenDescription saved_;
};

TEST_F(GlobalsTest, ScreenFramesByOrientation) {
    use({768, 1024}, Idiom::Pad, kOrientationPortrait, {0, 0, 768, 20}, false);
    SCO_Globals g;
    // Asked for landscape while the screen stands upright, the sides are swapped and the bar's 20
    // points come off the height: 768 - 20 = 748. For the current orientation it is 1024 - 20 =
    // 1004.
    EXPECT_EQ(g.getScreenFrameForOrientation(kOrientationLandscapeLeft), (Rect{0, 0, 1024, 748}));
    EXPECT_EQ(g.getScreenFrameForCurrentOrientation(), (Rect{0, 0, 768, 1004}));
    EXPECT_EQ(g.getHeightOfStatusBar(), 20);
    // The bar's frame lies on its side here, 20 wide and 320 high, and its height is still given
    // as 20. With a frame of 200 by 320 the answer stays 20, so neither side of that frame is
    // taken as it is.
    use({1024, 768}, Idiom::Pad, kOrientationLandscapeLeft, {0, 0, 20, 320});
    EXPECT_EQ(g.getHeightOfStatusBar(), 20);
    use({1024, 768}, Idiom::Pad, kOrientationLandscapeLeft, {0, 0, 200, 320});
    EXPECT_EQ(g.getHeightOfStatusBar(), 20);
    use({1024, 768}, Idiom::Pad, kOrientationLandscapeLeft);
    EXPECT_EQ(g.getScreenFrameForCurrentOrientation(), (Rect{0, 0, 1024, 768})); // no status bar
}

TEST_F(GlobalsTest, KeyboardHeightsUntilMeasured) {
    kittest::ensureApplication();
    // Until a keyboard has been seen, the height is a fixed figure chosen by idiom and
    // orientation: 216 for a phone of unknown orientation, 162 for one in landscape.
    use({667, 375}, Idiom::Phone, kOrientationUnknown);
    SCO_Globals phone;
    EXPECT_EQ(phone.keyboardHeight(), 216.0);
    use({667, 375}, Idiom::Phone, kOrientationLandscapeLeft);
    EXPECT_EQ(phone.keyboardHeight(), 162.0);
    KeyboardFrameChange shown;
    shown.beginFrame = {0, 0, 667, 200};
    // The globals object listens for this notification. It takes the height of the frame, 200, for
    // the landscape orientation in force, and that replaces the 162 from then on.
    platform::NotificationCenter::defaultCenter().post(std::string(kKeyboardDidShowNotification), shown);
    EXPECT_TRUE(phone.haveLandscapeKeyboardHeight);
    EXPECT_EQ(phone.keyboardHeight(), 200.0);
    use({1024, 768}, Idiom::Pad, kOrientationPortrait);
    // A new object on a pad, which has seen no keyboard, so this is again a fixed figure.
    EXPECT_EQ(SCO_Globals().keyboardHeight(), 314.0);
}

TEST_F(GlobalsTest, DiagnosticAids) {
    SCO_Globals g;
    // The log keeps the latest 100 entries. Of the 105 added, entries 0 to 4 are dropped from the
    // front and entry 5 becomes the oldest.
    for (int i = 0; i < 105; ++i)
        g.addToVerboseLog("entry " + std::to_string(i));
    ASSERT_EQ(g.verboseLog().size(), 100u);
    EXPECT_EQ(g.verboseLog().front(), "entry 5");
    EXPECT_EQ(SCO_Globals::enterLogEntry("load"), "Enter: load");
    // Coordinates are cut to whole numbers, not rounded: 1.7 becomes 1.
    EXPECT_EQ(SCO_Globals::textFrame({1.7, 2, 30.2, 40}), "frame = (1 2; 30 40);");
    EXPECT_EQ(SCO_Globals::textTag(0), "");
    EXPECT_EQ(SCO_Globals::textTag(7), "tag = 7;");
    // The folder is new and holds no such file, so the call fails, returns false and logs the
    // file's name. The next check reads the last line logged, so nothing that logs may come
    // between the two.
    EXPECT_FALSE(g.addSkipBackupAttributeToItemAtURL(testsupport::makeTempDir("backup") + "/missing.m4a"));
    EXPECT_NE(platform::Log::lastLine().find("Error excluding missing.m4a from backup"), std::string::npos);

    kittest::ensureApplication();
    QWidget window;
    window.resize(300, 200);
    auto* inner = new QWidget(&window);
    inner->setGeometry(10, 20, 100, 50);
    auto* view = new QWidget(inner);
    view->setGeometry(5, 6, 30, 40);
    // The offsets of the parents add up: 10 + 5 = 15 across and 20 + 6 = 26 down. The view's own
    // size is unchanged.
    EXPECT_EQ(g.getFrameInWindowForView(view), (Rect{15, 26, 30, 40}));
}

// The call returns the flag as it stood before and then sets it if given a non-zero value. That is
// why the call with 1 still answers false and the next call with 0 answers true: 0 asks without
// clearing.
TEST(AbortFlagTest, OnceSetItStays) {
    EXPECT_FALSE(SCO_Globals::abortInProgress(0));
    EXPECT_FALSE(SCO_Globals::abortInProgress(1));
    EXPECT_TRUE(SCO_Globals::abortInProgress(0));
}

TEST(StringNumberTest, NumbersInTheUsersLocale) {
    // An empty integer or decimal means that the text must be refused for that kind of number,
    // which is not the same as reading it as zero.
    struct Case {
        const char* text;
        const char* locale;
        std::optional<std::int64_t> integer;
        std::optional<double> decimal;
    };
    // Separators follow the locale: "1.234,5" in de_DE is 1234.5, with the point grouping
    // thousands. Spaces at the ends are allowed, but letters after the digits spoil the whole
    // text. The last row is too large for 64 bits, so it has no integer although it still has a
    // decimal value.
    const std::vector<Case> cases{
        {"42", "en_US", 42, 42.0},
        {" 1,234 ", "en_US", 1234, 1234.0},
        {"12.5", "en_US", std::nullopt, 12.5},
        {"12,5", "de_DE", std::nullopt, 12.5},
        {"1.234,5", "de_DE", std::nullopt, 1234.5},
        {"-7", "en_US", -7, -7.0},
        {"12abc", "en_US", std::nullopt, std::nullopt},
        {"", "en_US", std::nullopt, std::nullopt},
        {"99999999999999999999999", "en_US", std::nullopt, 1e23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.locale);
        EXPECT_EQ(getIntegerForCurrentLocale(c.text, c.locale), c.integer);
        EXPECT_EQ(isIntegerForCurrentLocale(c.text, c.locale), c.integer.has_value());
        auto d = getDecimalNumberForCurrentLocale(c.text, c.locale);
        // Ends the test on a mismatch, so that below, when d has a value, the expected decimal has
        // one too and may be read.
        ASSERT_EQ(d.has_value(), c.decimal.has_value());
        if (d) {
            EXPECT_DOUBLE_EQ(*d, *c.decimal);
        }
    }
    EXPECT_EQ(getCurrencyForCurrentLocale("$12.50", "en_US"), 12.5);
    EXPECT_TRUE(isCurrencyForCurrentLocale("3", "en_US"));
    EXPECT_FALSE(isCurrencyForCurrentLocale("three", "en_US"));
}

TEST(StringNumberTest, DiskSizesSubstringsAndDigests) {
    // Units step by 1000, not 1024: 12500000 / 1000000 = 12.5 MB. Plain bytes are printed with six
    // decimals, and the gigabyte figure is padded to five characters, hence the two leading
    // spaces.
    EXPECT_EQ(getDiskSizeForDisplay(999), "999.000000 bytes");
    EXPECT_EQ(getDiskSizeForDisplay(1000), "1.0 KB");
    EXPECT_EQ(getDiskSizeForDisplay(12500000), "12.5 MB");
    EXPECT_EQ(getDiskSizeForDisplay(1.5e9), "  1.5 GB");
    // The test is case-sensitive, and it answers false when either string is absent.
    EXPECT_TRUE(myContainsString(std::string("20240101-101010.123"), std::string("0101-")));
    EXPECT_FALSE(myContainsString(std::string("Recording"), std::string("recording")));
    EXPECT_FALSE(myContainsString(std::string("Recording"), std::nullopt));
    EXPECT_FALSE(myContainsString(std::nullopt, std::string("R")));
    EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

} // namespace
