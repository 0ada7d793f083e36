#pragma once
// Number texts of the session files (".his", ".arl", ".sob", GPX). The files are read on
// other machines and by later versions, so their numbers never follow the user's locale:
// a point is the decimal separator whatever the process locale says (the interface toolkit
// switches the C library to the user's locale, which would turn "%f" into "1,5" in German).
//
// Reading is lenient in the way the files have always been read: leading blanks are
// skipped, the longest prefix that forms a number is taken, and a field without a number
// reads as 0. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace session::text {

// "%.Nf": fixed notation with `precision` decimals ("%f" is precision 6).
std::string fixed(double value, int precision = 6);
// "%.Ne": one digit, a point, `precision` decimals, "e", the exponent's sign and at least two
// exponent digits.
std::string scientific(double value, int precision);
// The shortest text that reads back to exactly the same value.
std::string shortest(double value);
std::string shortest(float value);
std::string integer(std::int64_t value);

// Splits at every `separator`; an empty text gives one empty field.
std::vector<std::string_view> split(std::string_view line, char separator);

// The leading number of `field` (see above); 0 when there is none.
double leadingDouble(std::string_view field);
// The leading integer of `field`, saturated to the 64-bit range; a fraction is cut off.
std::int64_t leadingInteger(std::string_view field);
// The same, saturated to the 32-bit range.
std::int32_t leadingInt32(std::string_view field);

} // namespace session::text
