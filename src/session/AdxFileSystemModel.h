#pragma once
// The inventory of recorded sessions: which recordings exist, where, which companion files
// each has, and whether the owner may rename or delete it. A scan walks the packaged samples,
// the Documents folder, the session-recordings folder and, when a cloud container is in use,
// the copies in its two folders; it lists one AdxSessionRecordingFileInfo per session under
// the session's base name, and tidies as it goes: summary files, pictures and tracks whose
// recording was not seen, copies that lie in the wrong folder, and recordings that hold no sound
// and have no history are set aside (below).
//
// Nothing of the owner's is deleted by inference. A scan cannot tell a file that is gone from one
// out of sight (a disk mounted late, a share not up, a folder swapped for an instant), so what it
// cannot match is moved, through the folders as opened and with no link followed, into the
// set-aside folder ("Set Aside" beside the summaries folder: "Private Documents/Set Aside" of the
// data folder), into a folder named after the one it came from, never over a file set aside
// earlier. Each scan first puts back what was set aside of a session whose recording it now
// sees: summaries into the summaries folder, a picture or track beside its recording; the
// session is then listed whole, whatever order the starts came in. What is set aside is said
// (startFindings(), findingsText(), the reporter set with setFindingsReporter); removing it is the
// owner's act alone. A cloud folder's files are left where they are.
//
// The scan deletes nothing, by any rule. A recording without its history that holds no sound at
// all (too short to hold a second: a start stopped or killed before its first second reached the
// disk) is set aside like any file no session takes. One that cannot be read from its start (its
// first fragment damaged, other bytes over it) is kept and listed (isDamaged), since the sound
// after the damage is still there; the owner is told of it.
//
// What goes back from the set-aside folder proves its session by what both hold: summaries go
// back beside a recording of their name only when the history they hold agrees with the recording
// (the history's start against the moment the recording's header says it was made, or the time
// in its name for a recording of an earlier version that holds none, and the history's length
// against the recording's own, read from its fragments); a picture or track only when the times
// it holds lie within that recording's session. Else they stay set aside and the owner is told.
// A name alone proves nothing: the list's rename may have given it to another session.
//
// A session whose recording holds less than its history tells (what a kill or a power cut took)
// is listed as it is, with the seconds missing (secondsMissing), and the owner is told. One whose
// recording is damaged before sound it still holds is listed as damaged (isDamaged, damagedAfter),
// with the seconds a reader gets against its history's (secondsMissing), and told as damaged. One whose
// history was never written at all (a kill or a power cut mid-session) is listed with the seconds
// its recording holds (secondsRecorded), said to the owner, and its recording made durable, file
// and folder entry, by the scan that finds it: what the cut left is not left to the kernel (a sync
// that fails is said, not passed over). One whose recording cannot be read from its start either is
// said once, both in one sentence. The start then rebuilds what it can of such a session from its
// recording (SessionRebuild); a rebuilt session is listed with its mark (rebuiltFromRecording).
//
// A whole summary file (history, status, analysis) that a cut left under its writer's temporary
// name (the rename had not reached the disk) is put in its place by the start's scan, when no file
// has that name; one that is not whole, or whose name is taken, is left and said.
//
// Files of kinds the program does not make, lying among the recordings, are the owner's: they are
// left where they are, and said once. What the set-aside or the put-back could not do is said to
// the owner with the folder and why (findingsText, the reporter set with setFindingsReporter).
//
// Analysis results left under a recording's name from before its rename after its duration (a
// kill between the two renames) take the recording's new name.
//
// Before it lists anything, a scan settles the file plans (renames, exports) that a kill
// stopped half-way (SessionFilePlan), inside the data folder only. A plan record that cannot be
// read, or that names anything outside the session folders of the data folder, is left in
// place; the owner is told once which record it is and where (the log, and the reporter set
// with setPlanRecordReporter), and while it is there the scan deletes nothing at all, since it
// cannot know what the record would have protected.
//
// Each local folder of a pass is opened once, inside the data folder (DataFolder::shared(), or
// for a run that set none the folder holding the session folders) with no link followed at any
// step, and listed, checked and tidied through what was opened: a folder that is a link is
// neither listed nor tidied, one exchanged for a link during the scan has only the folder it
// was tidied, and only plain files are ever set aside, each said in the log.
//
// Sessions of the old layout, whose recording keeps its ".caf" name (the one-time migration
// moved them as they were), are listed from the recordings folder with that extension
// (AdxSessionRecordingFileInfo::isOldLayout); they replay, but are not renamed.
//
// What could not be looked at is unknown, never empty: a pass whose recordings or summaries
// folder is missing, cannot be opened or listed whole, is a link, or (the recordings folder)
// holds no recording while the summaries name sessions, moves nothing, and while a folder of
// the owner's sessions is so, no summary file is set aside at all. The folders are kept for the
// recordings list (foldersNotLookedAt) and, for the start, told to the owner (setFolderReporter).
//
// What the scan never sets aside (nor deletes):
// - a session of the old layout, nor its companions;
// - a file named by a file plan that could not be settled; anything while a plan record is
//   refused;
// - a recording that holds sound: one without its history file (a session whose finalisation
//   never finished, or whose history could not be written) is listed, marked isUnfinalised, so
//   nothing recorded is lost;
// - a file of a kind the program does not make;
// - anything of the session being recorded (setActiveRecording), which is not listed either;
// - anything in the Documents folder (the owner's own files and " - dCopy" copies), nor in the
//   packaged samples folder.
//
// Threads: a scan runs on any thread and holds the application's file-system lock
// (AppDelegateHub::fileSystemSyncLock) for its whole length, so two scans never overlap and
// the recordings folder does not move under one. The results are swapped in whole when a scan
// ends; the accessors hand out copies, so a reader on another thread always sees one complete
// scan.

