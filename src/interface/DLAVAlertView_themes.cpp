// What an alert does with its theme and with the custom themes of its fields and buttons.

#include "interface/DLAVAlertView.h"

#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"
#include "interface/AlertPresentationEffect.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/DLAVAlertViewTheme.h"
#include "platform/ui/WidgetStyle.h"

#include <QLabel>
#include <QLineEdit>

namespace interface {
namespace {

using platform::ui::WidgetStyle;

// The palette is copied, changed in one role and set back, so the label's other colours stay as
// they were.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// Gives only the horizontal part, so callers add Qt::AlignVCenter themselves. Any number outside 0
// to 3 ends up left-aligned.
Qt::Alignment textAlignment(int alignment) {
    switch (alignment) {
    case 0:
        return Qt::AlignLeft;
    case 2:
        return Qt::AlignRight;
    case 3:
        return Qt::AlignJustify;
    case 1:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft; // natural
    }
}

} // namespace

// A null theme changes nothing. The alert's own theme is replaced before any part is styled,
// because fields without a custom theme fall back to it. The animated flag only picks the length
// of the final fitting.
void DLAVAlertView::applyTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme, bool animated) {
    if (!theme)
        return;
    // The alert keeps its own copy, unless it is given the one it holds.
    if (theme.get() != theme_.get())
        theme_ = theme->copy();
    // This reference must be taken after the assignment above: one taken earlier would still point
    // into the old theme, which the assignment may destroy.
    const auto& t = *theme_;
    // (The toolkit draws the new look at once; the 1 s animation is left to the fitting.)
    if (panel_)
        panel_->setLook(t.backgroundColor, t.cornerRadius, t.borderColor, t.borderWidth);
    if (effect_)
        effect_->setShadow(t.shadowColor, t.shadowOpacity, t.shadowRadius, t.shadowOffset);
    if (titleLabel_) {
        setTextColour(titleLabel_, t.titleColor);
        titleLabel_->setFont(t.titleFont);
    }
    if (messageLabel_) {
        setTextColour(messageLabel_, t.messageColor);
        messageLabel_->setFont(t.messageFont);
        messageLabel_->setAlignment(textAlignment(t.messageAlignment) | Qt::AlignVCenter);
        // Only mode 0 wraps; in any other mode the label breaks lines only at newlines in the text
        // itself.
        messageLabel_->setWordWrap(t.messageLineBreakMode == 0);
    }
    // The theme is looked up per index, so a field with a custom theme keeps it when the alert's
    // theme changes.
    for (size_t i = 0; i < textfields_.size(); ++i)
        applyThemeToTextField(*themeForTextFieldAtIndex(static_cast<unsigned>(i)), textfields_[i], animated);
    for (size_t i = 0; i < buttons_.size(); ++i)
        applyThemeToButton(*themeForButtonAtIndex(static_cast<unsigned>(i)), buttons_[i], animated);
    // The fitting comes last because the fonts and the wrapping set above change the room the
    // texts need.
    updateFrameWithAnimationOfDuration(animated ? 1.0 : 0.0);
}

// The pointer is stored without a copy, unlike the alert's theme in applyTheme, so a later change
// to that object shows when the field is next styled. Null removes the custom theme and restyles
// the field at once from the alert's theme, which must therefore be set.
void DLAVAlertView::setCustomTextFieldTheme(const std::shared_ptr<DLAVAlertViewTextFieldTheme>& theme, unsigned index,
                                            bool animated) {
    // An index past the last field is ignored and its theme is not kept.
    if (index >= textfields_.size())
        return;
    textFieldThemes_[index] = theme;
    applyThemeToTextField(theme ? *theme : *theme_->textFieldTheme(), textfields_[index], animated);
    updateFrameWithAnimationOfDuration(animated ? kVisibleChangeDuration : 0.0);
}

void DLAVAlertView::setCustomButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme, unsigned index,
                                         bool animated) {
    if (index >= buttons_.size())
        return;
    // Null is stored too and clears an earlier custom theme; the button is then drawn with the
    // alert's own button theme.
    buttonThemes_[index] = theme;
    applyThemeToButton(theme ? *theme : *theme_->buttonTheme(), buttons_[index], animated);
    updateFrameWithAnimationOfDuration(animated ? kVisibleChangeDuration : 0.0);
}

