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
//   temporary files go in both cases. Every removal is logged.
//
// A record names its files relative to its own folder, so a data folder moved whole between the
// kill and the next start is settled in its new place. An older record that named absolute
// paths is settled where they lie inside the data folder; when none of them is there any more,
// it is read against the folders the files moved to, searched inside the data folder only.
//
// A record acts only on files that lie directly in one of the folders of its scope (the session
// folders of its data folder), and only in the shape its plan has. Each folder of the scope, and
// the records' folder, is opened once, inside the data folder without following a link at any
// step; every check and every act is then relative to what was opened, so a folder exchanged
// for a link meanwhile never turns a rename or a removal onto another folder. The plan's shape: a rename keeps each
// file in its folder and changes one session's name; an export's files are the temporary copies and the copy it makes,
// so taking one back never removes a kept session's files. A record that cannot be read (cut short, of a later
// version...) or that names anything else is refused whole: it is left in place and the caller is told, and must then
// delete nothing that the record could name.
//
// A record that cannot be settled (a destination taken by another file, a folder that refuses)
// stays for the next start, and the files it names are left alone by the scan.
//
// The records lie in a hidden folder of the summaries folder ("<summaries>/.plans"), one small
// text file per plan, written under a temporary name, flushed and renamed into place; lines end
// with a line feed (a carriage return before it is read as well). Any thread; the caller holds
// the file-system lock (AppDelegateHub::fileSystemSyncLock).

#include "platform/DataFolder.h"
#include "platform/FolderHandle.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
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

    // Where the records of a start may act. No link below `dataFolder` is followed: a folder
    // of `folders` reached through one is out of scope. A folder of `folders` outside the data
    // folder (the owner's own Documents folder) counts as it is, its links followed.
    struct Scope {
        std::string dataFolder;
        std::vector<std::string> folders;
    };
    // A record left alone, and why (for the log and the owner).
    struct Refusal {
        std::string record;
        std::string why;
        bool unreadable = false; // not read at all (else: read, and refused for what it names)
    };
    struct Outcome {
        // The files (fileKey) named by records that could not be settled.
        std::set<std::string> unsettled;
        // Records refused whole: while there is one, nothing the scan could delete is safe.
        std::vector<Refusal> refused;
    };

    // The folder of the records for a summaries folder.
    static std::string recordFolder(const std::string& summariesFolder);
    // The records' folder of the open folder `parent` (the summaries folder), made when it is
    // missing and opened without following a link; nullopt with why in `error`.
    static std::optional<platform::FolderHandle> openRecordFolder(const platform::FolderHandle& parent,
                                                                  std::string& error);

    // Writes the record durably into the open records' folder, naming its files relative to
    // `records.path()`; the record's name there, or nullopt with `error` set (also when the pairs
    // do not have the shape of a rename or an export, which no start would settle).
    static std::optional<std::string> writeRecord(const platform::FolderHandle& records, Kind kind, const Pairs& pairs,
                                                  std::string& error);
    // Removes the record `name` of the open records' folder once its plan is complete (or
    // fully undone).
    static void removeRecord(const platform::FolderHandle& records, const std::string& name);

    // Settles every record in `folder` (recordFolder(summaries) of the scope's summaries) that
    // acts inside `scope` (see above).
    static Outcome settleAll(const std::string& folder, const Scope& scope);

    // How Outcome names a file: the name `name` in the folder `folder` (its status) is, whatever
    // path the folder was reached by.
    static std::string fileKey(const struct stat& folder, const std::string& name);

    // The hidden temporary name a copy is written under before it is renamed to `path`.
    static std::string temporaryCopyName(const std::string& path);

    // The hidden name a session's file is moved aside to before its confirmed removal
    // (".NAME.deleting", then ".NAME.deleting-1"... when that is taken).
    static constexpr int kDeletionAsideAttempts = 20;
    static std::string deletionAsideName(const std::string& path, int attempt = 0);
    static bool isDeletionAsideName(const std::string& fileName);
    // Removes the files a deletion cut short by a kill left under those names in the scope's
    // folders (the owner had confirmed it); nothing else.
    static void clearDeletionLeftovers(const Scope& scope);

private:
    // Version 2 names each file relative to the record's own folder; version 1 (older records)
    // named absolute paths.
    static constexpr const char* kHeader = "tessivon file plan 2";
    static constexpr const char* kAbsoluteHeader = "tessivon file plan 1";
    static constexpr const char* kRecordExtension = ".plan";

    // The scope's folders, each opened once: inside the data folder with no link followed at
    // any step, outside it (the owner's own Documents) as the owner named it.
    struct OpenScope {
        struct Folder {
            std::string path; // normal, as the scope names it
            platform::FolderHandle handle;
            struct stat identity;
        };
        std::shared_ptr<const platform::DataFolder> dataFolder;
        std::vector<Folder> folders;
        // A file directly in a folder of the scope: that folder's index and the file's name.
        struct Place {
            std::size_t folder = 0;
            std::string name;
        };
        // Whether a file is there now at `path` (a link counts as there): in a folder of the
        // scope, or elsewhere in the data folder reached without following a link, or outside
        // the data folder as it is named.
        bool present(const std::string& path) const;
        std::optional<Place> place(const std::string& path) const;
        std::string pathOf(const Place& place) const { return folders[place.folder].handle.pathOf(place.name); }
        const platform::FolderHandle& handle(const Place& place) const { return folders[place.folder].handle; }
    };
    static OpenScope openScope(const Scope& scope);

    // One move of a plan: both files in one folder of the scope.
    struct Move {
        OpenScope::Place from, to;
    };
    struct Record {
        Kind kind = Kind::Rename;
        Pairs pairs; // as paths, for the log and the plan's shape
        std::vector<Move> moves;
    };
    // The record `name` of the open records' folder read and placed in its scope; else why it is
    // refused.
    static std::optional<Record> readRecord(const platform::FolderHandle& records, const std::string& name,
                                            const OpenScope& scope, Refusal& refusal);
    // For an older record of absolute paths none of which is there: the same files in the scope,
    // under the folder the data folder moved to, when they are found there.
    static std::optional<Pairs> relocateMovedFolder(const Pairs& pairs, const std::filesystem::path& recordFolder,
                                                    const OpenScope& scope);
    // Why `pairs` cannot be a plan of `kind` (nullopt: they can).
    static std::optional<std::string> shapeProblem(Kind kind, const Pairs& pairs);
    static bool settle(const Record& record, const OpenScope& scope);
};

} // namespace session
