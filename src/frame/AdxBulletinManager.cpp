/*
 * Searches a server for a bulletin meant for this installation, keeps it in the caches folder and
 * tells the delegate whether there is one to show. The search is a chain of asynchronous steps:
 * the version file first, then the bulletins for the device, the exact version and the wildcard
 * version. Each answer starts the next step, and a new bulletin is downloaded and ends the chain.
 * Between runs the user defaults hold the pending file name and the Last-Modified stamps of
 * downloaded names. A request that fails ends the search without a word to the delegate.
 */
#include "frame/AdxBulletinManager.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/AlertService.h"
#include "frame/BuildSettings.h"
#include "frame/DirectoryMethods.h"
#include "frame/HttpClient.h"
#include "frame/RtfPlainText.h"
#include "frame/SearchPaths.h"
#include "frame/SettingsKeys.h"
#include "platform/DataFolder.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace frame {
namespace {

using namespace settings_keys;

std::string key(std::string_view k) {
    return std::string(k);
}

std::string underscored(std::string text) {
    for (char& c : text)
        if (c == '.')
            c = '_';
    return text;
}

// A stored name is used as a file name in the caches folder only when it is one: a store
// that names "../x" must not make us write or delete outside it.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Replaces the last component with "*": "2.4.1" gives "2.4.*", and "7", which has no dot, gives
// "*".
std::string wildcardOf(const std::string& version) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t dot; (dot = version.find('.', start)) != std::string::npos; start = dot + 1)
        out += version.substr(start, dot - start) + ".";
    return out + "*";
}

// Empty parts are kept, so n separators give n + 1 parts: "2..1" gives "2", "" and "1". Empty text
// gives one empty part, so the result is never empty.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The integer value of a version component: its leading digits ("*" and other text give 0).
long long componentValue(const std::string& text) {
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // The value stops growing once it has twelve digits, far below overflow. Further digits
        // are skipped, so two huge components may compare as equal.
        if (v < 100000000000LL)
            v = v * 10 + (c - '0');
    }
    return v;
}

// The caches folder held: reached from the data folder's handle (no link followed) when it lies
// inside, nullopt with why logged when it cannot be reached.
std::optional<platform::FolderHandle> heldCaches(const std::string& folder, bool make = false) {
    std::string why;
    // An empty folder name means that none is configured; it gives nullopt without a log line.
    auto held = folder.empty() ? std::nullopt : platform::openHeldFolder(folder, make, &why);
    if (!held && !folder.empty())
        ADX_LOG("Bulletins: the caches folder cannot be used: %s", why.c_str());
    return held;
}

} // namespace

// ---- Configuration and creation ----------------------------------------------------------------

AdxBulletinManager::Configuration AdxBulletinManager::Configuration::standard() {
    Configuration c;
    c.serverURL = BuildSettings::bulletinServerURL();
    const auto caches = SearchPaths::current().searchPath(SearchPathDirectory::Caches, UserDomainMask);
    // The folder is opened here only to see whether it can be used; the handle is dropped and
    // later steps open it anew. If that fails, cachesFolder stays unset and control() ends the
    // search early.
    if (!caches.empty() && heldCaches(caches.front(), true))
        c.cachesFolder = caches.front();
    c.appVersion = TESSIVON_VERSION;
    c.vendorIdentifier = platform::Device::vendorIdentifier(platform::DataFolder::shared().get());
    c.rateApp = [] { ADX_LOG("There is no store page to open for an upgrade on this system"); };
    return c;
}

std::shared_ptr<AdxBulletinManager> AdxBulletinManager::make(std::weak_ptr<AdxBulletinManagerDelegate> delegate,
                                                             Configuration configuration) {
    auto manager = std::make_shared<AdxBulletinManager>(std::move(configuration));
    manager->setDelegate(std::move(delegate));
    // The task shares ownership of the manager, as do the request callbacks after it, so the
    // search goes on even if the caller drops the returned pointer. The handler is installed first
    // so that assertions failing in control() on this worker thread are recorded and not just
    // logged.
    platform::dispatch::Queue::global(platform::dispatch::Priority::Default)->async([manager] {
        AdxAssertionHandler::install();
        manager->control();
    });
    return manager;
}

