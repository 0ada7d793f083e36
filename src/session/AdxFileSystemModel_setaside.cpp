// What the scan cannot match is set aside, never removed, and put back when its session is seen
// again: moved between folders held open, with no link followed at any step, never over a file
// that is there, and said.

#include "session/AdxFileSystemModel.h"

#include "platform/DataFolder.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel_scan.h"
#include "session/OwnerReporting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace session {

using namespace inventory;

namespace {

OwnerReporting& setAsideReporting() {
    static auto* reporting = new OwnerReporting; // a scan may outlive the statics
    return *reporting;
}

// The name a file set aside takes: its own, or, with an earlier file of that name there, the same
// after "(N) " (its kind kept; such a name belongs to no session, so it is never put back by
// itself: the owner sees both).
std::string numberedName(const std::string& name, int n) {
    return n <= 1 ? name : "(" + std::to_string(n) + ") " + name;
}

// Moves the plain file `name` of `from` to the name `to` of `into`, never over an entry there
// (false, errno EEXIST). Between two disks the file is copied whole with its mode and times, and
// the original is removed only once the copy is durable in place; a long copy is said while it
// lasts (`doing` names the act in those words).
bool moveBetween(const platform::FolderHandle& from, const std::string& name, const platform::FolderHandle& into,
                 const std::string& to, std::string& why, const char* doing) {
    const std::string source = from.pathOf(name), target = into.pathOf(to);
    const auto progress = [&](const platform::CopyProgress& p) {
        const std::string text =
            p.done ? std::string(doing) + " " + source + " onto another disk: all " + platform::sizeInWords(p.total) +
                         " are copied to " + target + "."
                   : std::string(doing) + " " + source + " onto another disk (" + target + "): " +
                         platform::sizeInWords(p.copied) + " of " + platform::sizeInWords(p.total) +
                         " copied so far. The look over your recordings goes on once it is copied.";
        ADX_LOG("%s", text.c_str());
        setAsideReporting().tell(text);
    };
    return platform::moveFile(from, name, into, to, &why, progress);
}

std::string files(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

} // namespace

std::string AdxFileSystemModel::setAsideFolderOf(const std::string& summariesFolder) {
    if (summariesFolder.empty())
        return {};
    return (fs::path(platform::DataFolder::normalPath(summariesFolder)).parent_path() / "Set Aside").string();
}

const platform::FolderHandle*
AdxFileSystemModel::setAsideOriginFolder(ScanState& scan, const platform::FolderHandle& origin, bool make) const {
    // Named after the folder the files came from, so that the owner sees where each belongs.
    std::string originName = fs::path(platform::DataFolder::normalPath(origin.path())).filename().string();
    if (!platform::FolderHandle::isPlainName(originName))
        originName = "Other";
    if (auto it = scan.setAsideOrigins.find(originName); it != scan.setAsideOrigins.end())
        return &it->second;
    const auto data = dataFolder();
    const auto relative = data && !scan.setAsideFolder.empty() ? data->relativeName(scan.setAsideFolder) : std::nullopt;
    if (!relative) {
        if (make)
            ADX_LOG("No set-aside folder inside the data folder (%s): what cannot be matched stays where it is",
                    scan.setAsideFolder.c_str());
        return nullptr;
    }
    int error = 0;
    std::string blockedAt;
    const std::string inside = *relative + "/" + originName;
    auto opened = make ? data->makeFolders(inside, &error, &blockedAt) : data->openFolder(inside, &error);
    if (!opened) {
        if (make)
            ADX_LOG("The set-aside folder %s/%s cannot be used (%s%s): what cannot be matched stays where it is",
                    scan.setAsideFolder.c_str(), originName.c_str(), error == ELOOP ? "a link is not followed: " : "",
                    error == ELOOP ? blockedAt.c_str() : std::strerror(error));
        return nullptr;
    }
    return &scan.setAsideOrigins.emplace(originName, std::move(*opened)).first->second;
}

void AdxFileSystemModel::setAsideIn(ScanState& scan, const platform::FolderHandle& folder, const std::string& name) {
    if (leftAloneByPlans(folder, name))
        return;
    // What a copy cut short left is no file of the owner's: it is cleared, never set aside.
    if (platform::isTemporaryName(name)) {
        if (!planRecordRefused())
            platform::clearLeftTemporary(folder, name);
        return;
    }
    // Only a plain file of the folder as it was opened: never a folder, never what a link names.
    const auto st = folder.status(name);
    if (!st || !S_ISREG(st->st_mode)) {
        ADX_LOG("Not set aside: %s %s", folder.pathOf(name).c_str(), st ? "is not a plain file" : std::strerror(errno));
        return;
    }
    const platform::FolderHandle* into = setAsideOriginFolder(scan, folder, true);
    if (!into)
        return;
    std::string why;
    for (int n = 1; n <= 1000; ++n) {
        const std::string to = numberedName(name, n);
        if (moveBetween(folder, name, *into, to, why, "Setting aside")) {
            ++scan.setAsideCount;
            ADX_LOG("Set aside (its session's recording was not seen, or it is no session's): %s -> %s",
                    folder.pathOf(name).c_str(), into->pathOf(to).c_str());
            return;
        }
        if (errno != EEXIST)
            break;
        why = "too many files of that name are set aside";
    }
    ADX_LOG("Not set aside, left where it is: %s (%s)", folder.pathOf(name).c_str(), why.c_str());
}

void AdxFileSystemModel::putBack(ScanState& scan, const platform::FolderHandle& folder, std::vector<std::string>& names,
                                 const std::function<bool(const std::string& name)>& belongs) {
    if (planRecordRefused())
        return;
    // A put back across two disks cut short leaves its copy's temporary in the folder.
    std::erase_if(names, [&](const std::string& name) { return platform::clearLeftTemporary(folder, name); });
    const platform::FolderHandle* from = setAsideOriginFolder(scan, folder, false);
    if (!from)
        return;
    const auto entries = from->list();
    if (!entries)
        return;
    std::vector<std::string> candidates = *entries;
    std::sort(candidates.begin(), candidates.end());
    bool added = false;
    for (const std::string& name : candidates) {
        const auto st = from->status(name);
        if (!st || !S_ISREG(st->st_mode) || !belongs(name))
            continue;
        std::string why;
        if (!moveBetween(*from, name, folder, name, why, "Putting back")) {
            ADX_LOG("Not put back: %s (%s)", from->pathOf(name).c_str(),
                    errno == EEXIST ? (folder.pathOf(name) + " is there").c_str() : why.c_str());
            continue;
        }
        ++scan.putBackCount;
        ADX_LOG("Put back, its session's recording is seen again: %s -> %s", from->pathOf(name).c_str(),
                folder.pathOf(name).c_str());
        names.push_back(name);
        added = true;
    }
    if (added)
        std::sort(names.begin(), names.end());
}

std::size_t AdxFileSystemModel::countSetAside(const std::string& folder) const {
    const auto data = dataFolder();
    const auto relative = data && !folder.empty() ? data->relativeName(folder) : std::nullopt;
    const auto root = relative ? data->openFolder(*relative) : std::nullopt;
    const auto origins = root ? root->list() : std::nullopt;
    std::size_t held = 0;
    for (const std::string& origin : origins.value_or(std::vector<std::string>())) {
        const auto st = root->status(origin);
        const auto inside = st && S_ISDIR(st->st_mode) ? root->openFolder(origin) : std::nullopt;
        for (const std::string& name :
             inside ? inside->list().value_or(std::vector<std::string>()) : std::vector<std::string>()) {
            // A set-aside copy cut short is no file set aside: it is cleared (the original was
            // still in its place), and never counted.
            if (platform::isTemporaryName(name)) {
                if (!planRecordRefused())
                    platform::clearLeftTemporary(*inside, name);
                continue;
            }
            const auto file = inside->status(name);
            held += file && S_ISREG(file->st_mode) ? 1 : 0;
        }
    }
    return held;
}

AdxFileSystemModel::SetAside AdxFileSystemModel::setAside() const {
    std::lock_guard lock(m_);
    return setAside_;
}

std::string AdxFileSystemModel::setAsideText(const SetAside& setAside) {
    std::string words;
    if (setAside.held > 0) {
        words = files(setAside.held) + " that could not be matched with a session of yours (summaries whose " +
                "recording was not found, a picture or track without its recording, a copy in the wrong folder, " +
                "a file of an unknown kind) " + (setAside.held == 1 ? "is" : "are") + " set aside in " +
                setAside.folder + ", in a folder named after the one " + (setAside.held == 1 ? "it" : "each") +
                " came from";
        if (setAside.setAsideNow > 0)
            words += " (" + files(setAside.setAsideNow) + " set aside just now)";
        words += ". Nothing was removed: what belongs to a session goes back by itself when the session's "
                 "recording is found again (a disk mounted, a folder brought back), and what you do not want "
                 "you may delete yourself.";
    }
    if (setAside.putBackNow > 0)
        words += std::string(words.empty() ? "" : " ") + files(setAside.putBackNow) + " set aside earlier in " +
                 setAside.folder + " went back to " + (setAside.putBackNow == 1 ? "its session" : "their sessions") +
                 ", whose recordings are found again.";
    return words;
}

void AdxFileSystemModel::setSetAsideReporter(std::function<void(const std::string& text)> reporter) {
    setAsideReporting().setReporter(std::move(reporter));
}

void AdxFileSystemModel::reportSetAside(const SetAside& setAside) {
    if (setAside.setAsideNow == 0 && setAside.putBackNow == 0)
        return;
    const std::string text = setAsideText(setAside);
    ADX_LOG("%s", text.c_str());
    setAsideReporting().tell(text);
}

} // namespace session
