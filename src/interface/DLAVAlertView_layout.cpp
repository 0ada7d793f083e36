// How big the alert is and where its rows go: the width and height rules, fitting into the
// screen, and the layout of title, message, content view, text fields and buttons.

#include "interface/DLAVAlertView.h"

#include "frame/AdxAssertionHandler.h"
#include "interface/AlertButton.h"
#include "interface/AlertPanel.h"
#include "interface/DLAVAlertViewController.h"
#include "interface/DLAVAlertViewTheme.h"
#include "interface/Metrics.h"
#include "interface/QtGeometry.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace interface {
namespace {

using platform::ui::Rect;
using platform::ui::Size;

// The optimal size of a text in a font within a box, without shrinking; no text measures 0.
Size optimal(const QString& text, const QFont& font, double width) {
    // An empty title or message that is set still gets its margins in the height, but adds no line
    // of text.
    if (text.isEmpty())
        return {};
    return Metrics::measureText(text, font, {width, 0}, true);
}

} // namespace

// The margins come off first, because the label is laid out in what they leave. Rounding up keeps
// a fraction of a point from cutting the last line.
double DLAVAlertView::titleHeight(double width) const {
    if (!title_ || !titleLabel_)
        return 0;
    const auto& m = theme_->titleMargins;
    return std::ceil(optimal(titleLabel_->text(), titleLabel_->font(), width - m.left - m.right).height);
}

double DLAVAlertView::messageHeight(double width) const {
    if (!message_ || !messageLabel_)
        return 0;
    const auto& m = theme_->messageMargins;
    return std::ceil(optimal(messageLabel_->text(), messageLabel_->font(), width - m.left - m.right).height);
}

// The widest of title, message, content view and buttons sets the width; text fields have no say.
// With bounds of 270 and 300, a need of 350 gives 300 and a need of 120 gives 270.
double DLAVAlertView::alertWidth() const {
    const auto& t = *theme_;
    double need = 0;
    if (titleLabel_)
        need = std::max(need, optimal(titleLabel_->text(), titleLabel_->font(), maxContentWidth_).width +
                                  t.titleMargins.left + t.titleMargins.right);
    if (messageLabel_)
        need = std::max(need, optimal(messageLabel_->text(), messageLabel_->font(), maxContentWidth_).width +
                                  t.messageMargins.left + t.messageMargins.right);
    // Without a content view its side margins still count, as a small lower bound.
    need = std::max(need, (contentView_ ? contentView_->width() : 0.0) + t.contentViewMargins.left +
                              t.contentViewMargins.right);
    if (buttonsShareARow()) {
        // The row is split in equal halves, so the wider button sets both halves.
        need = std::max(need, 2 * std::max(buttonWidthNeeded(0), buttonWidthNeeded(1)));
    } else {
        for (size_t i = 0; i < buttons_.size(); ++i)
            need = std::max(need, buttonWidthNeeded(i));
    }
    // The minimum wins when the two bounds cross.
    return std::max(std::min(need, maxContentWidth_), minContentWidth_);
}

// The index must be below the number of buttons; it is not checked here.
double DLAVAlertView::buttonWidthNeeded(size_t i) const {
    auto theme = themeForButtonAtIndex(static_cast<unsigned>(i));
    return optimal(buttons_[i]->text(), buttons_[i]->font(), maxContentWidth_).width + theme->margins.left +
           theme->margins.right;
}

// Width, height and layout all ask this one question, so they agree on the arrangement. If the
// wider button needs 140, the pair needs 280 and shares a row when the smaller limit is 300; at
// 160 it needs 320 and each button gets its own row.
bool DLAVAlertView::buttonsShareARow() const {
    if (buttons_.size() != 2 || !pairButtons_)
        return false;
    // A choice too long for half the widest alert the screen allows gets a row of its own
    // rather than being cut.
    const double screenWidth = DLAVAlertViewController::sharedController().frameForOrientation(0).width - 10;
    return 2 * std::max(buttonWidthNeeded(0), buttonWidthNeeded(1)) <= std::min(maxContentWidth_, screenWidth);
}

// The screen has the last word, even over the minimum width: on a screen 260 wide, an alert that
// wants 270 gets 250.
double DLAVAlertView::fittedWidth() const {
    Rect screen = DLAVAlertViewController::sharedController().frameForOrientation(0);
    return std::min(screen.width - 10, alertWidth());
}

