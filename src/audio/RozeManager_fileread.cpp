// File reading and the requested filter chain of the engine.

#include "audio/NVAllpassFilter.h"
#include "audio/NVBandpassFilter.h"
#include "audio/NVBandpassQPeakGainFilter.h"
#include "audio/NVHighShelvingFilter.h"
#include "audio/NVHighpassFilter.h"
#include "audio/NVLowShelvingFilter.h"
#include "audio/NVLowpassFilter.h"
#include "audio/NVNotchFilter.h"
#include "audio/NVPeakingEQFilter.h"
#include "audio/Novocaine/AudioFileReader.h"
#include "audio/RozeFilterObject.h"
#include "audio/RozeManager.h"
#include "frame/Notifications.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <libresample.h>
#include <mutex>
#include <thread>

namespace audio {

struct roze::FileReading::FileReadState {
    // The requested chain and its filter objects.
    mutable std::mutex filtersM;
    std::shared_ptr<const std::vector<RozeFilterObject>> requiredAudioFilters;
    std::atomic<float> filterSamplingRate{48000.0f};
    std::unique_ptr<NVAllpassFilter> allpass;
    std::unique_ptr<NVBandpassFilter> bandpass;
    std::unique_ptr<NVBandpassQPeakGainFilter> bandpassQPeakGain;
    std::unique_ptr<NVHighpassFilter> highpass;
    std::unique_ptr<NVHighShelvingFilter> highShelving;
    std::unique_ptr<NVLowpassFilter> lowpass;
    std::unique_ptr<NVLowShelvingFilter> lowShelving;
    std::unique_ptr<NVNotchFilter> notch;
    std::unique_ptr<NVPeakingEQFilter> peakingEQ;

    // The file being played: owned here, seen by the output callback through the atomic.
    // Shared so that a reader of the file's duration or position on another thread keeps it
    // alive while the main thread replaces it at the end of a replay.
    std::shared_ptr<AudioFileReader> readerOwner;
    mutable std::mutex readerOwnerM;
    std::atomic<AudioFileReader*> reader{nullptr};

    // One rate-converted run at a time. The converter is opened before the run by the playback
    // start (or, for a caller that did not prepare, by the run's first block) and closed by the
    // release call once no output block runs: the audio I/O thread frees nothing.
    void* converter = nullptr;
    double factor = 1.0;
    std::uint32_t fileRate = 0;
    std::int32_t fileChannels = 1;
    bool endOfFile = false;
    std::array<float, roze::kFileReadBufferSamples> input{};
    std::int32_t pendingInput = 0;
    std::array<float, roze::kFileReadBufferSamples> output{};
    std::uint32_t pendingOutput = 0;
    std::uint32_t framesPerRead = 1024;

    // A run set up ahead of its first block, for this reader at this output rate.
    bool prepared = false;
    const AudioFileReader* preparedReader = nullptr;
    float preparedRate = 0;

    // What the converter is doing, readable from any thread while a run plays.
    std::atomic<bool> converterOpen{false};
    std::atomic<std::thread::id> converterOpenedOn{};
    std::atomic<float> converterRate{0.0f};
    std::atomic<bool> runFinished{false};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free, "written on the audio I/O thread");

    ~FileReadState() { closeConverter(); }

    void closeConverter() {
        if (converter)
            resample_close(converter);
        converter = nullptr;
        converterOpen.store(false);
    }

    // A run's set-up: the file's rate and channels, and for a rate that differs by 1 % or
    // more the converter, clear buffers and the frames per refill. A converter still open from
    // a run that was never released is not carried over.
    void beginRun(const AudioFileReader& reader, float playbackSampleRate) {
        fileRate = std::uint32_t(reader.currentFileSampleRate());
        fileChannels = std::int32_t(std::max<std::uint32_t>(1, reader.numChannels()));
        factor = fileRate ? double(playbackSampleRate) / double(fileRate) : 0.0;
        endOfFile = false;
        runFinished.store(false);
        pendingInput = 0;
        pendingOutput = 0;
        if (std::fabs(factor - 1.0) >= 0.01) {
            closeConverter();
            converter = factor > 0 ? resample_open(1, factor, factor) : nullptr;
            if (converter) {
                converterOpenedOn.store(std::this_thread::get_id());
                converterRate.store(playbackSampleRate);
                converterOpen.store(true);
            }
            input.fill(0.0f);
            output.fill(0.0f);
            framesPerRead =
                roze::getNumberOfFramesToReadEachTimeForInputFileSampleRate(float(fileRate), playbackSampleRate);
        }
    }
};

