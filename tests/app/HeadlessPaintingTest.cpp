// The program without a window paints nothing for the screens nobody sees while its session
// runs and their texts change each second; a picture of the monitoring screen taken then shows
// the texts as they are at that moment.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "screens/monitor/MonitorAndPlaybackVC.h"
#include "session/AudioModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// Paint events received by the widgets of one window, those of the pictures the test takes
// apart (nothing else takes one in this run: no alert is mailed, no feed is sent).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int painted = 0;
    bool takingAPicture = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && !takingAPicture) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->window() == window_)
                ++painted;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

struct Seen {
    bool looked = false;
    int painted = -1;
    std::set<std::string> durations; // the duration label's texts while the session ran
    QImage before, after;            // pictures of the screen before and after its time was set
    QRect label;                     // the duration label, in the screen's picture
    std::string error;
};

// The program's own job; once the session has started, what the screen's window is painted is
// counted; once it has recorded a while, the screen's pictures are taken.
class LookingJob : public launch_test::AroundTheProgramJob {
public:
    explicit LookingJob(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

private:
    static constexpr double kRecordedBeforeTheLook = 30.0;

    screens::MonitorAndPlaybackVC* screen() const {
        return static_cast<launch_test::ProgramJob&>(*inner_).inner().monitoringScreen();
    }

    void monitoringStarted() override {
        auto* s = screen();
        if (!s) {
            seen_->error = "no monitoring screen";
            return;
        }
        counter_ = std::make_unique<PaintCounter>(s->window());
        look();
    }

    void look() {
        platform::dispatch::afterMain(0.25, [this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.lock())
                return;
            auto& model = session::AudioModel::sharedInstance();
            auto* s = screen();
            if (!s || model.audioState() != session::AudioModel::kMonitoring)
                return;
            seen_->durations.insert(s->views().recordingDurationLabel->text().toStdString());
            if (model.audioCurrentTimeIntoRecording() < kRecordedBeforeTheLook) {
                look();
                return;
            }
            takePictures(*s);
        });
    }

    void takePictures(screens::MonitorAndPlaybackVC& s) {
        seen_->looked = true;
        seen_->painted = counter_->painted;
        QLabel* duration = s.views().recordingDurationLabel;
        seen_->label = QRect(duration->mapTo(&s, QPoint(0, 0)), duration->size());
        counter_->takingAPicture = true;
        seen_->before = s.freshScreenSnapshotImage();
        // A time no second of this session shows.
        duration->setText("88:88:88");
        seen_->after = s.freshScreenSnapshotImage();
        counter_->takingAPicture = false;
        counter_.reset();
    }

    std::shared_ptr<Seen> seen_;
    std::unique_ptr<PaintCounter> counter_;
};

// The share of the pixels of `rect` that differ between two pictures, and that stand out of
// the region's ground in `picture` (its commonest colour).
double differing(const QImage& a, const QImage& b, const QRect& rect) {
    int n = 0, total = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x, ++total)
            n += a.pixel(x, y) != b.pixel(x, y);
    return total ? static_cast<double>(n) / total : 0;
}

double inked(const QImage& picture, const QRect& rect) {
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[picture.pixel(x, y)];
    int ground = 0, total = 0;
    for (const auto& [colour, count] : counts) {
        ground = std::max(ground, count);
        total += count;
    }
    return total ? 1.0 - static_cast<double>(ground) / total : 0;
}

} // namespace

TEST(HeadlessPainting, NothingIsPaintedWhileTheTextsChangeAndThePictureShowsThemAsTheyAre) {
    auto seen = std::make_shared<Seen>();
    const auto run =
        launch_test::launch(std::make_unique<LookingJob>(seen),
                            {"--headless", "--monitor", "--data-dir", testsupport::makeTempDir("data"), "--audio-input",
                             "file:" + app::Launcher::packagedSamplePath(), "--speed", launch_test::kSpeed});
    ASSERT_EQ(run.status, 0) << run.out << run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0);
    ASSERT_EQ(seen->error, "");
    ASSERT_TRUE(seen->looked) << "the session ended before it had recorded long enough";
    EXPECT_GT(seen->durations.size(), 3u) << "the duration hardly changed";
    EXPECT_EQ(seen->painted, 0) << "the window nobody sees was painted";

    ASSERT_FALSE(seen->before.isNull());
    ASSERT_EQ(seen->before.size(), seen->after.size());
    const double scale = seen->after.devicePixelRatio();
    const QRect label(static_cast<int>(seen->label.x() * scale), static_cast<int>(seen->label.y() * scale),
                      static_cast<int>(seen->label.width() * scale), static_cast<int>(seen->label.height() * scale));
    ASSERT_TRUE(seen->after.rect().contains(label)) << "the duration label is outside the picture";
    EXPECT_GT(inked(seen->before, label), 0.02) << "the picture shows no duration";
    EXPECT_GT(differing(seen->before, seen->after, label), 0.02) << "the picture does not show the time as set";
    std::filesystem::create_directories("screenshots");
    seen->before.save("screenshots/headless-monitoring-before.png");
    seen->after.save("screenshots/headless-monitoring-88-88-88.png");
}
