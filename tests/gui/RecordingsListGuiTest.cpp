// The recordings list in a real window on the private X server, driven as a person drives it:
// the list of sessions, choosing a row, renaming by typing, deleting in trash mode, and
// choosing a session for replay; the rows of sessions not whole. Screenshots (landscape and
// portrait) go to screenshots/.

#include "gui/RecordingsListWindow.h"

#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "interface/AlertButton.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "remote/cloud/CloudTestSupport.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"
#include "session/AdxHistoryObject.h"
#include "support/FoldersUnderARoot.h"
#include "support/NotWholeRecordings.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using guisupport::kPatience;
using guisupport::writeWholeSession;
using guisupport::waitFor;
using screens::PickFileToPlayVC;

namespace {

const std::string A = "20240101-120000.000 (0-02)";
const std::string B = "20240102-090000.000 (1-10)";

void write(const std::string& path) { std::ofstream(path) << "x"; }


struct Opener : interface::ModalViewControllerDelegate {
    std::optional<std::any> report;
    void actionsCompletedFor(QObject*, const std::any& info) override { report = info; }
};

class RecordingsListGui : public guisupport::RecordingsListWindow {
protected:
    RecordingsListGui() : RecordingsListWindow("gui-recordings") {}
    void open(int w, int h, AIXiCloudManager* cloud = nullptr) { RecordingsListWindow::open(w, h, cloud, &opener); }
    int rowOf(const std::string& name) const {
        const auto& l = screen->availableRecordings();
        const auto it = std::find(l.begin(), l.end(), name);
        return it == l.end() ? -1 : static_cast<int>(it - l.begin());
    }
    screens::recordings::RecordingCell* cell(const std::string& name) const {
        return screen->tableView()->cellForRow(rowOf(name));
    }
    void click(QWidget* w, QPoint at = {}) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
        QApplication::processEvents();
    }
    // `name` chosen, then Export: the alert of its places (nullptr when none shows).
    std::shared_ptr<interface::DLAVAlertView> exportChoicesFor(const std::string& name) {
        click(cell(name), QPoint(5, 5));
        waitFor([&] { return screen->exportButton()->isEnabled(); }, kPatience);
        if (!screen->exportButton()->isEnabled())
            return nullptr;
        click(screen->exportButton());
        waitFor(guisupport::alertShown, kPatience);
        return interface::DLAVAlertViewController::sharedController().currentAlertView();
    }

    Opener opener;
};

} // namespace

