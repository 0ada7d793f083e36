// The title screen in a host window on the offscreen platform: its buttons open their screens
// (placeholders until the real ones are wired), reports come back through the delegate, a live
// monitoring screen is returned to, and the information view opens by itself at the fifth start.

#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "interface/AdxTopNavController.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/title/MainViewController.h"
#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/setup/MonitorSetupVC.h"
#include "settings/SettingsViewController.h"
#include "screens/title/TitleInfoView.h"
#include "session/AudioModel.h"
#include "support/NoAlertLeft.h"
#include "support/OffscreenApplication.h"
#include "support/DueWork.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QKeySequence>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <gtest/gtest.h>
#include <algorithm>
#include <limits>
#include <memory>

namespace {

using screens::MainViewController;

struct Host {
    std::unique_ptr<QWidget> window;
    interface::AdxTopNavController* nav = nullptr;
    MainViewController* main = nullptr;

    explicit Host(platform::ui::Size size) {
        testsupport::ensureOffscreenApplication("test_screens");
        window = std::make_unique<QWidget>();
        window->resize(static_cast<int>(size.width), static_cast<int>(size.height));
        platform::ui::Windows::registerWindow(window.get(), platform::ui::Windows::kLevelNormal);
        platform::ui::Screen::followWindow(window.get());
        main = new MainViewController;
        nav = new interface::AdxTopNavController(main, window.get());
        nav->setNavigationBarHidden(true);
        nav->setGeometry(window->rect());
        window->show();
        nav->viewWillAppear(false);
        nav->viewDidAppear(false);
    }
    ~Host() {
        window.reset();
        platform::ui::Screen::followWindow(nullptr);
    }

    platform::ui::ViewController* top() const {
        platform::ui::ViewController* t = nav->topViewController();
        if (auto* p = nav->presentedViewController())
            t = p;
        if (t && t->presentedViewController())
            t = t->presentedViewController();
        return t;
    }
};

// The window made active (focus events follow only the active window).
void activate(QWidget* window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
}

// One key as the keyboard gives it: to the window, which hands it to its focus.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
    QApplication::processEvents();
}

// The manual clock moves `seconds` forward in small steps, running what falls due.
void pump(double seconds) {
    const double step = 0.05;
    for (double t = 0; t < seconds - 1e-9; t += step) {
        platform::Clock::advance(step);
        testsupport::runDue();
    }
}

} // namespace

class MainViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An alert an earlier test of this program left on the shared alert stack keeps its
        // input guard on, which takes every key aimed at this window: it goes first.
        testsupport::ensureOffscreenApplication("test_screens");
        testsupport::clearAlertStack();
        platform::Clock::setManual(true);
        auto& store = platform::UserDefaults::standard();
        store.setInteger(MainViewController::kInfoExecutionCountKey, 0);
        store.setString(MainViewController::kVersionForAppPromoKey, TESSIVON_VERSION);
    }
    void TearDown() override { platform::Clock::setManual(false); }
};

TEST_F(MainViewControllerTest, EveryButtonOpensAScreenWhoseReportClosesIt) {
    Host host({1024, 700});
    auto* main = host.main;
    ASSERT_NE(main->monitorButton(), nullptr);
    EXPECT_FALSE(main->isPromoTitleInUse());
    struct Press {
        QPushButton* button;
        bool (*isExpected)(QWidget*);
    };
    const Press presses[] = {
        {main->playbackButton(), [](QWidget* w) { return dynamic_cast<screens::PickFileToPlayVC*>(w) != nullptr; }},
        {main->optionsButton(),
         [](QWidget* w) { return dynamic_cast<settings::SettingsViewController*>(w) != nullptr; }},
        {main->monitorSettingsButton(), [](QWidget* w) { return dynamic_cast<screens::MonitorSetupVC*>(w) != nullptr; }},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.button->text().toStdString());
        press.button->click();
        auto* opened = host.top();
        ASSERT_NE(opened, main);
        EXPECT_TRUE(press.isExpected(opened));
        EXPECT_TRUE(main->monitorButton()->isEnabled()) << "the buttons are enabled again after the press";
        // The screen's cancel or done report.
        main->actionsCompletedFor(opened, std::any());
        EXPECT_EQ(host.top(), main);
        EXPECT_FALSE(main->monitorPendingSpinner()->isAnimating());
        EXPECT_EQ(session::AudioModel::sharedInstance().delegate(), main);
    }
}

