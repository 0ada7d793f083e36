#pragma once
// Date and number texts through the locale library: patterns are used exactly as written
// ("yyyyMMdd'-'HHmmss.SSS'.m4a'"), styles follow the locale, and calendar arithmetic uses the
// Gregorian calendar. All are safe from any thread: each thread keeps its own formatters and
// calendars.
//
// Locale "" means the user's locale from the environment (LC_ALL, then LC_TIME, then LANG);
// time zone "" means the host's current time zone (TZ, else the system setting), looked at on
// every call: a zone changed while the program runs is the next call's.
// File names must never depend on the user: give them kPosixLocale, which always writes ASCII
// digits in the Gregorian calendar.

#include "platform/Clock.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kPosixLocale = "en_US_POSIX";

enum class DateStyle { None, Short, Medium, Long };

// An empty text when the pattern or locale cannot be used (logged).
std::string formatDate(const Date& date, const std::string& pattern, const std::string& locale = "",
                       const std::string& timeZone = "");
// Both styles None gives an empty text.
std::string formatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle, const std::string& locale = "",
                       const std::string& timeZone = "");
// The moment the whole text describes under the pattern; nullopt when it does not parse
// (nothing is logged: callers use this to test texts).
std::optional<Date> parseDate(const std::string& text, const std::string& pattern, const std::string& locale = "",
                              const std::string& timeZone = "");

// Calendar unit bits, with the values the original platform gives them.
namespace CalendarUnit {
inline constexpr std::uint64_t Era = 2;
inline constexpr std::uint64_t Year = 4;
inline constexpr std::uint64_t Month = 8;
inline constexpr std::uint64_t Day = 16;
inline constexpr std::uint64_t Hour = 32;
inline constexpr std::uint64_t Minute = 64;
inline constexpr std::uint64_t Second = 128;
inline constexpr std::uint64_t Weekday = 512;
inline constexpr std::uint64_t WeekdayOrdinal = 1024;
inline constexpr std::uint64_t Quarter = 2048;
inline constexpr std::uint64_t WeekOfMonth = 4096;
inline constexpr std::uint64_t WeekOfYear = 8192;
inline constexpr std::uint64_t YearForWeekOfYear = 16384;
inline constexpr std::uint64_t Nanosecond = 32768;
} // namespace CalendarUnit

// A component that was not asked for (or is not to be used) holds kUndefinedComponent.
inline constexpr int kUndefinedComponent = std::numeric_limits<int>::max();

struct DateComponents {
    int era = kUndefinedComponent;
    int year = kUndefinedComponent;
    int month = kUndefinedComponent; // 1..12
    int day = kUndefinedComponent;   // 1..31
    int hour = kUndefinedComponent;
    int minute = kUndefinedComponent;
    int second = kUndefinedComponent;
    int nanosecond = kUndefinedComponent;
    int weekday = kUndefinedComponent; // 1 Sunday .. 7 Saturday
    int weekdayOrdinal = kUndefinedComponent;
    int quarter = kUndefinedComponent;
    int weekOfMonth = kUndefinedComponent;
    int weekOfYear = kUndefinedComponent;
    int yearForWeekOfYear = kUndefinedComponent;

    bool operator==(const DateComponents&) const = default;
};

// The components of `date` named by `unitMask` (CalendarUnit bits), in the Gregorian calendar
// and the given time zone ("" = current); the others stay kUndefinedComponent.
DateComponents dateComponents(std::uint64_t unitMask, const Date& date, const std::string& timeZone = "");
// The moment the defined components name, in the Gregorian calendar and the given time zone;
// an undefined field takes its lowest value (year 1, month 1, day 1, 00:00:00). nullopt when
// the components do not make a date (a month of 13, a day of 0 ...).
std::optional<Date> dateFromComponents(const DateComponents& components, const std::string& timeZone = "");

// The user's locale as a locale-library name ("de_DE", "en_US_POSIX" for C/POSIX).
std::string currentLocaleName();

// Decimal numbers in the locale's form ("1.234,5" in German). Parsing is lenient about
// grouping; the whole text (surrounding spaces aside) must be a number, else nullopt.
std::optional<double> parseLocaleNumber(const std::string& text, const std::string& locale = "");
// `maxFractionDigits` < 0 keeps the locale's default.
std::string formatLocaleNumber(double value, const std::string& locale = "", int maxFractionDigits = -1);

} // namespace platform
