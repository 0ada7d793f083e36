// The session's records and their one-line file forms: history (".his"), analysis results
// (".arl"), status objects (".sob"), and the small graph and inventory records.

#include "session/AdxAnalysisResultsFileContent.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxDataPoint.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxSessionRecordingFileInfo.h"
#include "session/AdxStatusObject.h"
#include "session/SessionText.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

using namespace session;

namespace {

// Copies each piece into a string of its own, so the result can be indexed and compared without
// depending on how long the line lives.
std::vector<std::string> fields(const std::string& line, char sep) {
    std::vector<std::string> out;
    for (auto f : text::split(line, sep))
        out.emplace_back(f);
    return out;
}

// The values are picked to survive the text form. The time stamp ends in .25 and the colour parts
// are quarters, so both are exact in binary and can be compared for equality after a round trip.
// The two times have three decimals, well within the six that are written.
AdxHistoryObject sampleHistory() {
    AdxHistoryObject h;
    h.startTimeStamp = platform::Date::fromSecondsSince1970(1700000123.25);
    h.startTimeIntoRecording = 63.488;
    h.interval = 1.984;
    h.movingBackgroundDecibelLevel = -61.3;
    h.maxStdDeviation = 0.0123;
    h.maxDecibels = -20.75;
    h.movingMeanDecibels = -48.1;
    h.state = 4;
    h.stateColor1 = frame::Colour::fromRGBA(1.0, 0.5, 0.25, 1.0);
    h.stateColor2 = frame::Colour::fromRGBA(0.0, 0.75, 1.0, 1.0);
    return h;
}

} // namespace

// Sixteen fields are eight values, with the state last among them at index 7, followed by two
// colours of four components each. The fields checked by text pin six decimals for times and
// colour components and a plain integer for the state.
TEST(HistoryObject, LineRoundTripsWithSixteenFields) {
    const AdxHistoryObject h = sampleHistory();
    const std::string line = h.serialise();
    const auto f = fields(line, '|');
    ASSERT_EQ(f.size(), 16u) << line;
    EXPECT_EQ(f[0], "1700000123.250000");
    EXPECT_EQ(f[2], "1.984000");
    EXPECT_EQ(f[7], "4");
    EXPECT_EQ(f[15], "1.000000");

    const auto back = AdxHistoryObject::deserialise(line, 0);
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->startTimeStamp->secondsSince1970, 1700000123.25);
    EXPECT_DOUBLE_EQ(back->startTimeIntoRecording, 63.488);
    EXPECT_DOUBLE_EQ(back->interval, 1.984);
    // The levels come back at single precision.
    EXPECT_FLOAT_EQ(back->movingBackgroundDecibelLevel, -61.3f);
    // -20.75 is exact even at single precision, while -61.3 is not, which is why the level above
    // is compared with the float -61.3f rather than the double that was stored.
    EXPECT_FLOAT_EQ(back->maxDecibels, -20.75f);
    EXPECT_EQ(back->state, 4);
    EXPECT_EQ(back->stateColor1, h.stateColor1);
    EXPECT_EQ(back->stateColor2, h.stateColor2);
}

// The number of fields alone tells the forms apart, as the lines carry no version mark. Twelve
// fields are the same eight leading values with a single colour. Their states are renumbered on
// reading: 0 becomes 2, 1 becomes 3 and 2 becomes 4, but 5 stays 5. The sixteen-field line also
// says state 1 and keeps it, so renumbering must not reach that form.
TEST(HistoryObject, OlderFormsAreReadWithTheirStateNumbering) {
    struct Case {
        const char* line;
        std::int64_t state;
        double interval;
        // True when the single colour of a short line was copied to both members; the
        // sixteen-field line names red and green and must keep them apart.
        bool coloursEqual;
    };
    const Case cases[] = {
        // 16 fields are taken as they stand.
        {"1700000000|0|2.0|-60|0.1|-30|-50|1|1|0|0|1|0|1|0|1", 1, 2.0, false},
        // 12 fields: states numbered from 0, one colour for both, interval always positive.
        {"1700000000|0|2.0|-60|0.1|-30|-50|1|1|0|0|1", 3, 2.0, true},
        {"1700000000|0|-2.5|-60|0.1|-30|-50|0|1|0|0|1", 2, 2.5, true},
        {"1700000000|0|2.0|-60|0.1|-30|-50|2|1|0|0|1", 4, 2.0, true},
        {"1700000000|0|2.0|-60|0.1|-30|-50|5|1|0|0|1", 5, 2.0, true},
    };
    for (const Case& c : cases) {
        const auto h = AdxHistoryObject::deserialise(c.line, 0);
        ASSERT_TRUE(h) << c.line;
        EXPECT_EQ(h->state, c.state) << c.line;
        EXPECT_DOUBLE_EQ(h->interval, c.interval) << c.line;
        EXPECT_EQ(h->stateColor1 == h->stateColor2, c.coloursEqual) << c.line;
    }
}

