// The inventory's acts on single files: the file plans' protection, the pairing of analysis
// results with a renamed recording, and the folders a scan opens, inside the data folder with no
// link followed, and listed whole or not at all.

#include "session/AdxFileSystemModel.h"

#include "platform/Log.h"
#include "session/SessionFilePlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace session {

namespace {

std::mutex scanHookLock;
std::function<void(const std::string&)>& scanHook() {
    static auto* hook = new std::function<void(const std::string&)>;
    return *hook;
}

} // namespace

// The plain files of an open local folder, sorted (a link is none: it is never followed, nor
// removed). nullopt, with the reason in `why`, when the folder cannot be listed whole (it, or an
// entry of it, cannot be read): a part of a listing would make the rest look gone.
std::optional<std::vector<std::string>> AdxFileSystemModel::listWhole(const platform::FolderHandle& folder,
                                                                      std::string& why) {
    std::vector<std::string> names;
    int error = 0;
    const auto entries = folder.list(&error);
    if (!entries) {
        why = std::string("it cannot be read (") + std::strerror(error) + ")";
        ADX_LOG("Cannot list %s: %s", folder.path().c_str(), std::strerror(error));
        return std::nullopt;
    }
    for (const std::string& name : *entries) {
        const auto st = folder.status(name);
        if (!st) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            why = "its entry " + name + " cannot be looked at (" + std::strerror(errno) + ")";
            ADX_LOG("Cannot list %s whole: %s", folder.path().c_str(), why.c_str());
            return std::nullopt;
        }
        if (S_ISREG(st->st_mode))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The owner's words for why a folder of a pass could not be opened.
std::string AdxFileSystemModel::whyNotOpened(int error) {
    switch (error) {
    case ENOENT:
        return "it is not there";
    case ELOOP:
    case ENOTDIR:
    case EXDEV:
        return "it is a link, or is reached through one, which is not followed";
    default:
        return std::string("it cannot be opened (") + std::strerror(error) + ")";
    }
}

bool AdxFileSystemModel::leftAloneByPlans(const platform::FolderHandle& folder, const std::string& name) const {
    const auto identity = folder.self();
    std::lock_guard lock(m_);
    if (planRecordRefused_) {
        ADX_LOG("Left alone (a file plan's record is refused): %s in %s", name.c_str(), folder.path().c_str());
        return true;
    }
    if (identity && unsettledPlanFiles_.count(SessionFilePlan::fileKey(*identity, name))) {
        ADX_LOG("Left alone (named by an unfinished file plan): %s in %s", name.c_str(), folder.path().c_str());
        return true;
    }
    return false;
}

std::shared_ptr<const platform::DataFolder> AdxFileSystemModel::dataFolder() const {
    std::lock_guard lock(m_);
    return dataFolder_ ? dataFolder_ : platform::DataFolder::shared();
}

std::optional<platform::FolderHandle> AdxFileSystemModel::openLocal(const std::string& folder, int* error) const {
    const auto data = dataFolder();
    if (!data) {
        // Never by its path: where the data folder lies is not known without it.
        ADX_LOG("No data folder is held open: the folder %s is not opened by its path", folder.c_str());
        if (error)
            *error = EBADF;
        return std::nullopt;
    }
    if (!data->contains(folder))
        return platform::FolderHandle::openFollowingLinks(folder, error);
    int code = 0;
    auto opened = data->openFolderAt(folder, &code);
    if (!opened) {
        if (code == ELOOP || code == ENOTDIR || code == EXDEV)
            ADX_LOG("The folder %s is a link, or is reached through one, which is not followed: nothing in it is "
                    "listed or removed",
                    folder.c_str());
        if (error)
            *error = code;
    }
    return opened;
}

void AdxFileSystemModel::noteExchanged(const std::string& folder,
                                       const std::optional<platform::FolderHandle>& opened) const {
    const auto data = dataFolder();
    if (!opened || !data || !data->contains(folder))
        return;
    int error = 0;
    const auto now = data->openFolderAt(folder, &error);
    const auto was = opened->self();
    const auto is = now ? now->self() : std::nullopt;
    if (was && is && was->st_dev == is->st_dev && was->st_ino == is->st_ino)
        return;
    ADX_LOG("The folder %s was exchanged during the scan (%s): only the folder as it was opened was tidied, and "
            "nothing at its name now was touched",
            folder.c_str(), now ? "for another folder" : std::strerror(error));
}

void AdxFileSystemModel::setScanHook(std::function<void(const std::string& folder)> hook) {
    std::lock_guard lock(scanHookLock);
    scanHook() = std::move(hook);
}

void AdxFileSystemModel::runScanHook(const std::string& folder) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(scanHookLock);
        hook = scanHook();
    }
    if (hook)
        hook(folder);
}

std::vector<std::string> AdxFileSystemModel::pairSegments(const std::string& oldBase, const std::string& newBase,
                                                          const std::vector<std::string>& names,
                                                          const platform::FolderHandle& folder) {
    std::vector<std::string> paired;
    for (const std::string& name : names) {
        const std::string renamed = newBase + name.substr(oldBase.size());
        if (!folder.renameNoReplace(name, renamed)) {
            if (errno == EEXIST)
                ADX_LOG("Analysis results %s left as they are: %s exists", name.c_str(), renamed.c_str());
            else
                ADX_LOG("Analysis results %s could not take the name of their recording: %s", name.c_str(),
                        std::strerror(errno));
            continue;
        }
        ADX_LOG("Analysis results paired with their recording: %s -> %s", name.c_str(), renamed.c_str());
        paired.push_back(renamed);
    }
    return paired;
}

} // namespace session
