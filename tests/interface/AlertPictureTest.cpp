// A picture of an alert over a window, drawn offscreen: it is not blank, the program behind
// it is dimmed by the backdrop, and the panel, its separator and its button titles are where
// the layout put them. Set TESSIVON_TEST_PICTURES to a folder to keep the picture.

#include "AlertTestSupport.h"

#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/ui/ImageEncoding.h"
#include "platform/ui/UIViewCapture.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <set>

using interface::DLAVAlertView;
using kittest::advance;

namespace {

class AlertPictureTest : public kittest::AlertFixture {};

int grey(QRgb c) {
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

bool near(QRgb a, QColor b, int tolerance) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

void keep(const QImage& image, const std::string& name) {
    auto png = platform::ui::ImageEncoding::pngData(image);
    ASSERT_FALSE(png.empty());
    std::string dir = testsupport::makeTempDir("pictures");
    if (const char* wanted = std::getenv("TESSIVON_TEST_PICTURES"))
        dir = wanted;
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST_F(AlertPictureTest, AnAlertOverTheWindow) {
    interface::Metrics::setTextMeasurer(nullptr); // real fonts for a real picture
    const QColor window = interface::toQColor(interface::Metrics::sharedInstance().form_backgroundColor);
    host->setAutoFillBackground(true);
    QPalette p = host->palette();
    p.setColor(QPalette::Window, window);
    host->setPalette(p);
    auto* words = new QLabel("Monitoring since 21:04", host.get());
    words->setGeometry(40, 40, 400, 40);
    words->show();

    auto alert = DLAVAlertView::create("Stop monitoring?", "The session will be saved with its history.", nullptr,
                                       "Cancel", {"Stop"});
    alert->show();
    advance(0.3);
    QImage image = platform::ui::UIViewCapture::renderView(*host).convertToFormat(QImage::Format_RGB32);
    keep(image, "alert-over-window.png");
    ASSERT_EQ(image.size(), QSize(1024, 768));

    // Not blank.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);

    // The backdrop: the window's colour under black at 40 %.
    QColor dimmed = QColor::fromRgbF(window.redF() * 0.6f, window.greenF() * 0.6f, window.blueF() * 0.6f);
    EXPECT_TRUE(near(image.pixel(1000, 740), dimmed, 3)) << std::hex << image.pixel(1000, 740);

    // The panel where the layout put it, in its light grey.
    platform::ui::Rect f = alert->frame();
    EXPECT_NEAR(f.midX(), 512, 1);
    EXPECT_NEAR(f.midY(), 384, 1);
    EXPECT_NEAR(QRectF(alert->view()->geometry()).center().x(), 512, 1);
    EXPECT_TRUE(near(image.pixel(static_cast<int>(f.x) + 6, static_cast<int>(f.midY())), QColor(230, 230, 230), 3));

    // The separator over the button row, darker than the panel.
    platform::ui::Rect line = alert->lineFrames().front();
    const QPoint panel = alert->view()->mapTo(host.get(), QPoint(0, 0));
    int lineY = panel.y() + static_cast<int>(line.y);
    EXPECT_LT(grey(image.pixel(panel.x() + 30, lineY)), 215);
    EXPECT_GT(grey(image.pixel(panel.x() + 30, lineY + 4)), 225);

    // Blue title pixels inside each button of the row.
    for (int i = 0; i < 2; ++i) {
        QRect b = alert->buttonAtIndex(i)->geometry().translated(panel);
        EXPECT_GE(b.top(), lineY) << "button " << i;
        int blue = 0;
        for (int y = b.top(); y <= b.bottom(); ++y)
            for (int x = b.left(); x <= b.right(); ++x) {
                QRgb c = image.pixel(x, y);
                if (qBlue(c) > 150 && qRed(c) < 120)
                    ++blue;
            }
        EXPECT_GT(blue, 20) << "button " << i;
    }
}

} // namespace