// Eleven fields have no interval, so it is derived. The first line takes its own start time, 3.5;
// later ones take the distance from the time stamp before: 2 - 0 = 2.0, then 6 - 2 = 4.0. As each
// call gets just one line and its index, the previous time stamp has to be kept between calls.
TEST(HistoryObject, ElevenFieldFileTakesIntervalsFromTheTimeStamps) {
    const std::vector<std::string> file = {
        "1700000000.0|3.5|-60|0.1|-30|-50|0|1|0|0|1",
        "1700000002.0|5.5|-60|0.1|-30|-50|1|1|0|0|1",
        "1700000006.0|9.5|-60|0.1|-30|-50|2|1|0|0|1",
    };
    std::vector<double> intervals;
    // The order matters here: lines must be read from index 0 upwards without gaps, or an interval
    // would be measured from the wrong neighbour. The last call of this test shows the restart:
    // measured from the line before, it would give 94 instead of 7.0.
    for (std::size_t i = 0; i < file.size(); ++i)
        intervals.push_back(AdxHistoryObject::deserialise(file[i], static_cast<std::int32_t>(i))->interval);
    EXPECT_EQ(intervals, (std::vector<double>{3.5, 2.0, 4.0}));

    // A new file (index 0) does not measure from the last file's time stamp.
    EXPECT_DOUBLE_EQ(AdxHistoryObject::deserialise("1700000100.0|7.0|-60|0.1|-30|-50|0|1|0|0|1", 0)->interval, 7.0);
}

// The lengths tried are an empty line and 1, 10, 13 and 17 fields, which include the nearest
// misses around the accepted 11, 12 and 16. A refusal is an empty result, so a caller has to test
// it before use.
TEST(HistoryObject, LinesOfOtherLengthsAreSkippedNotReadPastTheirEnd) {
    for (const char* line : {"", "1700000000", "1700000000|0|2|-60|0.1|-30|-50|1|1|0",
                             "1700000000|0|2|-60|0.1|-30|-50|1|1|0|0|1|0", "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17"})
        EXPECT_FALSE(AdxHistoryObject::deserialise(line, 1)) << line;
    // Non-numeric fields read as 0.
    const auto h = AdxHistoryObject::deserialise("x|y|z|-60|0.1|-30|-50|abc|1|0|0|1|0|1|0|1", 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->startTimeIntoRecording, 0.0);
    // The unreadable state stays 0 because this line has sixteen fields; in the twelve-field form
    // a 0 would have become 2.
    EXPECT_EQ(h->state, 0);
}

// With no peaks the line stops after the scale, its eighth field. The start time is rounded to
// three decimals, 12.3456 to 12.346, and the magnitudes keep three significant digits, so 123456
// is written as 1.23e+05 and does not come back exactly.
TEST(AnalysisResultsObject, LineHoldsEightFieldsAndOnePairPerFilledSlot) {
    AdxAnalysisResultsObject r;
    r.actualTime = platform::Date::fromSecondsSince1970(1700000000.5);
    r.startTimeIntoRecording = 12.3456;
    r.state = 4;
    // Decibels are held as whole tenths in 16 bits: -12.5 becomes -125.
    r.decibels = static_cast<std::int16_t>(-12.5 * 10);
    r.movingAverageMagnitude = 0.0015f;
    r.movingStddevOfMagnitude = 2.0f;
    EXPECT_EQ(r.serialise(), "V1.1|1700000000.500000|12.346|4|-125|1.50e-03|2.00e+00|0.00e+00");

    // Slot 3 empty ends the list, whatever follows it.
    r.currentMaximumPeakMag = 123456.0f;
    r.peakFrequency = {440, 880, 0, 1320, 1760, 2200};
    r.peakMag = {9999, 5000, 0, 100, 100, 100};
    EXPECT_EQ(r.serialise(), "V1.1|1700000000.500000|12.346|4|-125|1.50e-03|2.00e+00|1.23e+05|440|9999|880|5000");
}

