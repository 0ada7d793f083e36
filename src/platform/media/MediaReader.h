#pragma once
// Reads any audio file the media libraries understand (AAC/M4A recordings, WAV, MP3, ...) as
// interleaved 32-bit float at the file's own rate and channel count.
//
// The encoder's lead-in (the priming samples an AAC encoder puts before the first real sample)
// and its end padding are trimmed, so a file written by MediaWriter reads back with every
// sample at the frame where it was written and with exactly as many frames as were written.
// A fragmented recording whose writer was killed opens too and reads up to its last complete
// fragment.
//
// Threads: one reader is used by one thread at a time (it takes no lock).

#include <cstdint>
#include <memory>
#include <string>

namespace platform::media {

class MediaReader {
public:
    // The reader, or (reader null) an error text that names the file and the failing step.
    struct Opened {
        std::unique_ptr<MediaReader> reader;
        std::string error;
        explicit operator bool() const { return reader != nullptr; }
    };

    static Opened open(const std::string& path);

    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    const std::string& path() const;
    int sampleRate() const;
    int channels() const;
    // Frames in the file after trimming (exact for our own recordings; for other files as
    // exact as the container tells, refined by a scan of the packets when it tells nothing).
    int64_t lengthFrames() const;
    // Frame of the next sample read() returns.
    int64_t position() const;

    // Moves to `frame` (clamped to 0 ... lengthFrames()). Sample-accurate. Returns false, with
    // the reason in lastError(), when the file cannot be positioned.
    bool seek(int64_t frame);

    // Decodes up to `frames` frames into `interleaved` (frames × channels() floats). Returns
    // the frames written: fewer than asked only at the end of the file or on a decoding error
    // (lastError() then says which; what was decoded before it is kept).
    int64_t read(float* interleaved, int64_t frames);

    // True once read() has delivered the last frame.
    bool atEnd() const;
    // The text of the last failure, empty when there was none.
    const std::string& lastError() const;

private:
    struct Impl;
    explicit MediaReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace platform::media
