#pragma once
// A small spinning activity indicator (the gray style): twelve spokes that turn while it is
// animating, hidden when stopped. Main thread.

#include <QWidget>

class QTimer;

namespace screens::recordings {

class ActivityIndicatorView : public QWidget {
public:
    static constexpr int kSize = 20;
    explicit ActivityIndicatorView(QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int step_ = 0;
};

} // namespace screens::recordings