AdxBulletinManager::AdxBulletinManager(Configuration configuration) : configuration_(std::move(configuration)) {
    appVersion_ = configuration_.appVersion;
    wildcardVersion_ = wildcardOf(appVersion_);
}

platform::UserDefaults& AdxBulletinManager::store() const {
    return configuration_.store ? *configuration_.store : platform::UserDefaults::standard();
}

std::string AdxBulletinManager::url(const std::string& fileName, const std::string& forApp) const {
    std::string base = configuration_.serverURL;
    // Trailing slashes go, since the path added below begins with its own. A server given without
    // a scheme is reached over https.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.find("://") == std::string::npos)
        base = "https://" + base;
    // The wildcard's "*" may stand in a path; everything else a name holds is escaped.
    std::string escaped;
    // Each part gets a "*" after it and the last one is dropped again: "2_4_*" splits into "2_4_"
    // and "", becomes "2_4_**" and ends as "2_4_*". A name without "*" is a single part and comes
    // out with none. split() returns at least one part, so there is always a "*" to drop.
    for (const std::string& part : split(fileName, '*'))
        escaped += HttpClient::percentEncode(part) + "*";
    escaped.pop_back();
    return base + "/bulletins/" + HttpClient::percentEncode(forApp) + "/" + escaped;
}

std::string AdxBulletinManager::versionKey(const std::string& name) const {
    return key(kBulletin_V) + name;
}

// In doubt the answer is yes: a name without a stored stamp, or an answer without one, counts as
// new. Stamps are compared as text for equality, not as dates, so an older date on the server also
// counts as new.
bool AdxBulletinManager::isNew(const std::string& name, const std::optional<std::string>& lastModified) const {
    auto stored = store().optionalStringForKey(versionKey(name));
    return !stored || !lastModified || *stored != *lastModified;
}

// The delegate is held weakly and may be gone, in which case the result is dropped. The call runs
// on whatever thread the search has reached; nothing here moves it to the main thread.
void AdxBulletinManager::tellDelegate(bool found) {
    if (auto d = delegate_.lock())
        d->bulletinSearchResult(found);
}

// ---- The search --------------------------------------------------------------------------------

void AdxBulletinManager::control() {
    // Runs before the configuration checks, so entries left by an earlier version are tidied even
    // when no search can follow.
    maintainUserDefaults();
    if (configuration_.serverURL.empty()) {
        ADX_LOG("Bulletins: not configured (this build names no bulletin server)");
        return;
    }
    if (configuration_.cachesFolder.empty()) {
        ADX_LOG("Bulletins: there is no caches folder to keep them in");
        return;
    }
    checkForAppVersionUpgrade();
}

void AdxBulletinManager::maintainUserDefaults() {
    auto& s = store();
    const auto current = s.optionalStringForKey(key(kBulletinCurrentVersion));
    // On the first run there is no earlier version to clean up after, so the version is only
    // noted.
    if (!current) {
        s.setString(key(kBulletinCurrentVersion), appVersion_);
    } else if (*current != appVersion_) {
        const std::string oldName = underscored(*current);
        const std::string oldWildcardName = underscored(wildcardOf(*current));
        const auto pending = s.optionalStringForKey(key(kBulletinPending));
        if (pending && *pending == fileNameOf(oldName)) {
            // Unforced is enough here, as the name of an exact version holds no "*".
            removePendingBulletin(false, s, configuration_.cachesFolder);
        } else if (pending && *pending == fileNameOf(oldWildcardName)) {
            // A wildcard name is kept by an unforced removal, so this one has to be forced. The
            // stamp goes as well: after a change from 2.4.1 to 2.4.2 the wildcard is still
            // "2_4_*", and without a stamp its bulletin counts as new and is downloaded again.
            removePendingBulletin(true, s, configuration_.cachesFolder);
            s.removeObject(versionKey(oldWildcardName));
        }
        s.removeObject(versionKey(oldName));
        s.setString(key(kBulletinCurrentVersion), appVersion_);
    }
    s.synchronize();
    // The system or the user may have emptied the caches folder. A pending name whose file is
    // missing, or which is no plain file name, is forgotten so that the delegate is not told of a
    // bulletin that cannot be shown.
    if (auto pending = s.optionalStringForKey(key(kBulletinPending))) {
        const auto caches = isPlainFileName(*pending) ? heldCaches(configuration_.cachesFolder) : std::nullopt;
        const bool present = caches && caches->exists(*pending);
        if (!present) {
            s.removeObject(key(kBulletinPending));
            s.synchronize();
        }
    }
}

