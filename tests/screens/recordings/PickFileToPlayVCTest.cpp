// The recordings list in a host window on the offscreen platform, over sessions made by code
// on a temporary tree: listing, choosing, renaming, deleting, exporting, mailing.

#include "screens/recordings/PickFileToPlayVC.h"

#include "RecordingsScreenFixture.h"
#include "RecordingsTestSupport.h"
#include "frame/Common.h"
#include "platform/Localization.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "screens/recordings/DesktopMailComposer.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "support/NotWholeRecordings.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QKeyEvent>
#include <QPushButton>
#include <QUrl>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

using namespace screens;
using namespace screens::recordings;
using rectest::bare;
using rectest::exists;
using rectest::kHelpPage;
using rectest::MailDouble;
using rectest::RecordingsScreen;

namespace {

const std::string A = "20240101-120000.000 (0-02)";


// Types `text` into the widget key by key, as a keyboard would.
void type(QWidget* w, const std::string& text) {
    for (char c : text) {
        const QString t(QChar::fromLatin1(c));
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, t);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, t);
        QApplication::sendEvent(w, &release);
    }
}
const std::string B = "20240102-090000.000 (1-10)";
} // namespace

TEST_F(RecordingsScreen, AnEmptyInventoryShowsHeaderAndLegendAndNoAction) {
    open();
    EXPECT_EQ(screen->tableView()->rowCount(), 0);
    EXPECT_FALSE(screen->headerLabel()->text().isEmpty());
    EXPECT_TRUE(screen->legendView()->isVisibleTo(screen));
    for (QToolButton* b : {screen->doneButton(), screen->exportButton(), screen->mailButton()})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(screen->mailButton()->text(), QStringLiteral("◛"));
}

TEST_F(RecordingsScreen, RowsStandInOrderAndAChosenRowEnablesItsActions) {
    rectest::makeSession(folders, B);
    rectest::makeSession(folders, A);
    // A packaged sample keeps its history beside it.
    rectest::writeFile(folders.appDirSamples() + "/Sample.m4a");
    rectest::writeFile(folders.appDirSamples() + "/Sample.his");
    rectest::writeFile(docs(A + " - dCopy.m4a"));
    open();
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{A, A + " - dCopy", B, "Sample"}));
    EXPECT_EQ(screen->tableView()->cellForRow(rowOf(B))->icon2->text(), QStringLiteral("✅"));
    EXPECT_EQ(screen->tableView()->cellForRow(rowOf(A + " - dCopy"))->icon2->text(), QStringLiteral("✏️"));

    screen->selectRow(rowOf(B)); // no copies: play, rename, export
    EXPECT_TRUE(enabled(screen->doneButton()) && enabled(screen->exportButton()) && !enabled(screen->mailButton()));
    EXPECT_TRUE(field(B)->isEnabled());
    EXPECT_EQ(screen->selectedFile(), B);

    screen->selectRow(rowOf(A)); // has a Documents copy: not renameable
    EXPECT_TRUE(enabled(screen->doneButton()) && enabled(screen->exportButton()));
    EXPECT_FALSE(field(A)->isEnabled());
    EXPECT_FALSE(field(B)->isEnabled()); // the previous row was let go

    screen->selectRow(rowOf(A + " - dCopy")); // a Documents copy can only be deleted
    EXPECT_FALSE(enabled(screen->doneButton()) || enabled(screen->exportButton()));

    screen->selectRow(rowOf("Sample"));
    EXPECT_TRUE(enabled(screen->doneButton()));
    EXPECT_FALSE(enabled(screen->exportButton()) || field("Sample")->isEnabled());
    screen->enterTrashMode();
    EXPECT_FALSE(screen->tableView()->cellForRow(rowOf("Sample"))->deleteButton->isVisible());
    EXPECT_TRUE(screen->tableView()->cellForRow(rowOf(B))->deleteButton->isVisibleTo(screen));
}

