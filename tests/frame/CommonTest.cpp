/*
 * Checks the stateless helpers in Common against fixed inputs: error texts, date texts, the
 * running volume mean, array dumps, path filters, orientation names and exceptions. Results that
 * depend on surroundings are pinned first, the zone and locale through environment variables and
 * the current time through a manual clock. Those settings hold for the whole process, so they have
 * to be put back before the next test runs.
 */
#include "frame/Common.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <regex>

using namespace frame;
using platform::Date;

namespace {

// Sets an environment variable for one scope (the date texts read the locale and zone from it).
class ScopedEnv {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. The name is kept as a bare pointer, so it must outlive the object, as a literal
    // does. tzset makes the C library take up a changed TZ.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value, 1);
        tzset();
    }
    // A variable that was unset is removed again rather than set to an empty text, which the
    // optional keeps apart.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
        tzset();
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

bool isAscii(const std::string& s) {
    // Read as unsigned because a plain char may be signed, and then no byte would ever exceed
    // 0x7F.
    for (unsigned char c : s)
        if (c > 0x7F)
            return false;
    return true;
}

// 2014-03-05 06:07:08.123 UTC
const Date kMoment = Date::fromSecondsSince1970(1393999628.123);

} // namespace

TEST(CommonTest, StatusCodeTexts) {
    struct Case {
        std::int32_t code;
        const char* text;
        const char* formatted;
    };
    const Case cases[] = {
        {0x6D737276,
         "The app attempted to use the audio session during or after a Media Services failure. App should "
         "wait for a AVAudioSessionMediaServicesWereResetNotification and then rebuild all its state.",
         "'msrv'"},
        {-50, "Audio initialisation failed as an illegal value was used for a property.", "-50"},
        {-10875, "The audio unit is unable to be initialized", "-10875"},
        {-66745, "Render Timeout", "-66745"},
        {0x21616374 /* !act */,
         "The app attempted to set its audio session inactive, but it is still actively playing and/or recording.",
         "'!act'"},
        {0x656E743F /* ent? */, "The app does not have the required entitlements to perform an operation.", "'ent?'"},
        {12345, "Unknown Error", "12345"},
        {0x7768617F /* last byte not printable */, "Unknown Error", "2003329407"},
    };
    // A code whose four bytes are all printable is shown as characters: 0x6D737276 is m, s, r, v.
    // One bad byte is enough to fall back to decimal, as 0x7768617F does with its last byte, 7F.
    for (const auto& c : cases) {
        EXPECT_EQ(Common::getErrorText(c.code), c.text) << c.code;
        EXPECT_EQ(Common::formatError(c.code), c.formatted) << c.code;
    }
    // Code 0 counts as "no code recorded". A missing prefix is left out together with its
    // separator.
    EXPECT_EQ(Common::getOsErrorDetails(0, std::string("Start failed")), "Start failed :: No error code was recorded");
    EXPECT_EQ(Common::getOsErrorDetails(-10867, std::nullopt), "'Audio Unit Uninitialised' :: Error Code = -10867");
    EXPECT_EQ(Common::getOsErrorDetails(0x77686174, std::string("Activation")),
              "Activation :: 'An unspecified audio error has occurred.' :: Error Code = 'what'");
    // Only the start is compared, since the rest of the system's text for an unknown number can
    // vary.
    EXPECT_EQ(Common::getErrorDetails(std::error_code(-50, std::generic_category())).rfind("Unknown error", 0), 0u);
}

TEST(CommonTest, PatternTextsUseAsciiDigitsWhateverTheUserLocale) {
    ScopedEnv zone("TZ", "UTC");
    ScopedEnv locale("LC_ALL", "ar_EG.UTF-8");
    // The user's own locale writes its own digits here (which is why names must not use it)...
    EXPECT_FALSE(isAscii(Common::getDateString(kMoment, "yyyyMMdd", "")));
    // ...while names always come out the same.
    EXPECT_EQ(Common::getDateString(kMoment, "yyyyMMdd'-'HHmmss.SSS'.m4a'"), "20140305-060708.123.m4a");
    EXPECT_EQ(Common::getUTCFormateDate(kMoment), "2014-03-05 06:07:08");
    EXPECT_EQ(Common::getUTCFormateDate(std::nullopt), "");
}

