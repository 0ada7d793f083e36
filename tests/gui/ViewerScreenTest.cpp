// The remote-monitoring viewer in a real window: waiting for a feed, then showing another
// machine's newest snapshot under its own bar, with the kind icon and the older-snapshot arrow.

#include "frame/Notifications.h"
#include "gui/XvfbApplication.h"
#include "platform/Dispatch.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/AdxRemoteMonitoringVC.h"
#include "remote/cloud/CloudTestSupport.h"

#include <QBuffer>
#include <QImage>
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer, 5000));
    guisupport::settle(200);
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
        ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 10.0));
    }
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
    ASSERT_TRUE(RunLoop::runUntil([&] { return viewer->shownSnapshotFilename() == id + "(0002)T.jpg"; }, 20.0))
        << viewer->shownSnapshotFilename();
    guisupport::settle(700); // the slide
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
