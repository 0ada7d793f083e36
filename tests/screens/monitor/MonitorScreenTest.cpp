// The monitoring screen in a host window on the offscreen platform: laid out from the metrics
// at two window shapes, fed live data points and a history as the session model posts them,
// and pictured through its own snapshot.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/SettingsKeys.h"
#include "frame/UIColorProperties.h"
#include "interface/Metrics.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "platform/ui/NavigationBar.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/AudioModel.h"
#include "session/model/ModelTestSupport.h"
#include "support/OffscreenApplication.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <tuple>
#include <gtest/gtest.h>

using screens::MonitorAndPlaybackVC;
using namespace monitortest;
using model_test::ModelWithEngine;

namespace {

class MonitorScreenTest : public ::testing::TestWithParam<platform::ui::Size> {
protected:
    void SetUp() override {
        testsupport::ensureOffscreenApplication("test_screens");
        platform::UserDefaults::standard().removeObject(std::string(settings_keys::kSetting_colorAudioAnalysis));
    }
};

} // namespace

TEST_P(MonitorScreenTest, LaysItselfOutFromTheMetrics) {
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    const auto& metrics = interface::Metrics::sharedInstance();
    const auto& v = screen.views();
    EXPECT_EQ(v.glViewMonitor->geometry(), toQRect(metrics.mon_instantaneousMonitorGraphFrame));
    EXPECT_EQ(v.navBar->geometry(), toQRect(metrics.mon_navigationBarFrame));
    EXPECT_EQ(v.microPhoneSensitivitySlider->geometry(), toQRect(metrics.mon_microphoneSliderFrame));
    // The summary graph starts below the legend and ends where the metrics end it.
    double legendBottom = 0;
    for (QWidget* w : screen.legendObjects())
        if (w->parentWidget() == &screen)
            legendBottom = std::max<double>(legendBottom, w->geometry().y() + w->geometry().height());
    EXPECT_GE(v.glViewSummary->y() + 1, legendBottom);
    EXPECT_NEAR(v.glViewSummary->y() + v.glViewSummary->height(), metrics.mon_summaryMonitorGraphFrame.maxY(), 1.0);
    // Four colour items of five views each with colour analysis off.
    EXPECT_EQ(screen.legendObjects().size(), 20u);
    // Legend labels never overlap each other.
    std::vector<QRect> labels;
    for (QWidget* w : screen.legendObjects())
        if (qobject_cast<QLabel*>(w))
            labels.push_back(w->geometry());
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i].intersects(labels[j])) << i << " " << j;
}

TEST_P(MonitorScreenTest, ColourAnalysisShowsTheFrequencyLegendWithoutOverlaps) {
    platform::UserDefaults::standard().setBool(std::string(settings_keys::kSetting_colorAudioAnalysis), true);
    // Two moods close together: the later label steps below the earlier one.
    auto& store = platform::UserDefaults::standard();
    store.setInteger(std::string(settings_keys::kSetting_FrequencyDogDisturbed), 500);
    store.setInteger(std::string(settings_keys::kSetting_FrequencyDogIsolated), 520);
    store.setInteger(std::string(settings_keys::kSetting_FrequencyDogAnxious), 900);
    store.setInteger(std::string(settings_keys::kSetting_FrequencyDogPlaying), 1300);
    store.setInteger(std::string(settings_keys::kSetting_FrequencyDogDistressed), 1800);
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    // Two colour items (10 views), the strip, and a label and line per mood.
    ASSERT_EQ(screen.legendObjects().size(), 10u + 1u + 5u * 2u);
    const QRect first = screen.legendObjects()[11]->geometry();
    const QRect second = screen.legendObjects()[13]->geometry();
    EXPECT_GT(second.y(), first.y());
    EXPECT_FALSE(first.intersects(second));
    hosted.save(std::string("monitor-colour-legend-") + hosted.shapeName());
    store.setBool(std::string(settings_keys::kSetting_colorAudioAnalysis), false);
}

