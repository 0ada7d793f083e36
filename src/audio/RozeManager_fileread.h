#pragma once
// File reading and the requested filter chain of the engine (RozeManager_fileread.cpp): the part
// of RozeManager that plays a file's blocks into the output callback and filters the analysed
// blocks, with its own state and nothing else of the engine's (roze::FileReading, a base of
// RozeManager, so its members are RozeManager's own: manager.fileReader()); the state of the
// file read's rate converter, and the file read's buffer size, frame counts and channel
// conversion, which need no engine.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace audio {
class AudioFileReader;
class NVAllpassFilter;
class NVBandpassFilter;
class NVBandpassQPeakGainFilter;
class NVHighpassFilter;
class NVHighShelvingFilter;
class NVLowpassFilter;
class NVLowShelvingFilter;
class NVNotchFilter;
class NVPeakingEQFilter;
struct RozeFilterObject;
} // namespace audio

namespace audio::roze {

// Where the file read's rate converter stands; any thread.
struct FileReadConverterStatus {
    bool open = false;
    std::thread::id openedOn; // the thread that opened the converter last
    float rate = 0;           // the output rate it was last opened for
    bool runFinished = false; // the run's final block has been delivered
};

// Samples held by each of the file read's two buffers.
inline constexpr std::uint32_t kFileReadBufferSamples = 10240;

// Frames taken from the reader per refill of the converter: the reduced file-rate term,
// scaled up so that one refill gives at least 1,024 output frames.
std::uint32_t getNumberOfFramesToReadEachTimeForInputFileSampleRate(float inputFileSampleRate,
                                                                    float playbackSampleRate);
// 1 to 2 channels duplicates every sample (the buffer holds 2 × frames); 2 to 1 takes the
// mean of each pair; any other pair leaves the buffer alone.
void setTheNumberOfChannelsToRequired(std::uint32_t required, std::uint32_t actual, float* buffer,
                                      std::uint32_t numberOfFrames);

// The filter chain runs on the engine queue. The file read runs on the audio I/O thread, inside
// the output callback, for one playback at a time; its release call comes from the main thread
// once the output block has been removed. The read neither allocates nor locks: its buffers and
// the converter's state are made once, with the engine.
class FileReading {
public:
    FileReading() = default;
    FileReading(const FileReading&) = delete;
    FileReading& operator=(const FileReading&) = delete;

    // Passes the buffer in place through the requested filters, in order (unchanged when
    // none is requested). The analysis calls it for every block, mono.
    void applyRequestedFiltersToData(float* data, std::uint32_t numFrames, std::uint32_t numChannels);
    // The requested chain; none (the default) passes every block unchanged. Any thread.
    void setRequiredAudioFilters(std::shared_ptr<const std::vector<RozeFilterObject>> filters);
    std::shared_ptr<const std::vector<RozeFilterObject>> requiredAudioFilters() const;

    // The nine filter objects of the chain, each made on first use at filterSamplingRate.
    NVAllpassFilter& fnvAllpassFilter();
    NVBandpassFilter& fnvBandpassFilter();
    NVBandpassQPeakGainFilter& fnvBandpassQPeakGainFilter();
    NVHighpassFilter& fnvHighpassFilter();
    NVHighShelvingFilter& fnvHighShelvingFilter();
    NVLowpassFilter& fnvLowpassFilter();
    NVLowShelvingFilter& fnvLowShelvingFilter();
    NVNotchFilter& fnvNotchFilter();
    NVPeakingEQFilter& fnvPeakingEQFilter();
    // Drops the nine filter objects; the next use makes them again at the then current rate.
    void resetFilters();

    // The rate the filter objects are made for: the rate of the blocks they filter.
    float filterSamplingRate() const;
    void setFilterSamplingRate(float rate);

    // The reader of the file being played, from the playback set-up until playback ends;
    // nullptr when none. The output callback reads it without a lock, so it is replaced only
    // while no output block runs.
    AudioFileReader* fileReader() const;
    // The reader kept alive for the caller (not on the audio thread: it locks).
    std::shared_ptr<AudioFileReader> retainedFileReader() const;
    void setFileReader(std::unique_ptr<AudioFileReader> reader);

    // Fills `data` with exactly `requiredNumberOfFrames` frames of the playing file at
    // `playbackSampleRate`: straight from the reader, with the file's channel count, when the
    // rates agree within 1 %; else mono through the rate converter. `packetCount` is 1 for a
    // run's first call. Out: the channels written, the time into the file of the block, and
    // whether this was the last block. With `releaseMemoryObjects` only the converter is
    // released.
    void readAudioDataFromFile(float* data, double packetCount, std::uint32_t requiredNumberOfFrames,
                               float playbackSampleRate, std::uint32_t* outputNumberOfChannels,
                               double* outputAudioFileCurrentTime, bool* outputWasFinalPacket,
                               bool releaseMemoryObjects);
    // Sets up the run of the reader now open at `playbackSampleRate` (the file's rate and
    // channels and, when the rates differ, the rate converter), so that the run's first block
    // finds it ready and the audio I/O thread opens nothing. The playback starts call it on
    // their own thread before the output block is installed; the release call undoes it.
    void prepareToReadAudioDataFromFile(float playbackSampleRate);
    // Where the file read's rate converter stands; any thread.
    FileReadConverterStatus fileReadConverterStatus() const;

private:
    struct FileReadState;
    struct FileReadStateDeleter {
        void operator()(FileReadState* state) const;
    };
    static FileReadState* makeFileReadState();
    std::unique_ptr<FileReadState, FileReadStateDeleter> fileRead_{makeFileReadState()};
};

} // namespace audio::roze