TEST(CommonTest, NoDateMeansNow) {
    ScopedEnv zone("TZ", "UTC");
    platform::Clock::setManual(true); // now stands still while we compare
    EXPECT_EQ(Common::getDateString(std::nullopt, "yyyy-MM-dd HH:mm:ss.SSS"),
              Common::getDateString(Date::now(), "yyyy-MM-dd HH:mm:ss.SSS"));
    EXPECT_EQ(Common::getShortDateAndTimeString(), Common::getShortDateAndTimeString(Date::now()));
    EXPECT_EQ(Common::dateWithOutTime(), Common::dateWithOutTime(Date::now()));
    // The clock goes back to real time here, or later tests would run with it frozen.
    platform::Clock::reset();
    // An exception to the rule of this test: without a date the components are empty, not those of
    // now.
    EXPECT_FALSE(Common::getDateComponents(platform::CalendarUnit::Year, std::nullopt).has_value());
}

TEST(CommonTest, StyledTextsAndStartOfDay) {
    ScopedEnv zone("TZ", "America/New_York");
    ScopedEnv locale("LC_ALL", "en_US.UTF-8");
    // 01:07:08 in New York on the 5th.
    EXPECT_EQ(Common::getShortDateString(kMoment), "3/5/14");
    EXPECT_EQ(Common::getMediumDateString(kMoment), "Mar 5, 2014");
    // Looks only for the digits, leaving the AM mark and the spacing before it to the locale data.
    EXPECT_NE(Common::getShortTimeString(kMoment).find("1:07"), std::string::npos);
    EXPECT_NE(Common::getMediumDateAndLongTimeString(kMoment).find("1:07:08"), std::string::npos);

    // The day starts at local midnight. New York is five hours behind UTC on this date, so
    // 06:07:08 UTC is 01:07:08 there and the result is 05:00 UTC.
    Date start = Common::dateWithOutTime(kMoment);
    EXPECT_EQ(Common::getDateString(start, "yyyy-MM-dd HH:mm:ss.SSS"), "2014-03-05 00:00:00.000");
    auto parts = Common::getDateComponents(platform::CalendarUnit::Day | platform::CalendarUnit::Hour, kMoment);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->day, 5);
    EXPECT_EQ(parts->hour, 1);
    // Only the units in the mask are filled in; a unit not asked for holds the undefined marker,
    // not the real year.
    EXPECT_EQ(parts->year, platform::kUndefinedComponent);
}

TEST(CommonTest, VolumeRunningMean) {
    platform::UserDefaults store(testsupport::makeTempDir("volume") + "/s.sqlite");
    store.setFloat("mean", 0.5f);
    store.setFloat("count", 1.0f);
    // The new mean is (0.5 * 1 + 1.0) / 2 = 0.75, and the count grows to 2. With absent keys it is
    // (0 + 0.3) / 1 = 0.3.
    Common::maintainVolumeThresholdForKey("mean", "count", 1.0, store);
    EXPECT_FLOAT_EQ(store.floatForKey("mean"), 0.75f);
    EXPECT_FLOAT_EQ(store.floatForKey("count"), 2.0f);
    // Absent keys count as an empty mean.
    Common::maintainVolumeThresholdForKey("otherMean", "otherCount", 0.3, store);
    EXPECT_FLOAT_EQ(store.floatForKey("otherMean"), 0.3f);
    EXPECT_FLOAT_EQ(store.floatForKey("otherCount"), 1.0f);
}

