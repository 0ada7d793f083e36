// The cloud manager's account (identity) changes: the identity this data folder last used in
// its cloud folder, a folder that does not hold it at a start (a share not mounted yet), the
// folder going and coming back mid-session, and the key-value store's changes made elsewhere.

#include "remote/AIXiCloudManager.h"

#include "frame/AlertService.h"
#include "frame/SettingsKeys.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A token made from the folder's path (a read-only folder) names no identity to wait for.
bool isFolderIdentity(const std::string& token) {
    return token.rfind("folder:", 0) != 0;
}

} // namespace

void AIXiCloudManager::expectRememberedIdentity(platform::cloud::Container& container) {
    if (!container.folder())
        return;
    auto& settings = UserDefaults::standard();
    const auto folder = settings.optionalStringForKey(kUbiquityIdentityFolderKey);
    const auto data = settings.dataForKey(kUbiquityIdentityTokenKey);
    // An identity remembered for another folder (the owner chose a new one) is no reason to
    // wait: the new folder's first use claims it.
    if (!folder || *folder != *container.folder() || data.empty())
        return;
    container.expectIdentity(std::string(data.begin(), data.end()));
}

void AIXiCloudManager::rememberIdentityInUse() {
    const auto folder = container_->folder();
    const auto token = container_->ubiquityIdentityToken();
    if (!folder || !token || !isFolderIdentity(*token))
        return;
    auto& settings = UserDefaults::standard();
    const auto data = settings.dataForKey(kUbiquityIdentityTokenKey);
    if (settings.optionalStringForKey(kUbiquityIdentityFolderKey) == *folder &&
        std::string(data.begin(), data.end()) == *token)
        return;
    settings.setObject(kUbiquityIdentityTokenKey, Value(Data(token->begin(), token->end())));
    settings.setString(kUbiquityIdentityFolderKey, *folder);
    settings.synchronize();
}

std::string AIXiCloudManager::foundInsteadOfIdentity(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "is not there";
    const fs::path identity = fs::path(folder) / platform::cloud::Container::kIdentityFileName;
    if (fs::exists(identity, ec) || fs::is_symlink(identity, ec))
        return "holds another identity than the one it held when this program last used it (was the share made "
               "anew?)";
    bool holdsTheCloudsFiles = false;
    for (const char* name : {kDocumentsFolder, kPrivateFolder, platform::cloud::Container::kKeyValueStoreFileName})
        holdsTheCloudsFiles = holdsTheCloudsFiles || fs::exists(fs::path(folder) / name, ec);
    return holdsTheCloudsFiles ? "holds the cloud's files but not the identity it held when this program last used "
                                 "it (was it removed by hand?)"
                               : "does not hold the cloud's identity it held when this program last used it (a share "
                                 "not mounted yet?)";
}

bool AIXiCloudManager::foundFolderIsThere(const std::string& found) {
    return found.find("not mounted yet") == std::string::npos && found != "is not there";
}

std::string AIXiCloudManager::cloudFolderAwaitedText(const std::string& folder) {
    return "the cloud folder " + folder + " " + foundInsteadOfIdentity(folder) +
           "; nothing is written into it, and the snapshot feed starts by itself when that identity is back. If it "
           "is your cloud folder as it is now, start once with " + kTakeAsIsOption;
}

std::optional<std::string> AIXiCloudManager::takeSharedCloudFolderAsIs(std::string* why) {
    auto container = platform::cloud::Container::shared();
    if (!container->folder()) {
        // Named by the settings only: the container the program would make of it.
        const auto named =
            UserDefaults::standard().optionalStringForKey(std::string(settings_keys::kSetting_CloudContainerFolder));
        if (named && !named->empty()) {
            setContainerFolder(*named);
            container = platform::cloud::Container::shared();
        }
    }
    return takeFolderAsIs(*container, why);
}