TEST_F(MainViewControllerTest, ALiveMonitoringScreenIsShownAgainAndKeepsTheModel) {
    Host host({1024, 700});
    auto* main = host.main;
    // The set-up screen's "START MONITORING" pushes the monitoring screen.
    main->monitorSettingsButton()->click();
    auto* setup = host.top();
    ASSERT_NE(setup, main);
    main->actionsCompletedFor(setup, std::any(std::string("START MONITORING")));
    auto* live = main->monitoringScreen();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(host.nav->topViewController(), live);
    EXPECT_TRUE(main->monitorPendingSpinner()->isAnimating()) << "pending until the monitoring screen returns";

    // The monitoring screen owns the model's delegate; a report of another screen leaves it.
    session::AudioModel::sharedInstance().setDelegate(nullptr);
    main->actionsCompletedFor(nullptr, std::any());
    EXPECT_EQ(session::AudioModel::sharedInstance().delegate(), nullptr);

    // The monitor and monitor-settings buttons return to it and present nothing.
    main->monitorSettingsButtonClicked();
    EXPECT_EQ(host.top(), live);
    main->monitorButtonClicked();
    EXPECT_EQ(host.top(), live);
    EXPECT_EQ(main->monitoringScreen(), live);

    // Its report pops it and the title screen takes the model back.
    main->actionsCompletedFor(live, std::any());
    EXPECT_EQ(main->monitoringScreen(), nullptr);
    EXPECT_EQ(host.nav->topViewController(), main);
    EXPECT_FALSE(main->monitorPendingSpinner()->isAnimating());
    EXPECT_EQ(session::AudioModel::sharedInstance().delegate(), main);
}

// "How it works" stood readable for about two seconds after Done while its view faded into the
// info button: Done takes the picture and the texts away at once; only the panel shrinks.
TEST_F(MainViewControllerTest, TheInformationTextGoesAtOnceOnDone) {
    Host host({1024, 700});
    auto* main = host.main;
    main->infoButton()->click();
    pump(3.5);
    ASSERT_NE(main->infoView(), nullptr);
    QPointer<screens::TitleInfoView> view = main->infoView();
    ASSERT_TRUE(view->titleLabel()->isVisible());
    main->infoView()->doneButton()->click();
    pump(0.1);
    ASSERT_TRUE(view) << "the panel shrinks back into the info button";
    EXPECT_TRUE(view->isVisible());
    std::vector<QWidget*> shown;
    for (QWidget* w : view->findChildren<QWidget*>())
        if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPushButton*>(w)))
            shown.push_back(w);
    EXPECT_TRUE(shown.empty()) << shown.size() << " texts still shown, the first " << shown.front()->objectName().toStdString();
    pump(3.5);
    EXPECT_TRUE(!view || view->isHidden()) << "gone once it has shrunk";
}

TEST_F(MainViewControllerTest, TheInformationViewOpensByItselfAtTheFifthStartAndOnPress) {
    platform::UserDefaults::standard().setInteger(MainViewController::kInfoExecutionCountKey, 4);
    Host host({1024, 700});
    auto* main = host.main;
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(MainViewController::kInfoExecutionCountKey), 5);
    pump(0.5);
    ASSERT_NE(main->infoView(), nullptr);
    EXPECT_FALSE(main->monitorButton()->isEnabled());
    pump(3.0);
    EXPECT_NEAR(main->infoView()->opacity(), 1.0, 1e-6);
    EXPECT_EQ(main->infoView()->geometry().size(), host.window->size());
    main->infoView()->doneButton()->click();
    EXPECT_EQ(main->infoView(), nullptr);
    EXPECT_TRUE(main->monitorButton()->isEnabled());
    pump(3.5);

    // A count other than 4 or 8 leaves it closed until the info button is pressed.
    platform::UserDefaults::standard().setInteger(MainViewController::kInfoExecutionCountKey, 5);
    Host second({1024, 700});
    pump(0.5);
    EXPECT_EQ(second.main->infoView(), nullptr);
    second.main->infoButton()->click();
    pump(0.5);
    EXPECT_NE(second.main->infoView(), nullptr);
}

// A damaged store holding the largest count: the start counts no further (no overflow).
TEST_F(MainViewControllerTest, AStartCountAtItsLargestStaysThere) {
    const auto largest = std::numeric_limits<std::int64_t>::max();
    platform::UserDefaults::standard().setInteger(MainViewController::kInfoExecutionCountKey, largest);
    Host host({1024, 700});
    pump(0.5);
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(MainViewController::kInfoExecutionCountKey), largest);
    EXPECT_EQ(host.main->infoView(), nullptr);
}

