#pragma once
// The recordings list's plain rules, free of widgets and of the file system: where a recording
// lies, how its row looks, which actions a chosen row allows, what a rename may become and
// which files it moves, what a deletion removes, what an export offers and copies, and the
// texts of a mailed copy. PickFileToPlayVC applies them; RecordingFileOperations carries out
// the file plans. Any thread (pure functions).

#include "session/AdxSessionRecordingFileInfo.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace screens::recordings {

using Inventory = std::map<std::string, session::AdxSessionRecordingFileInfo>;

inline constexpr std::string_view kDocumentsCopySuffix = " - dCopy";
inline constexpr std::string_view kICloudCopySuffix = " - iCopy";
inline constexpr std::string_view kProtectedCopySuffix = " - pCopy";

bool endsWith(std::string_view text, std::string_view suffix);
// The name less a copy suffix it ends with (the name itself when it has none).
std::string originalName(const std::string& name);
// Whether the name ends with one of the three copy suffixes.
bool hasCopySuffix(const std::string& name);

// ---- Where a recording lies ------------------------------------------------------------------

// RecordedWhileAway: a session recorded while the recordings folder could not be looked at,
// kept on the data folder's own disk until it is moved onto the recordings folder.
enum class RecordingLocation {
    Documents,
    Samples,
    SessionRecordings,
    ICloudDocuments,
    ICloudPrivate,
    RecordedWhileAway,
    Other
};

struct LocationFolders {
    std::string documents;
    std::string samples;
    std::string sessionRecordings;
    std::string hiddenSessionRecordings; // the private recordings folder
    std::optional<std::string> iCloudDocuments; // absent without a cloud folder
    std::optional<std::string> iCloudPrivate;
    std::string recordedWhileAway; // "" when there is none
};

// Whether `path` is `folder` or lies inside it (whole path components, so "/a/Documents2" is
// not inside "/a/Documents").
bool isInFolder(const std::string& path, const std::optional<std::string>& folder);
// Folders are tested in the order Documents, samples, session recordings, iCloud Drive,
// protected area: with file sharing the recordings folder is Documents, and Documents wins.
RecordingLocation classifyLocation(const std::optional<std::string>& recordingPath, const LocationFolders& folders);

// ---- How a row looks ---------------------------------------------------------------------------

struct RowAppearance {
    std::string icon1; // the device or the cloud ("" none)
    std::string icon2; // protected or changeable ("" none)
    double red = 0, green = 0, blue = 0;
};
RowAppearance rowAppearance(RecordingLocation location);
// The list's key: a line (a string key of the table) for each mark a row can carry, in the row's
// colour; the cloud's lines only where there is a cloud folder.
struct KeyLine {
    const char* key;
    double red, green, blue;
};
std::vector<KeyLine> listKey(bool cloud);
// What a row says of a session whose recording is not whole ("" for a whole one): the seconds a
// cut took (the recording holds less than its history), that it cannot be read from its start, or
// that the session was cut off before its history was written (with the length of its sound).
// The full words, where the pointer rests on the row and for a screen reader.
std::string rowNote(const session::AdxSessionRecordingFileInfo& info);
// The same, short enough to stand on the row under its name and be read at a glance ("" for a
// whole one): the seconds missing, the damage, or the cut and the length kept.
std::string rowNoteLine(const session::AdxSessionRecordingFileInfo& info);
// The mark such a row shows in place of its second icon.
inline constexpr std::string_view kNotWholeMark = "⚠️";
// What the row of a session recorded from the packaged sample says under its name, so that it
// never passes for one the owner's microphone heard, and of one rebuilt from its recording after a
// cut, so that its history never passes for the one its session wrote ("" for any other session).
std::string sampleRowLine(const session::AdxSessionRecordingFileInfo& info);

