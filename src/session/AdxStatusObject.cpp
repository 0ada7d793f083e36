/*
 * Converts status objects to and from their one-line text form, and answers simple questions about
 * lists of them. toString writes the time and type, then a class, letter and text for each value;
 * createObjectFromString splits such a line at ";" and rebuilds each value, the letter choosing
 * the factory. Reading is lenient: a value that cannot be used is logged and left out, and only a
 * line with fewer than two fields is refused. A Value carries a double and an integer side by
 * side, and its kind decides which one its text and integer readings come from.
 */
#include "session/AdxStatusObject.h"

#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "session/SessionText.h"

#include <array>
#include <cmath>
#include <limits>

namespace session {

namespace {

// Indexed by the type number, so the order must follow the Type enum; a new type needs its name at
// the same position.
constexpr std::array<std::string_view, 8> kTypeNames = {
    "zero", "analysisFrequencyRange", "MicrophoneSensitivity", "GPSCoordinates", "Gyroscope", "Accelerometer",
    "SessionInput", "RebuiltFromRecording"};

// "YES", "true" and numbers other than 0 are true, as a text's truth value has always been read.
bool truthValue(std::string_view field) {
    // Only the first character after the blanks is tested, so "Yes" and "true" both pass. The "1"
    // or "0" that toString writes for a boolean falls through to the integer reading below.
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    if (i < field.size()) {
        const char c = field[i];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't')
            return true;
    }
    return text::leadingInteger(field) != 0;
}

// A float's value of a double, held at the float's largest magnitude when it lies beyond it.
float floatInRange(double d) {
    // Converting a finite double beyond the float's range is undefined in C++, so 1e39 is held at
    // about 3.4e38. Infinities fail the isfinite test and NaN fails both comparisons, so these
    // reach the plain cast.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax && std::isfinite(d))
        return std::numeric_limits<float>::max();
    if (d < -kMax && std::isfinite(d))
        return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

} // namespace

AdxStatusObject::Value AdxStatusObject::Value::textValue(std::string t) {
    // Both numeric readings are taken before the text is moved away; after the move t no longer
    // has a dependable content.
    Value v(Kind::Text, text::leadingDouble(t), text::leadingInteger(t));
    v.text_ = std::move(t);
    return v;
}

double AdxStatusObject::Value::toDouble() const {
    return real_;
}

std::int64_t AdxStatusObject::Value::toInteger() const {
    switch (kind_) {
    case Kind::Float:
    case Kind::Double:
        // NaN and the infinities have no integer counterpart, and casting them would be undefined,
        // so they read as 0.
        if (!std::isfinite(real_))
            return 0;
        // A number beyond the integer's range (a damaged file) is held at its end.
        if (real_ >= 9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::max();
        // The bounds differ on purpose: -2^63 is itself a valid integer and goes to the cast,
        // while +2^63 is one past the largest and is caught above by >=.
        if (real_ < -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(real_);
    default:
        // Integer kinds answer from integer_, since the double beside it cannot hold every 64-bit
        // value exactly beyond 2^53.
        return integer_;
    }
}

std::string AdxStatusObject::Value::toString() const {
    switch (kind_) {
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Long:
    case Kind::Bool:
        return text::integer(integer_);
    case Kind::Float:
        // A float is stored widened, 0.1f as 0.10000000149011612; narrowing it gives back the
        // original float before it is turned into text.
        return text::shortest(static_cast<float>(real_));
    case Kind::Double:
        return text::shortest(real_);
    case Kind::Text:
        return text_;
    }
    return {};
}

std::string_view AdxStatusObject::Value::letter() const {
    switch (kind_) {
    case Kind::Int32:
        return "i";
    case Kind::Int64:
        return "q";
    case Kind::Long:
        return "l";
    case Kind::Float:
        return "f";
    case Kind::Double:
        return "d";
    case Kind::Bool:
        return "b";
    case Kind::Text:
        return "";
    }
    return "";
}

AdxStatusObject::AdxStatusObject(std::int32_t type) : objectType(type), dateTimestamp(platform::Date::now()) {}

std::string AdxStatusObject::toString() const {
    // A missing stamp writes 0, which reads back as the date 2001-01-01, so its absence does not
    // survive a round trip.
    const double since2001 = dateTimestamp ? dateTimestamp->secondsSince1970 - kReferenceDateOffset : 0.0;
    std::string out = text::fixed(since2001) + ";" + text::integer(objectType);
    for (const Value& v : valueObjects) {
        out += ';';
        out += v.isNumber() ? kNumberClassName : kTextClassName;
        out += ';';
        out += v.letter();
        out += ';';
        // Nothing is escaped here, so a text value must not contain ";" or the fields after it
        // shift. A text has an empty letter field: "Text;;packaged sample".
        out += v.toString();
    }
    return out;
}

std::optional<AdxStatusObject> AdxStatusObject::createObjectFromString(std::string_view line) {
    const auto fields = text::split(line, ';');
    if (fields.size() < 2) {
        ADX_LOG("Status object line refused: %zu fields", fields.size());
        return std::nullopt;
    }
    AdxStatusObject o;
    o.dateTimestamp = platform::Date::fromSecondsSince1970(text::leadingDouble(fields[0]) + kReferenceDateOffset);
    o.objectType = text::leadingInt32(fields[1]);
    std::size_t i = 2;
    // Each value takes three fields after the two head fields. With 8 fields, values start at 2
    // and 5; with 7, only the one at 2 is read and the two fields left over are logged below.
    for (; i + 2 < fields.size(); i += 3) {
        const std::string_view value = fields[i + 2];
        if (fields[i] != kNumberClassName) {
            o.valueObjects.push_back(Value::textValue(std::string(value)));
            continue;
        }
        const std::string_view letter = fields[i + 1];
        // These letters must match those letter() writes; a kind added there without a branch here
        // would be dropped on reading.
        if (letter == "d")
            o.valueObjects.push_back(Value::doubleValue(text::leadingDouble(value)));
        else if (letter == "f")
            o.valueObjects.push_back(Value::floatValue(floatInRange(text::leadingDouble(value))));
        else if (letter == "i")
            o.valueObjects.push_back(Value::int32(text::leadingInt32(value)));
        else if (letter == "l")
            o.valueObjects.push_back(Value::longValue(text::leadingInteger(value)));
        else if (letter == "q")
            o.valueObjects.push_back(Value::int64(text::leadingInteger(value)));
        else if (letter == "b")
            o.valueObjects.push_back(Value::boolValue(truthValue(value)));
        else
            // A damaged file, not a broken program: the value is left out and reading goes on.
            ADX_LOG("NSNumber type %.*s not implemented as yet", static_cast<int>(letter.size()), letter.data());
    }
    if (i < fields.size())
        ADX_LOG("Status object line ends in an incomplete value: %zu fields left", fields.size() - i);
    return o;
}

bool AdxStatusObject::holdsPackagedSampleInput(const std::vector<AdxStatusObject>& objects) {
    // Only an object's first value is compared, and the text must match exactly.
    for (const AdxStatusObject& o : objects)
        if (o.objectType == kSessionInput && !o.valueObjects.empty() &&
            o.valueObjects.front().toString() == kPackagedSampleInput)
            return true;
    return false;
}

bool AdxStatusObject::holdsRebuiltMark(const std::vector<AdxStatusObject>& objects) {
    // The type alone is the mark; unlike the sample check above, the values are not looked at.
    for (const AdxStatusObject& o : objects)
        if (o.objectType == kRebuiltFromRecording)
            return true;
    return false;
}

std::string_view AdxStatusObject::typeName(std::int32_t type) {
    if (type < 0 || static_cast<std::size_t>(type) >= kTypeNames.size())
        return "";
    return kTypeNames[static_cast<std::size_t>(type)];
}

std::string AdxStatusObject::description() const {
    std::string out =
        (dateTimestamp ? platform::formatDate(*dateTimestamp, "yyyy-MM-dd HH:mm:ss.SSS", platform::kPosixLocale, "UTC")
                       : std::string("(null)")) +
        "    " + std::string(typeName(objectType)) + "\n";
    // Values go out without class or letter, so this text cannot be parsed back; toString is the
    // form for storage.
    for (const Value& v : valueObjects)
        out += "\t" + v.toString();
    return out;
}

} // namespace session
