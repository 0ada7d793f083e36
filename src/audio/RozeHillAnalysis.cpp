// Hill features and peak counting (RozeHillAnalysis.h).

#include "audio/RozeHillAnalysis.h"

#include "audio/TextFormat.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace audio::roze {

// ---------------------------------------------------------------------------------------
// The rising run of a hill's nodes
// ---------------------------------------------------------------------------------------

void retainAscendingHillNodesOnly(std::vector<RozeHillNode>& hillNodes) {
    // An empty list must leave here, as size() - 1 would wrap around.
    if (hillNodes.empty())
        return;
    // Finds where the strictly rising tail begins; equal neighbours end it. Peaks 5, 3, 1, 2, 4
    // stop at index 2, the node of peak 1, and the two nodes before it are erased.
    std::size_t j = hillNodes.size() - 1;
    while (j > 0 && hillNodes[j - 1].peakMagnitude < hillNodes[j].peakMagnitude)
        --j;
    if (j == 0)
        return;
    // The tail may be only the last part of a longer climb broken by a small dip, so an earlier
    // start is looked for. This needs at least two nodes before j, because the search steps over
    // the one directly before it.
    if (j > 1)
        j = checkHillNodesForPriorAscent(hillNodes, j, hillNodes[j].peakMagnitude);
    if (j >= 1)
        hillNodes.erase(hillNodes.begin(), hillNodes.begin() + static_cast<std::ptrdiff_t>(j));
}

std::size_t checkHillNodesForPriorAscent(const std::vector<RozeHillNode>& hillNodes, std::size_t lastIndex,
                                         float lastValue) {
    // Walks back from lastIndex - 2 (stepping over a one-node dip) for lower nodes; it gives
    // up at the first rise after a lower node, or after six nodes without one.
    std::size_t L0 = std::min(lastIndex, hillNodes.size());
    float v = lastValue;
    // Each pass moves to the lowest node it can reach, with v following its magnitude. For peaks
    // 1, 3, 5, 4, 6 the tail starts at index 3 (peak 4); the pass skips 5, takes 3 and then 1, and
    // returns 0, so the whole list is kept.
    while (L0 >= 2) {
        std::size_t r = L0;
        for (std::size_t i = L0 - 1; i-- > 0;) {
            const float p = hillNodes[i].peakMagnitude;
            if (p < v) {
                v = p;
                r = i;
            } else if (r != L0 && p > v) {
                break;
            } else if (r == L0 && i + 6 < L0) {
                break;
            }
        }
        // A pass that went back at least three nodes is repeated from its new low point. L0
        // shrinks on every repeat, so the loop ends; a pass that finds no lower node returns its
        // own starting index.
        if (r >= 2 && r + 2 < L0) {
            L0 = r;
            continue;
        }
        return r;
    }
    return L0;
}

