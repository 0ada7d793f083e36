#include "platform/media/MediaWriter.h"

#include "platform/DurableFile.h"
#include "platform/media/MediaError.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace platform::media {

namespace {

constexpr int kDescriptorBufferBytes = 32768;

// The muxer's output when the file is a descriptor the caller opened: plain writes and seeks on
// it, so where the file's name now leads no longer matters.
int writeToDescriptor(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return done;
}

int64_t seekDescriptor(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

} // namespace

struct MediaWriter::Impl {
    std::string path;
    int rate = 0;
    int channels = 0;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr; // one encoder frame, filled in place from the client samples
    AVPacket* packet = nullptr;
    int frameSize = 1024;
    int staged = 0;      // frames already in `frame`
    int64_t nextPts = 0; // frames handed to the encoder
    int64_t framesAccepted = 0;
    // Where the packets handed to the muxer end, and where those of the fragments that reached
    // the file end (frames of the recording, the encoder's lead-in trimmed).
    int64_t handedEnd = 0;
    int64_t inFile = 0;
    bool headerWritten = false;
    bool open = false;
    bool failed = false;
    std::string error;
    // The file's descriptor, the caller's or opened by create(): the output is our own I/O
    // context on it, and sync() makes it durable.
    int fd = -1;
    AVIOContext* descriptorIo = nullptr;

    ~Impl() { release(); }

    // Closes the output; a negative library code when the last of it could not be written.
    int closeOutput() {
        int r = 0;
        if (fmt && fmt->pb && !descriptorIo)
            r = avio_closep(&fmt->pb);
        if (descriptorIo) {
            avio_flush(descriptorIo);
            r = descriptorIo->error;
            av_freep(&descriptorIo->buffer);
            avio_context_free(&descriptorIo);
            if (fmt)
                fmt->pb = nullptr;
        }
        if (fd >= 0) {
            if (::close(fd) != 0 && r >= 0 && errno != EINTR)
                r = AVERROR(errno);
            fd = -1;
        }
        return r;
    }

    void release() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&enc);
        closeOutput();
        if (fmt) {
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        open = false;
    }

    bool fail(const std::string& step, int err) {
        failed = true;
        error = "Recording '" + fileNameOf(path) + "': " + step + ": " + errorText(err);
        return false;
    }

    // Moves every packet the encoder has ready into the file.
    bool drainPackets() {
        for (;;) {
            int r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return fail("encoding", r);
            const int64_t end = packet->pts != AV_NOPTS_VALUE ? packet->pts + packet->duration : handedEnd;
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int64_t before = fmt->pb ? avio_tell(fmt->pb) : 0;
            r = av_write_frame(fmt, packet);
            av_packet_unref(packet);
            if (r < 0)
                return fail("writing", r);
            // The muxer's own flush hides a failed write of the file: ask the file itself.
            if (fmt->pb && fmt->pb->error < 0)
                return fail("writing", fmt->pb->error);
            // The muxer keeps a fragment's packets to itself and writes the fragment whole once
            // the packet after it comes: what went to the file now is every packet before this.
            if (fmt->pb && avio_tell(fmt->pb) > before)
                inFile = std::max<int64_t>(0, handedEnd);
            handedEnd = std::max(handedEnd, end);
        }
    }

    bool encodeStaged() {
        if (staged == 0)
            return true;
        frame->nb_samples = staged;
        frame->pts = nextPts;
        nextPts += staged;
        staged = 0;
        int r = avcodec_send_frame(enc, frame);
        if (r < 0)
            return fail("encoding", r);
        return drainPackets();
    }

    // The encoder may still hold a reference to the last frame's buffers: make them ours again
    // before writing into them.
    bool frameWritable() {
        int r = av_frame_make_writable(frame);
        if (r < 0)
            return fail("allocating a frame", r);
        return true;
    }
};

MediaWriter::MediaWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

MediaWriter::~MediaWriter() {
    if (d && d->open)
        close();
}

MediaWriter::Created MediaWriter::create(const std::string& path, int sampleRate, int channels) {
    return create(path, sampleRate, channels, Options{});
}

MediaWriter::Created MediaWriter::create(const std::string& path, int sampleRate, int channels,
                                         const Options& options) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    return build(std::move(d), sampleRate, channels, options);
}

MediaWriter::Created MediaWriter::createOnDescriptor(int descriptor, const std::string& path, int sampleRate,
                                                     int channels) {
    return createOnDescriptor(descriptor, path, sampleRate, channels, Options{});
}

MediaWriter::Created MediaWriter::createOnDescriptor(int descriptor, const std::string& path, int sampleRate,
                                                     int channels, const Options& options) {
    auto d = std::make_unique<Impl>();
    d->path = path;
    d->fd = descriptor;
    if (descriptor < 0) {
        Created out;
        out.error = "Recording '" + fileNameOf(path) + "': cannot create the file: " + errorText(AVERROR(EBADF));
        return out;
    }
    return build(std::move(d), sampleRate, channels, options);
}

