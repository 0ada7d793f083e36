// Frequency pattern and peak colour statistics: a packet's spectrum becomes up to six peaks
// merged by colour, their colours, the analysis result's stored peaks, and the adaptive
// magnitude scale the colours and the hill filter use.

#include "session/AudioModel_colour.h"
#include "session/AudioModel.h"

#include "audio/RozeHillAnalysis.h"
#include "audio/RozeManager.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/AppDelegateHub.h"
#include "frame/UIColorProperties.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace session {

namespace {
namespace ucp = frame::UIColorProperties;

// Turns one packet's bin magnitudes into statistics and peaks, and peaks into colours, either
// directly or by way of the compact 16-bit form kept in an analysis result.
// generateFrequencyPatternStatistics finds the peaks; sortAndFilterFrequencyStats joins neighbours
// of like hue and puts the strongest first, and the colour functions take peaks from the front of
// the list. maintainPeakMagnitude keeps a sliding history of magnitudes and derives the plot's
// maximum and the hill filter cutoff from it, so earlier packets steer the next peak search.
// updateAnalysisResults and mergeAnalysisResults are a pair and must agree on the 9999 scale.
constexpr double kHueDistance = 0.073;
// The smallest history for which maintainPeakMagnitude finds all 20 places of its cutoff average:
// 26 * 0.75 truncates to place 19, and places 19 down to 0 are 20, while 25 values would give only
// 19.
constexpr int kScaleAdaptsFrom = 26;

std::pair<double, double> frequencyRange() {
    if (auto* hub = frame::AppDelegateHub::shared())
        return {hub->frequencyMapping_minFrequency(), hub->frequencyMapping_maxFrequency()};
    return {frame::AppDelegateHub::kDefaultMinFrequency, frame::AppDelegateHub::kDefaultMaxFrequency};
}

// Distance is measured in hue, not in hertz, so two peaks count as near when they would be drawn
// in nearly the same colour. Callers compare it with kHueDistance.
double hueDistance(double f1, double f2) { return std::fabs(ucp::getHueFromFrequency(f1) - ucp::getHueFromFrequency(f2)); }
} // namespace

AdxFrequencyStats AudioModel::generateFrequencyPatternStatistics(const float* m, std::size_t binCount, float d) {
    AdxFrequencyStats stats;
    // Written as !(d > 0) so that a NaN bin width is refused along with zero and negative ones.
    // Three bins are the least that leave a bin to search once bin 0 and the last bin are set
    // aside.
    if (!m || binCount < 3 || !(d > 0.0f)) return stats;
    auto [minF, maxF] = frequencyRange();
    // Both ends round up, and the top then steps back one, so the lower limit is included and the
    // upper one is not. With 10 Hz bins, 95 to 1000 Hz gives bins 10 to 99.
    long minBin = static_cast<long>(std::ceil(minF / d));
    // Bin 0 is the constant part of the signal, not a tone, so it is kept out even when the range
    // starts at 0 Hz.
    if (minBin <= 0) minBin = 1;
    long maxBin = static_cast<long>(std::ceil(maxF / d)) - 1;
    // A range above the spectrum's top (the session's Nyquist frequency) stops at the last bin
    // the peak search can read (it looks one bin past its last index).
    maxBin = std::min(maxBin, static_cast<long>(binCount) - 2);
    if (maxBin < minBin) return stats;

    float s = 0.0f, w = 0.0f;
    for (long i = minBin; i <= maxBin; ++i) {
        s += m[i];
        w += static_cast<float>(i) * d * m[i];
    }
    // The mean is weighted by magnitude. A silent packet has a sum of 0 and gets a mean of 0
    // instead of a division by zero.
    stats.meanFrequency = s > 0.0f ? w / s : 0.0f;
    float v = 0.0f;
    for (long i = 1; i <= maxBin; ++i) {
        float diff = static_cast<float>(i) * d - stats.meanFrequency;
        v += m[i] * diff * diff;
    }
    // The factor (maxBin - 1) / maxBin is 0 when maxBin is 1, and the sum is 0 in silence; the
    // test on the next line turns both cases into a deviation of 0.
    float denominator = s * static_cast<float>(maxBin - 1) / static_cast<float>(maxBin);
    stats.stddevOfFrequency = denominator > 0.0f ? std::sqrt(v / denominator) : 0.0f;
    stats.sumOfMag = s;

    float centres[512];
    for (int k = 0; k < 512; ++k) centres[k] = (static_cast<float>(k) + 0.5f) * d;
    // The cutoff passed here is the one maintainPeakMagnitude last settled on, so the two share
    // that member and need the same care about threads.
    stats.frequencyPeaks =
        audio::roze::countPeaksInBins(m, centres, static_cast<std::int32_t>(minBin), static_cast<std::uint32_t>(maxBin),
                                      minimumMagnitudeHillFilterCutoff_);
    return stats;
}

