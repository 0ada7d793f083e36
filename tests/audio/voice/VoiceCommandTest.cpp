#include "VoiceFixture.h"

#include "platform/media/MediaReader.h"

#include <filesystem>

using namespace voicetest;

namespace {

class VoiceCommandTest : public VoiceFixture {
protected:
    void SetUp() override {
        VoiceFixture::SetUp();
        makeEngine();
    }

    static std::vector<float> readAll(const std::string& path, int* rate = nullptr) {
        auto opened = platform::media::MediaReader::open(path);
        EXPECT_TRUE(opened) << opened.error;
        if (!opened)
            return {};
        if (rate)
            *rate = opened.reader->sampleRate();
        EXPECT_EQ(opened.reader->channels(), 1);
        std::vector<float> x(static_cast<std::size_t>(opened.reader->lengthFrames()));
        x.resize(static_cast<std::size_t>(opened.reader->read(x.data(), std::int64_t(x.size()))));
        return x;
    }

    // The advice for a block of samples, as the recorder and the playback measure it.
    static float adviceFor(const std::vector<double>& x) {
        const double n = double(x.size());
        double sum = 0, squares = 0;
        for (double v : x) {
            sum += std::fabs(v);
            squares += v * v;
        }
        const double mean = sum / n;
        const double deviation = std::sqrt((squares * n - sum * sum) / (n * (n - 1)));
        const double v = mean + 2.5 * deviation;
        return static_cast<float>(v < 1 ? 1 / v : 1);
    }
};

} // namespace

// The advice is 1 / (mean + 2.5 x deviation) while that sum is below 1, never below 1, and
// nothing for a silent measurement.
TEST_F(VoiceCommandTest, LevelAdviceFromAMeasurement) {
    struct Case {
        float mean;
        float deviation;
        std::optional<float> advice;
    };
    const Case cases[] = {
        {0.1f, 0.2f, 1.0f / 0.6f},
        {0.5f, 0.4f, 1.0f},
        {0.02f, 0.0f, 50.0f},
        {0.0f, 0.3f, std::nullopt},
    };
    for (const Case& c : cases) {
        voice.clearAdvice();
        manager->adviseDelegateOfLevelingInfoForMean(c.mean, c.deviation);
        const std::vector<float> advice = voice.advice();
        if (!c.advice) {
            EXPECT_TRUE(advice.empty()) << c.mean;
            continue;
        }
        ASSERT_EQ(advice.size(), 1u) << c.mean;
        EXPECT_NEAR(advice[0], *c.advice, 1e-4) << c.mean;
    }
}

// A command plays at the level factor of its guide (1 for a guide not above 0, at most 25),
// reports level advice measured before the gain, ends with "playbackOfVoiceCommand" and
// leaves the engine idle.
TEST_F(VoiceCommandTest, PlaybackAppliesTheLevelFactorOfItsGuide) {
    const std::string command = writeWav(sines(0.5, {{1000, 0.01}}), "PraiseRecording.wav");
    const float expectedAdvice = adviceFor([] {
        std::vector<double> x(1024);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = 0.01 * std::sin(2 * std::numbers::pi * 1000 * double(i) / kRate);
        return x;
    }());
    struct Case {
        double guide;
        double factor;
    };
    for (const Case& c : {Case{0, 1.0}, Case{-2, 1.0}, Case{2.5, 2.5}, Case{40, 25.0}}) {
        SCOPED_TRACE(::testing::Message() << "guide " << c.guide);
        voice.reset();
        voice.clearAdvice();
        openForPlayback(command);
        ASSERT_TRUE(manager->playbackVoiceCommandWithLevelling(c.guide));
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorReplaying);
        const std::vector<float> out = playUntil("playbackOfVoiceCommand");
        ASSERT_GE(out.size(), std::size_t(0.4 * kRate));
        EXPECT_NEAR(amplitudeAt(out, kRate, 1000, 4800, 9600), 0.01 * c.factor, 0.0003 * c.factor);
        EXPECT_EQ(voice.completions(), std::vector<std::string>{"playbackOfVoiceCommand"});
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
        EXPECT_EQ(manager->fileReader(), nullptr);
        const std::vector<float> advice = voice.advice();
        ASSERT_GE(advice.size(), 10u);
        EXPECT_NEAR(advice[9], expectedAdvice, 0.02 * expectedAdvice);
    }
}

