#pragma once
// What the interface kit's tests share: the toolkit application (offscreen, made once for the
// program), a host window standing for the screen, and running the main queue on the
// platform clock.

#include "platform/ui/Geometry.h"

#include <QFont>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class QWidget;

namespace kittest {

// The program's one application object; made before the first test.
void ensureApplication();

// A top-level window of `size` registered as the program's main window and followed as the
// screen; removed when the returned pointer goes.
std::unique_ptr<QWidget> makeHostWindow(platform::ui::Size size);

// Runs the main queue (and the toolkit's events) while the manual clock moves `seconds`
// forward in small steps.
void advance(double seconds);
// Lets the event loop run for a moment of real time without moving the clock.
void settle();

// Text measured as 10 points per character and 18 high (a fixed measure, so layout values do
// not depend on the fonts of the machine).
platform::ui::Size fixedMeasure(const QString& text, const QFont& font, platform::ui::Size box, bool wrap);

} // namespace kittest

// Rectangles compared to a millionth of a point.
::testing::AssertionResult rectNear(const char* aExpr, const char* bExpr, const platform::ui::Rect& a,
                                    const platform::ui::Rect& b);
#define EXPECT_RECT(a, b) EXPECT_PRED_FORMAT2(rectNear, a, b)
