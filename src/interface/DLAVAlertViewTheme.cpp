/*
 * Holds the whole look of an alert, including the themes of its text fields and buttons, and the
 * default theme of the program. The default is copied on the way in and on the way out, so nobody
 * outside holds the stored object, and a mutex guards each access to it. Copies of a theme also
 * copy its control themes, and comparison goes by value down through them.
 */
#include "interface/DLAVAlertViewTheme.h"

#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"

#include <mutex>

namespace interface {
namespace {

using platform::ui::Fonts;

std::mutex gDefaultMutex;

// Call with gDefaultMutex held, as the reference opens the stored pointer itself. It is never
// deleted, so it outlasts the destruction of static objects at exit. The theme constructor must
// not ask for the default theme: the first call here runs it under the lock, which is not
// recursive.
std::shared_ptr<DLAVAlertViewTheme>& storedDefault() {
    // The class's own start-up stores a new default theme on first use.
    static auto* stored = new std::shared_ptr<DLAVAlertViewTheme>(DLAVAlertViewTheme::theme());
    return *stored;
}

template <class T> std::shared_ptr<T> copied(const std::shared_ptr<T>& t) {
    return t ? t->copy() : nullptr;
}

// Two missing themes are equal, and a missing one never equals a present one.
template <class T> bool sameValues(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (!a || !b)
        return !a && !b;
    return a->hasSameValues(*b);
}

} // namespace

DLAVAlertViewTheme::DLAVAlertViewTheme()
    : backgroundColor(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f)), lineColor(QColor::fromRgbF(0, 0, 0, 0.15f)),
      titleColor(Qt::black), titleFont(Fonts::boldSystemFont(17)), messageColor(Qt::black),
      messageFont(Fonts::systemFont(15)) {
    // Makes the line one device pixel wide: a scale of 2 gives 0.5 points. A scale of zero or less
    // falls back to 1 instead of dividing by it.
    double scale = platform::ui::Screen::current().scale;
    lineWidth = scale > 0 ? 1.0 / scale : 1.0;
    textFieldTheme_ = DLAVAlertViewTextFieldTheme::theme();
    buttonTheme_ = DLAVAlertViewButtonTheme::theme();
    primaryButtonTheme_ = DLAVAlertViewButtonTheme::theme()->themeWithBoldSystemFont();
    otherButtonTheme_ = DLAVAlertViewButtonTheme::theme()->themeWithRegularSystemFont();
}

std::shared_ptr<DLAVAlertViewTheme> DLAVAlertViewTheme::theme() {
    return std::make_shared<DLAVAlertViewTheme>();
}

// The caller may change the result freely; the default changes only through setDefaultTheme().
std::shared_ptr<DLAVAlertViewTheme> DLAVAlertViewTheme::defaultTheme() {
    std::lock_guard lock(gDefaultMutex);
    return storedDefault()->copy();
}

// A null theme leaves the current default in place. Themes handed out earlier keep their values.
void DLAVAlertViewTheme::setDefaultTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme) {
    if (!theme)
        return;
    // Copied before locking, so the mutex is held only for the swap.
    auto c = theme->copy();
    std::lock_guard lock(gDefaultMutex);
    storedDefault() = std::move(c);
}

std::shared_ptr<DLAVAlertViewTheme> DLAVAlertViewTheme::copy() const {
    auto t = std::make_shared<DLAVAlertViewTheme>();
    t->backgroundColor = backgroundColor;
    t->cornerRadius = cornerRadius;
    t->lineWidth = lineWidth;
    t->lineColor = lineColor;
    t->borderColor = borderColor;
    t->borderWidth = borderWidth;
    t->contentViewMargins = contentViewMargins;
    t->titleMargins = titleMargins;
    t->titleColor = titleColor;
    t->titleFont = titleFont;
    t->titleBackgroundColor = titleBackgroundColor;
    t->messageMargins = messageMargins;
    t->messageColor = messageColor;
    t->messageFont = messageFont;
    t->messageAlignment = messageAlignment;
    t->messageLineBreakMode = messageLineBreakMode;
    t->shadowColor = shadowColor;
    t->shadowOpacity = shadowOpacity;
    t->shadowRadius = shadowRadius;
    t->shadowOffset = shadowOffset;
    // Control themes are copied as objects of their own, so editing the copy's buttons leaves the
    // original's alone. Slots that shared one object here get separate, equal ones.
    t->textFieldTheme_ = copied(textFieldTheme_);
    t->buttonTheme_ = copied(buttonTheme_);
    t->primaryButtonTheme_ = copied(primaryButtonTheme_);
    t->otherButtonTheme_ = copied(otherButtonTheme_);
    return t;
}

bool DLAVAlertViewTheme::hasSameValues(const DLAVAlertViewTheme& o) const {
    return backgroundColor == o.backgroundColor && cornerRadius == o.cornerRadius && lineWidth == o.lineWidth &&
           lineColor == o.lineColor && borderColor == o.borderColor && borderWidth == o.borderWidth &&
           contentViewMargins == o.contentViewMargins && titleMargins == o.titleMargins && titleColor == o.titleColor &&
           titleFont == o.titleFont && titleBackgroundColor == o.titleBackgroundColor &&
           messageMargins == o.messageMargins && messageColor == o.messageColor && messageFont == o.messageFont &&
           messageAlignment == o.messageAlignment && messageLineBreakMode == o.messageLineBreakMode &&
           shadowColor == o.shadowColor && shadowOpacity == o.shadowOpacity && shadowRadius == o.shadowRadius &&
           shadowOffset == o.shadowOffset && sameValues(textFieldTheme_, o.textFieldTheme_) &&
           sameValues(buttonTheme_, o.buttonTheme_) && sameValues(primaryButtonTheme_, o.primaryButtonTheme_) &&
           sameValues(otherButtonTheme_, o.otherButtonTheme_);
}

// Changes this theme in place and touches only these four colours; fonts, border, shadow and the
// control themes stay as they were.
void DLAVAlertViewTheme::adjustPropertiesForStyleHUD() {
    backgroundColor = QColor::fromRgbF(0, 0, 0, 0.65f);
    lineColor = QColor::fromRgbF(1, 1, 1, 0.5f);
    titleColor = Qt::white;
    messageColor = Qt::white;
}

// Keeps a copy, so later edits to the given object don't show here; null empties the slot.
void DLAVAlertViewTheme::setTextFieldTheme(const std::shared_ptr<DLAVAlertViewTextFieldTheme>& theme) {
    textFieldTheme_ = copied(theme);
}

void DLAVAlertViewTheme::setPrimaryButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme) {
    primaryButtonTheme_ = copied(theme);
}

void DLAVAlertViewTheme::setOtherButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme) {
    otherButtonTheme_ = copied(theme);
}

// Unlike the setters above, this keeps the given object itself and puts it in all three button
// slots. A later edit to it shows in all of them, until one slot is set again; null empties all
// three.
void DLAVAlertViewTheme::setButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme) {
    buttonTheme_ = primaryButtonTheme_ = otherButtonTheme_ = theme;
}

} // namespace interface