// A command played during monitoring leaves monitoring running and clears only the second
// state at its end.
TEST_F(VoiceCommandTest, PlaybackBesideMonitoringKeepsMonitoring) {
    const std::string command = writeWav(sines(0.3, {{700, 0.1}}), "ReprimandRecording.wav");
    RozeAudioSession::ActivationRequest r;
    r.inputEnabled = true;
    r.outputEnabled = true;
    r.createAudioUnits = true;
    ASSERT_EQ(RozeAudioSession::sharedInstance().setAudioSessionActiveForCategory(r),
              RozeAudioSession::audioSessionStatus_OK);
    ASSERT_TRUE(manager->startMonitoringAudioWithRecording(directory + "/beside.m4a", 16000));
    primeScripted();

    openForPlayback(command);
    ASSERT_TRUE(manager->playbackVoiceCommandWithLevelling(2.0));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
    EXPECT_EQ(manager->secondaryState(), RozeManager::commandPlaying);
    const std::vector<float> out = playUntil("playbackOfVoiceCommand");
    EXPECT_NEAR(amplitudeAt(out, kRate, 700, 2048, 9600), 0.2, 0.01);
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorListening);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    EXPECT_TRUE(scripted->hasRunningUnit());

    manager->ceaseMonitoringAudio();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(completedWith("monitoring"));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}

// A recording keeps every slice (a short tail slice too, without the fatal path), and each
// recording is measured on its own samples: the first advice of a second recording is that
// of its first block alone.
TEST_F(VoiceCommandTest, RecordingKeepsTailSlicesAndMeasuresEachRecordingAlone) {
    Posted posted({notifications::kAudioNotificationFatalInteruption});
    const std::string path = directory + "/ReprimandRecording.m4a";
    activateForRecording();
    ASSERT_TRUE(manager->recordVoiceCommandToPath(path, 48000));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorRecordingCommand);
    primeScripted();
    for (std::uint32_t frames : {1024u, 1024u, 1024u, 512u})
        ASSERT_TRUE(scripted->deliverSlice(frames));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return voice.advice().size() >= 4; }, kPatience));
    manager->ceaseRecordingVoiceCommand();
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_EQ(manager->fileWriter(), nullptr);
    EXPECT_FALSE(RozeAudioSession::sharedInstance().isActive());
    int rate = 0;
    EXPECT_EQ(readAll(path, &rate).size(), 3u * 1024 + 512);
    EXPECT_EQ(rate, 48000);
    EXPECT_TRUE(posted[notifications::kAudioNotificationFatalInteruption].empty());

    voice.clearAdvice();
    activateForRecording();
    ASSERT_TRUE(manager->recordVoiceCommandToPath(std::nullopt, 48000));
    primeScripted();
    const std::uint64_t start = scripted->framesDelivered();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !voice.advice().empty(); }, kPatience));
    std::vector<double> block(1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = pa::ScriptedAudioDevice::sampleValue(start + i, 0);
    const float expected = adviceFor(block);
    ASSERT_GT(expected, 1.05f); // the block is quiet enough for advice above 1
    EXPECT_NEAR(voice.advice()[0], expected, 0.001 * expected);
    manager->ceaseRecordingVoiceCommand();
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}

