// The real program's recordings list, opened from the title screen as the owner opens it, over a
// data folder a power cut left behind: sessions with long names (one given by a rename, one with
// no space in it), several cut off before their history was written, one missing its last
// seconds, one damaged at its start, a copy in Documents and the packaged sample: every mark a
// row can carry. In a narrow window the long names were cut in their field, the key's last line
// was cut at the right edge, and the start's words of each cut session filled the strip above the
// list before any row. At the window's narrowest (upright and lying down) and a wide size: every
// name is read whole (on more lines where it needs them), every line of the key lies whole inside
// the list, and the strip says the cut sessions in one short line, leaving room for the rows.
// Screenshots: narrow-list-program-*.

#include "gui/ProcessStateGuard.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "screens/title/MainViewController.h"
#include "session/AdxHistoryObject.h"
#include "support/NotWholeRecordings.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using guisupport::kPatience;
using guisupport::waitFor;

namespace {

const std::string kLongName = "20240105-073000.000 (2-15) the long afternoon the dog next door barked";
const std::string kNoSpaces = "kitchen_recording_while_we_were_at_the_cinema";
const std::string kShort = "20240101-120000.000 (0-02)";
const std::string kMissing = "20240103-080000.000 (1-00)";
const std::string kDamaged = "20240104-080000.000 (0-12)";
const std::vector<std::string> kCutOff = {"20240110-101500.000", "20240111-101500.000", "20240112-101500.000",
                                          "20240113-101500.000", "20240114-101500.000"};

::testing::AssertionResult wholeSession(const fs::path& recordings, const fs::path& summaries,
                                        const std::string& base) {
    if (auto made = testsupport::writeToneRecording((recordings / (base + ".m4a")).string(), 440.0, 6.0,
                                                    testsupport::kNotWholeRate);
        !made)
        return made;
    if (!testsupport::writeHistoryOf((summaries / (base + ".his")).string(), 6.0))
        return ::testing::AssertionFailure() << "no history for " << base;
    return ::testing::AssertionSuccess();
}

std::string joined(const QStringList& lines) {
    std::string all;
    for (const QString& line : lines)
        all += line.toStdString();
    return all;
}

} // namespace

