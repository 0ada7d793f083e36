/*
 * Shows an information panel that grows out of a given frame, lays its texts over the sketch from
 * TitleArtwork, and shrinks back into a frame before deleting itself. The constructor builds the
 * child widgets once; growFrom and shrinkInto both go through animate, which queues timed steps on
 * the main thread. Each step sets the geometry and the opacity and then calls layoutFromMetrics,
 * so the layout has to cope with very small sizes and with being repeated. generation_ ties queued
 * steps to the latest animation. The Done button just emits doneClicked; closing is left to
 * whoever listens.
 */
#include "screens/title/TitleInfoView.h"

#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WidgetStyle.h"
#include "screens/title/TitleArtwork.h"
#include "screens/title/TitleScreenRules.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace screens {
namespace {

using platform::ui::Fonts;
using platform::ui::Rect;

constexpr double kStep = 0.05; // seconds between two animation steps

QString text(const char* k, const char* table) {
    return QString::fromStdString(platform::localizedString(k, table));
}

// Position and size are rounded separately to whole pixels, halves away from zero: 10.4 becomes 10
// and 10.5 becomes 11.
QRect toQRect(const Rect& r) {
    return QRect(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                 static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));
}

Rect fromQRect(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

// Straight blend for the animation: t = 0 gives `a`, t = 1 gives `b`. An x going from 100 to 0 is
// at 75 when t is 0.25.
Rect mix(const Rect& a, const Rect& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
            a.height + (b.height - a.height) * t};
}

bool isTablet() {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

// Where the view ends: the landscape safe area, or the window itself while the window is
// portrait (a desktop window does not turn for the view).
Rect finalFrame(const interface::Metrics& m) {
    return m.isLandscape ? m.landscapeSafeAreaFrame : m.actualScreenFrame;
}

} // namespace

