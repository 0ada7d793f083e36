/*
 * These tests pull blocks from RozeManager's file-reading call and compare them with independently
 * computed samples, tones or times. Most engine tests make a small audio file, hand an opened
 * reader to the engine, and let readRun loop over numbered packets until the engine flags the last
 * block. The reader has to be topped up before each read, and packet numbers run on from 1 without
 * gaps. Two smaller tests check the free functions for block size and channel conversion, and
 * another compares the engine's filter chain with filter objects driven directly.
 */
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
#include "platform/NotificationCenter.h"
#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/SignalFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace audio;
using platform::media::MediaWriter;
using namespace signalfixtures;

namespace {

// Each sample's phase is computed from its index in double precision, so rounding does not build
// up over a long tone. The default amplitude of 0.4 is the level the rate conversion test expects
// back.
std::vector<float> sine(int rate, int64_t frames, double hz, double amplitude = 0.4) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        s[size_t(i)] = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate));
    return s;
}

// A failed creation is recorded without ending the test, and the path is returned either way. The
// writer is closed before the return because callers open the file at once.
std::string recordMono(const std::string& name, int rate, int64_t frames, double hz) {
    std::string path = testsupport::makeTempDir("fileread") + "/" + name;
    auto s = sine(rate, frames, hz);
    auto created = MediaWriter::create(path, rate, 1);
    EXPECT_TRUE(created) << created.error;
    if (created) {
        created.writer->write(s.data(), frames);
        created.writer->close();
    }
    return path;
}

// The reader is returned even when opening failed; the expectation marks the test as failed but
// lets it go on.
std::unique_ptr<AudioFileReader> openReader(const std::string& path) {
    auto reader = std::make_unique<AudioFileReader>();
    auto outcome = reader->openAudioFileURL(path);
    EXPECT_TRUE(outcome.isOK) << outcome.message.value_or("");
    return reader;
}

struct ReadRun {
    std::vector<float> samples; // what the reads delivered, as delivered
    // One entry per read, in step with channels; -1 means the engine left the time unset.
    std::vector<double> times;
    std::vector<uint32_t> channels;
    int blocks = 0;
    bool finalSeen = false;
};

// Reads a whole run as the playback output callback does, refilling the reader's lead
// between blocks as its timer would.
ReadRun readRun(RozeManager& engine, uint32_t frames, float outputRate) {
    ReadRun run;
    // Room for two interleaved channels per frame, so a read may report at most two before the
    // copy below would run past the end.
    std::vector<float> block(size_t(frames) * 2);
    // The packet limit ends a run that never flags its last block. finalSeen then stays false,
    // which is why callers assert it before judging anything else.
    for (double packet = 1; packet < 100000 && !run.finalSeen; ++packet) {
        engine.fileReader()->bufferNewAudio();
        uint32_t channels = 0;
        double time = -1;
        bool final = false;
        engine.readAudioDataFromFile(block.data(), packet, frames, outputRate, &channels, &time, &final, false);
        // The flagged block is kept at its full length too, so samples can run past the file's
        // real end by part of a block.
        run.samples.insert(run.samples.end(), block.begin(), block.begin() + frames * channels);
        run.times.push_back(time);
        run.channels.push_back(channels);
        run.finalSeen = final;
        ++run.blocks;
    }
    return run;
}

// The observer captures this, so an instance has to stay where it was built. Notifications whose
// object is not a string are ignored.
class Posted {
public:
    explicit Posted(std::string_view name)
        : token_(platform::NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const auto& n) {
              if (auto text = n.template objectAs<std::string>())
                  texts.push_back(*text);
          })) {}
    // Declared before token_, so it is built before the observer can append to it and destroyed
    // after the token.
    std::vector<std::string> texts;

private:
    platform::ObserverToken token_;
};

} // namespace

