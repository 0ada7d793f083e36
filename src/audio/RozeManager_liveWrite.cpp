// Live monitoring: the rate-converting write of the session recording (engine queue).

#include "audio/RozeManager_liveState.h"

namespace audio {

namespace {

void postAssertTrap(const char* function, long line, const char* message) {
    const std::string place = textFormat("[%s Line %ld]", function, line);
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationFatalInteruption),
        textFormat("Assert Trap at '%s':~: %s", place.c_str(), message));
}

} // namespace

// ---------------------------------------------------------------------------------------
// The write step
// ---------------------------------------------------------------------------------------

bool RozeManager::writeAudioDataToFile(const float* samples, double packetCount, std::uint32_t numberOfFrames,
                                       float recordingSampleRate, float monitorSampleRate,
                                       NVLowpassFilter* lowPassFilter, float* workingBuffer,
                                       float* partialFrameTracker, double startTimeStamp, bool isFinalPacket,
                                       bool releaseMemoryObjects) {
    // The converter, its unread input and the decimation history carry over between calls without
    // a lock, so blocks must come one at a time and in order.
    LiveState& L = *live_;
    // Comes before the argument checks, so a release needs neither a writer nor samples. The false
    // it returns does not mean a failure.
    if (releaseMemoryObjects) {
        if (L.resampler) {
            resample_close(L.resampler);
            L.resampler = nullptr;
        }
        L.resampleInFill = 0;
        return false;
    }
    const bool sessionStart = packetCount < 1.1;
    // The choice is kept for the session because each path has its own carried state: the
    // converter is opened only at a session start, so a switch halfway would find none.
    if (!L.fastProcessorTaken || sessionStart) {
        L.fastProcessorTaken = true;
        L.fastProcessor = isFastProcessor(packetCount);
        ADX_LOG("Fast Processor: %s", L.fastProcessor ? "YES" : "NO");
    }
    AudioFileWriter* writer = L.writer.get();
    // The negated comparisons also turn away a NaN rate, and the frame limit keeps the copy into
    // the decimation buffer within its size.
    if (!writer || !samples || numberOfFrames == 0 || numberOfFrames > kLiveFrames || !workingBuffer ||
        !(recordingSampleRate > 0) || !(monitorSampleRate > 0))
        return false;

    // Input frames per recorded frame: 48000 to 16000 gives 3 and can be decimated, while 44100 to
    // 16000 gives about 2.76 and needs the converter.
    const double r = double(monitorSampleRate) / double(recordingSampleRate);
    if (std::fabs(r - 1.0) < 0.01)
        return writer->writeNewAudio(samples, numberOfFrames, 1);

    // A whole ratio of 2 or more is decimated on a slow processor; anything else (a fraction,
    // a rise in rate) goes through the converter, whatever the processor.
    const auto wholeRatio = static_cast<std::uint32_t>(std::trunc(r + 0.1));
    const bool decimate = !L.fastProcessor && wholeRatio >= 2 && r - wholeRatio <= 0.01 && lowPassFilter &&
                          partialFrameTracker;
    if (!decimate) {
        if (sessionStart) {
            L.resampleInFill = 0;
            // The converter wants output over input, the inverse of r: 16000 / 48000 is about
            // 0.333. Equal minimum and maximum factors fix the ratio.
            L.factor = double(recordingSampleRate) / double(monitorSampleRate);
            if (L.resampler) {
                resample_close(L.resampler);
                L.resampler = nullptr;
            }
            if (L.factor > 0)
                L.resampler = resample_open(1, L.factor, L.factor);
            // Told once: later blocks of the session find no converter and return false below
            // without another notification.
            if (!L.resampler) {
                postAssertTrap(__func__, __LINE__, "Logic Error");
                return false;
            }
        }
        if (!L.resampler)
            return false;
        // Keeps the copy inside the buffer. With 10000 samples waiting and 1024 arriving, 11024
        // exceeds 10240, so the waiting ones go and the new block starts at index 0.
        if (L.resampleInFill + numberOfFrames > kWriteBufferSamples) {
            ADX_LOG("Converter input backlog of %d samples dropped", int(L.resampleInFill));
            L.resampleInFill = 0;
        }
        std::memcpy(L.resampleIn.data() + L.resampleInFill, samples, numberOfFrames * sizeof(float));
        L.resampleInFill += static_cast<std::int32_t>(numberOfFrames);
        L.mark("writeAudioDataToFile - After adding input data to buffer");
        int used = 0;
        // The converter may take only part of the input and reports how much in `used`. The
        // last-block flag makes it give out the tail it holds back.
        const int produced =
            resample_process(L.resampler, L.factor, L.resampleIn.data(), L.resampleInFill, isFinalPacket ? 1 : 0,
                             &used, L.resampleOut.data(), static_cast<int>(kWriteBufferSamples));
        // Unread samples move to the front so the next block follows them directly; the ranges can
        // overlap, hence memmove.
        if (used > 0 && used <= L.resampleInFill) {
            std::memmove(L.resampleIn.data(), L.resampleIn.data() + used,
                         std::size_t(L.resampleInFill - used) * sizeof(float));
            L.resampleInFill -= used;
        }
        L.mark("writeAudioDataToFile - After down scaling with LibResample");
        bool result = true;
        // Zero output is no error: the converter may need more input first.
        if (produced < 0) {
            ADX_LOG("The rate converter failed (%d)", produced);
            result = false;
        } else if (produced > 0) {
            result = writer->writeNewAudio(L.resampleOut.data(), static_cast<std::uint32_t>(produced), 1);
        }
        if (isFinalPacket && L.resampler) {
            resample_close(L.resampler);
            L.resampler = nullptr;
            L.resampleInFill = 0;
        }
        return result;
    }

    // Integer decimation behind a low-pass at the recording's Nyquist frequency.
    if (sessionStart) {
        std::fill(L.decimation.begin(), L.decimation.begin() + kDecimationHistory, 0.0f);
        L.decimationFactor = wholeRatio;
    }
    const std::uint32_t D = std::max<std::uint32_t>(L.decimationFactor, 1);
    float* sequence = L.decimation.data();
    std::memcpy(sequence + kDecimationHistory, samples, numberOfFrames * sizeof(float));
    const float corner = recordingSampleRate * 0.5f;
    if (lowPassFilter->cornerFrequency() != corner)
        lowPassFilter->setCornerFrequency(corner);
    if (lowPassFilter->Q() != 0.8f)
        lowPassFilter->setQ(0.8f);
    lowPassFilter->filterContiguousData(sequence + kDecimationHistory, numberOfFrames, 0);
    std::uint32_t n = numberOfFrames / D;
    // Reading starts in the history, so output lags by three samples: with D = 3 it takes indices
    // 0, 3, 6, and index 0 is the previous block's third-last filtered sample.
    for (std::uint32_t j = 0; j < n; ++j)
        workingBuffer[j] = sequence[std::size_t(j) * D];
    *partialFrameTracker += float(numberOfFrames % D) / float(D);
    // Makes up for the frames the division leaves over. With 1024 frames and D = 3, each block
    // gives 341 and adds 0.333; the third reaches about 1 and repeats its last sample, so 3072
    // frames give 1024. The 0.98 allows for float rounding.
    if (*partialFrameTracker > 0.98f) {
        *partialFrameTracker = std::max(0.0f, *partialFrameTracker - 1.0f);
        if (n > 0) {
            workingBuffer[n] = workingBuffer[n - 1];
            ++n;
        }
    }
    L.mark("writeAudioDataToFile - After filtering and down scaling");
    // The history is the block's last filtered samples, so every output comes from the
    // low-passed signal.
    std::memcpy(sequence, sequence + numberOfFrames, kDecimationHistory * sizeof(float));
    (void)startTimeStamp;
    return writer->writeNewAudio(workingBuffer, n, 1);
}

} // namespace audio
