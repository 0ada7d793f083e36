#include "platform/media/MediaReader.h"

#include "platform/media/MediaError.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::media {

namespace {

// Frames decoded and dropped before a seek target: a lapped-transform decoder needs the
// frame before the target to rebuild it exactly.
constexpr int64_t kSeekPreroll = 4096;
// Corrupt packets in a row after which the rest of the file is treated as unreadable.
constexpr int kMaxConsecutiveBadPackets = 64;

// A fragmented recording cut inside a fragment's header (a kill, a full disk) is refused whole by
// the container's reader. The offset where the last whole box ends, when a box runs past the end
// of the file (the file then reads up to there); nullopt when every box is whole.
std::optional<int64_t> endOfWholeBoxes(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    int64_t at = 0;
    unsigned char h[16];
    while (size > 0 && at + 8 <= size) {
        if (::pread(fd, h, 8, at) != 8)
            return std::nullopt;
        uint64_t box = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
        if (box == 1) {
            if (at + 16 > size || ::pread(fd, h + 8, 8, at + 8) != 8)
                return at;
            box = 0;
            for (int k = 8; k < 16; ++k)
                box = (box << 8) | h[k];
        }
        if (box == 0 || box < 8)
            return std::nullopt; // to the end, or no box: nothing to trim by
        if (uint64_t(at) + box > uint64_t(size))
            return at > 0 ? std::optional<int64_t>(at) : std::nullopt;
        at += int64_t(box);
    }
    return at > 0 && at < size ? std::optional<int64_t>(at) : std::nullopt;
}

// Reads of a file seen as ending at `limit`.
struct LimitedFile {
    int fd = -1;
    int64_t limit = 0;
    int64_t position = 0;
};

int readLimited(void* opaque, uint8_t* into, int size) {
    auto* file = static_cast<LimitedFile*>(opaque);
    const int64_t left = file->limit - file->position;
    if (left <= 0)
        return AVERROR_EOF;
    const ssize_t got = ::pread(file->fd, into, size_t(std::min<int64_t>(size, left)), file->position);
    if (got <= 0)
        return got == 0 ? AVERROR_EOF : AVERROR(errno);
    file->position += got;
    return int(got);
}

int64_t seekLimited(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<LimitedFile*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return file->limit;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += file->position;
        break;
    case SEEK_END:
        offset += file->limit;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    file->position = offset;
    return offset;
}

} // namespace

struct MediaReader::Impl {
    std::string path;
    std::string error;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    int rate = 0;
    int channels = 0;

    // Stream samples (from the stream's time origin) that come before our frame 0: the
    // container's start time plus the encoder lead-in that we trim ourselves.
    int64_t origin = 0;
    int64_t length = 0;
    bool lengthExact = false;

    int64_t position = 0;         // next frame read() delivers
    int64_t nextDecodedIndex = 0; // our frame index of the next decoded sample
    bool needTimestamp = true;    // the next decoded frame is placed by its timestamp
    std::vector<float> pending;   // converted frames not yet delivered (interleaved)
    int64_t pendingStart = 0;     // frame index of pending's first frame
    int64_t pendingFrames = 0;
    int64_t pendingOffset = 0;
    bool demuxEnded = false;
    bool decoderDrained = false;
    bool ended = false;
    int swrFormat = -1; // input format the converter is set up for

    // The file read as ending at its last whole box (see endOfWholeBoxes), when it is so read.
    LimitedFile limited;
    AVIOContext* limitedIo = nullptr;

