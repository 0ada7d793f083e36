// The remote-monitoring viewer in a real window: waiting for a feed, then showing another
// machine's newest snapshot under its own bar, with the kind icon and the older-snapshot arrow.

#include "app/LaunchOptions.h"
#include "app/Launcher.h"
#include "app/WindowedProgram.h"
#include "frame/Notifications.h"
#include "gui/ProgramWindow.h"
#include "gui/XvfbApplication.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "screens/title/MainViewController.h"
#include "support/TestSupport.h"
#include "platform/Dispatch.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/AdxRemoteMonitoringVC.h"
#include "remote/cloud/CloudTestSupport.h"

#include <QAbstractAnimation>
#include <filesystem>
#include <QBuffer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace cloudtest;
using Folder = AIXiCloudManager::SubFolder;

namespace {

// A capture as a monitoring machine makes it: its own dark bar at the top, then the graph.
Data capture(QColor graph) {
    QImage image(1334, 750, QImage::Format_RGB32);
    image.fill(graph);
    QPainter p(&image);
    p.fillRect(0, 0, image.width(), 64, QColor(40, 30, 20));
    p.setPen(QPen(Qt::white, 6));
    for (int x = 0; x < image.width(); x += 40)
        p.drawLine(x, 700, x + 20, 700 - (x * 7919 % 500));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return Data(bytes.begin(), bytes.end());
}

// A capture whose left and right edges are marked in colours found nowhere else.
Data markedCapture() {
    QImage image(1334, 750, QImage::Format_RGB32);
    image.fill(QColor(60, 160, 90));
    QPainter p(&image);
    p.fillRect(0, 0, image.width(), 64, QColor(40, 30, 20));
    p.fillRect(0, 64, 40, image.height() - 64, QColor(255, 0, 255));
    p.fillRect(image.width() - 40, 64, 40, image.height() - 64, QColor(0, 255, 255));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return Data(bytes.begin(), bytes.end());
}

// Runs the events until the shown picture has slid into its place; whether it came to rest.
bool slidIn(const AdxRemoteMonitoringVC* viewer) {
    return guisupport::waitFor(
        [viewer] {
            for (const auto* slide : viewer->pictureView()->findChildren<QAbstractAnimation*>())
                if (slide->state() != QAbstractAnimation::Stopped)
                    return false;
            return true;
        },
        guisupport::kPatience);
}

bool near(const QColor& c, const QColor& colour) {
    return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 90;
}

// Along row `y` of `shot`: the width of the left edge's mark, of the right edge's, and from the
// first pixel of the one to the last of the other (the picture's shown width); zeros when a
// mark is missing.
struct EdgeMarks {
    int left = 0, right = 0, span = 0;
};
EdgeMarks edgeMarks(const QImage& shot, int y) {
    const QColor magenta(255, 0, 255), cyan(0, 255, 255);
    int firstLeft = -1, lastRight = -1;
    EdgeMarks m;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (near(c, magenta)) {
            m.left += 1;
            if (firstLeft < 0)
                firstLeft = x;
        } else if (near(c, cyan)) {
            m.right += 1;
            lastRight = x;
        }
    }
    if (firstLeft >= 0 && lastRight > firstLeft)
        m.span = lastRight - firstLeft + 1;
    return m;
}

struct PostingDelegate : RecordingCloudDelegate {
    void iCloudURLsAreAvailable() override {
        platform::NotificationCenter::defaultCenter().post(std::string(notifications::kiCloudNotificationURLsUpdated));
    }
    void iCloudKeyValueStoreWasUpdated() override {
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
    }
};

} // namespace