TEST_F(RecordingsScreen, PlayReportsTheChosenSessionAndCancelReportsNothing) {
    rectest::makeSession(folders, A);
    open();
    screen->selectRow(rowOf(A));
    screen->doneButton()->click();
    ASSERT_EQ(delegate.reports, 1);
    const auto* info = std::any_cast<session::AdxSessionRecordingFileInfo>(&delegate.last);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->baseFilenameSansExt, A);
    EXPECT_EQ(info->recordingPath, folders.appDirHiddenSessionRecordings());
    EXPECT_TRUE(info->creationDate.has_value());
    EXPECT_TRUE(screen->isFormClosing());
    EXPECT_FALSE(screen->tableView()->canEditRow(rowOf(A))); // no deletion while closing

    screen->cancelButton()->click();
    EXPECT_EQ(delegate.reports, 2);
    EXPECT_FALSE(delegate.last.has_value());
}

TEST_F(RecordingsScreen, TypingAndPastingKeepForbiddenCharactersOutOfTheName) {
    rectest::makeSession(folders, A);
    open();
    screen->selectRow(rowOf(A));
    NameField* f = field(A);
    f->setText("Rex");
    f->setCursorPosition(3);
    type(f, "/");
    EXPECT_EQ(f->text(), QStringLiteral("Rex"));
    // Not silently: the header above the list says what was left out.
    EXPECT_TRUE(screen->headerLabel()->text().contains(QStringLiteral("\u201C/\u201D")))
        << screen->headerLabel()->text().toStdString();
    QApplication::clipboard()->setText(QStringLiteral(" a/b"));
    if (QApplication::clipboard()->text() == QStringLiteral(" a/b")) {
        f->paste();
        EXPECT_EQ(f->text(), QStringLiteral("Rex ab"));
    }
    type(f, "?c");
    EXPECT_TRUE(f->text().endsWith(QStringLiteral("c")));
    EXPECT_FALSE(f->text().contains('/') || f->text().contains('?'));
}

TEST_F(RecordingsScreen, ARenameMovesTheRecordingAndEveryCompanion) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B, bare(0));
    open();
    rename(A, "  Rex alone  ");
    for (const std::string& f : {rec("Rex alone.m4a"), rec("Rex alone.jpg"), sum("Rex alone.his"),
                                 sum("Rex alone.sob"), sum("Rex alone[000].arl"), sum("Rex alone[001].arl")})
        EXPECT_TRUE(exists(f)) << f;
    EXPECT_FALSE(exists(rec(A + ".m4a")) || exists(sum(A + ".his")) || exists(sum(A + "[001].arl")));
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{B, "Rex alone"}));

    // A session without a picture, status objects or segments renames as well.
    rename(B, "Quiet day");
    EXPECT_TRUE(exists(rec("Quiet day.m4a")) && exists(sum("Quiet day.his")));
    EXPECT_EQ(alerts->count(), 0u);

    // Names that may not be: the old name comes back, nothing moves, the owner is told.
    rename("Quiet day", "Rex alone");
    rename("Quiet day", "../escape");
    EXPECT_EQ(alerts->count(), 2u);
    EXPECT_EQ(field("Quiet day")->text(), QStringLiteral("Quiet day"));
    EXPECT_TRUE(screen->doneButton()->isEnabled()); // the row stays chosen
    EXPECT_TRUE(exists(rec("Quiet day.m4a")));
}

TEST_F(RecordingsScreen, AFailedRenameLeavesEveryFileUnderItsOldName) {
    rectest::makeSession(folders, A);
    auto calls = std::make_shared<rectest::FailingCalls>();
    calls->failMoveNumber = 3;
    services.fileCalls = calls;
    open();
    const auto before = rectest::listing(folders.root());
    rename(A, "Rex");
    EXPECT_EQ(rectest::listing(folders.root()), before);
    EXPECT_EQ(alerts->count(), 1u);
    EXPECT_EQ(field(A)->text().toStdString(), A);
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{A}));
}