// The width is that of the button itself, with its margins already taken off by the caller.
double DLAVAlertView::buttonHeight(size_t i, double width) const {
    auto theme = themeForButtonAtIndex(static_cast<unsigned>(i));
    const QString text = buttons_[i]->text();
    if (text.isEmpty())
        return theme->height;
    // A title wider than its button wraps onto further lines, and the button grows by them,
    // keeping the space around the text that a one-line title has.
    const double oneLine = Metrics::measureText(text, buttons_[i]->font(), {0, 0}, false).height;
    // With a theme height of 44, one line of 18 and a wrapped text of 36, the button becomes 44 +
    // 36 - 18 = 62 high. The lower limit of 1 keeps the box width positive when the insets are
    // wider than the button.
    const double wrapped = optimal(text, buttons_[i]->font(), std::max(1.0, width - 2 * AlertButton::kTitleInset)).height;
    return std::max(theme->height, std::ceil(theme->height + wrapped - oneLine));
}

double DLAVAlertView::alertHeight() const {
    return alertHeightAt(fittedWidth());
}

// Every term here has its counterpart in the layout methods, which advance their offset by the
// same amounts. Change both together: layoutSubviews compares this height with the bounds to
// decide whether the rows must scroll, and by how much.
double DLAVAlertView::alertHeightAt(double width) const {
    const auto& t = *theme_;
    const double lw = t.lineWidth;
    double h = 0;
    if (title_)
        h += t.titleMargins.top + titleHeight(width) + t.titleMargins.bottom;
    if (message_) {
        // The message's own top margin is a gap below a title. When the message comes first, the
        // title's top margin spaces it from the panel's edge.
        double top = title_ ? t.messageMargins.top : t.titleMargins.top;
        h += top + messageHeight(width) + t.messageMargins.bottom;
    }
    if (contentView_)
        h += t.contentViewMargins.top + contentView_->height() + t.contentViewMargins.bottom;
    for (size_t i = 0; i < textfields_.size(); ++i) {
        auto ft = themeForTextFieldAtIndex(static_cast<unsigned>(i));
        h += lw + ft->margins.top + ft->height + ft->margins.bottom;
    }
    // Takes the width of the whole cell and removes the button's margins before asking for its
    // height, since wrapping depends on the width that is left.
    auto row = [this](size_t i, double w) {
        auto bt = themeForButtonAtIndex(static_cast<unsigned>(i));
        const auto& m = bt->margins;
        return m.top + buttonHeight(i, w - m.left - m.right) + m.bottom;
    };
    // A shared row costs one separator and the taller of the two cells; the upright line between
    // the buttons adds no height.
    if (buttonsShareARow()) {
        h += lw + std::max(row(0, width / 2), row(1, width / 2));
    } else {
        for (size_t i = 0; i < buttons_.size(); ++i)
            h += lw + row(i, width);
    }
    return std::floor(h);
}

platform::ui::Size DLAVAlertView::alertSize() const {
    return {alertWidth(), alertHeight()};
}

// Bounds are set first, because layoutSubviews works from them. What does not fit is scrolled, not
// squeezed: on a screen 480 high, an alert of 600 gets a frame of 470 and 130 points to scroll.
// The argument is not used.
void DLAVAlertView::updateSize(double) {
    Rect screen = DLAVAlertViewController::sharedController().frameForOrientation(0);
    bounds_ = {fittedWidth(), std::min(screen.height - 10, alertHeight())};
    if (panel_) {
        Rect f = frame();
        panel_->setGeometry(toQRect(f));
    }
    layoutSubviews();
}

