#pragma once
// The visible body of an alert: a rounded panel that paints its own background, border,
// title band and separator lines (clipped to its rounded corners) beneath the labels, fields
// and buttons laid on it. Every key that reaches it is the alert's: none goes on to the window
// behind, and the keyboard focus moves only among the alert's own controls.

#include "platform/ui/Geometry.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace interface {

class AlertPanel : public QWidget {
public:
    explicit AlertPanel(QWidget* parent = nullptr);

    void setLook(const QColor& background, double cornerRadius, const QColor& borderColour, double borderWidth);
    void setTitleBand(platform::ui::Rect frame, const QColor& colour);
    // One rectangle per separator, in the order the alert keeps them.
    void setLines(std::vector<platform::ui::Rect> frames, const QColor& colour);

    QColor background() const { return background_; }
    double cornerRadius() const { return radius_; }
    platform::ui::Rect titleBand() const { return titleBand_; }
    QColor titleBandColour() const { return titleBandColour_; }
    const std::vector<platform::ui::Rect>& lines() const { return lines_; }
    // Where the wheel turned over the panel goes (the bar that scrolls a tall alert); none: the
    // panel ignores it.
    void setWheelTarget(QWidget* target) { wheelTarget_ = target; }
    QColor lineColour() const { return lineColour_; }

    // A key pressed in the alert that its controls left alone (Return, Esc and the like).
    std::function<void(QKeyEvent*)> onKey;
    // Moves the focus to the next (or previous) control of the alert; Tab, Shift+Tab and the
    // arrows of a button come here.
    std::function<void(bool next)> onFocusNextPrev;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QColor background_;
    double radius_ = 0;
    QColor borderColour_{Qt::transparent};
    double borderWidth_ = 0;
    platform::ui::Rect titleBand_;
    QColor titleBandColour_;
    std::vector<platform::ui::Rect> lines_;
    QColor lineColour_;
    QPointer<QWidget> wheelTarget_;
};

} // namespace interface
