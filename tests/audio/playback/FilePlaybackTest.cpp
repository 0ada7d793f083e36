// Replay of a file through the engine on a scripted sound card: what reaches the speaker at
// normal and double speed, pause and seek, the packets handed to the delegate (time stamps
// only, or re-analysed), the end of the file, and the refusals.

#include "../engine/MonitoringFixture.h"

#include "audio/Novocaine/AudioFileReader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace monitoringtest;

namespace {

constexpr double kFileRate = 32000.0; // the rate the playback session asks for

// Records the rate of each packet and of the band asked for, besides what the base keeps.
class PlaybackDelegate : public Delegate {
public:
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        Delegate::packetForAudioNode(p);
        std::lock_guard lock(m_);
        packetRates_.push_back(p->sampleRate());
    }
    bool getTargettedFrequencyRangeForSampleRate(double rate, std::int64_t frames, std::uint32_t& minBin,
                                                 std::uint32_t& maxBin) override {
        std::lock_guard lock(m_);
        bandRates_.push_back(rate);
        bandFrames_ = frames;
        return Delegate::getTargettedFrequencyRangeForSampleRate(rate, frames, minBin, maxBin);
    }
    std::vector<double> packetRates() const {
        std::lock_guard lock(m_);
        return packetRates_;
    }
    std::vector<double> bandRates() const {
        std::lock_guard lock(m_);
        return bandRates_;
    }

private:
    mutable std::mutex m_;
    std::vector<double> packetRates_;
    std::vector<double> bandRates_;
    std::int64_t bandFrames_ = 0;
};

// A ramp: every sample different and none zero, so each block is passed on and a sample
// tells where in the file it came from.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = 0.25f + 0.5f * float(i) / float(frames);
    return x;
}

class FilePlaybackTest : public MonitoringFixture {
protected:
    void SetUp() override {
        MonitoringFixture::SetUp();
        manager = std::make_unique<RozeManager>();
        manager->setDelegate(&playbackDelegate);
        manager->setDurationOfMagMeanOfFrequencyBinsForInterval(0.064f);
    }

    std::string writeFile(const std::vector<float>& interleaved, double rate, int channels, const std::string& name) {
        const std::string path = directory + "/" + name;
        auto w = pa::WavFileWriter::create(path, int(rate), channels);
        EXPECT_TRUE(w);
        if (w) {
            EXPECT_TRUE(w->write(interleaved.data(), std::uint32_t(interleaved.size() / std::size_t(channels))));
            EXPECT_TRUE(w->close());
        }
        return path;
    }

    void open(const std::string& path) {
        const frame::AdxCallOutcome outcome = manager->setAudioFilePathToPlayback(path);
        ASSERT_TRUE(outcome.isOK) << outcome.message.value_or("");
    }

    void start() {
        ASSERT_TRUE(manager->playbackAudioFileWithStartingDateStamp(startDate));
        ASSERT_EQ(manager->primaryState(), RozeManager::monitorReplaying);
    }

    // One period through the output; channel 0 of what it played.
    std::vector<float> slice() {
        if (!scripted->deliverSlice(1024))
            return {};
        const std::vector<float> out = scripted->lastOutput();
        const std::size_t channels = out.size() / 1024;
        std::vector<float> left(1024);
        for (std::size_t i = 0; i < 1024; ++i)
            left[i] = out[i * channels];
        return left;
    }

    // Plays periods until the output stops or two silent ones have played: the period after
    // the file's last block is silent and sends the end of the replay on its way.
    std::vector<std::vector<float>> playOut(int limit = 400) {
        std::vector<std::vector<float>> periods;
        int silentPeriods = 0;
        for (int i = 0; i < limit && silentPeriods < 2; ++i) {
            std::vector<float> p = slice();
            if (p.empty())
                break;
            periods.push_back(std::move(p));
            if (silent(periods.back()))
                ++silentPeriods;
        }
        return periods;
    }

    bool completed() {
        return platform::dispatch::RunLoop::runUntil([&] { return !playbackDelegate.completions().empty(); },
                                                     kPatience);
    }

    static bool silent(const std::vector<float>& p) {
        return std::all_of(p.begin(), p.end(), [](float v) { return v == 0.0f; });
    }

    PlaybackDelegate playbackDelegate;
    const platform::Date startDate = platform::Date::fromSecondsSince1970(1.7e9);
};

} // namespace

