// Where the keyboard goes when an alert or a sheet of the recordings list closes, by the one rule
// every panel follows: back to the control that had it, or, when that control can no longer take
// it (a row's Delete button gone with its row, an opener disabled), to the first control of the
// screen left on top. Each case ends with Return, and what Return does tells where the keyboard
// went: left on no control (or on the alert gone), Return does nothing until Tab. Export disables
// itself as its choices come: the keys it held went on to the bin beside it, and came back there;
// they go to the list, whose chosen row the owner acts on next.

#include "screens/recordings/PickFileToPlayVC.h"

#include "RecordingsTestSupport.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/KitAlertService.h"
#include "platform/ui/ViewController.h"
#include "screens/recordings/RecordingsTableView.h"
#include "session/AdxFileSystemModel.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <any>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace screens;

namespace {

const std::string A = "20240101-120000.000 (0-02)";
const std::string B = "20240102-090000.000 (1-10)";

// The screen the list is opened over: three controls, the middle one opens the list, which it
// takes away again when the list reports (Play or Cancel).
class ScreenBelow : public platform::ui::ViewController, public interface::ModalViewControllerDelegate {
public:
    ScreenBelow(QWidget* parent, std::function<PickFileToPlayVC*()> makeList)
        : ViewController(parent), makeList_(std::move(makeList)) {
        auto* layout = new QVBoxLayout(this);
        for (const char* name : {"first", "opener", "third"}) {
            auto* b = new QPushButton(name, this);
            b->setObjectName(name);
            b->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(b);
            buttons.push_back(b);
        }
        QObject::connect(buttons[1], &QPushButton::clicked, this, [this] {
            PickFileToPlayVC* list = makeList_();
            list->setDelegate(this);
            list->setEscapeButton([list] { return list->cancelButton(); });
            presentViewController(list, false);
        });
    }
    void actionsCompletedFor(QObject*, const std::any& info) override {
        ++reports;
        last = info;
        dismissViewControllerAnimated(false);
    }
    std::vector<QPushButton*> buttons;
    int reports = 0;
    std::any last;

private:
    std::function<PickFileToPlayVC*()> makeList_;
};

class KeyboardReturnsOverTheList : public ::testing::Test {
protected:
    void SetUp() override {
        rectest::ensureApplication();
        rectest::makeSession(folders, A);
        rectest::makeSession(folders, B);
        interface::installAlertService();
        host = rectest::makeHostWindow(1024, 768);
        below = new ScreenBelow(host.get(), [this] {
            PickFileToPlayServices services;
            services.fsModel = &model;
            services.folders = &folders;
            services.useSharedCloud = false;
            return new PickFileToPlayVC(services);
        });
        below->setGeometry(host->rect());
        below->show();
        host->activateWindow(); // focus events follow only the active window
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    }
    void TearDown() override {
        auto& alerts = interface::DLAVAlertViewController::sharedController();
        while (auto alert = alerts.currentAlertView())
            alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
        rectest::waitUntil([&] { return alerts.alertViews().empty(); }, 30);
        host.reset();
    }
    void press(Qt::Key key) {
        QTest::keyClick(host->windowHandle(), key);
        QApplication::processEvents();
    }
    QWidget* focus() const { return host->focusWidget(); }
    PickFileToPlayVC* list() const { return dynamic_cast<PickFileToPlayVC*>(below->presentedViewController()); }
    // The list opened from the screen below, as a person opens it: the keyboard on its opener.
    PickFileToPlayVC* openList() {
        below->buttons[1]->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        rectest::waitUntil([&] { return list() && list()->isVisible(); }, 30);
        return list();
    }
    std::shared_ptr<interface::DLAVAlertView> waitForAlert() {
        auto& alerts = interface::DLAVAlertViewController::sharedController();
        rectest::waitUntil([&] { return alerts.currentAlertView() && alerts.currentAlertView()->isVisible(); }, 30);
        return alerts.currentAlertView();
    }
    bool alertGone() {
        auto& alerts = interface::DLAVAlertViewController::sharedController();
        return rectest::waitUntil([&] { return alerts.alertViews().empty(); }, 30);
    }
    // The row of the list with the keyboard on it, chosen.
    void chooseFirstRow(PickFileToPlayVC* screen) {
        screen->tableView()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Down);
    }

    rectest::Folders folders;
    session::AdxFileSystemModel model;
    std::unique_ptr<QWidget> host;
    ScreenBelow* below = nullptr;
};

// What Return, pressed once the alert or sheet has closed, is seen to do.
enum class ReturnDoes {
    PlaysTheChosenRow,   // on the list: the list reports the chosen session
    AsksToDeleteAgain,   // on a row's Delete button: the question comes again
    ClosesTheList,       // on the list's Cancel, its first control: the list reports nothing chosen
    OpensTheListAgain,   // on the opener below
    PressesTheFirstBelow // on the first control of the screen below
};

struct Case {
    const char* what;
    // Leads the keyboard to its control, opens the alert or sheet and closes it again; returns the
    // control the keyboard should be on afterwards.
    std::function<QWidget*()> road;
    ReturnDoes returnDoes;
};

} // namespace