std::optional<std::string> AIXiCloudManager::takeFolderAsIs(platform::cloud::Container& container, std::string* why) {
    const auto folder = container.folder();
    if (!folder) {
        if (why)
            *why = "no cloud folder is named (--cloud-dir DIR, or the Settings)";
        return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) {
        if (why)
            *why = "the cloud folder " + *folder + " is not there";
        return std::nullopt;
    }
    // The identity last used there is no longer waited for: the folder's own (or a new one
    // written on it) is read, and kept as the one to wait for from now on.
    container.expectIdentity(std::nullopt);
    const auto token = container.ubiquityIdentityToken();
    if (!token || !isFolderIdentity(*token)) {
        if (why)
            *why = "the cloud folder " + *folder + " holds no identity, and none can be written into it";
        return std::nullopt;
    }
    auto& settings = UserDefaults::standard();
    settings.setObject(kUbiquityIdentityTokenKey, Value(Data(token->begin(), token->end())));
    settings.setString(kUbiquityIdentityFolderKey, *folder);
    if (!settings.synchronize()) {
        if (why)
            *why = "the settings could not be kept";
        return std::nullopt;
    }
    ADX_LOG("The cloud folder %s is taken as it is, with the identity %s", folder->c_str(), token->c_str());
    return folder;
}

void AIXiCloudManager::takeCloudFolderAsIs() {
    background(dispatch::Queue::global(dispatch::Priority::Default), [this] {
        std::string why;
        const auto folder = takeFolderAsIs(*container_, &why);
        processOnMain([this, folder, why] {
            frame::AlertRequest alert;
            alert.title = folder ? "The cloud folder is taken as it is" : "The cloud folder could not be taken";
            alert.message = folder ? "The cloud folder " + *folder +
                                         " is used as it is: the identity it holds is the one used from now on."
                                   : "The cloud folder could not be taken as it is: " + why + ". Nothing was changed.";
            alert.cancelButtonTitle = localizedString("OK_BUTTON_TITLE");
            frame::AlertService::shared().show(std::move(alert));
            // The folder waited for is there now: what the start left undone is done.
            if (folder)
                iCloudAccountAvailabilityChanged();
        });
    });
}

std::optional<std::string> AIXiCloudManager::sharedCloudFolderAwaited() {
    auto container = platform::cloud::Container::shared();
    if (!container->folder() || !container->identityAwaited())
        return std::nullopt;
    return cloudFolderAwaitedText(*container->folder());
}

bool AIXiCloudManager::isCloudFolderAwaited() const {
    return awaitingFolder_.load();
}

void AIXiCloudManager::showCloudFolderAlert(bool atStart) {
    const std::string folder = container_->folder().value_or("");
    frame::AlertRequest alert;
    // The owner must be able to dismiss this alert: a buttonless one would block the whole
    // program, the stop button of a running session included.
    const std::string found = atStart ? foundInsteadOfIdentity(folder) : std::string();
    // A folder that is there, with the cloud's files or another identity, is not "not there".
    const bool there = atStart && foundFolderIsThere(found);
    alert.title = !atStart ? kFolderGoneAlertTitle : there ? kFolderIdentityAlertTitle : kFolderAwaitedAlertTitle;
    const std::string answer = localizedString("USE_THIS_FOLDER_BUTTON_TITLE");
    alert.message = atStart ? "The cloud folder " + folder + " " + found +
                                  ". Nothing is written into it; the snapshot feed starts by itself when that "
                                  "identity is back. If it is your cloud folder as it is now, choose " + answer + "."
                            : "The cloud folder " + folder +
                                  " is not there any more (a share unmounted, or the folder moved). Nothing is "
                                  "written where it was; the snapshot feed resumes by itself when the folder is "
                                  "back.";
    alert.cancelButtonTitle = localizedString("OK_BUTTON_TITLE");
    if (atStart) {
        // Taking the folder replaces the identity the program waits for: OK, which changes
        // nothing, keeps the keyboard.
        alert.destroys = true;
        alert.otherButtonTitles.push_back(answer);
        std::weak_ptr<int> life = life_;
        alert.clicked = [this, life](int button) {
            if (button == 1 && life.lock())
                takeCloudFolderAsIs();
        };
    }
    frame::AlertService::shared().show(std::move(alert));
}

