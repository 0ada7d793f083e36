// A voice command recorded from a private sound server: the real capture thread feeds the
// recorder, and the courier carries its blocks to the file writer.

#include "SoundServerFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "platform/audio/AudioSessionTypes.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdio>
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

// The owner chose a microphone, and it is taken away in the middle of a command and brought
// back: the capture records silence meanwhile, not the other microphone, and the recording's
// account holds that silence, so the owner is asked whether to keep the command or record it
// again (a command whose account says sound is missing is not played before the owner chose).
// The silence of a chosen microphone away used to be logged only, and the command kept as if
// whole.
TEST_F(VoiceCommandOnASoundServerTest, VoiceRecordingWithItsChosenMicrophoneAwayAsksToKeepOrRecordAgain) {
    std::string why;
    const std::string modules = "load-module module-null-sink sink_name=tessivon_sink rate=48000 channels=1\n"
                                "load-module module-sine-source source_name=room_mic rate=48000 frequency=440\n"
                                "load-module module-sine-source source_name=other_mic rate=48000 frequency=3217\n"
                                "set-default-sink tessivon_sink\n"
                                "set-default-source other_mic\n";
    if (!installDeviceOnServer(&why, modules))
        GTEST_SKIP() << why;
    if (PulseAudioServer::findProgram("pactl").empty())
        GTEST_SKIP() << "pactl is not installed";
    const auto pactl = [&](const std::string& args) {
        std::string out;
        if (FILE* f = popen(("pactl -s " + server.address() + " " + args).c_str(), "r")) {
            char line[512];
            while (fgets(line, sizeof line, f))
                out += line;
            pclose(f);
        }
        return out;
    };
    std::optional<platform::audio::AudioPortDescription> room;
    for (const auto& p : session().availableInputs())
        if (p.UID == "server:room_mic")
            room = p;
    ASSERT_TRUE(room);
    ASSERT_TRUE(session().setPreferredInput(room));
    ASSERT_EQ(activate(true, false, std::string(platform::audio::kCategoryRecord)),
              RozeAudioSession::audioSessionStatus_OK)
        << wrapper().errorMessage().value_or("");
    audio::RozeManager manager;
    const std::string path = testsupport::makeTempDir("server-voice-chosen-away") + "/ReprimandRecording.m4a";
    ASSERT_TRUE(manager.recordVoiceCommandToPath(path, 48000));
    auto heard = [&] { return manager.voiceRecordingAccount().framesHeard; };
    auto until = [](const std::function<bool()>& done) { return platform::dispatch::RunLoop::runUntil(done, 60.0); };
    ASSERT_TRUE(until([&] { return heard() >= 20 * 1024; }));
    EXPECT_EQ(manager.voiceRecordingAccount().framesSilenced, 0) << "silence counted before any was placed";

    // The room's microphone goes (its module unloaded) for 2 s of what the capture delivers.
    const std::string modulesList = pactl("list short modules");
    const std::size_t at = modulesList.find("source_name=room_mic");
    ASSERT_NE(at, std::string::npos);
    const std::size_t lineStart = modulesList.rfind('\n', at) == std::string::npos ? 0 : modulesList.rfind('\n', at) + 1;
    const std::string module = modulesList.substr(lineStart, modulesList.find('\t', lineStart) - lineStart);
    pactl("unload-module " + module);
    const std::int64_t atGone = heard();
    ASSERT_TRUE(until([&] { return heard() >= atGone + 2 * 48000; }));
    pactl("load-module module-sine-source source_name=room_mic rate=48000 frequency=440");
    const std::int64_t atBack = heard();
    ASSERT_TRUE(until([&] { return heard() >= atBack + 3 * 48000; }));
    manager.ceaseRecordingVoiceCommand();

    const audio::VoiceRecordingAccount account = manager.voiceRecordingAccount();
    EXPECT_TRUE(account.lostSound()) << "the command would be kept without Keep / Record Again";
    EXPECT_GT(account.secondsSilenced(), 1.0) << "the microphone was away for 2 s of the command";
    EXPECT_LE(account.secondsSilenced(), account.secondsHeard());
    EXPECT_FALSE(account.fileFailed) << account.failure;
}