std::string getRhmsProgressionOfHillNodes(const std::vector<RozeHillNode>& hillNodes) {
    std::string text;
    for (std::size_t i = 0; i < hillNodes.size(); ++i) {
        if (i > 0)
            text += "\n";
        const RozeHillNode& node = hillNodes[i];
        text += textFormat("%d\tsDevRHMag: %f\tsDevRHSdev: %f\tbaselineSdevMag: %f\tPeakMag: %f", int(i + 1),
                           node.stddevRunningHillMagnitude, node.stddevRunningHillStddev, node.stddevBaselineMagnitude,
                           node.peakMagnitude);
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// Hill features and peak counting
// ---------------------------------------------------------------------------------------

void analyseHillNodes(const std::vector<RozeHillNode>& hillNodes, RozeSamplePacket& rozeSamplePkt,
                      float withMaximumMag) {
    const std::size_t count = hillNodes.size();
    // Slopes need two nodes, and the total duration below reads node 1. With fewer, the packet's
    // hill fields are left as they were.
    if (count < 2) {
        ADX_LOG("A hill of %zu nodes has no features", count);
        return;
    }
    const float M = withMaximumMag;
    // Position 0 holds 0 so that the peak counter sees the hill rise from nothing.
    std::vector<float> peaks(count + 1, 0.0f);
    std::vector<float> frequencies(count + 1, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        peaks[i + 1] = hillNodes[i].peakMagnitude;
        frequencies[i + 1] = hillNodes[i].meanFrequency;
    }

    // The section remembers what came before the current step, which one pair of slopes cannot
    // tell. It decides whether a step counts towards the rise or fall averages and whether a
    // valley may set the fall minimum.
    enum Section { kRising = 3, kPastTop = 4, kFalling = 5, kPastValley = 6 };
    const float start = hillNodes[0].peakMagnitude;
    double previousTime = hillNodes[0].secondsFromHillStart;
    float previousPeak = start;
    // A tiny positive slope makes the hill count as already rising at its first node: a first step
    // upwards continues a rise, and a first step downwards makes node 0 a top. Zero would send
    // that step to the flat cases instead.
    float previousSlope = 1e-5f;
    int section = kRising;
    float runningMaximum = 0, steepestRise = 0, steepestFall = 0;
    double riseTime = 0, fallTime = 0;
    float riseDeviationSum = 0, fallDeviationSum = 0;
    int riseCount = 0, fallCount = 0;
    float riseMeanFrequency = 0, fallMeanFrequency = 0;
    bool riseFrequencySeen = false, fallFrequencySeen = false;
    float top = 0, fallMinimum = 0;
    double leading = 0, middle = 0, peakPlateau = 0, valleyPlateau = 0;
    double lastStep = 0;

    for (std::size_t i = 1; i < count; ++i) {
        const RozeHillNode& node = hillNodes[i];
        const double dt = node.secondsFromHillStart - previousTime;
        const float v = node.peakMagnitude;
        const float slope = static_cast<float>((double(v) - previousPeak) / dt);
        lastStep = dt;
        // Flat steps add to neither duration. The running maximum takes in only nodes reached by a
        // rise, so the starting magnitude is not part of it.
        if (slope > 0) {
            runningMaximum = std::max(runningMaximum, v);
            steepestRise = std::max(steepestRise, slope);
            riseTime += dt;
        }
        if (slope < 0) {
            fallTime += dt;
            steepestFall = std::min(steepestFall, slope);
        }

        bool turn = false;
        if (previousSlope > 0 && slope > 0) {
            if (section == kRising || section == kPastValley) {
                riseDeviationSum += node.stddevPeakMagnitude;
                if (node.meanFrequency > 0) {
                    // Running mean without a stored sum: the old mean is weighted by the steps
                    // counted so far. Frequencies 100 and then 200 give (200 + 1 x 100) / 2 = 150.
                    // The count must therefore be raised after this line, not before.
                    riseMeanFrequency =
                        riseFrequencySeen
                            ? (node.meanFrequency + float(riseCount) * riseMeanFrequency) / float(riseCount + 1)
                            : node.meanFrequency;
                    riseFrequencySeen = true;
                }
                ++riseCount;
                section = kRising;
            }
        } else if (previousSlope < 0 && slope < 0) {
            if (section == kPastTop || section == kFalling) {
                fallDeviationSum += node.stddevPeakMagnitude;
                if (node.meanFrequency > 0) {
                    fallMeanFrequency =
                        fallFrequencySeen
                            ? (node.meanFrequency + float(fallCount) * fallMeanFrequency) / float(fallCount + 1)
                            : node.meanFrequency;
                    fallFrequencySeen = true;
                }
                ++fallCount;
                section = kFalling;
            }
        } else if (previousSlope > 0 && slope < 0) { // a top
            // A turn is noticed one step late, so the top's magnitude is previousPeak, not v. A
            // higher top discards the fall minimum found so far, so that the next one belongs to
            // the descent after this top.
            if (section == kRising) {
                if (previousPeak > top)
                    fallMinimum = 0;
                top = std::max(top, previousPeak);
            }
            if (section != kFalling)
                section = kPastTop;
            turn = true;
        } else if (previousSlope < 0 && slope > 0) { // a valley
            // A valley only one step after a top is taken as a brief dip and sets no fall minimum,
            // unless the hill ends on this step and no later valley can follow.
            const bool lastNode = i == count - 1;
            if (section == kPastTop && !lastNode) {
                section = kPastValley;
            } else if (section == kFalling || section == kPastTop) {
                // Zero stands for "no minimum yet", so the first valley is accepted whatever its
                // height.
                if (previousPeak < fallMinimum || fallMinimum == 0)
                    fallMinimum = previousPeak;
                // After a deep fall the top is forgotten, so the next top reached from the rising
                // section counts as higher and restarts the fall minimum. With start 2, running
                // maximum and M 12, top 12 and valley 6, the drop of 6 exceeds 0.2 x 10 = 2 and
                // the top is cleared.
                if (runningMaximum > 0.05f * M && top - fallMinimum > 0.2f * (runningMaximum - start))
                    top = 0;
                section = kPastValley;
            }
            turn = true;
        } else if (previousSlope < 0 && slope == 0) {
            section = kPastValley;
        } else if (previousSlope > 0 && slope == 0) {
            section = kPastTop;
        } else if (previousSlope == 0 && slope < 0) {
            section = kFalling;
        } else if (previousSlope == 0 && slope > 0) {
            section = kRising;
        } else if (previousSlope == 0 && slope == 0) {
            // flat after flat: nothing changes
        } else {
            // Reached when a slope is not a number, since such a value fails every comparison
            // above. Two nodes with equal time and equal peak give 0 / 0; the step after them
            // lands here too, through previousSlope.
            ADX_LOG("MISSED AN ALTERNATIVE - CurrentTime: %f/tPrevSlope: %f\tthisSlope: %f",
                    rozeSamplePkt.currentTime(), double(previousSlope), double(slope));
        }

        // Sorts the step after a turn by the height p of the turning node. With start 10 and
        // running maximum 30, p = 25 is above 24 and counts as peak plateau, p = 13 is below 14
        // and counts as valley plateau, and p = 18 is middle. Until the maximum reaches 1.5 times
        // the start, turns count as leading. The same time has already gone to the ascent or
        // descent, so these durations overlap with those.
        if (turn) {
            const float p = previousPeak;
            if (0.8f * runningMaximum <= 1.2f * start)
                leading += dt;
            else if (p > 0.8f * runningMaximum)
                peakPlateau += dt;
            else if (p < start + 0.2f * (runningMaximum - start))
                valleyPlateau += dt;
            else
                middle += dt;
        }

        previousTime = node.secondsFromHillStart;
        previousSlope = slope;
        previousPeak = v;
    }

    // The hill's real duration: its nodes are one block apart, so the last node's time plus
    // one block (node 1's time) is count blocks.
    const double total = hillNodes.back().secondsFromHillStart + hillNodes[1].secondsFromHillStart;
    rozeSamplePkt.setTfrHillTotalDuration(total);
    rozeSamplePkt.setTfrHillObservations(static_cast<std::int64_t>(count));
    // The threshold is a tenth of the hill's maximum: with M = 20 a peak must stand more than 2
    // above the valley before it.
    rozeSamplePkt.setTfrHillPeaks(
        countPeaksInBins(peaks.data(), frequencies.data(), 1, static_cast<std::uint32_t>(count - 1), 0.1f * M));
    rozeSamplePkt.setTfrHillStartingMagnitude(start);
    rozeSamplePkt.setTfrHillAscentDuration(riseTime);
    rozeSamplePkt.setTfrHillAscentSlope(steepestRise);
    rozeSamplePkt.setTfrHillAscentMaximumMag(M);
    // A hill without a counted rising step reports 0 rather than dividing by zero.
    rozeSamplePkt.setTfrHillAscentMeanStdOverBg(riseCount > 0 ? riseDeviationSum / float(riseCount) : 0.0f);
    rozeSamplePkt.setTfrHillAscentMeanFrequency(riseMeanFrequency);
    rozeSamplePkt.setTfrHillDescentDuration(fallTime);
    rozeSamplePkt.setTfrHillDescentSlope(steepestFall);
    rozeSamplePkt.setTfrHillDescentMinimumMag(fallMinimum);
    rozeSamplePkt.setTfrHillDescentMeanStdOverBg(fallCount > 0 ? fallDeviationSum / float(fallCount) : 0.0f);
    rozeSamplePkt.setTfrHillDescentMeanFrequency(fallMeanFrequency);
    rozeSamplePkt.setTfrHillPeakPlateauDuration(peakPlateau);
    rozeSamplePkt.setTfrHillValleyPlateauDuration(valleyPlateau);
    rozeSamplePkt.setTfrHillMiddleFlipFlopping(middle);
    rozeSamplePkt.setTfrHillLeadingFlipFlopping(leading);

    // Two consistency checks, diagnostics only.
    const double accounted = lastStep + riseTime + fallTime + leading + middle + peakPlateau + valleyPlateau;
    // lastStep stands in for the one extra block contained in total. The margin of 0.01 s absorbs
    // rounding, and only a shortfall is logged.
    if (accounted + 0.01 < total)
        platform::Log::writeLine(textFormat(
            "Diff: %f\tTotal: %f\tAscent: %f\tDescent: %f\tLeading: %f\tMiddle: %f\tPeak Plateau: %f\tValley "
            "Plateau: %f",
            total - accounted, total, riseTime, fallTime, leading, middle, peakPlateau, valleyPlateau));
    // An exact comparison, meant for an M that is itself one of the node magnitudes. A hill whose
    // first node is its highest also ends up here, because the running maximum leaves the start
    // out.
    if (runningMaximum != M) {
        ADX_LOG("hillMaximumMag: %f\thillMaximumMagSoFar: %f", double(M), double(runningMaximum));
        std::string list;
        for (const RozeHillNode& node : hillNodes) {
            list += '\n';
            list += node.description();
        }
        ADX_LOG("\nhillNodeElements\n%s", list.c_str());
    }
}

RozeHillPeaks countPeaksInBins(const float* magnitudes, const float* withFrequency, std::int32_t minIndex,
                               std::uint32_t maxIndex, float peakThreshold) {
    RozeHillPeaks result;
    if (!magnitudes || !withFrequency)
        return result;
    const float* m = magnitudes;
    // Both limits are widened to signed 64 bits so that they compare correctly; a negative
    // minIndex set against an unsigned maxIndex would turn into a huge number.
    const std::int64_t a = minIndex;
    const std::int64_t b = maxIndex;
    const float h = peakThreshold;

    float maximum = 0;
    for (std::int64_t i = std::max<std::int64_t>(a, 0); i <= b; ++i)
        maximum = std::max(maximum, m[i]);
    result.maximumPeakMag = maximum;

    double sumOfPeaks = 0;
    // Stores a copy of the open peak completed with the valley that ends it. The caller resets the
    // open peak, since the walk may need it further.
    auto record = [&](const RozeHillPeak& open, std::int64_t index, float magnitude) {
        RozeHillPeak peak = open;
        peak.postValleyIndex = static_cast<float>(index);
        peak.postValleyMag = magnitude;
        result.peakData.push_back(peak);
        sumOfPeaks += peak.peakMag;
    };

    if (b >= 1) {
        // The walk starts at index 1 whatever minIndex is, as though a zero came before it. The
        // first valley is m[1], so the first peak has to rise more than h above that sample.
        float prev = 0, prevDiff = 0, next = 0, nextDiff = 0, next2 = 0;
        RozeHillPeak open; // the peak being followed, with the valley before it
        open.priorValleyIndex = 0;
        open.priorValleyMag = m[1];
        bool inPeak = false;
        for (std::int64_t i = 1; i <= b; ++i) {
            const float cur = m[i];
            const float diff = cur - prev;
            // The guards keep the lookahead within maxIndex; near the end, next and next2 hold the
            // values read earlier.
            if (i < b) {
                next = m[i + 1];
                nextDiff = next - cur;
            }
            if (i < b - 1)
                next2 = m[i + 2];
            // Only a single lowest sample is a valley. A flat bottom such as 5, 3, 3, 6 has none
            // and so closes no peak.
            const bool valley = diff < 0 && nextDiff > 0;
            // A one-sample dip straight back above the peak's level does not end it, nor
            // does a valley that drops much further right after.
            const bool rebound = prevDiff > 0 && diff < 0 && next > cur + h;
            const bool deep = valley && next2 < cur - h;

            // The last sample can close a peak but never be its top. An open peak is recorded here
            // without having to drop by h first.
            if (i == b) {
                if (inPeak)
                    record(open, b, cur);
                break;
            }
            if (diff > 0) {
                if (prev > 0)
                    open.peakAscentRatio = std::max(open.peakAscentRatio, cur / prev);
                // A peak opens once the climb from the valley before it exceeds h; from then on
                // the highest sample is kept, and the first of equal ones.
                if (cur - open.priorValleyMag > h) {
                    inPeak = true;
                    if (cur > open.peakMag) {
                        open.peakIndex = static_cast<float>(i);
                        open.peakMag = cur;
                        open.peakMeanFreq = withFrequency[i];
                    }
                }
            } else if (!valley) {
                if (prev > 0 && diff < 0)
                    open.peakDescentRatio = std::max(open.peakDescentRatio, prev / cur);
            } else {
                if (prev > 0)
                    open.peakDescentRatio = std::max(open.peakDescentRatio, prev / cur);
                if (inPeak && !rebound && !deep) {
                    // The fall must exceed h as well, otherwise the peak stays open and ripples
                    // merge into it. With h = 2, the samples 1, 5, 4, 6, 2, 3 from index 1 drop by
                    // only 1 after the 5, so the walk goes on to the 6 and closes one peak at the
                    // 2.
                    if (open.peakMag - cur > h) {
                        // A peak that closes before the first index of interest is not
                        // counted, but the walk starts afresh from its valley all the same.
                        if (i >= a)
                            record(open, i, cur);
                        // Clears the peak height and both ratios, which would otherwise carry over
                        // into the next peak. The closing valley becomes the one before that peak.
                        open = RozeHillPeak{};
                        open.priorValleyIndex = static_cast<float>(i);
                        open.priorValleyMag = cur;
                        inPeak = false;
                    }
                } else if (!inPeak && cur < open.priorValleyMag) {
                    // Between peaks the lowest valley so far is the base from which the next rise
                    // is measured.
                    open.priorValleyIndex = static_cast<float>(i);
                    open.priorValleyMag = cur;
                }
            }
            prevDiff = diff;
            prev = cur;
        }
    }

    const std::size_t found = result.peakData.size();
    result.numberOfPeaks = static_cast<float>(found);
    if (found == 1) {
        // The mean of one peak is that peak; it has no spread.
        result.meanPeakMag = result.peakData.front().peakMag;
        result.stddevOfPeakMagnitudes = 0;
    } else if (found >= 2) {
        // Sample deviation with n - 1, hence the separate case for a single peak: peaks 4 and 8
        // have mean 6 and squares 8, giving sqrt(8 / 1) = 2.83.
        const double mean = sumOfPeaks / double(found);
        double squares = 0;
        for (const RozeHillPeak& p : result.peakData)
            squares += (p.peakMag - mean) * (p.peakMag - mean);
        result.meanPeakMag = static_cast<float>(mean);
        result.stddevOfPeakMagnitudes = static_cast<float>(std::sqrt(squares / double(found - 1)));
    }
    return result;
}

} // namespace audio::roze
