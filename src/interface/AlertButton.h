#pragma once
// A button of an alert, drawn entirely from its button theme: background (which the alert
// switches to the highlight colour while the button is pressed), border, corner radius, title
// colours by state and the title's shadow. Reports touch-down, drag-exit and touch-up-inside.
// It takes the keyboard focus (Tab, a click) and then shows a ring in its title colour, so
// that the owner sees which answer Space or Return gives.

#include <QPushButton>
#include <QSizeF>
#include <functional>

namespace interface {

class AlertButton : public QPushButton {
public:
    explicit AlertButton(QWidget* parent = nullptr);

    // The room kept free at each end of a title: one that needs it wraps onto further lines
    // rather than touch the alert's edges.
    static constexpr double kTitleInset = 8.0;

    void setBackground(const QColor& colour);
    QColor background() const { return background_; }
    void setTitleColours(const QColor& normal, const QColor& disabled, const QColor& highlighted);
    QColor titleColour() const; // for the current state
    // The ring shown while the button has the keyboard focus: inset from its edges, in its
    // title colour.
    static constexpr double kFocusRingWidth = 2.0;
    static constexpr double kFocusRingInset = 4.0;
    void setBorder(const QColor& colour, double width, double cornerRadius);
    void setContentAlignment(int vertical, int horizontal);
    void setTitleShadow(const QColor& colour, double opacity, double radius, QSizeF offset);

    std::function<void()> onTouchDown;
    std::function<void()> onDragExit;
    std::function<void()> onTouchUpInside;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QColor background_{Qt::transparent};
    QColor normal_{Qt::black}, disabled_{Qt::gray}, highlighted_{Qt::black};
    QColor borderColour_{Qt::black};
    double borderWidth_ = 0, cornerRadius_ = 0;
    int vertical_ = 0, horizontal_ = 0;
    QColor shadowColour_{Qt::transparent};
    double shadowOpacity_ = 0, shadowRadius_ = 0;
    QSizeF shadowOffset_{0, 0};
};

} // namespace interface
