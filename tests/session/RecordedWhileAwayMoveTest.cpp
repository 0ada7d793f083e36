// The move of sessions recorded while the recordings folder was away onto it, stopped between
// every two of its steps as a kill would stop it, on one disk (a rename) and onto a disk of its
// own (a copy, made durable, renamed into place, then the original removed): the next start
// finds every session whole in the recordings folder, once, and nothing left behind.

#include "session/RecordedWhileAway.h"

#include "SessionTestSupport.h"
#include "support/LoopDisk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of `folder` (hidden ones too) and what they hold.
std::map<std::string, std::string> filesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files[it->path().filename().string()] = contentOf(it->path());
    return files;
}

// The sessions recorded away that each run moves: B (its recording and its picture) and C.
const std::map<std::string, std::string> kRecordedAway{
    {"B.m4a", "the recording of B"}, {"B.jpg", "the picture of B"}, {"C.m4a", "the recording of C"}};

// The sessions recorded away put in `away`, and the histories of A, B and C in `summaries`.
void recordAway(const fs::path& away, const fs::path& summaries) {
    for (const auto& [name, content] : kRecordedAway)
        session_test::touch(away.string(), name, content);
    for (const char* s : {"A.his", "B.his", "C.his"})
        session_test::touch(summaries.string(), s);
}

// What the recordings folder holds once every session is in it: A and those recorded away.
std::map<std::string, std::string> everySession() {
    auto all = kRecordedAway;
    all["A.m4a"] = "the recording of A";
    return all;
}

// What `recordings` holds, less the folder's own mark.
std::map<std::string, std::string> sessionsOn(const fs::path& recordings) {
    auto files = filesOf(recordings);
    files.erase(session::RecordedWhileAway::kMarkName);
    return files;
}

// A kill at the move's step `step`: a copy it cut short is left under its temporary name.
void leaveWhatAKillLeaves(const fs::path& recordings, const std::string& step) {
    if (step.rfind("copy ", 0) == 0)
        session_test::touch(recordings.string(), "." + step.substr(5) + ".4242-0.part", "half");
}

// The disk mounted at `mountPoint` emptied: each run starts on a disk of nothing.
void emptyDisk(const std::string& mountPoint) {
    for (const auto& entry : fs::directory_iterator(mountPoint))
        fs::remove_all(entry.path());
}

} // namespace

TEST(RecordedWhileAwayMove, StoppedBetweenAnyTwoStepsTheNextStartFindsEverySessionWhole) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("move-disk", 32, why);
    for (const bool otherDisk : {false, true}) {
        if (otherDisk && !disk) {
            std::printf("the move onto another disk is not tried: %s\n", why.c_str());
            continue;
        }
        for (int stopAt = 0;; ++stopAt) {
            SCOPED_TRACE(std::string(otherDisk ? "onto another disk" : "on one disk") + ", stopped at step " +
                         std::to_string(stopAt));
            session_test::FolderHub hub;
            const fs::path recordings = hub.appDirSessionRecordings();
            const fs::path summaries = hub.appDirSessionSummaries();
            struct Unbind {
                std::string at;
                ~Unbind() {
                    if (!at.empty())
                        ::umount2(at.c_str(), MNT_DETACH);
                }
            } unbind;
            if (otherDisk) {
                emptyDisk(disk->mountPoint());
                ASSERT_EQ(::mount(disk->mountPoint().c_str(), recordings.c_str(), nullptr, MS_BIND, nullptr), 0);
                unbind.at = recordings.string();
            }
            const fs::path away = session::RecordedWhileAway::folderPath(hub);
            fs::create_directories(away);
            // One session on the recordings folder (it is looked at), two recorded away.
            session_test::touch(recordings.string(), "A.m4a", "the recording of A");
            recordAway(away, summaries);

            // The plan, stopped at its step `stopAt` as a kill would stop it; a copy the kill cut
            // short is left as it would be.
            int steps = 0;
            std::string stoppedAt;
            session::RecordedWhileAway::setStepHookForTesting([&](const std::string& step) {
                if (steps++ != stopAt)
                    return true;
                stoppedAt = step;
                leaveWhatAKillLeaves(recordings, step);
                return false;
            });
            const std::string first = session::RecordedWhileAway::settleAndBringBack(hub, nullptr);
            session::RecordedWhileAway::setStepHookForTesting(nullptr);
            const bool wholeRun = stoppedAt.empty();
            if (wholeRun) {
                EXPECT_NE(first.find("2 sessions recorded while the folder"), std::string::npos) << first;
            }

            // The next start.
            const std::string next = session::RecordedWhileAway::settleAndBringBack(hub, nullptr);
            EXPECT_EQ(next.find("kept in"), std::string::npos) << stoppedAt << ": " << next;
            if (wholeRun) {
                EXPECT_TRUE(next.empty()) << next;
            }

            EXPECT_EQ(sessionsOn(recordings), everySession()) << "stopped at " << stoppedAt;
            EXPECT_FALSE(fs::exists(away)) << "stopped at " << stoppedAt;
            EXPECT_FALSE(fs::exists(summaries / ".plans" / session::RecordedWhileAway::kRecordName));
            if (wholeRun)
                break;
            ASSERT_LT(stopAt, 20) << "the plan never ran whole";
        }
    }
}

