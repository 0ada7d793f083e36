// Voice commands at the edges: a recording's writes (and their failure reports) happen on the
// courier, never on the audio I/O thread; a command with more channels than the output is
// mixed down without writing past the output buffer.

#include "VoiceFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/Log.h"
#include "platform/media/MediaReader.h"

#include <filesystem>

#include <pthread.h>

using namespace voicetest;

namespace {

class VoiceCommandFaultsTest : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        makeEngine();
    }

    std::string writeChannels(const std::vector<float>& mono, int channels, const std::string& name) {
        const std::string path = directory + "/" + name;
        auto w = pa::WavFileWriter::create(path, int(kRate), channels);
        EXPECT_TRUE(w);
        if (!w)
            return path;
        std::vector<float> interleaved(mono.size() * std::size_t(channels));
        for (std::size_t i = 0; i < mono.size(); ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[i * std::size_t(channels) + std::size_t(c)] = mono[i];
        EXPECT_TRUE(w->write(interleaved.data(), std::uint32_t(mono.size())));
        EXPECT_TRUE(w->close());
        return path;
    }
};

std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST_F(VoiceCommandFaultsTest, ARecordingsRefusedWritesAreReportedOffTheAudioThread) {
    const std::string audioThread = threadName(); // the scripted card calls back on this thread
    std::mutex m;
    std::vector<std::string> writersOfRefusals;
    platform::Log::setSink([&](const std::string& line) {
        if (line.find("trylock failed for audio write") != std::string::npos) {
            std::lock_guard lock(m);
            writersOfRefusals.push_back(threadName());
        }
    });
    activateForRecording();
    const std::string path = directory + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager->recordVoiceCommandToPath(path, 48000));
    primeScripted();
    {
        // Another writer holds the process-wide lock: the voice writes are refused.
        std::lock_guard busy(audio::AudioFileWriter::processWideMutex());
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(scripted->deliverSlice(1024));
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
            [&] {
                std::lock_guard lock(m);
                return !writersOfRefusals.empty();
            },
            kPatience));
    }
    ASSERT_TRUE(scripted->deliverSlice(1024));
    manager->ceaseRecordingVoiceCommand();
    platform::Log::setSink(nullptr);
    std::lock_guard lock(m);
    for (const std::string& writer : writersOfRefusals)
        EXPECT_NE(writer, audioThread);
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}

TEST_F(VoiceCommandFaultsTest, CommandsWithManyChannelsAreMixedIntoTheOutput) {
    for (int channels : {3, 8, 10}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        freshScripted();
        makeEngine();
        voice.reset();
        const std::string command =
            writeChannels(sines(0.4, {{1000, 0.1}}), channels, "command" + std::to_string(channels) + ".wav");
        auto reader = std::make_unique<audio::AudioFileReader>();
        const frame::AdxCallOutcome opened = reader->openAudioFileURL(command);
        if (!opened.isOK)
            continue; // a reader that refuses such a file plays nothing: nothing to check
        manager->setFileReader(std::move(reader));
        if (channels >= 10) {
            // More channels than the file read takes in one block: refused, nothing waits.
            EXPECT_FALSE(manager->playbackVoiceCommandWithLevelling(1.0));
            EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
            continue;
        }
        ASSERT_TRUE(manager->playbackVoiceCommandWithLevelling(1.0));
        const std::vector<float> out = playUntil("playbackOfVoiceCommand");
        ASSERT_GE(out.size(), std::size_t(0.3 * kRate));
        EXPECT_NEAR(amplitudeAt(out, kRate, 1000, 4800, 9600), 0.1, 0.01);
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    }
}

