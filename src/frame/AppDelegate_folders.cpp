// The application folders: worked out once at launch, the recordings folder chosen by the
// file-sharing setting, and two checks of single files.

#include "frame/AppDelegate.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/DirectoryMethods.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include <filesystem>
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
    using DirectoryMethods::findOrCreateDirectory;
    setFolder(appDirSamples_, platform::Resources::path("Sample Files"));
    bool existed = false;
    setFolder(appDirSettings_, DirectoryMethods::applicationSupportBundleDirectory(existed).value_or(""));
    // Folders left readable by others by an earlier version are mended: the settings hold the
    // mail password and the data folder the owner's recordings.
    if (!appDirSettings().empty())
        DirectoryMethods::restrictToOwner(appDirSettings());
    if (!SearchPaths::current().library.empty())
        DirectoryMethods::restrictToOwner(SearchPaths::current().library);
    setFolder(appDirTemporary_, SearchPaths::current().temporaryDirectory());

    DirectoryMethods::DirectoryError error;
    auto documents =
        findOrCreateDirectory(SearchPathDirectory::Documents, UserDomainMask, std::nullopt, &error, existed);
    if (!documents)
        ADX_FAIL("/Documents/ could not be located");
    setFolder(appDirDocuments_, documents.value_or(""));

    bool summariesExisted = true;
    auto summaries = findOrCreateDirectory(SearchPathDirectory::Library, UserDomainMask, kSessionSummaries, &error,
                                           summariesExisted);
    if (!summaries)
        ADX_FAIL("/Library/Private Documents/Session Summaries could not be located");
    setFolder(appDirSessionSummaries_, summaries.value_or(""));
    isInitialRun_ = !summariesExisted;

    auto commands =
        findOrCreateDirectory(SearchPathDirectory::Library, UserDomainMask, kRecordedCommands, &error, existed);
    if (!commands)
        ADX_FAIL("/Library/Private Documents/Recorded Commands/ could not be located");
    setFolder(appDirRecordedCommands_, commands.value_or(""));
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
    DirectoryMethods::DirectoryError error;
    auto hidden = DirectoryMethods::findOrCreateDirectory(SearchPathDirectory::Library, UserDomainMask,
                                                          kSessionRecordings, &error, existed);
    if (!hidden)
        ADX_FAIL("/Library/Private Documents/Session Recordings/ could not be located");
    setFolder(appDirHiddenSessionRecordings_, hidden.value_or(""));
    setFolder(appDirSessionRecordings_, hidden.value_or(""));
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
    std::error_code ec;
    return fs::exists(fs::path(existAtPath) / name, ec);
}

bool AppDelegate::removeZeroLengthFile(const std::string& name, const std::string& atPath) {
    const fs::path path = fs::path(atPath) / name;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    const auto size = ec ? 0 : fs::file_size(path, ec);
    if (ec || !fs::exists(status)) {
        ADX_LOG("Attributes for %s failed: %s", path.c_str(), ec ? ec.message().c_str() : "no such file");
        return false;
    }
    if (size != 0)
        return false;
    ADX_LOG("File: %s\tAttributes:\n%s", path.c_str(), fs::is_regular_file(status) ? "regular file" : "other");
    ADX_LOG("Length of %s is: %llu bytes", path.c_str(), static_cast<unsigned long long>(size));
    fs::remove(path, ec);
    if (ec) {
        ADX_LOG("Delete of %s failed: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace frame
