// The words of the recordings list in a narrow window, as plain rules: a session's name too long
// for its row's width (320 px cut it in its field) goes on more lines, broken where a reader
// expects, and a name longer still is cut short with a mark, never in the middle of a character;
// the strip's words of the sessions a power cut left not whole stay a short line for each kind
// however many the start found (a sentence each filled the window before any row); and every mark
// a row can carry has its line in the list's key.

#include "screens/recordings/RecordingsListRules.h"

#include "platform/Localization.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace screens::recordings;

namespace {

// A line fits when it has no more characters than the row has room for (a character is one
// place, whatever its bytes).
auto roomFor(std::size_t places) {
    return [places](const std::string& line) {
        std::size_t characters = 0;
        for (const unsigned char c : line)
            characters += (c & 0xC0) != 0x80 ? 1 : 0;
        return characters <= places;
    };
}

} // namespace

TEST(NarrowListWords, ALongNameGoesOnMoreLinesBrokenWhereAReaderExpects) {
    struct Case {
        const char* what;
        std::string name;
        std::size_t room;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a name that fits stays on one line", "20240101-120000.000 (0-02)", 30, {"20240101-120000.000 (0-02)"}},
        {"exactly as long as the room", "abcdefghij", 10, {"abcdefghij"}},
        {"a session's own name breaks at its space", "20240101-120000.000 (0-02)", 20,
         {"20240101-120000.000 ", "(0-02)"}},
        {"a space just past the room is the break", "abcdefghij klm", 10, {"abcdefghij ", "klm"}},
        {"spaces at the break stay on the line that ends", "abcd   efgh", 6, {"abcd   ", "efgh"}},
        {"a renamed session breaks between its words", "Tuesday afternoon with the neighbour's dog", 18,
         {"Tuesday afternoon ", "with the ", "neighbour's dog"}},
        {"without spaces, after a date's dash", "2024-01-01_morning-walk", 12, {"2024-01-01_", "morning-walk"}},
        {"without any mark, between two characters", "abcdefghijklmnopqrstuvwxyz", 10,
         {"abcdefghij", "klmnopqrst", "uvwxyz"}},
        {"never inside a character", "ééééééééééé", 4, {"éééé", "éééé", "ééé"}},
        {"longer than three lines: the third ends with the mark",
         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 10,
         {"abcdefghij", "klmnopqrst", "uvwxyzABC…"}},
        {"the third line is cut where the room ends", "one two three four five six seven", 8,
         {"one two ", "three ", "four fi…"}},
        {"a room too narrow for any character still shows one a line", "abc", 0, {"a", "b", "c"}},
        {"an empty name is one empty line", "", 10, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = nameLines(c.name, roomFor(c.room));
        EXPECT_EQ(lines, c.lines);
        // Whole unless cut short: the lines joined are the name.
        std::string joined;
        for (const std::string& line : lines)
            joined += line;
        const bool cutShort = !lines.empty() && lines.back().ends_with(std::string(kNameCutShort));
        if (!cutShort) {
            EXPECT_EQ(joined, c.name);
        }
        EXPECT_LE(lines.size(), static_cast<std::size_t>(kMostNameLines));
    }
}

TEST(NarrowListWords, SessionsNotWholeAreSaidInAShortLineForEachKind) {
    const std::vector<std::string> eight = {"20240101-120000.000", "20240102-120000.000", "20240103-120000.000",
                                            "20240104-120000.000", "20240105-120000.000", "20240106-120000.000",
                                            "20240107-120000.000", "20240108-120000.000"};
    const std::vector<std::string> one = {"20240101-120000.000"};
    const std::vector<std::string> two = {"20240101-120000.000", "20240102-120000.000"};
    struct Case {
        const char* what;
        SessionsNotWhole sessions;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"none: nothing", {}, {}},
        {"one cut off is named",
         {one, {}, {}},
         {"Your session 20240101-120000.000 was cut off before it ended; its recording is kept, and its row says "
          "more."}},
        {"two cut off are counted",
         {two, {}, {}},
         {"2 sessions were cut off before they ended; their recordings are kept, and their rows say more."}},
        {"eight cut off, in as few words",
         {eight, {}, {}},
         {"8 sessions were cut off before they ended; their recordings are kept, and their rows say more."}},
        {"one missing its last seconds",
         {{}, one, {}},
         {"Your session 20240101-120000.000 lost its last seconds to a stop or a power cut; its row says how many."}},
        {"eight damaged",
         {{}, {}, eight},
         {"8 sessions have damaged recordings, kept as they are; their rows say where."}},
        {"every kind, a line each",
         {eight, two, one},
         {"8 sessions were cut off before they ended; their recordings are kept, and their rows say more.",
          "2 sessions lost their last seconds to a stop or a power cut; their rows say how many.",
          "Your session 20240101-120000.000 has a damaged recording, kept as it is; its row says where."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = notWholeSessionsLines(c.sessions);
        EXPECT_EQ(lines, c.lines);
        for (const std::string& line : lines)
            EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

// A row of a session not whole carries ⚠️ in place of its second mark; the key had no line for
// it. It has one in either list, before the samples' line, which the key keeps last.
TEST(NarrowListWords, TheMarkOfASessionNotWholeHasItsLineInTheKey) {
    for (const bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "with a cloud folder" : "without one");
        const std::vector<KeyLine> key = listKey(cloud);
        const auto line = std::find_if(key.begin(), key.end(), [](const KeyLine& l) {
            return platform::localizedString(l.key).rfind(std::string(kNotWholeMark), 0) == 0;
        });
        EXPECT_NE(line, key.end()) << "no line of the key for " << kNotWholeMark;
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(std::string(key.back().key), "FILE_PICKER_LEGEND_SAMPLES");
    }
}
