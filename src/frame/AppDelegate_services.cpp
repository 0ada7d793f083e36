// The application delegate's services: the cloud link and its callbacks, the connection test,
// HTTP with JSON, confirmation codes, the device's public name and the orientation rules.

#include "frame/AppDelegate.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AlertService.h"
#include "frame/BuildSettings.h"
#include "frame/CloudManagerAccess.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/Reachability.h"
#include "platform/Device.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <nlohmann/json.hpp>
#include <unicode/ustring.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace frame {
namespace {

// Set once the obsolete feed pictures have been looked for in this process.
std::atomic<bool> gObsoletePicturesPruned{false};

constexpr const char* kApplicationDisplayName = "Tessivon";
constexpr const char* kMonitorTrace = "MonitorTrace";

// The outcome is only logged. The caller's look for obsolete pictures happens once in a process,
// so a failed removal is not tried again before the next run.
void removeMonitorTraceDirectory(const std::shared_ptr<CloudManagerAccess>& cloud) {
    cloud->removeDirectory(kMonitorTrace, [](bool ok) {
        if (ok)
            ADX_LOG("Documents Monitor Trace Directory removed successfully");
        else
            ADX_LOG("Documents Monitor Trace Directory remove failed");
    });
}

} // namespace

// ---- Cloud ---------------------------------------------------------------------------------------------

void AppDelegate::initialiseiCloudManager() {
    // The flag is set before the enabled check, so a later call does nothing even when the first
    // one found iCloud switched off. In that case iCloudAccessStarted_ is left as it was.
    if (iCloudManagerSet_)
        return;
    iCloudManagerSet_ = true;
    if (!cloud_->isiCloudEnabled()) {
        ADX_LOG("iCloud is not enabled: the program runs without it");
        return;
    }
    cloud_->configure(*this);
    iCloudAccessStarted_ = true;
    // The completion may come after the delegate is gone; it tests this weak token before it
    // touches `this`.
    std::weak_ptr<int> life = life_;
    cloud_->initializeiCloudAccessWithCompletion([this, life](bool success) {
        if (life.lock())
            iCloudAccessCompleted(success);
    });
}

// Both outcomes end in fileSystemRendezvous(), so the launch goes on with or without iCloud. The
// failure branch shows an alert, which asserts the main thread, so the completion has to arrive
// there.
void AppDelegate::iCloudAccessCompleted(bool success) {
    if (success) {
        iCloudIsOn_ = true;
        cloud_->setICloudIsOn(true);
        iCloudIsEnabled_ = cloud_->isiCloudEnabled();
        cloud_->synchronizeKeyValueStore();
        // The two folders are read from other threads through getters that take m_, so they are
        // written under it. The lock ends with this branch and is not held during
        // fileSystemRendezvous().
        std::lock_guard lock(m_);
        iCloudDirDocuments_ = cloud_->iCloudDirDocuments();
        iCloudDirAppPrivate_ = cloud_->iCloudDirAppPrivate();
    } else {
        showiCloudUnavailabilityAlert();
    }
    fileSystemRendezvous();
}

void AppDelegate::showiCloudUnavailabilityAlert() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", kRequireMainThreadForOperation.data());
    std::string message = platform::localizedString("ICLOUD_NOT_AVAILABLE_ALERT_MESSAGE", "Localizable");
    // Replaces each "%1" of the translated text with the display name. The loop ends because the
    // name itself holds no "%1"; a name that did would be found again for ever.
    for (std::size_t at; (at = message.find("%1")) != std::string::npos;)
        message.replace(at, 2, kApplicationDisplayName);
    AlertRequest request;
    request.title = platform::localizedString("ICLOUD_NOT_AVAILABLE_ALERT_TITLE", "Localizable");
    request.message = message;
    request.cancelButtonTitle = platform::localizedString("OK_BUTTON_TITLE", "Localizable");
    AlertService::shared().show(std::move(request));
}

