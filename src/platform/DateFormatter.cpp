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

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The locale-library name a call asks for: its own, else the environment's.
std::string localeName(const std::string& name, const char* category) {
    return name.empty() ? localeFromEnvironment(category) : name;
}

icu::Locale localeFor(const std::string& name, const char* category) {
    return icu::Locale::createCanonical(localeName(name, category).c_str());
}

// ---- The host's time zone -------------------------------------------------------------------
//
// The locale library detects the host's zone from the TZ variable, else from the name that
// /etc/localtime links to, else from the C library's zone (set from that file's contents) and,
// when all it has is an abbreviation, from the offset in force now. Detecting it costs file
// reads and a zone built from the library's data, so it is detected again only when one of
// those has changed since the last detection; looking costs a readlink and a stat.
struct HostZoneSource {
    bool tzSet = false;
    std::string tz;
    std::string link; // what /etc/localtime links to; "" when it is no link
    int statError = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    // The C library's offset and daylight flag now: the abbreviation's meaning can turn on them.
    long offsetNow = 0;
    int daylightNow = 0;

    bool operator==(const HostZoneSource& o) const {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return tzSet == o.tzSet && tz == o.tz && link == o.link && statError == o.statError && device == o.device &&
               inode == o.inode && size == o.size && same(modified, o.modified) && same(changed, o.changed) &&
               offsetNow == o.offsetNow && daylightNow == o.daylightNow;
    }
};

HostZoneSource readHostZoneSource() {
    static constexpr const char* kLocalTime = "/etc/localtime";
    HostZoneSource s;
    if (const char* tz = std::getenv("TZ")) {
        s.tzSet = true;
        s.tz = tz;
    }
    char target[4096];
    const ssize_t n = ::readlink(kLocalTime, target, sizeof target);
    if (n > 0)
        s.link.assign(target, static_cast<std::size_t>(n));
    struct stat st {};
    if (::stat(kLocalTime, &st) == 0) {
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.modified = st.st_mtim;
        s.changed = st.st_ctim;
    } else {
        s.statError = errno;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local)) {
        s.offsetNow = local.tm_gmtoff;
        s.daylightNow = local.tm_isdst;
    }
    return s;
}

// The detected zone, shared by every thread. The lock is held only for the look at the sources
// and a detection, never while a caller waits for anything else; it also keeps the library's
// detection, which is not safe from two threads at once, to one thread at a time.
class HostZone {
public:
    static HostZone& shared() {
        static auto* zone = new HostZone;
        return *zone;
    }

    // The generation of the zone in force (it grows with each new detection); when it is not
    // `known`, `copy` becomes a copy of the zone.
    std::uint64_t current(std::uint64_t known, std::unique_ptr<icu::TimeZone>& copy) {
        std::lock_guard lock(mutex_);
        HostZoneSource source = readHostZoneSource();
        if (!zone_ || !(source == source_)) {
            zone_.reset(icu::TimeZone::detectHostTimeZone());
            // What was read before the detection: should anything have changed during it, or
            // the detection itself set the C library's zone afresh, the next call detects again.
            source_ = std::move(source);
            ++generation_;
        }
        if (known != generation_)
            copy.reset(zone_ ? zone_->clone() : nullptr);
        return generation_;
    }

private:
    std::mutex mutex_;
    HostZoneSource source_;
    std::unique_ptr<icu::TimeZone> zone_;
    std::uint64_t generation_ = 0;
};

