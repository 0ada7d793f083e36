#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/RingBuffer.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/SignalFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using audio::AudioFileReader;
using platform::media::MediaReader;
using platform::media::MediaWriter;
using namespace signalfixtures;

namespace {

// A mono tone recording of `frames` frames; returns its path.
std::string recording(const std::string& name, int rate, int64_t frames, double hz = 440.0) {
    std::string path = testsupport::makeTempDir("reader") + "/" + name;
    std::vector<float> s(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        s[size_t(i)] = float(0.4 * std::sin(2 * kPi * hz * double(i) / rate));
    auto created = MediaWriter::create(path, rate, 1);
    EXPECT_TRUE(created) << created.error;
    if (created) {
        created.writer->write(s.data(), frames);
        created.writer->close();
    }
    return path;
}

// What the media layer decodes from the file: the reference the reader must reproduce.
std::vector<float> decoded(const std::string& path) {
    auto opened = MediaReader::open(path);
    EXPECT_TRUE(opened) << opened.error;
    std::vector<float> all(size_t(opened.reader->lengthFrames() * opened.reader->channels()));
    all.resize(size_t(opened.reader->read(all.data(), opened.reader->lengthFrames()) * opened.reader->channels()));
    return all;
}

// Pulls the whole file in blocks as the playback path does, refilling between pulls as the
// timer would.
std::vector<float> pullAll(AudioFileReader& reader, uint32_t block, uint32_t channels) {
    std::vector<float> out, buf(size_t(block * channels));
    for (int guard = 0; guard < 100000; ++guard) {
        reader.bufferNewAudio();
        if (!reader.retrieveFreshAudio(buf.data(), block, channels))
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + reader.numberOfFreshAudioFramesRetrieved() * channels);
    }
    return out;
}

} // namespace

// Files that cannot be played give code -1 and a message that names them, in words an owner
// reads (a status line, an alert): the failing call is named in the log only.
TEST(AudioFileReader, OpenFailuresNameTheFile) {
    const std::string dir = testsupport::makeTempDir("bad");
    ASSERT_TRUE(writeBytes(dir + "/empty.m4a", ""));
    ASSERT_TRUE(writeBytes(dir + "/words.m4a", "no sound in here at all\n"));
    struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"empty.m4a", "File: 'empty.m4a' is zero length"},
        {"words.m4a", "Audio file 'words.m4a': cannot open: "},
        {"missing.m4a", "Audio file 'missing.m4a': cannot open: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFileReader reader;
        auto outcome = reader.openAudioFileURL(dir + "/" + c.name);
        EXPECT_FALSE(outcome.isOK);
        EXPECT_EQ(outcome.code, -1);
        ASSERT_TRUE(outcome.message);
        if (c.name == "empty.m4a") {
            EXPECT_EQ(*outcome.message, c.message);
        } else {
            EXPECT_EQ(outcome.message->rfind("Error: ", 0), 0u) << *outcome.message;
            EXPECT_NE(outcome.message->find(c.message), std::string::npos) << *outcome.message;
            EXPECT_EQ(outcome.message->find("ExtAudioFile"), std::string::npos) << *outcome.message;
            EXPECT_NE(platform::Log::lastLine().find("(ExtAudioFileOpenURL) " + c.name), std::string::npos)
                << platform::Log::lastLine();
        }
    }
}

