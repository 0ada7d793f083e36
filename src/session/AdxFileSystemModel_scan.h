#pragma once
// What the inventory's scan shares between its parts (the scan, its folder passes and the
// setting aside): the names' rules and the state of one scan. For the inventory's own files only.

#include "platform/DataFolder.h"
#include "platform/FolderHandle.h"
#include "session/AdxFileSystemModel.h"
#include "session/OwnerReporting.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace session::inventory {

inline bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `name` with the last occurrence of `ext` removed.
inline std::string withoutLast(const std::string& name, std::string_view ext) {
    const std::size_t at = name.rfind(ext);
    if (at == std::string::npos)
        return name;
    std::string out = name;
    out.erase(at, ext.size());
    return out;
}

// The name less "." and its extension; the whole name when it has none.
inline std::string withoutExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

inline bool sameFolder(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && platform::DataFolder::normalPath(a) == platform::DataFolder::normalPath(b);
}

inline bool contains(const std::string& path, const std::optional<std::string>& part) {
    return part && !part->empty() && path.find(*part) != std::string::npos;
}

// The session a summary file belongs to: its name less ".his" or ".sob", or for an analysis
// segment ("BASE[000].arl") less the index; nullopt for any other name.
inline std::optional<std::string> summaryBase(const std::string& name) {
    if (endsWith(name, ".his"))
        return withoutLast(name, ".his");
    if (endsWith(name, ".sob"))
        return withoutLast(name, ".sob");
    if (endsWith(name, ".arl")) {
        std::string base = withoutLast(name, ".arl");
        if (const std::size_t bracket = base.rfind('['); bracket != std::string::npos)
            base.erase(bracket);
        return base;
    }
    return std::nullopt;
}

// Moves the plain file `name` of `from` to the name `to` of `into`, never over an entry there
// (false, errno EEXIST). Between two disks the file is copied whole with its mode and times, and
// the original is removed only once the copy is durable in place; a long copy is said while it
// lasts (`doing` names the act in those words). False with the reason in `why`.
// What the inventory tells the owner as it happens (a long copy), beside what a scan reports.
OwnerReporting& findingsReporting();

bool moveBetween(const platform::FolderHandle& from, const std::string& name, const platform::FolderHandle& into,
                 const std::string& to, std::string& why, const char* doing = "Setting aside");

} // namespace session::inventory

namespace session {

// What the passes of one scan share: what one pass finds is known to the later ones. What the
// owner is told beside what is set aside is gathered as the findings the start's StartFindings carries.
struct AdxFileSystemModel::ScanState : AdxFileSystemModel::ScanFindings {
    std::vector<std::string> names;
    std::map<std::string, AdxSessionRecordingFileInfo> details;
    std::map<std::string, std::vector<std::string>> analysisFileSets;
    std::set<std::string> historyBases;
    // Sessions of the old layout, whose recording keeps its ".caf" name: neither they nor
    // their companions are ever tidied away (those of the recordings folder are listed too).
    std::set<std::string> oldLayoutBases;
    const AdxFileSystemModel* model = nullptr; // tells which session is being recorded
    std::map<std::string, platform::Date> ubiquitousFilesAdded;
    double now = 0.0;
    // The start's scan: what a cut left under a temporary name is finished.
    bool atStart = false;
    // The local folders this scan could not look at, and why: nothing is removed on an unknown.
    std::vector<FolderNotLookedAt> notLookedAt;
    // A pass of the owner's sessions (Documents, the recordings folder) was not looked at whole:
    // the sessions it would have registered are unknown, so no summary file is set aside either.
    bool sessionsUnknown = false;
    // Where what cannot be matched is set aside (a path, for words; empty: nowhere, and it stays),
    // its folders as opened by this scan (under the names of the folders their files came from),
    // and what this scan set aside and put back.
    std::string setAsideFolder;
    std::map<std::string, platform::FolderHandle> setAsideOrigins;
    std::size_t setAsideCount = 0;
    std::size_t putBackCount = 0;

    // The session being recorded is asked for at each decision, not once when the scan
    // starts: a session that starts while the folders are read has its new recording (no
    // history and no audio yet) in the listing, and must not be taken for a killed one.
    bool isRegistered(const std::string& base) const {
        return details.count(base) || (model && model->isBeingRecorded(base));
    }
    // Whether the companions of `base` belong to a recording that is kept.
    bool isKept(const std::string& base) const { return isRegistered(base) || oldLayoutBases.count(base) > 0; }
};

struct AdxFileSystemModel::FolderPass {
    enum class Source { Local, CloudDocuments, CloudPrivate };
    std::string recordingDir;
    std::optional<std::string> summaryDir;
    bool editable = false;
    bool addOrphans = false;
    Source source = Source::Local;
    // The local folders as opened for this pass: listed, checked and tidied through these.
    std::optional<platform::FolderHandle> recordingFolder;
    std::optional<platform::FolderHandle> summaryFolder;
    // Why a folder above could not be opened (empty when it was, or for a cloud pass).
    std::string recordingWhy, summaryWhy;
    // The folder a session started now records into (the start's words say so when it cannot
    // be looked at).
    bool recordsSessions = false;
};

// What the steps of one folder pass hand on to the next.
struct AdxFileSystemModel::PassWork {
    bool cloudPass = false;
    // The recordings folder's plain files (sorted), and the summaries folder's when listed whole.
    std::vector<std::string> listing;
    std::optional<std::vector<std::string>> summaryNames;
    // A folder of the pass not looked at whole: nothing is moved on it.
    std::optional<FolderNotLookedAt> notLookedAt;
    // Whether what cannot be matched in the recordings folder may be set aside.
    bool mayTidy = false;
    // The companions found: base names of the pictures, tracks and status files.
    std::set<std::string> pictures, tracks, statusFiles;
};

// A recording's kinds of file: what the program makes in a recordings folder.
inline bool isRecordingName(const std::string& name) {
    return inventory::endsWith(name, ".m4a") || inventory::endsWith(name, ".caf");
}

} // namespace session
