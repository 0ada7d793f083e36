// The owner's words: every text that points somewhere points to a place that exists (the cloud
// folder is given with --cloud-dir, not in Settings), none shows an internal name, and a button
// that discards says so. One row per text, and a scan of every table for the internal names.

#include "platform/Localization.h"
#include "screens/monitor/MonitorSessionRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Names of the machinery behind the program, which mean nothing to an owner, and a phone
// platform's name for the cloud folder.
const std::vector<std::string> kInternalNames = {"gpsd",    "xdg-email", "libgps", "PortAudio",
                                                 "statvfs", "errno",     "iCloud"};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace

TEST(OwnerWords, EveryChangedTextSaysWhereAndWhatInTheOwnersWords) {
    struct Case {
        const char* key;
        std::vector<std::string> says;    // parts it must hold
        std::vector<std::string> never;   // parts it must not hold
        std::size_t placeholders = 0;     // "%@" it fills, where it has any
    } cases[] = {
        {"ICLOUD_IS_NOT_AVAILABLE_TO_THE_APP", {"--cloud-dir", "%@"}, {"in the settings", "Settings"}, 1},
        {"ICLOUD_NOT_AVAILABLE_ALERT_MESSAGE", {"--cloud-dir", "%1"}, {"in the settings", "Settings"}},
        {"LOCATION_MONITORING_SERVICES_OFF", {"GPS receiver"}, {"gpsd"}},
        {"FILE_PICKER_EMAIL_NO_MAIL_PROGRAM", {"mail program"}, {"xdg-email"}},
        {"NO_MAIL_COMPOSER_MESSAGE", {"mail program"}, {"xdg-email"}},
        {"NO_MAIL_PROGRAM_MESSAGE", {"mail program", "%@"}, {"xdg-email"}, 2},
        {"PROBLEM_REPORT_WRITTEN_MESSAGE", {"problem report", "file"}, {"support team", "attach"}},
        {"STOP_AND_DISCARD_BUTTON_TITLE", {"Discard"}, {"OK"}},
        {"STORAGE_SPACE_TOO_LITTLE_TO_MONITOR", {"MB", "free"}, {}, 4},
        {"STORAGE_SPACE_UNKNOWN", {"cannot be read"}, {}},
        {"FILE_PICKER_LEGEND_PROTSTRG_LOCAL", {"Documents"}, {"cloud"}},
        {"SUPPORT_ONLY_VIEW_TITLE", {"Support"}, {"Feedback"}},
        {"MAIN_SUPPORT_BUTTON_TEXT", {"Support"}, {"Feedback"}},
        // The recordings list's title for a copy not yet in the cloud folder.
        {"FILE_PICKER_CLOUD_COPY_TITLE", {"cloud folder"}, {"iCloud", "Upload"}},
        // The command recorded over stays until the new one is kept.
        {"RECORD_OVER_REPRIMAND_CONFIRM_MESSAGE",
         {"once it ends without losing sound", "once you choose to keep it", "your reprimand stays"},
         {"deleted when you stop"}},
        {"RECORD_OVER_PRAISE_CONFIRM_MESSAGE",
         {"once it ends without losing sound", "once you choose to keep it", "your praise stays"},
         {"deleted when you stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string text = platform::Localization::lookup(c.key, "Localizable");
        ASSERT_FALSE(text.empty() || text == c.key) << "no English text";
        for (const auto& part : c.says)
            EXPECT_TRUE(has(text, part)) << "'" << part << "' missing from: " << text;
        for (const auto& part : c.never)
            EXPECT_FALSE(has(text, part)) << "'" << part << "' in: " << text;
        if (c.placeholders) {
            EXPECT_EQ(count(text, "%@"), c.placeholders) << text;
        }
    }
    // The message that only said there was nobody to write to is gone with its button.
    EXPECT_EQ(platform::Localization::lookup("NO_SUPPORT_ADDRESS_MESSAGE", "Localizable"), "NO_SUPPORT_ADDRESS_MESSAGE");
}

TEST(OwnerWords, TheStopThatDiscardsSaysSoAndTheStopThatKeepsStaysOK) {
    struct Case {
        bool kept;
        const char* answer;
    } cases[] = {{true, "OK_BUTTON_TITLE"}, {false, "STOP_AND_DISCARD_BUTTON_TITLE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept ? "kept" : "discarded");
        EXPECT_EQ(screens::session_rules::stopAnswerKey(c.kept), c.answer);
    }
}

TEST(OwnerWords, NoTableShowsAnInternalName) {
    const fs::path tables = fs::path(TESSIVON_SOURCE_RESOURCES) / "strings" / "en";
    ASSERT_TRUE(fs::is_directory(tables)) << tables;
    for (const auto& entry : fs::directory_iterator(tables)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            // Comments are the developers' own.
            if (line.rfind("//", 0) == 0 || line.find('=') == std::string::npos)
                continue;
            const std::string shown = line.substr(line.find('='));
            for (const auto& name : kInternalNames)
                EXPECT_FALSE(has(shown, name)) << entry.path().filename() << ": " << line;
        }
    }
}
