#pragma once
// Writes interleaved float samples to a WAV file (32-bit float PCM). The header's sizes are
// brought up to date about once a second of audio and at close, so a killed program leaves a
// file that plays up to its last second.
//
// Threads: one thread at a time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform::audio {

class WavFileWriter {
public:
    // The writer, or nullptr with the reason in `error`.
    static std::unique_ptr<WavFileWriter> create(const std::string& path, int sampleRate, int channels,
                                                 std::string* error = nullptr);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // False (and the writer stops writing) when the disk refuses; the reason is logged once.
    bool write(const float* interleaved, std::uint32_t frames);
    // Brings the header up to date and hands everything written to the disk.
    bool flush();
    bool close();

    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }
    std::int64_t framesWritten() const { return frames_; }
    bool failed() const { return failed_; }
    // Why writing stopped (the system's words), once failed().
    const std::string& failure() const { return failure_; }

private:
    WavFileWriter(std::FILE* file, std::string path, int rate, int channels);
    bool writeHeader();

    std::FILE* file_;
    std::string path_;
    int rate_;
    int channels_;
    std::int64_t frames_ = 0;
    std::int64_t framesAtLastHeader_ = 0;
    bool failed_ = false;
    std::string failure_;
};

} // namespace platform::audio
