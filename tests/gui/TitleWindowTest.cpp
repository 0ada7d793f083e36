// The program's window on a private X server: it opens with the title screen inside the root
// navigation controller, is laid out where the metrics put it in landscape and portrait window
// shapes (screenshots saved for a person to look at), every button opens its screen or a
// placeholder that closes again, a screen opened after a presented one has closed has the
// window's layout, and closing the window ends the run.

#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/SessionMainJob.h"
#include "app/WindowedProgram.h"
#include "frame/AppDelegate.h"
#include "interface/AdxTopNavController.h"
#include "interface/Metrics.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/ui/NavigationController.h"
#include "screens/title/ActivitySpinner.h"
#include "screens/title/MainViewController.h"
#include "screens/setup/MonitorSetupVC.h"
#include "screens/title/TitleInfoView.h"
#include "screens/title/TitleScreenRules.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <memory>
#include <gtest/gtest.h>
#include <typeinfo>
#include <QToolButton>

namespace {

using guisupport::kPatience;
using guisupport::resizeWindow;
using guisupport::topScreen;

app::LaunchOptions optionsFor(const std::string& data) {
    app::LaunchOptions o;
    o.dataDir = data;
    return o;
}

// Every menu button lies inside the window where the metrics put the column, one under the
// other; no title text is cut.
void expectLaidOut(screens::MainViewController* main, QWidget* window, const char* shape) {
    SCOPED_TRACE(shape);
    const auto& m = interface::Metrics::sharedInstance();
    QPushButton* buttons[] = {main->monitorButton(), main->playbackButton(), main->optionsButton(),
                              main->monitorSettingsButton(), main->feedbackButton()};
    EXPECT_EQ(buttons[0]->pos(), QPoint(static_cast<int>(std::lround(m.main_buttonFrame.x)),
                                        static_cast<int>(std::lround(m.main_buttonFrame.y))));
    int previousBottom = -1;
    for (auto* b : buttons) {
        const QRect r(b->mapTo(window, QPoint(0, 0)), b->size());
        EXPECT_TRUE(window->rect().contains(r)) << b->text().toStdString() << " at " << r.x() << "," << r.y();
        EXPECT_GT(r.top(), previousBottom) << b->text().toStdString();
        previousBottom = r.bottom();
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->text().toStdString();
        EXPECT_TRUE(b->isVisible() && b->isEnabled());
    }
    for (QLabel* label : {main->appTitle(), main->appSubtitle()}) {
        if (!label)
            continue;
        const QRect r(label->mapTo(window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window->rect().contains(r)) << label->text().toStdString();
        if (!label->wordWrap()) {
            EXPECT_GE(label->width() + 1, label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
        }
    }
    ASSERT_NE(main->infoButton(), nullptr);
    EXPECT_TRUE(window->rect().contains(QRect(main->infoButton()->mapTo(window, QPoint(0, 0)), main->infoButton()->size())));
}

} // namespace

TEST(TitleWindow, OpensLaidOutInBothShapesAndEveryButtonOpensItsScreen) {
    GUI_REQUIRE_XVFB();
    const std::string data = testsupport::makeTempDir("title-data");
    {
        // The first start of a version shows the promotional title once.
        app::WindowedProgram first(optionsFor(data));
        QWidget* window = first.start();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        EXPECT_EQ(window->windowTitle(), "Tessivon");
        EXPECT_TRUE(first.mainViewController()->isPromoTitleInUse());
        resizeWindow(window, 1024, 700);
        guisupport::saveScreenshot(window, "title-promotional");
        first.shutdown();
        EXPECT_FALSE(window->isVisible());
    }

    // The packaged sample plays the microphone's part, so the set-up screen has an input.
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    app::WindowedProgram program(optionsFor(data));
    QWidget* window = program.start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    auto* main = program.mainViewController();
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->isPromoTitleInUse());
    EXPECT_EQ(program.navigationController()->topViewController(), main);

    resizeWindow(window, 1024, 700);
    expectLaidOut(main, window, "landscape");
    EXPECT_EQ(main->bgImageName(), "Tessivon.png");
    const std::string landscape = guisupport::saveScreenshot(window, "title-landscape");
    {
        QImage picture(QString::fromStdString(landscape));
        ASSERT_FALSE(picture.isNull());
        // The wall of the background, not an empty window.
        const QColor corner = picture.pixelColor(picture.width() - 5, 5);
        EXPECT_GT(corner.red() + corner.green() + corner.blue(), 450);
        // The monitor button's border is drawn where the button is.
        const QPoint b = main->monitorButton()->mapTo(window, QPoint(main->monitorButton()->width() / 2, 1));
        EXPECT_NE(picture.pixelColor(b), corner);
    }

    resizeWindow(window, 600, 900);
    expectLaidOut(main, window, "portrait");
    EXPECT_EQ(main->bgImageName(), "Tessivon - Portrait.png");
    guisupport::saveScreenshot(window, "title-portrait");
    // A small window takes a phone's layout, in both shapes.
    resizeWindow(window, 800, 450);
    expectLaidOut(main, window, "phone landscape");
    guisupport::saveScreenshot(window, "title-phone-landscape");
    resizeWindow(window, 450, 800);
    expectLaidOut(main, window, "phone portrait");
    guisupport::saveScreenshot(window, "title-phone-portrait");
    resizeWindow(window, 1024, 700);

    // Each button opens its screen; its Done closes it and the title screen is back.
    struct Press {
        QPushButton* button;
        const char* screen;
    };
    const Press presses[] = {
        {main->playbackButton(), "PickFileToPlayVC"},   {main->optionsButton(), "SettingsViewController"},
        {main->monitorSettingsButton(), "MonitorSetupVC"}, {main->feedbackButton(), "SupportViewController"},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.button->text().toStdString());
        QTest::mouseClick(press.button, Qt::LeftButton);
        guisupport::waitFor([&] { return topScreen(program) && topScreen(program) != main; }, kPatience);
        auto* top = topScreen(program);
        ASSERT_NE(top, nullptr);
        ASSERT_NE(top, main);
        // The type's own name (not every screen declares itself to the toolkit's meta objects).
        const std::string type = typeid(*top).name();
        EXPECT_NE(type.find(press.screen), std::string::npos) << type;
        if (press.button == main->feedbackButton())
            guisupport::saveScreenshot(window, "support-landscape");
        QAbstractButton* done = guisupport::buttonBackToTheTitle(top);
        ASSERT_NE(done, nullptr);
        QTest::mouseClick(done, Qt::LeftButton);
        guisupport::waitFor([&] { return topScreen(program) == main; }, kPatience);
        EXPECT_EQ(topScreen(program), main);
        EXPECT_FALSE(main->monitorPendingSpinner()->isAnimating());
    }

