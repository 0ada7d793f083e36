#pragma once
// The session summary graph's data, without any drawing: the history entries to draw next,
// the number of column slots across the width, the replayed recording's length, and the
// range of levels seen since the last reset. `buildFrame` turns them into the vertex and
// colour arrays of one frame (one column per entry, a marker vertex under each).
//
// Columns are placed by index while monitoring (slot 0 at the left edge, slot C - 1 at the
// right) and by their time in the recording during replay. The range only widens between
// resets: every frame folds the entries it draws into it, except silence (GraphRange), which
// stands at the floor without lowering it.
//
// Thread: main (the owning view's thread).

#include "session/AdxHistoryObject.h"

#include <cstdint>
#include <vector>

namespace screens {

// One frame of the summary graph, in the units of its orthographic projection: x from -1 to
// 1, y in decibels. Column i is vertices 2i (bottom) and 2i + 1 (top).
struct SessionSummaryFrame {
    std::vector<float> columnVertices; // 4 floats per entry: bottom x, y, top x, y
    std::vector<float> columnColours;  // 8 floats per entry: bottom RGBA, then top RGBA
    std::vector<float> markerVertices; // 2 floats per entry
    std::vector<float> markerColours;  // 4 floats per entry: yellow under barking entries
    double top = 0.0;
    double bottom = 0.0;
    // Lowest y of the projection: the margin under the data range that holds the marker.
    double projectionBottom = 0.0;
    std::int64_t count = 0;
    // The capacity was smaller than the entry count (reported; entries beyond the last slot
    // fall right of the view).
    bool capacityShort = false;
};

class SessionSummarySeries {
public:
    static constexpr std::int64_t kResetCapacity = 10;
    // Below two slots there is no spacing between positions that follow the index.
    static constexpr std::int64_t kMinimumCapacity = 2;
    static constexpr float kResetMaximum = 100.0f;
    static constexpr float kResetMinimum = 60.0f;
    static constexpr double kColumnFloor = -120.0;

    explicit SessionSummarySeries(bool colourAnalysisOn = false);

    // Range back to 60..100, no replay duration, no entries, capacity 10.
    void reset();

    // Stores the entries to draw next; a count at or over the capacity grows the capacity to
    // 1.25 times the count first.
    void setHistoryArray(std::vector<session::AdxHistoryObject> history);
    const std::vector<session::AdxHistoryObject>& historyArray() const { return historyArray_; }
    // Lets go of the entries (after they have been drawn).
    void releaseHistoryArray();
    // Hands the entries over and holds none.
    std::vector<session::AdxHistoryObject> takeHistoryArray();

    // Clamped to at least 2.
    void setHistoryArrayCapacity(std::int64_t capacity);
    std::int64_t historyArrayCapacity() const { return historyArrayCapacity_; }
    // Seconds; 0 (or anything not positive and finite) places columns by index.
    void setAudioReplayFileDuration(double seconds) { audioReplayFileDuration_ = seconds; }
    double audioReplayFileDuration() const { return audioReplayFileDuration_; }

    bool isColorAudioAnalysisOn() const { return colourAnalysisOn_; }
    void setIsColorAudioAnalysisOn(bool on) { colourAnalysisOn_ = on; }
    float maxPlottableValue() const { return maxPlottableValue_; }
    float minPlottableValue() const { return minPlottableValue_; }

    // The arrays of one frame from the held entries, folding them into the range. `frame` is
    // reused from frame to frame, so drawing allocates only when the history grows.
    void buildFrame(SessionSummaryFrame& frame);

private:
    std::vector<session::AdxHistoryObject> historyArray_;
    std::int64_t historyArrayCapacity_ = kResetCapacity;
    double audioReplayFileDuration_ = 0.0;
    float maxPlottableValue_ = kResetMaximum;
    float minPlottableValue_ = kResetMinimum;
    bool colourAnalysisOn_ = false;
};

} // namespace screens
