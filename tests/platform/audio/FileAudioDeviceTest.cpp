/*
 * Plays recordings through a file-backed audio device as if they were the microphone, and checks
 * what a session's I/O unit captures from it and what playback leaves in a WAV file. The capture
 * tests write their own input with writeWav, install the device in a session and run a unit with
 * the platform clock sped up. Collector's callback pulls each slice out of the unit and appends it
 * under a mutex, and the test compares the samples after the unit has stopped. The playback test
 * reads its file back only once test and session have both let go of the device. A table of option
 * strings covers the factory.
 */
#include "platform/audio/FileAudioDevice.h"
#include "platform/Clock.h"
#include "platform/audio/AudioDeviceFactory.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using namespace platform::audio;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds a recording from a function of frame and channel, stored interleaved, so a test can later
// compute the value it expects at a given frame instead of keeping a copy.
std::string writeWav(const std::string& name, int rate, int channels, std::int64_t frames,
                     const std::function<float(std::int64_t, int)>& sample) {
    std::string path = testsupport::makeTempDir("wav") + "/" + name;
    std::string error;
    auto w = WavFileWriter::create(path, rate, channels, &error);
    EXPECT_TRUE(w) << error;
    std::vector<float> block(1000 * static_cast<std::size_t>(channels));
    for (std::int64_t start = 0; start < frames; start += 1000) {
        // The last block may be short: 96300 frames make 96 blocks of 1000 and one of 300.
        auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(1000, frames - start));
        for (std::uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[i * channels + c] = sample(start + i, c);
        EXPECT_TRUE(w->write(block.data(), n));
    }
    // Closed before the path is handed out, so the device opens a finished file.
    EXPECT_TRUE(w->close());
    return path;
}

// Collects every slice the unit captures.
struct Collector {
    // Not owned. It must be set before the unit starts, because the callback renders through it.
    IOUnit* unit = nullptr;
    std::mutex m;
    std::vector<float> samples;
    std::vector<std::uint32_t> sliceFrames;
    // Overwritten by each callback. A slice is copied from its front, so it may hold at most 8192
    // samples; the 1024-frame mono slices fit.
    std::vector<float> scratch = std::vector<float>(8192);

    // The buffer list passed in is ignored: the callback only says that input is ready, and the
    // samples are fetched by calling render() on the unit with a list pointing at `scratch`.
    static OSStatus input(void* refCon, RenderActionFlags* flags, const TimeStamp* ts, std::uint32_t bus,
                          std::uint32_t frames, AudioBufferList*) {
        auto* c = static_cast<Collector*>(refCon);
        AudioBufferList list;
        list.numberBuffers = 1;
        list.buffers[0].data = c->scratch.data();
        list.buffers[0].dataByteSize = static_cast<std::uint32_t>(c->scratch.size() * sizeof(float));
        OSStatus st = c->unit->render(flags, *ts, bus, frames, &list);
        // Taken after render(), so the lock covers just the two vectors the test reads.
        std::lock_guard lock(c->m);
        c->sliceFrames.push_back(frames);
        // A failed render still counts as a slice but adds no samples, so stale scratch data never
        // passes for captured sound.
        if (st == kNoErr)
            c->samples.insert(c->samples.end(), c->scratch.begin(), c->scratch.begin() + frames);
        return st;
    }
};

// Speeds up the shared platform clock for one scope. The destructor resets it even when a failed
// ASSERT returns early, so the speed doesn't leak into the next test.
struct ClockSpeed {
    explicit ClockSpeed(double s) { Clock::setSpeed(s); }
    ~ClockSpeed() { Clock::reset(); }
};

// Measured on the steady clock, not the platform's, so the limit stays in real seconds while the
// platform clock runs fast. The condition is asked once more at the end, so one that comes true at
// the deadline still counts.
bool waitUntil(const std::function<bool()>& done, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// Runs an input-only unit of `session`, sped up, until the recording has ended; `collector`
// holds every slice it captured.
void captureUntilTheEnd(AudioSessionPlatform& session, FileAudioDevice& device, Collector& collector) {
    ClockSpeed fast(200);
    auto unit = session.makeIOUnit();
    collector.unit = unit.get();
    unit->setInputEnabled(true);
    unit->setOutputEnabled(false);
    unit->setInputCallback(&Collector::input, &collector);
    // A failed ASSERT returns from this helper only; callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(unit->initialize(), kNoErr);
    ASSERT_EQ(unit->start(), kNoErr);
    ASSERT_TRUE(waitUntil([&] { return device.inputFinished(); }));
    unit->stop();
}

} // namespace

