// The start's scan finishes what a cut left of a whole summary file: its writer makes it under a
// hidden temporary name, makes it durable and renames it into place, so a power cut just after
// the rename, before the rename reached the disk, leaves the whole file under the temporary name
// and the session without it. Such a file, whole (it reads as the property list it is) and with no
// file at its name, is renamed into place and its folder synced; one that is not whole, or whose
// name is taken, is left where it is and said in the log (one cut short while written is what a
// kill mid-write leaves: its session says, by itself, what it lacks).

#include "session/AdxFileSystemModel.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "session/AdxFileSystemModel_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace session {

using namespace inventory;

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What a temporary name of the summary writers stands for: the name it takes once whole, and the
// writing process where the name tells it (0 when not). The writers' names are
// ".NAME.tmp-PID-N-T", ".NAME.tmp-XXXXXX" and ".NAME.PID-N.part".
struct LeftTemporary {
    std::string target;
    long pid = 0;
};

std::optional<LeftTemporary> leftTemporary(const std::string& name) {
    if (name.size() < 3 || name.front() != '.')
        return std::nullopt;
    if (platform::isTemporaryName(name)) {
        // ".NAME.PID-N.part"
        const std::string rest = name.substr(1, name.size() - 1 - std::string_view(".part").size());
        const std::size_t dot = rest.rfind('.');
        const std::size_t dash = rest.rfind('-');
        if (dot == std::string::npos || dash == std::string::npos || dash < dot)
            return std::nullopt;
        return LeftTemporary{rest.substr(0, dot), std::atol(rest.substr(dot + 1, dash - dot - 1).c_str())};
    }
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string::npos || at < 2)
        return std::nullopt;
    LeftTemporary left{name.substr(1, at - 1), 0};
    const std::string tail = name.substr(at + 5);
    if (const std::size_t dash = tail.find('-'); dash != std::string::npos) {
        if (!allDigits(tail.substr(0, dash)))
            return std::nullopt;
        left.pid = std::atol(tail.substr(0, dash).c_str());
    } else if (tail.size() != 6) {
        return std::nullopt;
    }
    return left;
}

} // namespace

void AdxFileSystemModel::finishLeftWholeFiles(ScanState& scan, const FolderPass& pass, PassWork& work) {
    if (!scan.atStart || work.cloudPass || !pass.summaryFolder || !work.summaryNames || work.notLookedAt ||
        planRecordRefused())
        return;
    const platform::FolderHandle& folder = *pass.summaryFolder;
    auto& names = *work.summaryNames;
    std::vector<std::string> finished, placed;
    for (const std::string& name : names) {
        const auto left = leftTemporary(name);
        // A summary file's temporary only, and never one this process is writing now.
        if (!left || !summaryBase(left->target) || !platform::FolderHandle::isPlainName(left->target) ||
            left->pid == static_cast<long>(::getpid()) || leftAloneByPlans(folder, name))
            continue;
        const auto st = folder.status(name);
        if (!st || !S_ISREG(st->st_mode))
            continue;
        if (folder.exists(left->target)) {
            ADX_LOG("A summary file left under a temporary name beside one of its name, left as it is: %s",
                    folder.pathOf(name).c_str());
            continue;
        }
        const auto bytes = platform::readWholeFile(folder, name);
        std::string why;
        if (!bytes || !platform::propertyListFromBytes(*bytes, &why)) {
            ADX_LOG("A summary file cut short while it was written, left as it is: %s (%s)",
                    folder.pathOf(name).c_str(), why.c_str());
            continue;
        }
        if (!folder.renameNoReplace(name, left->target)) {
            ADX_LOG("A whole summary file left under a temporary name cannot take its name: %s (%s)",
                    folder.pathOf(name).c_str(), std::strerror(errno));
            continue;
        }
        ADX_LOG("A whole summary file a cut left under a temporary name is put in its place: %s",
                folder.pathOf(left->target).c_str());
        finished.push_back(name);
        placed.push_back(left->target);
    }
    if (finished.empty())
        return;
    folder.sync();
    std::erase_if(names, [&](const std::string& n) {
        return std::find(finished.begin(), finished.end(), n) != finished.end();
    });
    names.insert(names.end(), placed.begin(), placed.end());
    std::sort(names.begin(), names.end());
}

} // namespace session
