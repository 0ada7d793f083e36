// Dates through the kept formatters and calendars answer as formatters and calendars made for
// the call alone: on the host's zone as the TZ variable and /etc/localtime say at that call
// (a zone changed between two calls is the second call's), in any order of calls, and on
// several threads at once.
#include "platform/DateFormatter.h"

#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Sets TZ (nullopt: unsets it) for one test and puts the old value back.
class ZoneEnvironment {
public:
    ZoneEnvironment() {
        if (const char* v = std::getenv("TZ"))
            saved_ = v;
    }
    ~ZoneEnvironment() { set(saved_); }
    static void set(const std::optional<std::string>& tz) {
        if (tz)
            setenv("TZ", tz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// ---- The answers of formatters and calendars made for one call, as the locale library gives
// them: the host's zone detected at the call, the user's locale's week rules. ----

std::unique_ptr<icu::TimeZone> freshZone(const std::string& name) {
    if (name.empty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
}

UDate udate(const Date& d) {
    return std::round(d.secondsSince1970 * 1e6) / 1e3;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string freshFormat(const Date& date, const std::string& pattern, const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern), icu::Locale::createCanonical(kPosixLocale),
                              status);
    fmt.adoptTimeZone(freshZone(zone).release());
    icu::UnicodeString out;
    fmt.format(udate(date), out);
    return utf8(out);
}

std::string freshStyled(const Date& date, const std::string& zone) {
    std::unique_ptr<icu::DateFormat> fmt(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kLong, icu::Locale("en_GB")));
    fmt->adoptTimeZone(freshZone(zone).release());
    icu::UnicodeString out;
    fmt->format(udate(date), out);
    return utf8(out);
}

std::optional<double> freshParse(const std::string& text, const std::string& pattern, const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern), icu::Locale::createCanonical(kPosixLocale),
                              status);
    fmt.adoptTimeZone(freshZone(zone).release());
    fmt.setLenient(false);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition pos(0);
    UDate d = fmt.parse(u, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length())
        return std::nullopt;
    return d / 1000.0;
}

std::unique_ptr<icu::Calendar> freshCalendar(const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    return std::make_unique<icu::GregorianCalendar>(freshZone(zone).release(),
                                                    icu::Locale::createCanonical(currentLocaleName().c_str()), status);
}

// Hour, minute, day, month, year, weekday, week of year, era of `date` on a new calendar.
std::vector<int> freshComponents(const Date& date, const std::string& zone) {
    auto cal = freshCalendar(zone);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(udate(date), status);
    std::vector<int> out;
    for (auto f : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_DATE, UCAL_MONTH, UCAL_YEAR, UCAL_DAY_OF_WEEK, UCAL_WEEK_OF_YEAR,
                   UCAL_ERA})
        out.push_back(cal->get(f, status));
    return out;
}

std::vector<int> keptComponents(const Date& date, const std::string& zone) {
    using namespace CalendarUnit;
    const auto c = dateComponents(Hour | Minute | Day | Month | Year | Weekday | WeekOfYear | Era, date, zone);
    return {c.hour, c.minute, c.day, c.month - 1, c.year, c.weekday, c.weekOfYear, c.era};
}

// The start of the day of `date` on a new calendar (lenient off, as dateFromComponents has it).
std::optional<double> freshStartOfDay(const Date& date, const std::string& zone) {
    auto cal = freshCalendar(zone);
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(udate(date), status);
    const int y = cal->get(UCAL_YEAR, status), m = cal->get(UCAL_MONTH, status), d = cal->get(UCAL_DATE, status);
    auto again = freshCalendar(zone);
    again->clear();
    again->setLenient(false);
    again->set(UCAL_YEAR, y);
    again->set(UCAL_MONTH, m);
    again->set(UCAL_DATE, d);
    again->set(UCAL_HOUR_OF_DAY, 0);
    again->set(UCAL_MINUTE, 0);
    again->set(UCAL_SECOND, 0);
    again->set(UCAL_MILLISECOND, 0);
    UDate ms = again->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return ms / 1000.0;
}

std::optional<double> keptStartOfDay(const Date& date, const std::string& zone) {
    using namespace CalendarUnit;
    auto start = dateFromComponents(dateComponents(Year | Month | Day, date, zone), zone);
    if (!start)
        return std::nullopt;
    return start->secondsSince1970;
}

const std::vector<Date>& moments() {
    static const std::vector<Date> m = {
        Date{1700000000.123}, // 2023-11-14 22:13:20.123 UTC
        Date{1711846800.0},   // 2024-03-31 01:00 UTC: summer time begins in Europe
        Date{1699750800.0},   // 2023-11-12 01:00 UTC
        Date{0.5},
        Date{-12219292800.0}, // 1582-10-15, the first Gregorian day
        Date{-12219379200.0}, // the Julian day before it
        Date{4102444799.999}, // 2099-12-31 23:59:59.999 UTC
    };
    return m;
}

const char* const kPattern = "yyyy-MM-dd HH:mm:ss.SSS zzzz";
const char* const kParsePattern = "yyyy-MM-dd HH:mm:ss";