// A damaged store may hold any number as a mood frequency (-1e308 placed the marker some 1e18
// points off the strip, past what a position can hold): each marker stays on the strip, at the
// end its frequency is clamped to, as the settings screen shows it.
TEST(MonitorScreenLegend, DamagedMoodFrequenciesKeepTheirMarkersOnTheStrip) {
    testsupport::ensureOffscreenApplication("test_screens");
    auto& store = platform::UserDefaults::standard();
    store.setBool(std::string(settings_keys::kSetting_colorAudioAnalysis), true);
    const std::string key(settings_keys::kSetting_FrequencyDogDisturbed);
    struct Case {
        double stored;
        bool atStart; // else at the end of the strip
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{-1e308, true}, Case{1e308, false}, Case{-inf, true}, Case{inf, false},
                         Case{std::nan(""), true}, Case{-5, true}, Case{1e9, false}}) {
        SCOPED_TRACE(c.stored);
        store.setDouble(key, c.stored);
        ModelWithEngine m;
        HostedScreen hosted({1024, 768}, MonitorAndPlaybackVC::kOperationNothing, m.model.get());
        const auto& legend = hosted.screen->legendObjects();
        ASSERT_EQ(legend.size(), 10u + 1u + 5u * 2u);
        const QRect strip = legend[10]->geometry();
        const QRect marker = legend[11]->geometry();
        const int centre = marker.x() + marker.width() / 2;
        EXPECT_NEAR(centre, c.atStart ? strip.left() : strip.right(), 2.0);
    }
    store.removeObject(key);
    store.setBool(std::string(settings_keys::kSetting_colorAudioAnalysis), false);
}

TEST_P(MonitorScreenTest, ShowsLiveDataAndItsSnapshotIsARealPicture) {
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    const auto& v = screen.views();
    showAnHourLongSession(screen);
    EXPECT_TRUE(v.recordingDurationLabel->text().endsWith("01:02:05"));
    settleGraphs(screen);
    EXPECT_FALSE(screen.intervalMarkers().empty());

    const QImage picture = screen.getScreenSnapshotImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), screen.size());
    // The live graph's area holds a drawn trace: its pixels vary.
    EXPECT_GT(distinctColours(picture, v.glViewMonitor->geometry()), 3);
    EXPECT_GT(distinctColours(picture, v.glViewSummary->geometry()), 3);
    hosted.save(std::string("monitor-live-") + hosted.shapeName());
}

TEST_P(MonitorScreenTest, InTheBackgroundTheSnapshotIsDrawnFromTheReplicas) {
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    screen.setIsBackground(true);
    screen.views().glViewMonitor->setMaxNumberOfCurvePoints(300);
    feedLiveData(300);
    platform::dispatch::RunLoop::runFor(0.05);
    const QImage picture = screen.getScreenSnapshotImage();
    EXPECT_GT(distinctColours(picture, screen.views().glViewMonitor->geometry()), 3);
    // Hidden again afterwards, the summary replica holding no history.
    EXPECT_TRUE(screen.views().monitorOverlayView->isHidden());
    EXPECT_TRUE(screen.views().summaryOverlayView->isHidden());
    screen.setIsBackground(false);
}

// Pixels of `a` and `b` inside `rect` (points) that differ clearly in some channel.
static int differingPixels(const QImage& a, const QImage& b, const QRect& rect) {
    const double scale = a.devicePixelRatio();
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QPoint p(static_cast<int>(x * scale), static_cast<int>(y * scale));
            if (!a.valid(p) || !b.valid(p))
                continue;
            const QColor ca = a.pixelColor(p), cb = b.pixelColor(p);
            if (std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) + std::abs(ca.blue() - cb.blue()) > 48)
                ++count;
        }
    return count;
}

