/*
 * Draws the live trace in 2-D from arrays it does not own. drawInstantaneousMonitorGraph() turns
 * the vertices into view points, paints the glow, then lays six colour layers over it segment by
 * segment. The widget's paintEvent and renderImage() both fill black first and then call it with
 * arrays_. Setting from the live graph copies pointers, the point count and the value range, not
 * the samples, so the count and range stay as they were until the next call.
 */
#include "screens/graphs/AdxReplicateMonitorView.h"

#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/graphs/GraphRange.h"
#include "screens/graphs/LiveAmplitudeSeries.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <vector>

namespace screens {

namespace {

// To the nearest half point, halves away from zero.
double half(double v) {
    // For example 10.3 doubles to 20.6, rounds to 21 and gives 10.5.
    return std::round(2.0 * v) / 2.0;
}

// All four floats must be exactly zero, the mark of a point that is not drawn; opaque black (0, 0,
// 0, 1) is not clear.
bool isClear(const float* rgba) {
    return rgba[0] == 0.0f && rgba[1] == 0.0f && rgba[2] == 0.0f && rgba[3] == 0.0f;
}

QColor colourAt(const float* rgba) {
    // Tested for finiteness first, since the comparisons in a clamp do not catch NaN; the result
    // stays within the 0..1 that fromRgbF accepts.
    auto c = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    return QColor::fromRgbF(c(rgba[0]), c(rgba[1]), c(rgba[2]), c(rgba[3]));
}

} // namespace

LiveTraceArrays LiveTraceArrays::of(const LiveAmplitudeSeries& s) {
    LiveTraceArrays a;
    a.lineVertices = s.lineVertices();
    a.lineTargetedVertices = s.lineTargetedVertices();
    a.lineColorTargeted = s.lineColorTargeted();
    a.lineColorOuter4 = s.lineColorOuter4();
    a.lineColorOuter3 = s.lineColorOuter3();
    a.lineColorOuter2 = s.lineColorOuter2();
    a.lineColorOuter = s.lineColorOuter();
    a.lineColorMiddle = s.lineColorMiddle();
    a.lineColorInner = s.lineColorInner();
    a.numberOfPlotPoints = s.numberOfPlotPoints();
    a.maxPlottableValue = s.maxPlottableValue();
    a.minPlottableValue = s.minPlottableValue();
    return a;
}

void drawTwoColourSegment(QPainter& painter, const QColor& colour1, const QColor& colour2, double width,
                          QPointF point1, QPointF point2) {
    // The sum is rounded before halving, which keeps the midpoint on the half-point grid: x values
    // 10.5 and 13 add to 23.5, round to 24 and give 12.
    const QPointF mid(std::round(point1.x() + point2.x()) / 2.0, std::round(point1.y() + point2.y()) / 2.0);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour1, width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(point1, mid);
    painter.setPen(QPen(colour2, width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(mid, point2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour2);
    // The dot covers the notch that flat ends leave where two segments meet at an angle; a width
    // of 2.75 gives a radius of 0.825.
    const double r = 0.3 * width;
    painter.drawEllipse(point2, r, r);
    painter.restore();
}

void drawInstantaneousMonitorGraph(QPainter& painter, QSizeF size, const LiveTraceArrays& a) {
    // The count can also come from a plain setter, so it is capped before it bounds the reads
    // below.
    const std::int64_t n = std::min<std::int64_t>(a.numberOfPlotPoints, LiveAmplitudeSeries::kMaximumCurvePoints);
    // With no points there is no newest point to centre the glow on: the background only.
    if (n < 1 || !a.lineVertices)
        return;
    const double W = size.width();
    const double H = size.height();
    const double bottom = GraphRange::bottom(a.minPlottableValue, 0.85);
    const double top = GraphRange::top(a.maxPlottableValue, 1.05);
    double range = top - bottom;
    // Written as a negated test so that NaN is caught too; a range of 1 keeps the division below
    // defined.
    if (!(range > 0.0) || !std::isfinite(range))
        range = 1.0;

    std::vector<QPointF> points(static_cast<size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double vx = a.lineVertices[2 * i];
        const double vy = a.lineVertices[2 * i + 1];
        // Maps -1..1 to 0..0.97 of the width, which keeps the newest point off the right edge: at
        // W = 400, vx = 0 gives 194 and vx = 1 gives 388.
        double x = W * ((vx + 1.0) * 0.5) * 0.97;
        // Flipped, as y grows downwards: the bottom value lands on H and the top value on 0. With
        // bottom 50, range 50 and H = 200, a value of 75 gives 100.
        double y = H - H * (vy - bottom) / range;
        points[static_cast<size_t>(i)] = QPointF(std::isfinite(x) ? half(x) : 0.0, std::isfinite(y) ? half(y) : H);
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF centre = points.back();
    const double radius = 0.6 * H;
    if (radius > 0.0) {
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0.0, QColor::fromRgbF(0.0, 0.4, 0.8, 1.0));
        glow.setColorAt(1.0, QColor::fromRgbF(0.0, 0.0, 0.0, 1.0));
        // Not extended beyond the outer circle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, radius, radius);
    }

    struct Layer {
        const float* colours;
        double width;
    };
    // Painted in this order, each layer over the one before. The widths grow up to the middle
    // layer, and the thin inner line comes last so that it stays visible on top.
    const Layer layers[] = {{a.lineColorOuter4, 2.046875}, {a.lineColorOuter3, 2.09375}, {a.lineColorOuter2, 2.1875},
                            {a.lineColorOuter, 2.375},     {a.lineColorMiddle, 2.75},    {a.lineColorInner, 1.5}};
    bool first = true;
    for (const Layer& layer : layers) {
        // A missing layer leaves `first` set, so the yellow strip moves on to the next layer that
        // has colours.
        if (!layer.colours)
            continue;
        // Point 0 ends no segment and only supplies the starting colour; with a single point just
        // the glow appears.
        QColor previous = colourAt(layer.colours);
        for (std::int64_t i = 1; i < n; ++i) {
            const float* c = layer.colours + 4 * i;
            const QColor colour = colourAt(c);
            // The end point decides: a segment into a clear point is skipped, while one out of a
            // clear point has a transparent first half.
            if (!isClear(c))
                drawTwoColourSegment(painter, previous, colour, layer.width, points[static_cast<size_t>(i - 1)],
                                     points[static_cast<size_t>(i)]);
            previous = colour;
            // The strip goes down with one layer only; repeated for all six, a translucent colour
            // would build up and later strips would cover earlier lines.
            if (first && a.lineColorTargeted && !isClear(a.lineColorTargeted + 4 * i)) {
                const double x0 = points[static_cast<size_t>(i - 1)].x();
                const double x1 = points[static_cast<size_t>(i)].x();
                // The height is negative, so the rectangle is normalised: at H = 200 it spans y =
                // 188 to 194.
                painter.fillRect(QRectF(x0, 0.97 * H, x1 - x0, -0.03 * H).normalized(),
                                 colourAt(a.lineColorTargeted + 4 * i));
            }
        }
        first = false;
    }
    painter.restore();
}

AdxReplicateMonitorView::AdxReplicateMonitorView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AdxReplicateMonitorView::setFromLiveGraph(const AdxEAGLLiveAmplitudeView& graph) {
    arrays_ = LiveTraceArrays::of(graph.series());
    update();
}

QImage AdxReplicateMonitorView::renderImage(double scale) const {
    const QSize pixels(static_cast<int>(std::lround(width() * scale)), static_cast<int>(std::lround(height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    // The size is given in points; the image's device pixel ratio scales the painter to pixels.
    drawInstantaneousMonitorGraph(painter, QSizeF(width(), height()), arrays_);
    return image;
}

void AdxReplicateMonitorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (isHidden())
        return;
    drawInstantaneousMonitorGraph(painter, QSizeF(size()), arrays_);
}

} // namespace screens
