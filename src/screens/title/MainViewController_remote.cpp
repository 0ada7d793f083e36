// The title screen's checks that look outside it: another machine's monitoring session (the
// remote-review button), a pending bulletin, the recorded voice commands, and a previous
// session that was lost.

#include "screens/title/MainViewController.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AdxBulletinManager.h"
#include "frame/AlertService.h"
#include "frame/AppDelegate.h"
#include "frame/Reachability.h"
#include "frame/SearchPaths.h"
#include "frame/SettingsKeys.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/RtfReader.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/KeyValueStore.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/WidgetStyle.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManager.h"

#include <QFile>
#include <QPushButton>
#include <QTextDocument>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace screens {
namespace {

using namespace ::settings_keys;

// The settings keys are string views, which do not turn into std::string by themselves, while the
// stores are asked with strings.
std::string key(std::string_view k) {
    return std::string(k);
}

std::string text(const char* k) {
    return platform::localizedString(k);
}

} // namespace

// Gathers four facts and leaves the decision to TitleScreenRules: cloud enabled, network
// reachable, reached over Wi-Fi, and the owner's consent to cellular data. Without an app delegate
// or a reachability object both network facts are false. The second fact is already joined with
// the first, so a disabled cloud is passed on as unreachable too.
bool MainViewController::isiCloudRemoteMonitoringAvailable() const {
    auto* delegate = frame::AppDelegate::sharedInstance();
    const auto reach = delegate ? delegate->internetReachableFoo() : nullptr;
    const bool enabled = AIXiCloudManager::getSharedSingleton().isiCloudEnabled();
    return TitleScreenRules::isRemoteMonitoringAvailable(
        enabled, enabled && reach && reach->isReachable(), reach && reach->isReachableViaWiFi(),
        platform::UserDefaults::standard().boolForKey(
            key(kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData)));
}

// Brings the button into line with what the shared key-value store says now: it makes the button,
// recolours it or takes it away. The method can be called repeatedly, as each call starts from the
// store and from whether a button exists. While remote monitoring is unavailable it returns before
// reading the store and leaves the button as it stands.
void MainViewController::seeIfRemoteReviewButtonIsRequired() {
    // Widgets may be touched on the main thread only. The return after the assertion keeps a call
    // from another thread away from them even where the assertion lets the program go on.
    if (!platform::dispatch::isMainThread()) {
        ADX_LOG("error: Not called on main thread");
        ADX_ASSERT(false, "%s", frame::kRequireMainThreadForOperation.data());
        return;
    }
    if (!isiCloudRemoteMonitoringAvailable())
        return;
    auto& store = AIXiCloudManager::getSharedSingleton().keyValueStore();
    std::vector<std::string> devices;
    // The list holds values of no fixed type; an entry that is not a string is passed over.
    for (const auto& v : store.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey))
        if (const auto* s = v.asString())
            devices.push_back(*s);
    const std::string own = frame::AppDelegate::sharedInstance() ? frame::AppDelegate::sharedInstance()->iCloudDeviceName()
                                                                 : std::string();
    // The rule gets the names and a way to ask whether a key is present, not the stored values, so
    // it needs no knowledge of the store. The lambda refers to the local store reference and is
    // meant for use during this call.
    const auto entry = TitleScreenRules::remoteReviewEntry(
        devices, own, [&store](const std::string& k) { return store.objectForKey(k).has_value(); });
    if (!entry) {
        if (remoteMonitorButton_) {
            remoteMonitorButton_->hide();
            // deleteLater frees the widget once control is back in the event loop, so hide takes
            // it off the screen at once. The pointer is cleared before the new layout, and a later
            // entry then builds a fresh button.
            remoteMonitorButton_->deleteLater();
            remoteMonitorButton_ = nullptr;
            layoutFromMetrics(); // the build month may have its place back
        }
        return;
    }
    auto& m = *metrics_;
    // Building happens once, while the colour below is set at every call: a session can go from
    // ongoing to ended while its button stays in place.
    if (!remoteMonitorButton_) {
        remoteMonitorButton_ =
            new QPushButton(QString::fromStdString(TitleScreenRules::remoteReviewButtonTitle(entry->deviceName)), this);
        remoteMonitorButton_->setObjectName("remoteMonitorButton");
        remoteMonitorButton_->setFont(platform::ui::Fonts::font(m.main_buttonFont));
        platform::ui::WidgetStyle::setTitleColor(remoteMonitorButton_, platform::ui::WidgetStyle::State::Normal,
                                                 Qt::black);
        const auto& f = m.main_remoteMonitoringButtonFrame;
        remoteMonitorButton_->setGeometry(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.width),
                                          static_cast<int>(f.height));
        m.setSizeThatFits(remoteMonitorButton_);
        m.addBordersToObject(remoteMonitorButton_);
        connect(remoteMonitorButton_, &QPushButton::clicked, this, [this] { showRemoteMonitorForm(); });
        // Qt keeps a child that is added to an already visible parent hidden until it is shown
        // explicitly.
        remoteMonitorButton_->show();
        // Centred in its row, with the build month moved clear of it.
        layoutFromMetrics();
    }
    platform::ui::WidgetStyle::setBackgroundColor(
        remoteMonitorButton_, interface::toQColor(entry->ended ? m.button_RemoteMonitoringFinished_Color
                                                               : m.button_RemoteMonitoringOngoing_Color));
}

