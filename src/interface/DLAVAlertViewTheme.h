#pragma once
// The look of an alert's panel: colours, fonts, margins, corner radius, separators and shadow,
// with the themes of its text fields and buttons. A process-wide default theme exists; every
// new alert starts from its own copy of it. Default look: a light grey panel with 8-point
// corners and a soft black shadow, a dark bold 17-point title, a dark 15-point message,
// hairline separators, blue 44-point buttons (bold for the primary one).
//
// The default theme may be read and replaced from any thread; a theme object itself belongs
// to the thread that uses it (the main thread for alerts).

#include "interface/DLAVAlertViewButtonTheme.h"
#include "interface/DLAVAlertViewTextFieldTheme.h"

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <memory>
#include <optional>

namespace interface {

class DLAVAlertViewTheme {
public:
    static std::shared_ptr<DLAVAlertViewTheme> theme();
    // A copy of the default theme.
    static std::shared_ptr<DLAVAlertViewTheme> defaultTheme();
    // Stores a copy of `theme` as the default.
    static void setDefaultTheme(const std::shared_ptr<DLAVAlertViewTheme>& theme);

    DLAVAlertViewTheme();

    // A copy: nested control themes are copied one by one (so they are separate objects in the
    // copy even where they are one object here); colours and fonts are shared values.
    std::shared_ptr<DLAVAlertViewTheme> copy() const;
    bool hasSameValues(const DLAVAlertViewTheme& other) const;

    // Turns the theme into a dark one: translucent black panel, white title and message,
    // light separators. The buttons keep their look.
    void adjustPropertiesForStyleHUD();

    QColor backgroundColor;
    double cornerRadius = 8;
    double lineWidth = 1; // one device pixel
    QColor lineColor;
    QColor borderColor{Qt::transparent};
    double borderWidth = 0;
    DLAVAlertViewMargins contentViewMargins{0, 10, 10, 10};
    DLAVAlertViewMargins titleMargins{18, 15, 10, 10};
    QColor titleColor;
    QFont titleFont;
    std::optional<QColor> titleBackgroundColor; // none: the panel's background shows
    DLAVAlertViewMargins messageMargins{-5, 18, 10, 10};
    QColor messageColor;
    QFont messageFont;
    int messageAlignment = 1;     // centred
    int messageLineBreakMode = 0; // word wrapping
    QColor shadowColor{Qt::black};
    double shadowOpacity = 0.5;
    double shadowRadius = 20;
    QSizeF shadowOffset{0, 0};

    const std::shared_ptr<DLAVAlertViewTextFieldTheme>& textFieldTheme() const { return textFieldTheme_; }
    const std::shared_ptr<DLAVAlertViewButtonTheme>& buttonTheme() const { return buttonTheme_; }
    const std::shared_ptr<DLAVAlertViewButtonTheme>& primaryButtonTheme() const { return primaryButtonTheme_; }
    const std::shared_ptr<DLAVAlertViewButtonTheme>& otherButtonTheme() const { return otherButtonTheme_; }
    // Store a copy.
    void setTextFieldTheme(const std::shared_ptr<DLAVAlertViewTextFieldTheme>& theme);
    void setPrimaryButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme);
    void setOtherButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme);
    // Stores the object itself as the button, primary and other button theme at once.
    void setButtonTheme(const std::shared_ptr<DLAVAlertViewButtonTheme>& theme);

private:
    std::shared_ptr<DLAVAlertViewTextFieldTheme> textFieldTheme_;
    std::shared_ptr<DLAVAlertViewButtonTheme> buttonTheme_;
    std::shared_ptr<DLAVAlertViewButtonTheme> primaryButtonTheme_;
    std::shared_ptr<DLAVAlertViewButtonTheme> otherButtonTheme_;
};

} // namespace interface
