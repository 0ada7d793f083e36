// The root navigation controller's orientation rules, the navigation bar's title, the recordings
// list's cell and the thin progress bar.

#include "KitTestSupport.h"

#include "interface/AdxTableViewCell.h"
#include "interface/AdxTopNavController.h"
#include "interface/UIProgressViewCustomView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/ScreenDescription.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using interface::AdxTableViewCell;
using interface::AdxTopNavController;
using namespace platform::ui;

namespace {

// Writes two of its appearance steps into a log that the screens of one test share, so that the
// order of steps between two screens can be compared and not just the steps of one.
class Screen : public ViewController {
public:
    // Borrowed from the test, which declares its log before the navigation controller, so the log
    // is destroyed after it. A screen must not get either call once the log is gone.
    std::vector<std::string>* log;
    std::string name;
    Screen(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void viewWillAppear(bool) override { log->push_back(name + " will appear"); }
    void viewDidDisappear(bool) override { log->push_back(name + " did disappear"); }
};

TEST(SmallViewsTest, PreferredOrientationFollowsTheMask) {
    kittest::ensureApplication();
    struct Case {
        unsigned mask;
        int preferred;
    };
    // The first four masks allow one orientation, and that one is preferred. The last two allow
    // several, and landscape left wins in both, although kMaskAll allows portrait as well.
    const std::vector<Case> cases{
        {kMaskPortrait, kOrientationPortrait},
        {kMaskPortraitUpsideDown, kOrientationPortraitUpsideDown},
        {kMaskLandscapeRight, kOrientationLandscapeRight},
        {kMaskLandscapeLeft, kOrientationLandscapeLeft},
        {kMaskLandscape, kOrientationLandscapeLeft},
        {kMaskAll, kOrientationLandscapeLeft},
    };
    std::vector<std::string> log;
    AdxTopNavController nav(new Screen(&log, "title"));
    for (const auto& c : cases) {
        // The provider belongs to the class, not to nav, and refers to this round's c. Each round
        // replaces it before nav is asked again.
        AdxTopNavController::setOrientationMaskProvider([&] { return c.mask; });
        EXPECT_EQ(nav.supportedInterfaceOrientations(), c.mask);
        EXPECT_EQ(nav.preferredInterfaceOrientationForPresentation(), c.preferred) << "mask " << c.mask;
    }
    // Without this the class would keep a provider that refers to the finished loop's c. With none
    // set, the answer comes from the screen on top.
    AdxTopNavController::setOrientationMaskProvider(nullptr);
    EXPECT_EQ(nav.supportedInterfaceOrientations(), kMaskLandscape); // the top screen's own
}

TEST(SmallViewsTest, ScreensArePushedAndPoppedWithTheirAppearanceSteps) {
    kittest::ensureApplication();
    std::vector<std::string> log;
    auto* title = new Screen(&log, "title");
    AdxTopNavController nav(title);
    nav.resize(1024, 768);
    nav.setNavigationBarHidden(true);
    nav.show();
    // Called by hand, since show() is not what reports the first screen: the log's first entry
    // comes from here, and a second one would break the comparison at the end.
    nav.viewWillAppear(false);
    auto* monitor = new Screen(&log, "monitor");
    nav.pushViewController(monitor, true);
    EXPECT_EQ(nav.topViewController(), monitor);
    EXPECT_EQ(monitor->navigationController(), &nav);
    EXPECT_EQ(monitor->geometry(), QRect(0, 0, 1024, 768)); // no bar
    nav.popViewControllerAnimated(true);
    EXPECT_EQ(nav.topViewController(), title);
    // The first entry is the call by hand, the next two are the push, the last two the pop. Each
    // time the arriving screen is told before the leaving one.
    EXPECT_EQ(log, (std::vector<std::string>{"title will appear", "monitor will appear", "title did disappear",
                                             "title will appear", "monitor did disappear"}));
}

TEST(SmallViewsTest, TheCellMovesOnlyWhatItShould) {
    kittest::ensureApplication();
    {
        AdxTableViewCell cell(TableViewCell::Style::Default, "files");
        cell.resize(400, 44);
        auto* button = new QPushButton(&cell); // a button of the caller's is never moved
        button->setGeometry(10, 5, 20, 20);
        // The cell's own mark carries this attribute too. Giving it to the caller's button shows
        // that the attribute alone does not make the cell take a child for its mark.
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
        cell.setAccessoryType(TableViewCell::AccessoryType::Checkmark);
        QWidget* mark = cell.accessoryMark();
        ASSERT_NE(mark, nullptr);
        EXPECT_TRUE(mark->testAttribute(Qt::WA_TransparentForMouseEvents));
        // Taken before layoutSubviews runs, which may change x alone: x becomes 370, 30 short of
        // the cell's width of 400, while y and the size must stay as they were.
        const QRect placed = mark->geometry();
        cell.layoutSubviews();
        EXPECT_EQ(mark->geometry(), QRect(370, placed.y(), placed.width(), placed.height()));
        EXPECT_EQ(button->geometry(), QRect(10, 5, 20, 20));
    }
    {
        AdxTableViewCell cell(TableViewCell::Style::Default, "files");
        cell.resize(400, 44);
        auto* accessory = new QWidget;
        accessory->resize(40, 20);
        cell.setAccessoryView(accessory);
        int platformX = accessory->x();
        EXPECT_EQ(platformX, 400 - 15 - 40); // an accessory without subviews stays
        // One child is enough to make the accessory count as having subviews. The next layout then
        // moves it by 60, from 345 to 405.
        new QWidget(accessory);
        cell.layoutSubviews();
        EXPECT_EQ(accessory->x(), platformX + 60);
    }
}

TEST(SmallViewsTest, ProgressBarsAreNinePointsHigh) {
    kittest::ensureApplication();
    QProgressBar bar;
    bar.setGeometry(10, 10, 250, 30);
    // The width is the bar's own 250, not the 500 on offer, and the height is 9 whatever the bar
    // (30) or the offer (100) has.
    EXPECT_EQ(interface::UIProgressViewCustomView::sizeThatFits(bar, {500, 100}), QSizeF(250, 9));
    // Changes the bar in place, and only its height: position and width stay.
    interface::UIProgressViewCustomView::fitHeight(bar);
    EXPECT_EQ(bar.geometry(), QRect(10, 10, 250, 9));
}

// A title wider than its place in a narrow window ends in an ellipsis, whole in its tooltip,
// instead of being cut at both sides; a wider bar shows it whole again.
TEST(SmallViewsTest, ANavigationBarTitleTooWideEndsInAnEllipsis) {
    kittest::ensureApplication();
    NavigationBar bar;
    const QString title = QStringLiteral("Tessivon - Dec 2026 Release");
    bar.setTitle(title);
    bar.resize(250, 44);
    // Qt delivers a hidden widget's resize event only when it is shown, so the bar is shown before
    // its label is examined.
    bar.show();
    auto* label = bar.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The bar keeps the whole title apart from the label's shortened text, and so can show it in
    // full again later.
    EXPECT_EQ(bar.title(), title);
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    // Measured in the label's own font, as another font would give another width. The shortened
    // text has to fit, not merely end in an ellipsis.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    EXPECT_EQ(label->toolTip(), title);

    // The title is not set again: the resize alone has to work out the text anew from the kept
    // title and clear the tooltip, which is there only while the text is shortened.
    bar.resize(1024, 44);
    EXPECT_EQ(label->text(), title);
    EXPECT_TRUE(label->toolTip().isEmpty());
}

} // namespace
