#pragma once
// Texts as numbers in the user's locale (the settings screen's number fields), disk sizes as
// texts, a substring test and the MD5 digest of a text. Any thread.
//
// The locale is the user's numeric locale (LC_ALL, LC_NUMERIC, LANG; C and POSIX read as
// en_US_POSIX) unless one is given ("de_DE"). A number parses leniently (grouping may be left
// out, spaces round it are allowed) but the whole text must be the number.

#include <cstdint>
#include <optional>
#include <string>

namespace frame::NSStringNumber {

// A whole number; a text with a fraction is not one.
std::optional<std::int64_t> getIntegerForCurrentLocale(const std::string& text, const std::string& locale = "");
bool isIntegerForCurrentLocale(const std::string& text, const std::string& locale = "");
std::optional<double> getDecimalNumberForCurrentLocale(const std::string& text, const std::string& locale = "");
bool isDecimalNumberForCurrentLocale(const std::string& text, const std::string& locale = "");
// An amount of money, with or without the currency's sign, at most two fraction digits.
std::optional<double> getCurrencyForCurrentLocale(const std::string& text, const std::string& locale = "");
bool isCurrencyForCurrentLocale(const std::string& text, const std::string& locale = "");

// "999.000000 bytes", "1.0 KB", "12.5 MB", "  1.5 GB" (unit words from the Localizable table).
// `value` written in the locale (the user's when empty) without grouping, with `decimals`
// fraction digits, half up; a negative count: up to three, none when the value is whole.
std::string formatDecimalForCurrentLocale(double value, int decimals, const std::string& locale = "");
std::string getDiskSizeForDisplay(double bytes);

// Whether `text` contains `part` (exact, case-sensitive); no text or no part: false, and an
// empty part is not contained either.
bool myContainsString(const std::optional<std::string>& text, const std::optional<std::string>& part);

// 32 lower-case hexadecimal digits of the MD5 digest of the text's UTF-8 bytes.
std::string md5(const std::string& text);

} // namespace frame::NSStringNumber
