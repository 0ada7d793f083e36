// Target-band statistics and hill detection: the background level of the band, the rise and
// fall of a hill and its end votes, and the packets handed to the delegate. The block analysis
// that calls it is in RozeManager_analysis.cpp, the hill features and peak counting in
// RozeHillAnalysis.cpp.
//
// Everything here runs on the engine queue (or the replay analysis path, never at the same
// time), so the detector state is used by one thread at a time. The flags that other
// threads raise (interruption, block-size restart) are taken with an atomic exchange.

#include "audio/RozeManager.h"

#include "audio/RozeAnalysisMath.h"
#include "audio/RozeHillAnalysis.h"
#include "audio/TextFormat.h"
#include "platform/Log.h"
#include "platform/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace audio {
namespace dsp = platform::dsp;

namespace {

// Room kept for the node list so that a long hill does not reallocate it block by block.
constexpr std::size_t kNodeListReserve = 4096;

// Seconds a hill may run without raising the rise flag and still be completed by the end
// votes. A dog barks in runs: two or three barks in a row and their fading make one hill of
// up to about two seconds, which a shorter bound would drop as a false start. An engine, a
// siren or a song goes on far longer; kept open, it would end as a completed hill full of
// peaks, counted as many barks.
constexpr double kLongestUnrisenHill = 2.0;

// Calls into the delegate are made from the engine queue; nothing a delegate throws may
// stop the analysis or leave the queue.
template <class F> void callDelegate(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        ADX_LOG("Delegate %s failed: %s", what, e.what());
    } catch (...) {
        ADX_LOG("Delegate %s failed", what);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// Target-band statistics and hill detection
// ---------------------------------------------------------------------------------------

void RozeManager::updateDetectorGeometry(std::uint32_t numberOfFrames, double samplingRate, std::uint32_t minBin,
                                         std::uint32_t maxBin) {
    RozeDetectorState& d = detector_;
    d.halfFrames = numberOfFrames / 2;
    d.bandLength = std::min<std::int64_t>(std::int64_t{maxBin} - minBin + 1, d.halfFrames);
    d.frequencyPerBin = static_cast<float>(samplingRate / numberOfFrames);
    d.secondsPerBlock = static_cast<float>(numberOfFrames / samplingRate);
    d.geometryFrames = numberOfFrames;
    d.geometryRate = samplingRate;
    d.geometryMinBin = minBin;
    d.geometryMaxBin = maxBin;
}

void RozeManager::resetDetector(std::uint32_t numberOfFrames, double samplingRate, std::uint32_t minBin,
                                std::uint32_t maxBin) {
    RozeDetectorState& d = detector_;
    d.hillState = 0;
    d.recentRing.fill(0.0f);
    d.recentRingCount = 0;
    std::fill(d.backgroundWindow.begin(), d.backgroundWindow.end(), 0.0f);
    d.backgroundWindowCount = 0;
    d.backgroundOddReported = false;
    d.backgroundWindowNext = 0;
    d.lastPeak = d.peakSum = d.peakSumOfSquares = d.peakMean = d.peakDeviation = d.peakCount = 0.0f;
    d.hillMaximum = d.hillStartMagnitude = 0.0f;
    updateDetectorGeometry(numberOfFrames, samplingRate, minBin, maxBin);
    d.intervalAccumulator.fill(0.0f);
    d.intervalCount = 0;
    d.ascentAccumulator.fill(0.0f);
    d.ascentCount = 0;
    d.descentAccumulator.fill(0.0f);
    d.descentCount = 0;
    d.perBinCount = 0;
    d.perBinSum.fill(0.0f);
    d.perBinSumOfSquares.fill(0.0f);
    d.perBinMean.fill(0.0f);
    d.nodes.clear();
    // The baseline is kept: it describes the room, not the session.
}

void RozeManager::accumulateHillSpectrum(const float* magnitudes) {
    RozeDetectorState& d = detector_;
    const std::size_t count = d.nodes.size();
    if (count < 2)
        return;
    const std::size_t n = static_cast<std::size_t>(d.halfFrames);
    if (d.nodes[count - 1].peakMagnitude > d.nodes[count - 2].peakMagnitude) {
        dsp::add(d.ascentAccumulator.data(), magnitudes, d.ascentAccumulator.data(), n);
        d.ascentCount += 1;
    } else {
        dsp::add(d.descentAccumulator.data(), magnitudes, d.descentAccumulator.data(), n);
        d.descentCount += 1;
    }
}

void RozeManager::closeHill(const float* magnitudes) {
    RozeDetectorState& d = detector_;
    roze::retainAscendingHillNodesOnly(d.nodes);
    d.hillStartMagnitude = 0.0f;
    d.ascentAccumulator.fill(0.0f);
    d.descentAccumulator.fill(0.0f);
    d.ascentCount = d.descentCount = 0;
    d.hillState = 0;
    d.riseFlag = d.startFlag = false;
    // The block that closed a hill is the first block of the next one's ascent.
    std::copy(magnitudes, magnitudes + d.halfFrames, d.ascentAccumulator.begin());
    d.ascentCount = 1;
}

void RozeManager::generateTargettedFrequencyRangeStatistics(float* magnitudes, double packetCount,
                                                            std::uint32_t numberOfFrames, double samplingRate,
                                                            const std::shared_ptr<RozeSamplePacket>& rozeSamplePkt,
                                                            std::uint32_t targettedFrequencyRangeMinimumBin,
                                                            std::uint32_t targettedFrequencyRangeMaximumBin) {
    if (!magnitudes || !rozeSamplePkt)
        return;
    const std::uint32_t minBin = targettedFrequencyRangeMinimumBin;
    const std::uint32_t maxBin = targettedFrequencyRangeMaximumBin;
    if (!analysisGeometryIsValid(numberOfFrames, samplingRate, minBin, maxBin))
        return;

    RozeDetectorState& d = detector_;
    RozeSamplePacket& pkt = *rozeSamplePkt;
    const double sensitivity = audioSensitivityFactor();
    const bool autoSensitivity = isAutoAudioSensitivityOn();

    // The block geometry is known from the first block on, whether or not a reset follows,
    // and follows a change of block length, rate or band at once.
    if (!d.initialised) {
        d.initialised = true;
        d.backgroundWindowCapacity =
            std::max<std::size_t>(1, static_cast<std::size_t>(20.0 / (double(numberOfFrames) / samplingRate)));
        d.backgroundWindow.assign(d.backgroundWindowCapacity, 0.0f);
        d.nodes.reserve(kNodeListReserve);
        updateDetectorGeometry(numberOfFrames, samplingRate, minBin, maxBin);
    } else if (d.geometryFrames != numberOfFrames || d.geometryRate != samplingRate || d.geometryMinBin != minBin ||
               d.geometryMaxBin != maxBin) {
        updateDetectorGeometry(numberOfFrames, samplingRate, minBin, maxBin);
    }

    // Sensitivity: a new factor moves the start threshold; the detector starts afresh at
    // a session's first block or on a change of factor, unless automatic sensitivity is
    // on and the change is small (then what was learnt carries over).
    const double change = std::fabs(double(d.lastSensitivity) - sensitivity);
    bool resetTest = true;
    if (change > 1e-5) {
        d.lastSensitivity = static_cast<float>(sensitivity);
        d.startThreshold = static_cast<float>(15.0 / std::pow(sensitivity, 0.7));
    } else if (packetCount > 1.1) {
        resetTest = false;
    }
    if (resetTest && (!autoSensitivity || change > 0.1))
        resetDetector(numberOfFrames, samplingRate, minBin, maxBin);

    const std::size_t n = static_cast<std::size_t>(d.halfFrames);
    const std::size_t bandLength = static_cast<std::size_t>(d.bandLength);
    float* band = magnitudes + minBin;

    // Background: the quietest band sum of the last 40 blocks, averaged over 20 s.
    const float bandSum = static_cast<float>(dsp::sum(band, bandLength));
    if (d.recentRingCount < d.recentRing.size()) {
        d.recentRing[d.recentRingCount++] = bandSum;
    } else {
        std::copy(d.recentRing.begin() + 1, d.recentRing.end(), d.recentRing.begin());
        d.recentRing.back() = bandSum;
    }
    const float ringMinimum = dsp::minimum(d.recentRing.data(), d.recentRingCount);
    // The window is a circle: its oldest value is overwritten once it is full.
    d.backgroundWindow[d.backgroundWindowNext] = ringMinimum;
    d.backgroundWindowNext = (d.backgroundWindowNext + 1) % d.backgroundWindowCapacity;
    if (d.backgroundWindowCount < d.backgroundWindowCapacity)
        ++d.backgroundWindowCount;
    double backgroundMean = 0.01;
    double backgroundDeviation = 0.001;
    if (d.backgroundWindowCount >= 11) {
        double mean = 0;
        double deviation = 0;
        dsp::meanAndPopulationDeviation(d.backgroundWindow.data(), d.backgroundWindowCount, mean, deviation);
        const bool odd = deviation > 0.9 || std::isnan(deviation) || mean < 1e-7 || std::isnan(mean);
        if (!odd) {
            d.backgroundOddReported = false;
        } else if (!d.backgroundOddReported) {
            d.backgroundOddReported = true;
            // Oldest first.
            std::vector<float> ordered(d.backgroundWindow.begin() + std::ptrdiff_t(d.backgroundWindowNext),
                                       d.backgroundWindow.begin() + std::ptrdiff_t(d.backgroundWindowCount));
            ordered.insert(ordered.end(), d.backgroundWindow.begin(),
                           d.backgroundWindow.begin() + std::ptrdiff_t(d.backgroundWindowNext));
            roze::dumpFloatArray(ordered.data(), static_cast<std::uint32_t>(ordered.size()), "\nbackgroundSamples");
            platform::Log::writeLine(textFormat("Mean: %f\t Stddev: %f\n", mean, deviation));
        }
        if (!std::isnan(mean) && !std::isnan(deviation)) {
            backgroundMean = static_cast<float>(mean);
            backgroundDeviation = static_cast<float>(deviation);
        }
    }
    pkt.setTfrBackgroundNoiseLevelMag(backgroundMean);
    pkt.setTfrBackgroundNoiseLevelMagStandardDeviation(backgroundDeviation);
    pkt.setTfrBackgroundNoiseLevelDecibels(20.0 * std::log10(backgroundMean / 1.0));

    // From here on the magnitudes are scaled by the sensitivity.
    dsp::scale(magnitudes, static_cast<float>(sensitivity), magnitudes, n);
    const float scaledBandSum = static_cast<float>(dsp::sum(band, bandLength));

    // Running per-bin statistics of the band since the last reset.
    d.perBinCount += 1.0f;
    for (std::size_t i = 0; i < bandLength; ++i) {
        const float v = band[i];
        d.perBinSum[i] += v;
        d.perBinSumOfSquares[i] += v * v;
        d.perBinMean[i] = d.perBinSum[i] / d.perBinCount;
    }
    const double meansSum = dsp::sum(d.perBinMean.data(), bandLength);
    const double meansSquares = dsp::sumOfSquares(d.perBinMean.data(), bandLength);
    pkt.setMeanOfSamples(meansSum / double(bandLength));
    const float baselineDeviation =
        static_cast<float>(dsp::standardDeviationFromSums(meansSum, meansSquares, double(bandLength)));
    pkt.setStandardDeviationOfSamples(baselineDeviation);

    // Per-bin mean over the accumulation interval (cycles of 0.064 s in a session).
    pkt.setMagMeanOfFrequencyBinsAccumulationInterval(static_cast<float>(pkt.interval() * d.intervalCount));
    if (std::fabs(durationOfMagMeanOfFrequencyBinsForInterval() - pkt.magMeanOfFrequencyBinsAccumulationInterval()) <
        0.0001f) {
        d.intervalAccumulator.fill(0.0f);
        d.intervalCount = 0;
        pkt.setMagMeanOfFrequencyBinsAccumulationInterval(0.0f);
    }
    dsp::add(d.intervalAccumulator.data(), magnitudes, d.intervalAccumulator.data(), n);
    d.intervalCount += 1.0f;
    dsp::divide(d.intervalAccumulator.data(), d.intervalCount, pkt.magMeanOfFrequencyBinsForInterval(), n);
    pkt.setMagMeanOfFrequencyBinsAccumulationInterval(static_cast<float>(pkt.interval() * d.intervalCount));

    // Baseline: the spectrum of the quiet blocks, a moving sum of about 200 of them. Until
    // the first quiet block there is no baseline and it reads as zeros.
    if (bandSum < backgroundMean + 0.0 * backgroundDeviation) {
        dsp::add(d.baselineAccumulator.data(), magnitudes, d.baselineAccumulator.data(), n);
        if (d.baselineCount < 200.0f)
            d.baselineCount += 1.0f;
        float* baselineMean = pkt.magMeanOfBaselineFrequencyBinsForInterval();
        dsp::divide(d.baselineAccumulator.data(), d.baselineCount, baselineMean, n);
        if (d.baselineCount >= 200.0f) {
            for (std::size_t i = 0; i < n; ++i)
                d.baselineAccumulator[i] -= baselineMean[i];
            dsp::clip(d.baselineAccumulator.data(), 0.0f, 100.0f, d.baselineAccumulator.data(),
                      d.baselineAccumulator.size());
        }
    } else if (d.baselineCount > 0.0f) {
        dsp::divide(d.baselineAccumulator.data(), d.baselineCount, pkt.magMeanOfBaselineFrequencyBinsForInterval(), n);
    }

    // Block peak: the mean of the strongest tenth of the band.
    const std::size_t strongest = static_cast<std::size_t>(std::floor((double(maxBin) - double(minBin)) / 10.0));
    float peak = std::numeric_limits<float>::quiet_NaN();
    if (strongest > 0 && strongest <= bandLength)
        peak = dsp::meanOfRankedRange(band, bandLength, bandLength - strongest, bandLength - 1,
                                      tables_.rankScratch.data());
    if (!std::isfinite(peak))
        peak = std::isfinite(d.lastPeak) ? d.lastPeak : d.peakMean;
    pkt.setTfrPeakOfMagnitudes(peak);

    // Mean frequency of the strong bins (above 0.4 of the strongest), weighted by magnitude.
    const float largest = dsp::maximum(band, bandLength);
    double weightedFrequency = 0;
    double weights = 0;
    for (std::size_t i = 0; i < bandLength; ++i) {
        const float v = band[i];
        if (v > 0.4f * largest) {
            weightedFrequency += double(v) * (double(minBin + i) + 0.5) * d.frequencyPerBin;
            weights += v;
        }
    }
    const float meanFrequency = static_cast<float>(weightedFrequency / weights);

    // Statistics of the block peaks over the last 20 s.
    d.peakCount += 1.0f;
    const float peakWindow = 20.0f / d.secondsPerBlock;
    if (d.peakCount > peakWindow) {
        d.peakCount = peakWindow;
        d.peakSum -= d.peakSum / d.peakCount;
        d.peakSumOfSquares -= d.peakSumOfSquares / d.peakCount;
    }
    d.peakSum += peak;
    d.peakSumOfSquares += peak * peak;
    d.peakMean = d.peakSum / d.peakCount;
    d.peakDeviation = static_cast<float>(dsp::standardDeviationFromSums(d.peakSum, d.peakSumOfSquares, d.peakCount));

    // This block's node.
    RozeHillNode node;
    node.peakMagnitude = peak;
    node.sumOfBinsMag = scaledBandSum;
    node.stddevPeakMagnitude = d.peakDeviation;
    node.stddevBaselineMagnitude = baselineDeviation;
    node.meanFrequency = meanFrequency;
    if (d.hillState == 0) {
        d.nodes.push_back(node);
        roze::retainAscendingHillNodesOnly(d.nodes);
    } else {
        node.secondsFromHillStart = d.nodes.empty() ? 0.0 : d.nodes.back().secondsFromHillStart + d.secondsPerBlock;
        d.nodes.push_back(node);
    }

    // Forward scan: rises against falls, the running spread of the node peaks, and the
    // start and rise tests while no hill runs.
    std::vector<RozeHillNode>& nodes = d.nodes;
    const std::size_t count = nodes.size();
    int net = 0;
    int maxNet = 0;
    double peaksSum = 0;
    double peaksSquares = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float p = nodes[i].peakMagnitude;
        peaksSum += p;
        peaksSquares += double(p) * p;
        if (i == 0) {
            nodes[0].stddevRunningHillMagnitude = 0.0f;
            continue;
        }
        net += p > nodes[i - 1].peakMagnitude ? 1 : -1;
        maxNet = std::max(maxNet, std::abs(net));
        const float running = static_cast<float>(dsp::standardDeviationFromSums(peaksSum, peaksSquares, double(i + 1)));
        nodes[i].stddevRunningHillMagnitude = running;
        if (count >= 4 && d.hillState == 0) {
            if (autoSensitivity) {
                const float ratio = nodes[i].sumOfBinsMag / nodes[i - 1].sumOfBinsMag;
                const double rise = (double(nodes[i].sumOfBinsMag) - nodes[i - 1].sumOfBinsMag) / backgroundMean;
                if (ratio > 3.0f || rise > 4.0)
                    d.startFlag = true;
            } else if (running / nodes[i].stddevBaselineMagnitude > d.startThreshold) {
                d.startFlag = true;
            }
            if (15.0f * nodes[i].stddevBaselineMagnitude < running && net >= 6)
                d.riseFlag = true;
        }
    }

    // Backward scan: the spread of the running spreads from each node to the end, and
    // how many of the latest nodes have gone flat.
    int flat = 0;
    bool countingFlat = true;
    double spreadsSum = 0;
    double spreadsSquares = 0;
    for (std::size_t i = count; i-- > 1;) {
        const float r = nodes[i].stddevRunningHillMagnitude;
        spreadsSum += r;
        spreadsSquares += double(r) * r;
        if (i == count - 1) {
            nodes[i].stddevRunningHillStddev = 0.0f;
            continue;
        }
        const float spread =
            static_cast<float>(dsp::standardDeviationFromSums(spreadsSum, spreadsSquares, double(count - i)));
        nodes[i].stddevRunningHillStddev = spread;
        if (countingFlat) {
            if (spread < 0.0001f)
                ++flat;
            else
                countingFlat = false;
        }
    }

    // The hill state machine. The interruption flag is taken once, here, so that the
    // block that drops the nodes is the block that reports it.
    const bool interrupted = bHasBeenAnAudioInterruption_.exchange(false);
    bool falseStart = false;
    bool hillCompleted = false;
    if (d.hillState == 1) {
        if (peak > d.hillMaximum)
            d.hillMaximum = peak;
        // Four outcomes, exactly one of which happens: the interruption drops the hill, the
        // false-start votes drop it, the end votes complete it, or it goes on. Votes that fall
        // short leave the hill to the next test: were the tests' conditions alone to choose the
        // path, a hill that never raised the rise flag could only end as a false start, and one
        // loud bark in it would keep it running for the rest of the session. A bark is short and
        // seldom raises the rise flag, so a hill that has not risen may still complete through
        // the end votes; but once it has run longer than a run of barks without rising, it is
        // the steady sound the false-start test is there for (an engine, a siren, music), and it
        // is closed as one rather than completed with all the peaks it has gathered.
        bool decided = false;
        if (interrupted) {
            nodes.clear();
            closeHill(magnitudes);
            decided = true;
        }
        if (!decided && !d.riseFlag && count >= 5) {
            const int votes = int(maxNet < 4) + int(double(flat) > std::max(0.25 * double(count), 3.0)) +
                              int(peak < baselineDeviation + d.hillStartMagnitude) +
                              int(double(flat) > 0.8 * double(count));
            if (votes >= 3 || nodes.back().secondsFromHillStart > kLongestUnrisenHill) {
                closeHill(magnitudes);
                falseStart = true;
                decided = true;
            }
        }
        if (!decided && count >= 3 && nodes[count - 3].peakMagnitude > nodes[count - 2].peakMagnitude &&
            nodes[count - 2].peakMagnitude < peak) {
            const float p2 = nodes[count - 2].peakMagnitude;
            const int votes =
                int(maxNet > 3) + int(net < -3) + int(flat > 5) + int(p2 < d.hillStartMagnitude) +
                int(double(d.hillStartMagnitude) + 0.5 * nodes.back().secondsFromHillStart * baselineDeviation > p2);
            if (votes >= 3) {
                roze::analyseHillNodes(nodes, pkt, d.hillMaximum);
                // A hill that never rose (or never fell) has no spectrum for that side: zeros.
                if (d.ascentCount > 0)
                    dsp::divide(d.ascentAccumulator.data(), d.ascentCount, pkt.hillAscentMagMeanOfBins(), n);
                if (d.descentCount > 0)
                    dsp::divide(d.descentAccumulator.data(), d.descentCount, pkt.hillDescentMagMeanOfBins(), n);
                d.riseFlag = false;
                closeHill(magnitudes);
                hillCompleted = true;
                decided = true;
            }
        }
        if (!decided)
            accumulateHillSpectrum(magnitudes);
    } else {
        if (interrupted) {
            closeHill(magnitudes);
        } else if (d.startFlag && !nodes.empty()) {
            d.hillState = 1;
            d.startFlag = false;
            d.hillStartMagnitude = nodes.front().peakMagnitude;
            d.hillMaximum = nodes.front().peakMagnitude;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                d.hillMaximum = std::max(d.hillMaximum, nodes[i].peakMagnitude);
                nodes[i].secondsFromHillStart = double(i) * d.secondsPerBlock;
            }
            accumulateHillSpectrum(magnitudes);
        } else {
            std::copy(magnitudes, magnitudes + n, d.ascentAccumulator.begin());
            d.ascentCount = 1;
        }
    }

