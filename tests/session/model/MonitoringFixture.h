#pragma once
// The session model during monitoring, as its tests drive it: a model on a scripted engine and the
// manual clock, with its reprimand manager and status list (MonitoringTest), and a delegate that
// records what the model tells it (RecordingDelegate).

#include "ModelTestSupport.h"

#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel.h"
#include "session/AudioModelDelegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace model_test {

using session::AudioModel;

class MonitoringTest : public ::testing::Test {
protected:
    session_test::FolderHub hub;
    session_test::ManualClock clock;
    // Made before the model, so that they outlive whatever the model still does as it goes.
    session::AdxReprimandManager reprimands;
    session::AdxStatusObjectArrayManager statuses;
    ModelWithEngine m;

    void SetUp() override {
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
    }
    void TearDown() override {
        m.model->setDelegate(nullptr);
        m.model->backgroundQueue()->sync([] {});
        session_test::drainMain();
    }

    AudioModel& model() { return *m.model; }
    // Finalisations run to their end (the engine is reset last).
    int finalisationsDone() {
        int n = 0;
        for (const auto& c : engine().callList()) n += c == "resetNovocaine";
        return n;
    }
    ScriptedEngine& engine() { return *m.engine; }

    void start(std::int64_t maxCapacity = 800) {
        model().setHistorySummaryArrayMaximumCapacity(maxCapacity);
        ASSERT_TRUE(model().startMonitoringSession());
    }
    // Plots `n` packets of 0.064 s from time `t` (in place, on this thread).
    double feed(double t, int n, double peakHz = 0.0) {
        for (int i = 0; i < n; ++i, t += 0.064) model().plotAudioNode(*makePacket(t, 0.064, peakHz));
        return t;
    }
};

class RecordingDelegate : public session::AudioModelDelegate {
public:
    std::atomic<int> reprimands{0}, praises{0};
    bool reprimandEnabled = true, praiseEnabled = true;
    std::mutex mx;
    std::vector<std::optional<std::string>> finalised;
    std::vector<std::string> errors;
    std::optional<std::string> snapshot;
    AudioModel* model = nullptr;
    bool wireCorrection = false;

    bool isReprimandEnabled() override { return reprimandEnabled; }
    bool isPraiseEnabled() override { return praiseEnabled; }
    void playReprimandSequence() override {
        reprimands++;
        if (wireCorrection) model->playReprimandSequence();
    }
    void playPraiseRecording() override {
        praises++;
        if (wireCorrection) model->playPraiseRecordingCommand();
    }
    void audioActionCompleteFor(const std::string& action) override {
        if (wireCorrection) model->correctionActionCompleteFor(action);
    }
    void monitoringSessionHasNowBeenFinalised(const std::optional<std::string>& text) override {
        std::lock_guard lock(mx);
        finalised.push_back(text);
    }
    void infoTextShowError(const std::string& text) override {
        std::lock_guard lock(mx);
        errors.push_back(text);
    }
    std::optional<std::string> getScreenSnapshot() override { return snapshot; }
};

} // namespace model_test