TEST(CommonTest, FloatArrayDumpIsSixteenCellsOfEightCharactersALine) {
    std::vector<float> values(20, 0.5f);
    values[1] = -123.456789f; // "-123.4568" is cut to eight characters
    values[19] = 7.0f;
    std::string text = Common::floatArrayText(values.data(), 20, "Baseline");
    // Each cell is padded or cut to eight characters and followed by one space, except the last on
    // a line. "0.5000" thus shows three spaces before the next cell, while "-123.456" fills its
    // cell exactly.
    std::string line1 = "0.5000   -123.456" + std::string();
    for (int i = 2; i < 16; ++i)
        line1 += " 0.5000  ";
    // Twenty values make one line of sixteen and one of four. The last cell keeps its padding,
    // hence the two spaces after 7.0000.
    EXPECT_EQ(text, "Baseline:\n" + line1 + "\n0.5000   0.5000   0.5000   7.0000  ");
    // A null array yields just the title line, even with a count of 5.
    EXPECT_EQ(Common::floatArrayText(nullptr, 5, "None"), "None:\n");

    Common::dumpFloatArray(values.data(), 20, "Baseline");
    EXPECT_NE(platform::Log::lastLine().find("$ Baseline:\n0.5000 "), std::string::npos);
}

TEST(CommonTest, SnapshotFilters) {
    auto current = Common::filteriCloudRemoteMonitoringImages();
    auto obsolete = Common::filterObsoleteiCloudRemoteMonitoringImages();
    struct Case {
        const char* path;
        bool isCurrent;
        bool isObsolete;
    };
    const Case cases[] = {
        {"/cloud/MonitorTrace/abc(0001)P.jpg", true, false},
        {"/cloud/monitortrace/abc(0001)P.jpg", true, false},
        {"/cloud/Documents/MonitorTrace/abc(0001)P.jpg", true, true},
        {"/cloud/MonitorTrace/abc(0001)P.JPG", false, false}, // the extension must be "jpg"
        {"/cloud/MonitorTrace/abc.png", false, false},
        {"/cloud/MonitorTraceOld/abc.jpg", false, false},
        {"/cloud/abc.jpg", false, false},
        {"/cloud/MonitorTrace/jpg", false, false},
    };
    // The folder must match as a whole path component but in either case, while the extension must
    // be lower case. The obsolete filter also wants the Documents folder, so such a path passes
    // both filters.
    for (const auto& c : cases) {
        EXPECT_EQ(current(c.path), c.isCurrent) << c.path;
        EXPECT_EQ(obsolete(c.path), c.isObsolete) << c.path;
    }
}

TEST(CommonTest, OrientationTexts) {
    const std::pair<unsigned long, const char*> masks[] = {
        {30, "MaskAll"},
        {26, "AllButUpsideDown"},
        {24, "Landscape"},
        {18, "LandscapeLeft | Portrait"},
        {12, "LandscapeRight | PortraitUpsideDown"},
        {0, ""},
    };
    // The masks are sums of bits: Portrait 2, PortraitUpsideDown 4, LandscapeRight 8,
    // LandscapeLeft 16. Thus 26 is all but 4 and has a name of its own, while 18 is 16 + 2 and is
    // listed bit by bit. No bits give an empty text.
    for (const auto& [mask, text] : masks)
        EXPECT_EQ(Common::interfaceOrientationMaskToString(mask), text) << mask;
    // The value 3 means opposite sides in the two enumerations: right for the interface, left for
    // the device. They must not share one table.
    EXPECT_EQ(Common::interfaceOrientationToString(3), "UIInterfaceOrientationLandscapeRight");
    EXPECT_EQ(Common::interfaceOrientationToString(9), "UIInterfaceOrientationUnknown");
    EXPECT_EQ(Common::deviceOrientationToString(3), "UIDeviceOrientationLandscapeLeft");
    EXPECT_EQ(Common::deviceOrientationToString(0), "UIDeviceOrientationUnknown");
}

TEST(CommonTest, ExceptionHelpersThrowTheNamedException) {
    try {
        // The first argument becomes the exception's name unchanged, odd spelling included, and
        // the rest is formatted into what().
        Common::raiseException("Inititalisation Error", "File %s", "Move Failed");
        FAIL() << "nothing thrown";
    } catch (const Common::Exception& e) {
        EXPECT_EQ(e.name(), "Inititalisation Error");
        EXPECT_STREQ(e.what(), "File Move Failed");
    }
    // The AtLocation wrapper selects the overload that takes a location. A bare "here" in that
    // place would be taken as the format text.
    EXPECT_THROW(Common::raiseException("Name", Common::AtLocation{"here"}, "%d", 1), Common::Exception);
}
