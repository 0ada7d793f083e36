// Digital silence (a microphone that delivers blocks of zeros) through the engine's own block
// analysis and the session model, to both graphs, their 2-D replicas, the history and the
// results kept for replay: it shows as the quietest level, never as a steady noise, and
// nothing on the way reads a logarithm of zero.

#include "GraphTestSupport.h"

#include "audio/AnalysisHarness.h"
#include "session/model/ModelTestSupport.h"

#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "screens/graphs/LiveAmplitudeSeries.h"
#include "screens/graphs/SessionSummarySeries.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace analysis_test;

namespace {

struct Case {
    const char* name;
    std::vector<float> signal;
    double silenceFrom, silenceTo; // seconds into the recording
};

std::vector<float> zeros(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * kRate));
}

std::vector<float> then(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> barksInARoom(double seconds) {
    auto room = noise(static_cast<std::size_t>(seconds * kRate), 0.002f);
    addBark(room, 1.5, 0.3f);
    addBark(room, 3.5, 0.3f);
    return room;
}

// The topmost lit row of column x (points) of the image; the height when none is lit.
double topmostLit(const QImage& image, double x) {
    const double h = image.height() / image.devicePixelRatio();
    for (double y = 0; y < h; y += 1.0)
        if (graphtest::lit(graphtest::at(image, x, y)))
            return y;
    return h;
}

} // namespace

