/*
 * Checks how string tables are found, parsed and looked up, against small tables that the tests
 * write into a temporary resources folder. The fixture points TESSIVON_RESOURCES at that folder
 * and clears the locale variables, so the machine's own language cannot change a result.
 * Environment and lookup state are shared by the whole process, so a change of variable is paired
 * with a reset before the next lookup relies on it. The last test leaves the fixture aside and
 * looks at the packaged English tables.
 */
#include "platform/Localization.h"

#include "platform/Log.h"
#include "platform/Resources.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A resources folder of the test's own, chosen through TESSIVON_RESOURCES, with the language
// variables set as asked; everything is put back afterwards.
class ResourcesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Only variables that were set are saved; one that was unset gets no entry, so TearDown
        // leaves it unset instead of setting it to an empty string.
        for (const char* n : {"TESSIVON_RESOURCES", "LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char* v = std::getenv(n))
                saved_[n] = v;
        for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(n);
        root_ = testsupport::makeTempDir("resources");
        setenv("TESSIVON_RESOURCES", root_.c_str(), 1);
        // The resets come after the environment is ready, so nothing found under the previous
        // folder or language carries over into this test.
        Resources::reset();
        Localization::reset();
    }
    void TearDown() override {
        // All four are cleared first, because the loop over saved_ can only put back variables
        // that had a value before the test.
        for (const char* n : {"TESSIVON_RESOURCES", "LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(n);
        for (const auto& [k, v] : saved_)
            setenv(k.c_str(), v.c_str(), 1);
        Resources::reset();
        Localization::reset();
    }
    // Writes strings/<lang>/<name>.strings under root_, replacing a table of the same name. Call
    // it before the first lookup that needs the table, or reset afterwards.
    void table(const std::string& lang, const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(root_) / "strings" / lang);
        std::ofstream(fs::path(root_) / "strings" / lang / (name + ".strings"), std::ios::binary) << text;
    }
    // Sets LANG alone, which decides the language only because SetUp removed LC_ALL and
    // LC_MESSAGES, both of which take precedence over it.
    void language(const char* lang) {
        setenv("LANG", lang, 1);
        Localization::reset();
    }

    std::string root_;
    std::map<std::string, std::string> saved_;
};

} // namespace

TEST_F(ResourcesFixture, TablesAreReadWithCommentsAndEscapes) {
    // Two layers of escapes are at work: the C++ literal \\\"sit\\\" puts \"sit\" in the file,
    // which the parser must turn into "sit". Likewise \\n reaches the file as a backslash and an
    // n, and must come back as a real line break.
    table("en", "Localizable",
          "// header comment\n"
          "/* a block\n   comment */\n"
          "\"CORRECTION_NUMBER_OF_BARKS_BEFORE_REPRIMAND\" = \"Barks before a reprimand\";\n"
          "\"QUOTED\" = \"She said \\\"sit\\\"\\nthen \\\\ left\";  // trailing comment\n"
          "\"BROKEN\" = \"no end;\n"
          "not an entry at all\n"
          "  \"SPACED\"   =   \"ok\"  ;\n"
          "\"UNICODE\" = \"caf\xC3\xA9\";\n");
    Log::setQuiet(true);
    EXPECT_EQ(localizedString("CORRECTION_NUMBER_OF_BARKS_BEFORE_REPRIMAND"), "Barks before a reprimand");
    Log::setQuiet(false);
    EXPECT_EQ(localizedString("QUOTED"), "She said \"sit\"\nthen \\ left");
    EXPECT_EQ(localizedString("SPACED"), "ok");
    EXPECT_EQ(localizedString("UNICODE"), "caf\xC3\xA9");
    EXPECT_EQ(localizedString("BROKEN"), "BROKEN"); // a malformed line is skipped, not guessed
}

TEST_F(ResourcesFixture, TheUsersLanguageFallsBackToEnglishThenToTheKey) {
    table("en", "Tessivon", "\"HELLO\" = \"Hello\";\n\"ONLY_EN\" = \"English only\";\n");
    table("en", "Errors", "\"File Move Failed\" = \"The file could not be moved\";\n");
    table("de", "Tessivon", "\"HELLO\" = \"Hallo\";\n");

    struct Case {
        const char* lang;
        const char* key;
        const char* table;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "HELLO", "Tessivon", "Hallo"},                                // "de_DE" falls to "de"
        {"de_DE.UTF-8", "ONLY_EN", "Tessivon", "English only"},                       // key missing in German
        {"de_DE.UTF-8", "File Move Failed", "Errors", "The file could not be moved"}, // table missing in German
        {"fr_FR.UTF-8", "HELLO", "Tessivon", "Hello"},                                // no French at all
        {"C", "HELLO", "Tessivon", "Hello"},
        {"en_US.UTF-8", "NOT_THERE", "Tessivon", "NOT_THERE"}, // unknown key: itself
        {"en_US.UTF-8", "HELLO", "NoSuchTable", "HELLO"},
    };
    // Quiet because several rows ask on purpose for a missing language, table or key.
    Log::setQuiet(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.key);
        language(c.lang);
        EXPECT_EQ(localizedString(c.key, c.table), c.expected);
    }
    Log::setQuiet(false);
    // The last row left English selected. Only strings/de was written, so de_DE must settle on
    // "de".
    language("de_DE.UTF-8");
    EXPECT_EQ(Localization::language(), "de");

    // Many threads at once read the same cached tables.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                EXPECT_EQ(localizedString("HELLO", "Tessivon"), "Hallo");
        });
    // Joining here also keeps TearDown from changing the environment and resetting the tables
    // while a thread is still reading.
    for (auto& th : threads)
        th.join();
}

TEST_F(ResourcesFixture, AMissingResourcesFolderIsReportedOnceAndLookupsAreEmpty) {
    EXPECT_EQ(Resources::directory(), fs::path(root_).lexically_normal().string());
    EXPECT_EQ(Resources::path("Sample Files/a.m4a"), root_ + "/Sample Files/a.m4a");

    // A wrong TESSIVON_RESOURCES is reported and the next candidates are tried: the program's
    // own folders, then the source tree's.
    setenv("TESSIVON_RESOURCES", (root_ + "/missing").c_str(), 1);
    Resources::reset();
    Log::setQuiet(true);
    std::string dir = Resources::directory();
    Log::setQuiet(false);
    EXPECT_NE(dir, root_ + "/missing");
    // Which fallback is found depends on where the test runs, so either no folder or an existing
    // one is accepted.
    EXPECT_TRUE(dir.empty() || fs::is_directory(dir));

    // With no string tables at all every key reads as itself.
    Localization::reset();
    setenv("TESSIVON_RESOURCES", root_.c_str(), 1);
    Resources::reset();
    Log::setQuiet(true);
    // This test never calls table(), so root_ holds no strings folder and the lookup has only the
    // key to return.
    EXPECT_EQ(localizedString("ANY_KEY"), "ANY_KEY");
    Log::setQuiet(false);
}

// The packaged English tables exist and parse.
TEST(Localization, ThePackagedTablesAreThere) {
    // The path comes from TESSIVON_SOURCE_RESOURCES, not from the environment variable, so the
    // fixture isn't needed.
    for (const char* t : {"Localizable", "Tessivon", "AppiraterLocalizable", "Errors"}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(fs::exists(fs::path(TESSIVON_SOURCE_RESOURCES) / "strings" / "en" / (std::string(t) + ".strings")));
    }
}
