/*
 * Gives the graph tests their application, sample data, pixel probes and control of time. The
 * probes build on at(), which turns points into pixels, so tests can use the same coordinates at
 * any device pixel ratio. Time moves only through advance(), which alternates small clock steps
 * with the work that has come due.
 */
#include "GraphTestSupport.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "support/OffscreenApplication.h"
#include "support/DueWork.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace graphtest {
namespace {

constexpr const char* kProgram = "test_screens";
// Registered during static initialisation, before the tests run; GoogleTest owns the environment
// and deletes it. The pointer exists only to make that call happen.
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment(kProgram));

} // namespace

void ensureApplication() { testsupport::ensureOffscreenApplication(kProgram); }

std::string savePicture(const QImage& image, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The folder sits beside the running executable, so it does not depend on the working
    // directory. The error_code overloads keep a file system failure from throwing.
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path() / "pictures";
    fs::create_directories(dir, ec);
    const std::string path = (dir / (name + ".png")).string();
    image.save(QString::fromStdString(path));
    return path;
}

session::AdxDataPoint point(double plotValue, std::int64_t state, double startTime) {
    session::AdxDataPoint p;
    p.plotValue = plotValue;
    p.state = state;
    p.startTimeIntoRecording = startTime;
    return p;
}

session::AdxHistoryObject entry(double maxDecibels, std::int64_t state, double startTime, double interval) {
    session::AdxHistoryObject e;
    e.maxDecibels = maxDecibels;
    e.state = state;
    e.startTimeIntoRecording = startTime;
    e.interval = interval;
    return e;
}

QColor at(const QImage& image, double x, double y) {
    const double r = image.devicePixelRatio();
    // Truncates to the pixel that holds the point: at ratio 2, x = 10.4 becomes pixel 20.
    // Positions outside the picture read its nearest edge.
    const int px = std::clamp(static_cast<int>(x * r), 0, image.width() - 1);
    const int py = std::clamp(static_cast<int>(y * r), 0, image.height() - 1);
    return image.pixelColor(px, py);
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

bool lit(const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) > 40; }

QColor brightestInColumn(const QImage& image, double x) {
    QColor best(0, 0, 0);
    const double r = image.devicePixelRatio();
    for (int y = 0; y < image.height(); ++y) {
        // Dividing by the ratio cancels the multiplication in at(), so the loop steps through
        // pixel rows, not points.
        QColor c = at(image, x, y / r);
        if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue())
            best = c;
    }
    return best;
}

// Steps of at most 10 ms let work that schedules further work run at its own time, instead of all
// at once after one long jump.
void advance(double seconds) {
    using platform::Clock;
    const double step = 0.01;
    double done = 0;
    while (done < seconds - 1e-9) {
        double d = std::min(step, seconds - done);
        Clock::advance(d);
        done += d;
        testsupport::runDue();
    }
    // Summed steps can end a rounding error short of a deadline; the extra microsecond carries the
    // clock past it.
    Clock::advance(1e-6);
    testsupport::runDue();
}

} // namespace graphtest
