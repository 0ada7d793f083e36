// The voice commands and sound tests of the settings screen against a scripted engine: the
// lock, recording and its level bookkeeping, playing, deleting, the boosted play, and the
// sequences, which reach their end even when a sound refuses to start.

#include "ScriptedSoundEngine.h"

#include "frame/SettingsKeys.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "settings/SettingsCells.h"
#include "settings/SettingsFieldTable.h"

#include <QPushButton>
#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>

using namespace settingstest;
using settings::SettingsViewController;
using Command = SettingsViewController::Command;
namespace keys = settings_keys;

TEST_F(SettingsSounds, RecordingStoresOnlyAReportedLevelAndRebuildsTheRows) {
    open();
    EXPECT_EQ(engine->delegate, screen.data());
    EXPECT_EQ(screen->playbackButton(Command::Reprimand), nullptr);
    screen->recordButton(Command::Reprimand)->click();
    EXPECT_EQ(screen->commandBeingRecorded(), Command::Reprimand);
    EXPECT_TRUE(locked());
    EXPECT_TRUE(screen->recordButton(Command::Reprimand)->isEnabled()); // it is the stop button now
    EXPECT_FALSE(screen->recordButton(Command::Praise)->isEnabled());
    screen->recordButton(Command::Reprimand)->click(); // stop: no level report came
    settle();
    EXPECT_FALSE(locked());
    EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
    EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForReprimand"), 1.0f);
    ASSERT_NE(screen->playbackButton(Command::Reprimand), nullptr);
    EXPECT_NE(screen->boostButton(Command::Reprimand), nullptr);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"activate for recording", "record .ReprimandRecording.m4a.new 48000",
                                                      "cease recording"}));

    // Several reports: the lowest is kept.
    screen->recordButton(Command::Praise)->click();
    for (float v : {6.0f, 2.5f, 4.0f})
        engine->delegate->levelAdjustmentForVoiceMessage(v);
    screen->recordButton(Command::Praise)->click();
    settle();
    EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForPraiseCommand"), 2.5f);
    EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_PraiseEnabled)));
}

TEST_F(SettingsSounds, TheScreenHandsTheEnginesReportsBackOnlyIfItStillHasThem) {
    open();
    EXPECT_EQ(engine->delegate, screen.data());
    session::AudioModelDelegate opener;
    engine->setDelegate(&opener); // the opener takes them back before the screen goes
    delete screen.data();
    EXPECT_EQ(engine->delegate, &opener);
    open();
    delete screen.data();
    EXPECT_EQ(engine->delegate, nullptr);
}

TEST_F(SettingsSounds, ARecordingThatDoesNotStartUnlocksAndStoresNothing) {
    engine->recordStarts = false;
    open();
    screen->recordButton(Command::Praise)->click();
    EXPECT_FALSE(screen->commandBeingRecorded());
    EXPECT_FALSE(locked());
    EXPECT_FALSE(store().hasKey(std::string(keys::kSetting_PraiseEnabled)));
    engine->recordStarts = true;
    engine->activation = 2; // the session came up without its ports
    screen->recordButton(Command::Praise)->click();
    EXPECT_FALSE(locked());
    EXPECT_EQ(engine->calls.back(), "inactive");
}

// A recording used to stop by itself after a minute; it now runs until the owner taps the record
// button again, and stops by itself only when the disk is about to fill.
TEST_F(SettingsSounds, ARecordingRunsUntilTheOwnerStopsItOrTheDiskFills) {
    platform::Clock::setManual(true);
    open();
    screen->recordButton(Command::Reprimand)->click();
    ASSERT_TRUE(screen->commandBeingRecorded());
    // Ten minutes pass on the clock, two seconds at a time, each step seen by the watch.
    for (int step = 0; step < 300 && screen->commandBeingRecorded(); ++step) {
        const int looks = engine->diskLooks;
        platform::Clock::advance(2.0);
        ASSERT_TRUE(until([&] { return engine->diskLooks > looks || !screen->commandBeingRecorded(); })) << step;
    }
    EXPECT_TRUE(screen->commandBeingRecorded());
    EXPECT_TRUE(locked());
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "cease recording"), 0);
    screen->recordButton(Command::Reprimand)->click();
    EXPECT_FALSE(screen->commandBeingRecorded());
    EXPECT_FALSE(locked());

    screen->recordButton(Command::Praise)->click();
    ASSERT_TRUE(screen->commandBeingRecorded());
    engine->freeBytes = 1024;
    platform::Clock::advance(1.0);
    EXPECT_TRUE(until([&] { return !screen->commandBeingRecorded(); }));
    EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_PraiseEnabled))); // what was recorded is kept
    platform::Clock::setManual(false);
}

