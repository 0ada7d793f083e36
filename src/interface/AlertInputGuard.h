#pragma once
// While alerts are up, nothing behind them reacts: a key aimed at the window behind goes to the
// alert on top instead, a click, wheel turn or touch on a widget outside the alerts' area is
// dropped, and no shortcut of the program fires. A window of its own that brings the owner a
// message which cannot wait (the sound system's), marked with letThrough, is not behind the
// alerts: it answers its keys and clicks while they are up. Watches the whole application while
// active. Main thread.

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace interface {

class AlertInputGuard : public QObject {
public:
    // `alertArea`: the widget that holds the alerts and their backdrop; `topPanel`: the panel of
    // the alert on top (none while there is none); `keyForAlert`: a key press aimed elsewhere.
    AlertInputGuard(std::function<QWidget*()> alertArea, std::function<QWidget*()> topPanel,
                    std::function<void(QKeyEvent*)> keyForAlert, QObject* parent = nullptr);
    ~AlertInputGuard() override;

    // Marks `window` (a top-level window) as one that answers while alerts are up.
    static void letThrough(QWidget* window);
    static bool isLetThrough(const QWidget* widget);

    void setActive(bool active);
    bool isActive() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QWidget*()> alertArea_;
    std::function<QWidget*()> topPanel_;
    std::function<void(QKeyEvent*)> keyForAlert_;
    bool active_ = false;
};

} // namespace interface