// A picture taken with the window minimised or without one is drawn from the replicas; what
// the window lays over the graphs (the time of day, the duration, the session start, the
// position and location indicators, the badge) must be in it, where the window shows them.
TEST_P(MonitorScreenTest, BackgroundPictureHoldsTheOverlaysOfTheGraphs) {
    ModelWithEngine m;
    HostedScreen hosted(GetParam(), MonitorAndPlaybackVC::kOperationNothing, m.model.get());
    auto& screen = *hosted.screen;
    const auto& v = screen.views();
    screen.setIsBackground(true);
    v.glViewMonitor->setMaxNumberOfCurvePoints(300);
    feedLiveData(300);
    v.glViewSummary->setHistoryArrayCapacity(200);
    platform::NotificationCenter::defaultCenter().post(std::string(session::kAudioModelNotificationHistoryArrayUpdate),
                                                       makeHistory(150));
    screen.updateMonitoringDurationDisplay(3725);
    v.recordingDurationLabel->show();
    v.recordingTimeOfDayLabel->setText("14:35:07");
    v.recordingTimeOfDayLabel->show();
    v.sessionTimeLabel->setText("Started 13:32:42");
    v.sessionTimeLabel->show();
    v.playBackPositionIndicator->move(v.glViewSummary->x() + v.glViewSummary->width() / 3, v.playBackPositionIndicator->y());
    v.playBackPositionIndicator->show();
    v.playBackPositionIndicator->raise();
    screen.showLocationMonitoringIndicatorInView(v.glViewMonitor);
    const QRect live = v.glViewMonitor->geometry();
    v.bluetoothImageView->move(live.right() - v.bluetoothImageView->width() - 5, live.y() + v.bluetoothImageView->height());
    v.bluetoothImageView->show();
    v.bluetoothImageView->raise();
    settleGraphs(screen);

    screen.clearScreenSnapshot();
    const QImage with = screen.getScreenSnapshotImage();
    ASSERT_FALSE(with.isNull());
    const char* env = std::getenv("TESSIVON_SCREENSHOT_DIR");
    const std::filesystem::path folder = env ? std::filesystem::path(env) : std::filesystem::current_path() / "screenshots";
    std::filesystem::create_directories(folder);
    with.save(QString::fromStdString((folder / ("monitor-background-picture-" + hosted.shapeName() + ".png")).string()));

    struct Overlay {
        const char* name;
        QWidget* view;
    };
    const Overlay overlays[] = {
        {"duration", v.recordingDurationLabel},
        {"time of day", v.recordingTimeOfDayLabel},
        {"session start", v.sessionTimeLabel},
        {"position indicator", v.playBackPositionIndicator},
        {"location indicator", v.locationMonitoringIndicatorView},
        {"badge", v.bluetoothImageView},
    };
    for (const auto& overlay : overlays)
        overlay.view->hide();
    screen.clearScreenSnapshot();
    const QImage without = screen.getScreenSnapshotImage();
    screen.setIsBackground(false);

    // Where each overlay stands over a graph, the picture shows it: its pixels there are not the
    // replica's alone.
    for (const auto& overlay : overlays) {
        const QRect over = overlay.view->geometry().intersected(live.united(v.glViewSummary->geometry()));
        if (over.isEmpty())
            continue; // this shape lays it beside the graphs
        EXPECT_GT(differingPixels(with, without, over), over.width() * over.height() / 100) << overlay.name;
    }
}

namespace {

// One label, button or slider as the owner sees it.
struct Shown {
    QString text;
    QRect frame; // in the screen
    QFont font;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << '"' << s.text.toStdString() << "\" at " << s.frame.x() << "," << s.frame.y() << " " << s.frame.width()
               << "x" << s.frame.height() << " in " << s.font.toString().toStdString();
}

// Every label, button and slider the screen shows, in reading order.
std::vector<Shown> whatItShows(QWidget& screen) {
    std::vector<Shown> shown;
    for (QWidget* w : screen.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (!qobject_cast<QSlider*>(w))
            continue;
        if (!w->isVisibleTo(&screen))
            continue;
        shown.push_back({text, QRect(w->mapTo(&screen, QPoint(0, 0)), w->size()), w->font()});
    }
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
        return std::tuple(a.frame.y(), a.frame.x(), a.text) < std::tuple(b.frame.y(), b.frame.x(), b.text);
    });
    return shown;
}