MediaWriter::Created MediaWriter::build(std::unique_ptr<Impl> d, int sampleRate, int channels,
                                        const Options& options) {
    routeLibraryLog();
    Created out;
    const std::string path = d->path;
    d->rate = sampleRate;
    d->channels = channels;
    const std::string name = fileNameOf(path);
    auto failWith = [&](const std::string& text) {
        out.error = "Recording '" + name + "': " + text;
        return std::move(out);
    };

    if (channels < 1 || channels > 8)
        return failWith("unsupported channel count " + std::to_string(channels));
    if (sampleRate <= 0)
        return failWith("unsupported sample rate " + std::to_string(sampleRate));

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return failWith("no AAC encoder is available");
    // The encoder accepts only the standard AAC rates; say so here rather than with a
    // generic failure from the library.
    if (codec->supported_samplerates) {
        bool supported = false;
        for (const int* r = codec->supported_samplerates; *r; ++r)
            supported = supported || *r == sampleRate;
        if (!supported)
            return failWith("the encoder refuses the sample rate " + std::to_string(sampleRate) + " Hz");
    }

    int r = avformat_alloc_output_context2(&d->fmt, nullptr, "ipod", path.c_str());
    if (r < 0 || !d->fmt)
        return failWith("creating the container: " + errorText(r));

    d->stream = avformat_new_stream(d->fmt, nullptr);
    d->enc = avcodec_alloc_context3(codec);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->stream || !d->enc || !d->frame || !d->packet)
        return failWith("out of memory");

    int perChannel =
        options.bitRatePerChannel > 0 ? options.bitRatePerChannel : std::clamp(sampleRate * 2, 16000, 64000);
    d->enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d->enc->sample_rate = sampleRate;
    av_channel_layout_default(&d->enc->ch_layout, channels);
    d->enc->bit_rate = int64_t(perChannel) * channels;
    d->enc->time_base = AVRational{1, sampleRate};
    if (d->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        d->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // The fast coder keeps a night of recording cheap (a fraction of the default coder's
    // CPU time) at a quality that serves listening and re-analysis.
    AVDictionary* encOpts = nullptr;
    av_dict_set(&encOpts, "aac_coder", "fast", 0);
    // Without noise substitution a file decodes to the same samples wherever decoding starts,
    // so a seek during replay lands on exactly what a straight play gives.
    av_dict_set(&encOpts, "aac_pns", "0", 0);
    r = avcodec_open2(d->enc, codec, &encOpts);
    av_dict_free(&encOpts);
    if (r < 0)
        return failWith("the encoder refuses " + std::to_string(sampleRate) + " Hz, " + std::to_string(channels) +
                        " channels: " + errorText(r));
    d->frameSize = d->enc->frame_size > 0 ? d->enc->frame_size : 1024;

    r = avcodec_parameters_from_context(d->stream->codecpar, d->enc);
    if (r < 0)
        return failWith("describing the stream: " + errorText(r));
    d->stream->time_base = AVRational{1, sampleRate};

    d->frame->format = AV_SAMPLE_FMT_FLTP;
    d->frame->sample_rate = sampleRate;
    av_channel_layout_copy(&d->frame->ch_layout, &d->enc->ch_layout);
    d->frame->nb_samples = d->frameSize;
    r = av_frame_get_buffer(d->frame, 0);
    if (r < 0)
        return failWith("allocating a frame: " + errorText(r));

    if (d->fd < 0) {
        // Opened here rather than by the library, so that the writer holds the descriptor it
        // makes durable; only once everything else was accepted, so that a refused creation
        // leaves an existing file as it was.
        d->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (d->fd < 0)
            return failWith("cannot create the file: " + errorText(AVERROR(errno)));
    }
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kDescriptorBufferBytes));
        d->descriptorIo = buffer ? avio_alloc_context(buffer, kDescriptorBufferBytes, 1, &d->fd, nullptr,
                                                      writeToDescriptor, seekDescriptor)
                                 : nullptr;
        if (!d->descriptorIo) {
            av_free(buffer);
            return failWith("out of memory");
        }
        d->fmt->pb = d->descriptorIo;
        d->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    // Fragmented MP4: an empty index up front, then self-contained fragments of about a
    // second, each pushed to the file as soon as it is complete.
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "empty_moov+default_base_moof+use_metadata_tags", 0);
    double fragment = options.fragmentSeconds > 0 ? options.fragmentSeconds : 1.0;
    av_dict_set_int(&mux, "frag_duration", int64_t(fragment * 1e6), 0);
    av_dict_set(&mux, "flush_packets", "1", 0);
    // The container's edit list cannot be written up front in a fragmented file, so the
    // encoder's lead-in travels as a tag: the reader trims it.
    av_dict_set(&d->fmt->metadata, kEncoderDelayTag, std::to_string(d->enc->initial_padding).c_str(), 0);
    // The header's creation time: what a later start compares with a history to tell that a
    // recording is that session's, whatever its name has become.
    {
        const double at = options.createdAt > 0 ? options.createdAt : platform::Clock::now();
        const std::time_t whole = std::time_t(at);
        std::tm utc{};
        gmtime_r(&whole, &utc);
        char stamp[80];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int((at - double(whole)) * 1e6));
        av_dict_set(&d->fmt->metadata, "creation_time", stamp, 0);
    }
    r = avformat_write_header(d->fmt, &mux);
    av_dict_free(&mux);
    if (r < 0)
        return failWith("writing the header: " + errorText(r));
    if (d->fmt->pb->error < 0)
        return failWith("writing the header: " + errorText(d->fmt->pb->error));
    d->headerWritten = true;
    d->open = true;

    out.writer.reset(new MediaWriter(std::move(d)));
    return out;
}