// How a row shows a name too long for one line of its field (a narrow window, a long name given
// by a rename): on more lines, each as long as `fits` allows, broken after the last space that
// fits (else after a '-', '_', '.', ',' or ')', else between two characters, never inside one).
// A name that needs more than `mostLines` shows that many, the last ending in "…"; the whole name
// stays the field's text, and it is read whole where the pointer rests and while it is renamed.
// Without the "…" the lines joined are the name. `fits(text)`: the text fits on one line.
inline constexpr int kMostNameLines = 3;
inline constexpr std::string_view kNameCutShort = "…";
std::vector<std::string> nameLines(const std::string& name, const std::function<bool(const std::string&)>& fits,
                                   int mostLines = kMostNameLines);
// What the list's strip says of the sessions the start found not whole (a power cut may leave
// many): a short line for each kind, naming the session (one) or counting them (more), and
// pointing to their rows, whose notes say what each kept; none for a kind without sessions. A
// sentence for each session filled a narrow window before any row.
struct SessionsNotWhole {
    std::vector<std::string> cutOff;       // cut off before their history was written
    std::vector<std::string> missingSound; // their recording holds less than their history
    std::vector<std::string> damaged;      // their recording is damaged
};
std::vector<std::string> notWholeSessionsLines(const SessionsNotWhole& sessions);

// ---- What a chosen row allows ------------------------------------------------------------------

struct CopiesPresent {
    bool documents = false, iCloud = false, protectedArea = false;
};
CopiesPresent copiesOf(const std::string& name, const Inventory& inventory);

struct RowActions {
    bool play = false, rename = false, exportAction = false, mail = false;
    bool operator==(const RowActions&) const = default;
};
// `uploaded`: the cloud copy's recording has reached the cloud (only read for cloud rows).
// `mailAvailable`: a composer exists for the row's kind of copy.
RowActions actionsForRow(RecordingLocation location, const std::string& name, const CopiesPresent& copies,
                         bool uploaded, bool mailAvailable);

// A session of the old layout (its recording kept as ".caf" by the one-time migration) plays
// and may be deleted, but is neither renamed nor exported: a rename and a copy move and make
// ".m4a" recordings only. The actions of its row less those two.
RowActions limitedForOldLayout(RowActions actions, const session::AdxSessionRecordingFileInfo& info);

// Whether a chosen original may not be renamed only because it has copies (the copies keep its
// name): the owner is told so, rather than finding the name silently closed.
bool renameBlockedByCopies(RecordingLocation location, const std::string& name, const CopiesPresent& copies,
                           bool renameable);

// ---- Typing and renaming -----------------------------------------------------------------------

// The characters a recording name may not hold.
inline constexpr std::string_view kForbiddenNameCharacters = "/\\?%*|\"<>";
// The text a keystroke or paste inserts: the replacement less forbidden characters and
// control characters (NUL, line breaks). Empty: the change is refused (an empty replacement,
// a deletion, is always allowed and is not filtered).
std::string filterTypedText(const std::string& replacement);
// What the owner is told when filterTypedText took characters out of `typed`: each such
// character once, quoted, in the order typed (control characters as line breaks); empty
// when nothing was taken out.
std::string leftOutCharactersNotice(const std::string& typed);

// Longest a base name may be: its longest file name (a copy's " - pCopy.m4a") must fit the
// file system's 255 bytes.
inline constexpr std::size_t kMaxBaseNameBytes = 255 - 12;

std::string trimWhiteSpace(const std::string& text);

enum class RenameVerdict { Rename, Unchanged, Refused };
struct RenameDecision {
    RenameVerdict verdict = RenameVerdict::Unchanged;
    std::string newName; // trimmed (Rename)
    std::string reason;  // why it was refused, for the owner (Refused)
};
// What the typed text may do to `oldName`: the trimmed text must be non-empty, hold no
// forbidden or control character, not be "." or "..", not begin with "-", not end with a copy
// suffix, fit kMaxBaseNameBytes and name no other listed entry.
RenameDecision decideRename(const std::string& oldName, const std::string& typed, const Inventory& inventory);

