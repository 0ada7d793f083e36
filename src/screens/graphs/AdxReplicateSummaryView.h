#pragma once
// The 2-D re-draw of the session summary graph for screen snapshots taken while the program
// is in the background, and the summary graph's own drawing on a machine where no OpenGL ES
// 1.1 context can be made: one gradient-filled bar per history entry standing on the line at
// 90 % of the height, and a yellow strip under barking entries.
//
// How the monitoring screen uses it for a background snapshot (main thread):
//     replica.setHistoryArray(model.historySummaryArray());
//     replica.setCapacity(summaryGraph.historyArrayCapacity());
//     replica.show(); render the screen; replica.hide();
// The replica lets go of its entries at the end of every drawing. Hidden, it draws only its
// black background (the view is created hidden over the graph).
//
// Thread: main. Reads "orlwick.setting.colorAudioAnalysis" at each drawing.

#include "session/AdxHistoryObject.h"

#include <QWidget>
#include <cstdint>
#include <vector>

class QPainter;

namespace screens {

// Fills `rect` with a linear gradient from colour1 at its top edge to colour2 at its bottom
// edge (also for a rectangle of negative height).
void drawGradientBox(QPainter& painter, const QColor& colour1, const QColor& colour2, const QRectF& rect);

// Draws the bars of `history` into `size` (points, origin top left), `capacity` bar slots
// across the width; an empty history draws nothing (the caller has filled the background).
void drawHistoryReplica(QPainter& painter, QSizeF size, const std::vector<session::AdxHistoryObject>& history,
                        std::int64_t capacity, bool colourAnalysisOn);

class AdxReplicateSummaryView : public QWidget {
    Q_OBJECT
public:
    explicit AdxReplicateSummaryView(QWidget* parent = nullptr);

    void setHistoryArray(std::vector<session::AdxHistoryObject> history);
    const std::vector<session::AdxHistoryObject>& historyArray() const { return historyArray_; }
    void setCapacity(std::int64_t capacity) { capacity_ = capacity; }
    std::int64_t capacity() const { return capacity_; }

    // Draws the held entries as the view paints them (reading the colour setting now) and
    // lets go of them.
    void replicateHistoryGraphInContext(QPainter& painter);
    // The replica's picture at its own size; lets go of the entries as a paint does.
    QImage renderImage(double scale = 1.0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<session::AdxHistoryObject> historyArray_;
    std::int64_t capacity_ = 10;
};

} // namespace screens