TEST_F(SettingsSounds, PlayingMeasuresTheCommandAndTheCompletionUnlocks) {
    touch(Command::Reprimand);
    store().setFloat("orlwick.setting.LevelAdjustmentForReprimand", FLT_MAX); // an old unmeasured value
    store().setBool(std::string(keys::kSetting_boostVolumeOfReprimandAndPraiseCommands), true);
    open();
    screen->playbackButton(Command::Reprimand)->click();
    EXPECT_EQ(engine->calls.back(), "play command at 100."); // the gain is bounded
    EXPECT_TRUE(locked());
    engine->delegate->levelAdjustmentForVoiceMessage(3.0f);
    engine->complete("playbackOfVoiceCommand");
    EXPECT_FALSE(locked());
    EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForReprimand"), 3.0f);

    // A command that cannot be opened: an alert, and a completion a second later.
    std::filesystem::remove(folder + "/ReprimandRecording.m4a");
    screen->playbackButton(Command::Reprimand)->click();
    EXPECT_TRUE(until([&] { return !locked(); }));
}

TEST_F(SettingsSounds, DeletingACommandClearsItsSettingsAndItsButtons) {
    touch(Command::Praise);
    store().setBool(std::string(keys::kSetting_PraiseEnabled), true);
    store().setFloat("orlwick.setting.LevelAdjustmentForPraiseCommand", 4.0f);
    open();
    ASSERT_NE(screen->trashButton(Command::Praise), nullptr);
    screen->trashButton(Command::Praise)->click();
    // The owner is asked first, and answers with the button that deletes.
    const auto question = screen->destroyQuestion();
    ASSERT_TRUE(question);
    question->buttonAtIndex(question->firstOtherButtonIndex())->click();
    ASSERT_TRUE(until([&] { return !std::filesystem::exists(folder + "/PraiseRecording.m4a"); }));
    settle();
    EXPECT_FALSE(std::filesystem::exists(folder + "/PraiseRecording.m4a"));
    EXPECT_FALSE(store().boolForKey(std::string(keys::kSetting_PraiseEnabled)));
    EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForPraiseCommand"), 1.0f);
    EXPECT_EQ(screen->trashButton(Command::Praise), nullptr);
    EXPECT_EQ(screen->boostButton(Command::Praise), nullptr);
}

TEST_F(SettingsSounds, AZeroLengthCommandIsRemovedWhenTheRowIsBuilt) {
    std::ofstream(folder + "/ReprimandRecording.m4a").close();
    store().setBool(std::string(keys::kSetting_ReprimandEnabled), true);
    open();
    EXPECT_FALSE(std::filesystem::exists(folder + "/ReprimandRecording.m4a"));
    EXPECT_FALSE(store().boolForKey(std::string(keys::kSetting_ReprimandEnabled)));
    EXPECT_EQ(screen->playbackButton(Command::Reprimand), nullptr);
}

TEST_F(SettingsSounds, TheBoostedPlayMeasuresThenPlaysLevelledThenEnds) {
    touch(Command::Reprimand);
    open();
    screen->boostButton(Command::Reprimand)->click();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"activate for monitoring", "pretend", "play command at 1.00"}));
    engine->delegate->levelAdjustmentForVoiceMessage(2.0f);
    engine->complete("playbackOfVoiceCommand");
    EXPECT_TRUE(until([&] { return engine->calls.size() == 4; }));
    EXPECT_EQ(engine->calls.back(), "play command at 2.00");
    EXPECT_TRUE(locked());
    engine->complete("playbackOfVoiceCommand");
    EXPECT_TRUE(until([&] { return !locked(); }));
    EXPECT_EQ(engine->calls.back(), "end pretend");

    engine->pretendStarts = false; // the engine is busy
    screen->boostButton(Command::Reprimand)->click();
    EXPECT_FALSE(locked());
}