TEST_F(KeyboardReturnsOverTheList, KeyboardReturnsToTheControlThatHadItOrTheFirstOfTheScreenOnTop) {
    const Case cases[] = {
        {"the delete question asked by the list's Delete key, answered Cancel by Esc",
         [this]() -> QWidget* {
             PickFileToPlayVC* screen = openList();
             chooseFirstRow(screen);
             press(Qt::Key_Delete);
             EXPECT_NE(waitForAlert(), nullptr) << "no question";
             press(Qt::Key_Escape);
             EXPECT_TRUE(alertGone());
             return screen->tableView();
         },
         ReturnDoes::PlaysTheChosenRow},
        {"the delete question asked by a row's Delete button, answered Cancel by Esc",
         [this]() -> QWidget* {
             PickFileToPlayVC* screen = openList();
             screen->trashButton()->click();
             QWidget* button = screen->tableView()->cellForRow(1)->deleteButton;
             button->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Space);
             EXPECT_NE(waitForAlert(), nullptr) << "no question";
             press(Qt::Key_Escape);
             EXPECT_TRUE(alertGone());
             return button;
         },
         ReturnDoes::AsksToDeleteAgain},
        {"the delete question asked by a row's Delete button, answered Delete: the button went with its row",
         [this]() -> QWidget* {
             PickFileToPlayVC* screen = openList();
             screen->trashButton()->click();
             screen->tableView()->cellForRow(1)->deleteButton->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Space);
             EXPECT_NE(waitForAlert(), nullptr) << "no question";
             press(Qt::Key_Tab); // from Cancel, the harmless default, to Delete
             press(Qt::Key_Return);
             EXPECT_TRUE(alertGone());
             EXPECT_TRUE(rectest::waitUntil([&] { return screen->availableRecordings().size() == 1; }, 30))
                 << "the session was not deleted";
             return screen->cancelButton();
         },
         ReturnDoes::ClosesTheList},
        {"the export choices, answered Cancel by Esc: Export disabled itself as they came",
         [this]() -> QWidget* {
             PickFileToPlayVC* screen = openList();
             chooseFirstRow(screen);
             screen->exportButton()->setFocus(Qt::TabFocusReason);
             press(Qt::Key_Space);
             EXPECT_NE(waitForAlert(), nullptr) << "no choices";
             EXPECT_FALSE(screen->exportButton()->isEnabled());
             press(Qt::Key_Escape);
             EXPECT_TRUE(alertGone());
             return screen->tableView();
         },
         ReturnDoes::PlaysTheChosenRow},
        {"the list, closed by Esc",
         [this]() -> QWidget* {
             PickFileToPlayVC* screen = openList();
             chooseFirstRow(screen);
             press(Qt::Key_Escape);
             return below->buttons[1];
         },
         ReturnDoes::OpensTheListAgain},
        {"the list, closed by Esc after its opener was disabled",
         [this]() -> QWidget* {
             openList();
             below->buttons[1]->setEnabled(false);
             press(Qt::Key_Escape);
             return below->buttons[0];
         },
         ReturnDoes::PressesTheFirstBelow},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (QPushButton* b : below->buttons)
            b->setEnabled(true);
        QWidget* expected = c.road();
        if (::testing::Test::HasFatalFailure())
            return;
        QApplication::processEvents();
        EXPECT_EQ(focus(), expected) << "the keyboard is on "
                                     << (focus() ? focus()->metaObject()->className() + std::string(" ") +
                                                       focus()->objectName().toStdString() + " " +
                                                       focus()->toolTip().toStdString()
                                                 : std::string("nothing"));

        int firstPressed = 0;
        QObject::connect(below->buttons[0], &QPushButton::clicked, below, [&firstPressed] { ++firstPressed; });
        const int reportsBefore = below->reports;
        PickFileToPlayVC* shown = list();
        press(Qt::Key_Return);
        switch (c.returnDoes) {
        case ReturnDoes::PlaysTheChosenRow: {
            EXPECT_TRUE(rectest::waitUntil([&] { return below->reports > reportsBefore; }, 10)) << "Return did nothing";
            const auto* info = std::any_cast<session::AdxSessionRecordingFileInfo>(&below->last);
            EXPECT_TRUE(info && info->baseFilenameSansExt == A) << "the list closed without the chosen session";
            break;
        }
        case ReturnDoes::AsksToDeleteAgain:
            EXPECT_NE(waitForAlert(), nullptr) << "Return did not ask again";
            press(Qt::Key_Escape);
            EXPECT_TRUE(alertGone());
            EXPECT_TRUE(shown && shown->isVisible());
            break;
        case ReturnDoes::ClosesTheList:
            EXPECT_TRUE(rectest::waitUntil([&] { return below->reports > reportsBefore; }, 10)) << "Return did nothing";
            EXPECT_FALSE(below->reports > reportsBefore && below->last.has_value()) << "the list closed with a session";
            break;
        case ReturnDoes::OpensTheListAgain:
            EXPECT_TRUE(rectest::waitUntil([&] { return list() && list()->isVisible(); }, 30))
                << "Return did not open the list";
            break;
        case ReturnDoes::PressesTheFirstBelow:
            EXPECT_EQ(firstPressed, 1) << "Return did not press the first control below";
            break;
        }
        QObject::disconnect(below->buttons[0], &QPushButton::clicked, below, nullptr);
        // Back to the screen below alone for the next case.
        if (list())
            below->dismissViewControllerAnimated(false);
        rectest::waitUntil([&] { return !list(); }, 30);
    }
}