void AppDelegate::iCloudURLsAreAvailable() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", kRequireMainThreadForOperation.data());
    // exchange() comes first in the condition, so the flag is set even when the folder does not
    // exist, and the store is asked about it once per process.
    if (!gObsoletePicturesPruned.exchange(true) && cloud_->doesDirectoryExistInStore(kMonitorTrace)) {
        // An older layout kept the feed's pictures in a folder of the Documents folder.
        std::vector<std::string> obsolete;
        const auto isObsolete = Common::filterObsoleteiCloudRemoteMonitoringImages();
        for (const auto& path : cloud_->iCloudURLs())
            if (isObsolete(path))
                obsolete.push_back(path);
        // The completions below hold the cloud object itself and not `this`, so they need no life
        // token and can finish without the delegate.
        auto cloud = cloud_;
        if (obsolete.empty()) {
            removeMonitorTraceDirectory(cloud);
        } else {
            // Shared by the completions of all the removals, so that the last success, in whatever
            // order they arrive, removes the folder. With three pictures `left` goes 3, 2, 1, 0
            // and the third success removes it; if one removal fails, `left` stops at 1 and the
            // folder stays.
            struct Countdown {
                std::mutex m;
                std::size_t left;
            };
            auto countdown = std::make_shared<Countdown>();
            // Set to the full number before the first removal starts: a completion that came at
            // once would otherwise count down from a wrong number.
            countdown->left = obsolete.size();
            for (const auto& path : obsolete) {
                const std::string name = fs::path(path).filename().string();
                cloud->removeFile(name, kMonitorTrace, [cloud, countdown, name](bool ok) {
                    if (!ok) {
                        // The folder stays while any of its pictures does.
                        ADX_LOG("Monitor Trace for %s remove failed", name.c_str());
                        return;
                    }
                    ADX_LOG("Monitor Trace for %s removed successfully", name.c_str());
                    bool last = false;
                    {
                        // The decrement and the test are one step under the lock, so exactly one
                        // completion can see zero. The inner block releases the lock before the
                        // folder's removal is asked for.
                        std::lock_guard lock(countdown->m);
                        last = --countdown->left == 0;
                    }
                    if (last)
                        removeMonitorTraceDirectory(cloud);
                });
            }
        }
    }
    // Posted at every call, whether or not there was something to prune, and without waiting for
    // the countdown: listeners may still find obsolete pictures in the list.
    platform::NotificationCenter::defaultCenter().post(std::string(notifications::kiCloudNotificationURLsUpdated));
}

void AppDelegate::iCloudKeyValueStoreWasUpdated() {
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kiCloudNotificationKeyValueStoreHasChanged));
}

// This callback and the next two only check that they are called on the main thread; the delegate
// does nothing more with the news.
void AppDelegate::didGetURLForUbiquityContainerWithIdentifier() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", kRequireMainThreadForOperation.data());
}

void AppDelegate::fileTransferFromiCloudToLocalIsComplete() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", kRequireMainThreadForOperation.data());
}

void AppDelegate::filesQueuedToMoveFromLocalToiCloudIsComplete() {
    ADX_ASSERT(platform::dispatch::isMainThread(), "%s", kRequireMainThreadForOperation.data());
}

// This getter and the next two return a copy made under m_, since a reference could be read while
// another thread replaces the value.
std::optional<std::string> AppDelegate::iCloudDirDocuments() const {
    std::lock_guard lock(m_);
    return iCloudDirDocuments_;
}

std::optional<std::string> AppDelegate::iCloudDirAppPrivate() const {
    std::lock_guard lock(m_);
    return iCloudDirAppPrivate_;
}

std::string AppDelegate::iCloudDeviceName() const {
    std::lock_guard lock(m_);
    return iCloudDeviceName_;
}

// ---- Connection test -----------------------------------------------------------------------------------

