#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/SignalFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using platform::media::MediaReader;
using platform::media::MediaWriter;
using namespace signalfixtures;

namespace {

// Writes `signal` in blocks of `block` frames; returns the path.
std::string record(const TestSignal& signal, int64_t block, const std::string& name) {
    std::string path = testsupport::makeTempDir("media") + "/" + name;
    auto created = MediaWriter::create(path, signal.rate, signal.channels);
    EXPECT_TRUE(created) << created.error;
    if (!created)
        return path;
    for (int64_t at = 0; at < signal.frames(); at += block) {
        int64_t n = std::min(block, signal.frames() - at);
        EXPECT_TRUE(created.writer->write(signal.samples.data() + at * signal.channels, n));
    }
    EXPECT_EQ(created.writer->framesWritten(), signal.frames());
    EXPECT_TRUE(created.writer->close()) << created.writer->lastError();
    return path;
}

std::vector<float> readAll(MediaReader& reader, int64_t chunk) {
    std::vector<float> out;
    std::vector<float> buf(size_t(chunk * reader.channels()));
    for (;;) {
        int64_t n = reader.read(buf.data(), chunk);
        out.insert(out.end(), buf.begin(), buf.begin() + n * reader.channels());
        if (n < chunk)
            break;
    }
    return out;
}

struct RoundTripCase {
    int rate;
    int channels;
    double toneHz;
    int64_t block; // frames per write, deliberately not the encoder's frame size
};

class MediaRoundTrip : public testing::TestWithParam<RoundTripCase> {};

} // namespace

// A tone written through the encoder reads back at the same level and frequency, with every
// sample at the frame where it was written and exactly as many frames as were written.
TEST_P(MediaRoundTrip, KeepsLevelFrequencyPlaceAndLength) {
    const auto p = GetParam();
    const int64_t frames = int64_t(p.rate) * 5 / 2 + 777;
    TestSignal signal = makeTestSignal(p.rate, p.channels, frames, p.toneHz);
    std::string path = record(signal, p.block, "tone.m4a");

    auto opened = MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    MediaReader& reader = *opened.reader;
    EXPECT_EQ(reader.sampleRate(), p.rate);
    EXPECT_EQ(reader.channels(), p.channels);
    EXPECT_EQ(reader.lengthFrames(), frames);

    std::vector<float> got = readAll(reader, 1000);
    ASSERT_EQ(int64_t(got.size()), frames * p.channels);
    EXPECT_TRUE(reader.atEnd());

    // Judge the steady middle of each part, away from the encoder's transients.
    const int64_t margin = p.rate / 20;
    for (int c = 0; c < p.channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        auto want = channelOf(signal.samples, p.channels, c);
        auto have = channelOf(got, p.channels, c);
        double wantLevel = rms(want, signal.toneStart + margin, signal.toneEnd - margin);
        double haveLevel = rms(have, signal.toneStart + margin, signal.toneEnd - margin);
        EXPECT_NEAR(decibels(haveLevel / wantLevel), 0.0, 0.5);
        EXPECT_NEAR(toneFrequency(have, signal.toneStart + margin, signal.toneEnd - margin, p.rate), p.toneHz,
                    p.toneHz * 0.005);
        EXPECT_EQ(bestLag(want, have, signal.chirpStart + margin, signal.chirpEnd - margin, 64), 0);
        // The silence before the tone stays (nearly) silent: the lead-in was trimmed, not
        // shifted into the recording.
        EXPECT_LT(rms(have, 0, signal.toneStart - margin), 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, MediaRoundTrip,
                         testing::Values(RoundTripCase{48000, 1, 1000.0, 1024}, RoundTripCase{16000, 1, 440.0, 1000},
                                         RoundTripCase{8000, 1, 300.0, 333}, RoundTripCase{48000, 2, 880.0, 4096},
                                         RoundTripCase{16000, 2, 600.0, 1}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) +
                                    "ch";
                         });

// A seek lands on the exact frame: what follows matches a straight read from the start,
// and seeking back after the end reads again.
TEST(MediaReaderSeek, LandsOnTheFrameAndRewindsAfterTheEnd) {
    const int rate = 16000;
    TestSignal signal = makeTestSignal(rate, 1, rate * 3 + 5, 500.0);
    std::string path = record(signal, 1024, "seek.m4a");
    auto opened = MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    MediaReader& reader = *opened.reader;
    std::vector<float> whole = readAll(reader, 4096);
    ASSERT_EQ(int64_t(whole.size()), signal.frames());
    EXPECT_TRUE(reader.atEnd());
    float tmp[16];
    EXPECT_EQ(reader.read(tmp, 16), 0);

    const int64_t n = signal.frames();
    for (int64_t target :
         {int64_t(0), int64_t(1), int64_t(1023), int64_t(1024), int64_t(5000), int64_t(20001), n - 300, int64_t(7)}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        ASSERT_TRUE(reader.seek(target)) << reader.lastError();
        EXPECT_EQ(reader.position(), target);
        std::vector<float> part(300);
        int64_t got = reader.read(part.data(), 300);
        ASSERT_EQ(got, std::min<int64_t>(300, n - target));
        double worst = 0;
        for (int64_t i = 0; i < got; ++i)
            worst = std::max(worst, double(std::fabs(part[size_t(i)] - whole[size_t(target + i)])));
        EXPECT_LT(worst, 1e-5);
    }

    // At and beyond the end: nothing to read, position clamped.
    ASSERT_TRUE(reader.seek(n + 1000));
    EXPECT_EQ(reader.position(), n);
    EXPECT_EQ(reader.read(tmp, 16), 0);
    EXPECT_TRUE(reader.atEnd());
}

// Files other programs write open too, at their own rate and channel count.
TEST(MediaReaderForeign, ReadsPcmWaveExactly) {
    const int rate = 22050;
    TestSignal signal = makeTestSignal(rate, 2, rate * 2, 700.0);
    std::string path = testsupport::makeTempDir("wav") + "/two.wav";
    ASSERT_TRUE(writeWav16(path, signal.samples, rate, 2));
    auto opened = MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.reader->sampleRate(), rate);
    EXPECT_EQ(opened.reader->channels(), 2);
    EXPECT_EQ(opened.reader->lengthFrames(), signal.frames());
    std::vector<float> got = readAll(*opened.reader, 999);
    ASSERT_EQ(got.size(), signal.samples.size());
    for (size_t i = 0; i < got.size(); i += 97)
        EXPECT_NEAR(got[i], signal.samples[i], 1.0 / 16000) << i;
    ASSERT_TRUE(opened.reader->seek(12345));
    float frame[2];
    ASSERT_EQ(opened.reader->read(frame, 1), 1);
    EXPECT_NEAR(frame[1], signal.samples[12345 * 2 + 1], 1.0 / 16000);
}
