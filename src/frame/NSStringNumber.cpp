/*
 * Converts between text and numbers with ICU, in a locale that the caller names or the environment
 * supplies. The readers and their yes-or-no twins go through parse, which picks a formatter by
 * Kind and refuses text with anything left over; parseDouble then narrows the result for decimals
 * and money, while the integer reader narrows it to 64 bits itself. Each call builds its own
 * formatter, so none is shared between threads. The remaining functions write decimals and disk
 * sizes, search in a text and pass a text on for its digest.
 */
#include "frame/NSStringNumber.h"

#include "platform/Device.h"
#include "platform/Localization.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/unistr.h>

namespace frame::NSStringNumber {
namespace {

// The first variable that is set and not empty decides, even if it says C: LC_ALL=C with
// LANG=de_DE gives en_US_POSIX.
icu::Locale numericLocale(const std::string& given) {
    if (!given.empty())
        return icu::Locale::createCanonical(given.c_str());
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v)
            continue;
        std::string name(v);
        // Drops the character set and the modifier: "de_DE.UTF-8" and "de_DE@euro" both become
        // "de_DE".
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX")
            return icu::Locale("en_US_POSIX");
        return icu::Locale::createCanonical(name.c_str());
    }
    return icu::Locale("en_US_POSIX");
}

enum class Kind { Integer, Decimal, Currency };

// Returns nothing for an unusable formatter, blank text or text that is not wholly a number. As a
// Decimal in de_DE, "1.234,5" yields 1234.5.
std::optional<icu::Formattable> parse(const std::string& text, const std::string& locale, Kind kind) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = numericLocale(locale);
    std::unique_ptr<icu::NumberFormat> fmt(kind == Kind::Currency
                                               ? icu::NumberFormat::createCurrencyInstance(loc, status)
                                               : icu::NumberFormat::createInstance(loc, status));
    if (U_FAILURE(status) || !fmt)
        return std::nullopt;
    fmt->setLenient(true);
    // Parsing then stops at the decimal separator: in an English locale "12.5" ends at index 2 of
    // 4, and the length check below refuses it.
    if (kind == Kind::Integer)
        fmt->setParseIntegerOnly(true);
    if (kind == Kind::Currency) {
        fmt->setMaximumFractionDigits(2);
        fmt->setMinimumFractionDigits(0);
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    // Trimmed first, because the end position is compared with this string's length; a trailing
    // space would count as left over.
    u.trim();
    if (u.isEmpty())
        return std::nullopt;
    icu::Formattable result;
    icu::ParsePosition pos(0);
    fmt->parse(u, result, pos);
    // The whole text must be the number.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length())
        return std::nullopt;
    return result;
}

std::optional<double> parseDouble(const std::string& text, const std::string& locale, Kind kind) {
    auto f = parse(text, locale, kind);
    if (!f)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    double v = f->getDouble(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return v;
}

} // namespace

std::optional<std::int64_t> getIntegerForCurrentLocale(const std::string& text, const std::string& locale) {
    auto f = parse(text, locale, Kind::Integer);
    if (!f)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::int64_t v = f->getInt64(status);
    if (U_FAILURE(status))
        return std::nullopt; // beyond 64 bits
    return v;
}

bool isIntegerForCurrentLocale(const std::string& text, const std::string& locale) {
    return getIntegerForCurrentLocale(text, locale).has_value();
}

std::optional<double> getDecimalNumberForCurrentLocale(const std::string& text, const std::string& locale) {
    return parseDouble(text, locale, Kind::Decimal);
}

bool isDecimalNumberForCurrentLocale(const std::string& text, const std::string& locale) {
    return getDecimalNumberForCurrentLocale(text, locale).has_value();
}

std::optional<double> getCurrencyForCurrentLocale(const std::string& text, const std::string& locale) {
    return parseDouble(text, locale, Kind::Currency);
}

bool isCurrencyForCurrentLocale(const std::string& text, const std::string& locale) {
    return getCurrencyForCurrentLocale(text, locale).has_value();
}

std::string formatDecimalForCurrentLocale(double value, int decimals, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> fmt(icu::NumberFormat::createInstance(numericLocale(locale), status));
    if (U_FAILURE(status) || !fmt) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 3 : decimals, value);
        return buf;
    }
    fmt->setGroupingUsed(false);
    // A negative count allows 0 to 3 digits, so 2.0 gives "2" and 0.12345 gives "0.123". A count
    // of 2 fixes both bounds, so 1234.5 in de_DE gives "1234,50".
    fmt->setMinimumFractionDigits(decimals < 0 ? 0 : decimals);
    fmt->setMaximumFractionDigits(decimals < 0 ? 3 : decimals);
    fmt->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    icu::UnicodeString out;
    fmt->format(value, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

// Units step by 1000, not 1024: 999 stays in bytes, 1000 becomes 1.0 of the next unit. The last
// format pads the number to five characters, hence the two spaces before 1.5 for 1500000000.
std::string getDiskSizeForDisplay(double bytes) {
    char buf[128];
    auto word = [](const char* key) { return platform::localizedString(key); };
    if (bytes < 1000)
        std::snprintf(buf, sizeof buf, "%3f %s", bytes, word("BYTES").c_str());
    else if (bytes < 1000000)
        std::snprintf(buf, sizeof buf, "%3.1f %s", bytes / 1000, word("KILOBYTES_ABBREVIATION").c_str());
    else if (bytes < 1000000000)
        std::snprintf(buf, sizeof buf, "%3.1f %s", bytes / 1000000, word("MEGABYTES_ABBREVIATION").c_str());
    else
        std::snprintf(buf, sizeof buf, "%5.1f %s", bytes / 1000000000, word("GIGABYTES_ABBREVIATION").c_str());
    return buf;
}

bool myContainsString(const std::optional<std::string>& text, const std::optional<std::string>& part) {
    if (!text || !part || part->empty())
        return false;
    // Bytes are compared, so an accented letter stored as one code point does not match the same
    // letter stored as two.
    return text->find(*part) != std::string::npos;
}

std::string md5(const std::string& text) {
    return platform::Device::md5Hex(text);
}

} // namespace frame::NSStringNumber
