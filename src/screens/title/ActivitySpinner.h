#pragma once
// The activity spinner: twelve spokes turning while something is pending, drawn by us. The
// large style of the design is 37 points square. Main thread; its animation is a toolkit timer
// (a spinner's turning says nothing about time, so it needs no platform clock). The timer runs
// only while the spinner can be seen: a spinner under another screen, or in a hidden window,
// keeps animating but costs nothing until it shows again.

#include <QColor>
#include <QWidget>

class QTimer;

namespace screens {

class ActivitySpinner : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLargeSize = 37;

    explicit ActivitySpinner(QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    bool animating_ = false;
    QColor color_{Qt::black};
    int step_ = 0;
};

} // namespace screens
