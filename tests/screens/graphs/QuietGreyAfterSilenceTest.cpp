// The colours of the session summary around a stretch of silence, through the engine's block
// analysis and the session model to the colours the summary draws its columns in: a quiet room
// is drawn as before the silence after it (the quiet grey, at most its faint colours), while
// its barks keep their pitch colours, live and in a replay of the stored history. The silence is digital (a source that
// delivers zeros) or a microphone left silent (muted at its source: its least step of noise).

#include "AnalysisIntoModel.h"
#include "GraphTestSupport.h"

#include "audio/AnalysisHarness.h"
#include "session/model/ModelTestSupport.h"

#include "frame/UIColorProperties.h"
#include "screens/graphs/SessionSummarySeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace analysis_test;
using History = std::vector<session::AdxHistoryObject>;

namespace {

namespace colours = frame::UIColorProperties;

constexpr double kRoomBefore = 30.0, kSilence = 40.0, kRoomAfter = 30.0;

std::vector<float> room(double seconds, std::uint64_t seed) {
    auto x = noise(static_cast<std::size_t>(seconds * kRate), 0.002f, seed);
    for (double at = 3.0; at + 1.0 < seconds; at += 7.0)
        addBark(x, at, 0.3f);
    return x;
}

// A microphone muted at its source: nothing but the least step of its 24-bit samples.
std::vector<float> silentMicrophone(double seconds) {
    return noise(static_cast<std::size_t>(seconds * kRate), 1.0f / 8388608.0f, 99);
}

std::vector<float> digitalSilence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * kRate));
}

bool same(const frame::Colour& a, const frame::Colour& b) {
    return std::fabs(a.red() - b.red()) < 1e-6 && std::fabs(a.green() - b.green()) < 1e-6 &&
           std::fabs(a.blue() - b.blue()) < 1e-6 && std::fabs(a.alpha() - b.alpha()) < 1e-6;
}

// Entries wholly inside [from, to] seconds.
std::vector<std::size_t> entriesWithin(const History& h, double from, double to, std::int64_t state) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < h.size(); ++i)
        if (h[i].state == state && h[i].startTimeIntoRecording >= from && h[i].startTimeIntoRecording + h[i].interval <= to)
            out.push_back(i);
    return out;
}

// The column colours of every entry as the summary draws them (bottom, top), by index (live) or
// by time (a replay, `duration` > 0).
std::vector<std::pair<frame::Colour, frame::Colour>> columnColours(const History& h, std::int64_t capacity,
                                                                   double duration) {
    screens::SessionSummarySeries series(true);
    series.setHistoryArrayCapacity(capacity);
    series.setAudioReplayFileDuration(duration);
    series.setHistoryArray(h);
    screens::SessionSummaryFrame f;
    series.buildFrame(f);
    std::vector<std::pair<frame::Colour, frame::Colour>> out;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const float* c = &f.columnColours[8 * i];
        out.emplace_back(frame::Colour::fromRGBA(c[0], c[1], c[2], c[3]), frame::Colour::fromRGBA(c[4], c[5], c[6], c[7]));
    }
    return out;
}

bool isQuietGrey(const std::pair<frame::Colour, frame::Colour>& column) {
    const auto& grey = *colours::getColorsForState(2);
    return same(column.first, grey[0]) && same(column.second, grey[1]);
}

// How bright a column is drawn: its top colour's brightness, none for the quiet grey.
double drawnBrightness(const std::pair<frame::Colour, frame::Colour>& column) {
    return isQuietGrey(column) ? 0.0 : colours::brightness(column.second);
}

struct Monitored {
    History before, after;
    std::int64_t capacity = 0;
};

Monitored monitor(const std::vector<float>& silence) {
    model_test::ModelWithManagers managed;
    session::AudioModel& model = managed.model;
    model.setHistorySummaryArrayMaximumCapacity(800);
    EXPECT_TRUE(model.startMonitoringSession());
    Monitored run;
    run.capacity = model.historySummaryArrayCurrentCapacity();
    graph_test::AnalysisIntoModel analysed(model);
    const auto play = [&](const std::vector<float>& signal) { return analysed.play(signal); };
    // The recording keeps pace with the time monitored (checked at the first minute).
    managed.m.engine->recordingDuration.store(60.0);
    run.before = play(room(kRoomBefore, 11));
    play(silence);
    run.after = play(room(kRoomAfter, 12));
    model.setDelegate(nullptr);
    model.backgroundQueue()->sync([] {});
    session_test::drainMain();
    return run;
}

} // namespace

TEST(SessionSummary, QuietGreyAfterSilence) {
    graphtest::ensureApplication();
    struct Case {
        const char* what;
        std::vector<float> silence;
    };
    const Case cases[] = {{"digital silence", digitalSilence(kSilence)},
                          {"a microphone left silent", silentMicrophone(kSilence)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Monitored run = monitor(c.silence);
        const double end = kRoomBefore + kSilence + kRoomAfter;
        const auto quietBefore = entriesWithin(run.before, 0.0, kRoomBefore, 2);
        const auto quietAfter = entriesWithin(run.after, kRoomBefore + kSilence, end, 2);
        const auto barksAfter = entriesWithin(run.after, kRoomBefore + kSilence, end, 4);
        ASSERT_GE(quietBefore.size(), 3u);
        ASSERT_GE(quietAfter.size(), 3u);
        ASSERT_GE(barksAfter.size(), 1u);

        for (const double duration : {0.0, end}) {
            SCOPED_TRACE(duration > 0 ? "replay" : "live");
            const auto a = columnColours(run.before, run.capacity, duration > 0 ? kRoomBefore : 0.0);
            const auto b = columnColours(run.after, run.capacity, duration);
            // The quiet room before the silence: mostly the quiet grey, at most a faint colour
            // where two of its peaks stood just over the scale's floor.
            double brightest = 0.0;
            std::size_t grey = 0;
            for (std::size_t i : quietBefore) {
                brightest = std::max(brightest, drawnBrightness(a[i]));
                grey += isQuietGrey(a[i]) ? 1 : 0;
            }
            ASSERT_GT(grey, 0u) << "the quiet room shows the quiet grey before the silence";
            // After it, the same room is drawn the same way: the quiet grey, or a colour no
            // brighter than the room's colours were before (not the bright pitch colours of a scale
            // pulled down by the silence).
            for (std::size_t i : quietAfter)
                EXPECT_LE(drawnBrightness(b[i]), 1.15 * brightest)
                    << "quiet column " << i << " after the silence, from " << run.after[i].startTimeIntoRecording
                    << " s, drawn " << (isQuietGrey(b[i]) ? "grey" : "in colour");
            std::size_t coloured = 0;
            for (std::size_t i : barksAfter)
                coloured += isQuietGrey(b[i]) ? 0 : 1;
            EXPECT_GT(coloured, 0u) << "the barks after the silence keep their pitch colours";
        }
    }
}
