/*
 * Keeps a bounded, scrolling trace of level points and turns each arriving point into vertex and
 * colour entries that can be drawn directly. A received level is floored, appended with a palette
 * chosen from its state, and only then is the plotted range recomputed from the stored vertices,
 * so an append works with the range from before it. Held points and array slots stay aligned: when
 * the oldest point is dropped, values and colours move down together. Barks are painted onto
 * points already held and so raise the change counter, while appends raise their own.
 */
#include "screens/graphs/LiveAmplitudeSeries.h"

#include "frame/UIColorProperties.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace screens {

namespace colours = frame::UIColorProperties;

// Counts up from 1. The counter is a single static atomic, so series made on different threads
// still get different numbers.
std::uint64_t LiveAmplitudeSeries::Identity::next() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

LiveAmplitudeSeries::LiveAmplitudeSeries(bool colourAnalysisOn)
    : colourAnalysisOn_(colourAnalysisOn), targetedColor_(frame::Colour::fromRGBA(1.0, 1.0, 0.0, 1.0)) {}

void LiveAmplitudeSeries::setMaxNumberOfCurvePoints(std::int64_t n) {
    // The lower bound of 1 keeps the divisions by the capacity in addNewPlotPointToDataArray away
    // from zero. Old floats stay in the arrays; only the first numberOfPlotPoints() slots have
    // meaning.
    maxNumberOfCurvePoints_ = std::clamp<std::int64_t>(n, 1, kMaximumCurvePoints);
    plotPoints_.clear();
    ++changes_;
}

void LiveAmplitudeSeries::reset() {
    maxPlottableValue_ = kResetMaximum;
    minPlottableValue_ = kResetMinimum;
    plotPoints_.clear();
    ++changes_;
}

void LiveAmplitudeSeries::putColor(const frame::Colour* colour, float* inArray, int forIndex) {
    frame::Colour c = colour ? *colour : frame::Colour{};
    inArray[forIndex] = static_cast<float>(c.red());
    inArray[forIndex + 1] = static_cast<float>(c.green());
    inArray[forIndex + 2] = static_cast<float>(c.blue());
    inArray[forIndex + 3] = static_cast<float>(c.alpha());
}

// Filler points use their own colours whatever the analysis setting, otherwise their dotted core
// would be lost. States 5 and 6 take the state's palette even with analysis on. A point with fewer
// than six colour codes leaves the remaining slots at the default colour.
LiveAmplitudeSeries::Palette LiveAmplitudeSeries::paletteFor(const session::AdxDataPoint& point) const {
    Palette p{};
    auto own = [&] {
        if (point.colourCodes)
            for (size_t i = 0; i < p.size() && i < point.colourCodes->size(); ++i) p[i] = (*point.colourCodes)[i];
    };
    auto ofState = [&](std::int64_t state) {
        if (const auto* set = colours::getColorsForState(static_cast<int>(state)))
            std::copy(set->begin(), set->end(), p.begin());
    };
    if (point.state == kStateSkipFiller) {
        own();
    } else if (!colourAnalysisOn_ || point.state == 5 || point.state == 6) {
        ofState(point.state);
    } else {
        own();
        // A colour too dark to see on black: the quiet palette, without its middle layer.
        if (colours::brightness(p[1]) < colours::getMinimumBrightness()) {
            ofState(2);
            p[1] = frame::Colour{};
        }
    }
    return p;
}

void LiveAmplitudeSeries::putPalette(const Palette& p, int index) {
    putColor(&p[0], lineColorInner_.data(), index);
    putColor(&p[1], lineColorMiddle_.data(), index);
    putColor(&p[2], lineColorOuter_.data(), index);
    putColor(&p[3], lineColorOuter2_.data(), index);
    putColor(&p[4], lineColorOuter3_.data(), index);
    putColor(&p[5], lineColorOuter4_.data(), index);
}

