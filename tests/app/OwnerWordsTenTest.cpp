// What a headless run tells the owner, in their words and true: barks are counted whole; a
// recordings disk too full to monitor is named with its figures, not as "the monitoring screen
// could not be opened"; a session the packaged sample played in for a microphone nobody heard
// is said so at the end as at the start, and its summary carries the mark.

#include "LaunchSupport.h"

#include "app/MainJob.h"
#include "support/ChildProgram.h"
#include "support/LoopDisk.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// "barks: 23.6": the headless summary counted barks in fractions (a hill of several peaks
// weighs a part of a bark each); the session's own summary, and the owner, count them whole.
TEST(OwnerWordsTen, TheHeadlessSummaryCountsBarksWhole) {
    app::MainJob::Summary s;
    s.recordingPath = "/r/x.m4a";
    s.durationSeconds = 72.4;
    s.hills = 30;
    s.barks = 23.6;
    const std::string text = app::MainJob::formatSummary(s);
    EXPECT_NE(text.find("  barks:       24\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("23.6"), std::string::npos) << text;
}

// A start on a recordings disk too full to monitor said only "the monitoring screen could not
// be opened": it says the disk's figures, as the set-up sheet does in the window, and where the
// recordings are kept.
TEST(OwnerWordsTen, AHeadlessStartOnADiskTooFullSaysTheDiskAndItsFigures) {
    const std::string disk = testsupport::makeTempDir("too-full");
    testsupport::TmpfsMount mounted(disk, 64);
    if (!mounted.skipWhy().empty())
        GTEST_SKIP() << mounted.skipWhy();
    const std::string data = disk + "/data";
    fs::create_directories(data);
    const auto run = launch_test::launch(launch_test::programJob(),
                                         {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                                          "file:" + app::Launcher::packagedSamplePath()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err.find("could not be opened"), std::string::npos) << run.err;
    for (const std::string& said :
         {std::string("The recordings disk is too full to monitor: "), std::string(" MB are free, and a session needs 511 MB"),
          "The recordings are kept in " + data})
        EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
    EXPECT_EQ(run.out.find("Monitoring session"), std::string::npos) << run.out;
}

// A headless session of the packaged sample went among the owner's as if a microphone had heard
// it. The sample plays only when given as the input now, and its session's summary carries the
// mark at the end.
TEST(OwnerWordsTen, TheSamplesSessionIsSaidAsSuchAtTheEnd) {
    const std::string root = testsupport::makeTempDir("sample-input");
    testsupport::ChildProgram child(TESSIVON_PROGRAM,
                                    {"--headless", "--monitor", "--data-dir", root + "/data", "--audio-input",
                                     "file:" + app::Launcher::packagedSamplePath(), "--speed", launch_test::kSpeed},
                                    root, "run");
    ASSERT_GT(child.pid(), 0);
    const int status = child.waitForExit();
    if (status < 0)
        child.killOutright();
    const std::string out = child.out();
    ASSERT_EQ(status, 0) << out << child.err();
    const auto summary = out.find("Monitoring session");
    ASSERT_NE(summary, std::string::npos) << out;
    const auto note = out.find("  note:", summary);
    ASSERT_NE(note, std::string::npos) << out;
    EXPECT_NE(out.find("Recorded from the packaged sample, not by a microphone", note), std::string::npos) << out;
    // Nothing says a microphone was missing: the sample was asked for.
    EXPECT_EQ(out.find("no microphone was heard"), std::string::npos) << out;
}
