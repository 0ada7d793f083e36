// Bark scoring on real recordings, through the engine's own analysis: a recorded dog is
// scored a bark, a recorded voice is not.

#include "session/AdxReprimandManager.h"

#include "SessionTestSupport.h"
#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeManager.h"
#include "audio/RozeManagerDelegate.h"
#include "frame/SettingsKeys.h"
#include "platform/dsp/RealFFT.h"
#include "support/WhiteNoise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// One block of 1024 frames at 48000 Hz lasts about 21.3 ms. The rate in a WAV header is not read,
// so samples are taken to be at this rate.
constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrames = 1024;

// The samples of a 16-bit PCM mono WAV file.
std::vector<float> readWav(const std::string& path) {
    // A file that cannot be opened gives no bytes, so the result is empty and the size check in
    // hillsOf reports it.
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> out;
    // Chunks start after the 12-byte RIFF/WAVE header, each with a 4-byte name and a 4-byte
    // length.
    for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + pos + 4, 4);
        if (std::string(bytes.data() + pos, 4) == "data") {
            // Both bytes of a sample must lie within the chunk and the file: a length of 5 yields
            // two samples, and a cut-off file ends early.
            for (std::size_t i = 0; i + 1 < length && pos + 9 + i < bytes.size(); i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + pos + 8 + i, 2);
                out.push_back(float(v) / 32768.0f);
            }
            break;
        }
        // Chunks are padded to an even size: one of length 5 advances by 8 + 5 + 1 = 14 bytes.
        pos += 8 + length + (length & 1);
    }
    return out;
}

// Hills are kept by value, so they can be returned after the engine is gone.
struct HillCollector : audio::RozeManagerDelegate {
    std::vector<audio::RozeSamplePacket> hills;
    void packetForAudioNode(const std::shared_ptr<audio::RozeSamplePacket>&) override {}
    void packetForAudioHill(const std::shared_ptr<audio::RozeSamplePacket>& p) override { hills.push_back(*p); }
    void levelAdjustmentForVoiceMessage(float) override {}
    void audioActionCompleteFor(const std::string&) override {}
    void availableMicrophones(const std::any&) override {}
    void recordingPermissionChanged(bool) override {}
    void backGroundAudioInterruption() override {}
};

// The recording played twice into a quiet room (at 3 and 6 seconds), analysed block by block
// with automatic sensitivity, as a monitoring session analyses it; the hills it heard.
std::vector<audio::RozeSamplePacket> hillsOf(const std::string& fixture) {
    const auto sound = readWav(testsupport::soundPath(fixture));
    EXPECT_GT(sound.size(), 20000u) << fixture;
    std::vector<float> room(static_cast<std::size_t>(kRate * 10));
    std::uint64_t state = 7;
    for (float& s : room) {
        s = 0.002f * static_cast<float>(testsupport::nextWhiteNoise(state));
    }
    // The second playing starts at sample 288000 of 480000, so a recording must fit in the
    // remaining 192000 samples (4 seconds).
    for (double at : {3.0, 6.0})
        for (std::size_t i = 0; i < sound.size(); ++i)
            room[std::size_t(at * kRate) + i] += 0.1f * sound[i];

    audio::RozeManager engine;
    HillCollector collector;
    engine.setDelegate(&collector);
    engine.setIsAutoAudioSensitivityOn(true);
    platform::dsp::RealFFT fft(10);
    double time = 0.0, count = 0.0;
    // Only whole blocks are analysed: 468 fit, and the last 768 samples are left out. The engine
    // and the FFT are shared by all blocks.
    for (std::size_t at = 0; at + kFrames <= room.size(); at += kFrames) {
        audio::RozeAnalysisPacket packet(kFrames);
        std::copy(room.data() + at, room.data() + at + kFrames, packet.audioData());
        packet.setNumFrames(kFrames);
        packet.setPacketCount(count += 1);
        packet.setTimeIntoRecording(time);
        // Stamps advance with the recording's time from a fixed moment, not with the clock of the
        // machine running the test.
        packet.setDateTimeStamp(platform::Date::fromSecondsSince1970(1.7e9 + time));
        engine.audioAnalysisControlRoutineForPacket(packet, kFrames / kRate, 6, 42, nullptr, fft, kRate);
        time += kFrames / kRate;
    }
    return collector.hills;
}

} // namespace

TEST(RecordedBarkScoring, ADogIsABarkAndAVoiceIsNot) {
    auto& s = session_test::store();
    // The same range, 300 to 2000, is passed to scoreHill below.
    s.setFloat(std::string(settings_keys::kSetting_audiorangestart), 300.0f);
    s.setFloat(std::string(settings_keys::kSetting_audiorangeend), 2000.0f);
    session::AdxReprimandManager manager;
    manager.setIsMicrophoneAutoSensitivityOn(true);

    const auto dog = hillsOf("gcompris_farm_dog.wav");
    ASSERT_FALSE(dog.empty());
    int barks = 0;
    for (const auto& hill : dog)
        barks += manager.audioHillDetected(hill) ? 1 : 0;
    // The dog is played twice, hence two, though the count does not check which playing each bark
    // came from.
    EXPECT_GE(barks, 2) << "of " << dog.size() << " hills";

    const auto voice = hillsOf("tuxpaint_speech_en_dog_desc.wav");
    // Without any hills the loop below would pass having checked nothing.
    ASSERT_FALSE(voice.empty());
    for (const auto& hill : voice) {
        // The score only serves the failure message, which shows 0 when there is none.
        const auto score = session::AdxReprimandManager::scoreHill(hill, 300, 2000);
        EXPECT_FALSE(manager.audioHillDetected(hill)) << "a voice scored " << (score ? score->total : 0.0f);
    }
}
