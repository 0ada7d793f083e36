/*
 * Turns one fixed moment into text and calendar fields and back, to pin down what pattern, locale
 * and time zone each decide. Calls that name their locale do not depend on the machine. Those that
 * leave it empty or out follow the process's environment, which LocaleEnvironment sets for one
 * scope and then restores. Input that does not fit must be refused, with no value from parsing and
 * an empty string from formatting, and must not be bent into a near result.
 */
#include "platform/DateFormatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace platform;

namespace {

// 2023-11-14 22:13:20.123 UTC, a Tuesday.
const Date kMoment{1700000000.123};

// Sets locale variables for one test and puts the old ones back.
class LocaleEnvironment {
public:
    // Clears all four variables before setting the given ones: an LC_ALL left over from the
    // machine would win over the LANG a test sets. The environment belongs to the whole process,
    // so no other thread should read it meanwhile.
    explicit LocaleEnvironment(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (const char* n : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"}) {
            // The text is copied into saved_ before unsetenv, after which this pointer may no
            // longer be valid.
            const char* v = std::getenv(n);
            if (v)
                saved_[n] = v;
            unsetenv(n);
        }
        for (const auto& [k, v] : vars)
            setenv(k, v, 1);
    }
    // Unsets all four first, so that a variable the test added but that was not there before does
    // not stay behind.
    ~LocaleEnvironment() {
        for (const char* n : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"})
            unsetenv(n);
        for (const auto& [k, v] : saved_)
            setenv(k.c_str(), v.c_str(), 1);
    }

private:
    // Holds only the variables that were set; one missing here was absent and is left absent.
    std::map<std::string, std::string> saved_;
};

} // namespace

// Text in single quotes is copied as it stands, so the letters of '.m4a' are not read as fields.
// The zone can change the day too: 22:13 UTC is 03:43 the next morning in Kolkata, at five and a
// half hours ahead. The Thai year is 2023 + 543 = 2566.
TEST(DateFormatter, PatternsAreUsedExactlyAsWritten) {
    struct Case {
        const char* pattern;
        const char* locale;
        const char* zone;
        const char* expected;
    } cases[] = {
        {"yyyyMMdd'-'HHmmss.SSS'.m4a'", kPosixLocale, "UTC", "20231114-221320.123.m4a"},
        {"yyyy-MM-dd HH:mm:ss", kPosixLocale, "UTC", "2023-11-14 22:13:20"},
        {"yyyy-MM-dd HH:mm:ss", kPosixLocale, "Europe/Berlin", "2023-11-14 23:13:20"},
        {"HH:mm", kPosixLocale, "Asia/Kolkata", "03:43"},
        {"EEE, d MMM yyyy", kPosixLocale, "UTC", "Tue, 14 Nov 2023"},
        {"EEEE d. MMMM", "de_DE", "UTC", "Dienstag 14. November"},
        {"yyyy", "th_TH", "UTC", "2566"}, // the Buddhist calendar of the Thai locale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(formatDate(kMoment, c.pattern, c.locale, c.zone), c.expected);
    }
    // The fraction .123 must not show as .122 through binary rounding.
    EXPECT_EQ(formatDate(Date{1700000000.001}, "ss.SSS", kPosixLocale, "UTC"), "20.001");
}

// File names must not follow the user: under an Arabic or Thai locale the default formatter
// writes other digits or another era, the POSIX one writes ASCII Gregorian digits.
TEST(DateFormatter, PosixLocaleIgnoresTheUsersLocale) {
    for (const char* lang : {"ar_EG.UTF-8", "th_TH.UTF-8", "fa_IR.UTF-8"}) {
        SCOPED_TRACE(lang);
        LocaleEnvironment env{{"LANG", lang}};
        // An empty locale name stands for the user's, taken from the environment set just above.
        std::string user = formatDate(kMoment, "yyyyMMdd'-'HHmmss", "", "UTC");
        EXPECT_NE(user, "20231114-221320");
        EXPECT_EQ(formatDate(kMoment, "yyyyMMdd'-'HHmmss", kPosixLocale, "UTC"), "20231114-221320");
    }
    {
        // The two variables disagree on purpose. The name comes back without its ".UTF-8" part.
        LocaleEnvironment env{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}};
        EXPECT_EQ(currentLocaleName(), "de_DE"); // LC_ALL wins
    }
    {
        LocaleEnvironment env{{"LANG", "C.UTF-8"}};
        EXPECT_EQ(currentLocaleName(), kPosixLocale);
    }
}

TEST(DateFormatter, StylesFollowTheLocale) {
    // Only the parts are looked for, which leaves open what stands between date and time. 22:13
    // shows as 10:13 on the American twelve-hour clock.
    std::string us = formatDate(kMoment, DateStyle::Short, DateStyle::Short, "en_US", "UTC");
    EXPECT_NE(us.find("11/14/23"), std::string::npos) << us;
    EXPECT_NE(us.find("10:13"), std::string::npos) << us;
    std::string de = formatDate(kMoment, DateStyle::Medium, DateStyle::None, "de_DE", "UTC");
    EXPECT_EQ(de, "14.11.2023");
    std::string longTime = formatDate(kMoment, DateStyle::None, DateStyle::Long, "en_GB", "UTC");
    EXPECT_NE(longTime.find("22:13:20"), std::string::npos) << longTime;
    EXPECT_EQ(formatDate(kMoment, DateStyle::None, DateStyle::None, "en_US", "UTC"), "");
}

