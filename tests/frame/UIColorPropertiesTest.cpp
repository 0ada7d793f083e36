/*
 * Checks how a frequency becomes a colour and how the frequency is read back from it. The
 * frequency sets the hue through a range taken from the application delegate or set directly,
 * while the magnitude and its maximum set saturation and brightness. That range is state shared by
 * the colour functions, so the fixture installs its own delegate and resets the state around each
 * test. The remaining tests cover the colour sets by state, the comparison of colours and their
 * text.
 */
#include "frame/UIColorProperties.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/Notifications.h"
#include "platform/NotificationCenter.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace frame;
namespace colour = frame::UIColorProperties;

namespace {

// The tests use only the frequency mapping of the delegate; the folder getters are overridden just
// to make the class complete.
class Hub : public AppDelegateHub {
public:
    std::string appDirSamples() const override { return {}; }
    std::string appDirDocuments() const override { return {}; }
    std::string appDirRecordedCommands() const override { return {}; }
    std::string appDirSessionRecordings() const override { return {}; }
    std::string appDirHiddenSessionRecordings() const override { return {}; }
    std::string appDirSessionSummaries() const override { return {}; }
};

// The mapping as the start-up leaves it: 300 to 2000 Hz, base hue 45, range 360.
class UIColorPropertiesTest : public testing::Test {
protected:
    void SetUp() override {
        AdxAssertionHandler::install();
        // The delegate is set before the reset, so that the range is taken from this hub and not
        // from an earlier one.
        AppDelegateHub::setShared(&hub_);
        colour::reset();
        token_ = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
            std::string(notifications::kAudioNotificationFatalInteruption),
            [this](const platform::Notification&) { ++failures_; }));
    }
    void TearDown() override {
        // The shared pointer is cleared while hub_ still exists, so it never points at a destroyed
        // fixture.
        AppDelegateHub::setShared(nullptr);
        colour::reset();
    }
    Hub hub_;
    platform::ObserverToken token_;
    int failures_ = 0;
};

} // namespace

TEST_F(UIColorPropertiesTest, HueFromFrequency) {
    // The hue falls from 45 degrees as the frequency rises: 512.5 is (512.5 - 300) / 1700 = 0.125
    // of the range, 45 degrees, which lands on 0. Past that it wraps by 360 and gains 0.01 degree.
    // The top therefore gives 45.01 degrees, not 45, and can be told from the bottom when the hue
    // is read back.
    const double atMax = (45.0 - 360.0 + 360.0 + 0.01) / 360.0;
    struct Case {
        double frequency, hue, tolerance;
    };
    const Case cases[] = {
        {300.0, 0.125, 0.0},
        {100.0, 0.125, 0.0},    // below the range: the minimum's hue
        {512.5, 0.0, 0.0},      // one eighth of the circle: exactly 0, no wrap
        {513.0, 0.99973, 1e-5}, // just above: wraps to just below 1 + 0.01 degree
        {512.5001, 360.01 / 360.0, 1e-6},
        {2000.0, atMax, 1e-12},
        {5000.0, atMax, 1e-12}, // above the range: the maximum's hue
    };
    for (const auto& c : cases)
        EXPECT_NEAR(colour::getHueFromFrequency(c.frequency), c.hue, c.tolerance) << c.frequency;
    EXPECT_EQ(colour::getHueFromFrequency(512.5), 0.0);
}

TEST_F(UIColorPropertiesTest, FrequencyRoundTripsThroughTheHue) {
    // A step of 0.25 is exact in binary, so the loop does reach 2000. ASSERT stops at the first
    // miss instead of printing thousands.
    for (double f = 300.0; f <= 2000.0; f += 0.25)
        ASSERT_NEAR(colour::getFrequencyFromHue(colour::getHueFromFrequency(f)), f, 0.005) << f;
    // Both ends come back exactly (the session model checks this at every start).
    EXPECT_EQ(colour::getFrequencyFromHue(colour::getHueFromFrequency(300.0)), 300.0);
    EXPECT_EQ(colour::getFrequencyFromHue(colour::getHueFromFrequency(2000.0)), 2000.0);
    // No fatal-interruption notification was counted on the way.
    EXPECT_EQ(failures_, 0);

    // A colour remembers the frequency it was made from, even unlit.
    for (double f : {440.0, 512.5, 1000.0, 1999.0})
        EXPECT_NEAR(colour::frequency(colour::getColorFromFrequency(f, 0.0, 1.0)), f, 0.005) << f;
}

// With no width to divide by, each frequency takes the base hue, and that hue reads back as the
// minimum, even where the minimum is above the maximum (1500 for 1500-900).
TEST_F(UIColorPropertiesTest, EmptyOrInvertedRangeMapsEverythingToItsMinimum) {
    for (auto [lo, hi] : {std::pair{1000.0, 1000.0}, std::pair{1500.0, 900.0}}) {
        colour::setMinFrequency(lo, hi);
        for (double f : {0.0, 1000.0, 3000.0}) {
            double hue = colour::getHueFromFrequency(f);
            EXPECT_EQ(hue, 0.125) << lo << "-" << hi << " at " << f;
            EXPECT_EQ(colour::getFrequencyFromHue(hue), lo);
        }
    }
    EXPECT_EQ(failures_, 0);
}