TEST(FileRead, FramesPerReadGiveAtLeastOneBlockOfOutput) {
    // For blocks of 1024 frames, 48000 to 16000 uses 3 * 1024 = 3072 file frames, so 3078 leaves 6
    // spare. Raising the rate needs fewer than 1024, yet the expected count stays above that. A
    // file rate of 0 must give 1024.
    struct {
        float fileRate, outputRate;
        uint32_t frames;
    } cases[] = {
        {16000, 32000, 1025}, {8000, 48000, 1025},  {16000, 48000, 1025},
        {44100, 48000, 1029}, {48000, 16000, 3078}, {0, 48000, 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio::roze::getNumberOfFramesToReadEachTimeForInputFileSampleRate(c.fileRate, c.outputRate),
                  c.frames)
            << c.fileRate << " -> " << c.outputRate;
}

TEST(FileRead, ChannelConversion) {
    // Conversion is in place, so the buffer is sized for the result: 3 frames * 2 channels = 6.
    // Writing the first pair front to back would overwrite the 2 before it was read.
    std::vector<float> up{1, 2, 3, 0, 0, 0};
    audio::roze::setTheNumberOfChannelsToRequired(2, 1, up.data(), 3);
    EXPECT_EQ(up, (std::vector<float>{1, 1, 2, 2, 3, 3}));
    // Two stereo frames, (1, 3) and (2, 6), average to 2 and 4. What remains behind the two
    // results is not checked.
    std::vector<float> down{1, 3, 2, 6};
    audio::roze::setTheNumberOfChannelsToRequired(1, 2, down.data(), 2);
    EXPECT_EQ(down[0], 2.0f);
    EXPECT_EQ(down[1], 4.0f);
    std::vector<float> same{1, 2, 3, 4};
    audio::roze::setTheNumberOfChannelsToRequired(2, 2, same.data(), 2);
    EXPECT_EQ(same, (std::vector<float>{1, 2, 3, 4}));
}

// Each requested type drives its own filter object with the entry's settings; unknown types
// are skipped; no chain leaves the block alone.
TEST(FileRead, RequestedChainFiltersLikeItsFilterObjects) {
    const float rate = 48000;
    const auto input = sine(48000, 1024, 3000.0, 0.3);
    struct Case {
        int64_t type;
        std::function<std::unique_ptr<NVDSP>(const RozeFilterObject&)> make;
    };
    auto withQ = [](auto* f, const RozeFilterObject& o, bool corner) {
        // The setter is picked at compile time from what the filter type offers. A type with
        // setCornerFrequency gets a frequency only when corner is true, so its table entry must
        // pass true.
        if constexpr (requires { f->setCornerFrequency(1.0f); }) {
            if (corner)
                f->setCornerFrequency(o.frequency);
        } else {
            f->setCenterFrequency(o.frequency);
        }
        f->setQ(o.Q);
        if constexpr (requires { f->setG(1.0f); })
            f->setG(o.G);
        return std::unique_ptr<NVDSP>(f);
    };
    Case cases[] = {
        {1, [&](auto& o) { return withQ(new NVAllpassFilter(rate), o, false); }},
        {2, [&](auto& o) { return withQ(new NVBandpassFilter(rate), o, false); }},
        {3, [&](auto& o) { return withQ(new NVBandpassQPeakGainFilter(rate), o, false); }},
        {4, [&](auto& o) { return withQ(new NVHighpassFilter(rate), o, true); }},
        {5, [&](auto& o) { return withQ(new NVHighShelvingFilter(rate), o, false); }},
        {6, [&](auto& o) { return withQ(new NVLowpassFilter(rate), o, true); }},
        {7, [&](auto& o) { return withQ(new NVLowShelvingFilter(rate), o, false); }},
        {8, [&](auto& o) { return withQ(new NVNotchFilter(rate), o, false); }},
        {9, [&](auto& o) { return withQ(new NVPeakingEQFilter(rate), o, false); }},
    };
    RozeManager engine;
    engine.setFilterSamplingRate(rate);
    auto block = input;
    engine.applyRequestedFiltersToData(block.data(), 1024, 1);
    EXPECT_EQ(block, input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Frequencies run from 1200 for type 1 to 2800 for type 9, so each round uses a different
        // setting.
        RozeFilterObject entry{c.type, 1000.0f + 200.0f * float(c.type), 0.9f, 6.0f};
        // The unknown types 0 and 12 stand on both sides of the real entry, so skipping one must
        // not end the chain.
        engine.setRequiredAudioFilters(std::make_shared<std::vector<RozeFilterObject>>(
            std::vector<RozeFilterObject>{{0, 500, 1, 0}, entry, {12, 500, 1, 0}}));
        // The comparison is exact, so the engine's chain has to start from the same state as the
        // newly built filter.
        engine.resetFilters();
        auto direct = c.make(entry);
        auto want = input;
        direct->filterData(want.data(), 1024, 1);
        block = input;
        engine.applyRequestedFiltersToData(block.data(), 1024, 1);
        EXPECT_EQ(block, want);
        // Without this, a chain and a filter that both did nothing would pass.
        EXPECT_NE(block, input);
    }
}

// At the output's own rate the blocks come straight from the file, with its channel count;
// the last one is flagged, and a call after it is reported as a caller error.
TEST(FileRead, DirectAtTheFilesRate) {
    const int rate = 48000;
    // 48700 frames are 47 blocks of 1024 (48128) plus 572, so the end falls inside a block.
    const int64_t frames = rate + 700;
    const std::string path = recordMono("direct.m4a", rate, frames, 1000.0);
    Posted traps(notifications::kAudioNotificationFatalInteruption);
    RozeManager engine;
    engine.setFileReader(openReader(path));
    engine.fileReader()->pause();
    ReadRun run = readRun(engine, 1024, 48000.0f);
    ASSERT_TRUE(run.finalSeen);
    EXPECT_EQ(run.channels.front(), 1u);
    EXPECT_NEAR(run.times[1], 1024.0 / rate, 1e-9);
    // The expected samples are decoded from the same file, not taken from the sine, so changes
    // made by encoding appear on both sides.
    auto opened = platform::media::MediaReader::open(path);
    std::vector<float> want(static_cast<size_t>(frames));
    opened.reader->read(want.data(), frames);
    ASSERT_GE(run.samples.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), run.samples.begin()));

    std::vector<float> block(1024);
    bool final = false;
    // Packets were numbered from 1, so blocks + 1 is the next in sequence.
    engine.readAudioDataFromFile(block.data(), run.blocks + 1, 1024, 48000.0f, nullptr, nullptr, &final, false);
    engine.setFileReader(nullptr); // the read's reports are said off the output callback, at the latest here
    ASSERT_EQ(traps.texts.size(), 1u);
    EXPECT_NE(traps.texts[0].find("Logic Error - Should not be called again"), std::string::npos);
    engine.readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true); // release: nothing open
}

