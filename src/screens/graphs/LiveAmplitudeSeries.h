#pragma once
// The live amplitude graph's data, without any drawing: the points on the trace and the fixed
// vertex and colour arrays that the GL renderer and the snapshot replica draw from.
//
// Point i owns vertex i (x, y) of `lineVertices` and `lineTargetedVertices` and entries
// 4i..4i+3 (RGBA) of every colour array. x is in normalised device units, the newest point at
// 1 - 2/M (M the capacity); y is the raw plot value. While the trace fills, older points move
// left by a fixed step per point (all but the two newest: the trace ends in a vertical stroke
// from the previous value to the newest one); once full, the abscissae stay put and the values
// and colours move down one slot per point.
//
// Palette slots go to the layers as 0 inner, 1 middle, 2 outer, 3 outer2, 4 outer3, 5 outer4.
//
// Thread: main (the owning view's thread). The arrays are fixed in size: appending a point
// allocates nothing but the point's own copy.

#include "frame/Colour.h"
#include "session/AdxDataPoint.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace screens {

class LiveAmplitudeSeries {
public:
    static constexpr std::int64_t kMaximumCurvePoints = 1024;
    static constexpr double kMinimumPlotValue = 30.0;
    static constexpr float kResetMaximum = 100.0f;
    static constexpr float kResetMinimum = 60.0f;
    // Codes of AdxDataPoint::state that the trace treats specially.
    static constexpr std::int64_t kStateBarking = 4;
    static constexpr std::int64_t kStateSkipFiller = 7;
    static constexpr int kSkipSectionPoints = 10;

    using Vertices = std::array<float, 2 * kMaximumCurvePoints>;
    using Colours = std::array<float, 4 * kMaximumCurvePoints>;

    explicit LiveAmplitudeSeries(bool colourAnalysisOn = false);

    // Capacity of the trace, clamped to 1..1,024 (a wide window may ask for more than the
    // arrays hold). Empties the trace: it restarts from the right.
    void setMaxNumberOfCurvePoints(std::int64_t n);
    std::int64_t maxNumberOfCurvePoints() const { return maxNumberOfCurvePoints_; }

    // Range back to 60..100, every point removed.
    void reset();

    // A new level point: the value is floored at 30 (a non-finite value counts as the floor),
    // the point appended, and the range taken over all points but the newest (kept as it was
    // while fewer than two points are held).
    void receiveLevel(const session::AdxDataPoint& point);
    // Appends one point as it is (no floor, no range update).
    void addNewPlotPointToDataArray(const session::AdxDataPoint& point);
    // A jump of the replay position: ten flat filler points at the newest value, a dotted
    // white core on every third. False (nothing changed) when the trace is empty.
    bool receiveSkipSection();
    // A counted bark starting at `startTime` seconds into the recording: every point from the
    // newest back to the first that starts before it is marked on the bark line (and, with
    // colour analysis off, takes the barking palette), except command-playback points (5, 6).
    // Returns the number of points marked.
    int markBark(double startTime);

    bool isColorAudioAnalysisOn() const { return colourAnalysisOn_; }
    void setIsColorAudioAnalysisOn(bool on) { colourAnalysisOn_ = on; }

    std::int64_t numberOfPlotPoints() const { return static_cast<std::int64_t>(plotPoints_.size()); }
    const std::deque<session::AdxDataPoint>& plotPoints() const { return plotPoints_; }
    float maxPlottableValue() const { return maxPlottableValue_; }
    float minPlottableValue() const { return minPlottableValue_; }

    const float* lineVertices() const { return lineVertices_.data(); }
    const float* lineTargetedVertices() const { return lineTargetedVertices_.data(); }
    const float* lineColorTargeted() const { return lineColorTargeted_.data(); }
    const float* lineColorOuter4() const { return lineColorOuter4_.data(); }
    const float* lineColorOuter3() const { return lineColorOuter3_.data(); }
    const float* lineColorOuter2() const { return lineColorOuter2_.data(); }
    const float* lineColorOuter() const { return lineColorOuter_.data(); }
    const float* lineColorMiddle() const { return lineColorMiddle_.data(); }
    const float* lineColorInner() const { return lineColorInner_.data(); }

    // What a renderer needs to know to reuse what it drew of earlier frames of this series:
    // `identity` differs between any two series (a copy is another series), `appended`
    // counts the points appended since the series was made, and `changes` counts the changes
    // to points already held (reset, a new capacity, a bark marked on older points).
    std::uint64_t identity() const { return identity_.value; }
    std::uint64_t appendedCount() const { return appended_; }
    std::uint64_t changeCount() const { return changes_; }

    // Writes the colour's red, green, blue and alpha at `index` (a missing colour is clear).
    static void putColor(const frame::Colour* colour, float* inArray, int forIndex);

private:
    // A number no other series holds, renewed by a copy.
    struct Identity {
        std::uint64_t value = next();
        Identity() = default;
        Identity(const Identity&) : value(next()) {}
        Identity& operator=(const Identity&) {
            value = next();
            return *this;
        }
        static std::uint64_t next();
    };

    using Palette = std::array<frame::Colour, 6>;
    Palette paletteFor(const session::AdxDataPoint& point) const;
    void putPalette(const Palette& palette, int index);
    void takeRange();

    std::deque<session::AdxDataPoint> plotPoints_;
    std::int64_t maxNumberOfCurvePoints_ = kMaximumCurvePoints;
    float maxPlottableValue_ = kResetMaximum;
    float minPlottableValue_ = kResetMinimum;
    bool colourAnalysisOn_ = false;
    frame::Colour targetedColor_;
    Identity identity_;
    std::uint64_t appended_ = 0;
    std::uint64_t changes_ = 0;

    Vertices lineVertices_{};
    Vertices lineTargetedVertices_{};
    Colours lineColorTargeted_{};
    Colours lineColorOuter4_{};
    Colours lineColorOuter3_{};
    Colours lineColorOuter2_{};
    Colours lineColorOuter_{};
    Colours lineColorMiddle_{};
    Colours lineColorInner_{};
};

} // namespace screens
