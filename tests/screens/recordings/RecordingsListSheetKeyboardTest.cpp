// The recordings list from the keyboard alone, in an active host window holding just the screen,
// the keys given to the window as a keyboard gives them: Tab walks the bar's buttons, the list
// and the controls inside it and comes back to the first; the arrows move the chosen row, Return
// plays it as Play does, Delete asks before deleting; the list and its row show the focus.

#include "screens/recordings/PickFileToPlayVC.h"

#include "RecordingsTestSupport.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>

using namespace screens;
using namespace screens::recordings;

namespace {

const std::string A = "20240101-120000.000 (0-02)";
const std::string B = "20240102-090000.000 (1-10)";
const std::string C = "20240103-070000.000 (0-30)";

struct Opener : interface::ModalViewControllerDelegate {
    int reports = 0;
    std::any last;
    void actionsCompletedFor(QObject*, const std::any& info) override {
        ++reports;
        last = info;
    }
};

class RecordingsListSheetKeyboard : public ::testing::Test {
protected:
    void SetUp() override { rectest::ensureApplication(); }
    void TearDown() override {
        delete screen;
        host.reset();
    }
    void open() {
        PickFileToPlayServices services;
        services.fsModel = &model;
        services.folders = &folders;
        services.useSharedCloud = false;
        host = rectest::makeHostWindow(1024, 768);
        screen = new PickFileToPlayVC(services, host.get());
        screen->setDelegate(&opener);
        screen->setGeometry(0, 0, 820, 614);
        screen->loadViewIfNeeded();
        screen->show();
        host->activateWindow(); // focus events follow only the active window
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
        QApplication::processEvents();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(host->windowHandle(), key, modifiers);
        QApplication::processEvents();
    }
    QWidget* focus() const { return host->focusWidget(); }
    int rowOf(const std::string& name) const {
        const auto& list = screen->availableRecordings();
        const auto it = std::find(list.begin(), list.end(), name);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }
    RecordingCell* cell(const std::string& name) const { return screen->tableView()->cellForRow(rowOf(name)); }
    // Tab from Cancel round to Cancel: the controls visited in between, in order.
    std::vector<QWidget*> tabRound() {
        screen->cancelButton()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        std::vector<QWidget*> visited{focus()};
        for (int i = 0; i < 50; ++i) {
            press(Qt::Key_Tab);
            if (!focus() || focus() == screen->cancelButton())
                break;
            visited.push_back(focus());
        }
        return visited;
    }
    std::vector<std::string> rowsWithRing() const {
        std::vector<std::string> marked;
        for (int r = 0; r < screen->tableView()->rowCount(); ++r)
            if (screen->tableView()->cellForRow(r)->hasFocusMark())
                marked.push_back(screen->availableRecordings()[static_cast<std::size_t>(r)]);
        return marked;
    }

    rectest::Folders folders;
    session::AdxFileSystemModel model;
    std::shared_ptr<rectest::CapturedAlerts> alerts = rectest::CapturedAlerts::install();
    Opener opener;
    std::unique_ptr<QWidget> host;
    PickFileToPlayVC* screen = nullptr;
};

} // namespace

