// Fonts by the design's names through the alias table, named images, capture of views and
// the picture encodings.

#include "UiTestSupport.h"

#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/ImageEncoding.h"
#include "platform/ui/Images.h"
#include "platform/ui/UIViewCapture.h"
#include "support/TestSupport.h"

#include <QFontInfo>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

TEST(FontsTest, DesignNamesResolveToThePackagedFonts) {
    uitest::ensureApplication();
    struct Case {
        const char* name;
        const char* family;
        bool bold, italic;
    };
    const std::vector<Case> cases{
        {"Helvetica", "Noto Sans", false, false},
        {"HelveticaNeue-Bold", "Noto Sans", true, false},
        {"Helvetica-Oblique", "Noto Sans", false, true},
        {"Chalkduster", "Noto Serif Display", false, false},
        {"ChalkboardSE-Bold", "Noto Serif Display", true, false},
        {"AvenirNextCondensed-Regular", "Noto Sans Display", false, false},
        {"AppleColorEmoji", "Noto Color Emoji", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFont f = Fonts::font(c.name, 16);
        EXPECT_EQ(Fonts::resolvedFamily(f), c.family);
        EXPECT_EQ(QFontInfo(f).bold(), c.bold);
        EXPECT_EQ(QFontInfo(f).italic(), c.italic);
        EXPECT_EQ(f.pixelSize(), 16); // a point is a logical pixel
    }
    EXPECT_EQ(Fonts::resolvedFamily(Fonts::systemFont(17)), "Noto Sans");
    // Glyph buttons: sixteenths of the 17-point headline.
    EXPECT_EQ(Fonts::glyphFont(18).pixelSize(), 20);
    // An unknown name falls back to the system font, with a line in the log.
    QFont unknown = Fonts::font("Papyrus-Condensed", 12);
    EXPECT_EQ(unknown.family(), Fonts::systemFont(12).family());
    EXPECT_NE(platform::Log::lastLine().find("Papyrus-Condensed"), std::string::npos);
}

TEST(ImagesTest, NamedImagesAndAMissingOne) {
    uitest::ensureApplication();
    EXPECT_EQ(Images::sizeOf("Images V2/Padlock.png"), (Size{24, 30}));
    QImage open = Images::named("Images V2/Padlock Open.png");
    EXPECT_EQ(open.size(), QSize(30, 30));
    QImage missing = Images::named("Images V2/Nowhere.png");
    EXPECT_TRUE(missing.isNull());
    EXPECT_NE(platform::Log::lastLine().find("Nowhere.png"), std::string::npos);
    EXPECT_EQ(Images::sizeOf("Images V2/Nowhere.png"), (Size{}));
}

TEST(CaptureTest, AViewIsDrawnOpaqueWithItsSubviews) {
    uitest::ensureApplication();
    QWidget view; // never shown
    view.resize(120, 80);
    auto* red = new QWidget(&view);
    red->setGeometry(10, 10, 40, 30);
    red->setAutoFillBackground(true);
    QPalette p = red->palette();
    p.setColor(QPalette::Window, Qt::red);
    red->setPalette(p);
    QImage image = UIViewCapture::renderView(view);
    ASSERT_EQ(image.size(), QSize(120, 80));
    EXPECT_FALSE(image.hasAlphaChannel());
    EXPECT_EQ(QColor(image.pixel(20, 20)), QColor(Qt::red));
    QWidget empty;
    empty.resize(0, 0);
    EXPECT_TRUE(UIViewCapture::renderView(empty).isNull());
}

TEST(ImageEncodingTest, JpegAndPngRoundTrip) {
    uitest::ensureApplication();
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter(&picture).fillRect(0, 0, 32, 48, Qt::blue);
    auto png = ImageEncoding::pngData(picture);
    auto jpg = ImageEncoding::jpegData(picture, 0.6);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpg.empty());
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    QImage back = QImage::fromData(jpg.data(), static_cast<int>(jpg.size()));
    EXPECT_EQ(back.size(), QSize(64, 48));
    // Transparency becomes white in a JPEG.
    EXPECT_GT(qRed(back.pixel(60, 20)), 240);
    EXPECT_TRUE(ImageEncoding::pngData(QImage()).empty());
}

} // namespace