    ~Impl() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (limitedIo) {
            av_freep(&limitedIo->buffer);
            avio_context_free(&limitedIo);
        }
        if (limited.fd >= 0)
            ::close(limited.fd);
    }

    // Opens the file as ending at its last whole box; false when it has no box cut by its end.
    bool openUpToTheLastWholeBox() {
        limited.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const auto end = limited.fd >= 0 ? endOfWholeBoxes(limited.fd) : std::nullopt;
        if (!end)
            return false;
        limited.limit = *end;
        constexpr int kBuffer = 64 << 10;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        limitedIo = buffer ? avio_alloc_context(buffer, kBuffer, 0, &limited, readLimited, nullptr, seekLimited)
                           : nullptr;
        if (!limitedIo) {
            av_free(buffer);
            return false;
        }
        fmt = avformat_alloc_context();
        if (!fmt)
            return false;
        fmt->pb = limitedIo;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        return avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) >= 0;
    }

    std::string named(const std::string& text) const { return "Audio file '" + fileNameOf(path) + "': " + text; }

    int64_t toSamples(int64_t ts, AVRational tb) const { return av_rescale_q(ts, tb, AVRational{1, rate}); }

    bool setUpConverter(const AVFrame* f) {
        swr_free(&swr);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, channels);
        AVChannelLayout inLayout{};
        if (f->ch_layout.nb_channels == channels) {
            av_channel_layout_copy(&inLayout, &f->ch_layout);
        } else {
            av_channel_layout_default(&inLayout, channels);
        }
        int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, rate, &inLayout, AVSampleFormat(f->format),
                                    rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&inLayout);
        if (r >= 0)
            r = swr_init(swr);
        if (r < 0) {
            error = named("cannot convert the decoded samples: " + errorText(r));
            swr_free(&swr);
            return false;
        }
        swrFormat = f->format;
        return true;
    }

    // Takes a decoded frame into `pending`, placed on our frame grid.
    bool takeFrame() {
        if (frame->ch_layout.nb_channels != channels || frame->nb_samples <= 0) {
            // A stream that changes its channel count midway is not something we can hand
            // on as one interleaved stream; skip such frames.
            av_frame_unref(frame);
            return true;
        }
        int64_t index = nextDecodedIndex;
        if (needTimestamp) {
            int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE)
                index = toSamples(ts, stream->time_base) - origin;
            needTimestamp = false;
        }
        if (!swr || frame->format != swrFormat) {
            if (!setUpConverter(frame)) {
                av_frame_unref(frame);
                return false;
            }
        }
        size_t need = size_t(frame->nb_samples) * size_t(channels);
        if (pending.size() < need)
            pending.resize(need);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending.data())};
        int got = swr_convert(swr, out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        av_frame_unref(frame);
        if (got < 0) {
            error = named("cannot convert the decoded samples: " + errorText(got));
            return false;
        }
        pendingStart = index;
        pendingFrames = got;
        pendingOffset = 0;
        nextDecodedIndex = index + got;
        return true;
    }

    // Decodes until one more frame is in `pending`. False at the end of the stream or on an
    // error that ends reading (then `error` says which).
    bool decodeMore() {
        int badPackets = 0;
        for (;;) {
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                if (!takeFrame())
                    return false;
                if (pendingFrames > 0)
                    return true;
                continue;
            }
            if (r == AVERROR_EOF) {
                decoderDrained = true;
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                error = named("decoding failed: " + errorText(r));
                return false;
            }
            if (demuxEnded)
                return false;
            r = av_read_frame(fmt, packet);
            if (r < 0) {
                // A truncated or damaged tail ends the stream: what came before stays good.
                if (r != AVERROR_EOF)
                    error = named("reading stopped early: " + errorText(r));
                demuxEnded = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            // A packet the demuxer marks as damaged (a file cut inside it) decodes to noise.
            if (packet->stream_index != streamIndex || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
                av_packet_unref(packet);
                continue;
            }
            r = avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                // One corrupt packet costs one frame; many in a row end the stream.
                if (++badPackets >= kMaxConsecutiveBadPackets) {
                    error = named("too many damaged packets: " + errorText(r));
                    demuxEnded = true;
                    avcodec_send_packet(dec, nullptr);
                }
                continue;
            }
            badPackets = 0;
        }
    }

    void clearPending() {
        pendingFrames = 0;
        pendingOffset = 0;
    }

    // Positions the demuxer at or before stream sample `streamSample` and resets the decoder.
    bool seekStream(int64_t streamSample) {
        int64_t ts = av_rescale_q(streamSample, AVRational{1, rate}, stream->time_base);
        int r = av_seek_frame(fmt, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (r < 0) {
            // Some containers only seek by bytes; the start is always reachable that way.
            if (streamSample > startSample())
                return false;
            r = avformat_seek_file(fmt, -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
            if (r < 0) {
                error = named("cannot seek: " + errorText(r));
                return false;
            }
        }
        avcodec_flush_buffers(dec);
        if (swr) {
            swr_free(&swr);
            swrFormat = -1;
        }
        clearPending();
        demuxEnded = false;
        decoderDrained = false;
        needTimestamp = true;
        return true;
    }

    int64_t startSample() const {
        return stream->start_time != AV_NOPTS_VALUE ? toSamples(stream->start_time, stream->time_base) : 0;
    }
};

MediaReader::MediaReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
MediaReader::~MediaReader() = default;

MediaReader::Opened MediaReader::open(const std::string& path) {
    routeLibraryLog();
    Opened out;
    auto d = std::make_unique<Impl>();
    d->path = path;
    auto failWith = [&](const std::string& text) {
        out.error = d->named(text);
        return std::move(out);
    };

    int r = avformat_open_input(&d->fmt, path.c_str(), nullptr, nullptr);
    // A recording cut inside a fragment's header reads up to its last whole fragment.
    if (r < 0 && d->openUpToTheLastWholeBox())
        r = 0;
    if (r < 0)
        return failWith("cannot open: " + errorText(r));
    r = avformat_find_stream_info(d->fmt, nullptr);
    if (r < 0)
        return failWith("cannot read the stream information: " + errorText(r));

    const AVCodec* codec = nullptr;
    r = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (r < 0)
        return failWith(r == AVERROR_STREAM_NOT_FOUND ? "no audio stream" : "no decodable audio stream");
    d->streamIndex = r;
    d->stream = d->fmt->streams[r];
    // Only the audio stream is demuxed.
    for (unsigned i = 0; i < d->fmt->nb_streams; ++i)
        if (int(i) != d->streamIndex)
            d->fmt->streams[i]->discard = AVDISCARD_ALL;

    d->dec = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->dec || !d->packet || !d->frame)
        return failWith("out of memory");
    r = avcodec_parameters_to_context(d->dec, d->stream->codecpar);
    if (r < 0)
        return failWith("unusable stream parameters: " + errorText(r));
    d->dec->pkt_timebase = d->stream->time_base;
    r = avcodec_open2(d->dec, codec, nullptr);
    if (r < 0)
        return failWith("cannot start the decoder: " + errorText(r));

    d->rate = d->dec->sample_rate > 0 ? d->dec->sample_rate : d->stream->codecpar->sample_rate;
    d->channels =
        d->dec->ch_layout.nb_channels > 0 ? d->dec->ch_layout.nb_channels : d->stream->codecpar->ch_layout.nb_channels;
    if (d->rate <= 0)
        return failWith("the audio stream has no sample rate");
    if (d->channels <= 0)
        return failWith("the audio stream has no channels");

    // Our own recordings name the encoder's lead-in; other files have theirs trimmed by the
    // demuxer and decoder already.
    int64_t delay = 0;
    if (AVDictionaryEntry* e = av_dict_get(d->fmt->metadata, kEncoderDelayTag, nullptr, 0)) {
        delay = std::max<long long>(0, std::atoll(e->value));
        d->lengthExact = true;
    }
    d->origin = d->startSample() + delay;

    int64_t total = -1;
    if (d->stream->duration != AV_NOPTS_VALUE && d->stream->duration > 0) {
        total = d->toSamples(d->stream->duration, d->stream->time_base);
    } else if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0) {
        total = av_rescale(d->fmt->duration, d->rate, AV_TIME_BASE);
    } else {
        // Nothing tells the length: walk the packets once (no decoding) and come back.
        int64_t end = 0;
        while (av_read_frame(d->fmt, d->packet) >= 0) {
            if (d->packet->stream_index == d->streamIndex && d->packet->pts != AV_NOPTS_VALUE)
                end = std::max(end, d->toSamples(d->packet->pts + d->packet->duration, d->stream->time_base));
            av_packet_unref(d->packet);
        }
        total = end - d->startSample();
        d->seekStream(d->startSample());
        d->error.clear();
    }
    d->length = std::max<int64_t>(0, total - delay);

    out.reader.reset(new MediaReader(std::move(d)));
    return out;
}