// A file at another rate comes out converted, mono, at the tone's frequency and level; the
// run ends with a flagged block and releases its converter.
TEST(FileRead, ConvertsToTheOutputRate) {
    struct {
        int fileRate;
        float outputRate;
        double hz;
    } cases[] = {{16000, 48000, 440.0}, {16000, 32000, 700.0}, {48000, 16000, 900.0}, {8000, 44100, 300.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileRate) + " -> " + std::to_string(int(c.outputRate)));
        const int64_t frames = c.fileRate * 3;
        RozeManager engine;
        engine.setFileReader(openReader(recordMono("conv.m4a", c.fileRate, frames, c.hz)));
        engine.fileReader()->play();
        ReadRun run = readRun(engine, 1024, c.outputRate);
        engine.fileReader()->stop();
        ASSERT_TRUE(run.finalSeen);
        for (auto ch : run.channels)
            ASSERT_EQ(ch, 1u);
        const double expected = double(frames) * c.outputRate / c.fileRate;
        // The last block counts in full, hence a tolerance of one block plus 64 frames.
        EXPECT_NEAR(double(run.samples.size()), expected, 1024 + 64);
        // A quarter second is cut from each end to keep edge effects out. For 16000 to 48000,
        // 144000 frames are expected and 12000 to 132000 are judged.
        const int64_t from = int64_t(c.outputRate / 4), to = int64_t(expected - c.outputRate / 4);
        EXPECT_NEAR(toneFrequency(run.samples, from, to, int(c.outputRate)), c.hz, c.hz * 0.003);
        EXPECT_NEAR(rms(run.samples, from, to), 0.4 / std::sqrt(2.0), 0.02);
        // The time of each block follows the file.
        EXPECT_NEAR(run.times[run.blocks / 2], (run.blocks / 2) * 1024.0 / c.outputRate, 0.01);
    }
}

// A two-channel file read through the converter comes out as one channel, the mean of both.
TEST(FileRead, TwoChannelFileComesOutMono) {
    const int rate = 16000;
    const int64_t frames = rate * 2;
    std::vector<float> stereo(size_t(frames * 2));
    // With the right channel silent, the mean has amplitude 0.3; the left channel alone, or a sum,
    // would give 0.6.
    auto left = sine(rate, frames, 500.0, 0.6);
    for (int64_t i = 0; i < frames; ++i) {
        stereo[size_t(2 * i)] = left[size_t(i)];
        stereo[size_t(2 * i + 1)] = 0.0f;
    }
    const std::string path = testsupport::makeTempDir("fileread") + "/two.wav";
    ASSERT_TRUE(writeWav16(path, stereo, rate, 2));
    RozeManager engine;
    engine.setFileReader(openReader(path));
    ASSERT_EQ(engine.fileReader()->numChannels(), 2u);
    engine.fileReader()->pause();
    ReadRun run = readRun(engine, 1024, 48000.0f);
    ASSERT_TRUE(run.finalSeen);
    EXPECT_EQ(run.channels.front(), 1u);
    // Two seconds give about 96000 output frames, so this range leaves out a quarter second at
    // each end.
    EXPECT_NEAR(rms(run.samples, 12000, 84000), 0.3 / std::sqrt(2.0), 0.01);
}
