#pragma once
// Shared by the application delegate's tests: a fresh data root with its own settings store for
// each test, an environment that records what the launch asks of it, a cloud whose access
// completes when the test says, and an alert service that keeps the alerts.

#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/AppLaunchEnvironment.h"
#include "frame/CloudManagerAccess.h"
#include "frame/SearchPaths.h"
#include "platform/DataFolder.h"
#include "platform/UserDefaults.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace frame_test {

// What happened, in order, from any thread.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(m_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    int count(const std::string& event) const {
        std::lock_guard lock(m_);
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }
    // Waits (real time, bounded) until `event` has happened `times` times.
    bool waitFor(const std::string& event, int times = 1) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10),
                            [&] { return std::count(events_.begin(), events_.end(), event) >= times; });
    }
    // The position of the first `event`, or -1.
    int indexOf(const std::string& event) const {
        std::lock_guard lock(m_);
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (events_[i] == event)
                return static_cast<int>(i);
        return -1;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

class RecordingEnvironment : public frame::AppLaunchEnvironment {
public:
    explicit RecordingEnvironment(EventLog& log) : log_(log) {}
    void logAudioSessionSetup() override { log_.add("logAudioSessionSetup"); }
    void makeInterfaceSingletons() override { log_.add("makeInterfaceSingletons"); }
    void makeFileSystemModel() override { log_.add("makeFileSystemModel"); }
    void initialiseDefaultSettings(bool isInitialRun) override {
        // The folders are known and the hub is registered by now.
        auto* hub = frame::AppDelegateHub::shared();
        log_.add(hub && !hub->appDirSessionSummaries().empty() ? "initialiseDefaultSettings"
                                                               : "initialiseDefaultSettings too early");
        frame::AppLaunchEnvironment::initialiseDefaultSettings(isInitialRun);
    }
    void organiseFileSystem() override { log_.add("organiseFileSystem"); }
    void analyzeStorageForRecordings() override { log_.add("analyzeStorageForRecordings"); }
    bool makeRootScreen() override {
        log_.add("makeRootScreen");
        return true;
    }
    void initialiseAppirater() override { log_.add("initialiseAppirater"); }
    void setIsBackground(bool b) override { log_.add(b ? "background" : "foreground"); }
    EngineStates engineStates() override { return {2, 5}; }
    std::optional<MemoryUsage> memoryUsage() override { return memory; }
    bool isSystemLowOnMemory() override { return lowOnMemory; }
    std::optional<TopController> topMostController() override { return top; }
    bool isTablet() const override { return tablet; }
    long statusBarOrientation() const override { return statusBar; }
    std::string deviceName() override { return "test-machine"; }

    std::optional<MemoryUsage> memory = MemoryUsage{50'000'000, 400'000'000};
    bool lowOnMemory = false;
    std::optional<TopController> top;
    bool tablet = false;
    long statusBar = 4;

private:
    EventLog& log_;
};

// A cloud that is enabled or not, and whose access completes at once or when the test calls
// complete().
class FakeCloud : public frame::CloudManagerAccess {
public:
    enum class Access { Disabled, CompletesAtOnce, CompletesLater };
    FakeCloud(EventLog& log, Access access, bool succeeds = true) : log_(log), access_(access), succeeds_(succeeds) {}

    bool isiCloudEnabled() const override { return access_ != Access::Disabled; }
    void configure(frame::AppDelegate&) override { log_.add("cloud configure"); }
    void initializeiCloudAccessWithCompletion(std::function<void(bool)> completion) override {
        log_.add("cloud access");
        if (access_ == Access::CompletesAtOnce)
            completion(succeeds_);
        else
            pending_ = std::move(completion);
    }
    void complete() {
        if (pending_)
            pending_(succeeds_);
        pending_ = nullptr;
    }
    void setICloudIsOn(bool on) override { log_.add(on ? "cloud on" : "cloud off"); }
    std::optional<std::string> iCloudDirDocuments() const override { return std::string("/cloud/Documents"); }
    std::optional<std::string> iCloudDirAppPrivate() const override { return std::string("/cloud/AppPrivate"); }
    void synchronizeKeyValueStore() override { log_.add("cloud synchronize"); }

    // The feed pictures of the container and what became of them.
    bool doesDirectoryExistInStore(const std::string& name) override { return name == "MonitorTrace" && hasTrace; }
    std::vector<std::string> iCloudURLs() const override { return urls; }
    void removeFile(const std::string& name, const std::string& folder, std::function<void(bool)> done) override {
        log_.add("remove " + folder + "/" + name);
        done(name.find("stuck") == std::string::npos);
    }
    void removeDirectory(const std::string& name, std::function<void(bool)> done) override {
        log_.add("remove directory " + name);
        done(true);
    }
    bool hasTrace = false;
    std::vector<std::string> urls;

private:
    EventLog& log_;
    Access access_;
    bool succeeds_;
    std::function<void(bool)> pending_;
};

class CapturingAlertService : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override {
        std::lock_guard lock(m_);
        alerts_.push_back(std::move(request));
    }
    std::vector<frame::AlertRequest> alerts() const {
        std::lock_guard lock(m_);
        return alerts_;
    }

private:
    mutable std::mutex m_;
    std::vector<frame::AlertRequest> alerts_;
};

// Each test: its own data root (the search paths and the settings store point into it) and
// the capturing alert service; everything is put back afterwards.
class DataRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousStore_ = platform::UserDefaults::standardPath();
        previousPaths_ = frame::SearchPaths::current();
        root = testsupport::makeTempDir("root");
        paths = frame::SearchPaths::underRoot(root);
        frame::SearchPaths::setCurrent(paths);
        held_ = std::make_unique<testsupport::SharedDataFolder>(root);
        ASSERT_FALSE(frame::AppDelegate::configureSettingsStore(paths, platform::DataFolder::shared()).has_value());
        alerts = std::make_shared<CapturingAlertService>();
        frame::AlertService::install(alerts);
    }
    void TearDown() override {
        frame::AlertService::install(nullptr);
        frame::SearchPaths::setCurrent(previousPaths_);
        platform::UserDefaults::setStandardPath(previousStore_);
        held_.reset();
    }
    platform::UserDefaults& store() { return platform::UserDefaults::standard(); }

    std::string root;
    frame::SearchPaths paths;
    EventLog log;
    std::shared_ptr<CapturingAlertService> alerts;

private:
    std::string previousStore_;
    frame::SearchPaths previousPaths_;
    std::unique_ptr<testsupport::SharedDataFolder> held_; // the root, as the start holds it
};

} // namespace frame_test
