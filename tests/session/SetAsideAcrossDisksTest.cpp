// A file set aside onto another disk is copied, and its original removed once the copy is durable
// in place. A kill during that copy, or between the copy and the removal, and the next start:
// every file is there once, no hidden copy is left in the folders or counted as set aside, the
// file keeps its times and mode, and a long copy was said while it lasted.

#include "session/AdxFileSystemModel.h"
#include "session/RecordedWhileAway.h"

#include "support/FileContents.h"
#include "support/FoldersUnderARoot.h"
#include "platform/FolderFiles.h"
#include "support/ChildProgram.h"
#include "support/LoopDisk.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace session;

namespace {

constexpr const char* kRootVariable = "TESSIVON_TEST_SET_ASIDE_ROOT";
constexpr const char* kStageVariable = "TESSIVON_TEST_SET_ASIDE_STAGE";
constexpr const char* kHeld = "held at the stage";

const std::string kSession = "20240101-120000.000 (0-05)";
// A picture whose recording is gone: no session of the folder takes it.
const std::string kStray = "20230101-090000.000 (0-05).jpg";
constexpr std::size_t kStraySize = std::size_t(6) << 20; // several pieces of the copy
constexpr mode_t kStrayMode = 0644;
constexpr time_t kStrayTime = 1583020800; // 2020-03-01

// The application's folders under `root`, held as the data folder, for as long as it lives.
using Hub = testsupport::FoldersUnderARoot;

std::string strayContent() {
    return testsupport::patternedContent(kStraySize, 13);
}

using testsupport::readFile;
using testsupport::writeFile;

// Every entry below `folder`, as paths relative to it.
std::vector<std::string> entriesBelow(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    return names;
}

// The child: the scan of a start, held at `stage` of its copy onto the other disk until it is
// killed. A copy that lasts is held once its words have been said.
[[noreturn]] void runHeldScan(const std::string& root, const std::string& stage) {
    static std::atomic<bool> said{false};
    Hub hub(root);
    AdxFileSystemModel::setFindingsReporter([](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        said = true;
    });
    const auto hold = [] {
        std::printf("%s\n", kHeld);
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    platform::setCopyHook([&](const std::string& at, std::uint64_t) {
        if (at != stage)
            return;
        if (stage == "placed" || said)
            hold();
        // A copy that lasts: its words are due once it has lasted a couple of seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    });
    AdxFileSystemModel model;
    model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
    std::printf("the scan ended without being held\n");
    std::fflush(stdout);
    std::_Exit(3);
}

} // namespace

TEST(SetAsideAcrossDisks, AKilledCopyLeavesEveryFileOnceWithItsTimesAndMode) {
    if (const char* root = std::getenv(kRootVariable))
        runHeldScan(root, std::getenv(kStageVariable) ? std::getenv(kStageVariable) : "");

    struct Row {
        const char* name;
        const char* stage;   // where the kill comes
        bool saidWhileLong;  // the copy lasted and was said
        bool copyPlaced;     // the kill left the whole copy in place beside the original
    };
    const Row rows[] = {
        {"killed during the copy", "copying", true, false},
        {"killed once the copy was in place, before the original was removed", "placed", false, true},
    };
    const std::string content = strayContent();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string root = testsupport::makeTempDir("two-disks");
        Hub::make(root);
        // The recordings on a disk of their own; the set-aside folder beside the summaries.
        testsupport::TmpfsMount recordingsDisk(root + "/recordings");
        if (!recordingsDisk.skipWhy().empty())
            GTEST_SKIP() << recordingsDisk.skipWhy();
        const std::string recordings = root + "/recordings", summaries = root + "/summaries";
        const std::string setAside = AdxFileSystemModel::setAsideFolderOf(summaries) + "/recordings";
        writeFile(recordings + "/" + kSession + ".m4a", "a recording");
        writeFile(summaries + "/" + kSession + ".his", "its history");
        const std::string stray = recordings + "/" + kStray;
        writeFile(stray, content);
        ASSERT_EQ(::chmod(stray.c_str(), kStrayMode), 0);
        const struct timespec times[2] = {{kStrayTime, 0}, {kStrayTime, 500}};
        ASSERT_EQ(::utimensat(AT_FDCWD, stray.c_str(), times, 0), 0);

        // A start whose scan sets the stray file aside, killed at the row's stage.
        std::string self(4096, '\0');
        self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::readlink("/proc/self/exe", self.data(), self.size()))));
        const std::string out = testsupport::makeTempDir("held-start") + "/out.txt";
        testsupport::ChildProgram child(testsupport::ChildProgram::Launch{
            {self, "--gtest_filter=SetAsideAcrossDisks.AKilledCopyLeavesEveryFileOnceWithItsTimesAndMode"},
            {std::string(kRootVariable) + "=" + root, std::string(kStageVariable) + "=" + row.stage},
            {},
            out,
            ""});
        ASSERT_GT(child.pid(), 0);
        const bool held = child.waitUntil([&] { return readFile(out).find(kHeld) != std::string::npos; });
        child.killOutright();
        const std::string said = readFile(out);
        ASSERT_TRUE(held) << "the start was not held at its copy: " << said;
        if (row.saidWhileLong) {
            EXPECT_NE(said.find("Setting aside " + stray + " onto another disk"), std::string::npos) << said;
            EXPECT_NE(said.find("copied so far"), std::string::npos) << said;
        }
        // What the kill left: the original in its place, and the copy (hidden, or whole).
        ASSERT_EQ(readFile(stray), content);
        std::vector<std::string> left = entriesBelow(setAside);
        ASSERT_EQ(left.size(), 1u);
        if (row.copyPlaced)
            ASSERT_EQ(left.front(), kStray);
        else
            ASSERT_TRUE(platform::isTemporaryName(left.front())) << left.front();

        // The next start.
        {
            Hub hub(root);
            AdxFileSystemModel model;
            model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
            EXPECT_EQ(model.startFindings().held, 1u) << "a copy cut short is counted as set aside";
        }
        EXPECT_FALSE(fs::exists(stray)) << "the original stayed beside its copy";
        EXPECT_EQ(entriesBelow(setAside), std::vector<std::string>{kStray}) << "every file once, nothing hidden";
        auto onRecordings = entriesBelow(recordings);
        std::erase(onRecordings, std::string(session::RecordedWhileAway::kMarkName)); // the folder's own mark
        EXPECT_EQ(onRecordings, std::vector<std::string>{kSession + ".m4a"});
        const std::string kept = setAside + "/" + kStray;
        EXPECT_EQ(readFile(kept), content);
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, kStrayMode) << "its mode was not kept";
        EXPECT_EQ(st.st_mtim.tv_sec, kStrayTime) << "its time was not kept";
        EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    }
}
