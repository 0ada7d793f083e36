// The cloud manager's share links, moves into the container and renames, and the names of a
// document's states.
#include "remote/AIXiCloudManager.h"

#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/UbiquitousItem.h"

#include <cerrno>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;
using namespace platform;
using platform::cloud::FileCoordinator;
using platform::cloud::UbiquitousItem;

namespace {

// Puts the number before the text, since the callers here test codes such as EOPNOTSUPP by number
// and the log should show the same value.
std::string describe(const std::error_code& ec) {
    return std::to_string(ec.value()) + " " + ec.message();
}

} // namespace

// The address comes from getDocURL and the link from UbiquitousItem, which is also handed
// dateValidTo. On failure the result is empty and errorText, which may be null, receives a
// localized reason.
std::optional<std::string> AIXiCloudManager::getURLForPublishingItem(const std::string& name, const SubFolder& folder,
                                                                     std::optional<Date>* dateValidTo,
                                                                     bool publicLinkRequired, std::string* errorText) {
    std::string url = getDocURL(name, folder);
    std::error_code ec;
    auto link = UbiquitousItem::publishingURL(url, publicLinkRequired, dateValidTo, ec);
    if (link)
        return link;
    // Reported to the caller as an error: a link that cannot be made is no reason to stop.
    std::string why = ec.value() == EOPNOTSUPP ? localizedString("ICLOUD_PUBLIC_LINK_NOT_AVAILABLE")
                                               : localizedString("ICLOUD_LINK_FILE_NOT_FOUND");
    // The user's text knows two cases, EOPNOTSUPP and everything else, so the exact code survives
    // only in this log line.
    ADX_LOG("Error: %s: %s", getFileNameForLogging(url).c_str(), describe(ec).c_str());
    if (errorText)
        *errorText = why;
    return std::nullopt;
}

// Moves sourceURL to the address getDocURL gives for the name and folder. A false result comes
// either from the folder step, with its code copied to error, or from the move itself, which is
// handed error directly.
bool AIXiCloudManager::setUbiquitousForFile(const std::string& name, const SubFolder& folder,
                                            const std::string& sourceURL, std::error_code& error) {
    std::string destination = getDocURL(name, folder);
    bool isPublic = folder.top == SubFolder::Top::Documents;
    // A taken destination is only logged here; the move is still tried and its own result decides
    // what the caller gets.
    if (isPublic && UbiquitousItem::exists(destination))
        ADX_LOG("Dest already exists");
    std::error_code mk;
    if (!makeOwnFolders(fs::path(destination).parent_path().string(), mk)) {
        // A cloud folder that went away is not made again: the move is refused, the file kept.
        error = mk;
        ADX_LOG("Set %s Ubiquitous: %s FAILED: its folder is not there", isPublic ? "Public" : "Private",
                getFileNameForLogging(destination).c_str());
        return false;
    }
    // Starts as false so that a block that is never run counts as a failed move. The block writes
    // ok and error by reference, so it has to finish before the coordinating call returns.
    bool ok = false;
    FileCoordinator::coordinateWritingItemAt(
        destination, [&](const std::string& path) { ok = FileCoordinator::moveItem(sourceURL, path, error); });
    ADX_LOG("Set %s Ubiquitous: %s%s", isPublic ? "Public" : "Private", getFileNameForLogging(destination).c_str(),
            ok ? "" : " FAILED");
    return ok;
}

// Replaces each occurrence of one text in the name and moves the file within the same sub-folder.
// The new name must pass isFileNameUnique before anything is touched.
bool AIXiCloudManager::modifyFileName(const std::string& name, const std::optional<std::string>& subFolder,
                                      const std::string& replacing, const std::string& with) {
    std::string newName = name;
    // An empty search text matches at every position, so without this test the loop would never
    // reach npos.
    if (!replacing.empty()) {
        // The search resumes behind the inserted text, so a replacement that contains the searched
        // text is not replaced again: "a-a" with "a" turned into "aa" gives "aa-aa" and ends.
        for (size_t pos = 0; (pos = newName.find(replacing, pos)) != std::string::npos; pos += with.size())
            newName.replace(pos, replacing.size(), with);
    }
    SubFolder folder = SubFolder::inDocuments(subFolder);
    std::string from = getDocURL(name, folder);
    std::string to = getDocURL(newName, folder);
    std::string where = subFolder.value_or("");
    if (!isFileNameUnique(newName, subFolder)) {
        // The name is taken: keep both files rather than drop the one being renamed.
        ADX_LOG("%s in %s not renamed: %s exists", name.c_str(), where.c_str(), newName.c_str());
        return false;
    }
    std::error_code ec;
    bool ok = false;
    // With the cloud on, the move runs inside a coordinated write on the old address and uses the
    // path handed to the block; local files are moved directly.
    if (iCloudIsOn()) {
        FileCoordinator::coordinateWritingItemAt(
            from, [&](const std::string& path) { ok = FileCoordinator::moveItem(path, to, ec); });
        if (ok)
            ADX_LOG("iCloud %s renamed to %s", name.c_str(), newName.c_str());
        else
            ADX_LOG("iCloud %s rename to %s failed with error: %d %s", name.c_str(), newName.c_str(), ec.value(),
                    ec.message().c_str());
        // This check only adds a log line; the returned value remains that of the move.
        if (!UbiquitousItem::exists(to))
            ADX_LOG("Change did not occur");
    } else {
        ok = FileCoordinator::moveItem(from, to, ec);
        if (ok)
            ADX_LOG("Local %s renamed to %s", name.c_str(), newName.c_str());
        else
            ADX_LOG("Local %s rename to %s failed with error: %d %s", name.c_str(), newName.c_str(), ec.value(),
                    ec.message().c_str());
    }
    return ok;
}

// Treats state as a set of bits and joins the names of those set, in table order: 5 is 1 + 4 and
// gives "Closed, Saving error". Bits outside the table are ignored, so 16 alone gives an empty
// string.
std::string AIXiCloudManager::stringForState(int state) {
    // Zero has no bit to find in the table and would otherwise come out as an empty string.
    if (state == 0)
        return "Normal";
    static const std::pair<int, const char*> names[] = {
        {1, "Closed"}, {2, "In Conflict"}, {4, "Saving error"}, {8, "Editing disabled"}};
    std::string out;
    for (const auto& [bit, text] : names) {
        if (!(state & bit))
            continue;
        if (!out.empty())
            out += ", ";
        out += text;
    }
    return out;
}