const std::string& MediaReader::path() const {
    return d->path;
}
int MediaReader::sampleRate() const {
    return d->rate;
}
int MediaReader::channels() const {
    return d->channels;
}
int64_t MediaReader::lengthFrames() const {
    return d->length;
}
int64_t MediaReader::position() const {
    return d->position;
}
bool MediaReader::atEnd() const {
    return d->ended;
}
const std::string& MediaReader::lastError() const {
    return d->error;
}

bool MediaReader::seek(int64_t frame) {
    frame = std::clamp<int64_t>(frame, 0, d->length);
    d->error.clear();
    d->ended = false;
    int64_t target = d->origin + frame - kSeekPreroll;
    bool fromStart = target <= d->startSample();
    if (!d->seekStream(fromStart ? d->startSample() : target)) {
        if (fromStart || !d->seekStream(d->startSample())) {
            if (d->error.empty())
                d->error = d->named("cannot seek to frame " + std::to_string(frame));
            return false;
        }
        fromStart = true;
    }
    d->position = frame;
    if (!d->decodeMore()) {
        // Nothing after the target: the position is the end.
        d->ended = frame >= d->length || d->error.empty();
        return d->error.empty();
    }
    if (d->pendingStart > frame && !fromStart) {
        // The container landed after the target (a coarse index): decode from the start.
        if (!d->seekStream(d->startSample()))
            return false;
        d->position = frame;
        d->decodeMore();
    }
    return true;
}