TEST_F(RecordingsScreen, AListRebuiltDuringEditingRenamesTheSessionBeingEdited) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    open();
    screen->selectRow(rowOf(B));
    const int row = rowOf(B);
    screen->tableTextFieldBeginEditing(row);
    field(B)->setText("Evening");
    // Meanwhile a session that sorts first appears, and the list is rebuilt.
    rectest::makeSession(folders, "20230101-000000.000 (0-01)");
    screen->refreshFileListAndTable();
    screen->textFieldDidEndEditing(row); // the field's own end, after the rebuild: nothing more
    EXPECT_TRUE(exists(rec("Evening.m4a")));
    EXPECT_TRUE(exists(rec(A + ".m4a")) && exists(rec("20230101-000000.000 (0-01).m4a")));
    EXPECT_EQ(screen->availableRecordings(),
              (std::vector<std::string>{"20230101-000000.000 (0-01)", A, "Evening"}));
}

// A click on another row ends the editing of a name; the rename rebuilds the list, and the
// session clicked is the one chosen, though it now stands in another row.
TEST_F(RecordingsScreen, AClickThatEndsARenameChoosesTheSessionClicked) {
    const std::string C = "20240103-070000.000 (0-30)";
    for (const std::string& s : {A, B, C})
        rectest::makeSession(folders, s, bare(0));
    open();
    host->activateWindow();
    screen->selectRow(rowOf(A));
    const int row = rowOf(A);
    screen->tableTextFieldBeginEditing(row);
    NameField* f = field(A);
    f->setFocus();
    QApplication::processEvents();
    f->setText("Zed"); // sorts last: every other row moves up
    const int clicked = rowOf(C);
    screen->tableView()->didClickRow(clicked);
    EXPECT_TRUE(exists(rec("Zed.m4a")));
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{B, C, "Zed"}));
    EXPECT_EQ(screen->selectedFile(), C);
    ASSERT_TRUE(screen->selectedRow());
    EXPECT_EQ(screen->availableRecordings()[static_cast<std::size_t>(*screen->selectedRow())], C);
    screen->doneButton()->click();
    ASSERT_EQ(delegate.reports, 1);
    EXPECT_EQ(*std::any_cast<session::AdxSessionRecordingFileInfo>(delegate.last).baseFilenameSansExt, C);
}

// The rename and the deletion hold the file-system lock the inventory scan takes, for every
// step: a scan on another thread waits until the plan is done.
TEST_F(RecordingsScreen, RenameAndDeleteHoldTheFileSystemLockForEveryStep) {
    struct LockProbe : FileSystemCalls {
        std::recursive_mutex* lock = nullptr;
        int steps = 0, unlockedSteps = 0;
        bool moveNoReplace(const platform::FolderHandle& folder, const std::string& from, const std::string& to,
                           std::string& error) override {
            ++steps;
            // Another thread tries the lock: it must find it held.
            const bool free = std::async(std::launch::async, [this] {
                                  if (!lock->try_lock())
                                      return false;
                                  lock->unlock();
                                  return true;
                              }).get();
            if (free)
                ++unlockedSteps;
            return FileSystemCalls::moveNoReplace(folder, from, to, error);
        }
    };
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    auto probe = std::make_shared<LockProbe>();
    probe->lock = &folders.fileSystemSyncLock();
    services.fileCalls = probe;
    open();
    rename(A, "Rex");
    ASSERT_TRUE(exists(rec("Rex.m4a")));
    screen->enterTrashMode();
    screen->commitDeleteForRow(rowOf(B));
    alerts->last().clicked(1);
    EXPECT_FALSE(exists(rec(B + ".m4a")));
    EXPECT_GT(probe->steps, 10);
    EXPECT_EQ(probe->unlockedSteps, 0);
}