TEST_F(SettingsSounds, TheTestToneAndTheWhistlePlayWhatTheyShow) {
    open();
    screen->testTrainButton()->click();
    EXPECT_EQ(engine->calls.back(), "tone 400 1.0 0.40 square");
    EXPECT_TRUE(locked());
    engine->complete("playFrequency");
    EXPECT_FALSE(locked());

    screen->fieldWithTag(settings::kSectionWhistle, 1)->setText("880");
    screen->fieldWithTag(settings::kSectionWhistle, 2)->setText("1.5");
    screen->fieldWithTag(settings::kSectionWhistle, 3)->setText("5");
    screen->whistleTrainButton()->click();
    EXPECT_EQ(engine->calls.back(), "tone 880 1.5 0.50");
    engine->complete("playFrequency");

    engine->toneStarts = false;
    screen->whistleTrainButton()->click();
    EXPECT_FALSE(locked());
    screen->testTrainButton()->click();
    EXPECT_FALSE(locked());
}

TEST_F(SettingsSounds, TheTriToneSequencePlaysInOrderAndEndsPretendMonitoring) {
    open();
    for (int tone = 1; tone <= 3; ++tone) {
        screen->fieldWithTag(settings::kSectionTritoneWhistle, 10 * tone + 1)->setText(QString::number(500 * tone));
        screen->fieldWithTag(settings::kSectionTritoneWhistle, 10 * tone + 2)->setText("0.5");
        screen->fieldWithTag(settings::kSectionTritoneWhistle, 10 * tone + 3)->setText("2");
    }
    screen->triToneTrainButton()->click();
    EXPECT_TRUE(locked());
    for (int tone = 1; tone <= 3; ++tone) {
        ASSERT_TRUE(until([&] { return engine->state == 5; }));
        EXPECT_EQ(engine->calls.back(), "tone " + std::to_string(500 * tone) + " 0.5 0.20");
        engine->complete("playFrequency");
    }
    EXPECT_TRUE(until([&] { return !locked(); }));
    EXPECT_EQ(engine->calls.back(), "end pretend");
}

TEST_F(SettingsSounds, ARealisticSequenceWithRefusedStepsStillReachesItsEnd) {
    touch(Command::Reprimand);
    for (auto key : {keys::kSetting_BeforeWhistleEnabled, keys::kSetting_ReprimandEnabled,
                     keys::kSetting_AfterTritoneWhistleEnabled})
        store().setBool(std::string(key), true);
    engine->pretendStarts = false;
    engine->toneStarts = false;
    engine->playStarts = false;
    open();
    screen->realisticTrainButton()->click();
    EXPECT_TRUE(until([&] { return !locked(); }));
    EXPECT_EQ(engine->calls.back(), "end pretend");
    EXPECT_EQ(std::count_if(engine->calls.begin(), engine->calls.end(),
                            [](const std::string& c) { return c.rfind("tone", 0) == 0; }),
              4);

    // Nothing enabled: pretend monitoring starts and ends at once.
    for (auto key : {keys::kSetting_BeforeWhistleEnabled, keys::kSetting_ReprimandEnabled,
                     keys::kSetting_AfterTritoneWhistleEnabled})
        store().setBool(std::string(key), false);
    engine->calls.clear();
    screen->realisticTrainButton()->click();
    EXPECT_FALSE(locked());
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"activate for monitoring", "pretend", "end pretend"}));
}