// Opening fills the lead; pulling gives the whole file in order, the last block short with
// silence after it, and then the reader stops itself.
TEST(AudioFileReader, PullsTheWholeFileAndStopsAtItsEnd) {
    const int rate = 16000;
    const int64_t frames = 100 * 1024 + 300; // longer than the lead, ending 300 frames into a block
    const std::string path = recording("long.m4a", rate, frames);
    AudioFileReader reader;
    auto outcome = reader.openAudioFileURL(path);
    ASSERT_TRUE(outcome.isOK) << outcome.message.value_or("");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(reader.currentFileSampleRate(), float(rate));
    EXPECT_EQ(reader.numChannels(), 1u);
    EXPECT_EQ(reader.currentFileFrameLength(), frames);
    EXPECT_DOUBLE_EQ(reader.currentFileDuration(), double(frames) / rate);
    EXPECT_EQ(reader.ringBuffer()->NumUnreadFrames(), 65536);
    EXPECT_DOUBLE_EQ(reader.getCurrentTime(), 0.0);

    const auto want = decoded(path);
    std::vector<float> got, buf(1024);
    reader.play();
    for (int guard = 0; guard < 1000; ++guard) {
        reader.bufferNewAudio();
        const double before = reader.getCurrentTime();
        EXPECT_NEAR(before, double(got.size()) / rate, 1e-9);
        if (!reader.retrieveFreshAudio(buf.data(), 1024, 1))
            break;
        auto n = reader.numberOfFreshAudioFramesRetrieved();
        got.insert(got.end(), buf.begin(), buf.begin() + n);
        if (n < 1024) {
            EXPECT_EQ(n, 300);
            EXPECT_TRUE(std::all_of(buf.begin() + n, buf.end(), [](float v) { return v == 0.0f; }));
            EXPECT_FALSE(reader.playing());
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(reader.inputExhausted());
    EXPECT_FALSE(reader.retrieveFreshAudio(buf.data(), 1024, 1));
    reader.stop();
}

// A mono file pulled into two channels fills both with the same samples.
TEST(AudioFileReader, MonoFileIntoTwoChannels) {
    const std::string path = recording("mono.m4a", 8000, 8000);
    AudioFileReader reader;
    ASSERT_TRUE(reader.openAudioFileURL(path).isOK);
    auto mono = decoded(path);
    auto stereo = pullAll(reader, 1024, 2);
    ASSERT_EQ(stereo.size(), mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(stereo[2 * i], mono[i]) << i;
        ASSERT_EQ(stereo[2 * i + 1], mono[i]) << i;
    }
}

// A seek lands on its time, also after the end of the file has been read: rewinding plays
// again.
TEST(AudioFileReader, SeeksAndRewindsAfterTheEnd) {
    const int rate = 16000;
    const std::string path = recording("seek.m4a", rate, rate * 3);
    const auto want = decoded(path);
    AudioFileReader reader;
    ASSERT_TRUE(reader.openAudioFileURL(path).isOK);
    pullAll(reader, 1024, 1);
    ASSERT_TRUE(reader.inputExhausted());

    for (double t : {1.5, 0.0, 2.25}) {
        SCOPED_TRACE(t);
        reader.setCurrentTime(t); // on the main thread: at once
        EXPECT_DOUBLE_EQ(reader.getCurrentTime(), t);
        std::vector<float> buf(512);
        ASSERT_TRUE(reader.retrieveFreshAudio(buf.data(), 512, 1));
        const size_t at = size_t(t * rate);
        for (size_t i = 0; i < 512; ++i)
            ASSERT_NEAR(buf[i], want[at + i], 1e-5) << i;
    }
}

// Playing, the timer pushes the file block by block to the reader block and refills the lead
// behind it; at the end the reader stops itself.
TEST(AudioFileReader, TimerDeliversTheFileToTheReaderBlock) {
    const int rate = 8000;
    const int64_t frames = 12 * rate + 100; // more than the lead, so refills are needed
    const std::string path = recording("timer.m4a", rate, frames);
    const auto want = decoded(path);
    AudioFileReader reader;
    ASSERT_TRUE(reader.openAudioFileURL(path).isOK);
    std::mutex m;
    std::vector<float> got;
    reader.setReaderBlock([&](float* data, uint32_t n, uint32_t channels) {
        ASSERT_EQ(channels, 1u);
        std::lock_guard lock(m);
        got.insert(got.end(), data, data + n);
    });
    platform::Clock::setSpeed(40);
    reader.play();
    bool ended = platform::dispatch::RunLoop::runUntil([&] { return !reader.playing(); }, 400);
    platform::Clock::reset();
    ASSERT_TRUE(ended);
    reader.stop();
    std::lock_guard lock(m);
    ASSERT_GE(got.size(), size_t(frames));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + frames, got.end(), [](float v) { return v == 0.0f; }));
}
