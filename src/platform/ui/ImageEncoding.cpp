/*
 * Encodes a picture in memory and returns the bytes. Both public functions go through encode(),
 * which picks the format by name and flattens transparency for JPEG alone.
 */
#include "platform/ui/ImageEncoding.h"

#include "platform/Log.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace platform::ui::ImageEncoding {
namespace {

std::vector<std::uint8_t> encode(const QImage& image, const char* format, int quality) {
    if (image.isNull()) {
        ADX_LOG("No %s made: the picture is empty", format);
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer's default in place, as pngData() asks.
    if (quality >= 0)
        writer.setQuality(quality);
    // JPEG has no alpha: a picture with transparency is flattened onto white first.
    QImage source = image;
    if (std::string(format) == "jpg" && image.hasAlphaChannel()) {
        source = QImage(image.size(), QImage::Format_RGB32);
        // With equal pixel ratios the drawing below maps pixel to pixel instead of being scaled.
        source.setDevicePixelRatio(image.devicePixelRatio());
        source.fill(Qt::white);
        // The painter is a temporary, so it has finished with source before the writer reads it.
        QPainter(&source).drawImage(0, 0, image);
    }
    if (!writer.write(source)) {
        ADX_LOG("Encoding a %dx%d picture as %s failed: %s", image.width(), image.height(), format,
                writer.errorString().toUtf8().constData());
        return {};
    }
    return {bytes.begin(), bytes.end()};
}

} // namespace

std::vector<std::uint8_t> jpegData(const QImage& image, double quality) {
    // Out-of-range values are clamped first: 0.85 gives 85, and 1.7 gives 100.
    int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    return encode(image, "jpg", q);
}

std::vector<std::uint8_t> pngData(const QImage& image) {
    return encode(image, "png", -1);
}

} // namespace platform::ui::ImageEncoding
