#pragma once
// The live amplitude graph: the upper graph of the monitoring screen, a scrolling trace of
// the sound level, one point per analysed packet. The newest point sits near the right edge
// under a blue glow; older points scroll left and fall off the left edge; a yellow line along
// the bottom marks the points of a counted bark.
//
// Drawn with OpenGL ES 1.1 in an offscreen context (LiveAmplitudeGLRenderer) into an image
// that the widget paints; where no context can be made, the same picture is drawn in 2-D by
// the replica's drawing (logged once). The data live in a LiveAmplitudeSeries.
//
// How the monitoring screen feeds it (main thread):
// - creates it, places it (setGeometry from its layout) and calls
//   setMaxNumberOfCurvePoints(n) right away and again at each monitoring start, before any
//   point arrives; reset() at each monitoring or replay start;
// - relays each "kAudioModelNotificationNewAudioDataPoint" of the session model by posting
//   "kAudioNotificationMonitorLevel" with the session::AdxDataPoint as the object, and each
//   "kAudioModelNotificationGraphSkipSection" as "kAudioNotificationMonitorSkipSection" (no
//   object), on the main thread;
// - passes the background flag on with setIsBackground() (window minimised or hidden);
// - the view itself observes "kAudioNotificationMonitorTargettedData" (a double: seconds into
//   the recording at which the counted bark starts), posted on the model's packet queue; it
//   moves that work to the main queue.
// A point only marks the graph dirty: one timer on the platform clock draws at most one frame
// per tick. While in the background, points are appended and nothing is presented; back in
// the foreground the held trace is presented 0.1 s later.
//
// Snapshots: snapshotImage() draws the current trace now at the view's size (foreground or
// background, shown or not) and returns it without presenting it. A capture of the screen
// (QWidget::grab) shows the presented frame. For the design's background snapshot, fill an
// AdxReplicateMonitorView from this view (setFromLiveGraph).
//
// Thread: main. Observes "kAudioNotificationMonitorLevel", "kAudioNotificationMonitorSkipSection"
// and "kAudioNotificationMonitorTargettedData". Reads "orlwick.setting.colorAudioAnalysis"
// once, at creation.

#include "platform/NotificationCenter.h"
#include "screens/graphs/AdxEAGLDelegate.h"
#include "screens/graphs/LiveAmplitudeSeries.h"
#include "session/AdxDataPoint.h"

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace screens {

class LiveAmplitudeGLRenderer;

inline constexpr std::string_view kAudioNotificationMonitorLevel = "kAudioNotificationMonitorLevel";
inline constexpr std::string_view kAudioNotificationMonitorSkipSection = "kAudioNotificationMonitorSkipSection";

class AdxEAGLLiveAmplitudeView : public QWidget {
    Q_OBJECT
public:
    // The interval between data points of the session model, seconds.
    static constexpr double kDataPointInterval = 0.064;
    // Shortest time between two frames, seconds on the platform clock.
    static constexpr double kFrameInterval = 1.0 / 60.0;

    explicit AdxEAGLLiveAmplitudeView(QWidget* parent = nullptr);
    ~AdxEAGLLiveAmplitudeView() override;

    // 1..1,024 (larger asks are clamped); empties the trace.
    void setMaxNumberOfCurvePoints(std::int64_t n);
    std::int64_t maxNumberOfCurvePoints() const { return series_.maxNumberOfCurvePoints(); }
    // Range 60..100, no points; presents an empty (black) frame.
    void reset();

    void setIsBackground(bool background);
    bool isBackground() const { return isBackground_.load(); }

    // The notification handlers (also callable directly, main thread).
    void receiveAudioLevelNotification(const platform::Notification& notification);
    void receiveAudioLevelSkipSectionNotification(const platform::Notification& notification);
    void receiveAudioMonitorTargettedDataNotification(const platform::Notification& notification);
    void addNewPlotPointToDataArray(const session::AdxDataPoint& point);

    // Draws one frame now and presents it (unless in the background).
    void drawView();
    // The current trace drawn now at the view's size and scale, not presented; a null image
    // for a view of no size.
    QImage snapshotImage();
    // The frame the widget paints; null before the first frame.
    const QImage& presentedImage() const { return presented_; }
    bool hasPlotDataBeenChanged() const { return hasPlotDataBeenChanged_; }
    // A frame asked for and not yet drawn.
    bool isFramePending() const { return framePending_; }
    // False when the frames are drawn in 2-D because no GL context could be made.
    bool isDrawingWithGL() const { return renderer_ != nullptr; }

    // The arrays and values the snapshot replica draws from (valid while the view lives).
    const LiveAmplitudeSeries& series() const { return series_; }
    const float* lineVertices() const { return series_.lineVertices(); }
    const float* lineTargetedVertices() const { return series_.lineTargetedVertices(); }
    const float* lineColorTargeted() const { return series_.lineColorTargeted(); }
    const float* lineColorOuter4() const { return series_.lineColorOuter4(); }
    const float* lineColorOuter3() const { return series_.lineColorOuter3(); }
    const float* lineColorOuter2() const { return series_.lineColorOuter2(); }
    const float* lineColorOuter() const { return series_.lineColorOuter(); }
    const float* lineColorMiddle() const { return series_.lineColorMiddle(); }
    const float* lineColorInner() const { return series_.lineColorInner(); }
    std::int64_t numberOfPlotPoints() const { return series_.numberOfPlotPoints(); }
    float maxPlottableValue() const { return series_.maxPlottableValue(); }
    float minPlottableValue() const { return series_.minPlottableValue(); }

    AdxEAGLDelegate* delegate() const { return delegate_; }
    void setDelegate(AdxEAGLDelegate* delegate) { delegate_ = delegate; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage renderFrame();
    void scheduleFrame();
    void present(QImage image);

    LiveAmplitudeSeries series_;
    std::unique_ptr<LiveAmplitudeGLRenderer> renderer_;
    QImage presented_;
    bool hasPlotDataBeenChanged_ = false;
    bool framePending_ = false;
    std::atomic<bool> isBackground_{false};
    AdxEAGLDelegate* delegate_ = nullptr;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    platform::ObserverToken levelObserver_;
    platform::ObserverToken skipObserver_;
    platform::ObserverToken barkObserver_;
};

} // namespace screens