int64_t MediaReader::read(float* interleaved, int64_t frames) {
    if (!interleaved || frames <= 0 || d->ended)
        return 0;
    const int ch = d->channels;
    int64_t got = 0;
    while (got < frames) {
        if (d->lengthExact && d->position >= d->length) {
            d->ended = true;
            break;
        }
        if (d->pendingOffset >= d->pendingFrames) {
            if (!d->decodeMore()) {
                d->ended = true;
                // What the stream really held is the length from now on.
                if (!d->lengthExact || d->position < d->length)
                    d->length = d->position;
                break;
            }
            continue;
        }
        int64_t current = d->pendingStart + d->pendingOffset;
        int64_t available = d->pendingFrames - d->pendingOffset;
        if (current < d->position) {
            // The lead-in, or the pre-roll of a seek.
            d->pendingOffset += std::min(available, d->position - current);
            continue;
        }
        if (current > d->position) {
            // A first frame that starts later than expected: its time is where we are.
            d->pendingStart -= current - d->position;
            d->nextDecodedIndex -= current - d->position;
            continue;
        }
        int64_t take = std::min(available, frames - got);
        if (d->lengthExact)
            take = std::min(take, d->length - d->position);
        std::memcpy(interleaved + got * ch, d->pending.data() + d->pendingOffset * ch,
                    size_t(take) * size_t(ch) * sizeof(float));
        d->pendingOffset += take;
        d->position += take;
        got += take;
    }
    if (!d->lengthExact && d->position > d->length)
        d->length = d->position;
    return got;
}

} // namespace platform::media
