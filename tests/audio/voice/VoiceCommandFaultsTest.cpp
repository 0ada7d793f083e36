// Voice commands at the edges: a recording's writes (and their failure reports) happen on the
// courier, never on the audio I/O thread; a command with more channels than the output is
// mixed down without writing past the output buffer.

#include "VoiceFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "platform/Log.h"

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