TEST(FileAudioDevice, PlaysTheRecordingAsTheMicrophoneFrameByFrame) {
    const std::int64_t frames = 2 * 48000 + 300; // the last period holds the end of the recording, then silence
    // Runs from 0.0005 to 0.5 and is never zero, so a recorded frame can't be mistaken for
    // silence. It repeats every 1000 frames, not every 1024, so a dropped or doubled period shows
    // up as a mismatch.
    auto value = [](std::int64_t i, int) { return static_cast<float>((i % 1000) + 1) / 2000.0f; };
    std::string path = writeWav("48000-1.wav", 48000, 1, frames, value);
    std::string error;
    auto device = FileAudioDevice::make(path, "", &error);
    ASSERT_TRUE(device) << error;
    std::atomic<int> finishedCalls{0};
    device->setFinishedHandler([&] { ++finishedCalls; });
    ASSERT_EQ(device->inputPorts().front().portType, "MicrophoneBuiltIn");
    ASSERT_EQ(device->inputPorts().front().portName, "48000-1.wav");

    AudioSessionPlatform session;
    session.installDevice(device);
    ASSERT_TRUE(session.setCategory(kCategoryRecord, 0));
    ASSERT_DOUBLE_EQ(session.sampleRate(), 48000);
    ASSERT_NEAR(session.IOBufferDuration() * 48000, 1024, 1e-9);

    Collector collector;
    ASSERT_NO_FATAL_FAILURE(captureUntilTheEnd(session, *device, collector));

    std::lock_guard lock(collector.m);
    // Rounded up: 96300 frames fill 94 periods and put 44 frames into a 95th.
    const std::size_t periods = static_cast<std::size_t>((frames + 1023) / 1024);
    ASSERT_GE(collector.sliceFrames.size(), periods);
    for (auto n : collector.sliceFrames)
        EXPECT_EQ(n, 1024u);
    ASSERT_GE(collector.samples.size(), periods * 1024);
    // Compared exactly, since file and session share one rate and nothing should be resampled.
    for (std::int64_t i = 0; i < frames; ++i)
        ASSERT_EQ(collector.samples[static_cast<std::size_t>(i)], value(i, 0)) << "frame " << i;
    for (std::size_t i = static_cast<std::size_t>(frames); i < collector.samples.size(); ++i)
        ASSERT_EQ(collector.samples[i], 0.0f) << "after the end comes silence";
    // Counts the recording's frames without the silence that pads the last period: 96300, not 95 *
    // 1024 = 97280.
    EXPECT_EQ(device->framesDelivered(), frames);
    EXPECT_EQ(finishedCalls.load(), 1);
}