// The owner's path end to end on real devices: a command recorded from a recording standing in
// for the microphone, then played back, levelled, into a WAV file standing in for the speaker.
TEST_F(VoiceCommandFaultsTest, ACommandRecordedFromAFileInputPlaysLevelledIntoAWavOutput) {
    const std::string microphone = writeWav(sines(1.0, {{1000, 0.2}}), "microphone.wav");
    std::string error;
    auto input = pa::FileAudioDevice::make(microphone, "", &error);
    ASSERT_TRUE(input) << error;
    installDevice(input);
    makeEngine();
    activateForRecording();
    const std::string command = directory + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager->recordVoiceCommandToPath(command, 48000));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return input->inputFinished(); }, kPatience));
    manager->ceaseRecordingVoiceCommand();
    ASSERT_TRUE(std::filesystem::exists(command));

    const std::string speaker = directory + "/speaker.wav";
    const std::string quiet = writeWav(std::vector<float>(48000, 0.0f), "quiet.wav");
    auto output = pa::FileAudioDevice::make(quiet, speaker, &error);
    ASSERT_TRUE(output) << error;
    installDevice(output);
    makeEngine();
    auto reader = std::make_unique<audio::AudioFileReader>();
    ASSERT_TRUE(reader->openAudioFileURL(command).isOK);
    manager->setFileReader(std::move(reader));
    ASSERT_TRUE(manager->playbackVoiceCommandWithLevelling(2.0));
    ASSERT_TRUE(completedWith("playbackOfVoiceCommand"));
    EXPECT_FALSE(voice.advice().empty());
    installDevice(pa::ScriptedAudioDevice::make()); // closes the WAV file

    auto played = platform::media::MediaReader::open(speaker);
    ASSERT_TRUE(played) << played.error;
    std::vector<float> x(static_cast<std::size_t>(played.reader->lengthFrames()) *
                         std::size_t(std::max(1, played.reader->channels())));
    x.resize(static_cast<std::size_t>(played.reader->read(x.data(), played.reader->lengthFrames())) *
             std::size_t(std::max(1, played.reader->channels())));
    std::vector<float> first;
    for (std::size_t i = 0; i < x.size(); i += std::size_t(std::max(1, played.reader->channels())))
        first.push_back(x[i]);
    ASSERT_GE(first.size(), std::size_t(0.8 * kRate));
    // The voice filters keep 1 kHz; the level factor doubles it.
    EXPECT_NEAR(amplitudeAt(first, kRate, 1000, std::size_t(0.3 * kRate), std::size_t(0.4 * kRate)), 0.4, 0.06);
}

// The encoder of a command's file is held up (a slow disk, a swapping machine) during a burst
// of 400 blocks, then goes on; 94 blocks follow at the pace of the microphone. The courier
// waits for the encoder rather than have its blocks refused, so only the blocks the audio
// I/O thread found no room for are lost, counted in the recording's account; every block
// after the stall reaches the file. It used to count five refusals in a row and refuse every
// later block, the 94 among them, without a word.
TEST_F(VoiceCommandFaultsTest, VoiceRecordingAfterAStallTakesEveryLaterBlockAndCountsWhatWasLost) {
    activateForRecording();
    const std::string path = directory + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager->recordVoiceCommandToPath(path, 48000));
    primeScripted();
    const std::shared_ptr<audio::AudioFileWriter> writer = manager->fileWriter();
    ASSERT_TRUE(writer);
    struct Release {
        std::shared_ptr<audio::AudioFileWriter> writer;
        ~Release() { writer->holdEncoderForTesting(false); }
    } release{writer};

    writer->holdEncoderForTesting(true);
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    const audio::VoiceRecordingAccount afterBurst = manager->voiceRecordingAccount();
    EXPECT_EQ(afterBurst.framesHeard, 400 * 1024);
    // The ring and the encoder's room hold less than 400 blocks: the rest was lost, and counted.
    EXPECT_GT(afterBurst.framesLost, 0);
    EXPECT_EQ(afterBurst.framesLost % 1024, 0);
    EXPECT_FALSE(afterBurst.fileFailed);

    // The encoder goes on and works off what waited for it.
    writer->holdEncoderForTesting(false);
    const std::int64_t kept = afterBurst.framesHeard - afterBurst.framesLost;
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil(
        [&] { return writer->framesReceivedAndQueuedToBeWritten() == kept && writer->framesAwaitingEncoder() == 0; },
        kPatience))
        << writer->framesReceivedAndQueuedToBeWritten() << " of " << kept;

    // Then the microphone's own pace: one block per block interval of the platform clock.
    for (int i = 0; i < 94; ++i) {
        ASSERT_TRUE(scripted->deliverSlice(1024));
        platform::dispatch::RunLoop::runFor(kInterval);
    }
    manager->ceaseRecordingVoiceCommand();
    const audio::VoiceRecordingAccount account = manager->voiceRecordingAccount();
    EXPECT_EQ(account.framesHeard, 494 * 1024);
    EXPECT_EQ(account.framesLost, afterBurst.framesLost) << "blocks after the stall were lost";
    EXPECT_FALSE(account.fileFailed) << account.failure;
    EXPECT_DOUBLE_EQ(account.sampleRate, 48000);

    auto opened = platform::media::MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.reader->lengthFrames(), account.framesHeard - account.framesLost);
}