void AppDelegate::testInternetConnectionWithCompletion(std::function<void(bool)> completion) {
    // The completion is called on the main thread, and only when the test address names a host.
    // Without one, the general reachability object is stored, so isWiFiAvailable() still has
    // something to ask.
    const auto target = BuildSettings::hostAndPort(connectionTestURL_);
    if (!target) {
        if (connectionTestURL_.empty())
            ADX_LOG("Connection test: not configured (this build names no test page)");
        else
            ADX_LOG("Connection test: not configured ('%s' names no host)", connectionTestURL_.c_str());
        // The queries still answer, from the machine's interfaces.
        std::lock_guard lock(m_);
        internetReachableFoo_ = Reachability::reachabilityForInternetConnection();
        return;
    }
    auto reachability = Reachability::reachabilityWithHostname(target->host, target->port);
    reachability->setReachableOnWWAN(true);
    // The blocks are stored in the Reachability object, so a strong pointer inside them would make
    // it own itself and never be freed.
    std::weak_ptr<Reachability> weak = reachability;
    reachability->setReachableBlock([completion, weak](Reachability&) {
        platform::dispatch::asyncMain([completion] {
            ADX_LOG("Internet Enabled");
            if (completion)
                completion(true);
        });
        // The notifier is stopped after its first report, whichever block receives it: this is a
        // single test and not a lasting watch.
        if (auto r = weak.lock())
            r->stopNotifier();
    });
    reachability->setUnreachableBlock([completion, weak](Reachability&) {
        platform::dispatch::asyncMain([completion] {
            ADX_LOG("Internet is Disabled");
            if (completion)
                completion(false);
        });
        if (auto r = weak.lock())
            r->stopNotifier();
    });
    {
        // The member keeps the object beyond this function, where the local pointer ends, and
        // replaces the one of an earlier test. It is stored before the notifier starts, and the
        // lock is released by then, so a block that runs at once could call the getters.
        std::lock_guard lock(m_);
        internetReachableFoo_ = reachability;
    }
    reachability->startNotifier();
}

std::shared_ptr<Reachability> AppDelegate::internetReachableFoo() const {
    std::lock_guard lock(m_);
    return internetReachableFoo_;
}

// Works on its own shared copy, so a test that replaces the member meanwhile cannot free the
// object in use. Before the first test there is no object and the answer is false.
bool AppDelegate::isWiFiAvailable() const {
    auto r = internetReachableFoo();
    return r && r->isReachableViaWiFi();
}

// ---- HTTP ------------------------------------------------------------------------------------------------

std::shared_ptr<HttpClient::Task> AppDelegate::httpGetCall(const std::map<std::string, std::string>& parameters,
                                                           const std::string& fromURL, JsonCompletion completion) {
    HttpClient::Request request;
    request.url = HttpClient::urlWithQuery(fromURL, parameters);
    // The completion gets either the parsed JSON or an error text, on whatever thread the client
    // calls this handler: there is no hop to the main thread here, unlike in the connection test.
    // Without a completion the answer is neither logged nor parsed.
    return HttpClient::start(request, [completion = std::move(completion)](const HttpClient::Response& r) {
        if (!completion)
            return;
        if (!r.ok()) {
            completion(std::nullopt, r.error);
            return;
        }
        // Only the log is shortened: a body of 5000 bytes is logged as its first 2000 and "...",
        // while the parser gets all of it.
        constexpr std::size_t kLogged = 2000;
        const std::string shown = r.body.size() > kLogged ? r.body.substr(0, kLogged) + "..." : r.body;
        ADX_LOG("URL: %s\nHttp Response: %s", r.url.c_str(), shown.c_str());
        // The last argument turns exceptions off, so malformed text comes back as a discarded
        // value, tested next, and nothing is thrown through the client's callback.
        nlohmann::json parsed = nlohmann::json::parse(r.body, nullptr, false);
        if (parsed.is_discarded()) {
            completion(std::nullopt, "The answer of " + r.url + " is not JSON");
            return;
        }
        completion(std::move(parsed), std::nullopt);
    });
}

// ---- Codes and device --------------------------------------------------------------------------------------