// A leading V1.1 means a scale field comes before the peaks. With V1.0, or with no version at all,
// the peaks start where the scale would be, so 440 must be read as a frequency there. In the first
// case the final 1320 has no magnitude after it, and the incomplete pair is dropped.
TEST(AnalysisResultsObject, ReadsTheThreeLayouts) {
    struct Case {
        const char* line;
        // -1 means the layout has no scale, which differs from a scale written as 0 in the last
        // case. That case also shows the 16-bit wrap: 40000 - 65536 = -25536.
        float scale;
        std::vector<std::int16_t> frequencies; // the filled slots
        std::int16_t decibels;
    };
    const Case cases[] = {
        {"V1.1|1700000000.0|1.000|3|-300|1.0e-3|2.0e-3|5.0e+2|440|9999|880|4000|1320", 500.0f, {440, 880}, -300},
        {"1700000000.0|1.000|3|-300|1.0e-3|2.0e-3", -1.0f, {}, -300},
        {"1700000000.0|1.000|3|-300|1.0e-3|2.0e-3|440|9999|880|4000", -1.0f, {440, 880}, -300},
        {"V1.0|1700000000.0|1.000|3|-300|1.0e-3|2.0e-3|440|9999", -1.0f, {440}, -300},
        // Integers beyond 16 bits keep their low 16 bits.
        {"V1.1|1700000000.0|1.000|3|40000|0|0|0", 0.0f, {}, -25536},
    };
    for (const Case& c : cases) {
        const auto r = AdxAnalysisResultsObject::deserialise(c.line);
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(r->currentMaximumPeakMag, c.scale) << c.line;
        EXPECT_EQ(r->decibels, c.decibels) << c.line;
        EXPECT_DOUBLE_EQ(r->actualTime->secondsSince1970, 1700000000.0);
        EXPECT_EQ(r->state, 3);
        // Runs over every slot, not just the filled ones, so a dropped or misplaced frequency
        // showing up in a later slot would fail.
        for (int slot = 0; slot < AdxAnalysisResultsObject::kPeakSlots; ++slot) {
            const std::int16_t expected = slot < int(c.frequencies.size()) ? c.frequencies[slot] : 0;
            EXPECT_EQ(r->peakFrequency[slot], expected) << c.line << " slot " << slot;
        }
    }
}

// Apart from the empty line, each is one field short of its fixed part: six without a version,
// seven for V1.0 and eight for V1.1. Peaks are optional, the fixed part is not.
TEST(AnalysisResultsObject, LinesTooShortForTheirLayoutAreRefused) {
    for (const char* line : {"", "1700000000|1|3|-300|0", "V1.1|1700000000|1|3|-300|0|0", "V1.0|1700000000|1|3|-300|0"})
        EXPECT_FALSE(AdxAnalysisResultsObject::deserialise(line)) << line;
}

// The line is the time in seconds since the reference date, the type number, then three fields for
// each value: class, type letter and text. The range's time was set 12.5 s after the reference
// date, hence the leading 12.500000.
TEST(StatusObject, LineFormatAndRoundTrip) {
    AdxStatusObject range(AdxStatusObject::kAnalysisFrequencyRange);
    range.dateTimestamp = platform::Date::fromSecondsSince1970(AdxStatusObject::kReferenceDateOffset + 12.5);
    range.setValueObjects({AdxStatusObject::Value::int32(300), AdxStatusObject::Value::int32(2000)});
    EXPECT_EQ(range.toString(), "12.500000;1;__NSCFNumber;i;300;__NSCFNumber;i;2000");

    AdxStatusObject sensitivity(AdxStatusObject::kMicrophoneSensitivity);
    sensitivity.setValueObjects({AdxStatusObject::Value::floatValue(0.7f),
                                 AdxStatusObject::Value::floatValue(0.548812f),
                                 AdxStatusObject::Value::doubleValue(0.0)});
    EXPECT_NE(sensitivity.toString().find(";__NSCFNumber;d;0"), std::string::npos) << sensitivity.toString();

    for (const AdxStatusObject& o : {range, sensitivity}) {
        const auto back = AdxStatusObject::createObjectFromString(o.toString());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->objectType, o.objectType);
        EXPECT_EQ(back->valueObjects, o.valueObjects);
        // The time is written with six decimals, so it can only be expected back to within about a
        // microsecond.
        EXPECT_NEAR(back->dateTimestamp->secondsSince1970, o.dateTimestamp->secondsSince1970, 1e-6);
    }
}