struct FileMove {
    std::string from, to; // full paths
    bool operator==(const FileMove&) const = default;
};
// What a look for a file found. Only a folder opened and looked at tells that a file is not
// there; one that could not be (a link, a folder that cannot be opened or read) tells nothing.
enum class Presence { There, NotThere, Unseen };
struct RenamePlan {
    std::vector<FileMove> moves;
    // The folder of a companion that could not be looked at; `moves` is then empty: the rename
    // is refused whole, since a companion left under the old name is parted from its session.
    std::optional<std::string> unseenFolder;
};
// The moves of a rename, in order: the recording, then each companion that `look` finds there
// (".his", ".sob", ".jpg", every ".arl" segment renamed before its last "["). `look` answers a
// Presence for a full path.
template <class Look> RenamePlan renamePlan(const session::AdxSessionRecordingFileInfo& info,
                                            const std::string& newName, Look look);
// What the owner is told when a rename is refused because the folder of one of the session's
// files could not be looked at (`why`: the reason, "" when none is known).
std::string unseenCompanionRefusal(const std::string& folder, const std::string& why);
// The ".arl" segment name for the new base name ("O[003].arl" -> "M[003].arl").
std::string renamedSegment(const std::string& segment, const std::string& newName);

// ---- Deleting ----------------------------------------------------------------------------------

struct CloudRemoval {
    std::string name; // file name in the folder's top level
    bool privateArea = false;
    bool operator==(const CloudRemoval&) const = default;
};
struct DeletionPlan {
    std::vector<std::string> names;      // entries that go (the row and its copies' rows)
    std::vector<std::string> localFiles; // full paths, removed all together or not at all
    std::vector<CloudRemoval> cloudFiles;
};
// What deleting the entry `name` removes. An original takes its companions and every copy the
// inventory lists; a copy takes only its own files. Nothing for an entry that may not be
// deleted.
DeletionPlan deletionPlan(const std::string& name, const Inventory& inventory, const LocationFolders& folders);

// The confirmation a deletion asks: the entry, how many files go, the copies that go with it
// and whether the cloud folder loses files too.
std::string deletionQuestion(const DeletionPlan& plan);

// The rebuilt list less the names deleted while the screen lives; a name the inventory no
// longer reports is forgotten (its removal has finished).
void hideDeletedNames(std::vector<std::string>& available, Inventory& inventory, std::set<std::string>& hidden);

// ---- Exporting ---------------------------------------------------------------------------------

enum class ExportPlace { Documents = 1, ICloudDrive = 2, ProtectedArea = 3, Help = 4 };
std::string_view suffixFor(ExportPlace place);

struct ExportOffers {
    bool documents = false, iCloudDrive = false, protectedArea = false;
    bool operator==(const ExportOffers&) const = default;
};
// Documents: unless the recording lies in Documents or has a Documents copy; iCloud Drive:
// with a cloud folder and no such copy; protected area: with a cloud folder, no such copy, and
// the recording in the private recordings folder. Nothing for a session of the old layout.
ExportOffers exportOffers(const session::AdxSessionRecordingFileInfo& info, const CopiesPresent& copies,
                          const LocationFolders& folders);

struct ExportFile {
    std::string extension; // ".m4a", ".jpg", ".gpx"
    std::string destinationName; // base name + suffix + extension
};
// The files of a copy, in the order they are made: the track first (protected area, with
// fixes), then the recording, then the picture when there is one.
std::vector<ExportFile> exportPlan(const session::AdxSessionRecordingFileInfo& info, ExportPlace place,
                                   bool hasLocationFixes);

// ---- Mailing -----------------------------------------------------------------------------------

enum class CopyKind { ICloudDrive, Protected, Neither };
CopyKind copyKind(const std::string& name, RecordingLocation location);

// "%02d:%02d:%02d" of whole seconds, rounded down; a negative or unknown length is 00:00:00.
std::string durationText(double seconds);

