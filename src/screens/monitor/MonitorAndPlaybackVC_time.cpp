// The duration and time-of-day displays over the graphs and the time markers under the
// summary graph.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "interface/Metrics.h"
#include "platform/DateFormatter.h"
#include "platform/ui/Fonts.h"
#include "screens/graphs/AdxEAGLSessionSummaryView.h"
#include "screens/monitor/MonitorTimeRules.h"
#include "session/AudioModel.h"

#include <QLabel>
#include <QSlider>
#include <cmath>

namespace screens {

namespace mt = monitor_time;

// The clock is read once, and hour, minute and second fall back to 0 when no components come back,
// so the time label still gets a text. The duration comes only from the argument, while the time
// of day is always now, unlike in the replay method below.
void MonitorAndPlaybackVC::updateMonitoringDurationDisplay(double seconds) {
    ADX_ASSERT_MAIN_THREAD();
    const auto components = frame::Common::getDateComponents(
        platform::CalendarUnit::Hour | platform::CalendarUnit::Minute | platform::CalendarUnit::Second, platform::Date::now());
    const int hour = components ? components->hour : 0;
    const int minute = components ? components->minute : 0;
    const int second = components ? components->second : 0;
    const QString duration = QString::fromStdString(mt::liveDurationText(seconds));
    const QString timeOfDay = QString::fromStdString(mt::liveTimeOfDayText(hour, minute, second));
    // The finished strings are captured by value, so the lambda does not depend on this method's
    // locals if it runs after the return.
    const auto apply = [this, duration, timeOfDay] {
        v_.recordingDurationLabel->setText(duration);
        v_.recordingTimeOfDayLabel->setText(timeOfDay);
    };
    if (platform::dispatch::isMainThread())
        apply();
    else
        onMain(apply);
}

void MonitorAndPlaybackVC::updateVisualPositionIndicatorsForTime(double t) {
    ADX_ASSERT_MAIN_THREAD();
    // While the slider is being changed, everything below is skipped, the two labels included, so
    // replay progress does not pull the slider away from the user.
    if (isSliderBeingChanged_)
        return;
    const double duration = model().audioReplayFileDuration();
    // A duration of zero or less would make the division below meaningless, so the indicator and
    // slider stay put. With the graph at x 20, 600 wide, and t 30 of 120 seconds, the indicator
    // goes to 20 + 150 = 170; its y is kept.
    if ((audioState_ == 3 || audioState_ == 4) && duration > 0) {
        const QRect summary = v_.glViewSummary->geometry();
        const int x = summary.x() + static_cast<int>(std::lround(summary.width() * t / duration));
        v_.playBackPositionIndicator->move(x, v_.playBackPositionIndicator->y());
        setAudioSliderPositionForTime(t);
    }
    // The label shows the time of day at the replayed position: the recording's start plus t.
    // Without a start time it keeps its previous text.
    if (const auto start = model().audioStartDateAndTime()) {
        const auto moment = platform::Date::fromSecondsSince1970(start->timeIntervalSince1970() + t);
        const auto c = frame::Common::getDateComponents(
            platform::CalendarUnit::Hour | platform::CalendarUnit::Minute | platform::CalendarUnit::Second, moment);
        const std::string face = c ? mt::clockFace(mt::clockFaceIndex(c->hour, c->minute, c->second)) : "";
        v_.recordingTimeOfDayLabel->setText(
            QString::fromStdString(frame::Common::getDateString(moment, "HH:mm:ss ") + face));
    }
    v_.recordingDurationLabel->setText(QString::fromStdString(mt::replayDurationText(t)));
}

// The arguments are stored before the test for a missing start, so even a call that only clears
// the old markers is remembered. Calling again replaces the markers instead of adding to them.
void MonitorAndPlaybackVC::addHourMarkersToSummary(std::optional<platform::Date> start, std::int64_t intervalsAcross,
                                                   double durationAcross) {
    ADX_ASSERT_MAIN_THREAD();
    lastHourMarkersStartDate_ = start;
    lastHourMarkersIntervalsAcross_ = intervalsAcross;
    lastHourMarkersDurationAcross_ = durationAcross;
    hasMarkers_ = true;
    // Lines and labels share this list. Deleting a child widget also detaches it from its parent,
    // and the list must be cleared straight after so that no dangling pointers remain.
    for (QWidget* w : intervalMarkers_)
        delete w;
    intervalMarkers_.clear();
    if (!start)
        return;
    auto& m = metrics();
    const QRect summary = v_.glViewSummary->geometry();
    const auto list = mt::markers(start->timeIntervalSince1970(), intervalsAcross, durationAcross,
                                  model().audioCurrentTimeIntoRecording(),
                                  [this](double offset) { return static_cast<std::int64_t>(model().indexOfHistoryArrayContainingTime(offset)); });
    const bool withSeconds = mt::markerLabelsShowSeconds(durationAcross);
    const QFont font = platform::ui::Fonts::font(m.mon_hourMarkerLabelFont);
    for (const auto& mark : list) {
        // A column counts intervals, not pixels: column 150 of 300 on a graph 600 wide at x 10
        // gives 310.
        const double x = summary.x() + summary.width() * mark.column / static_cast<double>(intervalsAcross);
        auto* marker = new QWidget(this);
        marker->setAttribute(Qt::WA_StyledBackground, true);
        marker->setStyleSheet("background: black;");
        // The line hangs from the graph's bottom edge. A width that rounds to 0, such as 0.4, is
        // raised to one pixel so the line stays visible.
        marker->setGeometry(static_cast<int>(std::lround(x)), summary.y() + summary.height(),
                            std::max(1, static_cast<int>(std::lround(m.mon_hourMarkerWidth))),
                            static_cast<int>(std::lround(m.mon_hourMarkerHeight)));
        marker->show();
        intervalMarkers_.push_back(marker);

        const auto date = platform::Date::fromSecondsSince1970(mark.time);
        auto* label = new QLabel(QString::fromStdString(withSeconds ? frame::Common::getMediumTimeString(date)
                                                                    : frame::Common::getShortTimeString(date)),
                                 this);
        label->setFont(font);
        label->setGeometry(static_cast<int>(std::lround(x)) + 4, summary.y() + summary.height() + 1, 120,
                           static_cast<int>(std::ceil(m.mon_hourMarkerLabelFont.size())));
        m.setSizeThatFits(label);
        // This test reads the label's width, so it must follow the sizing call. A label that would
        // pass the graph's right edge is dropped while its line stays; it is not in the list yet,
        // so deleting it leaves no stale pointer.
        if (label->x() + label->width() > summary.x() + summary.width()) {
            delete label;
            continue;
        }
        label->show();
        intervalMarkers_.push_back(label);
    }
}

} // namespace screens