#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "platform/FolderHandle.h"
#include "session/AdxSessionRecordingFileInfo.h"
#include "session/RecordingProbe.h"
#include "session/RecordingInventoryCloud.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tuple>
#include <vector>

namespace frame {
class AppDelegateHub;
}

namespace session {

class AdxFileSystemModel {
public:
    static constexpr std::string_view kDocumentsCopySuffix = " - dCopy";
    static constexpr std::string_view kICloudDocumentsCopySuffix = " - iCopy";
    static constexpr std::string_view kICloudPrivateCopySuffix = " - pCopy";
    // A cloud copy's picture or track may arrive before its recording for this long (seconds).
    static constexpr double kUbiquitousArrivalGrace = 1800.0;

    static AdxFileSystemModel& sharedInstance();
    AdxFileSystemModel() = default;

    // The cloud container, when the cloud layer offers one (nullptr: local folders only).
    void setCloud(std::shared_ptr<RecordingInventoryCloud> cloud);
    // The recording of the session being monitored (its full path), or nullopt once the
    // session is finalised. The session model sets it at start and clears it after
    // finalisation.
    void setActiveRecording(std::optional<std::string> recordingFilePath);

    // The full scan and tidy. Without a registered application delegate there are no folders:
    // the inventory is emptied and the scan logged. `tellTheOwner` (the start's scan): each
    // folder it could not look at is told through the folder reporter, once per process.
    void analyzeStorageForRecordings(bool tellTheOwner = false);

    // A local folder the last scan could not look at whole, and why (the owner's words): it is
    // missing, cannot be opened or read, is a link, or holds no recording while the summaries
    // name sessions. Nothing of the sessions it would tell about was removed.
    struct FolderNotLookedAt {
        std::string folder;
        std::string why;
        // The folder a session started now records into: the words say where it is kept, and
        // where what cannot be matched meanwhile is set aside.
        bool recordsSessions = false;
        std::string setAsideFolder;
        // Where such a session is kept meanwhile (RecordedWhileAway), "" when not known.
        std::string keptMeanwhileIn;
        // The recordings folder away by its mark: the words said of it (RecordedWhileAway::
        // awayText), and whether the way back (the folder taken as it is) applies.
        std::string said;
        bool wayBack = false;
    };
    std::vector<FolderNotLookedAt> foldersNotLookedAt() const;
    // What the last scan said of the sessions recorded while the recordings folder was away
    // (where they wait, or that they were moved onto it); "" when nothing.
    std::string recordedWhileAwayText() const;
    // The sentence that tells the owner of `folder`: which folder, why, and how to bring it back.
    static std::string notLookedAtText(const FolderNotLookedAt& folder);
    // Told once per process of each folder the start's scan could not look at (the sentence of
    // notLookedAtText); empty: the log alone says it. Called on the scanning thread.
    static void setFolderReporter(std::function<void(const std::string& text)> reporter);