// ---- Formatters and calendars kept per thread ---------------------------------------------
//
// Building a formatter or a calendar (locale data, week rules, zone rules) costs far more than
// using one, and the library's objects must not be used from two threads at once: each thread
// keeps the ones it used last. A formatter or calendar is kept with everything that went into
// building it (kind, pattern or styles, locale name, zone name) as its key; one on the host's
// zone also with the zone's generation, and it is built again when the host's zone has changed.
// Each use sets what it reads (the moment, the fields), so a kept one answers as a new one would.
template <class T> class Shelf {
public:
    T* find(const std::string& key, std::uint64_t zoneGeneration) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->key != key)
                continue;
            if (it->zoneGeneration != zoneGeneration) {
                items_.erase(it);
                return nullptr;
            }
            // The most recent first, so that the least used goes when the shelf is full.
            std::rotate(items_.begin(), it, it + 1);
            return items_.front().object.get();
        }
        return nullptr;
    }

    T* keep(std::string key, std::uint64_t zoneGeneration, std::unique_ptr<T> object) {
        if (items_.size() >= kCapacity)
            items_.pop_back();
        items_.insert(items_.begin(), Item{std::move(key), zoneGeneration, std::move(object)});
        return items_.front().object.get();
    }

private:
    // A thread uses a handful of patterns and zones; a thread that uses more builds again.
    static constexpr std::size_t kCapacity = 12;
    struct Item {
        std::string key;
        std::uint64_t zoneGeneration = 0;
        std::unique_ptr<T> object;
    };
    std::vector<Item> items_;
};

struct ThreadDates {
    Shelf<icu::DateFormat> formatters;
    Shelf<icu::Calendar> calendars;
    std::uint64_t hostGeneration = 0;
    std::unique_ptr<icu::TimeZone> host;

    // The generation a formatter or calendar on `zoneName` is kept with: the host's zone's for
    // "" (brought up to date first), 0 for a named zone, whose rules never change.
    std::uint64_t zoneGeneration(const std::string& zoneName) {
        if (!zoneName.empty())
            return 0;
        hostGeneration = HostZone::shared().current(hostGeneration, host);
        return hostGeneration;
    }

    // A new zone for a formatter or calendar: the host's ("", as zoneGeneration("") left it), or
    // the named one; nullptr (logged) for an unknown name.
    std::unique_ptr<icu::TimeZone> zoneFor(const std::string& name) const {
        if (name.empty())
            return std::unique_ptr<icu::TimeZone>(host ? host->clone() : nullptr);
        std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
        if (!tz || *tz == icu::TimeZone::getUnknown()) {
            ADX_LOG("Unknown time zone \"%s\"", name.c_str());
            return nullptr;
        }
        return tz;
    }

    // The thread's kept object under `key` on `zoneName`, else the one `make` builds on a new
    // zone, kept from then on; nullptr when the zone is unknown or `make` fails (it logs why).
    template <class T, class Make>
    T* keptOrMade(Shelf<T>& shelf, std::string key, const std::string& zoneName, Make make) {
        const std::uint64_t generation = zoneGeneration(zoneName);
        if (T* kept = shelf.find(key, generation))
            return kept;
        auto tz = zoneFor(zoneName);
        if (!tz)
            return nullptr;
        std::unique_ptr<T> made = make(std::move(tz));
        if (!made)
            return nullptr;
        return shelf.keep(std::move(key), generation, std::move(made));
    }
};

ThreadDates& threadDates() {
    thread_local ThreadDates dates;
    return dates;
}

