// The sizing and drawing helpers: controls sized to their text, fonts shrunk to fit, the
// status and navigation bar heights, borders and captioned panels, button colours.

#include "KitTestSupport.h"

#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WidgetStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

using interface::Metrics;
using platform::ui::Screen;
using platform::ui::Size;
using platform::ui::WidgetStyle;

namespace {

// The screen description and the text measurer are shared by the whole program, so each test's
// changes are undone in TearDown(); otherwise a later test would compute its sizes from them.
class MetricsHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        kittest::ensureApplication();
        saved_ = Screen::current();
    }
    void TearDown() override {
        // Drops the measurer a test may have installed, so that it does not answer for the tests
        // that follow.
        Metrics::setTextMeasurer(nullptr);
        Screen::setCurrent(saved_);
    }
    platform::ui::ScreenDescription saved_;
};

// Sizes are rounded up to whole points before padding: 57.3 by 18.2 becomes 58 by 19. A button
// adds 14 and 6 to that, a label adds nothing, and the top left corner stays where it was. An
// empty text or a widget that is neither kind leaves the frame alone.
TEST_F(MetricsHelpersTest, ControlsTakeTheSizeOfTheirText) {
    Metrics& m = Metrics::sharedInstance();
    Metrics::setTextMeasurer([](const QString& t, const QFont&, Size, bool) {
        return t.isEmpty() ? Size{} : Size{57.3, 18.2};
    });
    QPushButton button("Record");
    button.setGeometry(7, 9, 100, 40);
    m.setSizeThatFits(&button);
    EXPECT_EQ(button.geometry(), QRect(7, 9, 72, 25)); // 58 + 14, 19 + 6
    QLabel label("Sensitivity");
    label.setGeometry(1, 2, 200, 30);
    m.setSizeThatFits(&label);
    EXPECT_EQ(label.geometry(), QRect(1, 2, 58, 19));
    QLabel empty;
    empty.setGeometry(1, 2, 200, 30);
    m.setSizeThatFits(&empty); // measures nothing: keeps its frame
    EXPECT_EQ(empty.geometry(), QRect(1, 2, 200, 30));
    QWidget plain;
    plain.setGeometry(3, 3, 10, 10);
    m.setSizeThatFits(&plain);
    EXPECT_EQ(plain.geometry(), QRect(3, 3, 10, 10));
}

// The factor sets the floor: 16 times 0.75 is 12, so the text that cannot fit in 10 points of
// height stops there instead of shrinking on. Text that already fits keeps its 16.
TEST_F(MetricsHelpersTest, AFontShrinksAPointAtATimeToItsLimit) {
    Metrics& m = Metrics::sharedInstance();
    QTextEdit crowded;
    crowded.setFont(platform::ui::Fonts::font("Helvetica", 16));
    crowded.setPlainText("A long text that will never fit in a view only ten points high, however small its font.");
    crowded.setGeometry(0, 0, 200, 10);
    m.adjustsFontToFit(&crowded, 0.75);
    EXPECT_EQ(crowded.font().pixelSize(), 12);
    QTextEdit roomy;
    roomy.setFont(platform::ui::Fonts::font("Helvetica", 16));
    roomy.setPlainText("Fits");
    roomy.setGeometry(0, 0, 300, 300);
    m.adjustsFontToFit(&roomy, 0.75);
    EXPECT_EQ(roomy.font().pixelSize(), 16);
    QLabel label("No");
    m.adjustsFontToFit(&label, 0.5);
    // Only the latest log line is looked at, so nothing that logs may come between the call and
    // this check.
    EXPECT_NE(platform::Log::lastLine().find("Not implemeneted for UILabel yet"), std::string::npos);
}

