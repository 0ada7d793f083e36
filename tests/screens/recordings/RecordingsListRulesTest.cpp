// The recordings list's rules without widgets or files: locations, the actions a row allows,
// typing and renaming, deletion sets, export offers and plans, mail texts.

#include "screens/recordings/RecordingsListRules.h"

#include "frame/NSStringNumber.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

using namespace screens::recordings;
using session::AdxSessionRecordingFileInfo;

namespace {

// Builds paths only and touches no disk. The recordings folder and the hidden recordings folder
// share one path here; the test of locations changes one of them to stand for file sharing. With
// cloud false the two cloud fields keep whatever LocationFolders gives them by default, which the
// rules must take as no cloud folder.
LocationFolders folders(bool cloud = true) {
    LocationFolders f;
    f.documents = "/data/Documents";
    f.samples = "/app/Sample Files";
    f.sessionRecordings = "/data/Library/Recordings";
    f.hiddenSessionRecordings = "/data/Library/Recordings";
    f.recordedWhileAway = "/data/Library/Recorded While Away";
    if (cloud) {
        f.iCloudDocuments = "/cloud/Documents";
        f.iCloudPrivate = "/cloud/AppPrivate";
    }
    return f;
}

// An entry that may be renamed and deleted. The snapshot flag decides whether the deletion and
// export plans name a ".jpg". Nothing sets a status array, segments, a track or an extension, so a
// test that expects a ".sob", ".arl", ".gpx" or ".caf" in a plan must set the matching field
// itself.
AdxSessionRecordingFileInfo entry(const std::string& name, const std::string& folder, bool snapshot = true) {
    AdxSessionRecordingFileInfo i;
    i.baseFilenameSansExt = name;
    i.recordingPath = folder;
    i.summaryPath = "/data/Summaries";
    i.bRenameable = true;
    i.bDeleteable = true;
    i.hasSnapshot = snapshot;
    return i;
}

// The original's base name. Its copies are this name with " - dCopy", " - iCopy" or " - pCopy"
// added, and the rules recognise a copy by that ending, so the tests build the names of copies
// from this one.
const std::string A = "20240101-120000.000 (0-05)";

} // namespace

