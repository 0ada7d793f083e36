// A voice command recorded on the settings screen through the real engine on a scripted sound
// card, while the encoder of its file is held up: what the recording lost is said on the
// screen, in the system's alert, and the command is not kept as good until the owner says so.

#include "SettingsOnARealEngine.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeManager.h"
#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/AudioSessionTypes.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "platform/media/MediaReader.h"
#include "settings/SettingsVoiceRules.h"

#include <QLabel>
#include <QPushButton>
#include <filesystem>

using namespace settingstest;
using settings::SettingsViewController;
using Command = SettingsViewController::Command;
namespace keys = settings_keys;
namespace pa = platform::audio;

// A burst of 400 blocks while the encoder is held up, then 94 blocks at the microphone's pace
// once it goes on: every block after the stall is taken, and the screen says how much of the
// burst was lost before the command is kept. The screen used to go on "recording" and store
// such a command as good without a word.
TEST_F(SettingsVoiceLoss, VoiceRecordingAfterAStallIsSaidOnTheScreenBeforeTheCommandIsKept) {
    open();
    screen->recordButton(Command::Reprimand)->click();
    ASSERT_EQ(screen->commandBeingRecorded(), Command::Reprimand);
    ASSERT_TRUE(scripted->deliverSlice(1024)); // the I/O engine's first callback hands nothing on
    const std::shared_ptr<audio::AudioFileWriter> writer = manager->fileWriter();
    ASSERT_TRUE(writer);

    heldWriter = writer;
    writer->holdEncoderForTesting(true);
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    const audio::VoiceRecordingAccount afterBurst = manager->voiceRecordingAccount();
    writer->holdEncoderForTesting(false);
    ASSERT_GT(afterBurst.framesLost, 0);
    const std::int64_t kept = afterBurst.framesHeard - afterBurst.framesLost;
    ASSERT_TRUE(until([&] { return writer->framesReceivedAndQueuedToBeWritten() == kept; }))
        << writer->framesReceivedAndQueuedToBeWritten() << " of " << kept;
    for (int i = 0; i < 94; ++i) {
        ASSERT_TRUE(scripted->deliverSlice(1024));
        platform::dispatch::RunLoop::runFor(1024 / 48000.0);
    }

    screen->recordButton(Command::Reprimand)->click(); // stop
    const audio::VoiceRecordingAccount account = manager->voiceRecordingAccount();
    EXPECT_EQ(account.framesHeard, 494 * 1024);
    EXPECT_EQ(account.framesLost, afterBurst.framesLost) << "blocks after the stall were lost";
    auto opened = platform::media::MediaReader::open(screen->newRecordingPath(Command::Reprimand));
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(opened.reader->lengthFrames(), account.framesHeard - account.framesLost);

    // The owner is asked, and until then the command is not one the corrections play.
    const std::shared_ptr<interface::DLAVAlertView> alert = screen->lostSoundAlert();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(until([&] { return alert->isVisible(); }));
    EXPECT_FALSE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
    EXPECT_EQ(alert->titleLabel()->text().toStdString(), "Reprimand Recording Incomplete");
    // What the file lasts, of what was heard, and why the rest is not in it.
    const std::string said = "The new reprimand lasts " +
                             settings::secondsForOwner(double(494 * 1024 - afterBurst.framesLost) / 48000.0) +
                             " s of the " + settings::secondsForOwner(494 * 1024 / 48000.0) + " s you recorded: " +
                             settings::secondsForOwner(double(afterBurst.framesLost) / 48000.0) +
                             " s could not be kept (the machine could not keep up with the input). Keep it as it is, "
                             "or record it again?";
    EXPECT_EQ(alert->messageLabel()->text().toStdString(), said);
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonAtIndex(0)->text().toStdString(), "Keep");
    EXPECT_EQ(alert->buttonAtIndex(1)->text().toStdString(), "Record Again");
    std::filesystem::create_directories("screenshots");
    host->grab().save("screenshots/settings-voice-recording-lost-sound.png");

    alert->buttonAtIndex(0)->click();
    ASSERT_TRUE(until([&] { return store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)); }));
    EXPECT_NE(screen->playbackButton(Command::Reprimand), nullptr);
    EXPECT_FALSE(screen->isSoundActionRunning());
}

