#pragma once
// Between the plain colours the layout computes and the toolkit's colours the widgets take.

#include "frame/Colour.h"

#include <QColor>

namespace interface {

inline QColor toQColor(const frame::Colour& c) {
    return QColor::fromRgbF(c.red(), c.green(), c.blue(), c.alpha());
}
inline frame::Colour fromQColor(const QColor& c) {
    return frame::Colour::fromRGBA(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

} // namespace interface
