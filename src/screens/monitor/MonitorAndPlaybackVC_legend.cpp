// The colour legend (one item per display state) and the frequency legend (a rainbow strip
// with a marker per dog mood) above the summary graph.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "frame/StoredNumbers.h"
#include "frame/UIColorProperties.h"
#include "interface/Metrics.h"
#include "interface/QtGeometry.h"
#include "interface/QtColour.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "screens/graphs/AdxEAGLLiveAmplitudeView.h"
#include "screens/monitor/MonitorArtwork.h"
#include "screens/monitor/MonitorLayoutRules.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <cmath>

namespace screens {

using platform::ui::Rect;

namespace {

// Returns a hidden child of parent, which owns it. The colour is written as #AARRGGBB, so a
// translucent one keeps its alpha in the style sheet.
QWidget* colourBox(QWidget* parent, const QColor& colour, const QRect& frame) {
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QString("background: %1;").arg(colour.name(QColor::HexArgb)));
    w->setGeometry(frame);
    return w;
}

} // namespace

// Rebuilds the legend from scratch, so it can run again after a layout or setting change.
// legendFrame_ acts as a cursor that each colour item moves to the right, and legendExtentMaxY_
// gathers the lowest edge reached. Both are reset here, before the first item is placed.
void MonitorAndPlaybackVC::addMonitoringLegend() {
    // Only the views laid on the screen itself are deleted: a container takes its stripes with
    // it, so every parent is read before anything goes.
    std::vector<QWidget*> own;
    for (QWidget* w : legendObjects_)
        if (w->parentWidget() == this)
            own.push_back(w);
    for (QWidget* w : own)
        delete w;
    // Everything listed is now deleted, stripes included, so the list and rainbowVw_ must drop
    // their pointers before new items are added.
    legendObjects_.clear();
    rainbowVw_ = nullptr;
    legendFrame_ = metrics().mon_legendStartingFrame;
    legendExtentMaxY_ = 0;

    addColourLegendFor("QUIET_LEGEND", 2);
    // With colour analysis on, the noisy and barking items are left out and the rainbow strip is
    // added at the end instead.
    if (!isColorAudioAnalysisOn_) {
        addColourLegendFor("NOISY_LEGEND", 3);
        addColourLegendFor("BARKING_LEGEND", 4);
    }
    addColourLegendFor("PLAY_COMMAND_PLAYBACK_LEGEND", 5);
    // Outside landscape the cursor goes back to the starting x, just below the lowest colour item,
    // so a rainbow gets its own row. In landscape it carries on to the right of the last item.
    if (!metrics().isLandscape) {
        legendFrame_ = metrics().mon_legendStartingFrame;
        legendFrame_.y = legendExtentMaxY_;
    }
    if (isColorAudioAnalysisOn_)
        addRainbowLegend();
}

// Draws one swatch of nested stripes with its text, then advances the cursor. The colour set runs
// from inner (0) to outer (2), and a state without colours falls back to grey.
void MonitorAndPlaybackVC::addColourLegendFor(const std::string& textKey, int state) {
    auto& m = metrics();
    const auto* colours = frame::UIColorProperties::getColorsForState(state);
    const QColor outer = colours ? interface::toQColor((*colours)[2]) : QColor(Qt::gray);
    const QColor middle = colours ? interface::toQColor((*colours)[1]) : QColor(Qt::gray);
    QColor inner = colours ? interface::toQColor((*colours)[0]) : QColor(Qt::gray);
    // Only the centre stripe is forced opaque; the outer two keep their alpha and blend with what
    // lies beneath them, down to the black container.
    inner.setAlphaF(1.0);
    const double h = m.mon_legendStripeHeight, w = m.mon_legendStripeWidth, g = m.mon_legendStripeContainerGap;

    const Rect containerFrame{legendFrame_.x, legendFrame_.y + (legendFrame_.height - (5 * h + 4)) / 2.0, w + 2,
                              5 * h + 2 * g};
    QWidget* container = colourBox(this, Qt::black, interface::toQRect(containerFrame));
    QWidget* outerStripe = colourBox(container, outer, interface::toQRect({1, g, w, 5 * h}));
    // Each offset is relative to the parent stripe. With h = 4 the outer stripe is 20 high, the
    // middle covers 4 to 16 of it and the inner 8 to 12, giving five equal bands.
    QWidget* middleStripe = colourBox(outerStripe, middle, interface::toQRect({0, h, w, 3 * h}));
    QWidget* innerStripe = colourBox(middleStripe, inner, interface::toQRect({0, h, w, h}));

    auto* label = new QLabel(QString::fromStdString(platform::localizedString(textKey)), this);
    label->setFont(platform::ui::Fonts::font(m.mon_legendFont));
    label->setGeometry(interface::toQRect({legendFrame_.x + 2 + w + m.mon_legendItemGap, legendFrame_.y, legendFrame_.width,
                              legendFrame_.height}));
    m.setSizeThatFits(label);
    // Centres the text on the swatch. This has to follow the sizing call, since it uses the
    // label's final height.
    label->move(label->x(), static_cast<int>(std::lround(containerFrame.midY() - label->height() / 2.0)));
    container->show();
    label->show();
    // The nested stripes are listed too, though their container deletes them; the rebuild tells
    // them apart by their parent.
    legendObjects_.insert(legendObjects_.end(), {container, outerStripe, middleStripe, innerStripe, label});
    legendFrame_.x = label->x() + label->width() + m.mon_legendItemGap;
    legendExtentMaxY_ = std::max({legendExtentMaxY_, containerFrame.maxY(), static_cast<double>(label->y() + label->height())});
}