TEST_F(RecordingsScreen, TrashModeDeletesAnOriginalWithEveryCompanionAndCopy) {
    rectest::makeSession(folders, A);
    rectest::makeSession(folders, B);
    rectest::writeFile(docs(A + " - dCopy.m4a"));
    rectest::writeFile(docs(A + " - dCopy.jpg"));
    rectest::writeFile(docs("letter.txt"));
    open();
    screen->trashButton()->click();
    RecordingCell* cell = screen->tableView()->cellForRow(rowOf(A));
    ASSERT_TRUE(cell->deleteButton->isVisibleTo(screen));
    cell->deleteButton->click();
    // The owner is asked first, and told what goes: the session and its copy.
    ASSERT_EQ(alerts->count(), 1u);
    const frame::AlertRequest question = alerts->last();
    EXPECT_NE(question.message.find(A + " - dCopy"), std::string::npos) << question.message;
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{A, A + " - dCopy", B}));
    EXPECT_TRUE(exists(rec(A + ".m4a")));
    question.clicked(1);

    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{B}));
    std::vector<std::string> left = rectest::listing(folders.root());
    for (const std::string& f : left)
        EXPECT_EQ(f.find(A), std::string::npos) << f;
    EXPECT_TRUE(exists(docs("letter.txt")));
    EXPECT_TRUE(exists(rec(B + ".m4a")) && exists(sum(B + "[001].arl")));
    EXPECT_EQ(alerts->count(), 1u); // the question only

    // Cancel deletes nothing.
    const auto before = rectest::listing(folders.root());
    screen->tableView()->cellForRow(rowOf(B))->deleteButton->click();
    alerts->last().clicked(0);
    EXPECT_EQ(rectest::listing(folders.root()), before);
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{B}));
}

// A session of the old layout (its recording kept as ".caf" by the one-time migration) is in
// the list: it can be chosen and played; its name stays closed and Export is off, and the
// header says why; deleting it takes its ".caf" with its companions.
TEST_F(RecordingsScreen, AnOldLayoutSessionIsListedPlayedAndDeletedButNotRenamedNorExported) {
    const std::string old = "20120305-101010.000 (0-45)";
    rectest::makeSession(folders, old);
    std::filesystem::rename(rec(old + ".m4a"), rec(old + ".caf"));
    open();
    ASSERT_GE(rowOf(old), 0);
    screen->selectRow(rowOf(old));
    EXPECT_TRUE(enabled(screen->doneButton()));
    EXPECT_FALSE(enabled(screen->exportButton()) || enabled(screen->mailButton()));
    EXPECT_FALSE(field(old)->isEnabled());
    EXPECT_EQ(screen->headerLabel()->text().toStdString(), platform::localizedString("OLD_LAYOUT_RECORDING_INFO"));
    screen->doneButton()->click();
    ASSERT_EQ(delegate.reports, 1);
    const auto* info = std::any_cast<session::AdxSessionRecordingFileInfo>(&delegate.last);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->recordingFilePath(), rec(old + ".caf"));
    EXPECT_TRUE(info->creationDate.has_value()); // read from the ".caf"
    delete screen;
    screen = nullptr;

    open();
    screen->trashButton()->click();
    screen->tableView()->cellForRow(rowOf(old))->deleteButton->click();
    ASSERT_EQ(alerts->count(), 1u);
    alerts->last().clicked(1);
    ASSERT_TRUE(rectest::waitUntil([&] { return rowOf(old) < 0; }));
    for (const std::string& f : rectest::listing(folders.root()))
        EXPECT_EQ(f.find(old), std::string::npos) << f;
}

TEST_F(RecordingsScreen, AFailedDeletionDeletesNothing) {
    rectest::makeSession(folders, A);
    auto calls = std::make_shared<rectest::FailingCalls>();
    calls->failMoveNumber = 3;
    services.fileCalls = calls;
    open();
    const auto before = rectest::listing(folders.root());
    screen->enterTrashMode();
    screen->commitDeleteForRow(rowOf(A));
    alerts->last().clicked(1);
    EXPECT_EQ(rectest::listing(folders.root()), before);
    EXPECT_EQ(alerts->count(), 2u); // the question, then the failure
    EXPECT_EQ(screen->availableRecordings(), (std::vector<std::string>{A}));
}

