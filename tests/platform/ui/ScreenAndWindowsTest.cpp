// The window standing for the screen, the pad or phone layout chosen by size or option, the
// program's windows and their levels, and screens presented over a window.

#include "UiTestSupport.h"

#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Windows.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// The current screen, the followed window and the profile are shared by the whole program, so the
// fixture saves the screen before each test and puts all three back after it, whether the test
// passed or not.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::ensureApplication();
        saved_ = Screen::current();
    }
    void TearDown() override {
        // The saved description goes back last, so whatever the first two calls do to the current
        // one is overwritten.
        Screen::followWindow(nullptr);
        Screen::setProfile(Profile::Automatic);
        Screen::setCurrent(saved_);
    }
    ScreenDescription saved_;
};

TEST_F(ScreenTest, AWindowSizeDescribesAScreen) {
    struct Case {
        Size window;
        Size bounds;
        Idiom idiom;
        int orientation;
    };
    // The wider side decides the orientation: 768 by 1024 is portrait, the others landscape. The
    // 200 by 100 window is raised to 480 by 320 in both directions, and the idiom is a phone's.
    const std::vector<Case> cases{
        {{1024, 768}, {1024, 768}, Idiom::Pad, kOrientationLandscapeLeft},
        {{667, 375}, {667, 375}, Idiom::Phone, kOrientationLandscapeLeft},
        {{768, 1024}, {768, 1024}, Idiom::Pad, kOrientationPortrait},
        {{200, 100}, {480, 320}, Idiom::Phone, kOrientationLandscapeLeft}, // too small: the minimum
    };
    for (const auto& c : cases) {
        ScreenDescription d = Screen::describeWindow(c.window);
        EXPECT_EQ(d.bounds, c.bounds);
        EXPECT_EQ(d.idiom, c.idiom);
        EXPECT_EQ(d.statusBarOrientation, c.orientation);
        EXPECT_EQ(d.safeAreaInsets, EdgeInsets{});
        EXPECT_TRUE(d.statusBarHidden);
    }
    EXPECT_EQ(Screen::profileFromOption("phone"), Profile::Phone);
    // An unknown word gives an empty optional and not a default profile.
    EXPECT_FALSE(Screen::profileFromOption("watch").has_value());
    Screen::setProfile(Profile::Phone);
    // A chosen profile wins over the size: 1280 by 800 is larger than the 1024 by 768 that was a
    // pad above, yet it is now a phone.
    EXPECT_EQ(Screen::describeWindow({1280, 800}).idiom, Idiom::Phone);
}

// Records each size it is told of, in order, so a test can see both the value and how often it
// came.
class Listening : public ViewController {
public:
    std::vector<Size> transitions;
    void viewWillTransitionToSize(Size size) override { transitions.push_back(size); }
};

TEST_F(ScreenTest, AResizeOfTheFollowedWindowIsARotationForItsScreens) {
    Listening window;
    auto* inner = new Listening;
    inner->setParent(&window);
    // The size is set before the window is followed, so it counts as the starting state and not as
    // a transition.
    window.resize(1024, 768);
    Screen::followWindow(&window);
    window.show();
    inner->show();
    EXPECT_EQ(Screen::current().bounds, (Size{1024, 768}));
    EXPECT_TRUE(window.transitions.empty());
    window.resize(768, 1024);
    EXPECT_EQ(Screen::current().bounds, (Size{768, 1024}));
    EXPECT_EQ(Screen::current().statusBarOrientation, kOrientationPortrait);
    EXPECT_EQ(window.transitions, (std::vector<Size>{{768, 1024}}));
    // The inner screen was never resized itself; it hears of the change through the window, once
    // and with the window's new size.
    EXPECT_EQ(inner->transitions, (std::vector<Size>{{768, 1024}}));
}

TEST_F(ScreenTest, WindowsAreFoundByLevelInTheirOrder) {
    QWidget main, alert, second;
    Windows::registerWindow(&main, Windows::kLevelNormal);
    Windows::registerWindow(&alert, Windows::kLevelAlert);
    Windows::registerWindow(&second, Windows::kLevelNormal);
    // Registration order is main, alert, second. The alert window in between must not disturb the
    // search, so the first normal window is main and the last is second.
    EXPECT_EQ(Windows::firstWithLevel(Windows::kLevelAlert), &alert);
    EXPECT_EQ(Windows::firstWithLevel(Windows::kLevelNormal), &main);
    EXPECT_EQ(Windows::lastWithLevel(Windows::kLevelNormal), &second);
    int normal = 0;
    Windows::forEachWithLevel(Windows::kLevelNormal, [&](QWidget*) { ++normal; });
    EXPECT_EQ(normal, 2);
}