// Asks for the headers only and hands the completion whether the bulletin exists, with its stamp.
// The completion is not called when the request itself fails: the chain stops there and the stored
// stamps and pending name stay as they were, so being offline does not look like a withdrawn
// bulletin.
void AdxBulletinManager::checkForBulletin(const std::string& name, const std::string& forApp,
                                          BulletinCheck completion) {
    HttpClient::Request request;
    request.method = HttpClient::Method::Head;
    request.url = url(fileNameOf(name), forApp);
    // Connecting may not take longer than the whole request is allowed to.
    request.connectTimeout = std::min(request.connectTimeout, configuration_.requestTimeout);
    request.timeout = configuration_.requestTimeout;
    auto self = shared_from_this();
    HttpClient::start(request, [self, completion = std::move(completion)](const HttpClient::Response& r) {
        if (!r.ok()) {
            ADX_LOG("Bulletin Retrieval Failed with error: %s \nURL: %s", r.error->c_str(), r.url.c_str());
            return;
        }
        const auto lastModified = r.header("Last-Modified");
        // A 200 without Last-Modified counts as not found, because later searches could not tell
        // whether that bulletin had changed.
        if (r.statusCode == 200 && lastModified)
            completion(true, lastModified);
        else
            completion(false, std::nullopt);
    });
}

void AdxBulletinManager::download(const std::string& name) {
    // Forgotten before the download starts: if it fails, no stamp is left and the next search sees
    // the bulletin as new and tries again.
    store().removeObject(versionKey(name));
    downloadBulletin(name, configuration_.appFolder);
}

void AdxBulletinManager::downloadBulletin(const std::string& name, const std::string& forApp) {
    HttpClient::Request request;
    request.url = url(fileNameOf(name), forApp);
    request.connectTimeout = std::min(request.connectTimeout, configuration_.requestTimeout);
    request.timeout = configuration_.requestTimeout;
    ADX_LOG("Entered: %s %s", name.c_str(), forApp.c_str());
    ADX_LOG("URL: %s", request.url.c_str());
    auto self = shared_from_this();
    HttpClient::start(request, [self, name](const HttpClient::Response& r) {
        if (!r.ok()) {
            ADX_LOG("Bulletin Retrieval Failed with error: %s \nURL: %s", r.error->c_str(), r.url.c_str());
            return;
        }
        // Unlike a failed write below, this ends the search without telling the delegate.
        if (r.statusCode != 200) {
            ADX_LOG("Bulletin download of %s answered %ld: the search ends", name.c_str(), r.statusCode);
            return;
        }
        auto& s = self->store();
        const std::string fileName = self->fileNameOf(name);
        const auto caches = isPlainFileName(fileName) ? heldCaches(self->configuration_.cachesFolder) : std::nullopt;
        if (caches)
            platform::beforeAct("bulletin cache");
        // The file is written before any key is set, so neither the stamp nor the pending name can
        // refer to a bulletin that was not saved.
        if (!caches || !platform::writeWholeFile(*caches, fileName, r.body, 0600, true)) {
            ADX_LOG("Bulletin %s could not be written to %s", fileName.c_str(),
                    self->configuration_.cachesFolder.c_str());
            self->tellDelegate(false);
            return;
        }
        if (auto lastModified = r.header("Last-Modified"))
            s.setString(self->versionKey(name), *lastModified);
        // The version file is input for the upgrade check, not a bulletin to show, so it does not
        // become pending here. Passing true makes the check read the new file instead of the
        // numbers saved from an older one.
        if (name == kVersionCheckName) {
            s.synchronize();
            self->checkVersionFileForUpgrade(true);
            return;
        }
        s.setString(key(kBulletinPending), fileName);
        s.synchronize();
        self->tellDelegate(true);
    });
}

