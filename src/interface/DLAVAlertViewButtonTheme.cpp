/*
 * Sets the starting look of an alert button, and copies and compares such looks by handing the
 * shared control values to the base class and treating the title's shadow here.
 */
#include "interface/DLAVAlertViewButtonTheme.h"

#include "platform/ui/Fonts.h"

namespace interface {

DLAVAlertViewButtonTheme::DLAVAlertViewButtonTheme() {
    font = platform::ui::Fonts::systemFont(17);
    // Hue is a fraction of the circle: 0.61 × 360 is about 220 degrees, a blue.
    textColor = QColor::fromHsvF(0.61f, 0.92f, 0.97f, 1.0f);
    highlightBackgroundColor = QColor::fromRgbF(0, 0, 0, 0.1f);
    height = 44;
}

std::shared_ptr<DLAVAlertViewButtonTheme> DLAVAlertViewButtonTheme::theme() {
    return std::make_shared<DLAVAlertViewButtonTheme>();
}

std::shared_ptr<DLAVAlertViewTextControlTheme> DLAVAlertViewButtonTheme::copyTheme() const {
    auto t = std::make_shared<DLAVAlertViewButtonTheme>();
    copyBaseInto(*t);
    // A shadow field added later must be listed here and in hasSameValues, or copies silently fall
    // back to its default.
    t->textShadowColor = textShadowColor;
    t->textShadowOpacity = textShadowOpacity;
    t->textShadowRadius = textShadowRadius;
    t->textShadowOffset = textShadowOffset;
    return t;
}

bool DLAVAlertViewButtonTheme::hasSameValues(const DLAVAlertViewTextControlTheme& other) const {
    // A theme of another kind casts to null and so compares unequal.
    auto* o = dynamic_cast<const DLAVAlertViewButtonTheme*>(&other);
    return o && DLAVAlertViewTextControlTheme::hasSameValues(other) && textShadowColor == o->textShadowColor &&
           textShadowOpacity == o->textShadowOpacity && textShadowRadius == o->textShadowRadius &&
           textShadowOffset == o->textShadowOffset;
}

} // namespace interface