TEST(NarrowListProgramWindow, NamesKeyAndCutSessionsAreWholeAndShortAtTheNarrowestAndWide) {
    GUI_REQUIRE_XVFB();
    guisupport::ProcessStateGuard restore;
    const fs::path home = fs::path(testsupport::makeTempDir("narrow-list-program")) / "home";
    const fs::path recordings = home / "Private Documents" / "Session Recordings";
    const fs::path summaries = home / "Private Documents" / "Session Summaries";
    const fs::path documents = home / "Documents";
    for (const fs::path& f : {recordings, summaries, documents})
        fs::create_directories(f);
    for (const std::string& base : {kLongName, kNoSpaces, kShort})
        ASSERT_TRUE(wholeSession(recordings, summaries, base));
    // A cut took its last seconds: the history tells a minute, the recording holds four seconds.
    ASSERT_TRUE(testsupport::writeHistoryOf((summaries / (kMissing + ".his")).string(), 60.0));
    ASSERT_TRUE(testsupport::writeToneRecording((recordings / (kMissing + ".m4a")).string(), 440.0, 4.0,
                                                testsupport::kNotWholeRate));
    ASSERT_TRUE(testsupport::writeRecordingDamagedAtItsStart((recordings / (kDamaged + ".m4a")).string(), 12.0));
    ASSERT_TRUE(testsupport::writeHistoryOf((summaries / (kDamaged + ".his")).string(), 12.0));
    // Cut off before their history was written: the recording alone, under its start time.
    for (const std::string& base : kCutOff)
        ASSERT_TRUE(testsupport::writeToneRecording((recordings / (base + ".m4a")).string(), 440.0, 5.0,
                                                    testsupport::kNotWholeRate));
    // A copy in Documents, which the owner may open and change.
    fs::copy_file(recordings / (kShort + ".m4a"), documents / (kShort + " - dCopy.m4a"));

    app::LaunchOptions options;
    options.dataDir = home.string();
    options.audioInput = "file:" + app::Launcher::packagedSamplePath();
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1280, 800));
    ASSERT_NE(window, nullptr) << program.launchError();
    auto* main = program.mainViewController();
    ASSERT_NE(main, nullptr);
    guisupport::click(main->playbackButton());
    screens::PickFileToPlayVC* list = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (list = dynamic_cast<screens::PickFileToPlayVC*>(guisupport::presentedOver(main))) != nullptr; },
        kPatience))
        << "the recordings list did not open";
    const auto listed = [&](const std::string& name) {
        const auto& rows = list->availableRecordings();
        return std::find(rows.begin(), rows.end(), name) != rows.end();
    };
    ASSERT_TRUE(waitFor([&] { return listed(kLongName) && listed(kCutOff.back()); }, kPatience));

    // The window's narrowest (it is never narrower than 480 px: the list alone is seen at 375 and
    // 320 px in NarrowListTest), upright and lying down, and a wide one.
    for (const QSize size : {QSize(1280, 800), QSize(480, 800), QSize(480, 320)}) {
        const std::string shape = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(shape);
        guisupport::resizeWindow(window, size);
        guisupport::settleDrawn(window);
        EXPECT_FALSE(guisupport::saveScreenshot(window, "narrow-list-program-" + shape).empty());
        screens::recordings::RecordingsTableView* table = list->tableView();
        QWidget* viewport = table->viewport();
        const QRect shown(QPoint(0, 0), viewport->size());
        const auto inViewport = [&](const QWidget* w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };

        // The title says what the screen is for.
        EXPECT_TRUE(list->titleLabel()->isVisible());
        EXPECT_TRUE(guisupport::showsItsTextWhole(list->titleLabel()));

        // Every name read whole: its lines joined are the name, each within its field, the field
        // within the list's width and the row tall enough for it.
        for (int r = 0; r < table->rowCount(); ++r) {
            screens::recordings::RecordingCell* row = table->cellForRow(r);
            screens::recordings::NameField* field = row->nameField;
            SCOPED_TRACE(field->text().toStdString());
            const QStringList lines = field->shownLines();
            EXPECT_EQ(joined(lines), field->text().toStdString());
            for (const QString& line : lines)
                EXPECT_LE(field->fontMetrics().horizontalAdvance(line.trimmed()), field->width());
            EXPECT_LE(inViewport(field).right(), shown.right());
            EXPECT_TRUE(row->rect().contains(field->geometry()));
            if (!row->note->isHidden()) {
                EXPECT_GE(row->note->y(), field->geometry().bottom() + 1) << "the note stands over the name";
                EXPECT_TRUE(row->rect().contains(row->note->geometry()));
            }
        }

        // Every line of the key, and the words under it, whole inside the list.
        for (QLabel* line : list->legendView()->findChildren<QLabel*>()) {
            if (line->isHidden() || line->text().isEmpty())
                continue;
            SCOPED_TRACE(line->text().toStdString());
            EXPECT_TRUE(guisupport::showsItsTextWhole(line));
            const QRect frame = inViewport(line);
            const int textRight =
                frame.left() + (line->wordWrap() ? line->width() : line->fontMetrics().horizontalAdvance(line->text()));
            EXPECT_GE(frame.left(), 0);
            EXPECT_LE(textRight, shown.right()) << "past the list's right edge";
        }

        // The strip says the cut sessions in one short line and leaves the rows room.
        QLabel* strip = list->folderNoticeLabel();
        ASSERT_NE(strip, nullptr);
        const std::string words = strip->text().remove(QChar(0x200B)).toStdString();
        EXPECT_TRUE(strip->isVisible());
        EXPECT_NE(words.find(std::to_string(kCutOff.size()) + " sessions were cut off before they ended"),
                  std::string::npos)
            << words;
        for (const std::string& base : kCutOff)
            EXPECT_EQ(words.find(base), std::string::npos) << "each cut session said on the strip: " << words;
        EXPECT_NE(words.find("Your session " + kMissing + " lost its last seconds"), std::string::npos) << words;
        EXPECT_NE(words.find("Your session " + kDamaged + " has a damaged recording"), std::string::npos) << words;
        EXPECT_TRUE(guisupport::showsItsTextWhole(strip)) << words;
        EXPECT_GE(viewport->height(), 2 * table->rowHeight()) << "the strip leaves the rows no room";
    }

    // The long name at the narrowest: on more lines than one, its row as much taller.
    const auto rowOf = [&](const std::string& name) {
        const auto& rows = list->availableRecordings();
        return static_cast<int>(std::find(rows.begin(), rows.end(), name) - rows.begin());
    };
    screens::recordings::RecordingCell* longRow = list->tableView()->cellForRow(rowOf(kLongName));
    ASSERT_NE(longRow, nullptr);
    EXPECT_GT(longRow->nameField->shownLines().size(), 1);
    EXPECT_GT(longRow->height(), list->tableView()->rowHeight());
    // Scrolled to the key's end, as the owner reads it.
    list->tableView()->ensureWidgetVisible(list->legendView(), 0, 0);
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "narrow-list-program-480x320-key");

    window->close();
    waitFor([&] { return program.isShutDown(); }, kPatience);
}