TEST_F(RecordingsListGui, ListRenameByTypingDeleteInTrashModeAndChooseForReplay) {
    GUI_REQUIRE_XVFB();
    writeWholeSession(folders, A);
    writeWholeSession(folders, B);
    write(folders.dir("Documents") + "/" + A + " - dCopy.m4a");
    write(folders.dir("samples") + "/Dog Barking Sample.m4a");
    write(folders.dir("samples") + "/Dog Barking Sample.his");
    open(1024, 768);
    waitFor([&] { return screen->tableView()->rowCount() == 4; }, kPatience);
    ASSERT_EQ(screen->tableView()->rowCount(), 4);
    guisupport::saveScreenshot(window.get(), "recordings-landscape");

    // Choose B by clicking its row (left of the name), then click its name and type.
    click(cell(B), QPoint(5, cell(B)->height() / 2));
    waitFor([&] { return screen->selectedFile() == B && screen->doneButton()->isEnabled(); }, kPatience);
    EXPECT_EQ(screen->selectedFile(), B);
    EXPECT_TRUE(screen->doneButton()->isEnabled());
    screens::recordings::NameField* field = cell(B)->nameField;
    ASSERT_TRUE(field->isEnabled());
    click(field);
    waitFor([&] { return field->hasFocus(); }, kPatience);
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, "Evening/walk");
    EXPECT_EQ(field->text(), QStringLiteral("Eveningwalk"));
    QTest::keyClicks(field, " alone");
    guisupport::saveScreenshot(window.get(), "recordings-renaming");
    QTest::keyClick(field, Qt::Key_Return);
    waitFor(
        [&] {
            return fs::exists(folders.dir("recordings") + "/Eveningwalk alone.m4a") &&
                   fs::exists(folders.dir("summaries") + "/Eveningwalk alone[000].arl") && rowOf("Eveningwalk alone") >= 0;
        },
        kPatience);
    EXPECT_TRUE(fs::exists(folders.dir("recordings") + "/Eveningwalk alone.m4a"));
    EXPECT_TRUE(fs::exists(folders.dir("summaries") + "/Eveningwalk alone[000].arl"));
    ASSERT_GE(rowOf("Eveningwalk alone"), 0);

    // Export offers its places in a real alert, each choice whole.
    interface::installAlertService();
    std::shared_ptr<interface::DLAVAlertView> choices = exportChoicesFor("Eveningwalk alone");
    ASSERT_NE(choices, nullptr);
    guisupport::saveScreenshot(window.get(), "recordings-export-choices");
    for (int i = 0; i < choices->numberOfButtons(); ++i) {
        QPushButton* b = choices->buttonAtIndex(i);
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->text().toStdString();
    }
    click(choices->buttonAtIndex(choices->cancelButtonIndex()));
    waitFor([] { return interface::DLAVAlertViewController::sharedController().currentAlertView() == nullptr; },
            kPatience);
    frame::AlertService::install(nullptr);

    // Trash mode: the delete button of A removes it, its companions and its Documents copy.
    click(screen->trashButton());
    waitFor([&] { return cell(A) && cell(A)->deleteButton->isVisible(); }, kPatience);
    ASSERT_NE(cell(A), nullptr);
    ASSERT_TRUE(cell(A)->deleteButton->isVisible());
    EXPECT_FALSE(cell("Dog Barking Sample")->deleteButton->isVisible());
    guisupport::saveScreenshot(window.get(), "recordings-trash");
    // The row's Delete asks first; the alert's Delete button deletes.
    interface::installAlertService();
    click(cell(A)->deleteButton);
    waitFor(guisupport::alertShown, kPatience);
    std::shared_ptr<interface::DLAVAlertView> question =
        interface::DLAVAlertViewController::sharedController().currentAlertView();
    ASSERT_NE(question, nullptr);
    EXPECT_GE(rowOf(A), 0); // nothing is deleted yet
    guisupport::saveScreenshot(window.get(), "recordings-delete-question");
    QPushButton* confirm = question->buttonAtIndex(question->indexOfButtonWithTitle(
        platform::localizedString("DELETE_RECORDING_BUTTON_TITLE")));
    ASSERT_NE(confirm, nullptr);
    click(confirm);
    waitFor(
        [&] {
            return rowOf(A) == -1 && rowOf(A + " - dCopy") == -1 &&
                   !fs::exists(folders.dir("recordings") + "/" + A + ".m4a") &&
                   !fs::exists(folders.dir("Documents") + "/" + A + " - dCopy.m4a") &&
                   interface::DLAVAlertViewController::sharedController().currentAlertView() == nullptr;
        },
        kPatience);
    frame::AlertService::install(nullptr);
    EXPECT_EQ(rowOf(A), -1);
    EXPECT_EQ(rowOf(A + " - dCopy"), -1);
    EXPECT_FALSE(fs::exists(folders.dir("recordings") + "/" + A + ".m4a"));
    EXPECT_FALSE(fs::exists(folders.dir("Documents") + "/" + A + " - dCopy.m4a"));
    click(screen->trashButton());
    waitFor([&] { return cell("Eveningwalk alone") && !cell("Eveningwalk alone")->deleteButton->isVisible(); }, kPatience);

    // Choose the renamed session and play it: the opener gets it.
    click(cell("Eveningwalk alone"), QPoint(5, 5));
    waitFor([&] { return screen->selectedFile() == "Eveningwalk alone" && screen->doneButton()->isEnabled(); },
            kPatience);
    click(screen->doneButton());
    waitFor([&] { return opener.report.has_value(); }, kPatience);
    ASSERT_TRUE(opener.report.has_value());
    const auto* info = std::any_cast<session::AdxSessionRecordingFileInfo>(&*opener.report);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->baseFilenameSansExt, "Eveningwalk alone");
}

TEST_F(RecordingsListGui, PortraitWindowKeepsTheBarTheRowsAndTheLegend) {
    GUI_REQUIRE_XVFB();
    writeWholeSession(folders, A);
    writeWholeSession(folders, B);
    open(700, 1000);
    click(cell(A), QPoint(5, 5));
    waitFor([&] { return screen->selectedFile() == A; }, kPatience);
    const std::string path = guisupport::saveScreenshot(window.get(), "recordings-portrait");
    ASSERT_FALSE(path.empty());
    const QImage picture(QString::fromStdString(path));
    // The chosen row is shaded, the table below it is not.
    const QRect row = cell(A)->geometry().translated(0, screen->tableView()->y() + screen->tableView()->viewport()->y());
    const QColor chosen = picture.pixelColor(row.left() + 2, row.center().y());
    EXPECT_LT(chosen.lightness(), 235);
    EXPECT_TRUE(screen->legendView()->isVisible());
    EXPECT_LE(screen->mailButton()->geometry().right(), screen->width());
    EXPECT_LE(screen->titleLabel()->geometry().right(), screen->mailButton()->x());
    EXPECT_GE(screen->titleLabel()->x(), screen->cancelButton()->geometry().right());

    // A phone-sized window lays the legend out in one column.
    window->resize(667, 375);
    screen->setGeometry(0, 0, 667, 375);
    waitFor([&] { return window->size() == QSize(667, 375); }, kPatience);
    guisupport::settleDrawn(window.get());
    guisupport::saveScreenshot(window.get(), "recordings-phone");
    EXPECT_LE(screen->titleLabel()->geometry().right(), screen->mailButton()->x());
}

