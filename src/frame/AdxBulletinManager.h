#pragma once
// News from the maker without a new release. At each start of the title screen the manager
// looks on the maker's web server (bulletins/tessivon/<file>) for a version file that
// announces the newest release (the owner is offered the upgrade) and for bulletins aimed at
// this installation, at this exact version, or at every build of this major.minor version.
// A bulletin that is found and new (its "Last-Modified" differs from the one kept) is
// downloaded into the caches folder and named under "kBulletinPending"; the delegate hears
// whether one is waiting. The store's keys and the caches files outlive the run, so a bulletin
// that could not be shown is shown at the next start.
//
// Without a configured server the search reports "not configured" and ends; network failures
// and garbage answers end the search quietly (logged) and keep what was pending.
//
// Threads: the search runs on the default-priority global queue and the HTTP queue; the
// upgrade alert is raised from the main queue. The settings store is the only shared state.

#include "frame/AdxBulletinManagerDelegate.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace frame {

class AdxBulletinManager : public std::enable_shared_from_this<AdxBulletinManager> {
public:
    struct Configuration {
        std::string serverURL; // "https://host[:port]"; empty: not configured
        std::string appFolder = "tessivon";
        std::string cachesFolder;                // made when missing
        std::string appVersion;                  // "2.1.0"
        std::string vendorIdentifier;            // the name of this installation's own bulletin
        platform::UserDefaults* store = nullptr; // nullptr: the standard store
        std::function<void()> rateApp;           // "Upgrade Now": the program's store page
        double requestTimeout = 30.0;            // seconds per request

        // The build's server, the caches folder of the search paths, this program's version,
        // its installation identifier and the standard store.
        static Configuration standard();
    };

    static constexpr const char* kVersionCheckName = "Version_Check";
    static constexpr const char* kUpgradeAlertTitle = "App Upgrade Available";
    static constexpr const char* kUpgradeAlertMessage =
        "Version V%s.%s.%s is now available.\n\nUpgrade now for stability and support!";
    static constexpr const char* kUpgradeNowButton = "Upgrade Now";
    static constexpr const char* kLaterButton = "Later";

    // Makes the manager and starts its search (control) on the default-priority global queue.
    // The search keeps the manager alive until it ends.
    static std::shared_ptr<AdxBulletinManager> make(std::weak_ptr<AdxBulletinManagerDelegate> delegate,
                                                    Configuration configuration = Configuration::standard());
    // A manager that has not started (tests drive its steps).
    explicit AdxBulletinManager(Configuration configuration);

    // The search: maintainUserDefaults, then checkForAppVersionUpgrade.
    void control();
    void maintainUserDefaults();
    void checkForAppVersionUpgrade();
    void checkForAppBulletins();
    // True when the upgrade alert was raised.
    bool checkVersionFileForUpgrade(bool fileJustDownloaded);

    // HEAD for bulletins/<forApp>/<name>.rtf: found when the answer is 200 with a
    // "Last-Modified" header. A transport failure is logged and the completion is not called.
    using BulletinCheck = std::function<void(bool found, std::optional<std::string> lastModified)>;
    void checkForBulletin(const std::string& name, const std::string& forApp, BulletinCheck completion);
    // GET of the same address into the caches folder; continues the search (see the class note).
    void downloadBulletin(const std::string& name, const std::string& forApp);

    // Forgets the pending bulletin and deletes its file. Without `force` a wildcard bulletin
    // ("*" in its name) stays; the version file always stays.
    static void removePendingBulletin(bool force);
    static void removePendingBulletin(bool force, platform::UserDefaults& store, const std::string& cachesFolder);

    // The release announced by the first line of a version file's text: the numbers after the
    // last "V" that is followed by one ("V2.1.0", "V3.0.*"); empty when the text announces none.
    static std::vector<std::string> announcedVersion(const std::string& text);

    const std::string& appVersion() const { return appVersion_; }
    const std::string& wildcardVersion() const { return wildcardVersion_; }
    void setDelegate(std::weak_ptr<AdxBulletinManagerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    platform::UserDefaults& store() const;
    std::string url(const std::string& fileName, const std::string& forApp) const;
    std::string fileNameOf(const std::string& name) const { return name + ".rtf"; }
    std::string versionKey(const std::string& name) const;
    bool isNew(const std::string& name, const std::optional<std::string>& lastModified) const;
    void download(const std::string& name);
    void tellDelegate(bool found);
    void raiseUpgradeAlert(const std::vector<std::string>& components);
    void checkVersionBulletin();
    void checkWildcardBulletin();

    Configuration configuration_;
    std::string appVersion_;
    std::string wildcardVersion_;
    std::weak_ptr<AdxBulletinManagerDelegate> delegate_;
};

} // namespace frame