// An idle screen offering its buttons, with a session's start and the sensitivity control on it.
void showASessionStart(MonitorAndPlaybackVC& screen) {
    screen.showSessionStart(QString("Started 13 Dec 2026 at 13:32:42"));
    screen.showMicrophoneSensitivitySlider();
    settleGraphs(screen);
}

std::string sizeName(platform::ui::Size s) {
    return std::to_string(static_cast<int>(s.width)) + "x" + std::to_string(static_cast<int>(s.height));
}

} // namespace

// A window changes size at any moment: the screen then shows what a screen built at the new size
// shows, whichever way the size crosses between a tablet's layout and a phone's.
TEST(MonitorScreenResize, AResizedScreenShowsWhatOneBuiltAtTheNewSizeShows) {
    testsupport::ensureOffscreenApplication("test_screens");
    auto& store = platform::UserDefaults::standard();
    store.setBool(std::string(settings_keys::kSettingName_AutoMicrophoneSensitivity), true);
    store.setBool(std::string(settings_keys::kSettingName_LowMicrophoneSensitivity), false);
    constexpr int kOfferButtons = 0;
    struct Case {
        platform::ui::Size from, to;
    };
    const Case cases[] = {
        {{1024, 768}, {812, 375}}, {{812, 375}, {1024, 768}}, {{768, 1024}, {480, 320}},
        {{480, 320}, {1024, 768}}, {{1024, 768}, {768, 1024}}, {{375, 812}, {812, 375}},
    };
    for (const auto& c : cases) {
        const std::string name = sizeName(c.from) + "-to-" + sizeName(c.to);
        SCOPED_TRACE(name);
        std::vector<Shown> built;
        {
            ModelWithEngine m;
            HostedScreen hosted(c.to, kOfferButtons, m.model.get());
            showASessionStart(*hosted.screen);
            built = whatItShows(*hosted.screen);
            hosted.save("monitor-built-" + sizeName(c.to));
        }
        ModelWithEngine m;
        HostedScreen hosted(c.from, kOfferButtons, m.model.get());
        auto& screen = *hosted.screen;
        showASessionStart(screen);
        hosted.host.resize(static_cast<int>(c.to.width), static_cast<int>(c.to.height));
        screen.resize(hosted.host.size());
        settleGraphs(screen);
        hosted.save("monitor-resized-" + name);
        const auto resized = whatItShows(screen);
        for (const auto& s : resized)
            EXPECT_NE(std::find(built.begin(), built.end(), s), built.end()) << "shown only after the resize: " << s;
        for (const auto& s : built)
            EXPECT_NE(std::find(resized.begin(), resized.end(), s), resized.end()) << "missing after the resize: " << s;
        // The start is read whole and is not written over the summary graph's label.
        const auto& v = screen.views();
        EXPECT_TRUE(v.sessionTimeLabel->isVisibleTo(&screen));
        EXPECT_EQ(v.sessionTimeLabel->text(), "Started 13 Dec 2026 at 13:32:42");
        if (v.sessionTimeLabel != v.summaryLabel) {
            EXPECT_FALSE(v.summaryLabel->geometry().intersects(v.sessionTimeLabel->geometry()));
        }
    }
    store.removeObject(std::string(settings_keys::kSettingName_AutoMicrophoneSensitivity));
    store.removeObject(std::string(settings_keys::kSettingName_LowMicrophoneSensitivity));
}

INSTANTIATE_TEST_SUITE_P(Shapes, MonitorScreenTest,
                         ::testing::Values(platform::ui::Size{1024, 768}, platform::ui::Size{812, 375},
                                           platform::ui::Size{768, 1024}),
                         [](const auto& info) { return shapeName(info.param); });
