/*
 * Turns one analysis record into its "|" separated line, reads such a line back, and renders the
 * record as log text. Writing and reading rely on the same field order, so a change to one needs
 * the matching change to the other. Peaks are kept as a run of pairs without slot numbers, filled
 * from the first slot on. Reading checks the field count before it indexes anything, then falls
 * back to defaults for what an older layout lacks.
 */
#include "session/AdxAnalysisResultsObject.h"

#include "frame/AdxAssertionHandler.h"
#include "platform/Log.h"
#include "session/SessionText.h"

namespace session {

namespace {

// A 32-bit integer field kept in its low 16 bits, as the 16-bit fields have always been read.
std::int16_t low16(std::string_view field) {
    // Goes through unsigned types so that just the low bits survive: 70000 becomes 4464, and 40000
    // becomes -25536.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(text::leadingInt32(field))));
}

} // namespace

std::string AdxAnalysisResultsObject::serialise() const {
    ADX_ASSERT(actualTime.has_value(), "Time stamp should be set");
    std::string out;
    out.reserve(120);
    // The current version is written whatever layout the record was read from, so an older record
    // gains a scale field of -1.
    out += kVersion;
    out += '|';
    out += text::fixed(actualTime ? actualTime->secondsSince1970 : 0.0);
    out += '|';
    out += text::fixed(startTimeIntoRecording, 3);
    out += '|';
    out += text::integer(state);
    out += '|';
    out += text::integer(decibels);
    // Two decimals keep three significant digits, so 1234.5 is written as 1.23e+03 and reads back
    // as 1230.
    for (float v : {movingAverageMagnitude, movingStddevOfMagnitude, currentMaximumPeakMag}) {
        out += '|';
        out += text::scientific(static_cast<double>(v), 2);
    }
    // Stops at the first zero frequency; a filled slot after a gap is not written.
    for (int slot = 0; slot < kPeakSlots && peakFrequency[slot] != 0; ++slot) {
        out += '|';
        out += text::integer(peakFrequency[slot]);
        out += '|';
        out += text::integer(peakMag[slot]);
    }
    return out;
}

std::optional<AdxAnalysisResultsObject> AdxAnalysisResultsObject::deserialise(std::string_view line) {
    const bool versioned = !line.empty() && line.front() == 'V';
    const auto fields = text::split(line, '|');
    // Testing versioned first keeps an empty line from being compared here.
    const bool current = versioned && fields[0] == kVersion;
    // Fields the layout needs before the peak pairs: the version, six values, and the scale.
    const std::size_t needed = (versioned ? 1 : 0) + 6 + (current ? 1 : 0);
    if (fields.size() < needed) {
        if (fields.size() < 6)
            ADX_LOG("Probably trying to load old style file: %zu fields", fields.size());
        else
            ADX_LOG("Analysis result line refused: %zu fields where its layout needs %zu", fields.size(), needed);
        return std::nullopt;
    }

    AdxAnalysisResultsObject r;
    std::size_t i = versioned ? 1 : 0;
    r.actualTime = platform::Date::fromSecondsSince1970(text::leadingDouble(fields[i]));
    r.startTimeIntoRecording = text::leadingDouble(fields[i + 1]);
    r.state = low16(fields[i + 2]);
    r.decibels = low16(fields[i + 3]);
    r.movingAverageMagnitude = static_cast<float>(text::leadingDouble(fields[i + 4]));
    r.movingStddevOfMagnitude = static_cast<float>(text::leadingDouble(fields[i + 5]));
    std::size_t next;
    if (current) {
        r.currentMaximumPeakMag = static_cast<float>(text::leadingDouble(fields[i + 6]));
        next = i + 7;
    } else {
        r.currentMaximumPeakMag = -1.0f;
        next = i + 6;
    }
    // Starts at field 8, 7 or 6 by layout. With 13 fields in the current layout, pairs 8/9 and
    // 10/11 fill two slots and the unpaired field 12 is ignored.
    for (int slot = 0; slot < kPeakSlots && fields.size() > next + 1; ++slot, next += 2) {
        r.peakFrequency[slot] = low16(fields[next]);
        r.peakMag[slot] = low16(fields[next + 1]);
    }
    return r;
}

std::string AdxAnalysisResultsObject::description() const {
    std::string out = "AdxAnalysisResultsObject: startTimeIntoRecording: " + text::fixed(startTimeIntoRecording) +
                      "\tstate: " + text::integer(state) + "\tdecibels: " + text::integer(decibels) +
                      "\tmovingAverageMagnitude: " + text::fixed(movingAverageMagnitude) +
                      "\tmovingStddevOfMagnitude: " + text::fixed(movingStddevOfMagnitude) +
                      "\tcurrentMaximumPeakMag: " + text::fixed(currentMaximumPeakMag);
    for (int slot = 0; slot < kPeakSlots && peakFrequency[slot] != 0; ++slot) {
        const std::string n = std::to_string(slot + 1);
        out += "\tpeakFrequency" + n + ": " + text::integer(peakFrequency[slot]) + "\tpeakMag" + n + ": " +
               text::integer(peakMag[slot]);
    }
    return out;
}

} // namespace session