// Values are read three fields at a time, so a bad one costs only its own three: after the unknown
// letter z, the 7 is still read as a Long. A line with a type but no values is valid; one without
// a type is refused.
TEST(StatusObject, ReadingIsLenientAboutDamagedValues) {
    using Kind = AdxStatusObject::Value::Kind;
    struct Case {
        const char* line;
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {"100.0;3", {}},
        {"100.0;3;__NSCFNumber;q;12;__NSCFNumber;b;YES", {Kind::Int64, Kind::Bool}},
        // Another class keeps the text; an unknown letter drops only that value.
        {"100.0;3;SomeText;;hello;__NSCFNumber;z;1;__NSCFNumber;l;7", {Kind::Text, Kind::Long}},
        // A last value without its text is left out.
        {"100.0;3;__NSCFNumber;d;1.5;__NSCFNumber;d", {Kind::Double}},
    };
    for (const Case& c : cases) {
        const auto o = AdxStatusObject::createObjectFromString(c.line);
        ASSERT_TRUE(o) << c.line;
        EXPECT_EQ(o->objectType, 3);
        std::vector<Kind> kinds;
        for (const auto& v : o->valueObjects)
            kinds.push_back(v.kind());
        EXPECT_EQ(kinds, c.kinds) << c.line;
    }
    EXPECT_EQ(AdxStatusObject::createObjectFromString("100.0;3;SomeText;;hello")->valueObjects[0].toString(), "hello");
    EXPECT_FALSE(AdxStatusObject::createObjectFromString("100.0"));
}

// A damaged ".sob" can hold numbers beyond an integer's (or a float's) range: they are held at
// the range's ends instead of converted out of range.
TEST(StatusObject, NumbersBeyondTheRangeAreHeldAtItsEnds) {
    // Converting a double outside an integer's range is undefined in C++, so the limits have to be
    // applied before the conversion.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // 9.3e18 lies just above the largest 64-bit integer, about 9.223e18, and
    // -9.2233720368547758e18 is the smallest one itself. Not-a-number has no nearer end and gives
    // 0. The time stamp is out of scale too, and the line is still accepted.
    const auto o = AdxStatusObject::createObjectFromString(
        "1e300;3;__NSCFNumber;d;1e300;__NSCFNumber;d;-1e300;__NSCFNumber;f;1e300;__NSCFNumber;d;9.3e18;"
        "__NSCFNumber;d;-9.2233720368547758e18;__NSCFNumber;d;nan");
    ASSERT_TRUE(o);
    ASSERT_EQ(o->valueObjects.size(), 6u);
    EXPECT_EQ(o->valueObjects[0].toInteger(), kMax);
    EXPECT_EQ(o->valueObjects[1].toInteger(), kMin);
    EXPECT_EQ(o->valueObjects[2].toDouble(), double(std::numeric_limits<float>::max()));
    EXPECT_EQ(o->valueObjects[3].toInteger(), kMax);
    EXPECT_EQ(o->valueObjects[4].toInteger(), kMin);
    EXPECT_EQ(o->valueObjects[5].toInteger(), 0);
    // Built directly rather than read from a line, so the limit must hold in toInteger itself, not
    // just in the reader.
    EXPECT_EQ(AdxStatusObject::Value::doubleValue(-1e19).toInteger(), kMin);
}

TEST(GraphAndInventoryRecords, FreshValuesAndIndependentCopies) {
    AdxDataPoint point;
    EXPECT_EQ(point.state, 2);
    EXPECT_FALSE(point.colourCodes);
    point.colourCodes = std::vector<frame::Colour>(6, frame::Colour::fromRGBA(1, 0, 0, 1));
    // The copy must own its colours: if the two shared one vector, the push below would make the
    // original's size 7.
    AdxDataPoint copy = point;
    copy.colourCodes->push_back(frame::Colour());
    EXPECT_EQ(point.colourCodes->size(), 6u);

    const AdxAnalysisResultsFileContent content;
    // -1 marks times not yet filled in, since 0 would be a possible position at the start of a
    // recording.
    EXPECT_EQ(content.firstTimeIntervalInRecording, -1.0);
    EXPECT_EQ(content.lastTimeIntervalInRecording, -1.0);
    EXPECT_EQ(content.interval, -1.0);
    EXPECT_EQ(content.numberOfEntries, 0);
    EXPECT_FALSE(content.bLoadedIntoMemory() || content.bQueuedForMemoryLoad() || content.bQueuedForMemoryRemoval());

    AdxSessionRecordingFileInfo info;
    info.baseFilenameSansExt = "20240101-120000.000 (1-05)";
    info.recordingPath = "/r";
    EXPECT_NE(info.description().find("No Analysis Results Files"), std::string::npos);
    // The base name contains a dot itself, so the extension has to be appended; replacing what
    // follows the last dot would cut off part of the name.
    EXPECT_EQ(info.recordingFilePath(), "/r/20240101-120000.000 (1-05).m4a");
    info.analysisResultsFileSet = std::vector<std::string>{"a[000].arl"};
    EXPECT_NE(info.description().find("Analysis Results Files:\n\ta[000].arl"), std::string::npos);
}
