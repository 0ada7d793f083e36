// A window nobody sees has its updates off, so that nothing is painted for it. Its pictures
// show what the same window shown to somebody shows: text changed since the last picture, a
// drop shadow, a subview added late, one hidden, one moved; and taking a picture leaves its
// updates off.

#include "UiTestSupport.h"

#include "platform/ui/UIViewCapture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace platform::ui;

namespace {

// Runs the event loop until `done` holds; false when it did not within a generous bound.
bool processEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Paint events received by the widgets of one window, those of pictures taken apart.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int painted = 0;
    int paintedForPictures = 0;
    bool takingAPicture = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->window() == window_)
                ++(takingAPicture ? paintedForPictures : painted);
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

// A small screen: a panel with a large time label under a drop shadow, a status line, a badge
// that comes and goes.
struct SmallScreen {
    QWidget window;
    QFrame* panel = nullptr;
    QLabel* time = nullptr;
    QLabel* status = nullptr;
    QLabel* badge = nullptr;

    explicit SmallScreen(bool seen) {
        window.resize(360, 200);
        // As the program without a display makes its window: updates off before it is shown.
        if (!seen)
            window.setUpdatesEnabled(false);
        panel = new QFrame(&window);
        panel->setGeometry(10, 10, 340, 180);
        panel->setFrameShape(QFrame::Box);
        time = new QLabel("00:00:00", panel);
        time->setGeometry(10, 10, 320, 60);
        QFont big = time->font();
        big.setPointSize(28);
        time->setFont(big);
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setBlurRadius(6);
        shadow->setOffset(2, 2);
        time->setGraphicsEffect(shadow);
        status = new QLabel("Monitoring", panel);
        status->setGeometry(10, 80, 320, 30);
        badge = new QLabel("!", panel);
        badge->setGeometry(300, 130, 20, 30);
        window.show();
    }

    // A picture of the window, or of one of its views.
    QImage picture(PaintCounter* counter = nullptr, QWidget* view = nullptr) {
        if (counter)
            counter->takingAPicture = true;
        QImage image = UIViewCapture::renderView(view ? *view : window);
        if (counter)
            counter->takingAPicture = false;
        return image;
    }
};

} // namespace

TEST(UnseenWindowCapture, PicturesShowWhatASeenWindowShowsAndNothingElseIsPainted) {
    uitest::ensureApplication();
    SmallScreen seen(true), unseen(false);
    PaintCounter seenPaints(&seen.window), unseenPaints(&unseen.window);
    ASSERT_TRUE(processEventsUntil([&] { return seenPaints.painted > 0; }));

    // Each step changes both screens alike; the seen one is painted, which is the sign that the
    // event loop has had its turn at painting the unseen one too.
    struct Step {
        const char* name;
        std::function<void(SmallScreen&)> change;
    } steps[] = {
        {"the time changes", [](SmallScreen& s) { s.time->setText("01:23:45"); }},
        {"the status changes", [](SmallScreen& s) { s.status->setText("A bark at 14:35:07"); }},
        {"a subview added late",
         [](SmallScreen& s) {
             auto* late = new QLabel("Snapshot posted", s.panel);
             late->setGeometry(10, 130, 200, 30);
             late->show();
         }},
        {"the badge hidden", [](SmallScreen& s) { s.badge->hide(); }},
        {"the status moved and the time changed",
         [](SmallScreen& s) {
             s.status->move(60, 90);
             s.time->setText("23:59:59");
         }},
    };
    QImage before = unseen.picture(&unseenPaints);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int seenBefore = seenPaints.painted;
        step.change(seen);
        step.change(unseen);
        ASSERT_TRUE(processEventsUntil([&] { return seenPaints.painted > seenBefore; }));
        const QImage shown = seen.picture();
        const QImage taken = unseen.picture(&unseenPaints);
        EXPECT_EQ(taken, shown) << "the unseen window's picture is not what the seen one shows";
        EXPECT_NE(taken, before) << "the picture does not show the change";
        EXPECT_FALSE(unseen.window.updatesEnabled()) << "the picture left the unseen window's updates on";
        // A subview's own picture too.
        EXPECT_EQ(unseen.picture(&unseenPaints, unseen.panel), seen.picture(nullptr, seen.panel));
        before = taken;
    }
    EXPECT_EQ(unseenPaints.painted, 0) << "the unseen window was painted";
    EXPECT_GT(unseenPaints.paintedForPictures, 0);

    std::filesystem::create_directories("screenshots");
    before.save("screenshots/unseen-window-picture.png");
}
