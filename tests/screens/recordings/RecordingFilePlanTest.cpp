// The recordings list's file plans against a kill: a rename or an export to Documents is
// stopped after every possible number of its steps, then the next start (a fresh inventory
// scan) must show the session whole, under one name, with nothing lost and nothing half made.

#include "screens/recordings/RecordingFileOperations.h"

#include "RecordingsTestSupport.h"
#include "frame/AppDelegateHub.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel.h"
#include "session/RecordedWhileAway.h"
#include "session/SessionFilePlan.h"
#include "support/LogLines.h"
#include "support/TreeSnapshot.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <gtest/gtest.h>

using namespace screens::recordings;
using rectest::exists;
using testsupport::LogLines;

namespace {

// A folder's snapshot less the mark the program keeps on its recordings folder and its note.
std::map<std::string, std::string> withoutTheMark(std::map<std::string, std::string> snapshot) {
    std::erase_if(snapshot, [](const auto& entry) {
        const std::string name = std::filesystem::path(entry.first).filename().string();
        return name == session::RecordedWhileAway::kMarkName || name == session::RecordedWhileAway::kMarkNoteName;
    });
    return snapshot;
}


const std::string A = "20240101-120000.000 (0-02)";
const char* const kCompanions[] = {".his", ".sob", "[000].arl", "[001].arl"};

// A look at the test's own folders, which are always there.
Presence lookedAt(const std::string& path) {
    return exists(path) ? Presence::There : Presence::NotThere;
}

struct Start {
    rectest::Folders folders;
    std::string rec(const std::string& name) const { return folders.appDirHiddenSessionRecordings() + "/" + name; }
    std::string sum(const std::string& name) const { return folders.appDirSessionSummaries() + "/" + name; }
    std::string docs(const std::string& name) const { return folders.appDirDocuments() + "/" + name; }
    std::string plans() const { return session::SessionFilePlan::recordFolder(folders.appDirSessionSummaries()); }
    // A start of the program: a fresh inventory scans the folders.
    Inventory scan() const {
        session::AdxFileSystemModel model;
        model.analyzeStorageForRecordings();
        return model.recordingFilenamesAndPaths();
    }
    // Every file of the session under `name`, and none under `other`.
    void expectWholeUnder(const std::string& name, const std::string& other, int stop) const {
        EXPECT_TRUE(exists(rec(name + ".m4a")) && exists(rec(name + ".jpg"))) << "stopped after " << stop;
        EXPECT_FALSE(exists(rec(other + ".m4a")) || exists(rec(other + ".jpg"))) << "stopped after " << stop;
        for (const char* c : kCompanions) {
            EXPECT_TRUE(exists(sum(name + c))) << name + c << ", stopped after " << stop;
            EXPECT_FALSE(exists(sum(other + c))) << other + c << ", stopped after " << stop;
        }
    }
    bool noRecordLeft() const { return rectest::listing(plans()).empty(); }
};

// How the data folder is found at the next start after a rename was cut short.
enum class Between { Nothing, AnOlderRecord, FolderMoved, FolderMovedWithAnOlderRecord };

// A record as an older version wrote it: every file by its absolute path.
void rewriteWithAbsolutePaths(const std::string& planFolder) {
    for (const auto& entry : std::filesystem::directory_iterator(planFolder)) {
        std::ifstream in(entry.path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        in.close();
        ASSERT_GE(lines.size(), 3u);
        lines[0] = "tessivon file plan 1";
        std::ofstream out(entry.path(), std::ios::trunc);
        for (std::size_t i = 0; i < lines.size(); ++i)
            out << (i < 3 ? lines[i] : (std::filesystem::path(planFolder) / lines[i]).lexically_normal().string())
                << "\n";
    }
}

void renameCutShortAtEveryStep(Between between) {
    // Steps: the record, six moves, the record's removal.
    const int steps = 8;
    for (int stop = 0; stop <= steps; ++stop) {
        auto start = std::make_unique<Start>();
        rectest::makeSession(start->folders, A);
        const Inventory before = start->scan();
        RecordingFileOperations ops;
        ops.setPlanFolder(start->plans());
        ops.stopPlansAfterSteps(stop);
        const auto moves = renamePlan(before.at(A), "Rex", lookedAt).moves;
        ASSERT_EQ(moves.size(), 6u);
        const OperationResult r = ops.moveAll(moves);
        EXPECT_EQ(r.ok, stop == steps) << stop;

        // The whole data folder moved (restored elsewhere, another home) before the next start.
        std::unique_ptr<Start> moved;
        if (between == Between::AnOlderRecord && !start->noRecordLeft())
            rewriteWithAbsolutePaths(start->plans());
        if (between == Between::FolderMoved || between == Between::FolderMovedWithAnOlderRecord) {
            if (between == Between::FolderMovedWithAnOlderRecord && !start->noRecordLeft())
                rewriteWithAbsolutePaths(start->plans());
            moved = std::make_unique<Start>();
            std::filesystem::remove_all(moved->folders.root());
            std::filesystem::rename(start->folders.root(), moved->folders.root());
            moved->folders.holdDataFolderAgain();
        }
        const Start& next = moved ? *moved : *start;
        const Inventory after = next.scan();
        ASSERT_EQ(after.size(), 1u) << "stopped after " << stop;
        // Once the recording has its new name the rename is finished; before, it is undone.
        const std::string name = stop >= 2 ? "Rex" : A;
        ASSERT_TRUE(after.count(name)) << "stopped after " << stop;
        next.expectWholeUnder(name, name == A ? "Rex" : A, stop);
        EXPECT_TRUE(after.at(name).hasSnapshot && after.at(name).hasStatusObjectArray);
        EXPECT_EQ(after.at(name).analysisResultsFileSet->size(), 2u);
        EXPECT_TRUE(next.noRecordLeft()) << "stopped after " << stop;
    }
}

} // namespace

TEST(RecordingFilePlans, AnInterruptedRenameIsFinishedOrUndoneAtTheNextStart) {
    renameCutShortAtEveryStep(Between::Nothing);
}

// A record as an older version wrote it, with the absolute paths of files that lie in the data
// folder, is settled as it always was.
TEST(RecordingFilePlans, AnOlderRecordOfAbsolutePathsInTheDataFolderIsSettled) {
    renameCutShortAtEveryStep(Between::AnOlderRecord);
}

// The record names its files relative to its own folder: moved with them, it still finds them,
// and the scan then has nothing to purge.
TEST(RecordingFilePlans, AnInterruptedRenameIsSettledAfterTheDataFolderMoved) {
    renameCutShortAtEveryStep(Between::FolderMoved);
}

// A record from before, with absolute paths none of which is there any more, is read against
// the folder its files moved to.
TEST(RecordingFilePlans, AnOlderRecordOfAbsolutePathsIsSettledAfterTheDataFolderMoved) {
    renameCutShortAtEveryStep(Between::FolderMovedWithAnOlderRecord);
}

// A confirmed deletion killed after moving its files aside: the next start removes them, and
// nothing else that merely looks alike.
TEST(RecordingFilePlans, ADeletionCutShortLeavesNoHiddenFilesAfterTheNextStart) {
    Start start;
    rectest::makeSession(start.folders, A);
    const std::string kept = "20240101-130000.000 (0-05)";
    rectest::makeSession(start.folders, kept);
    std::vector<std::string> aside;
    int attempt = 0;
    for (const std::string& folder : {start.folders.appDirHiddenSessionRecordings(), start.folders.appDirSessionSummaries()})
        for (const std::string& file : rectest::listing(folder))
            if (file.rfind(A, 0) == 0) {
                const std::string path = folder + "/" + file;
                aside.push_back(RecordingFileOperations::asideName(path, attempt++ % 2));
                std::filesystem::rename(path, aside.back());
            }
    ASSERT_FALSE(aside.empty());
    const std::vector<std::string> owners = {start.docs(".notes.deleting"), start.docs(".a.txt.deleting"),
                                             start.docs(".x.m4a.deleting-20"), start.docs(".x.m4a.deleting-old")};
    for (const std::string& path : owners)
        rectest::writeFile(path);

    const Inventory after = start.scan();
    EXPECT_FALSE(after.count(A));
    EXPECT_TRUE(after.count(kept));
    for (const std::string& path : aside)
        EXPECT_FALSE(exists(path)) << path;
    for (const std::string& path : owners)
        EXPECT_TRUE(exists(path)) << path;
    start.expectWholeUnder(kept, A, 0);
}

TEST(RecordingFilePlans, AnInterruptedExportToDocumentsLeavesNoHalfCopyAndCanBeRepeated) {
    // Steps: the record, two copies to temporary names, two renames into place, the removal.
    const int steps = 6;
    for (int stop = 0; stop <= steps; ++stop) {
        Start start;
        rectest::makeSession(start.folders, A);
        const Inventory before = start.scan();
        const std::vector<FileMove> copies{{start.rec(A + ".m4a"), start.docs(A + " - dCopy.m4a")},
                                           {start.rec(A + ".jpg"), start.docs(A + " - dCopy.jpg")}};
        RecordingFileOperations ops;
        ops.setPlanFolder(start.plans());
        ops.stopPlansAfterSteps(stop);
        EXPECT_EQ(ops.copyAll(copies).ok, stop == steps) << stop;

        const std::vector<std::string> placedBefore = rectest::listing(start.folders.appDirDocuments());
        const LogLines log;
        const Inventory after = start.scan();
        // Every file the settling removes is named in the log.
        for (const std::string& name : placedBefore) {
            if (!exists(start.docs(name))) {
                EXPECT_TRUE(log.has(name)) << name << " removed unsaid, stopped after " << stop;
            }
        }
        const std::string copy = A + " - dCopy";
        // The recording is placed last: with it the copy is whole, without it there is none.
        const bool whole = stop >= 5;
        EXPECT_EQ(after.count(copy) > 0, whole) << "stopped after " << stop;
        EXPECT_EQ(exists(start.docs(copy + ".m4a")), whole) << stop;
        EXPECT_EQ(exists(start.docs(copy + ".jpg")), whole) << stop;
        if (whole) {
            EXPECT_EQ(rectest::readFile(start.docs(copy + ".m4a")), rectest::readFile(start.rec(A + ".m4a")));
        }
        // Nothing temporary is left, and the original is untouched.
        EXPECT_EQ(rectest::listing(start.folders.appDirDocuments()).size(), whole ? 2u : 0u) << stop;
        EXPECT_TRUE(after.count(A));
        EXPECT_TRUE(start.noRecordLeft()) << "stopped after " << stop;

        // Export then offers Documents again, and a repeated copy succeeds.
        const LocationFolders folders{start.folders.appDirDocuments(), start.folders.appDirSamples(),
                                      start.folders.appDirSessionRecordings(),
                                      start.folders.appDirHiddenSessionRecordings(), std::nullopt, std::nullopt, {}};
        EXPECT_EQ(exportOffers(after.at(A), copiesOf(A, after), folders).documents, !whole) << stop;
        if (!whole) {
            RecordingFileOperations again;
            again.setPlanFolder(start.plans());
            EXPECT_TRUE(again.copyAll(copies).ok) << stop;
        }
    }
}

namespace {

namespace fs = std::filesystem;


// What the owner is told of plan records left alone, for as long as it lives.
class Reports {
public:
    Reports() {
        session::AdxFileSystemModel::setPlanRecordReporter([told = told_](const std::string& text) {
            std::lock_guard lock(told->m);
            told->all.push_back(text);
        });
    }
    ~Reports() { session::AdxFileSystemModel::setPlanRecordReporter(nullptr); }
    int count(const std::string& text) const {
        std::lock_guard lock(told_->m);
        return static_cast<int>(std::count_if(told_->all.begin(), told_->all.end(),
                                              [&](const std::string& t) { return t.find(text) != std::string::npos; }));
    }

private:
    struct Shared {
        std::mutex m;
        std::vector<std::string> all;
    };
    std::shared_ptr<Shared> told_ = std::make_shared<Shared>();
};

using Names = std::vector<std::pair<std::string, std::string>>;

// A record as a file, written as given.
void plantRecord(const std::string& path, const std::string& header, const std::string& kind, const Names& names) {
    std::string text = header + "\n" + kind + "\n" + std::to_string(names.size()) + "\n";
    for (const auto& [a, b] : names)
        text += a + "\n" + b + "\n";
    rectest::writeFile(path, text);
}

// A rename of A to "Rex" stopped by a kill once its record is written and the recording moved.
void renameCutShortAfterTheRecording(const Start& start) {
    rectest::makeSession(start.folders, A);
    const Inventory before = start.scan();
    RecordingFileOperations ops;
    ops.setPlanFolder(start.plans());
    ops.stopPlansAfterSteps(2);
    ASSERT_FALSE(ops.moveAll(renamePlan(before.at(A), "Rex", lookedAt).moves).ok);
    ASSERT_TRUE(exists(start.rec("Rex.m4a")));
}

std::string theRecord(const Start& start) {
    const std::vector<std::string> records = rectest::listing(start.plans());
    return records.size() == 1 ? start.plans() + "/" + records.front() : std::string();
}

struct Planted {
    std::vector<std::string> told; // what the owner must be told of
    std::string outside;           // a folder beside the data folder, or ""
};

struct OutsideCase {
    const char* what;
    std::function<Planted(const Start&)> plant;
};

} // namespace

// Records that name files outside their data folder, or not their plan's own, are refused
// whole: nothing anywhere changes, not even by the scan, and the owner is told of each record.
TEST(RecordingFilePlans, ARecordNamingAnythingOutsideTheDataFolderIsRefusedWhole) {
    const OutsideCase cases[] = {
        {"names reaching out with ..",
         [](const Start& start) {
             const std::string out = testsupport::makeTempDir("outside");
             for (const char* name : {"C.m4a", "B.jpg", "B - dCopy.jpg", ".B - dCopy.jpg.partial"})
                 rectest::writeFile(out + "/" + name, name);
             const auto up = [&](const std::string& name) {
                 return fs::path(out + "/" + name).lexically_relative(start.plans()).string();
             };
             const std::string rename = start.plans() + "/plan-0.plan", copy = start.plans() + "/plan-1.plan";
             plantRecord(rename, "tessivon file plan 2", "rename",
                         {{up("B.m4a"), up("C.m4a")}, {up("B.jpg"), up("C.jpg")}});
             plantRecord(copy, "tessivon file plan 2", "export",
                         {{up(".B - dCopy.m4a.partial"), up("B - dCopy.m4a")},
                          {up(".B - dCopy.jpg.partial"), up("B - dCopy.jpg")}});
             return Planted{{rename, copy}, out};
         }},
        {"absolute names of the folder it was copied from",
         [](const Start& start) {
             // The data folder is a copy, made for a trial, of one a kill left a plan in.
             std::string originalRoot, record;
             {
                 Start original;
                 renameCutShortAfterTheRecording(original);
                 rewriteWithAbsolutePaths(original.plans());
                 originalRoot = original.folders.root();
             }
             fs::copy(originalRoot, start.folders.root(),
                      fs::copy_options::recursive | fs::copy_options::overwrite_existing);
             frame::AppDelegateHub::setShared(const_cast<rectest::Folders*>(&start.folders));
             return Planted{{theRecord(start)}, originalRoot};
         }},
        {"a session folder that is a link out of the data folder",
         [](const Start& start) {
             renameCutShortAfterTheRecording(start);
             const std::string out = testsupport::makeTempDir("outside");
             const std::string recordings = start.folders.appDirHiddenSessionRecordings();
             fs::rename(recordings, out + "/recordings");
             fs::create_directory_symlink(out + "/recordings", recordings);
             return Planted{{theRecord(start)}, out};
         }},
        {"a records' folder that is a link out of the data folder",
         [](const Start& start) {
             rectest::makeSession(start.folders, A);
             const std::string out = testsupport::makeTempDir("outside");
             const std::string plans = out + "/plans";
             plantRecord(plans + "/plan-0.plan", "tessivon file plan 2", "rename",
                         {{"../../recordings/" + A + ".m4a", "../../recordings/Rex.m4a"}});
             rectest::writeFile(plans + "/plan-1.plan.tmp", "another's");
             fs::create_directory_symlink(plans, start.plans());
             return Planted{{start.plans()}, out};
         }},
        {"an export whose copies are a kept session's files",
         [](const Start& start) {
             rectest::makeSession(start.folders, A);
             Names names{{start.docs("." + A + " - dCopy.m4a.partial"), start.docs(A + " - dCopy.m4a")}};
             for (const std::string& file : {start.rec(A + ".m4a"), start.rec(A + ".jpg"), start.sum(A + ".his"),
                                             start.sum(A + ".sob"), start.sum(A + "[000].arl")})
                 names.emplace_back(session::SessionFilePlan::temporaryCopyName(file), file);
             for (auto& [temporary, placed] : names) {
                 temporary = fs::path(temporary).lexically_relative(start.plans()).string();
                 placed = fs::path(placed).lexically_relative(start.plans()).string();
             }
             plantRecord(start.plans() + "/plan-0.plan", "tessivon file plan 2", "export", names);
             return Planted{{start.plans() + "/plan-0.plan"}, ""};
         }},
        {"an export whose temporary copies are a kept session's files",
         [](const Start& start) {
             rectest::makeSession(start.folders, A);
             plantRecord(start.plans() + "/plan-0.plan", "tessivon file plan 1", "export",
                         {{start.rec(A + ".m4a"), start.docs(A + " - dCopy.m4a")},
                          {start.rec(A + ".jpg"), start.docs(A + " - dCopy.jpg")}});
             return Planted{{start.plans() + "/plan-0.plan"}, ""};
         }},
    };
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE(c.what);
        Start start;
        const Reports reports;
        const Planted planted = c.plant(start);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const auto insideBefore = testsupport::treeSnapshot(start.folders.root());
        const auto outsideBefore = planted.outside.empty() ? decltype(insideBefore){} : testsupport::treeSnapshot(planted.outside);
        ASSERT_FALSE(insideBefore.empty());

        start.scan();
        start.scan();

        // The start may mark the recordings folder as the program's own (and note the mark beside
        // the summaries); nothing else inside changes.
        EXPECT_EQ(withoutTheMark(testsupport::treeSnapshot(start.folders.root())), withoutTheMark(insideBefore));
        if (!planted.outside.empty()) {
            EXPECT_EQ(testsupport::treeSnapshot(planted.outside), outsideBefore);
        }
        for (const std::string& record : planted.told)
            EXPECT_EQ(reports.count(record), 1) << record;
    }
}

