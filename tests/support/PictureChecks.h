#pragma once
// Whether a picture the program made (a mailed screen, a session's ".jpg", a feed snapshot) is
// a real picture of a screen: of a screen's size, with light and dark parts and many colours,
// not one flat colour. Pictures are judged by sampling, never against stored images.

#include <QColor>
#include <QImage>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace testsupport {

inline ::testing::AssertionResult isARealPicture(const QImage& image) {
    if (image.isNull())
        return ::testing::AssertionFailure() << "it does not decode";
    if (image.width() < 200 || image.height() < 150)
        return ::testing::AssertionFailure() << "it is only " << image.width() << "x" << image.height();
    std::set<QRgb> colours;
    int darkest = 255, lightest = 0;
    for (int y = 2; y < image.height(); y += 7)
        for (int x = 2; x < image.width(); x += 7) {
            const QColor c = image.pixelColor(x, y);
            colours.insert(c.rgb() & 0xF0F0F0u);
            darkest = std::min(darkest, c.lightness());
            lightest = std::max(lightest, c.lightness());
        }
    if (lightest - darkest < 120 || colours.size() < 8)
        return ::testing::AssertionFailure() << "it is nearly flat: lightness " << darkest << " to " << lightest << ", "
                                             << colours.size() << " colours";
    return ::testing::AssertionSuccess();
}

// The bytes of a JPEG file or attachment.
inline ::testing::AssertionResult isARealPicture(const std::string& jpegBytes) {
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(jpegBytes.data()),
                                          static_cast<int>(jpegBytes.size()), "JPG");
    if (image.isNull())
        return ::testing::AssertionFailure() << "it does not decode (" << jpegBytes.size() << " bytes)";
    return isARealPicture(image);
}

} // namespace testsupport