// Merges in one pass and compares each peak with the latest group only, so peaks of like hue are
// joined only when no different hue lies between them in the list. The copied result keeps the
// mean, deviation and sum of the input.
AdxFrequencyStats AudioModel::sortAndFilterFrequencyStats(const AdxFrequencyStats& given, float) {
    AdxFrequencyStats result = given;
    result.frequencyPeaks.peakData.clear();
    result.frequencyPeaks.numberOfPeaks = 0;
    auto [minF, maxF] = frequencyRange();
    std::vector<audio::RozeHillPeak> groups;
    double groupFrequency = 0.0;
    for (const auto& peak : given.frequencyPeaks.peakData) {
        if (peak.peakMeanFreq < minF || peak.peakMeanFreq > maxF) continue;
        // The comparison uses the frequency of the peak that opened the group, not the group's
        // shifting mean. A run of closely spaced peaks therefore cannot drag the group along and
        // swallow hues far from where it began.
        if (groups.empty() || hueDistance(groupFrequency, peak.peakMeanFreq) >= kHueDistance) {
            groups.push_back(peak);
            groupFrequency = peak.peakMeanFreq;
            continue;
        }
        auto& first = groups.back();
        const float m1 = first.peakMag, m2 = peak.peakMag;
        // Weighted by magnitude: 100 Hz at 1 joined with 200 Hz at 3 gives (100 + 600) / 4 = 175
        // Hz, with magnitude 4. Two peaks of zero magnitude keep the first one's frequency, which
        // avoids dividing by zero.
        if (m1 + m2 > 0.0f) first.peakMeanFreq = (first.peakMeanFreq * m1 + peak.peakMeanFreq * m2) / (m1 + m2);
        first.peakMag = m1 + m2;
        // Adding magnitudes can exceed the maximum copied from the input, so it is raised here; it
        // is never lowered.
        if (first.peakMag > result.frequencyPeaks.maximumPeakMag) result.frequencyPeaks.maximumPeakMag = first.peakMag;
    }
    // Strongest first, because the colour array and the stored result take peaks from the front
    // and drop the rest. Equal magnitudes keep their incoming order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const audio::RozeHillPeak& a, const audio::RozeHillPeak& b) { return a.peakMag > b.peakMag; });
    result.frequencyPeaks.peakData = std::move(groups);
    result.frequencyPeaks.numberOfPeaks = static_cast<float>(result.frequencyPeaks.peakData.size());
    return result;
}