    // The information view grows out of the info button and closes with its Done.
    QTest::mouseClick(main->infoButton(), Qt::LeftButton);
    guisupport::waitFor([&] { return main->infoView() && main->infoView()->opacity() >= 0.999; }, kPatience);
    ASSERT_NE(main->infoView(), nullptr);
    EXPECT_FALSE(main->monitorButton()->isEnabled());
    guisupport::saveScreenshot(window, "title-information");
    QTest::mouseClick(main->infoView()->doneButton(), Qt::LeftButton);
    EXPECT_EQ(main->infoView(), nullptr);
    EXPECT_TRUE(main->monitorButton()->isEnabled());
    // Right after Done the explanation is no longer there to read.
    guisupport::saveScreenshot(window, "title-information-done");

    // Hidden, the window is the application's background, down the chain; shown, the foreground.
    window->hide();
    guisupport::waitFor(
        [&] {
            return program.appDelegate()->isBackground() && main->isBackground() &&
                   session::AudioModel::sharedInstance().isBackground();
        },
        kPatience);
    EXPECT_TRUE(program.appDelegate()->isBackground());
    EXPECT_TRUE(main->isBackground());
    EXPECT_TRUE(session::AudioModel::sharedInstance().isBackground());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    guisupport::waitFor(
        [&] {
            return !program.appDelegate()->isBackground() && !main->isBackground() &&
                   !session::AudioModel::sharedInstance().isBackground();
        },
        kPatience);
    EXPECT_FALSE(program.appDelegate()->isBackground());
    EXPECT_FALSE(main->isBackground());
    EXPECT_FALSE(session::AudioModel::sharedInstance().isBackground());

