/*
 * Paints the pictures with QPainter into QImages and reports where certain parts of them lie, so
 * that texts can be laid out around the drawing. background paints from back to front and hands
 * its painter to drawDog and drawSound. It takes the dog's size and place from dogPlace, as
 * dogFrame does, which keeps the reported frame in step with the picture. howItWorks reads the
 * place of its summary graph from howItWorksSummaryGraph in the same way. No state is kept between
 * calls.
 */
#include "screens/title/TitleArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace screens {
namespace {

// A dog lying down, facing left, its chin on its paws; `s` is its length.
void drawDog(QPainter& p, QPointF at, double s) {
    // From here on coordinates are shares of `s` around `at`, with the head at negative x. The
    // order of painting matters: the body goes over the tail's root, and the muzzle and ear go
    // over the head. The save and restore pair keeps this shift of origin away from the arcs,
    // which the caller draws next with the same painter in picture coordinates.
    p.save();
    p.translate(at);
    const QColor coat(139, 94, 60), dark(96, 62, 38), light(196, 150, 108);
    p.setPen(Qt::NoPen);
    // Shadow on the floor.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(QPointF(0.05 * s, 0.2 * s), 0.55 * s, 0.07 * s);
    // Tail, body, hind leg.
    p.setBrush(coat);
    QPainterPath tail;
    tail.moveTo(0.42 * s, 0.05 * s);
    tail.cubicTo(0.62 * s, 0.0, 0.66 * s, 0.12 * s, 0.56 * s, 0.18 * s);
    tail.cubicTo(0.6 * s, 0.1 * s, 0.52 * s, 0.08 * s, 0.42 * s, 0.12 * s);
    p.drawPath(tail);
    p.drawEllipse(QPointF(0.1 * s, 0.04 * s), 0.36 * s, 0.15 * s);
    p.setBrush(dark);
    p.drawEllipse(QPointF(0.3 * s, 0.1 * s), 0.14 * s, 0.09 * s);
    // Front paws.
    p.setBrush(light);
    p.drawRoundedRect(QRectF(-0.42 * s, 0.12 * s, 0.3 * s, 0.07 * s), 0.03 * s, 0.03 * s);
    // Head, muzzle, ear, eye, nose.
    p.setBrush(coat);
    p.drawEllipse(QPointF(-0.27 * s, -0.02 * s), 0.13 * s, 0.12 * s);
    p.setBrush(light);
    p.drawEllipse(QPointF(-0.39 * s, 0.05 * s), 0.08 * s, 0.055 * s);
    p.setBrush(dark);
    QPainterPath ear;
    ear.moveTo(-0.24 * s, -0.12 * s);
    ear.cubicTo(-0.14 * s, -0.12 * s, -0.12 * s, 0.02 * s, -0.17 * s, 0.06 * s);
    ear.cubicTo(-0.2 * s, 0.0, -0.24 * s, -0.05 * s, -0.24 * s, -0.12 * s);
    p.drawPath(ear);
    p.setBrush(QColor(30, 20, 14));
    p.drawEllipse(QPointF(-0.31 * s, -0.04 * s), 0.014 * s, 0.012 * s);
    p.drawEllipse(QPointF(-0.46 * s, 0.035 * s), 0.022 * s, 0.018 * s);
    p.restore();
}

// Arcs of sound leaving a point towards the upper left.
void drawSound(QPainter& p, QPointF from, double s) {
    p.save();
    for (int i = 1; i <= 3; ++i) {
        // Outer arcs are fainter: the alpha is 150, 100 and 50 for i = 1, 2 and 3. A fourth arc
        // would come out at 0 and not be seen.
        QColor c(230, 90, 60, 200 - 50 * i);
        p.setPen(QPen(c, 0.012 * s + 1, Qt::SolidLine, Qt::RoundCap));
        const double r = 0.09 * s * i;
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this runs from 110 to 160 degrees, the upper left.
        p.drawArc(QRectF(from.x() - r, from.y() - r, 2 * r, 2 * r), 110 * 16, 50 * 16);
    }
    p.restore();
}

} // namespace

