// A quiet room with barks, then a long stretch of digital silence (a source that went quiet),
// then the room again, through the engine's block analysis and the session model to the
// summary graph, its 2-D drawing and a replay of the stored history: the quiet columns drawn
// before the silence keep their height while it lasts and after it, the quiet after it stands
// as low as the quiet before, and the silence itself draws nothing.

#include "AnalysisIntoModel.h"
#include "GraphTestSupport.h"

#include "audio/AnalysisHarness.h"
#include "session/model/ModelTestSupport.h"

#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace analysis_test;
using History = std::vector<session::AdxHistoryObject>;

namespace {

constexpr int kWidth = 600, kHeight = 120;
constexpr double kRoomBefore = 20.0, kSilence = 40.0, kRoomAfter = 14.0;

std::vector<float> room(double seconds, std::uint64_t seed) {
    auto x = noise(static_cast<std::size_t>(seconds * kRate), 0.002f, seed);
    for (double at = 3.0; at + 1.0 < seconds; at += 7.0)
        addBark(x, at, 0.3f);
    return x;
}

// The topmost lit row of column x (points) above `floor` (the bottom of the data range, over
// the bark line's margin), or `floor` when nothing is lit there.
double columnTop(const QImage& image, double x, double floor) {
    for (double y = 0; y < floor; y += 1.0)
        if (graphtest::lit(graphtest::at(image, x, y)))
            return y;
    return floor;
}

// Entries of quiet room (no sound, no bark) that lie wholly inside [from, to] seconds.
std::vector<std::size_t> quietEntries(const History& h, double from, double to) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < h.size(); ++i)
        if (h[i].state == 2 && h[i].startTimeIntoRecording >= from &&
            h[i].startTimeIntoRecording + h[i].interval <= to)
            out.push_back(i);
    return out;
}

// The summary as the monitoring screen shows it, and the column heights of every entry in
// pixels. Columns follow the index (live) or their time in the recording (replay, `duration`
// > 0).
struct Drawn {
    QImage image;
    std::vector<double> heights;
};

double meanHeight(const Drawn& d, const std::vector<std::size_t>& entries) {
    double sum = 0;
    for (std::size_t i : entries)
        sum += d.heights[i];
    return entries.empty() ? 0.0 : sum / static_cast<double>(entries.size());
}

Drawn summaryView(screens::AdxEAGLSessionSummaryView& view, const History& h, std::int64_t capacity,
                  double duration = 0.0) {
    view.setHistoryArrayCapacity(capacity);
    view.setAudioReplayFileDuration(duration);
    view.setHistoryArray(h);
    graphtest::advance(screens::AdxEAGLSessionSummaryView::kFrameInterval);
    Drawn d{view.presentedImage(), {}};
    // The lowest twentieth is the bark line's margin; a pixel short of it, the data begin.
    const double floor = std::floor(0.95 * kHeight) - 1.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double ndc = duration > 0.0
                               ? 2.0 * (h[i].startTimeIntoRecording + 0.5 * h[i].interval) / duration - 1.0
                               : static_cast<double>(i) / (static_cast<double>(capacity - 1) * 0.5) - 1.0;
        d.heights.push_back(floor - columnTop(d.image, std::floor((ndc + 1.001) / 2.001 * kWidth), floor));
    }
    return d;
}

Drawn replica(const History& h, std::int64_t capacity) {
    Drawn d{QImage(kWidth, kHeight, QImage::Format_RGB32), {}};
    d.image.fill(Qt::black);
    {
        QPainter painter(&d.image);
        screens::drawHistoryReplica(painter, QSizeF(kWidth, kHeight), h, capacity, false);
    }
    // Bars stand on the line at nine tenths of the height.
    const double floor = 0.9 * kHeight - 1.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double x = kWidth * (static_cast<double>(i) + 0.5) / static_cast<double>(capacity);
        d.heights.push_back(floor - columnTop(d.image, x, floor));
    }
    return d;
}

} // namespace

