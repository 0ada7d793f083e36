// Bulk transfers of the cloud manager: every local Documents file into the container, every
// container file back into the local folders, downloads, evictions and local removal.
#include "remote/AIXiCloudManager.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/UbiquitousItem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;
using platform::cloud::DownloadingStatus;
using platform::cloud::FileCoordinator;
using platform::cloud::UbiquitousItem;

namespace {

// A path that ends in a slash has no last component and gives an empty string.
std::string lastComponent(const std::string& path) {
    return fs::path(path).filename().string();
}

} // namespace

// Copies one file's bytes into the local folder that local names. When it returns false, error
// holds a non-zero code, which iCloudToLocalImpl2 reads to tell a file that already exists from
// other failures.
bool AIXiCloudManager::copyIntoLocalFolder(const std::string& source, const std::string& local,
                                            std::error_code& error) const {
    // The local folder is reached from the data folder's handle and the copy made there under a
    // temporary name, so a folder exchanged for a link never sends the copy elsewhere, and a
    // file already there is kept.
    std::string why;
    const auto folder = platform::openHeldFolder(fs::path(local).parent_path().string(), true, &why);
    if (!folder) {
        // ENOENT stands in when errno is zero, because a zero code would read as success to the
        // caller.
        error = std::error_code(errno ? errno : ENOENT, std::generic_category());
        ADX_LOG("The local folder of %s cannot be used: %s", lastComponent(local).c_str(), why.c_str());
        return false;
    }
    platform::beforeAct("cloud copy");
    // The source is opened only once the folder is held, so the early return above has no
    // descriptor to close. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    const bool ok = platform::copyWholeFile(fd, *folder, lastComponent(local), 0600, false, &why);
    // Saved before close, which may overwrite errno.
    const int code = errno;
    ::close(fd);
    // EIO is the fallback for a failure that left errno at zero, so error still reads as an error.
    if (!ok)
        error = std::error_code(code ? code : EIO, std::generic_category());
    return ok;
}

