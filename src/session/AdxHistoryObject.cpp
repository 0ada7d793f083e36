/*
 * Converts a history point to a "|" line and back, and also to a text for reading. Writing knows
 * one form, while reading picks among three by the number of fields and brings the older ones up
 * to the present meaning. Reading also depends on the line before, through a time stamp shared by
 * all callers.
 */
#include "session/AdxHistoryObject.h"

#include "platform/Log.h"
#include "session/SessionText.h"

#include <cmath>
#include <mutex>

namespace session {

namespace {

// The start time stamp of the line parsed last, across calls (see the header).
std::mutex previousTimeM;
// Empty until a line has been accepted; a skipped line leaves the last accepted stamp in place.
std::optional<double> previousTime;

void appendColour(std::string& out, const frame::Colour& c) {
    // The bar goes before each component, so the colour follows the field before it and leaves no
    // bar at the line's end.
    for (double component : {c.red(), c.green(), c.blue(), c.alpha()}) {
        out += '|';
        out += text::fixed(component);
    }
}

std::string colourText(const frame::Colour& c) {
    return "RGBA(" + text::fixed(c.red(), 3) + "," + text::fixed(c.green(), 3) + "," + text::fixed(c.blue(), 3) + "," +
           text::fixed(c.alpha(), 3) + ")";
}

// The trip through float leaves the value with single precision: 0.1 comes back as about
// 0.1000000015.
double single(std::string_view field) {
    return static_cast<double>(static_cast<float>(text::leadingDouble(field)));
}

} // namespace

std::string AdxHistoryObject::serialise() const {
    std::string out;
    out.reserve(160);
    // A point without a stamp is written as 0, so it reads back as the start of 1970 and not as
    // absent.
    out += text::fixed(startTimeStamp ? startTimeStamp->secondsSince1970 : 0.0);
    for (double v : {startTimeIntoRecording, interval, movingBackgroundDecibelLevel, maxStdDeviation, maxDecibels,
                     movingMeanDecibels}) {
        out += '|';
        out += text::fixed(v);
    }
    out += '|';
    out += text::integer(state);
    appendColour(out, stateColor1);
    appendColour(out, stateColor2);
    return out;
}

std::optional<AdxHistoryObject> AdxHistoryObject::deserialise(std::string_view line, std::int32_t intoObjectAtIndex) {
    // Held to the end of the call, so that reading the previous stamp and replacing it are one
    // step.
    std::lock_guard lock(previousTimeM);
    // This comes before the field count is checked, so even a first line that is skipped forgets
    // the previous file.
    if (intoObjectAtIndex == 0)
        previousTime.reset();

    const auto fields = text::split(line, '|');
    const std::size_t n = fields.size();
    if (n != 16 && n != 12 && n != 11) {
        // No writer makes such a line; reading it would run past its fields.
        ADX_LOG("Skipped history line %d: %zu fields", intoObjectAtIndex, n);
        return std::nullopt;
    }

    AdxHistoryObject h;
    const double stamp = text::leadingDouble(fields[0]);
    h.startTimeStamp = platform::Date::fromSecondsSince1970(stamp);
    h.startTimeIntoRecording = text::leadingDouble(fields[1]);

    // Index of the first level field, 3 with an interval and 2 without. The first colour then ends
    // at b + 8, the last field of both older forms: 11 of twelve, 10 of eleven.
    std::size_t b;
    if (n == 16 || n == 12) {
        h.interval = std::fabs(text::leadingDouble(fields[2]));
        b = 3;
    } else {
        // Stamps of 100 and 103.5 give the second line an interval of 3.5. The first line has none
        // before it and takes its time into the recording.
        h.interval = previousTime ? stamp - *previousTime : h.startTimeIntoRecording;
        b = 2;
    }
    previousTime = stamp;

    h.movingBackgroundDecibelLevel = single(fields[b]);
    h.maxStdDeviation = single(fields[b + 1]);
    h.maxDecibels = single(fields[b + 2]);
    h.movingMeanDecibels = single(fields[b + 3]);
    h.state = text::leadingInt32(fields[b + 4]);
    // So 0, 1 and 2 become 2, 3 and 4; other values stay as read.
    if (n != 16) {
        // The older forms numbered the states from 0.
        if (h.state >= 0 && h.state <= 2)
            h.state += 2;
    }
    h.stateColor1 = frame::Colour::fromRGBA(single(fields[b + 5]), single(fields[b + 6]), single(fields[b + 7]),
                                            single(fields[b + 8]));
    // A line with one colour gives it to both.
    h.stateColor2 = n == 16 ? frame::Colour::fromRGBA(single(fields[12]), single(fields[13]), single(fields[14]),
                                                      single(fields[15]))
                            : h.stateColor1;
    return h;
}

std::string AdxHistoryObject::description() const {
    return "ADXHistoryObject - startTimeStamp: " +
           (startTimeStamp ? text::fixed(startTimeStamp->secondsSince1970) : std::string("(null)")) +
           "\ttimeIntoRecording: " + text::fixed(startTimeIntoRecording) + "\tinterval: " + text::fixed(interval) +
           "\tmovingBackgroundDecibelLevel: " + text::fixed(movingBackgroundDecibelLevel) +
           "\tmaxStdDeviation: " + text::fixed(maxStdDeviation) + "\tmaxDecibels: " + text::fixed(maxDecibels) +
           "\tmovingMeanDecibels: " + text::fixed(movingMeanDecibels) + "\tstate: " + text::integer(state) +
           "\tstateColor1: " + colourText(stateColor1) + "\tstateColor2: " + colourText(stateColor2) + "\t";
}

} // namespace session