TEST_F(MetricsHelpersTest, StatusAndNavigationBarHeights) {
    Metrics& m = Metrics::sharedInstance();
    struct Case {
        platform::ui::Rect bar;
        double height;
    };
    // An empty frame gives the usual 20. An upright bar is measured by its width, so 30 by 768
    // gives 30, but a width of 120 is not believed and gives 20 again.
    for (const Case& c :
         std::vector<Case>{{{}, 20}, {{0, 0, 1024, 20}, 20}, {{0, 0, 120, 768}, 20}, {{0, 0, 30, 768}, 30}}) {
        auto d = saved_;
        d.statusBarFrame = c.bar;
        Screen::setCurrent(d);
        EXPECT_EQ(m.getHeightOfStatusBar(), c.height);
    }
    auto phone = saved_;
    phone.idiom = platform::ui::Idiom::Phone;
    phone.statusBarOrientation = platform::ui::kOrientationLandscapeLeft;
    Screen::setCurrent(phone);
    // Orientation 0 means the screen's own, here landscape on a phone, hence 32; naming portrait
    // overrides it and gives 44.
    EXPECT_EQ(m.getHeightOfNavigationBar(nullptr, 0), 32);
    EXPECT_EQ(m.getHeightOfNavigationBar(nullptr, platform::ui::kOrientationPortrait), 44);
    platform::ui::NavigationController nav(nullptr);
    // A height of 40 matches neither 32 nor 44, so the next check can tell that the controller's
    // real bar was read. With an orientation named, the bar is ignored and the rule's 44 comes
    // back.
    nav.navigationBar()->resize(100, 40);
    EXPECT_EQ(m.getHeightOfNavigationBar(&nav, 0), 40);
    EXPECT_EQ(m.getHeightOfNavigationBar(&nav, platform::ui::kOrientationPortrait), 44);

    // The controller lays its bar out at the height the metrics give.
    for (auto idiom : {platform::ui::Idiom::Phone, platform::ui::Idiom::Pad})
        for (int o : {platform::ui::kOrientationPortrait, platform::ui::kOrientationLandscapeRight}) {
            auto d = saved_;
            d.idiom = idiom;
            d.statusBarOrientation = o;
            Screen::setCurrent(d);
            SCOPED_TRACE(o);
            EXPECT_EQ(nav.navigationBarHeight(), m.getHeightOfNavigationBar(nullptr, 0));
        }
}

// Width 1 and radius 10 are common to the three kinds of widget, while the colours depend on the
// kind: the plain view gets a border but no background at all.
TEST_F(MetricsHelpersTest, BordersAndACaptionedPanel) {
    Metrics& m = Metrics::sharedInstance();
    QPushButton button("B");
    QLabel label("L");
    QWidget view;
    m.addBordersToObject(&button);
    m.addBordersToObject(&label);
    m.addBordersToObject(&view);
    EXPECT_EQ(WidgetStyle::borderColor(&button), QColor::fromRgbF(0.5, 0.5, 0.5));
    EXPECT_EQ(*WidgetStyle::backgroundColor(&button), QColor::fromRgbF(0.8, 0.8, 0.8, 0.4));
    EXPECT_EQ(WidgetStyle::borderColor(&label), QColor::fromRgbF(0.7, 1.0, 0.7, 0.6));
    EXPECT_FALSE(WidgetStyle::backgroundColor(&view).has_value());
    for (QWidget* w : {static_cast<QWidget*>(&button), static_cast<QWidget*>(&label), &view}) {
        EXPECT_EQ(WidgetStyle::borderWidth(w), 1);
        EXPECT_EQ(WidgetStyle::cornerRadius(w), 10);
    }

    // The caption sits on the panel's top border, three insets from the left edge.
    std::unique_ptr<QWidget> panel(m.createBorderedViewWithFrame({35, 45, 300, 110}, "Microphone", Qt::white));
    // The inset is half the caption's font size times 1.2, rounded up: a size of 15 gives 9, and
    // 16 gives 9.6 and so 10. Narrowing to float before ceil keeps double rounding noise just
    // above a whole number from adding a point.
    const double g = std::ceil(static_cast<float>(m.msp_viewNameFont.size() * 0.5 * 1.2));
    auto children = panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Fatal on purpose, since the lines below index both children. Qt lists them in stacking
    // order, so the inner box comes first and the caption, drawn over its border, second.
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(panel->geometry(), QRect(35, 45, 300, 110));
    EXPECT_EQ(children[0]->geometry(), QRect(int(g), int(g), int(300 - 2 * g), int(110 - 2 * g)));
    auto* caption = qobject_cast<QLabel*>(children[1]);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->x(), int(3 * g));
    EXPECT_EQ(caption->y(), 0);
    // The blanks belong to the label's text, so looking the caption up by its bare title would not
    // match.
    EXPECT_EQ(caption->text(), " Microphone ");
    EXPECT_EQ(WidgetStyle::cornerRadius(caption), 7);
}

TEST_F(MetricsHelpersTest, ButtonColoursAndTheSelectedLook) {
    Metrics& m = Metrics::sharedInstance();
    QPushButton button("Go");
    m.setButtonColor(&button);
    EXPECT_EQ(*WidgetStyle::titleColor(&button, WidgetStyle::State::Normal),
              interface::toQColor(m.button_UIControlStateNormal_Color));
    EXPECT_EQ(*WidgetStyle::titleColor(&button, WidgetStyle::State::Selected), QColor(Qt::white));
    m.setButton(&button, true);
    EXPECT_TRUE(WidgetStyle::isSelected(&button));
    EXPECT_EQ(*WidgetStyle::backgroundColor(&button), interface::toQColor(m.button_UIControlStateHighlighted_Color));
    m.setButton(&button, false);
    EXPECT_FALSE(WidgetStyle::isSelected(&button));
    // Deselecting sets a fully transparent background rather than removing it, so the optional
    // still holds a colour.
    EXPECT_EQ(WidgetStyle::backgroundColor(&button)->alpha(), 0);
}

} // namespace
