#pragma once
// What the settings screen's tests share: the offscreen application, a fresh settings store per
// test, and the screen hosted in a window of its own with recording stand-ins for the three
// managers, a scripted location service and a fixed time zone.

#include "frame/AppDelegateHub.h"
#include "interface/ModalViewControllerDelegate.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Geometry.h"
#include "session/ScriptedLocationProvider.h"
#include "settings/SettingsViewController.h"
#include "support/SharedDataFolder.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace settingstest {

void ensureApplication();
// Runs what has been posted (deferred deletions, posted events, the main queue's blocks) and what
// that posts in turn, a counted number of passes.
void settle();

class RecordingOpener : public interface::ModalViewControllerDelegate {
public:
    explicit RecordingOpener(std::vector<std::string>& events) : events_(events) {}
    void actionsCompletedFor(QObject*, const std::any& info) override {
        events_.push_back(info.has_value() ? "completed with information" : "completed");
    }

private:
    std::vector<std::string>& events_;
};

// The folders the screen reaches through the application delegate: all in one temporary folder.
class TestHub : public frame::AppDelegateHub {
public:
    explicit TestHub(std::string folder) : folder_(std::move(folder)) {}
    std::string appDirSamples() const override { return folder_; }
    std::string appDirDocuments() const override { return folder_; }
    std::string appDirRecordedCommands() const override { return folder_; }
    std::string appDirSessionRecordings() const override { return folder_; }
    std::string appDirHiddenSessionRecordings() const override { return folder_; }
    std::string appDirSessionSummaries() const override { return folder_; }

private:
    std::string folder_;
};

class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes, shows and lays out the screen in a host window of `size`.
    void open(platform::ui::Size size = {1024, 768}, const std::string& locale = "en_US");
    platform::UserDefaults& store() { return platform::UserDefaults::standard(); }
    // Types `text` into a field as the owner does: focus, replace the text, end the edit.
    void type(settings::SettingsTextField* field, const std::string& text);

    std::unique_ptr<QWidget> host;
    QPointer<settings::SettingsViewController> screen;
    std::vector<std::string> events;
    std::shared_ptr<session::ScriptedLocationProvider> location =
        std::make_shared<session::ScriptedLocationProvider>();
    double hoursFromGMT = 1.0;
    std::function<void()> atReprimandReset;
    std::shared_ptr<settings::SettingsSoundEngine> soundEngine;
    std::function<AdxEmailAlertManager*()> emailAlertManager;
    double serverTestTimeout = 90.0;
    std::vector<std::string> openedURLs;
    std::string folder;
    // The folder is the data folder the program holds, as at a start.
    std::unique_ptr<testsupport::SharedDataFolder> dataFolder;
    std::unique_ptr<TestHub> hub;
};

} // namespace settingstest