TEST_F(RecordingsScreen, ExportToDocumentsCopiesTheRecordingAndItsPicture) {
    rectest::makeSession(folders, A);
    open();
    screen->selectRow(rowOf(A));
    screen->exportAction();
    ASSERT_EQ(alerts->count(), 1u);
    frame::AlertRequest choices = alerts->last();
    // No cloud folder: Documents and Help only.
    ASSERT_EQ(choices.otherButtonTitles.size(), 2u);
    EXPECT_FALSE(screen->exportButton()->isEnabled());
    choices.clicked(1);
    EXPECT_TRUE(screen->activityView() && screen->activityView()->isAnimating());
    ASSERT_TRUE(rectest::waitUntil([&] { return rowOf(A + " - dCopy") >= 0; }));
    EXPECT_EQ(rectest::readFile(docs(A + " - dCopy.m4a")), "recording of " + A);
    EXPECT_TRUE(exists(docs(A + " - dCopy.jpg")));
    EXPECT_EQ(screen->activityView(), nullptr);

    // Exporting again offers no Documents copy; a copy that cannot be made is told. The name
    // can no longer change (the copy keeps it), and the header says why.
    screen->selectRow(rowOf(A));
    EXPECT_EQ(screen->headerLabel()->text().toStdString(), platform::localizedString("RENAME_BLOCKED_BY_COPIES"));
    EXPECT_FALSE(field(A)->isEnabled());
    screen->exportAction();
    EXPECT_EQ(alerts->last().otherButtonTitles.size(), 1u); // Help
    alerts->last().clicked(0);                              // Cancel
    EXPECT_FALSE(screen->exportButton()->isEnabled());
    EXPECT_EQ(screen->selectedFile(), A);
}

TEST_F(RecordingsScreen, AFailedCopyToDocumentsIsToldToTheOwner) {
    rectest::makeSession(folders, A);
    auto calls = std::make_shared<rectest::FailingCalls>();
    calls->failCopyNumber = 1;
    services.fileCalls = calls;
    open();
    screen->selectRow(rowOf(A));
    screen->exportAction();
    alerts->last().clicked(1);
    ASSERT_TRUE(rectest::waitUntil([&] { return alerts->count() == 2; }));
    EXPECT_NE(alerts->last().message.find(A + " - dCopy.m4a"), std::string::npos);
}

