/*
 * Draws history entries as gradient columns with a yellow strip below those in state 4, both for
 * the replica widget and for the summary view when it has no GL image. A first pass finds the
 * value range, a second places each entry in a slot of equal width set by the capacity. The widget
 * uses up its array: a drawing empties it, so setHistoryArray() must come before each picture that
 * is to show columns.
 */
#include "screens/graphs/AdxReplicateSummaryView.h"

#include "frame/SettingsKeys.h"
#include "frame/UIColorProperties.h"
#include "interface/QtColour.h"
#include "platform/UserDefaults.h"
#include "screens/graphs/GraphRange.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace screens {

namespace colours = frame::UIColorProperties;

namespace {

QColor paletteColour(std::int64_t state, size_t slot) {
    const auto* set = colours::getColorsForState(static_cast<int>(state));
    // A state without a colour set gets a transparent colour, so its column keeps its slot but
    // does not show.
    return set ? interface::toQColor((*set)[slot]) : QColor(0, 0, 0, 0);
}

struct BarColours {
    QColor top;
    QColor base;
};

// Picks the upper and lower colour of a column. With colour analysis on, the entry's own colours
// are used unless the second is too dark, which falls back to the palette of state 2. With it off,
// state 7 still uses its own colours, and states 2 and 3 take the palette slots in reverse.
BarColours barColours(const session::AdxHistoryObject& e, bool colourAnalysisOn) {
    using interface::toQColor;
    if (colourAnalysisOn) {
        if (colours::brightness(e.stateColor2) < colours::getMinimumBrightness())
            return {paletteColour(2, 0), paletteColour(2, 1)};
        return {toQColor(e.stateColor1), toQColor(e.stateColor2)};
    }
    if (e.state == 7)
        return {toQColor(e.stateColor1), toQColor(e.stateColor2)};
    if (e.state == 2 || e.state == 3)
        return {paletteColour(e.state, 1), paletteColour(e.state, 0)};
    return {paletteColour(e.state, 0), paletteColour(e.state, 1)};
}

} // namespace

void drawGradientBox(QPainter& painter, const QColor& colour1, const QColor& colour2, const QRectF& rect) {
    // Columns arrive with a negative height, measured up from their base; normalising keeps
    // colour1 at the upper edge. A column of no height is left out.
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return;
    QLinearGradient gradient(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    gradient.setColorAt(0.0, colour1);
    gradient.setColorAt(1.0, colour2);
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip);
    painter.fillRect(r, gradient);
    painter.restore();
}

void drawHistoryReplica(QPainter& painter, QSizeF size, const std::vector<session::AdxHistoryObject>& history,
                        std::int64_t capacity, bool colourAnalysisOn) {
    if (history.empty())
        return;
    const double W = size.width();
    const double H = size.height();
    // The maximum starts at 100 and only grows, so a quiet session is not stretched to the full
    // height.
    double maxValue = 100.0;
    double minValue = 60.0;
    for (const auto& e : history) {
        // One NaN or infinite level would spoil the scale of every column.
        if (!std::isfinite(e.maxDecibels))
            continue;
        maxValue = std::max(maxValue, e.maxDecibels);
        minValue = GraphRange::foldedMinimum(minValue, e.maxDecibels);
    }
    const double top = GraphRange::top(maxValue, 1.05);
    const double bottom = GraphRange::bottom(minValue, 0.9);
    double range = top - bottom;
    if (!(range > 0.0) || !std::isfinite(range))
        range = 1.0;
    // No slotCount would divide by zero: one slot at the least.
    const double slotCount = static_cast<double>(std::max<std::int64_t>(capacity, 1));
    const double barWidth = W / slotCount;
    for (size_t i = 0; i < history.size(); ++i) {
        const auto& e = history[i];
        // The slot follows from the index: at W = 300 and capacity 10, entry 3 starts at 90 and is
        // 30 wide. Entries past the capacity fall beyond the right edge.
        const double x = W * static_cast<double>(i) / slotCount;
        if (std::isfinite(e.maxDecibels)) {
            const BarColours c = barColours(e, colourAnalysisOn);
            // The base is at 0.9 H. With H = 200, a level halfway up the range gives a column 90
            // high, from y = 180 up to 90; levels below the bottom give none.
            drawGradientBox(painter, c.top, c.base,
                            QRectF(x, 0.9 * H, barWidth, -0.9 * H * std::max(e.maxDecibels - bottom, 0.0) / range));
        }
        // Outside the finite test, so an entry without a usable level still shows its strip, at H
        // = 200 from y = 188 to 194, clear of the columns.
        if (e.state == 4)
            painter.fillRect(QRectF(x, 0.97 * H, barWidth, -0.03 * H).normalized(), QColor(255, 255, 0));
    }
}

AdxReplicateSummaryView::AdxReplicateSummaryView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AdxReplicateSummaryView::setHistoryArray(std::vector<session::AdxHistoryObject> history) {
    historyArray_ = std::move(history);
    update();
}

// Reads the colour setting at each drawing, so a change takes effect with the next picture, then
// lets go of the entries and asks for their memory back.
void AdxReplicateSummaryView::replicateHistoryGraphInContext(QPainter& painter) {
    if (!historyArray_.empty()) {
        const bool colourAnalysis =
            platform::UserDefaults::standard().boolForKey(std::string(settings_keys::kSetting_colorAudioAnalysis));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        drawHistoryReplica(painter, QSizeF(size()), historyArray_, capacity_, colourAnalysis);
        painter.restore();
    }
    historyArray_.clear();
    historyArray_.shrink_to_fit();
}

// Shares the drawing with paintEvent and so uses up the array too, except at an empty size, where
// it returns first and the entries stay.
QImage AdxReplicateSummaryView::renderImage(double scale) {
    const QSize pixels(static_cast<int>(std::lround(width() * scale)), static_cast<int>(std::lround(height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    QPainter painter(&image);
    replicateHistoryGraphInContext(painter);
    return image;
}

void AdxReplicateSummaryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Leaving here also keeps the array, so entries set while hidden are still there for the first
    // visible paint.
    if (isHidden())
        return;
    replicateHistoryGraphInContext(painter);
}

} // namespace screens
