#pragma once
// The intent records of the file plans over a session's files (a rename, an export), so that a
// kill between two steps loses nothing. A plan writes its record (what moves where) before its
// first step and removes it after its last; a start that finds a record settles it before the
// inventory scans or tidies anything:
//
// - a rename is finished when its recording already has the new name (every file still under
//   the old name takes the new one), and undone otherwise (every file already under the new
//   name takes the old one back);
// - an export (each file copied to a hidden temporary name, then renamed into place, the
//   recording last) is kept when its recording is in place, and taken back otherwise; its
//   temporary files go in both cases.
//
// A record names its files relative to its own folder, so a data folder moved whole between the
// kill and the next start is settled in its new place. An older record that named absolute
// paths, none of which is there any more, is read against the folders the files moved to.
//
// A record that cannot be settled (a destination taken by another file, a folder that refuses)
// stays for the next start, and the files it names are left alone by the scan.
//
// The records lie in a hidden folder of the summaries folder ("<summaries>/.plans"), one small
// text file per plan, written under a temporary name, flushed and renamed into place. Any
// thread; the caller holds the file-system lock (AppDelegateHub::fileSystemSyncLock).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace session {

class SessionFilePlan {
public:
    enum class Kind { Rename, Export };
    // Rename: (old path, new path) in the order of the moves, the recording first.
    // Export: (temporary path, final path), the recording first; the recording is renamed
    // into place last.
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // The folder of the records for a summaries folder.
    static std::string recordFolder(const std::string& summariesFolder);

    // Writes the record durably; its path, or nullopt with `error` set.
    static std::optional<std::string> writeRecord(const std::string& folder, Kind kind, const Pairs& pairs,
                                                  std::string& error);
    // Removes a record once its plan is complete (or fully undone).
    static void removeRecord(const std::string& recordPath);

    // Settles every record in `folder` (see above). Returns the paths named by records that
    // could not be settled: the scan must not delete them.
    static std::set<std::string> settleAll(const std::string& folder);

    // The hidden temporary name a copy is written under before it is renamed to `path`.
    static std::string temporaryCopyName(const std::string& path);

    // The hidden name a session's file is moved aside to before its confirmed removal
    // (".NAME.deleting", then ".NAME.deleting-1"... when that is taken).
    static constexpr int kDeletionAsideAttempts = 20;
    static std::string deletionAsideName(const std::string& path, int attempt = 0);
    static bool isDeletionAsideName(const std::string& fileName);
    // Removes the files a deletion cut short by a kill left under those names in `folders`
    // (the owner had confirmed it); nothing else.
    static void clearDeletionLeftovers(const std::vector<std::string>& folders);

private:
    struct Record {
        Kind kind = Kind::Rename;
        Pairs pairs;
    };
    static std::optional<Record> readRecord(const std::string& path);
    // For a record of absolute paths none of which is there: the same files under the folder
    // the data folder moved to, when they are found there.
    static void relocateMovedFolder(Record& record, const std::filesystem::path& recordFolder);
    static bool settle(const Record& record);
};

} // namespace session
