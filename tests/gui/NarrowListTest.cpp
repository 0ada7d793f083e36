// The recordings list in a window as narrow as a small screen's (375 and 320 px), on the private
// X server: the bar's title "Select a Recording" was hidden, at 320 px the bar and the line
// above the rows ran past the right edge, and Page Up / Page Down counted rows at the normal
// height, so a page over rows with a line under their name jumped past what the window shows.
// The list is whole at both widths, and a page key moves by the rows' real heights.
// Screenshots: narrow-list-*.

#include "gui/RecordingsListWindow.h"

#include "frame/AppDelegateHub.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxHistoryObject.h"
#include "support/FoldersUnderARoot.h"
#include "support/NotWholeRecordings.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using guisupport::kPatience;
using guisupport::waitFor;
using screens::PickFileToPlayVC;

namespace {

// A whole session (its row has one line), or one whose recording a cut left shorter than its
// history (its row has a line under the name).
::testing::AssertionResult makeSession(const testsupport::FoldersUnderARoot& f, const std::string& base, bool cut) {
    const std::string recording = f.dir("recordings") + "/" + base + ".m4a";
    if (cut) {
        if (!testsupport::writeHistoryOf(f.dir("summaries") + "/" + base + ".his", 60.0))
            return ::testing::AssertionFailure() << "no history for " << base;
        return testsupport::writeToneRecording(recording, 440.0, 4.0, testsupport::kNotWholeRate);
    }
    guisupport::writeWholeSession(f, base);
    return ::testing::AssertionSuccess();
}

class NarrowList : public guisupport::RecordingsListWindow {
protected:
    NarrowList() : RecordingsListWindow("gui-narrow-list") {}
    void shape(QSize size) {
        guisupport::resizeWindow(window.get(), size);
        screen->setGeometry(0, 0, size.width(), size.height());
        guisupport::settleDrawn(window.get());
    }
    // The widget's frame in the screen's coordinates.
    QRect inScreen(const QWidget* w) const { return QRect(w->mapTo(screen, QPoint(0, 0)), w->size()); }
};

// Twenty sessions, two of the first not whole: rows of two heights, so that a page from the
// first row counted at the one-line height spans more than the list shows (the start says each
// not whole one above the list, so more of them would leave the rows little room).
std::vector<std::string> sessionNames() {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("202401" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "-120000.000 (0-0" +
                        std::to_string(i % 10) + ")");
    return names;
}

} // namespace