// Looks for voice command recordings that were left empty, removes them and tells the owner. A
// missing file and a file with content both leave the setting alone.
void MainViewController::applicationConsistencyChecks() {
    auto* delegate = frame::AppDelegate::sharedInstance();
    if (!delegate)
        return;
    const std::string folder = delegate->appDirRecordedCommands();
    // One row for each recording: the file, the setting that depends on it, and the wording of its
    // alert. Another recording needs no more than another row.
    struct Check {
        const char* file;
        std::string_view settingKey;
        const char* title;
        const char* message;
    };
    const Check checks[] = {
        {"ReprimandRecording.m4a", kSetting_ReprimandEnabled, "Reprimand Recording Removed",
         "A corrupt reprimand recording has been removed (length = 0)"},
        {"PraiseRecording.m4a", kSetting_PraiseEnabled, "Praise Recording Removed",
         "A corrupt praise recording has been removed (length = 0)"},
    };
    for (const auto& c : checks) {
        // The file's presence is tested first, and the removal is tried only when it is there. A
        // true result from the removal is what leads on to the setting and the alert.
        if (!frame::AppDelegate::doesFile(c.file, folder) || !frame::AppDelegate::removeZeroLengthFile(c.file, folder))
            continue;
        auto& store = platform::UserDefaults::standard();
        // The setting goes off together with the file, so it does not stay on with no recording
        // behind it. It is written out before the alert is raised.
        store.setBool(key(c.settingKey), false);
        store.synchronize();
        frame::AlertRequest alert;
        alert.title = c.title;
        alert.message = c.message;
        alert.cancelButtonTitle = text("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    }
}

void MainViewController::showLostSessionAlerts() {
    // Each report of a lost session is shown once, not at every return to the title screen.
    if (lostSessionAlertsShown_)
        return;
    lostSessionAlertsShown_ = true;
    auto* delegate = frame::AppDelegate::sharedInstance();
    if (!delegate)
        return;
    // This check and the next are independent of each other, so one call can raise both alerts.
    if (delegate->wasMonitoringAbortedByAppUpdate()) {
        frame::AlertRequest alert;
        alert.title = "App Monitoring Terminated";
        alert.message = "The previous monitoring session failed as the app was terminated by the download of an "
                        "update (" +
                        delegate->appVersionUpdateDetails() +
                        ") from the app store while monitoring was in progress. To prevent your monitoring "
                        "sessions being interrupted by app updates please turn off auto updates.";
        alert.cancelButtonTitle = text("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    }
    // A feed lost to an audio interruption is never recorded on this system (there are no audio
    // interruptions), so its alert has nothing to report.
    if (const auto lost = delegate->audioInteruptionFeedLostMessage()) {
        frame::AlertRequest alert;
        alert.title = "App Monitoring Terminated";
        alert.message = "The previous monitoring session failed due to '" + *lost + "'. The monitoring session has "
                        "been lost.";
        alert.cancelButtonTitle = text("OK_BUTTON_TITLE");
        frame::AlertService::shared().show(std::move(alert));
    }
}

// Takes the outcome of the bulletin search. The manager is released for either outcome, as the
// search is over. When another screen is in the way nothing is shown and the pending entry is not
// touched here, so the bulletin remains pending.
void MainViewController::bulletinSearchResult(bool found) {
    bulletinManager_.reset();
    if (!found)
        return;
    // Only over the title screen itself, not over a screen it opened.
    auto* nav = navigationController();
    // Three places have to be clear, because presentScreen puts the recordings list on this screen
    // itself and other sheets on the navigation controller, while the monitoring screen is pushed
    // onto the stack. With the settings sheet open, for instance, this screen presents nothing and
    // is still the top one, but the controller has a presented screen and the bulletin waits.
    const bool onTop = !presentedViewController() && (!nav || (nav->topViewController() == this &&
                                                                !nav->presentedViewController()));
    if (onTop)
        showCurrentBulletin();
}

// Reads the pending bulletin from the caches folder, turns its RTF into a document and opens the
// pop-up with it. The setting holds the file's name relative to that folder.
void MainViewController::showCurrentBulletin() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", frame::kRequireMainThreadForOperation.data());
    auto& store = platform::UserDefaults::standard();
    const std::string pending = store.stringForKey(key(kBulletinPending));
    // The order matters: the gate is asked only once a bulletin is known to be pending, so a call
    // with nothing to show does not use up the claim.
    if (pending.empty() || !BulletinGate::processWide().claim())
        return;
    const auto caches = frame::SearchPaths::current().caches;
    QFile file(QString::fromStdString((std::filesystem::path(caches) / pending).string()));
    auto document = std::make_shared<QTextDocument>();
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !interface::RtfReader::read(file.readAll(), *document, &error)) {
        // A file that cannot be opened never reaches the reader and leaves error empty, so the
        // file's own error text is logged; otherwise the reader's text is used.
        ADX_LOG("Attributed Bulletin Read Error: %s",
                (error.isEmpty() ? file.errorString() : error).toStdString().c_str());
        // Dropping the entry keeps the same unreadable file from being tried again at a later
        // call.
        store.removeObject(key(kBulletinPending));
        store.synchronize();
        return;
    }
    presentBulletinScreen(document);
    // The text is already in memory and shared with the pop-up, which therefore does not need the
    // file any more.
    frame::AdxBulletinManager::removePendingBulletin(false);
}

} // namespace screens