// Keeps the same values twice: a ring in order of arrival, and a list sorted by size. Both must
// change together on each call, since the ring tells which entry of the sorted list has expired.
void AudioModel::maintainPeakMagnitude(float v) {
    constexpr std::uint64_t kSize = kPeakMagnitudeHistory;
    auto& values = previousPeakMagnitudeArray_;
    auto& order = peakMagnitudeOrder_;
    // A NaN compares false with everything and would break the sorted order the binary searches
    // rely on, and an infinity would spoil the mean, so both are entered as 0.
    if (!std::isfinite(v)) v = 0.0f;
    // Largest first, equal values the older (the smaller number) first.
    const auto larger = [](const PeakPlace& a, const PeakPlace& b) {
        return a.value > b.value || (a.value == b.value && a.number < b.number);
    };
    const std::uint64_t number = peakMagnitudesSeen_++;
    // This must happen before the slot is overwritten, as the old value is needed to find its
    // entry. With a history of 100, arrival 250 takes slot 50, which still holds arrival 150.
    if (number >= kSize) {
        // The oldest value leaves the order and its slot in the ring.
        const PeakPlace oldest{values[static_cast<std::size_t>(number % kSize)], number - kSize};
        const auto at = std::lower_bound(order.begin(), order.end(), oldest, larger);
        if (at != order.end() && at->number == oldest.number) order.erase(at);
    }
    values[static_cast<std::size_t>(number % kSize)] = v;
    const PeakPlace place{v, number};
    order.insert(std::upper_bound(order.begin(), order.end(), place, larger), place);

    const int n = static_cast<int>(std::min<std::uint64_t>(peakMagnitudesSeen_, kSize));
    float& cutoff = minimumMagnitudeHillFilterCutoff_;
    // Too little history to judge by: the maximum stays at its ceiling of 0.15 and the cutoff is
    // left unchanged.
    if (n < kScaleAdaptsFrom) {
        plot_.maximumPeakMagnitude = 0.15f;
        if (std::fabs(cutoff - 0.015f) > 0.001f) ucp::setMinimumBrightnessForMagnitude(cutoff, 0.15);
        return;
    }
    // The values oldest first: their position is their age, and the sums below add them in
    // that order, as ever.
    const std::uint64_t first = peakMagnitudesSeen_ - static_cast<std::uint64_t>(n);
    const std::size_t head = static_cast<std::size_t>(first % kSize);
    // The ring is read in two stretches. With 100 slots and 250 values seen, first is 150 and head
    // is 50, so slots 50 to 99 are read and then 0 to 49. Before the ring is full, head is 0 and
    // the second stretch is empty.
    const std::size_t tail = std::min<std::size_t>(static_cast<std::size_t>(n), kSize - head);
    const auto forEachOldestFirst = [&](auto&& f) {
        for (std::size_t i = head; i < head + tail; ++i) f(values[i]);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) - tail; ++i) f(values[i]);
    };
    double mean = 0.0;
    forEachOldestFirst([&mean](float x) { mean += x; });
    mean /= n;
    double var = 0.0;
    forEachOldestFirst([&var, mean](float x) { var += (x - mean) * (x - mean); });
    const double sd = std::sqrt(var / (n - 1));
    // Two deviations above the mean, held between 0.01 and 0.15: a mean of 0.04 with a deviation
    // of 0.02 gives 0.08, while 0.1 with 0.05 would give 0.2 and is held at 0.15.
    const float maxM = static_cast<float>(std::clamp(mean + 2.0 * sd, 0.01, 0.15));
    plot_.maximumPeakMagnitude = maxM;

    // The 20 places up to three quarters down the order, each weighted by the log of its
    // position (its age) + 1.
    const int k0 = static_cast<int>(static_cast<double>(n) * 0.75);
    double weighted = 0.0, weights = 0.0;
    for (int k = k0; k > k0 - 20 && k >= 0; --k) {
        const PeakPlace& p = order[static_cast<std::size_t>(k)];
        // Expired entries have already left the order, so no number is below first and the
        // unsigned subtraction cannot wrap. The oldest value has position 0 and weight log 1 = 0;
        // newer values weigh more.
        const std::uint64_t position = p.number - first;
        const double weight = std::log(static_cast<double>(position) + 1.0);
        weighted += p.value * weight;
        weights += weight;
    }
    const double c = weights > 0.0 ? weighted / weights : 0.0;
    // The cutoff is held between 0.0001 and 0.015: a result of 0.02 becomes 0.015, 0.00005 becomes
    // 0.0001, and 0.004 is used as it is.
    if (c > 0.015) {
        if (std::fabs(cutoff - 0.015f) <= 0.001f) return;
        ucp::setMinimumBrightnessForMagnitude(0.015, maxM);
        cutoff = 0.015f;
    } else if (c < 0.0001) {
        ucp::setMinimumBrightnessForMagnitude(0.0001, maxM);
        cutoff = 0.0001f;
    } else {
        ucp::setMinimumBrightnessForMagnitude(c, maxM);
        cutoff = static_cast<float>(c);
    }
}