TEST_F(RecordingsListSheetKeyboard, TabVisitsTheBarTheListAndItsControlsInOrderAndComesBack) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    open();
    auto* table = screen->tableView();

    // Nothing chosen: Play, Export and Mail are disabled and skipped.
    std::vector<QWidget*> round = tabRound();
    EXPECT_EQ(round, (std::vector<QWidget*>{screen->cancelButton(), screen->trashButton(), table}));
    EXPECT_EQ(focus(), screen->cancelButton()) << "Tab comes back to the first control";

    // The list takes the keys: Down chooses the first row, which shows the ring.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 5 && focus() != table; ++i)
            press(Qt::Key_Tab);
        return focus() == table;
    }());
    EXPECT_EQ(rowsWithRing(), (std::vector<std::string>{A}));
    press(Qt::Key_Down);
    EXPECT_EQ(screen->selectedFile(), A);
    EXPECT_EQ(focus(), table);

    // A chosen session enables Play and Export; its name field is the list's next control.
    round = tabRound();
    EXPECT_EQ(round, (std::vector<QWidget*>{screen->cancelButton(), screen->exportButton(), screen->trashButton(),
                                            screen->doneButton(), table, cell(A)->nameField}));
    EXPECT_EQ(focus(), screen->cancelButton());

    // Trash mode, by Space on the bin: each row's delete button joins the walk, in row order.
    screen->trashButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(cell(A)->deleteButton->isVisibleTo(screen));
    round = tabRound();
    EXPECT_EQ(round, (std::vector<QWidget*>{screen->cancelButton(), screen->trashButton(), table,
                                            cell(A)->deleteButton, cell(B)->deleteButton}));
}

TEST_F(RecordingsListSheetKeyboard, ArrowsChooseReturnPlaysAndDeleteAsksFirst) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    rectest::makeSession(folders, C);
    open();
    auto* table = screen->tableView();
    table->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(focus(), table);

    press(Qt::Key_Down);
    EXPECT_EQ(screen->selectedFile(), A);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(screen->selectedFile(), C);
    press(Qt::Key_Down); // the last row: Down goes no further
    EXPECT_EQ(screen->selectedFile(), C);
    press(Qt::Key_Up);
    EXPECT_EQ(screen->selectedFile(), B);
    EXPECT_EQ(rowsWithRing(), (std::vector<std::string>{B}));
    EXPECT_TRUE(cell(B)->isSelected());
    EXPECT_TRUE(screen->doneButton()->isEnabled());
    press(Qt::Key_Home);
    EXPECT_EQ(screen->selectedFile(), A);
    press(Qt::Key_End);
    EXPECT_EQ(screen->selectedFile(), C);
    EXPECT_EQ(focus(), table) << "the keys stay with the list";

    // Delete asks before anything goes; Cancel keeps the session, Delete takes it.
    press(Qt::Key_Delete);
    ASSERT_EQ(alerts->count(), 1u);
    frame::AlertRequest question = alerts->last();
    EXPECT_NE(question.message.find(C), std::string::npos) << question.message;
    EXPECT_TRUE(rectest::exists(folders.appDirHiddenSessionRecordings() + "/" + C + ".m4a"));
    question.clicked(0);
    EXPECT_TRUE(rectest::exists(folders.appDirHiddenSessionRecordings() + "/" + C + ".m4a"));
    press(Qt::Key_Delete);
    ASSERT_EQ(alerts->count(), 2u);
    alerts->last().clicked(1);
    QApplication::processEvents();
    EXPECT_FALSE(rectest::exists(folders.appDirHiddenSessionRecordings() + "/" + C + ".m4a"));
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{A, B}));
    EXPECT_EQ(focus(), table) << "the keys stay with the list after the deletion";

    // Return chooses the row stood on, and plays the chosen one as Play does.
    press(Qt::Key_Return);
    ASSERT_TRUE(screen->selectedFile().has_value());
    const std::string chosen = *screen->selectedFile();
    EXPECT_EQ(opener.reports, 0);
    press(Qt::Key_Return);
    ASSERT_EQ(opener.reports, 1);
    const auto* info = std::any_cast<session::AdxSessionRecordingFileInfo>(&opener.last);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->baseFilenameSansExt, chosen);
}

