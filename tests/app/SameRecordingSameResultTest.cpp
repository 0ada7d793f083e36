// A recording as the input is analysed on its own time line: the packaged sample gives the
// same session whether it is read slowly on a free machine or as fast as one starved core
// allows while a busy loop competes for that core.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/SessionMainJob.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using launch_test::field;
using launch_test::launch;
using launch_test::Launched;

Launched monitorSample(const std::string& speed) {
    return launch(std::make_unique<app::SessionMainJob>(),
                  {"--headless", "--monitor", "--data-dir", launch_test::dataFolderWithAWhistle(), "--audio-input",
                   "file:" + app::Launcher::packagedSamplePath(), "--speed", speed});
}

// Every thread of this process (and every thread it makes from now on) runs on one core.
// Restores what it found.
class PinnedToOneCore {
public:
    PinnedToOneCore() {
        sched_getaffinity(0, sizeof before_, &before_);
        int core = 0;
        while (core < CPU_SETSIZE && !CPU_ISSET(core, &before_))
            ++core;
        CPU_ZERO(&one_);
        CPU_SET(core, &one_);
        setAll(one_);
    }
    ~PinnedToOneCore() { setAll(before_); }

private:
    static void setAll(const cpu_set_t& set) {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set, &set);
    }
    cpu_set_t before_{};
    cpu_set_t one_{};
};

// A loop that keeps the core it runs on busy until it goes.
class BusyLoop {
public:
    BusyLoop()
        : thread_([this] {
              volatile unsigned long n = 0;
              while (!stop_.load(std::memory_order_relaxed))
                  n = n + 1;
          }) {}
    ~BusyLoop() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    std::string duration, hills, barks, reprimands, praises, dropped;
};

Outcome outcomeOf(const Launched& run) {
    return {field(run.out, "duration"), field(run.out, "hills"),   field(run.out, "barks"),
            field(run.out, "reprimands"), field(run.out, "praises"), field(run.out, "dropped")};
}

} // namespace

TEST(SameRecordingSameResult, PackagedSampleGivesOneSessionAtAnySpeedAndLoad) {
    // About 15 s of real time: the sample is 72 s long.
    const Launched unhurried = monitorSample("5");
    ASSERT_EQ(unhurried.status, 0) << unhurried.err.substr(unhurried.err.size() > 3000 ? unhurried.err.size() - 3000 : 0);

    Launched starved;
    {
        PinnedToOneCore pinned;
        BusyLoop competitor;
        starved = monitorSample("1000");
    }
    ASSERT_EQ(starved.status, 0) << starved.err.substr(starved.err.size() > 3000 ? starved.err.size() - 3000 : 0);

    const Outcome a = outcomeOf(unhurried);
    const Outcome b = outcomeOf(starved);
    EXPECT_EQ(a.duration.substr(0, 4), "1:12") << unhurried.out;
    EXPECT_NE(a.reprimands, "0") << unhurried.out;
    EXPECT_EQ(a.dropped, "") << "nothing of a recording is dropped\n" << unhurried.out;
    EXPECT_EQ(b.dropped, "") << "nothing of a recording is dropped\n" << starved.out;
    EXPECT_EQ(b.duration, a.duration) << unhurried.out << starved.out;
    EXPECT_EQ(b.hills, a.hills) << unhurried.out << starved.out;
    EXPECT_EQ(b.barks, a.barks) << unhurried.out << starved.out;
    EXPECT_EQ(b.reprimands, a.reprimands) << unhurried.out << starved.out;
    EXPECT_EQ(b.praises, a.praises) << unhurried.out << starved.out;
}