void model_colour::clipPeakMagnitude(audio::RozeHillPeaks& peaks, float limit) {
    if (peaks.maximumPeakMag > limit) peaks.maximumPeakMag = limit;
    for (auto& p : peaks.peakData)
        if (p.peakMag > limit) p.peakMag = limit;
}

// The scale is the maximum given, or the peaks' own when none is given.
std::vector<frame::Colour> model_colour::getPlotColorsForPeaks(const audio::RozeHillPeaks& peaks, float,
                                                               std::optional<float> usingMaximumPeakMag) {
    const float maximum = usingMaximumPeakMag.value_or(peaks.maximumPeakMag);
    if (peaks.peakData.empty()) {
        const auto* set = ucp::getColorsForState(1);
        return set ? std::vector<frame::Colour>(set->begin(), set->end()) : std::vector<frame::Colour>(6);
    }
    std::vector<AdxFrequencyPeakObject> objects;
    for (const auto& p : peaks.peakData) objects.push_back({p.peakMeanFreq, p.peakMag});
    return model_colour::getColorArrayForFrequencyPeaks(objects, maximum);
}

// Peaks are used in the order given, so callers put the strongest first. With at least one peak
// the result has exactly six entries; with none it is the colour set for state 1, or six default
// colours if there is no such set.
std::vector<frame::Colour>
model_colour::getColorArrayForFrequencyPeaks(const std::vector<AdxFrequencyPeakObject>& peaks, float maximum) {
    if (peaks.empty()) {
        const auto* set = ucp::getColorsForState(1);
        return set ? std::vector<frame::Colour>(set->begin(), set->end()) : std::vector<frame::Colour>(6);
    }
    std::vector<frame::Colour> colours;
    for (std::size_t i = 0; i < peaks.size() && i < 6; ++i)
        colours.push_back(ucp::getColorFromFrequency(static_cast<float>(peaks[i].frequency), peaks[i].magnitude, maximum));
    // One or two peaks are padded to three colours with a copy of the last at 80 percent
    // brightness. A single peak of brightness 0.5 gives one colour at 0.5, two at 0.4 and then
    // three default ones.
    if (colours.size() < 3) {
        const frame::Colour last = colours.back();
        const frame::Colour dimmer =
            frame::Colour::fromHSBA(last.hue(), last.saturation(), 0.8 * last.brightness(), last.alpha());
        while (colours.size() < 3) colours.push_back(dimmer);
    }
    while (colours.size() < 6) colours.emplace_back();
    return colours;
}