void AdxBulletinManager::checkForAppVersionUpgrade() {
    // The callbacks capture this pointer to keep the manager alive while a request runs.
    // shared_from_this() needs an owning shared_ptr, so a manager must be created as in make(),
    // not on the stack.
    auto self = shared_from_this();
    checkForBulletin(kVersionCheckName, configuration_.appFolder,
                     [self](bool found, std::optional<std::string> lastModified) {
                         if (!found) {
                             // With the stamp gone, a version file that is put back later counts
                             // as new even if it carries the same date.
                             self->store().removeObject(self->versionKey(kVersionCheckName));
                             self->checkForAppBulletins();
                         } else if (self->isNew(kVersionCheckName, lastModified)) {
                             self->download(kVersionCheckName);
                         } else {
                             self->checkVersionFileForUpgrade(false);
                         }
                     });
}

// Finds the version after the last fitting "V" of the first line and returns the components that
// are there: "News V2.10.3" gives "2", "10" and "3", while "V2.1" gives only "2" and "1". The
// caller accepts exactly three. No match, or a pattern that fails to compile, gives an empty list.
std::vector<std::string> AdxBulletinManager::announcedVersion(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8("\\A.*V(?:(\\d+)\\.)?(?:(\\d+)\\.)?(\\*|\\d+)");
    std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(pattern, 0, status));
    if (U_FAILURE(status))
        return {};
    // The matcher refers to this string and does not copy it, so it must outlive the last group()
    // call.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    matcher->reset(input);
    std::vector<std::vector<std::string>> matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::vector<std::string> groups;
        for (int g = 1; g <= matcher->groupCount(); ++g) {
            if (matcher->start(g, status) < 0)
                continue; // a group that took no part
            std::string part;
            matcher->group(g, status).toUTF8String(part);
            groups.push_back(part);
        }
        std::string whole;
        matcher->group(status).toUTF8String(whole);
        ADX_LOG("%s", whole.c_str());
        matches.push_back(std::move(groups));
    }
    // The pattern is anchored at the start of the text, so there is at most one match and this
    // catches the case of none.
    if (matches.size() != 1)
        return {};
    return matches.front();
}

