#pragma once
// The fixture of the monitoring screen's session tests: the screen hosted in a window on the
// offscreen platform, driving a session model on a scripted engine through a scripted sound
// card, and a stored session to replay.
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Dispatch.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"
#include "screens/monitor/MonitorTestSupport.h"
#include "session/AdxAnalysisResultsObject.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxReprimandManager.h"
#include "session/AdxStatusObjectArrayManager.h"
#include "session/AudioModel_text.h"
#include "session/SessionTestSupport.h"
#include "session/model/ModelTestSupport.h"
#include "support/OffscreenApplication.h"

#include <QApplication>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

class MonitorSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ensureOffscreenApplication("test_screens");
        scripted = platform::audio::ScriptedAudioDevice::make();
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(scripted);
        audio::Novocaine::resetSharedInstance();
        audio::RozeAudioSession::resetSharedInstance();
        m.model->setReprimandManager(&reprimands);
        m.model->setStatusObjectManager(&statuses);
        // The model's finalisation runs on a queue of the test's, so that it can be let finish
        // before the model goes.
        m.model->setFinalisationQueue(finalisationQueue);
        auto& store = platform::UserDefaults::standard();
        for (const char* k : {"orlwick.setting.BeforeWhistleEnabled", "orlwick.setting.BeforeTritoneWhistleEnabled",
                              "orlwick.setting.ReprimandEnabled", "orlwick.setting.AfterWhistleEnabled",
                              "orlwick.setting.AfterTritoneWhistleEnabled", "PreferBluetoothMonitoring"})
            store.setBool(k, false);
    }
    void TearDown() override {
        // An alert a test left up would stand over the next test's screen and take its input.
        auto& alerts = interface::DLAVAlertViewController::sharedController();
        for (const auto& alert : std::vector(alerts.alertViews()))
            alert->dismissWithClickedButtonIndex(-1, false);
        platform::dispatch::RunLoop::runUntil(
            [&alerts] {
                QApplication::processEvents();
                return alerts.alertViews().empty();
            },
            30.0);
        hosted.reset();
        // A finalisation may queue its next step from the main queue: let both settle.
        for (int round = 0; round < 3; ++round) {
            std::atomic<bool> finished{false};
            finalisationQueue->async([&finished] { finished = true; });
            platform::dispatch::RunLoop::runUntil([&finished] { return finished.load(); }, 60.0);
            session_test::drainMain();
        }
        m.model->setDelegate(nullptr);
        m.model->backgroundQueue()->sync([] {});
        session_test::drainMain();
        audio::RozeAudioSession::sharedInstance().setAudioSessionInactive();
        audio::Novocaine::resetSharedInstance();
        // The program's model lives as long as the process; a finalisation step may still be
        // on its way here, so the test's model is kept too instead of being destroyed under it.
        struct Kept {
            std::unique_ptr<model_test::ModelWithEngine> model;
            std::unique_ptr<session::AdxReprimandManager> reprimands;
            std::unique_ptr<session::AdxStatusObjectArrayManager> statuses;
        };
        static std::vector<Kept> kept;
        kept.push_back({std::unique_ptr<model_test::ModelWithEngine>(&m), std::unique_ptr<session::AdxReprimandManager>(&reprimands),
                        std::unique_ptr<session::AdxStatusObjectArrayManager>(&statuses)});
    }
    screens::MonitorAndPlaybackVC& host(int mode, std::optional<session::AdxSessionRecordingFileInfo> info = std::nullopt) {
        hosted = std::make_unique<monitortest::HostedScreen>(platform::ui::Size{1024, 768}, mode, m.model.get(), std::move(info));
        return *hosted->screen;
    }
    static bool waitFor(const std::function<bool()>& done, double seconds = 30.0) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                QApplication::processEvents();
                return done();
            },
            seconds);
    }
    static std::string titleKey(QPushButton* b) { return b->property("titleKey").toString().toStdString(); }

    session_test::FolderHub hub;
    std::shared_ptr<platform::audio::ScriptedAudioDevice> scripted;
    // Kept for the rest of the run (see TearDown).
    model_test::ModelWithEngine& m = *new model_test::ModelWithEngine;
    // Kept with the model, which points to them.
    session::AdxReprimandManager& reprimands = *new session::AdxReprimandManager;
    session::AdxStatusObjectArrayManager& statuses = *new session::AdxStatusObjectArrayManager;
    std::unique_ptr<monitortest::HostedScreen> hosted;
    platform::dispatch::QueuePtr finalisationQueue = platform::dispatch::Queue::createSerial("test.finalisation");
};

// A stored session of 40 history entries (16 s each) and one segment of analysis results.
inline session::AdxSessionRecordingFileInfo writeStoredSession(session_test::FolderHub& hub) {
    session_test::touch(hub.appDirSessionRecordings(), "R.m4a");
    std::vector<std::string> history;
    for (int i = 0; i < 40; ++i) {
        session::AdxHistoryObject h;
        h.startTimeStamp = platform::Date::fromSecondsSince1970(1.7e9 + i * 16.0);
        h.startTimeIntoRecording = i * 16.0;
        h.interval = 16.0;
        h.maxDecibels = i == 30 ? 90.0 : 40.0 + (i % 5);
        h.state = i == 30 ? 4 : 2;
        history.push_back(h.serialise());
    }
    EXPECT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/R.his", history));
    std::vector<std::string> lines;
    for (int i = 0; i < 10000; ++i) {
        session::AdxAnalysisResultsObject r;
        r.actualTime = platform::Date::fromSecondsSince1970(1.7e9);
        r.startTimeIntoRecording = i * 0.064;
        r.state = 2;
        r.decibels = 400;
        lines.push_back(r.serialise());
    }
    const std::string segment = session::model_text::segmentFileName("R.m4a", 0);
    EXPECT_TRUE(platform::writeStringArray(hub.appDirSessionSummaries() + "/" + segment, lines));
    session::AdxSessionRecordingFileInfo info;
    info.baseFilenameSansExt = "R";
    info.recordingPath = hub.appDirSessionRecordings();
    info.summaryPath = hub.appDirSessionSummaries();
    info.analysisResultsFileSet = std::vector<std::string>{segment};
    return info;
}