    // The set-aside folder of a summaries folder: "Set Aside" beside it.
    static std::string setAsideFolderOf(const std::string& summariesFolder);
    // What the last scan set aside and put back, and how many files the set-aside folder holds.
    // ... and what else the last scan has to tell the owner of the sessions' files.
    // What a scan found, beside what it set aside and put back, that the owner is told.
    // A session whose recording is damaged: what a reader gets of it, and what the file holds.
    struct DamagedSession {
        std::string session;
        double damagedAt = 0.0; // seconds of sound before the damage (0: at its start)
        double readerGets = 0.0; // seconds a reader gets, from its start
        double inFile = 0.0;     // seconds of sound whole in the file
        double told = 0.0;       // seconds its history tells
    };
    // A session cut off before its history was written: its base name, the seconds of sound its
    // recording holds (nullopt when they cannot be read), and whether that recording cannot be
    // read from its start either (both are said in one sentence).
    struct UnfinishedSession {
        std::string session;
        std::optional<double> secondsRecorded;
        bool damaged = false;
    };
    // What a scan finds beside what it sets aside: what could not be done, the recordings kept
    // damaged, cut or unfinished, the owner's own files.
    struct ScanFindings {
        // What could not be set aside or put back: a sentence each, naming the file, the folder
        // and why.
        std::vector<std::string> notDone;
        // Sessions whose set-aside summaries stay set aside: a recording has their name, but it
        // is not their session (or that cannot be told).
        std::vector<std::string> notTheirSession;
        // Recordings kept that cannot be read from their start (base names).
        std::vector<std::string> damaged;
        // Recordings without a history that hold no sound at all, set aside (base names).
        std::vector<std::string> noSound;
        // Sessions whose recording holds less than their history: base name, seconds missing.
        std::vector<std::pair<std::string, double>> cut;
        // Sessions whose recording is damaged before sound it still holds.
        std::vector<DamagedSession> damagedSessions;
        // Sessions cut off before their history was written (a kill, a power cut).
        std::vector<UnfinishedSession> unfinished;
        // Files of kinds the program does not make, left where they are, and their folder.
        std::vector<std::string> ownersFiles;
        std::string ownersFolder;
    };
    // The findings of the start's scan, with what it set aside and put back, and where.
    struct StartFindings : ScanFindings {
        std::string folder;
        std::size_t setAsideNow = 0;
        std::size_t putBackNow = 0;
        std::size_t held = 0;
    };
    StartFindings startFindings() const;
    // The owner's words for `findings`: how many files, where, and that nothing was removed; what
    // could not be done, the damaged and cut recordings, the owner's own files left in place;
    // empty when there is nothing to say. `withOwnersFiles`: the owner's own files are told too
    // (the list's strip says them; the start's report does not).
    static std::string findingsText(const StartFindings& findings, bool withOwnersFiles = true);
    // A length in the owner's words: "45 seconds", "4 minutes 12 seconds", "2 hours 3 minutes".
    static std::string lengthWords(double seconds);
    // The words for one session whose recording holds `secondsMissing` less than its history.
    static std::string cutText(const std::string& session, double secondsMissing);
    // The words for one session whose recording is damaged.
    static std::string damagedText(const DamagedSession& damaged);
    // The words for one session cut off before its history was written, whose recording holds
    // `secondsRecorded` (nullopt: not known); `damaged`: that recording cannot be read from its
    // start either.
    static std::string unfinishedText(const std::string& session, std::optional<double> secondsRecorded,
                                      bool damaged = false);
    // Told when the start's scan has news of the sessions' files (findingsText without the
    // owner's own files); empty: the log alone says it. Called on the scanning thread.
    static void setFindingsReporter(std::function<void(const std::string& text)> reporter);

    // Results of the last scan.
    std::vector<std::string> availableRecordings() const; // base names, sorted
    std::map<std::string, AdxSessionRecordingFileInfo> recordingFilenamesAndPaths() const;
    std::map<std::string, std::vector<std::string>> analysisFileSets() const;

    // When this machine put a copy (base name + copy suffix) into the cloud; written by the
    // recordings screen; an entry goes only when its hand-over failed.
    std::map<std::string, platform::Date> ubiquitousFilesAdded() const;
    void setUbiquitousFileAdded(const std::string& copyBaseName, platform::Date when);
    // Forgets a copy whose hand-over to the cloud failed, so that its files are not waited for.
    void removeUbiquitousFileAdded(const std::string& copyBaseName);

