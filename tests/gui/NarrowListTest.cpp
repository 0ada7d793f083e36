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
