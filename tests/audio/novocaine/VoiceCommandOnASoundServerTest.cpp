// A voice command recorded from a private sound server: the real capture thread feeds the
// recorder, and the courier carries its blocks to the file writer.

#include "SoundServerFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "platform/audio/AudioSessionTypes.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace enginetest;

namespace {

using VoiceCommandOnASoundServerTest = SoundServerFixture;

} // namespace

// The encoder of the command's file is held up while the server goes on delivering: for 80
// blocks of its sound, more than the encoder's own room (64 blocks) and less than that and the
// courier's ring together. The courier waits for the encoder, the ring bridges the wait, and
// every frame the server gave reaches the file. The courier used to feed the writer without
// waiting: once the encoder's room was full its blocks were refused, five in a row, and then
// every later block of the file. The hold is measured in frames the server delivered.
TEST_F(VoiceCommandOnASoundServerTest, VoiceRecordingAfterAStallOfItsEncoderKeepsEveryFrameHeard) {
    std::string why;
    if (!installDeviceOnServer(&why))
        GTEST_SKIP() << why;
    ASSERT_EQ(activate(true, false, std::string(platform::audio::kCategoryRecord)),
              RozeAudioSession::audioSessionStatus_OK)
        << wrapper().errorMessage().value_or("");
    audio::RozeManager manager;
    const std::string path = testsupport::makeTempDir("server-voice") + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager.recordVoiceCommandToPath(path, 48000));
    auto heard = [&] { return manager.voiceRecordingAccount().framesHeard; };
    auto until = [](const std::function<bool()>& done) { return platform::dispatch::RunLoop::runUntil(done, 60.0); };
    ASSERT_TRUE(until([&] { return heard() >= 10 * 1024; }));

    const std::shared_ptr<audio::AudioFileWriter> writer = manager.fileWriter();
    ASSERT_TRUE(writer);
    // Closing the file ends the hold, should the test end first.
    writer->holdEncoderForTesting(true);
    const std::int64_t atHold = heard();
    ASSERT_TRUE(until([&] { return heard() >= atHold + 80 * 1024; }));
    writer->holdEncoderForTesting(false);
    const std::int64_t atRelease = heard();
    ASSERT_TRUE(until([&] { return heard() >= atRelease + 80 * 1024; }));
    manager.ceaseRecordingVoiceCommand();

    const audio::VoiceRecordingAccount account = manager.voiceRecordingAccount();
    EXPECT_EQ(account.framesLost, 0);
    EXPECT_FALSE(account.fileFailed) << account.failure;
    auto opened = platform::media::MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.reader->lengthFrames(), account.framesHeard);
}

// The server suspends the microphone in the middle of a command, as it does with a source it
// takes away for a while: the capture places silence for the stretch, at its place, and the
// recording's account holds it, so the owner can be asked before such a command is played to
// the dog. The account used to say nothing was lost. The stretch is whatever the machine made
// of it, as the server's own notices bracket it.
TEST_F(VoiceCommandOnASoundServerTest, VoiceRecordingWithItsMicrophoneSuspendedCountsThePlacedSilence) {
    std::string why;
    if (!installDeviceOnServer(&why))
        GTEST_SKIP() << why;
    if (PulseAudioServer::findProgram("pactl").empty())
        GTEST_SKIP() << "pactl is not installed";
    ASSERT_EQ(activate(true, false, std::string(platform::audio::kCategoryRecord)),
              RozeAudioSession::audioSessionStatus_OK)
        << wrapper().errorMessage().value_or("");
    audio::RozeManager manager;
    const std::string path = testsupport::makeTempDir("server-voice-suspended") + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager.recordVoiceCommandToPath(path, 48000));
    auto heard = [&] { return manager.voiceRecordingAccount().framesHeard; };
    auto until = [](const std::function<bool()>& done) { return platform::dispatch::RunLoop::runUntil(done, 60.0); };
    ASSERT_TRUE(until([&] { return heard() >= 20 * 1024; }));
    EXPECT_EQ(manager.voiceRecordingAccount().framesSilenced, 0) << "silence counted before any was placed";

    const std::string suspend = "pactl -s " + server.address() + " suspend-source tessivon_source ";
    ASSERT_EQ(std::system((suspend + "1 >/dev/null").c_str()), 0);
    const auto suspendedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(std::system((suspend + "0 >/dev/null").c_str()), 0);
    const double suspendedFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - suspendedAt).count();
    const std::int64_t atResume = heard();
    // The silence placed, and sound after it.
    ASSERT_TRUE(until([&] { return heard() >= atResume + std::int64_t(suspendedFor * 48000) + 20 * 1024; }));
    manager.ceaseRecordingVoiceCommand();

    const audio::VoiceRecordingAccount account = manager.voiceRecordingAccount();
    EXPECT_TRUE(account.lostSound());
    EXPECT_EQ(account.framesLost, 0);
    EXPECT_GT(account.secondsSilenced(), 0.5) << "suspended for " << suspendedFor << " s";
    EXPECT_LE(account.secondsSilenced(), account.secondsHeard());
    auto opened = platform::media::MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.reader->lengthFrames(), account.framesHeard) << "the silence keeps the command's length";
}
