// The application folders: worked out once at launch, the recordings folder chosen by the
// file-sharing setting, and two checks of single files. Inside the data folder every folder is
// reached, and made when missing, from the data folder opened once at the start
// (platform::DataFolder::shared()), no link followed; a folder outside it (the owner's own
// Documents, the packaged samples) is used as named.

#include "frame/AppDelegate.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/DirectoryMethods.h"
#include "frame/SettingsKeys.h"
#include "platform/DataFolder.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace frame {
namespace {

const std::string kSessionSummaries = "Private Documents/Session Summaries";
const std::string kRecordedCommands = "Private Documents/Recorded Commands";
const std::string kSessionRecordings = "Private Documents/Session Recordings";

std::string fileSharingKey() {
    return std::string(settings_keys::kSetting_isiTunesFileSharingEnabled);
}

// Whether `path` lies in the data folder: the one held since the start, else where it would be.
bool inDataFolder(const std::string& path) {
    const auto data = platform::DataFolder::shared();
    return !path.empty() &&
           (data ? data->contains(path)
                 : platform::DataFolder::relativeName(SearchPaths::current().library, path).has_value());
}

// The path of the folder `append` below the search path `directory` ("" when there is none).
std::string folderPath(SearchPathDirectory directory, const std::optional<std::string>& append) {
    const auto paths = SearchPaths::current().searchPath(directory, UserDomainMask);
    return paths.empty() ? std::string() : (append ? (fs::path(paths.front()) / *append).string() : paths.front());
}

// The name a folder of the data folder keeps when it was refused (a link, or no folder, where it
// should be): whatever refuses it later names it, and reaches it only through the data folder with
// no link followed. With no data folder held, nothing inside it is named at all.
std::string refusedFolderName(SearchPathDirectory directory, const std::optional<std::string>& append) {
    return platform::DataFolder::shared() ? folderPath(directory, append) : std::string();
}

// The folder `append` below the search path `directory`. Inside the data folder opened at the
// start it is made (the owner's alone) when missing, and no link is followed on the way: a folder
// exchanged for a link since the start is not used (nullopt). With no data folder held, a folder
// inside it is not reached by its path (nullopt, said in the log). Elsewhere, as it always was.
std::optional<std::string> findOrMakeFolder(SearchPathDirectory directory, const std::optional<std::string>& append,
                                            bool& existed) {
    const auto data = platform::DataFolder::shared();
    const std::string path = folderPath(directory, append);
    if (!data && inDataFolder(path)) {
        ADX_LOG("The folder %s is not made or opened by its path: no data folder is held open", path.c_str());
        return std::nullopt;
    }
    const auto relative = data && !path.empty() ? data->relativeName(path) : std::nullopt;
    if (!relative) {
        DirectoryMethods::DirectoryError error;
        return DirectoryMethods::findOrCreateDirectory(directory, UserDomainMask, append, &error, existed);
    }
    int code = 0;
    existed = data->openFolder(*relative, &code).has_value();
    if (existed)
        return path;
    std::string blockedAt;
    if (!data->makeFolders(*relative, &code, &blockedAt)) {
        const std::string why =
            code == ELOOP ? blockedAt + " is a link, which is not followed" : std::string(std::strerror(code));
        ADX_LOG("The folder %s cannot be used: %s", path.c_str(), why.c_str());
        return std::nullopt;
    }
    return path;
}

// The folder of `path`, opened: inside the data folder from its handle with no link followed, a
// folder the owner named elsewhere as named; with no data folder held, none (said in the log).
std::optional<platform::FolderHandle> openedFolder(const std::string& path) {
    std::string why;
    auto folder = platform::openHeldFolder(path, false, &why);
    if (!folder && !platform::DataFolder::shared())
        ADX_LOG("%s", why.c_str());
    return folder;
}

// Makes the open data folder the owner's alone (an earlier version left it readable by others).
void restrictDataFolderToOwner() {
    const auto data = platform::DataFolder::shared();
    if (!data) {
        ADX_LOG("The data folder's mode is not checked by its path: no data folder is held open");
        return;
    }
    const auto root = data->openFolder(".");
    const auto st = root ? root->self() : std::nullopt;
    if (st && (st->st_mode & 077) != 0 && ::fchmod(root->descriptor(), st->st_mode & 0700) != 0)
        ADX_LOG("The folder %s can be read by other users and its mode cannot be changed: %s", data->path().c_str(),
                std::strerror(errno));
}

} // namespace

void AppDelegate::setFolder(std::string& field, const std::string& value) {
    std::lock_guard lock(m_);
    field = value;
}

std::string AppDelegate::folder(const std::string& field) const {
    std::lock_guard lock(m_);
    return field;
}

std::string AppDelegate::appDirSamples() const {
    return folder(appDirSamples_);
}
std::string AppDelegate::appDirSettings() const {
    return folder(appDirSettings_);
}
std::string AppDelegate::appDirTemporary() const {
    return folder(appDirTemporary_);
}
std::string AppDelegate::appDirDocuments() const {
    return folder(appDirDocuments_);
}
std::string AppDelegate::appDirRecordedCommands() const {
    return folder(appDirRecordedCommands_);
}
std::string AppDelegate::appDirSessionRecordings() const {
    return folder(appDirSessionRecordings_);
}
std::string AppDelegate::appDirHiddenSessionRecordings() const {
    return folder(appDirHiddenSessionRecordings_);
}
std::string AppDelegate::appDirSessionSummaries() const {
    return folder(appDirSessionSummaries_);
}

