#pragma once
// What the themes of an alert's text fields and buttons share: font, alignments, colours,
// border, corner radius, height and margins. Themes are shared objects: an alert keeps the
// very theme object given for one of its controls, and copies where the rules say so. Copies
// share colour and font values and nothing else.

#include <QColor>
#include <QFont>
#include <memory>
#include <optional>

namespace interface {

// Points, in the order the themes give them: top, bottom, left, right.
struct DLAVAlertViewMargins {
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
    bool operator==(const DLAVAlertViewMargins&) const = default;
};

class DLAVAlertViewTextControlTheme {
public:
    // Content alignments, numbered as the design numbers them.
    static constexpr int kAlignCenter = 0;

    static std::shared_ptr<DLAVAlertViewTextControlTheme> theme();
    DLAVAlertViewTextControlTheme();
    virtual ~DLAVAlertViewTextControlTheme() = default;

    // A new theme of the same class with every property of this one.
    std::shared_ptr<DLAVAlertViewTextControlTheme> copy() const { return copyTheme(); }
    // A copy whose font is the (bold) system font at this theme's font size.
    std::shared_ptr<DLAVAlertViewTextControlTheme> themeWithRegularSystemFont() const;
    std::shared_ptr<DLAVAlertViewTextControlTheme> themeWithBoldSystemFont() const;

    // Every property equal (fonts and colours by value).
    virtual bool hasSameValues(const DLAVAlertViewTextControlTheme& other) const;

    QFont font;
    int verticalContentAlignment = kAlignCenter;
    int horizontalContentAlignment = kAlignCenter;
    QColor textColor;
    std::optional<QColor> highlightTextColor;
    std::optional<QColor> disabledTextColor;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> highlightBackgroundColor;
    QColor borderColor;
    double borderWidth = 0;
    double cornerRadius = 0;
    double height = 44;
    DLAVAlertViewMargins margins;

protected:
    virtual std::shared_ptr<DLAVAlertViewTextControlTheme> copyTheme() const;
    // Copies this theme's base properties into `into` (subclasses copy theirs after).
    void copyBaseInto(DLAVAlertViewTextControlTheme& into) const;
};

} // namespace interface
