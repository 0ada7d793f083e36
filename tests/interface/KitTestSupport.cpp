/*
 * Gives the kit's tests their Qt application, a window to stand on and control of time. The global
 * environment and ensureApplication() go by the same program name, and makeHostWindow() asks for
 * the application first because no QWidget can be built without one. Time in advance() is the
 * platform's manual clock, moved in slices with the due work run after each, so work that one
 * slice schedules can run in a later one.
 */
#include "KitTestSupport.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "support/OffscreenApplication.h"
#include "support/DueWork.h"

#include <QApplication>
#include <QWidget>
#include <cmath>
#include <memory>

namespace kittest {
namespace {

constexpr const char* kProgram = "test_interface";
// GoogleTest takes ownership of the environment; the pointer exists only so that the registration
// runs during static initialisation, before main().
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment(kProgram));

} // namespace

void ensureApplication() { testsupport::ensureOffscreenApplication(kProgram); }

std::unique_ptr<QWidget> makeHostWindow(platform::ui::Size size) {
    ensureApplication();
    auto w = std::make_unique<QWidget>();
    w->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    platform::ui::Windows::registerWindow(w.get(), platform::ui::Windows::kLevelNormal);
    platform::ui::Screen::followWindow(w.get());
    w->show();
    return w;
}

void advance(double seconds) {
    using platform::Clock;
    const double step = 0.05;
    double done = 0;
    // The small tolerance keeps a rounding remainder from adding one more tiny step: 0.12 goes as
    // 0.05, 0.05 and 0.02.
    while (done < seconds - 1e-9) {
        double d = std::min(step, seconds - done);
        Clock::advance(d);
        done += d;
        testsupport::runDue();
    }
    // A step due at exactly `seconds` from now must not be missed by a rounding of the sum.
    Clock::advance(1e-6);
    testsupport::runDue();
}

void settle() {
    testsupport::runDue();
}

platform::ui::Size fixedMeasure(const QString& text, const QFont&, platform::ui::Size, bool) {
    if (text.isEmpty())
        return {};
    // Counts code points, not UTF-16 units, so "🔊 Play" is 6 characters and 60 wide.
    return {10.0 * text.toUcs4().size(), 18.0};
}

} // namespace kittest

::testing::AssertionResult rectNear(const char* aExpr, const char* bExpr, const platform::ui::Rect& a,
                                    const platform::ui::Rect& b) {
    auto near = [](double x, double y) { return std::fabs(x - y) < 1e-6; };
    if (near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height))
        return ::testing::AssertionSuccess();
    std::ostringstream os;
    os << aExpr << " is " << a << ", expected " << bExpr << " = " << b;
    return ::testing::AssertionFailure() << os.str();
}