TEST_F(FilePlaybackTest, PlaysTheWholeFileAtNormalAndDoubleSpeed) {
    // A file that ends part-way through a period.
    const std::vector<float> x = ramp(10 * 1024 + 300);
    const std::string path = writeFile(x, kFileRate, 1, "ramp.wav");
    for (std::uint32_t speed : {1u, 2u}) {
        SCOPED_TRACE(speed);
        playbackDelegate.reset();
        open(path);
        manager->setPlaybackSpeed(speed);
        start();
        const auto periods = playOut();
        ASSERT_TRUE(completed());

        // Output frame i is file frame i at 1x, the mean of frames 2i and 2i+1 at 2x; the
        // file's end is padded with silence, and silence follows.
        std::vector<float> expected;
        for (std::size_t i = 0; speed * i < x.size(); ++i) {
            const float a = x[speed * i];
            const float b = speed == 2 ? (speed * i + 1 < x.size() ? x[speed * i + 1] : 0.0f) : a;
            expected.push_back(speed == 2 ? (a + b) * 0.5f : a);
        }
        const std::size_t withSound = (expected.size() + 1023) / 1024;
        ASSERT_GT(periods.size(), withSound);
        expected.resize(withSound * 1024, 0.0f);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_FLOAT_EQ(periods[i / 1024][i % 1024], expected[i]) << "frame " << i;
        for (std::size_t k = withSound; k < periods.size(); ++k)
            EXPECT_TRUE(silent(periods[k])) << "period " << k;

        // One time-stamped packet per period with sound, at the time it played from.
        const auto nodes = playbackDelegate.nodes();
        ASSERT_EQ(nodes.size(), withSound);
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const double t = double(k * 1024 * speed) / kFileRate;
            EXPECT_NEAR(nodes[k].currentTime, t, 1e-6);
            EXPECT_NEAR(nodes[k].timestamp, startDate.secondsSince1970 + t, 1e-3);
        }
        // The end of the file ends the replay once.
        EXPECT_EQ(playbackDelegate.completions(), std::vector<std::string>{"playback"});
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
        EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
        EXPECT_EQ(manager->fileReader(), nullptr);
    }
}

TEST_F(FilePlaybackTest, PauseAndSeekLandWhereAsked) {
    const std::vector<float> x = ramp(std::size_t(2 * kFileRate));
    open(writeFile(x, kFileRate, 1, "two-seconds.wav"));
    start();
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(slice().empty());

    manager->pausePlayback();
    EXPECT_EQ(manager->secondaryState(), RozeManager::monitorReplayPaused);
    EXPECT_FALSE(scripted->hasRunningUnit());
    // A seek while paused moves the position and leaves the output stopped.
    EXPECT_TRUE(manager->seekAudioPosition(1.0));
    EXPECT_FALSE(scripted->hasRunningUnit());
    EXPECT_NEAR(manager->playbackCurrentTime(), 1.0, 1e-6);
    EXPECT_TRUE(slice().empty());

    manager->resumePlayback();
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    std::vector<float> p = slice();
    ASSERT_FALSE(p.empty());
    EXPECT_FLOAT_EQ(p[0], x[std::size_t(kFileRate)]);

    // While playing, a seek moves on without a gap.
    EXPECT_TRUE(manager->seekAudioPosition(0.5));
    p = slice();
    ASSERT_FALSE(p.empty());
    EXPECT_FLOAT_EQ(p[0], x[std::size_t(kFileRate / 2)]);

    // Past the end: brought to the end, and the replay ends as at the end of the file.
    EXPECT_TRUE(manager->seekAudioPosition(1e6));
    const auto rest = playOut();
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(silent(rest.back()));
    ASSERT_TRUE(completed());
    EXPECT_TRUE(slice().empty());
    EXPECT_EQ(playbackDelegate.completions(), std::vector<std::string>{"playback"});
    // Nothing to seek, pause or resume once the replay is over.
    EXPECT_FALSE(manager->seekAudioPosition(0.0));
    manager->resumePlayback();
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}

TEST_F(FilePlaybackTest, ReanalysisLabelsEveryPacketWithTheOutputRate) {
    // A recording at 16,000 Hz played at the session's 32,000 Hz: through the rate converter.
    std::vector<float> x(std::size_t(16000 * 1.5));
    const std::vector<float> noise = room(1.0, 0.02f);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = noise[i % noise.size()] + 0.1f * float(std::sin(2.0 * std::numbers::pi * 800.0 * double(i) / 16000.0));
    open(writeFile(x, 16000, 1, "sixteen.wav"));
    manager->setIsAnalyseAudioPlaybackRequired(true);
    start();
    const auto periods = playOut();
    ASSERT_TRUE(completed());
    ASSERT_TRUE(queueDrained());

    EXPECT_DOUBLE_EQ(manager->playbackLabelRate(), kFileRate);
    EXPECT_EQ(playbackDelegate.bandRates(), std::vector<double>{kFileRate});
    const std::size_t withSound =
        std::size_t(std::count_if(periods.begin(), periods.end(), [](const auto& p) { return !silent(p); }));
    EXPECT_GE(withSound, 46u); // 1.5 s at 32,000 Hz is 46.9 periods
    const auto rates = playbackDelegate.packetRates();
    EXPECT_EQ(rates.size(), withSound);
    EXPECT_TRUE(std::all_of(rates.begin(), rates.end(), [](double r) { return r == kFileRate; }));
    // Analysed packets carry levels, in block order.
    const auto nodes = playbackDelegate.nodes();
    for (std::size_t k = 1; k < nodes.size(); ++k)
        EXPECT_GT(nodes[k].currentTime, nodes[k - 1].currentTime);
    ASSERT_FALSE(nodes.empty());
    EXPECT_GT(nodes.front().meanDecibels, -200.0f);
}

