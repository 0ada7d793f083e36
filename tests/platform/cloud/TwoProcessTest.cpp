// A writer process and a reader process on one cloud folder: the reader never sees half a
// file, and sees the writer's files and key-value changes as they come.
#include "platform/cloud/FileCoordinator.h"
#include "platform/cloud/KeyValueStore.h"
#include "platform/cloud/MetadataQuery.h"

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace platform::cloud;
using platform::dispatch::RunLoop;
namespace fs = std::filesystem;

namespace {

// The variable is both switch and argument: when it is set, WriterChild runs as the writer, and
// its value is the shared folder.
constexpr const char* kChildEnv = "TESSIVON_CLOUD_WRITER_DIR";
// Must stay a multiple of 20: the writer stores its counter at 20, 40 and 60, and the reader waits
// for exactly this value.
constexpr int kVersions = 60;
constexpr std::size_t kFileSize = 512 * 1024;

// Every version of the file is one byte value repeated: a torn read shows two values.
Data version(int v) {
    // Versions 1 to 60 each fit in a byte, so two versions never share a fill value.
    return Data(kFileSize, static_cast<std::uint8_t>(v));
}

// The exec after the fork gives the child a fresh process instead of a copy of the reader's state;
// the filter limits it to one test. The parent gets the child's pid, or -1 if the fork failed.
pid_t startWriter(const std::string& dir, const char* testName) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildEnv, dir.c_str(), 1);
        std::string filter = std::string("--gtest_filter=") + testName;
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec failed. _exit skips the exit handlers copied from the parent, and
        // 127 fails the reader's exit status check.
        _exit(127);
    }
    return pid;
}

} // namespace

// The writer's half; it runs only in the child process the reader starts.
TEST(CloudTwoProcess, WriterChild) {
    const char* dir = std::getenv(kChildEnv);
    if (!dir)
        GTEST_SKIP() << "runs as the writer of CloudTwoProcess.ReaderSeesWholeFilesAndKeyValueChanges";
    std::string d = dir;
    KeyValueStore store(d + "/.KeyValueStore.plist");
    store.setAutoSynchronizeDelay(0);
    for (int v = 1; v <= kVersions; ++v) {
        std::error_code ec;
        // An ASSERT in the lambda leaves only the lambda; the loop goes on, but the failure still
        // makes the child exit with a non-zero status.
        FileCoordinator::coordinateWritingItemAt(d + "/Documents/shared.m4a", [&](const std::string& p) {
            ASSERT_TRUE(FileCoordinator::writeAtomically(p, version(v), ec)) << ec.message();
        });
        if (v % 20 == 0) {
            store.setObject("writer", v);
            ASSERT_TRUE(store.synchronize());
        }
    }
    std::error_code ec;
    // Written last, after the final version and the final synchronize, so a listed done.jpg means
    // the writer got through its loop.
    ASSERT_TRUE(FileCoordinator::writeAtomically(d + "/AppPrivate/MonitorTrace/done.jpg", Data{0xFF, 0xD8, 0xFF}, ec));
}

TEST(CloudTwoProcess, ReaderSeesWholeFilesAndKeyValueChanges) {
    auto dir = testsupport::makeTempDir("two-process");
    fs::create_directories(dir + "/Documents");
    KeyValueStore store(dir + "/.KeyValueStore.plist");
    store.startWatching(0);
    int lastHeard = 0;
    ObserverToken t(NotificationCenter::defaultCenter().addObserver(
        std::string(KeyValueStore::kDidChangeExternallyNotification), [&](const Notification&) {
            if (auto v = store.objectForKey("writer"))
                lastHeard = static_cast<int>(v->toInteger());
        }));
    MetadataQuery query(dir, {MetadataQuery::Scope::Documents, MetadataQuery::Scope::Data},
                        std::vector<std::string>{"m4a", "jpg"});
    query.setPollInterval(0);
    query.startQuery();

    pid_t pid = startWriter(dir, "CloudTwoProcess.WriterChild");
    ASSERT_GT(pid, 0);
    int reads = 0, torn = 0;
    bool done = false;
    while (!done) {
        std::error_code ec;
        std::optional<Data> bytes;
        FileCoordinator::coordinateReadingItemAt(
            dir + "/Documents/shared.m4a", [&](const std::string& p) { bytes = FileCoordinator::readContents(p, ec); });
        if (bytes) {
            ++reads;
            // The size is tested first because all_of is true for an empty range.
            bool whole = bytes->size() == kFileSize &&
                         std::all_of(bytes->begin(), bytes->end(), [&](std::uint8_t b) { return b == bytes->front(); });
            if (!whole)
                ++torn;
        }
        RunLoop::runFor(0.001);
        int w = 0;
        // WNOHANG returns 0 while the child runs, so reading overlaps the writing; the child's pid
        // comes back once, when it is reaped.
        done = waitpid(pid, &w, WNOHANG) == pid;
        if (done) {
            EXPECT_EQ(WIFEXITED(w) ? WEXITSTATUS(w) : -1, 0) << "the writer failed";
        }
    }
    // Without at least one read, a torn count of zero would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    auto listed = [&] {
        for (const auto& i : query.results())
            if (i.fsName == "done.jpg")
                return true;
        return false;
    };
    // The writer has exited by now, but the query and the store may still have to catch up, so the
    // run loop keeps turning for up to 30 seconds.
    EXPECT_TRUE(RunLoop::runUntil([&] { return listed() && lastHeard == kVersions; }, 30.0)) << "heard " << lastHeard;
    query.stopQuery();
    store.stopWatching();
}
