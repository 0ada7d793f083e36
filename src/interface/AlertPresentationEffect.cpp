/*
 * Draws its source widget scaled and faded, over a blurred shadow made from the widget's own
 * alpha. animate drives scale_ and opacity_ through one progress value from 0 to 1, and each step
 * asks for a repaint, in which draw reads them. The shadow is built by shadowFor when first needed
 * and kept until the source size or the shadow settings change. finish uses the progress function
 * that animate left in apply_.
 */
#include "interface/AlertPresentationEffect.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <vector>

namespace interface {
namespace {

// One pass of a box blur over the alpha of a premultiplied image, along rows or columns.
void boxBlurAlpha(QImage& img, int radius, bool horizontal) {
    if (radius < 1)
        return;
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    // The alphas are copied first because the loop below overwrites pixels that later windows
    // still have to read.
    std::vector<int> alpha(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto px = [&](int i) -> QRgb* {
            return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(line)) + i
                              : reinterpret_cast<QRgb*>(img.scanLine(i)) + line;
        };
        for (int i = 0; i < length; ++i)
            alpha[static_cast<size_t>(i)] = qAlpha(*px(i));
        // Running sum over 2 * radius + 1 pixels, with the end pixels repeated past the edges.
        // Radius 1 over alphas 0, 255, 0 starts at 0 + 0 + 255 = 255 and gives 85 for all three
        // pixels.
        int sum = 0;
        const int window = 2 * radius + 1;
        for (int i = -radius; i <= radius; ++i)
            sum += alpha[static_cast<size_t>(std::clamp(i, 0, length - 1))];
        for (int i = 0; i < length; ++i) {
            int a = sum / window;
            *px(i) = qRgba(0, 0, 0, a);
            sum += alpha[static_cast<size_t>(std::min(i + radius + 1, length - 1))];
            sum -= alpha[static_cast<size_t>(std::max(i - radius, 0))];
        }
    }
}

} // namespace

AlertPresentationEffect::AlertPresentationEffect(QObject* parent) : QGraphicsEffect(parent) {}

void AlertPresentationEffect::setShadow(const QColor& colour, double opacity, double radius, QSizeF offset) {
    shadowColour_ = colour;
    shadowOpacity_ = opacity;
    shadowRadius_ = radius;
    shadowOffset_ = offset;
    // An invalid size matches no pixmap that draw passes on, so shadowFor has to rebuild. The
    // bounding rectangle depends on radius and offset too.
    shadowCacheSize_ = QSize();
    updateBoundingRect();
    update();
}

void AlertPresentationEffect::animate(std::array<double, 3> scales, double fromOpacity, double toOpacity,
                                      double seconds) {
    if (animation_)
        animation_->stop();
    auto apply = [this, scales, fromOpacity, toOpacity](double t) {
        // For scales 1.2, 1.05 and 1.0, t = 0.25 gives 1.125 and t = 0.75 gives 1.025.
        scale_ = t < 0.5 ? scales[0] + (scales[1] - scales[0]) * (t / 0.5)
                         : scales[1] + (scales[2] - scales[1]) * ((t - 0.5) / 0.5);
        opacity_ = fromOpacity + (toOpacity - fromOpacity) * t;
        update();
    };
    apply(0.0);
    apply_ = apply;
    auto* a = new QVariantAnimation(this);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->setDuration(std::max(1, static_cast<int>(seconds * 1000)));
    QObject::connect(a, &QVariantAnimation::valueChanged, this, [apply](const QVariant& v) { apply(v.toDouble()); });
    // The end state is kept.
    QObject::connect(a, &QVariantAnimation::finished, this, [apply] { apply(1.0); });
    animation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void AlertPresentationEffect::finish() {
    if (animation_)
        animation_->stop();
    // An animation stopped early does not emit finished, so the end state is applied here; after a
    // natural end this only repeats it.
    if (apply_)
        apply_(1.0);
}

QRectF AlertPresentationEffect::boundingRectFor(const QRectF& rect) const {
    // Room for the largest scale of the animations and for the shadow.
    double grow = std::max(rect.width(), rect.height()) * 0.1;
    // A panel of 300 x 200 grows by 30 on each side, which is what a scale of 1.2 adds to its
    // width; radius 10 and offset (0, 5) make it 45.
    double pad = grow + shadowRadius_ + std::max(std::fabs(shadowOffset_.width()), std::fabs(shadowOffset_.height()));
    return rect.adjusted(-pad, -pad, pad, pad);
}

QImage AlertPresentationEffect::shadowFor(const QPixmap& source) {
    if (shadowCacheSize_ == source.size() && !shadowCache_.isNull())
        return shadowCache_;
    int pad = static_cast<int>(std::ceil(shadowRadius_));
    QImage img(source.size() + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.drawPixmap(pad, pad, source);
    }
    // Three box passes each way come close to a gaussian of the same radius.
    int r = std::max(1, pad / 3);
    // A shadow radius of 10 gives r = 3, so three passes spread the alpha by at most 9 pixels,
    // within the pad of 10.
    for (int i = 0; i < 3; ++i) {
        boxBlurAlpha(img, r, true);
        boxBlurAlpha(img, r, false);
    }
    QPainter p(&img);
    // SourceIn keeps the blurred alpha as a mask and replaces the black with the shadow's colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), shadowColour_);
    p.end();
    shadowCache_ = img;
    shadowCacheSize_ = source.size();
    return img;
}

void AlertPresentationEffect::draw(QPainter* painter) {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    const double dpr = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1.0;
    const QRectF area(offset, QSizeF(pixmap.width() / dpr, pixmap.height() / dpr));
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF c = area.center();
    painter->translate(c);
    painter->scale(scale_, scale_);
    painter->translate(-c);
    painter->setOpacity(painter->opacity() * opacity_);
    if (shadowOpacity_ > 0 && shadowColour_.alpha() > 0 && shadowRadius_ >= 0) {
        QImage shadow = shadowFor(pixmap);
        double pad = std::ceil(shadowRadius_);
        double before = painter->opacity();
        painter->setOpacity(before * std::clamp(shadowOpacity_, 0.0, 1.0));
        painter->drawImage(QRectF(area.x() - pad + shadowOffset_.width(), area.y() - pad + shadowOffset_.height(),
                                  area.width() + 2 * pad, area.height() + 2 * pad),
                           shadow);
        // Put back so that the shadow's own opacity does not also fade the panel.
        painter->setOpacity(before);
    }
    painter->drawPixmap(area.topLeft(), pixmap);
    painter->restore();
}

} // namespace interface
