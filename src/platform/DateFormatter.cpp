#include "platform/DateFormatter.h"

#include "platform/Log.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// The first of the environment variables that is set, as a locale-library name.
std::string localeFromEnvironment(const char* category) {
    const char* names[] = {"LC_ALL", category, "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (!v || !*v)
            continue;
        std::string s(v);
        // "de_DE.UTF-8@euro" -> "de_DE"
        s = s.substr(0, s.find_first_of(".@"));
        if (s.empty() || s == "C" || s == "POSIX")
            return kPosixLocale;
        return s;
    }
    return kPosixLocale;
}

icu::Locale localeFor(const std::string& name, const char* category) {
    std::string n = name.empty() ? localeFromEnvironment(category) : name;
    return icu::Locale::createCanonical(n.c_str());
}

// nullptr (logged) for an unknown zone name.
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& name) {
    if (name.empty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    if (!tz || *tz == icu::TimeZone::getUnknown()) {
        ADX_LOG("Unknown time zone \"%s\"", name.c_str());
        return nullptr;
    }
    return tz;
}

// Milliseconds for the locale library, rounded to the microsecond so that binary fractions
// (…0.123 stored as …0.12299999) do not show as the millisecond before.
UDate toUDate(const Date& d) {
    return std::round(d.secondsSince1970 * 1e6) / 1e3;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::DateFormat::EStyle icuStyle(DateStyle s) {
    switch (s) {
    case DateStyle::None:
        return icu::DateFormat::kNone;
    case DateStyle::Short:
        return icu::DateFormat::kShort;
    case DateStyle::Medium:
        return icu::DateFormat::kMedium;
    case DateStyle::Long:
        return icu::DateFormat::kLong;
    }
    return icu::DateFormat::kNone;
}

std::unique_ptr<icu::Calendar> gregorian(const std::string& timeZone) {
    auto tz = zoneFor(timeZone);
    if (!tz)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // The user's locale decides the week rules; the calendar is Gregorian whatever it says.
    auto cal = std::make_unique<icu::GregorianCalendar>(tz.release(), localeFor("", "LC_TIME"), status);
    if (U_FAILURE(status)) {
        ADX_LOG("Cannot make a calendar: %s", u_errorName(status));
        return nullptr;
    }
    return cal;
}

std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string currentLocaleName() {
    return localeFor("", "LC_TIME").getName();
}

std::string formatDate(const Date& date, const std::string& pattern, const std::string& locale,
                       const std::string& timeZone) {
    auto tz = zoneFor(timeZone);
    if (!tz)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern), localeFor(locale, "LC_TIME"), status);
    if (U_FAILURE(status)) {
        ADX_LOG("Cannot format a date with the pattern \"%s\": %s", pattern.c_str(), u_errorName(status));
        return {};
    }
    fmt.adoptTimeZone(tz.release());
    icu::UnicodeString out;
    fmt.format(toUDate(date), out);
    return utf8(out);
}

std::string formatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle, const std::string& locale,
                       const std::string& timeZone) {
    if (dateStyle == DateStyle::None && timeStyle == DateStyle::None)
        return {};
    auto tz = zoneFor(timeZone);
    if (!tz)
        return {};
    std::unique_ptr<icu::DateFormat> fmt(icu::DateFormat::createDateTimeInstance(
        icuStyle(dateStyle), icuStyle(timeStyle), localeFor(locale, "LC_TIME")));
    if (!fmt) {
        ADX_LOG("Cannot make a date formatter for the locale \"%s\"", locale.c_str());
        return {};
    }
    fmt->adoptTimeZone(tz.release());
    icu::UnicodeString out;
    fmt->format(toUDate(date), out);
    return utf8(out);
}

std::optional<Date> parseDate(const std::string& text, const std::string& pattern, const std::string& locale,
                              const std::string& timeZone) {
    auto tz = zoneFor(timeZone);
    if (!tz)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(pattern), localeFor(locale, "LC_TIME"), status);
    if (U_FAILURE(status)) {
        ADX_LOG("Cannot parse with the date pattern \"%s\": %s", pattern.c_str(), u_errorName(status));
        return std::nullopt;
    }
    fmt.adoptTimeZone(tz.release());
    fmt.setLenient(false);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition pos(0);
    UDate d = fmt.parse(u, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length() || u.isEmpty())
        return std::nullopt;
    return Date{d / 1000.0};
}

