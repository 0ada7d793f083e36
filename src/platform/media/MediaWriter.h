#pragma once
// Writes an AAC recording in an MPEG-4 audio container (".m4a") from interleaved float
// samples at the file's own rate and channel count.
//
// Recordings are fragmented: a small header first (with the moment it was made), then a fragment about every second that
// goes to the file at once. A process killed in the middle of a recording therefore leaves a
// file that plays up to its last fragment; close() finishes the file with its index, so a
// closed recording knows its exact duration.
//
// What reached the file is not yet on the disk: the kernel writes it when it chooses, and a
// power cut loses what it still held. sync() makes what was written durable; closeDurably()
// finishes the file as close() does and makes the whole of it durable before it returns.
//
// Threads: one writer is used by one thread at a time (it takes no lock). write() encodes on
// the calling thread: callers on a real-time thread hand blocks to a worker first.

#include <cstdint>
#include <memory>
#include <string>

namespace platform::media {

class MediaWriter {
public:
    struct Options {
        // Bits per second for each channel; 0 chooses from the rate (about 2 bits a sample,
        // within 16,000 ... 64,000).
        int bitRatePerChannel = 0;
        // Length of a fragment: what a killed process can lose at most.
        double fragmentSeconds = 1.0;
        // The moment the recording begins (seconds since 1970), written in its header as its
        // creation time, so that the file itself tells when its session was; 0 is now (the
        // program's clock, as its histories are timed).
        double createdAt = 0.0;
    };

    // The writer, or (writer null) an error text naming the file and the failing step.
    struct Created {
        std::unique_ptr<MediaWriter> writer;
        std::string error;
        explicit operator bool() const { return writer != nullptr; }
    };

    // Creates (or replaces) the file at `path`. Fails with a clear text for an unwritable
    // folder, a channel count outside 1 ... 8 or a rate the encoder refuses.
    static Created create(const std::string& path, int sampleRate, int channels);
    static Created create(const std::string& path, int sampleRate, int channels, const Options& options);
    // Writes into `descriptor`, a file already made (and emptied) by the caller, e.g. relative to
    // a folder held open so that no name is followed. The writer owns the descriptor from here
    // on, whatever the outcome; `path` names the file in messages only.
    static Created createOnDescriptor(int descriptor, const std::string& path, int sampleRate, int channels);
    static Created createOnDescriptor(int descriptor, const std::string& path, int sampleRate, int channels,
                                      const Options& options);

    ~MediaWriter(); // closes the file when close() was not called
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    const std::string& path() const;
    int sampleRate() const;
    int channels() const;

    // Encodes `frames` interleaved frames (frames × channels() floats). Returns false, with the
    // reason in lastError(), when the file could not take them (a full disk, a closed writer).
    // After a failure the writer stays failed; what reached the file before stays readable.
    bool write(const float* interleaved, int64_t frames);

    // Encodes what is still pending, writes the file's index and closes it. Returns false with
    // lastError() when the file could not be finished. A second call does nothing.
    bool close();
    // As close(), and the whole file is on the disk when it returns true (its folder's entry is
    // the caller's: the writer knows no folder).
    bool closeDurably();
    // Makes everything handed to the file so far durable (one fdatasync). Returns false with
    // lastError() when the disk refused it; the writer is failed then, as after a failed write.
    // May wait for as long as the disk takes: never on a thread that must not wait.
    bool sync();

    bool isOpen() const;
    bool failed() const;
    // Frames accepted by write().
    int64_t framesWritten() const;
    // Frames of the recording in the fragments that reached the file: what a reader finds there
    // after a failure (all of framesWritten() once the file is closed whole).
    int64_t framesInFile() const;
    const std::string& lastError() const;

private:
    struct Impl;
    static Created build(std::unique_ptr<Impl> d, int sampleRate, int channels, const Options& options);
    bool finish(bool durable);
    explicit MediaWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace platform::media