roze::FileReading::FileReadState* roze::FileReading::makeFileReadState() {
    return new FileReadState();
}

void roze::FileReading::FileReadStateDeleter::operator()(FileReadState* state) const {
    delete state;
}

namespace {

using Report = AudioFileReader::DeferredReport;

// The file read runs in the output callback, which may not log or post: what it has to say
// goes to the reader's report ring, and these say it from the thread that drains the ring.

// A caller or logic error of the file read: reported on the fatal-interruption path; the
// read goes on with what it has.
void postAssertTrap(const Report& r) {
    char place[160];
    std::snprintf(place, sizeof place, "[%s Line %d]", r.function, r.line);
    std::string text = std::string("Assert Trap at '") + place + "':~: " + r.text;
    ADX_LOG("%s", text.c_str());
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kAudioNotificationFatalInteruption),
                                                       text);
}

void sayLoopIteration(const Report& r) {
    platform::Log::write(r.function, r.line, "Loop Iteration: %ld\tRequested Frames: %d\tAvailable Frames: %d",
                         long(r.values[0]), int(r.values[1]), int(r.values[2]));
}

void sayStarved(const Report& r) {
    platform::Log::write(r.function, r.line, "File read starved: %u of %u frames, the rest silence",
                         unsigned(r.values[0]), unsigned(r.values[1]));
}

// Audio I/O thread: an assert trap of the read at `line`, said later.
void deferAssertTrap(AudioFileReader& reader, const char* method, int line, const char* message) noexcept {
    reader.deferReport({postAssertTrap, method, line, message, {}});
}

template <class Filter> Filter& filterObject(std::unique_ptr<Filter>& slot, float rate) {
    if (!slot)
        slot = std::make_unique<Filter>(rate);
    return *slot;
}

} // namespace

// ---- The requested filter chain --------------------------------------------------------

void roze::FileReading::setRequiredAudioFilters(std::shared_ptr<const std::vector<RozeFilterObject>> filters) {
    std::lock_guard lock(fileRead_->filtersM);
    fileRead_->requiredAudioFilters = std::move(filters);
}

std::shared_ptr<const std::vector<RozeFilterObject>> roze::FileReading::requiredAudioFilters() const {
    std::lock_guard lock(fileRead_->filtersM);
    return fileRead_->requiredAudioFilters;
}

float roze::FileReading::filterSamplingRate() const {
    return fileRead_->filterSamplingRate.load();
}
void roze::FileReading::setFilterSamplingRate(float rate) {
    fileRead_->filterSamplingRate.store(rate);
}

NVAllpassFilter& roze::FileReading::fnvAllpassFilter() {
    return filterObject(fileRead_->allpass, filterSamplingRate());
}
NVBandpassFilter& roze::FileReading::fnvBandpassFilter() {
    return filterObject(fileRead_->bandpass, filterSamplingRate());
}
NVBandpassQPeakGainFilter& roze::FileReading::fnvBandpassQPeakGainFilter() {
    return filterObject(fileRead_->bandpassQPeakGain, filterSamplingRate());
}
NVHighpassFilter& roze::FileReading::fnvHighpassFilter() {
    return filterObject(fileRead_->highpass, filterSamplingRate());
}
NVHighShelvingFilter& roze::FileReading::fnvHighShelvingFilter() {
    return filterObject(fileRead_->highShelving, filterSamplingRate());
}
NVLowpassFilter& roze::FileReading::fnvLowpassFilter() {
    return filterObject(fileRead_->lowpass, filterSamplingRate());
}
NVLowShelvingFilter& roze::FileReading::fnvLowShelvingFilter() {
    return filterObject(fileRead_->lowShelving, filterSamplingRate());
}
NVNotchFilter& roze::FileReading::fnvNotchFilter() {
    return filterObject(fileRead_->notch, filterSamplingRate());
}
NVPeakingEQFilter& roze::FileReading::fnvPeakingEQFilter() {
    return filterObject(fileRead_->peakingEQ, filterSamplingRate());
}

