#pragma once
// Hosting the monitoring screen in a window of its own on the offscreen platform, and feeding
// it as the session model would.

#include "interface/Metrics.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "session/AdxDataPoint.h"
#include "session/AdxHistoryObject.h"
#include "session/AudioModel.h"
#include "frame/UIColorProperties.h"

#include <QApplication>
#include <QImage>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace monitortest {

inline std::string shapeName(platform::ui::Size s) {
    const bool pad = std::min(s.width, s.height) >= platform::ui::Screen::kPadMinimumShortSide;
    return std::string(pad ? "pad" : "phone") + (s.width >= s.height ? "Landscape" : "Portrait");
}

inline QRect toQRect(const platform::ui::Rect& r) {
    return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

// Runs the main queue and the toolkit's events until the graphs have drawn what they hold.
inline void settleGraphs(QWidget& screen) {
    // Waits on what the graphs tell, not on a span of real time, which a busy machine outruns.
    const auto drawn = [&screen] {
        for (const auto* view : screen.findChildren<screens::AdxEAGLLiveAmplitudeView*>())
            if (view->isFramePending())
                return false;
        for (const auto* view : screen.findChildren<screens::AdxEAGLSessionSummaryView*>())
            if (view->isFramePending())
                return false;
        return true;
    };
    for (int i = 0; i < 3; ++i) {
        platform::dispatch::RunLoop::runUntil(drawn, 60.0);
        QApplication::processEvents();
    }
    screen.repaint();
}

struct HostedScreen {
    QWidget host;
    screens::MonitorAndPlaybackVC* screen = nullptr;
    platform::ui::Size size;

    HostedScreen(platform::ui::Size s, int operationMode, session::AudioModel* model,
                 std::optional<session::AdxSessionRecordingFileInfo> info = std::nullopt)
        : size(s) {
        host.resize(static_cast<int>(s.width), static_cast<int>(s.height));
        platform::ui::Screen::followWindow(&host);
        screen = new screens::MonitorAndPlaybackVC(operationMode, std::move(info), model, &host);
        screen->resize(host.size());
        screen->loadViewIfNeeded();
        host.show();
        settleGraphs(*screen);
    }
    ~HostedScreen() { platform::ui::Screen::followWindow(nullptr); }
    std::string shapeName() const { return monitortest::shapeName(size); }

    // Saves the screen's picture as screenshots/NAME.png under the working folder (the build
    // folder when run by the test driver) for a person to look at.
    void save(const std::string& name) const {
        const char* env = std::getenv("TESSIVON_SCREENSHOT_DIR");
        const std::filesystem::path folder = env ? std::filesystem::path(env) : std::filesystem::current_path() / "screenshots";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        screen->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }
};

// `count` live data points of a session with a bark in the middle, posted as the model posts them.
inline void feedLiveData(int count) {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (int i = 0; i < count; ++i) {
        session::AdxDataPoint p;
        p.startTimeIntoRecording = i * 0.064;
        const bool bark = i > count / 2 && i < count / 2 + 20;
        p.plotValue = 65.0 + 8.0 * std::sin(i / 7.0) + (bark ? 25.0 : 0.0);
        p.state = bark ? 4 : (i % 50 < 10 ? 3 : 2);
        p.movingAverageMagnitude = 0.1;
        center.post(std::string(session::kAudioModelNotificationNewAudioDataPoint), p);
    }
}

// A history of `count` entries, noisy in places.
inline std::vector<session::AdxHistoryObject> makeHistory(int count) {
    std::vector<session::AdxHistoryObject> history;
    for (int i = 0; i < count; ++i) {
        session::AdxHistoryObject h;
        h.startTimeStamp = platform::Date::fromSecondsSince1970(1'700'000'000 + i * 1.984);
        h.startTimeIntoRecording = i * 1.984;
        h.interval = 1.984;
        h.movingBackgroundDecibelLevel = 55;
        h.maxDecibels = 70 + 15 * std::sin(i / 9.0) + (i % 40 == 0 ? 20 : 0);
        h.movingMeanDecibels = 62;
        h.maxStdDeviation = 3;
        h.state = i % 40 == 0 ? 4 : 2;
        if (const auto* colours = frame::UIColorProperties::getColorsForState(static_cast<int>(h.state))) {
            h.stateColor1 = (*colours)[0];
            h.stateColor2 = (*colours)[1];
        }
        history.push_back(h);
    }
    return history;
}

// The screen as an hour-long session shows it: 300 live points with a bark, 150 of the summary's
// 200 history columns, its hour markers and the duration counter at 1:02:05.
inline void showAnHourLongSession(screens::MonitorAndPlaybackVC& screen) {
    const auto& v = screen.views();
    v.glViewMonitor->setMaxNumberOfCurvePoints(300);
    feedLiveData(300);
    v.glViewSummary->setHistoryArrayCapacity(200);
    platform::NotificationCenter::defaultCenter().post(std::string(session::kAudioModelNotificationHistoryArrayUpdate),
                                                       makeHistory(150));
    screen.addHourMarkersToSummary(platform::Date::fromSecondsSince1970(1'700'000'000), 200, 200 * 1.984);
    screen.updateMonitoringDurationDisplay(3725);
}

// Distinct colours sampled on a grid inside `rect` (points) of `image`.
inline int distinctColours(const QImage& image, const QRect& rect) {
    const double scale = image.devicePixelRatio();
    std::set<QRgb> seen;
    for (int y = rect.top() + 2; y < rect.bottom() - 2; y += 3)
        for (int x = rect.left() + 2; x < rect.right() - 2; x += 3) {
            const QPoint p(static_cast<int>(x * scale), static_cast<int>(y * scale));
            if (image.valid(p))
                seen.insert(image.pixel(p));
        }
    return static_cast<int>(seen.size());
}

} // namespace monitortest
