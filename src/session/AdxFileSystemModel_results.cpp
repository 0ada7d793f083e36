// The inventory's results, handed out whole (copies made under its lock), and the words for a
// folder a scan could not look at.

#include "session/AdxFileSystemModel.h"

namespace session {

// The lock_guard is released only after the returned copy is built, so the caller holds a snapshot
// that later changes to the inventory do not touch. Each getter locks by itself: two calls in a
// row may show two different states.
std::vector<std::string> AdxFileSystemModel::availableRecordings() const {
    std::lock_guard lock(m_);
    return availableRecordings_;
}

std::map<std::string, AdxSessionRecordingFileInfo> AdxFileSystemModel::recordingFilenamesAndPaths() const {
    std::lock_guard lock(m_);
    return recordingFilenamesAndPaths_;
}

std::map<std::string, std::vector<std::string>> AdxFileSystemModel::analysisFileSets() const {
    std::lock_guard lock(m_);
    return analysisFileSets_;
}

std::vector<AdxFileSystemModel::FolderNotLookedAt> AdxFileSystemModel::foldersNotLookedAt() const {
    std::lock_guard lock(m_);
    return foldersNotLookedAt_;
}

// Works from its argument alone and so takes no lock. A text already in `said` is returned as it
// is; otherwise the words are put together from the folder and `why`.
std::string AdxFileSystemModel::notLookedAtText(const FolderNotLookedAt& folder) {
    if (!folder.said.empty())
        return folder.said;
    std::string words = "the folder " + folder.folder + " could not be looked at: " + folder.why +
                        ". Nothing of your sessions is removed while it is so. If your recordings are kept there (a "
                        "disk that is to be mounted there, a folder moved away), bring the folder back there and "
                        "open the recordings list or start the program again.";
    // The added sentence depends on where a new session goes: to `keptMeanwhileIn` when that is
    // set, else into the folder itself. A folder that does not record sessions gets neither.
    if (folder.recordsSessions && !folder.keptMeanwhileIn.empty())
        words += " A session you record now is kept in " + folder.keptMeanwhileIn +
                 ", on the data folder's own disk, where mounting a disk cannot hide it; it is listed from there and "
                 "moved onto " + folder.folder + " once that folder is back.";
    else if (folder.recordsSessions)
        words += " A session you record now is kept in " + folder.folder +
                 " as it is now, like any other (where a disk is to be mounted there, that is on the disk beneath: "
                 "mounting your disk hides it until you move the recording onto your disk). While a recording is "
                 "out of sight, its history is set aside" +
                 (folder.setAsideFolder.empty() ? std::string() : " in " + folder.setAsideFolder) +
                 ", never removed, and goes back when the recording is seen again.";
    return words;
}

std::map<std::string, platform::Date> AdxFileSystemModel::ubiquitousFilesAdded() const {
    std::lock_guard lock(m_);
    return ubiquitousFilesAdded_;
}

// A name already there has its date replaced, so the last call counts.
void AdxFileSystemModel::setUbiquitousFileAdded(const std::string& copyBaseName, platform::Date when) {
    std::lock_guard lock(m_);
    ubiquitousFilesAdded_[copyBaseName] = when;
}

void AdxFileSystemModel::removeUbiquitousFileAdded(const std::string& copyBaseName) {
    std::lock_guard lock(m_);
    // Erasing a name that is not there changes nothing.
    ubiquitousFilesAdded_.erase(copyBaseName);
}

// Holds the lock for the whole text, since it walks the members themselves; a getter called in
// here would ask for m_ a second time on the same thread. With nothing listed the result is "(",
// ")", "@{" and "}", each on its own line.
std::string AdxFileSystemModel::description() const {
    std::lock_guard lock(m_);
    std::string out = "(";
    for (const std::string& n : availableRecordings_)
        out += "\n    " + n;
    out += "\n)\n@{";
    // The map gives its entries sorted by base name, while the list above keeps the vector's own
    // order.
    for (const auto& [base, info] : recordingFilenamesAndPaths_)
        out += "\n" + base + " = {\n" + info.description() + "\n}";
    out += "\n}";
    return out;
}

} // namespace session
