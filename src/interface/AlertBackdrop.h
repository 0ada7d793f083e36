#pragma once
// The backdrop under the alerts: a full-window colour at an alpha of its own that dims the
// program behind the alerts and takes every touch outside the top alert.

#include <QColor>
#include <QWidget>
#include <functional>

namespace interface {

class AlertBackdrop : public QWidget {
public:
    explicit AlertBackdrop(QWidget* parent = nullptr);

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }
    // The view's own alpha, multiplied into the colour (what the fades animate).
    void setAlpha(double alpha);
    double alpha() const { return alpha_; }

    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor colour_{Qt::transparent};
    double alpha_ = 1.0;
};

} // namespace interface
