// Every text the session layer asks the string tables for has an English text: the sources
// are read for the keys they name, so a key added later is checked too.

#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path sessionSources() {
    // The fixtures live in <source>/tests/fixtures/sounds.
    return fs::path(TESSIVON_SOUNDS_DIR).parent_path().parent_path().parent_path() / "src" / "session";
}

// (table, key) of each look-up: the model's own helper always reads "Localizable"; a direct
// look-up names its table as its second argument when it is not the default.
std::set<std::pair<std::string, std::string>> keysAskedFor() {
    static const std::regex call(R"re((localisedMessage|localizedString)\(\s*"([A-Z0-9_]+)"(\s*,\s*"([A-Za-z]+)"\s*\))?)re");
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& entry : fs::directory_iterator(sessionSources())) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
            const auto& m = *it;
            const bool namesTable = m[1] == "localizedString" && m[4].matched;
            keys.emplace(namesTable ? m[4].str() : std::string("Localizable"), m[2].str());
        }
    }
    return keys;
}

} // namespace

TEST(SessionTexts, EveryKeyTheSessionAsksForHasAnEnglishText) {
    const auto keys = keysAskedFor();
    ASSERT_FALSE(keys.empty()) << "no look-ups found under " << sessionSources();
    EXPECT_TRUE(keys.count({"Localizable", "RECORDING_TERMINATED_LACK_OF_STORAGE"})) << "a key split over two lines";
    for (const auto& [table, key] : keys) {
        const std::string text = platform::Localization::lookup(key, table);
        EXPECT_FALSE(text.empty() || text == key) << table << ": " << key;
    }
}