std::optional<std::string> AppDelegate::generateUUIDStringFromString(const std::string& text) {
    // The same text gives the same code: its UTF-16 units are repeated to a multiple of sixteen,
    // summed into four 32-bit words, and printed as the first 23 characters of a UUID layout. "A"
    // becomes sixteen units of 65; each adds 3 * 65 = 0xC3 to one byte place, so the code is
    // C3C3C3C3-C3C3-C3C3-C3C3.
    if (text.empty()) {
        // Doubling an empty text never reaches a block of sixteen: there is no code for it.
        ADX_LOG("No confirmation code can be made from an empty text");
        return std::nullopt;
    }
    // The text's UTF-16 code units (malformed UTF-8 reads as replacement characters).
    std::u16string s(text.size() + 1, u'\0');
    // One unit per UTF-8 byte is always enough room, as no byte yields more than one UTF-16 unit;
    // the extra one leaves space for the terminator. `length` then cuts the buffer to what was
    // written.
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(s.data()), static_cast<int32_t>(s.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    s.resize(static_cast<std::size_t>(length));

    // `n` is the number of units missing to the next multiple of sixteen, and it is 16, not 0,
    // when the length is already one. The text is doubled until it can supply them from its own
    // start: 5 units need 11, so they become 10, which need 6, and `t` has 16. From 8 units on, no
    // doubling is needed.
    std::size_t n = 0;
    for (;;) {
        n = 16 - (s.size() % 16);
        if (n <= s.size())
            break;
        s += s;
    }
    const std::u16string t = s + s.substr(0, n);

    std::array<std::uint32_t, 4> a{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Widened to 64 bits before the shift, because a 16-bit unit moved by 24 does not fit in
        // 32. The cast then drops the high bits, and the sums wrap modulo 2^32 as unsigned
        // arithmetic does.
        const std::uint32_t shifted = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t[i]) << (8 * (i % 4)));
        a[(i / 4) % 4] += 3u * shifted;
    }
    // The words are taken apart lowest byte first by shifting, so the code is the same on machines
    // of either byte order.
    std::uint8_t bytes[16];
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            bytes[w * 4 + b] = static_cast<std::uint8_t>(a[w] >> (8 * b));
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    // 23 characters are the groups of 8, 4, 4 and 4 digits with their three hyphens. The last
    // group, bytes 10 to 15, is left out of the code.
    return std::string(uuid, 23);
}

std::string AppDelegate::platform() {
    // The method shares its name with the namespace, but a name before `::` is never looked up as
    // a function, so this still reaches platform::Device.
    return platform::Device::current().hardwareModel();
}

