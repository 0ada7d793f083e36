/*
 * Writes and reads the numbers of the session files through the standard character conversions,
 * which ignore the locale. Writers format into a stack buffer and copy out the part used. Readers
 * first drop leading blanks and a plus sign, then convert the longest numeric prefix, so bad input
 * gives a number and not an error.
 */
#include "session/SessionText.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace session::text {

namespace {

std::string toChars(double value, std::chars_format format, int precision) {
    // The largest double takes 309 digits, a sign and a point, which leaves 89 decimals; a text
    // that does not fit becomes "0".
    char buffer[400]; // room for the widest fixed double
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

std::string_view skipBlanks(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r'))
        ++i;
    return field.substr(i);
}

// Drops a leading '+' (which the conversions below do not take) unless a '-' follows it.
std::string_view skipPlus(std::string_view field) {
    // "+5" becomes "5", but "+-5" stays whole and so reads as 0, not as -5.
    if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+')
        return field.substr(1);
    return field;
}

} // namespace

std::string fixed(double value, int precision) {
    return toChars(value, std::chars_format::fixed, precision);
}

std::string scientific(double value, int precision) {
    return toChars(value, std::chars_format::scientific, precision);
}

std::string shortest(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

// Not routed through the double overload: 0.1f widened to double would print as
// 0.10000000149011612.
std::string shortest(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return "0";
    return std::string(buffer, result.ptr);
}

std::string integer(std::int64_t value) {
    // The longest value, the 64-bit minimum, takes 20 characters, so the conversion cannot fail.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The fields are views into `line`, whose text must outlive them. Empty fields are kept, so
// positions hold: "a||b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

double leadingDouble(std::string_view field) {
    field = skipPlus(skipBlanks(field));
    double value = 0.0;
    // Stops at the first character that does not fit, so "1.5 s" reads as 1.5; "inf" and "nan"
    // count as numbers.
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    if (result.ec == std::errc())
        return value;
    if (result.ec == std::errc::result_out_of_range && result.ptr != field.data()) {
        // Too large or too small for a double: the nearest representable end.
        const bool negative = !field.empty() && field[0] == '-';
        // The conversion leaves `value` untouched when out of range, so the exponent's sign picks
        // the end: "1e-400" gives 0, "-1e400" minus infinity.
        const auto exponentAt = field.find_first_of("eE");
        const bool tiny =
            exponentAt != std::string_view::npos && exponentAt + 1 < field.size() && field[exponentAt + 1] == '-';
        if (tiny)
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return 0.0;
}

std::int64_t leadingInteger(std::string_view field) {
    field = skipPlus(skipBlanks(field));
    std::int64_t value = 0;
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    if (result.ec == std::errc())
        return value;
    // Here too `value` is left unset, so the sign chooses which limit is returned.
    if (result.ec == std::errc::result_out_of_range)
        return (!field.empty() && field[0] == '-') ? std::numeric_limits<std::int64_t>::min()
                                                   : std::numeric_limits<std::int64_t>::max();
    return 0;
}

std::int32_t leadingInt32(std::string_view field) {
    // Read at 64 bits first, so that 3000000000 is clamped to 2147483647 and not wrapped by the
    // cast.
    const std::int64_t v = leadingInteger(field);
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

} // namespace session::text