void AppDelegate::getApplicationFolderFixedPaths() {
    setFolder(appDirSamples_, platform::Resources::path("Sample Files"));
    bool existed = false;
    // Folders left readable by others by an earlier version are mended: the settings hold the
    // mail password (the store makes its own folder the owner's alone, through what it opened)
    // and the data folder the owner's recordings.
    if (inDataFolder(SearchPaths::current().settingsFolder())) {
        setFolder(appDirSettings_, findOrMakeFolder(SearchPathDirectory::ApplicationSupport,
                                                    SearchPaths::current().bundleFolderName(), existed)
                                       .value_or(""));
    } else {
        setFolder(appDirSettings_, DirectoryMethods::applicationSupportBundleDirectory(existed).value_or(""));
        if (!appDirSettings().empty())
            DirectoryMethods::restrictToOwner(appDirSettings());
    }
    restrictDataFolderToOwner();
    setFolder(appDirTemporary_, SearchPaths::current().temporaryDirectory());

    auto documents = findOrMakeFolder(SearchPathDirectory::Documents, std::nullopt, existed);
    if (!documents)
        ADX_FAIL("/Documents/ could not be located");
    setFolder(appDirDocuments_, documents.value_or(""));

    bool summariesExisted = true;
    auto summaries = findOrMakeFolder(SearchPathDirectory::Library, kSessionSummaries, summariesExisted);
    if (!summaries)
        ADX_FAIL("/Library/Private Documents/Session Summaries could not be located");
    setFolder(appDirSessionSummaries_,
              summaries.value_or(refusedFolderName(SearchPathDirectory::Library, kSessionSummaries)));
    isInitialRun_ = !summariesExisted;

    auto commands = findOrMakeFolder(SearchPathDirectory::Library, kRecordedCommands, existed);
    if (!commands)
        ADX_FAIL("/Library/Private Documents/Recorded Commands/ could not be located");
    setFolder(appDirRecordedCommands_,
              commands.value_or(refusedFolderName(SearchPathDirectory::Library, kRecordedCommands)));
}

void AppDelegate::getApplicationFolderVariablePaths() {
    auto& store = platform::UserDefaults::standard();
    if (store.hasKey(fileSharingKey())) {
        if (store.boolForKey(fileSharingKey()))
            setFolder(appDirSessionRecordings_, appDirDocuments());
        else
            assignAppDirSessionRecordings();
        return;
    }
    store.setBool(fileSharingKey(), false);
    store.synchronize();
    assignAppDirSessionRecordings();
}

void AppDelegate::assignAppDirSessionRecordings() {
    bool existed = false;
    auto hidden = findOrMakeFolder(SearchPathDirectory::Library, kSessionRecordings, existed);
    if (!hidden)
        ADX_FAIL("/Library/Private Documents/Session Recordings/ could not be located");
    const std::string named = hidden.value_or(refusedFolderName(SearchPathDirectory::Library, kSessionRecordings));
    setFolder(appDirHiddenSessionRecordings_, named);
    setFolder(appDirSessionRecordings_, named);
}

void AppDelegate::switchSessionRecordingsToAPrivateDirectory() {
    auto& store = platform::UserDefaults::standard();
    if (!store.hasKey(fileSharingKey()) || !store.boolForKey(fileSharingKey()))
        return;
    store.setBool(fileSharingKey(), false);
    store.synchronize();
    assignAppDirSessionRecordings();
}

void AppDelegate::switchSessionRecordingsBackToDocumentsDirectory() {
    auto& store = platform::UserDefaults::standard();
    if (!store.hasKey(fileSharingKey()) || store.boolForKey(fileSharingKey()))
        return;
    store.setBool(fileSharingKey(), true);
    store.synchronize();
    setFolder(appDirSessionRecordings_, appDirDocuments());
}

bool AppDelegate::doesFile(const std::string& name, const std::string& existAtPath) {
    if (!platform::FolderHandle::isPlainName(name))
        return false;
    const auto folder = openedFolder(existAtPath);
    return folder && folder->exists(name);
}

bool AppDelegate::removeZeroLengthFile(const std::string& name, const std::string& atPath) {
    const std::string path = (fs::path(atPath) / name).string();
    const auto folder = platform::FolderHandle::isPlainName(name) ? openedFolder(atPath) : std::nullopt;
    const auto status = folder ? folder->status(name) : std::nullopt;
    if (!status) {
        ADX_LOG("Attributes for %s failed: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (status->st_size != 0)
        return false;
    ADX_LOG("File: %s\tAttributes:\n%s", path.c_str(),
            S_ISREG(status->st_mode) ? "regular file" : (S_ISLNK(status->st_mode) ? "link" : "other"));
    ADX_LOG("Length of %s is: %llu bytes", path.c_str(), static_cast<unsigned long long>(status->st_size));
    // Only a plain empty file is the program's to remove; the name, never what a link names.
    if (!S_ISREG(status->st_mode) && !S_ISLNK(status->st_mode))
        return false;
    if (!folder->unlink(name)) {
        ADX_LOG("Delete of %s failed: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace frame