// Every answer on the zone (named, or "" for the host's) equals a new formatter's or calendar's.
void expectAnswersAsFresh(const std::string& zone) {
    for (const Date& d : moments()) {
        SCOPED_TRACE(d.secondsSince1970);
        EXPECT_EQ(formatDate(d, kPattern, kPosixLocale, zone), freshFormat(d, kPattern, zone));
        EXPECT_EQ(formatDate(d, DateStyle::Medium, DateStyle::Long, "en_GB", zone), freshStyled(d, zone));
        EXPECT_EQ(keptComponents(d, zone), freshComponents(d, zone));
        EXPECT_EQ(keptStartOfDay(d, zone), freshStartOfDay(d, zone));
        // The moment's own text in the zone reads back as the moment (to the second).
        const std::string text = freshFormat(d, kParsePattern, zone);
        const auto parsed = parseDate(text, kParsePattern, kPosixLocale, zone);
        EXPECT_EQ(parsed ? std::optional<double>(parsed->secondsSince1970) : std::nullopt,
                  freshParse(text, kParsePattern, zone))
            << text;
    }
    EXPECT_FALSE(parseDate("2023-02-30 10:00:00", kParsePattern, kPosixLocale, zone).has_value());
}

} // namespace

// The host's zone follows TZ from one call to the next, whatever the calls before it used:
// set, changed, set to what the locale library cannot read as a zone name, emptied, unset (the
// system's setting), and set again.
TEST(DateFormatterZone, TheHostsZoneIsTheOneInForceAtEachCall) {
    ZoneEnvironment restore;
    const std::optional<std::string> zones[] = {
        "Europe/Berlin",
        "Asia/Kolkata",
        ":America/New_York",
        "Australia/Adelaide",
        std::nullopt,
        "UTC",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "",
        "Not/AZone",
        "Europe/Berlin",
        std::nullopt,
    };
    for (const auto& tz : zones) {
        SCOPED_TRACE(tz ? "TZ=" + *tz : std::string("TZ unset"));
        ZoneEnvironment::set(tz);
        expectAnswersAsFresh("");
    }
}

// A direct check on what the host's zone means, independent of the library: the hour of one
// moment follows TZ from one call to the next.
TEST(DateFormatterZone, TheHourFollowsTZBetweenTwoCalls) {
    ZoneEnvironment restore;
    const Date moment{1700000000.123}; // 22:13:20 UTC
    struct Case {
        const char* tz;
        int hour;
        const char* text;
    } cases[] = {
        {"Europe/Berlin", 23, "2023-11-14 23:13"},    {"Asia/Kolkata", 3, "2023-11-15 03:43"},
        {"America/New_York", 17, "2023-11-14 17:13"}, {"UTC", 22, "2023-11-14 22:13"},
        {"Asia/Kolkata", 3, "2023-11-15 03:43"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ZoneEnvironment::set(std::string(c.tz));
        EXPECT_EQ(dateComponents(CalendarUnit::Hour, moment).hour, c.hour);
        EXPECT_EQ(formatDate(moment, "yyyy-MM-dd HH:mm", kPosixLocale), c.text);
        const auto back = parseDate(c.text, "yyyy-MM-dd HH:mm", kPosixLocale);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->secondsSince1970, 1700000000.0 - 20);
    }
}

// Named zones and the host's, formats, parses and calendars in one interleaved run answer as
// new ones do; so do threads using them all at once.
TEST(DateFormatterZone, KeptFormattersAndCalendarsAnswerAsNewOnesOnEveryThread) {
    ZoneEnvironment restore;
    ZoneEnvironment::set(std::string("Europe/Lisbon"));
    const std::vector<std::string> zones = {"", "Europe/Berlin", "America/Los_Angeles", "Asia/Kathmandu", "UTC", ""};
    for (int round = 0; round < 2; ++round)
        for (const auto& zone : zones) {
            SCOPED_TRACE("zone \"" + zone + "\"");
            expectAnswersAsFresh(zone);
        }

    // What new ones answer, made here: the library's own detection of the host's zone is not
    // to be run on two threads at once.
    struct Expected {
        std::string text;
        std::vector<int> components;
        std::optional<double> startOfDay;
    };
    std::vector<std::vector<Expected>> expected;
    for (const auto& zone : zones) {
        expected.emplace_back();
        for (const Date& d : moments())
            expected.back().push_back(
                {freshFormat(d, kPattern, zone), freshComponents(d, zone), freshStartOfDay(d, zone)});
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &zones, &expected, &mismatches] {
            for (std::size_t i = 0; i < 60; ++i) {
                const std::size_t z = (i + static_cast<std::size_t>(t)) % zones.size(), m = i % moments().size();
                const Date& d = moments()[m];
                const Expected& e = expected[z][m];
                if (formatDate(d, kPattern, kPosixLocale, zones[z]) != e.text ||
                    keptComponents(d, zones[z]) != e.components || keptStartOfDay(d, zones[z]) != e.startOfDay)
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