TEST_F(ScreenTest, APresentedScreenIsPlacedByItsStyleAndGoesWhenDismissed) {
    ViewController root;
    root.resize(1024, 768);
    Screen::followWindow(&root);
    root.show();
    // The QPointer turns null when the sheet is deleted, which is how the end of its life is seen
    // below.
    QPointer<ViewController> sheet = new ViewController;
    sheet->modalPresentationStyle = ViewController::kPresentationFormSheet;
    sheet->preferredContentSize = {600, 400};
    bool completed = false;
    root.presentViewController(sheet, true, [&] { completed = true; });
    // No events are processed in between, so the completion has to run before the call returns,
    // even with animation asked for.
    EXPECT_TRUE(completed);
    EXPECT_EQ(root.presentedViewController(), sheet);
    // Centred in the window: (1024 - 600) / 2 = 212 and (768 - 400) / 2 = 184.
    EXPECT_EQ(sheet->geometry(), QRect(212, 184, 600, 400));
    // A second presentation while one is up is refused.
    ViewController other;
    root.presentViewController(&other, false);
    EXPECT_EQ(root.presentedViewController(), sheet);
    // Here the sheet is told to dismiss itself, and its presenter has to forget it too.
    sheet->dismissViewControllerAnimated(true);
    EXPECT_EQ(root.presentedViewController(), nullptr);
    // The deletion is a deferred one, which processing ordinary events need not carry out; asking
    // for this event type runs it now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());

    // On a phone a form sheet takes the whole window.
    Screen::setProfile(Profile::Phone);
    auto* full = new ViewController;
    full->modalPresentationStyle = ViewController::kPresentationFormSheet;
    root.presentViewController(full, false);
    EXPECT_EQ(full->geometry(), QRect(0, 0, 1024, 768));
    root.dismissViewControllerAnimated(false);
}

// The program's window lays its content out when it is resized, after the presentation over
// that content has heard of the window's new size: the remote viewer stayed at the window's
// old width after the window was widened.
TEST_F(ScreenTest, AScreenOverTheCurrentContextFollowsItsPresenterWhenTheWindowIsResized) {
    class Window : public QWidget {
    public:
        ViewController* content = new ViewController(this);

    protected:
        // Event filters on the window run before this handler, so at that moment the content still
        // has its old size. The viewer can only be right if it follows the content's own change.
        void resizeEvent(QResizeEvent* event) override {
            QWidget::resizeEvent(event);
            content->setGeometry(rect());
        }
    };
    Window window;
    window.resize(600, 900);
    // Qt holds back the resize event of a hidden widget until it is shown, so the content gets its
    // 600 by 900 here.
    window.show();
    auto* viewer = new ViewController;
    viewer->modalPresentationStyle = ViewController::kPresentationOverCurrentContext;
    window.content->presentViewController(viewer, false);
    EXPECT_EQ(viewer->geometry(), QRect(0, 0, 600, 900));
    // Grows and shrinks in both directions. A visible widget gets its resize event within the
    // call, so no event loop is needed before the check.
    for (const QSize size : {QSize(1024, 760), QSize(1280, 800), QSize(500, 700)}) {
        window.resize(size);
        EXPECT_EQ(viewer->geometry(), QRect(QPoint(0, 0), size));
    }
    window.content->dismissViewControllerAnimated(false);
}

TEST_F(ScreenTest, TheAlertOverlayStaysAboveAPresentedScreen) {
    ViewController root;
    root.resize(800, 600);
    root.show();
    auto* overlay = new QWidget(&root);
    overlay->setGeometry(root.rect());
    overlay->show();
    auto* bystander = new QWidget(&root); // a child that is not the overlay stays below
    bystander->show();
    ViewController::setAlertOverlay(overlay);
    auto* sheet = new ViewController;
    root.presentViewController(sheet, false);
    // Qt keeps child widgets in stacking order and raise() moves one to the end, so the last
    // direct child is the topmost.
    auto top = [&root] { return root.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).last(); };
    // The sheet became a child after the overlay and would lie over it by default, so the overlay
    // has to be raised again.
    EXPECT_EQ(top(), overlay);
    root.dismissViewControllerAnimated(false);

    // A hidden overlay is left where it is.
    overlay->hide();
    root.presentViewController(new ViewController, false);
    EXPECT_NE(top(), overlay);
    root.dismissViewControllerAnimated(false);
    // The overlay is registered for the whole program but dies with root at the end of the test,
    // so it is unregistered first.
    ViewController::setAlertOverlay(nullptr);
}

} // namespace
