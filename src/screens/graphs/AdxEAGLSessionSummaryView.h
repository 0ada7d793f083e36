#pragma once
// The session summary graph: the lower graph of the monitoring screen, the whole session so
// far at a glance. Each history entry is one vertical column whose height is the entry's
// loudest level and whose colours tell its state (or, with colour analysis on, its frequency
// colours); a thick line along the bottom turns yellow under entries in which barking was
// detected.
//
// Drawn with OpenGL ES 1.1 in an offscreen context (SessionSummaryGLRenderer) into an image
// that the widget paints; where no context can be made, the same data are drawn in 2-D by
// the replica's drawing (logged once). The data live in a SessionSummarySeries.
//
// How the monitoring screen feeds it (main thread):
// - creates and places it; reset() at each monitoring or replay start;
// - setHistoryArrayCapacity(n) at start and whenever the model reports a new capacity
//   ("kAudioModelNotificationHistoryArrayCapacityChanged", a long);
// - setHistoryArray(history) with the array of every "kAudioModelNotificationHistoryArrayUpdate"
//   (a std::vector<session::AdxHistoryObject>); during replay, setAudioReplayFileDuration(s)
//   before each array so that the columns sit at their time in the recording;
// - setIsBackground() with the window's background state.
// An array only marks the graph dirty: one timer on the platform clock draws it (at most one
// frame per tick) and then the view lets go of it, but for a copy kept to draw it again at a
// new size (a window resized). In the background the newest array is kept undrawn; back in
// the foreground it is drawn 0.1 s later.
//
// Snapshots: snapshotImage() gives the picture of the held array drawn now, or, once it has
// been drawn and let go, the last frame. For the design's background snapshot, fill an
// AdxReplicateSummaryView with the model's history and historyArrayCapacity().
//
// Thread: main. Observes no notifications (the screen hands it the arrays). Reads
// "orlwick.setting.colorAudioAnalysis" once, at creation.

#include "screens/graphs/AdxEAGLDelegate.h"
#include "screens/graphs/SessionSummarySeries.h"
#include "session/AdxHistoryObject.h"

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace screens {

class SessionSummaryGLRenderer;

class AdxEAGLSessionSummaryView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFrameInterval = 1.0 / 60.0;

    explicit AdxEAGLSessionSummaryView(QWidget* parent = nullptr);
    ~AdxEAGLSessionSummaryView() override;

    // Stores the entries to draw next (growing the capacity to 1.25 times their count when
    // they fill it) and asks for a frame unless in the background.
    void setHistoryArray(std::vector<session::AdxHistoryObject> history);
    const std::vector<session::AdxHistoryObject>& historyArray() const { return series_.historyArray(); }
    // At least 2.
    void setHistoryArrayCapacity(std::int64_t capacity) { series_.setHistoryArrayCapacity(capacity); }
    std::int64_t historyArrayCapacity() const { return series_.historyArrayCapacity(); }
    void setAudioReplayFileDuration(double seconds) { series_.setAudioReplayFileDuration(seconds); }
    double audioReplayFileDuration() const { return series_.audioReplayFileDuration(); }

    // Range 60..100, no replay duration, no entries, capacity 10; presents an empty (black)
    // frame unless in the background.
    void reset();

    void setIsBackground(bool background);
    bool isBackground() const { return isBackground_.load(); }

    // Draws the held entries now, presents the frame (unless in the background) and lets go
    // of the entries.
    void drawView();
    // See the header comment.
    QImage snapshotImage();
    const QImage& presentedImage() const { return presented_; }
    bool hasPlotDataBeenChanged() const { return hasPlotDataBeenChanged_; }
    // A frame asked for and not yet drawn.
    bool isFramePending() const { return framePending_; }
    bool isDrawingWithGL() const { return renderer_ != nullptr; }
    float maxPlottableValue() const { return series_.maxPlottableValue(); }
    float minPlottableValue() const { return series_.minPlottableValue(); }
    const SessionSummarySeries& series() const { return series_; }

    AdxEAGLDelegate* delegate() const { return delegate_; }
    void setDelegate(AdxEAGLDelegate* delegate) { delegate_ = delegate; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage renderFrame();
    void scheduleFrame();

    SessionSummarySeries series_;
    std::unique_ptr<SessionSummaryGLRenderer> renderer_;
    QImage presented_;
    // The entries of the presented frame, to draw them again when the view changes size.
    std::vector<session::AdxHistoryObject> drawnHistory_;
    bool hasPlotDataBeenChanged_ = false;
    bool framePending_ = false;
    std::atomic<bool> isBackground_{false};
    AdxEAGLDelegate* delegate_ = nullptr;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace screens