TEST(ViewerScreen, WaitsThenShowsTheNewestSnapshotOfTheOtherMachine) {
    GUI_REQUIRE_XVFB();
    CloudSetup cloud(true, false);
    auto poster = std::make_shared<PostingDelegate>(); // the manager holds its delegate weakly
    cloud.manager->setDelegate(poster);
    ASSERT_TRUE(cloud.start());
    auto env = std::make_shared<FeedEnvironment>();
    env->manager = cloud.manager.get();
    env->name = "study-machine";
    AdxRemoteMonitoringVC::Services services;
    services.environment = env;
    services.beep = [] { return true; };
    auto* viewer = new AdxRemoteMonitoringVC(services);
    viewer->resize(1024, 600);
    viewer->loadViewIfNeeded();
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, 60000));
    guisupport::waitFor([&] { return viewer->isWaiting(); }, guisupport::kPatience);
    EXPECT_TRUE(viewer->isWaiting());
    guisupport::saveScreenshot(viewer, "viewer-waiting");

    const std::string id = "kitchen-machine[2]";
    auto& store = cloud.manager->keyValueStore();
    store.setObject(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey, platform::Array{platform::Value(id)});
    store.setObject(id + "_START", platform::Value(platform::Date::now().addingTimeInterval(-1800)));
    store.synchronize();
    for (auto [name, colour] : {std::pair<const char*, QColor>{"(0001)I.jpg", QColor(60, 160, 90)},
                                std::pair<const char*, QColor>{"(0002)T.jpg", QColor(230, 200, 120)}}) {
        bool done = false;
        cloud.manager->saveFile(id + name, Folder::inPrivate("MonitorTrace"), capture(colour), [&](bool) { done = true; });
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, guisupport::kPatience));
    }
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0002)T.jpg"; }, guisupport::kPatience))
        << viewer->shownSnapshotFilename();
    slidIn(viewer);
    guisupport::waitFor([&] { return !viewer->isWaiting() && viewer->leftButton()->isVisible(); }, guisupport::kPatience);
    EXPECT_FALSE(viewer->isWaiting());
    EXPECT_TRUE(viewer->leftButton()->isVisible());
    EXPECT_FALSE(viewer->rightButton()->isVisible());
    const std::string path = guisupport::saveScreenshot(viewer, "viewer-snapshot");
    ASSERT_FALSE(path.empty());
    // The middle of the screen is the snapshot's graph colour; the top is the viewer's own bar,
    // not the captured one.
    const QImage shot(QString::fromStdString(path));
    const QColor middle = shot.pixelColor(shot.width() / 3, shot.height() / 2);
    EXPECT_NEAR(middle.red(), 230, 25);
    EXPECT_NEAR(middle.green(), 200, 25);
    EXPECT_NEAR(middle.blue(), 120, 25);
    delete viewer;
}

// A snapshot is shown whole, both its edges in view, in a wide window and in one 600 pixels
// wide; the bar, the arrows and the kind icon stay inside the window and clear of each other.
TEST(ViewerScreen, ShowsTheWholeSnapshotInAWideAndANarrowWindow) {
    GUI_REQUIRE_XVFB();
    CloudSetup cloud(true, false);
    auto poster = std::make_shared<PostingDelegate>();
    cloud.manager->setDelegate(poster);
    ASSERT_TRUE(cloud.start());
    const std::string id = "hall-machine-by-the-garden-door-upstairs[3]"; // a long name: the title is wider than a narrow bar
    auto& store = cloud.manager->keyValueStore();
    store.setObject(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey, platform::Array{platform::Value(id)});
    store.setObject(id + "_START", platform::Value(platform::Date::now().addingTimeInterval(-600)));
    store.synchronize();
    for (const char* name : {"(0001)I.jpg", "(0002)P.jpg"}) {
        bool done = false;
        cloud.manager->saveFile(id + name, Folder::inPrivate("MonitorTrace"), markedCapture(), [&](bool) { done = true; });
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, guisupport::kPatience));
    }
    auto env = std::make_shared<FeedEnvironment>();
    env->manager = cloud.manager.get();
    env->name = "study-machine";
    AdxRemoteMonitoringVC::Services services;
    services.environment = env;
    services.beep = [] { return true; };

    struct Shape {
        int width, height;
        const char* name;
    };
    for (const Shape shape : {Shape{1280, 600, "viewer-wide"}, Shape{600, 450, "viewer-600"}, Shape{600, 300, "viewer-600-low"}, Shape{600, 330, "viewer-600-330"}}) {
        auto* viewer = new AdxRemoteMonitoringVC(services);
        viewer->resize(shape.width, shape.height);
        viewer->loadViewIfNeeded();
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, 60000));
        ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0002)P.jpg"; }, guisupport::kPatience))
            << shape.name;
        slidIn(viewer);
        const std::string path = guisupport::saveScreenshot(viewer, shape.name);
        ASSERT_FALSE(path.empty());
        const QImage shot(QString::fromStdString(path));
        // Both marked edges are in the window whole: each mark is 40 of the capture's 1334
        // columns, and so the same share of the width the picture is shown at.
        const QWidget* picture = viewer->pictureView();
        const EdgeMarks marks = edgeMarks(shot, picture->mapTo(viewer, QPoint(0, picture->height() / 2)).y());
        ASSERT_GT(marks.span, 0) << shape.name << ": an edge is missing";
        EXPECT_NEAR(marks.left / double(marks.span), 40.0 / 1334, 0.006) << shape.name << " left edge";
        EXPECT_NEAR(marks.right / double(marks.span), 40.0 / 1334, 0.006) << shape.name << " right edge";
        // The title fits between the bar's buttons, elided when it must be, whole in the viewer.
        auto* title = viewer->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
        for (auto* label : viewer->findChildren<QLabel*>())
            if (label->parentWidget() == viewer->stopButton()->parentWidget())
                title = label;
        ASSERT_TRUE(title);
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width()) << shape.name;
        EXPECT_GE(title->x(), viewer->stopButton()->geometry().right()) << shape.name;
        EXPECT_LE(title->geometry().right(), viewer->bellButton()->x()) << shape.name;
        EXPECT_NE(viewer->titleText().toStdString().find("hall-machine-by-the-garden-door-upstairs: "), std::string::npos);
        const QRect window = viewer->rect();
        for (QWidget* w : {static_cast<QWidget*>(viewer->leftButton()), static_cast<QWidget*>(viewer->stopButton()),
                           static_cast<QWidget*>(viewer->bellButton())})
            EXPECT_TRUE(window.contains(w->mapTo(viewer, w->rect().bottomRight())) &&
                        window.contains(w->mapTo(viewer, QPoint(0, 0))))
                << shape.name << " " << w->objectName().toStdString();
        delete viewer;
    }
}