    std::string description() const;

    // Told once per process of each plan record a scan leaves alone (a line naming the record,
    // where it is and why); empty: the log alone says it. Called on the scanning thread.
    static void setPlanRecordReporter(std::function<void(const std::string& text)> reporter);

    // A test seam: called with a local folder's path once it has been opened and listed for a
    // pass, before anything in it is moved; nullptr: none.
    static void setScanHook(std::function<void(const std::string& folder)> hook);

private:
    // Whether `base` names the recording of the session being recorded now.
    bool isBeingRecorded(const std::string& base) const;
    struct ScanState;
    struct FolderPass;
    struct PassWork;
    // One folder pass: its steps in order (each in its own file).
    void addRecordingDetailsTo(ScanState& scan, const FolderPass& pass);
    // The folders of the pass listed whole, or taken as not looked at (_list).
    void listPass(ScanState& scan, const FolderPass& pass, PassWork& work) const;
    // What was set aside of the sessions the pass sees put back, each proved (_putback).
    void putBackPass(ScanState& scan, const FolderPass& pass, PassWork& work);
    // Whether the picture (or track) `name` set aside in `from` was made within the session of
    // the recording `base` of the pass, by the times it holds.
    bool companionOfSession(const platform::FolderHandle& from, const std::string& name, const FolderPass& pass,
                            const std::string& base, bool picture);
    // Copies in the wrong folder set aside; the companions gathered (_list).
    void setAsideMisplacedCopies(ScanState& scan, const FolderPass& pass, PassWork& work);
    void gatherCompanions(ScanState& scan, const FolderPass& pass, PassWork& work) const;
    // The recordings listed, each judged by what it holds (_register).
    void registerRecordings(ScanState& scan, const FolderPass& pass, PassWork& work);
    // The start's scan: whole summary files a cut left under a temporary name put in place
    // (_finish).
    void finishLeftWholeFiles(ScanState& scan, const FolderPass& pass, PassWork& work);
    // What no session of the pass takes set aside (_setaside).
    void setAsideUnmatched(ScanState& scan, const FolderPass& pass, PassWork& work);
    // What the recording `name` of `folder` holds, and the times of the history `name` of
    // `folder`: read once per version of the file (kept by its identity, size and time).
    RecordingProbe probeOf(const platform::FolderHandle& folder, const std::string& name);
    std::optional<HistoryTimes> historyOf(const platform::FolderHandle& folder, const std::string& name);
    // What the status file `name` of `folder` marks its session as: recorded from the packaged
    // sample, rebuilt from its recording after a cut; read once per version of the file (_input).
    struct StatusMarks {
        bool packagedSample = false;
        bool rebuilt = false;
    };
    StatusMarks statusMarksOf(const platform::FolderHandle& folder, const std::string& name);
    std::vector<std::string> listFolder(const FolderPass& pass) const;
    // The plain files of an open local folder, sorted; nullopt (why in `why`) when it cannot be
    // listed whole.
    static std::optional<std::vector<std::string>> listWhole(const platform::FolderHandle& folder, std::string& why);
    // The owner's words for why a folder could not be opened.
    static std::string whyNotOpened(int error);
    bool mayDeleteIn(const std::string& folder) const;
    // The data folder of the scan in progress (else the one the start opened).
    std::shared_ptr<const platform::DataFolder> dataFolder() const;
    // A local folder, opened: inside the data folder with no link followed (nullopt, logged,
    // when one is on the way), else as named; with no data folder held, none (logged).
    std::optional<platform::FolderHandle> openLocal(const std::string& folder, int* error = nullptr) const;
    // Whether a file plan protects `name` of `folder` (a record refused, or a plan not settled
    // naming it): it is left alone (logged).
    bool leftAloneByPlans(const platform::FolderHandle& folder, const std::string& name) const;
    // Moves the plain file `name` of the open `folder` into the set-aside folder (see above),
    // unless a file plan protects it; logged and counted.
    // False when it stays where it is (a plan protects it, or it could not be moved: said).
    bool setAsideIn(ScanState& scan, const platform::FolderHandle& folder, const std::string& name);
    // Moves back into `folder` the files `names` set aside from it (`from`, opened), never over a
    // file there; their names are added to `listing` (kept sorted). False when any stays (said).
    bool putBack(ScanState& scan, const platform::FolderHandle& from, const platform::FolderHandle& folder,
                 const std::vector<std::string>& names, std::vector<std::string>& listing);
    // The set-aside folder of files from `origin`, opened once for the scan (made when `make`);
    // nullptr when there is none.
    const platform::FolderHandle* setAsideOriginFolder(ScanState& scan, const platform::FolderHandle& origin,
                                                       bool make) const;
    // How many files the set-aside folder `folder` holds.
    std::size_t countSetAside(const std::string& folder) const;
    static void reportFindings(const StartFindings& findings);
    // The steps of analyzeStorageForRecordings, in their order (the file-system lock held from
    // the scan's start to its end).
    void emptyInventory(std::vector<FolderNotLookedAt> notLookedAt);
    std::shared_ptr<RecordingInventoryCloud> beginScan(ScanState& scan, bool atStart);
    void walkFolders(ScanState& scan, frame::AppDelegateHub& hub,
                     const std::shared_ptr<RecordingInventoryCloud>& cloud);
    static void listCopiesBesideTheirSources(ScanState& scan);
    void keepFindings(ScanState& scan, bool tellTheOwner);
    static void runScanHook(const std::string& folder);
    // Logs when the name `folder` no longer leads to the folder `opened` for the pass.
    void noteExchanged(const std::string& folder, const std::optional<platform::FolderHandle>& opened) const;
    // Tells the folder reporter of each folder not told yet in this process.
    static void reportNotLookedAt(const std::vector<FolderNotLookedAt>& folders);
    // Settles the file plans before a scan (under the file-system lock).
    void settleFilePlans(frame::AppDelegateHub& hub);
    // Moves the sessions recorded while the recordings folder was away onto it once it can be
    // looked at (RecordedWhileAway), and says what it did or why they wait.
    void bringBackRecordedWhileAway(frame::AppDelegateHub& hub, bool tellTheOwner);
    // A plan record was refused at this scan's start: the scan changes no file.
    bool planRecordRefused() const;
    // Renames the segments `names` of `oldBase` in `folder` to `newBase`; the new names of
    // those renamed.
    static std::vector<std::string> pairSegments(const std::string& oldBase, const std::string& newBase,
                                                 const std::vector<std::string>& names,
                                                 const platform::FolderHandle& folder);

