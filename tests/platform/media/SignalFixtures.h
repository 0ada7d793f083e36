/*
 * Builds deterministic signals in memory, writes sample or raw byte files, and measures decoded
 * audio against what went in. A signal's region bounds travel with its samples, so a test can
 * measure the tone and the chirp separately. Decoded frames are split by channel first, because
 * the level, frequency and lag helpers work on one channel. Those helpers take half-open ranges
 * [from, to) in frames, and the caller keeps them inside the data.
 */
#pragma once
// Test signals made by code, and the measurements the recording tests make on them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace signalfixtures {

inline constexpr double kPi = 3.14159265358979323846;

// Interleaved frames: silence, then a steady tone, then a chirp, then silence; every channel
// carries the same signal at a channel-specific level so a swap of channels shows.
struct TestSignal {
    int rate = 0;
    int channels = 1;
    double toneHz = 0;
    double amplitude = 0.5;
    int64_t toneStart = 0, toneEnd = 0, chirpStart = 0, chirpEnd = 0;
    std::vector<float> samples;
    int64_t frames() const { return int64_t(samples.size()) / channels; }
    // Gives 1.0, 0.75, 0.5 and 0.25 for channels 0 to 3. Channel 4 would be silent, so the levels
    // tell at most four channels apart.
    float channelGain(int c) const { return 1.0f - 0.25f * float(c); }
};

inline TestSignal makeTestSignal(int rate, int channels, int64_t frames, double toneHz) {
    TestSignal s;
    s.rate = rate;
    s.channels = channels;
    s.toneHz = toneHz;
    s.toneStart = rate / 4;
    s.toneEnd = s.toneStart + rate;
    s.chirpStart = s.toneEnd;
    // The chirp lasts a second unless that would eat into the last eighth of a second, which stays
    // silent. At 22050 Hz with 44100 frames it starts at 27562 and is cut to 41344 instead of
    // running to 49612. It is empty unless there are more than about 1.375 s of frames.
    s.chirpEnd = std::min<int64_t>(frames - rate / 8, s.chirpStart + rate);
    s.samples.assign(size_t(frames * channels), 0.0f);
    // The sweep's top stays below half the sample rate: 5600 Hz at a rate of 16000.
    const double f0 = 150.0, f1 = rate * 0.35;
    const double chirpSeconds = double(s.chirpEnd - s.chirpStart) / rate;
    for (int64_t i = 0; i < frames; ++i) {
        double v = 0;
        if (i >= s.toneStart && i < s.toneEnd) {
            v = s.amplitude * std::sin(2 * kPi * toneHz * double(i - s.toneStart) / rate);
        } else if (i >= s.chirpStart && i < s.chirpEnd) {
            double t = double(i - s.chirpStart) / rate;
            // The phase is the integral of a frequency rising linearly from f0 to f1, hence the
            // 0.5. Using the momentary frequency times t would sweep twice as far.
            double phase = 2 * kPi * (f0 * t + 0.5 * (f1 - f0) / chirpSeconds * t * t);
            v = 0.4 * std::sin(phase);
        }
        for (int c = 0; c < channels; ++c)
            s.samples[size_t(i * channels + c)] = float(v) * s.channelGain(c);
    }
    return s;
}

// One channel of interleaved data.
inline std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int c) {
    std::vector<float> out(interleaved.size() / size_t(channels));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = interleaved[i * size_t(channels) + size_t(c)];
    return out;
}

// An empty range gives 0, since the divisor is held at 1 or more.
inline double rms(const std::vector<float>& x, int64_t from, int64_t to) {
    double sum = 0;
    for (int64_t i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(sum / double(std::max<int64_t>(1, to - from)));
}

// For amplitude ratios: half the level is about -6 dB. A ratio of 0 gives minus infinity, which
// fails a nearness check.
inline double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Frequency of a steady tone from its interpolated upward zero crossings.
inline double toneFrequency(const std::vector<float>& x, int64_t from, int64_t to, int rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (int64_t i = from + 1; i < to; ++i) {
        float a = x[size_t(i - 1)], b = x[size_t(i)];
        if (a < 0 && b >= 0) {
            // Places the crossing on the straight line between the two samples: -0.1 at index 10
            // and 0.3 at index 11 give 10.25. The test above makes b - a positive.
            double at = double(i - 1) + double(-a) / double(b - a);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // N crossings span N - 1 periods. At 16000 Hz, 11 crossings over 363.6 samples give 10 * 16000
    // / 363.6, about 440 Hz.
    return double(crossings - 1) * rate / (last - first);
}

// The lag (within ±maxLag) at which `got` best matches `want` over [from, to).
inline int bestLag(const std::vector<float>& want, const std::vector<float>& got, int64_t from, int64_t to,
                   int maxLag) {
    // A positive result means `got` is late. Use it on the chirp: a steady tone matches again
    // after each period, about 36 samples for 440 Hz at 16000, which is inside a lag window of 64.
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        for (int64_t i = from; i < to; ++i) {
            int64_t j = i + lag;
            if (j < 0 || j >= int64_t(got.size()))
                continue;
            score += double(want[size_t(i)]) * got[size_t(j)];
        }
        // On a tie the lowest lag stays, so silence gives -maxLag and not 0.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// A 16-bit PCM WAV file: a file of a kind other programs write.
inline bool writeWav16(const std::string& path, const std::vector<float>& interleaved, int rate, int channels) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Bytes go out in the machine's own order, which is what WAV expects on a little-endian
    // machine.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    uint32_t dataBytes = uint32_t(interleaved.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8, plus the samples.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    for (float v : interleaved) {
        // Clamping comes before the narrowing to 16 bits, where a sample above 1.0 would otherwise
        // wrap to a negative value.
        long s = std::lround(std::fmax(-1.0, std::fmin(1.0, double(v))) * 32767.0);
        u16(uint16_t(int16_t(s)));
    }
    return std::fclose(f) == 0;
}

// The length is passed explicitly, so zero bytes inside the contents are kept and an empty string
// makes an empty file. An existing file is replaced.
inline bool writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0;
}

} // namespace signalfixtures