TEST(SessionSummary, QuietStaysLowSummaryAfterSilence) {
    graphtest::ensureApplication();
    model_test::ModelWithManagers managed;
    session::AudioModel& model = managed.model;
    model.setHistorySummaryArrayMaximumCapacity(800);
    ASSERT_TRUE(model.startMonitoringSession());
    const std::int64_t capacity = model.historySummaryArrayCurrentCapacity();

    graph_test::AnalysisIntoModel analysed(model);
    const auto play = [&](const std::vector<float>& signal) { return analysed.play(signal); };
    const History before = play(room(kRoomBefore, 11));
    const History during = play(std::vector<float>(static_cast<std::size_t>(kSilence * kRate)));
    // The recording keeps pace with the time monitored (checked at the first minute).
    managed.m.engine->recordingDuration.store(kRoomBefore + kSilence);
    const History after = play(room(kRoomAfter, 12));
    ASSERT_EQ(model.historySummaryArrayCurrentCapacity(), capacity) << "the columns keep their slots";
    const auto quietBefore = quietEntries(before, 1.0, kRoomBefore);
    const auto quietAfter = quietEntries(after, kRoomBefore + kSilence + 0.5, kRoomBefore + kSilence + kRoomAfter);
    const auto silent = quietEntries(after, kRoomBefore + 0.5, kRoomBefore + kSilence);
    ASSERT_GE(quietBefore.size(), 3u);
    ASSERT_GE(quietAfter.size(), 2u);
    ASSERT_GE(silent.size(), 10u);

    const auto check = [&](const std::string& road, const std::function<Drawn(const History&)>& draw) {
        SCOPED_TRACE(road);
        const Drawn a = draw(before), b = draw(during), c = draw(after);
        graphtest::savePicture(a.image, "summary-after-silence-" + road + "-1-before");
        graphtest::savePicture(b.image, "summary-after-silence-" + road + "-2-during");
        graphtest::savePicture(c.image, "summary-after-silence-" + road + "-3-after");
        const double quiet = meanHeight(a, quietBefore);
        EXPECT_GT(quiet, 0.0) << "the quiet room shows";
        EXPECT_LT(quiet, 0.3 * kHeight) << "the quiet room stands low";
        for (std::size_t i : quietBefore) {
            EXPECT_NEAR(b.heights[i], a.heights[i], 1.0) << "quiet column " << i << " once the silence came";
            EXPECT_NEAR(c.heights[i], a.heights[i], 1.0) << "quiet column " << i << " after the silence";
        }
        EXPECT_LT(meanHeight(c, quietAfter), 1.5 * quiet + 2.0) << "the quiet after the silence";
        for (std::size_t i : silent)
            EXPECT_EQ(c.heights[i], 0.0) << "silent column " << i;
    };

    check("replica", [&](const History& h) { return replica(h, capacity); });
    screens::AdxEAGLSessionSummaryView live;
    live.resize(kWidth, kHeight);
    // Without OpenGL ES 1.1 the view draws as the replica, checked above.
    if (live.isDrawingWithGL()) {
        check("live", [&](const History& h) { return summaryView(live, h, capacity); });

        // A replay of the stored session draws the whole history at once, by time: the same
        // heights.
        screens::AdxEAGLSessionSummaryView replay;
        replay.resize(kWidth, kHeight);
        const Drawn whole = summaryView(replay, after, capacity, kRoomBefore + kSilence + kRoomAfter);
        graphtest::savePicture(whole.image, "summary-after-silence-replay");
        const Drawn shown = summaryView(live, after, capacity);
        for (std::size_t i : quietBefore)
            EXPECT_NEAR(whole.heights[i], shown.heights[i], 1.0) << "replayed quiet column " << i;
        for (std::size_t i : silent)
            EXPECT_EQ(whole.heights[i], 0.0) << "replayed silent column " << i;
    }

    model.setDelegate(nullptr);
    model.backgroundQueue()->sync([] {});
    session_test::drainMain();
}
