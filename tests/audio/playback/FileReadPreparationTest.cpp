// A replay or a voice command whose file runs at another rate than the output has its rate
// converter opened by the start, on the starting thread, never by the audio I/O thread; the
// run's last block leaves it open, and the end of the playback on the main thread frees it.
// What reaches the speaker is what a file read set up by its own first block gives.

#include "../voice/VoiceFixture.h"
#include "RampFile.h"

#include <thread>

using namespace voicetest;

namespace {

constexpr int kFileRate = 16000;

class FileReadPreparationTest : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        makeEngine();
        manager->setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    }

    std::string writeRamp(std::size_t frames, const std::string& name) {
        return playback_test::writeRampFile(directory, frames, kFileRate, name);
    }

    // The file as a file read set up by its own first call gives it at `rate`, in 1,024-frame
    // blocks up to the final one, then silence.
    static std::vector<float> readUnprepared(const std::string& path, float rate) {
        RozeManager reference;
        auto reader = std::make_unique<audio::AudioFileReader>();
        EXPECT_TRUE(reader->openAudioFileURL(path).isOK);
        reader->play();
        reference.setFileReader(std::move(reader));
        std::vector<float> out;
        std::vector<float> block(1024);
        bool final = false;
        for (double packet = 1; packet < 1000 && !final; ++packet) {
            reference.fileReader()->bufferNewAudio();
            reference.readAudioDataFromFile(block.data(), packet, 1024, rate, nullptr, nullptr, &final, false);
            out.insert(out.end(), block.begin(), block.end());
        }
        EXPECT_TRUE(final);
        reference.readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true);
        return out;
    }

    // Periods through the output on a thread of their own (the audio I/O thread) until two
    // silent ones have played; channel 0 of each. The main queue is not pumped meanwhile, so
    // the end of the playback waits for the caller.
    std::vector<float> playOnIOThread(std::thread::id& ioThread) {
        std::vector<float> out;
        std::thread io([&] {
            ioThread = std::this_thread::get_id();
            int silentPeriods = 0;
            for (int i = 0; i < 400 && silentPeriods < 2; ++i) {
                if (!scripted->deliverSlice(1024))
                    break;
                const std::vector<float> last = scripted->lastOutput();
                const std::size_t channels = std::max<std::size_t>(1, last.size() / 1024);
                bool silent = true;
                for (std::size_t k = 0; k < last.size(); k += channels) {
                    out.push_back(last[k]);
                    silent = silent && last[k] == 0.0f;
                }
                if (silent)
                    ++silentPeriods;
            }
        });
        io.join();
        return out;
    }

    void expectOpenedHereFor(float rate) {
        const auto status = manager->fileReadConverterStatus();
        EXPECT_TRUE(status.open);
        EXPECT_EQ(status.openedOn, std::this_thread::get_id());
        EXPECT_EQ(status.rate, rate);
        EXPECT_FALSE(status.runFinished);
    }

    // After the last block: still open, opened by no one but the start.
    void expectFinishedAndStillOpen() {
        const auto status = manager->fileReadConverterStatus();
        EXPECT_TRUE(status.runFinished);
        EXPECT_TRUE(status.open);
        EXPECT_EQ(status.openedOn, std::this_thread::get_id());
    }
};

} // namespace

// Two replays of one file, the second at another output rate and at double speed: each is
// prepared for its own rate at its start, and its output is the unprepared read's, frame for
// frame (at double speed the mean of each pair).
TEST_F(FileReadPreparationTest, ReplayOpensTheConverterAtItsStartAndFreesItAtItsEnd) {
    const std::string path = writeRamp(5 * 1024 + 300, "ramp.wav");
    struct Case {
        double outputRate;
        std::uint32_t speed;
    } cases[] = {{32000, 1}, {48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputRate);
        voice.reset();
        // The playback session asks for 32,000 Hz; a device that runs only at 48,000 keeps it.
        if (c.outputRate != 32000) {
            scripted->setSupportedSampleRates({c.outputRate});
            scripted->setSampleRate(c.outputRate);
        }
        const float rate = static_cast<float>(c.outputRate);
        const std::vector<float> expectedStream = readUnprepared(path, rate);

        ASSERT_TRUE(manager->setAudioFilePathToPlayback(path).isOK);
        manager->setPlaybackSpeed(c.speed);
        ASSERT_TRUE(manager->playbackAudioFileWithStartingDateStamp(platform::Date::fromSecondsSince1970(1.7e9)));
        expectOpenedHereFor(rate);

        std::thread::id ioThread;
        const std::vector<float> out = playOnIOThread(ioThread);
        expectFinishedAndStillOpen();
        EXPECT_NE(manager->fileReadConverterStatus().openedOn, ioThread);

        std::vector<float> expected;
        for (std::size_t j = 0; c.speed * j < expectedStream.size(); ++j)
            expected.push_back(c.speed == 2 ? (expectedStream[2 * j] + expectedStream[2 * j + 1]) * 0.5f
                                            : expectedStream[j]);
        ASSERT_GT(out.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], expected[i]) << "frame " << i;

        ASSERT_TRUE(completedWith("playback"));
        EXPECT_FALSE(manager->fileReadConverterStatus().open);
    }
}

// A voice command at 16,000 Hz on a device held at 48,000 Hz: the same for its converter, and
// at the level factor of 1 its output is the unprepared read's.
TEST_F(FileReadPreparationTest, VoiceCommandOpensTheConverterAtItsStartAndFreesItAtItsEnd) {
    scripted->setSupportedSampleRates({48000});
    const std::string path = writeRamp(3 * 1024 + 100, "PraiseRecording.wav");
    const std::vector<float> expected = readUnprepared(path, 48000.0f);
    openForPlayback(path);
    ASSERT_TRUE(manager->playbackVoiceCommandWithLevelling(1.0));
    expectOpenedHereFor(48000.0f);

    std::thread::id ioThread;
    const std::vector<float> out = playOnIOThread(ioThread);
    expectFinishedAndStillOpen();
    ASSERT_GT(out.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], expected[i]) << "frame " << i;

    ASSERT_TRUE(completedWith("playbackOfVoiceCommand"));
    EXPECT_FALSE(manager->fileReadConverterStatus().open);
}