void roze::FileReading::resetFilters() {
    auto& s = *fileRead_;
    s.allpass.reset();
    s.bandpass.reset();
    s.bandpassQPeakGain.reset();
    s.highpass.reset();
    s.highShelving.reset();
    s.lowpass.reset();
    s.lowShelving.reset();
    s.notch.reset();
    s.peakingEQ.reset();
}

void roze::FileReading::applyRequestedFiltersToData(float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
    auto filters = requiredAudioFilters();
    if (!filters || !data)
        return;
    for (const RozeFilterObject& f : *filters) {
        switch (f.filter) {
        case 1: {
            auto& n = fnvAllpassFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 2: {
            auto& n = fnvBandpassFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 3: {
            auto& n = fnvBandpassQPeakGainFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 4: {
            auto& n = fnvHighpassFilter();
            n.setCornerFrequency(f.frequency);
            n.setQ(f.Q);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 5: {
            auto& n = fnvHighShelvingFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.setG(f.G);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 6: {
            auto& n = fnvLowpassFilter();
            n.setCornerFrequency(f.frequency);
            n.setQ(f.Q);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 7: {
            auto& n = fnvLowShelvingFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.setG(f.G);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 8: {
            auto& n = fnvNotchFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        case 9: {
            auto& n = fnvPeakingEQFilter();
            n.setCenterFrequency(f.frequency);
            n.setQ(f.Q);
            n.setG(f.G);
            n.filterData(data, numFrames, numChannels);
            break;
        }
        default:
            break;
        }
    }
}

// ---- The reader ------------------------------------------------------------------------

AudioFileReader* roze::FileReading::fileReader() const {
    return fileRead_->reader.load(std::memory_order_acquire);
}

std::shared_ptr<AudioFileReader> roze::FileReading::retainedFileReader() const {
    auto& s = *fileRead_;
    std::lock_guard lock(s.readerOwnerM);
    return s.readerOwner;
}

void roze::FileReading::setFileReader(std::unique_ptr<AudioFileReader> reader) {
    auto& s = *fileRead_;
    std::shared_ptr<AudioFileReader> next(std::move(reader));
    s.reader.store(next.get(), std::memory_order_release);
    // The previous reader goes only after the callback's view has moved on, and after any
    // other thread that retained it is done with it.
    std::shared_ptr<AudioFileReader> previous;
    {
        std::lock_guard lock(s.readerOwnerM);
        previous = std::exchange(s.readerOwner, std::move(next));
    }
}

// ---- Frames per read and channel conversion --------------------------------------------

std::uint32_t roze::getNumberOfFramesToReadEachTimeForInputFileSampleRate(float inputFileSampleRate,
                                                                          float playbackSampleRate) {
    static constexpr std::uint32_t kPrimes[20] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29,
                                                  31, 37, 41, 43, 47, 53, 59, 61, 67, 71};
    std::uint32_t a = inputFileSampleRate > 0 ? std::uint32_t(inputFileSampleRate) : 0;
    std::uint32_t b = playbackSampleRate > 0 ? std::uint32_t(playbackSampleRate) : 0;
    if (a == 0 || b == 0)
        return 1024;
    for (std::uint32_t p : kPrimes)
        while (a % p == 0 && b % p == 0) {
            a /= p;
            b /= p;
        }
    if (a < 1024)
        a = a * (1 + 1024 / a);
    if (double(a) * playbackSampleRate / inputFileSampleRate < 1024.0)
        a = a * std::uint32_t(std::ceil(inputFileSampleRate / playbackSampleRate));
    return a;
}

void roze::setTheNumberOfChannelsToRequired(std::uint32_t required, std::uint32_t actual, float* buffer,
                                            std::uint32_t numberOfFrames) {
    if (!buffer)
        return;
    if (required == 2 && actual == 1) {
        // From the end backwards, so no sample is overwritten before it is copied.
        for (std::uint32_t i = numberOfFrames; i-- > 0;) {
            float v = buffer[i];
            buffer[2 * i] = v;
            buffer[2 * i + 1] = v;
        }
    } else if (required == 1 && actual == 2) {
        for (std::uint32_t i = 0; i < numberOfFrames; ++i)
            buffer[i] = (buffer[2 * i] + buffer[2 * i + 1]) * 0.5f;
    }
}

// ---- The file read ---------------------------------------------------------------------

void roze::FileReading::readAudioDataFromFile(float* data, double packetCount, std::uint32_t requiredNumberOfFrames,
                                        float playbackSampleRate, std::uint32_t* outputNumberOfChannels,
                                        double* outputAudioFileCurrentTime, bool* outputWasFinalPacket,
                                        bool releaseMemoryObjects) {
    auto& s = *fileRead_;
    if (releaseMemoryObjects) {
        s.closeConverter();
        s.prepared = false;
        return;
    }
    AudioFileReader* reader = fileReader();
    if (!reader || !data)
        return;
    const std::uint32_t frames = requiredNumberOfFrames;
    auto setFinal = [&](bool final) {
        if (outputWasFinalPacket)
            *outputWasFinalPacket = final;
    };
    setFinal(false);

    if (packetCount < 1.1) {
        // A run prepared for this reader at this rate is ready; any other is set up here, on
        // the audio I/O thread, as a last resort.
        const bool ready = s.prepared && s.preparedReader == reader && s.preparedRate == playbackSampleRate;
        s.prepared = false;
        if (!ready)
            s.beginRun(*reader, playbackSampleRate);
    } else if (s.pendingOutput == 0 && s.endOfFile) {
        deferAssertTrap(*reader, __func__, __LINE__, "Logic Error - Should not be called again");
        std::fill(data, data + frames, 0.0f);
        setFinal(true);
        return;
    }

    if (std::fabs(s.factor - 1.0) < 0.01) {
        // Straight from the reader, with the file's own channels.
        if (std::uint64_t(s.fileChannels) * frames >= roze::kFileReadBufferSamples) {
            deferAssertTrap(*reader, __func__, __LINE__, "Logic Error - Buffer too small");
            std::fill(data, data + frames, 0.0f);
            return;
        }
        if (outputAudioFileCurrentTime)
            *outputAudioFileCurrentTime = reader->getCurrentTime();
        // A reader that has nothing buffered yet clears the block and logs the starvation;
        // playback goes on.
        reader->retrieveFreshAudio(data, frames, std::uint32_t(s.fileChannels));
        if (outputNumberOfChannels)
            *outputNumberOfChannels = std::uint32_t(s.fileChannels);
        if (!reader->playing() && !reader->paused()) {
            s.endOfFile = true;
            setFinal(true);
            s.runFinished.store(true);
        }
        return;
    }

    if (s.factor <= 0 || !s.converter) {
        deferAssertTrap(*reader, __func__, __LINE__, "Logic Error");
        std::fill(data, data + frames, 0.0f);
        if (outputNumberOfChannels)
            *outputNumberOfChannels = 1;
        return;
    }
    if (frames > roze::kFileReadBufferSamples) {
        deferAssertTrap(*reader, __func__, __LINE__, "Logic Error - Buffer too small");
        std::fill(data, data + frames, 0.0f);
        return;
    }

    if (outputAudioFileCurrentTime)
        *outputAudioFileCurrentTime = reader->getCurrentTime() - (double(s.pendingInput) / double(s.fileRate) +
                                                                  double(s.pendingOutput) / double(playbackSampleRate));
    const std::int32_t channels = s.fileChannels;
    bool starved = false;
    long iteration = 0;
    while (s.pendingOutput < frames && !s.endOfFile) {
        ++iteration;
        // What a refill writes is frames per read of every file channel, before the mix.
        if (std::uint64_t(s.pendingInput) + std::uint64_t(s.framesPerRead) * std::uint64_t(channels) >
            roze::kFileReadBufferSamples) {
            deferAssertTrap(*reader, __func__, __LINE__, "Logic Error - Buffer Overflow");
            break;
        }
        float* behind = s.input.data() + s.pendingInput;
        const bool got = reader->retrieveFreshAudio(behind, s.framesPerRead, std::uint32_t(channels));
        if (got) {
            const std::int32_t n = std::int32_t(reader->numberOfFreshAudioFramesRetrieved());
            if (channels == 2) {
                for (std::int32_t i = 0; i < n; ++i)
                    behind[i] = (behind[2 * i] + behind[2 * i + 1]) * 0.5f;
            } else if (channels > 2) {
                for (std::int32_t i = 0; i < n; ++i) {
                    float sum = 0;
                    for (std::int32_t c = 0; c < channels; ++c)
                        sum += behind[i * channels + c];
                    behind[i] = sum / float(channels);
                }
            }
            s.pendingInput += n;
        }
        const bool playing = reader->playing();
        bool last = false;
        if (playing && !got) {
            if (!reader->inputExhausted()) {
                // Decoding has fallen behind: this block is padded with silence and the
                // playback goes on, rather than ending early.
                starved = true;
                break;
            }
            last = true;
        } else if (!playing && !(reader->paused() && got)) {
            last = true;
        }
        if (last)
            s.endOfFile = true;

        int used = 0;
        const int produced =
            resample_process(s.converter, s.factor, s.input.data(), s.pendingInput, last ? 1 : 0, &used,
                             s.output.data() + s.pendingOutput, int(roze::kFileReadBufferSamples - s.pendingOutput));
        if (used > 0) {
            std::memmove(s.input.data(), s.input.data() + used, sizeof(float) * size_t(s.pendingInput - used));
            s.pendingInput -= used;
        }
        if (produced > 0)
            s.pendingOutput += std::uint32_t(produced);
        if (iteration > 1)
            reader->deferReport({sayLoopIteration, __func__, __LINE__, nullptr, {iteration, frames, s.pendingOutput}});
    }

    if (s.endOfFile || starved) {
        if (starved)
            reader->deferReport({sayStarved, __func__, __LINE__, nullptr, {s.pendingOutput, frames}});
        while (s.pendingOutput < frames)
            s.output[s.pendingOutput++] = 0.0f;
    }
    const std::uint32_t take = std::min(frames, s.pendingOutput);
    std::memcpy(data, s.output.data(), sizeof(float) * take);
    std::fill(data + take, data + frames, 0.0f);
    std::memmove(s.output.data(), s.output.data() + take, sizeof(float) * (s.pendingOutput - take));
    s.pendingOutput -= take;
    if (outputNumberOfChannels)
        *outputNumberOfChannels = 1;
    if (s.pendingOutput == 0 && s.endOfFile) {
        // The converter stays open until the release call, made once the output block is gone.
        setFinal(true);
        s.runFinished.store(true);
    }
}

void roze::FileReading::prepareToReadAudioDataFromFile(float playbackSampleRate) {
    auto& s = *fileRead_;
    s.prepared = false;
    AudioFileReader* reader = fileReader();
    if (!reader)
        return;
    s.beginRun(*reader, playbackSampleRate);
    if (std::fabs(s.factor - 1.0) >= 0.01 && !s.converter)
        ADX_LOG("No rate converter from %u Hz to %f Hz: the file will play as silence", s.fileRate,
                double(playbackSampleRate));
    s.prepared = true;
    s.preparedReader = reader;
    s.preparedRate = playbackSampleRate;
}

roze::FileReadConverterStatus roze::FileReading::fileReadConverterStatus() const {
    const auto& s = *fileRead_;
    FileReadConverterStatus status;
    status.open = s.converterOpen.load();
    status.openedOn = s.converterOpenedOn.load();
    status.rate = s.converterRate.load();
    status.runFinished = s.runFinished.load();
    return status;
}

} // namespace audio