// A recording that lost sound is said in the system's alert, and the command is played to the
// dog only once the owner keeps it; "Record Again" starts a new recording of it. A file that
// stops taking data while the owner speaks ends the recording by itself, and says why.
TEST_F(SettingsSounds, ARecordingThatLostSoundIsKeptOrRecordedAgainAsTheOwnerChooses) {
    platform::Clock::setManual(true);
    struct Case {
        const char* what;
        std::int64_t lost;   // frames at 48 kHz
        bool fileFailed;     // the file stops taking data while recording
        const char* answer;  // the button the owner taps
        const char* message; // what the alert says
    };
    const Case cases[] = {
        {"gaps, kept", 208 * 1024, false, "Keep",
         "The new praise lasts 6.1 s of the 10.5 s you recorded: 4.4 s could not be kept (the recording could not "
         "take it). Keep it as it is, or record it again?"},
        {"a short gap, recorded again", 1024, false, "Record Again",
         "The new praise lasts 10.5 s of the 10.5 s you recorded: 0.02 s could not be kept (the recording could not "
         "take it). Keep it as it is, or record it again?"},
        {"a full disk, kept", 102 * 1024, true, "Keep",
         "The praise could not be saved whole (No space left on device). 2.2 s of the 10.5 s you recorded were "
         "lost. Keep what was saved, or record it again?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store().setBool(std::string(keys::kSetting_PraiseEnabled), true); // an earlier command
        engine->calls.clear();
        engine->account = {};
        open();
        // A praise recorded before stays the one the corrections play until the new one is kept.
        const bool had = std::filesystem::exists(screen->commandPath(Command::Praise));
        screen->recordButton(Command::Praise)->click();
        if (auto question = screen->destroyQuestion()) {
            // The earlier case's praise is on disk: the owner records over it by name.
            question->buttonAtIndex(question->indexOfButtonWithTitle("Record Over"))->click();
            ASSERT_TRUE(until([&] {
                platform::Clock::advance(0.05);
                return screen->commandBeingRecorded().has_value();
            }));
        }
        ASSERT_TRUE(screen->commandBeingRecorded());
        engine->delegate->levelAdjustmentForVoiceMessage(3.0f);
        engine->account.sampleRate = 48000;
        engine->account.framesHeard = 494 * 1024;
        engine->account.framesLost = c.lost;
        if (c.fileFailed) {
            engine->account.fileFailed = true;
            engine->account.failure = "No space left on device";
            // The watch notices without the owner's tap.
            platform::Clock::advance(1.0);
            ASSERT_TRUE(until([&] { return !screen->commandBeingRecorded(); }));
        } else {
            screen->recordButton(Command::Praise)->click();
        }
        EXPECT_EQ(engine->calls.back(), "cease recording");
        EXPECT_EQ(store().boolForKey(std::string(keys::kSetting_PraiseEnabled)), had);
        auto alert = screen->lostSoundAlert();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(until([&] {
            platform::Clock::advance(0.05);
            return alert->isVisible();
        }));
        EXPECT_EQ(alert->titleLabel()->text().toStdString(), "Praise Recording Incomplete");
        EXPECT_EQ(alert->messageLabel()->text().toStdString(), c.message);
        const int index = alert->indexOfButtonWithTitle(c.answer);
        ASSERT_GE(index, 0);
        alert->buttonAtIndex(index)->click();
        ASSERT_TRUE(until([&] {
            platform::Clock::advance(0.05);
            return interface::DLAVAlertViewController::sharedController().currentAlertView() != alert;
        }));
        if (std::string(c.answer) == "Keep") {
            EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_PraiseEnabled)));
            EXPECT_FLOAT_EQ(store().floatForKey("orlwick.setting.LevelAdjustmentForPraiseCommand"), 3.0f);
            EXPECT_FALSE(screen->commandBeingRecorded());
        } else {
            EXPECT_EQ(store().boolForKey(std::string(keys::kSetting_PraiseEnabled)), had);
            EXPECT_EQ(screen->commandBeingRecorded(), Command::Praise);
            EXPECT_EQ(engine->calls.back(), "record .PraiseRecording.m4a.new 48000");
            engine->account = {};
            screen->recordButton(Command::Praise)->click(); // this one lost nothing: kept at once
            EXPECT_TRUE(store().boolForKey(std::string(keys::kSetting_PraiseEnabled)));
            EXPECT_FALSE(screen->lostSoundAlert());
        }
        delete screen.data();
        host.reset();
        settle();
    }
    platform::Clock::setManual(false);
}
