// What a frame of each graph costs, as a share of the interval between data points (0.064 s):
// the live graph with 1,024 points and the summary graph with a full history, at the graph
// sizes of the monitoring screen in a 1024 x 768 pad window and in a 1920 x 1080 window,
// through OpenGL ES (Mesa, offscreen, read back into an image) and through the 2-D replicas.
// A frame includes painting the image as the widget does. Also the resident memory that the
// two GL contexts add.
//
// The live graph's GL frames are composed from the columns the renderer keeps (the trace
// scrolls; only its edges are drawn anew); `live_frame_share_gl_whole=` is the same frame
// drawn whole every time, as before, measured in the same run for comparison, and
// `live_whole_frames=` how many of the composed frames had to be drawn whole (the range moved).
//
// Prints a readable table and then `key=value` lines (shares at the pad size):
//   live_frame_share_gl= live_frame_share_gl_whole= live_frame_share_replica= summary_frame_share_gl=
//   summary_frame_share_replica= gl_context_rss_mb= gl_renderer=
// and the same at 1920 x 1080, the processor time of a frame as a share (all the renderer's
// threads together), and the machine's load average while it ran. Last, the processor time of
// a live frame as a session draws it: with the number of points the monitoring screen gives
// the graph at the pad size, one frame per data point (0.064 s apart, the renderer idle in
// between):
//   live_points_pad= live_frame_cpu_ms_paced=

#include "interface/Metrics.h"
#include "platform/ui/Screen.h"
#include "screens/graphs/AdxReplicateMonitorView.h"
#include "screens/graphs/AdxReplicateSummaryView.h"
#include "screens/graphs/GLESOffscreenContext.h"
#include "screens/graphs/LiveAmplitudeGLRenderer.h"
#include "screens/graphs/LiveAmplitudeSeries.h"
#include "screens/graphs/SessionSummaryGLRenderer.h"
#include "screens/graphs/SessionSummarySeries.h"
#include "screens/monitor/MonitorLayoutRules.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <string>
#include <unistd.h>

using namespace screens;

namespace {

constexpr double kInterval = 0.064;
constexpr int kFrames = 150;

double residentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The processor time of the last timeFrames() per frame, all threads of the process (the
// software renderer draws on several): what a frame takes from the machine, whatever else runs.
double gLastCpu = 0.0;

// Mean wall-clock seconds of `frame` over kFrames runs, after a few to warm up.
double timeFrames(const std::function<void()>& frame) {
    for (int i = 0; i < 5; ++i) frame();
    const double cpu = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) frame();
    gLastCpu = (processCpuSeconds() - cpu) / kFrames;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
}

// Processor seconds of `frame` when it runs once per data interval, as in a session: the
// renderer's threads fall idle between frames and every frame wakes them.
double pacedCpu(const std::function<void()>& frame) {
    constexpr int kPacedFrames = 60;
    for (int i = 0; i < 3; ++i) frame();
    const double cpu = processCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kPacedFrames; ++i) {
        frame();
        next += std::chrono::microseconds(static_cast<long>(kInterval * 1e6));
        std::this_thread::sleep_until(next);
    }
    return (processCpuSeconds() - cpu) / kPacedFrames;
}

session::AdxDataPoint nextPoint(int i) {
    session::AdxDataPoint p;
    p.plotValue = 60.0 + 25.0 * std::fabs(std::sin(i * 0.05)) + (i % 7);
    p.state = (i / 40) % 5 == 3 ? 4 : 2 + (i / 13) % 2;
    p.startTimeIntoRecording = i * kInterval;
    return p;
}

std::vector<session::AdxHistoryObject> fullHistory(int n) {
    std::vector<session::AdxHistoryObject> h(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& e = h[static_cast<size_t>(i)];
        e.maxDecibels = 62.0 + 30.0 * std::fabs(std::sin(i * 0.02)) + (i % 5);
        e.state = i % 17 == 0 ? 4 : 2 + (i / 9) % 2;
        e.startTimeIntoRecording = i * 1.984;
        e.interval = 1.984;
    }
    return h;
}

struct Sizes {
    const char* name;
    QSize window;
    platform::ui::Profile profile;
    QSize live;
    QSize summary;
    int livePoints = 1024; // what the monitoring screen gives the live graph
};