namespace {

// The picture's size, the dog's length and its place in it, for the background and its dog frame.
struct DogPlace {
    QSize size;
    double length;
    QPointF at;
};
// Shared by background and dogFrame, so a dog moved or resized here moves in both. Landscape gives
// a length of 256 at (819.2, 614.4), portrait about 323 at (537.6, 819.2), in picture pixels.
DogPlace dogPlace(bool portrait) {
    const QSize size = portrait ? QSize(768, 1024) : QSize(1024, 768);
    const double W = size.width(), H = size.height();
    return {size, portrait ? W * 0.42 : W * 0.25, portrait ? QPointF(W * 0.7, H * 0.8) : QPointF(W * 0.8, H * 0.8)};
}

} // namespace

platform::ui::Rect TitleArtwork::dogFrame(bool portrait, platform::ui::Size view) {
    const DogPlace d = dogPlace(portrait);
    const double s = d.length;
    // The sound's arcs reach furthest to the left and up; the tail and the shadow to the right
    // and down.
    const double left = d.at.x() - 0.8 * s, right = d.at.x() + 0.7 * s;
    // The largest arc has a radius of 0.27 s around a point 0.05 s above the dog's centre and
    // peaks near -0.3 s; the shadow ends at 0.27 s. Both limits leave a little room. Widen them if
    // drawDog or drawSound grows.
    const double top = d.at.y() - 0.35 * s, bottom = d.at.y() + 0.3 * s;
    // Each axis has its own factor, so the result fits a picture stretched to fill the view, not
    // one that keeps its proportions. A 2048 x 768 view doubles the landscape x values and leaves
    // y as it is.
    const double kx = view.width / d.size.width(), ky = view.height / d.size.height();
    return {left * kx, top * ky, (right - left) * kx, (bottom - top) * ky};
}