TEST_F(RecordingsListSheetKeyboard, ARenameFromTheKeyboardGivesTheKeysBackToTheList) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    open();
    auto* table = screen->tableView();
    table->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    press(Qt::Key_Down);
    ASSERT_EQ(screen->selectedFile(), A);
    press(Qt::Key_Tab);
    ASSERT_EQ(focus(), cell(A)->nameField);
    press(Qt::Key_End);
    for (char c : std::string(" kitchen"))
        QTest::keyClick(host->windowHandle(), c);
    press(Qt::Key_Return);
    QApplication::processEvents();
    const std::string renamed = A + " kitchen";
    EXPECT_TRUE(rectest::exists(folders.appDirHiddenSessionRecordings() + "/" + renamed + ".m4a"));
    EXPECT_EQ(focus(), table);
    // The keyboard stands on the session renamed: Return chooses it.
    press(Qt::Key_Return);
    EXPECT_EQ(screen->selectedFile(), renamed);
}

// "Delete Recording?" asked by the Delete key and shown as the program shows it: Return or the
// keypad's Enter alone answers Cancel and the session stays, with the keys back on the list;
// the recording goes only when Delete is pressed by name (Tab to it, then Return).
TEST_F(RecordingsListSheetKeyboard, DestructiveQuestionDefaultsToCancelDeleteThenReturnRemovesNothing) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    open();
    interface::installAlertService();
    auto& alerts = interface::DLAVAlertViewController::sharedController();
    auto* table = screen->tableView();
    table->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    press(Qt::Key_Down);
    ASSERT_EQ(screen->selectedFile(), A);
    const std::string file = folders.appDirHiddenSessionRecordings() + "/" + A + ".m4a";
    auto ask = [&] {
        press(Qt::Key_Delete);
        EXPECT_TRUE(rectest::waitUntil([&] { return alerts.currentAlertView() && alerts.currentAlertView()->isVisible(); }, 30));
        return alerts.currentAlertView();
    };
    auto answered = [&] { return rectest::waitUntil([&] { return alerts.alertViews().empty(); }, 30); };

    const std::pair<Qt::Key, Qt::KeyboardModifiers> enterKeys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                                   {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& [key, modifiers] : enterKeys) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "keypad Enter");
        auto question = ask();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(focus(), question->buttonAtIndex(question->cancelButtonIndex())) << "the focus starts on Cancel";
        press(key, modifiers);
        ASSERT_TRUE(answered());
        EXPECT_TRUE(rectest::exists(file)) << "nothing was deleted";
        EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{A, B}));
        EXPECT_TRUE(rectest::waitUntil([&] { return focus() == table; }, 30)) << "the keys are back on the list";
    }

    auto question = ask();
    ASSERT_NE(question, nullptr);
    press(Qt::Key_Tab);
    ASSERT_EQ(focus(), question->buttonAtIndex(question->firstOtherButtonIndex()));
    press(Qt::Key_Return);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(rectest::waitUntil([&] { return !rectest::exists(file); }, 30)) << "Delete, pressed by name, deletes";
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{B}));
}

// The list's rows are made anew (a session came or went) while a control of a row has the keys:
// the keys go to the list, not to whatever control the window finds next.
TEST_F(RecordingsListSheetKeyboard, RowsMadeAnewHandTheKeysOfTheirControlsToTheList) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    open();
    auto* table = screen->tableView();
    struct Case {
        const char* name;
        bool trash; // the row's delete button, else its name field
    };
    for (const Case& c : {Case{"a row's delete button", true}, Case{"a row's name field", false}}) {
        SCOPED_TRACE(c.name);
        if (screen->isTrashMode() != c.trash)
            screen->trashButton()->click();
        table->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Down);
        ASSERT_TRUE(c.trash || screen->selectedFile());
        QWidget* control = c.trash ? static_cast<QWidget*>(cell(B)->deleteButton)
                                   : static_cast<QWidget*>(cell(*screen->selectedFile())->nameField);
        ASSERT_TRUE(control && control->isVisible());
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(focus(), control);
        rectest::makeSession(folders, c.trash ? "20240104-060000.000 (0-05)" : "20240105-060000.000 (0-05)");
        screen->refreshFileListAndTable();
        QApplication::processEvents();
        EXPECT_EQ(focus(), table) << "the focus is on " << (focus() ? focus()->metaObject()->className() : "nothing");
    }
}