    // The packet's hill state. A finished hill's packet keeps the count of the hill's
    // nodes; any other reports the nodes held now.
    pkt.setTfrHillState(d.hillState);
    pkt.setFrequencyPerBin(d.frequencyPerBin);
    if (!hillCompleted)
        pkt.setTfrHillObservations(static_cast<std::int64_t>(nodes.size()));
    d.lastPeak = peak;

    // Delivery. A packet that is not delivered leaves the interruption to be reported by
    // the next one that is.
    if (std::isinf(pkt.peakDecibels())) {
        ADX_LOG("Infinity Detected - Packet Analysis Skipped");
        if (interrupted)
            bHasBeenAnAudioInterruption_.store(true);
        return;
    }
    RozeManagerDelegate* listener = delegate();
    if (!listener) {
        if (interrupted)
            bHasBeenAnAudioInterruption_.store(true);
        return;
    }
    if (pkt.tfrHillTotalDuration() > 0)
        callDelegate("packetForAudioHill", [&] { listener->packetForAudioHill(rozeSamplePkt); });
    if (interrupted)
        pkt.setTfrHillState(7);
    else if (bHasBeenAnAudioRestartFor4096PktChange_.exchange(false))
        pkt.setTfrHillState(7);
    else if (falseStart)
        pkt.setTfrHillState(2);
    callDelegate("packetForAudioNode", [&] { listener->packetForAudioNode(rozeSamplePkt); });
}

} // namespace audio
