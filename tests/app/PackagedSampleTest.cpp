// The packaged sample does what it is there for: played into the engine's analysis and the
// default correction rules, as a monitoring session would, it earns a reprimand after the
// first half minute and then a praise.

#include "app/Launcher.h"
#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeManager.h"
#include "audio/RozeManagerDelegate.h"
#include "frame/AdxAppSpecificSetup.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/dsp/RealFFT.h"
#include "platform/media/MediaReader.h"
#include "session/AdxReprimandManager.h"
#include "session/ReprimandNotifier.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <filesystem>

namespace {

// One packet of 1024 frames at 48000 a second is about 21.3 ms of sound. The resampler's output,
// the engine's analysis and the clock's steps all use these two values, so they must change
// together.
constexpr int kRate = 48000;
constexpr std::uint32_t kFrames = 1024;

// The recording as mono float at the monitoring rate.
std::vector<float> monitoringSamples(const std::string& path) {
    // The checks here are EXPECTs because gtest's fatal assertions cannot be used in a function
    // that returns a value. A file that does not open gives an empty vector, which the caller's
    // check on the length then refuses.
    auto opened = platform::media::MediaReader::open(path);
    EXPECT_TRUE(opened) << opened.error;
    if (!opened)
        return {};
    auto& reader = *opened.reader;
    const int channels = reader.channels();
    std::vector<float> interleaved(static_cast<std::size_t>(reader.lengthFrames() + 1) * channels);
    const auto frames = reader.read(interleaved.data(), reader.lengthFrames() + 1);
    std::vector<float> mono(static_cast<std::size_t>(frames));
    // Only the first channel is kept, not a mix: with two channels this takes samples 0, 2, 4 and
    // so on.
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = interleaved[i * channels];
    if (reader.sampleRate() == kRate)
        return mono;

    SwrContext* swr = nullptr;
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_MONO;
    // Layout and format are the same on both sides, so only the rate changes.
    swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, kRate, &layout, AV_SAMPLE_FMT_FLT, reader.sampleRate(), 0,
                        nullptr);
    EXPECT_EQ(swr_init(swr), 0);
    // The length scaled to the new rate, with room to spare for what the resampler holds back:
    // 441000 samples at 44100 Hz need 480000, and get 488192.
    std::vector<float> out(mono.size() * kRate / reader.sampleRate() + 8192);
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(mono.data())};
    std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
    int n = swr_convert(swr, dst, static_cast<int>(out.size()), in, static_cast<int>(mono.size()));
    std::uint8_t* rest[1] = {reinterpret_cast<std::uint8_t*>(out.data() + n)};
    // A null input drains the samples the resampler still holds; they go right after the first
    // `n`, or the end of the sound would be missing.
    n += swr_convert(swr, rest, static_cast<int>(out.size()) - n, nullptr, 0);
    swr_free(&swr);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

// Hills to the bark scoring, packets to the state machine, and the session model's part of
// the correction: a reprimand or praise takes two seconds to play.
struct Session : audio::RozeManagerDelegate {
    session::AdxReprimandManager manager;
    std::vector<double> reprimands, praises;
    double playingUntil = -1;
    double t = 0;

    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        manager.audioHillDetected(*p);
    }
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>& p) override {
        // The manager takes the packet before its state is read, so a correction this packet
        // brings about is noted at this packet's time and not at the next one's.
        manager.audioPacketReceived(*p);
        using S = session::AdxReprimandManager;
        switch (manager.state()) {
        case S::kReprimandRequired:
            reprimands.push_back(t);
            manager.setState(S::kReprimandPlaying);
            // Nothing is really played: the state stays at playing until a packet comes two
            // seconds or more later. A reprimand at 31.0 s is done at the first packet from 33.0 s
            // on.
            playingUntil = t + 2;
            break;
        case S::kPraiseRequired:
            praises.push_back(t);
            manager.setState(S::kPraisePlaying);
            playingUntil = t + 2;
            break;
        case S::kReprimandPlaying:
            if (t >= playingUntil) {
                manager.setState(S::kReprimandDone);
                // The completion is stamped with the platform's clock, which the test moves along
                // with the sound, not with `t`.
                manager.setReprimandCompletedTimestamp(platform::Date::now());
            }
            break;
        case S::kPraisePlaying:
            if (t >= playingUntil)
                manager.setState(S::kIdle);
            break;
        default:
            break;
        }
    }
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string&) override {}
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool) override {}
    void backGroundAudioInterruption() override {}
};

struct Quiet : session::ReprimandNotifier {};

} // namespace

TEST(PackagedSample, DefaultRulesReprimandAfterTheFirstHalfMinuteAndThenPraise) {
    const std::string path = app::Launcher::packagedSamplePath();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const auto sound = monitoringSamples(path);
    ASSERT_GT(sound.size(), std::size_t(60 * kRate)) << "a little over a minute";

    auto& store = platform::UserDefaults::standard();
    frame::AdxAppSpecificSetup(store, nullptr).initialiseDefaultSettings(true);

    // With the clock set by hand, time passes only as packets are fed, so rules that count in
    // seconds see the sound's own time however fast the loop runs.
    platform::Clock::setManual(true);
    Session s;
    s.manager.setLocationMonitoringNotifier(std::make_shared<Quiet>());
    s.manager.setIsMicrophoneAutoSensitivityOn(true);
    s.manager.reset();
    audio::RozeManager engine;
    // The engine is given a plain pointer; `s` is declared before it and so outlives it.
    engine.setDelegate(&s);
    engine.setIsAutoAudioSensitivityOn(true);
    platform::dsp::RealFFT fft(10);
    double count = 0;
    // Only whole packets are fed; a rest of up to 1023 samples at the end is left out.
    for (std::size_t at = 0; at + kFrames <= sound.size(); at += kFrames) {
        audio::RozeAnalysisPacket packet(kFrames);
        std::copy(sound.data() + at, sound.data() + at + kFrames, packet.audioData());
        packet.setNumFrames(kFrames);
        packet.setPacketCount(count += 1);
        packet.setTimeIntoRecording(s.t);
        packet.setDateTimeStamp(platform::Date::now());
        engine.audioAnalysisControlRoutineForPacket(packet, double(kFrames) / kRate, 6, 42, nullptr, fft, kRate);
        // The clock and `s.t` move by the same step, and only after the engine has had the packet,
        // so both tell the packet's start while it is analysed: 0 for the first, about 0.0213 s
        // for the second.
        platform::Clock::advance(double(kFrames) / kRate);
        s.t += double(kFrames) / kRate;
    }
    // This comes before the assertions: a failed ASSERT leaves the test at once, and the clock
    // would stay manual for the tests after it.
    platform::Clock::reset();

    ASSERT_FALSE(s.reprimands.empty()) << "barks counted: " << s.manager.numberOfBarksDetected();
    EXPECT_GT(s.reprimands.front(), 30.0);
    ASSERT_FALSE(s.praises.empty()) << "reprimand at " << s.reprimands.front();
    EXPECT_GT(s.praises.front(), s.reprimands.front());
}
