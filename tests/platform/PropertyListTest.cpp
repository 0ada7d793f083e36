/*
 * Writes property lists to temporary folders and reads them back, comparing values rather than
 * file text. Sound values must return equal, apart from the fraction of a second in dates. Input
 * that cannot be read must give no value and a non-empty reason, and a refused write must leave
 * the earlier file readable. The string array calls are the stricter pair: they refuse well-formed
 * lists that hold anything else.
 */
#include "platform/PropertyList.h"

#include "platform/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Binary mode puts the case's bytes on disk unchanged, and the stream closes on return, so the
// file is complete before it is read.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Silences the log for the scope of a test that provokes failures; the destructor turns it back on
// even when an ASSERT returns early.
struct QuietLog {
    QuietLog() { Log::setQuiet(true); }
    ~QuietLog() { Log::setQuiet(false); }
};

} // namespace

TEST(PropertyList, StringArraysRoundTripAsXml) {
    std::string dir = testsupport::makeTempDir("plist");
    std::string path = dir + "/20231114-221320.123.his";
    // The lines cover XML's own markup characters, an empty string, spaces at both ends, a line
    // break and a tab inside the text, and UTF-8 characters of two, three and four bytes.
    std::vector<std::string> lines{
        "V1.1|1700000000.123|2|-45.5|<&>\"'",        "", "  leading and trailing spaces  ", "multi\nline\twith tab",
        "caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x90\x95",
    };
    std::string error;
    ASSERT_TRUE(writeStringArray(path, lines, &error)) << error;
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("<array>"), std::string::npos);

    auto back = readStringArray(path, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, lines);

    // Rewriting replaces the file whole and leaves no temporary file behind.
    ASSERT_TRUE(writeStringArray(path, {"only"}));
    EXPECT_EQ(readStringArray(path).value_or(std::vector<std::string>{}), std::vector<std::string>{"only"});
    ASSERT_TRUE(writeStringArray(path, {}));
    // The fallback differs from the expected empty list, so a failed read cannot pass for an empty
    // array.
    EXPECT_EQ(readStringArray(path).value_or(std::vector<std::string>{"x"}), std::vector<std::string>{});
    int files = 0;
    for (auto& e : fs::directory_iterator(dir))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(PropertyList, ValuesOfEveryKindRoundTrip) {
    std::string path = testsupport::makeTempDir("plist") + "/status.plist";
    // The big value is 2^53 + 1, which a double cannot hold: a detour through floating point would
    // bring it back as 9007199254740992. The before2001 date lies on the negative side of the 2001
    // epoch that property list dates count from.
    Value v(Dictionary{
        {"flag", Value(true)},
        {"count", Value(-12)},
        {"big", Value(9007199254740993LL)},
        {"ratio", Value(0.1)},
        {"tiny", Value(-1.5e-300)},
        {"name", Value("MonitorTrace")},
        {"bytes", Value(Data{0, 1, 254, 255})},
        {"when", Value(Date{1700000000.0})},
        {"before2001", Value(Date{86400.0})},
        {"list", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Dictionary{})})},
    });
    std::string error;
    ASSERT_TRUE(writePropertyList(path, v, &error)) << error;
    auto back = readPropertyList(path, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(*back, v);
    EXPECT_EQ(back->asDictionary()->at("count").type(), Value::Type::Integer);

    // The XML form has no fraction of a second: it is dropped, before and after 2001 alike.
    ASSERT_TRUE(writePropertyList(path, Value(Array{Value(Date{1700000000.75}), Value(Date{86400.5})})));
    // Dropping the fraction means rounding down, not towards zero. Counted from 2001, 86400.5 is
    // -978220799.5; cutting that towards zero would give 86401 instead of 86400.
    EXPECT_EQ(readPropertyList(path).value_or(Value()), Value(Array{Value(Date{1700000000.0}), Value(Date{86400.0})}));
}

TEST(PropertyList, DamagedOrWrongFilesGiveNoValueAndAReason) {
    std::string dir = testsupport::makeTempDir("plist");
    std::string good = dir + "/good.sob";
    ASSERT_TRUE(writeStringArray(good, {"1;2;3", "4;5;6"}));
    std::string goodText;
    {
        std::ifstream in(good);
        goodText.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* name;
        std::string content; // not written for "missing"
    } cases[] = {
        {"missing", ""},
        {"empty", ""},
        {"garbage", "\x01\x02 not a property list \xff\xfe"},
        {"truncated", goodText.substr(0, goodText.size() / 2)},
        {"binary header only", "bplist00"},
        {"not an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
        {"array of numbers",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
    };
    QuietLog quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".his";
        // The missing case gets no file at all, which keeps it distinct from the empty one, where
        // a file of zero bytes exists.
        if (std::string(c.name) != "missing")
            writeText(path, c.content);
        std::string error;
        EXPECT_FALSE(readStringArray(path, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyList, RefusesWhatXmlCannotCarryAndKeepsTheOldFile) {
    std::string dir = testsupport::makeTempDir("plist");
    std::string path = dir + "/keep.arl";
    ASSERT_TRUE(writeStringArray(path, {"old"}));
    QuietLog quiet;
    std::string error;
    EXPECT_FALSE(writeStringArray(path, {"bell\x07"}, &error));
    EXPECT_FALSE(error.empty());
    // The explicit length of 10 keeps the NUL and what follows it; built from the literal alone,
    // the string would end at "nul" and be writable.
    EXPECT_FALSE(writeStringArray(path, {std::string("nul\0inside", 10)}));
    EXPECT_FALSE(writePropertyList(path, Value(Array{Value()})));
    EXPECT_EQ(readStringArray(path).value_or(std::vector<std::string>{}), std::vector<std::string>{"old"});
    EXPECT_FALSE(writeStringArray(dir + "/no/such/folder/x.his", {"a"}, &error));
    // The error string may still hold the reason from the bell case, but that write was to
    // keep.arl, so finding x.his shows that this call set its own.
    EXPECT_NE(error.find("x.his"), std::string::npos);
}