// The Help choice and the protected mail's "more" link lead to the maker's page where the build
// names one; without a page neither is offered, and the mail keeps the rest of its text.
TEST_F(RecordingsScreen, HelpAndTheMoreLinkAppearOnlyWithAPageNamed) {
    rectest::makeSession(folders, A, bare(2));
    std::vector<std::string> opened;
    services.openURL = [&](const std::string& url) { opened.push_back(url); };
    std::string body;
    services.protectedComposer = [&](const std::string&, const std::string& b,
                                     interface::ModalViewControllerDelegate*) -> platform::ui::ViewController* {
        body = b;
        return new platform::ui::ViewController;
    };
    services.helpPage = std::string();
    open(/*withCloud=*/true);
    const auto titles = [&] { return alerts->last().otherButtonTitles; };
    screen->selectRow(rowOf(A));
    screen->exportAction();
    const std::string help = platform::localizedString("FILE_PICKER_COPY_HELP");
    const auto without = titles();
    ASSERT_EQ(without.size(), 3u) << "Documents, cloud Documents, protected";
    EXPECT_EQ(std::count(without.begin(), without.end(), help), 0);
    alerts->last().clicked(3);
    const std::string copy = A + " - pCopy";
    ASSERT_TRUE(rectest::waitUntil([&] {
        screen->iCloudURLsHaveBeenUpdated();
        return rowOf(copy) >= 0;
    }));
    screen->exportImplementationForButtonAtIndex(static_cast<int>(ExportPlace::Help)); // nothing to open
    EXPECT_TRUE(opened.empty());
    auto texts = screen->mailTextsFor(copy);
    ASSERT_TRUE(texts.has_value());
    EXPECT_NE(texts->body.find("valid until"), std::string::npos) << texts->body;
    EXPECT_EQ(texts->body.find("more</a>"), std::string::npos) << texts->body;
    EXPECT_EQ(texts->body.find("About protected"), std::string::npos) << texts->body;
    EXPECT_EQ(texts->body.find("href=\"\""), std::string::npos) << texts->body;
    EXPECT_EQ(texts->body.find('\x1F'), std::string::npos);
    delete screen;
    screen = nullptr;

    services.helpPage = kHelpPage;
    open(/*withCloud=*/true);
    screen->selectRow(rowOf(A));
    screen->exportAction();
    ASSERT_EQ(titles().back(), help);
    alerts->last().clicked(static_cast<int>(titles().size())); // Help, the last choice
    EXPECT_EQ(opened, std::vector<std::string>{kHelpPage});
    texts = screen->mailTextsFor(copy);
    ASSERT_TRUE(texts.has_value());
    EXPECT_NE(texts->body.find("<a href=\"" + kHelpPage + "\">more</a>"), std::string::npos) << texts->body;
}

// In the smallest window the list's title read "Select a Rec…", and with no cloud folder the
// legend named cloud copies that cannot exist. The title is read whole, between the bar's
// buttons, at every size; the cloud's lines show only with a cloud folder.
TEST_F(RecordingsScreen, TheTitleIsReadWholeAndTheLegendNamesOnlyPlacesThatExist) {
    for (const bool withCloud : {false, true}) {
        SCOPED_TRACE(withCloud ? "with a cloud folder" : "without a cloud folder");
        open(withCloud);
        const QString title = QString::fromStdString(platform::localizedString("SELECT_RECORDING_TO_PLAY"));
        for (const QSize size : {QSize(480, 320), QSize(568, 320), QSize(820, 614), QSize(1280, 800)}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            host->resize(size);
            screen->setGeometry(QRect(QPoint(0, 0), size));
            QApplication::processEvents();
            QLabel* label = screen->titleLabel();
            EXPECT_EQ(label->text(), title) << "elided";
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, label->width(), 1000), label->wordWrap() ? Qt::TextWordWrap : 0, title);
            EXPECT_LE(needed.width(), label->width());
            EXPECT_LE(needed.height(), label->height());
            EXPECT_GE(label->x(), screen->cancelButton()->geometry().right());
            EXPECT_LE(label->geometry().right(), screen->mailButton()->x());
        }
        std::vector<std::string> legend;
        for (auto* l : screen->legendView()->findChildren<QLabel*>())
            legend.push_back(l->text().toStdString());
        const bool namesCloud = std::any_of(legend.begin(), legend.end(), [](const std::string& t) {
            return t.find("cloud") != std::string::npos;
        });
        EXPECT_EQ(namesCloud, withCloud);
        delete screen;
        screen = nullptr;
        host.reset();
    }
}