// The size must be settled before the target frame is taken. With a screen 480 high starting at 0
// and a keyboard of 216, the centre lies at (480 - 216) / 2 = 132.
void DLAVAlertView::updateFrameWithAnimationOfDuration(double seconds) {
    updateSize(0);
    Rect screen = DLAVAlertViewController::sharedController().frameForOrientation(0);
    // Centred in the part of the screen the keyboard leaves.
    centre_ = {screen.midX(), screen.y + (screen.height - keyboardHeight_) / 2};
    if (!panel_)
        return;
    QRect target = toQRect(frame());
    // With no time to fill, or nothing on screen to see it, the panel goes straight to its place.
    if (seconds <= 0 || !panel_->isVisible()) {
        panel_->setGeometry(target);
        return;
    }
    // The size changes at once and only the position glides, so the rows are not laid out again on
    // each animation step.
    panel_->resize(target.size());
    // The panel owns the animation, which goes with the panel or deletes itself when it stops.
    auto* a = new QVariantAnimation(panel_);
    a->setStartValue(panel_->pos());
    a->setEndValue(target.topLeft());
    a->setDuration(static_cast<int>(seconds * 1000));
    QPointer<AlertPanel> panel = panel_;
    QObject::connect(a, &QVariantAnimation::valueChanged, panel_, [panel](const QVariant& v) {
        if (panel)
            panel->move(v.toPoint());
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// Places everything inside the current bounds without changing them, so updateSize has to run
// first when the content has changed. It also runs again on each move of the scroll bar.
void DLAVAlertView::layoutSubviews() {
    if (!panel_)
        return;
    double W = bounds_.width;
    // In a window too low for the whole alert, its rows scroll under its frame (the wheel or
    // the bar at its right edge), so that every choice can still be reached. The rows are then
    // laid out beside the bar, never under it: the ends of their lines stay readable.
    double hidden = std::max(0.0, std::floor(alertHeight()) - bounds_.height);
    if (hidden > 0) {
        const double barWidth = scrollBar_ ? scrollBar_->sizeHint().width() : QScrollBar(Qt::Vertical).sizeHint().width();
        W = std::max(1.0, bounds_.width - barWidth);
        // The narrower column may wrap texts onto more lines, so the overflow is measured again.
        // With bounds of 470, a height of 600 at full width may become 620 beside the bar, which
        // makes 150 hidden points instead of 130.
        hidden = std::max(0.0, std::floor(alertHeightAt(W)) - bounds_.height);
    }
    // When the alert has become shorter, an old scroll position is pulled back into range; with
    // nothing hidden it returns to 0.
    scroll_ = std::clamp(scroll_, 0.0, hidden);
    if (hidden > 0 && !scrollBar_) {
        scrollBar_ = new QScrollBar(Qt::Vertical, panel_);
        QObject::connect(scrollBar_, &QScrollBar::valueChanged, panel_, [this](int value) {
            // A value that is already in force needs no new layout.
            if (static_cast<double>(value) == scroll_)
                return;
            scroll_ = value;
            layoutSubviews();
        });
        panel_->setWheelTarget(scrollBar_);
    }
    if (scrollBar_) {
        scrollBar_->setVisible(hidden > 0);
        // Changing the range or the value would otherwise emit valueChanged and start a second
        // layout in the middle of this one.
        const QSignalBlocker quiet(scrollBar_);
        scrollBar_->setRange(0, static_cast<int>(hidden));
        scrollBar_->setPageStep(static_cast<int>(bounds_.height));
        scrollBar_->setSingleStep(20);
        scrollBar_->setValue(static_cast<int>(scroll_));
        const int barWidth = scrollBar_->sizeHint().width();
        scrollBar_->setGeometry(static_cast<int>(bounds_.width) - barWidth, 0, barWidth,
                                static_cast<int>(bounds_.height));
        // Fields and buttons created after the bar are stacked above it, so it is brought to the
        // front each time.
        scrollBar_->raise();
    }
    // Scrolling is only a negative start: at a scroll of 40 the first row begins 40 points above
    // the panel's top edge and is cut off there.
    double y = -scroll_;
    // The number of separators is kept, and each layout method fills its own slots: first one per
    // text field, then one per button. A slot nobody fills stays an empty rectangle.
    std::vector<Rect> lines(lines_.size());
    titleBackground_ = {};
    layoutTitle(&y, W);
    layoutMessage(&y, W);
    layoutContentView(&y, W);
    layoutTextFields(&y, W, lines);
    layoutButtons(&y, W, lines);
    lines_ = lines;
    const auto& t = *theme_;
    panel_->setTitleBand(titleBackground_, t.titleBackgroundColor.value_or(t.backgroundColor));
    panel_->setLines(lines_, t.lineColor);
}

// The offset is both input and output: the row starts there, and the offset leaves pointing just
// below it. Without a title the label is hidden and the offset stays as it was. The label itself
// must exist.
void DLAVAlertView::layoutTitle(double* offset, double W) {
    if (!offset) {
        ADX_FAIL("Method argument 'offset' must not be NULL.");
        return;
    }
    titleLabel_->setVisible(title_.has_value());
    if (!title_)
        return;
    const auto& m = theme_->titleMargins;
    double h = titleHeight(W);
    titleBackground_ = {0, *offset, W, m.top + h + m.bottom};
    titleLabel_->setGeometry(toQRect({m.left, *offset + m.top, W - m.left - m.right, h}));
    *offset += m.top + h + m.bottom;
}

void DLAVAlertView::layoutMessage(double* offset, double W) {
    if (!offset) {
        ADX_FAIL("Method argument 'offset' must not be NULL.");
        return;
    }
    messageLabel_->setVisible(message_.has_value());
    if (!message_)
        return;
    const auto& m = theme_->messageMargins;
    *offset += title_ ? m.top : theme_->titleMargins.top;
    double h = messageHeight(W);
    messageLabel_->setGeometry(toQRect({m.left, *offset, W - m.left - m.right, h}));
    *offset += h + m.bottom;
}

// The caller's view brings its own size; its height is kept and its width is cut only when it
// exceeds the row. A view 200 wide in a row of 280 starts at 140 - 100 = 40.
void DLAVAlertView::layoutContentView(double* offset, double W) {
    if (!offset) {
        ADX_FAIL("Method argument 'offset' must not be NULL.");
        return;
    }
    if (!contentView_)
        return;
    const auto& m = theme_->contentViewMargins;
    *offset += m.top;
    double w = std::min(W, static_cast<double>(contentView_->width()));
    double h = contentView_->height();
    // Centred across the alert.
    contentView_->setGeometry(toQRect({W / 2 - w / 2, *offset, w, h}));
    *offset += h + m.bottom;
}

// Slot k holds the line above field k, and the field follows below it after its top margin.
void DLAVAlertView::layoutTextFields(double* offset, double W, std::vector<Rect>& lines) {
    if (!offset) {
        ADX_FAIL("Method argument 'offset' must not be NULL.");
        return;
    }
    const double lw = theme_->lineWidth;
    for (size_t k = 0; k < textfields_.size(); ++k) {
        auto ft = themeForTextFieldAtIndex(static_cast<unsigned>(k));
        if (k < lines.size())
            lines[k] = {0, *offset, W, lw};
        *offset += lw + ft->margins.top;
        textfields_[k]->setGeometry(
            toQRect({ft->margins.left, *offset, W - ft->margins.left - ft->margins.right, ft->height}));
        *offset += ft->height + ft->margins.bottom;
    }
}

// Button separators follow those of the text fields. With one field and two buttons, the buttons
// use slots 1 and 2: two level lines when stacked, or one level and one upright line when they
// share a row.
void DLAVAlertView::layoutButtons(double* offset, double W, std::vector<Rect>& lines) {
    if (!offset) {
        ADX_FAIL("Method argument 'offset' must not be NULL.");
        return;
    }
    const double lw = theme_->lineWidth;
    size_t k = textfields_.size(); // the first button separator
    if (buttonsShareARow()) {
        auto t0 = themeForButtonAtIndex(0), t1 = themeForButtonAtIndex(1);
        if (k < lines.size())
            lines[k] = {0, *offset, W, lw};
        *offset += lw;
        // Split on a whole point, the right half taking what is left: two halves of an odd
        // width, each rounded up, would push the right button a point past the alert's edge.
        const double half = std::floor(W / 2);
        const auto& m0 = t0->margins;
        const auto& m1 = t1->margins;
        // At a width of 271 the left half is 135 and the right half 136, each less its own
        // margins.
        const double w0 = half - m0.left - m0.right, w1 = W - half - m1.left - m1.right;
        const double h0 = buttonHeight(0, w0), h1 = buttonHeight(1, w1);
        buttons_[0]->setGeometry(toQRect({m0.left, *offset + m0.top, w0, h0}));
        buttons_[1]->setGeometry(toQRect({half + m1.left, *offset + m1.top, w1, h1}));
        // The taller cell sets the row and the length of the upright line; the shorter button
        // keeps its own height at the top of its cell.
        double row = std::max(m0.top + h0 + m0.bottom, m1.top + h1 + m1.bottom);
        // The second separator divides the two buttons.
        if (k + 1 < lines.size())
            lines[k + 1] = {half, *offset, lw, row};
        *offset += row;
        return;
    }
    for (size_t i = 0; i < buttons_.size(); ++i, ++k) {
        auto bt = themeForButtonAtIndex(static_cast<unsigned>(i));
        if (k < lines.size())
            lines[k] = {0, *offset, W, lw};
        *offset += lw + bt->margins.top;
        const double w = W - bt->margins.left - bt->margins.right;
        const double h = buttonHeight(i, w);
        buttons_[i]->setGeometry(toQRect({bt->margins.left, *offset, w, h}));
        *offset += h + bt->margins.bottom;
    }
}

// In the panel's coordinates as last laid out, scrolling included; empty when there is no title.
platform::ui::Rect DLAVAlertView::titleBackgroundFrame() const {
    return titleBackground_;
}

std::vector<platform::ui::Rect> DLAVAlertView::lineFrames() const {
    return lines_;
}

} // namespace interface