TEST_F(FilePlaybackTest, UnplayableFilesAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    const std::vector<Case> cases = {
        {"missing", [this] { return directory + "/nowhere.m4a"; }},
        {"empty",
         [this] {
             const std::string p = directory + "/empty.m4a";
             std::ofstream{p};
             return p;
         }},
        {"corrupt",
         [this] {
             const std::string p = directory + "/corrupt.m4a";
             std::ofstream(p) << std::string(4000, 'z');
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        const frame::AdxCallOutcome outcome = manager->setAudioFilePathToPlayback(path);
        EXPECT_FALSE(outcome.isOK);
        EXPECT_NE(outcome.message.value_or("").find(std::filesystem::path(path).filename().string()), std::string::npos)
            << outcome.message.value_or("");
        EXPECT_EQ(manager->fileReader(), nullptr);
        EXPECT_FALSE(manager->playbackAudioFileWithStartingDateStamp(startDate));
        EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    }
}

TEST_F(FilePlaybackTest, FailedStartsLeaveTheEngineIdleAndSayWhy) {
    Posted posted(
        {notifications::kAudioModelNotificationStatusMessage, notifications::kAudioNotificationFatalInteruption});
    const std::string mono = writeFile(ramp(4096), kFileRate, 1, "mono.wav");

    // Two channels.
    std::vector<float> stereo(2 * 4096);
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = 0.1f + 0.0001f * float(i);
    open(writeFile(stereo, kFileRate, 2, "stereo.wav"));
    EXPECT_FALSE(manager->playbackAudioFileWithStartingDateStamp(startDate));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    const std::string stereoText = platform::localizedString("APPLICATION_ERROR_STEREO_INPUT");
    EXPECT_NE(stereoText, "APPLICATION_ERROR_STEREO_INPUT");
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage], std::vector<std::string>{stereoText});

    // An output that does not start: no success without sound.
    open(mono);
    scripted->failOperation(pa::ScriptedAudioDevice::Operation::UnitStart, pa::kSessionErrorUnspecified);
    EXPECT_FALSE(manager->playbackAudioFileWithStartingDateStamp(startDate));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_EQ(manager->secondaryState(), RozeManager::secondaryIdle);
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage].size(), 2u);

    // No output device at all.
    freshScripted();
    scripted->setOutputPorts({});
    manager = std::make_unique<RozeManager>();
    manager->setDelegate(&playbackDelegate);
    open(mono);
    EXPECT_FALSE(manager->playbackAudioFileWithStartingDateStamp(startDate));
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
    EXPECT_EQ(posted[notifications::kAudioModelNotificationStatusMessage].size(), 3u);

    // A start while a replay runs is refused quietly, and the replay goes on.
    freshScripted();
    manager = std::make_unique<RozeManager>();
    manager->setDelegate(&playbackDelegate);
    open(mono);
    start();
    const auto fatalBefore = posted[notifications::kAudioNotificationFatalInteruption].size();
    EXPECT_FALSE(manager->playbackAudioFileWithStartingDateStamp(startDate));
    EXPECT_FALSE(manager->setAudioFilePathToPlayback(mono).isOK);
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorReplaying);
    EXPECT_EQ(posted[notifications::kAudioNotificationFatalInteruption].size(), fatalBefore);
    EXPECT_FALSE(slice().empty());
    manager->ceasePlayback();
    ASSERT_TRUE(completed());
    EXPECT_EQ(manager->primaryState(), RozeManager::monitorIdle);
}

// The session model reads the file's duration and position from its own queues while the main
// thread ends the replay and drops the reader: a reader in use is kept until the read is done.
TEST_F(FilePlaybackTest, DurationAndPositionReadWhileTheReplayEndsElsewhere) {
    const std::string path = writeFile(ramp(20 * 1024), kFileRate, 1, "reads.wav");
    const double duration = 20 * 1024 / kFileRate;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const double d = manager->durationOfPlaybackFile();
            const double t = manager->playbackCurrentTime();
            EXPECT_TRUE(d == 0.0 || std::fabs(d - duration) < 0.01) << d;
            EXPECT_GE(t, 0.0);
            reads.fetch_add(1);
        }
    });
    for (int round = 0; round < 30; ++round) {
        playbackDelegate.reset();
        open(path);
        start();
        slice();
        // Held across the end of the replay, the reader stays usable.
        const auto kept = manager->retainedFileReader();
        manager->ceasePlayback();
        ASSERT_TRUE(kept);
        EXPECT_NEAR(kept->currentFileDuration(), duration, 0.01);
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
}
