/*
 * Supplies pictures by name, taking a packaged file where one is found and painting a substitute
 * otherwise. A request goes through image(), which looks in its cache, then in the package, and
 * last calls draw(). That function picks by name between transport(), glyph() and shapes it paints
 * itself. The cache is a plain static map without a lock, so calls must not overlap.
 */
#include "screens/monitor/MonitorArtwork.h"

#include "platform/ui/Fonts.h"
#include "platform/ui/Images.h"

#include <QLinearGradient>
#include <cmath>
#include <QPainter>
#include <QPainterPath>
#include <map>

namespace screens::MonitorArtwork {

namespace {

// A new QImage holds uninitialised pixels, so the fill is needed before painting shapes that leave
// some of the background uncovered.
QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The font is 0.8 of the side, for example 38.4 for a side of 48, which leaves a margin around the
// centred character.
QImage glyph(const QString& text, int side) {
    QImage image = blank(side, side);
    QPainter p(&image);
    p.setFont(platform::ui::Fonts::font("AppleColorEmoji", side * 0.8));
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, text);
    return image;
}

// Transport symbols: bars and triangles in the toolbar's tint (blue), red when selected.
QImage transport(const std::string& name, bool selected) {
    QImage image = blank(28, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = selected ? QColor(220, 40, 40) : QColor(0, 122, 255);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    const auto triangle = [&p](QPointF a, QPointF b, QPointF c) {
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        p.drawPath(path);
    };
    // Searching backwards from position 0 is a prefix test, so a name with "_Selected" or an
    // extension still finds its shape. The "System" names are compared whole, and one with a
    // suffix leaves the picture transparent.
    if (name.rfind("AudioStopButton", 0) == 0) {
        p.drawRect(QRectF(6, 4, 16, 16));
    } else if (name == "SystemPause") {
        p.drawRect(QRectF(7, 4, 5, 16));
        p.drawRect(QRectF(16, 4, 5, 16));
    } else if (name == "SystemPlay") {
        triangle({8, 3}, {8, 21}, {22, 12});
    } else if (name == "SystemRewind") {
        triangle({14, 4}, {14, 20}, {3, 12});
        triangle({25, 4}, {25, 20}, {14, 12});
    } else if (name == "SystemFastForward") {
        triangle({3, 4}, {3, 20}, {14, 12});
        triangle({14, 4}, {14, 20}, {25, 12});
    } else if (name.rfind("RewindWithBar", 0) == 0) {
        p.drawRect(QRectF(2, 4, 3, 16));
        triangle({15, 4}, {15, 20}, {5, 12});
        triangle({26, 4}, {26, 20}, {16, 12});
    } else if (name.rfind("FastForwardWithBar", 0) == 0) {
        triangle({2, 4}, {2, 20}, {12, 12});
        triangle({12, 4}, {12, 20}, {22, 12});
        p.drawRect(QRectF(23, 4, 3, 16));
    } else if (name.rfind("DoubleSpeedReplay", 0) == 0) {
        // Text is drawn with the pen, which was switched off for the filled shapes, so it has to
        // be set again here.
        p.setPen(tint);
        QFont f = platform::ui::Fonts::boldSystemFont(14);
        p.setFont(f);
        p.drawText(QRect(0, 0, 28, 24), Qt::AlignCenter, "2x");
    }
    return image;
}

QImage draw(const std::string& name) {
    const bool selected = name.find("_Selected") != std::string::npos;
    if (name.rfind("System", 0) == 0 || name.rfind("AudioStop", 0) == 0 || name.rfind("RewindWithBar", 0) == 0 ||
        name.rfind("FastForwardWithBar", 0) == 0 || name.rfind("DoubleSpeedReplay", 0) == 0)
        return transport(name, selected);
    if (name == "SliderBall.png" || name == "Clover.png") {
        QImage image = blank(28, 28);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(150, 150, 150), 1));
        p.setBrush(name == "Clover.png" ? QColor(60, 170, 80) : QColor(250, 250, 250));
        p.drawEllipse(QRectF(2, 2, 24, 24));
        return image;
    }
    if (name == "LegendRainbow.png") {
        // No transparent fill is needed, because the opaque gradient covers the whole rectangle.
        QImage image(360, 20, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        QLinearGradient g(0, 0, 360, 0);
        // Thirteen stops run once round the colour circle with falling hue, starting and ending at
        // 45 degrees. Adding 1.0 keeps the value positive before fmod: at i = 6, 0.125 + 1 - 0.5 =
        // 0.625, or 225 degrees, where the plain difference would be -0.375, outside the range
        // fromHsvF accepts.
        for (int i = 0; i <= 12; ++i)
            g.setColorAt(i / 12.0, QColor::fromHsvF(std::fmod(45.0 / 360.0 + 1.0 - i / 12.0, 1.0), 1.0, 1.0));
        p.fillRect(image.rect(), g);
        return image;
    }
    if (name == "MovementCircle.png") {
        QImage image = blank(64, 64);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 80, 80, 220), 3));
        p.setBrush(QColor(255, 80, 80, 60));
        p.drawEllipse(QRectF(2, 2, 60, 60));
        return image;
    }
    if (name == "Globe-Africa")
        return glyph(QString::fromUtf8("🌍"), 48);
    if (name == "Globe-Americas")
        return glyph(QString::fromUtf8("🌎"), 48);
    if (name == "Globe-Oceania")
        return glyph(QString::fromUtf8("🌏"), 48);
    if (name == "bluetooth.png")
        return glyph(QString::fromUtf8("🎧"), 32);
    if (name == "MicrophoneMinus.png" || name == "MicrophonePlus.png")
        return glyph(QString::fromUtf8(name == "MicrophonePlus.png" ? "🔊" : "🔈"), 24);
    if (name == "AutoButton.png" || name == "LowButton.png" || name == "HighButton.png") {
        QImage image = blank(44, 26);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(QColor(235, 235, 235));
        // The half-pixel inset puts the centre of the one-pixel outline in the middle of the edge
        // pixels, so the straight sides stay sharp and are not cut off by the image.
        p.drawRoundedRect(QRectF(0.5, 0.5, 43, 25), 6, 6);
        p.setPen(QColor(0, 122, 255));
        p.setFont(platform::ui::Fonts::boldSystemFont(12));
        p.drawText(image.rect(), Qt::AlignCenter, name == "AutoButton.png" ? "AUTO" : name == "LowButton.png" ? "LOW" : "HIGH");
        return image;
    }
    if (name == "Padlock.png" || name == "Padlock Open.png")
        return glyph(QString::fromUtf8(name == "Padlock.png" ? "🔒" : "🔓"), 28);
    // An unknown name gets one transparent pixel, not a null image, so callers always have
    // something with a size.
    return blank(1, 1);
}

} // namespace

QImage image(const std::string& name) {
    static std::map<std::string, QImage> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return it->second;
    QImage found;
    // Names beginning with "System" skip the package and are always drawn.
    if (name.rfind("System", 0) != 0)
        found = platform::ui::Images::ifPresent("Images V2/" + name);
    if (found.isNull() || found.width() == 0)
        found = draw(name);
    // Drawn substitutes are cached as well, so the package is tried at most once for a name.
    // QImage shares its data until written to, so returning a copy is cheap and a caller painting
    // on it leaves the cached picture unchanged.
    cache[name] = found;
    return found;
}

} // namespace screens::MonitorArtwork