// The key a formatter or calendar is kept under: its parts, each after its length, so that no
// two lists of parts give the same key.
std::string shelfKey(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (std::string_view p : parts) {
        key.append(std::to_string(p.size()));
        key.push_back(':');
        key.append(p);
    }
    return key;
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

// The thread's Gregorian calendar of `kind` on the zone, with the user's locale's week rules;
// nullptr (logged) when it cannot be made.
icu::Calendar* gregorian(const char* kind, const std::string& timeZone) {
    ThreadDates& dates = threadDates();
    // The user's locale decides the week rules; the calendar is Gregorian whatever it says.
    const std::string locale = localeName("", "LC_TIME");
    return dates.keptOrMade(dates.calendars, shelfKey({kind, locale, timeZone}), timeZone,
                            [&](std::unique_ptr<icu::TimeZone> tz) -> std::unique_ptr<icu::Calendar> {
                                UErrorCode status = U_ZERO_ERROR;
                                auto cal = std::make_unique<icu::GregorianCalendar>(
                                    tz.release(), icu::Locale::createCanonical(locale.c_str()), status);
                                if (U_FAILURE(status)) {
                                    ADX_LOG("Cannot make a calendar: %s", u_errorName(status));
                                    return nullptr;
                                }
                                return cal;
                            });
}

// The thread's formatter for `pattern`, made at its first use and kept; one for parsing is
// strict. nullptr (logged) when the zone is unknown or the pattern cannot be made.
icu::DateFormat* patternFormatter(bool parsing, const std::string& pattern, const std::string& locale,
                                  const std::string& timeZone) {
    ThreadDates& dates = threadDates();
    const std::string name = localeName(locale, "LC_TIME");
    return dates.keptOrMade(
        dates.formatters, shelfKey({parsing ? "parse" : "format", pattern, name, timeZone}), timeZone,
        [&](std::unique_ptr<icu::TimeZone> tz) -> std::unique_ptr<icu::DateFormat> {
            UErrorCode status = U_ZERO_ERROR;
            auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                                icu::Locale::createCanonical(name.c_str()), status);
            if (U_FAILURE(status)) {
                if (parsing)
                    ADX_LOG("Cannot parse with the date pattern \"%s\": %s", pattern.c_str(), u_errorName(status));
                else
                    ADX_LOG("Cannot format a date with the pattern \"%s\": %s", pattern.c_str(), u_errorName(status));
                return nullptr;
            }
            made->adoptTimeZone(tz.release());
            if (parsing)
                made->setLenient(false);
            return made;
        });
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
    icu::DateFormat* fmt = patternFormatter(false, pattern, locale, timeZone);
    if (!fmt)
        return {};
    icu::UnicodeString out;
    fmt->format(toUDate(date), out);
    return utf8(out);
}

std::string formatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle, const std::string& locale,
                       const std::string& timeZone) {
    if (dateStyle == DateStyle::None && timeStyle == DateStyle::None)
        return {};
    ThreadDates& dates = threadDates();
    const std::string name = localeName(locale, "LC_TIME");
    const char styles[] = {static_cast<char>('0' + static_cast<int>(dateStyle)),
                           static_cast<char>('0' + static_cast<int>(timeStyle)), '\0'};
    icu::DateFormat* fmt = dates.keptOrMade(
        dates.formatters, shelfKey({"styles", styles, name, timeZone}), timeZone,
        [&](std::unique_ptr<icu::TimeZone> tz) -> std::unique_ptr<icu::DateFormat> {
            std::unique_ptr<icu::DateFormat> made(icu::DateFormat::createDateTimeInstance(
                icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale::createCanonical(name.c_str())));
            if (!made) {
                ADX_LOG("Cannot make a date formatter for the locale \"%s\"", locale.c_str());
                return nullptr;
            }
            made->adoptTimeZone(tz.release());
            return made;
        });
    if (!fmt)
        return {};
    icu::UnicodeString out;
    fmt->format(toUDate(date), out);
    return utf8(out);
}

std::optional<Date> parseDate(const std::string& text, const std::string& pattern, const std::string& locale,
                              const std::string& timeZone) {
    icu::DateFormat* fmt = patternFormatter(true, pattern, locale, timeZone);
    if (!fmt)
        return std::nullopt;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition pos(0);
    UDate d = fmt->parse(u, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length() || u.isEmpty())
        return std::nullopt;
    return Date{d / 1000.0};
}

DateComponents dateComponents(std::uint64_t unitMask, const Date& date, const std::string& timeZone) {
    DateComponents c;
    icu::Calendar* cal = gregorian("components", timeZone);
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
    icu::Calendar* cal = gregorian("from components", timeZone);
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
