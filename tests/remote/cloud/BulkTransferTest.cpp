/*
 * Runs the manager's two bulk transfers, local files moved into the cloud folder and cloud files
 * copied back, and checks files, counters and the delegate's end notice. A transfer needs a
 * gathered list first, works on in the background, and is over when the delegate's counter reaches
 * 1; only then are the files compared. The rule behind the tests is that an existing target is
 * kept and no source is lost.
 */
#include "CloudTestSupport.h"

#include "platform/Clock.h"

using namespace cloudtest;
using platform::Clock;

namespace {

// The workers pause a second of platform time between their checks: run the clock fast.
struct FastClock {
    // At this speed a pause of one second takes 50 milliseconds. Tests declare it before their
    // CloudSetup, so it is destroyed last and the speed holds until the manager is gone.
    FastClock() { Clock::setSpeed(20.0); }
    ~FastClock() { Clock::reset(); }
};

} // namespace

TEST(BulkTransfer, LocalFilesMoveIntoTheContainerInBatches) {
    FastClock fast;
    CloudSetup cloud;
    auto& m = *cloud.manager;
    for (int i = 0; i < 14; ++i)
        writeFile(cloud.local + "/rec" + std::to_string(i) + ".m4a", "r" + std::to_string(i));
    writeFile(cloud.local + "/PHOTO.JPG", "capital");   // the extension table is case-sensitive
    writeFile(cloud.local + "/notes.txt", "not moved"); // not an extension of the table
    writeFile(cloud.local + "/dup.gpx", "local copy");  // its target is listed already
    writeFile(cloud.root + "/Documents/dup.gpx", "cloud copy");
    // Only dup.gpx is in the cloud folder yet, and the move must know of it before it starts.
    ASSERT_TRUE(cloud.listed(1));

    m.localToiCloud();
    ASSERT_TRUE(RunLoop::runUntil([&] { return cloud.delegate->movedToCloud == 1; }, 30.0));
    EXPECT_FALSE(m.isMoveLocalToiCloudInProgress());
    for (int i = 0; i < 14; ++i) {
        std::string name = "rec" + std::to_string(i) + ".m4a";
        EXPECT_EQ(readFile(cloud.root + "/Documents/" + name), "r" + std::to_string(i));
        EXPECT_FALSE(fs::exists(cloud.local + "/" + name));
    }
    EXPECT_TRUE(fs::exists(cloud.local + "/PHOTO.JPG"));
    EXPECT_TRUE(fs::exists(cloud.local + "/notes.txt"));
    EXPECT_EQ(readFile(cloud.root + "/Documents/dup.gpx"), "cloud copy");
    EXPECT_EQ(readFile(cloud.local + "/dup.gpx"), "local copy"); // never replaced, never lost
    // The 14 recordings and dup.gpx; the two files outside the extension table are not counted.
    EXPECT_EQ(m.numberOfFilesToBeCopiedToiCloud(), 15);
    // dup.gpx counts as done because its target is there, although nothing was moved for it.
    EXPECT_EQ(m.numberOfFilesCopiedToiCloud(), 15);
    EXPECT_TRUE(cloud.delegate->allOnMain);
}

TEST(BulkTransfer, AFailedMoveEndsTheWaitInsteadOfHangingIt) {
    FastClock fast;
    CloudSetup cloud;
    auto& m = *cloud.manager;
    // Lowered so that a move that cannot finish is given up well within the wait of 30 seconds
    // below.
    m.setTransferStallLimit(5.0);
    writeFile(cloud.local + "/blocked.m4a", "mine");
    fs::create_directories(cloud.root + "/Documents/blocked.m4a"); // a folder where the file would go
    writeFile(cloud.local + "/fine.m4a", "ok");
    m.localToiCloud();
    ASSERT_TRUE(RunLoop::runUntil([&] { return cloud.delegate->movedToCloud == 1; }, 30.0));
    EXPECT_EQ(readFile(cloud.local + "/blocked.m4a"), "mine");
    EXPECT_EQ(readFile(cloud.root + "/Documents/fine.m4a"), "ok");
    // Only fine.m4a; unlike a file already in the cloud, a blocked one is not counted.
    EXPECT_EQ(m.numberOfFilesCopiedToiCloud(), 1);
}

TEST(BulkTransfer, ARequestBeforeTheFirstListWaitsForIt) {
    FastClock fast;
    CloudSetup cloud(true, false);
    auto& m = *cloud.manager;
    writeFile(cloud.local + "/early.m4a", "e");
    m.localToiCloud();
    m.iCloudToLocal();
    RunLoop::runFor(0.3);
    EXPECT_TRUE(fs::exists(cloud.local + "/early.m4a"));
    // The request is remembered but not yet running, so it does not report itself as in progress.
    EXPECT_FALSE(m.isMoveLocalToiCloudInProgress());
    ASSERT_TRUE(cloud.start()); // the first pass starts the move; the copy waits for the next
    ASSERT_TRUE(RunLoop::runUntil([&] { return cloud.delegate->movedToCloud == 1; }, 30.0));
    EXPECT_TRUE(fs::exists(cloud.root + "/Documents/early.m4a"));
    ASSERT_TRUE(RunLoop::runUntil([&] { return cloud.delegate->copiedToLocal == 1; }, 30.0));
}

TEST(BulkTransfer, ContainerFilesCopyBackAndExistingOnesCount) {
    FastClock fast;
    CloudSetup cloud;
    auto& m = *cloud.manager;
    for (int i = 0; i < 12; ++i)
        writeFile(cloud.root + "/Documents/c" + std::to_string(i) + ".m4a", "c");
    writeFile(cloud.root + "/Documents/have.gpx", "cloud");
    writeFile(cloud.local + "/have.gpx", "local");
    writeFile(cloud.monitorTrace("den[1](0001)I.jpg"), "jpg");
    // Twelve recordings, have.gpx and the feed picture.
    ASSERT_TRUE(cloud.listed(14));
    m.iCloudToLocal();
    ASSERT_TRUE(RunLoop::runUntil([&] { return cloud.delegate->copiedToLocal == 1; }, 30.0));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(fs::exists(cloud.local + "/c" + std::to_string(i) + ".m4a")) << i;
    EXPECT_EQ(readFile(cloud.local + "/have.gpx"), "local");
    // The picture lands directly in the local folder, without its MonitorTrace sub-folder.
    EXPECT_TRUE(fs::exists(cloud.local + "/den[1](0001)I.jpg"));
    EXPECT_TRUE(fs::exists(cloud.root + "/Documents/c0.m4a")); // a copy: the container keeps its files
    EXPECT_EQ(m.numberOfFilesToBeMovedToLocal(), 14);
    // have.gpx is included though it was left as it was, so the count still reaches the total.
    EXPECT_EQ(m.numberOfFilesMovedToLocal(), 14);

    // Eviction keeps every file.
    m.evictAllFiles();
    EXPECT_TRUE(fs::exists(cloud.root + "/Documents/c0.m4a"));
}
