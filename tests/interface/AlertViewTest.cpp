// The alert view: its buttons and indices, the order of its delegate's callbacks, the alert
// stack, the refused second show, dismissals with and without animation, the backdrop tap, a
// delegate that goes away, and the size rules.

#include "AlertTestSupport.h"

#include "interface/AlertBackdrop.h"
#include "interface/AlertButton.h"
#include "interface/DLAVAlertViewTheme.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

using interface::DLAVAlertView;
using kittest::advance;
using kittest::RecordingDelegate;
using Strings = std::vector<std::string>;

namespace {

class AlertViewTest : public kittest::AlertFixture {};

// Shows `below`, then `above` over it, each through its show animation.
void showStacked(const std::shared_ptr<DLAVAlertView>& below, const std::shared_ptr<DLAVAlertView>& above) {
    below->show();
    advance(0.25);
    above->show();
    advance(0.25);
}

struct ButtonCase {
    const char* name;
    std::optional<std::string> cancel;
    Strings others;
    int count, cancelIndex, firstOther, done;
    std::vector<int> primary;
    bool sideBySide;
};

TEST_F(AlertViewTest, ButtonIndicesAndThePrimaryButton) {
    const std::vector<ButtonCase> cases{
        {"no buttons", std::nullopt, {}, 0, -1, 0, -1, {}, false},
        {"cancel only", "Close", {}, 1, 0, -1, -1, {0}, false},
        {"cancel titled OK is done", "OK", {}, 1, 0, -1, 0, {0}, false},
        {"cancel and one other", "Cancel", {"Stop"}, 2, 0, 1, 1, {1}, true},
        {"two others", std::nullopt, {"Left", "Right"}, 2, -1, 0, 0, {}, true},
        {"three buttons stack", "Cancel", {"One", "Two"}, 3, 0, 1, 1, {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = DLAVAlertView::create("Title", "Message", nullptr, c.cancel, c.others);
        EXPECT_EQ(alert->numberOfButtons(), c.count);
        EXPECT_EQ(alert->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(alert->firstOtherButtonIndex(), c.firstOther);
        EXPECT_EQ(alert->doneButtonIndex(), c.done);
        for (int i = 0; i < c.count; ++i) {
            bool primary = std::find(c.primary.begin(), c.primary.end(), i) != c.primary.end();
            EXPECT_EQ(alert->isPrimaryButtonAtIndex(static_cast<unsigned>(i)), primary) << "button " << i;
            // The primary button is drawn bold by default.
            EXPECT_EQ(alert->buttonAtIndex(i)->font().bold(), primary) << "button " << i;
        }
        if (c.count == 2) {
            QRect a = alert->buttonAtIndex(0)->geometry(), b = alert->buttonAtIndex(1)->geometry();
            EXPECT_EQ(a.y() == b.y() && a.x() < b.x(), c.sideBySide);
        }
    }
    auto twins = DLAVAlertView::create("", "", nullptr, std::nullopt, {"Same", "Same"});
    EXPECT_EQ(twins->indexOfButtonWithTitle("Same"), 0);
    EXPECT_FALSE(twins->title().has_value()); // an empty title is none
}

TEST_F(AlertViewTest, DelegateHearsEveryStepInOrder) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Stop monitoring?", "", &d, "Cancel", {"Stop"});
    int completedWith = -2;
    std::vector<std::string>* events = &d.events;
    alert->showWithCompletion([&](DLAVAlertView&, int i) {
        completedWith = i;
        events->push_back("completion");
    });
    EXPECT_EQ(d.events, (Strings{"willPresent"}));
    EXPECT_FALSE(alert->isVisible());
    advance(0.2);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(d.events, (Strings{"willPresent", "didPresent"}));

    alert->buttonAtIndex(1)->click();
    EXPECT_EQ(d.events.back(), "clicked:1");
    advance(0.1);
    EXPECT_EQ(d.events.back(), "willDismiss:1");
    EXPECT_TRUE(alert->isVisible());
    advance(0.2);
    EXPECT_EQ(d.events,
              (Strings{"willPresent", "didPresent", "clicked:1", "willDismiss:1", "didDismiss:1", "completion"}));
    EXPECT_EQ(completedWith, 1);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(controller().alertViews().empty());
}

TEST_F(AlertViewTest, RefusedDismissalKeepsTheAlertAndClearsThePressedButton) {
    RecordingDelegate d;
    d.shouldDismiss = false;
    auto alert = DLAVAlertView::create("Title", "Message", &d, "Cancel", {"Go"});
    alert->show();
    advance(0.25);
    auto* go = alert->buttonAtIndex(1);
    go->click(); // pressed (highlight) and released
    advance(0.5);
    EXPECT_EQ(d.events.back(), "clicked:1");
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(static_cast<interface::AlertButton*>(go)->background(), QColor(Qt::transparent));
    d.shouldDismiss.reset();
}

TEST_F(AlertViewTest, OnlyTheTopOfTheStackIsOnScreen) {
    RecordingDelegate da, db;
    auto a = DLAVAlertView::create("First", "", &da, "OK", {});
    auto b = DLAVAlertView::create("Second", "", &db, "OK", {});
    showStacked(a, b);
    ASSERT_EQ(controller().alertViews().size(), 2u);
    EXPECT_EQ(controller().currentAlertView(), b);
    EXPECT_FALSE(a->isVisible());
    EXPECT_FALSE(a->view()->isVisible());
    EXPECT_TRUE(b->isVisible() && b->view()->isVisible());
    // The covered alert heard nothing.
    EXPECT_EQ(da.events, (Strings{"willPresent", "didPresent"}));

    // Timed steps fire on the first clock step at or after their time, so each wait below
    // allows one step more.
    b->dismissWithClickedButtonIndex(0, true);
    advance(0.4);
    EXPECT_EQ(controller().currentAlertView(), a);
    EXPECT_TRUE(a->view()->isVisible());
    advance(0.3); // its show animation again
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(controller().backgroundView()->alpha(), 1.0);

    a->dismissWithClickedButtonIndex(0, true);
    advance(0.4);
    EXPECT_TRUE(controller().alertViews().empty());
    EXPECT_TRUE(controller().alertWindow()->isVisible()); // until the backdrop has faded
    advance(0.35);
    EXPECT_EQ(controller().backgroundView()->alpha(), 0.0);
    EXPECT_FALSE(controller().alertWindow()->isVisible());
}

// Alerts are shown inside the program's window. When that window goes (a screen's own window
// closed, the program's window destroyed) with alerts still stacked in it, their panels go with
// it: the stack lets them go too, and the next alert, over the next window, comes up and goes
// without bringing back one whose panel is gone.
TEST_F(AlertViewTest, AlertsWhoseWindowWentAreLetGoAndTheNextAlertStillWorks) {
    RecordingDelegate da, db, dc;
    auto a = DLAVAlertView::create("First", "", &da, "OK", {"Other"});
    auto b = DLAVAlertView::create("Second", "", &db, "OK", {});
    showStacked(a, b);
    ASSERT_EQ(controller().alertViews().size(), 2u);
    host.reset();
    EXPECT_EQ(a->view(), nullptr);
    EXPECT_EQ(b->view(), nullptr);

    host = kittest::makeHostWindow({1024, 768});
    auto c = DLAVAlertView::create("Third", "", &dc, "OK", {});
    c->show();
    advance(0.4);
    EXPECT_EQ(controller().alertViews().size(), 1u) << "alerts whose window went are let go";
    ASSERT_TRUE(c->view());
    EXPECT_TRUE(c->isVisible() && c->view()->isVisible());
    c->dismissWithClickedButtonIndex(0, true);
    advance(0.8);
    EXPECT_TRUE(controller().alertViews().empty());
    EXPECT_EQ(dc.events.back(), "didDismiss:0");
    // What remains of the old alerts can still be asked and dismissed without harm.
    EXPECT_EQ(a->numberOfButtons(), 2);
    a->dismissWithClickedButtonIndex(-1, false);
    advance(0.5);
}

TEST_F(AlertViewTest, ASecondShowWhileShowingIsRefused) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Once", "", &d, "OK", {});
    int first = 0, second = 0;
    alert->showWithCompletion([&](DLAVAlertView&, int) { ++first; });
    advance(0.1);
    alert->showWithCompletion([&](DLAVAlertView&, int) { ++second; });
    EXPECT_EQ(controller().alertViews().size(), 1u);
    advance(0.2);
    alert->show(); // visible: nothing changes either
    EXPECT_EQ(d.events, (Strings{"willPresent", "didPresent"}));
    alert->dismissWithClickedButtonIndex(0, true);
    advance(0.35);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // Dismissed, it may be shown again.
    alert->show();
    EXPECT_EQ(controller().alertViews().size(), 1u);
}

TEST_F(AlertViewTest, DismissalWithoutAnimationStillRunsEveryLaterStep) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Rate", "", &d, "No", {"Yes"});
    bool completed = false;
    alert->showWithCompletion([&](DLAVAlertView&, int) { completed = true; });
    advance(0.25);
    alert->dismissWithClickedButtonIndex(0, false);
    advance(0.1);
    EXPECT_EQ(d.events, (Strings{"willPresent", "didPresent", "clicked:0", "willDismiss:0", "didDismiss:0"}));
    EXPECT_TRUE(completed);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(controller().alertViews().empty());
}

TEST_F(AlertViewTest, DismissingAnAlertThatWasNeverShownStillTellsItsDelegate) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Hidden", "", &d, "OK", {});
    alert->dismissWithClickedButtonIndex(3, true);
    advance(0.35);
    EXPECT_EQ(d.events, (Strings{"clicked:3", "willDismiss:3", "didDismiss:3"}));
}

