// Per-file operations of the cloud manager: paths, state, waits, documents and removal (links,
// moves and renames: AIXiCloudManager_links.cpp).
#include "remote/AIXiCloudManager.h"

#include "platform/Localization.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/UbiquitousItem.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace platform;
using platform::cloud::DownloadingStatus;
using platform::cloud::FileCoordinator;
using platform::cloud::UbiquitousItem;

namespace {

std::string describe(const std::error_code& ec) {
    return std::to_string(ec.value()) + " " + ec.message();
}

// The sub-folder of `path` below `root`, when `path` lies in `root`: "" directly in it.
std::optional<std::string> relativeFolder(const fs::path& path, const std::string& root) {
    // An empty root names no folder, so no path can lie below it.
    if (root.empty())
        return std::nullopt;
    // The comparison works on the text of the paths alone: the file need not exist and links are
    // not followed. Taking the parent first drops the file's name, so with root /c/Documents the
    // path /c/Documents/a/b/x.jpg gives "a/b" and /c/Documents/x.jpg gives ".". Only root is
    // normalised here; the caller normalises path.
    fs::path rel = path.parent_path().lexically_relative(fs::path(root).lexically_normal());
    std::string r = rel.string();
    // Empty means the two paths have no common base, for example one absolute and one relative.
    if (r.empty() || r == "..")
        return std::nullopt;
    // A result such as "../Private/a" climbs out of root, so the file lies elsewhere.
    if (r.rfind("..", 0) == 0)
        return std::nullopt;
    // The caller must tell "directly in root" (an empty string) from "not in root" (no value), so
    // "." is turned into the empty string.
    return r == "." ? std::string() : r;
}

// Runs a block on the queue that asked (its run loop), or the main queue.
void afterOnCallingQueue(double seconds, dispatch::Block block) {
    // A wait that repeats itself comes back here from its own block, so the queue is looked up
    // afresh for each round.
    if (auto* q = dispatch::Queue::current())
        q->after(seconds, std::move(block));
    else
        dispatch::afterMain(seconds, std::move(block));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Paths

std::string AIXiCloudManager::getDocURL(const std::string& name, const SubFolder& folder) const {
    fs::path p(topFolderPath(folder.top));
    if (folder.path && !folder.path->empty())
        p /= *folder.path;
    // Both the sub-folder and the name must be relative: joining an absolute path with "/"
    // discards everything gathered before it.
    return (p / name).string();
}

// Stays below the local root whether or not the cloud is on, unlike getDocURL, which starts from
// the top folder it is given.
std::string AIXiCloudManager::getLocalDocURL(const std::string& name,
                                             const std::optional<std::string>& subFolder) const {
    fs::path p(localRoot());
    if (subFolder && !subFolder->empty())
        p /= *subFolder;
    return (p / name).string();
}

// No value has two meanings here: the file lies directly in a Documents folder, or no such folder
// is above it. Otherwise the result is the folder path between the two, without the file's name.
std::optional<std::string> AIXiCloudManager::getDocumentsSubFolderPath(const std::string& url) const {
    fs::path path = fs::path(url).lexically_normal();
    // The two Documents folders this manager knows answer first, whatever they are named.
    for (const auto& root : {std::optional<std::string>(localRoot()), iCloudDirDocuments()}) {
        if (!root)
            continue;
        // The first root that holds the file settles the answer. A file directly in it returns at
        // once, so the search by name below cannot pick another "Documents" higher up in the path.
        if (auto rel = relativeFolder(path, *root)) {
            if (rel->empty())
                return std::nullopt;
            return rel;
        }
    }
    // Otherwise the nearest folder named "Documents" above the file.
    std::vector<std::string> parts;
    // For /u/Documents/a/b/p.jpg the parts are "/", "u", "Documents", "a", "b" and "p.jpg".
    for (const auto& part : path)
        parts.push_back(part.string());
    if (parts.size() < 2)
        return std::nullopt;
    std::vector<std::string> passed;
    // Starts at the last folder, skipping the file's name: with the six parts above, i begins at
    // 4, passes "b" and "a", and matches at 2. The index is signed so that it can reach -1 and end
    // the loop.
    for (int i = static_cast<int>(parts.size()) - 2; i >= 0; --i) {
        if (parts[i] == kDocumentsFolder) {
            if (passed.empty())
                return std::nullopt;
            std::string out;
            // The folders were collected from the innermost outwards, so they are joined in
            // reverse: "b", "a" becomes "a/b".
            for (auto it = passed.rbegin(); it != passed.rend(); ++it)
                out += (out.empty() ? "" : "/") + *it;
            return out;
        }
        passed.push_back(parts[i]);
    }
    return std::nullopt;
}

// Shortens a path for the log: relative to the cloud root or the local root when it lies in one of
// them, otherwise the last folder and the file's name, so /x/y/z.jpg becomes y/z.jpg.
std::string AIXiCloudManager::getFileNameForLogging(const std::string& url) const {
    fs::path path(url);
    for (const auto& root : {iCloudRoot(), std::optional<std::string>(localRoot())}) {
        if (!root)
            continue;
        fs::path rel = path.lexically_relative(*root);
        if (!rel.empty() && rel.string().rfind("..", 0) != 0)
            return rel.string();
    }
    // The folder's name is empty for a bare file name or a file directly in "/"; then the file's
    // name stands alone.
    fs::path parent = path.parent_path().filename();
    return parent.empty() ? path.filename().string() : (parent / path.filename()).string();
}

// ---------------------------------------------------------------------------------------------
// Existence and state

bool AIXiCloudManager::doesFileExistInStore(const std::string& name, const SubFolder& folder) {
    std::string url = getDocURL(name, folder);
    // With the cloud off the disk alone decides, and a directory of that name does not count as a
    // file.
    if (!iCloudIsOn())
        return UbiquitousItem::exists(url) && !UbiquitousItem::isDirectory(url);
    {
        // A hit in the list answers without asking for the item's state. The lock covers the
        // lookup only and is released before the slower question below.
        std::lock_guard lock(iCloudURLsLock_);
        if (iCloudURLDictionary_ && iCloudURLDictionary_->count(url))
            return true;
    }
    std::error_code ec;
    // A file that is not in the list may still be in the folder, so the item itself is asked. No
    // value means the question failed; false means it was answered with no.
    auto ubiquitous = UbiquitousItem::isUbiquitousItem(url, ec);
    if (!ubiquitous) {
        // A missing file is an ordinary answer and gets the plain message; other errors are logged
        // with their code. Both return false, so the caller cannot tell them apart.
        if (ec.value() == ENOENT)
            ADX_LOG("Does Not Exist in iCloud: %s", getFileNameForLogging(url).c_str());
        else
            ADX_LOG("Error checking file in iCloud: %s", describe(ec).c_str());
        return false;
    }
    if (!*ubiquitous)
        ADX_LOG("Does Not Exist in iCloud: %s", getFileNameForLogging(url).c_str());
    return *ubiquitous;
}

bool AIXiCloudManager::doesDirectoryExistInStore(const std::string& name, const std::optional<std::string>& subFolder) {
    return UbiquitousItem::isDirectory(getDocURL(name, SubFolder::inDocuments(subFolder)));
}

// Looks only at the list, never at the disk. While there is no list, as after resetiCloud drops
// it, the answer is false, the same as for a name that is not in it.
bool AIXiCloudManager::doesDocNameExistsIniCloudURLs(const std::string& name,
                                                     const std::optional<std::string>& subFolder) {
    std::string url = getDocURL(name, SubFolder::inDocuments(subFolder));
    std::lock_guard lock(iCloudURLsLock_);
    return iCloudURLDictionary_ && iCloudURLDictionary_->count(url);
}

// With the cloud on, the list decides; with it off, the local folder does, where a directory of
// the same name also counts as taken.
bool AIXiCloudManager::isFileNameUnique(const std::string& name, const std::optional<std::string>& subFolder) {
    if (iCloudIsOn())
        return !doesDocNameExistsIniCloudURLs(name, subFolder);
    return !UbiquitousItem::exists(getLocalDocURL(name, subFolder));
}

// The item's download state, or nothing (logged) when it cannot be read.
template <class Url>
static auto loggedDownloadingStatus(const Url& url) {
    std::error_code ec;
    auto status = UbiquitousItem::downloadingStatus(url, ec);
    if (!status)
        ADX_LOG("Error: %s", describe(ec).c_str());
    return status;
}

// The strict test: with the cloud on, only the state Current passes. An unreadable state is logged
// and counts as not available.
bool AIXiCloudManager::isFileAvailableInCloud(const std::string& name, const SubFolder& folder) {
    if (!iCloudIsOn())
        return UbiquitousItem::exists(getDocURL(name, folder));
    if (!doesFileExistInStore(name, folder))
        return false;
    auto status = loggedDownloadingStatus(getDocURL(name, folder));
    return status && *status == DownloadingStatus::Current;
}

// The looser companion of isFileAvailableInCloud: every state except NotDownloaded passes, so a
// local copy that is not Current is accepted too.
bool AIXiCloudManager::hasFileBeenDownloadedFromCloud(const std::string& name, const SubFolder& folder) {
    if (!iCloudIsOn())
        return UbiquitousItem::exists(getDocURL(name, folder));
    if (!doesFileExistInStore(name, folder))
        return false;
    auto status = loggedDownloadingStatus(getDocURL(name, folder));
    return status && *status != DownloadingStatus::NotDownloaded;
}

// With the cloud off nothing can have been uploaded, so the answer is no, while the two tests
// above fall back to the file on disk.
bool AIXiCloudManager::hasFileBeenUploadedToCloud(const std::string& name, const SubFolder& folder) {
    if (!iCloudIsOn())
        return false;
    if (!doesFileExistInStore(name, folder))
        return false;
    std::error_code ec;
    auto uploaded = UbiquitousItem::isUploaded(getDocURL(name, folder), ec);
    if (!uploaded) {
        ADX_LOG("Error: %s", describe(ec).c_str());
        return false;
    }
    return *uploaded;
}

// When the cloud is off or the file is not in the store, this returns false and leaves errorText
// as it was, so a caller should clear the text before the call.
bool AIXiCloudManager::getStatusOfFileUploadToCloud(const std::string& name, const SubFolder& folder,
                                                    std::string& errorText) {
    if (!iCloudIsOn() || !doesFileExistInStore(name, folder))
        return false;
    return getStatusOfFileUploadToCloud(getDocURL(name, folder), errorText);
}

// The result and the text are read together: true means uploaded, false with errorText untouched
// means the upload is running, and false with a text set here means it has not started or has
// failed.
bool AIXiCloudManager::getStatusOfFileUploadToCloud(const std::string& url, std::string& errorText) {
    // The entry is copied out so that the lock can be released before the disk is asked and the
    // text is made.
    std::optional<platform::cloud::MetadataItem> item;
    {
        std::lock_guard lock(iCloudURLsLock_);
        if (iCloudURLDictionary_) {
            auto it = iCloudURLDictionary_->find(url);
            if (it != iCloudURLDictionary_->end())
                item = it->second;
        }
    }
    // A file the list has not caught up with yet is as uploaded as any other in the folder.
    if (!item && UbiquitousItem::exists(url))
        return true;
    if (item && item->isUploaded())
        return true;
    // Tested before the error code, so an item that is uploading is not reported as failed.
    if (item && item->isUploading())
        return false;
    // An item that is in neither the list nor the folder has no code either, and gets the "not
    // started" text.
    auto code = item ? item->uploadingErrorCode() : std::nullopt;
    if (!code) {
        errorText = kUploadNotStartedText;
    } else if (*code == 4354) {
        errorText = kUploadQuotaText;
    } else if (*code == 4355) {
        errorText = kUploadServerText;
    } else {
        char buf[256];
        // snprintf cuts a longer text to 255 characters and its terminator. The cast fixes the
        // type of the argument, which a variadic call would not convert to suit the format.
        std::snprintf(buf, sizeof buf, kUploadOtherErrorFormat, static_cast<long>(*code), "upload error");
        errorText = buf;
    }
    return false;
}

// The error is dropped here; the caller sees only a missing date, which removeFile takes as a
// reason not to remove.
std::optional<Date> AIXiCloudManager::getFileCreationDate(const std::string& name, const SubFolder& folder) {
    std::error_code ec;
    return UbiquitousItem::creationDate(getDocURL(name, folder), ec);
}

// ---------------------------------------------------------------------------------------------
// Downloads and waits

void AIXiCloudManager::downloadFileIfNotAvailable(const std::string& name, const SubFolder& folder,
                                                  BoolBlock completion) {
    // Answers at once, before the method returns. It refers to completion itself, so it may be
    // used only until completion is moved into the wait below.
    auto call = [&completion](bool ok) {
        if (completion)
            completion(ok);
    };
    if (!iCloudIsOn())
        return call(false);
    std::string url = getDocURL(name, folder);
    std::error_code ec;
    auto status = UbiquitousItem::downloadingStatus(url, ec);
    if (!status) {
        if (ec)
            ADX_LOG("Error checking online state: %s", describe(ec).c_str());
        else
            ADX_LOG("Could not get downloading state: %s", getFileNameForLogging(url).c_str());
        return call(false);
    }
    if (*status == DownloadingStatus::Current)
        return call(false); // no download was needed
    // A download that is already running is joined, not started a second time. The wait is set up
    // in both cases.
    auto downloading = UbiquitousItem::isDownloading(url, ec);
    if (!downloading)
        return call(false);
    if (!*downloading)
        UbiquitousItem::startDownloading(url, ec);
    // The wait's state is shared because it passes from one timer block to the next and must
    // outlive this call.
    auto wait = std::make_shared<DownloadWait>();
    wait->block = std::move(completion);
    wait->url = url;
    std::weak_ptr<int> life = life_;
    afterOnCallingQueue(0.3, [this, life, wait] {
        // If the manager is gone when the timer fires, life no longer locks and the block ends
        // without touching it; completion is then not called.
        if (life.lock())
            waitForFileDownload(wait);
    });
}

// One round of polling: it either ends the wait through the block or sets the timer for the next
// round. Only the state Current reports true.
void AIXiCloudManager::waitForFileDownload(std::shared_ptr<DownloadWait> wait) {
    auto call = [&wait](bool ok) {
        if (wait->block)
            wait->block(ok);
    };
    std::error_code ec;
    auto status = UbiquitousItem::downloadingStatus(wait->url, ec);
    if (!status)
        return call(false);
    if (*status == DownloadingStatus::Current)
        return call(true);
    float delay = wait->nextDelay;
    // Adds up the planned delays, not the time measured by a clock.
    wait->waited = delay + wait->waited;
    // Passing ten seconds does not end the wait by itself. It ends only if the item then says it
    // is not downloading; a slow download, or one whose state cannot be read, is polled further.
    if (wait->waited > 10.0f) {
        auto downloading = UbiquitousItem::isDownloading(wait->url, ec);
        if (downloading && !*downloading)
            return call(false);
    }
    // Each pause is 0.2 seconds longer than the last, up to five: 1.0 is followed by 1.2, and 4.9
    // by 5.0 rather than 5.1.
    wait->nextDelay = std::min(delay + 0.2f, 5.0f);
    std::weak_ptr<int> life = life_;
    afterOnCallingQueue(wait->nextDelay, [this, life, wait] {
        if (life.lock())
            waitForFileDownload(wait);
    });
}

// False means that no wait was set up and completion will not be called. After true, the answer
// comes through completion, and progress may be called several times before it.
bool AIXiCloudManager::waitForFileUploadedToCloud(const std::string& name, const SubFolder& folder,
                                                  ProgressIndicator progress, BoolBlock completion) {
    if (!doesFileExistInStore(name, folder))
        return false;
    auto wait = std::make_shared<UploadWait>();
    wait->url = getDocURL(name, folder);
    wait->block = std::move(completion);
    wait->progress = std::move(progress);
    std::weak_ptr<int> life = life_;
    afterOnCallingQueue(2.0, [this, life, wait] {
        if (life.lock())
            waitForFileUpload(wait);
    });
    return true;
}

void AIXiCloudManager::waitForFileUpload(std::shared_ptr<UploadWait> wait) {
    std::error_code ec;
    auto uploaded = UbiquitousItem::isUploaded(wait->url, ec);
    // Two cases end the wait: a state that cannot be read and a finished upload. has_value() tells
    // them apart, giving false for the first and true for the second. There is no time limit
    // otherwise.
    if (!uploaded || *uploaded) {
        if (wait->block)
            wait->block(uploaded.has_value());
        return;
    }
    // Stays 0 for a file that is not in the list. The figure is for display only; the end of the
    // wait is decided by isUploaded above.
    double percent = 0;
    {
        std::lock_guard lock(iCloudURLsLock_);
        if (iCloudURLDictionary_) {
            auto it = iCloudURLDictionary_->find(wait->url);
            if (it != iCloudURLDictionary_->end())
                percent = it->second.percentUploaded();
        }
    }
    // Turns a percentage into a fraction, 45 into 0.45. It is called after the lock is released,
    // because the block may use methods of this manager that take the same lock.
    if (wait->progress)
        wait->progress(static_cast<float>(percent / 100.0));
    std::weak_ptr<int> life = life_;
    afterOnCallingQueue(1.0, [this, life, wait] {
        if (life.lock())
            waitForFileUpload(wait);
    });
}

// ---------------------------------------------------------------------------------------------
// Documents

void AIXiCloudManager::saveFile(const std::string& name, const SubFolder& folder, std::optional<Data> content,
                                BoolBlock completion) {
    if (!iCloudIsOn()) {
        saveLocalFile(name, folder, std::move(content), std::move(completion));
        return;
    }
    const std::string url = getDocURL(name, folder);
    std::error_code ec;
    if (!makeOwnFolders(fs::path(url).parent_path().string(), ec)) {
        // The cloud folder went away (or its folder cannot be made): nothing is written.
        ADX_LOG("Saving %s failed: its folder is not there (%s)", getFileNameForLogging(url).c_str(),
                ec.message().c_str());
        // This failure is reported later on the main queue, so completion does not run inside the
        // call to saveFile.
        if (completion)
            dispatch::asyncMain([completion] { completion(false); });
        return;
    }
    // The blocks below hold the document, which keeps it alive until the save and then the close
    // have finished.
    auto document = std::make_shared<AIXiCloudDocument>(url);
    document->setPhoto(std::move(content));
    document->saveToURL(document->fileURL(), platform::cloud::Document::SaveOperation::ForCreating,
                        [document, completion](bool ok) {
                            document->closeWithCompletion([document](bool closed) {
                                if (!closed)
                                    ADX_LOG("Failed to close %s", document->description().c_str());
                            });
                            // The block has the save's result at once, without waiting for the close.
                            if (completion)
                                completion(ok);
                        });
}

void AIXiCloudManager::updateFile(const std::string& name, const std::optional<std::string>& subFolder,
                                  std::optional<Data> content, BoolBlock completion) {
    auto document = std::make_shared<AIXiCloudDocument>(getDocURL(name, SubFolder::inDocuments(subFolder)));
    // The block is mutable so that content can be moved into the document; in a const block the
    // move would fall back to a copy.
    document->openWithCompletion([document, content = std::move(content), completion](bool opened) mutable {
        if (!opened) {
            ADX_LOG("Failed to open %s", document->description().c_str());
            if (completion)
                completion(false);
            return;
        }
        // The order matters: the new content is set, the change is marked, and then the document
        // is closed. No separate save is called, and the result of the close is reported as the
        // result of the update.
        document->setPhoto(std::move(content));
        document->updateChangeCount(platform::cloud::Document::ChangeKind::Done);
        document->closeWithCompletion([completion](bool closed) {
            if (completion)
                completion(closed);
        });
    });
}

void AIXiCloudManager::loadFile(const std::string& name, const std::optional<std::string>& subFolder,
                                PhotoBlock completion) {
    SubFolder folder = SubFolder::inDocuments(subFolder);
    if (!doesFileExistInStore(name, folder)) {
        // A file that vanished after it was listed: reported, and the caller gets no picture.
        ADX_LOG("File does not exist but was checked earlier: %s", name.c_str());
        if (completion)
            completion(std::nullopt);
        return;
    }
    auto document = std::make_shared<AIXiCloudDocument>(getDocURL(name, folder));
    document->openWithCompletion([document, completion](bool opened) {
        if (!opened) {
            ADX_LOG("Failed to open %s", document->description().c_str());
            if (completion)
                completion(std::nullopt);
            return;
        }
        // The picture is handed over before the close is asked for. Nothing was changed, so the
        // result of the close is not looked at.
        if (completion)
            completion(document->photo());
        document->closeWithCompletion({});
    });
}

// Unlike loadFile, this hands the document over still open, and the caller has to close it, for
// example through updateDoc after changing it. A failed open gives a null pointer.
void AIXiCloudManager::loadDoc(const std::string& name, const SubFolder& folder, DocumentBlock completion) {
    auto document = std::make_shared<AIXiCloudDocument>(getDocURL(name, folder));
    document->openWithCompletion([document, completion](bool opened) {
        if (!opened) {
            ADX_LOG("Failed to open %s", document->description().c_str());
            if (completion)
                completion(nullptr);
            return;
        }
        if (completion)
            completion(document);
    });
}

// The second half of a change begun with loadDoc: it marks the document as changed and closes it,
// so the caller should not go on using it as an open one.
void AIXiCloudManager::updateDoc(const std::shared_ptr<AIXiCloudDocument>& document, BoolBlock completion) {
    if (!document) {
        if (completion)
            completion(false);
        return;
    }
    document->updateChangeCount(platform::cloud::Document::ChangeKind::Done);
    document->closeWithCompletion([completion](bool closed) {
        if (completion)
            completion(closed);
    });
}

// ---------------------------------------------------------------------------------------------
// Removal

void AIXiCloudManager::removeFile(const std::string& name, const SubFolder& folder, bool immediately,
                                  BoolBlock completion) {
    std::string url = getDocURL(name, folder);
    // With the cloud off the file is removed during this call; the age rule and the immediately
    // flag play no part.
    if (!iCloudIsOn()) {
        const bool ok = removeLocalItem(url);
        if (completion)
            completion(ok);
        return;
    }
    if (!immediately) {
        // Removed only well after the last import (ten days past the file's creation).
        double lastImport = UserDefaults::standard().doubleForKey(kLastImportKey);
        auto created = getFileCreationDate(name, folder);
        // 864000 seconds are ten days of 86400. A file created at 1000000 is removed only if the
        // last import came after 1864000; the present time is not looked at. Without a creation
        // date the removal is put off too.
        if (!created || lastImport - created->timeIntervalSince1970() <= 864000.0) {
            ADX_LOG("Remove of %s deferred: not old enough since the last import", getFileNameForLogging(url).c_str());
            if (completion)
                completion(false);
            return;
        }
    }
    background(fileManipulationSerialQueue_, [this, url, completion] {
        std::error_code ec;
        // The block removes the path it is handed rather than url, and leaves its error in ec,
        // which is read straight afterwards.
        FileCoordinator::coordinateWritingItemAt(
            url, [&](const std::string& path) { FileCoordinator::removeItem(path, ec); });
        bool ok = !ec || ec.value() == ENOENT; // a file already gone is removed
        {
            std::lock_guard lock(stateM_);
            // A success clears the error of an earlier call. The value is stored before completion
            // runs, so completion can read it through lastErrorOccurrence, and the lock is free
            // again by then.
            lastErrorOccurrence_ = ok ? std::error_code() : ec;
        }
        if (!ok)
            ADX_LOG("Remove: %s Error: %s", getFileNameForLogging(url).c_str(), describe(ec).c_str());
        if (completion)
            completion(ok);
    });
}

// Differs from removeFile in three ways: there is no age rule, a directory that is already gone
// counts as an error with the cloud on, and the error is logged but not kept for
// lastErrorOccurrence.
void AIXiCloudManager::removeDirectory(const std::string& name, const std::optional<std::string>& subFolder,
                                       BoolBlock completion) {
    std::string url = getDocURL(name, SubFolder::inDocuments(subFolder));
    if (!iCloudIsOn()) {
        const bool ok = removeLocalItem(url);
        if (completion)
            completion(ok);
        return;
    }
    background(dispatch::Queue::global(dispatch::Priority::Default), [this, url, completion] {
        std::error_code ec;
        FileCoordinator::coordinateWritingItemAt(
            url, [&](const std::string& path) { FileCoordinator::removeItem(path, ec); });
        if (ec)
            ADX_LOG("Remove Directory: %s Error: %s", getFileNameForLogging(url).c_str(), describe(ec).c_str());
        if (completion)
            completion(!ec);
    });
}

std::error_code AIXiCloudManager::lastErrorOccurrence() const {
    // removeFile writes this value on a background queue, so it is copied under the same lock.
    std::lock_guard lock(stateM_);
    return lastErrorOccurrence_;
}
