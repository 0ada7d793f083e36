// One data folder, one program: the real program started again on a data folder that a running
// one holds says which process holds it and ends before it touches the folder; once the holder
// has been killed outright, the next start on the folder works.

#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include "app/DataFolderLock.h"
#include "app/Launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using testsupport::ChildProgram;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(SecondInstance, ASecondHeadlessStartSaysWhoHoldsTheFolderAndEndsAndAKilledHolderBlocksNothing) {
    const std::string root = testsupport::makeTempDir("second-instance");
    const std::string data = root + "/data";
    const std::string sample = "file:" + app::Launcher::packagedSamplePath();
    const fs::path log = fs::path(data) / "Logs" / "tessivon.log";
    // The first plays the sample slowly: it runs long after the second has come and gone.
    ChildProgram first(TESSIVON_PROGRAM,
                       {"--data-dir", data, "--headless", "--monitor", "--audio-input", sample, "--speed", "0.05"},
                       root, "first");
    ASSERT_TRUE(first.waitUntil([&] {
        return ChildProgram::read(log).find("Monitoring started") != std::string::npos;
    })) << first.err();
    const std::string logBefore = ChildProgram::read(log);

    ChildProgram second(TESSIVON_PROGRAM,
                        {"--data-dir", data, "--headless", "--monitor", "--audio-input", sample, "--speed", "40"}, root,
                        "second");
    EXPECT_EQ(second.waitForExit(), 1) << second.err();
    EXPECT_NE(second.err().find("the data folder " + data + " is in use by process " + std::to_string(first.pid())),
              std::string::npos)
        << second.err();
    EXPECT_TRUE(first.running()) << "the first goes on";
    // The second started nothing there: not even its log.
    const std::string logAfter = ChildProgram::read(log);
    EXPECT_EQ(occurrences(logAfter, "$ Tessivon "), occurrences(logBefore, "$ Tessivon ")) << logAfter;
    EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0) << "the first's log is as it was";
    // Who holds the folder is the owner's business alone.
    struct stat st {};
    ASSERT_EQ(stat((fs::path(data) / app::DataFolderLock::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A holder killed outright leaves nothing that blocks the next start.
    first.killOutright();
    ChildProgram third(TESSIVON_PROGRAM,
                       {"--data-dir", data, "--headless", "--monitor", "--audio-input", sample, "--speed", "40"}, root,
                       "third");
    EXPECT_EQ(third.waitForExit(), 0) << third.err();
    EXPECT_NE(third.out().find("Monitoring session"), std::string::npos) << third.out() << third.err();
    EXPECT_EQ(third.err().find("in use"), std::string::npos) << third.err();
}

} // namespace
