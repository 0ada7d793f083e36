// The bark score of a finished hill.

#include "session/AdxReprimandManager.h"

#include "audio/RozeHillAnalysis.h"
#include "audio/RozeManager.h"
#include "frame/Common.h"

#include <algorithm>
#include <cmath>

namespace session {

float AdxReprimandManager::scoreForValue(float value, float inRangeFrom, float to) {
    if (inRangeFrom <= value && value <= to)
        return 1.0f;
    // For a value of 0 and the range 0.99 to 5.8, half the width is 2.405 and the score is 1 -
    // 0.99 / 2.405, about 0.59. A NaN value comes out as NaN, not 0.
    const float d = value < inRangeFrom ? inRangeFrom - value : value - to;
    const float score = 1.0f + d / ((to - inRangeFrom) * -0.5f);
    return score < 0.0f ? 0.0f : score;
}

float AdxReprimandManager::scoreForMean(float mean, float withStandardDeviation, float inRangeFrom, float to,
                                        float withMaxDeviation) {
    float score = 1.0f;
    if (!(inRangeFrom <= mean && mean <= to)) {
        const float d = mean < inRangeFrom ? inRangeFrom - mean : mean - to;
        score = 1.0f + d / ((to - inRangeFrom) * -0.5f);
    }
    // For the range 3 to 11 with a maximum of 4.5, a mean of 13 scores 0.5 and a deviation of 5.4
    // takes off 2 x 0.9 / 4.5 = 0.4, leaving 0.1. A mean inside the range falls to 0 at one and a
    // half times the maximum.
    if (withStandardDeviation > withMaxDeviation)
        score = static_cast<float>(static_cast<double>(score) -
                                   2.0 * (static_cast<double>(withStandardDeviation) - withMaxDeviation) /
                                       static_cast<double>(withMaxDeviation));
    return score < 0.0f ? 0.0f : score;
}

// Two parts come from the spectrum of the rise over the baseline, two from the frequencies of the
// hill's own peaks and four from the lengths and ratios of those peaks.
std::optional<AdxReprimandManager::BarkScore> AdxReprimandManager::scoreHill(const audio::RozeSamplePacket& packet,
                                                                             float rangeStart, float rangeEnd) {
    const audio::RozeHillPeaks& hill = packet.tfrHillPeaks();
    const float n = hill.numberOfPeaks;
    // The negation refuses NaN too, and keeps the divisions by n below away from 0.
    if (!(n > 0.0f))
        return std::nullopt;

    // Frequencies and the spectrum of the hill's rise over the baseline, kept on the stack.
    float frequencies[kBins];
    float diff[kBins];
    const float perBin = static_cast<float>(packet.frequencyPerBin());
    const float* ascent = packet.hillAscentMagMeanOfBins();
    const float* baseline = packet.magMeanOfBaselineFrequencyBinsForInterval();
    for (int i = 0; i < kBins; ++i) {
        frequencies[i] = perBin * static_cast<float>(i);
        // Bins that fell below the baseline become a tiny positive value, and one very loud bin
        // cannot add more than 100 to the sum.
        diff[i] = std::clamp(ascent[i] - baseline[i], 1.0e-5f, 100.0f);
    }
    // Leaving out the first and last bin gives each counted bin a neighbour on both sides.
    constexpr int kFirst = 1, kLast = kBins - 2, kCount = kLast - kFirst + 1; // bins 1 .. 510
    float sum = 0.0f, sumOfSquares = 0.0f;
    for (int i = kFirst; i <= kLast; ++i) {
        sum += diff[i];
        sumOfSquares += diff[i] * diff[i];
    }
    const float mean = sum / kCount;
    const float variance = (kCount * sumOfSquares - sum * sum) / static_cast<float>(kCount * (kCount - 1));
    // Rounding can leave the variance of a nearly flat spectrum slightly below 0, and its root
    // would then be NaN.
    const float spread = std::sqrt(std::max(0.0f, variance));
    const audio::RozeHillPeaks differencePeaks =
        audio::roze::countPeaksInBins(diff, frequencies, kFirst, kLast, mean + spread);
    if (differencePeaks.numberOfPeaks == 0.0f) {
        frame::Common::dumpFloatArray(packet.magMeanOfFrequencyBinsForInterval(), kBins, "Mag");
        frame::Common::dumpFloatArray(packet.magMeanOfBaselineFrequencyBinsForInterval(), kBins, "Baseline");
    }

    float inRange = 0.0f, magIn = 0.0f, magOut = 0.0f;
    for (const audio::RozeHillPeak& p : differencePeaks.peakData) {
        if (rangeStart <= p.peakMeanFreq && p.peakMeanFreq <= rangeEnd) {
            inRange += 1.0f;
            magIn += p.peakMag;
        } else {
            magOut += p.peakMag;
        }
    }

    BarkScore score;
    // One to five peaks in range give 1, none gives 0.59, six give 0.92 and nine or more give 0.
    score.s[0] = scoreForValue(inRange, 0.99f, 5.8f);
    score.s[1] = magIn / (magIn + magOut); // NaN without difference peaks: not a bark

    // The hill's own peaks: frequency, ascent and descent lengths and ratios. Means divide by
    // the hill's count of peaks.
    float sumF = 0, sumQ = 0, sumA = 0, sumB = 0, sumR = 0, sumD = 0;
    for (std::size_t j = 0; j < hill.peakData.size(); ++j) {
        const audio::RozeHillPeak& p = hill.peakData[j];
        sumF += p.peakMeanFreq;
        sumQ += scoreForValue(p.peakMeanFreq, rangeStart, rangeEnd);
        float a = p.peakIndex - p.priorValleyIndex;
        // A long gentle first rise is the hill's onset, not its shape.
        if (j == 0 && a >= 8.0f && p.peakAscentRatio > 4.0f)
            a = 6.0f;
        sumA += a;
        sumB += p.postValleyIndex - p.peakIndex;
        sumR += p.peakAscentRatio;
        sumD += p.peakDescentRatio;
    }
    const float meanF = sumF / n, meanA = sumA / n, meanB = sumB / n, meanR = sumR / n, meanD = sumD / n;

    float sdF = 0, sdA = 0, sdB = 0, sdR = 0, sdD = 0;
    // A single peak has no spread: the deviations stay 0, so s[2] is 1 and the four mean scores
    // lose nothing.
    if (n > 1.0f) {
        float qF = 0, qA = 0, qB = 0, qR = 0, qD = 0;
        const auto square = [](float v, float m) {
            const double d = static_cast<double>(v) - static_cast<double>(m);
            return d * d;
        };
        for (const audio::RozeHillPeak& p : hill.peakData) {
            qF = static_cast<float>(qF + square(p.peakMeanFreq, meanF));
            qA = static_cast<float>(qA + square(p.peakIndex - p.priorValleyIndex, meanA));
            qB = static_cast<float>(qB + square(p.postValleyIndex - p.peakIndex, meanB));
            qR = static_cast<float>(qR + square(p.peakAscentRatio, meanR));
            qD = static_cast<float>(qD + square(p.peakDescentRatio, meanD));
        }
        sdF = std::sqrt(qF / n);
        sdA = std::sqrt(qA / n);
        sdB = std::sqrt(qB / n);
        sdR = std::sqrt(qR / n);
        sdD = std::sqrt(qD / n);
    }

    // A mean of 1,000 Hz with a deviation of 200 Hz gives 0.8. There is no floor here, so a
    // deviation above the mean makes this part negative.
    score.s[2] = 1.0f - sdF / meanF;
    score.s[3] = sumQ / n;
    score.s[4] = scoreForMean(meanA, sdA, 3.0f, 11.0f, 4.5f);
    score.s[5] = scoreForMean(meanB, sdB, 2.0f, 8.0f, 3.5f);
    score.s[6] = scoreForMean(meanR, sdR, 4.0f, 40.0f, 20.0f);
    score.s[7] = scoreForMean(meanD, sdD, 1.5f, 3.2f, 1.5f);
    // With positive frequencies and magnitudes each part is at most 1 and the total at most 8, so
    // a bark may lose less than 0.75 in all, and a single part at 0 is enough to refuse the hill.
    // NaN in one part makes the total NaN, which isBark answers with false.
    score.total = score.s[1] + score.s[0] + score.s[2] + score.s[3] + score.s[4] + score.s[5] + score.s[6] + score.s[7];
    return score;
}

} // namespace session