TEST_F(MainViewControllerTest, ThePortraitWindowSwitchesThePictureAndKeepsTheMenuInside) {
    Host host({1024, 700});
    EXPECT_EQ(host.main->bgImageName(), "Tessivon.png");
    host.window->resize(600, 900);
    host.nav->setGeometry(host.window->rect());
    QApplication::processEvents();
    EXPECT_EQ(host.main->bgImageName(), "Tessivon - Portrait.png");
    const QRect inside = host.window->rect();
    for (QPushButton* b : {host.main->monitorButton(), host.main->feedbackButton()})
        EXPECT_TRUE(inside.contains(QRect(b->mapTo(host.window.get(), QPoint(0, 0)), b->size())));
}

// The build month keeps clear of the heading (the title and its subtitle, or the promotional
// title a new version opens with) and stays whole inside the window, at every size from the
// smallest window up and in both shapes.
TEST_F(MainViewControllerTest, TheBuildMonthKeepsClearOfTheHeading) {
    const platform::ui::Size sizes[] = {{480, 320}, {320, 480}, {568, 320}, {640, 360}, {812, 375},
                                        {1024, 700}, {1280, 800}, {768, 1024}, {600, 900}};
    for (const bool promotion : {false, true})
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)) +
                     (promotion ? ", promotional title" : ""));
        // A version not seen before opens with the promotional title.
        platform::UserDefaults::standard().setString(MainViewController::kVersionForAppPromoKey,
                                                     promotion ? "" : TESSIVON_VERSION);
        Host host(size);
        ASSERT_EQ(host.main->isPromoTitleInUse(), promotion);
        QApplication::processEvents();
        QLabel* date = host.main->findChild<QLabel*>("appDate");
        QLabel* title = host.main->appTitle();
        ASSERT_NE(date, nullptr);
        ASSERT_NE(title, nullptr);
        ASSERT_FALSE(date->text().isEmpty());
        const auto inWindow = [&host](QWidget* w) { return QRect(w->mapTo(host.window.get(), QPoint(0, 0)), w->size()); };
        const QRect dateBox = inWindow(date);
        EXPECT_TRUE(host.window->rect().contains(dateBox)) << "the build month at " << dateBox.x() << "," << dateBox.y();
        EXPECT_GE(dateBox.width(), QFontMetrics(date->font()).horizontalAdvance(date->text()))
            << "the build month is shown whole";
        std::vector<QLabel*> heading{title};
        if (auto* subtitle = host.main->appSubtitle())
            heading.push_back(subtitle);
        for (QLabel* part : heading) {
            ASSERT_TRUE(part->isVisible());
            const QRect box = inWindow(part);
            EXPECT_FALSE(dateBox.intersects(box))
                << part->objectName().toStdString() << " at " << box.x() << "," << box.y() << " " << box.width()
                << "x" << box.height() << "; the build month at " << dateBox.x() << "," << dateBox.y() << " "
                << dateBox.width() << "x" << dateBox.height();
        }
    }
}

// The info button takes the size, font and place a title screen built at the window's new size
// gives it, whichever way the size crosses between a tablet's layout and a phone's.
TEST_F(MainViewControllerTest, TheInfoButtonAfterAResizeIsTheOneBuiltAtTheNewSize) {
    struct Case {
        platform::ui::Size from, to;
    };
    const Case cases[] = {{{812, 375}, {1024, 768}}, {{1024, 768}, {812, 375}}, {{812, 375}, {375, 812}},
                          {{480, 320}, {768, 1024}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.from.width)) + "x" + std::to_string(int(c.from.height)) + " to " +
                     std::to_string(int(c.to.width)) + "x" + std::to_string(int(c.to.height)));
        QRect builtFrame;
        QFont builtFont;
        {
            Host built(c.to);
            QApplication::processEvents();
            ASSERT_NE(built.main->infoButton(), nullptr);
            builtFrame = built.main->infoButton()->geometry();
            builtFont = built.main->infoButton()->font();
        }
        Host host(c.from);
        host.window->resize(static_cast<int>(c.to.width), static_cast<int>(c.to.height));
        host.nav->setGeometry(host.window->rect());
        QApplication::processEvents();
        ASSERT_NE(host.main->infoButton(), nullptr);
        EXPECT_EQ(host.main->infoButton()->geometry(), builtFrame);
        EXPECT_EQ(host.main->infoButton()->font(), builtFont);
    }
}