// Recordings -> Export, in the narrowest window the program allows, with the cloud folder on:
// "Copy to the cloud folder's Documents" and "Copy to the protected cloud area" were cut at both
// ends. Each choice now shows whole, inside the alert and the window. In the smallest window
// both ways the alert is taller than the window: its last choices were cut off below and could
// not be reached; its rows now scroll (the wheel), and each choice can be brought whole into
// view and chosen.
TEST_F(RecordingsListGui, EveryExportChoiceShowsWholeInTheNarrowestWindow) {
    GUI_REQUIRE_XVFB();
    cloudtest::CloudSetup cloud;
    writeWholeSession(folders, A);
    const int shortSide = static_cast<int>(platform::ui::Screen::kMinimumShortSide);
    const int longSide = static_cast<int>(platform::ui::Screen::kMinimumLongSide);
    open(shortSide, longSide, cloud.manager.get());
    waitFor([&] { return cell(A) != nullptr; }, kPatience);
    ASSERT_NE(cell(A), nullptr);
    interface::installAlertService();
    for (const QSize shape : {QSize(shortSide, longSide), QSize(shortSide, shortSide)}) {
        SCOPED_TRACE(::testing::Message() << shape.width() << "x" << shape.height());
        guisupport::resizeWindow(window.get(), shape);
        std::shared_ptr<interface::DLAVAlertView> choices = exportChoicesFor(A);
        ASSERT_NE(choices, nullptr);
        guisupport::saveScreenshot(window.get(), "recordings-export-" + std::to_string(shape.width()) + "x" +
                                                     std::to_string(shape.height()));
        const QString cloudChoice =
            QString::fromStdString(platform::localizedString("FILE_PICKER_COPY_TO_ICLOUD_BUTTON_TITLE"));
        EXPECT_GE(choices->indexOfButtonWithTitle(cloudChoice.toStdString()), 0) << "the cloud folder is offered";
        QWidget* panel = choices->buttonAtIndex(0)->parentWidget();
        // The wheel over the alert, a notch at a time, until `b` is inside it (or it moves no
        // more).
        const auto scrollIntoView = [panel](QPushButton* b, int notch) {
            for (int turn = 0; turn < 50 && !panel->rect().contains(b->geometry()); ++turn) {
                const QRect before = b->geometry();
                const QPointF at(panel->width() / 2.0, panel->height() / 2.0);
                QWheelEvent wheel(at, panel->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(panel, &wheel);
                QApplication::processEvents();
                if (b->geometry() == before)
                    break;
            }
        };
        for (int i = 0; i < choices->numberOfButtons(); ++i) {
            QPushButton* b = choices->buttonAtIndex(i);
            SCOPED_TRACE(b->text().toStdString());
            scrollIntoView(b, -120);
            scrollIntoView(b, 120);
            const double room = b->width() - 2 * interface::AlertButton::kTitleInset;
            const QRectF text = QFontMetricsF(b->font()).boundingRect(QRectF(0, 0, room, 1e6),
                                                                      Qt::AlignHCenter | Qt::TextWordWrap, b->text());
            EXPECT_LE(text.width(), room);
            EXPECT_LE(text.height(), b->height());
            EXPECT_TRUE(panel->rect().contains(b->geometry()));
            EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                            .contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
        }
        guisupport::saveScreenshot(window.get(), "recordings-export-" + std::to_string(shape.width()) + "x" +
                                                     std::to_string(shape.height()) + "-scrolled");
        QPushButton* cancel = choices->buttonAtIndex(choices->cancelButtonIndex());
        scrollIntoView(cancel, 120);
        click(cancel);
        waitFor([] { return interface::DLAVAlertViewController::sharedController().currentAlertView() == nullptr; },
                kPatience);
        ASSERT_EQ(interface::DLAVAlertViewController::sharedController().currentAlertView(), nullptr);
    }
    frame::AlertService::install(nullptr);
}

// A session a power cut took the end of, and one damaged at its start, among whole ones, in a
// landscape and a portrait window: each says what is missing in a line under its name, whole
// and clear of the name (which stays editable) and of the rows around it. Screenshots:
// recordings-not-whole-*.
TEST_F(RecordingsListGui, ARowNotWholeSaysWhatIsMissingInEveryShape) {
    GUI_REQUIRE_XVFB();
    const std::string cut = "20240103-080000.000 (1-00)", damaged = "20240104-080000.000 (0-12)";
    writeWholeSession(folders, A);
    writeWholeSession(folders, B);
    writeWholeSession(folders, cut);
    ASSERT_TRUE(testsupport::writeHistoryOf(folders.dir("summaries") + "/" + cut + ".his", 60.0));
    ASSERT_TRUE(testsupport::writeToneRecording(folders.dir("recordings") + "/" + cut + ".m4a", 440.0, 8.0,
                                                testsupport::kNotWholeRate));
    ASSERT_TRUE(
        testsupport::writeRecordingDamagedAtItsStart(folders.dir("recordings") + "/" + damaged + ".m4a", 12.0));
    open(1024, 768);
    waitFor([&] { return screen->tableView()->rowCount() == 4; }, kPatience);
    ASSERT_EQ(screen->tableView()->rowCount(), 4);
    click(cell(cut), QPoint(5, 5));
    waitFor([&] { return screen->selectedFile() == cut; }, kPatience);
    ASSERT_TRUE(cell(cut)->nameField->isEnabled()) << "the chosen row's name cannot be edited";

    const std::pair<std::string, QString> notes[] = {
        {cut, QStringLiteral("52 seconds missing: they never reached the disk")},
        // Its history was never written either: a session cut off.
        {damaged, QStringLiteral("Cut off: no history, and damaged at its start")},
    };
    for (const QSize shape : {QSize(1024, 768), QSize(375, 667)}) {
        const std::string shapeName = shape.width() > shape.height() ? "landscape" : "portrait";
        SCOPED_TRACE(shapeName);
        guisupport::resizeWindow(window.get(), shape);
        screen->setGeometry(0, 0, shape.width(), shape.height());
        guisupport::settleDrawn(window.get());
        EXPECT_FALSE(guisupport::saveScreenshot(window.get(), "recordings-not-whole-" + shapeName).empty());
        QWidget* viewport = screen->tableView()->viewport();
        for (const auto& [name, line] : notes) {
            SCOPED_TRACE(name);
            screens::recordings::RecordingCell* row = cell(name);
            ASSERT_NE(row, nullptr);
            const QLabel* note = row->note;
            EXPECT_TRUE(note->isVisible());
            EXPECT_EQ(note->text(), line);
            const QRect field = row->nameField->geometry();
            EXPECT_GE(note->y(), field.bottom() + 1) << "the line stands over the name";
            EXPECT_TRUE(row->rect().contains(note->geometry()));
            const QRect needed = note->fontMetrics().boundingRect(QRect(0, 0, note->width(), 10000),
                                                                  Qt::TextWordWrap | Qt::AlignLeft, note->text());
            EXPECT_LE(needed.width(), note->width());
            EXPECT_LE(needed.height(), note->height());
            EXPECT_LE(row->mapTo(viewport, note->geometry().bottomRight()).x(), viewport->width());
            // The name is read whole beside its icons.
            EXPECT_GE(field.width(), row->nameField->fontMetrics().horizontalAdvance(row->nameField->text()));
            if (auto* next = screen->tableView()->cellForRow(rowOf(name) + 1)) {
                EXPECT_GE(next->y(), row->geometry().bottom() + 1);
            }
        }
    }
    // In trash mode the line stops short of the row's Delete button, as the name does.
    click(screen->trashButton());
    waitFor([&] { return cell(damaged) && cell(damaged)->deleteButton->isVisible(); }, kPatience);
    guisupport::settleDrawn(window.get());
    EXPECT_FALSE(guisupport::saveScreenshot(window.get(), "recordings-not-whole-portrait-trash").empty());
    for (const auto& [name, line] : notes) {
        SCOPED_TRACE(name);
        screens::recordings::RecordingCell* row = cell(name);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->deleteButton->isVisible());
        EXPECT_LT(row->note->geometry().right(), row->deleteButton->x());
        EXPECT_LE(row->note->fontMetrics()
                      .boundingRect(QRect(0, 0, row->note->width(), 10000), Qt::TextWordWrap, row->note->text())
                      .height(),
                  row->note->height());
        EXPECT_TRUE(row->rect().contains(row->note->geometry()));
    }
}
