/*
 * Fills, copies and compares the values that an alert's text fields and buttons have in common.
 * Every copy starts in the virtual copyTheme(), so the font variants made here keep the class of
 * the theme they are called on, and subclasses reuse copyBaseInto() for the shared part. A
 * property added to the class has to be added to both copyBaseInto() and hasSameValues(), or
 * copies lose it and comparisons overlook it.
 */
#include "interface/DLAVAlertViewTextControlTheme.h"

#include "platform/ui/Fonts.h"

namespace interface {

// The platform's dark text and grey colours.
DLAVAlertViewTextControlTheme::DLAVAlertViewTextControlTheme()
    : font(platform::ui::Fonts::systemFont(17)), textColor(Qt::black),
      disabledTextColor(QColor::fromRgbF(0.5, 0.5, 0.5)), backgroundColor(QColor(Qt::transparent)),
      highlightBackgroundColor(QColor(Qt::transparent)), borderColor(Qt::black) {}

std::shared_ptr<DLAVAlertViewTextControlTheme> DLAVAlertViewTextControlTheme::theme() {
    return std::make_shared<DLAVAlertViewTextControlTheme>();
}

std::shared_ptr<DLAVAlertViewTextControlTheme> DLAVAlertViewTextControlTheme::copyTheme() const {
    auto t = std::make_shared<DLAVAlertViewTextControlTheme>();
    copyBaseInto(*t);
    return t;
}

// Overwrites what the constructor of `into` set, unset colours included: an empty
// disabledTextColor here replaces the default grey with empty.
void DLAVAlertViewTextControlTheme::copyBaseInto(DLAVAlertViewTextControlTheme& into) const {
    into.font = font;
    into.verticalContentAlignment = verticalContentAlignment;
    into.horizontalContentAlignment = horizontalContentAlignment;
    into.textColor = textColor;
    into.highlightTextColor = highlightTextColor;
    into.disabledTextColor = disabledTextColor;
    into.backgroundColor = backgroundColor;
    into.highlightBackgroundColor = highlightBackgroundColor;
    into.borderColor = borderColor;
    into.borderWidth = borderWidth;
    into.cornerRadius = cornerRadius;
    into.height = height;
    into.margins = margins;
}

// Only the point size of the old font survives: a bold italic font of size 15 becomes the plain
// system font at 15. This theme stays unchanged.
std::shared_ptr<DLAVAlertViewTextControlTheme> DLAVAlertViewTextControlTheme::themeWithRegularSystemFont() const {
    auto t = copy();
    t->font = platform::ui::Fonts::systemFont(platform::ui::Fonts::pointSize(font));
    return t;
}

std::shared_ptr<DLAVAlertViewTextControlTheme> DLAVAlertViewTextControlTheme::themeWithBoldSystemFont() const {
    auto t = copy();
    t->font = platform::ui::Fonts::boldSystemFont(platform::ui::Fonts::pointSize(font));
    return t;
}

// An unset colour equals only another unset one, so it differs from a transparent colour that was
// set.
bool DLAVAlertViewTextControlTheme::hasSameValues(const DLAVAlertViewTextControlTheme& o) const {
    return font == o.font && verticalContentAlignment == o.verticalContentAlignment &&
           horizontalContentAlignment == o.horizontalContentAlignment && textColor == o.textColor &&
           highlightTextColor == o.highlightTextColor && disabledTextColor == o.disabledTextColor &&
           backgroundColor == o.backgroundColor && highlightBackgroundColor == o.highlightBackgroundColor &&
           borderColor == o.borderColor && borderWidth == o.borderWidth && cornerRadius == o.cornerRadius &&
           height == o.height && margins == o.margins;
}

} // namespace interface
