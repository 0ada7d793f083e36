/*
 * Holds the history entries of a session and converts them into column and marker arrays for one
 * frame. Entries are placed by time when a replay duration is known, otherwise by index within the
 * capacity. Building a frame also folds the entries' levels into a range that the series keeps
 * until reset, so frames depend on what was built before. The range is known only after all
 * entries are visited, hence a second pass fits the heights into it.
 */
#include "screens/graphs/SessionSummarySeries.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/UIColorProperties.h"
#include "screens/graphs/GraphRange.h"

#include <algorithm>
#include <cmath>

namespace screens {

namespace colours = frame::UIColorProperties;

namespace {

void put(const frame::Colour& c, std::vector<float>& a, size_t index) {
    a[index] = static_cast<float>(c.red());
    a[index + 1] = static_cast<float>(c.green());
    a[index + 2] = static_cast<float>(c.blue());
    a[index + 3] = static_cast<float>(c.alpha());
}

struct ColumnColours {
    frame::Colour bottom;
    frame::Colour top;
};

// The order of the shades depends on state and setting: with analysis off, states 2 and 3 have
// slot 0 at the bottom and the others slot 1. With analysis on, states 5 and 6 have slot 0 at the
// bottom, and other entries use their own colours unless the bottom one is too dark, which gives
// the palette of state 2.
ColumnColours columnColours(const session::AdxHistoryObject& e, bool colourAnalysisOn) {
    auto slot = [](std::int64_t state, size_t i) {
        const auto* set = colours::getColorsForState(static_cast<int>(state));
        return set ? (*set)[i] : frame::Colour{};
    };
    if (!colourAnalysisOn) {
        if (e.state == 2 || e.state == 3)
            return {slot(e.state, 0), slot(e.state, 1)};
        return {slot(e.state, 1), slot(e.state, 0)};
    }
    if (e.state == 5 || e.state == 6)
        return {slot(e.state, 0), slot(e.state, 1)};
    if (colours::brightness(e.stateColor2) >= colours::getMinimumBrightness())
        return {e.stateColor2, e.stateColor1};
    return {slot(2, 0), slot(2, 1)};
}

} // namespace

SessionSummarySeries::SessionSummarySeries(bool colourAnalysisOn) : colourAnalysisOn_(colourAnalysisOn) {}

void SessionSummarySeries::reset() {
    maxPlottableValue_ = kResetMaximum;
    minPlottableValue_ = kResetMinimum;
    audioReplayFileDuration_ = 0.0;
    historyArray_.clear();
    historyArrayCapacity_ = kResetCapacity;
}

void SessionSummarySeries::setHistoryArray(std::vector<session::AdxHistoryObject> history) {
    historyArray_ = std::move(history);
    const auto count = static_cast<std::int64_t>(historyArray_.size());
    // Grows with a quarter to spare, so that entries placed by index do not fill the full width at
    // once: 300 entries that reach the capacity make it 375.
    if (count >= historyArrayCapacity_)
        setHistoryArrayCapacity(static_cast<std::int64_t>(static_cast<double>(count) * 1.25));
}

void SessionSummarySeries::releaseHistoryArray() {
    historyArray_.clear();
    // clear() alone would keep the allocation; this asks for the memory back.
    historyArray_.shrink_to_fit();
}

std::vector<session::AdxHistoryObject> SessionSummarySeries::takeHistoryArray() {
    std::vector<session::AdxHistoryObject> out;
    // The swap hands over the storage without copying entries and leaves the series empty, with
    // its range and capacity unchanged.
    out.swap(historyArray_);
    return out;
}

void SessionSummarySeries::setHistoryArrayCapacity(std::int64_t capacity) {
    historyArrayCapacity_ = std::max(capacity, kMinimumCapacity);
}

void SessionSummarySeries::buildFrame(SessionSummaryFrame& f) {
    const auto c = static_cast<std::int64_t>(historyArray_.size());
    const std::int64_t capacity = historyArrayCapacity_;
    f.count = c;
    f.capacityShort = capacity < c;
    if (f.capacityShort)
        ADX_FAIL("Logic Error - historyArrayCapacity %d has not been updated, count: %d", static_cast<int>(capacity),
                 static_cast<int>(c));
    const auto n = static_cast<size_t>(c);
    // Per entry: two x, y vertices and two RGBA colours for the column, one of each for the
    // marker.
    f.columnVertices.resize(4 * n);
    f.columnColours.resize(8 * n);
    f.markerVertices.resize(2 * n);
    f.markerColours.resize(4 * n);
    const bool byTime = audioReplayFileDuration_ > 0.0 && std::isfinite(audioReplayFileDuration_);
    const frame::Colour yellow = frame::Colour::fromRGBA(1.0, 1.0, 0.0, 1.0);

    for (size_t i = 0; i < n; ++i) {
        const auto& e = historyArray_[i];
        // By time, an entry sits at its middle: start 20, interval 10 and duration 100 give 2 * 25
        // / 100 - 1 = -0.5. By index, entry 60 of capacity 241 gives 60 / 120 - 1 = -0.5.
        double x = byTime ? 2.0 * (e.startTimeIntoRecording + e.interval * 0.5) / audioReplayFileDuration_ - 1.0
                          : static_cast<double>(i) / (static_cast<double>(capacity - 1) * 0.5) - 1.0;
        if (!std::isfinite(x))
            x = -2.0; // off the left edge
        // A non-finite level must stay out of the stored range, which would otherwise be spoilt
        // for later frames too. Its top gets the floor value as a mark for the second pass.
        const bool finite = std::isfinite(e.maxDecibels);
        f.columnVertices[4 * i] = static_cast<float>(x);
        f.columnVertices[4 * i + 1] = static_cast<float>(kColumnFloor);
        f.columnVertices[4 * i + 2] = static_cast<float>(x);
        f.columnVertices[4 * i + 3] = finite ? static_cast<float>(e.maxDecibels) : static_cast<float>(kColumnFloor);
        f.markerVertices[2 * i] = static_cast<float>(x);
        if (finite) {
            maxPlottableValue_ = std::max(maxPlottableValue_, static_cast<float>(e.maxDecibels));
            minPlottableValue_ = static_cast<float>(GraphRange::foldedMinimum(minPlottableValue_, e.maxDecibels));
        }
        const ColumnColours cc = columnColours(e, colourAnalysisOn_);
        put(cc.bottom, f.columnColours, 8 * i);
        put(cc.top, f.columnColours, 8 * i + 4);
        put(e.state == 4 ? yellow : frame::Colour{}, f.markerColours, 4 * i);
    }

    f.top = GraphRange::top(maxPlottableValue_, 1.05);
    f.bottom = GraphRange::bottom(minPlottableValue_, 0.9);
    const double span = f.top - f.bottom;
    // The margin takes 5 % of the span and the marker runs through its middle: with top 110 and
    // bottom 10, the projection starts at 5 and the marker lies at 7.5.
    f.projectionBottom = f.bottom - 0.05 * span;
    const float lo = static_cast<float>(f.bottom);
    const float hi = static_cast<float>(f.top);
    const float marker = static_cast<float>(f.bottom - 0.025 * span);
    for (size_t i = 0; i < n; ++i) {
        // The foot has to be clamped first, because a column without height copies it below. The
        // exact comparison with the floor works since both sides come from the same conversion to
        // float.
        f.columnVertices[4 * i + 1] = std::clamp(f.columnVertices[4 * i + 1], lo, hi);
        // A level that is no number, or silence under the floor, stands as a column of no
        // height: never a line down through the marker's margin.
        if (f.columnVertices[4 * i + 3] == static_cast<float>(kColumnFloor))
            f.columnVertices[4 * i + 3] = f.columnVertices[4 * i + 1];
        // Levels outside the padded range are cut at its edges, so a column cannot reach into the
        // margin.
        f.columnVertices[4 * i + 3] = std::clamp(f.columnVertices[4 * i + 3], lo, hi);
        f.markerVertices[2 * i + 1] = marker;
    }
}

} // namespace screens