namespace {

// Collects the alerts asked for.
class CollectedAlerts : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override { titles.push_back(request.title); }
    std::vector<std::string> titles;
};

} // namespace

// The title screen asks at its load whether the microphone may be used: a machine with no
// capture device is told then, not first when monitoring starts.
TEST_F(MainViewControllerTest, AMachineWithoutAMicrophoneIsToldWhenTheTitleScreenLoads) {
    platform::Clock::setManual(false);
    const std::string denied = platform::localizedString("MICROPHONE_ACCESS_DENIED_ALERT_TITLE");
    for (const bool microphone : {false, true}) {
        SCOPED_TRACE(microphone ? "a microphone" : "no microphone");
        auto alerts = std::make_shared<CollectedAlerts>();
        frame::AlertService::install(alerts);
        auto device = platform::audio::ScriptedAudioDevice::make();
        if (!microphone)
            device->setInputPorts({});
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);
        {
            Host host({1024, 768});
            const auto toldOfIt = [&] { return std::count(alerts->titles.begin(), alerts->titles.end(), denied) > 0; };
            platform::dispatch::RunLoop::runUntil(toldOfIt, microphone ? 1.0 : 10.0);
            EXPECT_EQ(toldOfIt(), !microphone);
        }
        frame::AlertService::install(nullptr);
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
    }
}

// The information view is modal like every sheet, whether the owner opened it from the keyboard
// or it opened by itself at a first start: the focus is inside it, Tab and Shift+Tab stay there,
// nothing behind answers, Esc closes it and the focus is back on the info button.
TEST_F(MainViewControllerTest, InfoViewByKeyboardHoldsTheKeysAndGivesThemBackToTheInfoButton) {
    struct Opening {
        const char* name;
        std::int64_t startCount; // 4: the view opens by itself
    };
    for (const Opening& o : {Opening{"opened by Space on the info button", 0}, Opening{"opened by itself", 4}}) {
        SCOPED_TRACE(o.name);
        platform::UserDefaults::standard().setInteger(MainViewController::kInfoExecutionCountKey, o.startCount);
        Host host({1024, 700});
        auto* main = host.main;
        QWidget* window = host.window.get();
        activate(window);
        if (o.startCount == 0) {
            main->infoButton()->setFocus(Qt::TabFocusReason);
            press(window, Qt::Key_Space);
        }
        pump(0.5);
        ASSERT_NE(main->infoView(), nullptr);
        QPushButton* done = main->infoView()->doneButton();
        EXPECT_EQ(window->focusWidget(), done) << "the focus is inside the view";
        for (int i = 0; i < 3; ++i) {
            press(window, Qt::Key_Tab);
            EXPECT_EQ(window->focusWidget(), done) << "after Tab " << i + 1;
        }
        press(window, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(window->focusWidget(), done) << "after Shift+Tab";
        // A click behind the view, on the info button it grew from, opens nothing more.
        QTest::mouseClick(main->infoButton(), Qt::LeftButton);
        EXPECT_EQ(window->focusWidget(), done);
        pump(3.0);
        ASSERT_NE(main->infoView(), nullptr);
        press(window, Qt::Key_Escape);
        EXPECT_EQ(main->infoView(), nullptr) << "Esc closes the view";
        EXPECT_EQ(window->focusWidget(), main->infoButton()) << "the focus is back on the info button";
        pump(3.5);
        EXPECT_EQ(window->focusWidget(), main->infoButton()) << "and stays there once the view has shrunk";
    }
}

// Settings' Done, focused, is pressed by Return and the keypad's Enter as by Space: the screen
// closes and the title is back.
TEST_F(MainViewControllerTest, ReturnAndKeypadEnterOnSettingsDoneCloseIt) {
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                              {Qt::Key_Enter, Qt::KeypadModifier},
                                                              {Qt::Key_Space, Qt::NoModifier}};
    Host host({1024, 700});
    auto* main = host.main;
    QWidget* window = host.window.get();
    activate(window);
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        main->optionsButton()->click();
        auto* opened = dynamic_cast<settings::SettingsViewController*>(host.top());
        ASSERT_NE(opened, nullptr);
        QPointer<settings::SettingsViewController> shown = opened;
        opened->doneButton()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(window->focusWidget(), opened->doneButton());
        press(window, key, modifiers);
        pump(1.0);
        EXPECT_EQ(host.top(), main) << "Settings closed";
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(!shown || !shown->isVisible());
    }
}
