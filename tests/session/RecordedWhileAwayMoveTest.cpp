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
                for (const auto& entry : fs::directory_iterator(disk->mountPoint()))
                    fs::remove_all(entry.path());
                ASSERT_EQ(::mount(disk->mountPoint().c_str(), recordings.c_str(), nullptr, MS_BIND, nullptr), 0);
                unbind.at = recordings.string();
            }
            const fs::path away = session::RecordedWhileAway::folderPath(hub);
            fs::create_directories(away);
            // One session on the recordings folder (it is looked at), two recorded away.
            session_test::touch(recordings.string(), "A.m4a", "the recording of A");
            const std::map<std::string, std::string> recordedAway{
                {"B.m4a", "the recording of B"}, {"B.jpg", "the picture of B"}, {"C.m4a", "the recording of C"}};
            for (const auto& [name, content] : recordedAway)
                session_test::touch(away.string(), name, content);
            for (const char* s : {"A.his", "B.his", "C.his"})
                session_test::touch(summaries.string(), s);

            // The plan, stopped at its step `stopAt` as a kill would stop it; a copy the kill cut
            // short is left as it would be.
            int steps = 0;
            std::string stoppedAt;
            session::RecordedWhileAway::setStepHookForTesting([&](const std::string& step) {
                if (steps++ != stopAt)
                    return true;
                stoppedAt = step;
                if (step.rfind("copy ", 0) == 0)
                    session_test::touch(recordings.string(), "." + step.substr(5) + ".4242-0.part", "half");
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

            auto expected = recordedAway;
            expected["A.m4a"] = "the recording of A";
            EXPECT_EQ(filesOf(recordings), expected) << "stopped at " << stoppedAt;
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