// The road a person takes: the title screen of a 1024x760 window shows the other machine's
// session as a button ("\U0001F440 vm-kitchen"), which lay over the release line; the viewer it
// opens stayed at the width of the window it was opened in after the window was widened.
TEST(ViewerScreen, OpenedFromTheTitleItFollowsTheWindowWhileTheButtonKeepsOffTheReleaseLine) {
    GUI_REQUIRE_XVFB();
    // A recording plays the microphone's part: no alert about a missing one covers the title.
    auto made = platform::audio::AudioDeviceFactory::make("file:" + app::Launcher::packagedSamplePath(), "none");
    ASSERT_TRUE(made) << made.error;
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(made.device);
    const std::string data = testsupport::makeTempDir("viewer-road");
    app::LaunchOptions options;
    options.dataDir = data + "/home";
    options.cloudDir = data + "/cloud";
    std::filesystem::create_directories(*options.cloudDir); // the folder a sync tool shares
    app::WindowedProgram program(options);
    QWidget* window = guisupport::openProgramWindow(program, QSize(1024, 760));
    ASSERT_NE(window, nullptr);
    auto* main = program.mainViewController();
    ASSERT_NE(main, nullptr);

    // The cloud folder is found as the program starts; the title screen looks for other
    // machines' sessions once it is.
    ASSERT_TRUE(guisupport::waitFor([] { return AIXiCloudManager::getSharedSingleton().isiCloudEnabled(); },
                                    guisupport::kPatience));
    const std::string id = "vm-kitchen[1]";
    auto& store = AIXiCloudManager::getSharedSingleton().keyValueStore();
    store.setObject(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey, platform::Array{platform::Value(id)});
    store.setObject(id + "_START", platform::Value(platform::Date::now().addingTimeInterval(-900)));
    store.synchronize();
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
    ASSERT_TRUE(guisupport::waitFor([&] { return main->remoteMonitorButton() && main->remoteMonitorButton()->isVisible(); },
                                    guisupport::kPatience));
    guisupport::settleDrawn(window);
    guisupport::saveScreenshot(window, "title-1024x760-remote");
    EXPECT_FALSE(main->remoteMonitorButton()->geometry().intersects(main->appDate()->geometry()))
        << "the button over the release line";

    QTest::mouseClick(main->remoteMonitorButton(), Qt::LeftButton);
    AdxRemoteMonitoringVC* viewer = nullptr;
    ASSERT_TRUE(guisupport::waitFor(
        [&] { return (viewer = dynamic_cast<AdxRemoteMonitoringVC*>(guisupport::topScreen(program))) != nullptr; },
        guisupport::kPatience));
    const auto fillsTheWindow = [&] {
        return QRect(viewer->mapTo(window, QPoint(0, 0)), viewer->size()) == window->rect() &&
               viewer->stopButton()->parentWidget()->width() == window->width();
    };
    for (const QSize size : {QSize(600, 900), QSize(1024, 760), QSize(1280, 800)}) {
        const std::string shape = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(shape);
        ASSERT_TRUE(guisupport::resizeWindow(window, size));
        guisupport::waitFor(fillsTheWindow, guisupport::kPatience);
        EXPECT_TRUE(fillsTheWindow()) << viewer->width() << "x" << viewer->height();
        guisupport::saveScreenshot(window, "viewer-from-title-" + shape);
    }
    EXPECT_EQ(viewer->titleText().toStdString().rfind("vm-kitchen: ", 0), 0u) << viewer->titleText().toStdString();

    QTest::mouseClick(viewer->stopButton(), Qt::LeftButton);
    guisupport::waitFor([&] { return guisupport::topScreen(program) == main; }, guisupport::kPatience);
    EXPECT_EQ(guisupport::topScreen(program), main);
    window->close();
    guisupport::waitFor([&] { return program.isShutDown(); }, guisupport::kPatience);
    platform::audio::AudioSessionPlatform::sharedInstance().installDevice(nullptr);
}