TEST_F(AlertViewTest, BackdropTapClosesOnlyAnAlertThatAllowsIt) {
    RecordingDelegate d;
    auto alert = DLAVAlertView::create("Tap outside", "", &d, std::nullopt, {});
    alert->show();
    advance(0.25);
    auto tap = [&] {
        QWidget* backdrop = controller().backgroundView();
        QPointF p(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, p, backdrop->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, p, backdrop->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(backdrop, &press);
        QApplication::sendEvent(backdrop, &release);
    };
    tap();
    advance(0.35);
    EXPECT_TRUE(alert->isVisible());
    alert->setDismissesOnBackdropTap(true);
    tap();
    tap(); // a second tap while it goes is not a second dismissal
    advance(0.35);
    EXPECT_EQ(d.events,
              (Strings{"willPresent", "didPresent", "cancel", "clicked:-1", "willDismiss:-1", "didDismiss:-1"}));
}

TEST_F(AlertViewTest, ADelegateThatGoesAwayIsNotCalled) {
    auto d = std::make_unique<RecordingDelegate>();
    auto alert = DLAVAlertView::create("Gone", "", d.get(), "OK", {});
    int completed = -2;
    alert->showWithCompletion([&](DLAVAlertView&, int i) { completed = i; });
    advance(0.25);
    d.reset();
    EXPECT_EQ(alert->delegate(), nullptr);
    alert->buttonAtIndex(0)->click();
    advance(0.35);
    EXPECT_EQ(completed, 0);
}

TEST_F(AlertViewTest, SizeFollowsItsContentWithinTheBounds) {
    // Text measures 10 points a character and 18 high.
    auto plain = DLAVAlertView::create("", "Hello", nullptr, "OK", {});
    // No title: the message starts at the title's top margin, and the height reserves it.
    EXPECT_EQ(plain->messageLabel()->geometry().y(), 18);
    EXPECT_EQ(plain->alertSize(), (platform::ui::Size{200, 18 + 18 + 18 + 1 + 44}));
    EXPECT_FALSE(plain->titleLabel()->isVisible());

    auto wide = DLAVAlertView::create(std::string(60, 'x'), "", nullptr, "OK", {});
    EXPECT_EQ(wide->alertSize().width, 270);

    auto tall = DLAVAlertView::create("Tall", "", nullptr, std::nullopt, {});
    for (int i = 0; i < 20; ++i)
        tall->addButtonWithTitle("Row " + std::to_string(i));
    EXPECT_GT(tall->alertSize().height, 768);
    tall->show();
    EXPECT_RECT(tall->frame(), (platform::ui::Rect{412, 5, 200, 758}));
}

TEST_F(AlertViewTest, AContentViewAndAResizedWindow) {
    auto alert = DLAVAlertView::create("Choose", "", nullptr, "OK", {});
    auto* content = new QWidget;
    content->resize(250, 40);
    alert->setContentView(content);
    EXPECT_EQ(alert->alertSize().width, 270);  // 250 and its margins
    EXPECT_EQ(content->geometry(), QRect(10, 51, 250, 40));
    alert->show();
    advance(0.25);
    // The window changes size as a device would rotate: the alert is centred again.
    host->resize(800, 600);
    EXPECT_DOUBLE_EQ(alert->frame().midX(), 400);
    EXPECT_DOUBLE_EQ(alert->frame().midY(), 300);
    EXPECT_EQ(controller().backgroundView()->size(), QSize(800, 600));
}

TEST_F(AlertViewTest, PairedButtonsShareOneRowWithADivider) {
    auto alert = DLAVAlertView::create("Title", "", nullptr, "Cancel", {"OK"});
    auto lines = alert->lineFrames();
    ASSERT_EQ(lines.size(), 2u);
    // 18 + 18 + 15 for the title row.
    EXPECT_RECT(lines[0], (platform::ui::Rect{0, 51, 200, 1}));
    EXPECT_RECT(lines[1], (platform::ui::Rect{100, 52, 1, 44}));
    EXPECT_EQ(alert->alertSize().height, 51 + 1 + 44);
    alert->setPairButtons(false);
    alert->updateFrameWithAnimationOfDuration(0);
    lines = alert->lineFrames();
    EXPECT_RECT(lines[1], (platform::ui::Rect{0, 96, 200, 1}));

    // A long choice beside a short one: each half holds its whole text, and a choice too long
    // for half the widest alert takes a row of its own.
    for (const char* choice : {"Copy to fold", "Copy to Documents"}) {
        auto uneven = DLAVAlertView::create("Copy", "", nullptr, "Cancel", {choice});
        for (int i = 0; i < 2; ++i) {
            QPushButton* b = uneven->buttonAtIndex(i);
            EXPECT_GE(b->width(), 10 * b->text().size()) << b->text().toStdString();
        }
    }
}

} // namespace
