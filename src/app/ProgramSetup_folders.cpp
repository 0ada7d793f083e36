// The folders the program uses inside its data folder, looked at once the folder is held: a
// link where one of them should be is never followed (a recordings folder linked to the owner's
// pictures would be tidied like the program's own), so the program does not start on it.

#include "app/ProgramSetup.h"

#include "app/LaunchOptions.h"
#include "frame/SearchPaths.h"
#include "platform/DataFolder.h"
#include "remote/AIXiCloudManager.h"
#include "session/RecordedWhileAway.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

std::mutex hookLock;
std::function<void(const std::string&)>& folderCheckHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void runHook(const std::string& relative) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(hookLock);
        hook = folderCheckHook();
    }
    if (hook)
        hook(relative);
}

// What the link `name` of `folder` leads to, as it says ("?" when it cannot be read).
std::string linkTarget(const platform::FolderHandle& folder, const std::string& name) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(folder.descriptor(), name.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
}

// What a folder of the data folder holds, in the owner's words, for the refusal of a link.
std::string whatItHolds(const std::string& relative) {
    if (relative.find("Session Recordings") != std::string::npos)
        return "the recordings";
    if (relative.find("Session Summaries") != std::string::npos)
        return "the session summaries";
    return "Tessivon's files";
}

} // namespace

void ProgramSetup::setFolderCheckHook(std::function<void(const std::string& relative)> hook) {
    std::lock_guard lock(hookLock);
    folderCheckHook() = std::move(hook);
}

std::vector<std::string> ProgramSetup::usedFolders(const frame::SearchPaths& paths) {
    std::vector<std::string> used;
    const auto add = [&](const std::string& path) {
        if (path.empty())
            return;
        if (auto relative = platform::DataFolder::relativeName(paths.library, path); relative && *relative != ".")
            used.push_back(*relative);
    };
    add(paths.documents);
    add(paths.settingsFolder());
    add(paths.caches);
    for (const char* inside :
         {"Logs", "Private Documents/Session Recordings", "Private Documents/Session Summaries",
          "Private Documents/Session Summaries/.plans", "Private Documents/Recorded Commands", "Problem Reports"})
        used.push_back(inside);
    return used;
}

std::optional<std::string> ProgramSetup::linkedFolder(const platform::DataFolder& data,
                                                      const std::vector<std::string>& relatives) {
    for (const std::string& relative : relatives) {
        int error = 0;
        auto current = data.openFolder(".", &error);
        if (!current)
            return "tessivon: the data folder " + data.path() + " cannot be opened (" + std::strerror(error) + ")";
        std::string walked;
        std::size_t at = 0;
        while (at <= relative.size()) {
            const std::size_t end = std::min(relative.find('/', at), relative.size());
            const std::string part = relative.substr(at, end - at);
            at = end + 1;
            if (part.empty() || part == ".")
                continue;
            walked += (walked.empty() ? "" : "/") + part;
            const std::string path = current->pathOf(part);
            // Looked at first, to say what is there; then opened with no link followed, so that
            // one put there since is caught all the same.
            const auto st = current->status(part);
            if (!st)
                break; // not there yet: it is made, as a plain folder, when it is needed
            runHook(walked);
            const auto refuse = [&](const std::string& what) {
                return "tessivon: " + path + " in the data folder " + data.path() + " is " + what +
                       "; the program does not follow a link inside its data folder, nor use anything else in "
                       "place of its folders, and does not start: nothing in it or behind it has been touched. "
                       "To keep " + whatItHolds(walked) + " on another disk, choose a data folder there with --data-dir; "
                       "or put a plain folder in its place.";
            };
            if (S_ISLNK(st->st_mode))
                return refuse("a link (to " + linkTarget(*current, part) + ")");
            auto next = current->openFolder(part, &error);
            if (!next) {
                if (error == ENOENT)
                    break;
                const auto now = current->status(part);
                if (now && S_ISLNK(now->st_mode))
                    return refuse("a link (to " + linkTarget(*current, part) + ")");
                if (error == ENOTDIR || (now && !S_ISDIR(now->st_mode)))
                    return refuse("not a folder");
                return "tessivon: " + path + " in the data folder " + data.path() + " cannot be opened (" +
                       std::strerror(error) + "); the program does not start";
            }
            current = std::move(next);
        }
    }
    return std::nullopt;
}

void ProgramSetup::takeFoldersAsIs(const LaunchOptions& options) {
    if (options.useRecordingsFolderAsIs) {
        const auto data = platform::DataFolder::shared();
        int error = 0;
        std::string why;
        std::optional<platform::FolderHandle> recordings, summaries;
        if (data) {
            recordings = data->openFolder("Private Documents/Session Recordings", &error);
            summaries = data->makeFolders("Private Documents/Session Summaries", &error);
        }
        if (!recordings || !summaries)
            why = std::string("it cannot be opened: ") + std::strerror(error ? error : ENOENT);
        if (why.empty() && session::RecordedWhileAway::takeAsIs(*recordings, *summaries, &why))
            out_ << "tessivon: the recordings folder " << recordings->path()
                 << " is taken as it is: sessions are recorded into it, and those recorded while it was away are "
                    "moved onto it."
                 << std::endl;
        else
            err_ << "tessivon: --use-folder recordings: the recordings folder could not be taken as it is: " << why
                 << ". Nothing was changed." << std::endl;
    }
    if (options.useCloudFolderAsIs) {
        std::string why;
        if (const auto folder = AIXiCloudManager::takeSharedCloudFolderAsIs(&why))
            out_ << "tessivon: the cloud folder " << *folder
                 << " is taken as it is: the identity it holds is the one used from now on." << std::endl;
        else
            err_ << "tessivon: --use-folder cloud: " << why << ". Nothing was changed." << std::endl;
    }
}

bool ProgramSetup::insideDataFolder(const platform::DataFolder& data, const std::string& folder) {
    if (data.contains(folder))
        return true;
    // Named through a link, it may still be the data folder or a folder in it: what it is, by
    // the owner's name followed once, is walked up to the root and compared on the way.
    struct stat root {};
    if (::fstat(data.descriptor(), &root) != 0)
        return false;
    int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
        struct stat here {};
        struct stat up {};
        const int parent = ::fstat(at, &here) == 0 ? ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = -1;
        if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) {
            if (parent >= 0)
                ::close(parent);
            return true;
        }
        // The root is its own parent.
        if (parent < 0 || ::fstat(parent, &up) != 0 || (up.st_dev == here.st_dev && up.st_ino == here.st_ino)) {
            if (parent >= 0)
                ::close(parent);
            return false;
        }
        at = parent;
    }
    if (at >= 0)
        ::close(at);
    return false;
}

} // namespace app
