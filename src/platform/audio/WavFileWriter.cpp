/*
 * Streams float samples to disk behind a header that is rewritten in place as the file grows.
 * create() puts down a header for zero frames, write() appends after it, and writeHeader()
 * refreshes the sizes from the running frame count. A failure in write() or flush() sets failed_
 * for good: both then refuse, while close() still releases the file but answers false.
 */
#include "platform/audio/WavFileWriter.h"

#include "platform/Log.h"

#include <cerrno>
#include <cstring>

namespace platform::audio {
namespace {

// Low byte first, as RIFF wants, whatever the host's byte order.
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// 12 bytes of RIFF/WAVE, 24 of the "fmt " chunk and 8 of the "data" chunk's head; the samples
// start right after.
constexpr long kHeaderBytes = 44;

} // namespace

std::unique_ptr<WavFileWriter> WavFileWriter::create(const std::string& path, int sampleRate, int channels,
                                                     std::string* error) {
    if (sampleRate <= 0 || channels <= 0) {
        if (error)
            *error = "Cannot write '" + path + "': no rate or channels";
        return nullptr;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = "Cannot write '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    // From here the writer owns `f`, so the failure return below closes it through the destructor.
    std::unique_ptr<WavFileWriter> w(new WavFileWriter(f, path, sampleRate, channels));
    if (!w->writeHeader()) {
        if (error)
            *error = "Cannot write '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    return w;
}

WavFileWriter::WavFileWriter(std::FILE* file, std::string path, int rate, int channels)
    : file_(file), path_(std::move(path)), rate_(rate), channels_(channels) {}

WavFileWriter::~WavFileWriter() {
    close();
}

bool WavFileWriter::writeHeader() {
    unsigned char h[kHeaderBytes];
    std::uint64_t dataBytes64 = static_cast<std::uint64_t>(frames_) * static_cast<std::uint64_t>(channels_) * 4u;
    // The RIFF sizes are 32-bit: a longer recording keeps the largest size they can say.
    std::uint32_t dataBytes =
        dataBytes64 > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<std::uint32_t>(dataBytes64);
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 48000 stereo frames are 384000 data bytes,
    // so 384036 here. The cap above keeps this sum from wrapping.
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 3); // IEEE float
    put16(h + 22, static_cast<std::uint16_t>(channels_));
    put32(h + 24, static_cast<std::uint32_t>(rate_));
    put32(h + 28, static_cast<std::uint32_t>(rate_ * channels_ * 4));
    put16(h + 32, static_cast<std::uint16_t>(channels_ * 4));
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    long end = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_SET) != 0)
        return false;
    bool ok = std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    // The first call finds `end` at 0 and stays at byte 44, where the samples begin; later calls
    // must return to the end, or the next write() would overwrite the oldest samples.
    if (end > kHeaderBytes)
        ok = std::fseek(file_, end, SEEK_SET) == 0 && ok;
    ok = std::fflush(file_) == 0 && ok;
    framesAtLastHeader_ = frames_;
    return ok;
}

bool WavFileWriter::write(const float* interleaved, std::uint32_t frames) {
    if (!file_ || failed_)
        return false;
    std::size_t n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    if (std::fwrite(interleaved, sizeof(float), n, file_) != n) {
        failed_ = true;
        failure_ = std::strerror(errno);
        ADX_LOG("Writing '%s' failed: %s; playback is no longer written", path_.c_str(), failure_.c_str());
        return false;
    }
    frames_ += frames;
    // At 48000 Hz in blocks of 512 frames, the 94th block (48128 frames) brings the first refresh.
    if (frames_ - framesAtLastHeader_ >= rate_ && !writeHeader()) {
        failed_ = true;
        failure_ = std::strerror(errno);
        ADX_LOG("Writing '%s' failed: %s; playback is no longer written", path_.c_str(), failure_.c_str());
        return false;
    }
    return true;
}

bool WavFileWriter::flush() {
    if (!file_ || failed_)
        return false;
    if (!writeHeader()) {
        failed_ = true;
        failure_ = std::strerror(errno);
        ADX_LOG("Writing '%s' failed: %s; playback is no longer written", path_.c_str(), failure_.c_str());
        return false;
    }
    return true;
}

bool WavFileWriter::close() {
    if (!file_)
        return !failed_;
    // After a failure the header is left as it stands, but fclose() below runs either way.
    bool ok = !failed_ && writeHeader();
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok)
        ADX_LOG("Closing '%s' failed", path_.c_str());
    return ok;
}

} // namespace platform::audio
