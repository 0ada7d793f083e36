#pragma once
// One typed, time-stamped fact of a monitoring session: the frequency range of the colour
// analysis (type 1), the microphone sensitivity (type 2), a location fix (type 3) or what the
// session heard in place of a microphone (type 6: a text naming it). A
// session's facts form its ".sob" file, one ";" line per object:
//
//   seconds since 2001-01-01 UTC ("%f");type;  then per value  ;class;letter;text
//
// where a number's class is "__NSCFNumber" and its letter its storage type ("i" 32-bit
// integer, "q" 64-bit integer, "l" word-size integer, "f" float, "d" double, "b" boolean).
// A value of any other class is kept as its text.
//
// A plain value; no lock.

#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

class AdxStatusObject {
public:
    enum Type : std::int32_t {
        kZero = 0,
        kAnalysisFrequencyRange = 1, // lower and upper bound, Hz, 32-bit integers
        kMicrophoneSensitivity = 2,  // model factor (float), engine factor (float), seconds (double)
        kGPSCoordinates = 3,         // latitude, longitude, altitude, horizontal and vertical
                                     // accuracy, largest distance moved: six doubles
        kGyroscope = 4,
        kAccelerometer = 5,
        kSessionInput = 6, // a text: what played the microphone's part ("packaged sample")
        kRebuiltFromRecording = 7, // a text: the session's files were rebuilt from its recording
    };
    // The kSessionInput text of a session recorded from the packaged sample recording. Readers
    // that do not know the type pass over it, as they pass over every type they do not read.
    static constexpr std::string_view kPackagedSampleInput = "packaged sample";
    // The owner's words for such a session, wherever it is shown (its row, its replay, its
    // summary).
    static constexpr const char* kPackagedSampleWords = "Recorded from the packaged sample, not by a microphone";
    // Whether `objects` tell of a session recorded from the packaged sample.
    static bool holdsPackagedSampleInput(const std::vector<AdxStatusObject>& objects);
    // The kRebuiltFromRecording text of a session whose history, status and analysis were rebuilt
    // from its recording after a cut (they were never written): what was analysed is the sound,
    // and the corrections played while it was recorded are not known. Readers that do not know
    // the type pass over it.
    // (No ";" in it: the line's separator.)
    static constexpr std::string_view kRebuiltFromRecordingText =
        "rebuilt from its recording, the corrections played are not known";
    // The owner's words for such a session on its row and in its replay.
    static constexpr const char* kRebuiltWords = "Rebuilt from its recording: the corrections played are not known";
    // Whether `objects` tell of a session rebuilt from its recording.
    static bool holdsRebuiltMark(const std::vector<AdxStatusObject>& objects);

    // One value of the list: a number with its storage type, or a text.
    class Value {
    public:
        enum class Kind { Int32, Int64, Long, Float, Double, Bool, Text };

        static Value int32(std::int32_t v) { return Value(Kind::Int32, static_cast<double>(v), v); }
        static Value int64(std::int64_t v) { return Value(Kind::Int64, static_cast<double>(v), v); }
        static Value longValue(std::int64_t v) { return Value(Kind::Long, static_cast<double>(v), v); }
        static Value floatValue(float v) { return Value(Kind::Float, static_cast<double>(v), 0); }
        static Value doubleValue(double v) { return Value(Kind::Double, v, 0); }
        static Value boolValue(bool v) { return Value(Kind::Bool, v ? 1.0 : 0.0, v ? 1 : 0); }
        static Value textValue(std::string t);

        Kind kind() const { return kind_; }
        bool isNumber() const { return kind_ != Kind::Text; }
        // A number as a double (a text reads leniently as a number).
        double toDouble() const;
        std::int64_t toInteger() const;
        // The number's decimal text, or the text itself.
        std::string toString() const;
        // The storage-type letter ("" for a text).
        std::string_view letter() const;

        bool operator==(const Value&) const = default;

    private:
        Value(Kind k, double d, std::int64_t i) : kind_(k), real_(d), integer_(i) {}
        Kind kind_ = Kind::Int32;
        double real_ = 0.0;
        std::int64_t integer_ = 0;
        std::string text_;
    };

    static constexpr std::string_view kNumberClassName = "__NSCFNumber";
    // The class field this system writes before a text value (any class but a number reads as text).
    static constexpr std::string_view kTextClassName = "Text";
    // Seconds from 1970-01-01 to 2001-01-01 (UTC), the epoch of the line's time stamp.
    static constexpr double kReferenceDateOffset = 978307200.0;

    // Type 0, no time stamp, no values.
    AdxStatusObject() = default;
    // The type, stamped now; the maker then sets the values.
    explicit AdxStatusObject(std::int32_t type);

    std::int32_t objectType = kZero;
    std::optional<platform::Date> dateTimestamp;
    std::vector<Value> valueObjects;

    void setValueObjects(std::vector<Value> values) { valueObjects = std::move(values); }

    // The object's line (see above). No time stamp writes the epoch itself.
    std::string toString() const;
    // Parses a line. A line without its two head fields is refused (nullopt, logged); a value
    // whose letter is unknown is logged and left out, and a trailing value without its letter
    // or text is dropped, the values before it kept.
    static std::optional<AdxStatusObject> createObjectFromString(std::string_view line);

    // The type's name ("zero", "analysisFrequencyRange", ...), "" for an unknown type.
    static std::string_view typeName(std::int32_t type);
    // For the log: the time stamp and the type's name, then each value.
    std::string description() const;

    bool operator==(const AdxStatusObject&) const = default;
};

} // namespace session