TEST(DigitalSilence, SilenceIsDrawnAsTheQuietestLevelOnBothGraphsTheirReplicasAndInTheHistory) {
    graphtest::ensureApplication();
    const std::vector<Case> cases = {
        {"silence", zeros(8.0), 0.0, 8.0},
        {"noise then silence", then(noise(std::size_t(6 * kRate), 0.01f), zeros(6.0)), 6.0, 12.0},
        {"barks then silence", then(barksInARoom(6.0), zeros(6.0)), 6.0, 12.0},
        {"silence then noise", then(zeros(6.0), noise(std::size_t(6 * kRate), 0.01f)), 0.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_test::ModelWithManagers managed;
        session::AudioModel& model = managed.model;
        model.setIsMicrophoneAutoSensitivityOn(true);
        model.setHistorySummaryArrayMaximumCapacity(800);
        model_test::NotificationCounter graphPoints(session::kAudioModelNotificationNewAudioDataPoint);
        ASSERT_TRUE(model.startMonitoringSession());

        // The engine's analysis, block by block, handed to the model in the order it came.
        Harness analysis;
        analysis.engine.setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
        analysis.feed(c.signal);
        for (const auto& [hill, index] : analysis.delegate.calls) {
            if (hill)
                model.analyseAudioHill(analysis.delegate.hills[index]);
            else
                model.plotAudioNode(analysis.delegate.nodes[index]);
        }
        session_test::drainMain();
        const auto inSilence = [&c](double from, double to) {
            return from >= c.silenceFrom + 0.1 && to <= c.silenceTo;
        };

        // Graph points (the results kept for replay give the same points).
        std::vector<session::AdxDataPoint> points;
        for (const auto& o : graphPoints.objects())
            points.push_back(std::any_cast<session::AdxDataPoint>(o));
        ASSERT_FALSE(points.empty());
        std::vector<std::size_t> silent;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto& p = points[i];
            ASSERT_TRUE(std::isfinite(p.plotValue)) << "point " << i;
            if (p.colourCodes) {
                for (const auto& colour : *p.colourCodes) {
                    EXPECT_TRUE(std::isfinite(colour.brightness())) << i;
                }
            }
            if (inSilence(p.startTimeIntoRecording, p.startTimeIntoRecording + 0.064)) {
                silent.push_back(i);
                EXPECT_EQ(p.plotValue, 0.0) << "point " << i << " at " << p.startTimeIntoRecording << " s";
            }
        }
        ASSERT_FALSE(silent.empty());

        // History: silent entries hold the quietest level; nothing is not a number.
        const auto history = model.historySummaryArray();
        ASSERT_FALSE(history.empty());
        std::vector<std::size_t> silentEntries;
        for (std::size_t i = 0; i < history.size(); ++i) {
            const auto& e = history[i];
            EXPECT_TRUE(std::isfinite(e.maxDecibels) && std::isfinite(e.movingMeanDecibels) &&
                        std::isfinite(e.movingBackgroundDecibelLevel) && std::isfinite(e.maxStdDeviation))
                << "entry " << i;
            if (inSilence(e.startTimeIntoRecording, e.startTimeIntoRecording + e.interval)) {
                silentEntries.push_back(i);
                EXPECT_EQ(e.maxDecibels, 0.0) << "entry " << i;
            }
        }
        ASSERT_FALSE(silentEntries.empty());

        // The automatic sensitivity proposes a number, and the hills are scored with numbers.
        if (auto pending = model.pendingMicrophoneSensitivitySettingChange()) {
            EXPECT_TRUE(std::isfinite(*pending));
        }
        for (const auto& h : analysis.delegate.hills) {
            EXPECT_TRUE(std::isfinite(h.tfrHillAscentSlope()) && std::isfinite(h.tfrHillDescentSlope()));
            if (auto score = session::AdxReprimandManager::scoreHill(h, 300.0f, 2000.0f)) {
                for (int k : {0, 2, 3, 4, 5, 6, 7}) {
                    EXPECT_TRUE(std::isfinite(score->s[k])) << "score " << k;
                }
            }
        }

        // The live graph and its replica: the silent stretch lies along the bottom of the trace.
        screens::LiveAmplitudeSeries live;
        live.setMaxNumberOfCurvePoints(static_cast<std::int64_t>(points.size()) + 10);
        for (const auto& p : points)
            live.receiveLevel(p);
        const float* v = live.lineVertices();
        float lowest = v[1];
        for (std::int64_t i = 0; i < live.numberOfPlotPoints(); ++i)
            lowest = std::min(lowest, v[2 * i + 1]);
        for (std::size_t i : silent)
            EXPECT_EQ(v[2 * i + 1], lowest) << "trace point " << i;

        const int w = 600, h = 100;
        QImage trace(w, h, QImage::Format_RGB32);
        trace.fill(Qt::black);
        {
            QPainter painter(&trace);
            screens::drawInstantaneousMonitorGraph(painter, QSizeF(w, h), screens::LiveTraceArrays::of(live));
        }
        graphtest::savePicture(trace, std::string("silence-replica-live-") + std::to_string(&c - cases.data()));
        const auto pixelX = [&](std::size_t i) { return w * ((v[2 * i] + 1.0) * 0.5) * 0.97; };
        const double newestX = pixelX(points.size() - 1);
        int looked = 0;
        for (std::size_t i : silent) {
            const double x = pixelX(i);
            // Away from the glow round the newest point and from the strokes into and out of
            // the silent stretch.
            const bool inside =
                std::ranges::find(silent, i - 1) != silent.end() && std::ranges::find(silent, i + 1) != silent.end();
            if (!inside || std::fabs(x - newestX) < 0.7 * h || x < 2.0)
                continue;
            EXPECT_GE(topmostLit(trace, x), 0.85 * h) << "replica trace point " << i << " at x " << x;
            ++looked;
        }
        EXPECT_GT(looked, 0);

        // The summary graph and its replica: silent entries are columns of no height.
        screens::SessionSummarySeries summary;
        summary.setHistoryArray(history);
        screens::SessionSummaryFrame frame;
        summary.buildFrame(frame);
        for (std::size_t i : silentEntries) {
            EXPECT_EQ(frame.columnVertices[4 * i + 3], frame.columnVertices[4 * i + 1]) << "column " << i;
            EXPECT_EQ(frame.columnVertices[4 * i + 1], static_cast<float>(frame.bottom)) << "column " << i;
        }
        const auto capacity = static_cast<std::int64_t>(history.size());
        QImage bars(w, h, QImage::Format_RGB32);
        bars.fill(Qt::black);
        {
            QPainter painter(&bars);
            screens::drawHistoryReplica(painter, QSizeF(w, h), history, capacity, false);
        }
        graphtest::savePicture(bars, std::string("silence-replica-summary-") + std::to_string(&c - cases.data()));
        for (std::size_t i : silentEntries) {
            const double x = w * (static_cast<double>(i) + 0.5) / static_cast<double>(capacity);
            EXPECT_FALSE(graphtest::lit(graphtest::brightestInColumn(bars, x))) << "bar " << i;
        }
        model.setDelegate(nullptr);
        model.backgroundQueue()->sync([] {});
        session_test::drainMain();
    }
}
