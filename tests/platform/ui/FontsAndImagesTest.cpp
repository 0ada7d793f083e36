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
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

TEST(FontsTest, DesignNamesResolveToThePackagedFonts) {
    uitest::ensureApplication();
    struct Case {
        const char* name;
        const char* family;
        bool bold, italic;
    };
    // The expected families are the substitutes, not the requested names, so the fonts they name
    // have to be available where the test runs.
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
    // Only the last line is looked at, so nothing between the lookup of the unknown name and this
    // check may log.
    EXPECT_NE(platform::Log::lastLine().find("Papyrus-Condensed"), std::string::npos);
}

TEST(ImagesTest, NamedImagesAndAMissingOne) {
    uitest::ensureApplication();
    // The exact sizes tie this test to the packaged pictures: replacing one with a different size
    // means changing the number here.
    EXPECT_EQ(Images::sizeOf("Images V2/Padlock.png"), (Size{24, 30}));
    QImage open = Images::named("Images V2/Padlock Open.png");
    EXPECT_EQ(open.size(), QSize(30, 30));
    QImage missing = Images::named("Images V2/Nowhere.png");
    EXPECT_TRUE(missing.isNull());
    // This has to come before the sizeOf() call below, which asks for the same missing file and
    // could log a line of its own.
    EXPECT_NE(platform::Log::lastLine().find("Nowhere.png"), std::string::npos);
    EXPECT_EQ(Images::sizeOf("Images V2/Nowhere.png"), (Size{}));
}

TEST(CaptureTest, AViewIsDrawnOpaqueWithItsSubviews) {
    uitest::ensureApplication();
    QWidget view; // never shown
    view.resize(120, 80);
    auto* red = new QWidget(&view);
    red->setGeometry(10, 10, 40, 30);
    // A plain child widget does not paint its palette's background by itself. Without this the red
    // would not appear in the capture.
    red->setAutoFillBackground(true);
    QPalette p = red->palette();
    p.setColor(QPalette::Window, Qt::red);
    red->setPalette(p);
    QImage image = UIViewCapture::renderView(view);
    ASSERT_EQ(image.size(), QSize(120, 80));
    EXPECT_FALSE(image.hasAlphaChannel());
    // The point (20, 20) is in the view's coordinates and falls inside the child, which covers x
    // 10 to 49 and y 10 to 39.
    EXPECT_EQ(QColor(image.pixel(20, 20)), QColor(Qt::red));
    QWidget empty;
    empty.resize(0, 0);
    // A view with no area gives a null image, not a failure.
    EXPECT_TRUE(UIViewCapture::renderView(empty).isNull());
}

TEST(ImageEncodingTest, JpegAndPngRoundTrip) {
    uitest::ensureApplication();
    QImage picture(64, 48, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is cleared before half of it is painted.
    picture.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so the picture is no longer being
    // painted on when it is encoded. The left half is opaque blue and the right half stays
    // transparent.
    QPainter(&picture).fillRect(0, 0, 32, 48, Qt::blue);
    auto png = ImageEncoding::pngData(picture);
    auto jpg = ImageEncoding::jpegData(picture, 0.6);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpg.empty());
    // The PNG signature has "PNG" from its second byte, and a JPEG starts with FF D8.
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

// An image the program draws itself when the resources have none: absent, it is an empty image
// and not a word in the log (the screens ask for it at every layout); there but unreadable, it
// is said once, as for any named image; there and readable, it is the file's picture.
TEST(ImagesTest, IfPresentIsSilentOnlyAboutAnImageThatIsNotThere) {
    uitest::ensureApplication();
    const std::string folder = testsupport::makeTempDir("if-present-resources");
    std::filesystem::create_directories(folder + "/Images V2");
    QImage good(12, 8, QImage::Format_ARGB32);
    good.fill(Qt::red);
    // This assertion can leave the test early, so it stands before the environment and the log are
    // changed. The later checks are EXPECTs, which let the restoring code at the end run.
    ASSERT_TRUE(good.save(QString::fromStdString(folder + "/Images V2/Drawn.png")));
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // anything reads it.
    std::ofstream(folder + "/Images V2/Broken.png") << "not a picture";
    const char* before = std::getenv("TESSIVON_RESOURCES");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards
    // `before` only tells whether the variable was set at all.
    const std::string saved = before ? before : "";
    setenv("TESSIVON_RESOURCES", folder.c_str(), 1);
    // The reset and the cleared cache follow the change of the variable, so that the lookups below
    // do not reuse a folder or picture from an earlier test.
    platform::Resources::reset();
    Images::clearCache();

    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    // The sink holds its own shared references to the lines and the mutex, so they live as long as
    // it does. The lock covers lines logged from another thread.
    platform::Log::setSink([lines, mutex](const std::string& line) {
        std::lock_guard lock(*mutex);
        lines->push_back(line);
    });
    const auto logged = [&](const std::string& what) {
        std::lock_guard lock(*mutex);
        return std::any_of(lines->begin(), lines->end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };

    EXPECT_TRUE(Images::ifPresent("Images V2/Absent.png").isNull());
    // Asking a second time checks that a repeated request stays silent too. The search below
    // covers the lines from both calls.
    EXPECT_TRUE(Images::ifPresent("Images V2/Absent.png").isNull());
    EXPECT_FALSE(logged("Absent.png")) << "an image that is not there is not reported";

    EXPECT_TRUE(Images::ifPresent("Images V2/Broken.png").isNull());
    EXPECT_TRUE(logged("Broken.png")) << "one that is there but cannot be read is";

    const QImage drawn = Images::ifPresent("Images V2/Drawn.png");
    EXPECT_EQ(drawn.size(), QSize(12, 8));
    EXPECT_EQ(QColor(drawn.pixel(3, 3)), QColor(Qt::red));
    EXPECT_FALSE(logged("Drawn.png"));

    platform::Log::setSink(nullptr);
    // A variable that was not set is removed again, since an empty value is not the same as none.
    if (before)
        setenv("TESSIVON_RESOURCES", saved.c_str(), 1);
    else
        unsetenv("TESSIVON_RESOURCES");
    // Later tests in the same process would otherwise go on using the temporary folder and its
    // pictures.
    platform::Resources::reset();
    Images::clearCache();
}
