#pragma once
// The system's check box: a button whose title is an emoji glyph showing the state, in one of
// three looks (plain box, radio button, tick box; the radio look wins over the tick look). A
// tap toggles it (unless unchecking is not allowed) and then emits valueChanged(); setting the
// state from code emits nothing. Main thread.

#include "platform/ui/Geometry.h"

#include <QPushButton>

namespace interface {

class Metrics;

class SCO_CheckBox : public QPushButton {
    Q_OBJECT

public:
    explicit SCO_CheckBox(platform::ui::Rect frame, QWidget* parent = nullptr);

    bool isChecked() const { return isChecked_; }
    void setIsChecked(bool checked);
    bool isRadioButtons() const { return isRadioButtons_; }
    void setIsRadioButtons(bool radio);
    bool isTickBox() const { return isTickBox_; }
    void setIsTickBox(bool tick);
    bool allowUncheck() const { return allowUncheck_; }
    void setAllowUncheck(bool allow) { allowUncheck_ = allow; }

    // The tap: the button's touch-up-inside action.
    void checkBoxClicked();
    // Draw the checked or unchecked glyph of the current look (the state stays as it is).
    void setChecked();
    void setUnchecked();

    static QFont getFontForUnicodeOfSize(double size);
    static QString checkedGlyph(bool radio, bool tick);
    static QString uncheckedGlyph(bool radio, bool tick);

signals:
    void valueChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    bool isChecked_ = false;
    bool isRadioButtons_ = false;
    bool isTickBox_ = false;
    bool allowUncheck_ = true;
    Metrics* metrics_;
};

} // namespace interface