// currentMaximumPeakMag must be set in the result beforehand, as magnitudes are stored relative to
// it. Slots beyond the last peak are not touched.
void model_colour::updateAnalysisResults(AdxAnalysisResultsObject& r, const audio::RozeHillPeaks& peaks, float) {
    const float maxM = r.currentMaximumPeakMag;
    for (std::size_t i = 0; i < peaks.peakData.size() && i < AdxAnalysisResultsObject::kPeakSlots; ++i) {
        const auto& p = peaks.peakData[i];
        // Whole hertz, with the fraction cut off and the value clamped first so that it fits 16
        // bits.
        r.peakFrequency[i] = static_cast<std::int16_t>(std::clamp(p.peakMeanFreq, 0.0f, 32767.0f));
        // Stored as a share of the maximum: 0.03 against 0.12 is a quarter, 2499.75, cut to 2499.
        // Anything above the maximum is stored as 9999, and so is every peak when the maximum is
        // 0.
        const double ratio = maxM > 0.0f ? std::min(static_cast<double>(p.peakMag) / maxM, 1.0) : 1.0;
        r.peakMag[i] = static_cast<std::int16_t>(std::max(0.0, ratio) * 9999.0);
    }
    // Three peaks given strongest first should not produce this, since the third would then be no
    // larger than the second; the log line points to unsorted input.
    if (r.peakMag[2] == 9999 && r.peakMag[1] < 9999 && r.peakFrequency[2] > 0)
        ADX_LOG("updateAnalysisResults. peakMag1: %d   peakMag2: %d   peakMag3: %d", r.peakMag[0], r.peakMag[1],
                r.peakMag[2]);
}

void model_colour::mergeAnalysisResults(const AdxAnalysisResultsObject& r, AdxDataPoint& point) {
    point.startTimeIntoRecording = r.startTimeIntoRecording;
    point.movingAverageMagnitude = r.movingAverageMagnitude;
    point.movingStddevOfMagnitude = r.movingStddevOfMagnitude;
    point.state = r.state;
    point.plotValue = r.decibels / 10.0;
    const float maxM = r.currentMaximumPeakMag;
    std::vector<AdxFrequencyPeakObject> peaks;
    for (std::size_t i = 0; i < AdxAnalysisResultsObject::kPeakSlots; ++i) {
        // A stored frequency of 0 marks an empty slot. The magnitude is scaled back by the same
        // maximum: 2499 against 0.12 gives just under 0.03.
        if (r.peakFrequency[i] > 0)
            peaks.push_back({static_cast<double>(r.peakFrequency[i]), maxM * r.peakMag[i] / 9999.0});
    }
    point.colourCodes = model_colour::getColorArrayForFrequencyPeaks(peaks, maxM);
}

// Picks the most saturated colour as the first, then the next in that order whose hue is clearly
// different.
void model_colour::getColourMajor1(std::optional<frame::Colour>& major1, std::optional<frame::Colour>& major2,
                                   const std::optional<frame::Colour>& c1, const std::optional<frame::Colour>& c2,
                                   const std::optional<frame::Colour>& c3, const std::optional<frame::Colour>& c4) {
    // The inputs are copied before the outputs are reset, so a caller may pass the same optional
    // as both.
    std::vector<frame::Colour> colours;
    for (const auto* c : {&c1, &c2, &c3, &c4})
        if (*c) colours.push_back(**c);
    major1.reset();
    major2.reset();
    if (colours.empty()) {
        ADX_LOG("getColourMajor1: no colour given");
        return;
    }
    std::stable_sort(colours.begin(), colours.end(), [](const frame::Colour& a, const frame::Colour& b) {
        // Exact comparisons are deliberate in effect: a tolerance here would make the order
        // inconsistent, which a sort does not allow.
        const double sa = ucp::saturation(a), sb = ucp::saturation(b);
        if (sa != sb) return sa > sb;
        const double fa = ucp::frequency(a), fb = ucp::frequency(b);
        if (fa != fb) return fa > fb;
        return ucp::alpha(a) > ucp::alpha(b);
    });
    major1 = colours[0];
    const double f1 = ucp::frequency(colours[0]);
    for (std::size_t i = 1; i < colours.size(); ++i) {
        if (hueDistance(f1, ucp::frequency(colours[i])) > kHueDistance) {
            major2 = colours[i];
            return;
        }
    }
    // No hue was far enough away, so the second in order is used all the same. A single colour
    // leaves major2 empty.
    if (colours.size() >= 2) major2 = colours[1];
}

} // namespace session
