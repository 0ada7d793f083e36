// The session model when its stop reaches its limit waiting for a recordings disk that does not
// answer: the sound the stop could not write is said with that cause.

#include "ModelTestSupport.h"

#include "audio/Novocaine/AudioFileWriter.h"
#include "frame/Notifications.h"
#include "support/DueWork.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>

using namespace model_test;
using session::AudioModel;

namespace {

class StopLimitTest : public ::testing::Test {
protected:
    ModelWithManagers s;

    void TearDown() override {
        s.model.backgroundQueue()->sync([] {});
        session_test::drainMain();
    }

    AudioModel& model() { return s.model; }
    // Finalisations run to their end (the engine is reset last).
    int finalisationsDone() {
        int n = 0;
        for (const auto& c : s.m.engine->callList())
            n += c == "resetNovocaine";
        return n;
    }
};

// When the stop's wait for a recordings disk that did not answer reached its limit, the stop
// said so ("The recordings disk did not answer for ..."); the sound it could not write, which the
// engine tells next as the disk's loss, then replaced those words on the status line with "Sound
// missing ... (the recordings disk was too slow)", and the end line said the same: the wrong
// cause. A disk only slow during the session keeps its words, and so does a session while which
// another recording's stop gave up.
TEST_F(StopLimitTest, StopWaitsAndSaysSoAndWhatItCouldNotWriteKeepsTheCause) {
    struct Case {
        const char* name;
        bool gaveUpDuringTheSession;
        bool stopGaveUp;
        const char* cause;
    };
    const Case cases[] = {
        {"the stop's limit reached", false, true, "the recordings disk did not answer"},
        {"a disk slow during the session", false, false, "the recordings disk was too slow"},
        {"another recording's stop gave up during the session", true, false, "the recordings disk was too slow"},
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::string gaveUp = audio::AudioFileWriter::stopGaveUpText(4.2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int finalised = finalisationsDone();
        model().setHistorySummaryArrayMaximumCapacity(800);
        ASSERT_TRUE(model().startMonitoringSession());
        for (int i = 0; i < 31 * 3; ++i)
            model().plotAudioNode(*makePacket(0.064 * i));
        s.m.engine->recordingDuration.store(600.0); // long enough to keep
        if (c.gaveUpDuringTheSession)
            center.post(std::string(audio::kAudioFileWriterNotificationStopGaveUp), gaveUp);
        model().finaliseMonitoringSession(std::nullopt);
        ASSERT_EQ(model().audioState(), AudioModel::kFinalising);
        // As the writer and then the engine tell it, in that order, on the main thread.
        if (c.stopGaveUp) {
            center.post(std::string(audio::kAudioFileWriterNotificationStopGaveUp), gaveUp);
            center.post(std::string(notifications::kAudioModelNotificationStatusMessage), gaveUp);
        }
        NotificationCounter status(notifications::kAudioModelNotificationStatusMessage);
        model().audioSoundMissing(4.2, platform::audio::LostSoundCause::SlowDisk);
        ASSERT_EQ(status.count(), 1u);
        const auto said = status.objects();
        const auto* line = std::any_cast<std::string>(&said.front());
        ASSERT_NE(line, nullptr);
        EXPECT_NE(line->find(std::string("Sound missing: 4.2 s at ")), std::string::npos) << *line;
        EXPECT_NE(line->find(std::string("(") + c.cause + ")"), std::string::npos) << *line;

        model().audioActionCompleteFor("monitoring");
        ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return finalisationsDone() > finalised; }, 30.0));
        session_test::drainMain();
        const std::string summary = model().monitoringSessionStatusSummary();
        EXPECT_NE(summary.find("Sound missing: 4.2 s (4.2 s at "), std::string::npos) << summary;
        EXPECT_NE(summary.find(std::string(", ") + c.cause + ")"), std::string::npos) << summary;
        s.clock.advance(1.0); // a recording name of its own
    }
}

} // namespace