TEST_F(NarrowList, NarrowListIsWholeAt375And320AndPagesByTheRowsRealHeights) {
    GUI_REQUIRE_XVFB();
    const std::vector<std::string> names = sessionNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(makeSession(folders, names[i], i == 1 || i == 2));
    open(375, 667);
    waitFor([&] { return screen->tableView()->rowCount() == static_cast<int>(names.size()); }, kPatience);
    ASSERT_EQ(screen->tableView()->rowCount(), static_cast<int>(names.size()));

    for (const QSize size : {QSize(375, 667), QSize(320, 568)}) {
        const std::string shapeName = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(shapeName);
        shape(size);
        const std::string path = guisupport::saveScreenshot(window.get(), "narrow-list-" + shapeName);
        EXPECT_FALSE(path.empty());
        const int W = screen->width();

        // The title is shown whole, clear of every button of the bar.
        QLabel* title = screen->titleLabel();
        EXPECT_TRUE(title->isVisible());
        EXPECT_GT(title->width(), 0);
        EXPECT_TRUE(guisupport::showsItsTextWhole(title)) << title->text().toStdString();
        EXPECT_EQ(title->text().toStdString(), platform::localizedString("SELECT_RECORDING_TO_PLAY"));
        const QRect titleFrame = inScreen(title);
        EXPECT_GE(titleFrame.left(), 0);
        EXPECT_LE(titleFrame.right(), W - 1);
        std::vector<QToolButton*> bar = {screen->cancelButton(), screen->mailButton(), screen->exportButton(),
                                         screen->trashButton(), screen->doneButton()};
        for (std::size_t i = 0; i < bar.size(); ++i) {
            QToolButton* b = bar[i];
            SCOPED_TRACE(b->text().toStdString() + b->toolTip().toStdString());
            const QRect frame = inScreen(b);
            EXPECT_TRUE(b->isVisible());
            EXPECT_GE(frame.left(), 0) << "past the left edge";
            EXPECT_LE(frame.right(), W - 1) << "past the right edge";
            EXPECT_FALSE(frame.intersects(titleFrame)) << "over the title";
            for (std::size_t j = i + 1; j < bar.size(); ++j)
                EXPECT_FALSE(frame.intersects(inScreen(bar[j]))) << "over another button";
        }

        // The line above the rows, and the legend, are read whole inside the window.
        QLabel* header = screen->headerLabel();
        EXPECT_TRUE(guisupport::showsItsTextWhole(header)) << header->text().toStdString();
        EXPECT_LE(inScreen(header).right(), W - 1);
        for (QLabel* l : screen->legendView()->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->text().isEmpty())
                continue;
            SCOPED_TRACE(l->text().toStdString());
            // Its text, where the label sets it (a label's box may run on past its text).
            const int textRight = inScreen(l).left() + (l->wordWrap() ? l->width() : l->fontMetrics().horizontalAdvance(l->text()));
            EXPECT_LE(textRight, W - 1);
            EXPECT_TRUE(guisupport::showsItsTextWhole(l));
        }

        // Page Down from the first row, then Page Up: each page goes as far as the rows
        // from where it starts to where it lands fit in the list's view together, no farther
        // and no shorter.
        screens::recordings::RecordingsTableView* table = screen->tableView();
        const int view = table->viewport()->height();
        std::vector<int> heights;
        for (int r = 0; r < table->rowCount(); ++r)
            heights.push_back(table->cellForRow(r)->height());
        ASSERT_NE(*std::min_element(heights.begin(), heights.end()), *std::max_element(heights.begin(), heights.end()))
            << "the rows are all of one height";
        const auto span = [&](int a, int b) {
            int sum = 0;
            for (int r = std::min(a, b); r <= std::max(a, b); ++r)
                sum += heights[static_cast<std::size_t>(r)];
            return sum;
        };
        table->setFocus(Qt::TabFocusReason);
        table->setCurrentRow(0);
        QApplication::processEvents();
        int at = 0;
        for (const auto& [key, name] : {std::pair{Qt::Key_PageDown, "Page Down"}, std::pair{Qt::Key_PageUp, "Page Up"}}) {
            SCOPED_TRACE(name);
            const int from = at;
            QTest::keyClick(window->windowHandle(), key);
            QApplication::processEvents();
            ASSERT_TRUE(table->currentRow().has_value());
            at = *table->currentRow();
            const int last = table->rowCount() - 1;
            if (key == Qt::Key_PageDown) {
                ASSERT_GT(at, from);
                EXPECT_TRUE(span(from, at) <= view || at == from + 1)
                    << "past the page: rows " << from << " to " << at << " span " << span(from, at) << " px, the view "
                    << view << " px";
                EXPECT_TRUE(at == last || span(from, at + 1) > view) << "short of the page: rows " << from << " to " << at;
            } else {
                ASSERT_LT(at, from);
                EXPECT_TRUE(span(at, from) <= view || at == from - 1) << "past the page: rows " << at << " to " << from;
                EXPECT_TRUE(at == 0 || span(at - 1, from) > view) << "short of the page: rows " << at << " to " << from;
            }
            // The row landed on is shown whole.
            const auto inView = [&] { return inScreen(table->viewport()).contains(inScreen(table->cellForRow(at))); };
            waitFor(inView, 5.0);
            EXPECT_TRUE(inView()) << "the row landed on is not in view";
        }
        guisupport::saveScreenshot(window.get(), "narrow-list-" + shapeName + "-paged");
    }
}

