// A voice command recorded from a private sound server: the real capture thread feeds the
// recorder, and the courier carries its blocks to the file writer.

#include "SoundServerFixture.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/RozeManager.h"
#include "platform/audio/AudioSessionTypes.h"
#include "platform/media/MediaReader.h"
#include "support/TestSupport.h"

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
