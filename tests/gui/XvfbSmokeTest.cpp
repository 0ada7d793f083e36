#include "gui/XvfbApplication.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// The windowed test program itself works: a real window maps, takes a click and shows up in a
// screenshot.
TEST(XvfbSmoke, AWindowMapsTakesAClickAndIsPhotographed) {
    GUI_REQUIRE_XVFB();
    QPushButton button("Press");
    button.resize(200, 80);
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, QColor(200, 30, 30));
    button.setPalette(palette);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, 60000));
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    std::string path = guisupport::saveScreenshot(&button, "xvfb-smoke");
    ASSERT_FALSE(path.empty());
    QImage picture(QString::fromStdString(path));
    EXPECT_EQ(picture.width(), 200);
}