// Returns true when an upgrade alert was raised; the bulletin search then stops for this run.
// Otherwise it goes on with checkForAppBulletins() and returns false, also when either version
// does not have three components.
bool AdxBulletinManager::checkVersionFileForUpgrade(bool fileJustDownloaded) {
    auto& s = store();
    std::vector<std::string> announced;
    const auto saved = s.optionalStringForKey(key(kBulletinVersionSavedKey));
    // An unchanged version file need not be parsed again while its numbers are saved; without
    // saved numbers the cached file is read.
    if (!fileJustDownloaded && saved) {
        announced = split(*saved, '.');
    } else {
        const auto caches = heldCaches(configuration_.cachesFolder);
        const std::string bytes =
            caches ? platform::readWholeFile(*caches, fileNameOf(kVersionCheckName)).value_or("") : std::string();
        std::string why;
        const std::string text = RtfPlainText::read(bytes, &why).value_or("");
        if (text.empty())
            ADX_LOG("The version file has no text (%s)", why.empty() ? "empty" : why.c_str());
        ADX_LOG("Regular Expression: %s", "\\A.*V(?:(\\d+)\\.)?(?:(\\d+)\\.)?(\\*|\\d+)");
        announced = announcedVersion(text);
        // Only complete versions are saved, so splitting the saved text at its dots gives three
        // components again.
        if (announced.size() == 3) {
            s.setString(key(kBulletinVersionSavedKey), announced[0] + "." + announced[1] + "." + announced[2]);
            s.synchronize();
        }
    }
    const auto running = split(appVersion_, '.');
    if (announced.size() != 3 || running.size() != 3) {
        checkForAppBulletins();
        return false;
    }
    // The first component that differs decides. Announced 2.10.0 against running 2.9.5 is an
    // upgrade, since 10 > 9 as numbers; announced 2.3.9 against 2.4.0 stops at 3 < 4 and the 9 is
    // never looked at. A "*" counts as 0 and so never exceeds the running component.
    for (std::size_t i = 0; i < 3; ++i) {
        const long long a = componentValue(announced[i]), r = componentValue(running[i]);
        if (a > r) {
            raiseUpgradeAlert(announced);
            return true;
        }
        if (a < r)
            break;
    }
    // No upgrade: the version file is no longer worth showing. Other pending bulletins stay.
    if (s.optionalStringForKey(key(kBulletinPending)) == fileNameOf(kVersionCheckName)) {
        // The second button of the upgrade alert makes the version file pending. Once the running
        // version has caught up the entry must go, or checkForAppBulletins() would still find it.
        s.removeObject(key(kBulletinPending));
        s.synchronize();
    }
    checkForAppBulletins();
    return false;
}

void AdxBulletinManager::raiseUpgradeAlert(const std::vector<std::string>& components) {
    char message[512];
    // snprintf cuts a message that does not fit, so long components shorten the text but cannot
    // overrun the buffer.
    std::snprintf(message, sizeof message, kUpgradeAlertMessage, components[0].c_str(), components[1].c_str(),
                  components[2].c_str());
    AlertRequest request;
    request.title = kUpgradeAlertTitle;
    request.message = message;
    request.cancelButtonTitle = kUpgradeNowButton;
    request.otherButtonTitles = {kLaterButton};
    auto self = shared_from_this();
    request.clicked = [self](int index) {
        // Index 0 is the cancel button, which here carries the upgrade title; 1 is the "later"
        // button. Choosing later makes the version file pending and reports it as a find. The
        // saved numbers stay, so the alert comes back on later searches until the running version
        // is no longer behind.
        if (index == 0) {
            if (self->configuration_.rateApp)
                self->configuration_.rateApp();
        } else if (index == 1) {
            auto& s = self->store();
            s.setString(key(kBulletinPending), self->fileNameOf(kVersionCheckName));
            s.synchronize();
            self->tellDelegate(true);
        }
    };
    // The search runs on a worker thread, so showing the alert is left to the main queue. This
    // returns before the alert is up, and the answer arrives through clicked.
    platform::dispatch::asyncMain(
        [request = std::move(request)]() mutable { AlertService::shared().show(std::move(request)); });
}

void AdxBulletinManager::checkForAppBulletins() {
    ADX_LOG("Entered");
    const auto pending = store().optionalStringForKey(key(kBulletinPending));
    // A pending wildcard bulletin may have been replaced on the server, so it is checked again
    // before it is reported. Any other pending bulletin is reported at once, without a request.
    if (pending && pending->find('*') != std::string::npos) {
        checkWildcardBulletin();
        return;
    }
    if (pending) {
        tellDelegate(true);
        return;
    }
    const std::string device = configuration_.vendorIdentifier;
    // Without a device identifier there is no name to ask for, so the chain starts at the exact
    // version.
    if (device.empty()) {
        checkVersionBulletin();
        return;
    }
    auto self = shared_from_this();
    checkForBulletin(device, configuration_.appFolder, [self, device](bool found, std::optional<std::string> stamp) {
        // Found but not new means that this bulletin was fetched before and is no longer pending,
        // so it is not brought up again and the search moves on to the more general names.
        if (found && self->isNew(device, stamp)) {
            self->download(device);
            return;
        }
        if (!found)
            self->store().removeObject(self->versionKey(device));
        self->checkVersionBulletin();
    });
}