    // Closing the window ends the run.
    window->close();
    guisupport::waitFor([&] { return program.isShutDown(); }, kPatience);
    EXPECT_TRUE(program.isShutDown());
}

// Closing the window while a session runs finalises the session before the run ends.
TEST(TitleWindow, ClosingTheWindowFinalisesARunningSessionFirst) {
    GUI_REQUIRE_XVFB();
    app::WindowedProgram program(optionsFor(testsupport::makeTempDir("title-session")));
    QWidget* window = program.start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));

    // A session on the packaged sample, started as the monitoring screen starts one.
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    app::SessionMainJob job;
    app::MainJob::Context context{made.device,
                                  std::dynamic_pointer_cast<platform::audio::FileAudioDevice>(made.device), 1.0, [] {}};
    const auto started = job.startMonitoring(context);
    ASSERT_TRUE(started.isOK) << started.message.value_or("");
    auto& model = session::AudioModel::sharedInstance();
    EXPECT_EQ(model.audioState(), session::AudioModel::kMonitoring);
    // A second and a half of the sample heard before the window goes.
    guisupport::waitFor(
        [&] { return context.fileInput->framesDelivered() >= static_cast<std::int64_t>(1.5 * context.fileInput->sampleRate()); },
        kPatience);

    window->close();
    EXPECT_TRUE(program.isShutDown());
    EXPECT_EQ(model.audioState(), session::AudioModel::kIdle) << "finalised before the window went";
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
}

