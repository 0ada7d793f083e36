// A stored session replayed by the session model through the real engine, on a scripted
// sound card: the recording is played to its end, re-analysed (the session has no stored
// results), and the model is idle again afterwards.

#include "ModelTestSupport.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/PropertyList.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using session::AudioModel;

namespace {

constexpr double kRate = 32000.0;

class ReplayEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSpeed(100);
        scripted = platform::audio::ScriptedAudioDevice::make();
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(scripted);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        model = std::make_unique<AudioModel>();
        model->setReprimandManager(&reprimands);
        model->setStatusObjectManager(&statuses);
    }
    void TearDown() override {
        model.reset();
        audio::Novocaine::resetSharedInstance();
        session_test::drainMain();
        platform::Clock::reset();
    }

    session_test::FolderHub hub;
    std::shared_ptr<platform::audio::ScriptedAudioDevice> scripted;
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    std::unique_ptr<AudioModel> model;
};

} // namespace

TEST_F(ReplayEngineTest, ReplaysAStoredSessionToItsEnd) {
    // One second of a hum over faint noise, stored as the session's recording.
    {
        auto writer = audio::AudioFileWriter::initWithAudioFileURL(hub.appDirSessionRecordings() + "/S.m4a",
                                                                   static_cast<float>(kRate), 1);
        ASSERT_TRUE(writer);
        std::vector<float> block(1024);
        std::uint32_t state = 12345;
        for (int b = 0; b < 32; ++b) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                const double t = double(b * 1024 + int(i)) / kRate;
                block[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 600.0 * t) +
                                              0.01 * (double(state >> 8) / double(1u << 24) - 0.5));
            }
            ASSERT_TRUE(writer->writeNewAudio(block.data(), std::uint32_t(block.size()), 1));
        }
        writer->stop();
    }
    std::vector<std::string> history;
    for (int i = 0; i < 2; ++i) {
        session::AdxHistoryObject h;
        h.startTimeStamp = platform::Date::fromSecondsSince1970(1.7e9 + i * 0.5);
        h.startTimeIntoRecording = i * 0.5;
        h.interval = 0.5;
        h.maxDecibels = 40.0;
        h.state = 2;
        history.push_back(h.serialise());
    }
    ASSERT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/S.his", history));
    session::AdxSessionRecordingFileInfo info;
    info.baseFilenameSansExt = "S";
    info.recordingPath = hub.appDirSessionRecordings();
    info.summaryPath = hub.appDirSessionSummaries();

    const frame::AdxCallOutcome outcome = model->playbackMonitoringSessionWithInfo(info);
    ASSERT_TRUE(outcome.isOK) << outcome.message.value_or("");
    ASSERT_EQ(model->audioState(), AudioModel::kPlaying);
    ASSERT_TRUE(model->roze());
    EXPECT_EQ(model->roze()->primaryState(), 3);
    EXPECT_NEAR(model->roze()->durationOfPlaybackFile(), 1.0, 0.1);

    // Half the recording: its re-analysed packets reach the model's plotting while it plays.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(scripted->deliverSlice(1024));
    EXPECT_TRUE(
        platform::dispatch::RunLoop::runUntil([&] { return model->audioCurrentTimeIntoRecording() > 0.4; }, 2000))
        << model->audioCurrentTimeIntoRecording();
    EXPECT_EQ(model->audioState(), AudioModel::kPlaying);

    // The rest, until the end of the recording stops the sound card; then the model is idle.
    for (int i = 0; i < 400 && scripted->deliverSlice(1024); ++i)
        platform::dispatch::drainMain();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return model->audioState() == AudioModel::kIdle; }, 2000));
    EXPECT_EQ(model->roze()->primaryState(), 1);
}