// The graph frames of the monitoring screen's layout for a window of this size.
void layOut(Sizes& s) {
    platform::ui::Screen::setProfile(s.profile);
    const platform::ui::Size size{static_cast<double>(s.window.width()), static_cast<double>(s.window.height())};
    platform::ui::Screen::setCurrent(platform::ui::Screen::describeWindow(size));
    interface::Metrics m;
    m.initDimensions(size, false, nullptr);
    auto q = [](const platform::ui::Rect& r) {
        return QSize(static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
    };
    s.live = q(m.mon_instantaneousMonitorGraphFrame);
    const auto points = screens::monitor_layout::liveCurvePointCapacity(
        screens::monitor_layout::usableGraphWidth(m, m.mon_instantaneousMonitorGraphFrame.width), 1.0);
    s.livePoints = static_cast<int>(std::clamp<std::int64_t>(points, 1, LiveAmplitudeSeries::kMaximumCurvePoints));
    s.summary = q(m.mon_summaryMonitorGraphFrame);
    if (s.live.isEmpty())
        s.live = QSize(s.window.width() * 96 / 100, s.window.height() * 30 / 100);
    if (s.summary.isEmpty())
        s.summary = QSize(s.window.width() * 96 / 100, s.window.height() * 20 / 100);
}

// What paintEvent does with a frame: draw it onto the window's backing store.
void paintOnto(QImage& backing, const QImage& frame) {
    QPainter p(&backing);
    p.drawImage(QRectF(0, 0, backing.width(), backing.height()), frame);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    Sizes sizes[] = {{"pad 1024x768", QSize(1024, 768), platform::ui::Profile::Pad, {}, {}},
                     {"window 1920x1080", QSize(1920, 1080), platform::ui::Profile::Automatic, {}, {}}};
    for (auto& s : sizes) layOut(s);

    const double rssBefore = residentMb();
    auto live = LiveAmplitudeGLRenderer::create();
    auto summary = SessionSummaryGLRenderer::create();
    std::string renderer = "none";
    double glRss = 0.0;
    if (live && summary) {
        // The memory the contexts hold once each has drawn a frame at the larger size.
        LiveAmplitudeSeries warm;
        warm.receiveLevel(nextPoint(0));
        live->render(warm, sizes[1].live, {});
        SessionSummarySeries warmSummary;
        warmSummary.setHistoryArray(fullHistory(10));
        summary->render(warmSummary, sizes[1].summary, 1.0);
        glRss = residentMb() - rssBefore;
        if (auto probe = GLESOffscreenContext::create()) {
            probe->makeCurrent();
            renderer = probe->renderer();
        }
    } else {
        std::printf("No OpenGL ES 1.1 context: %s\n", GLESOffscreenContext::lastError().c_str());
    }

    std::printf("%-18s %-11s %-11s %10s %10s %10s %10s\n", "window", "live", "summary", "live GL", "live 2-D",
                "summ. GL", "summ. 2-D");
    double shares[2][4] = {};
    double cpu[2][4] = {};
    double wholeShare[2] = {NAN, NAN}, wholeCpu[2] = {NAN, NAN};
    long composedWhole = 0;
    for (size_t k = 0; k < std::size(sizes); ++k) {
        const Sizes& s = sizes[k];
        LiveAmplitudeSeries series;
        series.setMaxNumberOfCurvePoints(1024);
        int next = 0;
        for (; next < 1024; ++next) series.receiveLevel(nextPoint(next));
        QImage liveBacking(s.live, QImage::Format_RGB32);
        QImage summaryBacking(s.summary, QImage::Format_RGB32);

        double liveGl = NAN, summaryGl = NAN;
        if (live) {
            const long wholeBefore = live->wholeFrames();
            liveGl = timeFrames([&] {
                series.receiveLevel(nextPoint(next++));
                paintOnto(liveBacking, live->render(series, s.live, {}));
            });
            cpu[k][0] = gLastCpu;
            if (k == 0)
                composedWhole = live->wholeFrames() - wholeBefore;
            wholeShare[k] = timeFrames([&] {
                series.receiveLevel(nextPoint(next++));
                paintOnto(liveBacking, live->renderWhole(series, s.live, {}));
            }) / kInterval;
            wholeCpu[k] = gLastCpu;
        }
        const double liveReplica = timeFrames([&] {
            series.receiveLevel(nextPoint(next++));
            QImage frame(s.live, QImage::Format_RGB32);
            frame.fill(Qt::black);
            {
                QPainter p(&frame);
                drawInstantaneousMonitorGraph(p, QSizeF(s.live), LiveTraceArrays::of(series));
            }
            paintOnto(liveBacking, frame);
        });
        cpu[k][1] = gLastCpu;

        // A full history: the model compacts at 800 entries.
        const auto history = fullHistory(799);
        SessionSummarySeries summarySeries;
        summarySeries.setHistoryArrayCapacity(800);
        if (summary) {
            summaryGl = timeFrames([&] {
                summarySeries.setHistoryArray(history);
                paintOnto(summaryBacking, summary->render(summarySeries, s.summary, 1.0));
            });
            cpu[k][2] = gLastCpu;
        }
        const double summaryReplica = timeFrames([&] {
            QImage frame(s.summary, QImage::Format_RGB32);
            frame.fill(Qt::black);
            {
                QPainter p(&frame);
                p.setRenderHint(QPainter::Antialiasing, true);
                drawHistoryReplica(p, QSizeF(s.summary), history, 800, false);
            }
            paintOnto(summaryBacking, frame);
        });
        cpu[k][3] = gLastCpu;
        shares[k][0] = liveGl / kInterval;
        shares[k][1] = liveReplica / kInterval;
        shares[k][2] = summaryGl / kInterval;
        shares[k][3] = summaryReplica / kInterval;
        auto dims = [](QSize q) { return std::to_string(q.width()) + "x" + std::to_string(q.height()); };
        std::printf("%-18s %-11s %-11s %9.2f%% %9.2f%% %9.2f%% %9.2f%%\n", s.name, dims(s.live).c_str(),
                    dims(s.summary).c_str(), 100 * shares[k][0], 100 * shares[k][1], 100 * shares[k][2],
                    100 * shares[k][3]);
        std::printf("%-18s %-11s %-11s %8.2fms %8.2fms %8.2fms %8.2fms\n", "  (wall per frame)", "", "", 1e3 * liveGl,
                    1e3 * liveReplica, 1e3 * summaryGl, 1e3 * summaryReplica);
        std::printf("%-18s %-11s %-11s %8.2fms %8.2fms %8.2fms %8.2fms\n", "  (cpu per frame)", "", "",
                    1e3 * cpu[k][0], 1e3 * cpu[k][1], 1e3 * cpu[k][2], 1e3 * cpu[k][3]);
    }
    double paced = NAN, pacedWhole = NAN;
    if (live) {
        LiveAmplitudeSeries series;
        series.setMaxNumberOfCurvePoints(sizes[0].livePoints);
        int next = 0;
        for (; next < sizes[0].livePoints; ++next) series.receiveLevel(nextPoint(next));
        QImage backing(sizes[0].live, QImage::Format_RGB32);
        paced = pacedCpu([&] {
            series.receiveLevel(nextPoint(next++));
            paintOnto(backing, live->render(series, sizes[0].live, {}));
        });
        pacedWhole = pacedCpu([&] {
            series.receiveLevel(nextPoint(next++));
            paintOnto(backing, live->renderWhole(series, sizes[0].live, {}));
        });
        std::printf("Live frame as a session draws it (%d points, %s, one per %.3f s): %.2f ms of processor time"
                    " (%.2f ms drawn whole)\n",
                    sizes[0].livePoints, sizes[0].name, kInterval, 1e3 * paced, 1e3 * pacedWhole);
    }
    std::printf("GL renderer: %s; the two GL contexts add %.1f MB resident\n", renderer.c_str(), glRss);
    std::printf("live_frame_share_gl=%.4f\n", shares[0][0]);
    std::printf("live_frame_share_gl_whole=%.4f\n", wholeShare[0]);
    std::printf("live_whole_frames=%ld\n", composedWhole);
    std::printf("live_frame_cpu_share_gl_whole=%.4f\n", wholeCpu[0] / kInterval);
    std::printf("live_frame_share_gl_whole_1920x1080=%.4f\n", wholeShare[1]);
    std::printf("live_frame_share_replica=%.4f\n", shares[0][1]);
    std::printf("summary_frame_share_gl=%.4f\n", shares[0][2]);
    std::printf("summary_frame_share_replica=%.4f\n", shares[0][3]);
    std::printf("live_frame_share_gl_1920x1080=%.4f\n", shares[1][0]);
    std::printf("live_frame_share_replica_1920x1080=%.4f\n", shares[1][1]);
    std::printf("summary_frame_share_gl_1920x1080=%.4f\n", shares[1][2]);
    std::printf("live_frame_cpu_share_gl=%.4f\n", cpu[0][0] / kInterval);
    std::printf("live_frame_cpu_share_replica=%.4f\n", cpu[0][1] / kInterval);
    std::printf("summary_frame_cpu_share_gl=%.4f\n", cpu[0][2] / kInterval);
    double load = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(f);
    }
    std::printf("live_points_pad=%d\n", sizes[0].livePoints);
    std::printf("live_frame_cpu_ms_paced=%.3f\n", 1e3 * paced);
    std::printf("live_frame_cpu_ms_paced_whole=%.3f\n", 1e3 * pacedWhole);
    std::printf("load_average=%.1f\n", load);
    std::printf("gl_context_rss_mb=%.1f\n", glRss);
    std::printf("gl_renderer=%s\n", renderer.c_str());
    return 0;
}