const std::string& MediaWriter::path() const {
    return d->path;
}
int MediaWriter::sampleRate() const {
    return d->rate;
}
int MediaWriter::channels() const {
    return d->channels;
}
bool MediaWriter::isOpen() const {
    return d->open;
}
bool MediaWriter::failed() const {
    return d->failed;
}
int64_t MediaWriter::framesWritten() const {
    return d->framesAccepted;
}
int64_t MediaWriter::framesInFile() const {
    return std::min(d->inFile, d->framesAccepted);
}
const std::string& MediaWriter::lastError() const {
    return d->error;
}

bool MediaWriter::write(const float* interleaved, int64_t frames) {
    if (!d->open) {
        if (d->error.empty())
            d->error = "Recording '" + fileNameOf(d->path) + "': the file is closed";
        return false;
    }
    if (d->failed)
        return false;
    if (frames <= 0)
        return true;
    if (!interleaved)
        return d->fail("writing", AVERROR(EINVAL));

    const int ch = d->channels;
    int64_t done = 0;
    while (done < frames) {
        if (d->staged == 0 && !d->frameWritable())
            return false;
        int take = int(std::min<int64_t>(frames - done, d->frameSize - d->staged));
        const float* src = interleaved + done * ch;
        for (int c = 0; c < ch; ++c) {
            float* dst = reinterpret_cast<float*>(d->frame->extended_data[c]) + d->staged;
            for (int i = 0; i < take; ++i)
                dst[i] = src[i * ch + c];
        }
        d->staged += take;
        done += take;
        if (d->staged == d->frameSize && !d->encodeStaged())
            return false;
    }
    d->framesAccepted += frames;
    return true;
}

namespace {

// A file that cannot be made durable because it is no file of a disk (a device, a pipe) has
// nothing to lose to a power cut.
bool syncDescriptor(int fd, int& err) {
    if (platform::syncFile(fd, true))
        return true;
    err = AVERROR(errno);
    return false;
}

} // namespace

bool MediaWriter::sync() {
    if (!d->open || d->failed)
        return false;
    if (d->fmt && d->fmt->pb) {
        avio_flush(d->fmt->pb);
        if (d->fmt->pb->error < 0)
            return d->fail("writing", d->fmt->pb->error);
    }
    int err = 0;
    if (d->fd >= 0 && !syncDescriptor(d->fd, err))
        return d->fail("making the recording durable", err);
    return true;
}

bool MediaWriter::close() {
    return finish(false);
}

bool MediaWriter::closeDurably() {
    return finish(true);
}

bool MediaWriter::finish(bool durable) {
    if (!d->open)
        return !d->failed;
    bool ok = !d->failed;
    if (ok)
        ok = d->encodeStaged();
    if (ok) {
        int r = avcodec_send_frame(d->enc, nullptr);
        ok = r >= 0 ? d->drainPackets() : d->fail("finishing the encoder", r);
    }
    // The trailer is written even after a failure: with a disk that has room again it still
    // completes the file, and the fragments already written stay readable either way.
    bool trailerWritten = false;
    if (d->headerWritten) {
        int r = av_write_trailer(d->fmt);
        if (r < 0 && ok)
            ok = d->fail("finishing the file", r);
        if (ok && d->fmt->pb && d->fmt->pb->error < 0)
            ok = d->fail("finishing the file", d->fmt->pb->error);
        trailerWritten = r >= 0;
    }
    if (d->fmt && d->fmt->pb) {
        avio_flush(d->fmt->pb);
        const bool flushed = d->fmt->pb->error >= 0;
        // Whatever reached the file is made durable, a failed recording's too: what it holds
        // is what is kept of it.
        int err = 0;
        if (durable && d->fd >= 0 && !syncDescriptor(d->fd, err) && ok)
            ok = d->fail("making the recording durable", err);
        int r = d->closeOutput();
        if (r < 0 && ok)
            ok = d->fail("closing the file", r);
        // The trailer wrote out the last fragment: everything handed to the muxer is in the file.
        if (trailerWritten && flushed && r >= 0)
            d->inFile = std::max(d->inFile, d->handedEnd);
    }
    d->release();
    return ok;
}

} // namespace platform::media
