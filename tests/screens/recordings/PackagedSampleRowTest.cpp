// A session recorded from the packaged sample is marked on its row, read from its status file,
// so that it never passes for one the owner's microphone heard; the owner's sessions beside it
// say nothing. The rule, then the row as the list shows it.

#include "RecordingsScreenFixture.h"

#include "platform/PropertyList.h"
#include "screens/recordings/RecordingsListRules.h"
#include "session/AdxStatusObject.h"

#include <QLabel>
#include <cstdlib>
#include <filesystem>

using rectest::RecordingsScreen;
using screens::recordings::RecordingCell;

TEST(PackagedSampleRowRules, OnlyTheSamplesSessionIsMarked) {
    struct Case {
        const char* what;
        bool sample;
        std::optional<double> missing;
        const char* line;
    } cases[] = {
        {"the owner's session", false, std::nullopt, ""},
        {"the sample's session", true, std::nullopt, "Recorded from the packaged sample, not by a microphone"},
        {"the sample's session, cut short", true, 12.0, "Recorded from the packaged sample, not by a microphone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session::AdxSessionRecordingFileInfo info;
        info.baseFilenameSansExt = "20240102-120000.000 (0-20)";
        info.fromPackagedSample = c.sample;
        info.secondsMissing = c.missing;
        EXPECT_EQ(screens::recordings::sampleRowLine(info), c.line);
    }
}

TEST_F(RecordingsScreen, TheSamplesSessionIsMarkedOnItsRow) {
    const std::string owners = "20240103-080000.000 (0-20)", sample = "20240104-080000.000 (0-20)";
    rectest::makeSession(folders, owners);
    rectest::makeSession(folders, sample);
    // What the session model keeps of a session heard from the packaged sample.
    auto lines = platform::readStringArray(sum(sample + ".sob"));
    ASSERT_TRUE(lines);
    session::AdxStatusObject heard(session::AdxStatusObject::kSessionInput);
    heard.setValueObjects({session::AdxStatusObject::Value::textValue(
        std::string(session::AdxStatusObject::kPackagedSampleInput))});
    lines->push_back(heard.toString());
    ASSERT_TRUE(platform::writeStringArray(sum(sample + ".sob"), *lines));
    open();
    QApplication::processEvents();

    RecordingCell* marked = screen->tableView()->cellForRow(rowOf(sample));
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(marked->note->isVisibleTo(marked));
    EXPECT_EQ(marked->note->text().toStdString(), session::AdxStatusObject::kPackagedSampleWords);
    EXPECT_NE(marked->toolTip().toStdString().find(session::AdxStatusObject::kPackagedSampleWords), std::string::npos)
        << marked->toolTip().toStdString();
    RecordingCell* own = screen->tableView()->cellForRow(rowOf(owners));
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->note->isVisibleTo(own)) << own->note->text().toStdString();
    EXPECT_TRUE(own->toolTip().isEmpty()) << own->toolTip().toStdString();
    if (const char* dir = std::getenv("TESSIVON_SCREENSHOT_DIR")) {
        std::filesystem::create_directories(dir);
        host->grab().save(QString::fromStdString(std::string(dir) + "/recordings-sample-row.png"));
    }
}
