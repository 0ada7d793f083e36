#pragma once
// How an alert panel is drawn while it appears and goes: scaled about its centre and faded,
// over a soft shadow of its own shape. The scale runs through key values at key times; the
// animation runs on the toolkit's timer and keeps its end state.

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QVariantAnimation>
#include <array>
#include <functional>

namespace interface {

class AlertPresentationEffect : public QGraphicsEffect {
public:
    explicit AlertPresentationEffect(QObject* parent = nullptr);

    void setShadow(const QColor& colour, double opacity, double radius, QSizeF offset);
    // Scales at key times 0, 0.5 and 1, opacity from `fromOpacity` to `toOpacity`.
    void animate(std::array<double, 3> scales, double fromOpacity, double toOpacity, double seconds);
    // Jumps to the end state of the running animation (its time is up on the platform clock).
    void finish();
    double scale() const { return scale_; }
    double opacity() const { return opacity_; }

protected:
    QRectF boundingRectFor(const QRectF& rect) const override;
    void draw(QPainter* painter) override;

private:
    QImage shadowFor(const QPixmap& source);

    double scale_ = 1.0;
    double opacity_ = 1.0;
    QColor shadowColour_{Qt::black};
    double shadowOpacity_ = 0;
    double shadowRadius_ = 0;
    QSizeF shadowOffset_{0, 0};
    QImage shadowCache_;
    QSize shadowCacheSize_;
    QPointer<QVariantAnimation> animation_;
    std::function<void(double)> apply_;
};

} // namespace interface