TEST_F(UIColorPropertiesTest, RangeComesFromTheDelegateUntilReplaced) {
    hub_.setFrequencyMapping_minFrequency(500.0);
    hub_.setFrequencyMapping_maxFrequency(1500.0);
    EXPECT_EQ(colour::getHueFromFrequency(300.0), 0.125); // still the old range
    colour::reset();
    EXPECT_EQ(colour::getHueFromFrequency(500.0), 0.125);
    // In the delegate's new range, 625 is (625 - 500) / 1000 = 0.125 of the way up, the point
    // where the hue reaches 0.
    EXPECT_EQ(colour::getHueFromFrequency(625.0), 0.0);
    colour::setMinFrequency(300.0, 2000.0); // a recorded session's own range
    EXPECT_EQ(colour::getHueFromFrequency(512.5), 0.0);
}

TEST_F(UIColorPropertiesTest, SaturationAndBrightnessFromMagnitude) {
    struct Case {
        double magnitude, maximum, saturation, brightness;
    };
    // Saturation is 0.95, held in single precision, plus the magnitude, kept within 0 to 1.
    // Brightness is log(sqrt(0.4 * magnitude) + 1) / log(maximum + 1), capped at 1: 0.01 against
    // 0.15 gives about 0.439. A maximum of 0 makes the divisor 0, so those rows pin the results
    // for a lit and an unlit magnitude.
    const Case cases[] = {
        {0.0, 1.0, 0.949999988079071, 0.0},
        {0.01, 0.15, 0.959999988079071, std::log(std::sqrt(0.004) + 1.0) / std::log(1.15)},
        {0.5, 0.15, 1.0, 1.0}, // capped
        {0.2, 0.0, 1.0, 1.0},  // no scale (silence as the maximum): lit, capped
        {0.0, 0.0, 0.949999988079071, 0.0},
        {-1.0, 1.0, 0.0, 0.0}, // nothing below zero is lit
    };
    for (const auto& c : cases) {
        Colour col = colour::getColorFromFrequency(700.0, c.magnitude, c.maximum);
        EXPECT_NEAR(colour::saturation(col), c.saturation, 1e-12) << c.magnitude << "/" << c.maximum;
        EXPECT_NEAR(colour::brightness(col), c.brightness, 1e-12) << c.magnitude << "/" << c.maximum;
        EXPECT_EQ(colour::alpha(col), 1.0);
    }

    // The minimum follows the same curve as a colour's brightness: 0.015 against 0.15 gives about
    // 0.534.
    colour::setMinimumBrightnessForMagnitude(0.015, 0.15);
    EXPECT_NEAR(colour::getMinimumBrightness(), std::log(std::sqrt(0.006) + 1.0) / std::log(1.15), 1e-12);
    colour::setMinimumBrightnessForMagnitude(0.0, 1.0);
    EXPECT_EQ(colour::getMinimumBrightness(), 0.0);
}

TEST_F(UIColorPropertiesTest, StateColourSets) {
    // States run from 1 to 7; outside them the result is null, so a caller must check before using
    // it. State 7 shares the very set of state 1, as the equal pointers show.
    EXPECT_EQ(colour::getColorsForState(0), nullptr);
    EXPECT_EQ(colour::getColorsForState(8), nullptr);
    EXPECT_EQ(colour::getColorsForState(7), colour::getColorsForState(1));
    for (const auto& c : *colour::getColorsForState(1))
        EXPECT_EQ(c, Colour());

    const auto& bark = *colour::getColorsForState(4);
    EXPECT_EQ(bark[0], Colour::fromRGBA(1.0, 0.0, 0.0, 1.0));
    EXPECT_EQ(bark[2], Colour::fromRGBA(1.0, 0.0, 0.5, 0.2));
    EXPECT_EQ(bark[3], Colour());
    const auto& restart = *colour::getColorsForState(6);
    EXPECT_EQ(restart[3], Colour::fromRGBA(0.0, 0.0, 0.0, 1.0));
    EXPECT_EQ(restart[5], Colour::fromRGBA(1.0, 1.0, 0.0, 1.0));
    for (int s = 1; s <= 7; ++s)
        EXPECT_EQ(colour::getColorsForState(s)->size(), 6u);
}

TEST_F(UIColorPropertiesTest, ColourComparisonAndDescription) {
    Colour a = colour::getColorFromFrequency(900.0, 0.02, 0.15);
    Colour b = colour::getColorFromFrequency(900.0, 0.02, 0.15);
    // One hertz moves the hue by 360 / 1700, about 0.21 degree, and the comparison must still see
    // it.
    Colour c = colour::getColorFromFrequency(901.0, 0.02, 0.15);
    EXPECT_TRUE(colour::isTheSameColorAs(a, b));
    EXPECT_FALSE(colour::isTheSameColorAs(a, c));

    // This colour was not made from a frequency, so the one in the text comes from its hue: 0
    // reads back as 512.5 in the 300-2000 range.
    Colour red = Colour::fromRGBA(1.0, 0.0, 0.0, 1.0);
    EXPECT_EQ(colour::altDescription(red),
              "<UIColor: Frequency: 512.500000\tHue: 0.000000\tSaturation: 1.000000\tBrightness: 1.000000\tAlpha: "
              "1.000000>");
}
