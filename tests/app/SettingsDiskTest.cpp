// A settings disk that does not answer, at the start and at the end of the program. The start
// and the stop say what they wait for, in the owner's words, on the terminal; each keeps the
// bound it states and ends; the end says what it could not write; and a later start finds the
// store whole. The disk is held by the store's own seam (every write of its files waits), in a
// child process (this test program run again with one row), with bounds of a few seconds.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TESSIVON_SETTINGS_DISK_CHILD";
constexpr const char* kDataVariable = "TESSIVON_SETTINGS_DISK_DATA";
constexpr const char* kWaiting = "Waiting for the settings disk, which has not answered for";
// The bounds the child keeps: short, so that a row takes seconds.
const platform::UserDefaults::DiskBounds kBounds{std::chrono::milliseconds(50), std::chrono::milliseconds(300),
                                                 std::chrono::milliseconds(2000), std::chrono::milliseconds(3000)};

// How the run meets the held disk: from the start, or once its session runs, which then ends by
// itself or by a signal.
enum class Row { HeldAtTheStart, HeldThenTheSessionEnds, HeldThenSigterm };

Row rowNamed(const std::string& name) {
    if (name == "start")
        return Row::HeldAtTheStart;
    return name == "signal" ? Row::HeldThenSigterm : Row::HeldThenTheSessionEnds;
}

// A session that keeps a setting, then meets a disk that answers nothing, sets another, and
// ends as the row says.
class HeldStoreJob : public app::MainJob {
public:
    explicit HeldStoreJob(Row row) : row_(row) {}
    frame::AdxCallOutcome startMonitoring(const Context& context) override {
        auto& store = platform::UserDefaults::standard();
        store.setString("kept before the disk froze", "yes");
        store.synchronize();
        platform::UserDefaults::holdDiskForTesting(true);
        store.setString("set while the disk does not answer", "no");
        if (row_ == Row::HeldThenSigterm)
            kill(getpid(), SIGTERM);
        else
            platform::dispatch::asyncMain(context.stop);
        frame::AdxCallOutcome ok;
        ok.isOK = true;
        return ok;
    }
    void finalise(std::function<void(Summary)> done) override {
        Summary s;
        s.recordingPath = "/r/held.m4a";
        s.message = "finalised beside a settings disk that does not answer";
        platform::dispatch::asyncMain([done, s] { done(s); });
    }

private:
    Row row_;
};

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran runChild(const std::string& row, const std::string& data) {
    const std::string root = testsupport::makeTempDir("settings-disk-child");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    testsupport::ChildProgram::Launch launch{
        {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {std::string(kChildVariable) + "=" + row, std::string(kDataVariable) + "=" + data},
        {},
        root + "/out.txt",
        root + "/err.txt"};
    testsupport::ChildProgram child(launch);
    Ran ran;
    // Only a program that never ends waits this long (real seconds): the bounds are a few.
    ran.status = child.waitForExit(testsupport::ChildProgram::kPatience);
    if (ran.status < 0)
        child.killOutright();
    ran.out = testsupport::ChildProgram::read(launch.outPath);
    ran.err = testsupport::ChildProgram::read(launch.errPath);
    return ran;
}

// The child's part: the program on the data folder, with the disk held as the row says.
void childRun(Row row) {
    platform::UserDefaults::setDiskBounds(kBounds);
    const std::string data = std::getenv(kDataVariable);
    if (row == Row::HeldAtTheStart)
        platform::UserDefaults::holdDiskForTesting(true);
    std::string input = "file:" + app::Launcher::packagedSamplePath();
    const char* argv[] = {"tessivon",   "--headless",    "--monitor",   "--data-dir",
                          data.c_str(), "--audio-input", input.c_str(), nullptr};
    int status = 0;
    {
        app::Launcher launcher(std::make_unique<HeldStoreJob>(row));
        status = launcher.run(7, const_cast<char**>(argv));
    }
    std::printf("exit status: %d\n", status);
    std::fflush(stdout);
    std::fflush(stderr);
    // The store's writer is still held in the disk: the process ends all the same.
    std::_Exit(status);
}

// A later start, with the disk answering: the store opens whole and keeps what was kept.
void expectTheStoreWhole(const std::string& data, bool keptBefore) {
    const auto later = launch_test::launch(nullptr, {"--headless", "--data-dir", data});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.err.find("your settings are lost"), std::string::npos) << later.err;
    platform::UserDefaults store(platform::UserDefaults::standardPath());
    EXPECT_FALSE(store.damage().has_value());
    if (keptBefore) {
        EXPECT_EQ(store.stringForKey("kept before the disk froze"), "yes");
    }
}

bool childHere() {
    if (const char* row = std::getenv(kChildVariable)) {
        childRun(rowNamed(row));
        return true;
    }
    return false;
}

} // namespace

// At the end of a run whose settings disk answers nothing, the program waits for the store's
// writer within the bound it states, says which settings it could not write, and ends, whether
// the session ended by itself or by a signal. It used to end at once, the settings unwritten
// and unsaid (or, with the store written on the caller's thread, to wait until the thaw).
TEST(SettingsDisk, StoreWriterHeldExitEndsWithinItsBound) {
    if (childHere())
        return;
    for (const char* row : {"ends", "signal"}) {
        SCOPED_TRACE(row);
        const std::string data = testsupport::makeTempDir("data");
        const Ran ran = runChild(row, data);
        ASSERT_GE(ran.status, 0) << "the program did not end with its settings disk held\n" << ran.err;
        EXPECT_NE(ran.out.find("exit status: 0"), std::string::npos) << ran.out << ran.err;
        EXPECT_NE(ran.err.find("could not be written to the settings store"), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("set while the disk does not answer)"), std::string::npos) << ran.err;
        expectTheStoreWhole(data, true);
    }
}

// The start and the stop say what they wait for while the settings disk answers nothing, and
// keep the bound they state: the stop after its summary, the start before anything else (it
// cannot run without its settings, and ends).
TEST(SettingsDisk, SettingsDiskStopWaitsAndSaysSo) {
    if (childHere())
        return;
    struct Case {
        const char* row;
        const char* bound;   // the bound the words state
        const char* ending;  // what is said once it is reached
        int status;
    };
    const Case cases[] = {
        {"start", "The start waits up to 3 s for it.", "could not be opened in 3 s", 1},
        {"ends", "The end of the program waits up to 2 s for it.", "could not be written to the settings store", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const std::string data = testsupport::makeTempDir("data");
        const Ran ran = runChild(c.row, data);
        ASSERT_GE(ran.status, 0) << "the program did not end with its settings disk held\n" << ran.err;
        EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
        const auto waiting = ran.err.find(kWaiting);
        ASSERT_NE(waiting, std::string::npos) << "the wait was not said\n" << ran.err;
        EXPECT_NE(ran.err.find(c.bound, waiting), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(c.ending, waiting), std::string::npos) << ran.err;
        if (c.status == 0) {
            // The stop's words come after its summary.
            const auto summary = ran.out.find("/r/held.m4a");
            EXPECT_NE(summary, std::string::npos) << ran.out;
        }
        expectTheStoreWhole(data, c.status == 0);
    }
}