// A recording or a playback that cannot start says so and leaves the engine idle, with no file
// left behind, so the next request is served.
TEST_F(VoiceCommandTest, FailedStartsLeaveTheEngineIdle) {
    Posted posted({notifications::kAudioModelNotificationStatusMessage});
    const std::string path = directory + "/PraiseRecording.m4a";

    activateForRecording();
    scripted->failOperation(Op::UnitStart, -50, -1);
    EXPECT_FALSE(manager->recordVoiceCommandToPath(path, 48000));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(manager->fileWriter(), nullptr);
    scripted->clearFailures();

    // The owner's previous command survives a recording that fails to start, and no
    // temporary file is left beside it.
    const std::vector<float> previous = sines(0.1, {{700, 0.2}});
    std::filesystem::copy_file(writeWav(previous, "previous.wav"), path);
    const auto before = std::filesystem::file_size(path);
    activateForRecording();
    scripted->failOperation(Op::UnitStart, -50, -1);
    EXPECT_FALSE(manager->recordVoiceCommandToPath(path, 48000));
    scripted->clearFailures();
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), before);
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        EXPECT_EQ(entry.path().filename().string().find(".recording"), std::string::npos) << entry.path();
    std::filesystem::remove(path);

    EXPECT_FALSE(manager->recordVoiceCommandToPath(directory + "/no/such/folder/x.m4a", 48000));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);

    EXPECT_FALSE(manager->playbackVoiceCommandWithLevelling(1.0)); // nothing open
    openForPlayback(writeWav(sines(0.2, {{500, 0.1}}), "command.wav"));
    RozeAudioSession::sharedInstance().setAudioSessionInactive();
    scripted->failOperation(Op::Activate, -50, -1);
    EXPECT_FALSE(manager->playbackVoiceCommandWithLevelling(1.0));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_FALSE(posted[notifications::kAudioModelNotificationStatusMessage].empty());
    scripted->clearFailures();

    activateForRecording();
    ASSERT_TRUE(manager->recordVoiceCommandToPath(path, 48000));
    primeScripted();
    ASSERT_TRUE(scripted->deliverSlice(1024));
    manager->ceaseRecordingVoiceCommand();
    EXPECT_EQ(readAll(path).size(), 1024u);
    EXPECT_TRUE(voice.completions().empty());
}

// A command recorded from the microphone keeps the voice band and loses the hum below 200 Hz
// and the hiss above 5,000 Hz; the file opens, plays back at its level factor and is measured
// while it plays.
TEST_F(VoiceCommandTest, CommandRoundTripsThroughItsFilters) {
    const std::string microphone =
        writeWav(sines(1.0, {{50, 0.25}, {1000, 0.25}, {12000, 0.25}}), "microphone.wav");
    std::string error;
    auto file = pa::FileAudioDevice::make(microphone, "", &error);
    ASSERT_TRUE(file) << error;
    installDevice(file);
    makeEngine();
    activateForRecording();
    const std::string path = directory + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager->recordVoiceCommandToPath(path, 48000));
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return file->inputFinished(); }, kPatience));
    manager->ceaseRecordingVoiceCommand();
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !voice.advice().empty(); }, kPatience));

    int rate = 0;
    const std::vector<float> recorded = readAll(path, &rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_GE(recorded.size(), std::size_t(0.95 * kRate));
    const std::size_t from = std::size_t(0.25 * kRate), count = std::size_t(0.5 * kRate);
    const double voiceBand = amplitudeAt(recorded, kRate, 1000, from, count);
    EXPECT_NEAR(voiceBand, 0.25, 0.03);
    EXPECT_LT(amplitudeAt(recorded, kRate, 50, from, count), 0.25 * 0.1);
    EXPECT_LT(amplitudeAt(recorded, kRate, 12000, from, count), 0.25 * 0.2);

    freshScripted();
    makeEngine();
    openForPlayback(path);
    ASSERT_TRUE(manager->playbackVoiceCommandWithLevelling(2.0));
    const std::vector<float> out = playUntil("playbackOfVoiceCommand");
    ASSERT_GE(out.size(), std::size_t(0.95 * kRate));
    EXPECT_NEAR(amplitudeAt(out, kRate, 1000, from, count), 2 * voiceBand, 0.05 * voiceBand);
    EXPECT_FALSE(voice.advice().empty());
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}