TitleInfoView::TitleInfoView(interface::Metrics& metrics, QWidget* parent) : QWidget(parent), metrics_(metrics) {
    setObjectName("infoView");
    setProperty("tag", kTag);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // This plain colour is what remains to be seen of the panel once shrinkInto has hidden the
    // children.
    pal.setColor(QPalette::Window, QColor(20, 24, 36));
    setPalette(pal);

    // Created first because Qt stacks later siblings above earlier ones; made after the texts, the
    // picture would cover them. Scaled contents stretch it to the whole view, which lets
    // layoutFromMetrics use the sketch's fractions directly.
    picture_ = new QLabel(this);
    picture_->setScaledContents(true);
    picture_->setPixmap(QPixmap::fromImage(TitleArtwork::howItWorks()));

    doneButton_ = new QPushButton(text("DONE_BUTTON_TITLE", "Localizable"), this);
    doneButton_->setObjectName("infoDoneButton");
    platform::ui::WidgetStyle::setTitleColor(doneButton_, platform::ui::WidgetStyle::State::Normal, Qt::black);
    metrics_.addBordersToObject(doneButton_);
    connect(doneButton_, &QPushButton::clicked, this, [this] { emit doneClicked(); });

    auto whiteLabel = [this](const char* k) {
        auto* label = new QLabel(text(k, "Tessivon"), this);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        label->setPalette(p);
        // The labels are stacked above the Done button, so without this a label overlapping it
        // would take its clicks.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    titleLabel_ = whiteLabel("INFO_SCREEN_TITLE");
    graphHeading_ = whiteLabel("INFO_GRAPH_HEADING");

    frequencyDetails_ = makeText("INFO_FREQUENCY_DETAILS_TEXT");
    summaryDetails_ = makeText("INFO_SUMMARY_DETAILS_TEXT");
    generalDetails_ = makeText("INFO_INFO_DETAILS_TEXT");
    monitorDetails_ = makeText("INFO_MONITOR_DETAILS_TEXT");

    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    // Has to come last: the layout uses the button, labels and text views made above.
    layoutFromMetrics();
}

// Texts start without scroll bars and let the mouse through; `place` in layoutFromMetrics changes
// both for a text that does not fit. The view also holds the wording, which the height measurement
// reads back from it.
QTextEdit* TitleInfoView::makeText(const char* k) {
    auto* view = new QTextEdit(this);
    view->setReadOnly(true);
    view->setPlainText(text(k, "Tessivon"));
    view->setFrameStyle(0);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    return view;
}

double TitleInfoView::opacity() const {
    return opacity_ ? opacity_->opacity() : 1.0;
}

// Reports 0 when the text is hidden inside a view that is not, as after shrinkInto. Before the
// view is first shown the test does not apply, and the effect's value is returned. Without an
// effect, as on a non-phone, the text counts as fully opaque.
double TitleInfoView::generalTextOpacity() const {
    if (!generalDetails_->isVisible() && !isHidden())
        return 0.0;
    return generalOpacity_ ? generalOpacity_->opacity() : 1.0;
}

void TitleInfoView::layoutFromMetrics() {
    auto& m = metrics_;
    const bool tablet = isTablet();
    picture_->setGeometry(rect());

    doneButton_->setFont(Fonts::font(m.main_buttonFont));
    doneButton_->setGeometry(toQRect(m.info_doneButtonFrame));
    // Comes before the move, which reads the button's width. In a view 400 wide, a button 90 wide
    // gets an x of at most 302; in a view too narrow for button and margin, x is 0.
    m.setSizeThatFits(doneButton_);
    // Kept inside the view whatever the window's shape.
    doneButton_->move(std::min(doneButton_->x(), std::max(0, width() - doneButton_->width() - 8)), doneButton_->y());

    titleLabel_->setFont(Fonts::font(m.info_titleLabelFont));
    titleLabel_->setGeometry(toQRect(m.info_titleFrame));
    m.setSizeThatFits(titleLabel_);

    // The heading shrinks to its frame's width, down to 0.6 of its size, and is centred there.
    const Rect hf = m.info_graphHeadingFrame;
    const double headingSize = m.info_info_graphHeadingFont.pointSize;
    // The test answers whether a size is still too wide. From 0.6 of the full size down it says
    // no, so a long heading may stay wider than its frame. The centring then lets it stick out
    // equally on both sides: 240 in a frame of 200 starts 20 to the left.
    const double fitted = TitleScreenRules::shrinkFontToFit(headingSize, [&](double s) {
        if (s <= 0.6 * headingSize)
            return false;
        return interface::Metrics::measureText(graphHeading_->text(), Fonts::font(m.info_info_graphHeadingFont.name, s),
                                               {0, 0}, false)
                   .width > hf.width;
    });
    graphHeading_->setFont(Fonts::font(m.info_info_graphHeadingFont.name, fitted));
    graphHeading_->setGeometry(toQRect(hf));
    m.setSizeThatFits(graphHeading_);
    graphHeading_->move(static_cast<int>(std::lround(hf.x + (hf.width - graphHeading_->width()) / 2.0)),
                        graphHeading_->y());

    const auto insets = m.info_textViewEdgeInsets;
    // A QTextDocument has one margin for all four sides, so the largest inset is used.
    const double margin = std::max({insets.left, insets.top, insets.right, insets.bottom});
    // Only x, width and y of `frame` count: y gives the order and the wished place, while the
    // height comes from measuring the text.
    struct Block {
        QTextEdit* view;
        Rect frame;
        platform::ui::Font font;
        frame::Colour background;
    };
    const double kGap = 4.0;
    // A frame kept across the view (a window narrower than the metrics' screen).
    auto across = [&](Rect f) {
        // Width is limited first because the limit for x depends on it. In a view 320 wide, a
        // frame at x 300 and 400 wide becomes 312 wide at x 4. The lower bounds keep the values
        // valid during the first, tiny steps of an animation.
        f.width = std::max(1.0, std::min(f.width, width() - 2 * kGap));
        f.x = std::max(0.0, std::min(f.x, width() - kGap - f.width));
        return f;
    };
    const Block frequency{frequencyDetails_, across(m.info_frequencyAnalysisDetailsFrame),
                          m.info_frequencyAnalysisDetailsFont, m.info_frequencyAnalysisDetailsBackgroundColour};
    const Block general{generalDetails_, across(m.info_generalInformationFrame), m.info_generalInformationFont,
                        m.info_generalInformationBackgroundColour};
    const Block monitor{monitorDetails_, across(m.info_monitorGraphDetailsFrame), m.info_monitorGraphDetailsFont,
                        m.info_monitorGraphDetailsBackgroundColour};
    const Block summary{summaryDetails_, across(m.info_summaryGraphDetailsFrame), m.info_summaryGraphDetailsFont,
                        m.info_summaryGraphDetailsBackgroundColour};

    // Each text as tall as its words at a scale of its font, in its frame's width.
    auto heightAt = [margin](const Block& b, double scale) {
        // Measures in a separate document so that trying out scales does not disturb the visible
        // text. Margin, font and width must match what `place` sets, or the heights found here
        // would not fit the text shown.
        QTextDocument doc;
        doc.setDocumentMargin(margin);
        doc.setDefaultFont(Fonts::font(b.font.name, b.font.pointSize * scale));
        doc.setPlainText(b.view->toPlainText());
        doc.setTextWidth(std::max(1.0, b.frame.width));
        return std::ceil(doc.size().height());
    };
    // Where the stack says, at the scale it found; a text cut short scrolls under the pointer.
    auto place = [&](const Block& b, const TitleScreenRules::StackedText& at, double scale) {
        b.view->setFont(Fonts::font(b.font.name, b.font.pointSize * scale));
        b.view->document()->setDocumentMargin(margin);
        QPalette p = b.view->palette();
        p.setColor(QPalette::Base, interface::toQColor(b.background));
        p.setColor(QPalette::Text, Qt::black);
        b.view->setPalette(p);
        b.view->setGeometry(toQRect(Rect{b.frame.x, at.y, b.frame.width, at.height}));
        // Both settings are written on each layout, since a text that scrolled in a small view may
        // fit in a larger one and must then let the mouse through again.
        b.view->setVerticalScrollBarPolicy(at.scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        b.view->setAttribute(Qt::WA_TransparentForMouseEvents, !at.scrolls);
    };

    // The left-hand texts, in the order the metrics place them from the top, stacked under the
    // title: none under another, none past the view's bottom. On a tablet they are spread
    // evenly first, as far as there is room.
    std::vector<Block> left{frequency, monitor, general};
    // Sorting comes before `preferred` is filled, because stackTexts and the loop after it match
    // texts by index. The order of texts with equal y is not defined.
    std::sort(left.begin(), left.end(), [](const Block& a, const Block& b) { return a.frame.y < b.frame.y; });
    const double titleBottom = titleLabel_->y() + titleLabel_->height();
    std::vector<double> preferred;
    for (const Block& b : left)
        preferred.push_back(b.frame.y);
    if (tablet) {
        double total = 0;
        for (const Block& b : left)
            total += heightAt(b, 1.0);
        // The free height is split in four: one gap above each of the three texts and one below
        // the last. With a height of 735 the limit is 390; a title ending at 50 and texts
        // totalling 220 leave 120, so the gap is 30 and the first text starts at 80. If there is
        // no room the gap is 4.
        const double g = std::max(4.0, (height() * 7.8 / 14.7 - titleBottom - total) * 0.25);
        double y = titleBottom + g;
        for (std::size_t i = 0; i < left.size(); ++i) {
            preferred[i] = y;
            y += heightAt(left[i], 1.0) + g;
        }
    }
    const double kSmallestScale = 0.6;
    // The three texts share one scale, so they keep their relative font sizes. They may use the
    // band from just under the title to just above the view's lower edge.
    const auto stack = TitleScreenRules::stackTexts(
        preferred, [&](std::size_t i, double scale) { return heightAt(left[i], scale); }, titleBottom + kGap,
        height() - kGap, kGap, kSmallestScale);
    for (std::size_t i = 0; i < left.size(); ++i)
        place(left[i], stack.texts[i], stack.scale);

    // The summary's caption sits under the pictured summary graph, never over it.
    const QRectF graph = TitleArtwork::howItWorksSummaryGraph();
    // The picture fills the view, so its fraction applies to the view's height: at 500 the graph
    // ends at 420 and the caption starts at 424 or lower. The caption is stacked by itself and
    // finds its own scale.
    const double underGraph = (graph.bottom() * height()) + kGap;
    const auto caption = TitleScreenRules::stackTexts(
        {std::max(summary.frame.y, underGraph)}, [&](std::size_t, double scale) { return heightAt(summary, scale); },
        underGraph, height() - kGap, kGap, kSmallestScale);
    place(summary, caption.texts[0], caption.scale);
}

void TitleInfoView::growFrom(Rect frame, bool phone) {
    phone_ = phone;
    if (phone) {
        generalOpacity_ = new QGraphicsOpacityEffect(generalDetails_);
        generalOpacity_->setOpacity(0.0);
        generalDetails_->setGraphicsEffect(generalOpacity_);
        // The text fades in after one delay, stays for another and fades out again: with delay D
        // and fade F it is full from D + F to 2D + F and gone at 2D + 2F. On a non-phone it simply
        // stays.
        fadeGeneralText(kGeneralTextDelay, 0.0, 1.0);
        fadeGeneralText(2 * kGeneralTextDelay + kFadeSeconds, 1.0, 0.0);
    }
    show();
    raise();
    // The target is taken once, here. A change of the metrics during the growth affects the layout
    // of later steps, not the frame being grown to.
    animate(frame, finalFrame(metrics_), 0.1, 1.0, false);
}

void TitleInfoView::shrinkInto(Rect frame) {
    // Done means the owner has finished reading: the picture and the texts go at once, and only
    // the view's fading panel goes back into the info button (a fading text would stay readable
    // for most of the animation).
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->hide();
    // Starts from the present geometry and opacity, so closing in the middle of the growth does
    // not make the view jump.
    animate(fromQRect(geometry()), frame, opacity(), 0.1, true);
}

void TitleInfoView::animate(Rect from, Rect to, double fromAlpha, double toAlpha, bool thenDelete) {
    // Steps still queued from an earlier animation hold an older number and return at once, so
    // shrinkInto stops a running growth instead of fighting it for the geometry.
    const int generation = ++generation_;
    // At least one step, otherwise a very short duration would divide by zero in `apply`.
    const int steps = std::max(1, static_cast<int>(std::lround(kGrowSeconds / kStep)));
    // Steps may come due after the view is gone; the QPointer is null by then and they do nothing.
    QPointer<TitleInfoView> self(this);
    auto apply = [self, from, to, fromAlpha, toAlpha, generation, steps, thenDelete](int i) {
        if (!self || self->generation_ != generation)
            return;
        // Ease in while growing, ease out while shrinking.
        const double u = static_cast<double>(i) / steps;
        // Halfway in time the growth has covered 0.25 of the way and the shrinking 0.75. Both
        // reach exactly 1 at the last step.
        const double t = thenDelete ? 1.0 - (1.0 - u) * (1.0 - u) : u * u;
        // Set before the layout call, which reads the view's new width and height.
        self->setGeometry(toQRect(mix(from, to, t)));
        self->opacity_->setOpacity(fromAlpha + (toAlpha - fromAlpha) * t);
        self->layoutFromMetrics();
        if (i == steps && thenDelete) {
            self->hide();
            // Deletion waits for the event loop because this code still runs on the view; hiding
            // it first makes it disappear at once.
            self->deleteLater();
        }
    };
    // Step 0 runs directly, so the view has its starting frame and opacity before control returns.
    // The others are timed from this moment and not from one another, so delays do not add up.
    apply(0);
    for (int i = 1; i <= steps; ++i)
        platform::dispatch::afterMain(i * kStep, [apply, i] { apply(i); });
}

void TitleInfoView::fadeGeneralText(double delay, double from, double to) {
    const int steps = std::max(1, static_cast<int>(std::lround(kFadeSeconds / kStep)));
    // Holds the effect and not the view: if growFrom replaces it, or the text is destroyed, the
    // remaining steps do nothing. generation_ is not checked, so a fade goes on during shrinkInto,
    // where the text is already hidden.
    QPointer<QGraphicsOpacityEffect> effect(generalOpacity_);
    // Starts at 0 so that the fade begins exactly at `from`. Going from 0 to 1 in 10 steps, step 3
    // sets 0.3.
    for (int i = 0; i <= steps; ++i) {
        const double alpha = from + (to - from) * i / steps;
        platform::dispatch::afterMain(delay + i * kStep, [effect, alpha] {
            if (effect)
                effect->setOpacity(alpha);
        });
    }
}

} // namespace screens
