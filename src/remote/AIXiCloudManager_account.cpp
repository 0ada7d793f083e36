// The cloud manager's account (identity) changes: the identity this data folder last used in
// its cloud folder, a folder that does not hold it at a start (a share not mounted yet), the
// folder going and coming back mid-session, and the key-value store's changes made elsewhere.

#include "remote/AIXiCloudManager.h"

#include "frame/AlertService.h"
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

std::string AIXiCloudManager::cloudFolderAwaitedText(const std::string& folder) {
    return "the cloud folder " + folder +
           " does not hold the cloud's identity it held when this program last used it (a share not mounted "
           "yet?); nothing is written into it, and the snapshot feed starts by itself when the folder is back";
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
    alert.title = atStart ? kFolderAwaitedAlertTitle : kFolderGoneAlertTitle;
    alert.message = atStart ? "The cloud folder " + folder +
                                  " does not hold the cloud's identity it held when this program last used it (a "
                                  "share not mounted yet?). Nothing is written into it; the snapshot feed starts "
                                  "by itself when the folder is back."
                            : "The cloud folder " + folder +
                                  " is not there any more (a share unmounted, or the folder moved). Nothing is "
                                  "written where it was; the snapshot feed resumes by itself when the folder is "
                                  "back.";
    alert.cancelButtonTitle = localizedString("OK_BUTTON_TITLE");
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
