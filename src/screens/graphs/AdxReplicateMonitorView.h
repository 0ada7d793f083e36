#pragma once
// The 2-D re-draw of the live amplitude graph for screen snapshots taken while the program is
// in the background (window minimised or hidden, or no window at all), and the live graph's
// own drawing on a machine where no OpenGL ES 1.1 context can be made.
//
// It draws from the live graph's arrays without owning them: the trace as coloured segments
// in six layers over a radial blue glow centred on the newest point, and a yellow strip near
// the bottom under the points of a counted bark. The pointers must stay valid while the
// replica may draw (they point into the live graph view, which outlives its replica).
//
// How the monitoring screen uses it for a background snapshot (main thread):
//     replica.setFromLiveGraph(liveGraph);   // or the nine setters and the three values
//     replica.show(); render the screen; replica.hide();
// Hidden, it draws only its black background (the view is created hidden over the graph).
//
// Thread: main. Observes no notifications, reads no settings.

#include "frame/Colour.h"

#include <QWidget>
#include <cstdint>

class QPainter;

namespace screens {

class AdxEAGLLiveAmplitudeView;
class LiveAmplitudeSeries;

// The live graph's arrays as the replica reads them (x in normalised units, y the plot value;
// 4 floats RGBA per point in the colour arrays).
struct LiveTraceArrays {
    const float* lineVertices = nullptr;
    const float* lineTargetedVertices = nullptr;
    const float* lineColorTargeted = nullptr;
    const float* lineColorOuter4 = nullptr;
    const float* lineColorOuter3 = nullptr;
    const float* lineColorOuter2 = nullptr;
    const float* lineColorOuter = nullptr;
    const float* lineColorMiddle = nullptr;
    const float* lineColorInner = nullptr;
    std::int64_t numberOfPlotPoints = 0;
    double maxPlottableValue = 100.0;
    double minPlottableValue = 60.0;

    static LiveTraceArrays of(const LiveAmplitudeSeries& series);
};

// Draws the trace into `size` (points, origin top left); with no points, nothing (the caller
// has filled the background).
void drawInstantaneousMonitorGraph(QPainter& painter, QSizeF size, const LiveTraceArrays& arrays);

// The first half of the segment from point1 to point2 in colour1, the second half in colour2
// (flat ends), and a dot of 0.6 times the width at point2 in colour2.
void drawTwoColourSegment(QPainter& painter, const QColor& colour1, const QColor& colour2, double width,
                          QPointF point1, QPointF point2);

class AdxReplicateMonitorView : public QWidget {
    Q_OBJECT
public:
    explicit AdxReplicateMonitorView(QWidget* parent = nullptr);

    void setLineVertices(const float* v) { arrays_.lineVertices = v; }
    void setLineTargetedVertices(const float* v) { arrays_.lineTargetedVertices = v; }
    void setLineColorTargeted(const float* v) { arrays_.lineColorTargeted = v; }
    void setLineColorOuter4(const float* v) { arrays_.lineColorOuter4 = v; }
    void setLineColorOuter3(const float* v) { arrays_.lineColorOuter3 = v; }
    void setLineColorOuter2(const float* v) { arrays_.lineColorOuter2 = v; }
    void setLineColorOuter(const float* v) { arrays_.lineColorOuter = v; }
    void setLineColorMiddle(const float* v) { arrays_.lineColorMiddle = v; }
    void setLineColorInner(const float* v) { arrays_.lineColorInner = v; }
    void setNumberOfPlotPoints(std::int64_t n) { arrays_.numberOfPlotPoints = n; }
    void setMaxPlottableValue(double v) { arrays_.maxPlottableValue = v; }
    void setMinPlottableValue(double v) { arrays_.minPlottableValue = v; }
    // All of the above from the live graph, and a repaint asked for.
    void setFromLiveGraph(const AdxEAGLLiveAmplitudeView& graph);

    const LiveTraceArrays& arrays() const { return arrays_; }
    std::int64_t numberOfPlotPoints() const { return arrays_.numberOfPlotPoints; }

    // The replica's picture at its own size (as it would paint when shown), for tests and
    // for callers that want the picture without a screen capture.
    QImage renderImage(double scale = 1.0) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveTraceArrays arrays_;
};

} // namespace screens