// A name taken on the recordings folder already is not moved over: both are kept, and the
// owner is told the session waits.
TEST(RecordedWhileAwayMove, ANameTakenThereIsNotMovedOver) {
    session_test::FolderHub hub;
    const fs::path recordings = hub.appDirSessionRecordings();
    const fs::path away = session::RecordedWhileAway::folderPath(hub);
    fs::create_directories(away);
    session_test::touch(recordings.string(), "B.m4a", "another B");
    std::string why;
    ASSERT_TRUE(session::RecordedWhileAway::takeAsIs(hub, &why)) << why;
    session_test::touch(away.string(), "B.m4a", "the recording of B");
    session_test::touch(hub.appDirSessionSummaries(), "B.his");
    const std::string words = session::RecordedWhileAway::settleAndBringBack(hub, nullptr);
    EXPECT_EQ(contentOf(recordings / "B.m4a"), "another B");
    EXPECT_EQ(contentOf(away / "B.m4a"), "the recording of B");
    EXPECT_NE(words.find("1 session recorded while the folder " + recordings.string() +
                         " could not be looked at is kept in " + away.string()),
              std::string::npos)
        << words;
}

namespace {

// The hidden entries of `folder` (what a kill may leave under a temporary name), "" when none.
std::string hiddenIn(const fs::path& folder, const std::string& but = {}) {
    std::string names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name[0] == '.' && name != but && name != ".plans")
            names += name + " ";
    }
    return names;
}