// The microphone gave nothing for 2.66 s in the middle of a reprimand, as a sound server that
// suspends it makes it do: the capture places silence there and says how much. The command has
// its length but not the owner's words, so the screen asks before it is kept, and Record Again
// records it anew; a second take without a gap is kept at once. Such a command used to be
// stored as good without a word.
TEST_F(SettingsVoiceLoss, VoiceRecordingWithSilencePlacedInsideItAsksToKeepOrRecordAgain) {
    // Slices no faster than the writer takes them, however busy the machine: nothing but the
    // silence is missing.
    auto deliver = [&](int slices) {
        const std::shared_ptr<audio::AudioFileWriter> writer = manager->fileWriter();
        for (int i = 0; i < slices; ++i) {
            if (!writer || !scripted->deliverSlice(1024))
                return false;
            if (i % 16 == 15 && !until([&] {
                    return writer->framesReceivedAndQueuedToBeWritten() == manager->voiceRecordingAccount().framesHeard;
                }))
                return false;
        }
        return true;
    };
    open();
    screen->recordButton(Command::Reprimand)->click();
    ASSERT_EQ(screen->commandBeingRecorded(), Command::Reprimand);
    ASSERT_TRUE(scripted->deliverSlice(1024)); // the I/O engine's first callback hands nothing on
    ASSERT_TRUE(deliver(100));
    // The stretch the microphone was suspended: the capture's silence, then its report.
    constexpr double kMissing = 2.66;
    ASSERT_TRUE(deliver(125));
    scripted->raiseCaptureSoundMissing(kMissing, platform::audio::LostSoundCause::Suspended, "the microphone was suspended");
    ASSERT_TRUE(deliver(50));

    screen->recordButton(Command::Reprimand)->click(); // stop
    const audio::VoiceRecordingAccount account = manager->voiceRecordingAccount();
    EXPECT_EQ(account.framesLost, 0);
    EXPECT_EQ(account.framesSilenced, std::llround(kMissing * 48000));
    EXPECT_TRUE(std::filesystem::exists(screen->newRecordingPath(Command::Reprimand)));

    const std::shared_ptr<interface::DLAVAlertView> alert = screen->lostSoundAlert();
    ASSERT_TRUE(alert) << "a command with silence inside it was kept without a word";
    ASSERT_TRUE(until([&] { return alert->isVisible(); }));
    EXPECT_FALSE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
    EXPECT_EQ(alert->titleLabel()->text().toStdString(), "Reprimand Recording Incomplete");
    // The cause is the capture's own: the microphone was suspended.
    EXPECT_EQ(alert->messageLabel()->text().toStdString(),
              "The new reprimand lasts the " + settings::secondsForOwner(275 * 1024 / 48000.0) +
                  " s you recorded, but 2.7 s of it are silence (the microphone was suspended). Keep it as it is, or "
                  "record it again?");
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonAtIndex(0)->text().toStdString(), "Keep");
    EXPECT_EQ(alert->buttonAtIndex(1)->text().toStdString(), "Record Again");
    std::filesystem::create_directories("screenshots");
    host->grab().save("screenshots/settings-voice-recording-silence-placed.png");

    alert->buttonAtIndex(1)->click();
    ASSERT_TRUE(until([&] { return screen->commandBeingRecorded() == Command::Reprimand; }));
    EXPECT_FALSE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
    ASSERT_TRUE(scripted->deliverSlice(1024));
    ASSERT_TRUE(deliver(100));
    screen->recordButton(Command::Reprimand)->click(); // stop
    EXPECT_FALSE(manager->voiceRecordingAccount().lostSound());
    EXPECT_FALSE(screen->lostSoundAlert());
    EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
}