// Falls back to the alert's theme both when the index lies beyond the stored themes and when its
// entry is null.
std::shared_ptr<DLAVAlertViewTextFieldTheme> DLAVAlertView::themeForTextFieldAtIndex(unsigned index) const {
    if (index < textFieldThemes_.size() && textFieldThemes_[index])
        return textFieldThemes_[index];
    return theme_->textFieldTheme();
}

// The last parameter is unnamed because the look changes at once, whether or not an animation was
// asked for.
void DLAVAlertView::applyThemeToTextField(const DLAVAlertViewTextFieldTheme& theme, QLineEdit* field, bool) {
    if (!field)
        return;
    field->setFont(theme.font);
    WidgetStyle::setTitleColor(field, WidgetStyle::State::Normal, theme.textColor);
    WidgetStyle::setBackgroundColor(field, theme.backgroundColor.value_or(QColor(Qt::transparent)));
    field->setAlignment(textAlignment(theme.textAlignment) | Qt::AlignVCenter);
    // Border styles: none, line, bezel, rounded rectangle.
    switch (theme.borderStyle) {
    case DLAVAlertViewTextFieldTheme::kBorderStyleLine:
        WidgetStyle::setBorder(field, 1, Qt::black);
        WidgetStyle::setCornerRadius(field, 0);
        break;
    case DLAVAlertViewTextFieldTheme::kBorderStyleBezel:
        WidgetStyle::setBorder(field, 1, QColor(90, 90, 90));
        WidgetStyle::setCornerRadius(field, 0);
        break;
    case DLAVAlertViewTextFieldTheme::kBorderStyleRoundedRect:
        WidgetStyle::setBorder(field, 1, QColor(191, 191, 191));
        WidgetStyle::setCornerRadius(field, 5);
        break;
    default:
        WidgetStyle::setBorder(field, 0, Qt::transparent);
        break;
    }
    // A positive width overrides the border style chosen above. A line style with width 2 and
    // radius 8, for example, ends as a border 2 wide in the theme's colour with corners of 8,
    // while width 0 leaves the style's own border in place.
    if (theme.borderWidth > 0) {
        WidgetStyle::setBorder(field, theme.borderWidth, theme.borderColor);
        WidgetStyle::setCornerRadius(field, theme.cornerRadius);
    }
}

void DLAVAlertView::applyThemeToButton(const DLAVAlertViewButtonTheme& theme, QPushButton* button, bool) {
    if (!button)
        return;
    button->setFont(theme.font);
    // Without a disabled colour of its own the theme's text colour is used at 30 % of its opacity:
    // an opaque colour gets alpha 0.3, one at 0.5 gets 0.15.
    QColor disabled = theme.disabledTextColor.value_or([&] {
        QColor c = theme.textColor;
        c.setAlphaF(c.alphaF() * 0.3f);
        return c;
    }());
    QColor highlighted = theme.highlightTextColor.value_or(theme.textColor);
    QColor background = theme.backgroundColor.value_or(QColor(Qt::transparent));
    // An AlertButton also takes content alignment and a title shadow, which the path below does
    // not pass on. The return keeps the style-sheet settings from being laid over it.
    if (auto* ab = dynamic_cast<AlertButton*>(button)) {
        ab->setTitleColours(theme.textColor, disabled, highlighted);
        ab->setBackground(background);
        ab->setContentAlignment(theme.verticalContentAlignment, theme.horizontalContentAlignment);
        ab->setBorder(theme.borderColor, theme.borderWidth, theme.cornerRadius);
        ab->setTitleShadow(theme.textShadowColor, theme.textShadowOpacity, theme.textShadowRadius,
                           theme.textShadowOffset);
        return;
    }
    // Any other button takes what a style sheet can give it.
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Normal, theme.textColor);
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Disabled, disabled);
    WidgetStyle::setTitleColor(button, WidgetStyle::State::Highlighted, highlighted);
    WidgetStyle::setBackgroundColor(button, background);
    WidgetStyle::setBorder(button, theme.borderWidth, theme.borderColor);
    WidgetStyle::setCornerRadius(button, theme.cornerRadius);
}

void DLAVAlertView::setDefaultTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme) {
    DLAVAlertViewTheme::setDefaultTheme(theme);
}

// The colour goes to the one shared controller, so it is not a setting of a single alert. No value
// means a fully transparent backdrop.
void DLAVAlertView::setBackdropColor(const std::optional<QColor>& colour) {
    classStartUp(); // so that a colour given before the first alert is not overwritten
    DLAVAlertViewController::sharedController().setBackdropColor(colour.value_or(QColor(Qt::transparent)));
}

} // namespace interface