void AIXiCloudManager::iCloudAccountAvailabilityChanged() {
    auto token = container_->ubiquityIdentityToken();
    {
        std::lock_guard lock(stateM_);
        currentiCloudToken_ = token;
    }
    if (token) {
        isiCloudEnabled_ = true;
        if (awaitingFolder_.exchange(false)) {
            // The folder the program waited for since the start is there: what the start left
            // undone is done now.
            ADX_LOG("The cloud folder %s is there: the cloud is used", container_->folder().value_or("").c_str());
            background(dispatch::Queue::global(dispatch::Priority::Default), [this] {
                createDocumentPathsIfRequired();
                container_->keyValueStore().reload();
                container_->keyValueStore().synchronize();
                rememberIdentityInUse();
                processOnMain([this] {
                    startQuery();
                    notifyDelegate(
                        [](AIXiCloudDelegate& d) { d.didGetURLForUbiquityContainerWithIdentifier(std::nullopt); });
                    postFolderBack();
                });
            });
        } else if (iCloudIsOn() && iCloudRoot()) {
            // Back after going mid-session (or another identity): the store's changes that
            // waited are written, and this identity is the one to wait for at the next start.
            background(dispatch::Queue::global(dispatch::Priority::Default), [this] {
                container_->keyValueStore().synchronize();
                rememberIdentityInUse();
                processOnMain([this] { postFolderBack(); });
            });
        }
        return;
    }
    // Waiting since the start, the owner has been told already.
    if (awaitingFolder_.load())
        return;
    isiCloudEnabled_ = false;
    if (!iCloudIsOn())
        return;
    showCloudFolderAlert(false);
}

void AIXiCloudManager::postFolderBack() {
    NotificationCenter::defaultCenter().post(std::string(kCloudFolderBackNotification), this);
}

void AIXiCloudManager::iCloudKeyValueStoreDidChange() {
    notifyDelegate([](AIXiCloudDelegate& d) { d.iCloudKeyValueStoreWasUpdated(); });
}

std::optional<std::string> AIXiCloudManager::saveiCloudAccountInUse() {
    auto token = container_->ubiquityIdentityToken();
    {
        std::lock_guard lock(stateM_);
        currentiCloudToken_ = token;
    }
    if (!token) {
        ADX_LOG("Save of a nil account token attempted");
        return std::nullopt;
    }
    auto& store = UserDefaults::standard();
    store.setObject(kUbiquityIdentityTokenKey, Value(Data(token->begin(), token->end())));
    store.synchronize();
    return token;
}

bool AIXiCloudManager::checkRequirediCloudAccountIsInUse() {
    auto token = container_->ubiquityIdentityToken();
    {
        std::lock_guard lock(stateM_);
        currentiCloudToken_ = token;
    }
    std::optional<std::string> stored;
    auto data = UserDefaults::standard().dataForKey(kUbiquityIdentityTokenKey);
    if (!data.empty())
        stored = std::string(data.begin(), data.end());
    else
        stored = saveiCloudAccountInUse();
    bool same = token == stored;
    if (!same) {
        std::lock_guard lock(stateM_);
        iCloudRoot_ = std::nullopt;
    } else if (!iCloudRoot()) {
        initializeiCloudAccessWithCompletion([this](bool ok) {
            isiCloudEnabled_ = ok;
            if (ok)
                notifyDelegate(
                    [](AIXiCloudDelegate& d) { d.didGetURLForUbiquityContainerWithIdentifier(std::nullopt); });
        });
    }
    return same;
}

void AIXiCloudManager::resetiCloud() {
    stopQuery();
    iCloudURLsReady_ = false;
    {
        std::lock_guard lock(iCloudURLsLock_);
        iCloudURLs_.reset();
        iCloudURLDictionary_.reset();
    }
    {
        std::lock_guard lock(stateM_);
        iCloudRoot_ = std::nullopt;
    }
    initializeiCloudAccessWithCompletion([](bool) {});
}