void MonitorAndPlaybackVC::addRainbowLegend() {
    auto& m = metrics();
    const double h = m.mon_legendStripeHeight, g = m.mon_legendStripeContainerGap;
    auto* strip = new QLabel(this);
    strip->setScaledContents(true);
    strip->setPixmap(QPixmap::fromImage(MonitorArtwork::image("LegendRainbow.png")));
    const double right = m.mon_instantaneousMonitorGraphFrame.maxX();
    // The strip fills what is left of the row up to the graph's right edge, less the gap: from x =
    // 20 with the edge at 320 and a gap of 2, it is 298 wide.
    strip->setGeometry(interface::toQRect({legendFrame_.x, legendFrame_.y, right - legendFrame_.x - g, 5 * h + 2 * g}));
    strip->show();
    rainbowVw_ = strip;
    // Listed before the markers are added, so their placement takes the strip into account.
    legendObjects_.push_back(strip);

    auto* hub = frame::AppDelegateHub::shared();
    const double minimum = hub ? hub->frequencyMapping_minFrequency() : frame::AppDelegateHub::kDefaultMinFrequency;
    const double maximum = hub ? hub->frequencyMapping_maxFrequency() : frame::AppDelegateHub::kDefaultMaxFrequency;
    const std::pair<std::string_view, const char*> moods[] = {
        {settings_keys::kSetting_FrequencyDogDisturbed, "DOG_DISTURBED_LEGEND"},
        {settings_keys::kSetting_FrequencyDogIsolated, "DOG_ISOLATED_LEGEND"},
        {settings_keys::kSetting_FrequencyDogAnxious, "DOG_ANXIOUS_LEGEND"},
        {settings_keys::kSetting_FrequencyDogPlaying, "DOG_PLAYING_LEGEND"},
        {settings_keys::kSetting_FrequencyDogDistressed, "DOG_DISTRESSED_LEGEND"},
    };
    // Order matters: each marker is placed against those already listed, so reordering the moods
    // can move the labels.
    for (const auto& [settingKey, textKey] : moods) {
        // Within the mapping's range, as the settings screen shows it: a damaged store cannot
        // push a marker off the strip, nor its place past what a position can hold.
        const double frequency = static_cast<float>(frame::StoredNumbers::read(settingKey));
        addToRainbowLegend(strip, frequency, textKey, minimum, maximum);
    }
}

// Places one mood's label below the strip and joins it to the strip with a vertical line. The
// strip's geometry must already be set.
void MonitorAndPlaybackVC::addToRainbowLegend(QWidget* strip, double frequency, const std::string& textKey,
                                              double minimum, double maximum) {
    auto& m = metrics();
    const Rect stripFrame = interface::fromQRect(strip->geometry());
    auto* label = new QLabel(QString::fromStdString(platform::localizedString(textKey)), this);
    label->setFont(platform::ui::Fonts::font(m.mon_legendFont));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(interface::toQRect({stripFrame.x, stripFrame.maxY() + 3, legendFrame_.width, legendFrame_.height + 2}));
    m.setSizeThatFits(label);
    // The extra width has to be added before x is worked out, because the position depends on the
    // label's width.
    label->resize(label->width() + 4, label->height());
    label->setStyleSheet("border: 1px solid grey; background: rgb(217, 217, 217);");
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(2, 2);
    shadow->setBlurRadius(2);
    shadow->setColor(QColor(0, 0, 0, 128));
    // The label takes ownership of the effect, so the shadow goes when the label is deleted.
    label->setGraphicsEffect(shadow);

    const double x = monitor_layout::rainbowLabelX(stripFrame, frequency, minimum, maximum, label->width());
    // Stripes report their frames inside their container, as the walk expects.
    std::vector<Rect> frames;
    frames.reserve(legendObjects_.size());
    // The new label is not in the list yet, so it is never compared with itself.
    for (QWidget* w : legendObjects_)
        frames.push_back(interface::fromQRect(w->geometry()));
    // Needs x first, since the label's horizontal span is passed along with the frames; the
    // starting height is 3 below the strip.
    const double y = monitor_layout::rainbowLabelY(frames, x, x + label->width(), stripFrame.maxY() + 3);
    label->move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    label->show();
    legendObjects_.push_back(label);

    auto* line = new QWidget(this);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet("background: black;");
    // Runs from the strip's top to the label's top at the label's centre: with x = 100 and a width
    // of 41 it stands at 120. The height is held at zero or more in case the label sits above the
    // strip's top.
    line->setGeometry(static_cast<int>(std::floor(label->width() / 2.0) + std::lround(x)), static_cast<int>(stripFrame.y), 1,
                      std::max(0, label->y() - static_cast<int>(stripFrame.y)));
    line->stackUnder(label);
    line->show();
    // Directly above the strip, below every label.
    line->raise();
    // The strip is a QLabel as well, so it is skipped; raising it would hide the lines drawn
    // across it.
    for (QWidget* w : legendObjects_)
        if (w != strip && qobject_cast<QLabel*>(w))
            w->raise();
    // Once listed, the line's frame is also passed to the placement of later labels.
    legendObjects_.push_back(line);
    legendExtentMaxY_ = std::max(legendExtentMaxY_, static_cast<double>(label->y() + label->height()));
}

} // namespace screens
