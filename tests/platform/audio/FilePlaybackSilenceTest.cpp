// The playback of a recording-driven session written to a WAV file keeps the sounds in their
// places in time, silence between them included, and ends with the last sound: a session
// that goes on after it (past the recording's end) adds no silence to the file, and that
// last sound is on the disk, counted by the file's header, before the file is closed.
#include "platform/Clock.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/FileAudioDevice.h"
#include "platform/audio/IOUnit.h"
#include "platform/audio/WavFileWriter.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace platform::audio;

namespace {

constexpr std::uint32_t kPeriod = FileAudioDevice::kFramesPerBuffer;

// Plays, period by period, the levels of `script` (0 is silence), then silence.
struct ScriptedPlayback {
    std::vector<float> script;
    std::atomic<std::size_t> periods{0};

    static OSStatus fill(void* refCon, RenderActionFlags*, const TimeStamp*, std::uint32_t, std::uint32_t frames,
                         AudioBufferList* io) {
        auto* self = static_cast<ScriptedPlayback*>(refCon);
        const std::size_t at = self->periods.load();
        const float level = at < self->script.size() ? self->script[at] : 0.0f;
        auto* data = static_cast<float*>(io->buffers[0].data);
        std::fill(data, data + frames, level);
        self->periods.fetch_add(1);
        return kNoErr;
    }
};

bool waitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

} // namespace

TEST(FilePlaybackSilence, TheFileEndsWithTheLastSoundAndKeepsTheSilenceBetweenSounds) {
    struct Case {
        const char* name;
        std::vector<float> script;
    };
    const Case cases[] = {
        {"one sound, then silence", {0.25f}},
        {"silence first, a gap between two sounds", {0.0f, 0.25f, 0.0f, 0.0f, 0.5f}},
    };
    const std::string input = testsupport::makeTempDir("silence-in") + "/in.wav";
    {
        auto w = WavFileWriter::create(input, 48000, 1);
        ASSERT_TRUE(w);
        std::vector<float> block(4800, 0.1f);
        ASSERT_TRUE(w->write(block.data(), 4800));
        ASSERT_TRUE(w->close());
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = testsupport::makeTempDir("silence-out") + "/played.wav";
        auto device = FileAudioDevice::make(input, output);
        ASSERT_TRUE(device);
        AudioSessionPlatform session;
        session.installDevice(device);
        session.setCategory(kCategoryPlayback, 0);
        ASSERT_TRUE(session.setPreferredOutputNumberOfChannels(1));
        Clock::setSpeed(200);
        {
            ScriptedPlayback playback;
            playback.script = c.script;
            auto unit = session.makeIOUnit();
            unit->setRenderCallback(&ScriptedPlayback::fill, &playback);
            ASSERT_EQ(unit->initialize(), kNoErr);
            ASSERT_EQ(unit->start(), kNoErr);
            // Well past the last sound: the session goes on in silence.
            EXPECT_TRUE(waitUntil([&] { return playback.periods.load() >= c.script.size() + 6; }));
            unit->stop();
        }
        Clock::reset();
        // Read while the device still holds the file open: the last sound is on the disk
        // already, counted by the header.
        auto opened = media::MediaReader::open(output);
        ASSERT_TRUE(opened) << opened.error;
        std::vector<float> written(static_cast<std::size_t>(opened.reader->lengthFrames()));
        ASSERT_EQ(opened.reader->read(written.data(), opened.reader->lengthFrames()), opened.reader->lengthFrames());
        // Period by period, as played from the first period written.
        std::vector<float> levels;
        for (std::size_t at = 0; at + kPeriod <= written.size(); at += kPeriod)
            levels.push_back(written[at]);
        EXPECT_EQ(written.size() % kPeriod, 0u);
        std::vector<float> sounding(c.script.begin(), c.script.end());
        // The script as it must appear at the end of the file: from its first sound on (what came
        // before it may have been played before the first period was written).
        sounding.erase(sounding.begin(), std::find_if(sounding.begin(), sounding.end(), [](float v) { return v != 0; }));
        ASSERT_GE(levels.size(), sounding.size());
        const std::vector<float> tail(levels.end() - static_cast<std::ptrdiff_t>(sounding.size()), levels.end());
        EXPECT_EQ(tail, sounding) << "the file ends with the last sound, the silence between sounds in place";
        opened.reader.reset();
        device.reset();
        session.installDevice(nullptr);
    }
}