// A localised format filled with arguments: %@ (or %N$@) takes a text; %d, %i, %ld, %lu ...
// an integer given as text; %f, %.Nf, %g, %e a double; %% a percent sign. Missing arguments
// read as empty or 0.
using FormatArgument = std::variant<std::string, double>;
std::string formatText(const std::string& format, const std::vector<FormatArgument>& arguments);

// The body with the location addendum after the first "</p>" (any case) that follows the
// first "valid until" (any case); with no such place, at the end of the body.
std::string insertLocationAddendum(const std::string& body, const std::string& addendum);

// ---- Walking the list by keyboard ------------------------------------------------------------------

// The keys the list answers while it has the keyboard focus.
enum class ListKey { Up, Down, Home, End, PageUp, PageDown, Open, Delete };

struct ListKeyAction {
    enum class Kind { None, MoveTo, Play, AskToDelete };
    Kind kind = Kind::None;
    int row = -1; // MoveTo, AskToDelete
    bool operator==(const ListKeyAction&) const = default;
};

// What a key does to a list of `rowCount` rows. `current` is the row the keyboard stands on
// (the row last chosen, by a click or a key), nullopt before any; `currentChosen` says whether
// that row is the chosen one (a cloud copy still uploading is stood on but not chosen).
// `playable`: Play is enabled for the chosen row; `deletable`: the row stood on may be deleted.
// Up and Down move one row and stop at the ends; with no row yet they go to the first row (End to
// the last). Open (Return) plays the chosen row as Play does; a row stood on but not chosen is
// chosen again, as a click on it does. Delete asks to delete the row stood on. A move to the
// row already chosen does nothing.
ListKeyAction actionForListKey(ListKey key, std::optional<int> current, bool currentChosen, int rowCount,
                               int pageRows, bool playable, bool deletable);
// How many rows a page key moves from `from`, by the rows' own heights (a row with a line under
// its name is taller): as far as the rows from `from` to the one reached fit together in
// `viewHeight` (down, or up), at least one row; 1 for a list without rows.
int rowsAPageAway(const std::vector<int>& rowHeights, int from, int viewHeight, bool down);

// ---- The cloud's file list ---------------------------------------------------------------------

// The MD5 digest of the cloud's recordings (".m4a" outside the snapshot feed's folder), sorted
// by path, case-insensitively, and joined with ";".
std::string recordingListDigest(const std::vector<std::string>& paths);

// ---- Templates -----------------------------------------------------------------------------------

template <class Look>
RenamePlan renamePlan(const session::AdxSessionRecordingFileInfo& info, const std::string& newName, Look look) {
    RenamePlan plan;
    if (!info.recordingPath || !info.baseFilenameSansExt)
        return plan;
    const std::string& oldName = *info.baseFilenameSansExt;
    const std::string rec = *info.recordingPath + "/";
    // A companion is taken when it is there and left when its folder, looked at, has none; a
    // folder that could not be looked at refuses the whole rename.
    const auto take = [&](const std::string& folder, const std::string& from, const std::string& to) {
        if (plan.unseenFolder)
            return;
        switch (look(folder + "/" + from)) {
        case Presence::There:
            plan.moves.push_back({folder + "/" + from, folder + "/" + to});
            break;
        case Presence::NotThere:
            break;
        case Presence::Unseen:
            plan.unseenFolder = folder;
            break;
        }
    };
    plan.moves.push_back({rec + oldName + info.recordingExtension, rec + newName + info.recordingExtension});
    if (info.summaryPath)
        for (const char* ext : {".his", ".sob"})
            take(*info.summaryPath, oldName + ext, newName + ext);
    take(*info.recordingPath, oldName + ".jpg", newName + ".jpg");
    if (info.summaryPath && info.analysisResultsFileSet)
        for (const std::string& segment : *info.analysisResultsFileSet)
            take(*info.summaryPath, segment, renamedSegment(segment, newName));
    if (plan.unseenFolder)
        plan.moves.clear();
    return plan;
}

} // namespace screens::recordings
