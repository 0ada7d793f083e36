/*
 * Keeps a widget's border, corner radius, background, title colours and selected state as dynamic
 * properties on the widget itself and turns them into one style sheet. Each setter stores its
 * value and then calls restyle, which builds the whole sheet again from the properties, so setters
 * for different attributes can be called in any order. The getters read the same properties and
 * fall back to a default for a null widget or a value never set.
 */
#include "platform/ui/WidgetStyle.h"

#include <QString>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace platform::ui {
namespace {

const char* kBorderWidth = "tessivonBorderWidth";
const char* kBorderColor = "tessivonBorderColor";
const char* kCornerRadius = "tessivonCornerRadius";
const char* kBackground = "tessivonBackground";
const char* kSelected = "tessivonSelected";

const char* titleKey(WidgetStyle::State s) {
    switch (s) {
    case WidgetStyle::State::Normal:
        return "tessivonTitleNormal";
    case WidgetStyle::State::Highlighted:
        return "tessivonTitleHighlighted";
    case WidgetStyle::State::Selected:
        return "tessivonTitleSelected";
    case WidgetStyle::State::Disabled:
        return "tessivonTitleDisabled";
    }
    // Reached only for a value outside the four enumerators, which then counts as Normal.
    return "tessivonTitleNormal";
}

QString css(const QColor& c) {
    // Alpha is written as a fraction with three decimals: black with alpha 102 becomes rgba(0, 0,
    // 0, 0.400).
    return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

std::optional<QColor> colourProperty(const QWidget* w, const char* key) {
    QVariant v = w->property(key);
    // An invalid variant means the property was never set; a colour that was set, even a
    // transparent one, is returned and gets its rule.
    if (!v.isValid())
        return std::nullopt;
    return v.value<QColor>();
}

// Rebuilds the widget's own style sheet from what is kept on it. The selector names the
// widget alone, so that its children keep their own looks.
void restyle(QWidget* w) {
    // The id selector needs a name: an unnamed widget gets one from its address in hex, and a name
    // it already has is kept.
    if (w->objectName().isEmpty())
        w->setObjectName(QString("tessivon_%1").arg(reinterpret_cast<quintptr>(w), 0, 16));
    QString sel = "#" + w->objectName();
    QString body;
    double bw = w->property(kBorderWidth).toDouble();
    // A width of 0, or one never set, leaves the border out of the sheet; the stored colour stays
    // readable.
    if (bw > 0)
        body += QString("border: %1px solid %2; ").arg(bw).arg(css(WidgetStyle::borderColor(w)));
    double r = w->property(kCornerRadius).toDouble();
    if (r > 0)
        body += QString("border-radius: %1px; ").arg(r);
    if (auto bg = colourProperty(w, kBackground))
        body += QString("background-color: %1; ").arg(css(*bg));
    if (auto c = colourProperty(w, titleKey(WidgetStyle::State::Normal)))
        body += QString("color: %1; ").arg(css(*c));
    QString sheet = sel + " { " + body + "}";
    auto stateRule = [&](WidgetStyle::State s, const char* pseudo) {
        if (auto c = colourProperty(w, titleKey(s)))
            sheet += QString(" %1%2 { color: %3; }").arg(sel, pseudo, css(*c));
    };
    // These three rules weigh the same in a style sheet, so the later one wins: a selected button
    // shows its pressed colour while held down and its disabled colour when disabled, if it has
    // one. Reordering them changes which colour shows.
    stateRule(WidgetStyle::State::Selected, QString("[%1=\"true\"]").arg(kSelected).toUtf8().constData());
    stateRule(WidgetStyle::State::Highlighted, ":pressed");
    stateRule(WidgetStyle::State::Disabled, ":disabled");
    // A plain widget paints a style sheet background only when asked to.
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(sheet);
}

} // namespace

void WidgetStyle::setBorder(QWidget* widget, double width, const QColor& colour) {
    if (!widget)
        return;
    widget->setProperty(kBorderWidth, width);
    widget->setProperty(kBorderColor, colour);
    restyle(widget);
}

void WidgetStyle::setCornerRadius(QWidget* widget, double radius) {
    if (!widget)
        return;
    widget->setProperty(kCornerRadius, radius);
    restyle(widget);
}

void WidgetStyle::setBackgroundColor(QWidget* widget, const QColor& colour) {
    if (!widget)
        return;
    widget->setProperty(kBackground, colour);
    restyle(widget);
}

void WidgetStyle::setTitleColor(QWidget* widget, State state, const QColor& colour) {
    if (!widget)
        return;
    widget->setProperty(titleKey(state), colour);
    restyle(widget);
}

void WidgetStyle::setSelected(QWidget* widget, bool selected) {
    if (!widget)
        return;
    // Stored as a bool, which the selector compares as the text "true".
    widget->setProperty(kSelected, selected);
    restyle(widget);
    // A property selector is evaluated when the widget is polished.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

bool WidgetStyle::isSelected(const QWidget* widget) {
    return widget && widget->property(kSelected).toBool();
}

double WidgetStyle::borderWidth(const QWidget* widget) {
    return widget ? widget->property(kBorderWidth).toDouble() : 0.0;
}

QColor WidgetStyle::borderColor(const QWidget* widget) {
    auto c = widget ? colourProperty(widget, kBorderColor) : std::nullopt;
    return c ? *c : QColor(Qt::black);
}

double WidgetStyle::cornerRadius(const QWidget* widget) {
    return widget ? widget->property(kCornerRadius).toDouble() : 0.0;
}

std::optional<QColor> WidgetStyle::backgroundColor(const QWidget* widget) {
    return widget ? colourProperty(widget, kBackground) : std::nullopt;
}

std::optional<QColor> WidgetStyle::titleColor(const QWidget* widget, State state) {
    return widget ? colourProperty(widget, titleKey(state)) : std::nullopt;
}

} // namespace platform::ui