std::string AppDelegate::platformString(const std::string& identifier) {
    // The phone and tablet models the program once ran on. On this system a processor name
    // ("x86_64") is a real machine, not a simulator, so it is answered as it is.
    static const auto* names = new std::map<std::string, std::string>{
        {"iPhone1,1", "iPhone 1G"},
        {"iPhone1,2", "iPhone 3G"},
        {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4 (GSM)"},
        {"iPhone3,3", "iPhone 4 (CDMA)"},
        {"iPhone4,1", "iPhone 4S"},
        {"iPhone5,1", "iPhone 5 (GSM)"},
        {"iPhone5,2", "iPhone 5 (GSM+CDMA)"},
        {"iPhone5,3", "iPhone 5c (GSM)"},
        {"iPhone5,4", "iPhone 5c (GSM+CDMA)"},
        {"iPhone6,1", "iPhone 5s"},
        {"iPhone6,2", "iPhone 5s"},
        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPhone7,2", "iPhone 6"},
        {"iPhone8,1", "iPhone 6s"},
        {"iPhone8,2", "iPhone 6s Plus"},
        {"iPhone8,4", "iPhone SE"},
        {"iPhone9,1", "iPhone 7"},
        {"iPhone9,2", "iPhone 7 Plus"},
        {"iPhone9,3", "iPhone 7"},
        {"iPhone9,4", "iPhone 7 Plus"},
        {"iPod1,1", "iPod Touch 1G"},
        {"iPod2,1", "iPod Touch 2G"},
        {"iPod3,1", "iPod Touch 3G"},
        {"iPod4,1", "iPod Touch 4G"},
        {"iPod5,1", "iPod Touch 5G"},
        {"iPod7,1", "iPod Touch 6G"},
        {"iPad1,1", "iPad"},
        {"iPad2,1", "iPad 2 (WiFi)"},
        {"iPad2,2", "iPad 2 (GSM)"},
        {"iPad2,3", "iPad 2 (CDMA)"},
        {"iPad2,4", "iPad 2 (WiFi)"},
        {"iPad2,5", "iPad Mini (WiFi)"},
        {"iPad2,6", "iPad Mini (GSM)"},
        {"iPad2,7", "iPad Mini (GSM+CDMA)"},
        {"iPad3,1", "iPad 3 (WiFi)"},
        {"iPad3,2", "iPad 3 (GSM+CDMA)"},
        {"iPad3,3", "iPad 3 (GSM)"},
        {"iPad3,4", "iPad 4 (WiFi)"},
        {"iPad3,5", "iPad 4 (GSM)"},
        {"iPad3,6", "iPad 4 (GSM+CDMA)"},
        {"iPad4,1", "iPad Air (WiFi)"},
        {"iPad4,2", "iPad Air (Cellular)"},
        {"iPad4,3", "iPad Air (Cellular)"},
        {"iPad4,4", "iPad Mini Retina (WiFi)"},
        {"iPad4,5", "iPad Mini Retina (Cellular)"},
        {"iPad4,7", "iPad Mini 3 (WiFi)"},
        {"iPad4,8", "iPad Mini 3 (Cellular)"},
        {"iPad4,9", "iPad Mini 3 (Cellular)"},
        {"iPad5,1", "iPad Mini 4 (WiFi)"},
        {"iPad5,2", "iPad Mini 4 (Cellular)"},
        {"iPad5,3", "iPad Air 2 (WiFi)"},
        {"iPad5,4", "iPad Air 2 (Cellular)"},
        {"iPad6,3", "iPad Pro 9.7-inch (WiFi)"},
        {"iPad6,4", "iPad Pro 9.7-inch (Cellular)"},
        {"iPad6,7", "iPad Pro 12.9-inch (WiFi)"},
        {"iPad6,8", "iPad Pro 12.9-inch (Cellular)"},
    };
    // A model missing from the table is answered with its identifier unchanged, so the result is
    // empty only for an empty identifier. "iPhone8,4" gives "iPhone SE".
    auto it = names->find(identifier);
    return it == names->end() ? identifier : it->second;
}

// ---- Orientation -----------------------------------------------------------------------------------------

unsigned long AppDelegate::supportedInterfaceOrientationsForTopController() {
    // Each orientation is the bit 1 << its number: portrait 1 gives 2, upside down 2 gives 4,
    // landscape right 3 gives 8, landscape left 4 gives 16. The others are sums: 24 = 8 + 16, 26 =
    // 24 + 2, 30 = 26 + 4. The status bar below uses the plain numbers, not the bits.
    constexpr unsigned long kPortrait = 2, kLandscapeRight = 8, kLandscapeLeft = 16, kLandscape = 24,
                            kAllButUpsideDown = 26, kAll = 30;
    using Kind = AppLaunchEnvironment::TopController::Kind;
    const auto top = environment_->topMostController();
    const long statusBar = environment_->statusBarOrientation();
    // Stays in force when there is no top controller.
    unsigned long mask = kAll;
    if (top) {
        switch (top->kind) {
        case Kind::MainViewController:
            // The landscape lock goes before the device kind, so it holds on a tablet too.
            mask = top->lastSubviewIsLandscapeLock ? kLandscape : environment_->isTablet() ? kAll : kAllButUpsideDown;
            break;
        case Kind::SupportViewController:
            mask = environment_->isTablet() ? kAll : kLandscape;
            break;
        case Kind::MonitorAndPlaybackVC:
        case Kind::AlertController:
        case Kind::StoreProductSheet:
            mask = kAll;
            break;
        case Kind::MailComposer:
            // Keeps the mail sheet as the screen now stands: 1 and 2 both give portrait, 4 gives
            // landscape left, and 3 or an unknown value gives landscape right.
            mask = statusBar == 1 || statusBar == 2 ? kPortrait : statusBar == 4 ? kLandscapeLeft : kLandscapeRight;
            break;
        case Kind::Other:
            // Two classes known by name may turn freely. Another unknown controller is held to the
            // landscape side now shown, or to both sides when the status bar is not in landscape.
            if (top->className == "UIApplicationRotationFollowingController" ||
                top->className == "AppnextUIInterstitialViewController")
                mask = kAll;
            else
                mask = statusBar == 4 ? kLandscapeLeft : statusBar == 3 ? kLandscapeRight : kLandscape;
            break;
        }
    }
    const std::string className = top ? top->className : std::string();
    // Logs only when the mask or the controller's class differs from the last answer, so repeated
    // questions do not fill the log. The empty optional makes the first call log.
    if (!lastOrientationMask_ || *lastOrientationMask_ != mask || className != lastTopControllerClass_) {
        ADX_LOG("TopController: %s    Orientations: %s", className.empty() ? "(null)" : className.c_str(),
                Common::interfaceOrientationMaskToString(mask).c_str());
        lastOrientationMask_ = mask;
        lastTopControllerClass_ = className;
    }
    return mask;
}

} // namespace frame
