#pragma once
// What the design keeps in a view's layer and a button's per-state title colours
// (border, corner radius, background, title colour when normal, pressed, selected or
// disabled), kept on any widget and drawn through a style sheet of that widget alone, so that
// setting one attribute keeps the others. Main thread.

#include <QColor>
#include <optional>

class QWidget;

namespace platform::ui {

class WidgetStyle {
public:
    enum class State { Normal, Highlighted, Selected, Disabled };

    static void setBorder(QWidget* widget, double width, const QColor& colour);
    static void setCornerRadius(QWidget* widget, double radius);
    static void setBackgroundColor(QWidget* widget, const QColor& colour);
    static void setTitleColor(QWidget* widget, State state, const QColor& colour);
    // The selected state of a button (not a toggle: a tap does not change it).
    static void setSelected(QWidget* widget, bool selected);
    static bool isSelected(const QWidget* widget);
    // Clipping to the rounded corners is what a style sheet border radius does already.

    static double borderWidth(const QWidget* widget);
    static QColor borderColor(const QWidget* widget);
    static double cornerRadius(const QWidget* widget);
    static std::optional<QColor> backgroundColor(const QWidget* widget);
    static std::optional<QColor> titleColor(const QWidget* widget, State state);
};

} // namespace platform::ui