void AdxBulletinManager::checkVersionBulletin() {
    // Dots become underscores in the names on the server: version 2.4.1 is asked for as "2_4_1".
    const std::string name = underscored(appVersion_);
    auto self = shared_from_this();
    checkForBulletin(name, configuration_.appFolder, [self, name](bool found, std::optional<std::string> stamp) {
        if (found && self->isNew(name, stamp)) {
            self->download(name);
            return;
        }
        if (!found)
            self->store().removeObject(self->versionKey(name));
        self->checkWildcardBulletin();
    });
}

// The last step of the chain. Unless a request fails or a download is refused, the delegate gets
// its answer from here or from the download started here.
void AdxBulletinManager::checkWildcardBulletin() {
    const std::string name = underscored(wildcardVersion_);
    auto self = shared_from_this();
    checkForBulletin(name, configuration_.appFolder, [self, name](bool found, std::optional<std::string> stamp) {
        auto& s = self->store();
        if (found && self->isNew(name, stamp)) {
            self->download(name);
        } else if (found) {
            // An unchanged wildcard bulletin is still to be shown. If it is pending, its file is
            // already in the cache; if it has been forgotten, it is downloaded again, unlike the
            // device and version bulletins.
            if (s.optionalStringForKey(key(kBulletinPending)))
                self->tellDelegate(true);
            else
                self->download(name);
        } else {
            // The wildcard bulletin has been withdrawn, so a copy still pending from an earlier
            // run is forgotten too and the delegate hears that there is nothing to show.
            s.removeObject(self->versionKey(name));
            s.removeObject(key(kBulletinPending));
            s.synchronize();
            self->tellDelegate(false);
        }
    });
}

// ---- Forgetting the pending bulletin ---------------------------------------------------------

void AdxBulletinManager::removePendingBulletin(bool force) {
    // Works without a manager, on the standard store and the user's caches folder. A manager with
    // its own store or folder must use the other overload.
    const auto caches = SearchPaths::current().searchPath(SearchPathDirectory::Caches, UserDomainMask);
    removePendingBulletin(force, platform::UserDefaults::standard(), caches.empty() ? std::string() : caches.front());
}

void AdxBulletinManager::removePendingBulletin(bool force, platform::UserDefaults& store,
                                               const std::string& cachesFolder) {
    const auto pending = store.optionalStringForKey(key(kBulletinPending));
    ADX_LOG("Entered: %s", pending ? pending->c_str() : "(null)");
    if (!pending)
        return;
    // Wildcard bulletins survive an unforced call and stay pending for the next search.
    if (!force && pending->find('*') != std::string::npos)
        return;
    // Even a forced call leaves the version file alone; its entry is cleared by
    // checkVersionFileForUpgrade() once no upgrade is due.
    if (*pending == std::string(kVersionCheckName) + ".rtf")
        return;
    ADX_LOG("Remove: %s", pending->c_str());
    const auto caches = isPlainFileName(*pending) ? heldCaches(cachesFolder) : std::nullopt;
    if (caches)
        platform::beforeAct("bulletin removal");
    // The name itself is removed, never what a link there names.
    const bool removed = caches && caches->unlink(*pending);
    // After a failed deletion a plain name stays pending so that it can be tried again; if the
    // file is simply missing, the next maintainUserDefaults() drops the entry.
    if (!removed) {
        const std::string why = !isPlainFileName(*pending) ? "not a file name"
                                : !caches                  ? "the caches folder cannot be used"
                                                           : std::strerror(errno);
        ADX_LOG("Deletion of %s failed with error: %s", pending->c_str(), why.c_str());
        // A name that can never be a file of ours would stay pending for ever.
        if (isPlainFileName(*pending))
            return;
    }
    store.removeObject(key(kBulletinPending));
    store.synchronize();
}

} // namespace frame