// The recordings folder that comes and goes: on one disk, moved aside with an empty folder left in
// its place; on a disk of its own, unmounted (its empty mount point) and mounted again.
class Comings {
public:
    Comings(std::string recordings, std::string disk) : recordings_(std::move(recordings)), disk_(std::move(disk)) {
        aside_ = testsupport::makeTempDir("aside") + "/folder";
        if (!disk_.empty())
            bound_ = ::mount(disk_.c_str(), recordings_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~Comings() {
        if (bound_)
            ::umount2(recordings_.c_str(), MNT_DETACH);
    }
    bool ready() const { return disk_.empty() || bound_; }
    void away() {
        if (!disk_.empty()) {
            bound_ = !(::umount2(recordings_.c_str(), MNT_DETACH) == 0);
            return;
        }
        fs::rename(recordings_, aside_);
        fs::create_directory(recordings_);
    }
    void back() {
        if (!disk_.empty()) {
            bound_ = ::mount(disk_.c_str(), recordings_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            return;
        }
        fs::remove(recordings_);
        fs::rename(aside_, recordings_);
    }

private:
    std::string recordings_, disk_, aside_;
    bool bound_ = false;
};

} // namespace

// The away move stopped after each of its steps as a kill stops it (and a kill that left the
// record's own temporary copy), then a start with the recordings folder away and one with it
// there: the steps come in order (the record first, pictures before recordings, each original
// removed only after its whole copy is in place, the record's removal last); after each start
// every session is in one place, and no hidden file is left anywhere.
TEST(RecordedWhileAwayMove, StoppedAfterEachStepThenAStartWithTheFolderAwayAndOneWithItThere) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("away-steps", 32, why);
    for (const bool otherDisk : {false, true}) {
        if (otherDisk && !disk) {
            std::printf("the move onto another disk is not tried: %s\n", why.c_str());
            continue;
        }
        const std::vector<std::string> order =
            otherDisk ? std::vector<std::string>{"record", "copy B.jpg", "remove B.jpg", "copy B.m4a", "remove B.m4a",
                                                 "copy C.m4a", "remove C.m4a", "done"}
                      : std::vector<std::string>{"record", "copy B.jpg", "copy B.m4a", "copy C.m4a", "done"};
        for (std::size_t stopAt = 0; stopAt <= order.size(); ++stopAt) {
            const bool wholeRun = stopAt == order.size();
            SCOPED_TRACE(std::string(otherDisk ? "onto another disk" : "on one disk") + ", stopped at " +
                         (wholeRun ? std::string("no step") : order[stopAt]));
            session_test::FolderHub hub;
            const fs::path recordings = hub.appDirSessionRecordings();
            const fs::path summaries = hub.appDirSessionSummaries();
            const fs::path plans = summaries / ".plans";
            if (otherDisk)
                emptyDisk(disk->mountPoint());
            Comings folder(recordings.string(), otherDisk ? disk->mountPoint() : std::string());
            ASSERT_TRUE(folder.ready());
            const fs::path away = session::RecordedWhileAway::folderPath(hub);
            fs::create_directories(away);
            fs::create_directories(plans);
            session_test::touch(recordings.string(), "A.m4a", "the recording of A");
            ASSERT_TRUE(session::RecordedWhileAway::takeAsIs(hub, &why)) << why;
            recordAway(away, summaries);
            // What a kill left of the record before it took its name.
            session_test::touch(plans.string(), std::string(".") + session::RecordedWhileAway::kRecordName + ".4242-0.part",
                                "tessivon bring back 1\nB.jpg\n");

            std::vector<std::string> steps;
            session::RecordedWhileAway::setStepHookForTesting([&](const std::string& step) {
                steps.push_back(step);
                if (steps.size() - 1 != stopAt)
                    return true;
                leaveWhatAKillLeaves(recordings, step);
                return false;
            });
            const std::string first = session::RecordedWhileAway::settleAndBringBack(hub, nullptr);
            session::RecordedWhileAway::setStepHookForTesting(nullptr);
            const std::vector<std::string> expectedSteps(order.begin(),
                                                         order.begin() + static_cast<long>(std::min(stopAt + 1, order.size())));
            EXPECT_EQ(steps, expectedSteps);
            if (wholeRun) {
                EXPECT_NE(first.find("2 sessions recorded while the folder"), std::string::npos) << first;
            }

            // A start with the folder away: nothing is settled or moved against what stands there.
            folder.away();
            EXPECT_EQ(session::RecordedWhileAway::settleAndBringBack(hub, nullptr), "");
            EXPECT_EQ(hiddenIn(plans), "") << "left in the plans' folder";
            EXPECT_EQ(hiddenIn(away), "");
            EXPECT_TRUE(fs::is_empty(recordings)) << "written onto the empty mount point";
            if (!wholeRun) {
                EXPECT_EQ(session::RecordedWhileAway::placeForSession(hub), away.string());
            }

            // A start with the folder there.
            folder.back();
            const std::string next = session::RecordedWhileAway::settleAndBringBack(hub, nullptr);
            EXPECT_EQ(next.find("kept in"), std::string::npos) << next;
            EXPECT_EQ(sessionsOn(recordings), everySession()) << "each session once, on the recordings folder";
            EXPECT_EQ(hiddenIn(recordings, session::RecordedWhileAway::kMarkName), "");
            EXPECT_FALSE(fs::exists(away));
            EXPECT_FALSE(fs::exists(plans / session::RecordedWhileAway::kRecordName));
            EXPECT_EQ(hiddenIn(plans), "");
            // And a later start has nothing to bring back.
            EXPECT_EQ(session::RecordedWhileAway::settleAndBringBack(hub, nullptr), "");
        }
    }
}

// A file at the copy's name that is not the original's whole copy (same size, other bytes) never
// lets the original go: it stays here, and the owner is told.
TEST(RecordedWhileAwayMove, ACopyThatIsNotTheWholeOriginalNeverLetsTheOriginalGo) {
    std::string why;
    const auto disk = testsupport::LoopDisk::make("whole-copy", 32, why);
    if (!disk)
        GTEST_SKIP() << why;
    session_test::FolderHub hub;
    const fs::path recordings = hub.appDirSessionRecordings();
    emptyDisk(disk->mountPoint());
    Comings folder(recordings.string(), disk->mountPoint());
    ASSERT_TRUE(folder.ready());
    const fs::path away = session::RecordedWhileAway::folderPath(hub);
    fs::create_directories(away);
    session_test::touch(recordings.string(), "A.m4a", "the recording of A");
    ASSERT_TRUE(session::RecordedWhileAway::takeAsIs(hub, &why)) << why;
    session_test::touch(away.string(), "B.m4a", "the recording of B");
    session_test::touch(hub.appDirSessionSummaries(), "B.his");
    session::RecordedWhileAway::setStepHookForTesting([&](const std::string& step) {
        if (step == "remove B.m4a") // the copy in place, damaged before the original goes
            session_test::touch(recordings.string(), "B.m4a", "the recording of X");
        return true;
    });
    const std::string words = session::RecordedWhileAway::settleAndBringBack(hub, nullptr);
    session::RecordedWhileAway::setStepHookForTesting(nullptr);
    EXPECT_EQ(contentOf(away / "B.m4a"), "the recording of B");
    EXPECT_NE(words.find("is not the whole copy"), std::string::npos) << words;
}
