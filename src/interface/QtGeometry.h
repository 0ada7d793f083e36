#pragma once
// Between the plain rectangles the layout computes (in points, fractional) and the toolkit's
// whole-pixel rectangles the widgets take: every coordinate and extent goes to the nearest
// whole point. Use this for every frame a widget is given from the layout, so that all widgets
// round alike.

#include "platform/ui/Geometry.h"

#include <QRect>
#include <cmath>

namespace interface {

inline QRect toQRect(const platform::ui::Rect& r) {
    return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
            static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}
inline platform::ui::Rect fromQRect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

} // namespace interface
