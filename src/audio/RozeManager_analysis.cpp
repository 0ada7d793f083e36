// Block analysis: the control that checks and runs each block, the window, transform, levels
// and the processor's speed. The target-band statistics and hill detection are in
// RozeManager_detector.cpp, the hill features and peak counting in RozeHillAnalysis.cpp, the
// numeric helpers in RozeAnalysisMath.cpp.
//
// Everything here runs on the engine queue (or the replay analysis path, never at the same
// time), so the analysis tables are used by one thread at a time.

#include "audio/RozeManager.h"

#include "audio/RozeAnalysisMath.h"
#include "audio/RozeHillAnalysis.h"
#include "audio/TextFormat.h"
#include "frame/SettingsKeys.h"
#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/dsp/VectorMath.h"
#include "platform/dsp/Window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace audio {
namespace dsp = platform::dsp;

namespace {

// Added to every bin magnitude so that a silent bin still has a level in dB (-256 dB).
constexpr float kMagnitudeFloor = std::bit_cast<float>(0x2A3271A2u); // 1.5849e-13

// Sample rates above this are taken for corrupt input: the 20-second background window
// would grow without reason.
constexpr double kMaximumSampleRate = 384000.0;
// Shorter blocks leave too few bins for the band statistics.
constexpr std::uint32_t kMinimumAnalysisFrames = 64;

bool isPowerOfTwo(std::uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// Index of the first value that is not finite or lies further than `limit` from zero, or n.
// The whole block is checked first without stopping (a loop the compiler can vectorise);
// only a bad block is searched.
std::uint32_t firstUnsoundSample(const float* x, std::uint32_t n, float limit) {
    std::uint32_t sound = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        sound += std::fabs(x[i]) <= limit ? 1u : 0u; // NaN is not
    if (sound == n)
        return n;
    for (std::uint32_t i = 0; i < n; ++i)
        if (!(std::fabs(x[i]) <= limit))
            return i;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Analysis control
// ---------------------------------------------------------------------------------------

void RozeManager::audioAnalysisControlRoutineForPacket(RozeAnalysisPacket& packet, double samplingInterval,
                                                       std::uint32_t targettedFrequencyRangeMinimumBin,
                                                       std::uint32_t targettedFrequencyRangeMaximumBin,
                                                       float* workingBuffer, dsp::RealFFT& fftSetup,
                                                       double samplingRate) {
    const std::int64_t concurrency = backgroundConcurrentProcessingCount_.fetch_add(1) + 1;
    struct Leave {
        std::atomic<std::int64_t>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{backgroundConcurrentProcessingCount_};
    if (concurrency >= 2)
        platform::Log::writeLine(textFormat("Background Thread Queue Length: %ld\t\tProcessing Concurrency: %ld",
                                            static_cast<long>(backgroundThreadQueueCount()),
                                            static_cast<long>(concurrency)));

    const std::uint32_t frames = packet.numFrames();
    if (!packet.audioData() || static_cast<std::int64_t>(frames) > packet.size()) {
        ADX_LOG("Analysis refused: packet %.0f claims %u frames in a buffer of %d", packet.packetCount(), frames,
                packet.size());
        return;
    }
    if (!analysisGeometryIsValid(frames, samplingRate, targettedFrequencyRangeMinimumBin,
                                 targettedFrequencyRangeMaximumBin))
        return;
    float* samples = packet.audioData();
    if (std::uint32_t bad = firstUnsoundSample(samples, frames, kMaximumSampleMagnitude); bad < frames) {
        ADX_LOG("Analysis refused: sample %u of packet %.0f is %f, not a sound sample", bad, packet.packetCount(),
                double(samples[bad]));
        return;
    }

    auto rozeSamplePkt = std::make_shared<RozeSamplePacket>(samplingRate, frames);

    applyRequestedFiltersToData(samples, frames, 1);
    if (std::uint32_t bad = firstUnsoundSample(samples, frames, kMaximumSampleMagnitude); bad < frames) {
        ADX_LOG("Analysis refused: the requested filters turned sample %u of packet %.0f into %f", bad,
                packet.packetCount(), double(samples[bad]));
        return;
    }

    float* work = workingBuffer ? workingBuffer : tables_.workingBuffer.data();
    const dsp::SplitComplex spectrum{tables_.spectrumReal.data(), tables_.spectrumImag.data()};
    simpleFFT(samples, work, fftSetup, spectrum, frames, kWindowHamming);
    float meanDecibels = 0;
    float peakDecibels = 0;
    getFFTMagnitudesFromSplitComplex(spectrum, frames, kWindowHamming, tables_.magnitudes.data(), meanDecibels,
                                     peakDecibels);

    rozeSamplePkt->setTimestamp(packet.dateTimeStamp());
    rozeSamplePkt->setMeanDecibels(meanDecibels);
    rozeSamplePkt->setPeakDecibels(peakDecibels);
    rozeSamplePkt->setCurrentTime(packet.timeIntoRecording());
    rozeSamplePkt->setInterval(samplingInterval);

    generateTargettedFrequencyRangeStatistics(tables_.magnitudes.data(), packet.packetCount(), frames, samplingRate,
                                              rozeSamplePkt, targettedFrequencyRangeMinimumBin,
                                              targettedFrequencyRangeMaximumBin);
}

bool RozeManager::analysisGeometryIsValid(std::uint32_t numberOfFrames, double samplingRate, std::uint32_t minBin,
                                          std::uint32_t maxBin) const {
    if (!isPowerOfTwo(numberOfFrames) || numberOfFrames < kMinimumAnalysisFrames ||
        numberOfFrames > kMaximumAnalysisFrames) {
        ADX_LOG("Analysis refused: a block of %u frames (a power of two from %u to %u is analysed)", numberOfFrames,
                kMinimumAnalysisFrames, kMaximumAnalysisFrames);
        return false;
    }
    if (!(samplingRate > 0.0 && samplingRate <= kMaximumSampleRate)) {
        ADX_LOG("Analysis refused: a sample rate of %f Hz", samplingRate);
        return false;
    }
    if (minBin > maxBin || maxBin >= numberOfFrames / 2) {
        ADX_LOG("Analysis refused: target band %u..%u is outside the %u bins of the spectrum", minBin, maxBin,
                numberOfFrames / 2);
        return false;
    }
    return true;
}

dsp::RealFFT& RozeManager::fftForFrames(dsp::RealFFT& offered, std::uint32_t numberOfFrames) {
    if (offered.valid() && offered.size() == numberOfFrames)
        return offered;
    const unsigned order = dsp::RealFFT::orderFor(numberOfFrames);
    auto& own = tables_.ownTransforms[std::min<std::size_t>(order, tables_.ownTransforms.size() - 1)];
    if (!own || own->log2n() != order)
        own = std::make_unique<dsp::RealFFT>(order);
    return *own;
}

// ---------------------------------------------------------------------------------------
// Window, transform, magnitudes and levels
// ---------------------------------------------------------------------------------------

void RozeManager::applyWindow(int windowType, const float* data, float* outputWindowedData,
                              std::uint32_t numberOfFrames) {
    const bool known = windowType == kWindowHann || windowType == kWindowHamming || windowType == kWindowBlackman;
    if (!known || numberOfFrames > kMaximumAnalysisFrames) {
        if (windowType != kWindowNone)
            ADX_LOG("Window %d over %u frames not applied", windowType, numberOfFrames);
        if (outputWindowedData != data)
            std::memmove(outputWindowedData, data, numberOfFrames * sizeof(float));
        return;
    }
    // The window depends only on its type and length: it is made when either changes, not
    // for every block.
    if (tables_.windowTableType != windowType || tables_.windowTableFrames != numberOfFrames) {
        switch (windowType) {
        case kWindowHann:
            dsp::hannWindow(tables_.windowTable.data(), numberOfFrames, true);
            break;
        case kWindowHamming:
            dsp::hammingWindow(tables_.windowTable.data(), numberOfFrames);
            break;
        default:
            dsp::blackmanWindow(tables_.windowTable.data(), numberOfFrames);
            break;
        }
        tables_.windowTableType = windowType;
        tables_.windowTableFrames = numberOfFrames;
    }
    dsp::multiply(data, tables_.windowTable.data(), outputWindowedData, numberOfFrames);
}

void RozeManager::simpleFFT(const float* data, float* workingBuffer, dsp::RealFFT& fftSetup,
                            dsp::SplitComplex splitComplex, std::uint32_t numberOfFrames, int withWindow) {
    if (!isPowerOfTwo(numberOfFrames) || numberOfFrames < 4 || numberOfFrames > kMaximumAnalysisFrames) {
        ADX_LOG("No transform of %u frames", numberOfFrames);
        return;
    }
    applyWindow(withWindow, data, workingBuffer, numberOfFrames);
    dsp::RealFFT& fft = fftForFrames(fftSetup, numberOfFrames);
    fft.forward(workingBuffer, splitComplex);
    // 0 Hz and half the rate share element 0; both go, and so does the bin just below half
    // the rate, so that neither edge of the spectrum carries anything but the floor.
    const std::uint32_t half = numberOfFrames / 2;
    splitComplex.realp[0] = splitComplex.imagp[0] = 0.0f;
    splitComplex.realp[half - 1] = splitComplex.imagp[half - 1] = 0.0f;
}

void RozeManager::getFFTMagnitudesFromSplitComplex(const dsp::SplitComplex& splitComplex, std::uint32_t numberOfFrames,
                                                   int withWindow, float* outPowerData, float& outScalarAverageDecibels,
                                                   float& outScalarPeakDecibels) {
    const std::uint32_t n = numberOfFrames / 2;
    if (n == 0 || n > kMaximumAnalysisFrames / 2) {
        outScalarAverageDecibels = outScalarPeakDecibels = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    dsp::complexMagnitudes(splitComplex, outPowerData, n);
    const float halfLength = static_cast<float>(n);
    for (std::uint32_t k = 0; k < n; ++k)
        outPowerData[k] = outPowerData[k] / halfLength + kMagnitudeFloor;

    float* scaled = tables_.levelScratch.data();
    dsp::scale(outPowerData, static_cast<float>(audioSensitivityFactor()), scaled, n);
    outScalarAverageDecibels = dsp::decibels(dsp::mean(scaled, n), 1.0f, dsp::DecibelKind::Amplitude);

    // The peak level leaves out the strongest 1 % of the bins (a few stray lines) and takes
    // the mean of the next 20 %.
    const std::size_t a = static_cast<std::size_t>(std::floor(n / 5.0));
    const std::size_t b = static_cast<std::size_t>(std::ceil(n / 100.0));
    float peak = std::numeric_limits<float>::quiet_NaN();
    if (a > 0 && a + b <= n)
        peak = dsp::meanOfRankedRange(scaled, n, n - (a + b), n - b - 1, tables_.rankScratch.data());
    outScalarPeakDecibels = dsp::decibels(peak, 1.0f, dsp::DecibelKind::Amplitude);
    if (std::isinf(outScalarPeakDecibels))
        debuggerBreakpoint();
}

// ---------------------------------------------------------------------------------------
// The processor's speed
// ---------------------------------------------------------------------------------------

bool RozeManager::isFastProcessor(double packetCount) {
    if (packetCount < 1.1) {
        fastProcessorComputed_ = false;
        fastProcessorAnswer_ = false;
    } else if (fastProcessorComputed_) {
        return fastProcessorAnswer_;
    }
    bool fast = false;
    if (!platform::UserDefaults::standard().hasKey(std::string(settings_keys::kIsFastProcessorOverrideSetting))) {
        // Only 64-bit ARM counts as fast. Every other processor, x86-64 desktops among them,
        // takes the cheap conversion path when the recording rate divides the monitoring rate.
        const std::string machine = platform::Device::machine();
        fast = machine == "aarch64" || machine == "arm64";
    }
    fastProcessorAnswer_ = fast;
    fastProcessorComputed_ = true;
    return fast;
}

} // namespace audio
