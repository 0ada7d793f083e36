#include "platform/Value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// Leading blanks, then a decimal number in the C locale; whatever follows is ignored, as the
// settings store's reading of a text does. No number reads as zero.
double leadingNumber(const std::string& s) {
    const char* p = s.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // strtod would also take hex, "inf" and "nan": only plain decimal numbers are numbers here.
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    // A digit must follow the optional sign, or a dot and a digit: "-.5" passes, while "inf" and
    // "+-5" read as zero. "0x1F" passes on its first digit, and parsing then stops at the x, which
    // gives 0.
    if (!std::isdigit(static_cast<unsigned char>(*q)) && !(*q == '.' && std::isdigit(static_cast<unsigned char>(q[1]))))
        return 0.0;
    double v = 0.0;
    // from_chars accepts a leading minus but not a plus, so "+5" is parsed from the 5.
    const char* start = (*p == '+') ? p + 1 : p;
    auto r = std::from_chars(start, start + std::char_traits<char>::length(start), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        return (*start == '-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return r.ec == std::errc() ? v : 0.0;
}

// Casting a double that does not fit the integer is undefined, so NaN and both ends are settled
// before the cast. The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
std::int64_t saturatingInteger(double d) {
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // Strictly less, because -2^63 itself fits and can be cast.
    if (d < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

} // namespace

// The pointer is borrowed from this value, and null when it holds another type. Copies of a Value
// share one array, since the variant holds a shared_ptr.
const Array* Value::asArray() const {
    auto p = std::get_if<std::shared_ptr<Array>>(&v_);
    return p ? p->get() : nullptr;
}

const Dictionary* Value::asDictionary() const {
    auto p = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    return p ? p->get() : nullptr;
}

bool Value::toBool() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_);
    case Type::Integer:
        return std::get<std::int64_t>(v_) != 0;
    case Type::Real: {
        double d = std::get<double>(v_);
        return d != 0.0 && !std::isnan(d);
    }
    case Type::String: {
        // "YES", "yes", "true", "T..." and any number other than zero are true.
        const std::string& s = std::get<std::string>(v_);
        std::size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        if (i < s.size() && (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't'))
            return true;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        // Leading zeros decide nothing: "007" reaches the 7 and is true, "000" runs out of
        // characters and is false.
        while (i < s.size() && s[i] == '0')
            ++i;
        return i < s.size() && s[i] >= '1' && s[i] <= '9';
    }
    default:
        return false;
    }
}

std::int64_t Value::toInteger() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
        return std::get<std::int64_t>(v_);
    case Type::Real:
        return saturatingInteger(std::get<double>(v_));
    case Type::String: {
        const std::string& s = std::get<std::string>(v_);
        // "YES" parses as 0 while toBool() is true, so its first letter turns the result into 1;
        // "no" fails toBool() and goes on to give 0.
        if (toBool() && leadingNumber(s) == 0.0) {
            // "YES"/"true" read as 1 so that a flag stored as text still reads as set.
            std::size_t i = s.find_first_not_of(" \t\r\n");
            if (i != std::string::npos && std::isalpha(static_cast<unsigned char>(s[i])))
                return 1;
        }
        return saturatingInteger(leadingNumber(s));
    }
    default:
        return 0;
    }
}

double Value::toDouble() const {
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer:
        return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real:
        return std::get<double>(v_);
    case Type::String: {
        const std::string& s = std::get<std::string>(v_);
        double d = leadingNumber(s);
        if (d == 0.0 && toBool()) {
            std::size_t i = s.find_first_not_of(" \t\r\n");
            if (i != std::string::npos && std::isalpha(static_cast<unsigned char>(s[i])))
                return 1.0;
        }
        return d;
    }
    default:
        return 0.0;
    }
}

std::string Value::toString() const {
    switch (type()) {
    case Type::String:
        return std::get<std::string>(v_);
    case Type::Bool:
        return std::get<bool>(v_) ? "1" : "0";
    case Type::Integer:
        return std::to_string(std::get<std::int64_t>(v_));
    case Type::Real: {
        double d = std::get<double>(v_);
        if (std::isnan(d))
            return "nan";
        if (std::isinf(d))
            return d > 0 ? "inf" : "-inf";
        char buf[64];
        // Without a format or precision, to_chars writes the fewest characters that read back as
        // the same double, at most 24, so the buffer is large enough. 0.1 gives "0.1" and 100000.0
        // gives "1e+05".
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }
    default:
        return {};
    }
}

bool Value::operator==(const Value& other) const {
    Type a = type(), b = other.type();
    // Numbers compare by value whatever their stored width, as the store's numbers do.
    if ((a == Type::Integer && b == Type::Real) || (a == Type::Real && b == Type::Integer)) {
        if (a == Type::Integer)
            return static_cast<double>(std::get<std::int64_t>(v_)) == std::get<double>(other.v_);
        return std::get<double>(v_) == static_cast<double>(std::get<std::int64_t>(other.v_));
    }
    // A Bool does not count as a number here: true and the integer 1 are unequal.
    if (a != b)
        return false;
    switch (a) {
    case Type::None:
        return true;
    case Type::Bool:
        return std::get<bool>(v_) == std::get<bool>(other.v_);
    case Type::Integer:
        return std::get<std::int64_t>(v_) == std::get<std::int64_t>(other.v_);
    case Type::Real:
        return std::get<double>(v_) == std::get<double>(other.v_);
    case Type::String:
        return std::get<std::string>(v_) == std::get<std::string>(other.v_);
    case Type::Data:
        return std::get<Data>(v_) == std::get<Data>(other.v_);
    case Type::Date:
        return std::get<Date>(v_) == std::get<Date>(other.v_);
    case Type::Array:
        // Compares contents, element by element through this same operator, so separate arrays
        // with equal elements are equal.
        return *asArray() == *other.asArray();
    case Type::Dictionary:
        return *asDictionary() == *other.asDictionary();
    }
    return false;
}

} // namespace platform
