// The information view readable at every window size, down to the smallest: no text lies under
// another or past the view's edge, each shows its words whole (or, where even its smallest font
// cannot, scrolls), and the summary's caption stays under the pictured summary graph.

#include "interface/Metrics.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "screens/title/TitleArtwork.h"
#include "screens/title/TitleInfoView.h"
#include "screens/title/TitleScreenRules.h"
#include "support/OffscreenApplication.h"

#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using screens::TitleScreenRules;

// The offscreen application has to exist before the first widget is made. Each round then builds
// its own window, lays the view out for it and measures the four texts against the view's edge,
// against each other and against the summary graph.
TEST(TitleInfoView, EveryTextIsReadableAndApartAtEverySize) {
    testsupport::ensureOffscreenApplication("test_screens");
    const QSize sizes[] = {{480, 320}, {568, 320}, {800, 600}, {1024, 768}, {1280, 800}, {400, 600}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        auto window = std::make_unique<QWidget>();
        window->resize(size);
        platform::ui::Windows::registerWindow(window.get(), platform::ui::Windows::kLevelNormal);
        platform::ui::Screen::followWindow(window.get());
        auto& metrics = interface::Metrics::sharedInstance();
        // The metrics are shared by the whole process, so they are set again for each size before
        // the view is made; otherwise the view would be laid out with the numbers of the round
        // before.
        metrics.initDimensions({static_cast<double>(size.width()), static_cast<double>(size.height())}, false, nullptr);
        // The window is the parent and deletes the view with itself at the end of the round.
        auto* view = new screens::TitleInfoView(metrics, window.get());
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->layoutFromMetrics();
        window->show();

        struct Text {
            const char* name;
            QTextEdit* edit;
        } texts[] = {{"frequency", view->frequencyDetails()},
                     {"general", view->infoInfoDetailsTextView()},
                     {"monitor", view->monitorDetails()},
                     {"summary", view->summaryDetails()}};
        for (const auto& t : texts) {
            SCOPED_TRACE(t.name);
            const QRect r = t.edit->geometry();
            EXPECT_TRUE(view->rect().contains(r)) << "outside the view";
            EXPECT_GT(r.height(), 0);
            // The document's height is what the whole text needs, while the widget's height is
            // only the part that shows.
            const double whole = t.edit->document()->size().height();
            // Allowing a scroll bar is not enough: a text that lets mouse events through cannot be
            // scrolled by wheel or pointer, so its hidden words would stay out of reach.
            const bool scrolls = t.edit->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                                 !t.edit->testAttribute(Qt::WA_TransparentForMouseEvents);
            EXPECT_TRUE(whole <= r.height() + 1.0 || scrolls) << "cut short: " << whole << " > " << r.height();
            for (const auto& other : texts) {
                if (other.edit != t.edit) {
                    EXPECT_FALSE(r.intersects(other.edit->geometry())) << "under " << other.name;
                }
            }
        }
        const QRectF graph = screens::TitleArtwork::howItWorksSummaryGraph();
        // The graph is given as a fraction of the picture, so its bottom is scaled by the view's
        // height before it is compared with pixels.
        EXPECT_GE(view->summaryDetails()->y(), graph.bottom() * size.height()) << "over the summary graph";
        // The screen lets go of the window while it still exists; the end of this round destroys
        // it.
        platform::ui::Screen::followWindow(nullptr);
    }
}

TEST(TitleInfoView, TextsStackWholeShrinkThenScroll) {
    // Texts of 100 points at full size, shrinking with their font.
    const auto heights = [](std::vector<double> full) {
        // The heights are captured by value because the returned function outlives the parameter.
        return [full](std::size_t i, double scale) { return full[i] * scale; };
    };
    struct Case {
        const char* name;
        std::vector<double> full, preferred;
        double bottom;
        double scale;
        std::vector<double> ys, hs;
        std::vector<bool> scrolls;
    } cases[] = {
        {"room for all where they want to be", {100, 100}, {0, 200}, 400, 1.0, {0, 200}, {100, 100}, {false, false}},
        {"a text pushed down below the one above", {100, 100}, {0, 50}, 400, 1.0, {0, 104}, {100, 100}, {false, false}},
        {"packed from the top when their places do not fit", {100, 100}, {0, 250}, 204, 1.0, {0, 104}, {100, 100},
         {false, false}},
        {"smaller fonts when packing is not enough", {100, 100}, {0, 0}, 164, 0.8, {0, 84}, {80, 80}, {false, false}},
        {"the tall one scrolls when even the smallest is too big", {20, 300}, {0, 0}, 104, 0.6, {0, 16}, {12, 88},
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stack runs from 0 to the bottom with gaps of 4 and a smallest scale of 0.6. With a
        // bottom of 164, two texts of 100 fit at 0.8: 80 + 4 + 80. With 104, texts of 20 and 300
        // would still need 12 + 4 + 180 at 0.6, so the second starts at 16, gets the 88 that are
        // left and scrolls.
        const auto stack = TitleScreenRules::stackTexts(c.preferred, heights(c.full), 0, c.bottom, 4, 0.6);
        EXPECT_NEAR(stack.scale, c.scale, 1e-9);
        ASSERT_EQ(stack.texts.size(), c.full.size());
        for (std::size_t i = 0; i < c.full.size(); ++i) {
            EXPECT_NEAR(stack.texts[i].y, c.ys[i], 1e-9) << i;
            EXPECT_NEAR(stack.texts[i].height, c.hs[i], 1e-9) << i;
            EXPECT_EQ(stack.texts[i].scrolls, c.scrolls[i]) << i;
            EXPECT_LE(stack.texts[i].y + stack.texts[i].height, c.bottom + 1e-9);
        }
    }
}