TEST(DateFormatter, ParsingRoundTripsAndRefusesWhatDoesNotFit) {
    const std::string pattern = "yyyyMMdd'-'HHmmss.SSS'.m4a'";
    auto d = parseDate("20231114-221320.123.m4a", pattern, kPosixLocale, "UTC");
    ASSERT_TRUE(d.has_value());
    // Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so the tolerance allows a few such
    // steps and still tells milliseconds apart.
    EXPECT_NEAR(d->secondsSince1970, kMoment.secondsSince1970, 1e-6);

    // The whole text has to match. Month 13 does not roll over into the next year, a text that
    // stops early is not filled up, and ".bak" after a full match is refused too.
    const char* bad[] = {"",
                         "garbage",
                         "20231314-221320.123.m4a",
                         "20231114-221320.123.m4a.bak",
                         "20231114-2213",
                         "20231114-221320.123.caf"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseDate(text, pattern, kPosixLocale, "UTC").has_value());
    }
    // An unknown zone is an error in both directions and does not fall back to UTC.
    EXPECT_FALSE(parseDate("20231114-221320.123.m4a", pattern, kPosixLocale, "Not/AZone").has_value());
    EXPECT_EQ(formatDate(kMoment, pattern, kPosixLocale, "Not/AZone"), "");
}

TEST(DateFormatter, CalendarComponentsAndBack) {
    using namespace CalendarUnit;
    // Only the units asked for are filled in; the others hold kUndefinedComponent, which keeps
    // them apart from a real 0.
    DateComponents ymd = dateComponents(Year | Month | Day, kMoment, "UTC"); // mask 28
    EXPECT_EQ(ymd.year, 2023);
    EXPECT_EQ(ymd.month, 11);
    EXPECT_EQ(ymd.day, 14);
    EXPECT_EQ(ymd.hour, kUndefinedComponent);
    EXPECT_EQ(ymd.weekday, kUndefinedComponent);
    // The start of that day.
    auto start = dateFromComponents(ymd, "UTC");
    ASSERT_TRUE(start.has_value());
    // 22:13:20 is 80000 seconds into the day, and 1700000000 - 80000 = 1699920000. The undefined
    // hour, minute and second count as zero.
    EXPECT_DOUBLE_EQ(start->secondsSince1970, 1699920000.0);
    // The same zone goes into both steps. Midnight in Berlin comes an hour before midnight UTC in
    // November.
    auto startBerlin =
        dateFromComponents(dateComponents(Year | Month | Day, kMoment, "Europe/Berlin"), "Europe/Berlin");
    ASSERT_TRUE(startBerlin.has_value());
    EXPECT_DOUBLE_EQ(startBerlin->secondsSince1970, 1699920000.0 - 3600.0);

    DateComponents all = dateComponents(
        Era | Year | Month | Day | Hour | Minute | Second | Weekday | Quarter | Nanosecond, kMoment, "UTC");
    EXPECT_EQ(all.era, 1);
    EXPECT_EQ(all.hour, 22);
    EXPECT_EQ(all.minute, 13);
    EXPECT_EQ(all.second, 20);
    EXPECT_EQ(all.weekday, 3); // Sunday is 1
    EXPECT_EQ(all.quarter, 4);
    // The moment is a double of seconds with steps of about 240 nanoseconds, so the fraction
    // cannot be exact.
    EXPECT_NEAR(all.nanosecond, 123000000, 1000);
    auto back = dateFromComponents(all, "UTC");
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(back->secondsSince1970, kMoment.secondsSince1970, 1e-6);

    // Starts from a valid day each time, so that one field alone is wrong. Neither is rolled over:
    // month 13 is not the next January, day 0 not the last day of October.
    DateComponents wrong = ymd;
    wrong.month = 13;
    EXPECT_FALSE(dateFromComponents(wrong, "UTC").has_value());
    wrong = ymd;
    wrong.day = 0;
    EXPECT_FALSE(dateFromComponents(wrong, "UTC").has_value());
    DateComponents none;
    auto epoch = dateFromComponents(none, "UTC"); // 0001-01-01 00:00
    ASSERT_TRUE(epoch.has_value());
    // 1969 years of about 31.56 million seconds make some 6.21e10, just beyond the bound.
    EXPECT_LT(epoch->secondsSince1970, -6.2e10);
}

TEST(DateFormatter, LocaleNumbers) {
    // The locale decides which sign groups and which one marks the decimals. Spaces around a
    // number are ignored, but anything else left over refuses the whole text: "1.5.5" is not read
    // as 1.5.
    struct Case {
        const char* text;
        const char* locale;
        std::optional<double> expected;
    } cases[] = {
        {"1.234,5", "de_DE", 1234.5},     {"1,234.5", "en_US", 1234.5},   {" 42 ", "en_US", 42.0},
        {"-0.25", "en_US", -0.25},        {"0,57", "fr_FR", 0.57},        {"12abc", "en_US", std::nullopt},
        {"", "en_US", std::nullopt},      {"   ", "en_US", std::nullopt}, {"abc", "de_DE", std::nullopt},
        {"1.5.5", "en_US", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.locale);
        auto got = parseLocaleNumber(c.text, c.locale);
        // Stops at a mismatch, so that below a value in got means there is an expected one to
        // compare with.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected);
        }
    }
    EXPECT_EQ(formatLocaleNumber(1234.5, "de_DE"), "1.234,5");
    // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; the tie goes to the even
    // digit.
    EXPECT_EQ(formatLocaleNumber(0.125, "en_US", 2), "0.12");
    LocaleEnvironment env{{"LANG", "de_DE.UTF-8"}};
    // Without a locale argument the environment decides, so the comma is the decimal sign. A
    // refused text would show up as 0 here.
    EXPECT_EQ(parseLocaleNumber("2,5").value_or(0), 2.5);
}