    mutable std::mutex m_; // guards the members below (never held across file work)
    std::shared_ptr<RecordingInventoryCloud> cloud_;
    std::optional<std::string> activeRecording_;
    std::vector<std::string> availableRecordings_;
    std::map<std::string, AdxSessionRecordingFileInfo> recordingFilenamesAndPaths_;
    std::map<std::string, std::vector<std::string>> analysisFileSets_;
    std::map<std::string, platform::Date> ubiquitousFilesAdded_;
    // Files (SessionFilePlan::fileKey) named by file plans that could not be settled at the
    // last scan: never moved.
    std::set<std::string> unsettledPlanFiles_;
    // A plan record was refused at the last scan: nothing is moved.
    bool planRecordRefused_ = false;
    // The folders the last scan could not look at.
    std::vector<FolderNotLookedAt> foldersNotLookedAt_;
    std::string recordedWhileAwayText_;
    // What the last scan set aside and put back.
    StartFindings startFindings_;

    // Folders of the scan in progress (set under the file-system lock).
    std::string documentsDir_;
    std::string samplesDir_;
    std::optional<std::string> iCloudDocumentsDir_;
    std::optional<std::string> iCloudPrivateDir_;
    // What recordings and histories hold, by the file's identity (touched only by a scan, under
    // the file-system lock).
    struct FileVersion {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0; // nanoseconds
        bool operator<(const FileVersion& o) const {
            return std::tie(device, inode, size, modified) < std::tie(o.device, o.inode, o.size, o.modified);
        }
    };
    std::map<FileVersion, RecordingProbe> probes_;
    std::map<FileVersion, std::optional<HistoryTimes>> histories_;
    std::map<FileVersion, StatusMarks> statusMarks_;
    // The data folder of the scan in progress (guarded by m_).
    std::shared_ptr<const platform::DataFolder> dataFolder_;
};

} // namespace session
