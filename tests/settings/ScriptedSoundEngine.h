#pragma once
// The settings screen's sound engine, scripted: it records the calls made to it, writes a small
// file where a recording starts, and reports completions when the test says so; and the screen's
// fixture that opens the screen on it.

#include "SettingsTestSupport.h"

#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewController.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "settings/SettingsSoundEngine.h"
#include "support/DueWork.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace settingstest {

class ScriptedSoundEngine : public settings::SettingsSoundEngine {
public:
    std::vector<std::string> calls;
    std::int64_t activation = kActive;
    bool recordStarts = true, pretendStarts = true, playStarts = true, toneStarts = true;
    std::int64_t state = 1;
    unsigned long long freeBytes = ~0ull;
    session::AudioModelDelegate* delegate = nullptr;

    void setDelegate(session::AudioModelDelegate* d) override { delegate = d; }
    void clearDelegate(session::AudioModelDelegate* d) override {
        if (delegate == d)
            delegate = nullptr;
    }
    std::int64_t activateForRecording() override {
        calls.push_back("activate for recording");
        return activation;
    }
    std::int64_t activateForMonitoring() override {
        calls.push_back("activate for monitoring");
        return activation;
    }
    bool setAudioSessionInactive() override {
        calls.push_back("inactive");
        return true;
    }
    std::string sessionErrorMessage() const override { return "scripted"; }
    bool recordVoiceCommandToPath(const std::string& path, double rate) override {
        calls.push_back("record " + std::filesystem::path(path).filename().string() + " " +
                        std::to_string(int(rate)));
        if (recordStarts)
            std::ofstream(path) << "not empty";
        return recordStarts;
    }
    void ceaseRecordingVoiceCommand() override { calls.push_back("cease recording"); }
    audio::VoiceRecordingAccount account; // what the recording kept and lost
    audio::VoiceRecordingAccount voiceRecordingAccount() const override { return account; }
    bool pretendMonitoring() override {
        calls.push_back("pretend");
        return pretendStarts;
    }
    void endPretendMonitoring() override { calls.push_back("end pretend"); }
    frame::AdxCallOutcome setAudioFilePathToPlayback(const std::string& path) override {
        frame::AdxCallOutcome o;
        o.isOK = std::filesystem::exists(path);
        if (!o.isOK)
            o.message = "no such file";
        return o;
    }
    bool playbackVoiceCommandWithLevelling(double level) override {
        calls.push_back("play command at " + std::to_string(level).substr(0, 4));
        if (playStarts)
            state = 3;
        return playStarts;
    }
    bool playFrequency(double hertz, double seconds, double volume, bool square) override {
        calls.push_back("tone " + std::to_string(int(hertz)) + " " + std::to_string(seconds).substr(0, 3) + " " +
                        std::to_string(volume).substr(0, 4) + (square ? " square" : ""));
        if (toneStarts)
            state = 5;
        return toneStarts;
    }
    std::int64_t primaryState() const override { return state; }
    mutable int diskLooks = 0; // how often the recording's watch has looked at the free room
    unsigned long long freeBytesForRecordings() const override {
        ++diskLooks;
        return freeBytes;
    }

    // The engine reports the end of the sound that plays.
    void complete(const std::string& action) {
        state = 1;
        if (delegate)
            delegate->audioActionCompleteFor(action);
    }
};

class SettingsSounds : public SettingsScreenTest {
protected:
    void SetUp() override {
        SettingsScreenTest::SetUp();
        soundEngine = engine;
    }
    // Runs the main queue until `done` (bounded).
    bool until(const std::function<bool()>& done) {
        return platform::dispatch::RunLoop::runUntil(
            [&] {
                settle();
                return done();
            },
            10.0);
    }
    bool locked() const { return !screen->doneButton()->isEnabled(); }
    void touch(settings::SettingsViewController::Command c) {
        std::ofstream(folder + "/" + settings::SettingsViewController::commandFileName(c)) << "recorded";
    }
    std::shared_ptr<ScriptedSoundEngine> engine = std::make_shared<ScriptedSoundEngine>();
};

// A file's bytes ("" when it cannot be read).
inline std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sounds screen on the platform clock moved by hand; a question still open at the end is
// closed, as its window would be.
class SettingsSoundsByHand : public SettingsSounds {
protected:
    void SetUp() override {
        SettingsSounds::SetUp();
        platform::Clock::setManual(true);
    }
    void TearDown() override {
        auto& alerts = interface::DLAVAlertViewController::sharedController();
        for (int i = 0; i < 10 && !alerts.alertViews().empty(); ++i) {
            alerts.alertViews().back()->dismissWithClickedButtonIndex(-1, false);
            advance(0.5);
        }
        SettingsSounds::TearDown();
        platform::Clock::setManual(false);
    }
    // The platform clock moves on `seconds`, and what fell due runs (judged on that clock, not
    // on the wall's).
    void advance(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) {
            platform::Clock::advance(0.05);
            testsupport::runDue();
            settle();
        }
    }
};


} // namespace settingstest