DateComponents dateComponents(std::uint64_t unitMask, const Date& date, const std::string& timeZone) {
    DateComponents c;
    auto cal = gregorian(timeZone);
    if (!cal)
        return c;
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = toUDate(date);
    cal->setTime(ms, status);
    auto get = [&](UCalendarDateFields f) {
        int v = cal->get(f, status);
        return U_FAILURE(status) ? kUndefinedComponent : v;
    };
    using namespace CalendarUnit;
    if (unitMask & Era)
        c.era = get(UCAL_ERA);
    if (unitMask & Year)
        c.year = get(UCAL_YEAR);
    if (unitMask & Month)
        c.month = get(UCAL_MONTH) + 1;
    if (unitMask & Day)
        c.day = get(UCAL_DATE);
    if (unitMask & Hour)
        c.hour = get(UCAL_HOUR_OF_DAY);
    if (unitMask & Minute)
        c.minute = get(UCAL_MINUTE);
    if (unitMask & Second)
        c.second = get(UCAL_SECOND);
    if (unitMask & Weekday)
        c.weekday = get(UCAL_DAY_OF_WEEK);
    if (unitMask & WeekdayOrdinal)
        c.weekdayOrdinal = get(UCAL_DAY_OF_WEEK_IN_MONTH);
    if (unitMask & Quarter)
        c.quarter = get(UCAL_MONTH) / 3 + 1;
    if (unitMask & WeekOfMonth)
        c.weekOfMonth = get(UCAL_WEEK_OF_MONTH);
    if (unitMask & WeekOfYear)
        c.weekOfYear = get(UCAL_WEEK_OF_YEAR);
    if (unitMask & YearForWeekOfYear)
        c.yearForWeekOfYear = get(UCAL_YEAR_WOY);
    if (unitMask & Nanosecond) {
        double frac = ms - std::floor(ms / 1000.0) * 1000.0; // milliseconds into the second
        c.nanosecond = static_cast<int>(std::llround(frac * 1e6));
        if (c.nanosecond >= 1000000000)
            c.nanosecond = 999999999;
    }
    if (U_FAILURE(status))
        ADX_LOG("Calendar components failed: %s", u_errorName(status));
    return c;
}

std::optional<Date> dateFromComponents(const DateComponents& c, const std::string& timeZone) {
    auto cal = gregorian(timeZone);
    if (!cal)
        return std::nullopt;
    cal->clear();
    cal->setLenient(false);
    auto defined = [](int v) { return v != kUndefinedComponent; };
    if (defined(c.era))
        cal->set(UCAL_ERA, c.era);
    bool byWeek = defined(c.yearForWeekOfYear) && defined(c.weekOfYear) && !defined(c.month) && !defined(c.day);
    if (byWeek) {
        cal->set(UCAL_YEAR_WOY, c.yearForWeekOfYear);
        cal->set(UCAL_WEEK_OF_YEAR, c.weekOfYear);
        cal->set(UCAL_DAY_OF_WEEK, defined(c.weekday) ? c.weekday : cal->getFirstDayOfWeek());
    } else {
        cal->set(UCAL_YEAR, defined(c.year) ? c.year : 1);
        cal->set(UCAL_MONTH, defined(c.month) ? c.month - 1 : 0);
        cal->set(UCAL_DATE, defined(c.day) ? c.day : 1);
    }
    cal->set(UCAL_HOUR_OF_DAY, defined(c.hour) ? c.hour : 0);
    cal->set(UCAL_MINUTE, defined(c.minute) ? c.minute : 0);
    cal->set(UCAL_SECOND, defined(c.second) ? c.second : 0);
    int ns = defined(c.nanosecond) ? c.nanosecond : 0;
    if (ns < 0 || ns > 999999999)
        return std::nullopt;
    cal->set(UCAL_MILLISECOND, ns / 1000000);
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = cal->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return Date{(ms + (ns % 1000000) / 1e6) / 1000.0};
}

std::optional<double> parseLocaleNumber(const std::string& text, const std::string& locale) {
    std::string t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> fmt(icu::NumberFormat::createInstance(localeFor(locale, "LC_NUMERIC"), status));
    if (U_FAILURE(status) || !fmt) {
        ADX_LOG("Cannot make a number parser for the locale \"%s\": %s", locale.c_str(), u_errorName(status));
        return std::nullopt;
    }
    fmt->setLenient(true);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(t);
    icu::Formattable result;
    icu::ParsePosition pos(0);
    fmt->parse(u, result, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length())
        return std::nullopt;
    UErrorCode s2 = U_ZERO_ERROR;
    double d = result.getDouble(s2);
    if (U_FAILURE(s2) || std::isnan(d))
        return std::nullopt;
    return d;
}

std::string formatLocaleNumber(double value, const std::string& locale, int maxFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> fmt(icu::NumberFormat::createInstance(localeFor(locale, "LC_NUMERIC"), status));
    if (U_FAILURE(status) || !fmt) {
        ADX_LOG("Cannot make a number formatter for the locale \"%s\": %s", locale.c_str(), u_errorName(status));
        return {};
    }
    if (maxFractionDigits >= 0)
        fmt->setMaximumFractionDigits(maxFractionDigits);
    icu::UnicodeString out;
    fmt->format(value, out);
    return utf8(out);
}

} // namespace platform
