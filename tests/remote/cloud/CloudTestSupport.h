#pragma once
// A cloud manager on a fresh temporary container folder, started the way the launch starts
// it, and the doubles the cloud tests share.

#include "frame/AlertService.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManagerDelegate.h"
#include "remote/RemoteMonitoringEnvironment.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cloudtest {

namespace fs = std::filesystem;
using platform::Data;
using platform::dispatch::RunLoop;

// The launch's access step on `manager`: on success the cloud is turned on. Whether access was
// found; nullopt when no answer came within `seconds`.
inline std::optional<bool> startAccess(AIXiCloudManager& manager, double seconds) {
    bool done = false, ok = false;
    manager.initializeiCloudAccessWithCompletion([&](bool found) {
        if (found)
            manager.setICloudIsOn(true);
        ok = found;
        done = true;
    });
    if (!RunLoop::runUntil([&] { return done; }, seconds))
        return std::nullopt;
    return ok;
}

// JPEG start and end markers around a body: enough for the picture check.
inline Data jpegBytes(std::uint8_t body, std::size_t size = 64) {
    Data d{0xFF, 0xD8, 0xFF, 0xE0};
    d.resize(size, body);
    d.push_back(0xFF);
    d.push_back(0xD9);
    return d;
}

inline void writeFile(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The feed turned on in the settings store: a picture every 30 s, every 10 s while the dog
// barks, over Wi-Fi only, six sessions kept.
inline void feedSettings() {
    auto& s = platform::UserDefaults::standard();
    s.setBool(std::string(settings_keys::kSetting_iCloudRemoteMonitoring), true);
    s.setBool(std::string(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData), false);
    s.setInteger(std::string(settings_keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval), 30);
    s.setInteger(std::string(settings_keys::kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval), 10);
    s.setInteger(std::string(settings_keys::kSetting_kSettingName_iCloudRemoteMonitoringSessionNumber), 6);
}

// The cloud identity this data folder last used, and the folder it used it in, as a start left
// them in the settings store.
inline void rememberIdentity(const std::string& folder, const std::string& token) {
    auto& s = platform::UserDefaults::standard();
    s.setObject(AIXiCloudManager::kUbiquityIdentityTokenKey, platform::Value(Data(token.begin(), token.end())));
    s.setString(AIXiCloudManager::kUbiquityIdentityFolderKey, folder);
}

// No cloud identity remembered, as before any start.
inline void forgetIdentity() {
    auto& s = platform::UserDefaults::standard();
    s.removeObject(AIXiCloudManager::kUbiquityIdentityTokenKey);
    s.removeObject(AIXiCloudManager::kUbiquityIdentityFolderKey);
}

// Records the manager's callbacks.
struct RecordingCloudDelegate : AIXiCloudDelegate {
    int urlsAvailable = 0, keyValueUpdates = 0, movedToCloud = 0, copiedToLocal = 0, containerAgain = 0;
    bool allOnMain = true;
    void check() { allOnMain = allOnMain && platform::dispatch::isMainThread(); }
    void didGetURLForUbiquityContainerWithIdentifier(const std::optional<std::string>&) override {
        check();
        ++containerAgain;
    }
    void iCloudURLsAreAvailable() override {
        check();
        ++urlsAvailable;
    }
    void fileTransferFromiCloudToLocalIsComplete() override {
        check();
        ++copiedToLocal;
    }
    void filesQueuedToMoveFromLocalToiCloudIsComplete() override {
        check();
        ++movedToCloud;
    }
    void iCloudKeyValueStoreWasUpdated() override {
        check();
        ++keyValueUpdates;
    }
};

// Keeps the alerts asked for instead of showing them.
struct CapturedAlerts : frame::AlertService {
    std::mutex m;
    std::vector<frame::AlertRequest> shown;
    void show(frame::AlertRequest request) override {
        std::lock_guard lock(m);
        shown.push_back(std::move(request));
    }
    size_t count() {
        std::lock_guard lock(m);
        return shown.size();
    }
};

// A container folder and a manager on it, configured and started as at launch.
struct CloudSetup {
    std::string base = testsupport::makeTempDir("cloud");
    std::string root = base + "/container";
    std::string local = base + "/local/Documents";
    std::shared_ptr<platform::cloud::Container> container;
    std::unique_ptr<AIXiCloudManager> manager;
    std::shared_ptr<RecordingCloudDelegate> delegate = std::make_shared<RecordingCloudDelegate>();

    // The local Documents lie in the data folder the program holds, as at a start.
    std::unique_ptr<testsupport::SharedDataFolder> dataFolder;

    explicit CloudSetup(bool withFolder = true, bool start = true) {
        fs::create_directories(local);
        dataFolder = std::make_unique<testsupport::SharedDataFolder>(base + "/local");
        if (withFolder)
            fs::create_directories(root);
        container =
            std::make_shared<platform::cloud::Container>(withFolder ? std::optional<std::string>(root) : std::nullopt);
        manager = std::make_unique<AIXiCloudManager>(container);
        manager->setLocalRoot(local);
        manager->setQueryPollInterval(0);
        manager->applyStandardConfiguration();
        manager->setDelegate(delegate);
        if (start)
            this->start();
    }

    // The launch's access step: on success the cloud is on; waits for the first file list.
    bool start() {
        const std::optional<bool> ok = startAccess(*manager, 10.0);
        if (!ok)
            return false;
        if (*ok)
            RunLoop::runUntil([&] { return manager->iCloudURLsReady(); }, 10.0);
        return *ok;
    }

    // Waits until the file list holds exactly `count` files.
    bool listed(size_t count) {
        return RunLoop::runUntil(
            [&] {
                auto urls = manager->iCloudURLs();
                return urls && urls->size() == count;
            },
            10.0);
    }

    std::string monitorTrace(const std::string& name = "") const {
        return root + "/AppPrivate/MonitorTrace" + (name.empty() ? "" : "/" + name);
    }
};

// The monitoring screen's capture: JPEG bytes as they are.
struct JpegSnapshot : AdxScreenSnapshot {
    Data bytes;
    explicit JpegSnapshot(Data b) : bytes(std::move(b)) {}
    std::optional<Data> jpegData(double) const override { return bytes; }
};

// The monitoring screen as the feed sees it.
struct ScreenDouble : AdxRemoteMonitoringManagerDelegate {
    std::shared_ptr<const AdxScreenSnapshot> snapshot = std::make_shared<JpegSnapshot>(jpegBytes(0x42));
    std::vector<std::string> posted, infos;
    std::vector<std::optional<std::string>> errors;
    std::shared_ptr<const AdxScreenSnapshot> getScreenSnapshot() override { return snapshot; }
    void infoTextUpdate(const std::string& text) override { infos.push_back(text); }
    void infoiCloudUpdatePosted(const std::string& code) override { posted.push_back(code); }
    void infoTextShowError(const std::optional<std::string>& text) override { errors.push_back(text); }
};

// The frame as the feed sees it, on a manager of the test's own.
struct FeedEnvironment : RemoteMonitoringEnvironment {
    AIXiCloudManager* manager = nullptr;
    bool reachable = true, wifi = true;
    std::string name = "kitchen-4f2a1c";
    bool isBackground() const override { return false; }
    bool isInternetReachable() const override { return reachable; }
    bool isReachableViaWiFi() const override { return wifi; }
    std::string iCloudDeviceName() const override { return name; }
    AIXiCloudManager& iCloudManager() const override { return *manager; }
};

} // namespace cloudtest