void LiveAmplitudeSeries::addNewPlotPointToDataArray(const session::AdxDataPoint& point) {
    const std::int64_t m = maxNumberOfCurvePoints_;
    plotPoints_.push_back(point);
    ++appended_;
    std::int64_t n = numberOfPlotPoints();
    // The bark line's baseline sits in the margin under the trace, from the range as it stood
    // before this point.
    const float b = 0.9f * minPlottableValue_ + 0.025f * (1.05f * maxPlottableValue_ - 0.9f * minPlottableValue_);
    const Palette palette = paletteFor(point);
    const frame::Colour* barkColour = point.state == kStateBarking ? &targetedColor_ : nullptr;
    const float value = static_cast<float>(point.plotValue);

    if (n <= m) {
        // With m = 1024 the newest point lands at 1023 / 512 - 1 = 0.998 and the step is about
        // -0.002. When the trace is full the oldest point has moved 1022 times, to about -1.047,
        // just past the left edge.
        const float xNew = static_cast<float>(m - 1) / (static_cast<float>(m) * 0.5f) - 1.0f;
        const float dx = -(xNew + 1.0f) / (static_cast<float>(m) * 0.975f);
        // Slot n - 1 is written below, and slot n - 2 must keep its x, equal to the new point's,
        // or the closing stroke would not be vertical.
        for (std::int64_t i = 0; i + 2 < n; ++i) {
            lineVertices_[2 * i] += dx;
            lineTargetedVertices_[2 * i] += dx;
        }
        const auto last = static_cast<size_t>(n - 1);
        lineVertices_[2 * last] = xNew;
        lineVertices_[2 * last + 1] = value;
        lineTargetedVertices_[2 * last] = xNew;
        // The baseline follows the range, so the older vertices are rewritten too. A range of
        // 60..100 gives 54 + 0.025 * (105 - 54) = 55.275.
        for (size_t i = 0; i <= last; ++i) lineTargetedVertices_[2 * i + 1] = b;
        const int index = static_cast<int>(4 * last);
        putPalette(palette, index);
        putColor(barkColour, lineColorTargeted_.data(), index);
        return;
    }

    // The deque held m + 1 points for a moment; from here n equals m again and k is the last slot.
    plotPoints_.pop_front();
    n = numberOfPlotPoints();
    const auto k = static_cast<size_t>(n - 1);
    for (size_t i = 0; i < k; ++i) lineVertices_[2 * i + 1] = lineVertices_[2 * i + 3];
    lineVertices_[2 * k + 1] = value;
    for (size_t i = 0; i < k; ++i) lineTargetedVertices_[2 * i + 1] = b;
    // Source and destination overlap by all but one RGBA entry, hence memmove. With a capacity of
    // 1, k is 0 and nothing moves.
    auto shift = [k](Colours& a) { std::memmove(a.data(), a.data() + 4, 4 * k * sizeof(float)); };
    for (Colours* a : {&lineColorInner_, &lineColorMiddle_, &lineColorOuter_, &lineColorOuter2_, &lineColorOuter3_,
                       &lineColorOuter4_})
        shift(*a);
    const int index = static_cast<int>(4 * k);
    putPalette(palette, index);
    shift(lineColorTargeted_);
    putColor(barkColour, lineColorTargeted_.data(), index);
}

void LiveAmplitudeSeries::takeRange() {
    const std::int64_t n = numberOfPlotPoints();
    // With a single point there is nothing older to take the range over: keep the last one.
    if (n < 2)
        return;
    float lo = lineVertices_[1];
    float hi = lineVertices_[1];
    // The newest point, at n - 1, is left out, so a peak widens the range only when the next level
    // arrives. Values 40, 70, 130 give 40..100: the maximum is max(70, 100).
    for (std::int64_t i = 1; i <= n - 2; ++i) {
        lo = std::min(lo, lineVertices_[2 * i + 1]);
        hi = std::max(hi, lineVertices_[2 * i + 1]);
    }
    minPlottableValue_ = lo;
    maxPlottableValue_ = std::max(hi, kResetMaximum);
}

void LiveAmplitudeSeries::receiveLevel(const session::AdxDataPoint& point) {
    // The point is the model's; the floor applies to our copy only.
    session::AdxDataPoint p = point;
    if (!std::isfinite(p.plotValue) || p.plotValue < kMinimumPlotValue)
        p.plotValue = kMinimumPlotValue;
    // The append must come first, because takeRange reads the vertices it writes.
    addNewPlotPointToDataArray(p);
    takeRange();
}

bool LiveAmplitudeSeries::receiveSkipSection() {
    if (plotPoints_.empty())
        return false;
    // The copy also keeps the newest point's start time, so markBark treats the fillers as
    // starting together with it.
    session::AdxDataPoint filler = plotPoints_.back();
    filler.colourCodes = std::vector<frame::Colour>(6);
    filler.state = kStateSkipFiller;
    for (int i = 0; i < kSkipSectionPoints; ++i) {
        (*filler.colourCodes)[0] =
            i % 3 == 2 ? frame::Colour::fromRGBA(1.0, 1.0, 1.0, 1.0) : frame::Colour{};
        addNewPlotPointToDataArray(filler);
    }
    return true;
}

// Relies on start times not decreasing along the trace, since the walk ends at the first point
// that is too early. With starts 1.0, 1.5 and 2.0, a bark at 1.5 marks two points. The points' own
// state is left alone; only colours change.
int LiveAmplitudeSeries::markBark(double startTime) {
    const auto* barking = colours::getColorsForState(static_cast<int>(kStateBarking));
    Palette barkPalette{};
    if (barking)
        std::copy(barking->begin(), barking->end(), barkPalette.begin());
    int marked = 0;
    for (std::int64_t i = numberOfPlotPoints() - 1; i >= 0; --i) {
        const auto& p = plotPoints_[static_cast<size_t>(i)];
        // Written as a negation so that a NaN time ends the walk instead of marking everything.
        if (!(startTime <= p.startTimeIntoRecording))
            break;
        if (p.state == 5 || p.state == 6)
            continue;
        const int index = static_cast<int>(4 * i);
        if (!colourAnalysisOn_)
            putPalette(barkPalette, index);
        putColor(&targetedColor_, lineColorTargeted_.data(), index);
        ++marked;
    }
    if (marked > 0)
        ++changes_;
    return marked;
}

} // namespace screens