QImage TitleArtwork::background(bool portrait) {
    // Must stay equal to the size in dogPlace: the dog's position is worked out from that one, and
    // dogFrame scales by it.
    const QSize size = portrait ? QSize(768, 1024) : QSize(1024, 768);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = size.width(), H = size.height();
    // Wall: a warm evening light fading to a calm blue.
    QLinearGradient wall(0, 0, 0, H * 0.72);
    wall.setColorAt(0.0, QColor(250, 236, 206));
    wall.setColorAt(1.0, QColor(206, 222, 238));
    p.fillRect(QRectF(0, 0, W, H * 0.72), wall);
    // A window with the moon, upper right.
    // Clear of the title and the menu.
    const QRectF window(portrait ? W * 0.6 : W * 0.48, portrait ? H * 0.24 : H * 0.3, portrait ? W * 0.3 : W * 0.2,
                        portrait ? H * 0.16 : H * 0.24);
    p.setPen(QPen(QColor(160, 140, 120), 6));
    QLinearGradient night(window.topLeft(), window.bottomLeft());
    night.setColorAt(0, QColor(40, 52, 96));
    night.setColorAt(1, QColor(92, 108, 160));
    p.setBrush(night);
    p.drawRect(window);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 246, 220));
    p.drawEllipse(QPointF(window.right() - window.width() * 0.28, window.top() + window.height() * 0.3),
                  window.width() * 0.1, window.width() * 0.1);
    p.setPen(QPen(QColor(160, 140, 120), 4));
    p.drawLine(QPointF(window.center().x(), window.top()), QPointF(window.center().x(), window.bottom()));
    p.drawLine(QPointF(window.left(), window.center().y()), QPointF(window.right(), window.center().y()));
    // Floor.
    QLinearGradient floor(0, H * 0.72, 0, H);
    floor.setColorAt(0.0, QColor(196, 164, 126));
    floor.setColorAt(1.0, QColor(150, 118, 86));
    p.fillRect(QRectF(0, H * 0.72, W, H * 0.28), floor);
    // A rug under the dog, and the dog.
    const double dogLength = dogPlace(portrait).length;
    const QPointF dogAt = dogPlace(portrait).at;
    // The end colour is the same green with alpha 0, so the rug fades out without darkening. The
    // fade is complete at the left and right ends of the flat ellipse, while its front and back
    // edges stay visible.
    QRadialGradient rug(dogAt + QPointF(0, dogLength * 0.2), dogLength * 0.75);
    rug.setColorAt(0, QColor(120, 150, 120));
    rug.setColorAt(1, QColor(120, 150, 120, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(rug);
    p.drawEllipse(dogAt + QPointF(0, dogLength * 0.2), dogLength * 0.75, dogLength * 0.16);
    drawDog(p, dogAt, dogLength);
    drawSound(p, dogAt + QPointF(-dogLength * 0.5, -dogLength * 0.05), dogLength);
    return image;
}

QRectF TitleArtwork::howItWorksSummaryGraph() {
    // In fractions, since the picture gets stretched: the graph's lower edge is at 0.66 + 0.18 =
    // 0.84 of whatever height it is shown at.
    return {0.5, 0.66, 0.47, 0.18};
}

QImage TitleArtwork::howItWorks() {
    const QSize size(1024, 640);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = size.width(), H = size.height();
    p.fillRect(image.rect(), QColor(18, 22, 34));
    // The live graph: a band of levels, barking in red.
    // The graphs leave room for the view's texts and its Done button between them.
    const QRectF live(W * 0.5, H * 0.1, W * 0.47, H * 0.45);
    p.setPen(QPen(QColor(70, 80, 100), 2));
    p.setBrush(QColor(8, 10, 18));
    p.drawRect(live);
    const int n = 120;
    for (int i = 0; i < n; ++i) {
        const double x = live.left() + live.width() * i / n;
        const double phase = i / static_cast<double>(n);
        double level = 0.15 + 0.1 * std::sin(i * 0.7) * std::sin(i * 0.13);
        // Bars 41 to 51 and 85 to 91 are barks. The test for red comes before the one for yellow,
        // so yellow starts at bar 92 although phase passes 0.7 at bar 85.
        const bool bark = (i > 40 && i < 52) || (i > 84 && i < 92);
        if (bark)
            level = 0.55 + 0.3 * std::fabs(std::sin(i * 0.9));
        const QColor c = bark ? QColor(255, 40, 60) : phase > 0.7 ? QColor(255, 255, 128) : QColor(180, 180, 180);
        // Quiet levels run from 0.05 to 0.25 and barks from 0.55 to 0.85, so the floor of 0.02
        // matters only if those formulas change. Bars are centred on the middle line.
        const double h = live.height() * std::max(0.02, level);
        p.fillRect(QRectF(x, live.center().y() - h / 2, live.width() / n * 0.8, h), c);
    }
    // The summary graph: columns along the session.
    const QRectF fraction = howItWorksSummaryGraph();
    const QRectF summary(W * fraction.x(), H * fraction.y(), W * fraction.width(), H * fraction.height());
    p.setPen(QPen(QColor(70, 80, 100), 2));
    p.setBrush(QColor(8, 10, 18));
    p.drawRect(summary);
    for (int i = 0; i < 40; ++i) {
        // Columns 14, 15 and 28 of 40 stand at about the same share of the width as the two barks
        // in the live graph.
        const bool bark = i == 14 || i == 15 || i == 28;
        const double h = summary.height() * (bark ? 0.85 : 0.2 + 0.15 * std::fabs(std::sin(i * 1.3)));
        p.fillRect(QRectF(summary.left() + summary.width() * i / 40.0 + 2, summary.bottom() - h - 2,
                          summary.width() / 40.0 - 3, h),
                   bark ? QColor(255, 40, 60) : QColor(180, 180, 180));
    }
    return image;
}

QImage TitleArtwork::feedbackBadge(int height) {
    // A QImage without size cannot be painted on, so a height of 0 or less still gives an 8 x 8
    // badge. The result can thus be larger than asked for.
    const int h = std::max(8, height);
    QImage image(QSize(h, h), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this the corners outside the rounded square
    // would show them.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(59, 89, 152));
    p.drawRoundedRect(QRectF(0, 0, h, h), h * 0.18, h * 0.18);
    // A speech bubble: feedback.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(h * 0.18, h * 0.2, h * 0.64, h * 0.44), h * 0.12, h * 0.12);
    QPainterPath tip;
    // Starts at 0.6 h, above the bubble's lower edge at 0.64 h, so the tip and the bubble join
    // without a gap.
    tip.moveTo(h * 0.32, h * 0.6);
    tip.lineTo(h * 0.28, h * 0.8);
    tip.lineTo(h * 0.5, h * 0.62);
    p.drawPath(tip);
    return image;
}

} // namespace screens
