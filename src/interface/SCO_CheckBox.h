#pragma once
// The system's check box: a checkable Qt button whose title is an emoji glyph naming the
// state (a box with a tick in it is drawn for the two box looks; the radio look draws its
// glyph), in one of three looks (plain box, radio button, tick box; the radio look wins over the
// tick look). Its state is the button's checked state: isChecked() and setChecked(bool) are
// Qt's, and toggled(bool) fires on every change of it, as on any Qt button. A tap toggles it
// (unless unchecking is not allowed) and then emits valueChanged(); setting the state from
// code emits no valueChanged(). It takes the keyboard focus (Tab) like any button, Space and
// Return toggle it as a tap does (the program's one Return rule, ModalRule.h), and it draws a
// ring while it has the focus. Main thread.

#include "platform/ui/Geometry.h"

#include <QPushButton>

class QPainter;

namespace interface {

class Metrics;

class SCO_CheckBox : public QPushButton {
    Q_OBJECT

public:
    explicit SCO_CheckBox(platform::ui::Rect frame, QWidget* parent = nullptr);

    bool isRadioButtons() const { return isRadioButtons_; }
    void setIsRadioButtons(bool radio);
    bool isTickBox() const { return isTickBox_; }
    void setIsTickBox(bool tick);
    bool allowUncheck() const { return allowUncheck_; }
    void setAllowUncheck(bool allow) { allowUncheck_ = allow; }

    // Shows the glyph of the current state in the current look (the state stays as it is).
    void redraw();

    static QFont getFontForUnicodeOfSize(double size);
    // Whether the box draws its focus ring: it is the control its window gives the keys to.
    bool showsFocus() const;
    static constexpr double kFocusRingWidth = 2.0;
    // The tick's three points, as fractions of the box (left to right, top to bottom).
    static constexpr double kTick[3][2] = {{0.22, 0.52}, {0.42, 0.74}, {0.80, 0.26}};
    static QString checkedGlyph(bool radio, bool tick);
    static QString uncheckedGlyph(bool radio, bool tick);

signals:
    void valueChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    // A tap checks or unchecks the box, except a checked box that may not be unchecked.
    void nextCheckState() override;

private:
    void paintFocusRing(QPainter& p);
    bool tapChangedState_ = false;
    bool isRadioButtons_ = false;
    bool isTickBox_ = false;
    bool allowUncheck_ = true;
    Metrics* metrics_;
};

} // namespace interface