// A session cut short (its recording holds 12 s less than its history) and one damaged at its
// start, among whole ones: each says what is missing in a short line under its name, which its
// row makes room for, read whole (wrapped where the window is narrow), clear of the name and of the
// next row; the full words are where the pointer rests. A whole row says nothing. In a wide
// window and in the narrowest the program allows.
TEST_F(RecordingsScreen, ARowNotWholeSaysWhatIsMissingUnderItsName) {
    const std::string cut = "20240103-080000.000 (0-20)", damaged = "20240104-080000.000 (0-12)";
    // What a kill or a power cut leaves mid-session: a recording that was never given its history.
    const std::string cutOff = "20240105-080000.000";
    rectest::SessionSpec twenty = bare(1);
    twenty.lengthSeconds = 20.0;
    for (const auto& [name, seconds] : {std::pair{A, 20.0}, std::pair{cut, 8.0}, std::pair{B, 20.0}}) {
        rectest::makeSession(folders, name, twenty);
        ASSERT_TRUE(testsupport::writeToneRecording(rec(name + ".m4a"), 440.0, seconds, testsupport::kNotWholeRate));
    }
    rectest::SessionSpec noHistory = bare(0);
    noHistory.history = false;
    rectest::makeSession(folders, damaged, noHistory);
    ASSERT_TRUE(testsupport::writeRecordingDamagedAtItsStart(rec(damaged + ".m4a"), 12.0));
    rectest::makeSession(folders, cutOff, noHistory);
    ASSERT_TRUE(testsupport::writeToneRecording(rec(cutOff + ".m4a"), 440.0, 72.0, testsupport::kNotWholeRate));
    open();
    ASSERT_EQ(screen->availableRecordings(), (std::vector<std::string>{A, B, cut, damaged, cutOff}));

    struct Row {
        std::string name;
        QString line;    // "" for none
        std::string words; // in the full words
    };
    const Row rows[] = {
        {A, "", ""},
        {B, "", ""},
        {cut, "12 seconds missing: they never reached the disk", "12 seconds of this session are missing"},
        {damaged, "Cut off: no history, and damaged at its start", "cannot be read from its start"},
        {cutOff, "Cut off after 1:12: its history was never written",
         "its history, status and analysis were never written"},
    };
    for (const int width : {820, static_cast<int>(platform::ui::Screen::kMinimumShortSide)}) {
        SCOPED_TRACE(width);
        screen->setGeometry(0, 0, width, 614);
        QApplication::processEvents();
        std::filesystem::create_directories("screenshots");
        screen->grab().save(QString("screenshots/recordings-not-whole-%1.png").arg(width));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            RecordingCell* cell = screen->tableView()->cellForRow(rowOf(row.name));
            ASSERT_NE(cell, nullptr);
            if (RecordingCell* next = screen->tableView()->cellForRow(rowOf(row.name) + 1)) {
                EXPECT_GE(next->y(), cell->geometry().bottom() + 1) << "the next row stands over this one";
            }
            EXPECT_EQ(field(row.name)->text().toStdString(), row.name);
            if (row.line.isEmpty()) {
                EXPECT_FALSE(cell->note->isVisibleTo(cell)) << cell->note->text().toStdString();
                // As tall as a row of one line, unless a narrow row puts its name on more.
                if (field(row.name)->shownLines().size() == 1) {
                    EXPECT_EQ(cell->height(), screen->tableView()->rowHeight());
                } else {
                    EXPECT_TRUE(cell->rect().contains(field(row.name)->geometry()));
                }
                continue;
            }
            const QLabel* note = cell->note;
            EXPECT_TRUE(note->isVisibleTo(cell));
            EXPECT_EQ(note->text(), row.line);
            EXPECT_NE(cell->toolTip().toStdString().find(row.words), std::string::npos) << cell->toolTip().toStdString();
            EXPECT_EQ(note->accessibleDescription(), cell->toolTip());
            // Under the name, inside the row, its whole text in its frame.
            EXPECT_GE(note->y(), field(row.name)->geometry().bottom() + 1);
            EXPECT_TRUE(cell->rect().contains(note->geometry())) << note->geometry().y() << "+" << note->height();
            const QRect needed = note->fontMetrics().boundingRect(QRect(0, 0, note->width(), 10000),
                                                                  Qt::TextWordWrap | Qt::AlignLeft, note->text());
            EXPECT_LE(needed.width(), note->width());
            EXPECT_LE(needed.height(), note->height());
            EXPECT_LE(note->geometry().right(), cell->width());
        }
    }
}