// A presented screen (the settings screen, the set-up screen) lays the shared metrics out for
// its own sheet. Once it has closed, the title screen and every screen opened from it are laid
// out for the window again: in a portrait window, in a landscape one, after the window changes
// shape, and for the monitoring screen pushed over the title screen.
TEST(TitleWindow, ScreensOpenedAfterThePresentedScreensCloseAreLaidOutForTheWindow) {
    GUI_REQUIRE_XVFB();
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    app::WindowedProgram program(optionsFor(testsupport::makeTempDir("title-after-settings")));
    QWidget* window = program.start();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    auto* main = program.mainViewController();
    ASSERT_NE(main, nullptr);
    const auto& shared = interface::Metrics::sharedInstance();

    // Opens the screen of `button`, saves a picture when named, closes it with its own button
    // and gives the size it had.
    auto openAndClose = [&](QPushButton* button, const std::string& shot) -> QSize {
        QTest::mouseClick(button, Qt::LeftButton);
        guisupport::waitFor([&] { return topScreen(program) && topScreen(program) != main; }, kPatience);
        guisupport::settleDrawn(window);
        auto* top = topScreen(program);
        if (!top || top == main) {
            ADD_FAILURE() << "no screen opened";
            return {};
        }
        if (!shot.empty())
            guisupport::saveScreenshot(window, shot);
        QAbstractButton* close = guisupport::buttonBackToTheTitle(top);
        if (!close) {
            ADD_FAILURE() << typeid(*top).name() << " has no button that closes it here";
            return {};
        }
        const QSize size = top->size();
        QTest::mouseClick(close, Qt::LeftButton);
        guisupport::waitFor([&] { return topScreen(program) == main; }, kPatience);
        // The program's event loop deletes a closed screen once the click has been handled;
        // the test's loop, run from outside, does it here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(topScreen(program), main);
        return size;
    };
    // The metrics the title screen reads are those of the window.
    auto expectWindowMetrics = [&](const interface::Metrics& expected) {
        EXPECT_EQ(shared.actualScreenFrame, expected.actualScreenFrame);
        EXPECT_EQ(shared.main_buttonFrame, expected.main_buttonFrame);
        EXPECT_EQ(shared.main_titleFont.pointSize, expected.main_titleFont.pointSize);
        EXPECT_EQ(shared.fpp_viewFrame, expected.fpp_viewFrame);
    };
    // A sheet takes the size of its frame in the window's metrics, within the window.
    auto sheetSize = [&](const interface::Rect& frame) {
        return QSize(std::min(static_cast<int>(frame.width), window->width()),
                     std::min(static_cast<int>(frame.height), window->height()));
    };
    // The set-up sheet follows the window's shape: nearly the window's height in a narrow one.
    auto setupSheetSize = [&](const interface::Rect& frame) {
        const auto size = screens::TitleScreenRules::setupSheetSize(
            frame.size(), {static_cast<double>(window->width()), static_cast<double>(window->height())});
        return sheetSize({0, 0, size.width, size.height});
    };
    auto windowMetrics = [](int width, int height) {
        auto m = std::make_unique<interface::Metrics>();
        m->initDimensions({static_cast<double>(width), static_cast<double>(height)}, false, nullptr);
        return m;
    };

    struct Shape {
        int width, height;
        const char* name;
    };
    for (const Shape shape : {Shape{600, 960, "portrait"}, Shape{1280, 800, "landscape"}}) {
        SCOPED_TRACE(shape.name);
        resizeWindow(window, shape.width, shape.height);
        const auto expected = windowMetrics(shape.width, shape.height);
        const std::string prefix = std::string("after-settings-") + shape.name;

        EXPECT_EQ(openAndClose(main->monitorSettingsButton(), ""), setupSheetSize(expected->msp_viewFrame));
        expectWindowMetrics(*expected);
        EXPECT_EQ(openAndClose(main->optionsButton(), prefix + "-settings"), sheetSize(expected->stg_viewFrame));
        expectWindowMetrics(*expected);
        expectLaidOut(main, window, shape.name);
        guisupport::saveScreenshot(window, prefix + "-title");

        // Each screen opened right after the settings screen has closed.
        struct Opened {
            QPushButton* button;
            interface::Rect frame;
            const char* name;
        };
        const Opened screens[] = {
            {main->playbackButton(), expected->fpp_viewFrame, "recordings"},
            {main->monitorSettingsButton(), expected->msp_viewFrame, "setup"},
            {main->optionsButton(), expected->stg_viewFrame, "settings-again"},
        };
        for (const auto& opened : screens) {
            SCOPED_TRACE(opened.name);
            openAndClose(main->optionsButton(), "");
            const bool setup = opened.button == main->monitorSettingsButton();
            EXPECT_EQ(openAndClose(opened.button, prefix + "-" + opened.name),
                      setup ? setupSheetSize(opened.frame) : sheetSize(opened.frame));
        }
    }

    // The window changes shape after the settings screen has closed.
    openAndClose(main->optionsButton(), "");
    resizeWindow(window, 600, 960);
    const auto portrait = windowMetrics(600, 960);
    expectWindowMetrics(*portrait);
    expectLaidOut(main, window, "portrait after resizing");
    guisupport::saveScreenshot(window, "after-settings-resized-title");
    EXPECT_EQ(openAndClose(main->playbackButton(), "after-settings-resized-recordings"),
              sheetSize(portrait->fpp_viewFrame));

    // Monitor: the monitoring screen starts at once where the machine allows it (else the
    // set-up screen opens) and fills the window with the window's layout.
    openAndClose(main->optionsButton(), "");
    QTest::mouseClick(main->monitorButton(), Qt::LeftButton);
    guisupport::waitFor(
        [&] {
            auto* shown = topScreen(program);
            return dynamic_cast<screens::MonitorSetupVC*>(shown) || (shown && shown == main->monitoringScreen());
        },
        kPatience);
    guisupport::settleDrawn(window);
    auto* top = topScreen(program);
    ASSERT_NE(top, nullptr);
    guisupport::saveScreenshot(window, "after-settings-monitor");
    if (dynamic_cast<screens::MonitorSetupVC*>(top)) {
        EXPECT_EQ(top->size(), setupSheetSize(portrait->msp_viewFrame));
    } else {
        EXPECT_EQ(top, main->monitoringScreen());
        EXPECT_EQ(top->size(), window->size());
        EXPECT_EQ(shared.actualScreenFrame, portrait->actualScreenFrame);
    }

    // Closing the window while a session runs asks first, as the stop button does; confirmed,
    // the session is finalised and the run ends.
    window->close();
    guisupport::waitFor([&] { return program.isShutDown() || guisupport::shownStopAnswer() != nullptr; },
                        kPatience);
    if (!program.isShutDown()) {
        QPushButton* ok = nullptr;
        ASSERT_TRUE(guisupport::waitFor([&] { return (ok = guisupport::shownStopAnswer()) != nullptr; }, kPatience));
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_TRUE(guisupport::waitFor([&] { return program.isShutDown(); }, 120));
    }
    EXPECT_TRUE(program.isShutDown());
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
}