TEST(FileAudioDevice, ConvertsTheRecordingToTheSessionRate) {
    const int fileRate = 16000;
    const double tone = 440.0;
    // Only the first channel carries the tone. Averaging the two would halve the peak checked
    // below, and taking the second would give silence.
    std::string path = writeWav("16000-2.wav", fileRate, 2, fileRate / 2, [&](std::int64_t i, int c) {
        return (c == 0 ? 0.5f : 0.0f) *
               static_cast<float>(std::sin(2 * kPi * tone * static_cast<double>(i) / fileRate));
    });
    auto device = FileAudioDevice::make(path, "");
    ASSERT_TRUE(device);
    AudioSessionPlatform session;
    session.installDevice(device);
    session.setCategory(kCategoryRecord, 0);
    ASSERT_TRUE(session.setPreferredSampleRate(48000));

    Collector collector;
    ASSERT_NO_FATAL_FAILURE(captureUntilTheEnd(session, *device, collector));

    // Half a second at three times the rate, first channel of the two, same pitch.
    EXPECT_NEAR(static_cast<double>(device->framesDelivered()), 24000.0, 64.0);
    std::lock_guard lock(collector.m);
    // A sine changes sign twice per cycle, so 440 Hz over half a second gives about 440 crossings.
    // A wrong pitch would change the count; stopping at 24000 samples keeps out the silence that
    // follows.
    int crossings = 0;
    for (std::size_t i = 1; i < 24000 && i < collector.samples.size(); ++i)
        if ((collector.samples[i - 1] < 0) != (collector.samples[i] < 0))
            ++crossings;
    EXPECT_NEAR(crossings, 2 * tone * 0.5, 4);
    float peak = 0;
    // Looks at the middle of the tone, away from its ends, where rate conversion can distort the
    // level.
    for (std::size_t i = 2000; i < 20000; ++i)
        peak = std::max(peak, std::fabs(collector.samples[i]));
    EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(FileAudioDevice, WritesPlaybackToAWavFile) {
    std::string input = writeWav("in.wav", 48000, 1, 4800, [](std::int64_t, int) { return 0.1f; });
    std::string output = testsupport::makeTempDir("out") + "/played.wav";
    auto device = FileAudioDevice::make(input, output);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->outputPorts().front().portName, "played.wav");
    AudioSessionPlatform session;
    session.installDevice(device);
    session.setCategory(kCategoryPlayback, 0);
    // One channel, so the callback's `frames` floats fill the whole buffer and the file can be
    // checked as mono.
    ASSERT_TRUE(session.setPreferredOutputNumberOfChannels(1));

    struct Tone {
        static OSStatus fill(void* filled, RenderActionFlags*, const TimeStamp*, std::uint32_t, std::uint32_t frames,
                             AudioBufferList* io) {
            auto* data = static_cast<float*>(io->buffers[0].data);
            for (std::uint32_t i = 0; i < frames; ++i)
                data[i] = 0.25f;
            static_cast<std::atomic<int>*>(filled)->fetch_add(1);
            return kNoErr;
        }
    };
    ClockSpeed fast(200);
    {
        // Declared before the unit, so it outlives the unit whose callback increments it.
        std::atomic<int> filled{0};
        auto unit = session.makeIOUnit();
        unit->setRenderCallback(&Tone::fill, &filled);
        ASSERT_EQ(unit->initialize(), kNoErr);
        ASSERT_EQ(unit->start(), kNoErr);
        // A few blocks, however long the machine takes to play them: two written, a third filled.
        EXPECT_TRUE(waitUntil([&] { return filled.load() >= 3; }, 60));
        unit->stop();
    }
    // Test and session both hold the device, so both must drop it before the file is read.
    device.reset();
    session.installDevice(nullptr); // the device goes, and closes its file

    auto opened = media::MediaReader::open(output);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.reader->sampleRate(), 48000);
    EXPECT_EQ(opened.reader->channels(), 1);
    ASSERT_GT(opened.reader->lengthFrames(), 1024);
    // Playback reaches the file in whole periods of 1024 frames.
    EXPECT_EQ(opened.reader->lengthFrames() % 1024, 0);
    std::vector<float> data(1024);
    ASSERT_EQ(opened.reader->read(data.data(), 1024), 1024);
    for (float v : data)
        EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(AudioDeviceFactory, TurnsTheLauncherOptionsIntoADeviceOrAReason) {
    std::string recording = writeWav("rec.wav", 48000, 1, 480, [](std::int64_t, int) { return 0.0f; });
    std::string dir = testsupport::makeTempDir("factory");
    struct Case {
        std::string input;
        std::string output;
        const char* errorContains; // nullptr: a device
    };
    // The first five are refused, each for its own reason; the last three show that a recording
    // goes with no output option, with 'none' or with a .wav file.
    const Case cases[] = {
        {"file:", "", "needs the path"},
        {"file:" + dir + "/missing.m4a", "none", "cannot be read"},
        {"file:" + recording, "default", "plays to 'none'"},
        {"", "file:" + dir + "/out.wav", "needs a recording"},
        {"file:" + recording, "file:" + dir + "/out.mp3", "ending in .wav"},
        {"file:" + recording, "", nullptr},
        {"file:" + recording, "none", nullptr},
        {"file:" + recording, "file:" + dir + "/out.wav", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " / " + c.output);
        auto made = AudioDeviceFactory::make(c.input, c.output);
        if (c.errorContains) {
            EXPECT_FALSE(made);
            EXPECT_NE(made.error.find(c.errorContains), std::string::npos) << made.error;
        } else {
            EXPECT_TRUE(made) << made.error;
        }
    }
}

// The output's folder doesn't exist, so no WAV file can be created there. The device must still be
// made, and the recording must still reach its end as microphone input.
TEST(FileAudioDevice, AnUnwritableWavFileOnlyLosesThePlayback) {
    std::string input = writeWav("in2.wav", 48000, 1, 4800, [](std::int64_t, int) { return 0.1f; });
    std::string dir = testsupport::makeTempDir("readonly");
    auto device = FileAudioDevice::make(input, dir + "/no/such/folder/out.wav");
    ASSERT_TRUE(device);
    AudioSessionPlatform session;
    session.installDevice(device);
    session.setCategory(kCategoryPlayAndRecord, 0);
    ClockSpeed fast(200);
    auto unit = session.makeIOUnit();
    Collector collector;
    collector.unit = unit.get();
    unit->setInputEnabled(true);
    unit->setInputCallback(&Collector::input, &collector);
    ASSERT_EQ(unit->initialize(), kNoErr);
    ASSERT_EQ(unit->start(), kNoErr);
    ASSERT_TRUE(waitUntil([&] { return device->inputFinished(); }));
    unit->stop();
    // All of the input arrived, including the 704 frames left over after four full periods of
    // 1024.
    EXPECT_EQ(device->framesDelivered(), 4800);
}