// Long names (one given by a rename, one without a space), sessions cut off before their history
// was written and the rest of a row's marks, at 375 and 320 px: at 320 the long names were cut in
// their field, at 375 the key's last line was cut at the right edge (under the list's scroll bar),
// and a sentence for each cut session filled the strip above the list before any row. Each name
// is read whole, on more lines where it needs them; every line of the key lies whole inside the
// list; the strip counts the cut sessions in one line and leaves the rows room.
// Screenshots: narrow-list-names-*.
TEST_F(NarrowList, NamesTheKeyAndTheCutSessionsWordsAreWholeAndShortAt375And320) {
    GUI_REQUIRE_XVFB();
    const std::vector<std::string> whole = {"20240101-120000.000 (0-02)",
                                            "20240105-073000.000 (2-15) the long afternoon the dog next door barked",
                                            "kitchen_recording_while_we_were_at_the_cinema"};
    const std::vector<std::string> cutOff = {"20240110-101500.000", "20240111-101500.000", "20240112-101500.000",
                                             "20240113-101500.000", "20240114-101500.000"};
    for (const std::string& name : whole)
        ASSERT_TRUE(makeSession(folders, name, false));
    ASSERT_TRUE(makeSession(folders, "20240103-080000.000 (1-00)", true));
    for (const std::string& name : cutOff)
        ASSERT_TRUE(testsupport::writeToneRecording(folders.dir("recordings") + "/" + name + ".m4a", 440.0, 5.0,
                                                    testsupport::kNotWholeRate));
    open(375, 667);
    const int rows = static_cast<int>(whole.size() + 1 + cutOff.size());
    waitFor([&] { return screen->tableView()->rowCount() == rows; }, kPatience);
    ASSERT_EQ(screen->tableView()->rowCount(), rows);

    for (const QSize size : {QSize(375, 667), QSize(320, 568)}) {
        const std::string shapeName = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(shapeName);
        shape(size);
        screens::recordings::RecordingsTableView* table = screen->tableView();
        QWidget* viewport = table->viewport();
        const auto inViewport = [&](const QWidget* w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };
        EXPECT_FALSE(guisupport::saveScreenshot(window.get(), "narrow-list-names-" + shapeName).empty());

        for (int r = 0; r < table->rowCount(); ++r) {
            screens::recordings::RecordingCell* row = table->cellForRow(r);
            screens::recordings::NameField* field = row->nameField;
            SCOPED_TRACE(field->text().toStdString());
            const QStringList lines = field->shownLines();
            // Whole; or, a name longer than the most lines a row gives it, its beginning with the
            // mark that more follows, and the whole name where the pointer rests on the row.
            QString shown = lines.join(QString());
            if (shown.endsWith(QStringLiteral("…")) && lines.size() == screens::recordings::kMostNameLines) {
                shown.chop(1);
                EXPECT_TRUE(field->text().startsWith(shown)) << shown.toStdString();
                EXPECT_TRUE(row->toolTip().startsWith(field->text())) << row->toolTip().toStdString();
            } else {
                EXPECT_EQ(shown, field->text()) << "the name is not shown whole";
            }
            for (const QString& line : lines)
                EXPECT_LE(field->fontMetrics().horizontalAdvance(line.trimmed()), field->width());
            EXPECT_LE(inViewport(field).right(), viewport->width() - 1);
            EXPECT_TRUE(row->rect().contains(field->geometry()));
            if (!row->note->isHidden()) {
                EXPECT_GE(row->note->y(), field->geometry().bottom() + 1) << "the note stands over the name";
            }
        }
        // The long name takes more lines than one, and its row is as much taller.
        const auto& listed = screen->availableRecordings();
        screens::recordings::RecordingCell* longRow =
            table->cellForRow(static_cast<int>(std::find(listed.begin(), listed.end(), whole[1]) - listed.begin()));
        ASSERT_NE(longRow, nullptr);
        EXPECT_GT(longRow->nameField->shownLines().size(), 1);
        EXPECT_GT(longRow->height(), table->rowHeight());

        // Every line of the key, and the words under it, inside the list (the scroll bar beside
        // it takes its width from the list).
        table->ensureWidgetVisible(screen->legendView(), 0, 0);
        guisupport::settleDrawn(window.get());
        guisupport::saveScreenshot(window.get(), "narrow-list-names-" + shapeName + "-key");
        for (QLabel* l : screen->legendView()->findChildren<QLabel*>()) {
            if (l->isHidden() || l->text().isEmpty())
                continue;
            SCOPED_TRACE(l->text().toStdString());
            const QRect frame = inViewport(l);
            const int textRight =
                frame.left() + (l->wordWrap() ? l->width() : l->fontMetrics().horizontalAdvance(l->text()));
            EXPECT_GE(frame.left(), 0);
            EXPECT_LE(textRight, viewport->width() - 1) << "past the list's right edge";
            EXPECT_TRUE(guisupport::showsItsTextWhole(l));
        }
        QLabel* header = screen->headerLabel();
        EXPECT_LE(inViewport(header).right(), viewport->width() - 1);

        // The cut sessions in one line on the strip, the rows with room under it.
        const std::string words = screen->folderNoticeLabel()->text().remove(QChar(0x200B)).toStdString();
        EXPECT_NE(words.find("5 sessions were cut off before they ended"), std::string::npos) << words;
        for (const std::string& name : cutOff)
            EXPECT_EQ(words.find(name), std::string::npos) << "each cut session said on the strip: " << words;
        EXPECT_GE(viewport->height(), 4 * table->rowHeight()) << "the strip leaves the rows no room";
    }
}