// A rename cut short after its recording moved, whose record cannot be read: nothing it could
// name is lost, the owner is told once; a record with CR LF line ends is read and settled.
TEST(RecordingFilePlans, AnUnreadablePlanRecordLeavesEveryFileWhereItIs) {
    struct Variant {
        const char* what;
        std::function<std::string(const std::string&)> rewrite;
        bool readable;
    };
    const auto lines = [](const std::string& text, std::size_t n) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < n && at != std::string::npos; ++i)
            at = text.find('\n', at + (i ? 1 : 0));
        return text.substr(0, at + 1);
    };
    const Variant variants[] = {
        {"cut short inside a line", [](const std::string& t) { return t.substr(0, t.size() - 5); }, false},
        {"cut short after a whole line", [&](const std::string& t) { return lines(t, 5); }, false},
        {"empty", [](const std::string&) { return std::string(); }, false},
        {"a header alone", [&](const std::string& t) { return lines(t, 1); }, false},
        {"a count larger than its pairs",
         [](const std::string& t) {
             std::string out = t;
             return out.replace(out.find("\n6\n"), 3, "\n7\n");
         },
         false},
        {"a later format", [](const std::string& t) { return "tessivon file plan 3" + t.substr(t.find('\n')); }, false},
        {"CR LF line ends",
         [](const std::string& t) {
             std::string out;
             for (char ch : t)
                 out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             return out;
         },
         true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        Start start;
        renameCutShortAfterTheRecording(start);
        const std::string record = theRecord(start);
        ASSERT_FALSE(record.empty());
        const std::string text = rectest::readFile(record);
        ASSERT_NE(text.find("\n6\n"), std::string::npos);
        rectest::writeFile(record, v.rewrite(text));
        const auto before = testsupport::treeSnapshot(start.folders.root());

        const Reports reports;
        const LogLines log;
        start.scan();
        const Inventory after = start.scan();

        if (v.readable) {
            start.expectWholeUnder("Rex", A, 2);
            EXPECT_TRUE(start.noRecordLeft());
            EXPECT_EQ(reports.count(record), 0);
            continue;
        }
        EXPECT_EQ(testsupport::treeSnapshot(start.folders.root()), before);
        EXPECT_TRUE(after.count("Rex"));
        EXPECT_EQ(reports.count(record), 1);
        EXPECT_EQ(log.count("Unreadable plan record left alone: " + record), 1);
    }
}
