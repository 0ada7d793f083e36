/*
 * Adds text alignment and border style to the shared control look, extending both the copy and the
 * comparison of the base class.
 */
#include "interface/DLAVAlertViewTextFieldTheme.h"

#include "platform/ui/Fonts.h"

namespace interface {

// Runs after the base constructor, so the height of 33 replaces the base's 44.
DLAVAlertViewTextFieldTheme::DLAVAlertViewTextFieldTheme() {
    font = platform::ui::Fonts::systemFont(17);
    height = 33;
    backgroundColor = QColor(Qt::transparent);
    highlightBackgroundColor = QColor::fromHsvF(0.61f, 0.92f, 0.97f, 0.1f);
}

std::shared_ptr<DLAVAlertViewTextFieldTheme> DLAVAlertViewTextFieldTheme::theme() {
    return std::make_shared<DLAVAlertViewTextFieldTheme>();
}

// Has to create this class, since the static casts in the header's copy() and font variants rely
// on it.
std::shared_ptr<DLAVAlertViewTextControlTheme> DLAVAlertViewTextFieldTheme::copyTheme() const {
    auto t = std::make_shared<DLAVAlertViewTextFieldTheme>();
    copyBaseInto(*t);
    t->textAlignment = textAlignment;
    t->borderStyle = borderStyle;
    return t;
}

// The cast gives null for a theme of another class, which then counts as different.
bool DLAVAlertViewTextFieldTheme::hasSameValues(const DLAVAlertViewTextControlTheme& other) const {
    auto* o = dynamic_cast<const DLAVAlertViewTextFieldTheme*>(&other);
    return o && DLAVAlertViewTextControlTheme::hasSameValues(other) && textAlignment == o->textAlignment &&
           borderStyle == o->borderStyle;
}

} // namespace interface