// A path must equal a folder whole: "/data/Documents2" begins with the Documents path and is still
// Other, while a closing slash makes no difference.
TEST(RecordingsRules, LocationsAreWholeFoldersTestedInOrder) {
    const LocationFolders f = folders();
    struct Case {
        const char* path;
        RecordingLocation expected;
    } cases[] = {
        {"/data/Documents", RecordingLocation::Documents},
        {"/data/Documents/", RecordingLocation::Documents},
        {"/data/Documents2", RecordingLocation::Other},
        {"/app/Sample Files", RecordingLocation::Samples},
        {"/data/Library/Recordings", RecordingLocation::SessionRecordings},
        {"/cloud/Documents", RecordingLocation::ICloudDocuments},
        {"/cloud/AppPrivate", RecordingLocation::ICloudPrivate},
        // Recorded while the recordings folder was away: listed as such, played, not renamed.
        {"/data/Library/Recorded While Away", RecordingLocation::RecordedWhileAway},
        {"/elsewhere", RecordingLocation::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyLocation(std::string(c.path), f), c.expected) << c.path;
    // An entry with no recording path at all is a valid question and falls to Other.
    EXPECT_EQ(classifyLocation(std::nullopt, f), RecordingLocation::Other);
    // Without a cloud folder its paths are no location of ours.
    EXPECT_EQ(classifyLocation(std::string("/cloud/Documents"), folders(false)), RecordingLocation::Other);
    // With file sharing the recordings folder is Documents, and Documents wins.
    LocationFolders sharing = f;
    // Now two fields hold the same path and both would match, so the answer rests on Documents
    // being tested before the recordings folder. Changing that order would change which actions
    // and exports such a row offers.
    sharing.sessionRecordings = f.documents;
    EXPECT_EQ(classifyLocation(std::string("/data/Documents"), sharing), RecordingLocation::Documents);
}

TEST(RecordingsRules, RowsShowTheirPlaceByIconsAndColour) {
    EXPECT_EQ(rowAppearance(RecordingLocation::SessionRecordings).icon2, "✅");
    EXPECT_EQ(rowAppearance(RecordingLocation::Documents).icon1, "💻");
    EXPECT_EQ(rowAppearance(RecordingLocation::ICloudDocuments).icon1, "☁️");
    EXPECT_TRUE(rowAppearance(RecordingLocation::Samples).icon1.empty());
    const RowAppearance p = rowAppearance(RecordingLocation::ICloudPrivate);
    // Equal green and blue parts are checked because the key of the list must repeat a row's
    // colour exactly; the last test here compares all three parts.
    EXPECT_DOUBLE_EQ(p.green, 0.3);
    EXPECT_DOUBLE_EQ(p.blue, 0.3);
}

// A session cut short (its recording holds less than its history) or damaged at its start says so
// on its row, with the seconds missing: a short line under its name, the full words where the
// pointer rests; a whole one says nothing.
TEST(RecordingsRules, ARowOfARecordingNotWholeSaysWhatIsMissing) {
    // Each case sets the three facts a note is made from: seconds missing, damage, and where the
    // damage begins. The short line is compared whole, the full note only by a part of it, so the
    // note's wording may grow but the line's may not.
    struct Case {
        const char* name;
        std::optional<double> missing;
        bool damaged;
        const char* line;
        const char* words; // found in the full note
        // Last and with a default, so that cases with no known place of damage can leave it out.
        // When it is given, the line says "after N seconds" in place of "at its start", and N is
        // rounded: 36.8 gives 37 and 12.3 gives 12.
        std::optional<double> damagedAfter = std::nullopt;
    } cases[] = {
        {"whole", std::nullopt, false, "", ""},
        {"12 s missing", 12.0, false, "12 seconds missing: they never reached the disk",
         "12 seconds of this session are missing"},
        {"one second", 1.0, false, "1 second missing: it never reached the disk", "1 second of this session"},
        {"a figure rounded to the second", 71.6, false, "72 seconds missing: they never reached the disk",
         "72 seconds of this session"},
        {"damaged at its start", std::nullopt, true, "Damaged at its start: the sound after it is kept",
         "cannot be read from its start"},
        {"both", 30.0, true, "30 seconds missing, and damaged at its start", "30 seconds of this session"},
        {"damaged in its middle, a reader stopped there", 35.0, true, "35 seconds missing, and damaged after 37 seconds",
         "its recording is damaged, and a reader gets less", 36.8},
        {"damaged in its middle, a part skipped", std::nullopt, true, "Damaged after 12 seconds: kept as it is",
         "damaged after 12 seconds", 12.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh entry for each case, so no flag of one case is carried into the next.
        AdxSessionRecordingFileInfo info = entry("20240102-120000.000 (0-20)", "/data/Library/Recordings");
        info.secondsMissing = c.missing;
        info.isDamaged = c.damaged;
        info.damagedAfter = c.damagedAfter;
        EXPECT_EQ(rowNoteLine(info), c.line);
        // The words "reached the disk" give a cause, and it holds only for seconds missing without
        // damage. The optional is tested for having a value, not for being above zero. With 30
        // seconds missing and damage, the note must count the seconds and leave that cause out.
        EXPECT_EQ(rowNote(info).find("reached the disk") != std::string::npos, c.missing && !c.damaged)
            << "a cause that is not true: " << rowNote(info);
        // For the whole session the words are empty, and an empty string is found in any text, so
        // this check passes whatever the note says. The next one is what proves the note empty.
        EXPECT_NE(rowNote(info).find(c.words), std::string::npos) << rowNote(info);
        // Line and note must be both empty or both filled: a line without a note would leave the
        // pointer nothing to show, and a note without a line would go unnoticed.
        EXPECT_EQ(rowNote(info).empty(), rowNoteLine(info).empty());
    }
}

// A session cut off before its history was written (what a kill or a power cut leaves) says so on
// its row, with the length of the sound it kept; one of the old layout (no history by its kind) and
// a whole one say nothing of it.
TEST(RecordingsRules, CutSessionToldOnItsRow) {
    // The length is rounded to the second and written without leading zeros in its first part: 4.6
    // gives 0:05, 72 gives 1:12, and 3723 = 3600 + 120 + 3 gives 1:02:03. A length that is not
    // known is left out of both texts, and with damage the short line drops the length for the
    // damage.
    struct Case {
        const char* name;
        bool unfinalised, damaged, oldLayout;
        std::optional<double> recorded;
        const char* line;
        const char* words; // found in the full note
    } cases[] = {
        {"whole", false, false, false, std::nullopt, "", ""},
        {"cut off after 72 s", true, false, false, 72.0, "Cut off after 1:12: its history was never written",
         "Its recording, 1:12 of sound, is kept"},
        {"cut off after 5 s", true, false, false, 4.6, "Cut off after 0:05: its history was never written",
         "its history, status and analysis were never written"},
        {"cut off after an hour", true, false, false, 3723.0, "Cut off after 1:02:03: its history was never written",
         "1:02:03 of sound"},
        {"length not known", true, false, false, std::nullopt, "Cut off: its history was never written",
         "Its recording is kept"},
        {"cut off and damaged", true, true, false, 30.0, "Cut off: no history, and damaged at its start",
         "cannot be read from its start"},
        {"old layout", true, false, true, 30.0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdxSessionRecordingFileInfo info = entry("20240102-120000.000", "/data/Library/Recordings");
        info.isUnfinalised = c.unfinalised;
        info.isDamaged = c.damaged;
        info.secondsRecorded = c.recorded;
        // The old-layout case is also marked unfinalised and has 30 seconds recorded, so only the
        // extension can silence the note. Without that exception every old session would be told
        // as cut off.
        if (c.oldLayout) {
            info.recordingExtension = AdxSessionRecordingFileInfo::kOldLayoutRecordingExtension;
            info.isDamaged = false;
        }
        EXPECT_EQ(rowNoteLine(info), c.line);
        EXPECT_NE(rowNote(info).find(c.words), std::string::npos) << rowNote(info);
        EXPECT_EQ(rowNote(info).empty(), rowNoteLine(info).empty());
    }
}

// What a row allows comes from its place, its name, the copies that exist, whether it is uploaded
// and whether a mail composer is there. The table holds one row for each rule, and several differ
// from a neighbour in a single input.
TEST(RecordingsRules, ActionsOfAChosenRow) {
    using L = RecordingLocation;
    // The three flags stand for the copy in Documents, the one in the iCloud documents and the one
    // in the protected area, in that order.
    const CopiesPresent none{}, iCopy{false, true, false}, dCopy{true, false, false}, all{true, true, true};
    struct Case {
        L where;
        std::string name;
        CopiesPresent copies;
        bool uploaded, composer;
        RowActions expected; // play, rename, export, mail
    } cases[] = {
        {L::Documents, A, none, false, true, {true, true, true, false}},
        {L::Documents, A, iCopy, false, true, {true, false, false, false}},
        {L::Documents, A + " - dCopy", none, false, true, {false, false, false, false}},
        {L::Samples, "Sample", none, false, true, {true, false, false, false}},
        {L::SessionRecordings, A, none, false, true, {true, true, true, false}},
        {L::SessionRecordings, A, dCopy, false, true, {true, false, true, false}},
        {L::SessionRecordings, A, all, false, true, {true, false, false, false}},
        {L::ICloudDocuments, A + " - iCopy", none, true, true, {false, false, false, true}},
        {L::ICloudDocuments, A + " - iCopy", none, false, true, {false, false, false, false}},
        {L::ICloudPrivate, A + " - pCopy", none, true, false, {false, false, false, false}},
        {L::ICloudPrivate, A + " - pCopy", none, true, true, {false, false, false, true}},
    };
    // One copy anywhere closes renaming, as the copy's name is built on the original's. Export
    // closes when no place is left: a recording in Documents can only go to iCloud, so iCopy alone
    // closes it, while one in the recordings folder still has two places after dCopy. Mail needs
    // both the upload and the composer; with either false it stays closed.
    for (const Case& c : cases)
        EXPECT_EQ(actionsForRow(c.where, c.name, c.copies, c.uploaded, c.composer), c.expected)
            << c.name << " at " << static_cast<int>(c.where);
}

// The explanation is given only when copies are the true cause, so each case that says nothing
// removes one condition: no copies, a rename that is open, a sample, or a name that is itself a
// copy's.
TEST(RecordingsRules, ARenameClosedByCopiesIsExplained) {
    using L = RecordingLocation;
    const CopiesPresent none{}, documents{true, false, false}, cloud{false, true, true};
    struct Case {
        L location;
        std::string name;
        CopiesPresent copies;
        bool renameable, explained;
    };
    // The vector is a temporary bound by the loop itself, so it lives until the loop ends.
    for (const Case& c : std::vector<Case>{
             {L::SessionRecordings, "S", documents, false, true},
             {L::Documents, "S", cloud, false, true},
             {L::SessionRecordings, "S", none, false, false},   // closed for another reason
             {L::SessionRecordings, "S", documents, true, false},
             {L::Samples, "Sample", documents, false, false},     // samples are never renamed
             {L::Documents, "S - dCopy", none, false, false},     // a copy itself
             {L::ICloudDocuments, "S - iCopy", cloud, false, false}})
        EXPECT_EQ(renameBlockedByCopies(c.location, c.name, c.copies, c.renameable), c.explained) << c.name;
}

// The filter drops the forbidden characters and keeps the rest in order, so a pasted text is never
// refused whole: only a text made of nothing else comes out empty.
TEST(RecordingsRules, TypedAndPastedTextLosesForbiddenCharacters) {
    EXPECT_EQ(filterTypedText("/"), "");           // refused
    EXPECT_EQ(filterTypedText("a/b"), "ab");       // what is inserted, not what was typed
    EXPECT_EQ(filterTypedText("x\\?%*|\"<>y"), "xy");
    // The length 5 is given because a string built from the bare literal would end at its NUL and
    // the test would see only "a". Both the NUL and the line break must go.
    EXPECT_EQ(filterTypedText(std::string("a\0b\nc", 5)), "abc");
    // Spaces and round brackets must pass: the program's own session names contain them.
    EXPECT_EQ(filterTypedText("Rex barking (2)"), "Rex barking (2)");
}

// A "/" typed into a name vanished without a word: the owner is told what was left out.
TEST(RecordingsRules, TheCharactersLeftOutOfANameAreNamed) {
    // The common start of every notice; a case with an empty notice expects not even this.
    const std::string prefix = "Not allowed in a recording's name, so left out: ";
    const struct {
        std::string typed, notice;
    } cases[] = {
        {"Rex barking (2)", ""},
        {"Rex/", prefix + "\u201C/\u201D"},
        {"a/b?c/d", prefix + "\u201C/\u201D \u201C?\u201D"},
        {"a\nb<", prefix + "\u201C<\u201D line breaks"},
    };
    // Each character is named once, in the order it was first met: "a/b?c/d" names the slash once
    // although it was typed twice. Line breaks cannot be shown between quotation marks, so they
    // are told in words, after the quoted characters, even where the break came first.
    for (const auto& c : cases)
        EXPECT_EQ(leftOutCharactersNotice(c.typed), c.notice) << c.typed;
}

TEST(RecordingsRules, RenameDecisions) {
    // The inventory holds the session being renamed and one other. Typing the session's own name
    // must give Unchanged and not a clash with itself, while "Other" is refused as taken.
    Inventory inv;
    inv[A] = entry(A, "/data/Library/Recordings");
    inv["Other"] = entry("Other", "/data/Library/Recordings");
    // Blanks and tabs at both ends are cut before anything is judged, so "   " counts as empty.
    // The limit is in bytes, not characters, and is itself allowed: one byte more is refused. The
    // decision refuses "/" and NUL on its own account, without relying on the filter that works
    // while typing.
    struct Case {
        std::string typed;
        RenameVerdict verdict;
        std::string name;
    } cases[] = {
        {"Rex alone", RenameVerdict::Rename, "Rex alone"},
        {"  Rex alone \t", RenameVerdict::Rename, "Rex alone"},
        {"  " + A + " ", RenameVerdict::Unchanged, A},
        {"", RenameVerdict::Refused, ""},
        {"   ", RenameVerdict::Refused, ""},
        {"a/b", RenameVerdict::Refused, ""},
        {std::string("a\0b", 3), RenameVerdict::Refused, ""},
        {".", RenameVerdict::Refused, ""},
        {"..", RenameVerdict::Refused, ""},
        {"-rf", RenameVerdict::Refused, ""},
        {"Rex - dCopy", RenameVerdict::Refused, ""},
        {"Rex - pCopy", RenameVerdict::Refused, ""},
        {"Other", RenameVerdict::Refused, ""},
        {std::string(kMaxBaseNameBytes, 'x'), RenameVerdict::Rename, std::string(kMaxBaseNameBytes, 'x')},
        {std::string(kMaxBaseNameBytes + 1, 'x'), RenameVerdict::Refused, ""},
    };
    for (const Case& c : cases) {
        const RenameDecision d = decideRename(A, c.typed, inv);
        EXPECT_EQ(d.verdict, c.verdict) << "'" << c.typed << "'";
        // The new name is compared for Unchanged as well as Rename, as a caller may read it in
        // both. A refusal promises no name but must bring a reason, since that is all the owner
        // can be told.
        if (c.verdict != RenameVerdict::Refused)
            EXPECT_EQ(d.newName, c.name);
        else
            EXPECT_FALSE(d.reason.empty());
    }
}

TEST(RecordingsRules, RenamePlanMovesOnlyTheCompanionsThatExist) {
    AdxSessionRecordingFileInfo info = entry("Old", "/r");
    // The summaries lie in another folder than the recording, so the test shows that each file is
    // renamed within its own folder and none is carried across.
    info.summaryPath = "/s";
    info.analysisResultsFileSet = std::vector<std::string>{"Old[000].arl", "Old[001].arl"};
    // The ".his" is left out on purpose: a plan that moved every possible companion without asking
    // would name a file that is not there.
    const std::set<std::string> present{"/r/Old.m4a", "/s/Old.sob", "/r/Old.jpg", "/s/Old[000].arl", "/s/Old[001].arl"};
    // The look at the disk is passed in as a function, so the plan is made without files. It has
    // three answers, There, NotThere and Unseen; the next test covers the third.
    const auto plan = renamePlan(info, "New", [&](const std::string& p) {
        return present.count(p) > 0 ? Presence::There : Presence::NotThere;
    });
    // Compared as a list, so the order counts too: the recording first, then the status file, the
    // picture, and the segments in the order the entry gives them.
    const std::vector<FileMove> expected{{"/r/Old.m4a", "/r/New.m4a"},
                                         {"/s/Old.sob", "/s/New.sob"},
                                         {"/r/Old.jpg", "/r/New.jpg"},
                                         {"/s/Old[000].arl", "/s/New[000].arl"},
                                         {"/s/Old[001].arl", "/s/New[001].arl"}};
    EXPECT_EQ(plan.moves, expected); // no ".his" move without a ".his"
    EXPECT_FALSE(plan.unseenFolder);
    // Only the last bracketed part is the segment number. Cutting at the first "[" would give
    // "B[x][003].arl" for a name that has a bracket of its own.
    EXPECT_EQ(renamedSegment("A [x][003].arl", "B"), "B[003].arl");
}

// A companion whose folder could not be looked at is neither taken nor left behind: the whole
// rename is refused, naming that folder.
TEST(RecordingsRules, RenamePlanIsRefusedWholeByAnUnseenCompanion) {
    AdxSessionRecordingFileInfo info = entry("Old", "/r");
    info.summaryPath = "/s";
    info.analysisResultsFileSet = std::vector<std::string>{"Old[000].arl"};
    // One row for each kind of companion, each with the folder that must be named. The segment is
    // the last one looked at in the plan above, so its row shows that moves already gathered are
    // thrown away too.
    const struct Row {
        const char* unseen; // the path whose look cannot be made
        const char* folder;
    } rows[] = {{"/s/Old.his", "/s"}, {"/s/Old.sob", "/s"}, {"/r/Old.jpg", "/r"}, {"/s/Old[000].arl", "/s"}};
    for (const Row& row : rows) {
        // Every other path answers There, so the single Unseen is the only thing that can stop the
        // plan.
        const auto plan = renamePlan(info, "New", [&](const std::string& p) {
            return p == row.unseen ? Presence::Unseen : Presence::There;
        });
        EXPECT_TRUE(plan.moves.empty()) << row.unseen;
        EXPECT_EQ(plan.unseenFolder, std::optional<std::string>(row.folder)) << row.unseen;
    }
    // The refusal must name the folder in quotation marks and say that nothing was renamed, so the
    // owner knows the session is still whole under its old name.
    const std::string words = unseenCompanionRefusal("/s", "it is a link, or not a folder");
    EXPECT_NE(words.find("\"/s\""), std::string::npos) << words;
    EXPECT_NE(words.find("Nothing was renamed"), std::string::npos) << words;
}

// The inventory holds an original and one copy of each kind, each with different companions, so
// that a file planned for the wrong entry shows in the lists.
TEST(RecordingsRules, DeletingAnOriginalTakesEveryCompanionAndCopy) {
    const LocationFolders f = folders();
    Inventory inv;
    AdxSessionRecordingFileInfo original = entry(A, "/data/Library/Recordings");
    // This flag brings the ".sob" into the plan, and the file set brings the segment. The ".his"
    // is planned without any flag set here.
    original.hasStatusObjectArray = true;
    original.analysisResultsFileSet = std::vector<std::string>{A + "[000].arl"};
    inv[A] = original;
    // This copy has a summaries folder set like the original, yet only its recording and picture
    // are planned: the summaries belong to the original's name.
    inv[A + " - dCopy"] = entry(A + " - dCopy", "/data/Documents");
    AdxSessionRecordingFileInfo iCopy = entry(A + " - iCopy", "/cloud/Documents", false);
    // With no summaries folder and no snapshot, only the recording of this copy is left to remove.
    iCopy.summaryPath.reset();
    inv[A + " - iCopy"] = iCopy;
    AdxSessionRecordingFileInfo pCopy = entry(A + " - pCopy", "/cloud/AppPrivate");
    pCopy.hasGpxTrack = true;
    inv[A + " - pCopy"] = pCopy;

    const DeletionPlan plan = deletionPlan(A, inv, f);
    // The original comes first and its copies follow; these names are what leaves the list.
    EXPECT_EQ(plan.names, (std::vector<std::string>{A, A + " - dCopy", A + " - iCopy", A + " - pCopy"}));
    const std::vector<std::string> local{"/data/Library/Recordings/" + A + ".m4a",
                                         "/data/Summaries/" + A + ".his",
                                         "/data/Summaries/" + A + ".sob",
                                         "/data/Summaries/" + A + "[000].arl",
                                         "/data/Library/Recordings/" + A + ".jpg",
                                         "/data/Documents/" + A + " - dCopy.m4a",
                                         "/data/Documents/" + A + " - dCopy.jpg"};
    EXPECT_EQ(plan.localFiles, local);
    // Cloud files are given by name and not by path, so the flag must tell the area: true for the
    // protected one, false for the iCloud documents. A wrong flag would look for the file in the
    // wrong folder.
    const std::vector<CloudRemoval> cloud{{A + " - iCopy.m4a", false},
                                          {A + " - pCopy.m4a", true},
                                          {A + " - pCopy.jpg", true},
                                          {A + " - pCopy.gpx", true}};
    EXPECT_EQ(plan.cloudFiles, cloud);

    // A copy takes only its own files; a sample nothing.
    const DeletionPlan copyOnly = deletionPlan(A + " - pCopy", inv, f);
    // Deletion runs from an original to its copies and never back: the original and the other two
    // copies stay out of this plan. The three cloud files are the ".m4a", ".jpg" and ".gpx" of
    // this copy.
    EXPECT_EQ(copyOnly.names, (std::vector<std::string>{A + " - pCopy"}));
    EXPECT_TRUE(copyOnly.localFiles.empty());
    EXPECT_EQ(copyOnly.cloudFiles.size(), 3u);
    AdxSessionRecordingFileInfo sample = entry("Sample", "/app/Sample Files");
    // The sample is marked as not deletable, and the plan is then empty even of names, so nothing
    // would be hidden from the list either.
    sample.bDeleteable = false;
    inv["Sample"] = sample;
    EXPECT_TRUE(deletionPlan("Sample", inv, f).names.empty());
}

// A cloud listing may still name a file for a while after its removal. The set of hidden names
// keeps such a row away until a listing no longer has it.
TEST(RecordingsRules, DeletedNamesStayHiddenUntilTheInventoryForgetsThem) {
    std::vector<std::string> available{A, A + " - iCopy", "B"};
    Inventory inv{{A, {}}, {A + " - iCopy", {}}, {"B", {}}};
    std::set<std::string> hidden{A + " - iCopy", "Gone"};
    // All three arguments are changed in place: a hidden name leaves both the list and the
    // inventory, and a hidden name the inventory does not know leaves the set. If "Gone" stayed in
    // the set, a later session of that name would never be shown.
    hideDeletedNames(available, inv, hidden);
    EXPECT_EQ(available, (std::vector<std::string>{A, "B"}));
    EXPECT_EQ(inv.count(A + " - iCopy"), 0u);
    EXPECT_EQ(hidden, (std::set<std::string>{A + " - iCopy"})); // "Gone" is forgotten
}

TEST(RecordingsRules, ExportOffersAndFilePlans) {
    const LocationFolders f = folders();
    const AdxSessionRecordingFileInfo rec = entry(A, "/data/Library/Recordings");
    // The offers are for Documents, the iCloud documents and the protected area, in that order. A
    // place is offered when its folder exists and no copy lies there yet; without a cloud folder
    // only Documents is left.
    EXPECT_EQ(exportOffers(rec, {}, f), (ExportOffers{true, true, true}));
    EXPECT_EQ(exportOffers(rec, {true, true, true}, f), (ExportOffers{false, false, false}));
    EXPECT_EQ(exportOffers(rec, {}, folders(false)), (ExportOffers{true, false, false}));
    // A recording in Documents (file sharing): no copy to Documents, none to the protected area.
    EXPECT_EQ(exportOffers(entry(A, "/data/Documents"), {}, f), (ExportOffers{false, true, false}));

    // Reduces a plan to its destination names, in order, so that the comparisons below check the
    // names and the sequence and not the source paths.
    const auto names = [](const std::vector<ExportFile>& files) {
        std::vector<std::string> n;
        for (const ExportFile& e : files)
            n.push_back(e.destinationName);
        return n;
    };
    // The track goes first, then the recording, then the picture. The last argument asks for the
    // track, and it counts for the protected area only: the plan for Documents below passes true
    // and gets none.
    EXPECT_EQ(names(exportPlan(rec, ExportPlace::ProtectedArea, true)),
              (std::vector<std::string>{A + " - pCopy.gpx", A + " - pCopy.m4a", A + " - pCopy.jpg"}));
    EXPECT_EQ(names(exportPlan(rec, ExportPlace::ProtectedArea, false)),
              (std::vector<std::string>{A + " - pCopy.m4a", A + " - pCopy.jpg"}));
    // Made without a snapshot, so no ".jpg" is planned: the plan follows the entry's flag.
    EXPECT_EQ(names(exportPlan(entry(A, "/r", false), ExportPlace::Documents, true)),
              (std::vector<std::string>{A + " - dCopy.m4a"}));
    // Help is among the places a caller can pass but copies nothing, so its plan must be empty and
    // not fall through to another place.
    EXPECT_TRUE(exportPlan(rec, ExportPlace::Help, true).empty());
}

// A session of the old layout keeps its ".caf" recording: it plays and its deletion takes that
// recording with its companions, but it is neither renamed nor exported (both work on ".m4a"
// recordings), whatever folder it lies in.
TEST(RecordingsRules, OldLayoutSessionsPlayAndDeleteButNeitherRenameNorExport) {
    const LocationFolders f = folders();
    // Both folders normally allow renaming and exporting a session without copies, so what is
    // refused here is refused for the layout and not for the place.
    for (const std::string folder : {"/data/Library/Recordings", "/data/Documents"}) {
        AdxSessionRecordingFileInfo old = entry(A, folder);
        old.recordingExtension = AdxSessionRecordingFileInfo::kOldLayoutRecordingExtension;
        old.bRenameable = false;
        const RecordingLocation where = classifyLocation(old.recordingPath, f);
        // The first function knows only place, name and copies and would open play, rename and
        // export. The limit is applied to its result, so a caller that skips the second step would
        // offer actions the old recording cannot take.
        EXPECT_EQ(limitedForOldLayout(actionsForRow(where, A, {}, false, false), old),
                  (RowActions{true, false, false, false}))
            << folder;
        EXPECT_EQ(exportOffers(old, {}, f), (ExportOffers{})) << folder;
        // An entry of the usual layout must come through the limit unchanged.
        const RowActions normal = actionsForRow(where, A, {}, false, false);
        EXPECT_EQ(limitedForOldLayout(normal, entry(A, folder)), normal) << folder;

        const Inventory inv{{A, old}};
        const DeletionPlan plan = deletionPlan(A, inv, f);
        // The recording's name is built from the entry's own extension; a fixed ".m4a" would leave
        // the ".caf" behind. No ".sob" is expected, as the entry has no status array.
        EXPECT_EQ(plan.localFiles,
                  (std::vector<std::string>{folder + "/" + A + ".caf", "/data/Summaries/" + A + ".his",
                                            folder + "/" + A + ".jpg"}))
            << folder;
    }
}

TEST(RecordingsRules, MailTexts) {
    // Ending and place must agree: a " - pCopy" lying in the iCloud documents is Neither, so a
    // mail is not worded for a kind of copy that is not there.
    EXPECT_EQ(copyKind(A + " - iCopy", RecordingLocation::ICloudDocuments), CopyKind::ICloudDrive);
    EXPECT_EQ(copyKind(A + " - pCopy", RecordingLocation::ICloudPrivate), CopyKind::Protected);
    EXPECT_EQ(copyKind(A + " - pCopy", RecordingLocation::ICloudDocuments), CopyKind::Neither);
    EXPECT_EQ(copyKind(A, RecordingLocation::SessionRecordings), CopyKind::Neither);

    // Here the seconds are cut and not rounded, unlike the notes on the rows: 59.999 stays
    // 00:00:59. A negative length counts as zero, and the hours grow past two digits and do not
    // start again at 24 or 100.
    EXPECT_EQ(durationText(3600 + 120 + 5.5), "01:02:05");
    EXPECT_EQ(durationText(59.999), "00:00:59");
    EXPECT_EQ(durationText(-4), "00:00:00");
    EXPECT_EQ(durationText(100 * 3600.0), "100:00:00");

    // Numbers are passed as doubles even for "%d", so 7.0 must print as 7, and "%%" prints one
    // percent sign without using up an argument.
    EXPECT_EQ(formatText("%@ lasted %@ (%d%%)", {std::string("Mon"), std::string("01:00:00"), 7.0}),
              "Mon lasted 01:00:00 (7%)");
    // The value -0.25 lies exactly between two results and is held exactly in binary, so it shows
    // the rounding of such ties: to the even digit, giving -0.2.
    EXPECT_EQ(formatText("%.2f,%.1f %@", {51.123456, -0.25, std::string("t")}), "51.12,-0.2 t");
    // Numbered places let a translation change the order of the words without a change in the
    // code.
    EXPECT_EQ(formatText("%2$@ %1$@", {std::string("a"), std::string("b")}), "b a");
    // A text that asks for more than it is given gets nothing in that place, and the rest of it is
    // kept.
    EXPECT_EQ(formatText("%@ and %@", {std::string("one")}), "one and ");

    // The paragraph on expiry ends in "</P>" while the others end in "</p>", and the addendum must
    // still land directly after it. A body without that paragraph gets the addendum at its end, so
    // it is never lost.
    const std::string body = "<p>Hi</p><p>The links are Valid Until Monday.</P><p>More</p>";
    EXPECT_EQ(insertLocationAddendum(body, "<p>LOC</p>"),
              "<p>Hi</p><p>The links are Valid Until Monday.</P><p>LOC</p><p>More</p>");
    EXPECT_EQ(insertLocationAddendum("<p>no expiry</p>", "<p>LOC</p>"), "<p>no expiry</p><p>LOC</p>");
}

TEST(RecordingsRules, CloudListDigestIgnoresTheFeedAndOtherKinds) {
    // The first list differs from the second by its order, a trace recording in the feed's folder
    // and a picture. None of these may change the digest, or the list would be rebuilt for changes
    // it does not show.
    const std::vector<std::string> a{"/c/Documents/b.m4a", "/c/Documents/A.m4a", "/c/AppPrivate/MonitorTrace/x.m4a",
                                     "/c/Documents/A.jpg"};
    const std::vector<std::string> b{"/c/Documents/A.m4a", "/c/Documents/b.m4a"};
    EXPECT_EQ(recordingListDigest(a), recordingListDigest(b));
    // Pins the exact form: the paths sorted, joined by ";" with none at the end, then hashed.
    // Sorting is what makes the order of a cloud listing harmless.
    EXPECT_EQ(recordingListDigest(b), frame::NSStringNumber::md5("/c/Documents/A.m4a;/c/Documents/b.m4a"));
    EXPECT_NE(recordingListDigest(b), recordingListDigest({"/c/Documents/A.m4a"}));
}

TEST(RecordingsRules, KeysWalkTheListAndActOnTheRowStoodOn) {
    using Kind = ListKeyAction::Kind;
    // The row stood on and the chosen row are separate facts: a row may hold the keys' place
    // without being chosen. An expected value of {} is the action that does nothing.
    struct Case {
        const char* what;
        ListKey key;
        std::optional<int> current;
        bool chosen;
        int rows;
        bool playable, deletable;
        ListKeyAction expected;
    };
    const std::optional<int> none;
    const std::vector<Case> cases = {
        {"Down with no row yet takes the first", ListKey::Down, none, false, 4, false, false, {Kind::MoveTo, 0}},
        {"Up with no row yet takes the first too", ListKey::Up, none, false, 4, false, false, {Kind::MoveTo, 0}},
        {"Down moves one row", ListKey::Down, 1, true, 4, true, true, {Kind::MoveTo, 2}},
        {"Up moves one row", ListKey::Up, 2, true, 4, true, true, {Kind::MoveTo, 1}},
        {"Down stops at the last row", ListKey::Down, 3, true, 4, true, true, {}},
        {"Up stops at the first row", ListKey::Up, 0, true, 4, true, true, {}},
        {"a row stood on but not chosen is passed by Down", ListKey::Down, 1, false, 4, false, false, {Kind::MoveTo, 2}},
        {"and tried again at an end", ListKey::Down, 3, false, 4, false, false, {Kind::MoveTo, 3}},
        {"Home goes to the first row", ListKey::Home, 2, true, 4, true, true, {Kind::MoveTo, 0}},
        {"End goes to the last row", ListKey::End, none, false, 4, false, false, {Kind::MoveTo, 3}},
        {"a page down stops at the last row", ListKey::PageDown, 1, true, 4, true, true, {Kind::MoveTo, 3}},
        {"a page up moves a page", ListKey::PageUp, 9, true, 20, true, true, {Kind::MoveTo, 4}},
        {"Return plays the chosen row", ListKey::Open, 2, true, 4, true, false, {Kind::Play, 2}},
        {"Return on a row that does not play does nothing", ListKey::Open, 2, true, 4, false, true, {}},
        {"Return on a row stood on chooses it", ListKey::Open, 2, false, 4, false, false, {Kind::MoveTo, 2}},
        {"Return with no row yet chooses the first", ListKey::Open, none, false, 4, false, false, {Kind::MoveTo, 0}},
        {"Delete asks about the row stood on", ListKey::Delete, 1, true, 4, true, true, {Kind::AskToDelete, 1}},
        {"even one not chosen", ListKey::Delete, 1, false, 4, false, true, {Kind::AskToDelete, 1}},
        {"Delete on a row that may not go does nothing", ListKey::Delete, 1, true, 4, true, false, {}},
        {"Delete with no row does nothing", ListKey::Delete, none, false, 4, false, true, {}},
        {"an empty list answers no key", ListKey::Down, none, false, 0, false, false, {}},
        {"a row beyond a shortened list counts as none", ListKey::Down, 7, true, 3, true, true, {Kind::MoveTo, 0}},
    };
    // The 5 is the number of rows in a page: PageUp from 9 gives 4, and PageDown from 1 would give
    // 6 but stops at 3, the last of four rows. Open asks for a chosen and playable row, Delete
    // only for a deletable one. The row is checked against the count first, so row 7 of 3 is
    // treated as no row.
    for (const Case& c : cases)
        EXPECT_EQ(actionForListKey(c.key, c.current, c.chosen, c.rows, 5, c.playable, c.deletable), c.expected)
            << c.what;
}

// The ⏳ of a session recorded while the recordings folder was away had no line in the list's
// key: every mark a row can carry is in the key, in the row's colour, the cloud's only with a
// cloud folder.
TEST(RecordingsRules, EveryMarkOfARowIsInTheListsKey) {
    struct Row {
        RecordingLocation location;
        bool cloud;
    };
    // The flag marks the rows that can appear only with a cloud folder; they are passed over when
    // the key is made without one.
    const Row rows[] = {{RecordingLocation::SessionRecordings, false}, {RecordingLocation::Documents, false},
                        {RecordingLocation::RecordedWhileAway, false}, {RecordingLocation::Samples, false},
                        {RecordingLocation::ICloudDocuments, true},    {RecordingLocation::ICloudPrivate, true}};
    for (const bool cloud : {false, true}) {
        const auto key = listKey(cloud);
        for (const Row& row : rows) {
            if (row.cloud && !cloud)
                continue;
            const RowAppearance looks = rowAppearance(row.location);
            SCOPED_TRACE(looks.icon1 + looks.icon2 + (cloud ? " with a cloud folder" : " without one"));
            // A line matches when its translated text begins with the row's icons and its three
            // colour parts are equal. For a row without a second icon the beginning alone proves
            // too little, as an empty or shared start also fits the lines of other rows, so the
            // line must not hold one of the second marks.
            const auto line = std::find_if(key.begin(), key.end(), [&](const KeyLine& l) {
                const std::string text = platform::localizedString(l.key);
                return text.rfind(looks.icon1 + looks.icon2, 0) == 0 &&
                       (!looks.icon2.empty() || text.find_first_of("✅✏⏳") == std::string::npos) &&
                       l.red == looks.red && l.green == looks.green && l.blue == looks.blue;
            });
            EXPECT_NE(line, key.end()) << "no line of the key for this row";
        }
        // The other direction: without a cloud folder the key must not explain cloud marks that no
        // row can carry. The lines are told by their text key, so a new cloud line needs "ICLOUD"
        // in its key to be covered here.
        for (const KeyLine& l : key)
            EXPECT_TRUE(cloud || std::string_view(l.key).find("ICLOUD") == std::string_view::npos) << l.key;
    }
}