// Lists full paths folder by folder, in the order documentFolders gives, without descending
// further. The entries are not filtered by kind, so a directory inside a folder is listed too.
// Without a folder list the result is empty.
std::vector<std::string> AIXiCloudManager::localFileSet() const {
    std::vector<std::string> out;
    auto folders = documentFolders();
    if (!folders)
        return out;
    fs::path root(localRoot());
    for (const auto& entry : *folders) {
        // An empty entry stands for the local root itself.
        fs::path folder = entry.empty() ? root : root / entry;
        std::error_code ec;
        std::vector<std::string> names;
        // The error_code forms do not throw: a folder that cannot be opened adds nothing, and an
        // error midway ends that folder but keeps the names read so far.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().string());
        // A directory iterator gives no particular order; sorting makes the sequence repeatable.
        std::sort(names.begin(), names.end());
        out.insert(out.end(), names.begin(), names.end());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Local to the container

void AIXiCloudManager::localToiCloud() {
    // The transfer compares its targets with the container's list, so it cannot start before that
    // list is ready.
    if (!iCloudURLsReady()) {
        moveLocalToiCloud_ = true; // the next processing pass starts it
        return;
    }
    localToiCloudImpl();
}

void AIXiCloudManager::localToiCloudImpl() {
    // exchange sets the flag and returns its old value in one step, so of two simultaneous calls
    // just one starts a transfer. checkFilesMovedToiCloud clears it at the end.
    if (moveLocalToiCloudIsInProgress_.exchange(true))
        return;
    // The work pauses and polls for seconds at a time, so it runs on a background queue and not on
    // the caller's thread.
    background(iCloudStateChangeProcessingQueue_, [this] { localToiCloudImpl2(); });
}

// Walks the local files, hands each missing one to a background job that moves it, and passes the
// expected targets to checkFilesMovedToiCloud, which waits for them and ends the transfer.
void AIXiCloudManager::localToiCloudImpl2() {
    numberOfFilesToBeCopiedToiCloud_ = 0;
    numberOfFilesCopiedToiCloud_ = 0;
    if (!iCloudIsOn() || !iCloudRoot()) {
        // Without the container the targets would be the local files themselves.
        ADX_LOG("The cloud is not in use: no files moved");
        // An empty list skips the waiting, but still clears the in-progress flag and tells the
        // delegate that the transfer is over.
        checkFilesMovedToiCloud({});
        return;
    }
    auto extensions = iCloudFileExtensions();
    {
        // Emptied before the first job is queued; a failure left from an earlier run would make
        // the wait drop a target of this one.
        std::lock_guard lock(failedMovesM_);
        failedMoves_.clear();
    }
    std::vector<std::string> targets;
    std::int64_t dispatched = 0;
    for (const auto& file : localFileSet()) {
        if (!alive_)
            return;
        // Slows the queueing while more than five files are outstanding: with 8 dispatched and 2
        // done, 2 < 3 holds and the loop waits a second. It is one pause per file, not a wait
        // until the backlog is gone.
        if (numberOfFilesCopiedToiCloud_ < dispatched - 5) {
            ADX_LOG("Number of files queued to be copied to iCloud %lld",
                    static_cast<long long>(dispatched - numberOfFilesCopiedToiCloud_));
            pause(1.0);
        }
        std::string ext = fs::path(file).extension().string();
        // extension() keeps its dot, while the set is searched without one: ".txt" becomes "txt".
        // A name without an extension stays empty.
        if (!ext.empty())
            ext.erase(0, 1);
        if (!extensions.count(ext))
            continue; // exact, letter case included

        ++numberOfFilesToBeCopiedToiCloud_;
        std::string name = lastComponent(file);
        auto sub = getDocumentsSubFolderPath(file);
        // getDocURL gives the container address here because the cloud was found on above;
        // getLocalDocURL gives the local one whatever the setting.
        std::string target = getDocURL(name, SubFolder::inDocuments(sub));
        std::string source = getLocalDocURL(name, sub);
        bool present;
        {
            // The lock covers just the lookup, so it is not held during the pauses or the moves.
            // With no dictionary yet, the target counts as missing.
            std::lock_guard lock(iCloudURLsLock_);
            present = iCloudURLDictionary_ && iCloudURLDictionary_->count(target);
        }
        if (present) {
            ADX_LOG("Target already exists: %s", getFileNameForLogging(target).c_str());
            // Counted as done at once, since dispatched rises for this file too and the backlog
            // would otherwise appear to grow.
            ++numberOfFilesCopiedToiCloud_;
        } else {
            targets.push_back(target);
            // Source and target are captured by value, as the job can run after this loop
            // iteration has ended.
            background(dispatch::Queue::global(dispatch::Priority::Default), [this, source, target] {
                std::error_code ec;
                bool ok = false;
                // Nothing is moved where a cloud folder that went away was.
                if (makeOwnFolders(fs::path(target).parent_path().string(), ec))
                    FileCoordinator::coordinateWritingItemAt(
                        target, [&](const std::string& path) { ok = FileCoordinator::moveItem(source, path, ec); });
                if (ok) {
                    ADX_LOG("Moved %s to %s", source.c_str(), getFileNameForLogging(target).c_str());
                    ++numberOfFilesCopiedToiCloud_;
                } else {
                    ADX_LOG("Failed to move %s to %s: %s", source.c_str(), getFileNameForLogging(target).c_str(),
                            ec.message().c_str());
                    // Jobs can run at the same time as each other and as the waiting loop, so the
                    // set is changed under its lock. The target entered here is the same string as
                    // in targets, which lets the wait drop it.
                    std::lock_guard lock(failedMovesM_);
                    failedMoves_.insert(target);
                }
            });
        }
        ++dispatched;
    }
    checkFilesMovedToiCloud(std::move(targets));
}

// Polls about once a second until each target has either failed or appeared in the container's
// list. A finished move is not enough: the file must show up in iCloudURLDictionary_.
void AIXiCloudManager::checkFilesMovedToiCloud(std::vector<std::string> targets) {
    double lastProgress = Clock::mediaTime();
    size_t lastCount = targets.size();
    while (!targets.empty() && alive_) {
        {
            // A target whose move failed never arrives: stop waiting for it.
            std::lock_guard lock(failedMovesM_);
            auto failed = [&](const std::string& t) { return failedMoves_.count(t) > 0; };
            targets.erase(std::remove_if(targets.begin(), targets.end(), failed), targets.end());
        }
        {
            // Taken after the other lock has been released, so the two are never held together
            // here.
            std::lock_guard lock(iCloudURLsLock_);
            if (iCloudURLDictionary_) {
                auto arrived = [&](const std::string& t) { return iCloudURLDictionary_->count(t) > 0; };
                targets.erase(std::remove_if(targets.begin(), targets.end(), arrived), targets.end());
            }
        }
        if (targets.empty())
            break;
        // The stall limit runs from the last time the list got shorter, not from the start, so a
        // long transfer goes on as long as files keep arriving.
        if (targets.size() < lastCount) {
            lastCount = targets.size();
            lastProgress = Clock::mediaTime();
        } else if (Clock::mediaTime() - lastProgress > transferStallLimit_) {
            ADX_LOG("Gave up waiting for %zu files to reach the cloud list", targets.size());
            break;
        }
        if (!pause(1.0))
            break;
    }
    // Cleared before the delegate is told, so a callback that starts another transfer is not
    // turned away by the guard. This point is also reached after giving up, so completion does not
    // mean that all files arrived.
    moveLocalToiCloudIsInProgress_ = false;
    processOnMain(
        [this] { notifyDelegate([](AIXiCloudDelegate& d) { d.filesQueuedToMoveFromLocalToiCloudIsComplete(); }); });
}

// ---------------------------------------------------------------------------------------------
// The container back to local

void AIXiCloudManager::iCloudToLocal() {
    // As in the other direction, an unready list leaves only a flag behind and the request waits.
    if (!iCloudURLsReady()) {
        copyiCloudToLocal_ = true;
        return;
    }
    iCloudToLocalImpl();
}

void AIXiCloudManager::iCloudToLocalImpl() {
    // Lets one copy run at a time; checkFilesCopiedLocally clears the flag once the copies have
    // been waited for.
    if (copyiCloudToLocalIsInProgress_.exchange(true))
        return;
    background(iCloudStateChangeProcessingQueue_, [this] { iCloudToLocalImpl2(); });
}

// Works on its own copy of the container list, taking out files as they are dealt with and passing
// over offline ones until a later pass. The container's files are copied, not removed.
void AIXiCloudManager::iCloudToLocalImpl2() {
    std::vector<std::string> remaining;
    if (auto urls = iCloudURLs())
        remaining = *urls;
    numberOfFilesMovedToLocal_ = 0;
    numberOfFilesToBeMovedToLocal_ = static_cast<std::int64_t>(remaining.size());
    // Requested before the loop, so that files offline now can become current by a later pass.
    downloadAllFiles();

    std::set<std::string> existing;
    for (const auto& f : localFileSet())
        existing.insert(lastComponent(f));
    std::vector<std::string> copied;
    size_t index = 0;
    std::int64_t queued = 0;
    bool progress = true;
    double idleSince = Clock::mediaTime();
    // Erasing moves the next file into the same index, so index advances only past offline files.
    // With A, B, C and B offline, A is copied, B skipped, C copied, and the next pass starts with
    // B alone.
    while (!remaining.empty() && alive_) {
        if (index >= remaining.size()) {
            // End of a pass. A pass that copied nothing waits a second before the next, and
            // files that stay offline are given up after the stall limit.
            if (!progress) {
                if (Clock::mediaTime() - idleSince > transferStallLimit_) {
                    ADX_LOG("Gave up on %zu files that stayed offline in the cloud", remaining.size());
                    break;
                }
                if (!pause(1.0))
                    return;
            } else {
                // Something was handled in this pass, so the stall clock restarts and the next
                // pass begins without a pause.
                idleSince = Clock::mediaTime();
            }
            progress = false;
            index = 0;
            continue;
        }
        std::string url = remaining[index];
        std::string name = lastComponent(url);
        auto sub = getDocumentsSubFolderPath(url);
        std::string local = getLocalDocURL(name, sub);
        if (existing.count(name)) {
            ADX_LOG("Already Exists: %s", name.c_str());
            remaining.erase(remaining.begin() + static_cast<long>(index));
            ++numberOfFilesMovedToLocal_;
            ++queued;
            continue;
        }
        std::error_code ec;
        auto status = UbiquitousItem::downloadingStatus(url, ec);
        // Only a current file is read here; copying one whose content is not yet up to date would
        // leave a stale or incomplete local file.
        if (status && *status == DownloadingStatus::Current) {
            ADX_LOG("Being Queued for Download: %s", getFileNameForLogging(url).c_str());
            std::error_code cerr;
            bool ok = false;
            // ok, cerr and copied are used right after this call, so it must have run the block by
            // the time it returns.
            FileCoordinator::coordinateReadingItemAt(
                url, [&](const std::string& path) { ok = copyIntoLocalFolder(path, local, cerr); });
            if (ok) {
                ADX_LOG("Copied %s to %s", getFileNameForLogging(url).c_str(), local.c_str());
                copied.push_back(local);
            } else {
                ADX_LOG("Failed to copy %s to %s: %d %s", getFileNameForLogging(url).c_str(), local.c_str(),
                        cerr.value(), cerr.message().c_str());
                // A copy that exists already counts as there; any other failure (a full disk,
                // a folder we may not write) is reported and the transfer goes on.
                if (cerr.value() == EEXIST)
                    copied.push_back(local);
                else
                    ADX_LOG("Failed to copy file back locally");
            }
            // Counts failures too, so the number can reach the total. A file whose copy failed
            // also leaves the list below and is not tried again in this transfer.
            ++numberOfFilesMovedToLocal_;
            progress = true;
            remaining.erase(remaining.begin() + static_cast<long>(index));
            ++queued;
        } else {
            // Not current, or its state cannot be read (a file that vanished): offline.
            ADX_LOG("Offline in Cloud: %s", getFileNameForLogging(url).c_str());
            ++index;
        }
        if (numberOfFilesMovedToLocal_ < queued - 10) {
            ADX_LOG("Number of files queued to be moved locally %lld",
                    static_cast<long long>(queued - numberOfFilesMovedToLocal_));
            if (!pause(1.0))
                return;
        }
    }
    checkFilesCopiedLocally(std::move(copied));
}

// The counterpart of checkFilesMovedToiCloud: rereads the local folders about once a second until
// the copies are seen there, or until nothing new has turned up for longer than the stall limit.
// An empty list finishes at once.
void AIXiCloudManager::checkFilesCopiedLocally(std::vector<std::string> copied) {
    ADX_LOG("Started");
    double lastProgress = Clock::mediaTime();
    size_t lastCount = copied.size();
    while (!copied.empty() && alive_) {
        std::set<std::string> local;
        for (const auto& f : localFileSet())
            local.insert(lastComponent(f));
        copied.erase(std::remove_if(copied.begin(), copied.end(),
                                    [&](const std::string& c) { return local.count(lastComponent(c)) > 0; }),
                     copied.end());
        if (copied.empty())
            break;
        if (copied.size() < lastCount) {
            lastCount = copied.size();
            lastProgress = Clock::mediaTime();
        } else if (Clock::mediaTime() - lastProgress > transferStallLimit_) {
            ADX_LOG("Gave up waiting for %zu local copies", copied.size());
            break;
        }
        if (!pause(1.0))
            break;
    }
    // The flag falls before the notice is queued to the main thread, so a delegate can ask for a
    // new copy from within its callback.
    copyiCloudToLocalIsInProgress_ = false;
    processOnMain(
        [this] { notifyDelegate([](AIXiCloudDelegate& d) { d.fileTransferFromiCloudToLocalIsComplete(); }); });
}

// ---------------------------------------------------------------------------------------------
// Whole-list operations

void AIXiCloudManager::downloadAllFiles() {
    // Works on the list as it is at this moment; with no list there is nothing to request.
    auto urls = iCloudURLs();
    if (!urls)
        return;
    for (const auto& url : *urls)
        downloadFileIfNotAvailable(url);
}

// Asks for the local content of the listed files to be dropped, except those that match a pattern
// for immediate download. One failed eviction is logged and the rest still follow.
void AIXiCloudManager::evictAllFiles() {
    auto urls = iCloudURLs();
    if (!urls)
        return;
    auto patterns = filePatternsToDownloadImmediately();
    for (const auto& url : *urls) {
        // A pattern is plain text searched for anywhere in the address, folders included, not a
        // wildcard or an ending: ".txt" would also keep "a.txt.bak".
        bool stays = std::any_of(patterns.begin(), patterns.end(),
                                 [&](const std::string& p) { return url.find(p) != std::string::npos; });
        if (stays)
            continue;
        std::error_code ec;
        if (!UbiquitousItem::evict(url, ec))
            ADX_LOG("Error occurred starting download: %s", ec.message().c_str());
    }
}
